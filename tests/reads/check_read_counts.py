#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the exact number of BIOS read requests ardentine makes, as the
host layer counts them (ARDENTINE_COUNT_READS=1 prints "BIOS reads: N" on
stderr). There is no cache: every step below goes to the BIOS again.

  start-up        the boot record + the superblock + the descriptor table
                  in requests of at most 64 sectors
  records         each extended boot record before a logical partition
  loading a dir   its inode + each data block + each indirect block
  ls              one inode read per live entry (the DirList stays loaded)
  a lookup        in the current directory: its load, once; in another:
                  its inode + its blocks up to the one with the name
  a cd component  the directory's load + the inode of the matching entry
  a file's bytes  each indirect or extent tree block once + each stretch of
                  blocks that follow one another on the disk as in the file,
                  in requests of at most 64 sectors; none for a hole or an
                  unwritten extent. A request never crosses the end of the
                  host's 256 KiB read buffer, which starts at offset 0 of the
                  file and at each multiple of its size.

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
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
from run_sessions import build_disk  # noqa: E402

MAX_SECTORS_PER_REQUEST = 64
SECTOR = 512
HOST_FILE_BUFFER = 256 * 1024

# what, disk, input lines, the parts the count is made of
CASES = [
    ("start-up alone", "reads/dirs", ["exit"], ["start-up"]),
    ("start-up with a two-request descriptor table", "reads/groups", ["exit"], ["start-up"]),
    ("start-up through 100 logical partitions reads each record once", "parts/chain", ["exit"],
     ["start-up", "records"]),
    ("ls of the root", "reads/dirs", ["ls", "exit"], ["start-up", "load /", "entries /"]),
    ("a second ls reads only the inodes again", "reads/dirs", ["ls", "ls", "exit"],
     ["start-up", "load /", "entries /", "entries /"]),
    ("cd into a double-indirect directory with deleted entries, then ls", "reads/dirs",
     ["cd big", "ls", "exit"], ["start-up", "load /", "match", "load /big", "entries /big"]),
    ("cd along two components, then ls", "reads/dirs", ["cd a/b", "ls", "exit"],
     ["start-up", "load /", "match", "load /a", "match", "load /a/b", "entries /a/b"]),
    ("cd with no argument reads nothing", "reads/dirs", ["cd", "exit"], ["start-up"]),
    # type and copy read the same requests; the walk is cd's without the
    # file's own load. A file of the current directory is found in its
    # loaded list: the second file below costs no second load of /.
    *[(f"{command.split()[0]} of {what}", disk, [command.format(path), "exit"],
       ["start-up", "load /", "match", *walk, f"file {path}"])
      for command in ("type {}", "copy {} copied.bin")
      for what, disk, path, walk in [
          ("a contiguous file through the double-indirect block", "files/ext2", "/blocks/double.bin",
           ["load /blocks", "match"]),
          ("a sparse file reaching the triple-indirect block", "files/ext2", "/blocks/sparse.bin",
           ["load /blocks", "match"]),
          ("a one-extent file", "files/ext4", "/depth0.bin", []),
          ("a fragmented file of extent depth 2", "files/ext4", "/depth2.bin", [])]],
    # A walk through another directory reads it with the cursor, block by
    # block up to the name, and leaves the current directory's list loaded.
    ("ls after a file of another directory reads the current directory no more", "files/ext2",
     ["type /blocks/double.bin", "ls", "exit"],
     ["start-up", "load /", "match", "load /blocks", "match", "file /blocks/double.bin", "entries /"]),
    ("a name in the first block of a large directory reads no further", "reads/dirs", ["type /big/.", "exit"],
     ["start-up", "load /", "match", "first-block /big", "match"]),
    ("ls, then copies of files in the current directory: holes, an unwritten extent, depth 1", "files/ext4",
     ["ls", "copy sparse.bin", "copy unwritten.bin", "type depth1.bin", "exit"],
     ["start-up", "load /", "entries /", "match", "file /sparse.bin", "match", "file /unwritten.bin",
      "match", "file /depth1.bin"]),
]


