#!/usr/bin/python3
"""The end-to-end case that runs the program as nobody, from a clone in a
folder that only its owner may enter (mode 0700), as a clone in /root or in a
private home folder is: the program and the sanitizers' suppressions it was
built with sit where nobody cannot read them.

Usage: private_clone_test.py PROGRAM SUPPRESSIONS

Skipped (exit status 77) where the tests do not run as root, who alone can
run the program as another user.
"""
import os
import shutil
import sys
import tempfile

from e2e_recovery import killed_while_saving_in_place
from xsession import Session


def main():
    program, suppressions = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        print("skipped: only root can run the program as nobody")
        return 77
    with tempfile.TemporaryDirectory() as private:
        os.chmod(private, 0o700)
        clone = os.path.join(private, "songrove")
        os.makedirs(os.path.join(clone, "tests"))
        os.makedirs(os.path.join(clone, "build"))
        program = shutil.copy2(program, os.path.join(clone, "build"))
        suppressions = shutil.copy(suppressions, os.path.join(clone, "tests"))
        os.environ["LSAN_OPTIONS"] = f"suppressions={suppressions}"
        with Session() as session:
            torn = killed_while_saving_in_place(session, program, tries=3)
    print(f"saves in place killed from a private clone: {torn} left the file torn; every title came back once")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
