#!/usr/bin/env python3
"""Receiving through the relay end to end: ferrybox-relay, the real tunnel library and
ferrybox-share --receive --server, with curl and raw sockets speaking the upload protocol
(docs/receive-protocol.md) through the public link.

Every case runs in a network and mount namespace of its own (unshare -mn, loopback and a veth as
the LAN), so the tunnel port 7000 is private to it.
Usage: receive_relay_test.py FERRYBOX_RELAY FERRYBOX_SHARE [case...]
"""
import base64
import codecs
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from e2e_support import SKIP, lacking, make_lan, missing_tools, poll, run_apart, steady, wait_until

RELAY = SHARE = None
FRONT = 18080
MIB = 1024 * 1024


def log(*args):
    print(*args, flush=True)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


class Process:
    """A child whose output is read on a thread, so waits can time out; a question the terminal
    asks ends without a newline, so the output is kept as text, not lines. Its standard input is
    a pipe, for the answer."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=env)
        self.text = ""
        self.ended = False
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        decoder = codecs.getincrementaldecoder("utf-8")("replace")
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            with self.changed:
                self.text += decoder.decode(chunk, final=not chunk)
                self.ended = not chunk
                self.changed.notify_all()
            if not chunk:
                return

    def wait_for(self, pattern, seconds, since=0):
        """The first match of `pattern` (multi-line) in the output from `since` on, or None."""
        found = re.compile(pattern, re.M)
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                m = found.search(self.text, since)
                left = deadline - time.monotonic()
                if m or self.ended or left <= 0:
                    return m
                self.changed.wait(left)

    def answer(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def start_relay(folder):
    relay = Process([RELAY, "--listen", "127.0.0.1:%d" % FRONT, "--secret-file", os.path.join(folder, "relay.key")])
    if not relay.wait_for(r"web front on", 10):
        raise AssertionError("relay did not start: %r" % relay.text)
    return relay


def receiver_env(folder):
    config = os.path.join(folder, "config")
    os.makedirs(os.path.join(config, "Ferrybox"), exist_ok=True)
    with open(os.path.join(config, "Ferrybox", "Ferrybox.conf"), "w") as f:
        f.write("[General]\nserver_host=relay.saved.example\ndevice_name=Test Laptop\n")
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=config, XDG_STATE_HOME=os.path.join(folder, "state"))
    env.pop("VENTRA_TEST_CA_FILE", None)
    return env


class Receiver:
    """ferrybox-share --receive INBOX --server RELAY: its LAN code and public link."""

    def __init__(self, folder, accept_all=True):
        self.inbox = os.path.join(folder, "inbox")
        self.proc = Process([SHARE, "--server", "127.0.0.1:%d" % FRONT, "--receive", self.inbox,
                             *(["--accept-all"] if accept_all else [])], env=receiver_env(folder))
        m = self.proc.wait_for(r"under code (\S+)", 10)
        check(m, "receiver did not start: %r" % self.proc.text)
        self.code = m.group(1)
        self.lan = self.proc.wait_for(r"^Local link: (\S+)", 5).group(1)
        m = self.proc.wait_for(r"^Public link: (\S+)", 10)
        check(m, "no public link: %r" % self.proc.text)
        self.link = m.group(1)
        self.public = self.link.rstrip("/").rsplit("/", 1)[1]
        self.page = "/d/%s/" % self.public

    def named(self):
        """The files that have their names: everything but the hidden part and state files."""
        return sorted(n for n in os.listdir(self.inbox) if not n.startswith("."))

    def parts(self):
        return {n: os.path.getsize(os.path.join(self.inbox, n)) for n in os.listdir(self.inbox) if n.endswith(".part")}

    def stop(self):
        self.proc.stop()


def read_answer(sock):
    """Status, lower-cased headers and body of one answer (1xx skipped); None when the
    connection ends before a head."""
    data = b""
    while True:
        while b"\r\n\r\n" not in data:
            try:
                got = sock.recv(65536)
            except OSError:
                got = b""
            if not got:
                return None
            data += got
        head, _, data = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        if 100 <= status < 200:
            continue
        break
    want = int(headers.get("content-length", "0"))
    while len(data) < want:
        got = sock.recv(65536)
        if not got:
            break
        data += got
    return status, headers, data[:want]


def connect(port=FRONT, timeout=30):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)


def exchange(method, path, headers=None, body=b"", port=FRONT, timeout=30):
    """One request on a connection of its own. The body goes on a thread of its own, so an answer
    sent before the body is read (a refusal) is still seen."""
    sock = connect(port, timeout)
    try:
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (method, path, port)
        hh = dict(headers or {})
        if body or method in ("POST", "PATCH"):
            hh.setdefault("Content-Length", str(len(body)))
        head += "".join("%s: %s\r\n" % kv for kv in hh.items()) + "Connection: close\r\n\r\n"
        sock.sendall(head.encode("latin-1"))

        def send():
            try:
                view = memoryview(body)
                while view:
                    n = sock.send(view[:MIB])
                    view = view[n:]
            except OSError:
                pass
        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        answer = read_answer(sock)
        check(answer is not None, "%s %s: the connection ended without an answer" % (method, path))
        return answer
    finally:
        sock.close()


class Sender:
    """A browser's part: opens the upload page (its cookie), then speaks tus through the public
    link, or the LAN link with `lan`."""

    def __init__(self, receiver, lan=False):
        self.receiver = receiver
        if lan:
            m = re.match(r"http://127\.0\.0\.1:(\d+)(/.*)", receiver.lan)
            check(m, "LAN link on loopback: " + receiver.lan)
            self.port, self.base = int(m.group(1)), m.group(2)
        else:
            self.port, self.base = FRONT, receiver.page
        status, headers, self.page = self.exchange("GET", self.base, {"Accept-Language": "en"})
        check(status == 200, "upload page: %d" % status)
        m = re.match(r"fb_sender=([^;]+)", headers.get("set-cookie", ""))
        check(m, "the page sets the sender cookie: %r" % headers)
        self.cookie = m.group(1)

    def exchange(self, method, path, headers=None, body=b""):
        return exchange(method, path, headers, body, port=self.port)

    def headers(self, **extra):
        h = {"Tus-Resumable": "1.0.0", "Cookie": "fb_sender=" + self.cookie}
        h.update(extra)
        return h

    def create(self, name, size):
        status, headers, _ = self.exchange("POST", self.base + "files", self.headers(**{
            "Upload-Length": str(size),
            "Upload-Metadata": "filename " + base64.b64encode(name.encode()).decode()}))
        check(status == 201, "create %s: %d" % (name, status))
        location = headers["location"]
        check(location.startswith("files/"), "Location is relative to the page: " + location)
        return self.base + location

    def head(self, upload):
        return self.exchange("HEAD", upload, self.headers())

    def offset(self, upload, seconds=10):
        """Where the upload stands once it holds still: the bytes of a cut request may still be on
        their way through the tunnel (HEAD says 423, or an offset that grows)."""
        def sample():
            answer = poll(lambda: self.head(upload), lambda a: a[0] != 423, seconds)
            check(answer[0] == 200, "HEAD %s: %d %r" % (upload, answer[0], answer[1]))
            return int(answer[1]["upload-offset"])
        return steady(sample, seconds, "the offset of " + upload, tolerance=1, interval=0.1)

    def patch_headers(self, offset, length):
        return self.headers(**{"Upload-Offset": str(offset), "Content-Type": "application/offset+octet-stream",
                               "Content-Length": str(length)})

    def patch(self, upload, offset, body, busy_seconds=10):
        """A PATCH; a 423 while the last cut request is still being wound up is tried again."""
        h = self.patch_headers(offset, len(body))
        return poll(lambda: self.exchange("PATCH", upload, h, body),
                    lambda a: a[0] != 423 or a[1].get("x-ferrybox-state") == "waiting", busy_seconds)

    def start_patch(self, upload, offset, body, length):
        """A PATCH announcing `length` bytes that sends only `body`; its open connection."""
        sock = connect(self.port)
        head = "PATCH %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (upload, self.port)
        head += "".join("%s: %s\r\n" % kv for kv in self.patch_headers(offset, length).items()) + "\r\n"
        sock.sendall(head.encode() + body)
        return sock

    def cut_patch(self, upload, offset, body, length, linger=None):
        """start_patch, then waits for `linger()` (or not) and goes away: an abort in the middle."""
        sock = self.start_patch(upload, offset, body, length)
        if not linger:
            # A reset, as a network change leaves it: nothing waits for what is in flight.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        else:
            linger()
        sock.close()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block)
    return h.hexdigest()


def curl_upload(base, jar, path, name):
    """The documented curl commands: open the page, create, send the file in one PATCH. The
    seconds the PATCH took."""
    subprocess.run(["curl", "-sSf", "-c", jar, "-o", os.devnull, base], check=True, timeout=30)
    size = os.path.getsize(path)
    created = subprocess.run(["curl", "-sSf", "-b", jar, "-o", os.devnull, "-D", "-", "-X", "POST", base + "files",
                              "-H", "Tus-Resumable: 1.0.0", "-H", "Upload-Length: %d" % size,
                              "-H", "Upload-Metadata: filename " + base64.b64encode(name.encode()).decode()],
                             check=True, timeout=30, capture_output=True, text=True).stdout
    m = re.search(r"^HTTP/\S+ 201.*?^location: (\S+)", created, re.M | re.I | re.S)
    check(m, "curl POST creates: %r" % created)
    started = time.monotonic()
    r = subprocess.run(["curl", "-sS", "-b", jar, "-o", os.devnull, "-w", "%{http_code}", "-X", "PATCH",
                        base + m.group(1), "-H", "Tus-Resumable: 1.0.0", "-H", "Upload-Offset: 0",
                        "-H", "Content-Type: application/offset+octet-stream", "--data-binary", "@" + path],
                       timeout=120, capture_output=True, text=True)
    took = time.monotonic() - started
    check(r.returncode == 0 and r.stdout == "204", "curl PATCH: %s %s" % (r.stdout, r.stderr))
    return took


# --- cases ---------------------------------------------------------------------------------

def case_whole(folder):
    """A 40 MiB file sent with curl through the public link lands whole under its name; the same
    through the LAN link for comparison."""
    source = os.path.join(folder, "Große Datei 40.bin")
    with open(source, "wb") as f:
        f.write(os.urandom(40 * MIB))
    relay = start_relay(folder)
    receiver = Receiver(folder)
    try:
        base = "http://127.0.0.1:%d%s" % (FRONT, receiver.page)
        relayed = curl_upload(base, os.path.join(folder, "jar"), source, "Große Datei 40.bin")
        check(receiver.named() == ["Große Datei 40.bin"], "lands under its name: %r" % receiver.named())
        check(sha256_file(os.path.join(receiver.inbox, "Große Datei 40.bin")) == sha256_file(source),
              "sha256 of the relayed upload")
        check(receiver.proc.wait_for(r"^Received Große Datei 40\.bin", 5), "the receiver tells it landed")
        check(not receiver.parts(), "no part file left: %r" % receiver.parts())
        m = relay.wait_for(r"method=PATCH route=upload status=204 .*uploaded=(\d+)", 5)
        check(m and int(m.group(1)) == 40 * MIB, "the relay logs the whole body: %r" % relay.text[-600:])

        lan = curl_upload(receiver.lan, os.path.join(folder, "lan-jar"), source, "Große Datei 40.bin")
        check(receiver.named() == ["Große Datei 40 (2).bin", "Große Datei 40.bin"], "the second beside the first: %r"
              % receiver.named())
        check(sha256_file(os.path.join(receiver.inbox, "Große Datei 40 (2).bin")) == sha256_file(source),
              "sha256 of the LAN upload")
        log("40 MiB by curl: through the relay %.2f s (%.0f MiB/s), on the LAN %.2f s (%.0f MiB/s)"
            % (relayed, 40 / relayed, lan, 40 / lan))
    finally:
        receiver.stop()
        relay.stop()


def case_page(folder):
    """The public link leads to the upload page, which never shows the LAN code or address, and
    whose cookie does not carry the code; uploads need that cookie."""
    relay = start_relay(folder)
    receiver = Receiver(folder)
    try:
        status, headers, _ = exchange("GET", "/g/" + receiver.public)
        check(status == 302 and headers["location"] == receiver.page, "g link redirects to the page: %d %r"
              % (status, headers))
        lan_address = re.match(r"http://([^/]+)/", receiver.lan).group(1)
        for lang in ("en", "zh-CN", "ar"):
            status, headers, page = exchange("GET", receiver.page, {"Accept-Language": lang})
            check(status == 200 and b"<html" in page, "page in %s: %d" % (lang, status))
            cookie = headers.get("set-cookie", "")
            check(cookie.startswith("fb_sender=") and "HttpOnly" in cookie, "%s: sender cookie %r" % (lang, cookie))
            for code in (receiver.code, receiver.code.upper()):
                check(code not in cookie, "%s: the cookie carries the LAN code: %r" % (lang, cookie))
                check(code.encode() not in page, "%s: the page carries the LAN code" % lang)
            for address in (lan_address, "10.99.0.1"):
                check(address.encode() not in page, "%s: the page names the LAN address %s" % (lang, address))
        # A browser that comes back keeps its cookie.
        sender = Sender(receiver)
        status, headers, _ = exchange("GET", receiver.page, {"Cookie": "fb_sender=" + sender.cookie})
        again = re.match(r"fb_sender=([^;]+)", headers.get("set-cookie", "fb_sender=" + sender.cookie)).group(1)
        check(status == 200 and again == sender.cookie, "a returning sender keeps its cookie: %r" % headers)
        # No cookie, or one the session never gave: refused before anything is created.
        for cookie in (None, "fb_sender=made-up-value", "fb_sender=" + receiver.code):
            h = {"Tus-Resumable": "1.0.0", "Upload-Length": "5",
                 "Upload-Metadata": "filename " + base64.b64encode(b"x.txt").decode()}
            if cookie:
                h["Cookie"] = cookie
            status, _, _ = exchange("POST", receiver.page + "files", h)
            check(status == 403, "POST with cookie %r: %d" % (cookie, status))
        check(not os.path.exists(receiver.inbox) or not os.listdir(receiver.inbox) or
              not receiver.named() and not receiver.parts(), "nothing created without a cookie")
    finally:
        receiver.stop()
        relay.stop()


def case_refusals(folder):
    """A wrong offset (409, with the true one) and a body longer than announced (413), small and
    large: the relay answers as the LAN does, nothing is written, the upload goes on from where it
    stood."""
    size = 6 * MIB
    data = os.urandom(size)
    first = MIB
    relay = start_relay(folder)
    receiver = Receiver(folder)
    try:
        senders = {"LAN": Sender(receiver, lan=True), "relay": Sender(receiver)}
        uploads = {}
        for way, sender in senders.items():
            uploads[way] = sender.create("refused %s.bin" % way, size)
            status, headers, _ = sender.patch(uploads[way], 0, data[:first])
            check(status == 204 and headers["upload-offset"] == str(first), "%s first piece: %d %r"
                  % (way, status, headers))

        # (name, Upload-Offset, body, Content-Length if not the body's, the answer; None: 409 or
        # 413 as on the LAN, for an offset that is both wrong and past the end)
        table = [
            ("offset behind", 0, data[:MIB], None, 409),
            ("offset one ahead", first + 1, data[first + 1:first + 2], None, 409),
            ("offset ahead, large body", 2 * MIB, data[2 * MIB:5 * MIB], None, 409),
            ("offset past the end", size + 1, b"x", None, None),
            ("small body past the end", first, data[first:] + b"extra", None, 413),
            ("large body past the end", first, data[first:] + os.urandom(3 * MIB), None, 413),
            ("announced past the end, sends less", first, data[first:first + MIB], size, 413),
        ]
        for name, offset, body, length, want in table:
            seen = {}
            for way, sender in senders.items():
                h = sender.patch_headers(offset, len(body) if length is None else length)
                status, headers, _ = sender.exchange("PATCH", uploads[way], h, body)
                seen[way] = status
                if status == 409:
                    check(headers.get("upload-offset") == str(first), "%s %s: 409 names the true offset: %r"
                          % (way, name, headers))
                check(sender.offset(uploads[way]) == first, "%s %s: HEAD moved" % (way, name))
            check(seen["relay"] == seen["LAN"] and (seen["LAN"] == want or want is None and seen["LAN"] in (409, 413)),
                  "%s: %r, want %s" % (name, seen, want or "409 or 413"))
            check(sorted(receiver.parts().values()) == [first, first], "%s: part files %r" % (name, receiver.parts()))
            check(receiver.named() == [], "%s: nothing under a name" % name)
        for way, sender in senders.items():
            status, _, _ = sender.patch(uploads[way], first, data[first:])
            check(status == 204, "%s: the rest after the refusals: %d" % (way, status))
            with open(os.path.join(receiver.inbox, "refused %s.bin" % way), "rb") as f:
                check(f.read() == data, "%s: whole and correct after the refusals" % way)
        log("refusals: %d cases answered alike on the LAN and through the relay, none moved the upload"
            % len(table))
    finally:
        receiver.stop()
        relay.stop()


def case_aborts(folder):
    """An upload cut at every 10 % point, by a reset with bytes in flight or by a close once they
    landed, each time resumed with HEAD and PATCH at the landed offset."""
    size = 40 * MIB
    data = os.urandom(size)
    relay = start_relay(folder)
    receiver = Receiver(folder)
    try:
        sender = Sender(receiver)
        upload = sender.create("cut.bin", size)
        offset = 0
        started = time.monotonic()
        figures = []
        for tenth in range(1, 10):
            point = size * tenth // 10
            in_flight = tenth % 2 == 1
            landed = None if in_flight else (
                lambda: wait_until(lambda: list(receiver.parts().values()) == [point], 20,
                                   lambda: "%d bytes to land, part file %r" % (point, receiver.parts())))
            sender.cut_patch(upload, offset, data[offset:point], size - offset, linger=landed)
            now = sender.offset(upload)
            if in_flight:
                check(offset <= now <= point, "after a reset at %d0 %%: offset %d not in [%d, %d]"
                      % (tenth, now, offset, point))
            else:
                check(now == point, "after a close at %d0 %%: offset %d, %d landed" % (tenth, now, point))
            check(receiver.named() == [], "at %d0 %%: a file has its name before it is whole: %r"
                  % (tenth, receiver.named()))
            parts = receiver.parts()
            check(list(parts.values()) == [now], "at %d0 %%: part file %r, offset %d" % (tenth, parts, now))
            with open(os.path.join(receiver.inbox, next(iter(parts))), "rb") as f:
                check(f.read() == data[:now], "at %d0 %%: the part file holds the sent bytes" % tenth)
            figures.append("%d%%:%s%.1f" % (tenth * 10, "r" if in_flight else "c", now / MIB))
            offset = now
        check(offset > size // 2, "resumes made progress: %d bytes after nine cuts" % offset)
        status, headers, _ = sender.patch(upload, offset, data[offset:])
        check(status == 204 and headers["upload-offset"] == str(size), "the last piece: %d %r" % (status, headers))
        check(receiver.named() == ["cut.bin"], "named when whole: %r" % receiver.named())
        check(sha256_file(os.path.join(receiver.inbox, "cut.bin")) == sha256(data), "sha256 after nine cuts")
        check(not receiver.parts(), "no part file left")
        log("40 MiB cut nine times (r reset, c close; MiB landed): %s; whole in %.1f s"
            % (" ".join(figures), time.monotonic() - started))
    finally:
        receiver.stop()
        relay.stop()


def case_stall(folder):
    """A sender that sends half its body then stalls: what it sent lands meanwhile, other uploads
    through the same tunnel go on, and once it goes away the upload resumes from the half. (The
    relay's own stall limit is minutes; the end of the stall is the sender leaving.)"""
    size = 16 * MIB
    half = size // 2
    data = os.urandom(size)
    other = os.urandom(4 * MIB)
    relay = start_relay(folder)
    receiver = Receiver(folder)
    try:
        sender = Sender(receiver)
        upload = sender.create("stalled.bin", size)
        sock = sender.start_patch(upload, 0, data[:half], size)
        started = time.monotonic()
        wait_until(lambda: half in receiver.parts().values(), 20,
                   lambda: "the sent half to land while the sender stalls: %r" % receiver.parts())
        log("stalled sender: its half (%d MiB) landed %.2f s after it was sent"
            % (half // MIB, time.monotonic() - started))

        # The stalled body holds neither the tunnel nor the session.
        second = Sender(receiver)
        other_upload = second.create("meanwhile.bin", len(other))
        t = time.monotonic()
        status, _, _ = second.patch(other_upload, 0, other)
        check(status == 204, "another upload during the stall: %d" % status)
        check(open(os.path.join(receiver.inbox, "meanwhile.bin"), "rb").read() == other, "the other upload is whole")
        log("another 4 MiB upload during the stall: %.2f s" % (time.monotonic() - t))
        status, headers, _ = sender.head(upload)
        check(status in (200, 423), "HEAD during the stall answers at once: %d" % status)
        if status == 200:
            check(int(headers["upload-offset"]) == half, "HEAD during the stall: %r" % headers)
        log("HEAD during the stall: %d %s" % (status, headers.get("upload-offset", "")))
        # The stalled request still holds the upload: a second one is refused, and writes nothing.
        status, _, _ = sender.exchange("PATCH", upload, sender.patch_headers(half, size - half), data[half:])
        check(status == 423, "a second PATCH during the stall: %d" % status)
        time.sleep(3)
        check(receiver.named() == ["meanwhile.bin"], "no name for the half file: %r" % receiver.named())

        sock.close()
        check(sender.offset(upload) == half, "after the sender left the upload stands at the half")
        status, _, _ = sender.patch(upload, half, data[half:])
        check(status == 204, "resumed after the stall: %d" % status)
        check(sha256_file(os.path.join(receiver.inbox, "stalled.bin")) == sha256(data), "sha256 after the stall")
        m = relay.wait_for(r"method=PATCH route=upload .*outcome=(?!complete).*uploaded=%d\b.*" % half, 5)
        check(m, "the relay logs the stalled request as cut: %r" % relay.text[-600:])
        log("the relay's line for it: " + m.group(0))
    finally:
        receiver.stop()
        relay.stop()


def case_ask(folder):
    """Not --accept-all: through the relay HEAD and PATCH wait (423 waiting) and nothing is written
    until the terminal's answer; yes lets the upload through, no refuses it."""
    data = os.urandom(MIB + 7)
    relay = start_relay(folder)
    receiver = Receiver(folder, accept_all=False)
    try:
        yes = Sender(receiver)
        upload = yes.create("asked.bin", len(data))
        for method in ("HEAD", "PATCH"):
            if method == "HEAD":
                status, headers, _ = yes.head(upload)
            else:
                status, headers, _ = yes.exchange("PATCH", upload, yes.patch_headers(0, len(data)), data)
            check(status == 423 and headers.get("x-ferrybox-state") == "waiting" and "retry-after" in headers,
                  "%s before the answer: %d %r" % (method, status, headers))
        check(receiver.named() == [] and not any(receiver.parts().values()),
              "no byte written before the answer: %r %r" % (receiver.named(), receiver.parts()))
        check(receiver.proc.wait_for(r"Accept\? \[y/N\]", 10), "the terminal asks: %r" % receiver.proc.text[-300:])
        check(receiver.proc.wait_for(r"^  asked\.bin \(%d bytes\)$" % len(data), 0), "the question names the file")
        answered = len(receiver.proc.text)
        receiver.proc.answer("y")
        check(receiver.proc.wait_for(r"Accepted\.", 5), "accepted")
        check(yes.offset(upload) == 0, "HEAD after yes")
        status, _, _ = yes.patch(upload, 0, data)
        check(status == 204, "PATCH after yes: %d" % status)
        check(open(os.path.join(receiver.inbox, "asked.bin"), "rb").read() == data, "accepted file whole")

        no = Sender(receiver)
        refused = no.create("declined.bin", 100)
        check(receiver.proc.wait_for(r"Accept\? \[y/N\]", 10, since=answered), "asked again: %r"
              % receiver.proc.text[answered:])
        check(receiver.proc.wait_for(r"^  declined\.bin \(100 bytes\)$", 0, since=answered), "the question names it")
        receiver.proc.answer("n")
        check(receiver.proc.wait_for(r"Declined\.", 5, since=answered), "declined")
        status, headers, _ = no.head(refused)
        check(status == 403 and headers.get("x-ferrybox-state") == "declined",
              "HEAD after no: %d %r" % (status, headers))
        status, headers, _ = no.exchange("PATCH", refused, no.patch_headers(0, 100), b"y" * 100)
        check(status == 403, "PATCH after no: %d" % status)
        check(receiver.named() == ["asked.bin"] and not any(receiver.parts().values()),
              "nothing of the declined sender lands: %r %r" % (receiver.named(), receiver.parts()))
    finally:
        receiver.stop()
        relay.stop()


def case_browser(folder):
    """Chromium and Firefox ESR send through the page's file input and the public link
    (tests/browser/upload_page.mjs --server)."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser", "upload_page.mjs")
    node = shutil.which("node")
    if not node:
        return lacking("browser: node is not installed (Debian package nodejs)", log)
    relay = start_relay(folder)
    try:
        r = subprocess.run([node, script, SHARE, "--server", "127.0.0.1:%d" % FRONT], timeout=400,
                           env=dict(os.environ, HOME=folder))
        if r.returncode == SKIP:
            return SKIP
        check(r.returncode == 0, "uploads through the relay in the browsers")
        # The page's uploads went through the relay, not around it: every byte of both big files at
        # least once (the pieces cut by the reloads are not answered 204).
        sent = [int(n) for n in re.findall(r"method=PATCH route=upload .*uploaded=(\d+)", relay.text)]
        check(sum(sent) >= 2 * 40 * MIB, "the relay carried %d bytes of uploads in %d pieces" % (sum(sent), len(sent)))
        log("the relay carried %.1f MiB of uploads in %d pieces" % (sum(sent) / MIB, len(sent)))
    finally:
        relay.stop()


CASES = {"whole": case_whole, "page": case_page, "refusals": case_refusals, "aborts": case_aborts,
         "stall": case_stall, "ask": case_ask, "browser": case_browser}
# Run on their own (a CTest entry with the browser label), not by default.
APART = {"browser"}


def run_inside(name):
    make_lan()
    folder = tempfile.mkdtemp(prefix="receive-relay-e2e-")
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
    gone = missing_tools("curl", "ip", "unshare")
    if gone:
        return lacking("missing: " + ", ".join(gone), log)
    if subprocess.run(["unshare", "-mn", "true"], capture_output=True).returncode != 0:
        return lacking("network and mount namespaces need root or user namespaces", log)
    return run_apart(__file__, names, [RELAY, SHARE], log)


if __name__ == "__main__":
    sys.exit(main())
