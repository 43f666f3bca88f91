#!/usr/bin/python3
"""Reads the manual page as man shows it: it has the usual sections in their
order, its ENVIRONMENT names every variable the program reads, every page it
refers to, name(section), exists on this system, and every option the
program's --help lists is documented.

Usage: manpage_test.py PAGE PROGRAM

Skipped (exit status 77) where man-db is not installed.
"""
import os
import re
import shutil
import subprocess
import sys


def main():
    page, program = sys.argv[1], sys.argv[2]
    if not shutil.which("man"):
        print("skipped: man (man-db) is not installed, so the pages referred to cannot be looked up")
        return 77
    env = dict(os.environ, LC_ALL="C", MANWIDTH="80")
    shown = subprocess.run(["man", "--warnings", "-E", "ascii", "-l", page], capture_output=True, text=True,
                           env=env)
    assert shown.returncode == 0 and not shown.stderr, shown.stderr
    text = shown.stdout
    checks = 1

    # Words broken at the end of a line would hide a reference; man does not break these.
    references = sorted(set(re.findall(r"([A-Za-z0-9_.+:-]+)\((\d[a-z]*)\)", text))
                        - {("SONGROVE", "1")})  # its own heading
    missing = [f"{name}({section})" for name, section in references
               if subprocess.run(["man", "-w", section, name], capture_output=True, env=env).returncode != 0]
    assert not missing, f"refers to pages this system does not have: {missing}"
    checks += 1

    # The sections a reader looks for, in the order of man-pages(7), and in
    # ENVIRONMENT every variable the program reads.
    headings = re.findall(r"^([A-Z][A-Z ]*)$", text, re.MULTILINE)
    expected = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "SEE ALSO"]
    assert [heading for heading in headings if heading in expected] == expected, headings
    environment = text.split("\nENVIRONMENT\n")[1].split("\nFILES\n")[0]
    named = set(re.findall(r"^ {7}(\S.*)$", environment, re.MULTILINE))
    variables = {name for entry in named for name in entry.split(", ")}
    read = {"LC_ALL", "LC_COLLATE", "LANG", "XDG_STATE_HOME", "XDG_CACHE_HOME", "QT_QPA_PLATFORM", "DISPLAY",
            "WAYLAND_DISPLAY"}
    assert read <= variables, f"ENVIRONMENT leaves out {sorted(read - variables)}"
    checks += 1

    usage = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    options = re.findall(r"^\s+(-\w), (--[\w-]+)", usage, re.MULTILINE)
    assert options, usage
    undocumented = [option for pair in options for option in pair if not re.search(rf"(?<![\w-]){option}\b", text)]
    assert not undocumented, f"options --help lists that the page does not: {undocumented}"
    checks += 1
    print(f"{checks} passed, 0 failed ({len(references)} pages referred to: "
          f"{', '.join(f'{n}({s})' for n, s in references)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
