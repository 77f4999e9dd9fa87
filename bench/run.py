#!/usr/bin/env python3
"""End-to-end benchmark: slowtick next to the commands a user would otherwise
reach for, on generated inputs that stay in the page cache.

Each round runs every command once on an input, in an order that rotates from
round to round; the table shows the median wall time, its ratio to `cat`
(the time to merely read the input) and the peak memory that
/usr/bin/time -f %M reports for one more run. After every run of a command
that repairs, the planted fragments are checked and their original bytes are
put back with positioned writes at the known offsets, then everything is
flushed to disk (os.sync) so that write-back does not slow the next run.
slowtick's own flush of its repairs (it makes them durable before it
reports success) counts in its time; the other commands do not flush.

Before every timed run the input is read twice, untimed. perl's in-place edit
replaces the file with a new one, and Linux takes longer over the second read
of a newly written page than over the first or any later one (it moves the
page to its list of pages in active use): without this, whichever command
came second after perl would pay about 35 ms more on a 1 GiB input.

Needs about 3.3 GiB in the work folder and 4 GiB of free memory (perl and
Python hold a whole 1 GiB input, twice over).
"""

import argparse
import io
import os
import platform
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

GIB = 1 << 30
PROGRAM_SIZE = 300 << 10
SWEEP_FILES = 1000

# The fragment; 00h stands in the wildcard bytes (19, 20, 31, 32).
PATTERN = bytes.fromhex(
    "BF6C00 268A1D 263A1D 74FB 268A1D B8E4FF 99 E80000 F7D0 F7D2 B93700 F7F1 A30000")
WILDCARDS = (19, 20, 31, 32)
CHANGED = slice(23, 30)
REPAIRED_SPAN = bytes.fromhex("9099 B93700 F7F9")



def byte_re(first, end):
    """Fragment bytes first..end-1 as a regular expression over bytes."""
    return "".join("." if k in WILDCARDS else "\\x%02X" % PATTERN[k] for k in range(first, end))


BYTE_RE = byte_re(0, len(PATTERN))
# Keeps what surrounds the changed span and writes its repaired form.
PERL_SUBSTITUTION = (f"s/({byte_re(0, 23)}){byte_re(23, 25)}({byte_re(25, 28)}){byte_re(28, 30)}"
                     f"({byte_re(30, 33)})/$1\\x90\\x99$2\\xF7\\xF9$3/gs")

PYTHON_PATCHER = f"""\
import os, re, sys
FRAGMENT = re.compile(rb"{BYTE_RE}", re.S)
with open(sys.argv[1], "r+b") as f:
    data = f.read()
    for m in FRAGMENT.finditer(data):
        os.pwrite(f.fileno(), {REPAIRED_SPAN!r}, m.start() + 23)
"""


def fragment(rng):
    """A copy of the fragment with random wildcard bytes."""
    bytes_ = bytearray(PATTERN)
    for k in WILDCARDS:
        bytes_[k] = rng.randrange(256)
    return bytes(bytes_)


class Input:
    """A generated input: one file or a folder of files, and the fragments
    planted in it as (path, offset, original bytes)."""

    def __init__(self, name, paths, planted):
        self.name = name
        self.paths = paths
        self.planted = planted

    def restore(self):
        for path, offset, original in self.planted:
            fd = os.open(path, os.O_WRONLY)
            try:
                os.pwrite(fd, original, offset)
            finally:
                os.close(fd)
        os.sync()

    def settle(self):
        """Reads every file twice, so that its pages are cached and settled."""
        buffer = bytearray(16 << 20)
        for _ in range(2):
            for path in self.paths:
                with open(path, "rb", buffering=0) as f:
                    while f.readinto(buffer):
                        pass

    def repaired_count(self):
        count = 0
        for path, offset, _ in self.planted:
            with open(path, "rb") as f:
                f.seek(offset + CHANGED.start)
                count += f.read(CHANGED.stop - CHANGED.start) == REPAIRED_SPAN
        return count


def write_file(path, size, rng, make_chunk, fragments):
    """Writes `size` bytes from make_chunk, unless the file is there from an
    earlier run, and plants `fragments` copies at spread-out offsets drawn
    from `rng`, which must not be make_chunk's; returns the planted list."""
    if not (path.exists() and path.stat().st_size == size):
        with open(path, "wb") as f:
            left = size
            while left:
                n = min(left, 16 << 20)
                f.write(make_chunk(n))
                left -= n
    planted = []
    if fragments:
        stride = size // fragments
        for i in range(fragments):
            planted.append((path, i * stride + rng.randrange(stride - len(PATTERN)), fragment(rng)))
    return planted


