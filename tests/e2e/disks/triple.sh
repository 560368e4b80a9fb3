# SPDX-License-Identifier: MIT
# A directory of 65,808 blocks (1 KiB, revision 0), over 64 MiB: its last
# four blocks lie behind the triple-indirect pointer, on a 72 MiB volume.
# /huge's first block holds . and ..; the first block behind the
# triple-indirect pointer holds the subdirectory "late" (with a file of its
# own), the last block "last.txt". Every block between is one shared block
# holding a single free entry, so the disk stays sparse and the listing
# short; e2fsck calls that block multiply claimed, which this reader never
# checks. debugfs must list late and last.txt, as an independent check.
fs=$2/fs.img
new_fs "$fs" 73728 -r 0 -b 1024 -N 64
printf 'x\n' > "$2/x.txt"
fs_do "$fs" <<END
mkdir huge
mkdir huge/late
write $2/x.txt huge/late/inner.txt
write $2/x.txt huge/last.txt
END
python3 - "$fs" <<'END'
import struct, sys

BLOCK, PER = 1024, 256
fs = open(sys.argv[1], "r+b")

def read(offset, size):
    fs.seek(offset)
    return fs.read(size)

def write(offset, data):
    fs.seek(offset)
    fs.write(data)

sb = bytearray(read(1024, 1024))
free_blocks, first_data = struct.unpack_from("<I", sb, 12)[0], struct.unpack_from("<I", sb, 20)[0]
per_group, inodes_per_group = struct.unpack_from("<I", sb, 32)[0], struct.unpack_from("<I", sb, 40)[0]
table_at = (first_data + 1) * BLOCK
group0 = bytearray(read(table_at, 32))
bitmap_block = struct.unpack_from("<I", group0, 0)[0]

def inode_at(number):
    group, index = divmod(number - 1, inodes_per_group)
    table = struct.unpack_from("<I", read(table_at + 32 * group, 32), 8)[0]
    return table * BLOCK + index * 128

def entries(block):
    data, at, found = read(block * BLOCK, BLOCK), 0, {}
    while at < BLOCK:
        number, size, length = struct.unpack_from("<IHH", data, at)
        found[data[at + 8:at + 8 + length].decode()] = number
        at += size
    return found

def entry_block(number, name):  # one entry filling a block
    block = bytearray(BLOCK)
    struct.pack_into("<IHH", block, 0, number, BLOCK, len(name))
    block[8:8 + len(name)] = name.encode()
    return bytes(block)

def allocate(count):  # the first free blocks of group 0
    bitmap, taken = bytearray(read(bitmap_block * BLOCK, BLOCK)), []
    for bit in range(per_group):
        if len(taken) == count:
            break
        if not bitmap[bit >> 3] & (1 << (bit & 7)):
            bitmap[bit >> 3] |= 1 << (bit & 7)
            taken.append(first_data + bit)
    write(bitmap_block * BLOCK, bitmap)
    struct.pack_into("<H", group0, 12, struct.unpack_from("<H", group0, 12)[0] - count)
    struct.pack_into("<I", sb, 12, free_blocks - count)
    return taken

def pointers(*blocks):
    return struct.pack(f"<{PER}I", *blocks, *[0] * (PER - len(blocks)))

huge = entries(struct.unpack_from("<I", read(inode_at(2), 128), 40)[0])["huge"]
own = read(inode_at(huge), 128)
first = struct.unpack_from("<I", own, 40)[0]
names = entries(first)
empty, single, double, triple, triple2, triple1, late, last = allocate(8)

block = bytearray(BLOCK)
struct.pack_into("<IHH", block, 0, names["."], 12, 1)
block[8:9] = b"."
struct.pack_into("<IHH", block, 12, names[".."], BLOCK - 12, 2)
block[20:22] = b".."
write(first * BLOCK, block)
write(empty * BLOCK, entry_block(0, ""))
write(late * BLOCK, entry_block(names["late"], "late"))
write(last * BLOCK, entry_block(names["last.txt"], "last.txt"))
write(single * BLOCK, pointers(*[empty] * PER))
write(double * BLOCK, pointers(*[single] * PER))
write(triple * BLOCK, pointers(triple2))
write(triple2 * BLOCK, pointers(triple1))
write(triple1 * BLOCK, pointers(late, empty, empty, last))

data_blocks = 12 + PER + PER * PER + 4
map_blocks = 1 + 1 + PER + 3  # as if no block were shared
inode = bytearray(own)
struct.pack_into("<I", inode, 4, data_blocks * BLOCK)
struct.pack_into("<I", inode, 28, (data_blocks + map_blocks) * BLOCK // 512)
struct.pack_into("<15I", inode, 40, first, *[empty] * 11, single, double, triple)
write(inode_at(huge), inode)
write(table_at, group0)
write(1024, sb)
fs.close()
END
listed=$(debugfs -R "ls huge" "$fs" 2>/dev/null | tr -s ' \n' '\n\n' | grep -cxE 'late|last\.txt' || true)
[ "$listed" -eq 2 ] || { echo "triple: debugfs does not list late and last.txt in /huge" >&2; exit 1; }
# As disk_with does, but sparse: the volume is mostly empty.
sectors=$(( $(stat -c %s "$fs") / 512 ))
rm -f "$1"
truncate -s $(( (2048 + sectors + 2048) * 512 )) "$1"
echo "start=2048, size=$sectors, type=83" | sfdisk -q --label dos "$1" >/dev/null
dd if="$fs" of="$1" bs=4k seek=256 conv=notrunc,sparse status=none
rm -f "$fs"
