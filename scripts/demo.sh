#!/bin/sh
# Builds the program and the demo disk, then runs the program on it.
# Extra arguments go to the program (e.g. --chs-only).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-debian.sh g++ cmake make libedit-dev e2fsprogs fdisk python3
cmake -S . -B build -DARDENTINE_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
mkdir -p build/demo
sh -c '. tests/e2e/disks/lib.sh; . tests/e2e/disks/demo.sh' demo build/demo/demo.img build/demo >/dev/null 2>&1
exec build/ardentine "$@" build/demo/demo.img
