#!/usr/bin/env python3
"""Disk images as their users keep them, made here by mkfs.fat, mtools,
sfdisk, qemu-img and xorriso, and raw CD images by the tests' writer:
each file inside is searched through its cluster chain or its sectors,
named and repaired in place, archives inside are only told of, and what
lies outside any file is repaired and told apart. Each image is read back
by mtools or xorriso (and fsck.fat, unzip, arj, the tests' sector checker)
after the run and compared whole with the bytes expected."""

import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

PROGRAM = sys.argv[1]
# The tests' raw CD writer and sector checker.
RAW_CD = sys.argv[2]

# The fragment's two forms; the repair changes bytes 23, 24 and 29.
FRAGMENT = bytes.fromhex("BF6C00268A1D263A1D74FB268A1DB8E4FF99E81234F7D0F7D2B93700F7F1A35678")
CHANGED = {23: 0x90, 24: 0x99, 29: 0xF9}
SPAN = (23, 30)


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def tool(*command, stdin=None):
    done = subprocess.run(command, capture_output=True, input=stdin, check=False)
    if done.returncode != 0:
        fail(f"{' '.join(command)} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout.decode(errors="replace")


def run(*params):
    done = subprocess.run([PROGRAM, *params], capture_output=True, check=False)
    return done.returncode, done.stdout.decode(errors="replace")


def repaired(data, at):
    out = bytearray(data)
    for k, value in CHANGED.items():
        out[at + k] = value
    return bytes(out)


def program(seed, size, at):
    """A program of `size` bytes of its own, with the fragment at `at`."""
    body = bytearray((seed * 7 + k * 13) & 0xFF for k in range(size))
    # No stray piece of the fragment's first bytes in the filler.
    body = bytearray(b if b != 0xBF else 0x90 for b in body)
    body[at:at + len(FRAGMENT)] = FRAGMENT
    return bytes(body)


def upx_program():
    """An MZ program whose stub carries UPX's mark and no fragment."""
    header = bytearray(32)
    header[0:2] = b"MZ"
    struct.pack_into("<HHHHHHHHHH", header, 2, 100, 1, 0, 2, 0, 0xFFFF, 0, 0x100, 0, 0)
    return bytes(header) + b"\x90" * 16 + b"UPX!" + b"\x90" * 460


# The loop routine and Delay that call it, as a runtime library lays them
# out: Delay 563 bytes and the loop routine 593 after the fragment.
LOOP = bytes.fromhex("2D010083DA007205263A1D74F3C3")
DELAY = bytes.fromhex("8BDC368B4F04E3138E064000" "33FF268A1DA1567833D2E80500E2F6CA0200")
DELAY_AT, LOOP_AT = 563, 593


def delay_program(at):
    """A program with the fragment at `at`, its loop routine and Delay."""
    # No call in the filler that could reach the loop routine.
    body = bytearray(b if b != 0xE8 else 0x90 for b in program(9, at + 1024, at))
    body[at:at + len(FRAGMENT)] = FRAGMENT
    body[at + 19:at + 21] = struct.pack("<H", LOOP_AT - 21)
    body[at + DELAY_AT:at + DELAY_AT + len(DELAY)] = DELAY
    body[at + LOOP_AT:at + LOOP_AT + len(LOOP)] = LOOP
    return bytes(body)


def delays_mended(data, at):
    """`data` with the copy at `at` mended: the count loop, MUL AX, SUB AX,16."""
    out = bytearray(data)
    call = struct.unpack_from("<H", out, at + 19)[0] - 4
    out[at + 14:at + 30] = bytes.fromhex("33C941B86E00F7E1E8") + struct.pack("<H", call) + \
        bytes.fromhex("4274F49091")
    out[at + DELAY_AT + 20:at + DELAY_AT + 22] = b"\xF7\xE0"
    out[at + LOOP_AT + 1] = 0x10
    return bytes(out)


class Volume:
    """A FAT volume at `offset` of the raw disk `path`, as mtools reaches it."""

    def __init__(self, path, offset):
        self.path = path
        self.offset = offset

    def spec(self):
        return f"{self.path}@@{self.offset}" if self.offset else self.path

    def m(self, command, *args):
        return tool(command, "-i", self.spec(), *args)

    def layout(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            boot = f.read(512)
        sector, per_cluster, reserved, fats, root = struct.unpack_from("<HBHBH", boot, 11)
        fat_sectors = struct.unpack_from("<H", boot, 22)[0] or struct.unpack_from("<I", boot, 36)[0]
        root_bytes = (root * 32 + sector - 1) // sector * sector
        self.cluster = sector * per_cluster
        self.data = self.offset + (reserved + fats * fat_sectors) * sector + root_bytes
        self.fsinfo = struct.unpack_from("<H", boot, 48)[0] if root == 0 else 0
        self.sector = sector

    def forget_next_free(self):
        """Makes FAT32's allocator start at the volume's first cluster again,
        so that mtools fills the holes of deleted files, as DOS does."""
        if not self.fsinfo:
            return
        with open(self.path, "r+b") as f:
            f.seek(self.offset + self.fsinfo * self.sector + 492)
            f.write(b"\xff\xff\xff\xff")

    def clusters(self, name):
        shown = self.m("mshowfat", "::/" + name)
        found = []
        for run_ in shown.split("<")[1:]:
            piece = run_.split(">")[0]
            first, _, last = piece.partition("-")
            found.extend(range(int(first), int(last or first) + 1))
        return found

    def place(self, clusters, offset):
        """The image offset of byte `offset` of a file with `clusters`."""
        return self.data + (clusters[offset // self.cluster] - 2) * self.cluster + offset % self.cluster


def holes(volume, work):
    """Lays out the volume with one-cluster files and holes between them
    after the deletes, so that a larger file written next is split across
    clusters far apart; returns put(name, data, target), which writes the
    file `target` with `data` by way of `name` in `work`."""
    volume.layout()
    put = lambda name, data, target: (open(os.path.join(work, name), "wb").write(data),
                                      volume.m("mcopy", os.path.join(work, name), "::/" + target))
    for k in range(8):
        put(f"F{k}.DAT", bytes([k + 1]) * volume.cluster, f"F{k}.DAT")
    volume.m("mdel", "::/F1.DAT", "::/F3.DAT", "::/F5.DAT")
    volume.forget_next_free()
    return put


def populate(volume, work, image_name, prefix):
    """Fills the volume; returns the bytes expected after the run, each
    file's expected contents, and the lines the report must hold."""
    put = holes(volume, work)
    cluster = volume.cluster
    volume.m("mmd", "::/GAMES")
    # The copy straddles the first cluster's end: bytes 23 and 24 in one
    # cluster, 29 in the next.
    split_at = cluster - 26
    split = program(1, 3 * cluster, split_at)
    put("SPLIT.EXE", split, "GAMES/Split Game.exe")
    split_clusters = volume.clusters("GAMES/Split Game.exe")
    if split_clusters[1] == split_clusters[0] + 1:
        fail(f"{image_name}: mtools did not split the program: {split_clusters}")
    one = program(2, 600, 100)
    put("ONE.COM", one, "ONE.COM")
    inner = program(4, 700, 200)
    stored, deflated = io.BytesIO(), io.BytesIO()
    with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as z:
        z.writestr("GAME.EXE", inner)
    with zipfile.ZipFile(deflated, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("GAME.EXE", inner)
    put("STORED.ZIP", stored.getvalue(), "STORED.ZIP")
    put("DEFLATE.ZIP", deflated.getvalue(), "GAMES/DEFLATE.ZIP")
    arj_dir = os.path.join(work, "arj")
    os.makedirs(arj_dir, exist_ok=True)
    with open(os.path.join(arj_dir, "GAME.EXE"), "wb") as f:
        f.write(inner)
    subprocess.run(["arj", "a", "-m0", "-y", "GAME.ARJ", "GAME.EXE"], cwd=arj_dir,
                   capture_output=True, check=True)
    with open(os.path.join(arj_dir, "GAME.ARJ"), "rb") as f:
        arj = f.read()
    put("GAME.ARJ", arj, "GAME.ARJ")
    put("PACKED.EXE", upx_program(), "PACKED.EXE")
    # A short file whose last cluster keeps a copy past its end: its slack.
    short = bytes(range(1, 101))
    put("SHORT.TXT", short, "SHORT.TXT")
    slack_place = volume.place(volume.clusters("SHORT.TXT"), 200)
    with open(volume.path, "r+b") as f:
        f.seek(slack_place)
        f.write(FRAGMENT)
    # Deleted last, so that no later file takes its cluster.
    deleted_at = cluster - 100
    put("DELETED.COM", program(3, cluster, deleted_at), "DELETED.COM")
    deleted_place = volume.place(volume.clusters("DELETED.COM"), deleted_at)
    volume.m("mdel", "::/DELETED.COM")

    with open(volume.path, "rb") as f:
        expected = bytearray(f.read())
    for place in (deleted_place, slack_place):
        for k, value in CHANGED.items():
            expected[place + k] = value
    for k, value in CHANGED.items():
        expected[volume.place(split_clusters, split_at + k)] = value
    for k, value in CHANGED.items():
        expected[volume.place(volume.clusters("ONE.COM"), 100 + k)] = value
    files = {
        "GAMES/Split Game.exe": repaired(split, split_at),
        "ONE.COM": repaired(one, 100),
        "STORED.ZIP": stored.getvalue(),
        "GAMES/DEFLATE.ZIP": deflated.getvalue(),
        "GAME.ARJ": arj,
        "SHORT.TXT": short,
    }
    inner_at = 200
    lines = [
        f"Code fragment found in {prefix}GAMES/Split Game.exe at offset {split_at}",
        f"Code fragment found in {prefix}ONE.COM at offset 100",
        f"Code fragment found in {prefix}STORED.ZIP: GAME.EXE at offset {inner_at}, "
        f"not repaired: extract STORED.ZIP from {image_name}, repair it, and put it back",
        f"Code fragment found in {prefix}GAMES/DEFLATE.ZIP: GAME.EXE at offset {inner_at}, "
        f"not repaired: extract DEFLATE.ZIP from {image_name}, repair it, and put it back",
        f"Code fragment found in {prefix}GAME.ARJ at offset ",
        f", not repaired: extract GAME.ARJ from {image_name}, repair it, and put it back",
        f"Code fragment found at offset {deleted_place} of {image_name}, outside any file",
        f"Code fragment found at offset {slack_place} of {image_name}, outside any file",
        f"{prefix}PACKED.EXE in {image_name} looks packed with UPX",
    ]
    split_first = volume.place(split_clusters, split_at)
    return bytes(expected), files, lines, split_first


def mbr(path, size_mib, script):
    with open(path, "wb") as f:
        f.truncate(size_mib << 20)
    tool("sfdisk", "-q", path, stdin=script.encode())


def fat(path, offset, sectors, bits):
    tool("mkfs.fat", "-F", str(bits), "-s", "1", "-n", "TEST", "--offset", str(offset // 512),
         path, str(sectors // 2))


def floppy(work):
    path = os.path.join(work, "DISK.IMG")
    tool("mkfs.fat", "-C", "-F", "12", "-s", "1", "-n", "FLOPPY", path, "1440")
    return path, 0, ""


def fat16_mbr(work):
    path = os.path.join(work, "DISK.IMG")
    mbr(path, 24, "start=2048, size=40960, type=6\n")
    fat(path, 2048 * 512, 40960, 16)
    return path, 2048 * 512, ""


def fat32_whole(work):
    path = os.path.join(work, "DISK.IMG")
    with open(path, "wb") as f:
        f.truncate(40 << 20)
    tool("mkfs.fat", "-F", "32", "-s", "1", "-n", "SUPER", path)
    return path, 0, ""


def fat32_mbr(work):
    path = os.path.join(work, "DISK.IMG")
    mbr(path, 48, "start=2048, size=86016, type=c\n")
    fat(path, 2048 * 512, 86016, 32)
    return path, 2048 * 512, ""


def extended(work):
    path = os.path.join(work, "DISK.IMG")
    mbr(path, 24, "start=2048, size=8192, type=6\nstart=10240, size=36864, type=5\n"
                  "start=12288, size=32768, type=6\n")
    fat(path, 2048 * 512, 8192, 16)
    fat(path, 12288 * 512, 32768, 16)
    # The files of each partition are named apart.
    return path, 12288 * 512, "partition 2/"


CASES = [
    # name, the disk, the form it is searched in
    ("FAT12 floppy", floppy, "raw"),
    ("FAT16 with an MBR", fat16_mbr, "raw"),
    ("FAT32 without an MBR", fat32_whole, "raw"),
    ("FAT32 with an MBR", fat32_mbr, "raw"),
    ("FAT16 in an extended partition", extended, "raw"),
    ("fixed VHD", fat16_mbr, "fixed"),
    ("dynamic VHD", fat16_mbr, "dynamic"),
]


def check_volume(name, volume, files, work):
    for path, data in files.items():
        out = os.path.join(work, "out")
        volume.m("mcopy", "-o", "::/" + path, out)
        with open(out, "rb") as f:
            if f.read() != data:
                fail(f"{name}: {path} reads back other than expected")
        if path.endswith(".ZIP"):
            tool("unzip", "-tq", out)
        if path.endswith(".ARJ"):
            shutil.copy(out, out + ".arj")
            tool("arj", "t", out + ".arj")
    # fsck.fat reads a volume of its own file.
    with open(volume.path, "rb") as f:
        f.seek(volume.offset)
        boot = f.read(512)
        sectors = struct.unpack_from("<H", boot, 19)[0] or struct.unpack_from("<I", boot, 32)[0]
        f.seek(volume.offset)
        alone = f.read(sectors * 512)
    with open(os.path.join(work, "VOLUME.IMG"), "wb") as f:
        f.write(alone)
    done = subprocess.run(["fsck.fat", "-n", os.path.join(work, "VOLUME.IMG")],
                          capture_output=True, check=False)
    if done.returncode != 0:
        fail(f"{name}: fsck.fat: {done.stdout.decode()}")


def repair_run(name, image, lines):
    """The run that repairs: exit 1, since the archives' finds are left, and
    each of the lines; returns the image after it."""
    code, out = run(image)
    if code != 1:
        fail(f"{name}: exit {code} (the archives' finds are left), output:\n{out}")
    for line in lines:
        if line not in out:
            fail(f"{name}: no line '{line}' in:\n{out}")
    with open(image, "rb") as f:
        return f.read(), out


def later_runs(name, image, after, before, prefix):
    """The next run finds each copy repaired and writes nothing; --undo puts
    the shipped bytes back everywhere it repaired."""
    code, out = run(image)
    with open(image, "rb") as f:
        if f.read() != after:
            fail(f"{name}: the second run wrote:\n{out}")
    if f"Already repaired in {prefix}GAMES/Split Game.exe" not in out:
        fail(f"{name}: the second run did not see the split copy repaired:\n{out}")
    code, out = run("--undo", image)
    with open(image, "rb") as f:
        if f.read() != before:
            fail(f"{name}: --undo did not restore the image:\n{out}")


def case(name, make, form, work):
    path, offset, prefix = make(work)
    volume = Volume(path, offset)
    expected, files, lines, split_first = populate(volume, work, "DISK.IMG", prefix)
    target = path
    if form != "raw":
        target = os.path.join(work, "DISK.VHD")
        tool("qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", f"subformat={form}", path,
             target)
        # A dynamic VHD places the disk's bytes elsewhere in the file.
        lines = [line.replace("DISK.IMG", "DISK.VHD") for line in lines
                 if "outside any file" not in line] + ["of DISK.VHD, outside any file"]
    with open(target, "rb") as f:
        before = f.read()
    os.chdir(work)
    image = os.path.basename(target)
    after, out = repair_run(name, image, lines)
    if len(after) != len(before):
        fail(f"{name}: the image's size changed")
    if form == "raw":
        if after != expected:
            diff = [k for k in range(len(after)) if after[k] != expected[k]][:10]
            fail(f"{name}: the image differs from the expected bytes at {diff}:\n{out}")
    else:
        # The disk inside, read by qemu-img, is the raw disk's repair; the
        # VHD's own bytes changed only where the disk's did.
        raw = os.path.join(work, "BACK.IMG")
        tool("qemu-img", "convert", "-f", "vpc", "-O", "raw", target, raw)
        with open(raw, "rb") as f:
            disk = f.read()
        if disk[:len(expected)] != expected:
            fail(f"{name}: the disk inside the VHD differs from the expected bytes")
        changed = sum(1 for a, b in zip(before, after) if a != b)
        wanted = sum(1 for a, b in zip(open(path, "rb").read(), expected) if a != b)
        if changed != wanted:
            fail(f"{name}: {changed} bytes of the VHD changed, not {wanted}")
        volume = Volume(raw, offset)
    check_volume(name, volume, files, work)
    later_runs(name, image, after, before, prefix)
    if form == "raw":
        mixed(name, image, before, expected, split_first, volume)


def mixed(name, image, before, expected, split_first, volume):
    """A run stopped between the two writes of the split copy leaves one
    place written: the next run finishes it, --undo puts it back."""
    volume.layout()
    cluster_end = (split_first - volume.data) // volume.cluster * volume.cluster + volume.data + \
        volume.cluster
    half = bytearray(before)
    for k in range(SPAN[0], SPAN[1]):
        if split_first + k < cluster_end:
            half[split_first + k] = expected[split_first + k]
    with open(image, "wb") as f:
        f.write(half)
    code, out = run("-n", image)
    if "split Game.exe".lower() not in out.lower() or "No code fragments found" in out:
        fail(f"{name}: a check did not tell the half-written split copy:\n{out}")
    code, out = run(image)
    with open(image, "rb") as f:
        if f.read() != expected:
            fail(f"{name}: a half-written split copy was not finished:\n{out}")
    with open(image, "wb") as f:
        f.write(half)
    code, out = run("--undo", image)
    with open(image, "rb") as f:
        if f.read() != before:
            fail(f"{name}: a half-written split copy was not put back:\n{out}")

# A CD's blocks, and where each raw sector's kind keeps its data.
BLOCK = 2048
SECTOR = 2352
DATA_AT = {"mode1": 16, "mode2": 24}


def raw_offset(at, form):
    """The image offset of byte `at` of a CD's blocks in the image `form`."""
    if form == "iso":
        return at
    return at // BLOCK * SECTOR + DATA_AT[form] + at % BLOCK


def cd_image(iso, form, path):
    """Writes the ISO's blocks to `path` as the image `form` holds them."""
    if form == "iso":
        with open(path, "wb") as f:
            f.write(iso)
        return
    blocks = path + ".blocks"
    with open(blocks, "wb") as f:
        f.write(iso)
    tool(RAW_CD, "write", form, blocks, path)
    os.remove(blocks)


def cd_blocks(path, form):
    """The blocks of the CD image `path`, each raw sector's data bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if form == "iso":
        return data
    start = DATA_AT[form]
    return b"".join(data[at + start:at + start + BLOCK] for at in range(0, len(data), SECTOR))


def check_sectors(name, path, form):
    """Every raw sector verifies by its EDC's CRC residue and its P and Q
    syndromes."""
    if form == "iso":
        return
    done = subprocess.run([RAW_CD, "check", form, path], capture_output=True, check=False)
    if done.returncode != 0:
        fail(f"{name}: sectors that do not verify: {done.stdout.decode()}{done.stderr.decode()}")


def make_cd(work, form, image_name):
    """A CD of a program split across two sectors, one within one sector, a
    stored ZIP and a packed program, as the image `form`; returns its path,
    its bytes expected after the run, its files' contents expected, the
    lines the report must hold, the image offset of the split copy, and the
    ISO with only the split copy's first sector repaired."""
    tree = os.path.join(work, "tree")
    os.makedirs(os.path.join(tree, "GAMES"))
    # The copy straddles the first block's end: bytes 23 and 24 in one
    # sector, 29 in the next.
    split_at = BLOCK - 26
    split = program(1, 3 * BLOCK, split_at)
    one = program(2, 600, 100)
    stored = io.BytesIO()
    with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as z:
        z.writestr("GAME.EXE", program(4, 700, 200))
    files = {"GAMES/Split Game.exe": split, "ONE.COM": one, "STORED.ZIP": stored.getvalue(),
             "PACKED.EXE": upx_program()}
    for name, data in files.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    iso_path = os.path.join(work, "made.iso")
    tool("xorriso", "-as", "mkisofs", "-quiet", "-no-pad", "-J", "-input-charset", "UTF-8", "-o",
         iso_path, tree)
    with open(iso_path, "rb") as f:
        iso = f.read()
    split_first = iso.index(split) + split_at
    one_first = iso.index(one) + 100
    expected_iso = bytearray(iso)
    half_iso = bytearray(iso)
    for first in (split_first, one_first):
        for k, value in CHANGED.items():
            expected_iso[first + k] = value
            if first == split_first and (first + k) // BLOCK == first // BLOCK:
                half_iso[first + k] = value
    path = os.path.join(work, image_name)
    cd_image(iso, form, path)
    cd_image(bytes(expected_iso), form, path + ".expected")
    with open(path + ".expected", "rb") as f:
        expected = f.read()
    os.remove(path + ".expected")
    files["GAMES/Split Game.exe"] = repaired(split, split_at)
    files["ONE.COM"] = repaired(one, 100)
    lines = [
        f"Searching {image_name}",
        f"Code fragment found in GAMES/Split Game.exe at offset {split_at}",
        "Code fragment found in ONE.COM at offset 100",
        f"Code fragment found in STORED.ZIP: GAME.EXE at offset 200, not repaired: extract "
        f"STORED.ZIP from {image_name}, repair it, and put it back",
        f"PACKED.EXE in {image_name} looks packed with UPX",
    ]
    return path, expected, files, lines, raw_offset(split_first, form), bytes(half_iso)


def cd_case(name, form, work):
    os.chdir(work)
    image = "CD.ISO" if form == "iso" else "CD.BIN"
    path, expected, files, lines, split_place, half_iso = make_cd(work, form, image)
    with open(path, "rb") as f:
        before = f.read()
    code, out = run("-n", "--json", image)
    copies = [copy for copy in json.loads(out.splitlines()[0])["fragments"]
              if copy.get("file", {}).get("text") == "GAMES/Split Game.exe"]
    if code != 0 or len(copies) != 1 or copies[0]["image_offset"] != split_place:
        fail(f"{name}: -n --json, exit {code}, the split copy not at {split_place}:\n{out}")
    with open(path, "rb") as f:
        if f.read() != before:
            fail(f"{name}: -n wrote")
    after, out = repair_run(name, image, lines)
    if after != expected:
        diff = [k for k in range(min(len(after), len(expected))) if after[k] != expected[k]][:10]
        fail(f"{name}: the image ({len(after)} bytes) differs from the expected bytes at "
             f"{diff}:\n{out}")
    check_sectors(name, path, form)
    blocks = os.path.join(work, "BACK.ISO")
    with open(blocks, "wb") as f:
        f.write(cd_blocks(path, form))
    for inside, data in files.items():
        out_path = os.path.join(work, "out")
        tool("xorriso", "-osirrox", "on", "-indev", blocks, "-extract", "/" + inside, out_path)
        with open(out_path, "rb") as f:
            if f.read() != data:
                fail(f"{name}: {inside} reads back other than expected")
        if inside.endswith(".ZIP"):
            tool("unzip", "-tq", out_path)
        os.remove(out_path)
    later_runs(name, image, after, before, "")
    # A run stopped between the split copy's two writes leaves one sector
    # written: the next run finishes it, --undo puts it back.
    for params, wanted in (((), expected), (("--undo",), before)):
        cd_image(half_iso, form, path)
        code, out = run(*params, image)
        with open(path, "rb") as f:
            if f.read() != wanted:
                fail(f"{name}: {' '.join(params) or 'the repair'} did not finish a half-written "
                     f"split copy:\n{out}")
        check_sectors(name, path, form)


CD_CASES = [
    # name, the image's form
    ("ISO 9660", "iso"),
    ("MODE1 raw CD", "mode1"),
    ("MODE2 form 1 raw CD", "mode2"),
]


def in_folder(work, name, make):
    """Makes an image by `make` in a folder of its own in `work`, named
    after `name`, which becomes the current folder."""
    folder = os.path.join(work, name.replace(" ", "_"))
    os.makedirs(folder)
    os.chdir(folder)
    return folder, make(folder)


def floppy_made(work):
    path, offset, prefix = floppy(work)
    expected, _, _, _ = populate(Volume(path, offset), work, "DISK.IMG", prefix)
    return path, expected, "raw"


def raw_cd_made(work):
    path, expected, _, _, _, _ = make_cd(work, "mode1", "DISK.BIN")
    return path, expected, "mode1"


def split_delays_made(work, place):
    """A floppy with a program whose mended bytes straddle two clusters far
    apart, the copy's byte `place` the first in the later cluster."""
    path, offset, _ = floppy(work)
    volume = Volume(path, offset)
    put = holes(volume, work)
    at = -place % volume.cluster
    game = delay_program(at)
    put("GAME.EXE", game, "GAME.EXE")
    clusters = volume.clusters("GAME.EXE")
    if clusters[1] == clusters[0] + 1:
        fail(f"split delays: mtools did not split the program: {clusters}")
    with open(path, "rb") as f:
        expected = bytearray(f.read())
    for k, value in enumerate(delays_mended(game, at)):
        expected[volume.place(clusters, k)] = value
    return path, bytes(expected), "raw"


def split_delays_mended(work, place):
    """The floppy of split_delays_made with its program mended, which an
    undo starts from; returns the shipped image as the one expected."""
    path, mended, form = split_delays_made(work, place)
    with open(path, "rb") as f:
        shipped = f.read()
    with open(path, "wb") as f:
        f.write(mended)
    return path, shipped, form


KILLED = [
    # name, the image with its bytes expected after a run, and its form;
    # the switches of the run that is killed, and of the one that puts the
    # image back
    ("FAT12 floppy", floppy_made, (), ("--undo",)),
    ("MODE1 raw CD", raw_cd_made, (), ("--undo",)),
    # The fragment's bytes 14 to 21 in one cluster, 22 to 29 in the next:
    # between the writes each part holds a whole call.
    ("FAT12 floppy, fragment split, delays mended", lambda work: split_delays_made(work, 22),
     ("--fix-delay",), ("--undo",)),
    ("FAT12 floppy, fragment split, mend undone", lambda work: split_delays_mended(work, 22),
     ("--undo",), ("--fix-delay",)),
    ("FAT12 floppy, Delay split, delays mended",
     lambda work: split_delays_made(work, DELAY_AT + 21), ("--fix-delay",), ("--undo",)),
    ("FAT12 floppy, Delay split, mend undone",
     lambda work: split_delays_mended(work, DELAY_AT + 21), ("--undo",), ("--fix-delay",)),
]


def kills(work):
    """A run killed before each of its writes, the second of a split copy's
    among them: the image is left with each changed byte in one form or the
    other (each raw CD sector whole in one), and the next run with the same
    switches finishes every copy, the run that undoes it puts each back."""
    strace = shutil.which("strace")
    if strace is None:
        print("kills skipped: strace is not installed")
        return
    for name, make, switches, back in KILLED:
        folder, (path, expected, form) = in_folder(work, name, make)
        image = os.path.basename(path)
        with open(path, "rb") as f:
            before = f.read()
        log = os.path.join(folder, "calls.log")
        subprocess.run([strace, "-f", "-qq", "-o", log, PROGRAM, *switches, image],
                       capture_output=True, check=False)
        with open(log) as f:
            writes = sum(1 for line in f if "pwrite64(" in line)
        if writes < 2:
            fail(f"kills, {name}: {writes} writes traced")
        for nth in range(1, writes + 1):
            for then, wanted in ((switches, expected), (back, before)):
                with open(path, "wb") as f:
                    f.write(before)
                subprocess.run([strace, "-f", "-qq", "-o", "/dev/null", "-e",
                                f"inject=pwrite64:signal=SIGKILL:when={nth}", PROGRAM, *switches,
                                image], capture_output=True, check=False)
                with open(path, "rb") as f:
                    now = f.read()
                if any(a != b and a != c for a, b, c in zip(now, before, expected)):
                    fail(f"kills, {name}: killed at write {nth}, a byte is of neither form")
                if form != "raw":
                    check_sectors(f"kills, {name}, killed at write {nth}", path, form)
                code, out = run(*then, image)
                with open(path, "rb") as f:
                    if f.read() != wanted:
                        fail(f"kills, {name}: killed at write {nth}, "
                             f"{' '.join(then) or 'the repair'} did not finish:\n{out}")


def sweep_counts(work):
    """A sweep counts an image as one file, with its finds outside any file
    apart, in the summary for people and in --json's."""
    path, offset, prefix = floppy(work)
    populate(Volume(path, offset), work, "DISK.IMG", prefix)
    os.chdir(work)
    code, out = run("-r", "-n", "DISK.IMG")
    if code != 0 or "Outside any file of a disk image: 2 fragments" not in out or \
            "1 file searched: 1 would be repaired (4 fragments)" not in out:
        fail(f"sweep: exit {code}, output:\n{out}")
    code, out = run("-r", "-n", "--json", "DISK.IMG")
    summary = json.loads(out.splitlines()[-1])["summary"]
    if summary["outside_image_files"] != 2 or summary["fragments"] != 4:
        fail(f"sweep --json: {summary}")
    record = json.loads(out.splitlines()[0])
    outside = [copy for copy in record["fragments"] if copy.get("outside_files")]
    named = {copy["file"]["text"]: copy["short_name"]["text"] for copy in record["fragments"]
             if "file" in copy}
    if len(outside) != 2 or named.get("GAMES/Split Game.exe") != "GAMES/SPLITG~1.EXE":
        fail(f"sweep --json: {record}")


def cross_link(data, volume):
    """B's directory entry made to start at A's first cluster."""
    b = data.index(b"B       COM")
    a = data.index(b"A       COM")
    data[b + 26:b + 28] = data[a + 26:a + 28]
    return "two files claim one cluster"


def chain_outside(data, volume):
    """A's first cluster followed, in both FATs, by one past the volume."""
    a = data.index(b"A       COM")
    first = struct.unpack_from("<H", data, a + 26)[0]
    for fat in (512, 512 + 9 * 512):
        at = fat + first + first // 2
        pair = struct.unpack_from("<H", data, at)[0]
        pair = (pair & 0x000F) | 0xFF00 if first & 1 else (pair & 0xF000) | 0x0F00
        struct.pack_into("<H", data, at, pair)
    return "a cluster chain leaves the volume"


def overlap(data, volume):
    """A second partition entry that names the first one's sectors, so that
    each file of the volume is in both."""
    data[446 + 16:446 + 32] = data[446:446 + 16]
    return "two files claim one cluster"


def damaged_fat(disk, damage):
    """A FAT volume of two copies of one program, damaged by `damage`."""
    def make(work):
        path, offset, _ = disk(work)
        volume = Volume(path, offset)
        volume.layout()
        one = program(5, 600, 100)
        with open(os.path.join(work, "A.COM"), "wb") as f:
            f.write(one)
        volume.m("mcopy", "-o", os.path.join(work, "A.COM"), "::/A.COM")
        volume.m("mcopy", "-o", os.path.join(work, "A.COM"), "::/B.COM")
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            why = damage(data, volume)
            f.seek(0)
            f.write(data)
        return path, why, "raw"
    return make


def damaged_cd(form):
    """A CD whose volume descriptors place each root directory past the
    volume."""
    def make(work):
        path, _, _, _, _, _ = make_cd(work, form, "CD.ISO" if form == "iso" else "CD.BIN")
        iso = bytearray(cd_blocks(path, form))
        for at in range(16 * BLOCK, len(iso), BLOCK):
            if iso[at + 1:at + 6] != b"CD001" or iso[at] == 255:
                break
            if iso[at] in (1, 2):
                struct.pack_into("<I", iso, at + 158, 0xFFFFFF)
        cd_image(bytes(iso), form, path)
        return path, "its ISO 9660 directories cannot be read", form
    return make


DAMAGED = [
    ("a cross-linked floppy", damaged_fat(floppy, cross_link)),
    ("a floppy with a chain outside", damaged_fat(floppy, chain_outside)),
    ("partitions that overlap", damaged_fat(fat16_mbr, overlap)),
    ("an ISO 9660 image", damaged_cd("iso")),
    ("a MODE1 raw CD", damaged_cd("mode1")),
]


def damaged(work):
    """A damaged file system: one line, a plain search (which in a raw CD
    image writes each sector whole with its codes), no crash."""
    for name, make in DAMAGED:
        _, (path, why, form) = in_folder(work, name, make)
        image = os.path.basename(path)
        code, out = run(image)
        line = f"The file system of {image} is damaged ({why}); searched as plain bytes"
        if code != 0 or line not in out or "Code fragment found at offset" not in out:
            fail(f"damaged image, {name}: exit {code}, output:\n{out}")
        if form != "raw":
            check_sectors(f"damaged image, {name}", path, form)


def foreign(work):
    path, _, _ = floppy(work)
    with open(os.path.join(work, "A.COM"), "wb") as f:
        f.write(program(6, 600, 100))
    Volume(path, 0).m("mcopy", os.path.join(work, "A.COM"), "::/A.COM")
    tool("qemu-img", "convert", "-f", "raw", "-O", "qcow2", path, os.path.join(work, "DISK.QCOW"))
    os.chdir(work)
    code, out = run("DISK.QCOW")
    if code != 0 or "DISK.QCOW is a disk image of the format qcow2, which slowtick does not read" \
            not in out:
        fail(f"qcow2 image: exit {code}, output:\n{out}")


def delays(work):
    """--fix-delay mends the delays of a file in an image as a file's, and
    plain --undo puts the image back."""
    path, offset, _ = floppy(work)
    volume = Volume(path, offset)
    game = delay_program(300)
    with open(os.path.join(work, "GAME.EXE"), "wb") as f:
        f.write(game)
    volume.m("mcopy", os.path.join(work, "GAME.EXE"), "::/GAME.EXE")
    with open(path, "rb") as f:
        before = f.read()
    at = before.index(game)
    expected = before[:at] + delays_mended(game, 300) + before[at + len(game):]
    os.chdir(work)
    for params, line, after in (
            (("--fix-delay",), "Code fragment found in GAME.EXE at offset 300, delays mended",
             expected),
            (("--fix-delay",), "Delays already mended in GAME.EXE at offset 300", expected),
            (("--undo",), "Repair undone in GAME.EXE at offset 300", before)):
        code, out = run(*params, "DISK.IMG")
        with open(path, "rb") as f:
            if code != 0 or line not in out or f.read() != after:
                fail(f"delays, {' '.join(params)}: exit {code}, output:\n{out}")


def main():
    for name, make, form in CASES:
        work = tempfile.mkdtemp()
        try:
            case(name, make, form, work)
        finally:
            os.chdir("/")
            shutil.rmtree(work)
    for name, form in CD_CASES:
        work = tempfile.mkdtemp()
        try:
            cd_case(name, form, work)
        finally:
            os.chdir("/")
            shutil.rmtree(work)
    for check in (sweep_counts, kills, damaged, foreign, delays):
        work = tempfile.mkdtemp()
        try:
            check(work)
        finally:
            os.chdir("/")
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
