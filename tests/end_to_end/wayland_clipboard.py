#!/usr/bin/env python3
"""The clipboard between a Wayland session and an X11 session, through two paired headless copies.

A headless sway of its own stands for the Wayland desktop and a private Xvfb for the X11 one.
Copy "w" sees only the Wayland display, copy "x" only the X display; they pair from a QR payload
on loopback. Text and a PNG are copied with wl-copy and read back with xclip, then the other way
round with xclip and wl-paste; neither copy may send back what it was just given. The time from
the copy to the first read that shows it is printed as RESULT lines, not judged. Given the
clipboard test program, its roles then copy a text on each desktop the way a password manager
does (with the KDE hint "secret"): it must stay there, out of both histories, while the ordinary
copy right after it crosses as usual.

Every process stays on loopback: no mDNS, a fake interface list of 127.0.0.X/24, its own
listening address and ports that are not the defaults.

Usage: wayland_clipboard.py <path to orvanta> [<path to the clipboard test program>]
Exits 0 when every check passes, 1 on a failure, 77 (skip) when sway, wl-clipboard, xclip or Xvfb
is missing or the compositor cannot start.
"""

import contextlib
import json
import os
import pty
import pwd
import re
import select
import shutil
import signal
import stat
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import zlib

from isolation import isolate

SKIP = 77
LINK_PORT = 47345
DISCOVERY_PORT = 47346
LIMIT = 60.0          # an upper bound for each wait, never a sleep
ARRIVAL_LIMIT = 20.0  # an upper bound for one copy to reach the other desktop
GAP = 2.0             # between two copies, so that each is seen on its own
SAMPLES = 3
TOOLS = ("sway", "wl-copy", "wl-paste", "xclip", "Xvfb")


class Skip(Exception):
    pass


