#!/usr/bin/env python3
"""Builds the DOS .zip with CPack in the DOS build, checks that it is laid out
as a FreeDOS package with DOS names and DOS text, and unpacks it into OUT_DIR
for the tests in DOSBox.

usage: zip_package_test.py CPACK DOS_BUILD_DIR VERSION OUT_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

FILES = [
    "APPINFO/SLOWTICK.LSM",
    "BIN/SLOWTICK.EXE",
    "DOC/SLOWTICK/LICENSE.TXT",
    "DOC/SLOWTICK/SLOWTICK.TXT",
]
# A DOS name: up to eight characters, a dot and up to three more.
DOS_NAME = re.compile(r"^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$")


def fail(message):
    sys.exit(f"slowtick-dos.zip: {message}")


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    cpack, build_dir, version, out_dir = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="slowtick-dos-zip-") as work:
        subprocess.run([cpack, "-G", "ZIP", "-B", work, "--config",
                        os.path.join(build_dir, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL, timeout=240)
        with zipfile.ZipFile(os.path.join(work, f"slowtick-{version}-dos.zip")) as package:
            names = sorted(n for n in package.namelist() if not n.endswith("/"))
            if names != FILES:
                fail(f"holds {names}, expected {FILES}")
            for name in names:
                for part in name.split("/"):
                    if not DOS_NAME.match(part):
                        fail(f"{name}: {part} is no DOS name")
            program = package.read("BIN/SLOWTICK.EXE")
            if program[:2] == b"MZ" or len(program) >= 24576:
                fail(f"SLOWTICK.EXE is no .COM image under 24 KiB ({len(program)} bytes)")
            for text in ["APPINFO/SLOWTICK.LSM", "DOC/SLOWTICK/SLOWTICK.TXT"]:
                data = package.read(text)
                if data.replace(b"\r\n", b"").find(b"\n") >= 0 or b"\x08" in data:
                    fail(f"{text} is no plain DOS text with CR LF line ends")
            lsm = package.read("APPINFO/SLOWTICK.LSM").decode("ascii")
            if not lsm.startswith("Begin3\r\n") or f"Version:        {version}\r\n" not in lsm:
                fail(f"SLOWTICK.LSM is no package description of {version}:\n{lsm}")
            manual = package.read("DOC/SLOWTICK/SLOWTICK.TXT").decode("ascii")
            if "SLOWTICK.EXE" not in manual:
                fail("the manual says nothing of SLOWTICK.EXE")
            shutil.rmtree(out_dir, ignore_errors=True)
            package.extractall(out_dir)


if __name__ == "__main__":
    main()
