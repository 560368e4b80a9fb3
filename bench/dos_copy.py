#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Copy throughput of ARDENTIN.COM under DOSBox (cycles=max): big.bin of
tests/dos/disks/files.sh (1,048,699 bytes, 1 KiB blocks, through the
double-indirect block) copied COPIES times in one session onto the
mounted folder, timed as the whole DOSBox process, against a session that
only starts and exits; the difference over the bytes is the figure.
Round-robin, ROUNDS rounds, the median. Each copy is checked against
debugfs's dump. Not a CI test: the figure is the machine's and DOSBox's
as much as the program's.

Usage: dos_copy.py --com ARDENTIN.COM --host ardentine --work DIR [--rounds N] [--copies N]
Exit status: 0 when every copy was right, 1 otherwise, 77 without dosbox.
"""
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

DOS_TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests" / "dos"
sys.path.insert(0, str(DOS_TESTS))
import copy_test  # noqa: E402
import run_dosbox  # noqa: E402

SOURCE = "big.bin"


def timed_start(options, folder, disk, geometry, commands):
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    shutil.copy(options.com, folder / "ARDENTIN.COM")
    (folder / "I.TXT").write_bytes("".join(c + "\n" for c in commands).encode())
    started = time.monotonic()
    finished = run_dosbox.start_dosbox(options.dosbox, folder, disk, geometry,
                                       run_dosbox.batch_step("ARDENTIN.COM < I.TXT > O.TXT", 1), 600)
    return time.monotonic() - started, finished


def main():
    parser = run_dosbox.arguments()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--copies", type=int, default=8)
    options, work = run_dosbox.options_and_work(parser, "the DOS copy benchmark", missing_status=77)
    disk = copy_test.build_disk(work)
    geometry = run_dosbox.plan({"args": [], "disks": [str(disk)]})
    want = copy_test.dump(disk, work, SOURCE)
    runs = pathlib.Path(tempfile.mkdtemp(prefix="bench-", dir=work))
    copies = [f"copy {SOURCE} C{n}.BIN" for n in range(options.copies)]
    per_copy = []
    for _ in range(options.rounds):
        empty, ok_empty = timed_start(options, runs / "empty", disk, geometry, ["exit"])
        full, ok_full = timed_start(options, runs / "copy", disk, geometry, copies + ["exit"])
        wrong = [n for n in range(options.copies) if (runs / "copy" / f"C{n}.BIN").read_bytes() != want]
        if not (ok_empty and ok_full) or wrong:
            print(f"FAIL copies {wrong} differ from debugfs's dump, or DOSBox did not finish")
            return 1
        per_copy.append((full - empty) / options.copies)
    seconds = statistics.median(per_copy)
    shutil.rmtree(runs)
    print(f"DOSBox copy of {len(want):,} bytes: median {seconds * 1000:.0f} ms a copy over {options.rounds} "
          f"rounds of {options.copies} copies ({min(per_copy) * 1000:.0f}-{max(per_copy) * 1000:.0f} ms): "
          f"{len(want) / seconds:,.0f} bytes/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
