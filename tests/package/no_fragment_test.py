#!/usr/bin/env python3
"""Checks that nothing slowtick ships holds the fragment, unrepaired or
repaired: a run over a folder with a copy of slowtick in it (an installed
program, a download, a backup) would otherwise change that copy, and in DOS
SLOWTICK.EXE would repair itself.

Each PATH is a file or a folder, whose files are all checked. A file that is
an archive or compressed (.zip, .deb, tar, gzip, xz, bzip2) is checked as it
is and each member once unpacked, since a deflated member hides its bytes.
The search is this test's own, over the fragment written out below, so that
a fault in slowtick's scan cannot hide a find.

usage: no_fragment_test.py PATH...
"""

import bz2
import gzip
import io
import lzma
import os
import re
import sys
import tarfile
import zipfile

# The two forms of the fragment, an instruction per group; "??" is a wildcard.
UNREPAIRED = "BF6C00 268A1D 263A1D 74FB 268A1D B8E4FF 99 E8???? F7D0 F7D2 B93700 F7F1 A3????"
REPAIRED = "BF6C00 268A1D 263A1D 74FB 268A1D B8E4FF 99 E8???? F7D0 9099 B93700 F7F9 A3????"


def masked(form):
    """The form as a regular expression over bytes: a wildcard matches any."""
    digits = form.replace(" ", "")
    pairs = [digits[i:i + 2] for i in range(0, len(digits), 2)]
    return re.compile(b"".join(b"." if p == "??" else re.escape(bytes.fromhex(p)) for p in pairs),
                      re.DOTALL)


FORMS = [("the fragment", masked(UNREPAIRED)), ("the repaired fragment", masked(REPAIRED))]


def members(data):
    """(name, bytes) of each member when `data` is an archive or compressed,
    else nothing. A format it cannot open would leave bytes unchecked: it
    stops the test."""
    if data.startswith(b"\x1f\x8b"):
        return [("(gunzipped)", gzip.decompress(data))]
    if data.startswith(b"\xfd7zXZ\x00"):
        return [("(unxz)", lzma.decompress(data))]
    if data.startswith(b"BZh"):
        return [("(bunzip2)", bz2.decompress(data))]
    if data.startswith(b"\x28\xb5\x2f\xfd"):
        sys.exit("FAIL: a member is compressed by zstd, which this test cannot unpack")
    if data.startswith(b"!<arch>\n"):
        return ar_members(data)
    if data[257:262] == b"ustar":
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            return [(m.name, tar.extractfile(m).read()) for m in tar.getmembers() if m.isfile()]
    if zipfile.is_zipfile(io.BytesIO(data)):
        try:
            with zipfile.ZipFile(io.BytesIO(data)) as archive:
                return [(m.filename, archive.read(m)) for m in archive.infolist() if not m.is_dir()]
        except zipfile.BadZipFile:
            # The program that looks for archives holds their signatures;
            # it is no archive, and its bytes were searched as they are.
            pass
    return []


def ar_members(data):
    """The members of an ar archive, the outer layer of a .deb."""
    found, pos = [], 8
    while pos + 60 <= len(data):
        name = data[pos:pos + 16].decode().strip().rstrip("/")
        size = int(data[pos + 48:pos + 58])
        found.append((name, data[pos + 60:pos + 60 + size]))
        pos += 60 + size + size % 2
    return found


def check(name, data, finds):
    """Searches `data` and every member in it; returns how many were searched."""
    for what, form in FORMS:
        finds.extend(f"{name} holds {what} at offset {m.start()}" for m in form.finditer(data))
    return 1 + sum(check(f"{name}!{member}", inner, finds) for member, inner in members(data))


def files(path):
    if os.path.isdir(path):
        for folder, _, names in sorted(os.walk(path)):
            yield from (os.path.join(folder, n) for n in sorted(names))
    else:
        yield path


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    finds, searched = [], 0
    for path in sys.argv[1:]:
        paths = list(files(path))
        if not paths:
            sys.exit(f"FAIL: {path} holds no file to check")
        for file in paths:
            with open(file, "rb") as f:
                searched += check(file, f.read(), finds)
    if finds:
        sys.exit("FAIL:\n" + "\n".join(finds))
    print(f"Neither form of the fragment in {searched} files and members")


if __name__ == "__main__":
    main()