def random_chunk(rng):
    return lambda n: rng.randbytes(n)


# 01h..03h become BFh as well: BFh is then one byte in 64.
COMMON_BFH = bytes(0xBF if b in (1, 2, 3) else b for b in range(256))


def common_bfh_chunk(rng):
    """Random bytes with BFh one byte in 64 and a copy of the fragment's
    first 2 to 30 bytes every 4 KiB on average, each broken off right after."""
    def make(n):
        chunk = bytearray(rng.randbytes(n).translate(COMMON_BFH))
        for _ in range(n // 4096):
            at = rng.randrange(n - len(PATTERN))
            length = rng.randint(2, 30)
            chunk[at:at + length] = fragment(rng)[:length]
            if length not in WILDCARDS:
                chunk[at + length] = PATTERN[length] ^ 0xFF
        return bytes(chunk)
    return make


def make_inputs(work):
    inputs = []
    rng = random.Random(1)
    path = work / "random.bin"
    inputs.append(Input("1 GiB random, 100 fragments", [path],
                        write_file(path, GIB, rng, random_chunk(random.Random(11)), 100)))
    path = work / "common-bfh.bin"
    inputs.append(Input("1 GiB, BFh 1 in 64, partial copies, 100 fragments", [path],
                        write_file(path, GIB, rng, common_bfh_chunk(random.Random(12)), 100)))
    path = work / "program.exe"
    inputs.append(Input("300 KiB program, 1 fragment", [path],
                        write_file(path, PROGRAM_SIZE, rng, common_bfh_chunk(random.Random(13)),
                                   1)))
    folder = work / "sweep"
    folder.mkdir(exist_ok=True)
    paths, planted = [], []
    for i in range(SWEEP_FILES):
        path = folder / f"prog{i:04}.exe"
        size = rng.randint(16 << 10, 512 << 10)
        planted += write_file(path, size, rng, common_bfh_chunk(random.Random(100 + i)),
                              1 if i % 10 == 0 else 0)
        paths.append(path)
    inputs.append(Input(f"{SWEEP_FILES} programs of 16..512 KiB, 1 in 10 with a fragment,"
                        " one run per file", paths, planted))
    return inputs


def commands(slowtick, patcher, one_file):
    """(name, argv prefix, repairs): each is run with the file name last;
    for `one_file`, slowtick on one thread and on 4 too, repairing and
    checking (whose time leaves out the flush of the repairs), and rg, which
    reads one file on one thread."""
    cmds = [
        ("cat", ["cat"], False),
        ("grep -c -aP", ["grep", "-c", "-aP", BYTE_RE], False),
        ("perl -0777 -pi", ["perl", "-0777", "-pi", "-e", PERL_SUBSTITUTION], True),
        ("python3 re + pwrite", [sys.executable, str(patcher)], True),
        ("slowtick", [str(slowtick)], True),
    ]
    if one_file:
        cmds[2:2] = [("rg -c -a", ["rg", "-c", "-a", "(?s-u)" + BYTE_RE], False)]
        cmds += [("slowtick -j 1", [str(slowtick), "-j", "1"], True),
                 ("slowtick -j 4", [str(slowtick), "-j", "4"], True),
                 ("slowtick -n -j 1", [str(slowtick), "-n", "-j", "1"], False),
                 ("slowtick -n -j 4", [str(slowtick), "-n", "-j", "4"], False)]
    return cmds


def argv_for(prefix, input_):
    if len(input_.paths) == 1:
        return prefix + [str(input_.paths[0])]
    # The sweep: one process per file, from one shell.
    return ["bash", "-c", 'n=$1; shift; cmd=("${@:1:n}"); shift "$n"; '
            'for f in "$@"; do "${cmd[@]}" "$f"; done', "-", str(len(prefix))] + \
        prefix + [str(p) for p in input_.paths]


def run(argv, env, work, name):
    """Runs argv with its output to /dev/null for cat, to a file for the
    others: grep stops at the first match when its output is /dev/null."""
    if name == "cat":
        subprocess.run(argv, stdout=subprocess.DEVNULL, env=env, check=False)
    else:
        with open(work / "stdout.txt", "wb") as out:
            subprocess.run(argv, stdout=out, env=env, check=False)


def peak_kib(argv, env, work, name):
    out = work / "time.out"
    run(["/usr/bin/time", "-f", "%M", "-o", str(out)] + argv, env, work, name)
    return int(out.read_text().split()[-1])


def dos_program(rng, size):
    """A DOS executable of `size` bytes of load image with one fragment: a
    header of two paragraphs, no relocations."""
    image = bytearray(rng.randbytes(size))
    image[size // 2:size // 2 + len(PATTERN)] = fragment(rng)
    end = 32 + size
    header = (b"MZ" + (end % 512).to_bytes(2, "little") + ((end + 511) // 512).to_bytes(2, "little")
              + bytes(2) + (2).to_bytes(2, "little") + (0x100).to_bytes(2, "little")
              + (0xFFFF).to_bytes(2, "little") + bytes(2) + (0x100).to_bytes(2, "little")
              + bytes(6) + (0x1C).to_bytes(2, "little"))
    return header.ljust(32, b"\0") + bytes(image)


def unpack_memory(slowtick, packer, work, env):
    """--unpack of an EXEPACK program that a sparse tail makes 2 GiB, with a
    fragment in its image and one in the tail: peak memory, wall time and
    what the unpacked program and its backup take on disk."""
    rng = random.Random(17)
    program = work / "program.exe"
    program.write_bytes(dos_program(rng, 300 << 10))
    packed = work / "packed.exe"
    subprocess.run([str(packer), "exepack", str(program), str(packed)], check=True)
    tail_find = GIB + 12345
    print("### --unpack of a 2 GiB program: an EXEPACK program of 300 KiB, then a sparse tail\n")
    print("| run | peak MiB | wall s | program on disk MiB | backup on disk MiB |\n"
          "|---|---:|---:|---:|---:|")
    for run_ in range(3):
        target = work / "GAME.EXE"
        for leftover in work.glob("GAME.*"):
            leftover.unlink()
        shutil.copyfile(packed, target)
        with open(target, "r+b") as f:
            os.pwrite(f.fileno(), fragment(rng), tail_find)
            f.truncate(2 * GIB)
        out = work / "time.out"
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(out), str(slowtick), "--unpack",
                        str(target)], stdout=subprocess.DEVNULL, env=env, check=True)
        wall = time.perf_counter() - start
        peak = int(out.read_text().split()[-1])
        on_disk = [os.stat(work / name).st_blocks * 512 / (1 << 20)
                   for name in ("GAME.EXE", "GAME.OXP")]
        print(f"| {run_ + 1} | {peak / 1024:.1f} | {wall:.2f} | {on_disk[0]:.1f} | "
              f"{on_disk[1]:.1f} |", flush=True)
    print()


SWEEP_RUNS = 9


class Tree:
    """A generated folder tree and the fragments planted in it, like Input."""

    def __init__(self, name, root, planted):
        self.name = name
        self.root = root
        self.planted = planted
        self.input = Input(name, sorted(p for p in root.rglob("*") if p.is_file()), planted)


def make_trees(work):
    """(a) 1,000 program-sized files of 300 KiB in 50 subfolders, 100 with a
    fragment; (b) 20,000 small files of 1 to 16 KiB in folders three deep,
    one in 100 with a fragment."""
    rng = random.Random(2)
    root = work / "collection"
    planted = []
    for i in range(1000):
        folder = root / f"dir{i % 50:02}"
        folder.mkdir(parents=True, exist_ok=True)
        planted += write_file(folder / f"prog{i:04}.exe", PROGRAM_SIZE, rng,
                              common_bfh_chunk(random.Random(1000 + i)), 1 if i % 10 == 0 else 0)
    trees = [Tree("1000 files of 300 KiB in 50 folders, 100 with a fragment", root, planted)]
    rng = random.Random(3)
    root = work / "small"
    planted = []
    for i in range(20000):
        folder = root / f"a{i % 20:02}" / f"b{i // 20 % 10}" / f"c{i // 200 % 10}"
        folder.mkdir(parents=True, exist_ok=True)
        planted += write_file(folder / f"f{i:05}.bin", rng.randint(1 << 10, 16 << 10), rng,
                              random_chunk(random.Random(30000 + i)), 1 if i % 100 == 0 else 0)
    trees.append(Tree("20,000 files of 1 to 16 KiB in 2,000 folders, 200 with a fragment", root,
                      planted))
    return trees


def sweep_against_ripgrep(slowtick, work, env):
    """slowtick -r -n and, on the repaired tree, slowtick -r, each beside
    ripgrep searching the same tree for the fragment as a byte pattern, on
    one thread and on all, medians of SWEEP_RUNS rounds in rotating order,
    and the peak memory of one more slowtick -r -n."""
    threads = os.cpu_count()
    rg_pattern = "(?s-u)" + BYTE_RE
    print(f"Generating the sweep's trees in {work} ...", file=sys.stderr, flush=True)
    trees = make_trees(work)
    print(f"### The sweep beside ripgrep {version(['rg', '--version'])}, "
          f"median of {SWEEP_RUNS} runs\n")
    print("| tree | threads | rg -uuu -a -c s | slowtick -r -n s | × rg | "
          "slowtick -r, repaired s | × rg | slowtick peak MiB |\n"
          "|---|---:|---:|---:|---:|---:|---:|---:|")
    for tree in trees:
        tree.input.restore()
        for j in (1, threads):
            rg = ["rg", "-uuu", "-a", "-c", "-j", str(j), rg_pattern, str(tree.root)]
            check = [str(slowtick), "-r", "-n", "-j", str(j), str(tree.root)]
            repair = [str(slowtick), "-r", "-j", str(j), str(tree.root)]
            times = {}
            for phase, cmds in (("unrepaired", {"rg": rg, "check": check}),
                                ("repaired", {"rg repaired": rg, "repair": repair})):
                if phase == "repaired":
                    run(repair, env, work, "slowtick")
                    done = tree.input.repaired_count()
                    if done != len(tree.planted):
                        print(f"warning: slowtick -r repaired {done} of {len(tree.planted)}",
                              file=sys.stderr)
                names = list(cmds)
                for name in names:
                    times[name] = []
                for r in range(SWEEP_RUNS):
                    for name in names[r % len(names):] + names[:r % len(names)]:
                        tree.input.settle()
                        start = time.perf_counter()
                        run(cmds[name], env, work, name)
                        times[name].append(time.perf_counter() - start)
                tree.input.restore()
            med = {name: statistics.median(t) for name, t in times.items()}
            peak = peak_kib(check, env, work, "slowtick")
            print(f"| {tree.name} | {j} | {med['rg']:.4f} | {med['check']:.4f} | "
                  f"{med['check'] / med['rg']:.2f} | {med['repair']:.4f} | "
                  f"{med['repair'] / med['rg repaired']:.2f} | {peak / 1024:.1f} |", flush=True)
    print()
def zip_member_data(rng, size):
    """Bytes that deflate to about half, as programs and their data do:
    random runs between runs from a small alphabet, no fragment."""
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.5:
            out += rng.randbytes(4096)
        else:
            out += bytes(rng.choice(b"ABCDEFGH\0") for _ in range(256)) * 16
    data = out[:size]
    return bytes(data.replace(b"\xbf", b"\xbe"))


def timed_table(heading, cmds, runs, env, work):
    """Prints the table of `runs` rounds of the commands, each round in
    another order, each command's input (its last argument) settled by two
    reads before it, against the first; returns the first's median."""
    times = {name: [] for name, _ in cmds}
    for r in range(runs):
        for name, argv in cmds[r % len(cmds):] + cmds[:r % len(cmds)]:
            for _ in range(2):
                subprocess.run(["cat", argv[-1]], stdout=subprocess.DEVNULL, check=True)
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, env=env, check=True)
            times[name].append(time.perf_counter() - start)
    first = cmds[0][0]
    print(f"| {heading} | median s | × {first} | peak MiB |\n|---|---:|---:|---:|")
    floor = statistics.median(times[first])
    for name, argv in cmds:
        peak = peak_kib(argv, env, work, "cat")
        median = statistics.median(times[name])
        print(f"| {name} | {median:.4f} | {median / floor:.2f} | {peak / 1024:.1f} |", flush=True)
    return floor