class Copy:
    """One headless copy on a pseudo-terminal, its output collected line by line."""

    def __init__(self, exe, root, number, name, screen, extra=()):
        self.name = name
        self.home = os.path.join(root, name)
        self.data = os.path.join(self.home, "data")
        self.runtime = os.path.join(self.home, "run")
        self.socket = os.path.join(root, name + ".sock")
        self.address = "127.0.0.%d" % number
        os.makedirs(self.data)
        os.makedirs(self.runtime, 0o700)
        env = dict(os.environ)
        # Only the display given here: nothing inherited may point the copy at another desktop.
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"):
            env.pop(key, None)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "XDG_RUNTIME_DIR": self.runtime, "DBUS_SESSION_BUS_ADDRESS": "disabled:",
                    "ORVANTA_DATA_DIR": self.data})
        env.update(screen)
        self.env = env
        master, slave = pty.openpty()
        self.master = master
        self.process = subprocess.Popen(
            [exe, "--headless", "--data-dir", self.data, "--control-socket", self.socket,
             "--listen-address", self.address, "--port", str(LINK_PORT), "--peer-port", str(LINK_PORT),
             "--discovery-port", str(DISCOVERY_PORT), "--no-mdns", "--interfaces", self.address + "/24",
             "--accept-from-paired", *extra],
            stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        self.text = ""

    def read(self, timeout=0.1):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                self.text += os.read(self.master, 65536).decode("utf-8", "replace")
            except OSError:
                pass

    def wait_for(self, pattern):
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            found = re.search(pattern, self.text)
            if found:
                return found
            self.read()
        raise AssertionError("%s never printed %r; it printed:\n%s" % (self.name, pattern, self.text))

    def received(self):
        """How many clipboard entries this copy has reported from its peer so far."""
        before = None
        while before != len(self.text):
            before = len(self.text)
            self.read(0.2)
        return len(re.findall(r"^clipboard received: ", self.text, re.M))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.read(0)
        os.close(self.master)


def command(exe, copy, *args, expect=0):
    """Runs `orvanta <args>` against `copy`; checks its exit status and returns its output."""
    run = subprocess.run([exe, args[0], "--control-socket", copy.socket, *args[1:]], env=copy.env,
                         capture_output=True, text=True, timeout=LIMIT)
    if run.returncode != expect:
        raise AssertionError("orvanta %s exited %d, not %d\nout: %s\nerr: %s"
                             % (" ".join(args), run.returncode, expect, run.stdout, run.stderr))
    return run.stdout


def json_command(exe, copy, *args):
    return json.loads(command(exe, copy, *args, "--json"))


def until(what, check, *copies):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        if check():
            return
        for copy in copies:
            copy.read(0.05)
        time.sleep(0.05)
    raise AssertionError("never: " + what)


def end(process, group=False):
    """Ends a process started here (and, with group, the children it made in its session)."""
    if process.poll() is not None:
        return
    try:
        if group:
            os.killpg(process.pid, signal.SIGTERM)
        else:
            process.terminate()
        process.wait(5)
    except (OSError, subprocess.TimeoutExpired):
        with contextlib.suppress(OSError):
            if group:
                os.killpg(process.pid, signal.SIGKILL)
            else:
                process.kill()
        process.wait()


def log_tail(path, lines=15):
    with contextlib.suppress(OSError):
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    return ""


class Compositor:
    """A headless sway of its own. sway refuses to run as root, so as root it runs as nobody."""

    def __init__(self, root):
        self.log = os.path.join(root, "sway.log")
        # Outside our private folder, which nobody cannot enter; owned by whoever runs sway.
        self.folder = tempfile.mkdtemp(prefix="orvanta-sway-")
        self.runtime = os.path.join(self.folder, "run")
        os.mkdir(self.runtime, 0o700)
        config = os.path.join(self.folder, "config")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution 1280x720\n")
        sway = [shutil.which("sway"), "-c", config]
        if os.geteuid() == 0:
            try:
                nobody = pwd.getpwnam("nobody")
            except KeyError:
                raise Skip("there is no user nobody to run sway as")
            for path in (self.folder, self.runtime, config):
                os.chown(path, nobody.pw_uid, nobody.pw_gid)
            sway = [shutil.which("setpriv"), "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                    "--clear-groups", *sway]
        env = {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
               "XDG_RUNTIME_DIR": self.runtime}
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(sway, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            start_new_session=True)
        self.display = self.wait_for_socket()

    def wait_for_socket(self):
        deadline = time.monotonic() + ARRIVAL_LIMIT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Skip("sway exited %d at start: %s" % (self.process.returncode,
                                                            log_tail(self.log, 1).strip()))
            for name in sorted(os.listdir(self.runtime)):
                path = os.path.join(self.runtime, name)
                if re.fullmatch(r"wayland-\d+", name) and stat.S_ISSOCK(os.stat(path).st_mode):
                    return path
            time.sleep(0.05)
        raise Skip("sway made no Wayland socket within %d s" % ARRIVAL_LIMIT)

    def stop(self):
        end(self.process, group=True)
        shutil.rmtree(self.folder, ignore_errors=True)


class XServer:
    """A private Xvfb; the display number is the one it reports once it accepts clients."""

    def __init__(self, root):
        self.log = os.path.join(root, "xvfb.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
        reported = b""
        deadline = time.monotonic() + ARRIVAL_LIMIT
        while not reported.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 64)
                if not chunk:
                    break
                reported += chunk
        if not reported.strip().isdigit():
            end(self.process)
            raise Skip("Xvfb did not start: %s" % log_tail(self.log, 1).strip())
        self.display = ":" + reported.strip().decode()

    def stop(self):
        end(self.process, group=True)
        self.process.stdout.close()


class Desktops:
    """The clipboard tools of both desktops. Every tool that stays to serve a selection is kept
    in the foreground, so that it is ours to end."""

    def __init__(self, root, wayland_display, x_display):
        self.root = root
        self.wayland = dict(os.environ, WAYLAND_DISPLAY=wayland_display,
                            XDG_RUNTIME_DIR=os.path.join(root, "tools-run"))
        self.wayland.pop("DISPLAY", None)
        os.makedirs(self.wayland["XDG_RUNTIME_DIR"], 0o700)
        self.x = dict(os.environ, DISPLAY=x_display)
        self.x.pop("WAYLAND_DISPLAY", None)
        self.servers = []
        self.files = 0

    def file(self, data):
        self.files += 1
        path = os.path.join(self.root, "clip-%d" % self.files)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def serve(self, args, env, stdin=subprocess.DEVNULL):
        self.servers.append(subprocess.Popen(args, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL, start_new_session=True))

    def wl_copy(self, data, mime=None):
        if mime is None:
            self.serve(["wl-copy", "--foreground", data.decode()], self.wayland)
            return
        with open(self.file(data), "rb") as f:
            self.serve(["wl-copy", "--foreground", "--type", mime], self.wayland, stdin=f)

    def xclip_copy(self, data, mime=None):
        target = ["-t", mime] if mime else []
        self.serve(["xclip", "-selection", "clipboard", *target, "-quiet", "-i", self.file(data)], self.x)

    def wl_paste(self, mime=None):
        args = ["wl-paste", "--type", mime] if mime else ["wl-paste", "--no-newline"]
        run = subprocess.run(args, env=self.wayland, capture_output=True, timeout=10)
        return run.stdout if run.returncode == 0 else None

    def xclip_paste(self, mime=None):
        target = ["-t", mime] if mime else []
        run = subprocess.run(["xclip", "-selection", "clipboard", *target, "-o"], env=self.x,
                             capture_output=True, timeout=10)
        return run.stdout if run.returncode == 0 else None

    def stop(self):
        for server in self.servers:
            end(server, group=True)


def png(width, height):
    """A valid RGB PNG of random pixels, so that no two runs or directions share an image."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\x00" + os.urandom(width * 3) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def crossing(copy, paste, data, copies, mime=None):
    """Copies data on one desktop; the milliseconds until the other desktop's paste returns it."""
    started = time.monotonic()
    copy(data, mime)
    last = None
    while time.monotonic() - started < ARRIVAL_LIMIT:
        last = paste(mime)
        if last == data:
            return (time.monotonic() - started) * 1000
        for each in copies:
            each.read(0)
        time.sleep(0.02)
    raise AssertionError("%s never arrived within %d s; the last paste gave %r"
                         % (mime or repr(data), ARRIVAL_LIMIT, last if last is None else last[:80]))


def check_no_echo(exe, sender, receiver, received_before, texts):
    """The sender got nothing back from its peer, and keeps each text once, as its own copy."""
    time.sleep(GAP)  # an echo would come within the watcher's period; give it time to show
    assert sender.received() == received_before, "%s was sent back what it sent" % sender.name
    items = json_command(exe, sender, "clipboard", "history", "--limit", "20")["items"]
    for text in texts:
        entries = [item for item in items if item.get("content") == text]
        assert len(entries) == 1 and entries[0]["source"] is None, (text, items)
    assert receiver.received() >= len(texts), "%s did not report what it got as received" % receiver.name


def one_way(exe, source, target, copy, paste, sender, receiver, copies, run_id):
    """Texts and a PNG copied on one desktop reach the other, and nothing comes back."""
    before = sender.received()
    texts, times = [], []
    for i in range(SAMPLES):
        text = ("%s → %s %d %s コピー" % (source, target, i, run_id)).encode()
        times.append(crossing(copy, paste, text, copies))
        texts.append(text.decode())
        time.sleep(GAP)
    report("%s_to_%s_text_ms" % (source, target), times)
    report("%s_to_%s_png_ms" % (source, target), [crossing(copy, paste, png(64, 64), copies, "image/png")])
    check_no_echo(exe, sender, receiver, before, texts)


def report(name, samples):
    print("RESULT %s=%d samples=%s" % (name, statistics.median(samples), ",".join("%d" % s for s in samples)),
          flush=True)


def scenario(exe, root, stack, copies, writer=None):
    compositor = Compositor(root)
    stack.callback(compositor.stop)
    x_server = XServer(root)
    stack.callback(x_server.stop)
    desktops = Desktops(root, compositor.display, x_server.display)
    stack.callback(desktops.stop)
    # The compositor answers clients (clearing an empty clipboard changes nothing).
    probe = subprocess.run(["wl-copy", "--clear"], env=desktops.wayland, capture_output=True, text=True,
                           timeout=ARRIVAL_LIMIT)
    if probe.returncode != 0:
        raise Skip("the compositor does not answer: %s" % probe.stderr.strip())

    w = Copy(exe, root, 12, "w", {"WAYLAND_DISPLAY": compositor.display})
    stack.callback(w.stop)
    copies.append(w)
    x = Copy(exe, root, 13, "x", {"DISPLAY": x_server.display, "QT_QPA_PLATFORM": "xcb"}, ["--show-qr"])
    stack.callback(x.stop)
    copies.append(x)

    w.wait_for(r"ready: ")
    x.wait_for(r"ready: ")
    for copy in copies:
        until("%s answers" % copy.name, lambda copy=copy: subprocess.run(
            [exe, "status", "--control-socket", copy.socket], env=copy.env, capture_output=True).returncode == 0,
            *copies)
    payload = x.wait_for(r"qr payload: (\{.*\})").group(1)
    assert "Paired with" in command(exe, w, "pair", "--qr", payload)
    w_id = json_command(exe, w, "status")["deviceId"]
    x_id = json_command(exe, x, "status")["deviceId"]
    until("both copies list each other as connected",
          lambda: any(d["deviceId"] == x_id and d["connected"] for d in json_command(exe, w, "devices")["devices"])
          and any(d["deviceId"] == w_id and d["connected"] for d in json_command(exe, x, "devices")["devices"]),
          *copies)

    # Both copies read their desktop's clipboard while they are in the background.
    for copy in copies:
        clipboard = json_command(exe, copy, "status").get("clipboard")
        assert isinstance(clipboard, dict) and clipboard.get("access") == "background", (copy.name, clipboard)
        print("%s clipboard: %s" % (copy.name, json.dumps(clipboard, ensure_ascii=False)), flush=True)

    run_id = uuid.uuid4().hex[:8]
    one_way(exe, "wayland", "x11", desktops.wl_copy, desktops.xclip_paste, w, x, copies, run_id)
    one_way(exe, "x11", "wayland", desktops.xclip_copy, desktops.wl_paste, x, w, copies, run_id)

    if writer:
        marked_copy_stays(exe, desktops, writer, copies, run_id, "x11", "ClipboardProcessRole",
                          dict(desktops.x, QT_QPA_PLATFORM="xcb"), desktops.xclip_paste, desktops.wl_paste,
                          desktops.xclip_copy)
        marked_copy_stays(exe, desktops, writer, copies, run_id, "wayland", "WaylandPasswordManagerRole",
                          desktops.wayland, desktops.wl_paste, desktops.xclip_paste, desktops.wl_copy)


def marked_copy_stays(exe, desktops, writer, copies, run_id, where, role, env, paste_here, paste_there,
                      ordinary_copy):
    """A password manager's copy on one desktop is pasteable there and goes nowhere else; the
    ordinary copy after it crosses as usual."""
    secret = ("secret %s %s hunter2" % (where, run_id)).encode()
    env = dict(env, DBUS_SESSION_BUS_ADDRESS="disabled:", ORVANTA_CLIPBOARD_ROLE="write-secret-text",
               ORVANTA_CLIPBOARD_FILE=desktops.file(secret))
    manager = subprocess.Popen([writer, "--gtest_also_run_disabled_tests", "--gtest_filter=%s.DISABLED_Run" % role],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    desktops.servers.append(manager)
    said = b""
    deadline = time.monotonic() + LIMIT
    while b"ROLE:ready" not in said and time.monotonic() < deadline:
        if select.select([manager.stdout], [], [], 0.1)[0]:
            said += os.read(manager.stdout.fileno(), 4096)
    assert b"ROLE:ready marked" in said, said
    before = [copy.received() for copy in copies]
    until("the marked copy is on the %s desktop" % where, lambda: paste_here() == secret, *copies)
    time.sleep(GAP)  # several polls of the watcher, and time for a message to cross
    assert paste_there() != secret, "the marked copy left the %s desktop" % where
    assert [copy.received() for copy in copies] == before, "a copy reported a received clipboard"
    for copy in copies:
        items = json_command(exe, copy, "clipboard", "history", "--limit", "100")["items"]
        assert not any(item.get("content") == secret.decode() for item in items), (copy.name, items)
    after = ("after the secret %s %s" % (where, run_id)).encode()
    report("%s_after_marked_copy_ms" % where, [crossing(ordinary_copy, paste_there, after, copies)])
    print("RESULT %s_marked_copy_sent=0 stored=0" % where, flush=True)


def main():
    isolate()
    # A terminating signal unwinds like a failure, so everything started here is ended.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    exe = os.path.abspath(sys.argv[1])
    writer = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if os.geteuid() == 0 and not shutil.which("setpriv"):
        missing.append("setpriv")
    if missing:
        print("skipped: %s missing (scripts/setup installs them)" % ", ".join(missing))
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory(prefix="orvanta-wayland-") as root:
        os.chmod(root, 0o700)
        copies = []
        try:
            with contextlib.ExitStack() as stack:
                scenario(exe, root, stack, copies, writer)
        except Skip as skip:
            print("skipped: %s" % skip)
            sys.exit(SKIP)
        except BaseException:
            # Everything has been ended by now, so each copy's output is complete.
            for copy in copies:
                sys.stdout.write("--- %s ---\n%s\n" % (copy.name, copy.text))
            for name in ("sway.log", "xvfb.log"):
                tail = log_tail(os.path.join(root, name))
                if tail:
                    sys.stdout.write("--- %s (last lines) ---\n%s\n" % (name, tail))
            raise
    print("wayland clipboard end-to-end: ok")


if __name__ == "__main__":
    main()
