#!/usr/bin/env python3
"""slowtick.exe under Wine on a file whose full name is longer than the 260
characters of MAX_PATH: given whole, and relative to the current folder;
then a sweep of a tree whose folders lie deeper than that, and a pattern of
the files of such a folder.

Wine opens such names whatever a program's manifest says, so this shows that
slowtick.exe itself puts no limit on a name's length; that Windows opens
them only for a program whose manifest declares it long-path aware is what
zip_package_test.py checks in the manifest.

usage: long_path_test.py SLOWTICK_EXE SAMPLE VERSION
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 120
REPAIRED_SPAN = (23, bytes.fromhex("9099B93700F7F9"))


def sweep_deep_tree(run, work, banner, sample, repaired, offsets):
    """A check and a repair of a tree with a file at each depth, the deepest
    two folders past MAX_PATH, and then the files of the deepest folder
    that a pattern names."""
    folder, files = "LONG", []
    for level in range(5):
        if level > 0:
            folder += "\\" + f"{level}" + "x" * 99
        os.makedirs(os.path.join(work, folder.replace("\\", "/")))
        files.append(folder + "\\" + "ABCDE"[level] + ".EXE")
    plain = folder + "\\PLAIN.TXT"
    second_deepest = "Z:" + os.path.join(work, files[-2]).replace("/", "\\")
    if len(second_deepest) - len("\\D.EXE") <= 260:
        sys.exit(f"FAIL: {second_deepest} does not lie past MAX_PATH")
    for name in files:
        shutil.copyfile(sample, os.path.join(work, name.replace("\\", "/")))
    with open(os.path.join(work, plain.replace("\\", "/")), "wb") as out:
        out.write(b"nothing here\r\n")
    original = open(sample, "rb").read()

    def blocks(suffix):
        # Each folder's entries in byte order: a folder's digit before a file's letter.
        return b"".join(b"Searching " + name.encode() + b"\r\n" +
                        b"".join(b"Code fragment found at offset %d%s\r\n" % (offset, suffix)
                                 for offset in offsets) + b"\r\n"
                        for name in reversed(files))

    finds = len(files) * len(offsets)
    for params, output, after in [
            (["/S", "/N", "LONG"],
             banner + blocks(b", would be repaired") +
             b"6 files searched: 5 would be repaired (%d fragments)\r\n0 already repaired, 0 packed, "
             b"0 failed\r\nDone.\r\n\r\n" % finds, original),
            (["/S", "LONG"],
             banner + blocks(b"") +
             b"6 files searched: 5 repaired (%d fragments)\r\n0 already repaired, 0 packed, "
             b"0 failed\r\nDone.\r\n\r\n" % finds, repaired),
            ([folder + "\\*.EXE"],
             banner + b"Searching " + files[-1].encode() + b"\r\n" +
             b"".join(b"Already repaired at offset %d\r\n" % offset for offset in offsets) +
             b"No code fragments found in this file\r\nDone.\r\n\r\n", repaired)]:
        got = run(*params)
        if got != (0, output):
            sys.exit(f"FAIL: {params}: exit {got[0]}, output {got[1]!r}")
        for name in files:
            if open(os.path.join(work, name.replace("\\", "/")), "rb").read() != after:
                sys.exit(f"FAIL: {params}: {name} is not as expected")
        if open(os.path.join(work, plain.replace("\\", "/")), "rb").read() != b"nothing here\r\n":
            sys.exit(f"FAIL: {params}: {plain} changed")
    print(f"swept {folder} ({len(os.path.join(work, folder))} characters)")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    slowtick, sample, version = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="slowtick-long-path-")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64", LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    try:
        # Three folders of 100 characters each: the whole name is past 330.
        deep = os.path.join(work, *(f"{level}" + "x" * 99 for level in range(3)))
        os.makedirs(deep)
        target = os.path.join(deep, "SAMPLE.COM")
        windows_name = "Z:" + target.replace("/", "\\")
        if len(windows_name) <= 260:
            sys.exit(f"FAIL: {windows_name} is no longer than MAX_PATH")
        shutil.copyfile(sample, target)
        expected = bytearray(open(sample, "rb").read())
        subprocess.run(["wine", "wineboot", "--init"], env=env, timeout=TIMEOUT, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        banner = (b'Fixup program for the "Runtime Error 200 On Fast CPU Bug"\r\n'
                  b"slowtick " + version.encode() + b", free software under the MIT License\r\n\r\n")

        def run(*params):
            done = subprocess.run(["wine", slowtick, *params], env=env, cwd=work, timeout=TIMEOUT,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
            return done.returncode, done.stdout

        # The first run repairs every find, the second under the relative
        # name finds them repaired.
        code, first = run(windows_name)
        finds = re.fullmatch(re.escape(banner + b"Searching " + windows_name.encode() + b"\r\n") +
                             rb"((?:Code fragment found at offset \d+\r\n)+)Done\.\r\n\r\n", first)
        if code != 0 or not finds:
            sys.exit(f"FAIL: {windows_name}: exit {code}, output {first!r}")
        offsets = list(map(int, re.findall(rb"\d+", finds.group(1))))
        relative_name = os.path.relpath(target, work).replace("/", "\\")
        again = (0, banner + b"Searching " + relative_name.encode() + b"\r\n" +
                 b"".join(b"Already repaired at offset %d\r\n" % offset for offset in offsets) +
                 b"No code fragments found in this file\r\nDone.\r\n\r\n")
        if run(relative_name) != again:
            sys.exit(f"FAIL: {relative_name}: not found repaired")
        start, span = REPAIRED_SPAN
        for offset in offsets:
            expected[offset + start:offset + start + len(span)] = span
        if open(target, "rb").read() != expected:
            sys.exit("FAIL: the file under the long name was not repaired as expected")
        print(f"repaired {windows_name} ({len(windows_name)} characters)")
        sweep_deep_tree(run, work, banner, sample, bytes(expected), offsets)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, timeout=TIMEOUT)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
