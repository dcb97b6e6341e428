#!/usr/bin/env python3
"""The Windows build as a Windows user meets it, under Wine on Xvfb: the installer, the installed
ferrybox-share.exe and ferrybox.exe against Linux download tools and the Linux relay, a hostile
subset, the Windows seams and the Qt Test suites built for Windows.

Runs in a network and mount namespace of its own (loopback and one veth pair as the LAN), with a
Wine prefix in a temporary folder. scripts/test-windows.sh builds what it needs and starts it:
  wine_test.py INSTALLER BUILD_DIR MINGW_PREFIX RELAY LINUX_SHARE SCREENSHOT_DIR [CASE...]
"""
import hashlib
import http.client
import json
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
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
LAN_IP = "10.99.0.1"
FRONT = 18080
results = []


def log(msg):
    print(msg, flush=True)


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def file_sha256(path):
    with open(path, "rb") as f:
        return sha256(f.read())


class Wine:
    """A Wine prefix of its own in a temporary folder, on the test's X display."""

    def __init__(self, root, display):
        self.prefix = os.path.join(root, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEARCH="win64", DISPLAY=display,
                        # No Mono or Gecko prompts, and no menu entries written into the real home.
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d", LANG="C.UTF-8")
        self.env.pop("VENTRA_TEST_CA_FILE", None)
        started = time.time()
        self.run(["wineboot", "-i"], timeout=300)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=300)
        # A crash ends the program with its backtrace on stderr instead of waiting on a dialog.
        self.run(["reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0",
                  "/f"], check_rc=True)
        self.user = os.environ.get("USER") or "root"
        log("wine prefix ready in %.0fs" % (time.time() - started))

    def run(self, args, timeout=120, env_extra=None, check_rc=False):
        env = dict(self.env, **(env_extra or {}))
        r = subprocess.run(["wine", *args], env=env, capture_output=True, timeout=timeout)
        if check_rc and r.returncode != 0:
            raise Failure("%s exited %d: %s" % (args, r.returncode, r.stderr.decode(errors="replace")[-2000:]))
        return r

    def popen(self, args, env_extra=None):
        env = dict(self.env, **(env_extra or {}))
        return subprocess.Popen(["wine", *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)

    def c(self, *parts):
        """The Unix path of C:\\parts."""
        return os.path.join(self.prefix, "drive_c", *parts)

    @staticmethod
    def win(path):
        """A Windows path for a Unix one: inside drive_c as C:, else through Z:."""
        m = re.match(r".*/drive_c(/.*)?$", path)
        if m:
            return "C:" + (m.group(1) or "\\").replace("/", "\\")
        return "Z:" + path.replace("/", "\\")

    def reg_add(self, key, name, value):
        self.run(["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"], check_rc=True)

    def reg_query(self, key, name=None):
        r = self.run(["reg", "query", key] + (["/v", name] if name else []))
        return r.returncode == 0, r.stdout.decode("utf-8", errors="replace")

    def reg_delete(self, key):
        self.run(["reg", "delete", key, "/f"])


class Lines:
    """Reads a process's output lines on a thread, so waits can time out."""

    def __init__(self, proc, stream=None):
        self.proc = proc
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream or proc.stdout,), daemon=True).start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self.cond:
                self.lines.append(raw.decode("utf-8", errors="replace").rstrip("\r\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)
            self.cond.notify_all()

    def wait_for(self, pattern, seconds):
        deadline = time.time() + seconds
        with self.cond:
            while True:
                for line in self.lines:
                    if line is not None:
                        m = re.search(pattern, line)
                        if m:
                            return m
                left = deadline - time.time()
                if left <= 0 or (self.lines and self.lines[-1] is None):
                    return None
                self.cond.wait(left)

    def all(self, pattern):
        with self.cond:
            return [m for m in (re.search(pattern, l) for l in self.lines if l is not None) if m]


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def request(port, path, method="GET", headers=None, host="127.0.0.1", timeout=15):
    """A request with the path exactly as given (no client normalisation); (status, body)."""
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    conn.putrequest(method, path, skip_accept_encoding=True)
    for k, v in (headers or {}).items():
        conn.putheader(k, v)
    conn.endheaders()
    r = conn.getresponse()
    body = r.read()
    conn.close()
    return r.status, body


def tool(args, timeout=60):
    r = subprocess.run(args, capture_output=True, timeout=timeout)
    if r.returncode != 0:
        raise Failure("%s exited %d: %s" % (args[0], r.returncode, r.stderr.decode(errors="replace")[-500:]))
    return r


def poll(condition, seconds, pause=0.2):
    """condition's first true answer within seconds, else None."""
    deadline = time.time() + seconds
    while True:
        answer = condition()
        if answer or time.time() >= deadline:
            return answer or None
        time.sleep(pause)


# Colours of the app's own theme, by which the tests find things on a screenshot.
STOP_RED = (0xEF, 0x44, 0x44)  # the outline of "Stop sharing"
BANNER_GREEN = (0xDC, 0xFC, 0xE7)  # home's "Sharing in progress" banner
LOGO_BLUE = (0x0E, 0xA5, 0xE9)  # the logo at the top of home


def screenshot(display, path):
    """Saves the display's screen to path; gives (width, height, RGB bytes)."""
    subprocess.run(["import", "-display", display, "-window", "root", path], check=True)
    ppm = subprocess.run(["convert", path, "ppm:-"], capture_output=True, check=True).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    return int(m.group(1)), int(m.group(2)), ppm[m.end():]


def colour_box(shot, rgb, min_run):
    """(left, top, right, bottom) around the rows that hold min_run pixels of rgb side by side
    (a button's outline, a banner), or None."""
    width, height, pixels = shot
    colour = bytes(rgb)
    run = colour * min_run
    left = top = right = bottom = None
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        i = row.find(run)
        while i >= 0 and i % 3:
            i = row.find(run, i + 1)
        if i < 0:
            continue
        end = i + len(run)
        while row[end:end + 3] == colour:
            end += 3
        left = i // 3 if left is None else min(left, i // 3)
        right = end // 3 - 1 if right is None else max(right, end // 3 - 1)
        top = y if top is None else top
        bottom = y
    return None if top is None else (left, top, right, bottom)


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


class Suite:
    def __init__(self, args, root):
        self.installer, self.build, self.mingw, self.relay, self.linux_share, self.shots = args
        self.root = root
        self.display = ":%d" % (90 + os.getpid() % 9)
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        self.wine = Wine(root, self.display)
        self.install_dir = self.wine.c("users", self.wine.user, "AppData", "Local", "Programs", "Ferrybox")
        self.files = self._make_files()

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.wine.env)
        stop(self.xvfb)

    def _make_files(self):
        """A folder with spaces, a non-ASCII name, and a secret beside the share that must never leave."""
        top = self.wine.c("Ferrybox test")
        spaced = os.path.join(top, "folder with spaces")
        os.makedirs(spaced)
        files = {}
        data = os.urandom(3 * 1024 * 1024 + 321)
        files["big"] = (os.path.join(spaced, "Q3 report.pdf"), data)
        files["unicode"] = (os.path.join(top, "Überblick 报告 تقرير.txt"), "Grüße, 你好, مرحبا\n".encode() * 500)
        for path, content in files.values():
            with open(path, "wb") as f:
                f.write(content)
        self.secret = b"SECRET-OUTSIDE-THE-SHARE-" + os.urandom(8).hex().encode()
        with open(os.path.join(top, "secret.txt"), "wb") as f:
            f.write(self.secret)
        with open(os.path.join(spaced, "secret.txt"), "wb") as f:
            f.write(self.secret)
        return files

    def share_exe(self):
        return Wine.win(os.path.join(self.install_dir, "ferrybox-share.exe"))

    def start_share(self, paths, server="127.0.0.1:9", env_extra=None):
        self.wine.reg_add(r"HKCU\Software\Ferrybox\Ferrybox", "server_host", "127.0.0.1:9")
        args = [self.share_exe()]
        if server:
            args += ["--server", server]
        proc = self.wine.popen(args + [Wine.win(p) for p in paths], env_extra=env_extra)
        out = Lines(proc)
        if not out.wait_for(r"^Press Ctrl\+C", 60):
            stop(proc)
            raise Failure("ferrybox-share.exe printed no links: %r" % out.lines[-20:])
        return proc, out

    # --- cases -------------------------------------------------------------------------------

    def case_install(self):
        r = subprocess.run(["wine", self.installer, "/S"], env=self.wine.env, capture_output=True, timeout=120)
        check(r.returncode == 0, "installer exited %d" % r.returncode)
        subprocess.run(["wineserver", "-w"], env=self.wine.env, timeout=120)
        for name in ("ferrybox.exe", "ferrybox-share.exe", "ventra.dll", "Uninstall.exe", "Qt6Core.dll",
                     "platforms/qwindows.dll", "tls/qschannelbackend.dll"):
            check(os.path.isfile(os.path.join(self.install_dir, name)), "installed: " + name)
        menu = self.wine.c("users", self.wine.user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                           "Programs", "Ferrybox.lnk")
        check(os.path.isfile(menu), "Start-menu entry")
        ok, text = self.wine.reg_query(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferrybox",
                                       "UninstallString")
        check(ok and "Uninstall.exe" in text, "uninstall entry in HKCU: " + text)
        dlls = sorted(n for n in os.listdir(self.install_dir) if n.lower().endswith(".dll"))
        log("  installed %d files, DLLs: %s" % (sum(len(f) for _, _, f in os.walk(self.install_dir)), " ".join(dlls)))

    def case_share_lan(self):
        big, data = self.files["big"]
        uni, udata = self.files["unicode"]
        proc, out = self.start_share([big, uni])
        try:
            lan = out.wait_for(r"^LAN link: (http://([0-9.]+):(\d+)/([a-z0-9]{8})/)", 1)
            check(lan, "LAN link printed: %r" % out.lines)
            base, host, port = lan.group(1), lan.group(2), int(lan.group(3))
            check(host == LAN_IP, "LAN link on the namespace's LAN address: " + host)
            dl = os.path.join(self.root, "dl")
            os.makedirs(dl, exist_ok=True)
            whole = os.path.join(dl, "whole")
            tool(["curl", "-sSf", "-o", whole, base + "f/0/"])
            check(file_sha256(whole) == sha256(data), "curl whole: sha256")
            part = tool(["curl", "-sSf", "-r", "1000-1999", base + "f/0/"]).stdout
            check(part == data[1000:2000], "curl range 1000-1999")
            tail = tool(["curl", "-sSf", "-r", "-100", base + "f/0/"]).stdout
            check(tail == data[-100:], "curl suffix range")
            resumed = os.path.join(dl, "resumed")
            with open(resumed, "wb") as f:
                f.write(data[:1024 * 1024])
            tool(["wget", "-q", "-c", "-T", "20", "-t", "1", "-O", resumed, base + "f/0/"])
            check(file_sha256(resumed) == sha256(data), "wget -c resume: sha256")
            tool(["aria2c", "-q", "-x4", "-s4", "-k1M", "--allow-overwrite=true", "-d", dl, "-o", "aria", base + "f/0/"],
                 timeout=120)
            check(file_sha256(os.path.join(dl, "aria")) == sha256(data), "aria2c in 4 parts: sha256")
            # curl -J reads only filename=, not the RFC 5987 filename* the server sends; so the
            # name is read from the head and the body saved under it.
            got = os.path.join(dl, "named")
            head = tool(["curl", "-sSf", "-D", "-", "-o", got, base + "f/1/"]).stdout.decode("latin-1")
            m = re.search(r"(?im)^content-disposition:.*filename\*=UTF-8''([^;\r\n]+)", head)
            check(m and urllib.parse.unquote(m.group(1)) == os.path.basename(uni),
                  "the non-ASCII name in Content-Disposition: %r" % (m and m.group(1)))
            check(file_sha256(got) == sha256(udata), "non-ASCII file: sha256")
            local = out.wait_for(r"^Local link: (http://127\.0\.0\.1:%d/\w+/)" % port, 1)
            check(local, "local link on the same port")
            page = tool(["curl", "-sSf", local.group(1)]).stdout.decode()
            check("Q3 report.pdf" in page and "Überblick 报告 تقرير.txt" in page, "the page lists both names")
            # Two whole copies went out (curl's and aria2c's; wget's resumed tail alone is no copy,
            # as on Linux); the count follows the share's state, so it may come a moment later.
            check(out.wait_for(r"^Downloads of Q3 report\.pdf: ([2-9]|\d\d)", 15), "the count was printed")
            counts = [int(m.group(1)) for m in out.all(r"^Downloads of Q3 report\.pdf: (\d+)")]
            check(counts == sorted(counts) and counts[-1] >= 2, "the count rises: %r" % counts)
            log("  LAN link %s; counts printed %r" % (base, counts))
            self.windows_lan_host = host
        finally:
            stop(proc)

    def case_lan_address(self):
        """The Windows pick (GetAdaptersAddresses through Qt) against the Linux build's pick."""
        if not getattr(self, "windows_lan_host", None):
            raise Skip("the LAN share case did not run")
        if not os.path.isfile(self.linux_share):
            raise Skip("no Linux ferrybox-share at " + self.linux_share)
        home = os.path.join(self.root, "linux-home")
        os.makedirs(os.path.join(home, "config", "Ferrybox"), exist_ok=True)
        with open(os.path.join(home, "config", "Ferrybox", "Ferrybox.conf"), "w") as f:
            f.write("[General]\nserver_host=127.0.0.1:9\n")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_STATE_HOME=os.path.join(home, "state"))
        proc = subprocess.Popen([self.linux_share, self.files["big"][0]], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        out = Lines(proc)
        try:
            m = out.wait_for(r"^LAN link: http://([0-9.]+):", 20)
            check(m, "the Linux share printed a LAN link: %r" % out.lines)
            check(m.group(1) == self.windows_lan_host,
                  "Linux picks %s, Windows %s" % (m.group(1), self.windows_lan_host))
            log("  both pick %s" % m.group(1))
        finally:
            stop(proc)

    def case_hostile(self):
        big, data = self.files["big"]
        proc, out = self.start_share([big])
        try:
            local = out.wait_for(r"^Local link: http://127\.0\.0\.1:(\d+)/(\w+)/", 1)
            port, code = int(local.group(1)), local.group(2)
            paths = [
                "/%s/f/0/..\\..\\secret.txt", "/%s/f/0/..%%5c..%%5csecret.txt", "/%s/f/..%%5csecret.txt",
                "/%s/..%%5c..%%5csecret.txt", "/%s/f/0/%%5c..%%5c..%%5cFerrybox%%20test%%5csecret.txt",
                "/%s/f/C:%%5cFerrybox%%20test%%5csecret.txt", "/%s/f/0/C:/Ferrybox%%20test/secret.txt",
                "/C:/Ferrybox%%20test/secret.txt?%s", "/%s/C:%%5cwindows%%5cwin.ini", "/%s/f/CON", "/%s/f/NUL",
                "/%s/f/0/CON", "/%s/f/COM1", "/%s/NUL", "/%s/f/0:secret", "/%s/f/0/secret.txt:$DATA",
                "/%s/f/0::$DATA", "/%s/f/0%%3a%%3a$DATA", "/%s/f/FOLDER~1", "/%s/f/0/FOLDER~1%%5cSECRET~1.TXT",
                "/%s/SECRET~1.TXT", "/%s/f/0/..%%2f..%%2fsecret.txt", "/%s/f/0/%%2e%%2e%%5csecret.txt",
                "/%s/f/%%5c%%5c.%%5cC:%%5cFerrybox%%20test%%5csecret.txt", "/%s/f/0/\\\\?\\C:\\Ferrybox test\\secret.txt",
            ]
            served_outside = 0
            statuses = []
            for p in paths:
                path = p % code
                try:
                    # A small range: the answer is judged by its head and first bytes, and a
                    # miss costs no more than the limiter's wait.
                    status, body = request(port, path, headers={"Range": "bytes=0-99"}, timeout=10)
                except (OSError, http.client.HTTPException) as e:
                    status, body = "closed (%s)" % type(e).__name__, b""
                statuses.append(status)
                if status not in (400, 404, 429):
                    log("  %s -> %s" % (path, status))
                if self.secret in body or b"[fonts]" in body or b"for 16-bit app support" in body:
                    served_outside += len(body)
                    log("  LEAK %s -> %s" % (path, status))
                elif status in (200, 206):
                    check(body == data[:100] or b"<html" in body[:200].lower(),
                          "%s served something that is not the shared file" % path)
            check(served_outside == 0, "%d bytes from outside the share" % served_outside)
            silent = [paths[i] % code for i, st in enumerate(statuses) if "Timeout" in str(st)]
            check(not silent, "no answer within 10 s to %d requests: %s" % (len(silent), " ".join(silent)))
            status, body = request(port, "/%s/f/0/" % code, headers={"Range": "bytes=0-9999"})
            check(status == 206 and body == data[:10000], "the share still serves after the hostile requests")
            log("  %d hostile requests, statuses %s, 0 bytes outside the share" %
                (len(paths), " ".join(str(s) for s in sorted(set(map(str, statuses))))))
        finally:
            stop(proc)

    def case_surrogate_name(self):
        """A UTF-16 name with an unpaired surrogate, which no page can show, is shared under a readable alias."""
        folder = self.wine.c("Ferrybox test", "odd names")
        os.makedirs(folder, exist_ok=True)
        # Linux hands Wine its arguments as UTF-8, which cannot carry a lone surrogate; so a small
        # Windows program makes the file and starts the share with the name as UTF-16.
        source, exe = os.path.join(self.root, "surrogate.c"), os.path.join(self.root, "surrogate.exe")
        with open(source, "w") as f:
            f.write(SURROGATE_LAUNCHER)
        tool(["nice", "-n", "15", "x86_64-w64-mingw32-gcc-posix", "-municode", "-O1", "-o", exe, source], timeout=120)
        data = os.urandom(200 * 1024 + 7)
        content = os.path.join(self.root, "surrogate-content")
        with open(content, "wb") as f:
            f.write(data)
        proc = self.wine.popen([Wine.win(exe), self.share_exe(), Wine.win(folder), Wine.win(content)])
        out, errors = Lines(proc), Lines(proc, proc.stderr)
        try:
            local = out.wait_for(r"^Local link: (http://127\.0\.0\.1:\d+/\w+/)", 60)
            if not local:
                stop(proc)
                if proc.returncode == 7:
                    # Wine keeps names as UTF-8 on the Linux side, which has no form for a lone
                    # surrogate: CreateFileW fails with ERROR_FILE_NOT_FOUND, and a Linux name
                    # holding the bytes ED A0 80 is listed as U+FFFD U+FFFD. Windows itself takes it.
                    raise Skip("Wine cannot hold such a name: %s" % " ".join(l for l in errors.lines if l))
                raise Failure("no links (exit %s): %r %r" % (proc.returncode, out.lines[-20:],
                                                             errors.lines[-20:]))
            made = os.listdir(folder)
            check(len(made) == 1, "the program made one file: %r" % made)
            page = tool(["curl", "-sSf", local.group(1)]).stdout
            try:
                text = page.decode("utf-8", errors="strict")
            except UnicodeDecodeError as e:
                raise Failure("the page is not UTF-8: %s" % e)
            names = re.findall(r"report(.)half\.txt", text)
            # As on Linux, U+FFFD stands for what cannot be shown (not "?", which Windows forbids in names).
            check(names and all(n == "\ufffd" for n in names), "the page lists a readable alias: %r" % names)
            got = os.path.join(self.root, "surrogate-dl")
            head = tool(["curl", "-sSf", "-D", "-", "-o", got, local.group(1) + "f/0/"]).stdout.decode("latin-1")
            check(file_sha256(got) == sha256(data), "the file downloads whole: sha256")
            m = re.search(r"(?im)^content-disposition:.*filename\*=UTF-8''([^;\r\n]+)", head)
            check(m and urllib.parse.unquote(m.group(1), errors="strict") == "report\ufffdhalf.txt",
                  "the alias in Content-Disposition: %r" % (m and m.group(1)))
            log("  listed as %r, downloaded as %s, %d bytes with the right sha256" %
                (names[0], urllib.parse.unquote(m.group(1)), len(data)))
        finally:
            stop(proc)
            shutil.rmtree(folder, ignore_errors=True)

    def _relay(self, *extra):
        relay = subprocess.Popen([self.relay, "--listen", "127.0.0.1:%d" % FRONT, "--secret-file",
                                  os.path.join(self.root, "relay.key"), *extra],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        lines = Lines(relay, relay.stderr)
        if not lines.wait_for(r"web front on", 10):
            stop(relay)
            raise Failure("relay did not start: %r" % lines.lines)
        return relay

    def case_relay_plain(self):
        if not os.path.isfile(self.relay):
            raise Skip("no Linux ferrybox-relay at " + self.relay)
        relay = self._relay()
        big, data = self.files["big"]
        proc = None
        try:
            proc, out = self.start_share([big], server="127.0.0.1:%d" % FRONT)
            m = out.wait_for(r"^Public link: (http://127\.0\.0\.1:%d/g/(\w+))" % FRONT, 30)
            check(m, "a public link from the relay: %r" % out.lines[-10:])
            got = os.path.join(self.root, "relayed")
            tool(["curl", "-sSf", "-o", got, "http://127.0.0.1:%d/d/%s/f/0/x" % (FRONT, m.group(2))], timeout=120)
            check(file_sha256(got) == sha256(data), "relayed download: sha256")
            part = tool(["curl", "-sSf", "-r", "5-104", "http://127.0.0.1:%d/d/%s/f/0/x" % (FRONT, m.group(2))]).stdout
            check(part == data[5:105], "relayed range")
            log("  public link %s, %d bytes relayed with the right sha256" % (m.group(1), len(data)))
        finally:
            if proc:
                stop(proc)
            stop(relay)

    def case_relay_tls(self):
        """Schannel against the relay's certificate, trusted through a test CA given to the library."""
        if not os.path.isfile(self.relay):
            raise Skip("no Linux ferrybox-relay")
        host = "relay.test"
        own = os.path.join(self.root, "hosts")
        with open(own, "w") as f:
            f.write("127.0.0.1 localhost\n127.0.0.1 %s\n" % host)
        subprocess.run(["mount", "--bind", own, "/etc/hosts"], check=True)
        ca, cert, key = make_certificates(self.root, host)
        relay = subprocess.Popen([self.relay, "--listen", "127.0.0.1:443", "--tls-cert", cert, "--tls-key", key,
                                  "--secret-file", os.path.join(self.root, "relay.key")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        rl = Lines(relay, relay.stderr)
        big, data = self.files["big"]
        proc = None
        try:
            check(rl.wait_for(r"web front on .*\(https\)", 10), "TLS relay started: %r" % rl.lines)
            proc, out = self.start_share([big], server=host, env_extra={"VENTRA_TEST_CA_FILE": Wine.win(ca)})
            m = out.wait_for(r"^Public link: (https://%s/g/(\w+))" % re.escape(host), 40)
            check(m, "an https public link through Schannel: %r" % out.lines[-10:])
            got = os.path.join(self.root, "relayed-tls")
            tool(["curl", "-sSf", "--cacert", ca, "-o", got, "https://%s/d/%s/f/0/x" % (host, m.group(2))], timeout=120)
            check(file_sha256(got) == sha256(data), "relayed download over TLS: sha256")
            stop(proc)
            # Without the test CA Windows does not trust the relay: no link.
            proc, out = self.start_share([big], server=host)
            check(not out.wait_for(r"^Public link:", 8), "no public link with an untrusted certificate")
            log("  https link %s through Schannel; untrusted certificate refused" % m.group(1))
        finally:
            if proc:
                stop(proc)
            stop(relay)
            subprocess.run(["umount", "/etc/hosts"])

    def case_app(self):
        """The installed ferrybox.exe resumes a share a former run recorded and shows its link and
        QR code; Stop ends the share: its link stops answering and the record is gone."""
        big, data = self.files["big"]
        key = r"HKCU\Software\Ferrybox\Ferrybox"
        port = 18123
        path = "/k7p2x9ab/f/0/"
        record = {"code": "k7p2x9ab", "started_at": int(time.time() * 1000) - 60000, "port": port,
                  "files": [{"id": 0, "name": "Q3 report.pdf", "size": len(data), "path": Wine.win(big), "kind": "file"}]}
        self.wine.reg_add(key, "server_host", "127.0.0.1:9")
        self.wine.reg_add(key, "share_session_v1", json.dumps(record))
        self.wine.reg_add(key, "app_locale_v1", "en")
        proc = self.wine.popen([Wine.win(os.path.join(self.install_dir, "ferrybox.exe"))])

        def click(box):
            x, y = centre(box)
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                           env=dict(os.environ, DISPLAY=self.display), check=True)

        def served():
            try:
                return request(port, path) == (200, data)
            except (OSError, http.client.HTTPException):
                return False

        try:
            check(poll(served, 60, pause=1), "the resumed share serves its old local link")
            # The home screen shows the running share's banner; a click on it opens the share screen.
            home = os.path.join(self.shots, "installed_home_en.png")
            banner = poll(lambda: (lambda shot: colour_box(shot, LOGO_BLUE, 20) and colour_box(shot, BANNER_GREEN, 200))(
                screenshot(self.display, home)), 30, pause=0.5)
            check(banner, "home shows the running share's banner")
            shot = os.path.join(self.shots, "installed_share_en.png")

            def qr_code():
                pixels = screenshot(self.display, shot)
                z = subprocess.run(["zbarimg", "-q", "--raw", shot], capture_output=True, text=True)
                return z.returncode == 0 and z.stdout.strip() and (z.stdout.strip(), pixels)

            found = None
            for _ in range(4):  # a click sent before the window took input is lost
                click(banner)
                found = poll(qr_code, 5, pause=0.5)
                if found:
                    break
            check(found and "k7p2x9ab" in found[0], "zbarimg reads the share link from the screen: %r" % (found and found[0],))
            log("  QR code on screen reads %s" % found[0])
            self.qr_link = found[0]

            # Stop, found by its outline. It asks nothing: the share ends at once.
            button = colour_box(found[1], STOP_RED, 200)
            check(button, "the Stop button on the share screen")
            check(request(port, path, host=LAN_IP, headers={"Range": "bytes=0-9"}) == (206, data[:10]),
                  "the LAN link answers before Stop")
            outcomes = []

            def link_gone():
                try:
                    status, _ = request(port, path, host=LAN_IP, headers={"Range": "bytes=0-9"}, timeout=5)
                except ConnectionRefusedError:
                    return "refused"
                except (OSError, http.client.HTTPException) as e:
                    status = type(e).__name__
                outcomes.append(status)
                return status == 404 and "404"

            clicked = time.time()
            click(button)
            gone = poll(link_gone, 20)
            check(gone, "the LAN link stops answering within 20 s of Stop; it answered %r" % outcomes[-5:])
            link_after = time.time() - clicked

            def record_kept():
                ok, text = self.wine.reg_query(key, "share_session_v1")
                return ok and "k7p2x9ab" in text

            check(poll(lambda: not record_kept(), 20, pause=0.5), "the saved share record is gone after Stop")
            record_after = time.time() - clicked
            after = os.path.join(self.shots, "installed_home_after_stop_en.png")

            def home_without_share():
                pixels = screenshot(self.display, after)
                return (colour_box(pixels, LOGO_BLUE, 20) and not colour_box(pixels, BANNER_GREEN, 200)
                        and not colour_box(pixels, STOP_RED, 200))

            check(poll(home_without_share, 20, pause=0.5), "home without the share's banner after Stop")
            log("  Stop: the LAN link %s after %.1fs, the record gone after %.1fs, home without the banner" %
                (gone, link_after, record_after))
        finally:
            stop(proc)
            subprocess.run(["wineserver", "-k"], env=self.wine.env)
            self.wine.reg_delete(key)

    def case_screenshots(self):
        tool_exe = os.path.join(self.build, "tests", "windows", "windows_screenshots.exe")
        if not os.path.isfile(tool_exe):
            raise Skip("windows_screenshots.exe not built")
        env = {"WINEPATH": self.runtime_path(), "QT_PLUGIN_PATH": Wine.win(os.path.join(self.mingw, "plugins"))}
        r = self.wine.run([Wine.win(tool_exe), Wine.win(self.shots)], env_extra=env, timeout=300)
        wrote = r.stdout.decode(errors="replace").split("\n")
        check(r.returncode == 0, "screenshot tool: %s" % r.stdout.decode(errors="replace")[-1500:])
        log("  %d screenshots in %s" % (sum(l.startswith("wrote") for l in wrote), self.shots))

    def runtime_path(self):
        dirs = [os.path.join(self.build, "bin"), os.path.join(self.mingw, "bin"),
                "/usr/lib/gcc/x86_64-w64-mingw32/12-posix", "/usr/x86_64-w64-mingw32/lib"]
        return ";".join(Wine.win(d) for d in dirs)

    def case_qt_suites(self):
        folder = os.path.join(self.build, "tests")
        suites = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs
                        if f.startswith("tst_") and f.endswith(".exe"))
        check(suites, "no suites built in " + folder)
        env = {"WINEPATH": self.runtime_path(), "QT_QPA_PLATFORM": "offscreen",
               "QT_PLUGIN_PATH": Wine.win(os.path.join(self.mingw, "plugins"))}
        # Suites that cannot run under Wine, with the reason.
        cannot = {"tst_node_selector": "makes its test certificates with the openssl command, which a Windows "
                                       "process cannot start here"}
        failed = []
        for s in suites:
            name = os.path.basename(s)[:-4]
            if name in cannot:
                log("  %s: not run under Wine: %s" % (name, cannot[name]))
                continue
            started = time.time()
            # Qt Test's own output file: a console pipe through Wine brings none of it.
            report = os.path.join(self.root, name + ".txt")
            try:
                r = self.wine.run([Wine.win(s), "-o", Wine.win(report) + ",txt"], env_extra=env, timeout=300)
                with open(report, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                rc = r.returncode
            except subprocess.TimeoutExpired:
                text, rc = "timed out", -1
            except FileNotFoundError:
                text, rc = "no report: exit %d" % r.returncode, r.returncode or -1
            totals = re.search(r"Totals: (\d+) passed, (\d+) failed, (\d+) skipped", text)
            log("  %s: %s (%s) in %.0fs" % (name, "ok" if rc == 0 else "FAILED", totals.group(0) if totals else text[-200:],
                                          time.time() - started))
            if rc != 0:
                failed.append(name)
                log("\n".join("    " + l for l in text.splitlines() if l.startswith(("FAIL", "   Loc", "   Actual",
                                                                                      "   Expected", "QWARN")))[:3000])
        check(not failed, "suites failed: " + " ".join(failed))

    def case_uninstall(self):
        uninstaller = os.path.join(self.install_dir, "Uninstall.exe")
        check(os.path.isfile(uninstaller), "the uninstaller is there")
        subprocess.run(["wine", Wine.win(uninstaller), "/S"], env=self.wine.env, capture_output=True, timeout=120)
        # NSIS runs the uninstaller from a copy in the temporary folder and returns at once.
        deadline = time.time() + 60
        while time.time() < deadline and os.path.exists(self.install_dir):
            time.sleep(0.5)
        subprocess.run(["wineserver", "-w"], env=self.wine.env, timeout=120)
        check(not os.path.exists(self.install_dir), "the install folder is gone: %r" %
              (os.listdir(self.install_dir) if os.path.exists(self.install_dir) else None))
        menu = self.wine.c("users", self.wine.user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                           "Programs", "Ferrybox.lnk")
        check(not os.path.exists(menu), "the Start-menu entry is gone")
        ok, _ = self.wine.reg_query(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferrybox")
        check(not ok, "the uninstall entry is gone")


# Makes FOLDER\report<U+D800>half.txt with the bytes of CONTENT and runs SHARE_EXE on it, in a job
# so that the share ends with this program.
SURROGATE_LAUNCHER = r"""
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4)
        return 2;
    wchar_t path[1024], line[4096];
    // By hand: a formatted %lc may refuse the lone surrogate.
    wcscpy(path, argv[2]);
    wcscat(path, L"\\report_half.txt");
    *wcschr(path + wcslen(argv[2]), L'_') = 0xD800;
    FILE *in = _wfopen(argv[3], L"rb");
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (!in)
        return 3;
    if (f == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "CreateFileW refused the name: error %lu\n", GetLastError());
        return 7;
    }
    char buf[65536];
    size_t n;
    DWORD wrote;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (!WriteFile(f, buf, (DWORD)n, &wrote, NULL) || wrote != n)
            return 4;
    fclose(in);
    CloseHandle(f);
    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {0};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    swprintf(line, 4096, L"\"%ls\" --server 127.0.0.1:9 \"%ls\"", argv[1], path);
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(argv[1], line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "CreateProcessW: error %lu\n", GetLastError());
        return 5;
    }
    AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD rc = 1;
    GetExitCodeProcess(pi.hProcess, &rc);
    return (int)rc;
}
"""


def make_certificates(folder, host):
    """A test CA and a certificate for host signed by it; returns (ca, cert, key)."""
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "tls.key", "tls.csr", "tls.pem"))
    ext = os.path.join(folder, "tls.ext")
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


CASES = ["install", "share_lan", "lan_address", "hostile", "surrogate_name", "relay_plain", "relay_tls", "app",
         "screenshots", "qt_suites", "uninstall"]


def inside(args, names):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # A LAN of its own: the share's LAN address, reachable only inside this namespace.
    for cmd in (["link", "add", "ferry0", "type", "veth", "peer", "name", "ferry1"],
                ["addr", "add", LAN_IP + "/24", "dev", "ferry0"], ["link", "set", "ferry0", "up"],
                ["link", "set", "ferry1", "up"]):
        subprocess.run(["ip", *cmd], check=True)
    root = tempfile.mkdtemp(prefix="ferrybox-wine-")
    suite = Suite(args, root)
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    try:
        for name in names:
            started = time.time()
            try:
                getattr(suite, "case_" + name)()
                outcome = "passed"
            except Skip as e:
                outcome = "skipped"
                log("  skip: %s" % e)
            except (Failure, subprocess.SubprocessError, OSError) as e:
                outcome = "failed"
                log("  FAIL: %s" % e)
            counts[outcome] += 1
            log("%s: %s in %.1fs" % (name, outcome, time.time() - started))
    finally:
        suite.close()
        shutil.rmtree(root, ignore_errors=True)
    print("windows: %d passed, %d failed, %d skipped" % (counts["passed"], counts["failed"], counts["skipped"]))
    return 1 if counts["failed"] else 0


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--inside":
        return inside(sys.argv[2:8], sys.argv[8:] or CASES)
    if len(sys.argv) < 7:
        print(__doc__, file=sys.stderr)
        return 2
    args = [os.path.abspath(a) for a in sys.argv[1:7]]
    os.makedirs(args[5], exist_ok=True)
    return subprocess.run(["unshare", "-mn", sys.executable, os.path.abspath(__file__), "--inside", *args,
                           *sys.argv[7:]]).returncode


if __name__ == "__main__":
    sys.exit(main())
