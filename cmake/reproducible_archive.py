#!/usr/bin/env python3
"""Rewrites a .tar.gz or .zip so that its bytes depend on its files alone:
entries sorted by name, owned by root, modes 755 or 644, every time stamp
SOURCE_DATE_EPOCH (or the entry's own when it is not set), and no name or time
in the gzip header. CPack's archives otherwise take their order from the
file system and their owner from whoever builds them. In a .deb, whose files
CPack already sorts and dates, only the Installed-Size field is computed
again, as dpkg-gencontrol does: CPack adds up the sizes that the file system
gives, folders included, which differ from one file system to the next.

usage: reproducible_archive.py PACKAGE...
       reproducible_archive.py --zip-folder FOLDER TOP ARCHIVE
The second form packs the files of FOLDER under TOP/ into a new .zip.
"""

import gzip
import io
import os
import re
import sys
import tarfile
import time
import zipfile

EPOCH = int(os.environ["SOURCE_DATE_EPOCH"]) if "SOURCE_DATE_EPOCH" in os.environ else None


def mode_of(is_dir, mode):
    return 0o755 if is_dir or mode & 0o111 else 0o644


def zip_time(mtime):
    # A zip has no time zone and no time before 1980; UTC, as for the .deb.
    return max(time.gmtime(mtime)[:6], (1980, 1, 1, 0, 0, 0))


def write_zip(path, entries):
    """`entries`: (name, is_dir, mode, date_time, data), written in name order."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, is_dir, mode, date_time, data in sorted(entries):
            info = zipfile.ZipInfo(name, zip_time(EPOCH) if EPOCH is not None else date_time)
            info.create_system = 3
            info.external_attr = ((0o040000 if is_dir else 0o100000) | mode_of(is_dir, mode)) << 16
            if is_dir:
                info.external_attr |= 0x10
            info.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


def normalize_zip(path):
    with zipfile.ZipFile(path) as archive:
        entries = [(info.filename, info.is_dir(), info.external_attr >> 16, info.date_time,
                    archive.read(info))
                   for info in archive.infolist()]
    write_zip(path, entries)


def normalize_tar(path):
    with tarfile.open(path) as archive:
        members = [(member, archive.extractfile(member).read() if member.isfile() else None)
                   for member in archive.getmembers()]
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for member, data in sorted(members, key=lambda entry: entry[0].name):
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            member.mode = mode_of(member.isdir(), member.mode)
            if EPOCH is not None:
                member.mtime = EPOCH
            archive.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as packed:
        packed.write(gzip_bytes(out.getvalue()))


def gzip_bytes(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as packed:
        packed.write(data)
    return out.getvalue()


def read_ar(data):
    """The members of an ar archive as (header, content) pairs."""
    if not data.startswith(b"!<arch>\n"):
        sys.exit("not an ar archive")
    members, at = [], 8
    while at < len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        members.append((header, data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return members


def installed_size(data_tar):
    """KiB: each regular file and link rounded up to a KiB, one for anything else."""
    with tarfile.open(fileobj=io.BytesIO(data_tar)) as archive:
        return sum(-(-member.size // 1024) if member.isfile() or member.issym() else 1
                   for member in archive.getmembers() if member.name not in (".", "./"))


def normalize_deb(path):
    members = read_ar(open(path, "rb").read())
    names = [header[:16].rstrip(b" /") for header, _ in members]
    data_tar = gzip.decompress(members[names.index(b"data.tar.gz")][1])
    control_at = names.index(b"control.tar.gz")
    out = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(gzip.decompress(members[control_at][1]))) as control, \
            tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as rewritten:
        for member in control.getmembers():
            content = control.extractfile(member).read() if member.isfile() else None
            if member.name.lstrip("./") == "control":
                content = re.sub(rb"(?m)^Installed-Size: \d+$",
                                 b"Installed-Size: %d" % installed_size(data_tar), content)
                member.size = len(content)
            rewritten.addfile(member, io.BytesIO(content) if content is not None else None)
    control_gz = gzip_bytes(out.getvalue())
    header = members[control_at][0]
    members[control_at] = (header[:48] + b"%-10d" % len(control_gz) + header[58:], control_gz)
    with open(path, "wb") as deb:
        deb.write(b"!<arch>\n")
        for header, content in members:
            # Mode 644 whatever the umask of the build.
            deb.write(header[:40] + b"%-8s" % b"100644" + header[48:] + content + b"\n" * (len(content) % 2))


def zip_folder(folder, top, path):
    entries = [(top + "/", True, 0o755, zip_time(os.stat(folder).st_mtime), b"")]
    for directory, dirs, files in os.walk(folder):
        for name in dirs + files:
            full = os.path.join(directory, name)
            relative = top + "/" + os.path.relpath(full, folder).replace(os.sep, "/")
            is_dir = os.path.isdir(full)
            data = b"" if is_dir else open(full, "rb").read()
            stat = os.stat(full)
            entries.append((relative + "/" if is_dir else relative, is_dir, stat.st_mode,
                            zip_time(stat.st_mtime), data))
    write_zip(path, entries)


def main():
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "--zip-folder":
        zip_folder(*args[1:])
    elif args and not args[0].startswith("-"):
        for path in args:
            if path.lower().endswith(".zip"):
                normalize_zip(path)
            elif path.endswith(".tar.gz"):
                normalize_tar(path)
            elif path.endswith(".deb"):
                normalize_deb(path)
            else:
                sys.exit(f"{path}: no .zip, .tar.gz or .deb")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
