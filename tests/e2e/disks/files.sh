# SPDX-License-Identifier: MIT
# Regular files to type and copy. Variants:
#   ext2  1 KiB blocks: text with LF, CR LF, lone CR and no final line end, an
#         empty file, binary data, files reaching the single- and double-
#         indirect blocks, a sparse one reaching the triple-indirect block
#         with holes in every range and at its end, one over 4 GiB (i_size_high),
#         and links of every kind on the way to them.
#   ext4  1 KiB blocks, extents: trees of depth 0, 1 and 2 (the deeper ones
#         fragmented), holes between extents and at the end, and an
#         unwritten extent over blocks that hold nonzero bytes; times with
#         nanoseconds, past 2106 and before 1970.
# Every data block is nonzero: debugfs's write leaves a zero block out as a hole.
fs=$2/fs.img
src=$2/src
rm -rf "$src"
mkdir -p "$src"
python3 - "$src" "$3" <<'END'
import os, random, sys

src, variant = sys.argv[1], sys.argv[2]
rng = random.Random(15)
KIB = 1024


def data(count):  # bytes no block of which is all zeros
    return bytes(rng.randrange(1, 256) for _ in range(count))


def put(name, chunks, size=None):
    """A file of `size` bytes (by default, up to its last chunk): `chunks`
    (offset, bytes) and holes elsewhere."""
    with open(os.path.join(src, name), "wb") as f:
        for offset, part in chunks:
            f.seek(offset)
            f.write(part)
        if size is not None:
            f.truncate(size)


