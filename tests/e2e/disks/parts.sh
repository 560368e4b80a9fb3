# SPDX-License-Identifier: MIT
# Disks of several partitions, for choosing one and for the listing.
# Variants:
#   dos     hda1 ext4 "root"; hda2 swap (no file system); hda3 extended,
#           holding hda5 ext3 "home", hda6 an ext2 "dual boot" of type 7,
#           hda7 an ext4 this program refuses (inline_data), hda8 type 83
#           and nothing in it; entry 4 empty
#   stick   one ext2 partition "stick", with a file /stick.txt
#   chain   100 logical partitions of one sector each, then Linux (hda105)
small() {  # small FS KIB MKE2FS_OPTIONS...: a volume with /d and a file
  out=$1; kib=$2; shift 2
  new_fs "$out" "$kib" "$@"

  fs_do "$out" <<END
mkdir d
END
}
put() { dd if="$2" of="$1" bs=512 seek="$3" conv=notrunc status=none; }
case $3 in
  dos)
    small "$2/root.img" 2048 -t ext4 -L root -b 1024 -N 32
    small "$2/home.img" 4096 -t ext3 -L home -b 1024 -N 32
    small "$2/dual.img" 1024 -r 1 -L "dual boot" -b 1024 -N 32
    new_fs "$2/inline.img" 2048 -t ext4 -O inline_data -b 1024 -N 32
    rm -f "$1"
    truncate -s 32M "$1"
    printf '%s\n' "label: dos" "label-id: 0x12345678" "start=2048, size=4096, type=83" "start=6144, size=2048, type=82" \
      "start=8192, size=40000, type=5" \
      "start=10240, size=8192, type=83" "start=20480, size=2048, type=7" \
      "start=24576, size=4096, type=83" "start=30720, size=2048, type=83" |
      sfdisk -q "$1" >/dev/null
    put "$1" "$2/root.img" 2048
    put "$1" "$2/home.img" 10240
    put "$1" "$2/dual.img" 20480
    put "$1" "$2/inline.img" 24576 ;;
  stick)
    new_fs "$2/stick.img" 2048 -r 1 -L stick -b 1024 -N 32
    printf 'from the stick\n' > "$2/stick.txt"
    fs_do "$2/stick.img" <<END
write $2/stick.txt stick.txt
END
    rm -f "$1"
    truncate -s 4M "$1"
    printf '%s\n' "label: dos" "label-id: 0x87654321" "start=2048, size=4096, type=83" | sfdisk -q "$1" >/dev/null
    put "$1" "$2/stick.img" 2048 ;;
  # Crafted: sfdisk makes no more than 60. The extended partition at
  # 2048; record k at 2048 + 2k holds a type-7 sector right after it and
  # links to record k + 1; record 100 holds Linux at 4096.
  chain)
    small "$2/fs.img" 1024 -r 0 -b 1024 -N 32
    rm -f "$1"
    truncate -s 8M "$1"
    printf '%s\n' "label: dos" "label-id: 0x0badcafe" "start=2048, size=14000, type=5" | sfdisk -q "$1" >/dev/null
    python3 - "$1" <<'END'
import struct, sys
with open(sys.argv[1], "r+b") as disk:
    def record(at, first, link):
        disk.seek(at * 512 + 446)
        disk.write(first + link + bytes(32) + b"\x55\xaa")
    def entry(kind, start, size):
        return struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", kind, b"\xfe\xff\xff", start, size)
    for k in range(100):
        record(2048 + 2 * k, entry(7, 1, 1), entry(5, 2 * (k + 1), 2))
    record(2248, entry(0x83, 4096 - 2248, 2048), bytes(16))
END
    put "$1" "$2/fs.img" 4096 ;;
  *) echo "unknown variant $3" >&2; exit 1 ;;
esac
