#!/usr/bin/env python3
"""Builds SLOWTICK.ZIP with CPack in the DOS build, checks that it is named
and laid out as a FreeDOS package with DOS names and DOS text, and unpacks it
into OUT_DIR for the tests in DOSBox.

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
TEXTS = [name for name in FILES if not name.endswith(".EXE")]
# A DOS name: up to eight characters, a dot and up to three more.
DOS_NAME = re.compile(r"^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$")
# The name of a FreeDOS package: up to eight letters, digits or underscores.
PACKAGE = "SLOWTICK.ZIP"
# The fields that FreeDOS wants in a package's description.
LSM_FIELDS = ["Title", "Version", "Entered-date", "Description", "Author", "Primary-site",
              "Platforms", "Copying-policy"]
# A DOS screen's width.
COLUMNS = 80


def fail(message):
    sys.exit(f"{PACKAGE}: {message}")


def check_text(name, data):
    """A DOS text: CR LF line ends, printable ASCII only, at most COLUMNS to a
    line."""
    if not data.endswith(b"\r\n"):
        fail(f"{name} does not end with CR LF")
    lines = data[:-2].split(b"\r\n")
    for number, line in enumerate(lines, 1):
        if b"\n" in line or b"\r" in line:
            fail(f"{name}:{number}: a line end other than CR LF")
        if any(byte < 0x20 or byte > 0x7E for byte in line):
            fail(f"{name}:{number}: a character other than printable ASCII: {line!r}")
        if len(line) > COLUMNS:
            fail(f"{name}:{number}: {len(line)} columns, more than {COLUMNS}")


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    cpack, build_dir, version, out_dir = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="slowtick-dos-zip-") as work:
        subprocess.run([cpack, "-G", "ZIP", "-B", work, "--config",
                        os.path.join(build_dir, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL, timeout=240)
        made = os.listdir(work)
        if PACKAGE not in made:
            fail(f"CPack made {made}, not {PACKAGE}")
        with zipfile.ZipFile(os.path.join(work, PACKAGE)) as package:
            names = sorted(n for n in package.namelist() if not n.endswith("/"))
            if names != FILES:
                fail(f"holds {names}, expected {FILES}")
            for name in package.namelist():
                for part in name.rstrip("/").split("/"):
                    if not DOS_NAME.match(part):
                        fail(f"{name}: {part} is no DOS name")
            program = package.read("BIN/SLOWTICK.EXE")
            if program[:2] == b"MZ" or len(program) >= 24576:
                fail(f"SLOWTICK.EXE is no .COM image under 24 KiB ({len(program)} bytes)")
            for text in TEXTS:
                check_text(text, package.read(text))
            lsm = package.read("APPINFO/SLOWTICK.LSM").decode("ascii").split("\r\n")
            if lsm[0] != "Begin3" or lsm[-2:] != ["End", ""]:
                fail(f"SLOWTICK.LSM is no package description: {lsm}")
            fields = dict(line.split(":", 1) for line in lsm[1:-2])
            missing = [field for field in LSM_FIELDS if not fields.get(field, "").strip()]
            if missing:
                fail(f"SLOWTICK.LSM lacks {missing}")
            if fields["Version"].strip() != version:
                fail(f"SLOWTICK.LSM is of version {fields['Version'].strip()}, not {version}")
            manual = package.read("DOC/SLOWTICK/SLOWTICK.TXT").decode("ascii")
            # Written for DOS: its prompts and switches, none of the others'.
            for wanted in ["C:\\GAMES", "SLOWTICK /?", "--version", "IF ERRORLEVEL 1"]:
                if wanted not in manual:
                    fail(f"the manual does not say {wanted}")
            for foreign in ["$ ", "--unpack", "man slowtick", "-exec"]:
                if foreign in manual:
                    fail(f"the manual says {foreign!r}, which DOS does not have")
            shutil.rmtree(out_dir, ignore_errors=True)
            package.extractall(out_dir)


if __name__ == "__main__":
    main()
