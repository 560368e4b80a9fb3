# SPDX-License-Identifier: MIT
# Partition tables, one case per variant, around one small revision-0
# volume with a directory /d.
fs=$2/fs.img
new_fs "$fs" 1024 -r 0 -b 1024 -N 32
fs_do "$fs" <<END
mkdir d
END
fs_sectors=2048
table() {  # table DISK_SECTORS SFDISK_LINES...: a disk with this table
  out=$1; sectors=$2; shift 2
  rm -f "$out"
  truncate -s $((sectors * 512)) "$out"
  printf '%s\n' "$@" | sfdisk -q --label dos "$out" >/dev/null
}
put_fs() { dd if="$fs" of="$1" bs=512 seek="$2" conv=notrunc status=none; }
case $3 in
  no-linux) table "$1" 8192 "start=2048, size=2048, type=7" ;;
  bad-signature) disk_with "$1" "$fs"; poke "$1" 510 0x55 0xAB ;;
  blank) truncate -s 4M "$1" ;;
  empty) : > "$1" ;;
  # A bare file system, no partition table: its own magic sits at byte 1080.
  bare) cp "$fs" "$1" ;;
  slots-2-and-4)
    table "$1" 16384 "start=2048, size=2048, type=7" "start=4096, size=2048, type=83" \
      "start=6144, size=2048, type=82" "start=8192, size=4096, type=83"
    put_fs "$1" 4096 ;;
  # Linux only in the extended partition, its first logical one (hda5).
  extended-only)
    table "$1" 16384 "start=2048, size=12288, type=5" "start=4096, size=2048, type=83"
    put_fs "$1" 4096 ;;
  # A chain of three records (at 4096, 8192, 12288): two logical partitions
  # of type 7, then Linux, hda7. The hostile ones break the chain before
  # Linux: the second record's link back to the first (a loop), or past
  # the extended partition; the third record without its signature.
  logical|ebr-loop|ebr-link-outside|ebr-no-signature)
    table "$1" 32768 "start=2048, size=2048, type=7" "start=4096, size=28000, type=5" \
      "start=6144, size=2048, type=7" "start=10240, size=2048, type=7" "start=14336, size=2048, type=83"
    put_fs "$1" 14336
    link=$((8192 * 512 + 446 + 16 + 8))
    case $3 in
      ebr-loop) poke "$1" $link 0 0 0 0 ;;
      ebr-link-outside) poke "$1" $link 0x60 0x6D 0 0 ;;  # 28000: the extended partition's size
      ebr-no-signature) poke "$1" $((12288 * 512 + 510)) 0 0 ;;
    esac ;;
  # A partition of three sectors: 0.00 Mo, and no file system fits.
  three-sectors) table "$1" 8192 "start=2048, size=3, type=83" ;;
  # The table claims 8,388,608 sectors (4096.00 Mo) on a small disk.
  claims-4-gib)
    disk_with "$1" "$fs"
    poke "$1" $((446 + 12)) 0 0 0x80 0 ;;
  # The partition starts past cylinder 1023 of a 16-head, 63-sector disk.
  past-cylinder-1023)
    start=$((1030 * 16 * 63))
    truncate -s $(( (start + fs_sectors + 2048) * 512 )) "$1"
    echo "start=$start, size=$fs_sectors, type=83" | sfdisk -q --label dos "$1" >/dev/null
    put_fs "$1" "$start" ;;
  # The partition starts at 9 GiB, past what any CHS geometry reaches.
  past-8-gib)
    start=$((9 * 1024 * 1024 * 2))
    truncate -s $(( (start + fs_sectors + 2048) * 512 )) "$1"
    echo "start=$start, size=$fs_sectors, type=83" | sfdisk -q --label dos "$1" >/dev/null
    put_fs "$1" "$start" ;;
  *) echo "unknown variant $3" >&2; exit 1 ;;
esac
