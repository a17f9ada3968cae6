#!/usr/bin/env bash
# Builds the unit tests and the self-check with AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build folder (the Release build is
# not touched) and runs both. Fails on any sanitizer report, leaks included.
#   run.sh BUILD_FOLDER
set -euo pipefail
. "$(dirname "$0")/build.sh" "${1:?build folder}"
build_sanitized MARL_SANITIZE "sanitizer" marlunit marlzor

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/ubsan.supp"

# Both run side by side, each with a home and temporary folder of its own; each
# one's log is kept in the build folder.
run() {
    local name="$1"
    shift
    local t0=$(date +%s)
    if "$@" > "$out/$name.log" 2>&1; then
        echo "$name: clean ($(( $(date +%s) - t0 )) s)"
    else
        echo "$name FAILED ($(( $(date +%s) - t0 )) s):"
        grep -nE "ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY:|FAILED|FAIL  " "$out/$name.log" | head -40
        echo "--- end of $out/$name.log:"
        tail -60 "$out/$name.log"
        return 1
    fi
}

# The unit tests in four shards side by side (gtest's own sharding: every test
# runs once, in one of them), beside the self-check: the sanitized run is slow,
# and the slowest tests are independent of one another.
shards=4
pids=()
for ((i = 0; i < shards; ++i)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
        run "unit-$i" "$top/tests/isolated.sh" "$out/marlunit" > "$out/unit-$i.result" 2>&1 &
    pids+=($!)
done
run selftest "$top/tests/isolated.sh" "$out/marlzor" --selftest > "$out/selftest.result" 2>&1 &
pids+=($!)

rc=0
for pid in "${pids[@]}"; do
    wait "$pid" || rc=1
done
cat "$out"/unit-*.result "$out/selftest.result"
exit $rc
