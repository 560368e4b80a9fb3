#!/bin/sh
# Compiles every core file as the DOS build does and checks that the core
# needs nothing from the outside but the machine interface and the four
# memory routines: no libstdc++, no libgcc helpers (64-bit division above all).
set -eu
root=$1; out=$2; shift 2
mkdir -p "$out"
rm -f "$out"/*.o
for source in "$@"; do
  name=$(echo "$source" | tr / _)
  g++ -std=c++20 -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti \
      -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables -nostdlib \
      -Wall -Wextra -Werror -I"$root/src" -c "$root/$source" -o "$out/$name.o"
done
nm "$out"/*.o | awk '$1 != "U" && NF == 3 {print $3}' | sort -u > "$out/defined"
nm -u "$out"/*.o | awk 'NF >= 1 && $1 == "U" {print $2}' | sort -u > "$out/undefined"
allowed='Int13 ConsoleWrite ConsoleFlush ConsoleReadLine ExitProgram AllocateBlock ReleaseBlock memcpy memset memmove memcmp'
status=0
# Only headers that a freestanding C++ library offers.
hosted=$(cd "$root" && grep -rhoE '#include <[^>]*>' src/disk src/ext2 src/shell src/pc/machine.h |
  sed 's/#include //' | sort -u | grep -vxE '<(cstdint|cstddef|array|span|type_traits)>' || true)
if [ -n "$hosted" ]; then
  echo "core includes hosted headers: $hosted"
  status=1
fi
for symbol in $(comm -23 "$out/undefined" "$out/defined"); do
  plain=$(echo "$symbol" | c++filt | sed 's/(.*//')
  case " $allowed " in
    *" $plain "*) ;;
    *) echo "core needs an outside symbol: $symbol ($plain)"; status=1 ;;
  esac
done
[ $status -eq 0 ] && echo "freestanding core: $# files, outside symbols only from the machine interface"
exit $status
