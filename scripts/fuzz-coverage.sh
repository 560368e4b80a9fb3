#!/bin/sh
# SPDX-License-Identifier: MIT
# Line coverage of the core (src/base, src/disk, src/ext2, src/shell) reached by a
# fuzzer corpus: replays the inputs in a clang build with coverage mapping
# and prints llvm-cov's report.
#   sh scripts/fuzz-coverage.sh [FOLDER...]
# (default: build-fuzz/corpus, the seeds and the regressions)
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-debian.sh clang llvm cmake make libgtest-dev python3
[ $# -gt 0 ] || set -- build-fuzz/corpus tests/fuzz/seeds tests/fuzz/regressions
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
out=build-coverage
cmake -S . -B $out -DCMAKE_CXX_COMPILER=clang++ -DARDENTINE_DOS=OFF -DARDENTINE_LINE_EDITING=OFF \
      -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
cmake --build $out -j "$jobs" --target fuzz_replay >/dev/null
rm -f $out/replay-*.profraw
LLVM_PROFILE_FILE="$PWD/$out/replay-%p.profraw" $out/fuzz_replay "$@" 2>/dev/null
llvm-profdata merge -sparse $out/replay-*.profraw -o $out/replay.profdata
llvm-cov report $out/fuzz_replay -instr-profile=$out/replay.profdata src/base src/disk src/ext2 src/shell
llvm-cov report $out/fuzz_replay -instr-profile=$out/replay.profdata src/base src/disk src/ext2 src/shell |
  awk '$1 ~ /^(base|disk|ext2|shell)\// { split($1, p, "/"); lines[p[1]] += $8; missed[p[1]] += $9 }
       END { for (d in lines) printf "src/%s: %d of %d lines covered (%.1f%%)\n",
                 d, lines[d] - missed[d], lines[d], 100 * (lines[d] - missed[d]) / lines[d] }' | sort
