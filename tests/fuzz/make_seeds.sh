#!/bin/sh
# SPDX-License-Identifier: MIT
# Rebuilds the fuzzer's seed disks in tests/fuzz/seeds, and the smallest
# form of each hand-made input in tests/fuzz/regressions: small real
# volumes made by mke2fs and debugfs, each behind a one-sector MBR. The
# output is byte for byte reproducible (fixed time, UUID, hash seed and
# disk id), so a rebuild that changes a seed shows up in git.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
ARDENTINE_DISKS=$here/../e2e/disks
. "$ARDENTINE_DISKS/lib.sh"
out=$here/seeds
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixed="-U clear -E hash_seed=11111111-2222-3333-4444-555555555555"

# volume KIB MKE2FS_OPTIONS...: a new volume in $work/fs. mke2fs leaves the
# file short of the volume's end when the last blocks are unused.
volume() {
  kib=$1; shift
  new_fs "$work/fs" "$kib" "$@" $fixed >/dev/null
  truncate -s "${kib}k" "$work/fs"
}

# tiny_disk OUT FS_IMAGE START_SECTOR: the volume as partition 1, nothing after it.
tiny_disk() {
  sectors=$(( $(stat -c %s "$2") / 512 ))
  rm -f "$1"
  truncate -s $(( ($3 + sectors) * 512 )) "$1"
  printf 'label: dos\nlabel-id: 0x41524454\nstart=%s, size=%s, type=83\n' "$3" "$sectors" |
    sfdisk -q "$1" >/dev/null
  dd if="$2" of="$1" bs=512 seek="$3" conv=notrunc status=none
}

printf 'hello\n' > "$work/letter"
head -c 1024 /dev/zero | tr "\\0" x > "$work/block"  # zeros would be a hole
long=/usr/./share/../share/doc/../../lib/../share/./doc/../doc/./.  # 61 bytes: a slow link

# Files, directories, fast and slow links (relative, absolute, to a file,
# a cycle, a self-link), device nodes and deleted entries.
tree() {
  cat <<COMMANDS
mkdir usr
mkdir usr/lib
mkdir usr/share
mkdir usr/share/doc
mkdir lib
write $work/letter letter.txt
symlink docs /usr/share/doc
symlink far $long
symlink usr/lib2 ../lib
symlink usr/up ..
symlink loop1 loop2
symlink loop2 loop1
symlink self self
symlink tofile letter.txt
mknod disk b 3 0
mknod pipe p
mknod socket p
sif socket mode 0140644
write $work/letter gone1
write $work/letter usr/gone2
write $work/letter kept
rm gone1
rm usr/gone2
COMMANDS
}

# Revision 0, 1 KiB blocks, partition at sector 1 (not block-aligned on the disk).
volume 64 -r 0 -b 1024 -N 32
tree | fs_do "$work/fs"
tiny_disk "$out/tree-r0-1k.img" "$work/fs" 1

# What mke2fs -t ext2 makes today: revision 1, FILETYPE, 256-byte inodes, dir_index.
volume 128 -t ext2 -b 1024 -N 32
tree | fs_do "$work/fs"
tiny_disk "$out/tree-filetype-1k.img" "$work/fs" 2

# 4 KiB blocks: the descriptor table in block 1.
volume 256 -r 0 -b 4096 -N 32
tree | fs_do "$work/fs"
tiny_disk "$out/tree-r0-4k.img" "$work/fs" 8

# A directory past the 12 direct blocks (single-indirect), hard links to
# one inode, some deleted: the first entry of a block among them.
volume 64 -r 0 -b 1024 -N 16
{
  echo "mkdir many"
  echo "write $work/letter many/file"
  for i in $(seq 14); do echo "expand_dir many"; done  # ln does not grow a directory
  i=0
  while [ $i -lt 400 ]; do echo "ln many/file many/entry-with-a-long-name-$i"; i=$((i + 1)); done
  for i in 26 53 54 100 200 399; do echo "unlink many/entry-with-a-long-name-$i"; done
} | fs_do "$work/fs"
tiny_disk "$out/indirect-r0-1k.img" "$work/fs" 2

# Two block groups of 256 blocks: directories spread over them, so
# inodes past group 0 are read. A directory of 270 blocks, mostly empty,
# reaches past the single-indirect blocks into the double-indirect ones.
# debugfs mknod takes its name as it is: a character device whose name
# holds a slash lands in the root.
volume 384 -r 0 -b 1024 -g 256 -N 32
{
  printf 'mkdir a\nmkdir b\nmkdir c\nmkdir a/x\nmkdir b/y\nsymlink c/back ../a/x\nmkdir wide\n'
  for i in $(seq 270); do echo "expand_dir wide"; done
  echo "mknod wide/tty c 4 0"
} | fs_do "$work/fs"
tiny_disk "$out/groups-r0-1k.img" "$work/fs" 2

# Links at the size limits: 126 bytes (slow, followed), 127 (Link to long).
volume 64 -r 0 -b 1024 -N 16
l126=/$(printf 'x%.0s' $(seq 125))
l127=/$(printf 'y%.0s' $(seq 126))
printf 'symlink at126 %s\nsymlink at127 %s\n' "$l126" "$l127" | fs_do "$work/fs"
tiny_disk "$out/links-r0-1k.img" "$work/fs" 2

