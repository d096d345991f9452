"""tessarin-sim as its own process on a state folder and sockets of its own,
and tessarin-host runs against it, for the benchmarks that drive the device
from outside as the host controller would."""
import os
import shutil
import signal
import subprocess
import tempfile
import time


class SimDevice:
    def __init__(self, bin_dir, prefix):
        self.bin = bin_dir
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.link = os.path.join(self.dir, "link.sock")
        self.control_path = os.path.join(self.dir, "control.sock")
        self.process = subprocess.Popen(
            [os.path.join(bin_dir, "tessarin-sim"), "--state", os.path.join(self.dir, "state"), "--link", self.link,
             "--control", self.control_path, "--log", os.path.join(self.dir, "device.log")])
        deadline = time.monotonic() + 20
        while not os.path.exists(self.control_path) and time.monotonic() < deadline:
            time.sleep(0.01)

    def host_command(self, *words):
        return [os.path.join(self.bin, "tessarin-host"), "--timeout", "30000", "--link", self.link, "--control",
                self.control_path, *words]

    def host(self, *words, stdin=b"", check=False):
        """Standard output of one tessarin-host run; with `check`, a run that fails raises."""
        done = subprocess.run(self.host_command(*words), input=stdin, capture_output=True, check=False)
        if check and done.returncode != 0:
            raise RuntimeError(" ".join(words) + ": " + done.stdout.decode() + done.stderr.decode())
        return done.stdout.decode(errors="replace")

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
