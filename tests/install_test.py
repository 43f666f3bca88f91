#!/usr/bin/python3
"""Installs the build into a temporary DESTDIR and checks it as a desktop would.

Usage: install_test.py BUILD_DIR APP_ID

The desktop entry and the AppStream metadata pass their validators (the
latter with --pedantic), the icons sit where the entry's Icon= finds them, a
software centre's catalogue composed from the install tree lists the program
with its icon, the installed program's window names the class the entry's
StartupWMClass gives, and, started from another working directory, it reads
and writes "mp3.txt" there.
"""
import configparser
import gzip
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from xsession import MAIN_TITLE, Session, terminate_and_check


# What the validators of other AppStream versions ask that this metadata
# leaves out on purpose: AppStream 1.0 (Debian 13) wants a homepage, which the
# program does not have, and a <developer> block in place of <developer_name>,
# which 0.16 (Debian 12) does not know and reports.
ACCEPTED_ISSUES = {"url-homepage-missing", "developer-name-tag-deprecated", "developer-info-missing"}


def validate_metadata(prefix, app_id):
    """The desktop entry and the AppStream metadata installed under `prefix`
    pass their validators, the latter with not even a pedantic hint. Returns
    the entry's path."""
    desktop = os.path.join(prefix, "share/applications", app_id + ".desktop")
    metainfo = os.path.join(prefix, "share/metainfo", app_id + ".metainfo.xml")
    subprocess.run(["desktop-file-validate", desktop], check=True)
    checked = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net", metainfo],
                             capture_output=True, text=True)
    reported = [line for line in checked.stdout.splitlines() if re.match(r"[EWIP]: ", line)]
    issues = [line for line in reported if line.split()[2] not in ACCEPTED_ISSUES]
    # An accepted warning fails the validation; nothing else may.
    assert not issues and (checked.returncode == 0 or reported), checked.stdout + checked.stderr
    return desktop


def composed_component(root, app_id):
    """What `appstreamcli compose` makes of the install tree for a software centre."""
    with tempfile.TemporaryDirectory() as out:
        composed = subprocess.run(["appstreamcli", "compose", "--prefix=/usr/local", "--origin=songrove",
                                   f"--result-root={out}", root], capture_output=True, text=True)
        assert composed.returncode == 0, composed.stdout + composed.stderr
        catalogue = os.path.join(out, "usr/local/share/swcatalog/xml/songrove.xml.gz")
        with gzip.open(catalogue) as f:
            tree = ElementTree.parse(f)
        icons = {}
        for icon in tree.iter("icon"):
            if icon.get("type") == "cached":
                size = f"{icon.get('width')}x{icon.get('height')}"
                icons[size] = os.path.isfile(os.path.join(out, "usr/local/share/swcatalog/icons/songrove",
                                                          size, icon.text))
        ids = [element.text for element in tree.iter("id")]
        return ids, icons


def window_class(session, program, folder):
    """WM_CLASS of the program's window, as the window manager reads it."""
    process = subprocess.Popen([program], cwd=folder, env=session.env, stderr=subprocess.DEVNULL)
    try:
        window = session.find(MAIN_TITLE, pid=process.pid)
        return session.x.create_resource_object("window", window).get_wm_class()
    finally:
        process.terminate()
        process.wait(timeout=30)


def main():
    build, app_id = sys.argv[1], sys.argv[2]
    checks = 0
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["cmake", "--install", build, "--prefix", "/usr/local"], check=True,
                       env=dict(os.environ, DESTDIR=root), stdout=subprocess.DEVNULL)
        prefix = os.path.join(root, "usr/local")
        desktop = validate_metadata(prefix, app_id)
        checks += 1

        entry = configparser.ConfigParser(interpolation=None)
        entry.read(desktop)
        fields = entry["Desktop Entry"]
        assert fields["Name"] == "Songrove" and fields["Terminal"] == "false", dict(fields)
        assert fields["Exec"] == "songrove" and "Path" not in fields, dict(fields)
        assert fields["TryExec"] == "songrove" and "Qt" in fields["Categories"].split(";"), dict(fields)
        for size in (16, 32, 48, 64, 128, 256):
            icon = os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps", fields["Icon"] + ".png")
            assert os.path.isfile(icon), icon
        checks += 1

        ids, icons = composed_component(root, app_id)
        assert ids == [app_id], ids
        assert icons.get("64x64") and all(icons.values()), icons
        checks += 1

        program = os.path.join(prefix, "bin/songrove")
        with Session() as session, tempfile.TemporaryDirectory() as folder:
            instance, klass = window_class(session, program, folder)
            assert klass == fields["StartupWMClass"], (instance, klass, fields["StartupWMClass"])
            checks += 1
            with open(os.path.join(folder, "mp3.txt"), "wb") as f:
                f.write(b"b\na\n")
            terminate_and_check(session, program, folder, b"a\r\nb\r\n")
            assert not os.path.exists(os.path.join(os.path.dirname(program), "mp3.txt"))
        checks += 1
    print(f"{checks} passed, 0 failed")


if __name__ == "__main__":
    main()
