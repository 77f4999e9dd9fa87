#!/usr/bin/env python3
"""Runs tools/make-release.sh twice, into two build folders of different
names, and checks that both made the same downloads, byte for byte, that
their SHA256SUMS match them, and that each expected download is there. The
SLOWTICK.ZIP for DOS is there when its tools are; with --dos=1 it must be.
The first build's downloads are left in KEEP_DIR, replacing what it held,
for the tests that look into them.

usage: reproducible_test.py --dos=0|1 SOURCE_DIR VERSION DEB_ARCHITECTURE KEEP_DIR
"""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 1200


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in ("--dos=0", "--dos=1"):
        sys.exit(__doc__)
    dos_required = sys.argv[1] == "--dos=1"
    source_dir, version, architecture, keep_dir = sys.argv[2:]
    expected = [f"slowtick_{version}_{architecture}.deb", f"slowtick-{version}-Linux.tar.gz",
                f"slowtick-{version}-win64.zip", f"slowtick-{version}-web.zip", "SHA256SUMS"]
    # FreeDOS's name of the package, with the version in its description.
    dos = "SLOWTICK.ZIP"
    script = os.path.join(source_dir, "tools", "make-release.sh")
    with tempfile.TemporaryDirectory(prefix="slowtick-reproducible-") as work:
        downloads = []
        for name in ["first", "second-build"]:
            build_dir = os.path.join(work, name)
            subprocess.run([script, build_dir], check=True, timeout=TIMEOUT, stdout=subprocess.DEVNULL)
            downloads.append(os.path.join(build_dir, "downloads"))
        shutil.rmtree(keep_dir, ignore_errors=True)
        shutil.copytree(downloads[0], keep_dir)
        names = sorted(os.listdir(downloads[0]))
        if dos_required or dos in names:
            expected.append(dos)
        expected.sort()
        if names != expected or sorted(os.listdir(downloads[1])) != expected:
            sys.exit(f"FAIL: the downloads are {names} and {sorted(os.listdir(downloads[1]))}, "
                     f"expected {expected}")
        _, differ, errors = filecmp.cmpfiles(*downloads, names, shallow=False)
        if differ or errors:
            sys.exit(f"FAIL: the two builds differ in {differ + errors} (diffoscope shows how)")
        subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=downloads[0],
                       check=True, timeout=TIMEOUT)
        print(f"The same bytes twice: {', '.join(names)}")


if __name__ == "__main__":
    main()
