#!/usr/bin/env python3
"""A relay service of three nodes behind Debian's nginx, end to end.

In a network and mount namespace of its own (unshare -mn, loopback only): three ferrybox-relay
nodes on 127.0.0.11-13 sharing one cluster file and key, nginx as the built-in host on
127.0.0.1:443 with the configuration packaging/ferrybox-cluster.py makes from that file, a test CA
in the namespace's trust store, and ferrybox-share --server <built-in host>, which picks its node
by ping. Each node's ping goes through a small proxy that adds a delay the test sets, so the
test decides which node is fastest.

nginx runs with Debian's access and error logs, which must never name a code or a file.

Usage: cluster_test.py FERRYBOX_RELAY FERRYBOX_SHARE DEFAULT_HOST [case...]
Cases: routing (300 downloads over three nodes, metrics), failover (a node killed mid-download),
rolling (every node restarted under a steady stream of downloads), front (ferrybox-share --server
at the front's own name: the tunnel through its stream block, a download, a node lost). Figures
go to stdout.
"""
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import relay_test as rt  # noqa: E402  (its process helper and system-file binding)
from e2e_support import SKIP, lacking, make_lan, missing_tools, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "..", "packaging", "ferrybox-cluster.py")
RELAY = SHARE = HOST = None
NODES = [("b", "127.0.0.11"), ("c", "127.0.0.12"), ("d", "127.0.0.13")]
PING_PORT = 8443
METRICS_PORT = 9100
DRAIN_SECONDS = 20
# A self-hosted cluster's own name, which the application knows only as its server address.
FRONT_NAME = "front.relay.test"
STREAM_MODULE = "/usr/lib/nginx/modules/ngx_stream_module.so"
log, check = rt.log, rt.check


class DelayProxy:
    """Forwards ADDRESS:8443 to the node's front at ADDRESS:443, holding every piece the client
    sends for the delay of the moment: the application's pings see it, nothing else does."""

    def __init__(self, address):
        self.address = address
        self.delay = 0.0
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind((address, PING_PORT))
        self.server.listen(64)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.server.accept()
            except OSError:
                return
            try:
                u = socket.create_connection((self.address, 443))
            except OSError:
                c.close()
                continue
            threading.Thread(target=self._pipe, args=(c, u, True), daemon=True).start()
            threading.Thread(target=self._pipe, args=(u, c, False), daemon=True).start()

    def _pipe(self, a, b, delayed):
        try:
            while True:
                d = a.recv(65536)
                if not d:
                    break
                if delayed and self.delay:
                    time.sleep(self.delay)
                b.sendall(d)
        except OSError:
            pass
        for x in (a, b):
            try:
                x.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def make_certificates(folder, names):
    """A test CA, installed as the namespace's whole trust store, and one certificate for names."""
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "tls.key", "tls.csr", "tls.pem"))
    ext = os.path.join(folder, "tls.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                % ",".join("DNS:" + n for n in names))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    quiet = dict(check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2",
                    "-subj", "/CN=Ferrybox Cluster Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign"], **quiet)
    subprocess.run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=%s" % names[0]], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    # Qt reads the hashed folder, OpenSSL's defaults the bundle: this namespace trusts the test CA alone.
    store = os.path.join(folder, "certs")
    os.makedirs(store)
    shutil.copy(ca, os.path.join(store, "ferrybox-test-ca.pem"))
    shutil.copy(ca, os.path.join(store, "ca-certificates.crt"))
    subprocess.run(["openssl", "rehash", store], **quiet)
    subprocess.run(["mount", "--bind", store, "/etc/ssl/certs"], check=True)
    return ca, cert, key


