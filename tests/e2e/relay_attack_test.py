#!/usr/bin/env python3
"""The relay under attack and under faults, with the real relay, library and share command.

Every case runs in a network and mount namespace of its own (unshare -mn, loopback only); the
attackers use source addresses of their own in 127/8, the share and the receivers 127.0.0.1.
Usage: relay_attack_test.py FERRYBOX_RELAY FERRYBOX_SHARE [case...]
Cases: slowloris (4,096 connections that send a byte every 5 s), tunnel-flood (70 silent
tunnel connections, then a new share and 200 large downloads), restart (a link polled across a
relay restart), paused-reader (a receiver that takes nothing for 70 s on the hand-over path).
Figures go to stdout.
"""
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import relay_test as rt  # noqa: E402  (its process helpers)
from e2e_support import SKIP, lacking, make_lan, poll, steady, wait_until  # noqa: E402

log, check = rt.log, rt.check


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def ping(timeout=3):
    """The status of /ping, 0 when the front did not answer."""
    try:
        s = socket.create_connection(("127.0.0.1", rt.FRONT), timeout=timeout)
        s.sendall(b"GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        answer = b""
        while True:
            d = s.recv(4096)
            if not d:
                break
            answer += d
        s.close()
        m = re.match(rb"HTTP/1.1 (\d+)", answer)
        return int(m.group(1)) if m else 0
    except OSError:
        return 0


def connect_from(source, port, timeout=5):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def is_open(s):
    """Whether the peer still holds the connection (nothing to read, no end seen)."""
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def more_descriptors():
    """Thousands of sockets here and in the relay, which inherits the limit."""
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard != resource.RLIM_INFINITY and hard < 10000:
        raise AssertionError("the descriptor limit (%d) is below what the case needs" % hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


# --- cases ---------------------------------------------------------------------------------

def case_slowloris(folder):
    """4,096 connections from 16 addresses, one byte each every 5 s: the front still answers."""
    more_descriptors()
    relay = rt.start_relay(folder)
    try:
        for _ in range(20):
            check(ping() == 200, "the relay answers")
        base = steady(lambda: rss_kib(relay.proc.pid), 10, "the relay's memory (KiB)")
        request = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 64
        slow = []
        started = time.time()
        for a in range(16):
            for _ in range(256):
                try:
                    s = connect_from("127.0.1.%d" % (a + 1), rt.FRONT)
                    s.sendall(request[:1])
                    slow.append([s, 1])
                except OSError:
                    pass
        opened = time.time() - started
        pings = []
        peak = base
        # One more byte every 5 s for 40 s, a ping every half second meanwhile.
        next_byte = started + 5
        while time.time() < started + 40:
            if time.time() >= next_byte:
                next_byte += 5
                for entry in slow:
                    s, sent = entry
                    if s and sent < len(request):
                        try:
                            s.send(request[sent:sent + 1])
                            entry[1] += 1
                        except OSError:
                            entry[0] = None
            t = time.time()
            status = ping(2)
            pings.append((t - started, status, time.time() - t))
            peak = max(peak, rss_kib(relay.proc.pid))
            time.sleep(0.5)
        still = sum(1 for s, _ in slow if s and is_open(s))
        for s, _ in slow:
            if s:
                s.close()
        after = poll(lambda: rss_kib(relay.proc.pid), lambda kib: kib <= base + 4096, 10)
        answered = sum(1 for _, status, _ in pings if status == 200)
        slowest = max(took for _, status, took in pings if status == 200) if answered else 0
        log("slowloris: %d connections opened in %.1fs; /ping answered %d of %d (slowest %.0f ms); "
            "%d slow connections still open after 40 s; relay RSS %d -> %d -> %d KiB"
            % (len(slow), opened, answered, len(pings), slowest * 1000, still, base, peak, after))
        check(answered == len(pings), "the front answered every ping while the slow ones came")
        check(still == 0, "no slow connection outlives the head deadline")
        check(after <= base + 4096, "the relay's memory back to its baseline: %d -> %d KiB" % (base, after))
        check(ping() == 200, "the relay answers after the attack")
    finally:
        relay.stop()


class SilentTunnels:
    """n connections to the tunnel port that never say a word, each from an address of its own;
    one that the relay closes is opened again at once, as an attacker would."""

    def __init__(self, n):
        self.n = n
        self.stop = threading.Event()
        self.reopened = 0
        self.open = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        socks = {}
        while not self.stop.is_set():
            for i in range(self.n):
                s = socks.get(i)
                if s is not None and is_open(s):
                    continue
                if s is not None:
                    s.close()
                    self.reopened += 1
                try:
                    socks[i] = connect_from("127.0.2.%d" % (i + 1), 7000, 1)
                except OSError:
                    socks[i] = None
            self.open = sum(1 for s in socks.values() if s is not None)
            time.sleep(0.02)
        for s in socks.values():
            if s:
                s.close()


def case_tunnel_flood(folder):
    """70 silent tunnel connections: a new share still gets its link, large downloads their body
    connections."""
    more_descriptors()
    big = os.path.join(folder, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(1 << 20) * 4)
    relay = rt.start_relay(folder, "--max-downloads", "256")
    flood = SilentTunnels(70)
    share = None
    try:
        wait_until(lambda: flood.open == 70, 10, lambda: "70 silent tunnel connections (%d)" % flood.open)
        started = time.time()
        share = rt.start_share(folder, [big])
        link = rt.public_link(share, 15)
        took = time.time() - started
        log("tunnel flood: 70 silent connections; a new share got its link after %.2fs" % took)
        check(took < 2, "the share's link within 2 s")
        code = link.rsplit("/", 1)[1]
        _, _, page = rt.request("/d/%s/" % code)
        item = re.search(r'data-id="(\d+)"', page.decode()).group(1)
        url = "http://127.0.0.1:%d/d/%s/f/%s/big.bin" % (rt.FRONT, code, item)

        base = rss_kib(share.proc.pid)
        peak = [base]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], rss_kib(share.proc.pid))
                time.sleep(0.05)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        config = os.path.join(folder, "many.txt")
        with open(config, "w") as f:
            for n in range(200):
                f.write('url = "%s"\noutput = "/dev/null"\nrange = "%d-%d"\n' % (url, n * 4096, n * 4096 + (2 << 20) - 1))
        t0 = time.time()
        r = subprocess.run(["curl", "-sS", "--fail", "--parallel", "--parallel-immediate", "--parallel-max", "200",
                            "-w", "%{size_download}\n", "-K", config], capture_output=True, text=True, timeout=300)
        wall = time.time() - t0
        done.set()
        sampler.join()
        sizes = [int(x) for x in r.stdout.split()]
        whole = sum(1 for x in sizes if x == 2 << 20)
        relay.wait_for(r"^$^", 0.5)
        paths = [m.group(1) for m in (re.search(r"status=206 .*\bbody=(\w+)", line) for line in relay.seen) if m]
        framed = paths.count("frames")
        log("200 downloads of 2 MiB under the flood: %d whole in %.1fs; bodies %s; sharer RSS %d -> %d KiB; "
            "silent connections shed and opened again: %d"
            % (whole, wall, {p: paths.count(p) for p in set(paths)}, base, peak[0], flood.reopened))
        check(r.returncode == 0 and whole == 200, "all 200 downloads whole (curl %d %s)" % (r.returncode, r.stderr[:200]))
        check(len(paths) >= 200 and framed == 0, "every large body came on a connection of its own")
        check(peak[0] <= base + 64 * 1024, "the sharer's memory stays bounded: %d -> %d KiB" % (base, peak[0]))
    finally:
        flood.stop.set()
        flood.thread.join(10)
        if share:
            share.stop()
        relay.stop()


