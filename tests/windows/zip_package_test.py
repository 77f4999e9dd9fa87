#!/usr/bin/env python3
"""Builds the Windows .zip with CPack in the cross build, checks what it holds
and what slowtick.exe tells Windows of itself (its version resource and its
manifest, read back by windres), and unpacks slowtick.exe into OUT_DIR for
the tests under Wine.

usage: zip_package_test.py CPACK WINDRES CROSS_BUILD_DIR VERSION OUT_DIR
"""

import os
import re
import subprocess
import sys
import tempfile
import zipfile


def check_resources(windres, exe, version):
    """The resources of `exe` as windres writes them back as a script."""
    script = subprocess.run([windres, "--input-format=coff", "-i", exe, "-O", "rc"], check=True,
                            stdout=subprocess.PIPE, text=True, timeout=60).stdout
    numbers = ", ".join(version.split(".") + ["0"])
    expected = [f" FILEVERSION {numbers}\n", f" PRODUCTVERSION {numbers}\n",
                'VALUE "ProductName", "slowtick"', f'VALUE "ProductVersion", "{version}"',
                f'VALUE "FileVersion", "{version}"', 'VALUE "OriginalFilename", "slowtick.exe"']
    for line in expected:
        if line not in script:
            sys.exit(f"slowtick.exe has no {line.strip()!r} in its resources:\n{script}")
    if not re.search(r'VALUE "FileDescription", "Repairs [^"]+"', script):
        sys.exit(f"slowtick.exe has no description in its resources:\n{script}")
    # The manifest is resource 1 of type 24 (RT_MANIFEST), in quoted lines.
    manifest = re.search(r"\n1 24 /\* RT_MANIFEST \*/\nBEGIN\n(.*?)\nEND\n", script, re.S)
    text = manifest.group(1).replace('""', '"') if manifest else ""
    for part in ['<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true'
                 "</longPathAware>", '<requestedExecutionLevel level="asInvoker"']:
        if part not in text:
            sys.exit(f"slowtick.exe's manifest lacks {part}:\n{script}")


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    cpack, windres, build_dir, version, out_dir = sys.argv[1:]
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
        check_resources(windres, os.path.join(out_dir, "slowtick.exe"), version)


if __name__ == "__main__":
    main()