class Cluster:
    def __init__(self, folder):
        self.folder = folder
        names = [HOST] + ["n%d.relay.test" % (i + 1) for i in range(len(NODES))] + [FRONT_NAME]
        rt.bind_file("/etc/hosts", "127.0.0.1 localhost\n127.0.0.1 %s\n127.0.0.1 %s\n" % (HOST, FRONT_NAME)
                     + "".join("%s %s\n" % (addr, names[i + 1]) for i, (_, addr) in enumerate(NODES)), folder)
        self.ca, self.cert, self.key = make_certificates(folder, names)
        self.tls = ssl.create_default_context(cafile=self.ca)
        self.file = os.path.join(folder, "cluster.json")
        with open(self.file, "w") as f:
            json.dump({"nodes": [{"prefix": p, "host": "%s:%d" % (names[i + 1], PING_PORT), "region": "test",
                                  "front": "https://%s:443" % addr} for i, (p, addr) in enumerate(NODES)]}, f)
        # The tunnel port of the front, where the module is there to carry it.
        self.stream = os.path.exists(STREAM_MODULE)
        self.proxies = {p: DelayProxy(addr) for p, addr in NODES}
        self.nodes = {}
        for prefix, _ in NODES:
            self.start_node(prefix)
        front = self.front = os.path.join(folder, "front")
        subprocess.run([sys.executable, GENERATOR, "nginx", self.file, "--out", front, "--server-name", HOST,
                        "--listen", "127.0.0.1:443", "--tls-cert", self.cert, "--tls-key", self.key,
                        "--upstream-ca", self.ca, "--standalone", "--workers", "1", "--user", "root",
                        "--tunnel-listen", "127.0.0.1:7000",
                        *(["--stream-module", STREAM_MODULE] if self.stream else []),
                        # Two cores for everything: 300 handshakes at once take their time.
                        "--connect-timeout", "15"], check=True)
        self.nginx = rt.Process(["nginx", "-c", os.path.join(front, "nginx.conf"), "-p", front + "/", "-e", "stderr"])
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", 443), 1).close()
                break
            except OSError:
                time.sleep(0.05)
        check(self.nginx.proc.poll() is None, "nginx runs: %r" % self.nginx.seen)
        self.shares = []

    def node_args(self, prefix):
        addr = dict(NODES)[prefix]
        return [RELAY, "--listen", "%s:443" % addr, "--tunnel-port", "7000", "--tls-cert", self.cert,
                "--tls-key", self.key, "--secret-file", os.path.join(self.folder, "cluster.key"),
                "--cluster", self.file, "--node", prefix, "--metrics", "%s:%d" % (addr, METRICS_PORT),
                "--trusted-proxy", "127.0.0.1", "--max-downloads", "128", "--drain-seconds", str(DRAIN_SECONDS)]

    def start_node(self, prefix):
        node = rt.Process(self.node_args(prefix))
        check(node.wait_for(r"web front on .*node %s" % prefix, 10), "node %s did not start: %r" % (prefix, node.seen))
        self.nodes[prefix] = node
        return node

    def metrics(self, prefix):
        addr = dict(NODES)[prefix]
        conn = http.client.HTTPConnection(addr, METRICS_PORT, timeout=10)
        conn.request("GET", "/metrics")
        text = conn.getresponse().read().decode()
        conn.close()
        out = {}
        for line in text.splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                out[name] = int(value)
        out["_text"] = text
        return out

    def fastest(self, prefix):
        for p, proxy in self.proxies.items():
            proxy.delay = 0.0 if p == prefix else 0.15

    def start_share(self, name, files, server=None):
        folder = os.path.join(self.folder, name)
        os.makedirs(os.path.join(folder, "config", "Ferrybox"))
        env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   XDG_STATE_HOME=os.path.join(folder, "state"))
        env.pop("VENTRA_TEST_CA_FILE", None)
        share = rt.Process([SHARE, "--server", server or HOST, *files], env=env)
        self.shares.append(share)
        link = rt.public_link(share, 30)
        page = self.get(link.split(server or HOST, 1)[1], follow=True)
        check(page[0] == 200, "the share's page through the front: %d" % page[0])
        ids = dict((n, i) for i, n in re.findall(r'data-id="(\d+)" data-name="([^"]+)"', page[2].decode()))
        return share, link, ids

    def get(self, path, follow=False, headers=None):
        conn = http.client.HTTPSConnection(HOST, 443, context=self.tls, timeout=30)
        conn.request("GET", path, headers=headers or {})
        r = conn.getresponse()
        body = r.read()
        conn.close()
        if follow and r.status in (301, 302):
            return self.get(r.getheader("location"))
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), body

    def stop(self):
        for s in self.shares:
            s.stop()
        for n in self.nodes.values():
            n.stop(signal.SIGKILL)
        self.nginx.stop(signal.SIGQUIT)
        for p in self.proxies.values():
            p.server.close()


