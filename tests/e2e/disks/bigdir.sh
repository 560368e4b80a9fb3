# SPDX-License-Identifier: MIT
# Directories that reach past the direct blocks: /single needs the
# single-indirect block, /double the double-indirect one (1 KiB blocks).
# Entries are hard links to one file, which is quick to make.
fs=$2/fs.img
new_fs "$fs" 2048 -r 0 -b 1024 -N 64
printf 'x\n' > "$2/x.txt"
{
  echo "mkdir single"
  echo "mkdir double"
  echo "write $2/x.txt file"
  # ln does not grow a directory: give each its blocks first.
  for i in $(seq 1 17); do echo "expand_dir single"; done
  for i in $(seq 1 280); do echo "expand_dir double"; done
  for i in $(seq 1 250); do printf 'ln file single/s%03d%057d\n' "$i" 0; done
  for i in $(seq 1 1100); do printf 'ln file double/d%04d%0195d\n' "$i" 0; done
} > "$2/commands"
fs_do "$fs" < "$2/commands"
disk_with "$1" "$fs"
