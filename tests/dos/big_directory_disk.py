#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds a disk whose ext2 volume (1 KiB blocks, revision 0) has one big
directory: /big with COUNT empty files f000000, f000001, ..., each its own
inode. mke2fs lays the volume out and debugfs gives /big its blocks; the
entries, the inodes and their bitmap bits are written here, since linking
100,000 names through debugfs takes minutes (each link scans the
directory) and this takes seconds. The result is checked with e2fsck -fn
and debugfs.

With EVERY, only every EVERY-th file (f000000, then f0EVERY...) is a
regular file and the others are fifos: a tree copy walks them all and
writes few.

Usage: big_directory_disk.py COUNT OUT_IMAGE SCRATCH_DIR [EVERY]
"""
import os
import pathlib
import re
import struct
import subprocess
import sys

BLOCK = 1024
INODE_BYTES = 128  # revision 0
TIME = 1000000000  # Sun Sep  9 01:46:40 UTC 2001, as the other disks
MODE_FILE = 0o100644
MODE_FIFO = 0o010644
PARTITION_START = 2048  # sectors
# Two cylinders of the BIOS's 255 heads and 63 sectors after the volume:
# by CHS a BIOS reads whole cylinders only, less one it keeps.
SLACK_SECTORS = 2 * 255 * 63
# The disk recipes' mke2fs.conf, not the machine's (see tests/e2e/disks/lib.sh).
MKE2FS_CONFIG = pathlib.Path(__file__).resolve().parent.parent / "e2e" / "disks" / "mke2fs.conf"
ENVIRONMENT = dict(os.environ, E2FSPROGS_FAKE_TIME=str(TIME), MKE2FS_CONFIG=str(MKE2FS_CONFIG),
                   PATH=os.environ.get("PATH", "") + ":/sbin:/usr/sbin")


def name(i):
    return f"f{i:06d}"


def entry_bytes(length):
    return (8 + length + 3) & ~3


def directory_blocks(own, parent, files):
    """The directory's blocks: revision-0 entries (16-bit name_len) that
    never cross a block, the last of each block running to its end."""
    entries = [(own, b"."), (parent, b"..")] + [(number, name(i).encode()) for i, number in enumerate(files)]
    blocks, block, used, last = [], bytearray(BLOCK), 0, 0
    for number, text in entries:
        size = entry_bytes(len(text))
        if used + size > BLOCK:
            struct.pack_into("<H", block, last + 4, BLOCK - last)
            blocks.append(block)
            block, used = bytearray(BLOCK), 0
        struct.pack_into("<IHH", block, used, number, size, len(text))
        block[used + 8:used + 8 + len(text)] = text
        last, used = used, used + size
    struct.pack_into("<H", block, last + 4, BLOCK - last)
    blocks.append(block)
    return blocks


def debugfs(fs, commands):
    run = subprocess.run(["debugfs", "-w", "-f", "-", str(fs)], input=commands, text=True,
                         capture_output=True, env=ENVIRONMENT, check=True)
    if re.search(r"error|not found|could not|no free space", run.stdout + run.stderr, re.I):
        sys.exit(f"big_directory_disk: debugfs failed:\n{run.stdout}{run.stderr}")


class Volume:
    def __init__(self, image):
        self.file = open(image, "r+b")
        self.super = bytearray(self.read(1024, 1024))
        (self.inodes_count, _, _, _, self.free_inodes, first_data, _, _, _, _,
         self.inodes_per_group) = struct.unpack_from("<11I", self.super, 0)
        self.groups = -(-self.inodes_count // self.inodes_per_group)
        self.table = bytearray(self.read((first_data + 1) * BLOCK, 32 * self.groups))

    def read(self, offset, size):
        self.file.seek(offset)
        return self.file.read(size)

    def write(self, offset, data):
        self.file.seek(offset)
        self.file.write(data)

    def group(self, g):
        return struct.unpack_from("<IIIHHH", self.table, 32 * g)

    def inode_offset(self, number):
        g, index = divmod(number - 1, self.inodes_per_group)
        return self.group(g)[2] * BLOCK + index * INODE_BYTES

    def inode(self, number):
        return self.read(self.inode_offset(number), INODE_BYTES)

    def data_blocks(self, inode):
        """The inode's data blocks in order, through the indirect blocks."""
        pointers = struct.unpack_from("<15I", inode, 40)

        def expand(block, depth):
            if depth == 0:
                return [block]
            children = struct.unpack(f"<{BLOCK // 4}I", self.read(block * BLOCK, BLOCK))
            return [b for child in children if child for b in expand(child, depth - 1)]

        blocks = [b for b in pointers[:12] if b]
        for depth, block in enumerate(pointers[12:], 1):
            if block:
                blocks += expand(block, depth)
        return blocks

    def take_inodes(self, count):
        """The first `count` free inode numbers, marked used."""
        taken = []
        for g in range(self.groups):
            bitmap_block, free = self.group(g)[1], self.group(g)[4]
            if len(taken) == count or free == 0:
                continue
            bitmap = bytearray(self.read(bitmap_block * BLOCK, BLOCK))
            before = len(taken)
            for index in range(self.inodes_per_group):
                if len(taken) == count:
                    break
                if not bitmap[index // 8] & (1 << index % 8):
                    bitmap[index // 8] |= 1 << index % 8
                    taken.append(g * self.inodes_per_group + index + 1)
            self.write(bitmap_block * BLOCK, bitmap)
            struct.pack_into("<H", self.table, 32 * g + 14, free - (len(taken) - before))
        if len(taken) < count:
            sys.exit(f"big_directory_disk: {count} inodes wanted, {len(taken)} free")
        self.free_inodes -= count
        struct.pack_into("<I", self.super, 16, self.free_inodes)
        return taken

    def close(self):
        self.write(1024, self.super)
        first_data = struct.unpack_from("<I", self.super, 20)[0]
        self.write((first_data + 1) * BLOCK, self.table)
        self.file.close()


def lookup(volume, directory, wanted):
    for block in volume.data_blocks(volume.inode(directory)):
        data, at = volume.read(block * BLOCK, BLOCK), 0
        while at < BLOCK:
            number, size, length = struct.unpack_from("<IHH", data, at)
            if number and data[at + 8:at + 8 + length] == wanted:
                return number
            at += size
    sys.exit(f"big_directory_disk: no {wanted!r}")


def main():
    count, out, scratch = int(sys.argv[1]), pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    every = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    scratch.mkdir(parents=True, exist_ok=True)
    fs = scratch / "fs.img"
    # Whole groups of 8,192 blocks, enough of them for the inodes.
    groups = -(-(count + 64) // 8192)
    fs.unlink(missing_ok=True)
    if not MKE2FS_CONFIG.is_file():  # mke2fs would fall back to its own defaults
        sys.exit(f"big_directory_disk: no {MKE2FS_CONFIG}")
    subprocess.run(["mke2fs", "-q", "-F", "-r", "0", "-b", str(BLOCK), "-N", str(count + 64),
                    str(fs), f"{groups * 8192 + 1}k"], check=True, env=ENVIRONMENT,
                   stdout=subprocess.DEVNULL)

    blocks_needed = len(directory_blocks(0, 0, [0] * count))
    debugfs(fs, "mkdir big\n" + "expand_dir big\n" * (blocks_needed - 1))

    volume = Volume(fs)
    big = lookup(volume, 2, b"big")
    files = volume.take_inodes(count)
    for i, number in enumerate(files):
        inode = struct.pack("<HHIIIIIHHI", MODE_FIFO if i % every else MODE_FILE, 0, 0, TIME, TIME, TIME, 0, 0, 1, 0)
        volume.write(volume.inode_offset(number), inode + bytes(INODE_BYTES - len(inode)))
    blocks = volume.data_blocks(volume.inode(big))
    contents = directory_blocks(big, 2, files)
    if len(blocks) != len(contents):
        sys.exit(f"big_directory_disk: /big has {len(blocks)} blocks, {len(contents)} wanted")
    for block, data in zip(blocks, contents):
        volume.write(block * BLOCK, data)
    volume.close()

    check = subprocess.run(["e2fsck", "-fn", str(fs)], capture_output=True, text=True, env=ENVIRONMENT)
    if check.returncode != 0:
        sys.exit(f"big_directory_disk: e2fsck -fn:\n{check.stdout}{check.stderr}")
    listing = subprocess.run(["debugfs", "-R", "ls -l big", str(fs)], capture_output=True, text=True,
                             env=ENVIRONMENT, check=True).stdout
    names = re.findall(r" (f\d{6})\s*$", listing, re.M)
    if names != [name(i) for i in range(count)]:
        sys.exit(f"big_directory_disk: debugfs lists {len(names)} files in /big, want {count}")

    # The disk: an MBR whose first partition (type 83h) holds the volume.
    fs_sectors = fs.stat().st_size // 512
    out.unlink(missing_ok=True)
    with open(out, "wb") as disk:
        disk.truncate((PARTITION_START + fs_sectors + SLACK_SECTORS) * 512)
    subprocess.run(["sfdisk", "-q", "--label", "dos", str(out)], check=True, env=ENVIRONMENT,
                   input=f"start={PARTITION_START}, size={fs_sectors}, type=83\n", text=True,
                   stdout=subprocess.DEVNULL)
    with open(fs, "rb") as source, open(out, "r+b") as disk:
        disk.seek(PARTITION_START * 512)
        while chunk := source.read(1 << 20):
            if chunk.count(0) == len(chunk):
                disk.seek(len(chunk), 1)  # stays sparse
            else:
                disk.write(chunk)
    return 0


if __name__ == "__main__":
    sys.exit(main())