class Disk:
    """What debugfs says about the volume in the disk's first partition."""

    def __init__(self, image):
        self.records = 0  # extended boot records on the way to the volume
        with open(image, "rb") as f:
            mbr = f.read(512)
            kind, start = mbr[446 + 4], struct.unpack_from("<I", mbr, 446 + 8)[0]
            if kind == 5:  # Linux further down the extended partition's chain
                base, link = start, 0
                while True:
                    f.seek((base + link) * 512)
                    record = f.read(512)
                    self.records += 1
                    if record[446 + 4] == 0x83:
                        start = base + link + struct.unpack_from("<I", record, 446 + 8)[0]
                        break
                    link = struct.unpack_from("<I", record, 446 + 16 + 8)[0]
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

    def block_list(self, path):
        """The map blocks (indirect, extent tree) and the data ranges
        (first logical, last logical, first physical; unwritten ones left
        out) that debugfs lists for `path`."""
        stat = self.debugfs(f"stat {path}")
        heading = "EXTENTS:" if "EXTENTS:" in stat else "BLOCKS:"
        listing = stat.split(heading, 1)[1].split("TOTAL:", 1)
        map_blocks, ranges, counted = 0, [], 0
        for logical, first, last in re.findall(r"\(([^)]*)\):(\d+)(?:-(\d+))?", listing[0]):
            if logical in ("IND", "DIND", "TIND") or logical.startswith("ETB"):
                map_blocks += 1
                counted += 1
                continue
            counted += int(last or first) - int(first) + 1
            if not logical.endswith("[u]"):
                start, _, end = logical.partition("-")
                ranges.append((int(start), int(end or start), int(first)))
        if len(listing) > 1 and counted != int(listing[1].split()[0]):
            sys.exit(f"{path}: counted {counted} blocks, debugfs says TOTAL {listing[1].split()[0]}")
        return map_blocks, ranges

    def load(self, path):
        """1 for the inode, plus every data and map block debugfs lists."""
        map_blocks, ranges = self.block_list(path)
        return 1 + map_blocks + sum(last - first + 1 for first, last, _ in ranges)

    def file(self, path):
        """The requests for a file's bytes: see the docstring."""
        map_blocks, ranges = self.block_list(path)
        block = int(re.search(r"^Block size:\s+(\d+)", self.debugfs("stats"), re.M).group(1))
        size = int(re.search(r"Size: (\d+)", self.debugfs(f"stat {path}")).group(1))
        runs = []  # blocks that follow one another both in the file and on the disk
        for first, last, physical in sorted(ranges):
            if runs and runs[-1][1] + 1 == first and runs[-1][2] + runs[-1][1] - runs[-1][0] + 1 == physical:
                runs[-1] = (runs[-1][0], last, runs[-1][2])
            else:
                runs.append((first, last, physical))
        requests = 0
        for first, last, _ in runs:
            start, end = first * block, min((last + 1) * block, size)
            while start < end:
                piece = min(end, (start // HOST_FILE_BUFFER + 1) * HOST_FILE_BUFFER) - start
                requests += math.ceil(math.ceil(piece / SECTOR) / MAX_SECTORS_PER_REQUEST)
                start += piece
        return map_blocks + requests

    def entries(self, path):
        """Live entries: debugfs also shows a free entry at a block start, as inode 0."""
        lines = [line.split() for line in self.debugfs(f"ls -l {path}").splitlines() if line.strip()]
        return sum(1 for fields in lines if fields[0] != "0")

    def part(self, name):
        if name == "start-up":
            return self.start_up()
        if name == "match":
            return 1
        if name == "records":
            return self.records
        if name.startswith("first-block "):  # the inode and one data block
            return 2
        kind, path = name.split(" ", 1)
        return {"load": self.load, "entries": self.entries, "file": self.file}[kind](path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    work = pathlib.Path(options.work)
    work.mkdir(parents=True, exist_ok=True)
    program = str(pathlib.Path(options.program).resolve())
    passed = failed = 0
    disks = {}
    for what, recipe, lines, parts in CASES:
        image = build_disk(recipe, work)
        disk = disks.setdefault(recipe, Disk(image))
        expected = sum(disk.part(p) for p in parts)
        with tempfile.TemporaryDirectory(dir=work) as here:  # where copy writes
            run = subprocess.run([program, str(image.resolve())], input="".join(l + "\n" for l in lines).encode(),
                                 capture_output=True, env={"ARDENTINE_COUNT_READS": "1"}, timeout=60, cwd=here)
        found = re.search(rb"BIOS reads: (\d+)\n", run.stderr)
        got = int(found.group(1)) if found else None
        if run.returncode == 0 and got == expected:
            passed += 1
            if "records" in parts:
                print(f"{what}: {disk.records} extended records, {got} BIOS reads in all")
        else:
            failed += 1
            print(f"FAIL {what}: {got} BIOS reads, want {expected} ({' + '.join(parts)}); "
                  f"status {run.returncode}")
    print(f"read counts: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