def case_restart(folder):
    """A relay killed and started again: its links say "reconnecting" until the share is back,
    never "gone"."""
    _, small, _, _ = rt.make_files(folder, 1)
    relay = rt.start_relay(folder)
    share = rt.start_share(folder, [small])
    try:
        code = rt.public_link(share).rsplit("/", 1)[1]
        check(rt.request("/d/%s/" % code)[0] == 200, "served")
        relay.stop(rt.signal.SIGKILL)
        relay = rt.start_relay(folder)
        statuses = []
        started = time.time()
        while time.time() < started + 10:
            try:
                status, headers, _ = rt.request("/d/%s/" % code)
            except OSError:
                status, headers = 0, {}
            statuses.append((time.time() - started, status, headers.get("retry-after")))
            if status == 200:
                break
            time.sleep(0.01)
        seen = {}
        for _, status, _ in statuses:
            seen[status] = seen.get(status, 0) + 1
        back = statuses[-1][0] if statuses and statuses[-1][1] == 200 else None
        log("restart: statuses until the share was back (%s ms after the start): %r"
            % ("%.0f" % (back * 1000) if back is not None else "never", seen))
        check(back is not None, "the link works again")
        check(set(seen) <= {200, 503}, "never gone in between: %r" % seen)
        check(all(r for _, s, r in statuses if s == 503), "every 503 says when to retry")
    finally:
        share.stop()
        relay.stop()


