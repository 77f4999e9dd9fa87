#!/usr/bin/env python3
"""The DOS build's time in DOSBox beside the Linux build's, on a 1 MiB and a
16 MiB file with a few fragments, repaired once and then scanned again with
nothing left to repair.

DOSBox runs at a fixed cycle count, and the time is the emulated machine's
own: TICKS.COM (ticks.asm, built here with nasm) reads the BIOS tick count
before and after each run, in ticks of 1/18.2 s. DOSBox answers a DOS file
call in host code but charges it emulated time, the same at every cycle
count; READALL.COM (read_all.asm), which only reads the 16 MiB file, ten
times over, measures that part alone.

usage: dos_run.py --dosbox dosbox --dos-program SLOWTICK.EXE --slowtick slowtick
                  [--cycles 20000 100000]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

FRAGMENT = bytes.fromhex("BF6C00268A1D263A1D74FB268A1DB8E4FF99E83412F7D0F7D2B93700F7F1A37856")
SIZES = [("F1M.BIN", 1 << 20), ("F16M.BIN", 16 << 20)]
TICKS_PER_SECOND = 1193182 / 65536
# Runs of READALL.COM timed together, since one takes a few ticks only.
READS = 10


def make_input(size, seed):
    rng = random.Random(seed)
    data = bytearray(rng.randbytes(size).replace(b"\xbf", b"\x3f"))
    for offset in (size // 7, size // 2, size - 100):
        data[offset:offset + len(FRAGMENT)] = FRAGMENT
    return bytes(data)


def run_dosbox(dosbox, work, cycles, batch):
    drive = work / "drive"
    (drive / "RUN.BAT").write_bytes("".join(f"{line}\r\n" for line in batch + ["EXIT"]).encode())
    conf = work / "dosbox.conf"
    conf.write_text(f"[sdl]\noutput=surface\n[cpu]\ncore=normal\ncycles=fixed {cycles}\n"
                    "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n")
    env = dict(os.environ, HOME=str(work), SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    subprocess.run([dosbox, "-conf", str(conf), "-c", f"mount c \"{drive}\"", "-c", "c:",
                    "-c", "RUN.BAT"], env=env, check=True, timeout=3600,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def linux_seconds(slowtick, path, rounds=5):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run([slowtick, str(path)], check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dosbox", default="dosbox")
    parser.add_argument("--dos-program", required=True)
    parser.add_argument("--slowtick", required=True)
    parser.add_argument("--cycles", type=int, nargs="+", default=[20000, 100000])
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="slowtick-dos-bench-"))
    try:
        drive = work / "drive"
        drive.mkdir()
        shutil.copy(args.dos_program, drive / "SLOWTICK.EXE")
        for program, source in [("TICKS.COM", "ticks.asm"), ("READALL.COM", "read_all.asm")]:
            subprocess.run(["nasm", "-f", "bin", "-o", str(drive / program),
                            str(Path(__file__).with_name(source))], check=True)
        batch = ["TICKS > T.TXT"]
        inputs = {}
        for name, size in SIZES:
            inputs[name] = make_input(size, size)
            (drive / name).write_bytes(inputs[name])
            # The first run repairs, the second only reads.
            batch += [f"SLOWTICK.EXE {name} > NUL", "TICKS >> T.TXT"] * 2
        batch += ["READALL"] * READS + ["TICKS >> T.TXT"]
        dos = {}
        for cycles in args.cycles:
            for name, _ in SIZES:
                (drive / name).write_bytes(inputs[name])
            run_dosbox(args.dosbox, work, cycles, batch)
            ticks = [int(t) for t in (drive / "T.TXT").read_text().split()]
            dos[cycles] = [(b - a) / TICKS_PER_SECOND for a, b in zip(ticks, ticks[1:])]
            dos[cycles][-1] /= READS

        print("DOSBox at fixed cycle counts, in emulated seconds (ticks of 1/18.2 s); "
              "the Linux build in wall seconds, the median of 5 runs for the scan")
        head = "".join(f" DOS at {c}: repair | scan again |" for c in args.cycles)
        print(f"| file |{head} Linux: repair | scan again |")
        print("|---|" + "---:|" * (2 * len(args.cycles) + 2))
        for i, (name, size) in enumerate(SIZES):
            path = work / name
            path.write_bytes(inputs[name])
            start = time.perf_counter()
            subprocess.run([args.slowtick, str(path)], check=True, stdout=subprocess.DEVNULL)
            repair = time.perf_counter() - start
            again = linux_seconds(args.slowtick, path)
            cells = "".join(f" {dos[c][2 * i]:.2f} | {dos[c][2 * i + 1]:.2f} |"
                            for c in args.cycles)
            print(f"| {size >> 20} MiB |{cells} {repair:.4f} | {again:.4f} |")
        reads = ", ".join(f"{dos[c][-1]:.3f} s at {c}" for c in args.cycles)
        print(f"Reading the 16 MiB file alone in 32 KiB calls, the mean of {READS}: {reads}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
