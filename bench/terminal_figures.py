#!/usr/bin/env python3
"""The remote command line in real time, as a person at `tessarin-host terminal` sees it.

Starts tessarin-sim, opens the terminal tool in a pseudo-terminal and measures
the keystroke-to-echo latency: the time from writing one key to the tool until
the tool writes the device's echo of it, over 100 keys typed one at a time; and
the firmware heap as `free` shows it in the first session once the services have
started (`device_info` waits for the last of them), and again the same way in a
session after twenty more, each opened and left with `exit`.

Usage: terminal_figures.py BIN_DIR
"""
import os
import pty
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PROMPT = b"917>: "
KEYS = 100
SESSIONS = 20
TIMEOUT_S = 30


class Terminal:
    """`tessarin-host terminal` on a pseudo-terminal of its own."""

    def __init__(self, host, link, control):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(host, [host, "--timeout", "30000", "--link", link, "--control", control, "terminal"])
        self.seen = b""

    def read_until(self, wanted):
        deadline = time.monotonic() + TIMEOUT_S
        while wanted not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise TimeoutError(f"no {wanted!r} in {self.seen[-300:]!r}")
            self.seen += os.read(self.fd, 4096)
        at = self.seen.index(wanted) + len(wanted)
        before, self.seen = self.seen[:at], self.seen[at:]
        return before

    def type(self, keys):
        os.write(self.fd, keys)

    def run(self, line):
        self.type(line.encode() + b"\r")
        return self.read_until(PROMPT).decode(errors="replace")

    def exit(self):
        self.type(b"exit\r")
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        if status != 0:
            raise RuntimeError(f"the tool ended with status {status}")


def key_latencies(terminal):
    latencies = []
    for i in range(KEYS):
        key = bytes([ord("a") + i % 26])
        start = time.perf_counter()
        terminal.type(key)
        terminal.read_until(key)
        latencies.append(time.perf_counter() - start)
    terminal.type(b"\r")  # an unknown command: it only says so
    return latencies


def heap(terminal):
    text = terminal.run("free")
    figures = {name: int(value) for name, value in re.findall(r"(Free heap size|Minimum heap size): (\d+)", text)}
    return figures["Free heap size"], figures["Minimum heap size"]


def start_device(bin_dir, tmp):
    link, control = os.path.join(tmp, "link.sock"), os.path.join(tmp, "control.sock")
    device = subprocess.Popen([os.path.join(bin_dir, "tessarin-sim"), "--state", os.path.join(tmp, "state"),
                               "--link", link, "--control", control, "--log", os.path.join(tmp, "device.log")])
    deadline = time.monotonic() + TIMEOUT_S
    while not os.path.exists(control):
        if time.monotonic() > deadline or device.poll() is not None:
            raise RuntimeError("tessarin-sim did not start")
        time.sleep(0.05)
    return device, link, control


def main():
    bin_dir = sys.argv[1]
    host = os.path.join(bin_dir, "tessarin-host")
    with tempfile.TemporaryDirectory() as tmp:
        device, link, control = start_device(bin_dir, tmp)
        try:
            first = Terminal(host, link, control)
            first.read_until(PROMPT)
            # device_info waits for the Wi-Fi service, the last to finish starting.
            first.run("device_info")
            booted = heap(first)
            latencies = key_latencies(first)
            first.read_until(PROMPT)
            first.exit()
            for _ in range(SESSIONS):
                session = Terminal(host, link, control)
                session.read_until(PROMPT)
                session.exit()
            last = Terminal(host, link, control)
            last.read_until(PROMPT)
            last.run("device_info")
            after = heap(last)
            last.exit()
        finally:
            device.send_signal(signal.SIGTERM)
            device.wait()
    ms = sorted(x * 1000 for x in latencies)
    print(f"keystroke to echo, {KEYS} keys through tessarin-host terminal and the link (real time): "
          f"median {statistics.median(ms):.2f} ms, 90th percentile {ms[int(len(ms) * 0.9)]:.2f} ms, "
          f"min {ms[0]:.2f} ms, max {ms[-1]:.2f} ms")
    print(f"heap in the first session, once the services have started: free {booted[0]}, minimum ever free {booted[1]}")
    print(f"heap in a session after {SESSIONS} more: free {after[0]}, minimum ever free {after[1]}")


if __name__ == "__main__":
    main()
