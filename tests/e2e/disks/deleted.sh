# SPDX-License-Identifier: MIT
# Deleted entries: /d holds 30 entries of 100-byte names, nine to a 1 KiB
# block after "." and ".."; f10 opens the second block and is removed
# (its slot stays with inode 0), and f05 is removed from the middle of the
# first (its space joins the entry before it).
fs=$2/fs.img
new_fs "$fs" 1024 -r 0 -b 1024 -N 64
printf 'x\n' > "$2/x.txt"
{
  echo "mkdir d"
  echo "write $2/x.txt file"
  for i in 1 2 3 4; do echo "expand_dir d"; done
  for i in $(seq 1 30); do printf 'ln file d/f%02d%097d\n' "$i" 0; done
  printf 'unlink d/f10%097d\n' 0
  printf 'unlink d/f05%097d\n' 0
  printf 'unlink d/f30%097d\n' 0
} > "$2/commands"
fs_do "$fs" < "$2/commands"
disk_with "$1" "$fs"
