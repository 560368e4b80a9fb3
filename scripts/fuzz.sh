#!/bin/sh
# Fuzzes the whole system (libFuzzer, ASan, UBSan) for SECONDS (default
# 600) with WORKERS processes (default 4, at most 4: a shared machine).
# The corpus grows in build-fuzz/corpus from the seeds and regressions;
# an input that crashes, leaks or hangs lands in build-fuzz/findings and
# the script fails. Copy such an input into tests/fuzz/regressions/ once
# its fault is fixed, so the ordinary tests replay it for ever.
#   sh scripts/fuzz.sh [SECONDS] [WORKERS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
workers=${2:-4}
[ "$workers" -le 4 ] || workers=4
sh scripts/setup-debian.sh clang libclang-rt-dev cmake make
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DARDENTINE_FUZZ=ON -DARDENTINE_TESTS=OFF \
      -DARDENTINE_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target ardentine_fuzzer >/dev/null
mkdir -p build-fuzz/corpus build-fuzz/findings
log=build-fuzz/fuzz.log
# 1 MiB and a sector: the MBR and a small volume. A run taking 10 s is a hang.
status=0
build-fuzz/ardentine_fuzzer -fork="$workers" -max_total_time="$seconds" -max_len=1049088 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ \
    build-fuzz/corpus tests/fuzz/seeds tests/fuzz/regressions >"$log" 2>&1 || status=$?
grep -E '^#[0-9]+' "$log" | tail -n 1 || true
findings=$(ls build-fuzz/findings | wc -l)
echo "fuzzed $seconds s with $workers workers: corpus $(ls build-fuzz/corpus | wc -l) inputs," \
     "findings $findings (log: $log)"
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  grep -E 'ERROR|SUMMARY|session check|Test unit written|timeout' "$log" | head -n 20
  ls build-fuzz/findings
  exit 1
fi
