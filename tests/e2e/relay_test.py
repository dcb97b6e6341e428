#!/usr/bin/env python3
"""Public links end to end: ferrybox-relay, the real tunnel library and ferrybox-share --server.

Every case runs in a network and mount namespace of its own (unshare -mn, loopback only), so
the tunnel port 7000 that the application always uses is private to it, and a case may give the
relay a host name or a resolver of its own.
Usage: relay_test.py FERRYBOX_RELAY FERRYBOX_SHARE [case...]
"""
import hashlib
import http.client
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from e2e_support import REQUIRED, SKIP, lacking, make_lan, run_apart, steady, wait_until

RELAY = SHARE = None
FRONT = 18080


def log(*args):
    print(*args, flush=True)


class Process:
    """A child whose output lines are read on a thread, so waits can time out."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     env=env, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        with self.proc.stdout:
            for line in self.proc.stdout:
                self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, pattern, seconds):
        deadline = time.time() + seconds
        for line in self.seen:
            m = re.search(pattern, line)
            if m:
                return m
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
            m = re.search(pattern, line)
            if m:
                return m
        return None

    def last(self, pattern):
        self.wait_for(r"^$^", 0.05)
        found = None
        for line in self.seen:
            m = re.search(pattern, line)
            if m:
                found = m
        return found

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def start_relay(folder, *extra):
    relay = Process([RELAY, "--listen", "127.0.0.1:%d" % FRONT, "--secret-file", os.path.join(folder, "relay.key"),
                     *extra])
    if not relay.wait_for(r"web front on", 10):
        raise AssertionError("relay did not start: %r" % relay.seen)
    return relay


def start_share(folder, paths, server=None, env_extra=None):
    config = os.path.join(folder, "config")
    os.makedirs(os.path.join(config, "Ferrybox"), exist_ok=True)
    with open(os.path.join(config, "Ferrybox", "Ferrybox.conf"), "w") as f:
        f.write("[General]\nserver_host=relay.saved.example\ndevice_name=Test Laptop\n")
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=config, XDG_STATE_HOME=os.path.join(folder, "state"))
    env.pop("VENTRA_TEST_CA_FILE", None)
    env.update(env_extra or {})
    share = Process([SHARE, "--server", server or "127.0.0.1:%d" % FRONT, *paths], env=env)
    share.config = os.path.join(config, "Ferrybox", "Ferrybox.conf")
    return share


def public_link(share, seconds=10):
    m = share.wait_for(r"^Public link: (\S+)", seconds)
    if not m:
        raise AssertionError("no public link: %r" % share.seen)
    return m.group(1)


def request(url_or_path, method="GET", headers=None, port=FRONT):
    path = url_or_path.split("://", 1)[-1]
    hostport, _, rest = path.partition("/")
    host, _, p = hostport.partition(":")
    conn = http.client.HTTPConnection(host if "://" in url_or_path else "127.0.0.1",
                                      int(p) if "://" in url_or_path else port, timeout=15)
    conn.request(method, "/" + rest if "://" in url_or_path else url_or_path, headers=headers or {})
    r = conn.getresponse()
    body = r.read()
    conn.close()
    return r.status, dict((k.lower(), v) for k, v in r.getheaders()), body


def make_files(folder, mib=3):
    data = os.urandom(mib * 1024 * 1024 + 123)
    big = os.path.join(folder, "Q3 report.pdf")
    with open(big, "wb") as f:
        f.write(data)
    small = os.path.join(folder, "note <&>.txt")
    with open(small, "wb") as f:
        f.write(b"hello relay\n")
    empty = os.path.join(folder, "empty.bin")
    open(empty, "wb").close()
    return big, small, empty, data


def check(cond, what):
    if not cond:
        raise AssertionError(what)


# Large relayed bodies take one of two paths: the library hands the request with its connection
# to the share's LAN server, which answers the relay itself ("raw"), or, as a library that cannot
# hand over (this switch), it passes the answer on from loopback ("attached").
PUMP = {"VENTRA_TEST_NO_HANDOFF": "1"}


def bodies(relay):
    """How the relay says each relayed answer came, from its request log lines so far."""
    relay.wait_for(r"^$^", 0.3)
    return [m.group(1) for m in (re.search(r"\bbody=(\w+)", line) for line in relay.seen) if m]


def check_path(relay, pump):
    # A request that looks small but gets a large answer (a stale If-Range) is attached either way.
    seen = bodies(relay)
    check(("raw" not in seen and "attached" in seen) if pump else "raw" in seen,
          "large bodies came %s: %r" % ("attached" if pump else "raw", sorted(set(seen))))


# --- cases ---------------------------------------------------------------------------------

def case_downloads(folder, pump=False):
    """Page, files, every Range form equal to the LAN answers, curl -C -, aria2c -x8, counts."""
    big, small, empty, data = make_files(folder)
    relay = start_relay(folder)
    share = start_share(folder, [big, small, empty], env_extra=PUMP if pump else None)
    try:
        started = time.time()
        link = public_link(share)
        log("public link after %.2fs: %s" % (time.time() - started, link))
        code = link.rsplit("/", 1)[1]
        check(re.fullmatch(r"[a-km-np-z2-9]{13}", code), "public code form: " + code)
        lan = share.wait_for(r"^Local link: (\S+)", 5).group(1)
        share_code = lan.rstrip("/").rsplit("/", 1)[1]
        check(share_code not in link, "the share code is not in the public link")
        with open(share.config) as f:
            check("relay.saved.example" in f.read(), "--server leaves the saved setting alone")

        status, headers, _ = request(link)
        check(status == 302 and headers["location"] == "/d/%s/" % code, "g link redirects to the page")
        status, headers, page = request("/d/%s/" % code, headers={"Accept-Language": "fr"})
        check(status == 200 and b"Q3 report.pdf" in page and b"note &lt;&amp;&gt;.txt" in page, "the page lists the items: %d %r" % (status, page[:3000]))
        check(share_code.encode() not in page, "the page does not carry the share code")
        _, _, lan_page = request(lan)
        check(page == lan_page, "the relayed page is the LAN page")

        files = {"Q3 report.pdf": 1, "note <&>.txt": 2, "empty.bin": 3}
        ids = dict(re.findall(r'data-id="(\d+)" data-name="([^"]+)"', page.decode())[::2])
        big_id = [i for i, n in ids.items() if n.startswith("Q3")][0]
        small_id = [i for i, n in ids.items() if n.startswith("note")][0]
        empty_id = [i for i, n in ids.items() if n.startswith("empty")][0]
        del files

        compared = ("content-type", "content-length", "content-range", "accept-ranges", "etag", "last-modified",
                    "content-disposition", "x-frame-options", "x-content-type-options", "x-xss-protection")
        size = len(data)
        ranges = [None, "bytes=0-0", "bytes=100-199", "bytes=%d-" % (size - 10), "bytes=-10", "bytes=-0", "bytes=-",
                  "bytes=%d-" % size, "bytes=0-%d" % size, "bytes=-%d" % (size * 3), "bytes=0-1,4-5", "items=0-1",
                  "bytes=99999999999999999999999-", "bytes= 1-2",
                  # large enough for a body connection of its own
                  "bytes=1000-%d" % (size - 1000), "bytes=-%d" % (2 << 20), "bytes=%d-" % (1 << 20)]
        # Every item as one archive: the same bytes and headers through the relay, whole or in part.
        for r in (None, "bytes=100-199", "bytes=-10"):
            h = {"Range": r} if r else {}
            a = request(lan + "all.zip", "GET", h)
            b = request("/d/%s/all.zip" % code, "GET", h)
            check(a[0] == b[0] and a[0] in (200, 206), "archive %s: LAN %d relay %d" % (r, a[0], b[0]))
            check(a[2] == b[2] and all(a[1].get(k) == b[1].get(k) for k in ("content-length", "etag", "content-range")),
                  "archive %s: relayed bytes and headers equal the LAN's" % r)
        for item, name in ((big_id, "Q3%20report.pdf"), (small_id, "note"), (empty_id, "empty.bin")):
            for r in ranges + ["bytes=0-"]:
                for method in ("GET", "HEAD"):
                    h = {"Range": r} if r else {}
                    a = request(lan + "f/%s/%s" % (item, name), method, h)
                    b = request("/d/%s/f/%s/%s" % (code, item, name), method, h)
                    check(a[0] == b[0], "status %s %s %s: LAN %d relay %d" % (item, method, r, a[0], b[0]))
                    check(a[2] == b[2], "body %s %s %s" % (item, method, r))
                    for k in compared:
                        check(a[1].get(k) == b[1].get(k), "%s of %s %s %s: %r vs %r" % (k, item, method, r, a[1].get(k), b[1].get(k)))
        # If-Range with the current validator, and with a stale one.
        _, h, _ = request(lan + "f/%s/x" % big_id)
        for validator in (h["etag"], 'W/"1-2-3"', h.get("last-modified", "")):
            for r in ("bytes=5-9", "bytes=5-%d" % (2 << 20)):
                hh = {"Range": r, "If-Range": validator}
                a = request(lan + "f/%s/x" % big_id, headers=hh)
                b = request("/d/%s/f/%s/x" % (code, big_id), headers=hh)
                check(a[0] == b[0] and a[2] == b[2] and a[1].get("content-range") == b[1].get("content-range"),
                      "If-Range %s %s" % (validator, r))
        check_path(relay, pump)
        log("range table: %d cases equal on LAN and relay" % (3 * (len(ranges) + 1) * 2 + 6))

        url = "http://127.0.0.1:%d/d/%s/f/%s/Q3%%20report.pdf" % (FRONT, code, big_id)
        out = os.path.join(folder, "curl.bin")
        subprocess.run(["curl", "-sSf", "-o", out, url], check=True, timeout=60)
        check(hashlib.sha256(open(out, "rb").read()).hexdigest() == hashlib.sha256(data).hexdigest(), "curl sha256")
        with open(out, "r+b") as f:
            f.truncate(size // 3)
        subprocess.run(["curl", "-sSf", "-C", "-", "-o", out, url], check=True, timeout=60)
        check(open(out, "rb").read() == data, "curl -C - resumes to the same bytes")
        check(shutil.which("aria2c") or not REQUIRED, "aria2c is not installed (Debian package aria2)")
        if shutil.which("aria2c"):
            subprocess.run(["aria2c", "-q", "-x8", "-s8", "-k1M", "--allow-overwrite=true", "-d", folder, "-o", "aria.bin", url],
                           check=True, timeout=60)
            check(open(os.path.join(folder, "aria.bin"), "rb").read() == data, "aria2c -x8 sha256")
        m = share.wait_for(r"^Downloads of Q3 report\.pdf: ([3-9]|\d\d)", 10)
        check(m, "count rises for relayed downloads: %r" % share.seen[-5:])
        log("downloads counted: %s" % m.group(0))
        check(relay.proc.poll() is None, "relay alive")
    finally:
        share.stop()
        relay.stop()


def case_faults(folder, pump=False):
    """Relay restart mid-download, reconnect, same link; sharer stops: 404 within a second."""
    # Larger than every buffer on the way, so the kill lands mid-transfer.
    big, small, empty, data = make_files(folder, 64)
    relay = start_relay(folder)
    share = start_share(folder, [big], env_extra=PUMP if pump else None)
    try:
        link = public_link(share)
        code = link.rsplit("/", 1)[1]
        url = "http://127.0.0.1:%d/d/%s/f/0/big" % (FRONT, code)
        out = os.path.join(folder, "part.bin")
        # A slow download, cut by the relay's death.
        curl = subprocess.Popen(["curl", "-s", "--limit-rate", "1M", "-o", out, url])
        wait_until(lambda: os.path.exists(out) and os.path.getsize(out) > 0, 10, "the first bytes of the download")
        relay.stop(signal.SIGKILL)
        curl.wait(10)
        got = open(out, "rb").read()
        check(0 < len(got) < len(data) and data.startswith(got), "a broken transfer never has a wrong byte (%d bytes)" % len(got))
        killed = time.time()
        relay = start_relay(folder)
        deadline = time.time() + 10
        status = 0
        while time.time() < deadline:
            status = request("/d/%s/" % code)[0]
            if status == 200:
                break
            time.sleep(0.1)
        check(status == 200, "same public link after the relay restarts (last %d)" % status)
        log("relay restart: link served again %.2fs after the kill" % (time.time() - killed))
        subprocess.run(["curl", "-sSf", "-C", "-", "-o", out, url], check=True, timeout=60)
        check(open(out, "rb").read() == data, "resumed download completes with the right bytes")
        check_path(relay, pump)

        share.stop()
        stopped = time.time()
        status = request("/d/%s/" % code, headers={"Accept-Language": "es"})
        elapsed = time.time() - stopped
        check(status[0] == 404 and "no está disponible".encode() in status[2], "ended share: 404 page in Spanish")
        check(elapsed < 1.0, "404 within a second (%.2fs)" % elapsed)
        log("stopped share answers 404 after %.2fs" % elapsed)
    finally:
        share.stop()
        relay.stop()


def case_heartbeat(folder):
    """A tunnel that goes silent (its proxy stopped with SIGSTOP) is replaced."""
    big, small, empty, data = make_files(folder)
    relay = start_relay(folder, "--tunnel-port", "7001", "--heartbeat", "1")
    # A plain TCP proxy from the application's port 7000 to the relay's 7001.
    proxy_code = r'''
import socket, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 7000)); s.listen(16)
def pipe(a, b):
    try:
        while True:
            d = a.recv(65536)
            if not d: break
            b.sendall(d)
    except OSError: pass
    # shutdown, not close: a close while the other direction's thread reads sends no FIN.
    for x in (a, b):
        try: x.shutdown(socket.SHUT_RDWR)
        except OSError: pass
while True:
    c, _ = s.accept()
    u = socket.create_connection(("127.0.0.1", 7001))
    threading.Thread(target=pipe, args=(c, u), daemon=True).start()
    threading.Thread(target=pipe, args=(u, c), daemon=True).start()
'''
    proxy = subprocess.Popen([sys.executable, "-c", proxy_code])
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", 7000), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    share = start_share(folder, [small])
    try:
        link = public_link(share, 16)
        code = link.rsplit("/", 1)[1]
        check(request("/d/%s/" % code)[0] == 200, "served through the proxy")
        os.kill(proxy.pid, signal.SIGSTOP)
        silent = time.time()
        # The relay drops the silent tunnel after three beats...
        while time.time() - silent < 10 and request("/d/%s/" % code)[0] == 200:
            time.sleep(0.2)
        dropped = time.time() - silent
        check(dropped < 10, "relay noticed the silent tunnel")
        os.kill(proxy.pid, signal.SIGKILL)
        proxy.wait()
        proxy = subprocess.Popen([sys.executable, "-c", proxy_code])
        # ...and the library, noticing too, comes back through a new proxy under the same code.
        deadline = time.time() + 20
        while time.time() < deadline and request("/d/%s/" % code)[0] != 200:
            time.sleep(0.2)
        check(request("/d/%s/" % code)[0] == 200, "library reconnected with the same code")
        log("silent tunnel dropped after %.1fs, replaced after %.1fs" % (dropped, time.time() - silent))
    finally:
        share.stop()
        relay.stop()
        proxy.kill()


HOSTILE = [
    ("post", b"POST /d/{c}/f/1/a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 405),
    ("put", b"PUT /d/{c}/ HTTP/1.1\r\nHost: x\r\n\r\n", 405),
    ("unknown method", b"BREW /d/{c}/ HTTP/1.1\r\nHost: x\r\n\r\n", 501),
    ("get with body", b"GET /d/{c}/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 400),
    ("cl and te", b"GET /d/{c}/ HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
    ("chunked get", b"GET /d/{c}/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
    ("two lengths", b"GET /d/{c}/ HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", 400),
    ("dot segments", b"GET /d/{c}/../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("encoded slash", b"GET /d/{c}/f/1/..%2f..%2fetc HTTP/1.1\r\nHost: x\r\n\r\n", 200),
    ("share code path", b"GET /d/{c}/{s}/ HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("other route", b"GET /d/{c}/g HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("double slash", b"GET /d//{c}/ HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("upper-case code", b"GET /d/{C}/ HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("absolute form", b"GET http://127.0.0.1:7000/ HTTP/1.1\r\nHost: x\r\n\r\n", 400),
    ("asterisk", b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 400),
    ("http/2 preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400),
    ("http/0.9", b"GET /d/{c}/\r\n\r\n", 400),
    ("bare lf", b"GET /d/{c}/ HTTP/1.1\nHost: x\n\n", 400),
    ("obs fold", b"GET /d/{c}/ HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\n  ,2-3\r\n\r\n", 200),
    ("nul in header", b"GET /d/{c}/ HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\x00\r\n\r\n", 400),
    ("two ranges headers", b"GET /d/{c}/f/1/a HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\nRange: bytes=2-3\r\n\r\n", 400),
    ("10000 ranges", b"GET /d/{c}/f/1/a HTTP/1.1\r\nHost: x\r\nRange: bytes=" + b",".join(b"%d-%d" % (i, i) for i in range(10000)) + b"\r\n\r\n", 431),
    ("huge head", b"GET /d/{c}/ HTTP/1.1\r\nHost: x\r\n" + b"X-Junk: " + b"a" * 20000 + b"\r\n\r\n", 431),
    ("long target", b"GET /d/{c}/f/1/" + b"a" * 4000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
    ("control char name", b"GET /d/{c}/f/1/a%0d%0aX:%20y HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("header injection", b"GET /d/{c}/f/1/a HTTP/1.1\r\nHost: x\r\nAccept-Language: en\rX-Evil: 1\r\n\r\n", 400),
    ("huge id", b"GET /d/{c}/f/99999999999999999999999/a HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("negative id", b"GET /d/{c}/f/-1/a HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("unknown code", b"GET /d/aaaaaaaaaaaaa/ HTTP/1.1\r\nHost: x\r\n\r\n", 404),
]


def raw_status(data, timeout=5):
    s = socket.create_connection(("127.0.0.1", FRONT), timeout=timeout)
    try:
        s.sendall(data)
    except OSError:
        pass
    got = b""
    try:
        while b"\r\n" not in got:
            d = s.recv(4096)
            if not d:
                break
            got += d
    except OSError:
        pass
    s.close()
    m = re.match(rb"HTTP/1\.[01] (\d{3})", got)
    return int(m.group(1)) if m else 0


def case_hostile(folder):
    """Hostile requests, junk on the tunnel port, wrong access codes, a paused receiver."""
    big, small, empty, data = make_files(folder)
    relay = start_relay(folder)
    share = start_share(folder, [small, big])
    try:
        link = public_link(share)
        code = link.rsplit("/", 1)[1]
        share_code = share.wait_for(r"under code (\S+)", 2).group(1)
        failures = []
        for name, raw, expected in HOSTILE:
            raw = raw.replace(b"{c}", code.encode()).replace(b"{C}", code.upper().encode()).replace(b"{s}", share_code.encode())
            got = raw_status(raw)
            if got != expected:
                failures.append("%s: %d, wanted %d" % (name, got, expected))
        check(not failures, "hostile requests: " + "; ".join(failures))
        log("hostile requests: %d refused or contained as expected" % len(HOSTILE))

        # Junk and oversized frames on the tunnel port end that connection only.
        for junk in (os.urandom(4096), b"\x01\x00\x00\x00\x00\x7f\xff\xff\xff" + b"{" * 100,
                     b"\x10\x00\x00\x00\x01\x00\x00\x00\x02{}", b"GET / HTTP/1.1\r\n\r\n"):
            s = socket.create_connection(("127.0.0.1", 7000), timeout=12)
            s.sendall(junk)
            s.settimeout(12)
            try:
                while s.recv(4096):
                    pass
            except OSError:
                pass
            s.close()
        # A body connection needs the token of a waiting download: guesses, and a right-looking
        # frame with bytes after it, are closed without an answer.
        for attach in (b"\x17\x00\x00\x00\x01\x00\x00\x00\x10" + os.urandom(16),
                       b"\x17\x00\x00\x00\x01\x00\x00\x00\x10" + os.urandom(16) + b"body",
                       b"\x17\x00\x00\x00\x01\x00\x00\x00\x03abc"):
            s = socket.create_connection(("127.0.0.1", 7000), timeout=12)
            s.sendall(attach)
            try:
                answer = s.recv(64)
            except OSError:
                answer = b""
            s.close()
            check(answer == b"", "a guessed body connection got an answer: %r" % answer)
        check(request("/ping")[0] == 200 and request("/d/%s/" % code)[0] == 200, "relay and share unharmed by junk")

        # A silent tunnel handshake is cut off; the relay stays responsive meanwhile.
        idle = socket.create_connection(("127.0.0.1", 7000))
        t0 = time.time()
        idle.settimeout(15)
        try:
            idle.recv(1)
        except OSError:
            pass
        check(time.time() - t0 < 12, "handshake time limit")
        idle.close()

        # Device list and access code.
        status, _, page = request("/", headers={"Accept-Language": "zh-CN,zh;q=0.9"})
        check(status == 200 and b"Test Laptop" in page and "你网络中正在分享的设备".encode() in page, "device list in Chinese")
        token = re.search(rb'data-device="([0-9a-f]+)"', page).group(1).decode()
        check(code.encode() not in page, "the device list hides the public code")

        def unlock(c):
            return post("device=%s&code=%s" % (token, c))

        def post(body):
            conn = http.client.HTTPConnection("127.0.0.1", FRONT, timeout=10)
            conn.request("POST", "/unlock", body, {"Content-Type": "application/x-www-form-urlencoded"})
            r = conn.getresponse()
            out = (r.status, r.getheader("Retry-After"), r.read())
            conn.close()
            return out

        status, _, body = unlock(share_code)
        check(status == 200 and ("/g/" + code).encode() in body, "right code opens the share")
        statuses = [unlock("zzzz9999") for _ in range(1000)]
        limited = [s for s in statuses if s[0] == 429]
        check(statuses[0][0] == 403 and len(limited) > 980 and limited[0][1], "1000 wrong codes end in 429 + Retry-After")
        check(unlock(share_code)[0] == 429, "even the right code waits once limited")
        log("access codes: %d x 403 then %d x 429 (Retry-After %s)" % (1000 - len(limited), len(limited), limited[0][1]))

        # A receiver that stops reading does not grow the relay's memory.
        def rss():
            with open("/proc/%d/status" % relay.proc.pid) as f:
                return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        before = rss()
        paused = []
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", FRONT))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /d/%s/f/1/big HTTP/1.1\r\nHost: x\r\n\r\n" % code.encode())
            paused.append(s)
        # Each has its answer under way, and the relay has taken what it will: its memory holds
        # still (a relay that buffered the body would grow until all of it was in).
        def answered(s):
            try:
                return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
            except BlockingIOError:
                return b""
        for s in paused:
            wait_until(lambda: answered(s), 10, "a paused receiver's answer")
        grown = steady(rss, 20, "the relay's memory (KiB)") - before
        for s in paused:
            s.close()
        check(grown < 4 * 1024, "4 paused receivers grew the relay by %d KiB" % grown)
        log("paused receivers: relay RSS grew %d KiB" % grown)
    finally:
        share.stop()
        relay.stop()


def case_many(folder, pump=False):
    """200 concurrent relayed downloads, all aborted: descriptors back to the baseline."""
    # Larger than what the kernel's socket buffers of a download hold, so all 200 stay open.
    big = os.path.join(folder, "many.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(1 << 20) * 32)
    relay = start_relay(folder, "--max-downloads", "256")
    share = start_share(folder, [big], env_extra=PUMP if pump else None)
    try:
        link = public_link(share)
        code = link.rsplit("/", 1)[1]
        check(request("/d/%s/" % code)[0] == 200, "served")

        def fds(pid):
            return len(os.listdir("/proc/%d/fd" % pid))
        base_relay, base_share = fds(relay.proc.pid), fds(share.proc.pid)
        socks = []
        for _ in range(200):
            s = socket.create_connection(("127.0.0.1", FRONT))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /d/%s/f/0/big HTTP/1.1\r\nHost: x\r\n\r\n" % code.encode())
            socks.append(s)
        wait_until(lambda: fds(relay.proc.pid) >= base_relay + 190 and fds(share.proc.pid) >= base_share + 190, 30,
                   "200 downloads open in the relay and the sharer")
        busy_relay, busy_share = fds(relay.proc.pid), fds(share.proc.pid)
        for s in socks:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            s.close()
        deadline = time.time() + 10
        while time.time() < deadline and (fds(relay.proc.pid) > base_relay or fds(share.proc.pid) > base_share):
            time.sleep(0.2)
        log("200 downloads: relay fds %d -> %d -> %d, sharer %d -> %d -> %d" % (
            base_relay, busy_relay, fds(relay.proc.pid), base_share, busy_share, fds(share.proc.pid)))
        check(busy_relay >= base_relay + 190 and busy_share >= base_share + 190, "200 downloads were open at once")
        check(fds(relay.proc.pid) <= base_relay and fds(share.proc.pid) <= base_share, "descriptors back to the baseline")
        check(request("/d/%s/" % code)[0] == 200, "still serving")
        # Whole this time: the sharer's end of every aborted download was let go, not left half open.
        check(subprocess.run(["curl", "-sSf", "-o", "/dev/null", "http://127.0.0.1:%d/d/%s/f/0/big" % (FRONT, code)],
                             timeout=60).returncode == 0, "a whole download after the aborted ones")
        check_path(relay, pump)
    finally:
        share.stop()
        relay.stop()


def bind_file(path, text, folder):
    """Replaces a system file for this case only (the case runs in a mount namespace of its own)."""
    own = os.path.join(folder, os.path.basename(path))
    with open(own, "w") as f:
        f.write(text)
    subprocess.run(["mount", "--bind", own, path], check=True)


class RecordingProxy:
    """Forwards 127.0.0.1:7000 to the relay's tunnel port and keeps the first byte each connection
    sent, to see whether the library ever spoke in the clear."""

    def __init__(self, target):
        self.first = []
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 7000))
        self.server.listen(64)
        self.target = target
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        try:
            first = c.recv(65536)
        except OSError:
            first = b""
        if not first:
            c.close()
            return
        self.first.append(first[0])
        try:
            u = socket.create_connection(("127.0.0.1", self.target))
            u.sendall(first)
        except OSError:
            c.close()
            return
        for a, b in ((c, u), (u, c)):
            threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(a, b):
        try:
            while True:
                d = a.recv(65536)
                if not d:
                    break
                b.sendall(d)
        except OSError:
            pass
        for x in (a, b):
            try:
                x.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.server.close()


def make_certificates(folder, host):
    """A test CA and a certificate for host signed by it; returns (ca, cert, key)."""
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "relay.key", "relay.csr", "relay.pem"))
    ext = os.path.join(folder, "relay.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % host)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    quiet = dict(check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2",
                    "-subj", "/CN=Ferrybox Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign"], **quiet)
    subprocess.run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=%s" % host], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    return ca, cert, key


def case_tls(folder):
    """A relay with a certificate: the library trusts it through the test CA and the public
    link downloads over https; with the certificate untrusted there is no link and not one
    plain-text hello."""
    if not shutil.which("openssl"):
        return lacking("tls: openssl is not installed (Debian package openssl)", log)
    host = "relay.test"
    bind_file("/etc/hosts", "127.0.0.1 localhost\n127.0.0.1 %s\n" % host, folder)
    ca, cert, key = make_certificates(folder, host)
    big, small, empty, data = make_files(folder)
    relay = Process([RELAY, "--listen", "127.0.0.1:443", "--tunnel-port", "7001", "--tls-cert", cert, "--tls-key", key,
                     "--secret-file", os.path.join(folder, "relay.key")])
    check(relay.wait_for(r"web front on .*\(https\)", 10), "TLS relay did not start: %r" % relay.seen)
    proxy = RecordingProxy(7001)
    share = start_share(folder, [big, small], server=host, env_extra={"VENTRA_TEST_CA_FILE": ca})
    untrusted = None
    try:
        link = public_link(share)
        check(link.startswith("https://%s/g/" % host), "https public link: " + link)
        code = link.rsplit("/", 1)[1]
        page = subprocess.run(["curl", "-sSfL", "--cacert", ca, link], check=True, capture_output=True, timeout=30).stdout
        check(b"Q3 report.pdf" in page, "the page over https lists the items")
        out = os.path.join(folder, "tls.bin")
        subprocess.run(["curl", "-sSf", "--cacert", ca, "-o", out, "https://%s/d/%s/f/0/x" % (host, code)],
                       check=True, timeout=60)
        check(hashlib.sha256(open(out, "rb").read()).digest() == hashlib.sha256(data).digest(), "https download sha256")
        check_path(relay, pump=True)  # over TLS the library passes bodies on itself
        check(subprocess.run(["curl", "-sS", "-o", "/dev/null", "https://%s/ping" % host], capture_output=True).returncode != 0,
              "curl without the test CA refuses the relay")
        check(proxy.first and set(proxy.first) == {22}, "the tunnel spoke TLS only: %r" % proxy.first)
        log("tls: https link %s, %d bytes with the right sha256" % (link, len(data)))
        share.stop()

        # Without the test CA the certificate is untrusted: no link, and no fallback to plain text.
        proxy.first.clear()
        other = os.path.join(folder, "untrusted")
        os.makedirs(other)
        untrusted = start_share(other, [small], server=host)
        check(not untrusted.wait_for(r"^Public link:", 4), "no public link with an untrusted certificate")
        attempts = list(proxy.first)
        check(len(attempts) >= 2, "the library kept trying (%d attempts)" % len(attempts))
        check(1 not in attempts and set(attempts) == {22}, "never a plain hello to a TLS relay: %r" % attempts)
        log("untrusted certificate: %d TLS attempts, no plain text, no link" % len(attempts))
    finally:
        share.stop()
        if untrusted:
            untrusted.stop()
        proxy.close()
        relay.stop()


LOOKUP_CHILD = r"""
import ctypes, _ctypes, sys, time
lib = ctypes.CDLL(sys.argv[1])
for f in ("VentraStart",):
    getattr(lib, f).argtypes = [ctypes.c_char_p] * 5
