#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything and runs every test: the normal build with warnings as
# errors, then the same tests under AddressSanitizer and UBSan, then the
# fuzzer for a bounded time (two workers, 60 s), then the README's two
# commands on a bare Debian (scripts/fresh-debian.sh).
# ARDENTINE_FRESH_DEBIAN=skip leaves the last out of a quick local run, and
# so does a user other than root, since it needs root; CI ($CI set) runs it
# regardless.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-debian.sh g++ g++-multilib cmake make libgtest-dev libedit-dev e2fsprogs fdisk python3 \
  man-db dpkg-dev file lintian dosbox clang libclang-rt-dev qemu-system-x86 nasm xorriso util-linux mount
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8  # a shared machine
for variant in release sanitize; do
  dir=build
  options="-DARDENTINE_WERROR=ON -DARDENTINE_TESTS=ON"
  if [ $variant = sanitize ]; then
    dir=build-sanitize
    options="$options -DARDENTINE_SANITIZE=ON"
  fi
  echo "== $variant build"
  cmake -S . -B $dir $options >/dev/null
  cmake --build $dir -j "$jobs" >/dev/null
  (cd $dir && ctest --output-on-failure -j "$jobs")
done
echo "== fuzz"
sh scripts/fuzz.sh 60 2
fresh=yes
case ${ARDENTINE_FRESH_DEBIAN:-}/${CI:-} in
  inside/*) fresh= ;;  # this script, run by fresh-debian.sh on that bare Debian
  skip/) fresh=; echo "== fresh Debian: skipped (ARDENTINE_FRESH_DEBIAN=skip)" ;;
  */) if [ "$(id -u)" -ne 0 ]; then
      fresh=; echo "== fresh Debian: skipped, it needs root (debootstrap, chroot, mount)"
    fi ;;
esac
if [ -n "$fresh" ]; then
  echo "== fresh Debian"
  sh scripts/fresh-debian.sh
fi