def code_like_data(rng, size):
    """Bytes like a program's code and text: words of 1 to 12 bytes from a
    vocabulary of 4,096, the common ones far more often, with a random byte
    between some; they deflate to about a third, mostly in short matches
    and literals, where inflating spends its time decoding, not copying."""
    words = [rng.randbytes(rng.randint(1, 12)).replace(b"\xbf", b"\xbe") for _ in range(4096)]
    weights = [1 / (rank + 1) for rank in range(len(words))]
    out = bytearray()
    while len(out) < size:
        out += b"".join(rng.choices(words, weights, k=1 << 20))
        out += rng.randbytes(1 << 14).replace(b"\xbf", b"\xbe")
    return bytes(out[:size])


def member_data_span(archive):
    """The file offset and size of the first member's compressed data."""
    with zipfile.ZipFile(archive) as z:
        info = z.infolist()[0]
    with open(archive, "rb") as f:
        f.seek(info.header_offset + 26)
        name, extra = struct.unpack("<HH", f.read(4))
    return info.header_offset + 30 + name + extra, info.compress_size


def zip_search(slowtick, inflate_floor, work, env, runs):
    """Searching a ZIP's deflated member of 64 MiB and of 256 MiB of random
    runs between repeats (zip_member_data), and of 64 MiB like code
    (code_like_data), without a find and with 3 or 12, against inflating it
    with Info-ZIP's unzip -p to /dev/null and against zlib alone inflating
    its data in 256 KiB blocks (`inflate_floor`, which gives ISA-L's floor
    too where it was built with it); then the repair of the last member's
    finds, which writes the archive anew."""
    rng = random.Random(23)
    member = work / "GAME.EXE"
    archive = work / "GAME.ZIP"
    # ISA-L's floor too, where the floor was built with it.
    codecs = ["zlib"]
    if subprocess.run([str(inflate_floor), "isal", "-", "0", "0"],
                      stderr=subprocess.DEVNULL).returncode != 2:
        codecs.append("isal")
    print("### A ZIP's deflated member\n")
    print("| member | finds | command | median s | × unzip -p | × zlib | peak MiB |\n"
          "|---|---:|---|---:|---:|---:|---:|")
    for kind, size, finds in (("runs", 64 << 20, 0), ("runs", 64 << 20, 3),
                              ("runs", 256 << 20, 0), ("runs", 256 << 20, 12),
                              ("code", 64 << 20, 0), ("code", 64 << 20, 3)):
        make = zip_member_data if kind == "runs" else code_like_data
        data = bytearray(make(random.Random(23), size))
        for k in range(finds):
            at = (2 * k + 1) * size // (2 * finds)
            data[at:at + len(PATTERN)] = fragment(rng)
        member.write_bytes(data)
        del data
        if archive.exists():
            archive.unlink()
        subprocess.run(["zip", "-q", "-j", str(archive), str(member)], check=True)
        offset, packed = member_data_span(archive)
        cmds = [(codec, [str(inflate_floor), codec, str(archive), str(offset), str(packed)])
                for codec in codecs]
        cmds += [("unzip -p", ["unzip", "-p", str(archive)]),
                 ("slowtick -n", [str(slowtick), "-n", str(archive)])]
        times = {name: [] for name, _ in cmds}
        for r in range(runs):
            for name, argv in cmds[r % len(cmds):] + cmds[:r % len(cmds)]:
                for _ in range(2):
                    subprocess.run(["cat", str(archive)], stdout=subprocess.DEVNULL, check=True)
                start = time.perf_counter()
                subprocess.run(argv, stdout=subprocess.DEVNULL, env=env, check=False)
                times[name].append(time.perf_counter() - start)
        unzip = statistics.median(times["unzip -p"])
        floor = statistics.median(times["zlib"])
        title = f"{size >> 20} MiB of {kind}, deflated to {packed >> 20} MiB"
        for name, argv in cmds:
            peak = peak_kib(argv, env, work, "cat")
            median = statistics.median(times[name])
            print(f"| {title} | {finds} | {name} | {median:.4f} | {median / unzip:.2f} | "
                  f"{median / floor:.2f} | {peak / 1024:.1f} |", flush=True)
    # The repair recompresses the member and copies the rest.
    start = time.perf_counter()
    peak = peak_kib([str(slowtick), str(archive)], env, work, "slowtick")
    wall = time.perf_counter() - start
    tested = subprocess.run(["unzip", "-tq", str(archive)], stdout=subprocess.DEVNULL).returncode
    print(f"| {title} | {finds} | slowtick (repair, archive written anew) | {wall:.4f} | "
          f"{wall / unzip:.2f} | {wall / floor:.2f} | {peak / 1024:.1f} |\n")
    if tested != 0:
        print("warning: the repaired archive does not test clean", file=sys.stderr)
    member.unlink()
    archive.unlink()


