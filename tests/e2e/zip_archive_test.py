#!/usr/bin/env python3
"""The share's "Download all" archive from ferrybox-share, read back by independent tools.

unzip -t and Python's zipfile check the archives; curl resumes and validates them; aria2c
fetches one in eight parallel ranges; download counts come from the real tunnel library.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import counts_test
from counts_test import Share, curl_to_pipe, read_exactly
from e2e_support import lacking, missing_tools, wait_until

# One name per script, so that no tool can get by with one encoding: Latin, Cyrillic, Greek,
# Arabic, Hebrew, Devanagari, Han and Thai.
SCRIPT_NAMES = ["Résumé ñ.txt", "Отчёт.txt", "Αναφορά.txt", "تقرير.txt", "דוח.txt", "रिपोर्ट.txt",
                "报告 2024.txt", "รายงาน.txt"]


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def run(cmd, timeout=300):
    return subprocess.run(cmd, capture_output=True, timeout=timeout)


def curl(url, out, *extra):
    """curl's exit code and HTTP status for one download into out."""
    r = run(["curl", "-sS", "-o", out, "-w", "%{http_code}", *extra, url])
    return r.returncode, int(r.stdout or b"0"), r.stderr.decode(errors="replace")


class ZipArchiveTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        self.shares = []

    def tearDown(self):
        for share in self.shares:
            share.stop()
        self.tmp.cleanup()

    def files(self, entries):
        """Writes (relative path, bytes) pairs; returns the paths."""
        paths = []
        for rel, data in entries:
            path = os.path.join(self.d, "in", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        return paths

    def share(self, paths):
        share = Share(paths, os.path.join(self.d, "home%d" % len(self.shares)))
        self.shares.append(share)
        return share

    def assert_reads_back(self, archive, expected):
        """expected: archive names in order -> content."""
        r = run(["unzip", "-t", "-qq", archive])
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace"))
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual([i.filename for i in z.infolist()], list(expected))
            for name, data in expected.items():
                self.assertEqual(sha(z.read(name)), sha(data), name)

    def test_archives_read_back(self):
        cases = {
            "one item": [("only.txt", b"just one\n")],
            "two items": [("a.txt", b"alpha\n"), ("b.bin", os.urandom(300000))],
            "a thousand items": [("many/f%04d.dat" % i, os.urandom(i % 97)) for i in range(1000)],
            "eight scripts and duplicates": [(n, n.encode() * 3) for n in SCRIPT_NAMES]
            + [("d1/dup.txt", b"1"), ("d2/dup.txt", b"22"), ("d3/dup.txt", b"333"), ("d4/DUP.TXT", b"4444")],
        }
        for label, entries in cases.items():
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.d, "in"), ignore_errors=True)
                paths = self.files(entries)
                share = self.share(paths)
                out = os.path.join(self.d, "out.zip")
                code, status, err = curl(share.base + "all.zip", out)
                self.assertEqual((code, status), (0, 200), err)
                names = [os.path.basename(rel) for rel, _ in entries]
                if label.startswith("eight"):
                    names[-3:] = ["dup (2).txt", "dup (3).txt", "DUP (4).TXT"]
                self.assert_reads_back(out, dict(zip(names, [data for _, data in entries])))
                # Completing the archive is one complete copy of every item in it.
                expected = {os.path.basename(rel): 1 for rel, _ in entries}
                self.assertEqual(share.wait_counts(expected, 30), expected)

    def test_zip64_past_4_gib(self):
        big = os.path.join(self.d, "in", "big.img")
        os.makedirs(os.path.dirname(big))
        with open(big, "wb") as f:
            f.truncate((4 << 30) + (1 << 20) + 3)  # sparse: no disk, zeros to read
            f.seek(123456789)
            f.write(b"somewhere inside")
        small = self.files([("after.txt", b"after the big one\n")])[0]
        share = self.share([big, small])
        out = os.path.join(self.d, "big.zip")
        code, status, err = curl(share.base + "all.zip", out)
        self.assertEqual((code, status), (0, 200), err)
        self.assertGreater(os.path.getsize(out), 4 << 30)
        with zipfile.ZipFile(out) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos], ["big.img", "after.txt"])
            self.assertEqual(infos[0].file_size, (4 << 30) + (1 << 20) + 3)
            self.assertGreater(infos[1].header_offset, 0xFFFFFFFF)  # a ZIP64 offset
            self.assertIsNone(z.testzip())
            with z.open("big.img") as member:
                member.seek(123456789)
                self.assertEqual(member.read(16), b"somewhere inside")
            self.assertEqual(z.read("after.txt"), b"after the big one\n")
        os.remove(out)

    def test_resume_if_range_and_aria2c(self):
        entries = [("one.bin", os.urandom(9 << 20)), ("two.bin", os.urandom(5 << 20) + b"x"),
                   ("three.txt", b"three\n")]
        paths = self.files(entries)
        names = [rel for rel, _ in entries]

        # Cut in the middle, resumed from what reached the disk: the same bytes as in one go.
        share = self.share(paths)
        url = share.base + "all.zip"
        part = os.path.join(self.d, "resumed.zip")
        first = curl_to_pipe(url)
        with open(part, "wb") as f:
            f.write(read_exactly(first.stdout, 7 << 20))
        first.kill()
        first.wait()
        first.stdout.close()
        code, status, err = curl(url, part, "-C", "-")
        self.assertEqual((code, status), (0, 206), err)
        self.assertEqual(share.wait_counts({n: 1 for n in names}, 30), {n: 1 for n in names})
        whole = os.path.join(self.d, "whole.zip")
        self.assertEqual(curl(url, whole)[:2], (0, 200))
        self.assertEqual(file_sha(part), file_sha(whole))
        self.assert_reads_back(whole, dict(entries))
        size = os.path.getsize(whole)

        # If-Range: the current validator keeps the range, a stale one gets the whole archive.
        etag = run(["curl", "-sSI", url]).stdout.decode()
        etag = next(l.split(":", 1)[1].strip() for l in etag.splitlines() if l.lower().startswith("etag:"))
        ranged = os.path.join(self.d, "ranged")
        self.assertEqual(curl(url, ranged, "-r", "1000-", "-H", "If-Range: " + etag)[:2], (0, 206))
        self.assertEqual(os.path.getsize(ranged), size - 1000)
        self.assertEqual(curl(url, ranged, "-r", "1000-", "-H", 'If-Range: "0123456789abcdef"')[:2], (0, 200))
        self.assertEqual(file_sha(ranged), file_sha(whole))

        # Eight parallel ranges from a share that has read no file yet.
        fresh = self.share(paths)
        r = run(["aria2c", "-q", "-x8", "-s8", "-k1M", "--allow-overwrite=true", "--auto-file-renaming=false",
                 "-d", self.d, "-o", "aria.zip", fresh.base + "all.zip"])
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertEqual(file_sha(os.path.join(self.d, "aria.zip")), file_sha(whole))
        self.assertEqual(fresh.wait_counts({n: 1 for n in names}, 30), {n: 1 for n in names})

    def test_changed_item_fails_cleanly(self):
        entries = [("first.bin", os.urandom(64 << 20)), ("second.txt", b"second\n")]
        paths = self.files(entries)

        # Changed before the request: refused, no archive at all.
        share = self.share(paths)
        os.utime(paths[1], (time.time() + 60, time.time() + 60))
        out = os.path.join(self.d, "refused")
        code, status, _ = curl(share.base + "all.zip", out)
        self.assertEqual(status, 409)
        self.assertEqual(run(["curl", "-sSf", "-o", out, share.base + "all.zip"]).returncode, 22)
        # The items one by one still come.
        self.assertEqual(curl(share.url(0), out)[:2], (0, 200))

        # Changed while the archive is being sent: it ends early, and curl says so.
        share = self.share(paths)
        cut = os.path.join(self.d, "cut.zip")
        slow = subprocess.Popen(["curl", "-sS", "--limit-rate", "16M", "-o", cut, share.base + "all.zip"],
                                stderr=subprocess.PIPE)
        # Once a MiB has arrived the archive is under way; at this rate the second file is seconds off.
        wait_until(lambda: os.path.exists(cut) and os.path.getsize(cut) >= (1 << 20), 30,
                   "the first MiB of the archive")
        os.utime(paths[1], (time.time() + 120, time.time() + 120))
        self.assertNotEqual(slow.wait(timeout=120), 0, "a changed item gave a complete archive")
        slow.stderr.close()
        self.assertLess(os.path.getsize(cut), (64 << 20) + 1000)


if __name__ == "__main__":
    counts_test.BINARY = sys.argv.pop(1)
    missing = missing_tools("curl", "aria2c", "unzip")
    if missing:
        sys.exit(lacking("not installed: " + ", ".join(missing)))
    unittest.main(verbosity=2)
