# SPDX-License-Identifier: MIT
# A bare file system image, no partition table. Variant: the block size in
# KiB (1, 2, 4 or 64), and "odd" for a 1 KiB-block volume whose file ends
# mid-sector.
kib=${3:-1}
size=3000
if [ "$kib" = odd ]; then kib=1; size=3001; fi
new_fs "$1" "$size" -r 0 -b $((kib * 1024)) -N 64
if [ "$size" = 3001 ]; then printf 'tail' >> "$1"; fi
fs_do "$1" <<END
mkdir usr
mkdir usr/lib
symlink lib usr/lib
END
