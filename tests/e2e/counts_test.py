#!/usr/bin/env python3
"""Download counts of ferrybox-share through the real tunnel library, with real download tools.

A count is the number of complete copies sent: parallel ranges of one download count once,
two downloads at the same time count twice.
"""
import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from e2e_support import lacking, missing_tools
from share_command_test import isolated_env

BINARY = None


class Share:
    """A running ferrybox-share; its output lines are read on a thread so waits can time out."""

    def __init__(self, paths, home):
        self.proc = subprocess.Popen([BINARY, *paths], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=isolated_env(home), bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        local = self.wait_for(lambda l: l.startswith("Local link: "), 20)
        if local is None:
            self.proc.kill()
            raise AssertionError("no local link printed: %r" % self.seen)
        self.base = local.split(": ", 1)[1]
        self.counts = {}

    def _read(self):
        with self.proc.stdout:
            for line in self.proc.stdout:
                self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _next(self, timeout):
        try:
            line = self.lines.get(timeout=max(timeout, 0))
        except queue.Empty:
            return None
        if line is not None:
            self.seen.append(line)
            m = re.match(r"Downloads of (.+): (\d+)$", line.strip())
            if m:
                self.counts[m.group(1)] = int(m.group(2))
        return line

    def wait_for(self, matches, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            line = self._next(deadline - time.time())
            if line is None and self.proc.poll() is not None:
                return None
            if line is not None and matches(line):
                return line
        return None

    def wait_counts(self, expected, seconds):
        deadline = time.time() + seconds
        while self.counts != expected and time.time() < deadline:
            if self._next(deadline - time.time()) is None and self.proc.poll() is not None:
                break
        return dict(self.counts)

    def url(self, i):
        return "%sf/%d" % (self.base, i)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise
        # Whatever was printed up to the end: a late count past the expected one shows here.
        while self._next(5) is not None:
            pass
        return self.proc.returncode


def run(cmd):
    return subprocess.run(cmd, capture_output=True, timeout=120)


def curl_to_pipe(url):
    return subprocess.Popen(["curl", "-sSf", url], stdout=subprocess.PIPE)


def read_exactly(stream, n):
    data = b""
    while len(data) < n:
        chunk = stream.read(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


class CountsTest(unittest.TestCase):
    def test_counts_are_complete_copies_sent(self):
        with tempfile.TemporaryDirectory() as d:
            sizes = {"whole.bin": 3 * 1024 * 1024, "aria.bin": 16 * 1024 * 1024 + 7,
                     "together.bin": 24 * 1024 * 1024, "resumed.bin": 24 * 1024 * 1024 + 3, "empty.bin": 0}
            paths = []
            for name, size in sizes.items():
                path = os.path.join(d, name)
                with open(path, "wb") as f:
                    f.write(os.urandom(size))
                paths.append(path)
            out = os.path.join(d, "out")
            os.mkdir(out)
            expected = {"whole.bin": 1, "aria.bin": 1, "together.bin": 2, "resumed.bin": 1, "empty.bin": 2}
            share = Share(paths, os.path.join(d, "home"))
            try:
                r = run(["curl", "-sSf", "-o", os.path.join(out, "whole"), share.url(0)])
                self.assertEqual(r.returncode, 0, r.stderr)

                r = run(["aria2c", "-q", "-x8", "-s8", "-k1M", "--allow-overwrite=true",
                         "--auto-file-renaming=false", "-d", out, "-o", "aria", share.url(1)])
                self.assertEqual(r.returncode, 0, r.stderr)

                # Each curl writes into a pipe that is read only in part at first, so both
                # transfers are held mid-way at the same time.
                both = [curl_to_pipe(share.url(2)) for _ in range(2)]
                heads = [read_exactly(proc.stdout, 1 << 20) for proc in both]
                self.assertTrue(all(proc.poll() is None for proc in both), "the downloads did not overlap")
                rests = [b"", b""]

                def drain(i):
                    rests[i] = both[i].stdout.read()

                readers = [threading.Thread(target=drain, args=(i,)) for i in range(2)]
                for reader in readers:
                    reader.start()
                for i, (proc, reader) in enumerate(zip(both, readers)):
                    reader.join(60)
                    self.assertEqual(proc.wait(timeout=60), 0)
                    proc.stdout.close()
                    with open(os.path.join(out, "together%d" % i), "wb") as f:
                        f.write(heads[i] + rests[i])

                # Interrupted after 2 MiB (the server has sent more into the socket buffers), then
                # resumed from what reached the disk.
                resumed = os.path.join(out, "resumed")
                first = curl_to_pipe(share.url(3))
                with open(resumed, "wb") as f:
                    f.write(read_exactly(first.stdout, 2 << 20))
                first.kill()
                first.wait()
                first.stdout.close()
                r = run(["curl", "-sSf", "-C", "-", "-o", resumed, share.url(3)])
                self.assertEqual(r.returncode, 0, r.stderr)

                for _ in range(2):
                    r = run(["curl", "-sSf", "-o", os.path.join(out, "empty"), "-w", "%{http_code}", share.url(4)])
                    self.assertEqual((r.returncode, r.stdout), (0, b"200"), r.stderr)

                for name, got in (("whole.bin", "whole"), ("aria.bin", "aria"), ("together.bin", "together0"),
                                  ("together.bin", "together1"), ("resumed.bin", "resumed")):
                    with open(os.path.join(d, name), "rb") as a, open(os.path.join(out, got), "rb") as b:
                        self.assertTrue(a.read() == b.read(), got)

                self.assertEqual(share.wait_counts(expected, 20), expected, "\n".join(share.seen))
            finally:
                code = share.stop()
            self.assertEqual(code, 0)
            self.assertEqual(share.counts, expected, "counts changed after the downloads ended")


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    missing = missing_tools("curl", "aria2c")
    if missing:
        sys.exit(lacking("not installed: " + ", ".join(missing)))
    unittest.main(verbosity=2)
