#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the trees of the tree-copy benchmarks: a source tree on the
host, then an MBR disk whose first partition (at sector 2048) holds it,
made by mke2fs -d:

  spread       ext4: 10,000 files of 1-64 KiB in 100 folders d00 ... d99
  spread-ext2  ext2, 1 KiB blocks: the same files
  large        ext4: 16 files of 64 MiB
  flat         ext4: /many, 100,000 files of 0-32 bytes in one folder
  kinds        ext4: one entry of every kind, for what each copy keeps:
               symbolic links (relative with .., absolute, dangling), a
               hard-linked pair, an empty folder, a 64 MiB file of three
               data blocks, a fifo, a character device, modes with group
               and other bits, distinct times with nanoseconds

Bytes are pseudo-random and times fixed (fixed seeds), so two builds hold
the same files; mke2fs runs with E2FSPROGS_FAKE_TIME. mke2fs -d keeps only
the seconds of a time, so the kinds tree's times (and change times) are
then set in its inodes with debugfs, nanoseconds and all.

Filling a 100,000-entry folder through libext2fs takes minutes (every
insertion scans the folder); it is built once per version of this script.

Usage: make_trees.py NAME OUT_DIR   (writes OUT_DIR/source and OUT_DIR/disk.img)
"""
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_disk import PARTITION_START, SLACK_SECTORS, mbr  # noqa: E402
from make_file_disks import write_random  # noqa: E402

OFFSET = PARTITION_START * 512
BASE_TIME = 1000000000  # Sun Sep  9 01:46:40 UTC 2001, as in the other disks
KIB = 1024
MIB = 1 << 20
TREES = ("spread", "spread-ext2", "large", "flat", "kinds")
ENVIRONMENT = {"PATH": "/usr/sbin:/sbin:/usr/bin:/bin", "E2FSPROGS_FAKE_TIME": str(BASE_TIME)}
# The kinds tree: name -> (mtime in ns). Every entry's time is distinct
# and has nanoseconds, so a copy that keeps only seconds shows.
KIND_TIMES = {
    "": 1500000000_111111111,
    "a": 1500000100_222222222,
    "a/f1": 1500000200_333333333,
    "a/b": 1500000300_444444444,
    "a/b/rel": 1500000400_555555555,
    "a/h2": 1500000500_666666666,
    "h1": 1500000500_666666666,  # one inode with a/h2
    "abs": 1500000600_777777777,
    "dangle": 1500000700_888888888,
    "empty": 1500000800_999999999,
    "private": 1500000900_123456789,
    "private/secret": 1500001000_234567891,
    "run.sh": 1500001100_345678912,
    "shared": 1500001200_456789123,
    "sparse": 1500001300_567891234,
    "named-pipe": 1500001400_678912345,
    "char-device": 1500001500_789123456,
}
SPARSE_SIZE = 64 * MIB


def run(args, **options):
    return subprocess.run(args, check=True, capture_output=True, text=True, env=ENVIRONMENT, **options).stdout


def fix_times(source):
    """Fixed times, deepest first, so that a folder's own time is set
    after its entries are made."""
    paths = sorted(source.rglob("*"), key=lambda p: -str(p).count("/"))
    for number, path in enumerate(paths):
        stamp = (BASE_TIME + 1 + number) * 10**9
        os.utime(path, ns=(stamp, stamp), follow_symlinks=False)
    os.utime(source, ns=(BASE_TIME * 10**9, BASE_TIME * 10**9))


def spread(source):
    generator = random.Random(11)
    for folder in range(100):
        directory = source / f"d{folder:02d}"
        directory.mkdir()
        for number in range(100):
            write_random(directory / f"f{number:03d}", generator.randint(KIB, 64 * KIB), generator)
    fix_times(source)


def large(source):
    for number in range(16):
        write_random(source / f"f{number:02d}", 64 * MIB, random.Random(100 + number))
    fix_times(source)


def flat(source):
    generator = random.Random(13)
    many = source / "many"
    many.mkdir()
    for number in range(100000):
        (many / f"f{number:06d}").write_bytes(generator.randbytes(generator.randint(0, 32)))
    fix_times(source)


def kinds(source):
    (source / "a" / "b").mkdir(parents=True)
    (source / "a" / "f1").write_bytes(b"the first file\n")
    os.symlink("../f1", source / "a" / "b" / "rel")
    (source / "h1").write_bytes(b"one inode, two names\n")
    os.link(source / "h1", source / "a" / "h2")
    os.symlink("/etc/hostname", source / "abs")
    os.symlink("nowhere/at/all", source / "dangle")
    (source / "empty").mkdir()
    (source / "private").mkdir()
    (source / "private" / "secret").write_bytes(b"mode 0600\n")
    (source / "run.sh").write_bytes(b"#!/bin/sh\necho mode 0755\n")
    (source / "shared").write_bytes(b"mode 0664\n")
    with open(source / "sparse", "wb") as out:
        for at in (0, SPARSE_SIZE // 2, SPARSE_SIZE - 4 * KIB):
            out.seek(at)
            out.write(random.Random(at).randbytes(4 * KIB))
    os.mkfifo(source / "named-pipe")
    os.mknod(source / "char-device", 0o20666, os.makedev(1, 3))
    for name, mode in (("private", 0o700), ("private/secret", 0o600), ("run.sh", 0o755), ("shared", 0o664),
                       ("named-pipe", 0o644), ("char-device", 0o666)):
        os.chmod(source / name, mode)
    for name, stamp in sorted(KIND_TIMES.items(), key=lambda item: -len(item[0].split("/"))):
        os.utime(source / name if name else source, ns=(stamp, stamp), follow_symlinks=False)


def entries_of(source):
    """(entries, data bytes rounded up to blocks of 1 KiB and 4 KiB)."""
    entries, kib1, kib4 = 1, 0, 0
    for path in source.rglob("*"):
        entries += 1
        if path.is_file() and not path.is_symlink():
            size = path.lstat().st_size
            kib1 += -(-size // KIB) * KIB
            kib4 += -(-size // (4 * KIB)) * 4 * KIB
    return entries, kib1, kib4


def make_image(image, source, kind, block, inode_size):
    entries, kib1, kib4 = entries_of(source)
    data = kib1 if block == KIB else kib4
    # Room for the data, map blocks (a 1 KiB-block file over 12 KiB needs
    # one), the inode tables and mke2fs's own; too little and mke2fs -d fails.
    inodes = entries + 64
    fs_bytes = data * 11 // 10 + inodes * (inode_size + 64) + 48 * MIB
    blocks = fs_bytes // block
    fs_sectors = blocks * (block // 512)
    with open(image, "wb") as disk:
        disk.truncate((PARTITION_START + fs_sectors + SLACK_SECTORS) * 512)
        disk.write(mbr(fs_sectors))
    features = ["-O", "^has_journal"] if kind == "ext4" else []
    run(["mke2fs", "-q", "-F", "-t", kind, "-b", str(block), "-I", str(inode_size), "-N", str(inodes), "-m", "0",
         "-U", "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf",
         "-E", f"offset={OFFSET},hash_seed=a0a1a2a3-0000-0000-0000-000000000000",
         *features, "-d", str(source), str(image), str(blocks)])


def set_kind_times(image):
    """mke2fs -d stores whole seconds: the nanoseconds go in by hand."""
    lines = []
    for name, stamp in KIND_TIMES.items():
        seconds, nanoseconds = divmod(stamp, 10**9)
        path = "/" + name
        for field in ("mtime", "atime"):
            lines += [f"sif {path} {field} @{seconds}", f"sif {path} {field}_extra {nanoseconds << 2}"]
        lines += [f"sif {path} ctime @{BASE_TIME}", f"sif {path} ctime_extra 0"]
    with tempfile.NamedTemporaryFile("w", suffix=".debugfs") as script:
        script.write("\n".join(lines) + "\n")
        script.flush()
        run(["debugfs", "-w", "-f", script.name, f"{image}?offset={OFFSET}"])


def build(name, out):
    source = out / "source"
    source.mkdir(parents=True)
    if name in ("spread", "spread-ext2"):
        spread(source)
    elif name == "large":
        large(source)
    elif name == "flat":
        flat(source)
    else:
        kinds(source)
    image = out / "disk.img"
    if name == "spread-ext2":
        make_image(image, source, "ext2", KIB, 128)
    else:
        make_image(image, source, "ext4", 4 * KIB, 256)
    if name == "kinds":
        set_kind_times(image)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in TREES:
        sys.exit(__doc__)
    build(sys.argv[1], Path(sys.argv[2]))


if __name__ == "__main__":
    main()
