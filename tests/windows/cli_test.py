#!/usr/bin/env python3
"""End-to-end tests of slowtick.exe under Wine: the exact console bytes, the
exit codes, the repaired files, the share mode against another Windows
process that holds the file, and --unpack with the system's links and
renames.

usage: cli_test.py SLOWTICK_EXE HOLD_FILE_EXE VERSION PACK_TOOL
"""

import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

SLOWTICK = HOLD_FILE = VERSION = PACK_TOOL = ""
ENV = {}
TIMEOUT = 120

FRAGMENT = bytes.fromhex("BF6C00 268A1D 263A1D 74FB 268A1D B8E4FF 99 E83412 F7D0 F7D2 B93700 F7F1 A37856")
REPAIRED = FRAGMENT[:23] + bytes.fromhex("9099 B93700 F7F9") + FRAGMENT[30:]
# The block that each read asks for; a fragment across its end must be found.
BLOCK = 256 * 1024


def banner():
    return (b'Fixup program for the "Runtime Error 200 On Fast CPU Bug"\r\n'
            b"slowtick " + VERSION.encode() + b", free software under the MIT License\r\n\r\n")


def usage_output():
    return (banner() + b"  Usage:  slowtick.exe filename.ext\r\n\r\n"
            b"  Where filename.ext is the program, overlay, or unit to fix.\r\n\r\n")


def refused_output(why):
    """A refused command line: the reason, the usage and the way to the help."""
    return (banner() + b"slowtick: " + why.encode() + b"\r\n" + usage_output()[len(banner()):] +
            b"slowtick /? lists every switch\r\n\r\n")


def help_output():
    """The help as Windows users get it: their /? and the manual beside the program."""
    return banner() + (
        b"Repairs old DOS programs that stop with run-time error 200 on a fast CPU.\r\n\r\n"
        b"Usage:  slowtick FILE                 repair FILE in place\r\n"
        b"        slowtick --help               print this help (also -h, /?)\r\n"
        b"        slowtick --version            print the version\r\n"
        b"        slowtick --unpack FILE        unpack LZEXE or EXEPACK, then repair\r\n"
        b"        slowtick --dry-run FILE       say what it would repair (also -n, /N)\r\n"
        b"        slowtick --undo FILE          undo earlier repairs (also /U)\r\n"
        b"        slowtick --fix-delay FILE     repair and keep delays right (also /F)\r\n"
        b"        slowtick --recursive PATH...  repair all files in PATH (also -r, /S)\r\n"
        b"        slowtick --verbose            in a sweep, name every file (also -v)\r\n"
        b"        slowtick --json               print the report as JSON Lines\r\n"
        b"        slowtick --threads N          search on N threads (also -j)\r\n\r\n"
        b"Exit codes: 0 done, 1 a file could not be repaired, 2 usage.\r\n"
        b"The manual: README.md beside slowtick.exe\r\n\r\n")


def open_error_output(name, reason):
    """The open-error line, which scripts match, then the line of its reason."""
    return (banner() + b"Error while opening the file " + name.encode() +
            b" either this file is read-only, opened by another task, or does not exist.\r\n" +
            reason.encode() + b"\r\n\r\n")


def scan_output(name, offsets, already_repaired=()):
    """A pass that finds `offsets`, or one that finds none over copies repaired before."""
    lines = [b"Searching " + name.encode()]
    lines += [b"Already repaired at offset %d" % offset for offset in already_repaired]
    lines += [b"Code fragment found at offset %d" % offset for offset in offsets]
    if not offsets:
        lines.append(b"No code fragments found in this file")
    lines += [b"Done.", b""]
    return banner() + b"\r\n".join(lines) + b"\r\n"


def filler(size, seed):
    """Random bytes without BFh, so that no fragment starts in them by chance."""
    rng = random.Random(seed)
    return bytearray(0 if b == 0xBF else b for b in rng.randbytes(size))


