#!/bin/sh
# SPDX-License-Identifier: MIT
# Compiles every core file as the DOS build does and checks that the core
# needs nothing from the outside but the machine interface and the five
# memory routines: no libstdc++, no libgcc helpers (64-bit division above
# all). Then checks the layers: no file includes a header of a layer above
# its own.
#   check_freestanding.sh ROOT OUT DOS_FLAGS... -- CORE_SOURCES...
set -eu
root=$1; out=$2; shift 2
flags=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do flags="$flags $1"; shift; done
[ $# -gt 0 ] || { echo "usage: $0 ROOT OUT DOS_FLAGS... -- SOURCES..."; exit 2; }
shift
mkdir -p "$out"
rm -f "$out"/*.o
for source in "$@"; do
  name=$(echo "$source" | tr / _)
  # -fno-lto: object code rather than the build's IR, for nm to read.
  # shellcheck disable=SC2086  # the flags are words
  g++ -std=c++20 $flags -fno-lto -Wall -Wextra -Werror -I"$root/src" -c "$root/$source" -o "$out/$name.o"
done
nm "$out"/*.o | awk '$1 != "U" && NF == 3 {print $3}' | sort -u > "$out/defined"
nm -u "$out"/*.o | awk 'NF >= 1 && $1 == "U" {print $2}' | sort -u > "$out/undefined"
# The calls the core may make: every function src/pc/machine.h declares at
# file scope, each declaration on a line of its own, and the five memory
# routines.
calls=$(sed -n 's/^[A-Za-z[][^(]*[^A-Za-z0-9_(]\([A-Za-z_][A-Za-z0-9_]*\)(.*);$/\1/p' "$root/src/pc/machine.h")
allowed=$(echo $calls memcpy memset memmove memcmp memchr)  # one line, words between single spaces
status=0
# Only headers that a freestanding C++ library offers.
hosted=$(cd "$root" && grep -rhoE '#include <[^>]*>' src/base src/disk src/ext2 src/shell src/pc/machine.h |
  sed 's/#include //' | sort -u | grep -vxE '<(cstdint|cstddef|array|span|type_traits)>' || true)
if [ -n "$hosted" ]; then
  echo "core includes hosted headers: $hosted"
  status=1
fi
for symbol in $(comm -23 "$out/undefined" "$out/defined"); do
  plain=$(echo "$symbol" | c++filt | sed 's/(.*//')
  case " $allowed " in
    *" $plain "*) ;;
    *) echo "core needs an outside symbol: $symbol ($plain), not one src/pc/machine.h declares"; status=1 ;;
  esac
done

# Layers, bottom to top. The machine layers (src/pc/host, src/pc/dos) sit
# beside the doorway and reach the system only through it.
rank() {
  case $1 in
    pc/machine.h) echo 0 ;;
    base/*) echo 1 ;;
    disk/*) echo 2 ;;
    ext2/*) echo 3 ;;
    shell/*) echo 4 ;;
    pc/*) echo 0 ;;
    *) echo 9 ;;
  esac
}
layered=0
for file in $(cd "$root/src" && find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort); do
  own=$(rank "$file")
  for header in $(grep -oE '^#include "[^"]+"' "$root/src/$file" | sed 's/#include "\(.*\)"/\1/'); do
    theirs=$(rank "$header")
    case $file in
      pc/*) [ "$header" = pc/machine.h ] || [ "${header#pc/}" != "$header" ] || theirs=9 ;;
      *) [ "${header#pc/}" = "$header" ] || [ "$header" = pc/machine.h ] || theirs=9 ;;
    esac
    if [ "$theirs" -gt "$own" ]; then
      echo "layer breach: src/$file includes $header"
      status=1
    fi
  done
  layered=$((layered + 1))
done
[ $status -eq 0 ] && echo "freestanding core: $# files, outside symbols only from the machine interface;" \
  "$layered files include no layer above their own"
exit $status
