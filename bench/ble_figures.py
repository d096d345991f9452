#!/usr/bin/env python3
"""BLE in real time, end to end: tessarin-sim runs as its own process,
tessarin-host drives its BLE channel as the host controller would, and a
phone of the radio world (control-socket verbs) is the other end.

- Serial service, host to phone: `tessarin-host ble serial hm10` sends
  bytes from its standard input as Updates of HM10 Tx (100 bytes each, one
  waiting for its answer at a time), which the device notifies to the
  subscribed phone; timed at the phone from the first notification to the
  last.
- Serial service, phone to host: the phone writes Uart Rx (write requests of
  ATT MTU - 3 bytes, one at a time, each answered once the host has the
  bytes), with `tessarin-host ble serial nordic` taking them.
- Beside each, the BLE link's own limit for the connection as it ended up
  (interval, PHY, data length, MTU): for notifications, bench/ble_link_limit
  (the simulated controller's air model); for write requests, one every two
  connection events (the answer cannot go in the request's own event, and a
  central sends first in each event).
- The firmware heap's minimum ever free with Wi-Fi joined and a phone
  connected, after both runs.

Usage: ble_figures.py BIN_DIR BENCH_DIR
"""
import os
import re
import socket
import subprocess
import sys
import time

from sim_device import SimDevice

HEAP = 156_792
HOST_TO_PHONE_BYTES = 20_000
PHONE_WRITES = 100


class Control:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.pending = b""

    def command(self, line, timeout=10):
        self.sock.sendall(line.encode() + b"\n")
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" not in self.pending:
                self.sock.settimeout(max(0.01, deadline - time.monotonic()))
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise RuntimeError("control socket closed")
                self.pending += chunk
            answer, self.pending = self.pending.split(b"\n", 1)
            text = answer.decode(errors="replace")
            if text.startswith("ok") or text.startswith("error"):
                return text

    def ok(self, line):
        answer = self.command(line)
        if not answer.startswith("ok"):
            raise RuntimeError(f"{line}: {answer}")
        return answer


def word_after(text, key):
    words = text.split()
    for i, word in enumerate(words[:-1]):
        if word == key:
            return words[i + 1]
    return None


def characteristics(discovered):
    """(value handle, UUID) of each characteristic, in handle order."""
    found = []
    for part in discovered.split(";"):
        words = part.split()
        if len(words) >= 5 and words[0] == "characteristic":
            found.append((int(words[2], 0), words[4].lower()))
    return found


class Device(SimDevice):
    def __init__(self, bin_dir):
        super().__init__(bin_dir, "ble-figures-")
        self.control = Control(self.control_path)

    def host(self, *words, stdin=b""):
        return super().host(*words, stdin=stdin, check=True)


def received_bytes(control):
    return int(word_after(control.ok("phone received bench"), "bytes"))


def host_to_phone(device, hm10_tx):
    """Bytes per second at the phone, from the first notification to the last: the tool's own
    start (its handshake, its wait for the channel's announcement) stays out."""
    device.control.ok(f"phone subscribe bench {hm10_tx + 1} notify")
    before = received_bytes(device.control)
    serial = subprocess.Popen(device.host_command("ble", "serial", "hm10", "--wait", "200"), stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    serial.stdin.write(bytes(i % 251 for i in range(HOST_TO_PHONE_BYTES)))
    serial.stdin.close()
    deadline = time.monotonic() + 120
    first = None
    while time.monotonic() < deadline:
        got = received_bytes(device.control) - before
        if first is None and got > 0:
            first = (time.monotonic(), got)
        if got >= HOST_TO_PHONE_BYTES:
            break
        time.sleep(0.002)
    end = time.monotonic()
    serial.wait(timeout=30)
    return (got - first[1]) / (end - first[0])


def phone_to_host(device, uart_rx, payload):
    serial = subprocess.Popen(device.host_command("ble", "serial", "nordic", "--wait", "2000"),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    time.sleep(4)  # the tool's handshake with a device that already has had a host
    value = bytes((i * 13) % 256 for i in range(payload)).hex()
    start = time.monotonic()
    for _ in range(PHONE_WRITES):
        device.control.ok(f"phone write bench {uart_rx} {value}")
    took = time.monotonic() - start
    serial.stdin.close()
    got = serial.stdout.read()
    serial.wait(timeout=30)
    return PHONE_WRITES * payload / took, len(got) == PHONE_WRITES * payload


def link_limit(bench_dir, info, payload, buffers):
    """Notification payload bytes per second the link carries at most, for notifications of `payload` bytes."""
    phy = "2" if word_after(info, "phy") == "2M" else "1"
    out = subprocess.run([os.path.join(bench_dir, "ble_link_limit"), word_after(info, "interval"), phy,
                          word_after(info, "data-length"), str(payload + 3), str(buffers)],
                         capture_output=True, text=True, check=True).stdout
    return float(out.split()[0])


def main(bin_dir, bench_dir):
    device = Device(bin_dir)
    try:
        time.sleep(0.5)
        device.control.ok("ap add bench")
        device.host("wifi", "connect", "bench", "--security", "open")
        device.host("ble", "init")
        device.host("ble", "enable")
        device.control.ok("phone add bench")
        device.control.ok("phone connect bench")
        time.sleep(1.5)  # the device negotiates MTU, interval, data length and PHY
        chars = characteristics(device.control.ok("phone discover bench"))
        hm10_tx = [handle for handle, uuid in chars if uuid == "0000ffe1-0000-1000-8000-00805f9b34fb"][-1]
        uart_rx = [handle for handle, uuid in chars if uuid == "6e400002-b5a3-f393-e0a9-e50e24dcca9e"][0]
        info = device.control.ok("phone info bench")
        mtu = int(word_after(info, "mtu"))
        link = (f"interval {int(word_after(info, 'interval')) * 1.25:g} ms, PHY {word_after(info, 'phy')}, "
                f"data length {word_after(info, 'data-length')}, ATT MTU {mtu}")

        down = host_to_phone(device, hm10_tx)
        notify_limit = link_limit(bench_dir, info, min(100, mtu - 3), 1)
        print(f"ble serial host to phone (HM10 notifications, 100-byte Updates): {down / 1000:.2f} kB/s; "
              f"the link's limit for such notifications with one buffer, {link}: {notify_limit / 1000:.2f} kB/s")
        up, complete = phone_to_host(device, uart_rx, min(237, mtu - 3))
        print(f"ble serial phone to host (Uart Rx write requests of {min(237, mtu - 3)} bytes): {up / 1000:.2f} kB/s"
              f"{'' if complete else ' (bytes missing at the host)'}; the link's limit, a write request in one connection "
              f"event, its response in the next, the next request in the one after: "
              f"{min(237, mtu - 3) / (2 * int(word_after(info, 'interval')) * 1.25e-3) / 1000:.2f} kB/s")
        free = device.host("terminal", "--wait", "1500", stdin=b"free\r")
        minimum = int(re.search(r"Minimum heap size: (\d+)", free).group(1))
        print(f"ble heap: minimum ever free {minimum} of {HEAP} ({minimum / HEAP:.1%}) with Wi-Fi joined and a "
              f"phone connected")
    finally:
        device.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
