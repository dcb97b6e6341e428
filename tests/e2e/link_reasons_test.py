#!/usr/bin/env python3
"""Why there is no public link, as ferrybox-share says it, against the real relay and the real
tunnel library: reachable, stopped, draining, full, an untrusted certificate, a listener that
never answers, a web server that is not a relay, and no server at all; each with
--check-server (exit 0 or 1) and with a running share's output.

Every case runs in a network and mount namespace of its own (unshare -mn, loopback only), so
ports 7000 and 443 are private to it.
Usage: link_reasons_test.py FERRYBOX_RELAY FERRYBOX_SHARE [case...]
"""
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

RELAY = SHARE = None
FRONT = 18080


# The process helpers of the relay test.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import SKIP, lacking  # noqa: E402
from relay_test import Process, check, log  # noqa: E402


def environment(folder):
    config = os.path.join(folder, "config")
    os.makedirs(os.path.join(config, "Ferrybox"), exist_ok=True)
    with open(os.path.join(config, "Ferrybox", "Ferrybox.conf"), "w") as f:
        f.write("[General]\nserver_host=relay.saved.example\ndevice_name=Test Laptop\n")
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=config, XDG_STATE_HOME=os.path.join(folder, "state"),
               LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="en")
    env.pop("VENTRA_TEST_CA_FILE", None)
    return env


def check_server(folder, server, seconds=20):
    """Runs --check-server; returns (exit code, output, seconds taken)."""
    started = time.time()
    r = subprocess.run([SHARE, "--server", server, "--check-server"], capture_output=True, text=True,
                       env=environment(folder), timeout=seconds)
    return r.returncode, (r.stdout + r.stderr).strip(), time.time() - started


def start_share(folder, server, name="note.txt", size=6):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(b"hello\n" if size == 6 else os.urandom(size))
    return Process([SHARE, "--server", server, path], env=environment(folder))


def start_relay(folder, *extra):
    relay = Process([RELAY, "--listen", "127.0.0.1:%d" % FRONT, "--secret-file", os.path.join(folder, "relay.key"),
                     *extra])
    check(relay.wait_for(r"web front on", 10), "relay did not start: %r" % relay.seen)
    return relay


class Silent:
    """Listeners that take connections and never say a word."""

    def __init__(self, ports):
        self.sockets = []
        self.held = []
        for port in ports:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", port))
            s.listen(16)
            self.sockets.append(s)
            threading.Thread(target=self._accept, args=(s,), daemon=True).start()

    def _accept(self, s):
        while True:
            try:
                conn, _ = s.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        for s in self.sockets + self.held:
            s.close()


class WebServer:
    """Something else on the relay's port: answers every request with a small web page."""

    def __init__(self, port):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", port))
        self.server.listen(16)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            conn.recv(65536)
            body = b"<html><title>Router login</title></html>"
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                         % (len(body), body))
            conn.close()

    def close(self):
        self.server.close()


def expect_reason(share, reason, seconds=25):
    m = share.wait_for(r"^No public link: (.*)$", seconds)
    check(m, "no reason printed: %r" % share.seen)
    check(reason in m.group(1), "reason %r, printed %r" % (reason, m.group(1)))
    return m.group(1)


def case_reachable(folder):
    relay = start_relay(folder)
    share = None
    try:
        code, out, took = check_server(folder, "127.0.0.1:%d" % FRONT)
        check(code == 0, "check of a running relay: %d %r" % (code, out))
        check(re.search(r"Reachable · round trip \d+ ms; Ferrybox server, protocol version 3$", out), out)
        log("reachable: %r in %.1fs" % (out, took))
        share = start_share(folder, "127.0.0.1:%d" % FRONT)
        check(share.wait_for(r"^Public link: http://127\.0\.0\.1:%d/g/" % FRONT, 15), "public link: %r" % share.seen)
        check(share.wait_for(r"^Checked: the public link opens from outside\.$", 15), "verified: %r" % share.seen)
        check(not any(l.startswith("No public link") for l in share.seen), share.seen)
        log("reachable share: %s" % [l for l in share.seen if "ublic link" in l])
    finally:
        if share:
            share.stop()
        relay.stop()


