#!/usr/bin/env bash
# Runs each fuzz target for N seconds (default 60): scripts/fuzz.sh [N] [TARGET...]
# Builds a clang tree with libFuzzer, ASan and UBSan in build-fuzz/, writes the
# seed corpus with the fixture writer, and keeps each target's corpus in
# build-fuzz/corpus-TARGET. A failing input lands in build-fuzz/findings/.
# A seed fixes the fuzzer's random choices, so that a run from the same
# corpus takes the same path. Each target runs once for each of the seeds
# in FUZZ_SEEDS (default "1 7"), which share its N seconds, so that a short
# run still takes more than one path; FUZZ_SEED=S runs with the one seed S,
# and seed 0 lets libFuzzer pick.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_engine fuzz_merge fuzz_run)
read -r -a random_seeds <<<"${FUZZ_SEED:-${FUZZ_SEEDS:-1 7}}"
per_seed=$((seconds / ${#random_seeds[@]}))
[ "$per_seed" -gt 0 ] || per_seed=1

scripts/setup.sh --fuzz
scripts/build.sh build
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DRPX_BUILD_FUZZ=ON -DRPX_BUILD_APP=OFF \
    -DRPX_BUILD_TESTS=OFF -DRPX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

seeds=build-fuzz/seeds
rm -rf "$seeds" && mkdir -p "$seeds" build-fuzz/findings
build/tests/rpx_make_seeds "$seeds"

status=0
for t in "${targets[@]}"; do
    corpus=build-fuzz/corpus-$t
    mkdir -p "$corpus"
    for seed in "${random_seeds[@]}"; do
        echo "== $t for ${per_seed}s, seed $seed =="
        log=build-fuzz/$t-seed$seed.log
        rc=0
        ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        build-fuzz/fuzz/$t "$corpus" "$seeds" fuzz/regressions \
            -seed="$seed" -max_total_time="$per_seed" -rss_limit_mb=2560 -timeout=10 \
            -artifact_prefix=build-fuzz/findings/$t- -print_final_stats=1 >"$log" 2>&1 || rc=$?
        grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::average_exec_per_sec|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$log" || true
        if [ $rc -ne 0 ]; then
            echo "$t found a failing input with seed $seed (rc $rc); see $log"
            status=1
        fi
    done
done
exit $status
