# SPDX-License-Identifier: MIT
# Disks that meet the edges of a BIOS's geometry.
case $3 in
  # 6,144 sectors, the partition running to the last one: at 16 heads x 63
  # sectors that is 6 whole cylinders and 96 sectors of a 7th, and at 6
  # sectors a cylinder exactly 1,024 cylinders. The block of /late is the
  # volume's last, so it lies in that partial cylinder and in cylinder 1023.
  partial-cylinder)
    fs=$2/fs.img
    new_fs "$fs" 2048 -r 0 -b 1024 -N 32
    printf 'written late\n' > "$2/note.txt"
    fs_do "$fs" <<END
mkdir late
write $2/note.txt late/note.txt
END
    old=$(debugfs -R "bmap late 0" "$fs" 2>/dev/null)
    last=2047
    dd if="$fs" of="$fs" bs=1024 skip="$old" seek="$last" count=1 conv=notrunc status=none
    fs_do "$fs" <<END
sif late block[0] $last
freeb $old
setb $last
END
    rm -f "$1"
    truncate -s $((6144 * 512)) "$1"
    echo "start=2048, size=4096, type=83" | sfdisk -q --label dos "$1" >/dev/null
    dd if="$fs" of="$1" bs=512 seek=2048 conv=notrunc status=none ;;
  *) echo "unknown variant $3" >&2; exit 1 ;;
esac
