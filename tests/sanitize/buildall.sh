#!/usr/bin/env bash
# Makes the builds the sanitizer and fuzz tests run, the three through one pool of
# compilers (make's job server): the unit tests and the self-check with
# AddressSanitizer and UndefinedBehaviorSanitizer (BUILD_FOLDER/sanitize), the unit
# tests with ThreadSanitizer (BUILD_FOLDER/tsan) and the fuzz targets
# (BUILD_FOLDER/fuzz). ctest runs it before those tests and before the display
# tests, so no compiler runs beside a test that waits on a window.
#   buildall.sh BUILD_FOLDER [CORES]
set -euo pipefail
. "$(dirname "$0")/build.sh" "${1:?build folder}/sanitize"
root=$(dirname "$out")
jobs=$(compile_jobs "${2:-$(nproc)}")
start=$(date +%s)

pids=()
configure_sanitized "$root/sanitize" MARL_SANITIZE &
pids+=($!)
configure_sanitized "$root/tsan" MARL_TSAN &
pids+=($!)
configure_fuzz "$root/fuzz" &
pids+=($!)
for pid in "${pids[@]}"; do
    wait "$pid"
done

# A make of its own over the three builds' makefiles: its sub-makes share its
# job server, so the three together run no more than $jobs compilers.
builds=(sanitize tsan fuzz)
declare -A targets=([sanitize]="marlunit marlzor" [tsan]="marlunit" [fuzz]="all")
makefile="$root/sanitized-builds.mk"
{
    echo "all: ${builds[*]}"
    echo ".PHONY: all ${builds[*]}"
    for b in "${builds[@]}"; do
        printf '%s:\n\t+$(MAKE) --no-print-directory -C "%s" %s > "%s" 2>&1\n' \
            "$b" "$root/$b" "${targets[$b]}" "$root/$b.build.log"
    done
} > "$makefile"

if ! make -f "$makefile" -k -j "$jobs" > "$root/sanitized-builds.log" 2>&1; then
    for b in "${builds[@]}"; do
        if grep -qE "Error [0-9]|error:" "$root/$b.build.log"; then
            echo "the $b build FAILED; the end of $root/$b.build.log:"
            tail -50 "$root/$b.build.log"
        fi
    done
    exit 1
fi
echo "sanitized and fuzz builds made in $(( $(date +%s) - start )) s, up to $jobs compilers at once"
# No build may warn: any warning fails the test, shown here where its output keeps it.
# (A file ccache already holds repeats its warnings, so a later run sees them too.)
logs=()
for b in "${builds[@]}"; do
    logs+=("$root/$b.build.log")
done
if grep -q "warning:" "${logs[@]}"; then
    echo "the builds warned:"
    grep -H -A3 "warning:" "${logs[@]}" | head -80
    exit 1
fi
