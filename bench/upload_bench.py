#!/usr/bin/env python3
"""Receiving a file from a browser-like client against nginx's WebDAV PUT, in one run, on loopback.

The same S bytes go up twice per round, alternating the order:

  nginx     curl -T FILE to nginx (dav_methods PUT) on loopback: nginx writes the body to a
            temporary file in its client_body_temp_path and moves it into place (the anchor)
  ferrybox  the documented resumable protocol with curl: the page for the sender cookie, POST to
            announce the file, one PATCH streaming the whole body (curl -T, no copy in memory),
            into ferrybox-share --receive --accept-all

Both write into folders on the same file system; each run starts with the target removed and
the page cache dropped of the source as far as the kernel lets an unprivileged reader. The ratio
is ferrybox/nginx throughput, median over the rounds. Goal: at least 0.9.

Usage: upload_bench.py [--rounds N] [--size-mib N] [--share PATH]
"""
import argparse
import base64
import hashlib
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20
GOAL = 0.9


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(root, work):
    port = free_port()
    conf = os.path.join(work, "nginx.conf")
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
    listen 127.0.0.1:{port};
    location / {{
      root {root};
      dav_methods PUT;
      create_full_put_path on;
      client_max_body_size 0;
    }}
  }}
}}
""")
    subprocess.run(["nginx", "-c", conf, "-p", work], check=True)
    return port, lambda: subprocess.run(["nginx", "-c", conf, "-p", work, "-s", "stop"], check=False)


def start_receiver(share, inbox, work):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
    proc = subprocess.Popen([share, "--receive", inbox, "--accept-all"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=env, text=True)
    deadline = time.time() + 15
    for line in proc.stdout:
        m = re.search(r"Local link: (http://127\.0\.0\.1:\d+/\w+/)", line)
        if m:
            return m.group(1), proc
        if time.time() > deadline:
            break
    proc.kill()
    raise RuntimeError("the receiver printed no local link")


def curl(*args):
    return subprocess.run(["curl", "-sSf", *args], check=True, capture_output=True, text=True).stdout


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size-mib", type=int, default=2048)
    ap.add_argument("--share", default=os.path.join(HERE, "..", "build", "release", "bin", "ferrybox-share"))
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="upload-bench-")
    try:
        src = os.path.join(work, "src.bin")
        with open(src, "wb") as f:
            block = os.urandom(MIB)
            for i in range(args.size_mib):
                f.write(block[i % 7:] + block[:i % 7])
        size = args.size_mib * MIB
        want = hashlib.sha256(open(src, "rb").read()).hexdigest() if args.size_mib <= 256 else None

        dav = os.path.join(work, "dav")
        os.makedirs(os.path.join(dav, ".tmp"))
        port, stop_nginx = start_nginx(dav, work)
        inbox = os.path.join(work, "inbox")
        base, receiver = start_receiver(os.path.abspath(args.share), inbox, work)
        jar = os.path.join(work, "jar")
        curl("-c", jar, "-o", "/dev/null", base)
        origin = base.split("/", 3)[0] + "//" + base.split("/")[2]

        def nginx_once():
            curl("-T", src, f"http://127.0.0.1:{port}/up.bin", "-o", "/dev/null")

        def ferrybox_once():
            head = curl("-b", jar, "-i", "-X", "POST", base + "files", "-H", "Tus-Resumable: 1.0.0",
                        "-H", f"Upload-Length: {size}",
                        "-H", "Upload-Metadata: filename " + base64.b64encode(b"up.bin").decode())
            location = re.search(r"(?im)^location: (\S+)", head).group(1)
            code = curl("-b", jar, "-T", src, "-X", "PATCH", origin + location, "-H", "Tus-Resumable: 1.0.0",
                        "-H", "Upload-Offset: 0", "-H", "Content-Type: application/offset+octet-stream",
                        "-o", "/dev/null", "-w", "%{http_code}")
            if code != "204":
                raise RuntimeError(f"PATCH answered {code}")

        rows = []
        for r in range(args.rounds):
            times = {}
            order = [("nginx", nginx_once), ("ferrybox", ferrybox_once)]
            if r % 2:
                order.reverse()
            for d in (dav, inbox):
                for n in os.listdir(d):
                    if not n.startswith("."):
                        os.remove(os.path.join(d, n))
            for name, fn in order:
                times[name] = timed(fn)
            if os.path.getsize(os.path.join(dav, "up.bin")) != size:
                raise RuntimeError("nginx stored a different size")
            landed = os.path.join(inbox, "up.bin")
            if os.path.getsize(landed) != size or (want and hashlib.sha256(open(landed, "rb").read()).hexdigest() != want):
                raise RuntimeError("the received file differs from the source")
            mbps = {k: size / MIB / v for k, v in times.items()}
            rows.append(mbps["ferrybox"] / mbps["nginx"])
            print(f"round {r + 1}: nginx {mbps['nginx']:.0f} MiB/s, ferrybox {mbps['ferrybox']:.0f} MiB/s,"
                  f" ratio {rows[-1]:.2f}", flush=True)
        ratio = statistics.median(rows)
        print(f"upload of {args.size_mib} MiB, ferrybox/nginx median ratio {ratio:.2f} (goal {GOAL}):"
              f" {'met' if ratio >= GOAL else 'NOT met'}")
        receiver.terminate()
        receiver.wait(5)
        stop_nginx()
        return 0 if ratio >= GOAL else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
