#!/usr/bin/env python3
"""Real orvanta processes on a private LAN of network namespaces, driven as users drive them.

Usage: lan_scenarios.py path/to/orvanta

A bridge namespace with no uplink and one namespace per device (veth pairs), so no sweep or
multicast ever reaches a real network. Device a is windowed, on an Xvfb of its own; b and c run
headless (b with an Xvfb of its own, so that it has a clipboard; c without a display). Each
scenario prints its timing; the figures end with RESULT lines.

Exits 0 when every scenario passes, 1 on a failure, 77 (skip) where namespaces, Xvfb or the
tools cannot be had. Every namespace, display and process made here is removed on every exit.
"""

import hashlib
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
# Where the windowed instance's controls are (window at the top left of the display, 480 px wide).
SKIP_ONBOARDING = (428, 40)
HOME_SHOW_QR = (124, 362)   # home screen without paired devices
BACK = (24, 28)
HOME_DEVICES = (240, 654)   # home's デバイス管理 with two paired devices
DEVICES_FIRST_SWITCH = (370, 88)
DEVICES_ROW = 64
APPROVE = (400, 538)        # the PIN approval dialog's approve button
SUBNET = "10.205.0"
TAG = "orve%d" % os.getpid()
# Every wait is this many times longer: sanitizer builds run several times slower.
WAIT_SCALE = float(os.environ.get("ORVANTA_TEST_WAIT_SCALE", "1"))


