#!/usr/bin/env python3
"""The key store in real time, end to end: tessarin-sim runs as its own process
and tessarin-host drives it as the host controller would.

- Signatures per second through the TLS crypto channel: a P-256 key is made
  with `crypto gen_csr` at the device's command line, then batches of sign
  requests (256 bytes each) go to the channel back to back; the figure is the
  difference of two batches' answers over the difference of their times, so
  that connecting and the handshake drop out.
- The firmware heap's minimum ever free, as `free` shows it right after the
  CSR generation (start-up, the services and the generation included).

The device needs its Wi-Fi service, which brings the network processor up.

Usage: key_store_figures.py BIN_DIR
"""
import re
import sys
import time

from sim_device import SimDevice

HEAP = 156_792
SMALL, LARGE = 20, 220


def sign_request(slot):
    # TlsCryptoSignRequest, slot, 256 bytes of data.
    return "00000000" + f"{slot:02x}" + "00010000" + "5a" * 256


class Device(SimDevice):
    def __init__(self, bin_dir):
        super().__init__(bin_dir, "key-store-figures-")

    def terminal(self, lines, quiet_ms):
        return self.host("terminal", "--wait", str(quiet_ms), stdin=lines.encode())


def batch(device, count):
    start = time.monotonic()
    out = device.host("raw", "TlsCrypto", "--force", "--wait", "3000", stdin=("\n".join([sign_request(0)] * count) + "\n").encode())
    return time.monotonic() - start, sum(1 for line in out.splitlines() if re.search(r"\b01 00 00 00 00\b", line))


def main():
    device = Device(sys.argv[1])
    try:
        made = device.terminal("crypto gen_csr 0 10 0 CN=Bench\rfree\r", 6000)
        if "RET: 0" not in made:
            print("key store: skipped, the device has no Wi-Fi service to bring the network processor up")
            return
        minimum = int(re.search(r"Minimum heap size: (\d+)", made).group(1))
        print(f"heap minimum ever free after start-up and a CSR generation: {minimum} bytes "
              f"({100.0 * minimum / HEAP:.1f} % of {HEAP:,})")
        small_time, small = batch(device, SMALL)
        large_time, large = batch(device, LARGE)
        if small != SMALL or large != LARGE:
            print(f"TLS signatures: {small} of {SMALL} and {large} of {LARGE} requests answered")
            return
        print(f"TLS signatures through the channel in real time: {(large - small) / (large_time - small_time):.0f} per second")
    finally:
        device.close()


if __name__ == "__main__":
    main()
