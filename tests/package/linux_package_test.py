#!/usr/bin/env python3
"""Installs slowtick with `cmake --install`, builds the .deb and the .tar.gz
with CPack, checks that all three hold the same files with the project
version, unpacks the .deb into a scratch root with `dpkg -x` and repairs a
copy of SAMPLE with the tool installed from it.

usage: linux_package_test.py CMAKE CPACK BUILD_DIR VERSION SAMPLE
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

TIMEOUT = 240
REPAIRED_SPAN = (23, bytes.fromhex("9099B93700F7F9"))


def fail(message):
    sys.exit("FAIL: " + message)


def run(*args, **kwargs):
    return subprocess.run(args, check=True, timeout=TIMEOUT, **kwargs)


def tree(root):
    """The files below `root`, as paths relative to it."""
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, files in os.walk(root) for f in files)


def check_repair(slowtick, target, version):
    banner = (b'Fixup program for the "Runtime Error 200 On Fast CPU Bug"\r\n'
              b"slowtick " + version.encode() + b", free software under the MIT License\r\n\r\n")
    before = open(target, "rb").read()
    first = subprocess.run([slowtick, target], stdout=subprocess.PIPE, timeout=TIMEOUT)
    finds = re.fullmatch(re.escape(banner + b"Searching " + target.encode() + b"\r\n") +
                         rb"((?:Code fragment found at offset \d+\r\n)+)Done\.\r\n\r\n",
                         first.stdout)
    if first.returncode != 0 or not finds:
        fail(f"first run: exit {first.returncode}, output {first.stdout!r}")
    offsets = list(map(int, re.findall(rb"\d+", finds.group(1))))
    expected = bytearray(before)
    start, span = REPAIRED_SPAN
    for offset in offsets:
        expected[offset + start:offset + start + len(span)] = span
    if open(target, "rb").read() != expected:
        fail("the repaired file differs from the expected bytes")
    second = subprocess.run([slowtick, target], stdout=subprocess.PIPE, timeout=TIMEOUT)
    nothing = (banner + b"Searching " + target.encode() + b"\r\n" +
               b"".join(b"Already repaired at offset %d\r\n" % offset for offset in offsets) +
               b"No code fragments found in this file\r\nDone.\r\n\r\n")
    if (second.returncode, second.stdout) != (0, nothing):
        fail(f"second run: exit {second.returncode}, output {second.stdout!r}")


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    cmake, cpack, build_dir, version, sample = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="slowtick-packages-") as work:
        installed = os.path.join(work, "install")
        run(cmake, "--install", build_dir, "--prefix", installed, stdout=subprocess.DEVNULL)
        files = tree(installed)
        for needed in ["bin/slowtick", "share/man/man1/slowtick.1.gz",
                       "share/doc/slowtick/copyright", "share/doc/slowtick/changelog.gz"]:
            if needed not in files:
                fail(f"cmake --install put no {needed}, only {files}")

        packages = os.path.join(work, "packages")
        run(cpack, "-G", "DEB;TGZ", "-B", packages, "--config",
            os.path.join(build_dir, "CPackConfig.cmake"), stdout=subprocess.DEVNULL)

        top = f"slowtick-{version}-Linux"
        with tarfile.open(os.path.join(packages, top + ".tar.gz")) as tgz:
            names = sorted(os.path.relpath(m.name, top) for m in tgz.getmembers() if m.isfile())
        if names != files:
            fail(f"the .tar.gz holds {names}, cmake --install {files}")

        debs = glob.glob(os.path.join(packages, "*.deb"))
        if len(debs) != 1:
            fail(f"expected one .deb, found {debs}")
        fields = run("dpkg-deb", "--field", debs[0], "Package", "Version",
                     stdout=subprocess.PIPE, text=True).stdout.split()
        if fields != ["Package:", "slowtick", "Version:", version]:
            fail(f"the .deb is {fields}, expected slowtick {version}")
        root = os.path.join(work, "root")
        run("dpkg", "-x", debs[0], root)
        if tree(os.path.join(root, "usr")) != files:
            fail(f"the .deb holds {tree(root)}, cmake --install {files}")

        target = os.path.join(work, "SAMPLE.COM")
        shutil.copyfile(sample, target)
        check_repair(os.path.join(root, "usr", "bin", "slowtick"), target, version)


if __name__ == "__main__":
    main()
