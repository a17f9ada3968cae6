#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer in their own build folder and runs
# the tests of the jobs' holds on their chapters (a job on the pool while the
# track list changes). Fails on any race report.
#   tsan.sh BUILD_FOLDER
set -euo pipefail
. "$(dirname "$0")/build.sh" "${1:?build folder}"
build_sanitized MARL_TSAN "thread sanitizer" marlunit

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
if "$out/marlunit" --gtest_filter='TrackHold.*' > "$out/tsan.log" 2>&1; then
    tail -3 "$out/tsan.log"
else
    grep -nE "WARNING: ThreadSanitizer|SUMMARY:|FAILED" "$out/tsan.log" | head -40
    tail -60 "$out/tsan.log"
    exit 1
fi