def disk_image(slowtick, work, env, runs, size_mib):
    """A FAT32 image of thousands of files made by mkfs.fat and mtools,
    searched file by file, against the plain-bytes search of the same bytes
    (a copy whose boot sector is blanked, so that it reads as no image)."""
    for tool in ("mkfs.fat", "mcopy"):
        if not shutil.which(tool):
            print(f"{tool} not found (Debian: dosfstools, mtools): the image part is skipped",
                  file=sys.stderr)
            return
    rng = random.Random(31)
    image = work / "DISK.IMG"
    plain = work / "PLAIN.IMG"
    files = work / "files"
    shutil.rmtree(files, ignore_errors=True)
    files.mkdir()
    count = 0
    total = 0
    # Files of 16 KiB to 1 MiB until the volume is four-fifths full, in
    # folders of 100, one in ten with a fragment.
    while total < size_mib * 4 // 5 << 20:
        folder = files / f"D{count // 100:03d}"
        folder.mkdir(exist_ok=True)
        size = rng.randrange(16 << 10, 1 << 20)
        data = bytearray(rng.randbytes(size))
        if count % 10 == 0:
            at = rng.randrange(0, size - len(PATTERN))
            data[at:at + len(PATTERN)] = fragment(rng)
        (folder / f"F{count:05d}.EXE").write_bytes(data)
        count += 1
        total += size
    if image.exists():
        image.unlink()
    subprocess.run(["mkfs.fat", "-C", "-F", "32", "-n", "BENCH", str(image),
                    str(size_mib << 10)], stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["mcopy", "-s", "-i", str(image)] + [str(d) for d in sorted(files.iterdir())]
                   + ["::/"], check=True)
    shutil.rmtree(files)
    shutil.copy(image, plain)
    with open(plain, "r+b") as f:
        f.write(bytes(512))
    cmds = [("plain bytes", [str(slowtick), "-n", str(plain)]),
            ("file by file", [str(slowtick), "-n", str(image)])]
    print(f"### A FAT32 image of {size_mib} MiB with {count} files\n")
    timed_table("search", cmds, runs, env, work)
    print()
    image.unlink()
    plain.unlink()


