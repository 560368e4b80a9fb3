# SPDX-License-Identifier: MIT
# A directory of 2,000 entries (plus . and ..): one small file under 2,000
# names, so loading the directory takes about half a megabyte of DirNodes,
# and its 40 blocks run through the single-indirect block.
fs=$2/fs.img
printf 'one file, many names\n' > "$2/seed"
new_fs "$fs" 4096 -r 0 -b 1024 -N 64
{
  echo "mkdir big"
  echo "write $2/seed big/seed"
  # debugfs's ln never grows a directory: give it the blocks first.
  i=1
  while [ $i -le 40 ]; do echo "expand_dir big"; i=$((i + 1)); done
  i=1
  while [ $i -le 2000 ]; do printf 'ln big/seed big/entry%04d\n' $i; i=$((i + 1)); done
  echo "unlink big/seed"
  echo "sif big/entry0001 links_count 2000"
} > "$2/commands"
fs_do "$fs" < "$2/commands"
entries=$(debugfs -R "ls big" "$fs" 2>/dev/null | grep -o 'entry[0-9]*' | wc -l)
[ "$entries" -eq 2000 ] || { echo "dir2000: $entries entries, want 2000" >&2; exit 1; }
disk_with "$1" "$fs"
