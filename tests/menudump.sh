#!/usr/bin/env bash
# "--menudump" as a user runs it, under a virtual display: with the Probe it lists
# the Probe under its maker and the two sample macros beside the user's own, and
# leaves the user's support folder and documents exactly as they were.
set -u
binary="$1"
plugins="$2"
support="$HOME/.config/Marl Zor"
mkdir -p "$support"
# The user's own macros: one of them shares a sample macro's name.
cat > "$support/Macros.json" <<'JSON'
{"macros": [{"name": "My chain", "steps": [{"plugin": "VST3-Elsewhere-1-2", "name": "Elsewhere"}]},
 {"name": "Narration cleanup", "steps": [{"plugin": "VST3-Gone-3-4", "name": "Gone"}]}]}
JSON
before=$(cd "$support" && find . -type f -exec sha1sum {} + | sort)

status=0
fail() { echo "FAIL: $1"; status=1; }

out=$("$binary" --menudump "$plugins/Probe.vst3" 2> /dev/null)
rc=$?
printf '%s\n' "$out"
[ "$rc" -eq 0 ] || fail "exit $rc"

has() { printf '%s\n' "$out" | grep -Eq -- "$1" || fail "no line like: $1"; }
has '^\[Effects\]$'
has '^  No audio on this track yet +id 0 +\(greyed\)$'
has '^  Larkspur Roll-off +id 350 +$'
has '^  Scan for plugins… +id 306 +$'
# The Probe under its maker, its header after a separator.
printf '%s\n' "$out" | grep -A3 '^  Scan for plugins' | tr '\n' '|' \
    | grep -Eq -- '^  Scan for plugins[^|]*\|  ----\|  == Marl Zor Tests ==\|  Probe +id 1000 +\|' \
    || fail "the Probe does not follow Scan under its maker"
has '^\[Macros\]$'
has '^  Macro Maker… +id 500 +$'
has '^  A quick tidy +id 2000 +$'
has '^  My chain +id 2001 +$'
has '^  Narration cleanup +id 2002 +$'
has '^  Import macro… +id 501 +$'
has '^opened the Macro Maker and chose a macro with nothing recorded: still here$'

after=$(cd "$support" && find . -type f -exec sha1sum {} + | sort)
[ "$before" = "$after" ] || fail "the user's support folder changed: $after"
[ ! -e "$HOME/Documents" ] || fail "a documents folder was made: $(find "$HOME/Documents")"
[ -z "$(ls -A "$TMPDIR" | grep '^lk-')" ] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"

# Without a plug-in: the user's macros only, and a hint while nothing is recorded.
out=$("$binary" --menudump 2> /dev/null)
printf '%s\n' "$out" | grep -Eq '^  My chain +id 2000 +$' || fail "without a plug-in the user's macros are not listed"
printf '%s\n' "$out" | grep -q 'Probe' && fail "without a plug-in the Probe is listed"
after=$(cd "$support" && find . -type f -exec sha1sum {} + | sort)
[ "$before" = "$after" ] || fail "the user's support folder changed without a plug-in"

[ $status -eq 0 ] && echo "ok    menudump"
exit $status
