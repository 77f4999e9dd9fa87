#!/usr/bin/env python3
"""SLOWTICK.EXE in DOSBox against the Linux build, case by case: the same
report bytes, the same exit code and the same file bytes, which must also be
the repair that the case expects.

usage: dos_cli_test.py --dosbox PATH --dos-program PATH/SLOWTICK.EXE --slowtick PATH/slowtick

Every case of the table runs in one DOSBox session, in table order, since
DOSBox takes longer to start than all of the cases take to run. The Linux
build then runs the same cases, in the same order, on its own copies of the
same files under the same names.
"""

import argparse
import io
import os
import pwd
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from dataclasses import dataclass, field

FRAGMENT_LEN = 33
# Bytes 19, 20, 31 and 32 are addresses that differ from program to program.
PATTERN = bytes.fromhex("BF6C00 268A1D 263A1D 74FB 268A1D B8E4FF 99 E80000 F7D0 F7D2 B93700 F7F1 A30000")
WILDCARDS = (19, 20, 31, 32)
# The only bytes a repair writes: NOT DX becomes NOP CWD, DIV CX becomes IDIV CX.
REPAIR = {23: 0x90, 24: 0x99, 29: 0xF9}

# The DOS build reads the file in blocks of this size; the Linux build's
# blocks are larger, so a fragment across one of these ends is the DOS
# build's own concern.
DOS_BLOCK = 24576
MIB = 1024 * 1024

# DOSBox runs no longer than this, so that a hung program ends the test; the
# cases themselves take a few seconds.
DOSBOX_TIMEOUT = 600
LINUX_TIMEOUT = 120

DOSBOX_CONF = """\
[sdl]
fullscreen=false
output=surface
[cpu]
core=dynamic
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[midi]
mpu401=none
mididevice=none
"""


def fragment(seed):
    """An unrepaired fragment whose address bytes depend on `seed`."""
    rng = random.Random(seed)
    data = bytearray(PATTERN)
    for k in WILDCARDS:
        data[k] = rng.randrange(256)
    return bytes(data)


def repaired(data, offsets):
    """`data` as a correct repair leaves it, the fragments at `offsets` changed."""
    data = bytearray(data)
    for offset in offsets:
        if offset + FRAGMENT_LEN > len(data):
            raise ValueError("no room for a fragment at %d" % offset)
        for k, byte in REPAIR.items():
            data[offset + k] = byte
    return bytes(data)


NO_BF = bytes(0 if b == 0xBF else b for b in range(256))


def filler(size, seed):
    """Random bytes without BFh, so that no fragment starts in them by chance."""
    return bytearray(random.Random(seed).randbytes(size).translate(NO_BF))


def with_fragments(size, offsets, seed, repaired_offsets=()):
    """Filler of `size` bytes with fragments at `offsets` and repaired ones at
    `repaired_offsets`, each with its own address bytes."""
    data = filler(size, seed)
    for offset in list(offsets) + list(repaired_offsets):
        data[offset:offset + FRAGMENT_LEN] = fragment(seed + offset)
    return repaired(data, repaired_offsets)


@dataclass
class Case:
    title: str
    # What follows SLOWTICK.EXE on the DOS command line, and the argv words
    # that the Linux build gets for it.
    tail: str
    words: list
    # Files that the case writes before the session starts, by name.
    inputs: dict = field(default_factory=dict)
    # The one file that the run is about; it may come from an earlier case.
    target: str = None
    finds: list = field(default_factory=list)
    # Finds reported and kept as they are, inside an archive.
    kept: list = field(default_factory=list)
    already_repaired: list = field(default_factory=list)
    code: int = 0
    # Text that a line of the report must hold.
    mentions: list = field(default_factory=list)
    read_only: bool = False
    directories: list = field(default_factory=list)
    # Words of the Linux build's report that DOS, which cannot unpack,
    # says otherwise: (Linux's, DOS's).
    dos_words: tuple = None
    # The help is each platform's own: DOS's report is checked for these
    # texts, and for fitting a DOS screen, instead of against Linux's.
    dos_help: list = None
    # A sweep's tree: every file in it, by name, with the bytes it must
    # hold after the case. Linux's report names them with / where DOS
    # has \\.
    tree: dict = None
    # Files of the tree that are read-only, and copies of SLOWTICK.EXE in it.
    read_only_files: list = field(default_factory=list)
    program_copies: list = field(default_factory=list)
    # A command line that makes no run: DOS gives the usage alone, without
    # the Linux build's line of the reason and its way to the help.
    refused: bool = False
    # A ZIP's member that the Linux build repairs by writing the archive
    # anew, with the offset of its find, where DOS, which reads no archive,
    # reports the find and keeps it: the report, the exit code and the
    # bytes checked are DOS's, and Linux's archive must test clean and hold
    # the member repaired.
    linux_member: tuple = None


