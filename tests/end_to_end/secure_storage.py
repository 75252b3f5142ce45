#!/usr/bin/env python3
"""The store key in a real Secret Service (gnome-keyring) and the key file when it cannot be used.

Everything runs on a private session bus of its own (dbus-run-session with a configuration that
lists no service files, so nothing is started behind the test's back and no prompt can appear),
with its own HOME, XDG folders and runtime folder: the user's keyring and home are never touched.
`orvanta --check-store` opens a fresh store in each case and exits:

  absent    no Secret Service on the bus: the fallback log line, an owner-only key file of 44
            Base64 characters; a restart reads the same file without asking the bus again.
  unlocked  gnome-keyring unlocked with a test password: the key is in the keyring, no key file;
            a restart opens the store with the same key.
  locked    gnome-keyring running with its keyring locked (restarted without the password): the
            fallback log line and a key file.

No output may contain a key. Usage: secure_storage.py <path to orvanta>
Exits 0 when every check passes, 1 on a failure, 77 (skip) when a tool is missing.
"""

import base64
import os
import shutil
import stat
import subprocess
import sys
import tempfile

SKIP = 77
LIMIT = 60  # an upper bound for each command, never a sleep
TOOLS = ("dbus-run-session", "gnome-keyring-daemon", "secret-tool")
FALLBACK = "セキュアストレージが利用できないためファイルにフォールバックします: "
KEY_FILE = ".orvanta_store_key"
# Where QtKeychain keeps the entry: its service name and the entry name of the store.
LOOKUP = ("server", "Orvanta", "user", "orvanta_store_key")
PASSWORD = b"testpw"
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def private_environment(root):
    """The environment of everything started here: own home and folders, no desktop to find."""
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS",
                "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK"):
        env.pop(key, None)
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "run")
    os.makedirs(home)
    os.makedirs(runtime, 0o700)
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": "offscreen"})
    return env


def run(args, stdin=b""):
    result = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=LIMIT)
    return result.returncode, result.stdout.decode("utf-8", "replace")


class Checks:
    def __init__(self, exe, root):
        self.exe = exe
        self.root = root
        self.keys = []  # every key seen, so that no output may show one
        self.outputs = []

    def check_store(self, name):
        """Runs the program on the store `name`; returns its output, which must not show a key."""
        code, output = run([self.exe, "--check-store", "--data-dir", os.path.join(self.root, name)])
        self.outputs.append(output)
        for line in output.splitlines():
            if FALLBACK in line:
                print("  %s: %s" % (name, line))
        expect(code == 0, "%s: --check-store failed (%d): %s" % (name, code, output))
        return output

    def key_file(self, name):
        path = os.path.join(self.root, name, KEY_FILE)
        if not os.path.exists(path):
            return None
        expect(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "%s: the key file is not owner-only" % name)
        with open(path, "rb") as f:
            text = f.read()
        return self.key(text, "%s: the key file" % name)

    def keyring_entry(self):
        code, output = run(["secret-tool", "lookup", *LOOKUP])
        expect(code == 0, "the keyring holds no store key")
        return self.key(output.encode(), "the keyring entry")

    def key(self, text, where):
        expect(len(text) == 44 and len(base64.b64decode(text, validate=True)) == 32,
               "%s is not Base64 of 32 bytes" % where)
        self.keys.append(text.decode())
        return text

    def no_key_shown(self):
        for output in self.outputs:
            for key in self.keys:
                expect(key not in output, "a key was written to the output")


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def start_keyring(password):
    """Starts gnome-keyring's secrets component on this bus, or restarts it (the keyring is
    locked unless a password is given on its standard input)."""
    args = ["gnome-keyring-daemon", "--replace", "--components=secrets"]
    if password is not None:
        args.append("--unlock")
    code, output = run(args, stdin=password or b"")
    expect(code == 0, "gnome-keyring-daemon did not start: %s" % output)


def in_session(exe, root):
    """The three cases, in order, on the private bus this process runs on."""
    c = Checks(exe, root)

    print("absent: no Secret Service on the bus")
    output = c.check_store("absent")
    expect(FALLBACK in output, "absent: no fallback log line")
    first = c.key_file("absent")
    expect(first is not None, "absent: no key file")
    output = c.check_store("absent")
    expect(FALLBACK not in output, "absent: the restart asked the secure storage again")
    expect(c.key_file("absent") == first, "absent: the restart changed the key file")

    print("unlocked: gnome-keyring unlocked with a test password")
    start_keyring(PASSWORD)
    for attempt in ("first start", "restart"):
        output = c.check_store("unlocked")
        expect(FALLBACK not in output, "unlocked, %s: fell back to the key file: %s" % (attempt, output))
        expect(c.key_file("unlocked") is None, "unlocked, %s: a key file was written" % attempt)
        entry = c.keyring_entry()
        if attempt == "first start":
            stored = entry
        expect(entry == stored, "unlocked, %s: the key in the keyring changed" % attempt)

    print("locked: gnome-keyring restarted without its password")
    start_keyring(None)
    output = c.check_store("locked")
    expect(FALLBACK in output, "locked: no fallback log line")
    expect(c.key_file("locked") is not None, "locked: no key file")

    c.no_key_shown()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--in-session":
        in_session(sys.argv[2], sys.argv[3])
        return
    exe = os.path.abspath(sys.argv[1])
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print("skipped: %s missing (scripts/setup installs them)" % ", ".join(missing))
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory(prefix="orvanta-keyring-") as root:
        os.chmod(root, 0o700)
        env = private_environment(root)
        config = os.path.join(root, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % root)
        # The bus ends with this command, and the keyring daemon with the bus.
        result = subprocess.run(["dbus-run-session", "--config-file=" + config, "--",
                                 sys.executable, os.path.abspath(__file__), "--in-session", exe, root],
                                env=env, timeout=5 * LIMIT)
        if result.returncode != 0:
            sys.exit(1)
    print("secure storage end-to-end: ok")


if __name__ == "__main__":
    main()
