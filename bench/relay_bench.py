#!/usr/bin/env python3
"""Relayed against direct LAN downloads of the same file, in one run, on loopback.

ferrybox-relay and ferrybox-share (--server at the relay) run in a private network and mount
namespace; every figure is a ratio to the direct LAN answer measured in the same round.
Usage: relay_bench.py [--quick] [--rounds N] [--no-handoff] [--relay PATH] [--share PATH]
"""
import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import relay_test as rt  # noqa: E402  (its relay and share processes)

GIB = 1 << 30
MIB = 1 << 20


def fail(what):
    print("FAIL: " + what, flush=True)
    sys.exit(1)


def curl(url, extra=()):
    """(seconds total, seconds to first byte, bytes) of one download to /dev/null."""
    r = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{time_total} %{time_starttransfer} %{size_download}",
                        *extra, url], capture_output=True, text=True, timeout=600)
    code, total, first, size = r.stdout.split()
    if r.returncode != 0 or code not in ("200", "206"):
        fail("%s: curl %d, HTTP %s %s" % (url, r.returncode, code, r.stderr.strip()))
    return float(total), float(first), int(size)


def parallel(url, size, clients):
    """Total bytes / wall time of clients curls, each fetching its own slice of the file."""
    step = size // clients
    procs = []
    started = time.perf_counter()
    for i in range(clients):
        last = size - 1 if i == clients - 1 else (i + 1) * step - 1
        procs.append(subprocess.Popen(["curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}", "-r",
                                       "%d-%d" % (i * step, last), url], stdout=subprocess.PIPE, text=True))
    got = 0
    for p in procs:
        out, _ = p.communicate(timeout=600)
        if p.returncode != 0:
            fail("parallel curl %d" % p.returncode)
        got += int(out)
    wall = time.perf_counter() - started
    if got != size:
        fail("parallel downloads got %d of %d bytes" % (got, size))
    return got / wall


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def paused_growth(relay_pid, path, seconds=3.0):
    """RSS growth of the relay while a receiver asks for 1 GiB and reads nothing."""
    before = rss_kib(relay_pid)
    s = socket.create_connection(("127.0.0.1", rt.FRONT))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\nRange: bytes=0-%d\r\n\r\n" % (path.encode(), GIB - 1))
    peak = before
    end = time.time() + seconds
    while time.time() < end:
        peak = max(peak, rss_kib(relay_pid))
        time.sleep(0.1)
    s.close()
    return peak - before