def timed_peak(argv, env, work):
    """One run of argv, its output dropped: its wall seconds, its peak
    memory in KiB and its exit code."""
    out = work / "time.out"
    start = time.perf_counter()
    code = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(out)] + argv,
                          stdout=subprocess.DEVNULL, env=env).returncode
    wall = time.perf_counter() - start
    return wall, int(out.read_text().split()[-1]), code


NESTED_FILES = 15
NESTED_DATA = 24 << 20


def nested_zip(rng):
    """Five levels of archives, stored and deflated by turns, as a game
    collection nests them: a program with a fragment at the second level and
    at the fifth, beside 24 MiB of data that does not compress, so that each
    archive inside is tens of MiB."""
    def zipped(members):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            for name, data, method in members:
                z.writestr(zipfile.ZipInfo(name, (1994, 1, 1, 0, 0, 0)), data, method)
        return out.getvalue()
    game = bytearray(rng.randbytes(200 << 10).replace(b"\xbf", b"\xbe"))
    game[100 << 10:(100 << 10) + len(PATTERN)] = fragment(rng)
    game = bytes(game)
    data = rng.randbytes(NESTED_DATA)
    inner = zipped([("GAME.EXE", game, zipfile.ZIP_DEFLATED), ("DATA.BIN", data, zipfile.ZIP_STORED)])
    inner = zipped([("L5.ZIP", inner, zipfile.ZIP_STORED)])
    inner = zipped([("L4.ZIP", inner, zipfile.ZIP_DEFLATED)])
    inner = zipped([("GAME.EXE", game, zipfile.ZIP_DEFLATED), ("L3.ZIP", inner, zipfile.ZIP_STORED)])
    return zipped([("L2.ZIP", inner, zipfile.ZIP_DEFLATED)])


