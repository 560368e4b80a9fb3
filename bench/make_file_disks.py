#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the disks of the file benchmarks with mke2fs and debugfs: MBR
disks whose first partition (at sector 2048) holds

  ext2-1g     ext2, 4 KiB blocks: /big, 1 GiB (through the double-indirect
              block), and /small, 1 MiB
  ext4-1g     ext4: /big, 1 GiB in about 10 extents (a tree of depth 1),
              and /small, 1 MiB
  ext4-frag   ext4: /big, 256 MiB in about 1,540 extents, a tree of depth
              2: written into the holes left by deleting every other one of
              a row of small files
  ext4-many   ext4: /many, a directory of 10,000 files of 1-8 KiB

The file bytes are pseudo-random (a fixed seed), so no block is all zeros
(debugfs would leave a hole) and line ends fall where they may.

Usage: make_file_disks.py NAME OUT_IMAGE
"""
import random
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_disk import PARTITION_START, SLACK_SECTORS, mbr  # noqa: E402

BLOCK = 4096
OFFSET = PARTITION_START * 512
GIB = 1 << 30
MIB = 1 << 20
# The fragmented file: 256 MiB through holes of this many blocks, each
# hole left by a deleted small file. 65,536 blocks / 43 is about 1,524
# holes; group boundaries and the tree's own blocks split a few more.
FRAG_BYTES = 256 * MIB
FRAG_HOLE_BLOCKS = 43
MANY_FILES = 10000

DISKS = ("ext2-1g", "ext4-1g", "ext4-frag", "ext4-many")


def run(args, **options):
    return subprocess.run(args, check=True, capture_output=True, text=True, **options).stdout


def random_file(path, size, seed):
    write_random(path, size, random.Random(seed))


def write_random(path, size, generator):
    """SIZE bytes of GENERATOR's at PATH, 16 MiB at a time."""
    with open(path, "wb") as out:
        left = size
        while left:
            piece = min(left, 16 * MIB)
            out.write(generator.randbytes(piece))
            left -= piece


def make_volume(image, kind, blocks, inodes):
    fs_sectors = blocks * (BLOCK // 512)
    with open(image, "wb") as disk:
        disk.truncate((PARTITION_START + fs_sectors + SLACK_SECTORS) * 512)
        disk.write(mbr(fs_sectors))
    features = ["-O", "^has_journal"] if kind == "ext4" else []
    run(["mke2fs", "-q", "-F", "-t", kind, "-b", str(BLOCK), "-N", str(inodes), "-m", "0",
         "-U", "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf", "-E", f"offset={OFFSET},hash_seed=a0a1a2a3-0000-0000-0000-000000000000",
         *features, str(image), str(blocks)],
        env={"PATH": "/usr/sbin:/sbin:/usr/bin:/bin", "E2FSPROGS_FAKE_TIME": "1000000000"})


def debugfs_script(image, lines):
    with tempfile.NamedTemporaryFile("w", suffix=".debugfs") as script:
        script.write("\n".join(lines) + "\n")
        script.flush()
        run(["debugfs", "-w", "-f", script.name, f"{image}?offset={OFFSET}"],
            env={"PATH": "/usr/sbin:/sbin:/usr/bin:/bin", "E2FSPROGS_FAKE_TIME": "1000000000"})


def build(name, image, scratch):
    if name in ("ext2-1g", "ext4-1g"):
        kind = name[:4]
        make_volume(image, kind, 288 * 1024, 1024)
        random_file(scratch / "big", GIB, 1)
        random_file(scratch / "small", MIB, 2)
        debugfs_script(image, [f"write {scratch / 'big'} big", f"write {scratch / 'small'} small"])
    elif name == "ext4-frag":
        make_volume(image, "ext4", 256 * 1024, 8192)
        pad = scratch / "pad"
        random_file(pad, FRAG_HOLE_BLOCKS * BLOCK, 3)
        pairs = FRAG_BYTES // (FRAG_HOLE_BLOCKS * BLOCK) + 40
        lines = ["mkdir pads"]
        lines += [f"write {pad} pads/p{i:05d}" for i in range(2 * pairs)]
        debugfs_script(image, lines)
        debugfs_script(image, [f"rm pads/p{i:05d}" for i in range(0, 2 * pairs, 2)])
        random_file(scratch / "big", FRAG_BYTES, 4)
        debugfs_script(image, [f"write {scratch / 'big'} big"])
    elif name == "ext4-many":
        make_volume(image, "ext4", 64 * 1024, 16384)
        generator = random.Random(5)
        source = scratch / "many"
        source.mkdir()
        lines = ["mkdir many", "cd many"]
        for i in range(MANY_FILES):
            path = source / f"f{i:05d}"
            path.write_bytes(generator.randbytes(generator.randint(1024, 8192)))
            lines.append(f"write {path} f{i:05d}")
        debugfs_script(image, lines)
    else:
        sys.exit(__doc__)


def extent_summary(image, path):
    """(extents, depth) of a file as debugfs's "ex" shows its tree."""
    listing = run(["debugfs", "-R", f"ex {path}", f"{image}?offset={OFFSET}"])
    leaves = depth = 0
    for line in listing.splitlines():
        found = re.match(r"\s*(\d+)/\s*(\d+)\s", line)
        if not found:
            continue
        level, deepest = int(found.group(1)), int(found.group(2))
        depth = max(depth, deepest)
        if level == deepest:
            leaves += 1
    return leaves, depth


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in DISKS:
        sys.exit(__doc__)
    name, image = sys.argv[1], Path(sys.argv[2])
    with tempfile.TemporaryDirectory(dir=image.parent) as scratch:
        build(name, image, Path(scratch))


if __name__ == "__main__":
    main()
