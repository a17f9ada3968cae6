#!/usr/bin/env bash
# A switch counts only as a whole argument: a file name that contains one is
# not a mode, and a start without a known switch says which modes exist.
set -u
binary="$1"
status=0
for args in "take--selftest.wav" "x--selftest" "--selftestx"; do
    out=$("$binary" "$args")
    rc=$?
    if printf '%s\n' "$out" | grep -q "Marl self-test"; then
        echo "'$args' started the self-check"; status=1
    fi
    [ $rc -eq 1 ] || { echo "'$args' exited $rc, expected 1"; status=1; }
    printf '%s\n' "$out" | grep -q -- "--selftest" || { echo "'$args' did not list the modes"; status=1; }
done
exit $status
