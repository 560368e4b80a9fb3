# SPDX-License-Identifier: MIT
# Volumes as today's tools make them. Variants:
#   1k, 4k          mke2fs -t ext4 with 1 KiB or 4 KiB blocks (64-bit descriptors)
#   4k-no64         the same without the 64-bit feature (32-byte descriptors)
#   meta-bg         descriptors spread over meta groups (64 groups, 16 to a meta
#                   group, 4 inodes each: /many reaches the last meta groups)
#   recover         ext3 whose journal is marked as needing recovery
#   deep            a directory whose extent tree is two levels deep (1 KiB blocks)
#   bigalloc-1k     bigalloc, 1 KiB blocks in 16 KiB clusters: s_first_data_block
#                   is 0, yet the descriptors follow the superblock's block (2)
#   bigalloc-meta-bg  the same with meta_bg: 32 groups of 4,096 blocks, 16 to a
#                   meta group, 8 inodes each (/many reaches the second)
fs=$2/fs.img
case $3 in
  1k) new_fs "$fs" 8192 -t ext4 -b 1024 ;;
  4k) new_fs "$fs" 32768 -t ext4 -b 4096 ;;
  4k-no64) new_fs "$fs" 32768 -t ext4 -b 4096 -O ^64bit ;;
  meta-bg) new_fs "$fs" 65536 -t ext4 -b 1024 -g 1024 -N 256 -O meta_bg,^resize_inode ;;
  recover) new_fs "$fs" 8192 -t ext3 -b 1024 ;;
  deep) new_fs "$fs" 8192 -t ext4 -b 1024 -N 2048 ;;
  bigalloc-1k) new_fs "$fs" 16384 -t ext4 -b 1024 -O bigalloc -C 16384 ;;
  bigalloc-meta-bg) new_fs "$fs" 131072 -t ext4 -b 1024 -O bigalloc,meta_bg,^resize_inode -C 16384 -g 256 -N 256 ;;
  *) echo "unknown variant $3" >&2; exit 1 ;;
esac
head -c 1024 /dev/zero > "$2/block.bin"
{
  common_tree "$2"
  if [ "$3" = deep ]; then
    # Each new directory block is cut off from the last by a file's block,
    # so every block is an extent of its own: 350 extents need two levels.
    echo "mkdir frag"
    echo "mkdir fill"
    for i in $(seq 1 350); do
      echo "expand_dir frag"
      echo "write $2/block.bin fill/f$i"
    done
    for i in $(seq 1 1400); do printf 'ln usr/lib/libc.txt frag/d%04d%0195d\n' "$i" 0; done
  fi
} > "$2/commands"
fs_do "$fs" < "$2/commands"
if [ "$3" = recover ]; then echo "feature needs_recovery" | fs_do "$fs"; fi
disk_with "$1" "$fs"