def linux_archive_problems(archive, before, member, offset):
    """What is wrong with `archive`, the rewrite of the ZIP `before`, which
    must test clean and hold `member` repaired at `offset`."""
    try:
        with zipfile.ZipFile(io.BytesIO(archive)) as new, zipfile.ZipFile(io.BytesIO(before)) as old:
            if new.testzip() is not None:
                return ["the Linux build's archive does not test clean"]
            if new.read(member) != repaired(old.read(member), [offset]):
                return ["the Linux build's archive holds %s not repaired" % member]
    except (zipfile.BadZipFile, KeyError, TypeError) as error:
        return ["the Linux build's archive cannot be read: %s" % error]
    return []


def stored_zip(name, data):
    """A ZIP archive that holds `data` as it is, as the member `name`."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr(zipfile.ZipInfo(name, (1995, 6, 1, 12, 0, 0)), data)
    return out.getvalue()


def cases():
    boundary = [DOS_BLOCK - 16,          # across the first block's end
                2 * DOS_BLOCK - 1,       # starts on the second block's last byte
                3 * DOS_BLOCK - FRAGMENT_LEN,  # ends where the third block ends
                3 * DOS_BLOCK,           # starts where the fourth block starts
                4 * DOS_BLOCK - 32]      # all but its last byte carried over
    big_size = 3 * MIB
    big = [big_size - DOS_BLOCK - 10, big_size - 1000, big_size - FRAGMENT_LEN]
    after_bf = filler(3000, 11)
    after_bf[1234:1234 + FRAGMENT_LEN] = fragment(1234)
    after_bf[1233] = 0xBF
    # The same first 31 bytes as the one find at offset 500 just before it:
    # a window that keeps that run's last two bytes must not complete them.
    cut = filler(531, 12)
    cut[500:531] = fragment(500)[:31]
    # LZEXE 0.91's layout: its stub's first instructions at the entry point
    # 0000:000E (push es; push cs; pop ds; mov cx,[0Ch]; mov si,cx; dec si;
    # mov di,si; mov bx,ds; add bx,[0Ah]; mov es,bx), its text in the header.
    packed = bytearray(b"MZ" + bytes(30)) + filler(2000, 13)
    packed[8:10] = (2).to_bytes(2, "little")
    packed[0x14:0x16] = (0x0E).to_bytes(2, "little")
    packed[0x1C:0x20] = b"LZ91"
    packed[32 + 0x0E:32 + 0x0E + 20] = bytes.fromhex("060E1F8B0E0C008BF14E89F78CDB031E0A008EC3")
    opening_error = "Error while opening the file "
    archive = stored_zip("GAME.EXE", with_fragments(2000, [900], 17))
    in_archive = archive.index(PATTERN[:19])
    return [
        Case("no parameter", "", [], code=2, mentions=["Usage:"]),
        Case("a switch of the Linux build alone", " --unpack CASE06.EXE",
             ["-x", "CASE06.EXE"], code=2, mentions=["Usage:"], refused=True),
        *sweep_cases(),
        Case("two parameters", " CASE02A.EXE CASE02B.EXE", ["CASE02A.EXE", "CASE02B.EXE"],
             inputs={"CASE02A.EXE": with_fragments(1000, [10], 2),
                     "CASE02B.EXE": with_fragments(1000, [20], 3)},
             code=2, mentions=["Usage:"], refused=True),
        # DOSBox's shell drops the blanks at a line's end, so only the
        # leading ones reach the command tail.
        # DOS's own switch for help; the Linux build knows it as --help.
        Case("help as DOS users ask for it", " /?", ["--help"], mentions=["Usage:"],
             dos_help=DOS_HELP),
        Case("help", " --help", ["--help"], mentions=["Usage:"],
             dos_help=DOS_HELP),
        Case("version", " --version", ["--version"], mentions=["slowtick "]),
        Case("blanks and a tab around the name", "  \t CASE03.EXE \t  ", ["CASE03.EXE"],
             inputs={"CASE03.EXE": with_fragments(2000, [700], 4)}, target="CASE03.EXE",
             finds=[700]),
        # The line after the open error gives the reason in the system's words.
        Case("missing file", " NOTHERE.EXE", ["NOTHERE.EXE"], target="NOTHERE.EXE", code=1,
             mentions=[opening_error + "NOTHERE.EXE", "No such file or directory"],
             dos_words=("No such file or directory", "File not found")),
        # DOSBox answers "file not found" where DOS says "path not found".
        Case("missing folder", " NOFOLDER\\A.EXE", ["NOFOLDER/A.EXE"], code=1,
             mentions=[opening_error + "NOFOLDER", "No such file or directory"],
             dos_words=("NOFOLDER/A.EXE either this file is read-only, opened by another task, "
                        "or does not exist.\r\nNo such file or directory",
                        "NOFOLDER\\A.EXE either this file is read-only, opened by another task, "
                        "or does not exist.\r\nFile not found")),
        Case("directory", " GAMES", ["GAMES"], directories=["GAMES"], code=1,
             mentions=[opening_error + "GAMES", "Is a directory"],
             dos_words=("Is a directory\r\nTo repair every file in a folder, use -r\r\n",
                        "Is a directory\r\n")),
        Case("empty file", " CASE06.EXE", ["CASE06.EXE"], inputs={"CASE06.EXE": b""},
             target="CASE06.EXE", mentions=["No code fragments found"]),
        Case("one find", " CASE07.EXE", ["CASE07.EXE"],
             inputs={"CASE07.EXE": with_fragments(600, [500], 0)}, target="CASE07.EXE",
             finds=[500]),
        Case("first 31 bytes of a fragment at the end", " CASE08.EXE", ["CASE08.EXE"],
             inputs={"CASE08.EXE": bytes(cut)}, target="CASE08.EXE",
             mentions=["No code fragments found"]),
        Case("finds across block ends", " CASE09.EXE", ["CASE09.EXE"],
             inputs={"CASE09.EXE": with_fragments(140000, boundary, 9)}, target="CASE09.EXE",
             finds=boundary),
        Case("second run over the repaired finds", " CASE09.EXE", ["CASE09.EXE"],
             target="CASE09.EXE", already_repaired=boundary,
             mentions=["No code fragments found"]),
        Case("back to back", " CASE11.EXE", ["CASE11.EXE"],
             inputs={"CASE11.EXE": with_fragments(1000, [100, 133], 11)}, target="CASE11.EXE",
             finds=[100, 133]),
        Case("right after a BFh byte", " CASE12.EXE", ["CASE12.EXE"],
             inputs={"CASE12.EXE": bytes(after_bf)}, target="CASE12.EXE", finds=[1234]),
        Case("repaired copies beside a find", " CASE13.EXE", ["CASE13.EXE"],
             inputs={"CASE13.EXE": with_fragments(40000, [3000], 13,
                                                   repaired_offsets=[40, DOS_BLOCK - 8])},
             target="CASE13.EXE", finds=[3000], already_repaired=[40, DOS_BLOCK - 8]),
        Case("packed header", " CASE14.EXE", ["CASE14.EXE"],
             inputs={"CASE14.EXE": bytes(packed)}, target="CASE14.EXE",
             mentions=["looks packed with LZEXE"],
             dos_words=("; run slowtick --unpack CASE14.EXE to unpack and repair it",
                        "; unpack it first, then repair it")),
        Case("3 MiB with finds near the end", " CASE15.EXE", ["CASE15.EXE"],
             inputs={"CASE15.EXE": with_fragments(big_size, big, 15)}, target="CASE15.EXE",
             finds=big),
        Case("read-only file", " CASE16.EXE", ["CASE16.EXE"],
             inputs={"CASE16.EXE": with_fragments(1000, [10], 16)}, target="CASE16.EXE",
             read_only=True, code=1, mentions=[opening_error + "CASE16.EXE", "Permission denied"],
             dos_words=("Permission denied", "Access denied")),
        Case("find inside a stored ZIP member", " CASE17.ZIP", ["CASE17.ZIP"],
             inputs={"CASE17.ZIP": archive}, target="CASE17.ZIP", kept=[in_archive], code=1,
             mentions=["in the member GAME.EXE, not repaired: CASE17.ZIP is an archive"],
             linux_member=("GAME.EXE", 900)),
    ]


def sweep_tree(files):
    """Inputs and the bytes expected after a sweep, from (name, size,
    finds, repaired copies, finds the sweep changes) rows: a repair changes
    the finds, an undo puts the repaired copies back."""
    inputs, after = {}, {}
    for seed, (name, size, finds, repaired_copies, changed) in enumerate(files, 100):
        data = with_fragments(size, finds, seed, repaired_offsets=repaired_copies)
        inputs[name] = data
        if changed == "repair":
            after[name] = repaired(data, finds)
        elif changed == "undo":
            after[name] = with_fragments(size, finds + repaired_copies, seed)
        else:
            after[name] = data
    return inputs, after


# A folder of 63 characters below the root, as deep as DOS's own limit for
# the current folder, and an 8.3 name in it: with C:\ the longest path DOS
# takes, 79 characters.
LONG_FOLDER = "SW1/" + "/".join(["LONGNAME"] * 6) + "/ABCDE"
assert len(LONG_FOLDER) == 63
LONG_FILE = LONG_FOLDER + "/FILENAME.EXE"


def sweep_cases():
    """/S as DOS users type it, against slowtick -r on the same trees."""
    repair_inputs, repair_after = sweep_tree([
        ("SW1/GAME.EXE", 1000, [500], [], "repair"),
        ("SW1/A/B/C/DEEP.OVL", 3000, [100, 2000], [], "repair"),
        ("SW1/A/DONE.EXE", 1000, [], [40], None),
        ("SW1/A/RO.EXE", 1000, [10], [], None),
        ("SW1/A/PLAIN.TXT", 700, [], [], None),
        (LONG_FILE, 2000, [1500], [], "repair"),
        # Three files of the same first pass as the read-only one.
        ("SW1/A/AAA.EXE", 100, [], [], None),
        ("SW1/A/ZZZ.COM", 100, [50], [], "repair"),
    ])
    check_inputs, check_after = sweep_tree([
        ("SW2/X.EXE", 1000, [300], [], None),
        ("SW2/D/Y.COM", 1000, [20], [], None),
    ])
    undo_inputs, undo_after = sweep_tree([
        ("SW3/R.EXE", 1000, [], [100], "undo"),
        # Nothing to undo: a find left as it is.
        ("SW3/U.EXE", 1000, [50], [], None),
        ("SW3/SUB/R2.OVL", 1000, [], [200], "undo"),
    ])
    pattern_inputs, pattern_after = sweep_tree([
        ("SW4/A.EXE", 500, [10], [], "repair"),
        ("SW4/B.COM", 500, [10], [], None),
        ("SW4/SUB/C.EXE", 500, [10], [], "repair"),
        ("SW4/SUB/D.OVL", 500, [10], [], None),
    ])
    paths_inputs, paths_after = sweep_tree([
        ("SW5/ONE.EXE", 500, [10], [], "repair"),
        ("SW5/TWO/T.EXE", 500, [20], [], "repair"),
        ("SW5/THREE.EXE", 500, [30], [], None),
    ])
    no_file = ("No such file or directory", "File not found")
    return [
        Case("sweep of a tree", " /S SW1", ["-r", "SW1"], inputs=repair_inputs, tree=repair_after,
             read_only_files=["SW1/A/RO.EXE"], program_copies=["SW1/SLOWTICK.EXE"], code=1,
             mentions=["9 files searched: 4 repaired (5 fragments)\r\n1 already repaired, "
                       "0 packed, 1 failed", "Searching " + LONG_FILE],
             # Linux searches the read-only file and fails it at the write;
             # DOS refuses it at the open.
             dos_words=("Searching SW1\\A\\RO.EXE\r\nCode fragment found at offset 10\r\n"
                        "Error while writing the file SW1\\A\\RO.EXE: Permission denied",
                        "Error while opening the file SW1\\A\\RO.EXE either this file is "
                        "read-only, opened by another task, or does not exist.\r\nAccess denied")),
        Case("dry run of a sweep, switches after the path", " SW2 /N /S", ["SW2", "-n", "-r"],
             inputs=check_inputs, tree=check_after,
             mentions=["2 files searched: 2 would be repaired (2 fragments)"]),
        Case("undo of a sweep, long forms", " --undo SW3 --recursive",
             ["--undo", "SW3", "--recursive"], inputs=undo_inputs, tree=undo_after,
             mentions=["3 files searched: 2 undone (2 fragments)"]),
        # Without /S a wildcard is a name that no file has.
        Case("a wildcard without /S", " SW2\\*.EXE", ["SW2/*.EXE"], code=1,
             tree=check_after, mentions=["Error while opening the file SW2/*.EXE"],
             dos_words=no_file),
        Case("a wildcard in every folder of a sweep", " /S SW4\\*.EXE",
             ["-r", "SW4/A.EXE", "SW4/SUB/C.EXE"], inputs=pattern_inputs, tree=pattern_after,
             mentions=["2 files searched: 2 repaired (2 fragments)"]),
        Case("several paths, one missing, /s", " /s SW5\\ONE.EXE NOSUCH SW5\\TWO",
             ["-r", "SW5/ONE.EXE", "NOSUCH", "SW5/TWO"], inputs=paths_inputs, tree=paths_after,
             code=1, mentions=["3 files searched: 2 repaired (2 fragments)\r\n0 already "
                               "repaired, 0 packed, 1 failed"], dos_words=no_file),
        Case("/S without a path", " /S", ["-r"], code=2, mentions=["Usage:"], refused=True),
        # A switch that DOS does not have stops the run before any file is
        # opened, whatever the other switches ask for.
        Case("an unknown switch in a sweep", " /S /D SW2", ["-r", "-D", "SW2"], code=2,
             tree=check_after, mentions=["Usage:"], refused=True),
        Case("an unknown switch among slash forms", " /S/D SW2", ["-r", "-D", "SW2"], code=2,
             tree=check_after, mentions=["Usage:"], refused=True),
        Case("a mistyped long form", " /S --dryrun SW2", ["-r", "--dryrun", "SW2"], code=2,
             tree=check_after, mentions=["Usage:"], refused=True),
        Case("slash forms one after another", " /S/N SW2", ["-rn", "SW2"],
             tree=check_after, mentions=["2 files searched: 2 would be repaired (2 fragments)"]),
    ]


# What DOS's help must hold: its own forms, with the slash switches.
DOS_HELP = ["Usage:  SLOWTICK filename.ext            repair filename.ext in place",
            "SLOWTICK --help                  print this help (also -h, /?)",
            "SLOWTICK --dry-run filename.ext  say what it would repair (also -n, /N)",
            "SLOWTICK --recursive PATH...     repair all files in PATH (also -r, /S)",
            "The manual: SLOWTICK.TXT"]


def manual_problems(help_output, manual):
    """Where SLOWTICK.TXT and the DOS help disagree: every switch of the help
    with the same forms in SWITCHES, and its first form and argument in
    SYNOPSIS."""
    synopsis = re.search(r"\r\nSYNOPSIS\r\n(.*?)\r\n\r\n[A-Z]", manual, re.S).group(1)
    switches = re.search(r"\r\nSWITCHES\r\n(.*?)\r\n\r\n[A-Z]", manual, re.S).group(1)
    synopsis = [line.strip() for line in synopsis.split("\r\n") if line.strip()]
    headings = [set(line.strip().split(", ")) for line in switches.split("\r\n")
                if re.match(r"^    [-/]", line)]
    problems = []
    rows = 0
    for line in help_output.split("\r\n"):
        match = re.match(r"^ +SLOWTICK (--[a-z-]+)(?: ([a-zA-Z.]+))? +.*?(?: \(also (.*)\))?$", line)
        if not match:
            continue
        rows += 1
        long_form, argument, also = match.groups()
        forms = {long_form, *(also.split(", ") if also else [])}
        first = next((form for form in sorted(forms) if form.startswith("/")), long_form)
        wanted = "SLOWTICK " + first + (" " + argument if argument else "")
        if wanted not in synopsis:
            problems.append("SYNOPSIS lacks %r: %r" % (wanted, synopsis))
        if forms not in headings:
            problems.append("SWITCHES lacks %r: %r" % (forms, headings))
    if rows < 5 or len(headings) != rows:
        problems.append("the help has %d switches, the manual %d" % (rows, len(headings)))
    return problems


def errorlevel_lines(n):
    """Batch lines that write case n's error level, exactly, into ELn.TXT.

    DOSBox's shell opens a line's redirection even when the line's IF is
    false, so `>` would empty the file on every line but the true one:
    appending leaves only the true line's text.
    """
    lines = ["IF ERRORLEVEL %d IF NOT ERRORLEVEL %d ECHO level %d>>EL%d.TXT" % (k, k + 1, k, n)
             for k in range(255)]
    # ERRORLEVEL 256 would not fit into the byte that DOS keeps.
    lines.append("IF ERRORLEVEL 255 ECHO level 255>>EL%d.TXT" % n)
    return lines


def snapshot_name(n):
    return "SNAP%d.BIN" % n


def batch_file(table, snapshots):
    lines = []
    for n, case in enumerate(table, 1):
        lines.append("SLOWTICK.EXE%s > OUT%d.TXT" % (case.tail, n))
        lines += errorlevel_lines(n)
        if n in snapshots:
            # A later case runs over the same file again.
            lines.append("COPY %s %s > NUL" % (case.target, snapshot_name(n)))
    lines.append("EXIT")
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def describe_bytes(what, got, want, other="expected"):
    at = first_difference(got, want)
    return ("%s: %d bytes, %s %d; first difference at offset %d: %r, %s %r"
            % (what, len(got), other, len(want), at, got[at:at + 8], other, want[at:at + 8]))


def report_offsets(output, prefix, kept=False):
    """The offsets of the lines that start with `prefix`; of finds, those
    repaired, or with `kept` those left as they are."""
    offsets = []
    for line in output.split(b"\r\n"):
        if line.startswith(prefix):
            number = line[len(prefix):].split(b" ")[0].rstrip(b",")
            if (b", not repaired: " in line) == kept:
                offsets.append(int(number))
    return offsets


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class DosboxUser:
    """Who DOSBox runs as. DOSBox opens host files with the rights of its
    process, and root may write to a file whose write bits are all clear, so
    as root the read-only case could not be refused: DOSBox then runs as
    nobody."""

    def __init__(self):
        self.prefix = []
        self.uid = self.gid = None
        self.problem = None
        if os.geteuid() != 0:
            return
        try:
            nobody = pwd.getpwnam("nobody")
            self.uid, self.gid = nobody.pw_uid, nobody.pw_gid
        except KeyError:
            self.uid = self.gid = 65534
        for tool, prefix in [("setpriv", ["--reuid=%d" % self.uid, "--regid=%d" % self.gid,
                                          "--clear-groups"]),
                             ("runuser", ["-u", "nobody", "--"])]:
            path = shutil.which(tool)
            if not path:
                continue
            run = subprocess.run([path, *prefix, "id", "-u"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            if run.returncode == 0 and run.stdout.strip() == str(self.uid).encode():
                self.prefix = [path, *prefix]
                return
        self.problem = "cannot run DOSBox as an unprivileged user (no working setpriv or runuser)"

    def give(self, root):
        """Lets the user read and write everything under `root`."""
        if self.uid is None:
            return
        for directory, dirs, files in os.walk(root):
            os.chown(directory, self.uid, self.gid)
            for name in files:
                os.chown(os.path.join(directory, name), self.uid, self.gid)

    def can_write(self, path):
        run = subprocess.run([*self.prefix, "test", "-w", path], stdin=subprocess.DEVNULL, timeout=60)
        return run.returncode == 0


class Session:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.table = cases()
        self.dos_dir = os.path.join(scratch, "drive")
        self.linux_dir = os.path.join(scratch, "linux")
        self.home = os.path.join(scratch, "home")
        self.user = DosboxUser()
        # Case number -> the bytes its target holds right after its run.
        self.linux_after = {}
        self.linux_runs = {}
        # A case whose target a later case runs over again: its result is
        # copied in the session before that later case changes it.
        self.snapshots = set()
        # The DOS manual, in the package beside BIN, or beside the program
        # in its build folder.
        program_dir = os.path.dirname(args.dos_program)
        for manual in (os.path.join(program_dir, "..", "DOC", "SLOWTICK", "SLOWTICK.TXT"),
                       os.path.join(program_dir, "SLOWTICK.TXT")):
            if os.path.exists(manual):
                self.manual = read(manual).decode("ascii")
                break
        else:
            raise SystemExit("no SLOWTICK.TXT beside " + args.dos_program)
        for n, case in enumerate(self.table, 1):
            if case.target and any(later.target == case.target for later in self.table[n:]):
                self.snapshots.add(n)

    def prepare(self):
        for directory in (self.dos_dir, self.linux_dir, self.home):
            os.mkdir(directory)
        shutil.copyfile(self.args.dos_program, os.path.join(self.dos_dir, "SLOWTICK.EXE"))
        program = read(self.args.dos_program)
        for case in self.table:
            for name in case.program_copies:
                case.inputs[name] = program
                case.tree[name] = program
            for name, data in case.inputs.items():
                for directory in (self.dos_dir, self.linux_dir):
                    write(os.path.join(directory, name), data)
            for name in case.directories:
                for directory in (self.dos_dir, self.linux_dir):
                    os.mkdir(os.path.join(directory, name))
        write(os.path.join(self.dos_dir, "RUN.BAT"), batch_file(self.table, self.snapshots))
        write(os.path.join(self.scratch, "dosbox.conf"), DOSBOX_CONF.encode())
        self.user.give(self.scratch)
        for case in self.table:
            for name in case.read_only_files + ([case.target] if case.read_only else []):
                for directory in (self.dos_dir, self.linux_dir):
                    os.chmod(os.path.join(directory, name), 0o444)

    def run_dosbox(self):
        env = dict(os.environ, HOME=self.home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        env.pop("DISPLAY", None)
        command = [*self.user.prefix, self.args.dosbox, "-conf", os.path.join(self.scratch, "dosbox.conf"),
                   "-c", 'mount c "%s"' % self.dos_dir, "-c", "c:", "-c", "RUN.BAT"]
        try:
            run = subprocess.run(command, env=env, cwd=self.home, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 timeout=DOSBOX_TIMEOUT)
        except subprocess.TimeoutExpired as e:
            log = (e.output or b"").decode(errors="replace")
            return "DOSBox did not end within %d s:\n%s" % (DOSBOX_TIMEOUT, log)
        write(os.path.join(self.scratch, "dosbox.log"), run.stdout)
        if run.returncode != 0:
            return "DOSBox ended with status %d:\n%s" % (run.returncode, run.stdout.decode(errors="replace"))
        return None

    def run_linux(self):
        for n, case in enumerate(self.table, 1):
            run = subprocess.run([self.args.slowtick, *case.words], cwd=self.linux_dir,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=LINUX_TIMEOUT)
            self.linux_runs[n] = run
            if case.target:
                path = os.path.join(self.linux_dir, case.target)
                self.linux_after[n] = read(path) if os.path.exists(path) else None

    def dos_result(self, n):
        """(output, exit code or None, problems) of case n in the session."""
        problems = []
        out_path = os.path.join(self.dos_dir, "OUT%d.TXT" % n)
        output = read(out_path) if os.path.exists(out_path) else None
        if output is None:
            problems.append("the DOS build left no OUT%d.TXT" % n)
        code = None
        level_path = os.path.join(self.dos_dir, "EL%d.TXT" % n)
        levels = read(level_path).split(b"\r\n") if os.path.exists(level_path) else []
        levels = [line for line in levels if line]
        if len(levels) == 1 and levels[0].startswith(b"level "):
            code = int(levels[0][len(b"level "):])
        else:
            problems.append("the error level was not recorded once: %r" % levels)
        return output, code, problems

    def dos_after(self, n, case):
        name = snapshot_name(n) if n in self.snapshots else case.target
        path = os.path.join(self.dos_dir, name)
        return read(path) if os.path.exists(path) else None

    def check(self):
        # The bytes of each target before its case runs: the input, or what
        # the case before it should have left.
        state = {}
        for case in self.table:
            state.update(case.inputs)
        passed = 0
        for n, case in enumerate(self.table, 1):
            problems = []
            dos_output, dos_code, dos_problems = self.dos_result(n)
            problems += dos_problems
            linux = self.linux_runs[n]

            linux_as_dos = linux.stdout
            if case.tree is not None:
                linux_as_dos = linux_as_dos.replace(b"/", b"\\")
            if case.dos_words:
                linux_as_dos = linux_as_dos.replace(*(words.encode() for words in case.dos_words))
            if case.refused:
                lines = linux_as_dos.split(b"\r\n")
                lines = [line for line in lines if not line.startswith(b"slowtick: ")
                         and line != b"slowtick --help lists every switch"]
                linux_as_dos = b"\r\n".join(lines[:-1])
            if dos_output is not None and case.dos_help is not None:
                lines = dos_output.split(b"\r\n")
                if len(lines) > 25 or max(len(line) for line in lines) > 79:
                    problems.append("the help does not fit a DOS screen: %r" % dos_output)
                problems += ["the DOS help lacks %r" % text for text in case.dos_help
                             if text.encode() not in dos_output]
                problems += manual_problems(dos_output.decode("ascii"), self.manual)
            elif case.linux_member:
                member, offset = case.linux_member
                line = b"Code fragment found in %s at offset %d\r\n" % (member.encode(), offset)
                if linux.returncode != 0 or line not in linux.stdout:
                    problems.append("the Linux build did not repair the member: %d %r"
                                    % (linux.returncode, linux.stdout))
                # DOS's report stands for the checks below.
                linux = subprocess.CompletedProcess(linux.args, dos_code, dos_output or b"",
                                                    linux.stderr)
            elif dos_output is not None and dos_output != linux_as_dos:
                problems.append("the reports differ:\n    DOS:   %r\n    Linux: %r"
                                % (dos_output, linux.stdout))
            if dos_code is not None and dos_code != linux.returncode:
                problems.append("exit codes differ: DOS %d, Linux %d" % (dos_code, linux.returncode))
            if linux.returncode != case.code:
                problems.append("exit code %d, expected %d" % (linux.returncode, case.code))
            if linux.stderr:
                # The DOS build has one output stream; a line on stderr would be missing there.
                problems.append("the Linux build wrote to stderr: %r" % linux.stderr)
            # The Linux report stands for both once they are equal; a
            # sweep's is checked by the bytes of its tree.
            finds = report_offsets(linux.stdout, b"Code fragment found at offset ")
            if case.tree is not None:
                problems += self.check_tree(case)
            elif finds != case.finds:
                problems.append("finds reported at %s, expected %s" % (finds, case.finds))
            kept = report_offsets(linux.stdout, b"Code fragment found at offset ", kept=True)
            if case.tree is None and kept != case.kept:
                problems.append("finds kept at %s, expected %s" % (kept, case.kept))
            already = report_offsets(linux.stdout, b"Already repaired at offset ")
            if case.tree is None and already != case.already_repaired:
                problems.append("already repaired reported at %s, expected %s"
                                % (already, case.already_repaired))
            for text in case.mentions:
                if text.encode() not in linux.stdout:
                    problems.append("the report lacks %r" % text)

            if case.target:
                before = state.get(case.target)
                expected = None if before is None else repaired(before, case.finds)
                dos_bytes = self.dos_after(n, case)
                linux_bytes = self.linux_after[n]
                if case.linux_member:
                    problems += linux_archive_problems(linux_bytes, before, *case.linux_member)
                    linux_bytes = dos_bytes
                for build, got in (("DOS", dos_bytes), ("Linux", linux_bytes)):
                    if got is None and expected is not None:
                        problems.append("the %s build's %s is gone" % (build, case.target))
                    elif expected is None and got is not None:
                        problems.append("the %s build's run made a file %s" % (build, case.target))
                    elif got != expected:
                        problems.append(describe_bytes("%s build's %s" % (build, case.target), got, expected))
                if dos_bytes is not None and linux_bytes is not None and dos_bytes != linux_bytes:
                    problems.append(describe_bytes("DOS build's " + case.target, dos_bytes, linux_bytes,
                                                   "Linux"))
                if expected is not None:
                    state[case.target] = expected
            # Files that the case names but must leave alone.
            for name, data in case.inputs.items():
                if name == case.target or case.tree is not None:
                    continue
                for build, directory in (("DOS", self.dos_dir), ("Linux", self.linux_dir)):
                    got = read(os.path.join(directory, name))
                    if got != data:
                        problems.append(describe_bytes("%s build's %s" % (build, name), got, data))

            label = "case %d (%s): %s" % (n, case.title, " ".join(case.words) or "no words")
            if problems:
                print("FAIL " + label)
                for problem in problems:
                    print("  " + problem)
            else:
                passed += 1
                print("ok   " + label)
        return passed

    def check_tree(self, case):
        """Every file of a sweep's tree, whole, in both builds' folders."""
        problems = []
        for name, want in case.tree.items():
            for build, directory in (("DOS", self.dos_dir), ("Linux", self.linux_dir)):
                got = read(os.path.join(directory, name))
                if got != want:
                    problems.append(describe_bytes("%s build's %s" % (build, name), got, want))
        return problems

    def check_read_only_setup(self):
        """The read-only case proves a refusal only if DOSBox's process could
        not write the file: its parent folder must be writable, the file not."""
        problems = []
        if self.user.problem:
            problems.append(self.user.problem)
        if not self.user.can_write(self.dos_dir):
            problems.append("DOSBox's user cannot write to %s" % self.dos_dir)
        for case in self.table:
            for name in case.read_only_files + ([case.target] if case.read_only else []):
                if self.user.can_write(os.path.join(self.dos_dir, name)):
                    problems.append("DOSBox's user can write to the read-only %s" % name)
        return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dosbox", required=True)
    parser.add_argument("--dos-program", required=True)
    parser.add_argument("--slowtick", required=True)
    args = parser.parse_args()
    args.dos_program = os.path.abspath(args.dos_program)
    args.slowtick = os.path.abspath(args.slowtick)
    dosbox = shutil.which(args.dosbox)
    if not dosbox:
        sys.exit("dosbox not found: %s" % args.dosbox)
    args.dosbox = os.path.abspath(dosbox)

    scratch = tempfile.mkdtemp(prefix="slowtick-dos-")
    session = Session(args, scratch)
    ok = False
    try:
        session.prepare()
        setup_problems = session.check_read_only_setup()
        for problem in setup_problems:
            print("SETUP " + problem)
        dosbox_problem = session.run_dosbox()
        if dosbox_problem:
            print(dosbox_problem)
        session.run_linux()
        passed = session.check()
        total = len(session.table)
        print("%d of %d cases passed" % (passed, total))
        ok = passed == total and not setup_problems and not dosbox_problem
    finally:
        if ok:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print("The files of this run are in %s" % scratch)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
