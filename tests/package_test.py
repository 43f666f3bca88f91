#!/usr/bin/python3
"""Builds the .deb from a Release build, checks it with lintian, unpacks it and
starts the packaged program.

Usage: package_test.py SOURCE_DIR WORK_DIR VERSION
"""
import glob
import os
import platform
import subprocess
import sys
import tempfile

from xsession import Session, terminate_and_check


def main():
    source, work, version = sys.argv[1], sys.argv[2], sys.argv[3]
    build = os.path.join(work, "package-build")
    quiet = {"stdout": subprocess.DEVNULL}
    # A plain build, as a packager makes it: the program alone.
    subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, **quiet)
    subprocess.run(["cmake", "--build", build, "--target", "songrove", "--parallel",
                    str(os.cpu_count())], check=True, **quiet)
    for old in glob.glob(os.path.join(build, "*.deb")):
        os.remove(old)
    subprocess.run(["cpack", "-G", "DEB"], cwd=build, check=True, **quiet)
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    deb = os.path.join(build, f"songrove_{version}_{arch}.deb")
    assert os.path.isfile(deb), glob.glob(os.path.join(build, "*.deb"))
    checks = 1

    control = subprocess.run(["dpkg-deb", "--field", deb, "Depends", "Recommends"],
                             capture_output=True, text=True, check=True).stdout
    assert "libqt6widgets6" in control and "fonts-comic-neue" in control, control
    checks += 1

    lint = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True, text=True)
    print(lint.stdout, end="")
    assert lint.returncode == 0, lint.stdout + lint.stderr
    checks += 1

    with tempfile.TemporaryDirectory() as unpacked, Session() as session, \
            tempfile.TemporaryDirectory() as folder:
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        # Stack protector, fortified calls, read-only relocations bound at start, PIE. The
        # program is built with -fcf-protection, but the binary carries the CET mark only
        # where the C library's start files do too, and Debian 12's do not (nor does
        # its own /usr/bin/ls): that one check is left out.
        hardening = subprocess.run(["hardening-check", "--nocfprotection",
                                    os.path.join(unpacked, "usr/bin/songrove")],
                                   capture_output=True, text=True)
        print(hardening.stdout, end="")
        assert hardening.returncode == 0, hardening.stdout + hardening.stderr
        checks += 1
        with open(os.path.join(folder, "mp3.txt"), "wb") as f:
            f.write(b"Zappa\r\nabba\r\n")
        terminate_and_check(session, os.path.join(unpacked, "usr/bin/songrove"), folder,
                            b"abba\r\nZappa\r\n")
    checks += 1
    print(f"{checks} passed, 0 failed ({platform.machine()})")


if __name__ == "__main__":
    main()