def make_file(folder, name, size):
    path = os.path.join(folder, name)
    data = os.urandom(size)
    with open(path, "wb") as f:
        f.write(data)
    return path, hashlib.sha256(data).hexdigest()


def code_of(link):
    return link.rsplit("/", 1)[1]


def curl(cluster, url, out, *extra):
    return subprocess.run(["curl", "-sS", "--fail", "--cacert", cluster.ca, *extra, "-o", out, url],
                          capture_output=True, text=True, timeout=300)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def no_names(cluster, text, secrets, where):
    for s in secrets:
        check(s not in text, "%s names %r" % (where, s))


def front_logs_quiet(cluster, secrets):
    """The front's logs, under Debian's http-level access log, name no code and no file."""
    cluster.nginx.wait_for(r"^$^", 0.3)
    lines = 0
    for name in ("access.log", "error.log"):
        path = os.path.join(cluster.front, name)
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        lines += text.count("\n")
        no_names(cluster, text, secrets, "the front's " + name)
        check(not re.search(r"/[gd]/[a-z2-9-]+", text), "the front's %s names a link: %s" % (name, text[-500:]))
    no_names(cluster, "\n".join(cluster.nginx.seen), secrets, "nginx's standard error")
    return lines


def three_shares(cluster, size):
    """One share per node, each placed by ping; returns [(prefix, share, link, url, sha)]."""
    out = []
    for prefix, _ in NODES:
        cluster.fastest(prefix)
        path, digest = make_file(cluster.folder, "file-%s.bin" % prefix, size)
        started = time.time()
        share, link, ids = cluster.start_share("share-" + prefix, [path])
        code = code_of(link)
        check(link.startswith("https://%s/g/" % HOST), "the link is on the built-in host: " + link)
        check(code.startswith(prefix + "-"), "the share picked node %s by ping: %s" % (prefix, link))
        url = "https://%s/d/%s/f/%s/%s" % (HOST, code, ids[os.path.basename(path)], os.path.basename(path))
        log("share on node %s: %s after %.2fs" % (prefix, link, time.time() - started))
        out.append((prefix, share, link, url, digest))
    return out


# --- cases ---------------------------------------------------------------------------------

