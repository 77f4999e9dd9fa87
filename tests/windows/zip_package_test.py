#!/usr/bin/env python3
"""Builds the Windows .zip with CPack in the cross build, checks what it holds
and unpacks slowtick.exe into OUT_DIR for the tests under Wine.

usage: zip_package_test.py CPACK CROSS_BUILD_DIR VERSION OUT_DIR
"""

import os
import subprocess
import sys
import tempfile
import zipfile


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    cpack, build_dir, version, out_dir = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="slowtick-zip-") as work:
        subprocess.run([cpack, "-G", "ZIP", "-B", work, "--config",
                        os.path.join(build_dir, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL, timeout=240)
        top = f"slowtick-{version}-win64"
        with zipfile.ZipFile(os.path.join(work, top + ".zip")) as package:
            names = sorted(n for n in package.namelist() if not n.endswith("/"))
            expected = sorted(f"{top}/{n}" for n in ["slowtick.exe", "LICENSE", "README.md"])
            if names != expected:
                sys.exit(f"the .zip holds {names}, expected {expected}")
            os.makedirs(out_dir, exist_ok=True)
            with open(os.path.join(out_dir, "slowtick.exe"), "wb") as exe:
                exe.write(package.read(f"{top}/slowtick.exe"))


if __name__ == "__main__":
    main()
