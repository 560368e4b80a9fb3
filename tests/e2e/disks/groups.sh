# SPDX-License-Identifier: MIT
# Several block groups with few inodes each, so that listed inodes and a
# directory live in later groups. Variant: the block size in KiB (2 or 4).
kib=${3:-2}
fs=$2/fs.img
new_fs "$fs" $((kib * 8192)) -r 0 -b $((kib * 1024)) -g 2048 -N 64
printf 'some bytes\n' > "$2/f.txt"
{
  for i in $(seq 1 40); do echo "write $2/f.txt file$i"; done
  echo "mkdir far"
  for i in $(seq 1 5); do echo "write $2/f.txt far/inner$i"; done
  echo "symlink far/back /"
} > "$2/commands"
fs_do "$fs" < "$2/commands"
disk_with "$1" "$fs"
