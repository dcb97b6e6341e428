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
