"""Runs an end-to-end script in a network namespace of its own (loopback only) where that is allowed,
so that nothing it starts can reach or be reached by the machine's own network."""
import os
import shutil
import subprocess
import sys


def isolate():
    """Re-runs this script inside `unshare -n` (as root, where unshare works); returns at once when it
    already runs there or cannot."""
    if os.environ.get("ORVANTA_E2E_ISOLATED") or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        return
    # Replaces this process rather than waiting on a child, so a signal from the test runner
    # reaches the script that owns what it started and can end it.
    env = dict(os.environ, ORVANTA_E2E_ISOLATED="1")
    script = "ip link set lo up 2>/dev/null || true; exec \"$0\" \"$@\""
    sys.stdout.flush()
    os.execvpe("unshare", ["unshare", "-n", "sh", "-c", script, sys.executable, *sys.argv], env)
