#!/bin/sh
# The benchmark: builds ardentine, the benchmark disks (once per recipe)
# and the floors, installs the peers, then times everything round-robin.
# Figures go to stdout and to build/bench/results.txt.
# Options go to bench/run.py: --rounds N, --no-peers.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-debian.sh g++ cmake make libedit-dev e2fsprogs python3 time \
  grub-common sleuthkit e2tools 7zip
cmake -S . -B build -DARDENTINE_TESTS=OFF >/dev/null  # as demo.sh; test.sh turns them on again
cmake --build build --target ardentine -j "$(nproc)" >/dev/null
mkdir -p build/bench
cc -O2 -Wall -Wextra -Werror -o build/bench/floor bench/floor.c
cc -O2 -Wall -Wextra -Werror -o build/bench/timer bench/timer.c
exec python3 bench/run.py --program build/ardentine --floor build/bench/floor --timer build/bench/timer \
  --work build/bench --out build/bench/results.txt "$@"
