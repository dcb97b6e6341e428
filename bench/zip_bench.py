#!/usr/bin/env python3
""""Download all" against a plain download of the same total size, in one run, on loopback.

Two ferrybox-share processes run in a private network namespace: one shares a single file of
S bytes (the anchor), the other the same S bytes cut into N files, whose archive is fetched
from /CODE/all.zip. Each round starts both afresh and measures, alternating the order:

  plain     one curl of the single file
  cold      the archive from a share that has read no file yet (it reads each file's CRC-32
            ahead of sending it, then sends the file from the page cache)
  warm      the archive again from the same share (the CRCs are known)
  gigabit   plain and cold again, both at 110 MiB/s (curl --limit-rate), the first quarter of
            each: a receiver on a wired LAN, where the CRCs are read far ahead of the sending

and each share's CPU seconds per GiB sent, which a machine busy with other work disturbs less
than the throughput. Ratios are archive/plain throughput, medians over the rounds. Goal: at
least 0.9.

On loopback both ends share the machine's cores, so reading the CRCs (about as much CPU as
sending the bytes) slows the cold archive; a network link slower than that reading does not.

Usage: zip_bench.py [--quick] [--rounds N] [--parts N] [--size-mib N] [--share PATH]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import counts_test  # noqa: E402  (its share process)

MIB = 1 << 20
GIB = 1 << 30
GOAL = 0.9


def fail(what):
    print("FAIL: " + what, flush=True)
    sys.exit(1)


def curl(url, out="/dev/null", extra=()):
    """(bytes per second, bytes) of one download."""
    r = subprocess.run(["curl", "-sS", "-o", out, "-w", "%{http_code} %{time_total} %{size_download}", *extra, url],
                       capture_output=True, text=True, timeout=900)
    code, total, size = r.stdout.split()
    if r.returncode != 0 or code not in ("200", "206"):
        fail("%s: curl %d, HTTP %s %s" % (url, r.returncode, code, r.stderr.strip()))
    return int(size) / float(total), int(size)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def loopback(share):
    """The share's base URL on loopback, whatever address it publishes."""
    rest = share.base.split("://", 1)[1]
    port = rest.split("/", 1)[0].rsplit(":", 1)[1]
    return "http://127.0.0.1:%s/%s" % (port, rest.split("/", 1)[1])


def write_files(folder, size, parts):
    """The single file and the parts, the same bytes cut differently; read once into the page cache."""
    chunk = os.urandom(16 * MIB)
    whole = os.path.join(folder, "whole.bin")
    with open(whole, "wb") as f:
        for at in range(0, size, len(chunk)):
            f.write(chunk[: min(len(chunk), size - at)])
    paths = []
    step = size // parts
    with open(whole, "rb") as src:
        for i in range(parts):
            n = size - step * (parts - 1) if i == parts - 1 else step
            path = os.path.join(folder, "part-%02d.bin" % i)
            with open(path, "wb") as f:
                left = n
                while left:
                    block = src.read(min(left, 16 * MIB))
                    f.write(block)
                    left -= len(block)
            paths.append(path)
    subprocess.run(["cat", whole, *paths], stdout=subprocess.DEVNULL, check=True)
    return whole, paths


