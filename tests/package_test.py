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
    subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DSONGROVE_BENCH=OFF"], check=True, **quiet)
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

    # lintian exits non-zero on any error; warnings are printed for the log.
    lint = subprocess.run(["lintian", "--fail-on", "error", deb], capture_output=True, text=True)
    print(lint.stdout, end="")
    assert lint.returncode == 0, lint.stdout + lint.stderr
    checks += 1

    with tempfile.TemporaryDirectory() as unpacked, Session() as session, \
            tempfile.TemporaryDirectory() as folder:
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        with open(os.path.join(folder, "mp3.txt"), "wb") as f:
            f.write(b"Zappa\r\nabba\r\n")
        terminate_and_check(session, os.path.join(unpacked, "usr/bin/songrove"), folder,
                            b"abba\r\nZappa\r\n")
    checks += 1
    print(f"{checks} passed, 0 failed ({platform.machine()})")


if __name__ == "__main__":
    main()
