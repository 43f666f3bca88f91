"""An X server of the tests' own (Xvfb) and the helpers that find Songrove in it."""
import os
import signal
import subprocess
import sys
import time

from Xlib import display as xdisplay

# The main window's caption, as an xdotool search pattern.
MAIN_TITLE = "^Songrove {58}Coded By: Quib$"


class Session:
    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                sys.exit("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        self.env.pop("QT_QPA_PLATFORM", None)
        self.x = xdisplay.Display(self.env["DISPLAY"])

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def find(self, pattern, timeout=20, pid=None):
        end = time.time() + timeout
        by_pid = ["--all", "--pid", str(pid)] if pid else []
        while time.time() < end:
            found = subprocess.run(["xdotool", "search", *by_pid, "--onlyvisible", "--name", pattern],
                                   env=self.env, capture_output=True, text=True).stdout.split()
            if found:
                return int(found[0])
            time.sleep(0.05)
        raise AssertionError(f"no window named {pattern!r} appeared")

    def gone(self, window, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Songrove"],
                                     env=self.env, capture_output=True, text=True).stdout.split()
            if str(window) not in visible:
                return
            time.sleep(0.05)
        raise AssertionError("the window did not close")



def terminate_and_check(session, program, folder, expected):
    """Starts `program` in `folder`, waits for its window, ends it with SIGTERM
    as a desktop session would, and checks that it saved `expected` there."""
    process = subprocess.Popen([program], cwd=folder, env=session.env,
                               stderr=subprocess.PIPE, text=True)
    session.find(MAIN_TITLE)
    process.send_signal(signal.SIGTERM)
    _, errors = process.communicate(timeout=30)
    assert process.returncode == 0, (process.returncode, errors)
    with open(os.path.join(folder, "mp3.txt"), "rb") as f:
        saved = f.read()
    assert saved == expected, saved
