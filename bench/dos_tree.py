#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tree copy throughput of ARDENTIN.COM under DOSBox (cycles=max): 1,000
files of 1-64 KiB in 10 folders (an ext4 volume made with mke2fs -d),
copied whole with `copy / C:\\T` onto the mounted folder, timed as the
whole DOSBox process against a session that only starts and exits.
Round-robin, ROUNDS rounds, the median. Every copied file is checked
against the source tree. Not a CI test: the figure is the machine's and
DOSBox's as much as the program's.

Usage: dos_tree.py --com ARDENTIN.COM --host ardentine --work DIR [--rounds N]
Exit status: 0 when every copy was right, 1 otherwise, 77 without dosbox.
"""
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys

DOS_TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests" / "dos"
sys.path.insert(0, str(DOS_TESTS))
import run_dosbox  # noqa: E402
from big_directory_disk import ENVIRONMENT  # noqa: E402  (mke2fs's settings for the test disks)
from dos_copy import timed_start  # noqa: E402

FILES, FOLDERS = 1000, 10


def build_disk(work):
    """The tree and its disk, made once in WORK."""
    source, disk = work / "tree-source", work / "tree-1000.img"
    if disk.exists():
        return source, disk
    shutil.rmtree(source, ignore_errors=True)
    generator = random.Random(1000)
    for n in range(FILES):
        folder = source / f"d{n % FOLDERS:02d}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"f{n:04d}.bin").write_bytes(generator.randbytes(generator.randint(1024, 65536)))
    fs = work / "tree-fs.img"
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-d", str(source), str(fs), "64M"], check=True,
                   env=ENVIRONMENT)
    size = fs.stat().st_size
    partial = disk.with_suffix(".partial")
    with open(partial, "wb") as f:
        f.truncate(2048 * 512 + size + 2 * 255 * 63 * 512)
    subprocess.run(["sfdisk", "-q", "--label", "dos", str(partial)], input=f"start=2048, size={size // 512}, type=83\n",
                   text=True, check=True, capture_output=True)
    subprocess.run(["dd", f"if={fs}", f"of={partial}", "bs=1M", "seek=1", "conv=notrunc", "status=none"], check=True)
    fs.unlink()
    partial.rename(disk)
    return source, disk


def main():
    parser = run_dosbox.arguments()
    parser.add_argument("--rounds", type=int, default=5)
    options, work = run_dosbox.options_and_work(parser, "the DOS tree copy benchmark", missing_status=77)
    source, disk = build_disk(work)
    geometry = run_dosbox.plan({"args": [], "disks": [str(disk)]})
    files = sorted(p for p in source.rglob("*") if p.is_file())
    total = sum(p.stat().st_size for p in files)
    runs = work / "tree-runs"
    seconds = []
    for _ in range(options.rounds):
        empty, ok_empty = timed_start(options, runs / "empty", disk, geometry, ["exit"])
        full, ok_full = timed_start(options, runs / "copy", disk, geometry, ["copy / C:\\T", "exit"])
        copy = runs / "copy" / "T"
        wrong = [p for p in files if not (copy / str(p.relative_to(source)).upper()).is_file()
                 or (copy / str(p.relative_to(source)).upper()).read_bytes() != p.read_bytes()]
        if not (ok_empty and ok_full) or wrong:
            print(f"FAIL {len(wrong)} files differ from the source, or DOSBox did not finish")
            return 1
        seconds.append(full - empty)
    shutil.rmtree(runs)
    median = statistics.median(seconds)
    print(f"DOSBox tree copy of {len(files):,} files, {total:,} bytes: median {median:.2f} s over "
          f"{options.rounds} rounds ({min(seconds):.2f}-{max(seconds):.2f} s): {total / median / 1e6:.2f} MB/s, "
          f"{len(files) / median:,.0f} files/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
