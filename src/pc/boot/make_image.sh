#!/bin/sh
# SPDX-License-Identifier: MIT
# The boot images of a .COM: the loader with the program inside it, as a
# 1.44 MB floppy image, and an El Torito CD (no emulation) whose boot file
# is that floppy image. The CD holds the .COM as a plain file as well.
# Usage: make_image.sh NASM XORRISO LOADER.asm PROGRAM.COM OUT.IMG OUT.iso
set -eu
nasm=$1 xorriso=$2 loader=$3 com=$4 img=$5 iso=$6
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$nasm" -f bin -w+all -I "$(dirname "$loader")/" -DCOM="\"$(realpath "$com")\"" -o "$dir/ARDENTIN.IMG" "$loader"
truncate -s 1474560 "$dir/ARDENTIN.IMG"
cp "$com" "$dir/ARDENTIN.COM"
# -boot-load-size 4: the BIOS loads one CD sector, and the loader reads
# the rest itself at the LBA the boot info table gives (some BIOSes load
# no more than that).
"$xorriso" -as mkisofs -quiet -V ARDENTINE -o "$iso.partial" -b ARDENTIN.IMG -no-emul-boot \
  -boot-load-size 4 -boot-info-table "$dir" 2>"$dir/log" || { cat "$dir/log" >&2; exit 1; }
cp "$dir/ARDENTIN.IMG" "$img"
mv "$iso.partial" "$iso"
