#!/usr/bin/env python3
"""Firmware instructions per frame of the host link, counted by callgrind.

Runs IntercomBench.FramesOnly under valgrind --tool=callgrind with no frames
and with N frames, each way, and counts the instructions executed in the
firmware's own functions (source files under applications/, lib/, nimo_hal/,
src/ and kernel/src/); the simulated board, the simulated processor's port and
the host model are left out. The difference divided by N is the cost of one
frame, the work around it (interrupts, kernel, threads) included.
"""
import os
import re
import subprocess
import sys
import tempfile

FIRMWARE_DIRS = ("applications/", "lib/", "nimo_hal/", "src/", "kernel/src/")
LINE = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+(\S+?):")


def firmware_instructions(bench, root, direction, frames):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, TESSARIN_BENCH_FRAMES=str(frames), TESSARIN_BENCH_DIRECTION=direction)
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", bench,
                        "--gtest_filter=IntercomBench.FramesOnly"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", out],
                                check=True, capture_output=True, text=True).stdout
    total = 0
    for line in report.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        # callgrind_annotate shortens paths below the current folder.
        path = match.group(2).removeprefix(root)
        if path.startswith(FIRMWARE_DIRS):
            total += int(match.group(1).replace(",", ""))
    return total


def main():
    bench, root = sys.argv[1], os.path.join(os.path.abspath(sys.argv[2]), "")
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    for direction, name in (("rx", "received"), ("tx", "sent")):
        base = firmware_instructions(bench, root, direction, 0)
        loaded = firmware_instructions(bench, root, direction, frames)
        print(f"firmware instructions per frame {name}: {(loaded - base) / frames:,.0f} "
              f"(callgrind, {frames} frames; goal under 16,000)")


if __name__ == "__main__":
    main()
