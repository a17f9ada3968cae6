#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder and runs each for
# the given number of seconds (60 by default), side by side. Fails on any crash,
# sanitizer report or refusal without a sentence.
#   run.sh BUILD_FOLDER [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?build folder}
seconds=${2:-60}

start=$(date +%s)
cmake -S "$here" -B "$out" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > "$out.configure.log" 2>&1 \
    || { cat "$out.configure.log"; exit 1; }
cmake --build "$out" -j "$(nproc)" > "$out.build.log" 2>&1 || { tail -50 "$out.build.log"; exit 1; }
echo "fuzz targets built in $(( $(date +%s) - start )) s"

pids=()
for target in fuzz_session fuzz_peaks; do
    corpus="$out/corpus-$target"
    rm -rf "$corpus"
    mkdir -p "$corpus" "$out/artifacts-$target"
    MARL_FUZZ_SEEDS="$corpus" "$out/$target" -runs=0 "$corpus" > /dev/null 2>&1 || true
    "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
                   -print_final_stats=1 -artifact_prefix="$out/artifacts-$target/" "$corpus" \
                   > "$out/$target.log" 2>&1 &
    pids+=($!)
done

rc=0
i=0
for target in fuzz_session fuzz_peaks; do
    if wait "${pids[$i]}"; then
        echo "$target: $(grep -E '^stat::number_of_executed_units' "$out/$target.log" | awk '{print $2}') runs, clean"
    else
        echo "$target FAILED:"
        tail -60 "$out/$target.log"
        rc=1
    fi
    i=$((i + 1))
done
exit $rc