def with_fragments(size, offsets):
    data = filler(size, seed=size)
    for offset in offsets:
        data[offset:offset + len(FRAGMENT)] = FRAGMENT
    return bytes(data)


def dos_program(image):
    """`image` as a DOS executable in the layout that slowtick writes an
    unpacked program in: a header of two paragraphs and no relocations."""
    total = 32 + len(image)
    header = struct.pack("<2s13H4x", b"MZ", total % 512, (total + 511) // 512, 0, 2, 0x100, 0xFFFF,
                         (len(image) + 15) // 16, 0x200, 0, 0x10, 0, 0x1C, 0)
    return header + image


def wine(*args, **kwargs):
    return subprocess.run(["wine", *args], env=ENV, timeout=TIMEOUT, **kwargs)


class SlowtickUnderWine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="slowtick-wine-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def slowtick(self, *params):
        """Runs slowtick.exe in the test folder; returns (exit code, stdout)."""
        run = wine(SLOWTICK, *params, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                   stderr=subprocess.DEVNULL)
        return run.returncode, run.stdout

    def assert_repairs(self, name, data, offsets):
        """Two runs: the first repairs every fragment at `offsets`, the second finds them repaired."""
        self.put(name, data)
        expected = bytearray(data)
        for offset in offsets:
            expected[offset:offset + len(REPAIRED)] = REPAIRED
        self.assertEqual(self.slowtick(name), (0, scan_output(name, offsets)))
        self.assertEqual(self.get(name), bytes(expected))
        self.assertEqual(self.slowtick(name), (0, scan_output(name, [], offsets)))
        self.assertEqual(self.get(name), bytes(expected))

    def test_usage_help_and_version(self):
        version = f"slowtick {VERSION}\r\n".encode()
        for params, expected in [((), (2, usage_output())),
                                 (("A.EXE", "B.EXE"),
                                  (2, refused_output("more than one file name; to repair several files, use /S"))),
                                 (("/?",), (0, help_output())),
                                 (("-h",), (0, help_output())),
                                 (("--help",), (0, help_output())),
                                 (("--unpack",), (2, refused_output("no file name given"))),
                                 (("--version",), (0, version))]:
            with self.subTest(params=params):
                self.assertEqual(self.slowtick(*params), expected)

    def test_never_waits_for_a_key_when_started_by_a_script_or_a_pipe(self):
        # Standard input stays open: a wait for a key would block until the
        # timeout. The batch file also redirects the output into a file.
        self.put("RUN.BAT", f'@"Z:{SLOWTICK}" --version > OUT.TXT\r\n'.replace("/", "\\").encode())
        version = f"slowtick {VERSION}\r\n".encode()
        for command, output in [([SLOWTICK, "--version"], version), (["cmd", "/c", "RUN.BAT"], b"")]:
            with self.subTest(command=command[-1]):
                process = subprocess.Popen(["wine", *command], env=ENV, cwd=self.dir,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.DEVNULL)
                try:
                    process.wait(timeout=TIMEOUT)
                finally:
                    process.kill()
                    process.stdin.close()
                self.assertEqual((process.returncode, process.stdout.read()), (0, output))
                process.stdout.close()
        self.assertEqual(self.get("OUT.TXT"), version)

    def test_missing_file_and_directory(self):
        os.mkdir(self.path("GAMES"))
        # The reason is the system's message: Wine's own words, which are
        # shorter than those of Windows.
        for name, reason in [("NOTHERE.EXE", "File not found"),
                             ("NOFOLDER\\A.EXE", "Path not found"),
                             ("GAMES", "Is a directory")]:
            with self.subTest(name=name):
                expected = open_error_output(name, reason)
                if name == "GAMES":
                    expected = expected[:-2] + b"To repair every file in a folder, use /S\r\n\r\n"
                self.assertEqual(self.slowtick(name), (1, expected))

    def test_a_refused_command_line_changes_nothing(self):
        """What looks like a switch and is none stops the run before any file is opened."""
        os.makedirs(self.path("GAMES\\SUB".replace("\\", os.sep)))
        data = with_fragments(3000, [100])
        names = ["GAMES/GAME.EXE", "GAMES/SUB/TOOL.EXE", "ONE.EXE"]
        for name in names:
            self.put(name, data)
        for params, why in [(("/S", "/D", "GAMES"), "unknown switch /D"),
                            (("/S/D", "GAMES"), "unknown switch /D"),
                            (("-r", "--dryrun", "GAMES"), "unknown switch --dryrun"),
                            (("/S", "-x", "GAMES"), "unknown switch -x"),
                            (("-v", "ONE.EXE"), "-v works in a sweep only; add /S"),
                            (("/S", "-j", "0", "GAMES"), "-j takes a number from 1 to 1024"),
                            (("--unpack", "/N", "ONE.EXE"), "--unpack and /N do not go together")]:
            with self.subTest(params=params):
                self.assertEqual(self.slowtick(*params), (2, refused_output(why)))
                for name in names:
                    self.assertEqual(self.get(name), data, name)
        # The slash forms one after another, and a name that begins with a
        # slash, are taken as the user meant them.
        code, output = self.slowtick("/S/N", "GAMES")
        self.assertEqual(code, 0, output)
        self.assertIn(b"2 files searched: 2 would be repaired", output)
        self.assertEqual(self.get("ONE.EXE"), data)

    def test_repairs_across_blocks(self):
        # A repair must not move the position that the next read starts from.
        offsets = [0, 100, BLOCK - 16, 280000]
        self.assert_repairs("GAME.EXE", with_fragments(300000, offsets), offsets)

    def test_find_inside_an_archive_is_repaired(self):
        # A self-extractor: a program with a find, and a stored ZIP after it
        # whose member holds one. The stub is repaired in place, the archive
        # written anew beside the held file and renamed over it.
        stub = bytearray(filler(3000, 5))
        stub[100:100 + len(FRAGMENT)] = FRAGMENT
        member = bytearray(filler(2000, 6))
        member[500:500 + len(FRAGMENT)] = FRAGMENT
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("GAME.EXE", bytes(member))
        data = bytes(stub) + archive.getvalue()
        self.put("SFX.EXE", data)
        output = (banner() + b"Searching SFX.EXE\r\nCode fragment found at offset 100\r\n"
                  b"Code fragment found in GAME.EXE at offset 500\r\nDone.\r\n\r\n")
        self.assertEqual(self.slowtick("SFX.EXE"), (0, output))
        after = self.get("SFX.EXE")
        self.assertEqual(after[:3000], bytes(stub[:100]) + REPAIRED + bytes(stub[100 + len(REPAIRED):]))
        with zipfile.ZipFile(io.BytesIO(after)) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.read("GAME.EXE"),
                             bytes(member[:500]) + REPAIRED + bytes(member[500 + len(REPAIRED):]))

    def test_name_outside_ascii_with_blank(self):
        self.assert_repairs("Spiel für Jürgen €.exe", with_fragments(4000, [2015]), [2015])

    def test_read_only_attribute(self):
        # Wine keeps the read-only attribute as a clear owner-write bit.
        data = with_fragments(1000, [10])
        self.put("RO.EXE", data)
        os.chmod(self.path("RO.EXE"), 0o444)
        self.assertEqual(self.slowtick("RO.EXE"),
                         (1, open_error_output("RO.EXE", "Read-only attribute set")))
        self.assertEqual(self.get("RO.EXE"), data)

    def test_dry_run_checks_what_a_repair_cannot_open_and_undo_gives_back_the_file(self):
        data = with_fragments(1000, [10])
        would = banner() + b"Searching %s\r\nCode fragment found at offset 10, would be repaired\r\nDone.\r\n\r\n"
        self.put("RO.EXE", data)
        os.chmod(self.path("RO.EXE"), 0o444)
        self.assertEqual(self.slowtick("-n", "RO.EXE"), (0, would % b"RO.EXE"))
        self.assertEqual(self.get("RO.EXE"), data)
        self.put("HELD.EXE", data)
        holder = subprocess.Popen(["wine", HOLD_FILE, "write", "HELD.EXE"], cwd=self.dir, env=ENV,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            self.assertEqual(self.slowtick("HELD.EXE", "--dry-run"), (0, would % b"HELD.EXE"))
        finally:
            holder.stdin.close()
            holder.wait(TIMEOUT)
            holder.stdout.close()
        self.assertEqual(self.get("HELD.EXE"), data)
        self.put("GAME.EXE", data)
        self.assertEqual(self.slowtick("GAME.EXE")[0], 0)
        self.assertEqual(self.slowtick("--undo", "GAME.EXE"),
                         (0, banner() + b"Searching GAME.EXE\r\nRepair undone at offset 10\r\n"
                          b"Done.\r\n\r\n"))
        self.assertEqual(self.get("GAME.EXE"), data)

    def test_sweep_of_a_folder_searches_each_file_once(self):
        data = with_fragments(1000, [10])
        os.makedirs(self.path(os.path.join("TREE", "SUB")))
        self.put(os.path.join("TREE", "A.EXE"), data)
        self.put(os.path.join("TREE", "C.EXE"), with_fragments(1000, []))
        self.put(os.path.join("TREE", "SUB", "B.OVL"), data)
        # A second name of A.EXE, met after it.
        os.link(self.path(os.path.join("TREE", "A.EXE")), self.path(os.path.join("TREE", "D.EXE")))
        self.assertEqual(self.slowtick("-r", "TREE"),
                         (0, banner() + b"Searching TREE\\A.EXE\r\nCode fragment found at offset 10\r\n\r\n"
                          b"Searching TREE\\SUB\\B.OVL\r\nCode fragment found at offset 10\r\n\r\n"
                          b"3 files searched: 2 repaired (2 fragments)\r\n0 already repaired, 0 packed, "
                          b"0 failed\r\nDone.\r\n\r\n"))
        repaired = data[:10] + REPAIRED + data[10 + len(REPAIRED):]
        self.assertEqual(self.get(os.path.join("TREE", "A.EXE")), repaired)
        self.assertEqual(self.get(os.path.join("TREE", "SUB", "B.OVL")), repaired)

    def test_sweep_searches_a_read_only_file_and_fails_it_only_at_a_write(self):
        # Wine keeps the read-only attribute as a clear owner-write bit, and
        # says "Access denied" where Windows says "Access is denied.".
        data = with_fragments(1000, [10])
        repaired = data[:10] + REPAIRED + data[10 + len(REPAIRED):]
        name = os.path.join("TREE", "RO.EXE")
        for title, content, code, lines, summary in [
                ("nothing to write", repaired, 0, b"Already repaired at offset 10\r\n",
                 b"0 repaired (0 fragments)\r\n1 already repaired, 0 packed, 0 failed"),
                ("a find", data, 1,
                 b"Code fragment found at offset 10\r\nError while writing the file TREE\\RO.EXE: "
                 b"Access denied\r\n",
                 b"0 repaired (0 fragments)\r\n0 already repaired, 0 packed, 1 failed")]:
            with self.subTest(title):
                os.makedirs(self.path("TREE"), exist_ok=True)
                self.put(name, content)
                os.chmod(self.path(name), 0o444)
                self.assertEqual(self.slowtick("/S", "TREE"),
                                 (code, banner() + b"Searching TREE\\RO.EXE\r\n" + lines +
                                  b"\r\n1 file searched: " + summary + b"\r\nDone.\r\n\r\n"))
                self.assertEqual(self.get(name), content)
                os.remove(self.path(name))
        # An archive with a find is written anew: a read-only one is refused
        # before a new file is put over it.
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("GAME.EXE", data)
        name = os.path.join("TREE", "A.ZIP")
        os.makedirs(self.path("TREE"), exist_ok=True)
        self.put(name, archive.getvalue())
        os.chmod(self.path(name), 0o444)
        self.assertEqual(self.slowtick("/S", "TREE"),
                         (1, banner() + b"Searching TREE\\A.ZIP\r\nCode fragment found in GAME.EXE at "
                          b"offset 10\r\nError while replacing the file TREE\\A.ZIP: Access denied\r\n"
                          b"\r\n1 file searched: 0 repaired (0 fragments)\r\n0 already repaired, 0 packed, "
                          b"1 failed\r\nDone.\r\n\r\n"))
        self.assertEqual(self.get(name), archive.getvalue())
        self.assertEqual(os.stat(self.path(name)).st_mode & 0o777, 0o444)

    def test_wildcards_that_windows_shells_leave_to_the_program(self):
        data = with_fragments(1000, [10])
        repaired = data[:10] + REPAIRED + data[10 + len(REPAIRED):]
        os.makedirs(self.path("SUB"))
        for name in ("A.EXE", "b.exe", "C.COM", os.path.join("SUB", "D.EXE"), os.path.join("SUB", "E.OVL")):
            self.put(name, data)
        # Outside a sweep the files of one folder: one is a plain run, two
        # are two names, which a console gets the usage lines for.
        self.assertEqual(self.slowtick("*.com"), (0, scan_output("C.COM", [10])))
        self.assertEqual(self.slowtick("*.EXE"),
                         (2, refused_output("more than one file name; to repair several files, use /S")))
        code, output = self.slowtick("*.OVL")
        self.assertEqual(code, 1)
        self.assertTrue(output.startswith(banner() + b"Error while opening the file *.OVL either"), output)
        # In a sweep the files of every folder, as DOS's DIR /S chooses them.
        found = b"Code fragment found at offset 10\r\n\r\n"
        self.assertEqual(self.slowtick("-r", "*.EXE"),
                         (0, banner() + b"Searching A.EXE\r\n" + found + b"Searching SUB\\D.EXE\r\n" + found +
                          b"Searching b.exe\r\n" + found +
                          b"3 files searched: 3 repaired (3 fragments)\r\n0 already repaired, 0 packed, "
                          b"0 failed\r\nDone.\r\n\r\n"))
        for name in ("A.EXE", "b.exe", "C.COM", os.path.join("SUB", "D.EXE")):
            self.assertEqual(self.get(name), repaired, name)
        self.assertEqual(self.get(os.path.join("SUB", "E.OVL")), data)

    def test_file_held_by_another_process(self):
        data = with_fragments(1000, [10])
        # A writer keeps slowtick out; a reader does not.
        held = open_error_output("HELD.EXE", "Sharing violation")
        for access, code, output in [("write", 1, held),
                                     ("read", 0, scan_output("HELD.EXE", [10]))]:
            with self.subTest(access=access):
                self.put("HELD.EXE", data)
                holder = subprocess.Popen(["wine", HOLD_FILE, access, "HELD.EXE"], cwd=self.dir, env=ENV,
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL)
                try:
                    self.assertEqual(holder.stdout.readline().strip(), b"held")
                    self.assertEqual(self.slowtick("HELD.EXE"), (code, output))
                finally:
                    holder.stdin.close()
                    holder.wait(TIMEOUT)
                    holder.stdout.close()
                self.assertEqual(holder.returncode, 0)
                repaired = data[:10] + REPAIRED + data[10 + len(REPAIRED):]
                self.assertEqual(self.get("HELD.EXE"), repaired if code == 0 else data)

    def test_unpack_keeps_the_packed_original_under_a_free_name(self):
        image = with_fragments(30000, [7000])
        self.put("PLAIN.EXE", dos_program(image))
        subprocess.run([PACK_TOOL, "lzexe091", "PLAIN.EXE", "GAME.EXE"], cwd=self.dir, check=True,
                       timeout=TIMEOUT)
        os.remove(self.path("PLAIN.EXE"))
        # An overlay longer than a block, copied from the file, with a find
        # past the first block that the copy takes as a patch.
        overlay = with_fragments(300000, [290000])
        packed = self.get("GAME.EXE") + overlay
        self.put("GAME.EXE", packed)
        self.put("GAME.OLZ", b"taken")

        code, output = self.slowtick("--unpack", "GAME.EXE")

        self.assertEqual(code, 0, output)
        in_overlay = len(dos_program(image)) + 290000
        self.assertIn(b"Code fragment found at offset 7032\r\n"
                      b"Code fragment found at offset %d\r\n"
                      b"The packed original is kept as GAME.OL1\r\nDone.\r\n" % in_overlay,
                      output)
        repaired = bytearray(dos_program(image) + overlay)
        for at in (32 + 7000, in_overlay):
            repaired[at:at + len(REPAIRED)] = REPAIRED
        self.assertEqual(self.get("GAME.EXE"), bytes(repaired))
        self.assertEqual(self.get("GAME.OL1"), packed)
        self.assertEqual(self.get("GAME.OLZ"), b"taken")
        self.assertEqual(sorted(os.listdir(self.dir)), ["GAME.EXE", "GAME.OL1", "GAME.OLZ"])

    def packed_game(self):
        """GAME.EXE packed with LZEXE, its image with one fragment at 7000."""
        image = with_fragments(30000, [7000])
        self.put("PLAIN.EXE", dos_program(image))
        subprocess.run([PACK_TOOL, "lzexe091", "PLAIN.EXE", "GAME.EXE"], cwd=self.dir, check=True,
                       timeout=TIMEOUT)
        os.remove(self.path("PLAIN.EXE"))
        return self.get("GAME.EXE")

    def test_unpack_refuses_a_file_with_two_names(self):
        packed = self.packed_game()
        os.link(self.path("GAME.EXE"), self.path("OTHER.EXE"))

        code, output = self.slowtick("--unpack", "GAME.EXE")

        self.assertEqual(code, 1, output)
        self.assertIn(b"Error while unpacking the file GAME.EXE: the file has more than one name",
                      output)
        self.assertEqual(sorted(os.listdir(self.dir)), ["GAME.EXE", "OTHER.EXE"])
        self.assertEqual(self.get("GAME.EXE"), packed)

    def test_unpack_clears_a_killed_run_s_temporary_file(self):
        packed = self.packed_game()
        self.put("GAME.EXE.slowtick-AB12CD", b"half written")

        code, output = self.slowtick("--unpack", "GAME.EXE")

        self.assertEqual(code, 0, output)
        self.assertEqual(sorted(os.listdir(self.dir)), ["GAME.EXE", "GAME.OLZ"])
        self.assertEqual(self.get("GAME.OLZ"), packed)


def main():
    global SLOWTICK, HOLD_FILE, VERSION, PACK_TOOL, ENV
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    SLOWTICK, HOLD_FILE, VERSION = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    PACK_TOOL = os.path.abspath(sys.argv[4])
    prefix = tempfile.mkdtemp(prefix="slowtick-wineprefix-")
    ENV = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               WINEARCH="win64", LC_ALL="C.UTF-8")
    ENV.pop("DISPLAY", None)
    try:
        wine("wineboot", "--init", stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
             stderr=subprocess.DEVNULL, check=True)
        result = unittest.main(argv=sys.argv[:1], exit=False).result
    finally:
        subprocess.run(["wineserver", "-k"], env=ENV, timeout=TIMEOUT)
        shutil.rmtree(prefix, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