def nested_memory(slowtick, work, env):
    """Peak memory of a sweep over ZIPs nested five levels deep, on one
    thread and on one per file: slowtick -r -n, then slowtick -r over a fresh
    copy of the tree, which writes every archive anew."""
    print("Generating the nested archives ...", file=sys.stderr, flush=True)
    zip_bytes = nested_zip(random.Random(29))
    print(f"### {NESTED_FILES} ZIPs of {len(zip_bytes) >> 20} MiB, five levels deep\n")
    print("| command | threads | wall s | peak MiB | exit |\n|---|---:|---:|---:|---:|")
    tree = work / "nested"
    for j in (1, NESTED_FILES):
        for name, flags in (("slowtick -r -n", ["-n"]), ("slowtick -r", [])):
            shutil.rmtree(tree, ignore_errors=True)
            tree.mkdir()
            for i in range(NESTED_FILES):
                (tree / f"GAME{i:02}.ZIP").write_bytes(zip_bytes)
            wall, peak, code = timed_peak(
                [str(slowtick), "-r", *flags, "-j", str(j), str(tree)], env, work)
            print(f"| {name} | {j} | {wall:.2f} | {peak / 1024:.1f} | {code} |", flush=True)
    shutil.rmtree(tree, ignore_errors=True)
    print()


