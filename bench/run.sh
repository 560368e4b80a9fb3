#!/bin/sh
# SPDX-License-Identifier: MIT
# The benchmark: builds ardentine, the benchmark disks (once per recipe)
# and the floors, installs the peers, then times everything round-robin.
# Figures go to stdout and to build-bench/results.txt; the build is its
# own (build-bench), with no tests, so build/ keeps the test settings.
# Options go to bench/run.py: --rounds N, --no-peers, --only listings|files|trees,
# --copies DIR (where the file benchmarks' copies go; default /dev/shm when it has room).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-debian.sh g++ cmake make libedit-dev e2fsprogs python3 time \
  grub-common sleuthkit e2tools 7zip
out=build-bench
cmake -S . -B $out -DARDENTINE_TESTS=OFF -DARDENTINE_DOS=OFF >/dev/null
cmake --build $out --target ardentine -j "$(nproc)" >/dev/null
cc -O2 -Wall -Wextra -Werror -o $out/floor bench/floor.c
cc -O2 -Wall -Wextra -Werror -o $out/copy_floor bench/copy_floor.c
cc -O2 -Wall -Wextra -Werror -o $out/timer bench/timer.c
exec python3 bench/run.py --program $out/ardentine --floor $out/floor \
  --copy-floor $out/copy_floor --timer $out/timer \
  --work $out --out $out/results.txt "$@"
