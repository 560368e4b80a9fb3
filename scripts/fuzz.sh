#!/bin/sh
# Fuzzes the whole system (libFuzzer, ASan, UBSan) for SECONDS (default
# 600) with WORKERS processes (default 4, at most 4: a shared machine).
# The corpus grows in $ARDENTINE_FUZZ_BUILD/corpus (default build-fuzz)
# from the seeds and regressions; an input that crashes, leaks or hangs
# lands in its findings/ folder and the script fails. Once its fault is
# fixed, copy that input into tests/fuzz/regressions/: the ordinary tests
# replay it from then on (ARDENTINE_FUZZ_SHOW=1 build/fuzz_replay FILE
# shows what it does).
#   sh scripts/fuzz.sh [SECONDS] [WORKERS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
workers=${2:-4}
[ "$workers" -le 4 ] || workers=4
sh scripts/setup-debian.sh clang libclang-rt-dev cmake make
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
out=${ARDENTINE_FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DARDENTINE_FUZZ=ON -DARDENTINE_TESTS=OFF \
      -DARDENTINE_DOS=OFF -DARDENTINE_LINE_EDITING=OFF \
      -DARDENTINE_WERROR=ON >/dev/null
cmake --build "$out" -j "$jobs" --target ardentine_fuzzer >/dev/null
mkdir -p "$out/corpus" "$out/findings"
log=$out/fuzz.log
# 1 MiB and a sector: the MBR and a small volume. A run taking 10 s is a hang.
status=0
started=$(date +%s)
"$out/ardentine_fuzzer" -fork="$workers" -max_total_time="$seconds" -max_len=1049088 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$out/findings/" \
    "$out/corpus" tests/fuzz/seeds tests/fuzz/regressions >"$log" 2>&1 || status=$?
elapsed=$(( $(date +%s) - started ))
# Fork mode's last progress line starts "#RUNS:", the runs of all workers.
grep -E '^#[0-9]+:' "$log" | tail -n 1 | awk -v t="$elapsed" '{ runs = substr($1, 2) + 0;
  printf "%d runs in %d s: %d executions per second over all workers\n", runs, t, t ? runs / t : 0 }'
findings=$(ls "$out/findings" | wc -l)
echo "fuzzed $seconds s with $workers workers: corpus $(ls "$out/corpus" | wc -l) inputs" \
     "($(du -sh "$out/corpus" | cut -f1)), findings $findings (log: $log)"
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  grep -E 'ERROR|SUMMARY|session check|Test unit written|timeout' "$log" | head -n 20
  ls "$out/findings"
  exit 1
fi
