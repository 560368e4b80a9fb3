#!/bin/sh
# SPDX-License-Identifier: MIT
# Fuzzes the whole system (libFuzzer, ASan, UBSan) for SECONDS (default
# 600) with WORKERS processes (default 4, at most 4: a shared machine).
# The corpus grows in $ARDENTINE_FUZZ_BUILD/corpus (default build-fuzz)
# from the seeds and regressions; an input that crashes, leaks or hangs
# lands in its findings/ folder and the script fails. Once its fault is
# fixed, copy that input into tests/fuzz/regressions/: the ordinary tests
# replay it from then on (ARDENTINE_FUZZ_SHOW=1 build/fuzz_replay FILE
# shows what it does).
#   sh scripts/fuzz.sh [SECONDS] [WORKERS]
#
# A run is fixed by its seed, ARDENTINE_FUZZ_SEED (default 1; 0 lets
# libFuzzer pick one per worker, printed in its log): worker K runs with
# seed + K - 1. Each worker is a libFuzzer process of its own rather than
# a job of -fork mode, which gives every job the same -seed and merges
# their finds in whatever order the clock has them end, so that no seed
# replays it. A worker starts from the corpus as it stands, never reloads
# it (-reload=0) and keeps its finds apart until all have ended, when they
# are merged into the corpus; it runs with address randomization off
# (setarch -R), since compared pointers otherwise feed the mutations'
# dictionary. Its inputs then come in the same order on every run with
# the same seed, corpus and build: only how far it gets in SECONDS
# depends on the machine. CI starts from an empty corpus, so a red CI run
# is replayed by ARDENTINE_FUZZ_SEED=N ARDENTINE_FUZZ_BUILD=build-fuzz-again
# sh scripts/fuzz.sh SECONDS WORKERS, and its finding directly by
# build/fuzz_replay FILE.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
workers=${2:-4}
[ "$workers" -le 4 ] || workers=4
seed=${ARDENTINE_FUZZ_SEED:-1}
sh scripts/setup-debian.sh clang libclang-rt-dev cmake make util-linux
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
out=${ARDENTINE_FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DARDENTINE_FUZZ=ON -DARDENTINE_TESTS=OFF \
      -DARDENTINE_DOS=OFF -DARDENTINE_LINE_EDITING=OFF \
      -DARDENTINE_WERROR=ON >/dev/null
cmake --build "$out" -j "$jobs" --target ardentine_fuzzer >/dev/null
mkdir -p "$out/corpus" "$out/findings"
rm -rf "$out/workers"
fixed="setarch $(uname -m) -R"
if ! $fixed true 2>/dev/null; then
  echo "setarch -R refused here: addresses are random, so a rerun may take other inputs"
  fixed=""
fi
# 1 MiB and a sector: the MBR and a small volume. A run taking 10 s is a hang.
limits="-max_len=1049088 -timeout=10 -rss_limit_mb=2048"
echo "fuzzing $seconds s with $workers workers, seed $seed (ARDENTINE_FUZZ_SEED)"
started=$(date +%s)
pids=""
k=1
while [ $k -le "$workers" ]; do
  mkdir -p "$out/workers/$k/finds"
  worker_seed=$(( seed == 0 ? 0 : seed + k - 1 ))
  $fixed "$out/ardentine_fuzzer" -seed=$worker_seed -max_total_time="$seconds" $limits -reload=0 \
      -print_final_stats=1 -artifact_prefix="$out/findings/" \
      "$out/workers/$k/finds" "$out/corpus" tests/fuzz/seeds tests/fuzz/regressions \
      >"$out/workers/$k/log" 2>&1 &
  pids="$pids $!"
  k=$((k + 1))
done
status=0
for pid in $pids; do wait "$pid" || status=$?; done
elapsed=$(( $(date +%s) - started ))
# Only the finds that add coverage join the corpus.
"$out/ardentine_fuzzer" -merge=1 $limits "$out/corpus" "$out"/workers/*/finds >"$out/merge.log" 2>&1 || status=$?
log=$out/fuzz.log
for k in $(seq "$workers"); do echo "== worker $k"; cat "$out/workers/$k/log"; done >"$log"
# Each worker's count: its final stats, else the last "Done N runs".
runs=0
for k in $(seq "$workers"); do
  n=$(sed -n 's/^stat::number_of_executed_units: *//p; s/^Done \([0-9]*\) runs.*/\1/p' "$out/workers/$k/log" | tail -n 1)
  runs=$((runs + ${n:-0}))
done
echo "$runs runs in $elapsed s: $(( elapsed ? runs / elapsed : 0 )) executions per second over all workers"
findings=$(ls "$out/findings" | wc -l)
echo "fuzzed $seconds s with $workers workers: corpus $(ls "$out/corpus" | wc -l) inputs" \
     "($(du -sh "$out/corpus" | cut -f1)), findings $findings (log: $log)"
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  grep -E '^== worker|INFO: Seed|ERROR|SUMMARY|session check|Test unit written|timeout' "$log" | head -n 30
  ls "$out/findings"
  echo "seed $seed: ARDENTINE_FUZZ_SEED=$seed with the corpus this run started from takes the same inputs"
  exit 1
fi