def case_stopped(folder):
    code, out, took = check_server(folder, "127.0.0.1:%d" % FRONT)
    check(code == 1 and out.endswith("The server at 127.0.0.1:%d refused the connection." % FRONT), out)
    log("stopped: %r in %.1fs" % (out, took))
    share = start_share(folder, "127.0.0.1:%d" % FRONT)
    try:
        said = expect_reason(share, "The server at 127.0.0.1:7000 refused the connection.")
        check(share.wait_for(r"--server HOST for this run", 2), "the way out: %r" % share.seen)
        log("stopped share: %r" % said)
    finally:
        share.stop()


def case_draining(folder):
    relay = start_relay(folder, "--drain-seconds", "60")
    first = start_share(folder, "127.0.0.1:%d" % FRONT, "big.bin", 64 * 1024 * 1024)
    holder = None
    try:
        m = first.wait_for(r"^Public link: (\S+)", 15)
        check(m, "first share: %r" % first.seen)
        # A receiver that takes nothing keeps the relay draining rather than gone.
        code = m.group(1).rsplit("/", 1)[1]
        holder = socket.create_connection(("127.0.0.1", FRONT))
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        holder.sendall(b"GET /d/%s/f/0/big.bin HTTP/1.1\r\nHost: x\r\n\r\n" % code.encode())
        holder.recv(16)
        relay.proc.send_signal(signal.SIGTERM)
        check(relay.wait_for(r"event=drain phase=start .*downloads=[1-9]", 10),
              "the relay starts draining with the download running: %r" % relay.seen[-3:])
        check(relay.proc.poll() is None, "the relay drains while a download runs")
        code, out, took = check_server(os.path.join(folder), "127.0.0.1:%d" % FRONT)
        check(code == 1 and out.endswith("The server is shutting down for maintenance. Try again in a minute."), out)
        log("draining: %r in %.1fs" % (out, took))
        other = os.path.join(folder, "other")
        os.makedirs(other)
        share = start_share(other, "127.0.0.1:%d" % FRONT)
        try:
            log("draining share: %r" % expect_reason(share, "The server is shutting down for maintenance."))
        finally:
            share.stop()
    finally:
        if holder:
            holder.close()
        first.stop()
        relay.stop(signal.SIGKILL)


def case_full(folder):
    relay = start_relay(folder, "--max-tunnels", "1")
    first = start_share(folder, "127.0.0.1:%d" % FRONT, "first.txt")
    try:
        check(first.wait_for(r"^Public link: ", 15), "first share: %r" % first.seen)
        code, out, took = check_server(folder, "127.0.0.1:%d" % FRONT)
        check(code == 1 and out.endswith("The server is full right now. Try again later."), out)
        log("full: %r in %.1fs" % (out, took))
        other = os.path.join(folder, "other")
        os.makedirs(other)
        share = start_share(other, "127.0.0.1:%d" % FRONT)
        try:
            log("full share: %r" % expect_reason(share, "The server is full right now."))
        finally:
            share.stop()
    finally:
        first.stop()
        relay.stop()


def case_untrusted(folder):
    if not shutil.which("openssl"):
        return lacking("untrusted: openssl is not installed (Debian package openssl)", log)
    cert, key = os.path.join(folder, "self.pem"), os.path.join(folder, "self.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    relay = Process([RELAY, "--listen", "127.0.0.1:443", "--tls-cert", cert, "--tls-key", key,
                     "--secret-file", os.path.join(folder, "relay.key")])
    check(relay.wait_for(r"web front on .*\(https\)", 10), "TLS relay did not start: %r" % relay.seen)
    try:
        code, out, took = check_server(folder, "127.0.0.1")
        check(code == 1 and out.endswith("The server's certificate is not trusted, so no public link was made."), out)
        log("untrusted: %r in %.1fs" % (out, took))
        share = start_share(folder, "127.0.0.1")
        try:
            log("untrusted share: %r" % expect_reason(share, "certificate is not trusted"))
        finally:
            share.stop()
    finally:
        relay.stop()