def case_paused_reader(folder):
    """A receiver on the hand-over path takes nothing for 70 s, then the rest: it gets it whole,
    since the relay's own limit (120 s) governs, not the share's 60 s LAN idle limit."""
    big = os.path.join(folder, "big.bin")
    data = os.urandom(1 << 20) * 64
    with open(big, "wb") as f:
        f.write(data)
    relay = rt.start_relay(folder)
    share = rt.start_share(folder, [big])
    try:
        code = rt.public_link(share).rsplit("/", 1)[1]
        _, _, page = rt.request("/d/%s/" % code)
        item = re.search(r'data-id="(\d+)"', page.decode()).group(1)
        # 64 MiB is more than every buffer on the way holds, so the share's server stalls too.
        s = socket.create_connection(("127.0.0.1", rt.FRONT))
        s.sendall(b"GET /d/%s/f/%s/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % (code.encode(), item.encode()))
        got = s.recv(65536)
        pause = float(os.environ.get("PAUSED_READER_SECONDS", "70"))
        time.sleep(pause)
        s.settimeout(30)
        while True:
            try:
                d = s.recv(1 << 20)
            except OSError:
                break
            if not d:
                break
            got += d
        body = got.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in got else b""
        relay.wait_for(r"^$^", 0.5)
        raw = any("body=raw" in line for line in relay.seen)
        log("paused reader: %d of %d body bytes after %.0f s without reading (hand-over path: %s)"
            % (len(body), len(data), pause, raw))
        check(raw, "the answer came on the hand-over path")
        check(body == data, "the whole body after the pause")
    finally:
        share.stop()
        relay.stop()


CASES = {"slowloris": case_slowloris, "tunnel-flood": case_tunnel_flood, "restart": case_restart,
         "paused-reader": case_paused_reader}


def run_inside(name):
    make_lan()
    folder = tempfile.mkdtemp(prefix="relay-attack-")
    try:
        return CASES[name](folder) or 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--inside":
        rt.RELAY, rt.SHARE = sys.argv[3], sys.argv[4]
        return run_inside(sys.argv[2])
    relay, share = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or list(CASES)
    if not shutil.which("curl"):
        return lacking("curl is not installed (Debian package curl)", log)
    if subprocess.run(["unshare", "-mn", "true"], capture_output=True).returncode != 0:
        return lacking("network and mount namespaces need root or user namespaces", log)
    failed = []
    for name in names:
        started = time.time()
        r = subprocess.run(["unshare", "-mn", sys.executable, os.path.abspath(__file__), "--inside", name, relay, share])
        outcome = {0: "ok", SKIP: "skipped"}.get(r.returncode, "FAILED")
        log("%s: %s in %.1fs" % (name, outcome, time.time() - started))
        if outcome == "FAILED":
            failed.append(name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
