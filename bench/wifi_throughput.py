#!/usr/bin/env python3
"""TCP through the co-processor in real time, as the host's Wi-Fi adapter.

As root: starts tessarin-sim, puts a Linux peer (192.0.2.1) in a network
namespace behind an access point bridged to a TAP interface, joins it with
`tessarin-host wifi connect`, and runs `tessarin-host netdev` in a host
namespace (192.0.2.2, MTU 1005: every frame of the host's fits one link
frame). iperf3 then sends TCP from the host namespace to the peer for
DURATION seconds, RUNS times: a real-time figure on a shared machine moves
from run to run, so the median is given, with the range. The goodput is
given as a share of the link's payload limit: 11.25 Mbaud at 10 bits a byte,
of which 1019 of every 1024 bytes are payload. Afterwards `free` shows the firmware heap's minimum ever free, which
counts the Wi-Fi service, lwIP and the live flow.

Usage: wifi_throughput.py BIN_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

BAUD = 11_250_000
PAYLOAD_LIMIT_BPS = BAUD / 10 * 1019 / 1024 * 8
HEAP_TOTAL = 156_792
DURATION = 10
RUNS = 3
SUFFIX = str(os.getpid() % 100000)
PEER_NS, HOST_NS = f"tsrb-peer-{SUFFIX}", f"tsrb-host-{SUFFIX}"
AP_TAP, HOST_IF = f"tsrbap{SUFFIX}", f"tsrbnd{SUFFIX}"
PASSPHRASE = "bench pass phrase"


def sh(*words, check=True, **kwargs):
    return subprocess.run(words, check=check, capture_output=True, text=True, **kwargs)


def control(path, line):
    out = sh("socat", "-", f"UNIX-CONNECT:{path}", input=line + "\n").stdout
    if not out.startswith("ok"):
        raise RuntimeError(f"{line}: {out.strip()}")


def wait_for(path, timeout=10):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise RuntimeError(f"{path} never appeared")
        time.sleep(0.05)


def tcp_bits_per_second():
    server = subprocess.Popen(["ip", "netns", "exec", PEER_NS, "iperf3", "-s", "-1", "-B", "192.0.2.1"],
                              stdout=subprocess.DEVNULL)
    time.sleep(0.5)
    result = sh("ip", "netns", "exec", HOST_NS, "iperf3", "-c", "192.0.2.1", "-t", str(DURATION), "-J")
    server.wait(timeout=10)
    return json.loads(result.stdout)["end"]["sum_received"]["bits_per_second"]


def main(bin_dir):
    if os.geteuid() != 0 or not shutil.which("iperf3") or not shutil.which("socat"):
        print("wifi throughput: skipped (needs root, iperf3 and socat)")
        return
    work = tempfile.mkdtemp(prefix="tsr-wifi-bench-")
    link, ctl = f"{work}/link.sock", f"{work}/control.sock"
    host = [f"{bin_dir}/tessarin-host", "--timeout", "20000", "--link", link, "--control", ctl]
    sim = subprocess.Popen([f"{bin_dir}/tessarin-sim", "--state", f"{work}/state", "--link", link,
                            "--control", ctl, "--log", f"{work}/log"])
    netdev = None
    try:
        wait_for(ctl)
        time.sleep(0.5)
        sh("ip", "netns", "add", PEER_NS)
        sh("ip", "netns", "add", HOST_NS)
        control(ctl, f'ap add bench security wpa2 passphrase "{PASSPHRASE}"')
        control(ctl, f"ap bridge bench {AP_TAP}")
        sh("ip", "link", "set", AP_TAP, "netns", PEER_NS)
        sh("ip", "-n", PEER_NS, "link", "set", AP_TAP, "up")
        sh("ip", "-n", PEER_NS, "addr", "add", "192.0.2.1/24", "dev", AP_TAP)
        joined = sh(*host, "wifi", "connect", "bench", "--security", "wpa2", input=PASSPHRASE + "\n", check=False)
        if joined.returncode != 0:
            raise RuntimeError("join: " + joined.stdout + joined.stderr)
        netdev = subprocess.Popen(["ip", "netns", "exec", HOST_NS, *host, "netdev", "--name", HOST_IF],
                                  stdout=subprocess.PIPE, text=True)
        first = netdev.stdout.readline()
        if not first.startswith("netdev"):
            raise RuntimeError("netdev: " + first)
        sh("ip", "-n", HOST_NS, "addr", "add", "192.0.2.2/24", "dev", HOST_IF)
        sh("ip", "netns", "exec", HOST_NS, "ping", "-c", "1", "-W", "5", "192.0.2.1")
        shares = sorted(tcp_bits_per_second() / PAYLOAD_LIMIT_BPS for _ in range(RUNS))
        netdev.terminate()
        netdev.wait(timeout=10)
        netdev = None
        free = sh(*host, "terminal", "--wait", "1500", input="free\r").stdout
        minimum = int(re.search(r"Minimum heap size: (\d+)", free).group(1))
        median = shares[len(shares) // 2]
        print(f"wifi throughput: TCP host to peer through the co-processor, median of {RUNS} runs "
              f"{median * PAYLOAD_LIMIT_BPS / 1e6:.2f} Mbit/s, {median:.3f} ({shares[0]:.3f} to {shares[-1]:.3f}) "
              f"of the link's payload limit ({PAYLOAD_LIMIT_BPS / 1e6:.3f} Mbit/s), host MTU 1005")
        print(f"wifi heap: minimum ever free {minimum} of {HEAP_TOTAL} ({minimum / HEAP_TOTAL:.1%}) "
              f"with the Wi-Fi service, lwIP and the TCP flow")
    finally:
        if netdev:
            netdev.terminate()
        subprocess.run(["ip", "netns", "del", HOST_NS], capture_output=True)
        subprocess.run(["ip", "netns", "del", PEER_NS], capture_output=True)
        sim.terminate()
        sim.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])