def log(text):
    print(text, flush=True)


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def run(args, check=True, timeout=60, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise Failure("%s exited %d: %s" % (" ".join(args), result.returncode, result.stderr.strip()))
    return result


def wait_for(what, predicate, timeout, step=0.05):
    """Polls predicate until it returns a true value; returns (value, seconds waited)."""
    timeout *= WAIT_SCALE
    start = time.monotonic()
    while True:
        value = predicate()
        if value:
            return value, time.monotonic() - start
        if time.monotonic() - start > timeout:
            raise Failure("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(step)


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return digest.hexdigest()
            digest.update(block)


def tree_digests(root):
    """Relative path -> digest of every file under root."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = file_digest(path)
    return found


def remove_namespace(name):
    """Ends every process still in the namespace, then removes it."""
    pids = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True).stdout
    for pid in pids.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass
    subprocess.run(["ip", "netns", "del", name], capture_output=True)


class Lan:
    """The bridge and one namespace per device, removed on close."""

    def __init__(self, count):
        self.namespaces = []
        if os.geteuid() != 0:
            raise Skip("network namespaces need root")
        if shutil.which("ip") is None:
            raise Skip("iproute2 is missing")
        self.clean_stale()
        bridge = TAG + "-br"
        if subprocess.run(["ip", "netns", "add", bridge], capture_output=True).returncode != 0:
            raise Skip("cannot make network namespaces here")
        self.namespaces.append(bridge)
        run(["ip", "-n", bridge, "link", "set", "lo", "up"])
        run(["ip", "-n", bridge, "link", "add", "br0", "type", "bridge"])
        subprocess.run(["ip", "netns", "exec", bridge, "sh", "-c",
                        "echo 0 > /sys/class/net/br0/bridge/multicast_snooping"], capture_output=True)
        run(["ip", "-n", bridge, "link", "set", "br0", "up"])
        for i in range(1, count + 1):
            ns = self.ns(i)
            run(["ip", "netns", "add", ns])
            self.namespaces.append(ns)
            run(["ip", "link", "add", "h%d" % i, "netns", ns, "type", "veth", "peer", "name", "p%d" % i,
                 "netns", bridge])
            run(["ip", "-n", bridge, "link", "set", "p%d" % i, "master", "br0"])
            run(["ip", "-n", bridge, "link", "set", "p%d" % i, "up"])
            run(["ip", "-n", ns, "addr", "add", "%s/24" % self.address(i), "dev", "h%d" % i])
            run(["ip", "-n", ns, "link", "set", "lo", "up"])
            run(["ip", "-n", ns, "link", "set", "h%d" % i, "up"])
            run(["ip", "-n", ns, "link", "set", "h%d" % i, "multicast", "on"])
            run(["ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", "h%d" % i])

    @staticmethod
    def clean_stale():
        # Namespaces of an earlier run that was killed outright: their owner is gone.
        listing = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
        for line in listing.splitlines():
            name = line.split()[0] if line.split() else ""
            match = re.match(r"^orve(\d+)-", name)
            if not match:
                continue
            try:
                os.kill(int(match.group(1)), 0)
                continue
            except OSError:
                pass
            remove_namespace(name)

    @staticmethod
    def ns(i):
        return "%s-%d" % (TAG, i)

    @staticmethod
    def address(i):
        return "%s.%d" % (SUBNET, i + 1)

    def set_link(self, i, up):
        run(["ip", "-n", self.ns(i), "link", "set", "h%d" % i, "up" if up else "down"])

    def block_mdns(self, i):
        # Drops every mDNS packet into and out of device i, so it finds and is found only by the sweep.
        ns = self.ns(i)
        run(["ip", "netns", "exec", ns, "nft", "add", "table", "inet", "orve"])
        for chain, hook in (("in", "input"), ("out", "output")):
            run(["ip", "netns", "exec", ns, "nft", "add", "chain", "inet", "orve", chain,
                 "{ type filter hook %s priority 0; }" % hook])
            run(["ip", "netns", "exec", ns, "nft", "add", "rule", "inet", "orve", chain, "udp", "dport", "5353", "drop"])

    def unblock_mdns(self, i):
        subprocess.run(["ip", "netns", "exec", self.ns(i), "nft", "delete", "table", "inet", "orve"],
                       capture_output=True)

    def close(self):
        for ns in reversed(self.namespaces):
            remove_namespace(ns)
        self.namespaces = []


class Display:
    """An Xvfb of its own inside a namespace."""

    def __init__(self, lan, i, number):
        self.lan, self.i, self.number = lan, i, number
        self.name = ":%d" % number
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", lan.ns(i), "Xvfb", self.name, "-screen", "0", "1000x1100x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("Xvfb %s" % self.name, lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), 10)

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def tool(self, *args, data=None):
        return subprocess.run(["ip", "netns", "exec", self.lan.ns(self.i)] + list(args), env=self.env(),
                              input=data, capture_output=True, timeout=30)

    def set_clipboard(self, data, mime):
        # xclip stays until another owner takes the selection; it must not hold our pipe.
        subprocess.Popen(["ip", "netns", "exec", self.lan.ns(self.i), "xclip", "-selection", "clipboard",
                          "-t", mime, "-i"], env=self.env(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).communicate(data, timeout=10)

    def clipboard(self, mime="UTF8_STRING"):
        result = self.tool("xclip", "-selection", "clipboard", "-t", mime, "-o")
        return result.stdout if result.returncode == 0 else None

    def screenshot(self, path):
        shot = self.tool("sh", "-c", "xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng")
        with open(path, "wb") as f:
            f.write(shot.stdout)

    def click(self, x, y):
        self.tool("xdotool", "mousemove", str(x), str(y), "click", "1")

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Instance:
    """One orvanta process in device i's namespace, its terminal a pseudo-terminal we read and answer."""

    def __init__(self, lan, binary, work, i, name, display=None, windowed=False, extra=()):
        self.lan, self.binary, self.i, self.name = lan, binary, i, name
        self.display, self.windowed, self.extra = display, windowed, list(extra)
        self.data = os.path.join(work, "data-" + name)
        self.socket = os.path.join(work, "ctl-" + name)
        self.runtime = os.path.join(work, "run-" + name)
        self.home = os.path.join(work, "home-" + name)
        for folder in (self.data, self.runtime, self.home):
            os.makedirs(folder, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.process = None
        self.output = ""
        self.lock = threading.Lock()
        self.reader = None

    def env(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=self.home, DBUS_SESSION_BUS_ADDRESS="disabled:",
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        env.pop("DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)
        if self.display:
            env["DISPLAY"] = self.display.name
            env["QT_QPA_PLATFORM"] = "xcb"
        return env

    def downloads_folder(self):
        # The platform's download folder under this instance's own home (no user-dirs file there).
        folder = os.path.join(self.home, "Downloads")
        os.makedirs(folder, exist_ok=True)
        return folder

    def start(self):
        args = ["ip", "netns", "exec", self.lan.ns(self.i), "unshare", "-u", "sh", "-c",
                'hostname "$0"; exec "$@"', self.name, self.binary,
                "--data-dir", self.data, "--control-socket", self.socket]
        if not self.windowed:
            args.append("--headless")
        # A cut link is noticed after three silent heartbeats: keep that short for the cut-link scenario.
        args += ["--heartbeat-ms", "500"] + self.extra
        master, slave = pty.openpty()
        self.process = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, env=self.env(),
                                        start_new_session=True)
        os.close(slave)
        self.master = master
        self.output = ""
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.started_at = time.monotonic()

    def read(self):
        while True:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.2)
                if not ready:
                    if self.process.poll() is not None:
                        return
                    continue
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.output += chunk.decode("utf-8", "replace")

    def text(self):
        with self.lock:
            return self.output

    def wait_output(self, pattern, timeout, since=0):
        regex = re.compile(pattern, re.M)
        match, waited = wait_for("%s to print /%s/" % (self.name, pattern),
                                 lambda: regex.search(self.text(), since), timeout)
        return match, waited

    def answer(self, text):
        os.write(self.master, (text + "\n").encode())

    def control(self, *args, timeout=120, check=True):
        """Runs `orvanta <args>` against this instance's socket (from its namespace)."""
        command = ["ip", "netns", "exec", self.lan.ns(self.i), self.binary] + list(args[:1]) + [
            "--control-socket", self.socket] + list(args[1:])
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout * WAIT_SCALE,
                                env=self.env())
        if check and result.returncode != 0:
            raise Failure("%s: orvanta %s exited %d: %s%s" % (self.name, " ".join(args), result.returncode,
                                                              result.stdout, result.stderr))
        return result

    def json(self, *args):
        return json.loads(self.control(*(list(args) + ["--json"])).stdout)

    def paired(self):
        return {d["deviceName"]: d for d in self.json("devices")["devices"]}

    def nearby(self):
        return {d["deviceName"]: d for d in self.json("nearby")["devices"]}

    def wait_ready(self, timeout=20):
        wait_for("%s's control socket" % self.name,
                 lambda: self.control("status", check=False).returncode == 0, timeout, step=0.05)
        self.ready_at = time.monotonic()

    def stop(self, sig=signal.SIGTERM, timeout=15):
        if self.process is None or self.process.poll() is not None:
            return self.process.returncode if self.process else None
        os.killpg(self.process.pid, sig)
        try:
            return self.process.wait(timeout * WAIT_SCALE)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            raise Failure("%s did not end within %d s of signal %d" % (self.name, timeout, sig))
        finally:
            try:
                os.close(self.master)
            except OSError:
                pass


class Scenarios:
    def __init__(self, binary):
        self.binary = binary
        self.work = tempfile.mkdtemp(prefix="orvanta-e2e.")
        self.lan = None
        self.displays = []
        self.instances = []
        self.results = []
        self.failures = 0

    def close(self):
        for instance in self.instances:
            try:
                instance.stop(signal.SIGKILL, 5)
            except Exception:
                pass
        for display in self.displays:
            display.close()
        if self.lan:
            self.lan.close()
        if os.environ.get("ORVANTA_E2E_KEEP"):
            log("work folder kept: " + self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def result(self, key, value):
        self.results.append("RESULT %s=%s" % (key, value))

    def scenario(self, title, body):
        start = time.monotonic()
        try:
            body()
            log("PASS: %s (%.2f s)" % (title, time.monotonic() - start))
            return True
        except Failure as failure:
            self.failures += 1
            log("FAIL: %s (%.2f s): %s" % (title, time.monotonic() - start, failure))
            for instance in self.instances:
                tail = instance.text()[-3000:]
                log("---- %s's terminal (last lines) ----\n%s" % (instance.name, tail))
            return False

    def setup(self):
        for tool in ("Xvfb", "xclip", "xdotool", "xwd", "pnmtopng", "zbarimg", "nft"):
            if shutil.which(tool) is None:
                raise Skip("%s is missing (scripts/setup installs it)" % tool)
        self.lan = Lan(3)
        base = 40 + os.getpid() % 50
        self.displays = [Display(self.lan, 1, base), Display(self.lan, 2, base + 1)]
        self.a = Instance(self.lan, self.binary, self.work, 1, "deva", display=self.displays[0], windowed=True)
        self.b = Instance(self.lan, self.binary, self.work, 2, "devb", display=self.displays[1],
                          extra=["--accept-from-paired"])
        self.c = Instance(self.lan, self.binary, self.work, 3, "devc")
        self.instances = [self.a, self.b, self.c]

    # 1. Discovery: by mDNS within 3 s of start; with mDNS blocked, by the sweep.
    def discovery(self):
        self.lan.block_mdns(3)
        for instance in self.instances:
            instance.start()
        for instance in self.instances:
            instance.wait_ready()
        started = max(self.a.started_at, self.b.started_at)
        ready = max(self.a.ready_at, self.b.ready_at)
        wait_for("deva and devb to list each other nearby",
                 lambda: "devb" in self.a.nearby() and "deva" in self.b.nearby(), 10, step=0.05)
        seen = time.monotonic()
        log("  mDNS: deva and devb list each other %.2f s after the later one started, %.2f s after it was ready"
            % (seen - started, seen - ready))
        if seen - ready > 3.0 * WAIT_SCALE:
            raise Failure("mDNS discovery took %.2f s from start-up (at most %g s)" % (seen - ready, 3.0 * WAIT_SCALE))
        self.result("discovery_mdns_s", "%.2f" % (seen - ready))
        _, ac = wait_for("deva to list devc (sweep only)", lambda: "devc" in self.a.nearby(), 40, step=0.2)
        swept = time.monotonic() - self.c.started_at
        log("  sweep: deva lists devc %.2f s after devc started (its mDNS dropped)" % swept)
        self.result("discovery_sweep_s", "%.2f" % swept)
        self.lan.unblock_mdns(3)

    # 2. PIN pairing between two headless instances, approved on the other's terminal.
    def pin_pairing(self):
        mark = len(self.b.text())
        start = time.monotonic()
        pairing = self.command(self.c, "pair", "devb")
        question, _ = self.b.wait_output(r"code (\d{6})", 15, mark)
        self.b.wait_output(r"\[y/n\]", 5, mark)
        self.b.answer("y")
        status, out = pairing.finish(30)
        if status != 0:
            raise Failure("orvanta pair exited %d: %s" % (status, out))
        if question.group(1) not in out:
            raise Failure("the requester printed no matching code (%s): %s" % (question.group(1), out))
        elapsed = time.monotonic() - start
        wait_for("devb and devc connected both ways",
                 lambda: self.b.paired().get("devc", {}).get("connected")
                 and self.c.paired().get("devb", {}).get("connected"), 10)
        log("  paired in %.2f s (including answering the question)" % elapsed)
        self.result("pin_pairing_s", "%.2f" % elapsed)

    # 3. QR pairing: the windowed instance's QR screen, photographed and decoded; devb pairs from it.
    #    Then devc asks deva by PIN and the user approves on deva's window.
    def qr_pairing(self):
        display = self.displays[0]
        display.click(*SKIP_ONBOARDING)
        time.sleep(1)
        display.click(*HOME_SHOW_QR)
        payload = self.read_qr(display)
        start = time.monotonic()
        self.b.control("pair", "--qr", payload, timeout=30)
        wait_for("devb connected to deva",
                 lambda: self.b.paired().get("deva", {}).get("connected")
                 and self.a.paired().get("devb", {}).get("connected"), 10)
        elapsed = time.monotonic() - start
        log("  devb paired from deva's QR code in %.2f s" % elapsed)
        self.result("qr_pairing_s", "%.2f" % elapsed)
        display.click(*BACK)

        start = time.monotonic()
        pairing = self.command(self.c, "pair", "deva")
        code, _ = wait_for("the code from orvanta pair", pairing.code, 15)
        time.sleep(1)  # the approval dialog opens as the code is printed
        shot = os.path.join(self.work, "approval.png")
        display.screenshot(shot)
        display.click(*APPROVE)
        status, out = pairing.finish(30)
        if status != 0:
            raise Failure("orvanta pair deva exited %d: %s (the window: %s)" % (status, out, shot))
        wait_for("devc connected to deva",
                 lambda: self.c.paired().get("deva", {}).get("connected")
                 and self.a.paired().get("devc", {}).get("connected"), 10)
        log("  devc paired with deva by PIN %s, approved on deva's window, in %.2f s"
            % (code, time.monotonic() - start))

    def read_qr(self, display):
        shot = os.path.join(self.work, "qr.png")

        def decode():
            display.screenshot(shot)
            result = subprocess.run(["zbarimg", "--quiet", "--raw", shot], capture_output=True, text=True)
            return result.stdout.strip() if result.returncode == 0 else None

        payload, waited = wait_for("a QR code on deva's screen", decode, 15, step=0.3)
        log("  QR decoded from a screenshot after %.2f s: %d characters" % (waited, len(payload)))
        return payload

    # 4. Clipboard: text, a link and a PNG from the windowed display to the peer; text back.
    def clipboard(self):
        a_display, b_display = self.displays
        cases = [
            (b"e2e text \xe3\x81\x82 %d" % os.getpid(), "UTF8_STRING", "text"),
            (b"https://example.com/e2e/%d" % os.getpid(), "UTF8_STRING", "url"),
            (tiny_png(), "image/png", "image"),
        ]
        for data, mime, kind in cases:
            start = time.monotonic()
            a_display.set_clipboard(data, mime)
            wait_for("devb's clipboard to hold the %s" % kind,
                              lambda: b_display.clipboard(mime) == data, 15, step=0.2)
            elapsed = time.monotonic() - start
            for instance in (self.a, self.b):
                wait_for("the %s in %s's history" % (kind, instance.name),
                         lambda: any(row.get("type") == kind
                                     and (kind == "image" or row.get("content") == data.decode())
                                     for row in history_rows(instance)), 5, step=0.2)
            log("  %s: on devb's display after %.2f s, in both histories" % (kind, elapsed))
            self.result("clipboard_%s_s" % kind, "%.2f" % elapsed)
        back = b"from devb %d" % os.getpid()
        start = time.monotonic()
        b_display.set_clipboard(back, "UTF8_STRING")
        wait_for("deva's display to hold devb's text", lambda: a_display.clipboard() == back, 15, step=0.2)
        log("  text from devb on deva's display after %.2f s" % (time.monotonic() - start))

    # 5. Transfers: a big file and a folder to two peers at once; a cut link; a refusal.
    def transfer(self):
        big = os.path.join(self.work, "big.bin")
        size = int(os.environ.get("ORVANTA_E2E_BIG_MB", "500")) * 1000 * 1000
        write_random(big, size)
        folder = os.path.join(self.work, "album")
        for rel, length in (("a.txt", 1000), ("sub/b.bin", 200000), ("sub/deeper/c.bin", 3), ("empty.txt", 0)):
            path = os.path.join(folder, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write_random(path, length)
        start = time.monotonic()
        sender = self.send_async(self.a, ["devb", "devc"], [big, folder])
        # devc asks on its terminal; devb accepts paired devices by itself.
        self.c.wait_output(r"\[y/n\]", 20, self.c_mark)
        self.c.answer("y")
        self.c_mark = len(self.c.text())
        status, out = sender.finish(240)
        elapsed = time.monotonic() - start
        if status != 0:
            raise Failure("send to two peers exited %d: %s" % (status, out))
        for peer in (self.b, self.c):
            self.check_received(peer, big)
            self.check_received_folder(peer, folder)
        rate = 2 * size / elapsed / 1e6
        log("  %d MB and a folder to two peers in %.2f s: %.0f MB/s in all" % (size // 1000000, elapsed, rate))
        self.result("transfer_two_peers_mbps", "%.0f" % rate)

        # One peer, then the same with the link cut in the middle: the transfer resumes to the same bytes.
        shutil.rmtree(self.b.downloads_folder())
        start = time.monotonic()
        status, out = self.send_async(self.a, ["devb"], [big]).finish(240)
        elapsed = time.monotonic() - start
        if status != 0:
            raise Failure("send to one peer exited %d: %s" % (status, out))
        self.check_received(self.b, big)
        log("  %d MB to one peer in %.2f s: %.0f MB/s" % (size // 1000000, elapsed, size / elapsed / 1e6))
        self.result("transfer_one_peer_mbps", "%.0f" % (size / elapsed / 1e6))
        shutil.rmtree(self.b.downloads_folder())
        mark = len(self.b.text())
        start = time.monotonic()
        sender = self.send_async(self.a, ["devb"], [big])
        part = lambda: [n for n in os.listdir(self.b.downloads_folder()) if n.endswith(".part")]

        def halfway():
            names = part()
            return names and os.path.getsize(os.path.join(self.b.downloads_folder(), names[0])) > size // 3
        wait_for("devb's .part to pass a third", halfway, 60, step=0.02)
        self.lan.set_link(2, False)
        time.sleep(float(os.environ.get("ORVANTA_E2E_CUT_S", "4")))
        # What devb holds once the link is down is what the resumed send must continue from: a
        # .part that shrinks, or one started afresh, means the file was sent again from the start.
        held = {n: os.path.getsize(os.path.join(self.b.downloads_folder(), n)) for n in part()}
        self.lan.set_link(2, True)
        smallest = dict(held)
        while sender.process.poll() is None:
            for name in part():
                try:
                    now = os.path.getsize(os.path.join(self.b.downloads_folder(), name))
                except FileNotFoundError:
                    continue  # renamed to its final name meanwhile
                smallest[name] = min(smallest.get(name, now), now)
            time.sleep(0.01)
        status, out = sender.finish(240)
        restarted = [n for n in smallest if n not in held or smallest[n] < held[n]]
        if restarted:
            raise Failure("the cut send started again from the beginning (%s; devb held %s)" % (smallest, held))
        elapsed = time.monotonic() - start
        if status != 0:
            raise Failure("the cut send exited %d: %s" % (status, out))
        log("  the cut send's last lines: " + " | ".join(out.strip().splitlines()[-3:]))
        self.check_received(self.b, big)
        if "disconnected: deva" not in self.b.text()[mark:]:
            raise Failure("devb never noticed the cut link, so nothing was resumed")
        if part():
            raise Failure("a .part is left on devb: %s" % part())
        log("  one peer with a cut link: resumed from devb's %s bytes, byte-identical after %.2f s"
            % (", ".join(str(v) for v in held.values()), elapsed))
        self.result("transfer_one_peer_cut_s", "%.2f" % elapsed)
        wait_for("devb's link to come back", lambda: self.a.paired().get("devb", {}).get("connected"), 30)

        # A refusal on the other side: the sender names it and exits 1.
        small = os.path.join(self.work, "refused.txt")
        write_random(small, 100)
        sender = self.send_async(self.a, ["devc"], [small])
        self.c.wait_output(r"\[y/n\]", 20, self.c_mark)
        self.c.answer("n")
        self.c_mark = len(self.c.text())
        status, out = sender.finish(60)
        if status != 1 or "refused by the user" not in out:
            raise Failure("a refused send ended %d: %s" % (status, out))
        log("  refused on devc: the sender says refused by the user and exits %d" % status)

    def command(self, instance, *args):
        return Command(["ip", "netns", "exec", self.lan.ns(instance.i), self.binary, args[0],
                        "--control-socket", instance.socket] + list(args[1:]), instance.env())

    def send_async(self, instance, targets, paths):
        return self.command(instance, "send", *(targets + ["--"] + paths))

    def check_received(self, peer, source):
        path = os.path.join(peer.downloads_folder(), os.path.basename(source))
        # The sender is done once its last chunk and completion are sent; the receiver may still
        # be writing the tail (by far in a sanitizer build).
        try:
            wait_for("%s's %s" % (peer.name, os.path.basename(source)), lambda: os.path.exists(path), 10, step=0.1)
        except Failure:
            raise Failure("%s has no %s (has %s)" % (peer.name, path, os.listdir(peer.downloads_folder())))
        if file_digest(path) != file_digest(source):
            raise Failure("%s's copy of %s differs" % (peer.name, os.path.basename(source)))

    def check_received_folder(self, peer, source):
        # A folder arrives as the ZIP archive it was packed into.
        archive = os.path.join(peer.downloads_folder(), os.path.basename(source) + ".zip")
        try:
            wait_for("%s's %s" % (peer.name, os.path.basename(archive)), lambda: os.path.exists(archive), 10, step=0.1)
        except Failure:
            raise Failure("%s has no %s (has %s)" % (peer.name, archive, os.listdir(peer.downloads_folder())))
        import zipfile
        with zipfile.ZipFile(archive) as z:
            if z.testzip() is not None:
                raise Failure("%s's archive is damaged" % peer.name)
            got = {}
            for info in z.infolist():
                if not info.is_dir():
                    got[info.filename.split("/", 1)[1] if "/" in info.filename else info.filename] = \
                        hashlib.sha256(z.read(info)).hexdigest()
        if got != tree_digests(source):
            raise Failure("%s's archive holds %s, expected %s" % (peer.name, sorted(got), sorted(tree_digests(source))))

    # Trusted devices: on deva's device list both peers get "確認なしで受信" from the keyboard; a file
    # from devc is then saved on deva with no receive dialog (which would hold it until answered).
    def trusted_device(self):
        display = self.displays[0]
        display.tool("xdotool", "mousemove", "240", "700")  # the pointer over the window: keys reach it
        display.tool("xdotool", "key", "Escape")  # home, wherever the window was
        time.sleep(0.5)
        display.screenshot(os.path.join(self.work, "trusted-home.png"))
        display.click(*HOME_DEVICES)
        time.sleep(0.8)
        display.click(*DEVICES_FIRST_SWITCH)
        display.click(DEVICES_FIRST_SWITCH[0], DEVICES_FIRST_SWITCH[1] + DEVICES_ROW)
        time.sleep(0.5)
        display.screenshot(os.path.join(self.work, "trusted-switches.png"))
        display.tool("xdotool", "key", "Escape")
        small = os.path.join(self.work, "from-trusted.txt")
        write_random(small, 5000)
        start = time.monotonic()
        status, out = self.send_async(self.c, ["deva"], [small]).finish(60)
        if status != 0:
            raise Failure("devc's send to deva, trusted there, ended %d: %s (deva's switches: %s)"
                          % (status, out, os.path.join(self.work, "trusted-switches.png")))
        self.check_received(self.a, small)
        time.sleep(0.3)
        display.screenshot(os.path.join(self.work, "trusted-received.png"))
        log("  devc -> deva saved without a prompt in %.2f s (screens: trusted-*.png)" % (time.monotonic() - start))

    # 6. Restart: SIGKILL, start again; the link comes back by itself and the stores open.
    def restart(self):
        self.b.stop(signal.SIGKILL)
        start = time.monotonic()
        self.b.start()
        self.b.wait_ready()
        _, waited = wait_for("deva and devb connected again",
                             lambda: self.a.paired().get("devb", {}).get("connected")
                             and self.b.paired().get("deva", {}).get("connected"), 60, step=0.1)
        elapsed = time.monotonic() - start
        copy = os.path.join(self.work, "store-copy")
        shutil.copytree(self.a.data, copy)
        check = run([self.binary, "--check-store", "--data-dir", copy], check=False)
        if check.returncode != 0:
            raise Failure("deva's store does not open: %s" % check.stderr)
        log("  devb killed and started: linked again after %.2f s; deva's store opens" % elapsed)
        self.result("reconnect_after_kill_s", "%.2f" % elapsed)

    # 7. A transfer survives a restart of either side: SIGKILL at a quarter of a large file, start
    #    the killed copy again; the file completes byte-identical from where the receiver was.
    def transfer_restarts(self):
        size = int(os.environ.get("ORVANTA_E2E_RESTART_MB", "200")) * 1000 * 1000
        source = os.path.join(self.work, "restart.bin")
        write_random(source, size)
        downloads = self.b.downloads_folder()
        target = os.path.join(downloads, os.path.basename(source))

        def parts():
            return [n for n in os.listdir(downloads) if n.endswith(".part")]

        def part_size():
            names = parts()
            try:
                return os.path.getsize(os.path.join(downloads, names[0])) if names else None
            except FileNotFoundError:
                return None

        for victim, sender in ((self.b, self.a), (self.c, self.c)):
            role = "receiver" if victim is self.b else "sender"
            if os.path.exists(target):
                os.remove(target)
            wait_for("%s and devb linked" % sender.name,
                     lambda: sender.paired().get("devb", {}).get("connected"), 30, step=0.1)
            sending = self.send_async(sender, ["devb"], [source])
            wait_for("devb's .part to pass a quarter", lambda: (part_size() or 0) > size // 4, 60, step=0.01)
            victim.stop(signal.SIGKILL)
            killed = time.monotonic()
            if victim is self.c:
                time.sleep(0.2)  # devb's writer hands the last chunks it read to the disk
            held = part_size() or 0
            victim.start()
            victim.wait_ready()
            if victim is self.c:
                self.c_mark = 0
            smallest = held
            # A .part that shrinks, or one started afresh, means the file was sent again from the start.
            while not os.path.exists(target):
                now = part_size()
                if now is not None:
                    smallest = min(smallest, now)
                if time.monotonic() - killed > 90 * WAIT_SCALE:
                    raise Failure("%s killed: devb has no %s after 90 s (.part: %s of %d bytes)"
                                  % (role, os.path.basename(target), part_size(), size))
                time.sleep(0.01)
            elapsed = time.monotonic() - killed
            if smallest < held:
                raise Failure("%s killed: the file started again below devb's %d bytes (%d)" % (role, held, smallest))
            if file_digest(target) != file_digest(source):
                raise Failure("%s killed: devb's copy differs" % role)
            if parts():
                raise Failure("%s killed: a .part is left on devb: %s" % (role, parts()))
            try:
                status, out = sending.finish(20)
                said = out.strip().splitlines()[-1] if out.strip() else ""
            except Failure as failure:
                status, said = None, str(failure)
            log("  %s killed at %d of %d bytes: complete and byte-identical %.2f s after the kill, no .part left"
                " (the send command: exit %s, %s)" % (role, held, size, elapsed, status, said))
            self.result("transfer_%s_killed_s" % role, "%.2f" % elapsed)
            self.result("transfer_%s_killed_resumed_at" % role, "%d" % held)
        os.remove(target)

    # 8. Unpair: the other side's reconnection is refused; it shows the device as not connected.
    def unpair(self):
        self.a.control("unpair", "devb")
        if "devb" in self.a.paired():
            raise Failure("deva still lists devb after unpair")
        wait_for("devb to show deva as not connected",
                 lambda: not self.b.paired().get("deva", {}).get("connected", True), 20, step=0.2)
        # devb tries again on its schedule (restart it to try at once); deva refuses every attempt.
        self.b.stop(signal.SIGTERM)
        self.b.start()
        self.b.wait_ready()
        time.sleep(3)
        if self.b.paired().get("deva", {}).get("connected"):
            raise Failure("devb reconnected to deva after unpair")
        if "devb" in self.a.paired():
            raise Failure("deva lists devb again")
        log("  devb's reconnection refused; devb shows deva not connected")

    def main(self):
        self.setup()
        self.c_mark = 0
        steps = [("discovery", self.discovery), ("PIN pairing", self.pin_pairing),
                 ("QR pairing", self.qr_pairing), ("clipboard", self.clipboard),
                 ("transfers", self.transfer), ("trusted device", self.trusted_device),
                 ("restart", self.restart),
                 ("transfer restarts", self.transfer_restarts), ("unpair", self.unpair)]
        start = time.monotonic()
        for title, body in steps:
            if not self.scenario(title, body):
                break
        log("total %.1f s" % (time.monotonic() - start))
        for line in self.results:
            log(line)
        return 1 if self.failures else 0


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            block = os.urandom(min(left, 1 << 22))
            f.write(block)
            left -= len(block)


def tiny_png():
    import struct
    import zlib

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    raw = b"".join(b"\x00" + b"".join(bytes([x * 30 % 256, y * 30 % 256, 128]) for x in range(8)) for y in range(8))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Command:
    """A control command running in the background; its output is collected as it comes."""

    def __init__(self, args, env):
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.output = b""
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for chunk in iter(lambda: self.process.stdout.read1(65536), b""):
            self.output += chunk

    def text(self):
        return self.output.decode("utf-8", "replace")

    def code(self):
        match = re.search(r"\b(\d{6})\b", self.text())
        return match.group(1) if match else None

    def finish(self, timeout):
        try:
            self.process.wait(timeout * WAIT_SCALE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("a command did not end within %d s: %s" % (timeout, self.text()))
        self.reader.join(5)
        return self.process.returncode, self.text()


def history_rows(instance):
    return instance.json("clipboard", "history")["items"]


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: lan_scenarios.py path/to/orvanta", file=sys.stderr)
        sys.exit(2)
    scenarios = Scenarios(os.path.abspath(sys.argv[1]))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        sys.exit(scenarios.main())
    except Skip as skip:
        print("SKIP: %s" % skip)
        sys.exit(SKIP)
    except Failure as failure:
        print("FAIL: %s" % failure)
        sys.exit(1)
    finally:
        scenarios.close()
