#!/usr/bin/env python3
"""Receiving a file from a browser-like client, against nginx, in one run, on loopback.

The same S bytes go up four times per round, in two pairs, each against its anchor:

  LAN pair
    nginx     curl -T FILE to nginx (dav_methods PUT): nginx writes the body to a temporary file
              in its client_body_temp_path and moves it into place (the anchor)
    ferrybox  the documented resumable protocol with curl: the page for the sender cookie, POST
              to announce the file, one PATCH streaming the whole body (curl -T, no copy in
              memory), into the LAN port of ferrybox-share --receive --accept-all
  relayed pair
    relay     the same exchange under the public link, through ferrybox-relay into the same
              ferrybox-share --receive (its --server is the relay)
    proxy     the same exchange through nginx as a reverse proxy in front of the same receiver's
              LAN port: proxy_request_buffering off, so the body streams on as it comes, as for a
              resumable upload (a spooled body would reach the receiver only once whole, and an
              interrupted one never), client_max_body_size 0 (the anchor)

Everything runs in a private network and mount namespace (loopback only, so the relay's tunnel
port 7000 is private to the run). The source is read into the page cache once; before each
upload the previous ones' dirty pages are written out, so no upload pays for another's. Every
landed file is compared with the source. The order is reversed every other round. Ratios are
throughputs, medians over the rounds: ferrybox/nginx (goal at least 0.9) and relay/proxy (goal
at least 1.0). Exit status 0 when both goals are met, 1 when one is missed or an upload fails.

Usage: upload_bench.py [--quick] [--rounds N] [--size-mib N] [--share PATH] [--relay PATH]
                       [--proxy-body-buffer SIZE] [--tmp DIR]
"""
import argparse
import base64
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import relay_test as rt  # noqa: E402  (its relay and share processes)

MIB = 1 << 20
GIB = 1 << 30
LAN_GOAL = 0.9
RELAY_GOAL = 1.0


def fail(what):
    print("FAIL: " + what, flush=True)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(root, work, lan_port, body_buffer):
    dav_port, proxy_port = free_port(), free_port()
    conf = os.path.join(work, "nginx.conf")
    # A streamed body is read in client_body_buffer_size pieces; left at nginx's default unless asked.
    buffer = f"client_body_buffer_size {body_buffer};" if body_buffer else ""
    with open(conf, "w") as f:
        # Run as root (the test command's case), the workers would drop to nobody and fail to write.
        user = "user root root;" if os.geteuid() == 0 else ""
        f.write(f"""
{user}
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {root}/.tmp;
  server {{
    listen 127.0.0.1:{dav_port};
    location / {{
      root {root};
      dav_methods PUT;
      create_full_put_path on;
      client_max_body_size 0;
    }}
  }}
  server {{
    listen 127.0.0.1:{proxy_port};
    client_max_body_size 0;
    {buffer}
    location / {{
      proxy_pass http://127.0.0.1:{lan_port};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_request_buffering off;
      proxy_read_timeout 600s;
      proxy_send_timeout 600s;
    }}
  }}
}}
""")
    subprocess.run(["nginx", "-c", conf, "-p", work], check=True)
    with open(os.path.join(work, "nginx.pid")) as f:
        master = int(f.read())
    return dav_port, proxy_port, master, lambda: subprocess.run(
        ["nginx", "-c", conf, "-p", work, "-s", "stop"], stderr=subprocess.DEVNULL, check=False)


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def machine_ticks():
    """(busy, all) CPU ticks of the whole machine, every user."""
    with open("/proc/stat") as f:
        ticks = [int(v) for v in f.readline().split()[1:]]
    return sum(ticks) - ticks[3] - ticks[4], sum(ticks)


def with_children(pid):
    """The process and its children, once it has some (nginx's master forks its worker after starting)."""
    deadline = time.monotonic() + 10
    while True:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = [int(p) for p in f.read().split()]
        if children or time.monotonic() > deadline:
            return [pid] + children
        time.sleep(0.05)


def describe(cost):
    """CPU seconds per GiB of a case: the total, and each process's share when there are several."""
    total = f"{sum(cost.values()):.2f}"
    return total if len(cost) == 1 else total + " (" + " + ".join(f"{k} {v:.2f}" for k, v in cost.items()) + ")"


def curl(*args):
    try:
        r = subprocess.run(["curl", "-sS", *args], capture_output=True, text=True, timeout=1800)
    except subprocess.TimeoutExpired:
        fail(f"curl {' '.join(args[-3:])}: no answer within 30 minutes")
    if r.returncode != 0:
        fail(f"curl {' '.join(args[-3:])}: exit {r.returncode} {r.stderr.strip()}")
    return r.stdout


