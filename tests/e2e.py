#!/usr/bin/python3
"""Drives the real program in a real X window, as a person would.

Usage: e2e.py PROGRAM SCREENSHOT

Starts Xvfb, runs PROGRAM in a temporary working directory, types, clicks and
uses the menus with xdotool, closes the window by its close box, and checks
the bytes of "mp3.txt" after each run. Saves a screenshot of the window.
"""
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time

from Xlib import X, protocol

from xsession import MAIN_TITLE, Session

CLIENT_W, CLIENT_H = 455, 498


def twips(x, y):
    """The middle of a point given in the layout's twips, in client pixels."""
    return x // 15, y // 15


class Program:
    """One run of the program in `folder`, with its main window found and focused."""

    def __init__(self, session, program, folder, wrapper=(), env=None):
        """`wrapper` runs the program (as strace does); its window is then found by its title alone."""
        self.s = session
        self.process = subprocess.Popen([*wrapper, program], cwd=folder, env=env or session.env,
                                        stderr=subprocess.PIPE, text=True)
        self.window = session.find(MAIN_TITLE, pid=None if wrapper else self.process.pid)
        geometry = dict(line.split("=") for line in
                        session.xdotool("getwindowgeometry", "--shell", str(self.window)).split())
        # The client area is the bottom of the window, below the menu bar.
        self.left = int(geometry["X"])
        self.top = int(geometry["Y"]) + int(geometry["HEIGHT"]) - CLIENT_H
        assert int(geometry["WIDTH"]) == CLIENT_W, geometry
        self.focus()

    def focus(self):
        # No window manager gives the focus here: take it, as a click would.
        self.s.xdotool("windowfocus", "--sync", str(self.window))
        time.sleep(0.2)

    def click(self, x, y):
        self.s.xdotool("mousemove", str(self.left + x), str(self.top + y), "click", "1")
        time.sleep(0.15)

    def type(self, text):
        self.s.xdotool("type", "--delay", "30", text)
        time.sleep(0.1)

    def key(self, *keys):
        for key in keys:
            self.s.xdotool("key", key)
            time.sleep(0.25)

    def add(self, text):
        self.click(*twips(120 + 300, 1680 + 140))  # Text1
        self.type(text)
        self.click(*twips(5880 + 420, 1680 + 180))  # AddBut

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{CLIENT_W}x{self.top + CLIENT_H}+{self.left}+0", path],
                       env=self.s.env, check=True)

    def close_box(self):
        """What the title bar's close box does: WM_DELETE_WINDOW to the window."""
        x = self.s.x
        window = x.create_resource_object("window", self.window)
        event = protocol.event.ClientMessage(
            window=window, client_type=x.intern_atom("WM_PROTOCOLS"),
            data=(32, [x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        x.flush()

    def wait_exit(self):
        _, errors = self.process.communicate(timeout=30)
        assert self.process.returncode == 0, (self.process.returncode, errors)


def file_bytes(folder):
    with open(os.path.join(folder, "mp3.txt"), "rb") as f:
        return f.read()


def two_windows(session, program, folder):
    """Two windows on one folder, a title added in each: closed in either
    order, the file keeps both titles and the old ones."""
    with open(os.path.join(folder, "mp3.txt"), "wb") as f:
        f.write(b"old one\r\n")
    for first_closed in ("A", "B"):
        # Without a window manager the second window covers the first: each
        # title is added while its window is the one on top.
        runs = {}
        for name in ("A", "B"):
            runs[name] = Program(session, program, folder)
            runs[name].add(f"from {name} {first_closed}")
        for name in (first_closed, "B" if first_closed == "A" else "A"):
            runs[name].close_box()
            runs[name].wait_exit()
    got = file_bytes(folder)
    assert got == b"from A A\r\nfrom A B\r\nfrom B A\r\nfrom B B\r\nold one\r\n", got


def redo_in_the_field(session, program, folder):
    """In the title field Ctrl+Y redoes the field's own typing first, as
    Ctrl+Shift+Z does, and only then a change of the list."""
    with open(os.path.join(folder, "mp3.txt"), "wb") as f:
        f.write(b"old one\r\n")
    run = Program(session, program, folder)
    run.add("first")
    run.click(*twips(120 + 300, 1680 + 140))  # Text1, empty
    run.key("ctrl+z")                          # nothing typed to undo: "first" goes
    run.type("typed")
    run.key("ctrl+z", "ctrl+y")                # the typing goes and comes back
    run.key("ctrl+y")                          # nothing typed to redo: "first" comes back
    run.click(*twips(5880 + 420, 1680 + 180))  # Add: "typed"
    run.close_box()
    run.wait_exit()
    got = file_bytes(folder)
    assert got == b"first\r\nold one\r\ntyped\r\n", got


def display_lost(program, folder):
    """The X server goes away under the window: the list is saved all the same."""
    with open(os.path.join(folder, "mp3.txt"), "wb") as f:
        f.write(b"old one\r\n")
    session = Session()
    try:
        run = Program(session, program, folder)
        run.add("added before the display went")
        session.close()
        _, errors = run.process.communicate(timeout=30)
    finally:
        session.close()
    got = file_bytes(folder)
    assert got == b"added before the display went\r\nold one\r\n", (got, errors)
    # Saved: the status says so, whatever status Qt ends the program with.
    assert run.process.returncode == 0 and "songrove:" not in errors, (run.process.returncode, errors)


def fifo_left_alone(session, program, folder):
    """A FIFO named mp3.txt: the window shows, and SIGTERM ends the program
    without replacing the FIFO, saying why."""
    path = os.path.join(folder, "mp3.txt")
    os.remove(path)
    os.mkfifo(path)
    process = subprocess.Popen([program], cwd=folder, env=session.env, stderr=subprocess.PIPE, text=True)
    session.find(MAIN_TITLE, pid=process.pid)
    process.send_signal(signal.SIGTERM)
    _, errors = process.communicate(timeout=30)
    assert stat.S_ISFIFO(os.stat(path).st_mode)
    assert process.returncode == 1 and "the file is not a regular file" in errors, (process.returncode, errors)


def main():
    program, screenshot = os.path.abspath(sys.argv[1]), sys.argv[2]
    checks = 0
    with Session() as session:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "mp3.txt"), "wb") as f:
                f.write(b"Zappa - Peaches en Regalia\r\n")

            # First run: add by mouse, Enter adds nothing, select and delete,
            # About and Exit through the menus by keyboard.
            run = Program(session, program, folder)
            run.add("Beatles - Help")
            run.add("abba - Waterloo")
            run.click(*twips(120 + 300, 1680 + 140))
            run.type("Not added")
            run.key("Return")
            run.click(*twips(5880 + 420, 2640 + 180))   # Delete, nothing selected: nothing happens
            run.click(*twips(120 + 600, 2160 + 150))    # the first entry, "abba - Waterloo"
            run.click(*twips(5880 + 420, 2640 + 180))   # Delete
            run.click(*twips(5880 + 420, 2640 + 180))   # again: nothing is selected any more
            run.focus()
            run.key("alt+e", "a")
            about = session.find("^Songrove$")
            session.xdotool("windowfocus", "--sync", str(about))
            run.key("Return")
            session.gone(about)
            run.focus()
            run.key("alt+f", "e")
            run.wait_exit()
            got = file_bytes(folder)
            assert got == b"Beatles - Help\r\nZappa - Peaches en Regalia\r\n", got
            checks += 1

            # Second run: the list comes back; the close box saves too.
            run = Program(session, program, folder)
            run.add("Queen - Bicycle Race")
            run.click(*twips(120 + 600, 2160 + 400))    # the second entry: the count shows
            run.click(*twips(120 + 300, 1680 + 140))
            run.type("Kate Bush - Wuthering Heights")
            run.screenshot(screenshot)
            run.close_box()
            run.wait_exit()
            got = file_bytes(folder)
            assert got == b"Beatles - Help\r\nQueen - Bicycle Race\r\nZappa - Peaches en Regalia\r\n", got
            checks += 1

            # Third run, by keyboard alone: Tab through the controls, Space on
            # buttons, arrows in the list, the menu by its access keys.
            run = Program(session, program, folder)
            run.key("Tab")                                  # Text1
            run.type("Kraftwerk - Computer Love")
            run.key("Tab", "space")                         # Add
            run.key("shift+Tab", "shift+Tab", "Home", "Down")  # List1: the second entry
            run.key("Tab", "Tab", "Tab", "Tab", "space")    # Delete
            os.remove(os.path.join(folder, "mp3.txt"))      # only Save can bring it back now
            run.key("shift+Tab", "space")                   # Save
            got = file_bytes(folder)
            assert got == (b"Beatles - Help\r\nQueen - Bicycle Race\r\n"
                           b"Zappa - Peaches en Regalia\r\n"), got
            run.key("alt+f", "e")
            run.wait_exit()
            got = file_bytes(folder)
            assert got == (b"Beatles - Help\r\nQueen - Bicycle Race\r\n"
                           b"Zappa - Peaches en Regalia\r\n"), got
            checks += 1

            # The list lives where the program was started, not beside it.
            assert not os.path.exists(os.path.join(os.path.dirname(program), "mp3.txt"))
            checks += 1

        with tempfile.TemporaryDirectory() as folder:
            two_windows(session, program, folder)
            checks += 1
            fifo_left_alone(session, program, folder)
            checks += 1
        with tempfile.TemporaryDirectory() as folder:
            redo_in_the_field(session, program, folder)
            checks += 1
    with tempfile.TemporaryDirectory() as folder:
        display_lost(program, folder)
        checks += 1
    print(f"{checks} passed, 0 failed")


if __name__ == "__main__":
    main()
