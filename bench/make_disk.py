#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a benchmark disk directly: an MBR disk whose first partition (at
sector 2048) holds a revision-0 ext2 file system with this tree:

  /              10 entries: ., .., lost+found, big, mid, d01 and 4 files
  /big           100,000 empty files f000000 ... f099999
  /mid           10,000 empty files m000000 ... m009999
  /d01/d02/.../d50   a 50-level path, one directory in the next

Filling a linear directory of 100,000 entries through libext2fs takes
minutes (each insertion scans the directory); writing the blocks here takes
seconds. bench/run.sh checks every image with e2fsck -fn and debugfs.

Usage: make_disk.py BLOCK_SIZE OUT_IMAGE
"""
import struct
import sys

PARTITION_START = 2048  # sectors
# Two cylinders of the BIOS's 255 heads and 63 sectors after the volume:
# by CHS a BIOS reads whole cylinders only, less one it keeps.
SLACK_SECTORS = 2 * 255 * 63
BASE_TIME = 1000000000  # Sun Sep  9 01:46:40 UTC 2001
ROOT_INODE = 2
LOST_FOUND_INODE = 11  # the first inode revision 0 leaves to files
MODE_DIR = 0o040755
MODE_FILE = 0o100644
BIG_FILES = 100000
MID_FILES = 10000
DEPTH = 50
ROOT_FILES = ["README", "hello", "motd", "notes"]


class Node:
    def __init__(self, name, mode):
        self.name, self.mode = name, mode
        self.children = []
        self.number = 0
        self.blocks = []    # data blocks, in order
        self.indirect = []  # indirect blocks: (block, [pointers])
        self.size = 0

    @property
    def is_dir(self):
        return self.mode & 0o170000 == 0o040000

    def add(self, child):
        self.children.append(child)
        return child


def tree():
    root = Node("", MODE_DIR)
    root.add(Node("lost+found", MODE_DIR))
    big = root.add(Node("big", MODE_DIR))
    for i in range(BIG_FILES):
        big.add(Node(f"f{i:06d}", MODE_FILE))
    mid = root.add(Node("mid", MODE_DIR))
    for i in range(MID_FILES):
        mid.add(Node(f"m{i:06d}", MODE_FILE))
    level = root
    for depth in range(1, DEPTH + 1):
        level = level.add(Node(f"d{depth:02d}", MODE_DIR))
    for name in ROOT_FILES:
        root.add(Node(name, MODE_FILE))
    return root


def walk(node):
    yield node
    for child in node.children:
        yield from walk(child)


def number_inodes(root):
    root.number = ROOT_INODE
    next_number = LOST_FOUND_INODE
    for node in walk(root):
        if node is not root:
            node.number = next_number
            next_number += 1
    return next_number - 1


def entry_bytes(name):
    return (8 + len(name) + 3) & ~3


def directory_blocks(node, parent, block_size):
    """The directory's data blocks: revision-0 entries (16-bit name_len),
    none crossing a block, the last of each block running to its end."""
    entries = [(node.number, "."), (parent.number, "..")]
    entries += [(child.number, child.name) for child in node.children]
    blocks, block, used, last = [], bytearray(block_size), 0, None
    for number, name in entries:
        size = entry_bytes(name)
        if used + size > block_size:
            struct.pack_into("<H", block, last + 4, block_size - last)
            blocks.append(bytes(block))
            block, used = bytearray(block_size), 0
        struct.pack_into("<IHH", block, used, number, size, len(name))
        block[used + 8:used + 8 + len(name)] = name.encode()
        last, used = used, used + size
    struct.pack_into("<H", block, last + 4, block_size - last)
    blocks.append(bytes(block))
    return blocks


class Layout:
    def __init__(self, block_size, inodes_needed):
        self.block_size = block_size
        self.first_data_block = 1 if block_size == 1024 else 0
        self.blocks_per_group = 8 * block_size
        self.inodes_per_group = 8 * block_size
        inodes_per_block = block_size // 128
        self.groups = -(-inodes_needed // self.inodes_per_group)
        self.inodes_count = self.groups * self.inodes_per_group
        # With 1 KiB blocks the last group is one block short, as mke2fs
        # usually leaves it: one peer miscounts the groups of a volume
        # whose last group is full.
        self.blocks_count = self.groups * self.blocks_per_group
        self.table_blocks = self.inodes_per_group // inodes_per_block
        self.gdt_blocks = -(-self.groups * 32 // block_size)
        self.used = [set() for _ in range(self.groups)]
        self.next_free = None
        for g in range(self.groups):
            start = self.group_start(g)
            meta = 1 + self.gdt_blocks + 2 + self.table_blocks  # every group: revision 0
            for b in range(start, start + meta):
                self.mark(b)
        self.next_free = self.group_start(0) + 1 + self.gdt_blocks + 2 + self.table_blocks

    def group_start(self, g):
        return self.first_data_block + g * self.blocks_per_group

    def block_bitmap(self, g):
        return self.group_start(g) + 1 + self.gdt_blocks

    def inode_bitmap(self, g):
        return self.block_bitmap(g) + 1

    def inode_table(self, g):
        return self.block_bitmap(g) + 2

    def group_of_block(self, block):
        return (block - self.first_data_block) // self.blocks_per_group

    def mark(self, block):
        self.used[self.group_of_block(block)].add(block)

    def allocate(self):
        while True:
            block = self.next_free
            self.next_free += 1
            if block >= self.blocks_count:
                sys.exit("make_disk: out of blocks")
            if block not in self.used[self.group_of_block(block)]:
                self.mark(block)
                return block


def place_directory(node, data, layout):
    """Allocates data and indirect blocks in the order ext2 does, each
    indirect block just before the first data block it maps."""
    per = layout.block_size // 4
    direct = []
    single = None          # (block, pointers)
    double = None          # (block, [(block, pointers)])
    for logical in range(len(data)):
        if logical < 12:
            block = layout.allocate()
            direct.append(block)
        elif logical < 12 + per:
            if single is None:
                single = (layout.allocate(), [])
            block = layout.allocate()
            single[1].append(block)
        elif logical < 12 + per + per * per:
            if double is None:
                double = (layout.allocate(), [])
            inner = double[1]
            if not inner or len(inner[-1][1]) == per:
                inner.append((layout.allocate(), []))
            block = layout.allocate()
            inner[-1][1].append(block)
        else:
            sys.exit("make_disk: directory too large")
        node.blocks.append(block)
    pointers = direct + [0] * (12 - len(direct))
    pointers.append(single[0] if single else 0)
    pointers.append(double[0] if double else 0)
    pointers.append(0)
    node.pointers = pointers
    if single:
        node.indirect.append(single)
    if double:
        node.indirect.append((double[0], [b for b, _ in double[1]]))
        node.indirect.extend(double[1])
    node.size = len(data) * layout.block_size


def build(block_size):
    root = tree()
    last_inode = number_inodes(root)
    layout = Layout(block_size, last_inode)
    regions = {}  # partition byte offset -> bytes

    def put_block(block, content):
        regions[block * block_size] = content

    parents = {}
    for node in walk(root):
        for child in node.children:
            parents[child.number] = node
    parents[ROOT_INODE] = root
    for node in walk(root):
        node.pointers = [0] * 15
        if node.is_dir:
            data = directory_blocks(node, parents[node.number], block_size)
            place_directory(node, data, layout)
            for block, content in zip(node.blocks, data):
                put_block(block, content)
            for block, pointers in node.indirect:
                put_block(block, struct.pack(f"<{block_size // 4}I",
                                             *(pointers + [0] * (block_size // 4 - len(pointers)))))

    # Inode tables.
    tables = [bytearray() for _ in range(layout.groups)]
    dirs_in_group = [0] * layout.groups
    used_inodes = [0] * layout.groups

    def inode_slot(number):
        g, index = divmod(number - 1, layout.inodes_per_group)
        table = tables[g]
        need = (index + 1) * 128
        if len(table) < need:
            table.extend(bytes(need - len(table)))
        return table, index * 128

    for node in walk(root):
        table, at = inode_slot(node.number)
        links = 2 + sum(1 for c in node.children if c.is_dir) if node.is_dir else 1
        sectors = (len(node.blocks) + len(node.indirect)) * (block_size // 512)
        ctime = BASE_TIME + node.number * 37
        struct.pack_into("<HHIIIIIHHII", table, at, node.mode, 0, node.size,
                         BASE_TIME, ctime, BASE_TIME, 0, 0, links, sectors, 0)
        struct.pack_into("<15I", table, at + 40, *node.pointers)
        if node.is_dir:
            dirs_in_group[(node.number - 1) // layout.inodes_per_group] += 1
    for number in range(1, last_inode + 1):
        used_inodes[(number - 1) // layout.inodes_per_group] += 1
    for g in range(layout.groups):
        if tables[g]:
            regions[layout.inode_table(g) * block_size] = bytes(tables[g])

    # Bitmaps.
    free_blocks = []
    for g in range(layout.groups):
        bitmap = bytearray(block_size)
        start = layout.group_start(g)
        for block in layout.used[g]:
            bit = block - start
            bitmap[bit >> 3] |= 1 << (bit & 7)
        in_group = min(layout.blocks_per_group, layout.blocks_count - start)
        for bit in range(in_group, 8 * block_size):  # past the volume's end
            bitmap[bit >> 3] |= 1 << (bit & 7)
        put_block(layout.block_bitmap(g), bytes(bitmap))
        free_blocks.append(in_group - len(layout.used[g]))
        bitmap = bytearray(block_size)
        for bit in range(used_inodes[g]):
            bitmap[bit >> 3] |= 1 << (bit & 7)
        put_block(layout.inode_bitmap(g), bytes(bitmap))

    # Superblock and descriptor table, copied into every group.
    sb = bytearray(1024)
    struct.pack_into("<13I", sb, 0, layout.inodes_count, layout.blocks_count, 0,
                     sum(free_blocks), layout.inodes_count - last_inode,
                     layout.first_data_block, block_size.bit_length() - 11,
                     block_size.bit_length() - 11, layout.blocks_per_group,
                     layout.blocks_per_group, layout.inodes_per_group, BASE_TIME, BASE_TIME)
    struct.pack_into("<HhHHHHIIII", sb, 52, 0, -1, 0xEF53, 1, 1, 0, BASE_TIME, 0, 0, 0)
    # Revision 0 has no such fields, but mke2fs -r 0 fills them and some
    # readers take the inode size from here whatever the revision.
    struct.pack_into("<IH", sb, 84, LOST_FOUND_INODE, 128)
    sb[104:120] = bytes(range(0xA0, 0xB0))  # a fixed UUID
    gdt = bytearray(layout.gdt_blocks * block_size)
    for g in range(layout.groups):
        struct.pack_into("<IIIHHH", gdt, g * 32, layout.block_bitmap(g), layout.inode_bitmap(g),
                         layout.inode_table(g), free_blocks[g],
                         layout.inodes_per_group - used_inodes[g], dirs_in_group[g])
    for g in range(layout.groups):
        start = layout.group_start(g)
        sb_at = 1024 if g == 0 else start * block_size
        regions[sb_at] = bytes(sb)
        regions[(start + 1) * block_size] = bytes(gdt)
    return regions, layout.blocks_count * block_size


def mbr(fs_sectors):
    def chs(lba):
        c, rest = divmod(lba, 255 * 63)
        if c > 1023:
            return bytes([254, 0xFF, 0xFF])
        h, s = divmod(rest, 63)
        return bytes([h, (s + 1) | ((c >> 2) & 0xC0), c & 0xFF])

    record = bytearray(512)
    struct.pack_into("<I", record, 440, 0x41524454)  # disk identifier
    entry = bytes([0]) + chs(PARTITION_START) + bytes([0x83]) + chs(PARTITION_START + fs_sectors - 1)
    entry += struct.pack("<II", PARTITION_START, fs_sectors)
    record[446:462] = entry
    record[510:512] = b"\x55\xAA"
    return bytes(record)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("1024", "4096"):
        sys.exit(__doc__)
    block_size, out = int(sys.argv[1]), sys.argv[2]
    regions, fs_bytes = build(block_size)
    fs_sectors = fs_bytes // 512
    base = PARTITION_START * 512
    with open(out, "wb") as disk:
        disk.truncate((PARTITION_START + fs_sectors + SLACK_SECTORS) * 512)
        disk.write(mbr(fs_sectors))
        for offset in sorted(regions):
            disk.seek(base + offset)
            disk.write(regions[offset])


if __name__ == "__main__":
    main()
