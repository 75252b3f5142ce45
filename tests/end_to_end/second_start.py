#!/usr/bin/env python3
"""One copy per data folder: a second start hands its files to the running window.

Starts a windowed copy (offscreen) with a private data folder and control socket, then starts
`orvanta FILE FOLDER` again with the same data folder: the second start must end with status 0
and the running copy must show the transfer screen with the file and the packed folder chosen
(read with `orvanta status --json`). Then: a missing path is named and refused, 2,000 paths go
over at once, two starts at the same moment leave one copy that holds the other's files, and a
start that finds the store held by a copy it cannot reach says that Orvanta already runs without
naming internal files. Every copy stays on loopback: no mDNS, a fake interface list, its own
address and ports.

Usage: second_start.py <path to orvanta>
"""

import json
import os
import subprocess
import sys
import tempfile
import time

from isolation import isolate

LINK_PORT = 47345
DISCOVERY_PORT = 47346
LIMIT = 60.0  # an upper bound for each wait, never a sleep


def environment(root):
    env = dict(os.environ)
    env.update({"HOME": root, "XDG_CONFIG_HOME": os.path.join(root, ".config"), "QT_QPA_PLATFORM": "offscreen",
                "DBUS_SESSION_BUS_ADDRESS": "disabled:"})
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "ORVANTA_DATA_DIR"):
        env.pop(name, None)
    return env


class Start:
    """One windowed start of the program; its output goes to files (never a full pipe)."""

    def __init__(self, exe, root, data, socket, address, *files, extra=(), name="copy"):
        self.out_path = os.path.join(root, name + ".out")
        self.err_path = os.path.join(root, name + ".err")
        args = [exe, "--data-dir", data, "--control-socket", socket, "--listen-address", address,
                "--port", str(LINK_PORT), "--peer-port", str(LINK_PORT), "--discovery-port", str(DISCOVERY_PORT),
                "--no-mdns", "--interfaces", address + "/24", *extra, *files]
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen(args, cwd=root, stdout=out, stderr=err, env=environment(root),
                                            start_new_session=True)

    def wait(self):
        return self.process.wait(LIMIT)

    def output(self):
        with open(self.out_path) as out, open(self.err_path) as err:
            return out.read(), err.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def status(exe, root, socket):
    """The running copy's `status --json`, or None while no copy answers."""
    run = subprocess.run([exe, "status", "--control-socket", socket, "--json"], env=environment(root),
                         capture_output=True, text=True, timeout=LIMIT)
    return json.loads(run.stdout) if run.returncode == 0 else None


def until(what, check):
    deadline = time.monotonic() + LIMIT
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(0.05)
    raise AssertionError("never: " + what)


def chosen_names(exe, root, socket):
    answer = status(exe, root, socket)
    window = (answer or {}).get("window", {})
    return [f["fileName"] for f in window.get("chosenFiles", [])]


def window_of(exe, root, socket):
    return (status(exe, root, socket) or {}).get("window")


def expect(start, code, what):
    got = start.wait()
    out, err = start.output()
    if got != code:
        raise AssertionError("%s: exited %d, not %d\nout: %s\nerr: %s" % (what, got, code, out, err))
    return out, err


