#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the exact number of BIOS read requests ardentine makes, as the
host layer counts them (ARDENTINE_COUNT_READS=1 prints "BIOS reads: N" on
stderr). There is no cache: every step below goes to the BIOS again.

  start-up        the boot record + the superblock + the descriptor table
                  in requests of at most 64 sectors
  loading a dir   its inode + each data block + each indirect block
  ls              one inode read per live entry (the DirList stays loaded)
  a cd component  the directory's load + the inode of the matching entry

Each expected count is built from what debugfs reports about the disk
(block lists, entry counts, group geometry), not from the program.
"""
import argparse
import math
import pathlib
import re
import struct
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
from run_sessions import build_disk  # noqa: E402

MAX_SECTORS_PER_REQUEST = 64

# what, disk, input lines, the parts the count is made of
CASES = [
    ("start-up alone", "reads/dirs", ["exit"], ["start-up"]),
    ("start-up with a two-request descriptor table", "reads/groups", ["exit"], ["start-up"]),
    ("ls of the root", "reads/dirs", ["ls", "exit"], ["start-up", "load /", "entries /"]),
    ("a second ls reads only the inodes again", "reads/dirs", ["ls", "ls", "exit"],
     ["start-up", "load /", "entries /", "entries /"]),
    ("cd into a double-indirect directory with deleted entries, then ls", "reads/dirs",
     ["cd big", "ls", "exit"], ["start-up", "load /", "match", "load /big", "entries /big"]),
    ("cd along two components, then ls", "reads/dirs", ["cd a/b", "ls", "exit"],
     ["start-up", "load /", "match", "load /a", "match", "load /a/b", "entries /a/b"]),
    ("cd with no argument reads nothing", "reads/dirs", ["cd", "exit"], ["start-up"]),
]


class Disk:
    """What debugfs says about the volume in the disk's first partition."""

    def __init__(self, image):
        with open(image, "rb") as f:
            mbr = f.read(512)
        start = struct.unpack_from("<I", mbr, 446 + 8)[0]
        self.volume = f"{image}?offset={start * 512}"

    def debugfs(self, request):
        return subprocess.run(["debugfs", "-R", request, self.volume], check=True,
                              capture_output=True, text=True).stdout

    def start_up(self):
        stats = self.debugfs("stats")
        field = lambda name: int(re.search(rf"^{name}:\s+(\d+)", stats, re.M).group(1))
        groups = math.ceil((field("Block count") - field("First block")) / field("Blocks per group"))
        sectors = math.ceil(groups * 32 / 512)
        return 1 + 1 + math.ceil(sectors / MAX_SECTORS_PER_REQUEST)

    def load(self, path):
        """1 for the inode, plus every data and indirect block debugfs lists."""
        stat = self.debugfs(f"stat {path}")
        listing = stat.split("BLOCKS:", 1)[1].split("TOTAL:", 1)
        blocks = 0
        for logical, physical in re.findall(r"\(([^)]*)\):(\d+(?:-\d+)?)", listing[0]):
            if logical in ("IND", "DIND", "TIND"):
                blocks += 1
            else:
                first, _, last = logical.partition("-")
                blocks += int(last or first) - int(first) + 1
        total = int(listing[1].split()[0])
        if blocks != total:
            sys.exit(f"{path}: counted {blocks} blocks, debugfs says TOTAL {total}")
        return 1 + blocks

    def entries(self, path):
        """Live entries: debugfs also shows a free entry at a block start, as inode 0."""
        lines = [line.split() for line in self.debugfs(f"ls -l {path}").splitlines() if line.strip()]
        return sum(1 for fields in lines if fields[0] != "0")

    def part(self, name):
        if name == "start-up":
            return self.start_up()
        if name == "match":
            return 1
        kind, path = name.split(" ", 1)
        return self.load(path) if kind == "load" else self.entries(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    work = pathlib.Path(options.work)
    passed = failed = 0
    disks = {}
    for what, recipe, lines, parts in CASES:
        image = build_disk(recipe, work)
        disk = disks.setdefault(recipe, Disk(image))
        expected = sum(disk.part(p) for p in parts)
        run = subprocess.run([options.program, str(image)], input="".join(l + "\n" for l in lines).encode(),
                             capture_output=True, env={"ARDENTINE_COUNT_READS": "1"}, timeout=60)
        found = re.search(rb"BIOS reads: (\d+)\n", run.stderr)
        got = int(found.group(1)) if found else None
        if run.returncode == 0 and got == expected:
            passed += 1
        else:
            failed += 1
            print(f"FAIL {what}: {got} BIOS reads, want {expected} ({' + '.join(parts)}); "
                  f"status {run.returncode}")
    print(f"read counts: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
