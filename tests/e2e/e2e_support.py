"""What the end-to-end scripts share: the programs they need, and waiting for a condition.

The test command (scripts/test.sh, ctest) installs every program and sets
FERRYBOX_REQUIRE_TOOLS=1; there a missing one fails the script, so a passing run never hides an
unchecked behaviour. Run by hand on a machine without it, the script reports itself skipped (77).
"""
import os
import shutil
import time

SKIP = 77
REQUIRED = os.environ.get("FERRYBOX_REQUIRE_TOOLS") == "1"

# The Debian package of each program the scripts run.
PACKAGES = {
    "aria2c": "aria2",
    "curl": "curl",
    "ip": "iproute2",
    "nginx": "nginx-light",
    "node": "nodejs",
    "openssl": "openssl",
    "unshare": "util-linux",
    "unzip": "unzip",
    "wget": "wget",
}


def missing_tools(*tools):
    """The programs among `tools` that are not on PATH, each with its Debian package."""
    return ["%s (Debian package %s)" % (t, PACKAGES.get(t, t)) for t in tools if shutil.which(t) is None]


def lacking(what, log=print):
    """Says what is missing; the exit code: a failure under the test command, else a skip."""
    if REQUIRED:
        log("FAIL: %s" % what)
        return 1
    log("SKIP: %s" % what)
    return SKIP


def wait_until(condition, timeout, what, interval=0.05):
    """Polls `condition` until it gives a true value, which it returns; raises after `timeout` s,
    naming `what` (a text, or a function that gives it then)."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("after %.1f s still waiting for %s" % (timeout, what() if callable(what) else what))
        time.sleep(interval)


def poll(sample, good, timeout, interval=0.05):
    """Samples until good(value) holds or `timeout` s have passed; the last value, for the caller's
    check to judge and report."""
    deadline = time.monotonic() + timeout
    value = sample()
    while not good(value) and time.monotonic() < deadline:
        time.sleep(interval)
        value = sample()
    return value


def steady(sample, timeout, what, tolerance=64, interval=0.2):
    """Waits until four samples in a row lie within `tolerance` (a process's memory once it has
    taken what it will); the last of them."""
    seen = []

    def still():
        seen.append(sample())
        return len(seen) >= 4 and max(seen[-4:]) - min(seen[-4:]) < tolerance
    wait_until(still, timeout, lambda: "%s to hold still (last %r)" % (what, seen[-4:]), interval)
    return seen[-1]


def make_lan():
    """Loopback up and a LAN of its own, 10.99.0.1 on a veth pair, inside a case's network
    namespace: without a LAN a share has no LAN address and nothing to pass requests to."""
    import subprocess
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for cmd in (["link", "add", "ferry0", "type", "veth", "peer", "name", "ferry1"],
                ["addr", "add", "10.99.0.1/24", "dev", "ferry0"], ["link", "set", "ferry0", "up"],
                ["link", "set", "ferry1", "up"]):
        subprocess.run(["ip", *cmd], check=True)


def run_apart(script, names, args, log=print):
    """Runs each named case as `script --inside NAME ARGS...` in network and mount namespaces of
    its own. 0 when all passed, 1 when one failed, SKIP when every one was skipped."""
    import subprocess
    import sys
    failed = []
    skipped = []
    for name in names:
        started = time.time()
        r = subprocess.run(["unshare", "-mn", sys.executable, os.path.abspath(script), "--inside", name, *args])
        outcome = {0: "ok", SKIP: "skipped"}.get(r.returncode, "FAILED")
        log("%s: %s in %.1fs" % (name, outcome, time.time() - started))
        if outcome == "FAILED":
            failed.append(name)
        elif outcome == "skipped":
            skipped.append(name)
    if failed:
        return 1
    return SKIP if skipped and len(skipped) == len(names) else 0
