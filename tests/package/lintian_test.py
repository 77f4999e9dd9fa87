#!/usr/bin/env python3
"""Builds the .deb with CPack and checks it with lintian as a Debian packager
would: no error and no warning, pedantic and informational tags shown.

usage: lintian_test.py LINTIAN CPACK BUILD_DIR
"""

import glob
import os
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    lintian, cpack, build_dir = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="slowtick-lintian-") as work:
        subprocess.run([cpack, "-G", "DEB", "-B", work, "--config",
                        os.path.join(build_dir, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL, timeout=240)
        debs = glob.glob(os.path.join(work, "*.deb"))
        if len(debs) != 1:
            sys.exit(f"FAIL: expected one .deb, found {debs}")
        run = subprocess.run([lintian, "--fail-on", "error,warning", "--pedantic", "--display-info",
                              "--tag-display-limit", "0", debs[0]],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
        print(run.stdout, end="")
        tagged = [line for line in run.stdout.splitlines() if line.startswith(("E: ", "W: "))]
        if run.returncode != 0 or tagged:
            sys.exit(f"FAIL: lintian exit {run.returncode}, {len(tagged)} errors and warnings")


if __name__ == "__main__":
    main()
