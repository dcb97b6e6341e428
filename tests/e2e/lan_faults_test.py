#!/usr/bin/env python3
"""ferrybox-share against unlucky and hostile clients: half-closing scripts, stalled readers,
the descriptor limit, and guessing share codes."""
import hashlib
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import share_command_test as common
from e2e_support import REQUIRED, steady, wait_until


def read_response(sock, head_only=False):
    """Reads one response from sock; returns (status, headers, body sha256, body length)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("closed before the head: %r" % data[:200])
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
    length = 0 if head_only else int(headers.get("content-length", "0"))
    h = hashlib.sha256()
    got = rest[:length]
    h.update(got)
    received = len(got)
    while received < length:
        chunk = sock.recv(min(1 << 20, length - received))
        if not chunk:
            break
        h.update(chunk)
        received += len(chunk)
    return status, headers, h.hexdigest(), received


def answered(sock):
    """Whether the peer has sent something that waits unread on `sock`."""
    try:
        return sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
    except BlockingIOError:
        return b""


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class HalfCloseTest(unittest.TestCase):
    """A client that shuts down its write side after asking still gets every byte."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.big = os.path.join(cls.tmp.name, "big.bin")
        h = hashlib.sha256()
        with open(cls.big, "wb") as f:
            block = os.urandom(1 << 20)
            for i in range(256):
                piece = bytes([i]) + block[1:]
                h.update(piece)
                f.write(piece)
        cls.digest = h.hexdigest()
        cls.share = common.Share([cls.big])

    @classmethod
    def tearDownClass(cls):
        cls.share.stop()
        cls.tmp.cleanup()

    def ask_and_half_close(self, request):
        s = socket.create_connection(("127.0.0.1", self.share.port), timeout=30)
        s.sendall(request)
        s.shutdown(socket.SHUT_WR)
        return s

    def test_page_redirect_and_head(self):
        code = self.share.code.encode()
        for request, status, head_only in [
            (b"GET /%s/ HTTP/1.1\r\nHost: t\r\n\r\n" % code, 200, False),
            (b"GET /%s HTTP/1.1\r\nHost: t\r\n\r\n" % code, 301, False),
            (b"HEAD /%s/f/0 HTTP/1.1\r\nHost: t\r\n\r\n" % code, 200, True),
        ]:
            s = self.ask_and_half_close(request)
            got, headers, _, length = read_response(s, head_only)
            self.assertEqual(got, status, request)
            if not head_only:
                self.assertEqual(length, int(headers["content-length"]))
            self.assertEqual(s.recv(1), b"", "the server closes after the answer")
            s.close()

    def test_256_mib_file(self):
        s = self.ask_and_half_close(b"GET /%s/f/0 HTTP/1.1\r\nHost: t\r\n\r\n" % self.share.code.encode())
        status, headers, digest, length = read_response(s)
        self.assertEqual(status, 200)
        self.assertEqual(length, 256 * 1024 * 1024)
        self.assertEqual(digest, self.digest)
        self.assertEqual(s.recv(1), b"")
        s.close()


class StalledPageClientsTest(unittest.TestCase):
    """Clients that ask for a big page and never read must not each hold a copy of it."""

    def test_memory_stays_flat(self):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i in range(10000):
                p = os.path.join(d, "holiday photo number %05d with a long name.jpg" % i)
                open(p, "wb").close()
                paths.append(p)
            share = common.Share(paths)
            try:
                request = b"GET /%s/ HTTP/1.1\r\nHost: t\r\n\r\n" % share.code.encode()
                # One reader first, so the page exists before the baseline.
                s = socket.create_connection(("127.0.0.1", share.port), timeout=30)
                s.sendall(request)
                status, headers, _, length = read_response(s)
                self.assertEqual(status, 200)
                self.assertGreater(length, 500_000)
                s.close()
                before = steady(share.rss_kib, 10, "the sharer's memory (KiB)")
                stalled = []
                for _ in range(300):
                    c = socket.socket()
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    c.connect(("127.0.0.1", share.port))
                    c.sendall(request)
                    stalled.append(c)
                # Every client has its page under way, and the server has taken what it will.
                for c in stalled:
                    wait_until(lambda: answered(c), 30, "a stalled client's page")
                after = steady(share.rss_kib, 30, "the sharer's memory (KiB)")
                print("\nRSS with 300 stalled page clients: %d KiB -> %d KiB" % (before, after), file=sys.stderr)
                self.assertLess(after - before, 64 * 1024)
                for c in stalled:
                    c.close()
            finally:
                share.stop()