def hostile_zips(rng):
    """Archives made to be hostile, each (name, writer of the file at a
    path): a ZIP64 end record that claims a directory of 2 GiB in a file of
    holes; one deflated record listed 1,024 times; and ten entries, under
    ten names, of one deflated block."""
    game = bytearray(rng.randbytes(200 << 10).replace(b"\xbf", b"\xbe"))
    game[100 << 10:(100 << 10) + len(PATTERN)] = fragment(rng)
    one = io.BytesIO()
    with zipfile.ZipFile(one, "w") as z:
        z.writestr(zipfile.ZipInfo("GAME.EXE", (1994, 1, 1, 0, 0, 0)), bytes(game),
                   zipfile.ZIP_DEFLATED)
    one = one.getvalue()
    name = struct.unpack_from("<H", one, 26)[0]
    entry = 46 + name
    directory = len(one) - 22 - entry

    def relisted(copies, renamed):
        out = bytearray(one[:directory])
        for k in range(copies):
            record = bytearray(one[directory:directory + entry])
            if renamed and k + 1 < copies:
                record[46] = ord("a") + k % 26
            out += record
        end = bytearray(one[-22:])
        struct.pack_into("<HHI", end, 8, copies, copies, entry * copies)
        return bytes(out + end)

    def holes(path):
        claimed = 2 << 30
        size = claimed + 4096
        record = size - 56 - 20 - 22
        tail = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1000000, 1000000,
                           claimed, record - claimed)
        tail += struct.pack("<IIQI", 0x07064B50, 0, record, 1)
        tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                            0xFFFFFFFF, 0)
        with open(path, "wb") as f:
            f.seek(size - len(tail))
            f.write(tail)

    def written(data):
        return lambda path: Path(path).write_bytes(data)
    return [("ZIP64 directory of 2 GiB claimed in a file of holes", holes),
            ("one record listed 1,024 times", written(relisted(1024, False))),
            ("ten entries of one deflated block", written(relisted(10, True)))]


HOSTILE_FILES = 15


def hostile_memory(slowtick, work, env):
    """Peak memory of a sweep over archives made to be hostile, on one thread
    and on one per file: slowtick -r -n, then slowtick -r."""
    print("| archives | command | threads | wall s | peak MiB | exit |\n"
          "|---|---|---:|---:|---:|---:|")
    tree = work / "hostile"
    for title, write in hostile_zips(random.Random(31)):
        for j in (1, HOSTILE_FILES):
            for name, flags in (("slowtick -r -n", ["-n"]), ("slowtick -r", [])):
                shutil.rmtree(tree, ignore_errors=True)
                tree.mkdir()
                for i in range(HOSTILE_FILES):
                    write(tree / f"GAME{i:02}.ZIP")
                wall, peak, code = timed_peak(
                    [str(slowtick), "-r", *flags, "-j", str(j), str(tree)], env, work)
                print(f"| {title} | {name} | {j} | {wall:.2f} | {peak / 1024:.1f} | {code} |",
                      flush=True)
    shutil.rmtree(tree, ignore_errors=True)
    print()


def machine():
    model = cores = "?"
    for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
        key, _, value = line.partition(":")
        if key == "Model name":
            model = value.strip()
        elif key == "CPU(s)":
            cores = value.strip()
    with open("/proc/meminfo") as f:
        ram = int(f.readline().split()[1]) / (1 << 20)
    return f"{model}, {cores} CPUs, {ram:.0f} GiB RAM, Linux {platform.release()}"


def version(argv):
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    return out.splitlines()[0] if out else "?"


