# SPDX-License-Identifier: MIT
# 130 nested directories named "a", with a marker file at the bottom and
# another at depth 100.
fs=$2/fs.img
new_fs "$fs" 2048 -r 0 -b 1024 -N 256
printf 'x\n' > "$2/x.txt"
{
  path="a"
  for i in $(seq 1 130); do
    echo "mkdir $path"
    if [ "$i" = 100 ]; then echo "write $2/x.txt $path/depth-100"; fi
    if [ "$i" = 130 ]; then echo "write $2/x.txt $path/bottom"; fi
    path="$path/a"
  done
} > "$2/commands"
fs_do "$fs" < "$2/commands"
disk_with "$1" "$fs"