def case_silent(folder):
    silent = Silent([FRONT, 7000])
    try:
        code, out, took = check_server(folder, "127.0.0.1:%d" % FRONT)
        check(code == 1 and out.endswith("The server at 127.0.0.1:%d did not answer." % FRONT), out)
        check(took < 12, "the check keeps its time limit: %.1fs" % took)
        log("silent: %r in %.1fs" % (out, took))
        share = start_share(folder, "127.0.0.1:%d" % FRONT)
        try:
            log("silent share: %r" % expect_reason(share, "The server at 127.0.0.1:7000 did not answer.", 30))
        finally:
            share.stop()
    finally:
        silent.close()


def case_not_relay(folder):
    web = WebServer(FRONT)
    try:
        code, out, took = check_server(folder, "127.0.0.1:%d" % FRONT)
        check(code == 1 and out.endswith("127.0.0.1:%d is not a Ferrybox server." % FRONT), out)
        log("not a relay: %r in %.1fs" % (out, took))
    finally:
        web.close()


def case_not_found(folder):
    # No resolver answers in this namespace: a name of the user's own is not found.
    code, out, took = check_server(folder, "relay.nowhere.test:8080")
    check(code == 1 and out.endswith("No server named relay.nowhere.test was found."), out)
    log("not found: %r in %.1fs" % (out, took))
    share = start_share(folder, "relay.nowhere.test:8080")
    try:
        log("not found share: %r" % expect_reason(share, "No server named relay.nowhere.test was found."))
    finally:
        share.stop()


def case_no_server(folder):
    code, out, _ = check_server(folder, "")
    check(code == 1 and out.endswith("Public links need a Ferrybox server."), out)
    share = start_share(folder, "")
    try:
        log("no server: %r" % expect_reason(share, "Public links need a Ferrybox server.", 10))
    finally:
        share.stop()
    for bad, said in (("https://relay.example.org", "Leave out http://"), ("relay.example.org:99999", "The port must be"),
                      ("fd00::1", "square brackets"), ("a" * 2000, "too long")):
        r = subprocess.run([SHARE, "--server", bad, "--check-server"], capture_output=True, text=True,
                           env=environment(folder), timeout=10)
        check(r.returncode == 2 and said in r.stderr, "--server %r: %d %r" % (bad[:40], r.returncode, r.stderr))
    log("no server and bad addresses: refused with their reasons")


CASES = {"reachable": case_reachable, "stopped": case_stopped, "draining": case_draining, "full": case_full,
         "untrusted": case_untrusted, "silent": case_silent, "not-relay": case_not_relay, "not-found": case_not_found,
         "no-server": case_no_server}


def run_inside(name):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory() as folder:
        try:
            return CASES[name](folder) or 0
        except AssertionError as e:
            log("FAILED %s: %s" % (name, e))
            return 1


def main():
    global RELAY, SHARE
    if len(sys.argv) >= 3 and sys.argv[1] == "--inside":
        RELAY, SHARE = sys.argv[3], sys.argv[4]
        return run_inside(sys.argv[2])
    RELAY, SHARE = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or list(CASES)
    if subprocess.run(["unshare", "-mn", "true"], capture_output=True).returncode != 0:
        return lacking("network namespaces need root or user namespaces", log)
    failed = []
    for name in names:
        started = time.time()
        r = subprocess.run(["unshare", "-mn", sys.executable, os.path.abspath(__file__), "--inside", name, RELAY, SHARE])
        outcome = {0: "ok", SKIP: "skipped"}.get(r.returncode, "FAILED")
        log("%s: %s in %.1fs" % (name, outcome, time.time() - started))
        if outcome == "FAILED":
            failed.append(name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
