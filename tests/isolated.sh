#!/usr/bin/env bash
# Runs a command with HOME, TMPDIR and the XDG folders pointed at fresh
# temporary folders, so no test ever touches a real user's files.
# With --expect-empty-tmp, fails when the command leaves anything in TMPDIR.
set -u
expect_empty=0
if [ "${1:-}" = "--expect-empty-tmp" ]; then
    expect_empty=1
    shift
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/marl-test.XXXXXX")
mkdir -p "$root/home" "$root/tmp"
export HOME="$root/home" TMPDIR="$root/tmp"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
unset XDG_DOCUMENTS_DIR
# No test reaches a display it did not start itself (tests/gui.sh starts one and
# names it). Without a name JUCE falls back to ":0", which may be another test's
# virtual display, one that goes away in the middle of this test.
export DISPLAY=":no-display"
"$@"
rc=$?
if [ $expect_empty -eq 1 ] && [ -n "$(ls -A "$TMPDIR")" ]; then
    echo "left behind in TMPDIR:"
    ls -A "$TMPDIR"
    [ $rc -eq 0 ] && rc=1
fi
rm -rf "$root"
exit $rc