if lib.VentraStart(b"relay.unanswered.test:7000", b"abcd2345", b"PC", b"", b"[]") != 0:
    sys.exit(3)
print("started", flush=True)
sys.stdin.readline()
t = time.monotonic()
lib.VentraStop()
took = time.monotonic() - t
handle = lib._handle
del lib
_ctypes.dlclose(handle)
mapped = sys.argv[1] in open("/proc/self/maps").read()
# The abandoned lookup ends (its DNS server never answers) while the library is gone.
time.sleep(float(sys.argv[2]))
print("stopped %.3f %s" % (took, "mapped" if mapped else "unloaded"), flush=True)
"""


def case_lookup(folder):
    """A stop while the relay's name is still being looked up returns at once, and unloading the
    library after it is safe while the lookup runs out."""
    library = os.path.join(os.path.dirname(SHARE), "libventra.so")
    check(os.path.exists(library), "library beside the share command: " + library)
    # A DNS server that never answers, on this namespace's loopback.
    bind_file("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n", folder)
    bind_file("/etc/hosts", "127.0.0.1 localhost\n", folder)
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns.bind(("127.0.0.1", 53))
    dns.settimeout(5)
    child = subprocess.Popen([sys.executable, "-c", LOOKUP_CHILD, library, "3"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, env=dict(os.environ, XDG_STATE_HOME=folder))
    try:
        check(child.stdout.readline().strip() == "started", "library started")
        query, _ = dns.recvfrom(4096)
        check(b"unanswered" in query, "the lookup reached the silent DNS server")
        child.stdin.write("\n")
        child.stdin.flush()
        line = child.stdout.readline().split()
        child.wait(10)
        check(child.returncode == 0 and line[:1] == ["stopped"],
              "the process lives on after unloading (exit %s, %r)" % (child.returncode, line))
        took = float(line[1])
        check(took < 0.5, "VentraStop returned in %.3fs during a lookup" % took)
        log("stop during a lookup: %.0f ms; library %s, process fine after the lookup timed out" % (took * 1000, line[2]))
    finally:
        if child.poll() is None:
            child.kill()
        dns.close()


def case_browser(folder):
    """Debian's chromium on the public side: tests/browser/relay_pages.mjs against a live relay."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser", "relay_pages.mjs")
    node = shutil.which("node")
    if not node:
        return lacking("browser: node is not installed (Debian package nodejs)", log)
    big, small, empty, data = make_files(folder, 1)
    relay = start_relay(folder)
    share = start_share(folder, [big, small])
    try:
        link = public_link(share)
        share_code = share.wait_for(r"under code (\S+)", 2).group(1)
        r = subprocess.run([node, script, link, share_code, "Test Laptop", big], timeout=150)
        if r.returncode == SKIP:
            return SKIP
        check(r.returncode == 0, "relay pages in chromium")
    finally:
        share.stop()
        relay.stop()


CASES = {"downloads": case_downloads, "downloads-pump": lambda f: case_downloads(f, pump=True),
         "faults": case_faults, "faults-pump": lambda f: case_faults(f, pump=True),
         "many-pump": lambda f: case_many(f, pump=True), "hostile": case_hostile, "heartbeat": case_heartbeat,
         "many": case_many, "tls": case_tls, "lookup": case_lookup, "browser": case_browser}
# Run on their own (a CTest entry with the browser label), not by default.
APART = {"browser"}


def run_inside(name):
    make_lan()
    folder = tempfile.mkdtemp(prefix="relay-e2e-")
    try:
        return CASES[name](folder) or 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    global RELAY, SHARE
    if len(sys.argv) >= 3 and sys.argv[1] == "--inside":
        RELAY, SHARE = sys.argv[3], sys.argv[4]
        return run_inside(sys.argv[2])
    RELAY, SHARE = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or [n for n in CASES if n not in APART]
    if subprocess.run(["unshare", "-mn", "true"], capture_output=True).returncode != 0:
        return lacking("network and mount namespaces need root or user namespaces", log)
    return run_apart(__file__, names, [RELAY, SHARE], log)


if __name__ == "__main__":
    sys.exit(main())