def inside(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    counts_test.BINARY = args.share
    size = args.size_mib * MIB
    folder = tempfile.mkdtemp(prefix="zip-bench-")
    try:
        whole, parts = write_files(folder, size, args.parts)
        print("%d MiB as one file and as %d files, %d round(s)" % (args.size_mib, args.parts, args.rounds), flush=True)

        # Once, before the rounds: the archive is a valid ZIP of the parts.
        check = counts_test.Share(parts, os.path.join(folder, "home-check"))
        try:
            out = os.path.join(folder, "check.zip")
            curl(loopback(check) + "all.zip", out)
            with zipfile.ZipFile(out) as z:
                if z.testzip() is not None or len(z.infolist()) != args.parts:
                    fail("the archive does not read back")
            os.remove(out)
        finally:
            check.stop()

        plain, cold, warm, plain_cpu, cold_cpu, warm_cpu, lan = [], [], [], [], [], [], []
        paced = ["--limit-rate", "110M", "-r", "0-%d" % (size // 4 - 1)]
        for r in range(args.rounds):
            single = counts_test.Share([whole], os.path.join(folder, "home-a%d" % r))
            archive = counts_test.Share(parts, os.path.join(folder, "home-b%d" % r))
            try:
                url_plain = loopback(single) + "f/0/whole.bin"
                url_zip = loopback(archive) + "all.zip"
                def measured(proc, url):
                    before = cpu_seconds(proc.pid)
                    speed, got = curl(url)
                    return speed, (cpu_seconds(proc.pid) - before) / (got / GIB)

                if r % 2 == 0:
                    p, pc = measured(single.proc, url_plain)
                    c, cc = measured(archive.proc, url_zip)
                else:
                    c, cc = measured(archive.proc, url_zip)
                    p, pc = measured(single.proc, url_plain)
                w, wc = measured(archive.proc, url_zip)
            finally:
                single.stop()
                archive.stop()
            single = counts_test.Share([whole], os.path.join(folder, "home-c%d" % r))
            archive = counts_test.Share(parts, os.path.join(folder, "home-d%d" % r))
            try:
                lan_plain = curl(loopback(single) + "f/0/whole.bin", extra=paced)[0]
                lan.append(curl(loopback(archive) + "all.zip", extra=paced)[0] / lan_plain)
            finally:
                single.stop()
                archive.stop()
            plain.append(p)
            plain_cpu.append(pc)
            cold.append(c)
            warm.append(w)
            cold_cpu.append(cc)
            warm_cpu.append(wc)
            print("round %d: plain %.0f MiB/s | archive cold %.0f MiB/s (%.2f), warm %.0f MiB/s (%.2f) | "
                  "CPU s/GiB plain %.2f, cold %.2f, warm %.2f | gigabit cold/plain %.2f"
                  % (r + 1, p / MIB, c / MIB, c / p, w / MIB, w / p, pc, cc, wc, lan[-1]), flush=True)

        ratio_cold = statistics.median(c / p for c, p in zip(cold, plain))
        ratio_warm = statistics.median(w / p for w, p in zip(warm, plain))
        print()
        print("figure                       archive        anchor (plain)   ratio   goal   verdict")
        for label, values, ratio in (("archive, CRCs to read", cold, ratio_cold), ("archive, CRCs known", warm, ratio_warm)):
            print("%-28s %7.0f MiB/s  %7.0f MiB/s     %5.2f   >=%.1f  %s"
                  % (label, statistics.median(values) / MIB, statistics.median(plain) / MIB, ratio, GOAL,
                     "met" if ratio >= GOAL else "missed"))
        ratio_lan = statistics.median(lan)
        print("%-28s %7s        %7s          %5.2f   >=%.1f  %s"
              % ("archive at 110 MiB/s, cold", "", "", ratio_lan, GOAL, "met" if ratio_lan >= GOAL else "missed"))
        print("CPU per GiB sent: plain %.2f s; archive with CRCs to read %.2f s, with CRCs known %.2f s"
              % (statistics.median(plain_cpu), statistics.median(cold_cpu), statistics.median(warm_cpu)))
        print("load average during the run: %s" % open("/proc/loadavg").read().split()[:3])
    finally:
        subprocess.run(["rm", "-rf", folder])


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quick", action="store_true", help="1 round, 256 MiB")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--parts", type=int, default=8)
    p.add_argument("--size-mib", type=int, default=2048)
    p.add_argument("--share", default=os.environ.get("FERRYBOX_SHARE",
                                                   os.path.join(HERE, "..", "build", "ci", "bin", "ferrybox-share")))
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.quick:
        args.rounds, args.size_mib = 1, 256
    if args.rounds < 1 or args.parts < 2 or args.size_mib < args.parts:
        fail("rounds must be at least 1, parts at least 2, and the size at least one MiB per part")
    args.share = os.path.abspath(args.share)
    if not os.access(args.share, os.X_OK):
        fail("no ferrybox-share at %s (--share PATH or $FERRYBOX_SHARE)" % args.share)
    if args.inside:
        inside(args)
        return
    # A private network namespace with only loopback: nothing can reach the shares from outside.
    ns = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    if subprocess.run(ns + ["true"]).returncode != 0:
        fail("cannot create a private network namespace (%s)" % " ".join(ns))
    os.execvp(ns[0], ns + ["--", sys.executable, os.path.abspath(__file__), "--inside", "--rounds", str(args.rounds),
                           "--parts", str(args.parts), "--size-mib", str(args.size_mib), "--share", args.share])


if __name__ == "__main__":
    main()
