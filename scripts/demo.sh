#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the program and the demo disk, then runs the program on it.
# Extra arguments go to the program (e.g. --chs-only). Its own build
# folder, so the test command's build/ keeps its settings and its tests.
set -eu
# The program runs where it was started from, so that a copy lands there
# and not in the checkout.
here=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
sh scripts/setup-debian.sh g++ cmake make libedit-dev e2fsprogs fdisk python3
out=build-demo
cmake -S . -B $out -DARDENTINE_TESTS=OFF >/dev/null
cmake --build $out -j "$(nproc)" >/dev/null
mkdir -p $out/demo
sh -c '. tests/e2e/disks/lib.sh; . tests/e2e/disks/demo.sh' demo $out/demo/demo.img $out/demo >/dev/null
cd "$here"
exec "$root/$out/ardentine" "$@" "$root/$out/demo/demo.img"
