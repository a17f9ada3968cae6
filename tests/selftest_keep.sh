#!/usr/bin/env bash
# LK_KEEP: set and not empty, the MP3 export group keeps its folder and prints
# where it is; set but empty, the folder goes like every other and nothing is said.
set -u
binary="$1"
status=0
fail() { echo "keep: $*"; status=1; }

out=$(LK_KEEP=1 "$binary" --selftest)
[ $? -eq 0 ] || fail "the self-check failed with LK_KEEP=1"
kept=$(printf '%s\n' "$out" | sed -n 's/^kept: //p')
[ "$(printf '%s\n' "$kept" | grep -c .)" -eq 1 ] || fail "wanted one kept: line, got '$kept'"
if [ -n "$kept" ]; then
    [ -f "$kept/tone.wav" ] || fail "the kept folder has no tone.wav"
    [ -f "$kept/tone.mp3" ] || fail "the kept folder has no tone.mp3"
    case "$kept" in
        "$TMPDIR"/*) rm -rf "$kept" ;;
        *) fail "kept a folder outside the temporary folder: $kept" ;;
    esac
fi

out=$(LK_KEEP= "$binary" --selftest)
[ $? -eq 0 ] || fail "the self-check failed with an empty LK_KEEP"
printf '%s\n' "$out" | grep -q '^kept: ' && fail "an empty LK_KEEP kept a folder"
[ -z "$(ls -A "$TMPDIR")" ] || fail "left behind: $(ls -A "$TMPDIR")"
exit $status
