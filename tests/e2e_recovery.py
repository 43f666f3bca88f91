#!/usr/bin/python3
"""The real program ended in ways it cannot see coming, as a person's would be.

Usage: e2e_recovery.py PROGRAM

Killed with SIGKILL after adding a title, with a second window still open;
killed again and again while it saves into the file itself, as a user who
cannot write the folder; and cut off from a Wayland compositor that goes away.
After each, the next start (or the file) holds every title exactly once.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from e2e import Program, file_bytes, twips
from xsession import MAIN_TITLE, Session


def journals(state):
    folder = os.path.join(state, "songrove")
    if not os.path.isdir(folder):
        return {}
    found = {}
    for name in os.listdir(folder):
        if name.endswith(".journal"):
            with open(os.path.join(folder, name), "rb") as f:
                found[name] = f.read()
    return found


def answer_box(session, run, timeout=20):
    """The messages a start shows once: found by their title, dismissed.
    False where none came."""
    answered = False
    while answer_one_box(session, run, timeout):
        answered = True
        timeout = 1
    return answered


def answer_one_box(session, run, timeout):
    try:
        box = session.find("^Songrove$", timeout=timeout)
    except AssertionError:
        return False
    for attempt in range(5):
        session.xdotool("windowfocus", "--sync", str(box))
        time.sleep(0.3)
        if attempt == 0:
            session.xdotool("key", "Return")
        else:
            # Its OK button, at the bottom right, by the mouse.
            geometry = dict(line.split("=") for line in
                            session.xdotool("getwindowgeometry", "--shell", str(box)).split())
            session.xdotool("mousemove", str(int(geometry["X"]) + int(geometry["WIDTH"]) - 50),
                            str(int(geometry["Y"]) + int(geometry["HEIGHT"]) - 22), "click", "1")
        try:
            session.gone(box, timeout=3)
            break
        except AssertionError:
            if attempt == 4:
                subprocess.run(["import", "-window", "root", "/tmp/answer-box-failed.png"], env=session.env)
                raise
    run.focus()
    return True


def killed_with_another_window_open(session, program, folder, state):
    with open(os.path.join(folder, "mp3.txt"), "wb") as f:
        f.write(b"old one\r\n")
    open_one = Program(session, program, folder)
    open_one.add("from the window left open")
    killed = Program(session, program, folder)
    killed.add("typed before the kill")
    before = journals(state)
    killed.process.kill()
    killed.process.communicate(timeout=30)
    assert file_bytes(folder) == b"old one\r\n"

    third = Program(session, program, folder)
    assert answer_box(session, third)
    # The window still open keeps its journal as it was.
    after = journals(state)
    mine = [name for name in before if f"-{open_one.process.pid}-" in name]
    assert len(mine) == 1 and after[mine[0]] == before[mine[0]], (before, after)
    third.close_box()
    third.wait_exit()
    assert file_bytes(folder) == b"old one\r\ntyped before the kill\r\n", file_bytes(folder)

    open_one.focus()
    open_one.close_box()
    open_one.wait_exit()
    got = file_bytes(folder)
    assert got == b"from the window left open\r\nold one\r\ntyped before the kill\r\n", got
    assert journals(state) == {}, journals(state)


def readable_by_anyone(program, folder, env):
    """The program and the sanitizers' suppression files copied into a new
    `folder` that any user may read: the clone they come from may be in a
    folder only its owner can enter. Returns the copy and the environment
    that names the copied files."""
    os.mkdir(folder)
    os.chmod(folder, 0o755)

    def copy(path, mode):
        copied = shutil.copy(path, folder)
        os.chmod(copied, mode)
        return copied

    env = dict(env)
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in env:
            options = [option.partition("=") for option in env[name].split(":")]
            env[name] = ":".join(key + equals + (copy(value, 0o644) if key == "suppressions" else value)
                                 for key, equals, value in options)
    return copy(program, 0o755), env


def killed_while_saving_in_place(session, program, tries=12):
    """As nobody, in a folder nobody cannot write: every save goes into the
    file itself. Each run adds a title that sorts first, so that every byte of
    the file moves, and is killed while its closing save writes."""
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o755)
    nobody_state = os.path.join(folder, "state")
    os.mkdir(nobody_state)
    shutil.chown(nobody_state, "nobody")
    program, env = readable_by_anyone(program, os.path.join(folder, "program"),
                                      dict(session.env, XDG_STATE_HOME=nobody_state, HOME=nobody_state))
    titles = [f"Artist {i:05d} - Song with a longer name to fill the file {i}" + " (live)" * 50 for i in range(30000)]
    path = os.path.join(folder, "mp3.txt")
    with open(path, "wb") as f:
        f.write(b"".join(t.encode() + b"\r\n" for t in sorted(titles)))
    shutil.chown(path, "nobody")
    as_nobody = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")
    rng = random.Random(7)
    torn = 0
    added = []
    outcomes = []
    try:
        for i in range(tries):
            run = Program(session, program, folder, wrapper=as_nobody, env=env)
            # Where the kill came before the save ended, the start says what it brought back.
            answer_box(session, run, timeout=2)
            title = f"0 added {i:02d}"
            run.add(title)
            added.append(title)
            run.process.send_signal(signal.SIGTERM)
            if i == 0:
                # How long a whole save at closing takes here: the kills fall within it.
                start = time.monotonic()
                run.process.communicate(timeout=30)
                closing = time.monotonic() - start
            time.sleep(rng.uniform(0, closing))
            run.process.kill()
            run.process.communicate(timeout=30)
            outcomes.append(run.process.returncode)
            with open(path, "rb") as f:
                if not f.read().endswith(titles[-1].encode() + b"\r\n"):
                    torn += 1
        # Killed the moment it begins to write into the file, which is then
        # torn as a write cut off midway leaves it: the next start takes the
        # list from the rescue copy the save made first.
        tracer = ("strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                  "-e", "inject=pwrite64:signal=SIGKILL")
        run = Program(session, program, folder, wrapper=tracer + as_nobody, env=env)
        answer_box(session, run, timeout=2)
        run.add("0 added last")
        added.append("0 added last")
        # To the program itself, under strace, as a desktop's would arrive.
        os.kill(int(session.xdotool("getwindowpid", str(run.window))), signal.SIGTERM)
        run.process.communicate(timeout=60)
        with open(path, "r+b") as f:
            whole = f.read()
            f.seek(0)
            f.write(b"0 added last\r\n" + whole[: len(whole) // 2])
            f.truncate()
        torn += 1
        run = Program(session, program, folder, wrapper=as_nobody, env=env)
        assert answer_box(session, run)
        run.close_box()
        run.wait_exit()
        with open(path, "rb") as f:
            lines = f.read().decode().split("\r\n")
        assert lines[-1] == "", lines[-1]
        assert sorted(lines[:-1]) == sorted(titles + added), (len(lines), torn)
        print(f"closing took {closing:.3f} s; exit statuses: {outcomes}")
    finally:
        shutil.rmtree(folder)
    return torn


def wayland_compositor_gone(program, folder, state):
    """A change in the list (brought back from a killed run), the program on
    a headless weston, weston killed: the file holds the list."""
    with open(os.path.join(folder, "mp3.txt"), "wb") as f:
        f.write(b"old one\r\n")
    with Session() as session:
        run = Program(session, program, folder)
        run.add("kept through the compositor")
        run.process.kill()
        run.process.communicate(timeout=30)
    runtime = tempfile.mkdtemp()
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="songrove-test", QT_QPA_PLATFORM="wayland")
    env.pop("DISPLAY", None)
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=songrove-test",
                               "--idle-time=0", "--no-config"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        socket = os.path.join(runtime, "songrove-test")
        end = time.time() + 20
        while not os.path.exists(socket) and time.time() < end:
            time.sleep(0.05)
        assert os.path.exists(socket), "weston did not start"
        process = subprocess.Popen([program], cwd=folder, env=env, stderr=subprocess.PIPE, text=True)
        # Started and shown (the message about what was brought back waits for an answer).
        end = time.time() + 20
        while not journals(state) and time.time() < end:
            time.sleep(0.05)
        time.sleep(1.5)
        weston.send_signal(signal.SIGKILL)
        weston.wait()
        _, errors = process.communicate(timeout=30)
    finally:
        if weston.poll() is None:
            weston.kill()
            weston.wait()
        shutil.rmtree(runtime)
    assert "Wayland connection" in errors, errors
    got = file_bytes(folder)
    assert got == b"kept through the compositor\r\nold one\r\n", (got, errors)
    # Saved, and the status says so, where Qt would abort.
    assert process.returncode == 0, (process.returncode, errors)


def main():
    program = os.path.abspath(sys.argv[1])
    state = tempfile.mkdtemp()
    os.environ["XDG_STATE_HOME"] = state
    checks = 0
    try:
        with Session() as session:
            with tempfile.TemporaryDirectory() as folder:
                killed_with_another_window_open(session, program, folder, state)
                checks += 1
            torn = killed_while_saving_in_place(session, program)
            print(f"saves in place killed: {torn} left the file torn; every title came back once")
            checks += 1
        if shutil.which("weston"):
            with tempfile.TemporaryDirectory() as folder:
                wayland_compositor_gone(program, folder, state)
                checks += 1
        else:
            print("SKIP: weston is not installed: the Wayland case was not tried")
    finally:
        shutil.rmtree(state)
    print(f"{checks} passed, 0 failed")


if __name__ == "__main__":
    main()