class DescriptorLimitTest(unittest.TestCase):
    """At a low descriptor limit the server refuses the excess cleanly, stays idle, and recovers."""

    def test_low_limit(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "a.txt")
            with open(path, "w") as f:
                f.write("still here\n")
            env = common.isolated_env(d)

            def low_limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

            orig_popen = subprocess.Popen

            class LimitedPopen(orig_popen):
                def __init__(self, *a, **kw):
                    kw["preexec_fn"] = low_limit
                    super().__init__(*a, **kw)

            common.subprocess.Popen = LimitedPopen
            try:
                share = common.Share([path], env=env)
            finally:
                common.subprocess.Popen = orig_popen
            try:
                request = b"GET /%s/f/0 HTTP/1.1\r\nHost: t\r\n\r\n" % share.code.encode()
                held = []
                statuses = {}
                for _ in range(120):
                    c = socket.create_connection(("127.0.0.1", share.port), timeout=5)
                    held.append(c)
                for c in held:
                    try:
                        c.sendall(request)
                        status = read_response(c)[0]
                    except (OSError, AssertionError):
                        status = "refused"
                    statuses[status] = statuses.get(status, 0) + 1
                self.assertNotIn(404, statuses)
                self.assertIn(200, statuses)
                # Connections beyond the limit were answered or refused, none hangs (5 s timeout above).
                # Time itself is the measure here: a server spinning on its full descriptor table
                # shows as CPU used over these two seconds.
                cpu = cpu_seconds(share.proc.pid)
                time.sleep(2)
                busy = cpu_seconds(share.proc.pid) - cpu
                print("\nstatuses at the limit: %r, CPU over 2 s: %.2f s" % (statuses, busy), file=sys.stderr)
                self.assertLess(busy, 0.5)
                for c in held:
                    c.close()
                deadline = time.time() + 10
                ok = False
                while time.time() < deadline and not ok:
                    r = subprocess.run(["curl", "-s", "-m", "2", "-o", "/dev/null", "-w", "%{http_code}",
                                        share.url(0)], capture_output=True)
                    ok = r.stdout == b"200"
                self.assertTrue(ok, "serves again after the clients left")
            finally:
                share.stop()


class WrongCodeTest(unittest.TestCase):
    """Guessing codes is slowed per address; the right code is never held up."""

    def test_guessing_is_slowed(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "a.txt")
            with open(path, "w") as f:
                f.write("x")
            share = common.Share([path])
            try:
                s = socket.create_connection(("127.0.0.1", share.port), timeout=5)
                statuses = []
                start = time.time()
                for i in range(200):
                    s.sendall(b"GET /zzzz%04d/ HTTP/1.1\r\nHost: t\r\n\r\n" % i)
                    statuses.append(read_response(s)[0])
                elapsed = time.time() - start
                misses = statuses.count(404)
                print("\nwrong codes: %d answered 404 of 200 in %.2f s" % (misses, elapsed), file=sys.stderr)
                self.assertLessEqual(misses, 10 + int(elapsed) + 1)
                self.assertEqual(statuses[-1], 429)
                s.sendall(b"GET /%s/f/0 HTTP/1.1\r\nHost: t\r\n\r\n" % share.code.encode())
                self.assertEqual(read_response(s)[0], 200)
                s.close()
            finally:
                share.stop()


def long_head_in_this_namespace():
    """Run inside a fresh network namespace whose loopback has an Ethernet MTU: curl's head of
    about 6 KB reaches the server in several segments, and the answer is still whole."""
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "report.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        share = common.Share([src])
        try:
            padding = "X-Padding: " + "a" * 6000
            out = os.path.join(d, "copy.bin")
            r = subprocess.run(["curl", "-sSf", "-H", padding, "-o", out, share.url(0)],
                               capture_output=True, text=True, timeout=60)
            assert r.returncode == 0, r.stderr
            assert common.sha256(out) == common.sha256(src), "bytes differ"
            r = subprocess.run(["curl", "-sS", "-H", padding, "-r", "100-199", "-o", out, "-w", "%{http_code}",
                                share.url(0)], capture_output=True, text=True, timeout=60)
            assert r.stdout == "206", r.stdout + r.stderr
            with open(src, "rb") as f:
                f.seek(100)
                assert open(out, "rb").read() == f.read(100), "range bytes differ"
        finally:
            share.stop()


class SegmentedHeadTest(unittest.TestCase):
    def test_head_longer_than_one_segment(self):
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
            why = "needs root, unshare (Debian package util-linux) and ip (iproute2) for a private network namespace"
            if REQUIRED:
                self.fail(why)
            self.skipTest(why)
        r = subprocess.run(["unshare", "-n", "sh", "-c", 'ip link set lo mtu 1500 up && exec "$0" "$@"',
                            sys.executable, os.path.abspath(__file__), common.BINARY, "--long-head"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    common.BINARY = sys.argv.pop(1)
    if sys.argv[1:] == ["--long-head"]:
        long_head_in_this_namespace()
        sys.exit(0)
    unittest.main(verbosity=2)
