#!/usr/bin/env bash
# Runs a command with HOME, TMPDIR and the XDG folders pointed at fresh
# temporary folders, so no test ever touches a real user's files, and removes
# them when it ends: also when it runs past its limit or is stopped by a signal.
# With --expect-empty-tmp, fails when the command leaves anything in TMPDIR.
#
# MARL_TEST_LIMIT (seconds) is the command's time limit, counted as the gtest
# binaries count theirs (tests/TestTimeLimit.h): each second at the share of a
# core a runnable thread has then, so waiting for cores on a machine busy with
# other work does not count. Past it, the command and everything it started are
# stopped, the line "[  TIMEOUT ]" says so, and the exit code is 124.
set -u
expect_empty=0
if [ "${1:-}" = "--expect-empty-tmp" ]; then
    expect_empty=1
    shift
fi
limit=${MARL_TEST_LIMIT:-0}
root=$(mktemp -d "${TMPDIR:-/tmp}/marl-test.XXXXXX")
mkdir -p "$root/home" "$root/tmp"
export HOME="$root/home" TMPDIR="$root/tmp"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
unset XDG_DOCUMENTS_DIR MARL_TEST_LIMIT
# No test reaches a display it did not start itself (tests/gui.sh starts one and
# names it). Without a name JUCE falls back to ":0", which may be another test's
# virtual display, one that goes away in the middle of this test.
export DISPLAY=":no-display"

command_pid=""
watch_pid=""

# Stops the command's whole process group (it has one of its own, see below):
# politely, then, after five seconds, for good.
stop_command() {
    kill -TERM -- "-$command_pid" 2> /dev/null || return 0
    for _ in $(seq 50); do
        kill -0 -- "-$command_pid" 2> /dev/null || return 0
        sleep 0.1
    done
    kill -KILL -- "-$command_pid" 2> /dev/null
}

finish() {
    [ -n "$watch_pid" ] && kill "$watch_pid" 2> /dev/null && wait "$watch_pid" 2> /dev/null
    rm -rf "$root"
}

on_signal() {
    trap - TERM INT HUP
    [ -n "$command_pid" ] && stop_command
    finish
    exit "$1"
}
trap 'on_signal 143' TERM
trap 'on_signal 130' INT
trap 'on_signal 129' HUP

# Counts the command's time as above, once a second; past the limit, says so,
# leaves a mark for the exit code and stops the command.
watch_the_limit() {
    local cores counted=0 runnable
    # The cores this run may use (nproc counts those a taskset leaves it).
    cores=$(nproc)
    # (The pause's output goes nowhere: one left by the watch's end must not hold the
    # test's output open.)
    while sleep 1 < /dev/null > /dev/null 2>&1; do
        runnable=$(cut -d ' ' -f 4 /proc/loadavg 2> /dev/null)
        runnable=${runnable%/*}
        if [ -n "$runnable" ] && [ "$runnable" -gt "$cores" ]; then
            counted=$((counted + 1000 * cores / runnable))
        else
            counted=$((counted + 1000))
        fi
        if [ $counted -ge $((limit * 1000)) ]; then
            echo "[  TIMEOUT ] $(basename "$1") ran past its limit of $limit s; it and everything it started are stopped." >&2
            touch "$root/timed-out"
            stop_command
            return
        fi
    done
}

# The command runs in a session (and so a process group) of its own, so that
# what it starts can be stopped with it. setsid runs it in this very process:
# a background job of a shell without job control leads no group.
setsid "$@" &
command_pid=$!
if [ "$limit" -gt 0 ]; then
    watch_the_limit "$1" &
    watch_pid=$!
fi
wait "$command_pid"
rc=$?
if [ -e "$root/timed-out" ]; then
    # The watch is still stopping what the command started.
    wait "$watch_pid"
    watch_pid=""
    rc=124
else
    # What the command started and left running goes with it.
    stop_command
fi
if [ $expect_empty -eq 1 ] && [ -n "$(ls -A "$TMPDIR")" ]; then
    echo "left behind in TMPDIR:"
    ls -A "$TMPDIR"
    [ $rc -eq 0 ] && rc=1
fi
trap - TERM INT HUP
finish
exit $rc
