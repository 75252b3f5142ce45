#!/usr/bin/env python3
"""Two headless copies on loopback addresses, driven with the control commands.

Pairs them with `orvanta pair` (the approval answered on the other copy's terminal), sends a
folder and two files with `orvanta send`, checks the received bytes, sends 2,000 paths at once,
interrupts a large send with Ctrl-C, restarts the receiver without its state in the middle of
a send, unpairs, and checks that the other copy can no longer reach this one; a third copy pairs
from the QR text and answers two concurrent sends on its terminal. Every process stays on
loopback: no mDNS, a fake interface list of 127.0.0.X/24, its own listening address and ports
that are not the defaults.

Usage: control_commands.py <path to orvanta>
"""

import json
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from isolation import isolate

LINK_PORT = 47335
DISCOVERY_PORT = 47336
LIMIT = 60.0  # an upper bound for each wait, never a sleep


class Copy:
    """One headless copy on a pseudo-terminal, its output collected line by line."""

    def __init__(self, exe, root, number, name, extra=(), accept_from_paired=True):
        self.name = name
        self.home = os.path.join(root, name)
        self.data = os.path.join(self.home, "data")
        self.socket = os.path.join(root, name + ".sock")
        self.address = "127.0.0.%d" % number
        os.makedirs(self.data)
        self.exe = exe
        self.extra = list(extra) + (["--accept-from-paired"] if accept_from_paired else [])
        env = dict(os.environ)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "QT_QPA_PLATFORM": "offscreen", "DBUS_SESSION_BUS_ADDRESS": "disabled:",
                    "ORVANTA_DATA_DIR": self.data})
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        self.start()

    def start(self):
        master, slave = pty.openpty()
        self.master = master
        self.process = subprocess.Popen(
            [self.exe, "--headless", "--data-dir", self.data, "--control-socket", self.socket,
             "--listen-address", self.address, "--port", str(LINK_PORT), "--peer-port", str(LINK_PORT),
             "--discovery-port", str(DISCOVERY_PORT), "--no-mdns", "--interfaces", self.address + "/24",
             *self.extra],
            stdin=slave, stdout=slave, stderr=slave, env=self.env, start_new_session=True)
        os.close(slave)
        self.text = ""

    def kill(self):
        """Ends the copy at once, as a crash or a power cut would; what it printed is kept in `earlier`."""
        self.process.kill()
        self.process.wait()
        self.read(0)
        os.close(self.master)
        self.earlier = getattr(self, "earlier", "") + self.text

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

    def answer(self, text):
        os.write(self.master, text.encode())

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        os.close(self.master)


def command(exe, copy, *args, expect=0):
    """Runs `orvanta <args>` against `copy`; checks its exit status and returns its output."""
    # The socket option goes right after the command word: `send` takes files after "--".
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


