#!/usr/bin/env python3
"""Checks the Debian packages as a user and a distribution would meet them.

  package_test.py PACKAGES_DIR [--fresh]

- contents (dpkg-deb -c) and control fields (dpkg-deb -f) of ferrybox and ferrybox-relay;
- lintian: no error, and every warning one this file explains;
- the relay's unit accepted by systemd-analyze verify, its maintainer scripts by sh -n;
- both unpacked into a scratch root, whose ferrybox-relay --help and ferrybox-share --help run;
- with --fresh: a new Debian 12 root made with mmdebstrap, apt installs both packages there
  (pulling their dependencies from Debian), and the installed programs run. Minutes, and needs
  the Debian mirror.
scripts/build-packages.sh --check runs this after building the packages.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# Lintian warnings that remain, each with the reason it is accepted. None remain today; notes
# (I:) are listed but do not fail: a dev build lacks Debian's hardening flags, which
# scripts/build-packages.sh adds with dpkg-buildflags.
EXPLAINED = {}


def log(*args):
    print(*args, flush=True)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def contents(deb):
    out = run(["dpkg-deb", "-c", deb]).stdout
    paths = {}
    for line in out.splitlines():
        fields = line.split(None, 5)
        name = fields[5]
        target = None
        if " -> " in name:
            name, target = name.split(" -> ", 1)
        paths[name.lstrip(".")] = (fields[0], fields[1], target)
    return paths


def check_contents(app, relay):
    a = contents(app)
    for path in ("/usr/libexec/ferrybox/ferrybox", "/usr/libexec/ferrybox/ferrybox-share", "/usr/libexec/ferrybox/libventra.so",
                 "/usr/share/applications/example.ferrybox.Ferrybox.desktop",
                 "/usr/share/metainfo/example.ferrybox.Ferrybox.metainfo.xml",
                 "/usr/share/icons/hicolor/256x256/apps/example.ferrybox.Ferrybox.png",
                 "/usr/share/icons/hicolor/48x48/apps/example.ferrybox.Ferrybox.png",
                 "/usr/share/man/man1/ferrybox.1.gz", "/usr/share/man/man1/ferrybox-share.1.gz",
                 "/usr/share/doc/ferrybox/copyright", "/usr/share/doc/ferrybox/changelog.gz"):
        check(path in a, "ferrybox holds " + path)
    check(a["/usr/bin/ferrybox"][2] == "../libexec/ferrybox/ferrybox", "/usr/bin/ferrybox links to the program")
    check(a["/usr/bin/ferrybox-share"][2] == "../libexec/ferrybox/ferrybox-share", "/usr/bin/ferrybox-share links")
    check(a["/usr/libexec/ferrybox/ferrybox"][0] == "-rwxr-xr-x", "the program is executable")
    check(all(owner == "root/root" for _, owner, _ in a.values()), "everything belongs to root")
    r = contents(relay)
    for path in ("/usr/bin/ferrybox-relay", "/lib/systemd/system/ferrybox-relay.service", "/etc/default/ferrybox-relay",
                 "/usr/share/ferrybox-relay/ferrybox-cluster.py", "/usr/share/man/man1/ferrybox-relay.1.gz",
                 "/usr/share/doc/ferrybox-relay/relay-cluster.md", "/usr/share/doc/ferrybox-relay/copyright"):
        check(path in r, "ferrybox-relay holds " + path)
    for deb, name in ((app, "ferrybox"), (relay, "ferrybox-relay")):
        fields = run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends", "Description"]).stdout
        check(re.search(r"^Package: %s$" % name, fields, re.M), "%s: package name" % name)
        check(re.search(r"^Depends: .*libc6", fields, re.M), "%s: dependencies from the libraries it links" % name)
        log("%s: %d files; %s" % (name, len(contents(deb)), re.search(r"^Depends: (.*)$", fields, re.M).group(1)))
    work = tempfile.mkdtemp()
    try:
        subprocess.run(["dpkg-deb", "-e", relay, work], check=True)
        check(open(os.path.join(work, "conffiles")).read().split() == ["/etc/default/ferrybox-relay"],
              "the default options are a conffile")
        for script in ("postinst", "prerm", "postrm"):
            check(run(["sh", "-n", os.path.join(work, script)]).returncode == 0, script + " is valid sh")
        check("adduser" in run(["dpkg-deb", "-f", relay, "Depends"]).stdout,
              "the relay depends on adduser for its user")
    finally:
        shutil.rmtree(work)


def check_lintian(debs):
    if not shutil.which("lintian"):
        log("lintian missing (Debian: lintian): not checked")
        return
    r = run(["lintian", "--no-tag-display-limit", "--display-info", *debs])
    tags = [line for line in r.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    check(r.returncode in (0, 2), "lintian ran: %s" % r.stderr)
    errors = [t for t in tags if t.startswith("E: ")]
    warnings = [t for t in tags if t.startswith("W: ")]
    unexplained = [w for w in warnings if w.split()[2] not in EXPLAINED]
    for t in tags:
        log("  lintian " + t)
    log("lintian: %d errors, %d warnings (%d unexplained), %d notes" % (len(errors), len(warnings), len(unexplained),
                                                                       len(tags) - len(errors) - len(warnings)))
    check(not errors, "lintian errors: %r" % errors)
    check(not unexplained, "lintian warnings nobody explained: %r" % unexplained)


def check_unit_and_programs(app, relay):
    root = tempfile.mkdtemp(prefix="ferrybox-root-")
    try:
        for deb in (app, relay):
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        unit = "/lib/systemd/system/ferrybox-relay.service"
        if shutil.which("systemd-analyze") and os.path.isdir("/lib/systemd/system"):
            # The units the relay's refers to (network-online.target, sysinit.target, ...) are the
            # system's; ExecStart is checked in the scratch root, where the package put it.
            ours = os.path.join(root, unit.lstrip("/"))
            check(not os.path.exists(unit), "no ferrybox-relay unit on this machine to mix up with the package's")
            shutil.copytree("/lib/systemd/system", os.path.dirname(ours), symlinks=True, dirs_exist_ok=True)
            r = run(["systemd-analyze", "verify", "--man=no", "--root=" + root, unit])
            problems = [line for line in (r.stdout + r.stderr).splitlines() if "ferrybox-relay" in line]
            log("systemd-analyze verify: exit %d %s" % (r.returncode, problems))
            check(r.returncode == 0 and not problems, "the unit is accepted: %s" % (r.stdout + r.stderr))
        relay_help = run([os.path.join(root, "usr/bin/ferrybox-relay"), "--help"])
        check(relay_help.returncode == 0 and "usage: ferrybox-relay" in relay_help.stdout,
              "installed ferrybox-relay --help: %r" % relay_help)
        share_help = run([os.path.join(root, "usr/bin/ferrybox-share"), "--help"])
        check("usage: ferrybox-share" in share_help.stderr, "installed ferrybox-share --help: %r" % share_help)
        # The application finds its tunnel library beside itself, through the /usr/bin link.
        real = os.path.realpath(os.path.join(root, "usr/bin/ferrybox-share"))
        check(os.path.exists(os.path.join(os.path.dirname(real), "libventra.so")), "libventra.so beside the program")
        log("scratch root: ferrybox-relay --help and ferrybox-share --help run from the unpacked packages")
        if run(["unshare", "-n", "true"]).returncode == 0:
            r = run(["unshare", "-n", sys.executable, "-c", PUBLIC_LINK, root], timeout=60)
            log("scratch root, private network: %s" % r.stdout.strip())
            check(r.returncode == 0, "the installed share command gets a public link from the installed relay: %s %s"
                  % (r.stdout, r.stderr))
    finally:
        shutil.rmtree(root)


# In a network namespace of its own: the unpacked relay, and the unpacked share command with its
# tunnel library beside it, make a public link.
PUBLIC_LINK = r"""
import os, subprocess, sys, tempfile, time
root = sys.argv[1]
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
home = tempfile.mkdtemp()
open(os.path.join(home, "a.txt"), "w").write("hello")
relay = subprocess.Popen([root + "/usr/bin/ferrybox-relay", "--listen", "127.0.0.1:18080", "--secret-file",
                          home + "/key"], stderr=subprocess.DEVNULL)
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_STATE_HOME=home + "/state")
share = subprocess.Popen([root + "/usr/bin/ferrybox-share", "--server", "127.0.0.1:18080", home + "/a.txt"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
link = None
deadline = time.time() + 30
for line in share.stdout:
    if line.startswith("Public link:") or line.startswith("No public link") or time.time() > deadline:
        link = line.strip()
        break
share.terminate()
relay.terminate()
print(link)
sys.exit(0 if link and link.startswith("Public link: http://127.0.0.1:18080/g/") else 1)
"""


def check_fresh(app, relay):
    if not shutil.which("mmdebstrap"):
        log("SKIP fresh: no mmdebstrap (Debian: mmdebstrap)")
        return SKIP
    root = tempfile.mkdtemp(prefix="ferrybox-bookworm-")
    try:
        shutil.copy(app, root)
        shutil.copy(relay, root)
        subprocess.run(["mmdebstrap", "--variant=apt", "--include=ca-certificates", "bookworm", root], check=True)
        names = [os.path.basename(app), os.path.basename(relay)]
        for step in (["apt-get", "update"],
                     ["apt-get", "install", "-y", "--no-install-recommends", *["/" + n for n in names]]):
            subprocess.run(["chroot", root, *step], check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        out = run(["chroot", root, "ferrybox-relay", "--help"])
        check(out.returncode == 0 and "usage" in out.stdout, "ferrybox-relay runs on a fresh Debian 12")
        out = run(["chroot", root, "ferrybox-share", "--help"])
        check("usage" in out.stderr, "ferrybox-share runs on a fresh Debian 12")
        check(run(["chroot", root, "getent", "passwd", "ferrybox-relay"]).returncode == 0, "the relay's user exists")
        log("fresh Debian 12: both packages installed with apt; the programs run; the user ferrybox-relay exists")
    finally:
        subprocess.run(["umount", "-R", os.path.join(root, "proc")], capture_output=True)
        shutil.rmtree(root, ignore_errors=True)


def main():
    folder = sys.argv[1]
    app = sorted(glob.glob(os.path.join(folder, "ferrybox_*.deb")))
    relay = sorted(glob.glob(os.path.join(folder, "ferrybox-relay_*.deb")))
    check(app and relay, "both packages in %s" % folder)
    app, relay = app[-1], relay[-1]
    check_contents(app, relay)
    check_lintian([app, relay])
    check_unit_and_programs(app, relay)
    if "--fresh" in sys.argv[2:]:
        return check_fresh(app, relay) or 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
