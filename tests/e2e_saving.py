#!/usr/bin/python3
"""Saves of the real program in a real X window while another program writes
the file, and while the program is killed.

Usage: e2e_saving.py PROGRAM

strace holds the program at the rename that puts a saved file in place, so that
a title is appended to "mp3.txt" exactly before or exactly after it; then the
program is killed again and again while it saves, and the temporary files left
behind are counted.
"""
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

from e2e import Program, file_bytes, twips
from xsession import MAIN_TITLE, Session

DELAY = 1.5  # seconds the rename is held


def held_at_rename(session, program, folder, when):
    """The program, with every rename held DELAY seconds before (`delay_enter`)
    or after (`delay_exit`) it takes effect."""
    wrapper = ["strace", "-o", os.devnull, "-e", "trace=rename,renameat,renameat2",
               "-e", f"inject=rename,renameat,renameat2:{when}={int(DELAY * 1e6)}"]
    # LeakSanitizer cannot run under a tracer.
    env = dict(session.env, ASAN_OPTIONS="detect_leaks=0")
    return Program(session, program, folder, wrapper=wrapper, env=env)


def wait_for(check, what, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        if check():
            return
        time.sleep(0.002)
    raise AssertionError(f"timed out waiting for {what}")


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith("mp3.txt.") and name.endswith(".new")]


def append(folder, title):
    """As a logger or `echo >>` does."""
    fd = os.open(os.path.join(folder, "mp3.txt"), os.O_WRONLY | os.O_APPEND)
    os.write(fd, title)
    os.close(fd)


def save(run):
    run.click(*twips(5880 + 420, 2160 + 180))  # Command2


def appended_just_before_the_rename(session, program, folder):
    """A title appended after the save's last look at the file and before the
    rename is merged in and saved at once."""
    with open(os.path.join(folder, "mp3.txt"), "wb") as f:
        f.write(b"old one\r\n")
    run = held_at_rename(session, program, folder, "delay_enter")
    run.add("added here")
    save(run)
    # The temporary file is named just before the rename, which is held now.
    wait_for(lambda: temporaries(folder), "the save to reach the rename")
    time.sleep(DELAY / 3)
    append(folder, b"appended meanwhile\r\n")
    expected = b"added here\r\nappended meanwhile\r\nold one\r\n"
    wait_for(lambda: file_bytes(folder) == expected, "the appended title to be merged", timeout=4 * DELAY + 10)
    run.close_box()
    run.wait_exit()
    got = file_bytes(folder)
    assert got == expected, got


def appended_just_after_the_rename(session, program, folder):
    """A title appended the moment the saved file is in place is another
    program's: the next save merges it in."""
    path = os.path.join(folder, "mp3.txt")
    with open(path, "wb") as f:
        f.write(b"old one\r\n")
    run = held_at_rename(session, program, folder, "delay_exit")
    run.add("added here")
    old = os.stat(path).st_ino
    save(run)
    wait_for(lambda: os.stat(path).st_ino != old, "the rename")
    append(folder, b"appended right after\r\n")
    time.sleep(DELAY + 0.5)
    got = file_bytes(folder)
    assert got == b"added here\r\nold one\r\nappended right after\r\n", got
    run.add("added later")
    save(run)
    expected = b"added here\r\nadded later\r\nappended right after\r\nold one\r\n"
    wait_for(lambda: file_bytes(folder) == expected, "the next save to merge", timeout=4 * DELAY + 10)
    run.close_box()
    run.wait_exit()
    got = file_bytes(folder)
    assert got == expected, got


def killed_while_saving(session, program, folder, kills=40):
    """Killed at random moments of the save that SIGTERM starts: the file is
    always the whole list, at most one temporary file is ever left, and the next
    save removes what crashes left, those of older saves too."""
    lines = [f"Artist {i:05} - ".encode() + b"x" * 280 + b"\r\n" for i in range(30000)]
    listed = b"".join(lines)
    path = os.path.join(folder, "mp3.txt")
    with open(path, "wb") as f:
        f.write(listed)
    rng = random.Random(19)
    most = killed = 0
    for _ in range(kills):
        process = subprocess.Popen([program], cwd=folder, env=session.env, stderr=subprocess.DEVNULL)
        session.find(MAIN_TITLE, pid=process.pid)
        process.send_signal(signal.SIGTERM)
        time.sleep(rng.uniform(0, 0.2))
        process.kill()
        killed += process.wait() == -signal.SIGKILL
        left = temporaries(folder)
        most = max(most, len(left))
        assert len(left) <= 1, left
        assert file_bytes(folder) == listed
    # Left by saves of older versions, which took no lock.
    for name in ("mp3.txt.1a2b3c.new", "mp3.txt.zz9.new"):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(listed[:4096])
    process = subprocess.Popen([program], cwd=folder, env=session.env, stderr=subprocess.PIPE, text=True)
    session.find(MAIN_TITLE, pid=process.pid)
    process.send_signal(signal.SIGTERM)
    _, errors = process.communicate(timeout=60)
    assert process.returncode == 0, errors
    assert temporaries(folder) == [], temporaries(folder)
    assert file_bytes(folder) == listed
    assert killed >= kills // 4, f"only {killed} of {kills} runs were still saving when killed"
    print(f"{killed} of {kills} runs killed while saving: at most {most} temporary file left at once, "
          "none after the next save")


TESTS = [appended_just_before_the_rename, appended_just_after_the_rename, killed_while_saving]


def main():
    program = os.path.abspath(sys.argv[1])
    checks = 0
    with Session() as session:
        for test in TESTS:
            with tempfile.TemporaryDirectory() as folder:
                test(session, program, folder)
                checks += 1
    print(f"{checks} passed, 0 failed")


if __name__ == "__main__":
    main()
