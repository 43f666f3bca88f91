#!/usr/bin/python3
"""Builds the .deb from a Release build, twice from scratch in two folders to see
that the two are the same to the byte, checks it with lintian, unpacks it, validates its desktop entry and AppStream
metadata and starts the packaged program.

Usage: package_test.py SOURCE_DIR WORK_DIR VERSION APP_ID
"""
import glob
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

from install_test import validate_metadata
from xsession import Session, terminate_and_check


def build_package(source, build, name):
    """A plain build from scratch, as a packager makes it: the program alone, packed."""
    quiet = {"stdout": subprocess.DEVNULL}
    shutil.rmtree(build, ignore_errors=True)
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)  # the release date gives it
    subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, env=env, **quiet)
    subprocess.run(["cmake", "--build", build, "--target", "songrove", "--parallel",
                    str(os.cpu_count())], check=True, env=env, **quiet)
    subprocess.run(["cpack", "-G", "DEB"], cwd=build, check=True, env=env, **quiet)
    deb = os.path.join(build, name)
    assert os.path.isfile(deb), glob.glob(os.path.join(build, "*.deb"))
    with open(deb, "rb") as f:
        return deb, f.read()


def hardening_options():
    """The checks hardening-check would make that this system's own build flags cannot pass."""
    # Stack protector, fortified calls, read-only relocations bound at start, PIE. The
    # program is built with -fcf-protection, but the binary carries the CET mark only
    # where the C library's start files do too, and Debian 12's and 13's do not (nor
    # does their own /usr/bin/ls): that check is left out.
    options = ["--nocfprotection"]
    # Branch protection is an arm64 flag; where dpkg-buildflags does not give it,
    # no package of this release has it (Debian 13's hardening-check asks on amd64 too).
    usage = subprocess.run(["hardening-check", "--help"], capture_output=True, text=True).stdout
    flags = subprocess.run(["dpkg-buildflags", "--get", "CXXFLAGS"], capture_output=True, text=True,
                           env=dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all"),
                           check=True).stdout
    if "--nobranchprotection" in usage and "-mbranch-protection" not in flags:
        options.append("--nobranchprotection")
    return options


def main():
    source, work, version, app_id = sys.argv[1:5]
    build = os.path.join(work, "package-build")
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    name = f"songrove_{version}_{arch}.deb"
    # Another folder and file times a second later, should either leak into the package.
    first_build = build + "-first"
    first = build_package(source, first_build, name)[1]
    shutil.rmtree(first_build)
    time.sleep(1.1)
    deb, second = build_package(source, build, name)
    assert first == second, "two builds from the same sources gave different packages"
    checks = 1

    control = subprocess.run(["dpkg-deb", "--field", deb, "Depends", "Recommends"],
                             capture_output=True, text=True, check=True).stdout
    depends, recommends = control.split("\n")[:2]
    # The fonts the window's texts were fitted with: DejaVu Sans Condensed is needed,
    # Comic Neue only gives the titles their look.
    assert "libqt6widgets6" in depends and "fonts-dejavu-extra" in depends, control
    assert "fonts-comic-neue" in recommends, control
    checks += 1

    # Where lintian runs the AppStream validator itself (Debian 13), its finding
    # is the homepage the metadata leaves out on purpose; validate_metadata
    # below checks the metadata with that validator and fails on anything else.
    suppressed = []
    if subprocess.run(["lintian-explain-tags", "appstream-metadata-validation-failed"],
                      capture_output=True).returncode == 0:
        suppressed = ["--suppress-tags", "appstream-metadata-validation-failed"]
    lint = subprocess.run(["lintian", "--fail-on", "error,warning", *suppressed, deb],
                          capture_output=True, text=True)
    print(lint.stdout, end="")
    assert lint.returncode == 0, lint.stdout + lint.stderr
    checks += 1

    with tempfile.TemporaryDirectory() as unpacked, Session() as session, \
            tempfile.TemporaryDirectory() as folder:
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        validate_metadata(os.path.join(unpacked, "usr"), app_id)
        checks += 1
        hardening = subprocess.run(["hardening-check", *hardening_options(),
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