def inside(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for cmd in (["link", "add", "ferry0", "type", "veth", "peer", "name", "ferry1"],
                ["addr", "add", "10.99.0.1/24", "dev", "ferry0"], ["link", "set", "ferry0", "up"],
                ["link", "set", "ferry1", "up"]):
        subprocess.run(["ip", *cmd], check=True)
    rt.RELAY, rt.SHARE = args.relay, args.share
    size = (256 * MIB) if args.quick else 2 * GIB
    folder = tempfile.mkdtemp(prefix="relay-bench-")
    big = os.path.join(folder, "big.bin")
    small = os.path.join(folder, "small.bin")
    # Random bytes, written once; the page cache then serves both paths alike.
    with open(big, "wb") as f:
        chunk = os.urandom(16 * MIB)
        for _ in range(size // len(chunk)):
            f.write(chunk)
    with open(small, "wb") as f:
        f.write(os.urandom(1024))
    subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True)
    relay = rt.start_relay(folder)
    share = rt.start_share(folder, [big, small], env_extra=rt.PUMP if args.no_handoff else None)
    try:
        code = rt.public_link(share).rsplit("/", 1)[1]
        lan = share.wait_for(r"^Local link: http://[^/]+/(\S+)/", 5).group(1)
        lan_port = int(share.wait_for(r"^Local link: http://[^:]+:(\d+)/", 1).group(1))
        direct = "http://127.0.0.1:%d/%s/" % (lan_port, lan)
        relayed = "http://127.0.0.1:%d/d/%s/" % (rt.FRONT, code)
        print("file %d MiB, %d round(s)%s" % (size // MIB, args.rounds, " (--quick)" if args.quick else ""), flush=True)
        # First, while the relay's heap holds nothing from earlier downloads to hide the growth.
        grown = paused_growth(relay.proc.pid, "/d/%s/f/0/big.bin" % code)
        one, many, ttfb = [], [], []
        for r in range(args.rounds):
            # Alternate which path goes first, so neither always meets a warmer machine.
            order = [("direct", direct), ("relayed", relayed)]
            if r % 2:
                order.reverse()
            single, multi, first = {}, {}, {}
            for name, base in order:
                cpu = [cpu_seconds(relay.proc.pid), cpu_seconds(share.proc.pid)]
                total, _, got = curl(base + "f/0/big.bin")
                if name == "relayed":
                    # Where a relayed byte costs: relay and sharer CPU per GiB of the single download.
                    cpu_per_gib = [(cpu_seconds(p) - c) * GIB / size for p, c in zip((relay.proc.pid, share.proc.pid), cpu)]
                if got != size:
                    fail("%s single download got %d bytes" % (name, got))
                single[name] = size / total
                multi[name] = parallel(base + "f/0/big.bin", size, 16)
                firsts = [curl(base + "f/1/small.bin")[1] for _ in range(args.ttfb_requests)]
                first[name] = statistics.median(firsts)
            one.append(single)
            many.append(multi)
            ttfb.append(first)
            print("round %d: relayed single download cost %.2f s CPU/GiB in the relay, %.2f s in the sharer"
                  % (r + 1, cpu_per_gib[0], cpu_per_gib[1]))
            print("round %d: single %.0f / %.0f MiB/s, 16 clients %.0f / %.0f MiB/s, 1 KiB first byte %.2f / %.2f ms "
                  "(relayed / direct)" % (r + 1, single["relayed"] / MIB, single["direct"] / MIB, multi["relayed"] / MIB,
                                          multi["direct"] / MIB, first["relayed"] * 1e3, first["direct"] * 1e3), flush=True)

        def med(rows, key):
            return statistics.median(row[key] for row in rows)
        single_ratio = statistics.median(row["relayed"] / row["direct"] for row in one)
        multi_ratio = statistics.median(row["relayed"] / row["direct"] for row in many)
        t_rel, t_dir = med(ttfb, "relayed"), med(ttfb, "direct")
        print("single client:   relayed %.0f MiB/s, direct %.0f MiB/s, ratio %.2f (goal >= 0.8)"
              % (med(one, "relayed") / MIB, med(one, "direct") / MIB, single_ratio))
        print("16 clients:      relayed %.0f MiB/s, direct %.0f MiB/s, ratio %.2f (goal >= 0.8)"
              % (med(many, "relayed") / MIB, med(many, "direct") / MIB, multi_ratio))
        print("1 KiB first byte: relayed %.2f ms, direct %.2f ms; limit 2 x direct + 1 ms = %.2f ms (%s)"
              % (t_rel * 1e3, t_dir * 1e3, (2 * t_dir + 0.001) * 1e3, "met" if t_rel <= 2 * t_dir + 0.001 else "missed"))
        print("paused receiver of 1 GiB: relay RSS grew %d KiB (goal: a few MiB)" % grown, flush=True)
        kinds = rt.bodies(relay)
        print("relayed answers by path: %s" % ", ".join("%s %d" % (k, kinds.count(k)) for k in sorted(set(kinds))),
              flush=True)
    finally:
        share.stop()
        relay.stop()
        subprocess.run(["rm", "-rf", folder])
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true", help="256 MiB file, 1 round")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--ttfb-requests", type=int, default=21)
    p.add_argument("--no-handoff", action="store_true",
                   help="the library keeps large bodies on its own path (VENTRA_TEST_NO_HANDOFF)")
    build = os.path.join(HERE, "..", "build", "relay", "bin")
    p.add_argument("--relay", default=os.environ.get("FERRYBOX_RELAY", os.path.join(build, "ferrybox-relay")))
    p.add_argument("--share", default=os.environ.get("FERRYBOX_SHARE", os.path.join(build, "ferrybox-share")))
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.quick and "--rounds" not in sys.argv:
        args.rounds = 1
    args.relay, args.share = os.path.abspath(args.relay), os.path.abspath(args.share)
    if args.inside:
        return inside(args)
    for tool in (args.relay, args.share):
        if not os.access(tool, os.X_OK):
            fail("not built: " + tool)
    argv = [sys.executable, os.path.abspath(__file__), "--inside", "--relay", args.relay, "--share", args.share,
            "--rounds", str(args.rounds), "--ttfb-requests", str(args.ttfb_requests)] + (["--quick"] if args.quick else []) \
        + (["--no-handoff"] if args.no_handoff else [])
    return subprocess.run(["unshare", "-mn", *argv]).returncode


if __name__ == "__main__":
    sys.exit(main())