def tus_upload(page, jar, src, size, name):
    """One upload under the session page `page`: announce, then a single PATCH of the whole file."""
    files = urllib.parse.urljoin(page, "files")
    head = curl("-b", jar, "-i", "-X", "POST", files, "-H", "Tus-Resumable: 1.0.0", "-H", f"Upload-Length: {size}",
                "-H", "Upload-Metadata: filename " + base64.b64encode(name.encode()).decode())
    m = re.search(r"(?im)^location: (\S+)", head)
    if not m:
        fail(f"{files}: no upload created: {head[:300]!r}")
    code = curl("-b", jar, "-T", src, "-X", "PATCH", urllib.parse.urljoin(files, m.group(1)), "-H",
                "Tus-Resumable: 1.0.0", "-H", "Upload-Offset: 0", "-H", "Content-Type: application/offset+octet-stream",
                "-o", "/dev/null", "-w", "%{http_code}")
    if code != "204":
        fail(f"{files}: PATCH answered {code}")


def fs_type(path):
    best, kind = "", ""
    real = os.path.realpath(path)
    with open("/proc/mounts") as f:
        for line in f:
            mount, fs = line.split()[1:3]
            if (real == mount or real.startswith(mount.rstrip("/") + "/")) and len(mount) >= len(best):
                best, kind = mount, fs
    return kind


def work_folder(args):
    base = args.tmp or tempfile.gettempdir()
    if fs_type(base) in ("tmpfs", "ramfs"):
        # Uploads are measured onto a disk, as a receiver writes them.
        print(f"{base} is in memory ({fs_type(base)}); using /var/tmp", flush=True)
        base = "/var/tmp"
    # The source, nginx's copy and the receiver's copy at once, and the receiver's free-space margin.
    need = 3 * args.size_mib * MIB + 2 * GIB
    free = shutil.disk_usage(base).free
    if free < need:
        fail(f"{base} has {free // MIB} MiB free, the run needs {need // MIB} MiB")
    return tempfile.mkdtemp(prefix="upload-bench-", dir=base)


