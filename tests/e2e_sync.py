#!/usr/bin/python3
"""Two machines keep "mp3.txt" alike through the real sync engine.

Usage: e2e_sync.py PROGRAM

Two Syncthing instances on 127.0.0.1 (homes, state folders and ports of their
own) share one folder; a real Songrove window runs on each "machine" under
Xvfb, driven as a person would. Each case ends with both windows closed and
the engine settled: both folders hold the same list, every title added on
either machine exactly once, and no conflict copy.
"""
import os
import subprocess
import sys
import time

from e2e import Program, twips
from syncsession import SyncGroup
from xsession import Session

INITIAL = ["m1", "m2", "m3", "m4"]


def lines(data):
    return data.decode().split("\r\n")[:-1] if data else []


class Machine:
    """One machine: its synced folder and a Songrove window on it."""

    def __init__(self, session, sync, index, program):
        self.s, self.sync, self.index, self.program = session, sync, index, program
        self.env = dict(sync.env(index), DISPLAY=session.env["DISPLAY"])
        self.run = None

    def start(self):
        self.run = Program(self.s, self.program, str(self.sync.folder(self.index)), env=self.env)

    def top(self):
        # No window manager: the window worked in is raised first, as a click on it would.
        self.s.xdotool("windowraise", str(self.run.window))
        self.run.focus()

    def add(self, title):
        self.top()
        self.run.add(title)

    def delete_row(self, row):
        self.top()
        self.run.click(*twips(120 + 600, 2160 + 150 + 250 * row))
        self.run.click(*twips(5880 + 420, 2640 + 180))  # Delete

    def save(self):
        self.top()
        self.run.click(*twips(5880 + 420, 2160 + 180))  # Save

    def close(self):
        self.run.close_box()
        self.run.wait_exit()
        self.run = None


def dismiss_boxes(session):
    """Answers every message box the windows show (what was taken in from a
    conflict copy) with OK, as the user would. Returns how many there were."""
    told = 0
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Songrove$"],
                               env=session.env, capture_output=True, text=True).stdout.split()
        if not found:
            return told
        session.xdotool("windowraise", found[0])
        session.xdotool("windowfocus", "--sync", found[0])
        session.xdotool("key", "Return")
        told += 1
        time.sleep(0.3)


def settle(session, sync, timeout=60):
    """Waits until the engine is idle with the folders alike, answering boxes meanwhile."""
    end = time.time() + timeout
    while True:
        dismiss_boxes(session)
        try:
            sync.wait_in_sync(timeout=10, stable_s=2.0)
        except Exception:
            if time.time() > end:
                raise
            continue
        if dismiss_boxes(session) == 0:
            return


def check(sync, kept, deleted, case, machines=2):
    """Every folder holds the same list and the same record of its versions,
    every kept title once, no deleted title, and no copy."""
    files = [sync.files(i) for i in range(machines)]
    assert all(f == files[0] for f in files), (case, files)
    assert set(files[0]) <= {"mp3.txt", "mp3.txt.lineage"} and "mp3.txt" in files[0], (case, sorted(files[0]))
    titles = lines(files[0]["mp3.txt"])
    for title in kept:
        assert titles.count(title) == 1, (case, title, titles)
    back = [title for title in deleted if title in titles]
    assert not back, (case, "deleted titles came back", back)
    print(f"{case}: {len(titles)} titles, none lost, none deleted came back")


def start_list(session, sync, titles):
    with open(sync.folder(0) / "mp3.txt", "wb") as f:
        f.write("".join(t + "\r\n" for t in titles).encode())
    settle(session, sync)


def concurrent_saves(session, sync, machines, gap):
    """Both machines add two titles and delete one, then save `gap` seconds apart."""
    start_list(session, sync, INITIAL)
    for m in machines:
        m.start()
    a, b = machines
    a.delete_row(0)   # m1
    b.delete_row(1)   # m2
    a.add(f"a1 {gap}")
    a.add(f"a2 {gap}")
    b.add(f"b1 {gap}")
    b.add(f"b2 {gap}")
    a.save()
    time.sleep(gap)
    b.save()
    settle(session, sync)
    for m in machines:
        m.close()
    settle(session, sync)
    return check(sync, ["m3", "m4", f"a1 {gap}", f"a2 {gap}", f"b1 {gap}", f"b2 {gap}"], ["m1", "m2"],
                 f"concurrent saves {gap} s apart")


def offline_edits(session, sync, machines):
    """Machine B is offline while both edit and save; then it comes back."""
    start_list(session, sync, INITIAL)
    sync.pause(1)
    for m in machines:
        m.start()
    a, b = machines
    a.add("offline a")
    a.delete_row(0)
    a.save()
    b.add("offline b")
    b.save()
    sync.wait_in_sync(timeout=30, group=[0])
    sync.wait_in_sync(timeout=30, group=[1])
    sync.resume(1)
    settle(session, sync)
    for m in machines:
        m.close()
    settle(session, sync)
    return check(sync, ["m2", "m3", "m4", "offline a", "offline b"], ["m1"], "offline edits")


def unchanged_save(session, sync, machines):
    """B saves without a change while A's change travels: no copy, nothing lost."""
    start_list(session, sync, INITIAL)
    for m in machines:
        m.start()
    a, b = machines
    a.add("only a")
    a.save()
    b.save()
    settle(session, sync)
    for m in machines:
        m.close()
    settle(session, sync)
    return check(sync, INITIAL + ["only a"], [], "a save with no change")


def three_machines(session, program):
    """Three machines each add a title and save at once."""
    with SyncGroup(3) as sync:
        machines = [Machine(session, sync, i, program) for i in range(3)]
        start_list(session, sync, INITIAL)
        for m in machines:
            m.start()
        for i, m in enumerate(machines):
            m.add(f"from {i}")
        for m in machines:
            m.save()
        settle(session, sync)
        for m in machines:
            m.close()
        settle(session, sync)
        return check(sync, INITIAL + [f"from {i}" for i in range(3)], [], "three machines", machines=3)


def main():
    program = os.path.abspath(sys.argv[1])
    with Session() as session:
        with SyncGroup(2) as sync:
            machines = [Machine(session, sync, i, program) for i in (0, 1)]
            for gap in (0, 0.5, 1):
                concurrent_saves(session, sync, machines, gap)
            offline_edits(session, sync, machines)
            unchanged_save(session, sync, machines)
        three_machines(session, program)
    print("e2e_sync: every case kept every title, and no deleted title came back")


if __name__ == "__main__":
    main()