if variant == "ext2":
    put("lf.txt", [(0, b"one\ntwo\nthree\n")])
    put("crlf.txt", [(0, b"one\r\ntwo\r\n")])
    put("noend.txt", [(0, b"one\ntwo")])
    put("mixed.txt", [(0, b"a\rb\n\r\rc\r\n\nend\r")])
    put("empty", [], 0)
    put("binary.bin", [(0, data(5000))])
    # Line ends cut by the read buffers (32 and 256 KiB): a CR LF split, and
    # a LF first in a buffer with no CR before it.
    text = bytearray(b"line of text\n" * (600 * KIB // 13))
    for cut, before in ((32 * KIB, b"\r"), (64 * KIB, b"x"), (256 * KIB, b"\r"), (512 * KIB, b"x")):
        text[cut - 1:cut + 1] = before + b"\n"
    put("cuts.txt", [(0, bytes(text))])
    put("single.bin", [(0, data((12 + 100) * KIB + 123))])
    put("double.bin", [(0, data((12 + 256 + 40) * KIB + 7))])
    # Holes before, between and after the blocks of every range.
    triple = 12 + 256 + 256 * 256
    put("sparse.bin", [(3 * KIB, data(KIB)), (5 * KIB, data(2 * KIB + 100)), (20 * KIB, data(KIB)),
                       (300 * KIB, data(3 * KIB)), (40000 * KIB, data(KIB)),
                       ((triple + 5) * KIB, data(2 * KIB)), ((triple + 70000) * KIB, data(KIB))],
        (triple + 70010) * KIB + 33)
    # 4 GiB and 3,000 bytes: the last bytes lie past 2^32.
    put("over4g.bin", [(0, data(KIB)), ((4 << 30) - 100, data(3100))], (4 << 30) + 3000)
else:
    put("depth0.bin", [(0, data(200 * KIB + 5))])
    put("depth1.bin", [(0, data(40 * KIB))])
    put("depth2.bin", [(0, data(600 * KIB + 300))])
    put("hello.txt", [(0, b"hello\nworld\n")])
    put("sparse.bin", [(5 * KIB, data(40 * KIB)), (3000 * KIB, data(KIB + 1)), (9000 * KIB, data(300 * KIB))],
        12000 * KIB)
    put("fill.bin", [(0, data(1400 * KIB))])
    put("unwritten.bin", [(0, data(3 * KIB))])
END

if [ "$3" = ext2 ]; then
  new_fs "$fs" 8192 -t ext2 -b 1024 -N 128
  {
    echo "mkdir text"
    echo "mkdir blocks"
    echo "mkdir chain"
    for f in lf.txt crlf.txt noend.txt mixed.txt empty cuts.txt; do echo "write $src/$f text/$f"; done
    for f in binary.bin single.bin double.bin sparse.bin over4g.bin; do echo "write $src/$f blocks/$f"; done
    echo "symlink rel text/lf.txt"
    echo "symlink abs /text/crlf.txt"
    echo "symlink again rel"
    echo "symlink text/sibling noend.txt"
    echo "symlink text/back ../again"
    echo "symlink text/up ../blocks"
    echo "symlink dirlink /text"
    echo "symlink loopa loopb"
    echo "symlink loopb loopa"
    echo "symlink dangling /nowhere"
    echo "symlink text/gone ../blocks/nothing.bin"
    # c00 -> c01 -> ... -> c40 -> the file: 41 links from c00, 40 from c01.
    i=0
    while [ $i -lt 40 ]; do
      printf 'symlink chain/c%02d c%02d\n' $i $((i + 1))
      i=$((i + 1))
    done
    echo "symlink chain/c40 ../text/lf.txt"
    echo "mknod null c 1 3"
    echo "mknod fifo p"
    # Names that hold one and two spaces.
    echo "mkdir spaces"
    echo "write $src/lf.txt \"spaces/my letter.txt\""
    echo "write $src/noend.txt \"spaces/two  gaps.txt\""
  } > "$2/commands"
  fs_do "$fs" < "$2/commands"
else
  new_fs "$fs" 16384 -t ext4 -b 1024 -N 256
  {
    echo "write $src/depth0.bin depth0.bin"
    echo "write $src/hello.txt hello.txt"
    echo "write $src/sparse.bin sparse.bin"
    echo "write $src/unwritten.bin unwritten.bin"
    # Blocks 3-9 allocated but never written, over bytes that are not zero.
    echo "sif unwritten.bin size 11000"
    echo "fallocate unwritten.bin 3 9"
    # Free space cut into single blocks: every other block of fill.bin is
    # given back, and the next files' blocks go one to a gap.
    echo "write $src/fill.bin fill.bin"
    i=0
    while [ $i -lt 1400 ]; do
      echo "punch fill.bin $i $i"
      i=$((i + 2))
    done
    echo "write $src/depth1.bin depth1.bin"
    echo "write $src/depth2.bin depth2.bin"
    # Modification times a copy keeps: nanoseconds, a date past 2106 (the
    # epoch bits of the extra field) and one before 1970.
    echo "sif sparse.bin mtime @1700000000"
    echo "sif sparse.bin mtime_extra $((123456789 << 2))"
    echo "sif hello.txt mtime @2000000000"
    echo "sif hello.txt mtime_extra $(((500000000 << 2) | 1))"
    echo "sif depth0.bin mtime @-100"
    echo "sif depth0.bin mtime_extra 0"
  } > "$2/commands"
  fs_do "$fs" < "$2/commands"
  for b in 3 4 5 6 7 8 9; do echo "zap_block -f unwritten.bin -p 0x55 $b"; done | fs_do "$fs"
  depth() { debugfs -R "ex $1" "$fs" 2>/dev/null | awk 'NR > 1 { split($0, a, "/"); print a[2] + 0; exit }'; }
  for want in depth0.bin:0 depth1.bin:1 depth2.bin:2; do
    got=$(depth "${want%:*}")
    [ "$got" = "${want#*:}" ] || { echo "files.sh: ${want%:*} has extent depth $got" >&2; exit 1; }
  done
  debugfs -R "ex unwritten.bin" "$fs" 2>/dev/null | grep -q Uninit ||
    { echo "files.sh: unwritten.bin has no unwritten extent" >&2; exit 1; }
fi
disk_with "$1" "$fs"