def main():
    isolate()
    exe = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="orvanta-e2e-") as root:
        os.chmod(root, 0o700)
        data = os.path.join(root, "data")
        socket = os.path.join(root, "control.sock")
        with open(os.path.join(root, "FILE1.txt"), "w") as f:
            f.write("first file\n")
        os.makedirs(os.path.join(root, "FOLDER2", "inner"))
        for name, text in (("a.txt", "a\n"), ("inner/b.txt", "bb\n")):
            with open(os.path.join(root, "FOLDER2", name), "w") as f:
                f.write(text)
        copies = []
        try:
            first = Start(exe, root, data, socket, "127.0.0.2", name="first")
            copies.append(first)
            window = until("the first copy answers", lambda: window_of(exe, root, socket))
            assert window["shown"] and not window["chosenFiles"], window

            # The second start, relative paths against its own working folder: it hands over and ends.
            second = Start(exe, root, data, socket, "127.0.0.2", "FILE1.txt", "FOLDER2", name="second")
            out, _ = expect(second, 0, "the second start")
            assert "2 file(s)" in out, out
            until("the transfer screen shows both",
                  lambda: chosen_names(exe, root, socket) == ["FILE1.txt", "FOLDER2.zip"])
            window = window_of(exe, root, socket)
            assert window["shown"] and window["screen"] == "/transfer", window
            paths = [f["localPath"] for f in window["chosenFiles"]]
            assert paths[0] == os.path.join(root, "FILE1.txt"), paths
            print("second start: handed over, the transfer screen shows FILE1.txt and FOLDER2.zip")

            # Missing paths: named on stderr; none usable ends with status 2 and changes nothing.
            _, err = expect(Start(exe, root, data, socket, "127.0.0.2", "missing.txt", name="missing"), 2,
                            "a start with a missing file only")
            assert "missing.txt" in err, err
            _, err = expect(Start(exe, root, data, socket, "127.0.0.2", "gone.txt", "FILE1.txt", name="partly"), 0,
                            "a start with one missing and one existing file")
            assert "gone.txt" in err, err
            until("the existing one is added",
                  lambda: chosen_names(exe, root, socket) == ["FILE1.txt", "FOLDER2.zip", "FILE1.txt"])
            print("missing paths: named and refused, the existing one handed over")

            # Many paths in one request.
            many = os.path.join(root, "many")
            os.makedirs(many)
            names = ["f%04d.txt" % i for i in range(2000)]
            for name in names:
                with open(os.path.join(many, name), "w") as f:
                    f.write(name)
            expect(Start(exe, root, data, socket, "127.0.0.2", *[os.path.join("many", n) for n in names],
                         name="many"), 0, "a start with 2,000 files")
            until("2,000 more files are chosen", lambda: len(chosen_names(exe, root, socket)) == 2003)
            print("2,000 paths: handed over in one request")
            first.stop()
            copies.remove(first)

            # Two starts at the same moment with a fresh data folder: one runs, the other hands over.
            race_data = os.path.join(root, "race-data")
            race_socket = os.path.join(root, "race.sock")
            racers = [Start(exe, root, race_data, race_socket, "127.0.0.3", "FILE1.txt", name="racer-a"),
                      Start(exe, root, race_data, race_socket, "127.0.0.3", "FOLDER2", name="racer-b")]
            copies.extend(racers)
            until("one of the two starts ends", lambda: any(r.process.poll() is not None for r in racers))
            loser = next(r for r in racers if r.process.poll() is not None)
            winner = next(r for r in racers if r is not loser)
            out, err = expect(loser, 0, "the start that lost the race")
            assert "lock" not in err, err
            expected = ["FOLDER2.zip", "FILE1.txt"] if loser is racers[1] else ["FILE1.txt", "FOLDER2.zip"]
            until("the winner shows both starts' files",
                  lambda: sorted(chosen_names(exe, root, race_socket)) == sorted(expected))
            assert winner.process.poll() is None
            print("race: one copy runs and shows both starts' files")

            # The store held by a copy this start cannot reach (another socket): a plain message.
            other = Start(exe, root, race_data, os.path.join(root, "elsewhere.sock"), "127.0.0.3", "FILE1.txt",
                          extra=["--handover-wait-ms", "0"], name="elsewhere")
            _, err = expect(other, 1, "a start whose store is held by an unreachable copy")
            assert "already running" in err and "既に起動しています" in err, err
            assert ".lock" not in err and "ロック" not in err, err
            print("store held elsewhere: 'already running', no internal file named")
        finally:
            for copy in copies:
                copy.stop()
    print("second start end-to-end: all passed")


if __name__ == "__main__":
    main()