def main():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--slowtick", type=Path, default=root / "build" / "slowtick")
    parser.add_argument("--block-curve", type=Path,
                        default=root / "build" / "bench" / "slowtick_block_curve",
                        help="the block-size program; skipped when it is missing")
    parser.add_argument("--inflate-floor", type=Path,
                        default=root / "build" / "bench" / "slowtick_inflate_floor",
                        help="zlib alone inflating a ZIP's member, the floor of its search")
    parser.add_argument("--dir", type=Path, help="work folder, kept (default: a temporary one)")
    parser.add_argument("--runs", type=int, default=5,
                        help="rounds per input (the 300 KiB file gets ten times as many)")
    parser.add_argument("--packer", type=Path,
                        default=root / "build" / "tests" / "unpack" / "slowtick_test_pack",
                        help="the tests' own packer; the --unpack part is skipped without it")
    parser.add_argument("--only-files", action="store_true",
                        help="run only the part of one file at a time (the 1 GiB inputs, 300 KiB)")
    parser.add_argument("--only-unpack-memory", action="store_true",
                        help="run only the --unpack memory part")
    parser.add_argument("--only-sweep", action="store_true",
                        help="run only the sweep beside ripgrep")
    parser.add_argument("--only-zip", action="store_true",
                        help="run only the part of a ZIP's members")
    parser.add_argument("--only-nested", action="store_true",
                        help="run only the memory of a sweep over nested ZIPs")
    parser.add_argument("--only-hostile", action="store_true",
                        help="run only the memory of a sweep over hostile ZIPs")
    parser.add_argument("--only-image", action="store_true",
                        help="run only the search of a FAT32 image against its plain bytes")
    parser.add_argument("--image-mib", type=int, default=2048,
                        help="the FAT32 image's size in MiB (default 2048)")
    args = parser.parse_args()
    if not args.slowtick.exists():
        sys.exit(f"{args.slowtick} not found: build it first (cmake --build build)")
    if not Path("/usr/bin/time").exists():
        sys.exit("/usr/bin/time not found (Debian: apt-get install time)")

    work = args.dir or Path(tempfile.mkdtemp(prefix="slowtick-bench-", dir="/var/tmp"))
    work.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, LC_ALL="C")
    try:
        # One part alone, where a switch asks for it.
        parts = [
            (args.only_unpack_memory, lambda: unpack_memory(args.slowtick, args.packer, work, env)),
            (args.only_sweep, lambda: sweep_against_ripgrep(args.slowtick, work, env)),
            (args.only_zip,
             lambda: zip_search(args.slowtick, args.inflate_floor, work, env, args.runs)),
            (args.only_nested, lambda: nested_memory(args.slowtick, work, env)),
            (args.only_hostile, lambda: hostile_memory(args.slowtick, work, env)),
            (args.only_image,
             lambda: disk_image(args.slowtick, work, env, args.runs, args.image_mib)),
        ]
        for wanted, part in parts:
            if wanted:
                print(f"Machine: {machine()}\n")
                part()
                return
        patcher = work / "patch.py"
        patcher.write_text(PYTHON_PATCHER)
        print(f"Generating the inputs in {work} ...", file=sys.stderr, flush=True)
        inputs = make_inputs(work)
        print(f"Machine: {machine()}")
        print(f"Tools: {version(['cat', '--version'])}; {version(['grep', '--version'])}; "
              f"perl {version(['perl', '-e', 'print $^V'])}; Python {platform.python_version()}")
        print(f"Rounds: {args.runs} per input, {10 * args.runs} for the 300 KiB file\n")
        for input_ in inputs[:3] if args.only_files else inputs:
            cmds = commands(args.slowtick, patcher, len(input_.paths) == 1 and shutil.which("rg"))
            input_.restore()
            rounds = args.runs * (10 if input_.name.startswith("300 KiB") else 1)
            times = {name: [] for name, _, _ in cmds}
            for r in range(rounds):
                for name, prefix, repairs in cmds[r % len(cmds):] + cmds[:r % len(cmds)]:
                    input_.settle()
                    start = time.perf_counter()
                    run(argv_for(prefix, input_), env, work, name)
                    times[name].append(time.perf_counter() - start)
                    if repairs:
                        done = input_.repaired_count()
                        if done != len(input_.planted):
                            print(f"warning: {name} repaired {done} of {len(input_.planted)}",
                                  file=sys.stderr)
                        input_.restore()
            print(f"### {input_.name}\n")
            print("| command | median s | × cat | peak MiB |\n|---|---:|---:|---:|")
            floor = statistics.median(times["cat"])
            for name, prefix, repairs in cmds:
                peak = peak_kib(argv_for(prefix, input_), env, work, name)
                if repairs:
                    input_.restore()
                median = statistics.median(times[name])
                print(f"| {name} | {median:.4f} | {median / floor:.2f} | {peak / 1024:.1f} |",
                      flush=True)
            print()
        if args.only_files:
            return
        if args.block_curve.exists():
            print("### Block size: ScanTargetFile over the cached 1 GiB inputs\n")
            for input_ in inputs[:2]:
                print(subprocess.run([str(args.block_curve), str(input_.paths[0]),
                                      str(args.runs)], capture_output=True, text=True,
                                     check=True).stdout, flush=True)
        if shutil.which("rg"):
            sweep_against_ripgrep(args.slowtick, work, env)
        else:
            print("rg not found (Debian: apt-get install ripgrep): the sweep's part is skipped",
                  file=sys.stderr)
        zip_search(args.slowtick, args.inflate_floor, work, env, args.runs)
        nested_memory(args.slowtick, work, env)
        hostile_memory(args.slowtick, work, env)
        disk_image(args.slowtick, work, env, args.runs, args.image_mib)
        if args.packer.exists():
            unpack_memory(args.slowtick, args.packer, work, env)
    finally:
        if args.dir is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
