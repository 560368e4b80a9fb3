# SPDX-License-Identifier: MIT
# GPT disks around one small revision-0 volume with a directory /d.
# Variants:
#   entry-1          the Linux partition alone
#   entry-3          after an EFI system and a swap partition: /dev/hda3
#   root-type        a swap partition, then a root (x86-64) partition
#   past-2-tib       the Linux partition starts past 2 TiB of a sparse disk
#   none             only a swap partition
#   bad-header-crc   one byte of the header changed after its CRC was made
#   bad-array-crc    one byte of a partition entry changed
#   huge             the Linux partition runs to the end of a sparse 3 TiB disk
#   hybrid           the boot record also has a Linux entry: it wins (/dev/hda3)
fs=$2/fs.img
new_fs "$fs" 1024 -r 0 -b 1024 -N 32
fs_do "$fs" <<END
mkdir d
END
linux=0FC63DAF-8483-4772-8E79-3D69D8477DE4
efi=C12A7328-F81F-11D2-BA4B-00A0C93EC93B
swap=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F
root=4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709
gpt() {  # gpt DISK_BYTES SFDISK_LINES...
  out=$1; bytes=$2; shift 2
  rm -f "$out"
  truncate -s "$bytes" "$out"
  { echo "label: gpt"; echo "label-id: 11111111-2222-3333-4444-555555555555"; printf '%s\n' "$@"; } |
    sfdisk -q "$out" >/dev/null
}
put_fs() { dd if="$fs" of="$1" bs=512 seek="$2" conv=notrunc status=none; }
case $3 in
  entry-1) gpt "$1" 8M "start=2048, size=2048, type=$linux"; put_fs "$1" 2048 ;;
  entry-3)
    gpt "$1" 8M "start=2048, size=2048, type=$efi" "start=4096, size=2048, type=$swap" \
      "start=6144, size=2048, type=$linux"
    put_fs "$1" 6144 ;;
  root-type)
    gpt "$1" 8M "start=2048, size=2048, type=$swap" "start=4096, size=2048, type=$root"
    put_fs "$1" 4096 ;;
  past-2-tib)
    start=$((5 * 1024 * 1024 * 1024))  # sectors: 2.5 TiB
    gpt "$1" 3T "start=2048, size=2048, type=$efi" "start=$start, size=2048, type=$linux"
    put_fs "$1" "$start" ;;
  none) gpt "$1" 8M "start=2048, size=2048, type=$swap" ;;
  bad-header-crc) gpt "$1" 8M "start=2048, size=2048, type=$linux"; put_fs "$1" 2048; poke "$1" $((512 + 60)) 0x99 ;;
  bad-array-crc) gpt "$1" 8M "start=2048, size=2048, type=$linux"; put_fs "$1" 2048; poke "$1" $((1024 + 56)) 0x41 ;;
  hybrid)
    gpt "$1" 8M "start=2048, size=2048, type=$efi" "start=4096, size=2048, type=$linux"
    put_fs "$1" 4096
    # Boot record entry 3: type 0x83, LBA 4096, 2048 sectors.
    poke "$1" $((446 + 32 + 4)) 0x83
    poke "$1" $((446 + 32 + 8)) 0x00 0x10 0 0 0x00 0x08 0 0 ;;
  huge) gpt "$1" 3T "start=2048, type=$linux"; put_fs "$1" 2048 ;;
  *) echo "unknown variant $3" >&2; exit 1 ;;
esac
