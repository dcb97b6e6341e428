#!/usr/bin/env python3
"""ferrybox-share against real download tools (curl, wget, aria2c) on loopback."""
import hashlib
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_support import steady, wait_until

BINARY = None
DRIVER = None


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def isolated_env(folder):
    """Settings of this run only; the relay host is a closed loopback port, so nothing leaves the machine."""
    config = os.path.join(folder, "config")
    os.makedirs(os.path.join(config, "Ferrybox"), exist_ok=True)
    with open(os.path.join(config, "Ferrybox", "Ferrybox.conf"), "w") as f:
        f.write("[General]\nserver_host=127.0.0.1:9\n")
    return dict(os.environ, HOME=folder, XDG_CONFIG_HOME=config)


class Share:
    """A running ferrybox-share process and the links it printed."""

    def __init__(self, paths, env=None):
        if env is None:
            self.home = tempfile.TemporaryDirectory()
            env = isolated_env(self.home.name)
        self.proc = subprocess.Popen([BINARY, *paths], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env, bufsize=1)
        self.lines = []
        deadline = time.time() + 20
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            self.lines.append(line.rstrip("\n"))
            if line.startswith("Press Ctrl+C"):
                break
        local = next((l for l in self.lines if l.startswith("Local link: ")), None)
        if local is None:
            self.proc.kill()
            raise AssertionError("no local link printed: %r" % self.lines)
        self.base = local.split(": ", 1)[1]
        m = re.match(r"http://127\.0\.0\.1:(\d+)/([a-z0-9]{8})/$", self.base)
        assert m, self.base
        self.port = int(m.group(1))
        self.code = m.group(2)

    def url(self, i, name=""):
        return "%sf/%d/%s" % (self.base, i, name)

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            out, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise
        return self.proc.returncode, out, err


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, timeout=120, **kw)


class ShareCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        cls.big = os.path.join(d, "big data.bin")
        with open(cls.big, "wb") as f:
            f.write(os.urandom(24 * 1024 * 1024 + 12345))
        cls.small = os.path.join(d, "notes.txt")
        with open(cls.small, "w") as f:
            f.write("hello ferrybox\n" * 100)
        cls.share = Share([cls.big, cls.small])
        cls.out = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        code, _, _ = cls.share.stop()
        cls.tmp.cleanup()
        cls.out.cleanup()
        assert code == 0, code

    def target(self, name):
        return os.path.join(self.out.name, name)

    def test_curl_whole_and_named(self):
        dest = self.target("curl-whole")
        r = run(["curl", "-sSf", "-o", dest, self.share.url(0, "big%20data.bin")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(dest), sha256(self.big))
        # Tools name the file from the URL's last segment, or from Content-Disposition.
        r = run(["curl", "-sSf", "-O", self.share.url(1, "notes.txt")], cwd=self.out.name)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(self.target("notes.txt")), sha256(self.small))
        named = os.path.join(self.out.name, "named")
        os.mkdir(named)
        r = run(["wget", "-q", "--content-disposition", self.share.url(0)], cwd=named)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(named), ["big data.bin"])

    def test_curl_ranges(self):
        with open(self.big, "rb") as f:
            data = f.read()
        size = len(data)
        cases = [("0-0", 206, data[0:1]), ("100-199", 206, data[100:200]), ("-10", 206, data[-10:]),
                 ("%d-" % (size - 5), 206, data[-5:]), ("0-%d" % size, 416, b"")]
        for rng, status, body in cases:
            r = run(["curl", "-s", "-r", rng, "-w", "\n%{http_code}", self.share.url(0)])
            got, _, code = r.stdout.rpartition(b"\n")
            self.assertEqual(int(code), status, rng)
            self.assertEqual(got, body, rng)

    def test_curl_resume(self):
        dest = self.target("curl-resume")
        run(["curl", "-s", "-r", "0-5000000", "-o", dest, self.share.url(0)])
        self.assertEqual(os.path.getsize(dest), 5000001)
        r = run(["curl", "-sSf", "-C", "-", "-o", dest, self.share.url(0)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(dest), sha256(self.big))

    def test_wget_continue_after_interruption(self):
        dest = self.target("wget-resume")
        p = subprocess.Popen(["wget", "-q", "--limit-rate=2m", "-O", dest, self.share.url(0)])
        wait_until(lambda: os.path.exists(dest) and os.path.getsize(dest) >= 1_000_000, 20, "wget's first MB")
        p.kill()
        p.wait()
        partial = os.path.getsize(dest)
        self.assertGreater(partial, 0)
        self.assertLess(partial, os.path.getsize(self.big))
        r = run(["wget", "-q", "-c", "-O", dest, self.share.url(0)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(dest), sha256(self.big))

    def test_aria2c_eight_connections(self):
        r = run(["aria2c", "-q", "-x8", "-s8", "-k1M", "--allow-overwrite=true", "--auto-file-renaming=false",
                 "-d", self.out.name, "-o", "aria", self.share.url(0, "big%20data.bin")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(self.target("aria")), sha256(self.big))

    def test_thousand_aborted_downloads_leak_nothing(self):
        def abort_once(reset):
            s = socket.create_connection(("127.0.0.1", self.share.port), timeout=5)
            s.sendall(b"GET /%s/f/0 HTTP/1.1\r\nHost: t\r\n\r\n" % self.share.code.encode())
            s.recv(65536)
            if reset:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()

        for i in range(50):  # warm up allocator pools before taking the baseline
            abort_once(i % 2 == 0)
        # The baseline once the warm-up's connections are closed and its memory taken.
        fds = steady(self.share.fds, 10, "the sharer's descriptors", tolerance=1, interval=0.05)
        rss = steady(self.share.rss_kib, 10, "the sharer's memory (KiB)")
        for i in range(1000):
            abort_once(i % 2 == 0)
        deadline = time.time() + 10
        while time.time() < deadline and self.share.fds() > fds:
            time.sleep(0.1)
        self.assertEqual(self.share.fds(), fds)
        self.assertLess(self.share.rss_kib() - rss, 16 * 1024, "memory grew over 1000 aborted downloads")
        # Still serving.
        r = run(["curl", "-sSf", "-o", "/dev/null", "-w", "%{http_code}", self.share.url(1)])
        self.assertEqual(r.stdout, b"200")


class DownloadCountTest(unittest.TestCase):
    """The counts the command prints follow whole downloads, however they were fetched."""

    def test_counts_follow_whole_downloads(self):
        with tempfile.TemporaryDirectory() as d:
            names = ["split.bin", "twice.bin", "resumed.bin"]
            paths = []
            for n in names:
                p = os.path.join(d, n)
                with open(p, "wb") as f:
                    f.write(os.urandom(12 * 1024 * 1024))
                paths.append(p)
            home = os.path.join(d, "home")
            share = Share(paths, env=isolated_env(home))
            out = os.path.join(d, "out")
            os.mkdir(out)
            try:
                r = run(["aria2c", "-q", "-x8", "-s8", "-k1M", "-d", out, "-o", "split", share.url(0)])
                self.assertEqual(r.returncode, 0, r.stderr)
                for _ in range(2):
                    r = run(["curl", "-sSf", "-o", os.path.join(out, "twice"), share.url(1)])
                    self.assertEqual(r.returncode, 0, r.stderr)
                dest = os.path.join(out, "resumed")
                p = subprocess.Popen(["wget", "-q", "--limit-rate=4m", "-O", dest, share.url(2)])
                wait_until(lambda: os.path.exists(dest) and os.path.getsize(dest) >= 2_000_000, 20, "wget's first 2 MB")
                p.kill()
                p.wait()
                r = run(["wget", "-q", "-c", "-O", dest, share.url(2)])
                self.assertEqual(r.returncode, 0, r.stderr)
                for n, src in (("split", paths[0]), ("twice", paths[1]), ("resumed", paths[2])):
                    self.assertEqual(sha256(os.path.join(out, n)), sha256(src), n)

                expected = {"split.bin": "1", "twice.bin": "2", "resumed.bin": "1"}
                seen = {}
                deadline = time.time() + 15
                while time.time() < deadline and seen != expected:
                    line = share.proc.stdout.readline()
                    m = re.match(r"Downloads of (.+): (\d+)$", line.strip())
                    if m:
                        seen[m.group(1)] = m.group(2)
                self.assertEqual(seen, expected)
            finally:
                code, _, _ = share.stop()
            self.assertEqual(code, 0)
            # The command records no share for the application to resume, and the attempt at a
            # public link ended without one (no relay here).
            self.assertFalse(any("share_session" in open(os.path.join(root, f), errors="replace").read()
                                 for root, _, files in os.walk(home) for f in files))


class ResumeAfterKillTest(unittest.TestCase):
    """An application share killed with SIGKILL comes back at the next start."""

    def test_resume_same_code_same_port_same_bytes(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "photo.jpg")
            with open(src, "wb") as f:
                f.write(os.urandom(3 * 1024 * 1024))
            ini = os.path.join(d, "settings.ini")
            with open(ini, "w") as f:  # the relay host is a closed loopback port
                f.write("[General]\nserver_host=127.0.0.1:9\n")

            def ready_line(proc):
                line = proc.stdout.readline().strip()
                m = re.match(r"code ([a-z0-9]{8}) port (\d+)$", line)
                self.assertIsNotNone(m, line)
                return m.group(1), int(m.group(2))

            first = subprocess.Popen([DRIVER, ini, "start", src], stdout=subprocess.PIPE, text=True)
            code, port = ready_line(first)
            first.kill()
            first.wait()
            first.stdout.close()

            second = subprocess.Popen([DRIVER, ini, "resume"], stdout=subprocess.PIPE, text=True)
            try:
                code2, port2 = ready_line(second)
                self.assertEqual(code2, code)
                # The link sent before the restart answers again.
                self.assertEqual(port2, port)
                dest = os.path.join(d, "copy.jpg")
                r = run(["curl", "-sSf", "-o", dest, "http://127.0.0.1:%d/%s/f/0/photo.jpg" % (port, code)])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(sha256(dest), sha256(src))
            finally:
                second.kill()
                second.wait()
                second.stdout.close()


class CommandLineTest(unittest.TestCase):
    def test_nothing_usable_exits_2(self):
        with tempfile.TemporaryDirectory() as d:
            r = run([BINARY, d, os.path.join(d, "missing")], text=True)
            self.assertEqual(r.returncode, 2)
            self.assertIn("a folder", r.stderr)
            self.assertIn("no such file", r.stderr)
            self.assertIn("nothing to share", r.stderr)
            self.assertEqual(run([BINARY]).returncode, 2)

    def test_what_cannot_be_shared_is_named(self):
        with tempfile.TemporaryDirectory() as d:
            fifo = os.path.join(d, "pipe")
            os.mkfifo(fifo)
            r = run([BINARY, "/dev/zero", fifo], text=True)
            self.assertEqual(r.returncode, 2)
            self.assertIn("skipped /dev/zero: not a regular file", r.stderr)
            self.assertIn("skipped %s: not a regular file" % fifo, r.stderr)

    def test_name_that_is_not_utf8_is_shared_readably(self):
        with tempfile.TemporaryDirectory() as d:
            raw = os.path.join(d.encode(), b"caf\xe9 menu.txt")
            with open(raw, "wb") as f:
                f.write(b"soup of the day\n")
            share = Share([raw])
            try:
                self.assertTrue(any(l.startswith("  caf\ufffd menu.txt  http://") for l in share.lines), share.lines)
                r = run(["curl", "-sSf", share.url(0)])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, b"soup of the day\n")
                r = run(["curl", "-sSfI", share.url(0)], text=True)
                self.assertIn("filename*=UTF-8''caf%EF%BF%BD%20menu.txt", r.stdout)
            finally:
                share.stop()

    def test_sigterm_closes_downloads_and_exits_0(self):
        with tempfile.TemporaryDirectory() as d:
            big = os.path.join(d, "x.bin")
            with open(big, "wb") as f:
                f.truncate(256 * 1024 * 1024)
            share = Share([big, d])
            self.assertTrue(any(l.startswith("  x.bin  http://") for l in share.lines), share.lines)
            s = socket.create_connection(("127.0.0.1", share.port), timeout=5)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /%s/f/0 HTTP/1.1\r\nHost: t\r\n\r\n" % share.code.encode())
            s.recv(1024)
            code, out, _ = share.stop()
            self.assertEqual(code, 0)
            self.assertIn("Stopped.", out)
            # The open download was dropped, not finished.
            s.settimeout(5)
            received = 0
            try:
                while True:
                    chunk = s.recv(1 << 20)
                    if not chunk:
                        break
                    received += len(chunk)
            except ConnectionResetError:
                pass
            self.assertLess(received, 256 * 1024 * 1024)
            s.close()


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    DRIVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
