# SPDX-License-Identifier: MIT
# Directories too big for conventional memory: /big has 10,000 entries
# (plus . and ..), about 2.7 MB of DirNodes; /mid has 4,000, about 1.1 MB,
# more than conventional memory but well within a megabyte of extended
# memory on top of it. Each is one small file under many names.
fs=$2/fs.img
printf 'one file, many names\n' > "$2/seed"
new_fs "$fs" 8192 -r 0 -b 1024 -N 64
# fill DIRECTORY COUNT BLOCKS: COUNT names for one file, in BLOCKS blocks.
fill() {
  echo "mkdir $1"
  echo "write $2/seed $1/seed"
  # debugfs's ln never grows a directory: give it the blocks first.
  i=1
  while [ $i -le "$4" ]; do echo "expand_dir $1"; i=$((i + 1)); done
  i=1
  while [ $i -le "$3" ]; do printf 'ln %s/seed %s/entry%05d\n' "$1" "$1" $i; i=$((i + 1)); done
  echo "unlink $1/seed"
  echo "sif $1/entry00001 links_count $3"
}
{
  fill big "$2" 10000 200
  fill mid "$2" 4000 80
} > "$2/commands"
fs_do "$fs" < "$2/commands"
for dir in big:10000 mid:4000; do
  entries=$(debugfs -R "ls ${dir%:*}" "$fs" 2>/dev/null | grep -o 'entry[0-9]*' | wc -l)
  [ "$entries" -eq "${dir#*:}" ] || { echo "dir10000: ${dir%:*} has $entries entries, want ${dir#*:}" >&2; exit 1; }
done
e2fsck -fn "$fs" >/dev/null 2>&1 || { e2fsck -fn "$fs" >&2; exit 1; }
disk_with "$1" "$fs"
