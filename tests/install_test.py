#!/usr/bin/python3
"""Installs the build into a temporary DESTDIR and checks it as a desktop would.

Usage: install_test.py BUILD_DIR APP_ID

The desktop entry and the AppStream metadata pass their validators, the icons
sit where the entry's Icon= finds them, and the installed program, started from
another working directory, reads and writes "mp3.txt" there.
"""
import configparser
import os
import subprocess
import sys
import tempfile

from xsession import Session, terminate_and_check


def main():
    build, app_id = sys.argv[1], sys.argv[2]
    checks = 0
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["cmake", "--install", build, "--prefix", "/usr/local"], check=True,
                       env=dict(os.environ, DESTDIR=root), stdout=subprocess.DEVNULL)
        prefix = os.path.join(root, "usr/local")
        desktop = os.path.join(prefix, "share/applications", app_id + ".desktop")
        metainfo = os.path.join(prefix, "share/metainfo", app_id + ".metainfo.xml")
        subprocess.run(["desktop-file-validate", desktop], check=True)
        subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], check=True)
        checks += 1

        entry = configparser.ConfigParser(interpolation=None)
        entry.read(desktop)
        fields = entry["Desktop Entry"]
        assert fields["Name"] == "Songrove" and fields["Terminal"] == "false", dict(fields)
        assert fields["Exec"] == "songrove" and "Path" not in fields, dict(fields)
        for size in (16, 32):
            icon = os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps", fields["Icon"] + ".png")
            assert os.path.isfile(icon), icon
        checks += 1

        program = os.path.join(prefix, "bin/songrove")
        with Session() as session, tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "mp3.txt"), "wb") as f:
                f.write(b"b\na\n")
            terminate_and_check(session, program, folder, b"a\r\nb\r\n")
            assert not os.path.exists(os.path.join(os.path.dirname(program), "mp3.txt"))
        checks += 1
    print(f"{checks} passed, 0 failed")


if __name__ == "__main__":
    main()