def case_routing(cluster):
    """Node choice by ping, routing by prefix, 300 concurrent downloads, exact metrics."""
    size = 1 << 20
    shares = three_shares(cluster, size)
    for prefix, _, _, _, _ in shares:
        check(cluster.metrics(prefix)["ferrybox_relay_tunnels"] == 1, "node %s holds its share" % prefix)

    # Counters move by exactly what was done: 7 downloads, 3 unknown codes, 2 wrong access codes.
    prefix, _, link, url, digest = shares[0]
    addr = dict(NODES)[prefix]
    before = cluster.metrics(prefix)
    for i in range(7):
        out = os.path.join(cluster.folder, "m%d.bin" % i)
        r = curl(cluster, url, out)
        check(r.returncode == 0 and sha256(out) == digest, "download %d: %s" % (i, r.stderr))
    for _ in range(3):
        conn = http.client.HTTPSConnection(addr, 443, context=ssl._create_unverified_context(), timeout=10)
        conn.request("GET", "/d/%s-abcdefghijk23/" % prefix)
        check(conn.getresponse().status == 404, "unknown share: 404")
        conn.close()
    for _ in range(2):
        conn = http.client.HTTPSConnection(addr, 443, context=ssl._create_unverified_context(), timeout=10)
        conn.request("POST", "/unlock", body="device=nope&code=abcd2345",
                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        check(conn.getresponse().status == 403, "wrong access code: 403")
        conn.close()
    after = cluster.metrics(prefix)

    def moved(name):
        return after.get(name, 0) - before.get(name, 0)
    figures = {"complete": moved('ferrybox_relay_relayed_requests_total{outcome="complete"}'),
               "bytes": moved("ferrybox_relay_relayed_bytes_total"),
               "unknown": moved('ferrybox_relay_refused_total{reason="unknown_share"}'),
               "wrong codes": moved("ferrybox_relay_wrong_access_codes_total"),
               "cut": moved('ferrybox_relay_relayed_requests_total{outcome="cut"}')}
    log("metrics of node %s moved by: %r" % (prefix, figures))
    check(figures == {"complete": 7, "bytes": 7 * size, "unknown": 3, "wrong codes": 2, "cut": 0},
          "metrics moved by exactly what was done")

    # 300 at once, 100 per share, through the front; each must reach its share's node.
    before = {p: cluster.metrics(p) for p, _ in NODES}
    config = os.path.join(cluster.folder, "parallel.txt")
    outs = []
    with open(config, "w") as f:
        for n in range(300):
            prefix, _, _, url, digest = shares[n % 3]
            out = os.path.join(cluster.folder, "p%03d.bin" % n)
            outs.append((out, digest))
            f.write('url = "%s"\noutput = "%s"\n' % (url, out))
    started = time.time()
    r = subprocess.run(["curl", "-sS", "--no-progress-meter", "--fail", "--cacert", cluster.ca, "--parallel",
                        "--parallel-immediate",
                        "--parallel-max", "300", "-K", config], capture_output=True, text=True, timeout=300)
    took = time.time() - started
    good = sum(1 for out, digest in outs if os.path.exists(out) and sha256(out) == digest)
    log("300 concurrent downloads of 1 MiB through the front: %d with the right sha256 in %.1fs (curl %d %s)"
        % (good, took, r.returncode, r.stderr.strip()[:300]))
    if good != 300:
        cluster.nginx.wait_for(r"^$^", 0.5)
        log("nginx said: %s" % "\n".join(cluster.nginx.seen[-8:]))
        for p, _ in NODES:
            cluster.nodes[p].wait_for(r"^$^", 0.5)
            log("node %s: %s" % (p, "\n".join(line for line in cluster.nodes[p].seen if "status=50" in line)[-1500:]))
    check(r.returncode == 0 and good == 300, "all 300 complete with the right sha256")
    for prefix, _ in NODES:
        done = cluster.metrics(prefix)
        key = 'ferrybox_relay_relayed_requests_total{outcome="complete"}'
        check(done[key] - before[prefix][key] == 100, "node %s relayed its share's 100 downloads (%d)"
              % (prefix, done[key] - before[prefix][key]))

    # Nothing an operator collects names a share or a file.
    secrets = []
    for prefix, share, link, url, _ in shares:
        m = share.wait_for(r"under code (\S+)", 1)
        secrets += [m.group(1), code_of(link).split("-", 1)[1], "file-%s.bin" % prefix]
    for prefix, _ in NODES:
        no_names(cluster, cluster.metrics(prefix)["_text"], secrets, "metrics of node %s" % prefix)
        cluster.nodes[prefix].wait_for(r"^$^", 0.5)  # takes in what the node has written so far
        lines = [line for line in cluster.nodes[prefix].seen if line.startswith("ts=")]
        check(any("event=request" in line for line in lines), "node %s logs its requests" % prefix)
        no_names(cluster, "\n".join(lines), secrets, "the log of node %s" % prefix)
        for line in lines:
            check(re.fullmatch(r'ts=\S+ event=\w+( [a-z_]+=("[^"]*"|\S+))*', line), "logfmt: " + line)
    log("the front's logs after 310 downloads: %d lines, no code or name" % front_logs_quiet(cluster, secrets))


def poll_statuses(cluster, path, stop, seen):
    while not stop.is_set():
        asked = time.time()  # requests asked before the kill do not count after it
        try:
            status = cluster.get(path)[0]
        except (OSError, http.client.HTTPException):
            status = 0
        seen.append((asked, status))
        time.sleep(0.02)


def case_failover(cluster):
    """A node killed mid-download: its share comes back on another node under the same link."""
    size = 24 << 20
    shares = three_shares(cluster, 64 << 10)
    cluster.fastest("b")
    path, digest = make_file(cluster.folder, "big.bin", size)
    share, link, ids = cluster.start_share("share-big", [path])
    code = code_of(link)
    check(code.startswith("b-"), "big share on node b: " + link)
    url = "https://%s/d/%s/f/%s/big.bin" % (HOST, code, ids["big.bin"])
    outs = [os.path.join(cluster.folder, "cut%d.bin" % i) for i in range(4)]
    downloads = [subprocess.Popen(["curl", "-sS", "--fail", "--cacert", cluster.ca, "--limit-rate", "2M", "-o", o, url],
                                  stderr=subprocess.PIPE, text=True) for o in outs]
    stop = threading.Event()
    seen = []
    poller = threading.Thread(target=poll_statuses, args=(cluster, "/d/%s/" % code, stop, seen), daemon=True)
    poller.start()
    # Killed mid-download: every download under way, and the link seen working before.
    wait_until(lambda: all(os.path.exists(o) and os.path.getsize(o) >= (1 << 20) for o in outs)
               and any(s == 200 for _, s in seen), 30, "4 downloads under way and the link answering")
    killed = time.time()
    cluster.nodes["b"].stop(signal.SIGKILL)
    codes = [d.wait(60) for d in downloads]
    # The same link serves again once the share is on another node.
    deadline = time.time() + 30
    while time.time() < deadline and not any(t > killed and s == 200 for t, s in seen):
        time.sleep(0.05)
    stop.set()
    poller.join()
    after = [(t - killed, s) for t, s in seen if t > killed]
    back = next((t for t, s in after if s == 200), None)
    statuses = {}
    for t, s in after:
        if back is None or t <= back:
            statuses[s] = statuses.get(s, 0) + 1
    got = [os.path.getsize(o) if os.path.exists(o) else 0 for o in outs]
    log("node b killed with 4 downloads of 24 MiB running: curl exit codes %r, bytes before the cut %r" % (codes, got))
    check(back is not None, "the link works again after the kill")
    log("receivers of the link until it worked again (%.0f ms after the kill): statuses %r"
        % (back * 1000, statuses))
    check(set(statuses) <= {200, 503}, "in between, receivers are told to retry (503), never sent away: %r" % statuses)
    on = [p for p in ("c", "d") if cluster.metrics(p)["ferrybox_relay_tunnels"] >= 2]
    check(on, "the share registered on another node")
    # Every cut download resumes through the same link and ends with the right bytes.
    for o in outs:
        r = curl(cluster, url, o, "-C", "-")
        check(r.returncode == 0 and sha256(o) == digest, "resumed download: %s" % r.stderr)
    log("failover: share moved to node %s; all 4 cut downloads resumed with Range to the right sha256" % on[0])
    secrets = [code, code.split("-", 1)[1], "big.bin", share.wait_for(r"under code (\S+)", 1).group(1)]
    log("the front's logs after the failover: %d lines, no code or name" % front_logs_quiet(cluster, secrets))
    cluster.start_node("b")


def case_rolling(cluster):
    """Every node drained and restarted in turn under a steady stream of downloads."""
    # Larger than every socket buffer on the way, so a node's downloads are still running when it
    # is told to stop.
    size = 24 << 20
    shares = three_shares(cluster, size)
    stop = threading.Event()
    results = []
    lock = threading.Lock()

    def worker(n):
        i = n
        while not stop.is_set():
            _, _, _, url, digest = shares[i % 3]
            out = os.path.join(cluster.folder, "w%d.bin" % n)
            started = time.time()
            r = curl(cluster, url, out, "--limit-rate", "8M")
            ok = r.returncode == 0 and sha256(out) == digest
            with lock:
                results.append((started, time.time() - started, ok, r.stderr.strip()))
            i += 1
    workers = [threading.Thread(target=worker, args=(n,), daemon=True) for n in range(8)]
    for w in workers:
        w.start()
    outs = [os.path.join(cluster.folder, "w%d.bin" % n) for n in range(8)]
    wait_until(lambda: all(os.path.exists(o) and os.path.getsize(o) > 0 for o in outs), 30, "8 downloads under way")
    drains = []
    for prefix, _ in NODES:
        node = cluster.nodes[prefix]
        started = time.time()
        node.proc.send_signal(signal.SIGTERM)
        node.proc.wait(DRAIN_SECONDS + 10)
        begin = node.wait_for(r"event=drain phase=start .*moving=(\d+) downloads=(\d+)", 2)
        end = node.wait_for(r"event=drain phase=end outcome=(\w+) .*downloads_cut=(\d+)", 2)
        check(begin and end, "node %s logged its drain" % prefix)
        drains.append((prefix, time.time() - started, int(begin.group(1)), int(begin.group(2)), end.group(1),
                       int(end.group(2))))
        cluster.start_node(prefix)
        # The next drain starts once every share has settled on a node.
        wait_until(lambda: sum(cluster.metrics(p)["ferrybox_relay_tunnels"] for p, _ in NODES) == len(shares), 30,
                   "every share registered after node %s restarted" % prefix, interval=0.2)
    restarted = time.time()
    # Quick drains leave few downloads behind them; keep the stream going until the sample is fair.
    deadline = time.time() + 30
    while time.time() < deadline:
        with lock:
            if len(results) >= 20:
                break
        time.sleep(0.2)
    # And a download started after the last restart has ended.
    wait_until(lambda: any(r[0] >= restarted for r in list(results)), 30, "a download after the last restart")
    stop.set()
    for w in workers:
        w.join(60)
    failed = [r for r in results if not r[2]]
    longest = max(r[1] for r in results)
    log("rolling restart: drains (node, seconds, shares moved, downloads running at SIGTERM, outcome, cut): %s"
        % ", ".join("%s %.1fs %d %d %s %d" % d for d in drains))
    log("rolling restart: %d downloads of 24 MiB at 8 MB/s (longest %.1fs), %d failed %r"
        % (len(results), longest, len(failed), [f[3] for f in failed][:3]))
    check(all(d[4] == "done" and d[5] == 0 for d in drains), "every drain ended with its downloads done")
    check(sum(d[3] for d in drains) > 0, "downloads were running when the nodes were told to stop")
    check(len(results) >= 20 and not failed, "no download failed during the rolling restart")
    for prefix, share, link, url, digest in shares:
        out = os.path.join(cluster.folder, "after.bin")
        r = curl(cluster, url, out)
        check(r.returncode == 0 and sha256(out) == digest, "share of node %s still served by its first link" % prefix)


def case_front(cluster):
    """A share whose server address is the front's own name: the tunnel goes through the front's
    stream block to a node, the link is on the front, and it survives the loss of that node."""
    if not cluster.stream:
        return lacking("no nginx stream module (Debian package libnginx-mod-stream)", log)
    size = 8 << 20
    path, digest = make_file(cluster.folder, "front.bin", size)
    started = time.time()
    share, link, ids = cluster.start_share("share-front", [path], server=FRONT_NAME)
    code = code_of(link)
    prefix = code.split("-", 1)[0]
    log("share through the front: %s after %.2fs, on node %s" % (link, time.time() - started, prefix))
    check(link.startswith("https://%s/g/" % FRONT_NAME), "the link is on the front: " + link)
    check(prefix in dict(NODES), "the share registered on a node: " + link)
    url = "https://%s/d/%s/f/%s/front.bin" % (FRONT_NAME, code, ids["front.bin"])
    out = os.path.join(cluster.folder, "front-out.bin")
    r = curl(cluster, url, out)
    check(r.returncode == 0 and sha256(out) == digest, "download through the front: %s" % r.stderr)

    stop = threading.Event()
    seen = []
    poller = threading.Thread(target=poll_statuses, args=(cluster, "/d/%s/" % code, stop, seen), daemon=True)
    poller.start()
    wait_until(lambda: any(s == 200 for _, s in seen), 10, "the link answering through the front")
    killed = time.time()
    cluster.nodes[prefix].stop(signal.SIGKILL)
    deadline = time.time() + 30
    while time.time() < deadline and not any(t > killed and s == 200 for t, s in seen):
        time.sleep(0.05)
    stop.set()
    poller.join()
    after = [(t - killed, s) for t, s in seen if t > killed]
    back = next((t for t, s in after if s == 200), None)
    statuses = sorted(set(s for t, s in after if back is None or t <= back))
    check(back is not None, "the link works again after node %s was lost" % prefix)
    log("node %s killed: the front's link answered again %.0f ms later; statuses in between %r"
        % (prefix, back * 1000, statuses))
    check(set(statuses) <= {200, 503}, "receivers were told to retry, never sent away: %r" % statuses)
    holder = [p for p, _ in NODES if p != prefix and cluster.metrics(p)["ferrybox_relay_tunnels"] >= 1]
    check(holder, "the share registered on another node through the front")
    r = curl(cluster, url, out)
    check(r.returncode == 0 and sha256(out) == digest, "download after the node loss: %s" % r.stderr)
    cluster.nodes[holder[0]].wait_for(r"^$^", 0.5)
    paths = [m.group(1) for m in (re.search(r"status=200 .*\bbody=(\w+)", line)
                                  for line in cluster.nodes[holder[0]].seen) if m]
    log("download after the loss, on node %s: body %r" % (holder[0], paths))
    check(paths and paths[-1] in ("raw", "attached"), "the large body came on a connection of its own")
    secrets = [code, code.split("-", 1)[1], "front.bin", share.wait_for(r"under code (\S+)", 1).group(1)]
    log("the front's logs: %d lines, no code or name" % front_logs_quiet(cluster, secrets))
    cluster.start_node(prefix)


CASES = {"routing": case_routing, "failover": case_failover, "rolling": case_rolling, "front": case_front}


def run_inside(name):
    make_lan()
    folder = tempfile.mkdtemp(prefix="cluster-e2e-")
    cluster = None
    try:
        cluster = Cluster(folder)
        return CASES[name](cluster) or 0
    finally:
        if cluster:
            cluster.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    global RELAY, SHARE, HOST
    if len(sys.argv) >= 3 and sys.argv[1] == "--inside":
        RELAY, SHARE, HOST = sys.argv[3], sys.argv[4], sys.argv[5]
        rt.RELAY, rt.SHARE = RELAY, SHARE
        return run_inside(sys.argv[2])
    RELAY, SHARE, HOST = sys.argv[1], sys.argv[2], sys.argv[3]
    names = sys.argv[4:] or list(CASES)
    missing = missing_tools("nginx", "openssl", "curl")
    if missing:
        return lacking("not installed: " + ", ".join(missing), log)
    if subprocess.run(["unshare", "-mn", "true"], capture_output=True).returncode != 0:
        return lacking("network and mount namespaces need root or user namespaces", log)
    failed = []
    for name in names:
        started = time.time()
        r = subprocess.run(["unshare", "-mn", sys.executable, os.path.abspath(__file__), "--inside", name,
                            RELAY, SHARE, HOST])
        outcome = {0: "ok", SKIP: "skipped"}.get(r.returncode, "FAILED")
        log("%s: %s in %.1fs" % (name, outcome, time.time() - started))
        if outcome == "FAILED":
            failed.append(name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
