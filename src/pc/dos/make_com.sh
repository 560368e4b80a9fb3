#!/bin/sh
# SPDX-License-Identifier: MIT
# Turns the linked ELF into the flat .COM file, refuses code that would
# address memory through 16-bit registers (gcc's -m16 output can, for
# string instructions, and that breaks above 64 KiB), and prints the
# figures of the program's memory.
# Usage: make_com.sh OBJCOPY OBJDUMP NM PROGRAM.elf OUT.COM flat|segment|tool
set -eu
objcopy=$1 objdump=$2 nm=$3 elf=$4 com=$5 heap=$6

"$objcopy" -O binary "$elf" "$com"

# AT&T operands such as (%si), (%bx,%di), or instructions whose address
# size picks CX/SI/DI implicitly. And EBP set to anything but the stack
# pointer: addresses based on it go through SS, whose limit stays 64 KiB,
# so it must never hold a pointer into the heap.
bad=$("$objdump" -d -Mi8086 --no-show-raw-insn -j .text "$elf" |
  awk -F'\t' 'NF >= 2 && ($2 ~ /\(%(bx|bp|si|di)[,)]|,%(si|di)\)/ ||
                          $2 ~ /^(rep[a-z]* )?(movs|stos|lods|cmps|scas|ins|outs)[bwl]? *$/ ||
                          $2 ~ /^(loop|jcxz|xlat)/ ||
                          ($2 ~ /,%e?bp$/ && $2 !~ /^mov +%esp,%ebp$/) || $2 ~ /^xchg.*%e?bp/)' || true)
if [ -n "$bad" ]; then
  echo "$com: 16-bit addressing, or EBP not the frame pointer, in the code:" >&2
  echo "$bad" >&2
  rm -f "$com"
  exit 1
fi

symbol() { "$nm" "$elf" | awk -v name="$1" '$3 == name { print $1 }'; }
image_end=$((0x$(symbol __image_end)))
stack_top=$((0x$(symbol __stack_top)))
bss_end=$((0x$(symbol __bss_end)))
size=$(stat -c %s "$com")
code_end=$(symbol __code_end)
echo "$com: $size bytes; with bss and a $((stack_top - bss_end))-byte stack it takes $image_end bytes from the PSP on" \
  "${code_end:+(data), and $((0x${code_end:-0})) bytes of code in the segment above}"
if [ "$heap" = tool ]; then
  :
elif [ "$heap" = flat ]; then
  # DOSBox 0.74 loads a .COM at segment 0x193 (measured): 648,912 bytes up
  # to 0xA000. With XMS, 32 KiB of it become the BIOS's bounce buffer.
  program_end=$((0x$(symbol __program_end)))
  [ "$program_end" -gt "$image_end" ] || program_end=$image_end
  conventional=$((648912 - program_end))
  echo "  free heap: all conventional memory above that, $conventional bytes under DOSBox without XMS;" \
       "with XMS $((conventional - 32768)) bytes and the largest free XMS block" \
       "(15,296 KiB at DOSBox's memsize=16, 63,424 KiB at memsize=64);" \
       "$((65536 - image_end)) bytes in virtual-8086 mode (heap kept in the segment)"
else
  echo "  free heap: $((65536 - image_end)) bytes, kept in the segment (ARDENTINE_DOS_SEGMENT_HEAP)"
fi