def pair(exe, a, b, b_id):
    """`orvanta pair` on A; the code it prints is approved on B's terminal."""
    pairing = subprocess.Popen([exe, "pair", b_id[:8], "--control-socket", a.socket], env=a.env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    code = None
    deadline = time.monotonic() + LIMIT
    out = ""
    while code is None and time.monotonic() < deadline and pairing.poll() is None:
        ready, _, _ = select.select([pairing.stdout], [], [], 0.1)
        if ready:
            line = pairing.stdout.readline()
            out += line
            found = re.search(r"Code: (\d{6})", line)
            if found:
                code = found.group(1)
        b.read(0.01)
    assert code, "pair printed no code: %s %s" % (out, pairing.stderr.read() if pairing.poll() is not None else "")
    b.wait_for(r"pairing request: .* code %s" % code)
    b.wait_for(r"\[y/n\]")
    b.answer("y\n")
    rest, err = pairing.communicate(timeout=LIMIT)
    assert pairing.returncode == 0, "pair exited %d: %s%s %s" % (pairing.returncode, out, rest, err)
    assert "Paired with" in rest, rest


def make_files(root):
    folder = os.path.join(root, "outbox", "album")
    os.makedirs(os.path.join(folder, "inner"))
    contents = {
        os.path.join("album", "one.txt"): b"first file\n",
        os.path.join("album", "inner", "two.bin"): bytes(range(256)) * 300,
    }
    for relative, data in contents.items():
        with open(os.path.join(root, "outbox", relative), "wb") as f:
            f.write(data)
    files = {"notes.txt": "ノート\n".encode() * 1000, "blob.bin": os.urandom(300 * 1024)}
    for name, data in files.items():
        with open(os.path.join(root, "outbox", name), "wb") as f:
            f.write(data)
    return folder, contents, files


def part_files(folder):
    return [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names if n.endswith(".part")]


class SendRun:
    """`orvanta send` running in the background; its output is collected by threads, so that
    neither it nor the copies (read meanwhile) ever block on a full pipe or terminal."""

    def __init__(self, exe, copy, *args):
        self.process = subprocess.Popen([exe, "send", "--control-socket", copy.socket, *args], env=copy.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out = ""
        self.err = ""
        self.readers = [threading.Thread(target=self._collect, args=(stream, name), daemon=True)
                        for stream, name in ((self.process.stdout, "out"), (self.process.stderr, "err"))]
        for reader in self.readers:
            reader.start()

    def _collect(self, stream, name):
        for line in stream:
            setattr(self, name, getattr(self, name) + line)

    def wait_for_percent(self, percent, *copies):
        """Until this command's transfer has reached `percent`."""
        def reached():
            assert self.process.poll() is None, "send ended before %d%%: %s %s" % (percent, self.out, self.err)
            return any(int(p) >= percent for p in re.findall(r"sending .*: (\d+)%", self.out))
        until("send reaches %d%%" % percent, reached, *copies)

    def finish(self, *copies):
        """Waits for the command's end (reading the copies meanwhile); its exit status."""
        try:
            until("send ends", lambda: self.process.poll() is not None, *copies)
        finally:
            if self.process.poll() is None:
                self.process.kill()
            self.process.wait()
            for reader in self.readers:
                reader.join()
        return self.process.returncode


def saved_paths(copy):
    return [m.group(1).strip() for m in re.finditer(r"saved: \S+ (.+)", copy.text)]


def main():
    isolate()
    exe = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="orvanta-e2e-") as root:
        os.chmod(root, 0o700)
        a = Copy(exe, root, 2, "a")
        b = Copy(exe, root, 3, "b", ["--show-qr"])
        c = None
        try:
            a.wait_for(r"ready: ")
            b.wait_for(r"ready: ")
            until("both copies answer", lambda: subprocess.run(
                [exe, "status", "--control-socket", b.socket], env=b.env, capture_output=True).returncode == 0, a, b)
            a_id = json_command(exe, a, "status")["deviceId"]
            b_id = json_command(exe, b, "status")["deviceId"]

            # Commands that are refused before anything happens.
            command(exe, a, "unpair", "no-such-device", expect=2)
            command(exe, a, "send", "nobody", "--", root, expect=2)
            run = subprocess.run([exe, "status", "--control-socket", os.path.join(root, "none.sock")],
                                 env=a.env, capture_output=True, text=True, timeout=LIMIT)
            assert run.returncode == 3, run

            pair(exe, a, b, b_id)
            until("both sides list each other as connected",
                  lambda: any(d["deviceId"] == b_id and d["connected"] for d in json_command(exe, a, "devices")["devices"])
                  and any(d["deviceId"] == a_id and d["connected"] for d in json_command(exe, b, "devices")["devices"]),
                  a, b)

            # Without a display the clipboard is empty: sending it succeeds and sends nothing.
            command(exe, a, "clipboard", "send")
            assert isinstance(json_command(exe, b, "clipboard", "history", "--limit", "5")["items"], list)

            folder, contents, files = make_files(root)
            outbox = os.path.join(root, "outbox")
            sent = command(exe, a, "send", b_id, "--", folder, os.path.join(outbox, "notes.txt"),
                           os.path.join(outbox, "blob.bin"))
            assert "sent" in sent, sent
            assert "packing 100% (" in sent, sent  # the packer's progress reaches the command line
            until("the three files are saved", lambda: len(saved_paths(b)) >= 3, b)
            saved = {os.path.basename(p): p for p in saved_paths(b)}
            for name, data in files.items():
                with open(saved[name], "rb") as f:
                    assert f.read() == data, name
            with zipfile.ZipFile(saved["album.zip"]) as archive:
                names = {n.replace("/", os.sep).rstrip(os.sep) for n in archive.namelist()}
                for relative, data in contents.items():
                    inside = relative.split(os.sep, 1)[1]
                    candidates = [n for n in archive.namelist() if n.endswith(inside.replace(os.sep, "/"))]
                    assert candidates, (relative, names)
                    assert archive.read(candidates[0]) == data, relative

            save_folder = os.path.dirname(saved["notes.txt"])

            # 2,000 paths in one command, as a shell's `small2000/*` gives them.
            small = os.path.join(root, "small2000")
            os.makedirs(small)
            many = []
            for i in range(2000):
                many.append(os.path.join(small, "small-%04d.txt" % i))
                with open(many[-1], "w") as f:
                    f.write("%d\n" % i)
            already = len(saved_paths(b))
            run = SendRun(exe, a, b_id, "--", *many)
            assert run.finish(a, b) == 0, (run.out[-2000:], run.err)
            assert re.search(r": sent\n$", run.out), run.out[-2000:]
            until("the 2,000 files are saved", lambda: len(saved_paths(b)) >= already + 2000, b)

            # Ctrl-C on a large send cancels what it started and nothing is left on the receiver.
            big = os.path.join(root, "big.bin")
            with open(big, "wb") as f:
                f.truncate(1024 * 1024 * 1024)
            run = SendRun(exe, a, b_id, "--", big)
            run.wait_for_percent(5, a, b)
            run.process.send_signal(signal.SIGINT)
            assert run.finish(a, b) == 130, (run.out, run.err)
            assert re.search(r": cancelled here\n$", run.out), (run.out, run.err)
            print("Ctrl-C on a send:\n" + run.out.split("\n", 1)[0] + "\n...\n" + run.out[run.out.rfind("Cancelling"):])
            until("the cancelled transfer's .part files are gone", lambda: not part_files(save_folder), a, b)

            # The receiver is killed in the middle of a send and comes back without the transfer
            # (its journal gone): the command ends with the reason and status 1.
            run = SendRun(exe, a, b_id, "--", big)
            run.wait_for_percent(10, a, b)
            b.kill()
            journal = os.path.join(b.data, "transfers.journal")
            if os.path.exists(journal):
                os.remove(journal)
            b.start()
            b.wait_for(r"ready: ")
            assert run.finish(a, b) == 1, (run.out, run.err)
            assert re.search(r": failed: the receiver could not resume it\n$", run.err), (run.out, run.err)
            print("receiver restarted without the transfer:\n" + run.err)
            # Nothing claims the .part files the killed copy left: they go at its start.
            until("the killed transfer's .part files are gone", lambda: not part_files(save_folder), a, b)
            until("the link is back", lambda: any(
                d["deviceId"] == b_id and d["connected"] for d in json_command(exe, a, "devices")["devices"]), a, b)

            command(exe, a, "unpair", b_id)
            assert json_command(exe, a, "devices")["devices"] == []
            # B still knows A, but A no longer lets it in: B's link stays down and sending fails.
            until("B sees the link go", lambda: not any(
                d["connected"] for d in json_command(exe, b, "devices")["devices"]), a, b)
            command(exe, b, "send", a_id, "--", os.path.join(outbox, "notes.txt"), expect=1)
            assert json_command(exe, a, "devices")["devices"] == []
            # Nothing connected: the clipboard goes nowhere, and the command says so.
            run = subprocess.run([exe, "clipboard", "send", "--control-socket", a.socket], env=a.env,
                                 capture_output=True, text=True, timeout=LIMIT)
            assert run.returncode == 1 and "no device connected" in run.stderr, run
            assert not any(d["connected"] for d in json_command(exe, b, "devices")["devices"])

            # A third copy pairs with B from the text of B's QR code, as a phone would.
            payload = b.wait_for(r"qr payload: (\{.*\})").group(1)
            c = Copy(exe, root, 4, "c", accept_from_paired=False)  # asks about each transfer
            c.wait_for(r"ready: ")
            until("C answers", lambda: subprocess.run(
                [exe, "status", "--control-socket", c.socket], env=c.env, capture_output=True).returncode == 0, c)
            command(exe, c, "pair", "--qr", "{not a payload", expect=2)
            assert "Paired with" in command(exe, c, "pair", "--qr", payload)
            c_id = json_command(exe, c, "status")["deviceId"]
            until("B lists C as connected", lambda: any(
                d["deviceId"] == c_id and d["connected"] for d in json_command(exe, b, "devices")["devices"]), b, c)

            # Two sends to C at once: C asks about the first and refuses the second while its
            # question is open. Each command reports its own transfer only.
            runs = {name: SendRun(exe, b, c_id, "--", os.path.join(outbox, name)) for name in ("notes.txt", "blob.bin")}
            c.wait_for(r"transfer request:(.|\n)*transfer request:")
            c.wait_for(r"transfer refused: \S+ \(another question is open\)")
            c.wait_for(r"\[y/n\]")
            c.answer("y\n")
            ends = {name: (run.finish(b, c), run.out, run.err) for name, run in runs.items()}
            sent = [name for name, (status, out, _) in ends.items() if status == 0 and re.search(r": sent\n$", out)]
            refused = [name for name, (status, _, err) in ends.items()
                       if status == 1 and re.search(r": refused by the user\n$", err)]
            assert len(sent) == 1 and len(refused) == 1, ends
            print("two sends at once:\n%s%s" % (ends[sent[0]][1].splitlines()[-1] + "\n", ends[refused[0]][2]))
            until("C saves the accepted file", lambda: saved_paths(c), c)
            assert [os.path.basename(p) for p in saved_paths(c)] == sent, (saved_paths(c), ends)
            print("end-to-end control commands: ok")
        finally:
            for copy in (a, b, c):
                if copy:
                    copy.stop()
                    sys.stdout.write("--- %s ---\n%s\n" % (copy.name, getattr(copy, "earlier", "") + copy.text))


if __name__ == "__main__":
    main()
