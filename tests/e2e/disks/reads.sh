# SPDX-License-Identifier: MIT
# Disks for the BIOS read counts.
#   dirs:   revision 0, 1 KiB blocks; /big needs the double-indirect block
#           (820 names of 250 bytes, three to a block) and has deleted
#           entries; /a/b is a two-level path.
#   groups: 1,094 block groups, so the descriptor table takes two requests.
fs=$2/fs.img
case $3 in
dirs)
  tree=$2/tree
  rm -rf "$tree"
  mkdir -p "$tree/big" "$tree/a/b"
  long=$(printf '%0246d' 0)
  i=0
  while [ $i -lt 820 ]; do
    : > "$tree/big/$(printf 'n%03d' $i)$long"
    i=$((i + 1))
  done
  echo hello > "$tree/hello.txt"
  new_fs "$fs" 4096 -r 0 -b 1024 -N 1024 -d "$tree"
  # deleted entries: inode 0 at a block start, or merged into the one before
  printf 'rm big/n%03d%s\n' 0 "$long" 1 "$long" 100 "$long" 500 "$long" 819 "$long" | fs_do "$fs"
  disk_with "$1" "$fs"
  ;;
groups)
  new_fs "$fs" 280000 -t ext2 -O ^meta_bg,^resize_inode -b 1024 -g 256 -N 9000
  # as disk_with does, but sparse: the volume is mostly empty
  sectors=$(( $(stat -c %s "$fs") / 512 ))
  rm -f "$1"
  truncate -s $(( (2048 + sectors + 2048) * 512 )) "$1"
  echo "start=2048, size=$sectors, type=83" | sfdisk -q --label dos "$1" >/dev/null
  dd if="$fs" of="$1" bs=4k seek=256 conv=notrunc,sparse status=none
  ;;
*) echo "reads.sh: unknown variant $3" >&2; exit 1 ;;
esac
