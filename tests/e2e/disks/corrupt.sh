# SPDX-License-Identifier: MIT
# A small revision-0 volume (1 KiB blocks) damaged in one way per variant,
# by patching bytes of the finished disk. The volume starts at byte 1 MiB.
fs=$2/fs.img
new_fs "$fs" 1024 -r 0 -b 1024 -N 32
printf 'x\n' > "$2/x.txt"
fs_do "$fs" <<END
mkdir d
write $2/x.txt d/first
write $2/x.txt d/second
write $2/x.txt d/third
END
dir_block=$(debugfs -R "blocks /d" "$fs" 2>/dev/null | awk '{print $1}')
dir_inode=$(debugfs -R "stat /d" "$fs" 2>/dev/null | awk '/^Inode:/ {print $2}')
disk_with "$1" "$fs"
sb=$((2048 * 512 + 1024))
dir=$((2048 * 512 + dir_block * 1024))
# In group 0, whose inode table block the descriptor names.
table=$(od -An -tu4 -j $((2048 * 512 + 2048 + 8)) -N4 "$1" | tr -d ' ')
dir_inode_at=$((2048 * 512 + table * 1024 + (dir_inode - 1) * 128))
le32() { poke "$1" "$2" $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)); }
blocks=$(od -An -tu4 -j $((sb + 4)) -N4 "$1" | tr -d ' ')
case $3 in
  magic) poke "$1" $((sb + 56)) 0x54 0xEF ;;
  log-block-size) le32 "$1" $((sb + 24)) 7 ;;
  no-blocks-per-group) le32 "$1" $((sb + 32)) 0 ;;
  no-inodes-per-group) le32 "$1" $((sb + 40)) 0 ;;
  no-inodes) le32 "$1" $((sb + 0)) 0 ;;
  first-data-block) le32 "$1" $((sb + 20)) "$blocks" ;;
  too-many-inodes) le32 "$1" $((sb + 0)) 33 ;;
  rev1-inode-size) le32 "$1" $((sb + 76)) 1; poke "$1" $((sb + 88)) 100 0 ;;
  # A revision-1 superblock with these incompatible feature bits.
  incompat-*) le32 "$1" $((sb + 76)) 1; poke "$1" $((sb + 88)) 128 0; le32 "$1" $((sb + 96)) "${3#incompat-}" ;;
  # The root inode is beyond the count: the first read of it is refused.
  one-inode) le32 "$1" $((sb + 0)) 1 ;;
  # A group count whose descriptor table cannot fit in the partition.
  huge-group-count) le32 "$1" $((sb + 4)) 0xFFFFFFF0; le32 "$1" $((sb + 32)) 1 ;;
  # "first" (the third entry of /d) gets a name length of 256 + 5.
  long-name) poke "$1" $((dir + 24 + 7)) 1 ;;
  # "second" gets rec_len 0: the scan stops after "first".
  zero-rec-len) poke "$1" $((dir + 24 + 16 + 4)) 0 0 ;;
  # "second" claims to run past i_size.
  rec-len-past-size) poke "$1" $((dir + 24 + 16 + 4)) 0x00 0x08 ;;
  # The directory's only block pointer names no block of the volume.
  block-out-of-volume) le32 "$1" $((dir_inode_at + 40)) 0x7FFFFFFF ;;
  # The directory's size claims a second block whose pointer is 0.
  hole) le32 "$1" $((dir_inode_at + 4)) 2048 ;;
  # /d claims 80 KiB, but the volume (past-volume: its block count) or the
  # partition (past-partition: its size in the table) ends at 64 KiB. After
  # its first block, /d's blocks all name block 60, one free entry (the
  # later ones through the single-indirect block 61), except logical block
  # 64, the first past 64 KiB: block 62, an entry "beyond". A scan that
  # believes i_size past the end lists it.
  past-volume|past-partition)
    if [ "$3" = past-volume ]; then le32 "$1" $((sb + 4)) 64; else le32 "$1" $((446 + 12)) 128; fi
    base=$((2048 * 512))
    poke "$1" $((base + 60 * 1024 + 4)) 0x00 0x04
    i=0
    while [ $i -lt 52 ]; do le32 "$1" $((base + 61 * 1024 + i * 4)) 60; i=$((i + 1)); done
    le32 "$1" $((base + 61 * 1024 + 52 * 4)) 62
    le32 "$1" $((base + 62 * 1024)) "$dir_inode"
    poke "$1" $((base + 62 * 1024 + 4)) 0x00 0x04 6 0
    printf beyond | dd of="$1" bs=1 seek=$((base + 62 * 1024 + 8)) conv=notrunc status=none
    le32 "$1" $((dir_inode_at + 4)) $((80 * 1024))
    i=1
    while [ $i -lt 12 ]; do le32 "$1" $((dir_inode_at + 40 + i * 4)) 60; i=$((i + 1)); done
    le32 "$1" $((dir_inode_at + 40 + 12 * 4)) 61 ;;
  *) echo "unknown variant $3" >&2; exit 1 ;;
esac
