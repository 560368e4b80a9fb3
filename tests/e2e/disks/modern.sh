# SPDX-License-Identifier: MIT
# Volumes of later revisions. Variants:
#   rev1-128, rev1-256  revision 1 without any feature, 128- or 256-byte inodes
#   ext2                what mke2fs -t ext2 makes by default (file types in entries, ...)
#   ext3                an ext3 volume with a journal and an indexed directory
#   ext4                an ext4 volume (extents): refused
#   blocks-64k          revision 0 with 64 KiB blocks
fs=$2/fs.img
case $3 in
  rev1-128) new_fs "$fs" 4096 -r 1 -O none -I 128 -b 1024 ;;
  rev1-256) new_fs "$fs" 4096 -r 1 -O none -I 256 -b 1024 ;;
  ext2) new_fs "$fs" 4096 -t ext2 -b 1024 ;;
  ext3) new_fs "$fs" 8192 -t ext3 -b 1024 ;;
  ext4) new_fs "$fs" 8192 -t ext4 ;;
  blocks-64k) new_fs "$fs" 16384 -r 0 -b 65536 ;;
esac
{
  common_tree "$2"
} > "$2/commands"
fs_do "$fs" < "$2/commands"
# Indexes every directory of two blocks or more, as a kernel would.
if [ "$3" = ext3 ]; then e2fsck -fyD "$fs" >/dev/null 2>&1 || [ $? -le 2 ]; fi
disk_with "$1" "$fs"
