#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer in their own build folder and runs
# the tests of the jobs' holds on their chapters (a job on the pool while the
# track list changes). Fails on any race report.
#   tsan.sh BUILD_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
out=$(mkdir -p "${1:?build folder}" && cd "$1" && pwd)

start=$(date +%s)
if [ ! -f "$out/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$out" -DMARL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
          > "$out.configure.log" 2>&1 || { cat "$out.configure.log"; exit 1; }
fi
# At the lowest priority, so a machine running it stays usable.
nice -n 19 cmake --build "$out" --target marlunit -j "$(nproc)" > "$out.build.log" 2>&1 \
    || { tail -50 "$out.build.log"; exit 1; }
echo "thread sanitizer build made in $(( $(date +%s) - start )) s"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
if "$out/marlunit" --gtest_filter='TrackHold.*' > "$out/tsan.log" 2>&1; then
    tail -3 "$out/tsan.log"
else
    grep -nE "WARNING: ThreadSanitizer|SUMMARY:|FAILED" "$out/tsan.log" | head -40
    tail -60 "$out/tsan.log"
    exit 1
fi