# ext4 as mke2fs makes it (64-bit descriptors, flex_bg, checksums), without
# the journal that would not fit. /frag grows into the holes left between
# one-block files, so its blocks are seven extents and need an index level.
volume 256 -t ext4 -b 1024 -N 64 -O ^has_journal
{
  tree
  echo "mkdir frag"
  echo "mkdir fill"
  for i in $(seq 14); do echo "write $work/block fill/f$i"; done
  for i in $(seq 2 2 14); do echo "rm fill/f$i"; done
  for i in $(seq 7); do echo "expand_dir frag"; done
  for i in $(seq 90); do echo "ln letter.txt frag/entry-with-a-long-name-$i"; done
} | fs_do "$work/fs"
tiny_disk "$out/tree-ext4-1k.img" "$work/fs" 2

# Descriptors in meta groups, over two groups.
volume 300 -t ext4 -b 1024 -g 256 -N 32 -O meta_bg,^resize_inode,^has_journal
printf 'mkdir a\nmkdir a/b\nsymlink a/b/up ../..\n' | fs_do "$work/fs"
tiny_disk "$out/metabg-ext4-1k.img" "$work/fs" 2

# A GPT disk: the Linux partition is entry 2, after a swap partition.
volume 64 -r 0 -b 1024 -N 16
printf 'mkdir d\nsymlink d/back ..\n' | fs_do "$work/fs"
sectors=$(( $(stat -c %s "$work/fs") / 512 ))
rm -f "$out/gpt-r0-1k.img"
truncate -s $(( (34 + 8 + sectors + 33) * 512 )) "$out/gpt-r0-1k.img"
cat <<TABLE | sfdisk -q "$out/gpt-r0-1k.img" >/dev/null
label: gpt
label-id: 11111111-2222-3333-4444-555555555555
first-lba: 34
start=34, size=8, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F, uuid=11111111-0000-0000-0000-000000000001
start=42, size=$sectors, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, uuid=11111111-0000-0000-0000-000000000002
TABLE
dd if="$work/fs" of="$out/gpt-r0-1k.img" bs=512 seek=42 conv=notrunc status=none

# Logical partitions: an extended partition whose chain holds a type-7
# sector, then the volume as hda6.
volume 64 -r 0 -b 1024 -N 16
printf 'mkdir d\n' | fs_do "$work/fs"
sectors=$(( $(stat -c %s "$work/fs") / 512 ))
rm -f "$out/logical-r0-1k.img"
truncate -s $(( (8 + sectors) * 512 )) "$out/logical-r0-1k.img"
cat <<TABLE | sfdisk -q "$out/logical-r0-1k.img" >/dev/null
label: dos
label-id: 0x41524454
start=2, size=$((6 + sectors)), type=5
start=3, size=1, type=7
start=8, size=$sectors, type=83
TABLE
dd if="$work/fs" of="$out/logical-r0-1k.img" bs=512 seek=8 conv=notrunc status=none

# The regressions: each volume made as small as resize2fs will force it,
# lost+found removed first to make room, holding only what the input is
# about.
regressions=$here/regressions
shrink() {
  resize2fs -f "$work/fs" "$1" >/dev/null 2>&1
}

# The root claims 0xFFFFFFF0 bytes and every block pointer (direct and
# indirect) names block 20, full of its own number: as entries, each is a
# free one of 20 bytes (inode 20 is past the volume's 16), so a scan goes
# on as far as it believes i_size.
volume 64 -r 0 -b 1024 -N 16
echo "rmdir lost+found" | fs_do "$work/fs"
shrink 21
{
  echo "sif <2> size 0xFFFFFFF0"
  for i in 0 1 2 3 4 5 6 7 8 9 10 11 IND DIND TIND; do echo "sif <2> block[$i] 20"; done
} | fs_do "$work/fs"
printf '\024\0\0\0%.0s' $(seq 256) | dd of="$work/fs" bs=1024 seek=20 conv=notrunc status=none
tiny_disk "$regressions/directory-of-4gib-from-one-block.img" "$work/fs" 1

# letter.txt, and a link to it, with its one block and then holes: to
# 16 GiB through indirect pointers, and to 4 TiB (2^32 blocks, all that an
# extent map of 1 KiB blocks reaches) through extents.
sparse() {
  printf 'rmdir lost+found\nwrite %s letter.txt\nsymlink tofile letter.txt\n' "$work/letter" | fs_do "$work/fs"
  shrink 11
  echo "sif letter.txt size $1" | fs_do "$work/fs"
}
volume 64 -t ext2 -b 1024 -N 16 -O ^resize_inode
sparse 0x400000000
tiny_disk "$regressions/type-of-a-16gib-indirect-sparse-file.img" "$work/fs" 2
volume 64 -t ext4 -b 1024 -N 16 -O ^has_journal,^resize_inode
sparse 0x40000000000
tiny_disk "$regressions/type-of-a-4tib-sparse-file.img" "$work/fs" 2

ls -l "$out" "$regressions"