def inside(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    rt.RELAY, rt.SHARE = args.relay, args.share
    size = args.size_mib * MIB
    work = work_folder(args)
    stops = []
    try:
        src = os.path.join(work, "src.bin")
        with open(src, "wb") as f:
            block = os.urandom(MIB)
            for i in range(args.size_mib):
                f.write(block[i % 7:] + block[:i % 7])
        subprocess.run(["cat", src], stdout=subprocess.DEVNULL, check=True)

        inbox = os.path.join(work, "inbox")
        os.makedirs(inbox)
        try:
            relay = rt.start_relay(work)
            stops.append(relay.stop)
            share = rt.start_share(work, ["--receive", inbox, "--accept-all"])
            stops.append(share.stop)
            public = rt.public_link(share)
        except AssertionError as e:
            fail(str(e))
        m = share.wait_for(r"^Local link: (http://127\.0\.0\.1:(\d+)/(\w+)/)", 5)
        if not m:
            fail("the receiver printed no local link: %r" % share.seen[:5])
        lan, lan_port, code = m.group(1), int(m.group(2)), m.group(3)

        dav = os.path.join(work, "dav")
        os.makedirs(os.path.join(dav, ".tmp"))
        dav_port, proxy_port, nginx, stop_nginx = start_nginx(dav, work, lan_port, args.proxy_body_buffer)
        stops.append(stop_nginx)
        nginx_pids = with_children(nginx)

        # Each path keeps its own sender cookie, as a browser would per origin.
        pages = {"ferrybox": lan, "relay": f"http://127.0.0.1:{rt.FRONT}/d/{public.rsplit('/', 1)[1]}/",
                 "proxy": f"http://127.0.0.1:{proxy_port}/{code}/"}
        jars = {}
        for name, page in pages.items():
            jars[name] = os.path.join(work, name + ".jar")
            curl("-c", jars[name], "-o", "/dev/null", "-f", page)

        def dav_once():
            curl("-f", "-T", src, f"http://127.0.0.1:{dav_port}/up.bin", "-o", "/dev/null")
            return os.path.join(dav, "up.bin")

        def receiver_once(name):
            def once():
                tus_upload(pages[name], jars[name], src, size, "up.bin")
                return os.path.join(inbox, "up.bin")
            return once

        # Each case with the processes whose CPU it costs.
        share_pid = {"share": [share.proc.pid]}
        cases = {"nginx": (dav_once, {"nginx": nginx_pids}), "ferrybox": (receiver_once("ferrybox"), share_pid),
                 "relay": (receiver_once("relay"), {"relay": [relay.proc.pid], **share_pid}),
                 "proxy": (receiver_once("proxy"), {"nginx": nginx_pids, **share_pid})}
        print(f"upload of {args.size_mib} MiB, {args.rounds} round(s), into {work}; proxy body buffer "
              f"{args.proxy_body_buffer or 'nginx default'}", flush=True)
        rows, costs = [], []
        for r in range(args.rounds):
            order = ["nginx", "ferrybox", "relay", "proxy"]
            if r % 2:
                order.reverse()
            mbps, cost, machine = {}, {}, {}
            for name in order:
                fn, procs = cases[name]
                os.sync()
                before = {k: cpu_seconds(p) for k, p in procs.items()}
                busy, ticks = machine_ticks()
                t = time.perf_counter()
                landed = fn()
                mbps[name] = size / MIB / (time.perf_counter() - t)
                busy, ticks = (a - b for a, b in zip(machine_ticks(), (busy, ticks)))
                cost[name] = {k: (cpu_seconds(p) - before[k]) * GIB / size for k, p in procs.items()}
                machine[name] = 100 * os.cpu_count() * busy / max(ticks, 1)
                if os.path.getsize(landed) != size or subprocess.run(["cmp", "-s", src, landed]).returncode != 0:
                    fail(f"{name}: the stored file differs from the source")
                os.remove(landed)
            rows.append(mbps)
            costs.append(cost)
            print(f"round {r + 1}: " + ", ".join(f"{n} {mbps[n]:.0f}" for n in cases) + " MiB/s", flush=True)
            print("  server CPU s/GiB: " + ", ".join(f"{n} {describe(cost[n])}" for n in cases)
                  + "; machine busy " + ", ".join(f"{machine[n]:.0f}%" for n in cases), flush=True)

        def med(key):
            return statistics.median(row[key] for row in rows)

        def med_cost(name):
            return {k: statistics.median(c[name][k] for c in costs) for k in costs[0][name]}
        lan_ratio = statistics.median(row["ferrybox"] / row["nginx"] for row in rows)
        relay_ratio = statistics.median(row["relay"] / row["proxy"] for row in rows)
        print(f"LAN:     ferrybox {med('ferrybox'):.0f} MiB/s, nginx PUT {med('nginx'):.0f} MiB/s, ratio {lan_ratio:.2f}"
              f" (goal >= {LAN_GOAL}): {'met' if lan_ratio >= LAN_GOAL else 'NOT met'}")
        print(f"relayed: relay {med('relay'):.0f} MiB/s, nginx proxy {med('proxy'):.0f} MiB/s, ratio {relay_ratio:.2f}"
              f" (goal >= {RELAY_GOAL}): {'met' if relay_ratio >= RELAY_GOAL else 'NOT met'}")
        print("server CPU s/GiB, medians: " + ", ".join(f"{n} {describe(med_cost(n))}" for n in cases), flush=True)
        return 0 if lan_ratio >= LAN_GOAL and relay_ratio >= RELAY_GOAL else 1
    finally:
        for stop in reversed(stops):
            stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="1 round of 256 MiB")
    ap.add_argument("--rounds", type=int, help="default 3")
    ap.add_argument("--size-mib", type=int, help="default 2048")
    build = os.path.join(HERE, "..", "build", "release", "bin")
    ap.add_argument("--share", default=os.environ.get("FERRYBOX_SHARE", os.path.join(build, "ferrybox-share")))
    ap.add_argument("--relay", help="default: ferrybox-relay beside --share, or $FERRYBOX_RELAY")
    ap.add_argument("--proxy-body-buffer", metavar="SIZE", help="nginx client_body_buffer_size of the proxy, e.g. 1m")
    ap.add_argument("--tmp", metavar="DIR", help="folder on the disk to write to (default $TMPDIR or /tmp)")
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.rounds is None:
        args.rounds = 1 if args.quick else 3
    if args.size_mib is None:
        args.size_mib = 256 if args.quick else 2048
    if args.rounds < 1 or args.size_mib < 1:
        fail("--rounds and --size-mib must be at least 1")
    if args.proxy_body_buffer and not re.fullmatch(r"\d+[km]?", args.proxy_body_buffer):
        fail("--proxy-body-buffer takes an nginx size such as 64k or 1m")
    args.share = os.path.abspath(args.share)
    args.relay = os.path.abspath(args.relay or os.environ.get("FERRYBOX_RELAY")
                                 or os.path.join(os.path.dirname(args.share), "ferrybox-relay"))
    if args.inside:
        return inside(args)
    for tool in (args.share, args.relay):
        if not os.access(tool, os.X_OK):
            fail("not built: " + tool)
    for tool in ("curl", "nginx", "ip", "unshare", "cmp"):
        if shutil.which(tool) is None:
            fail(f"{tool} is not installed")
    argv = [sys.executable, os.path.abspath(__file__), "--inside", "--share", args.share, "--relay", args.relay,
            "--rounds", str(args.rounds), "--size-mib", str(args.size_mib)]
    argv += ["--proxy-body-buffer", args.proxy_body_buffer] if args.proxy_body_buffer else []
    argv += ["--tmp", args.tmp] if args.tmp else []
    # Root gets a network namespace as it is; anyone else through a user namespace of their own.
    return subprocess.run(["unshare", "-mn" if os.geteuid() == 0 else "-rmn", *argv]).returncode


if __name__ == "__main__":
    sys.exit(main())
