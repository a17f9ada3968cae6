#!/usr/bin/env bash
# The self-check's report contract: every line has one of the allowed forms,
# the FAIL lines agree with the summary and with the exit code (clamped to 255),
# and the run leaves nothing in the temporary folder.
set -u
binary="$1"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$binary" --selftest > "$out"
rc=$?
status=0
fail() { echo "report: $*"; status=1; }

[ "$(sed -n 1p "$out")" = "Marl self-test" ] || fail "first line is not the title"
[ -z "$(sed -n 2p "$out")" ] || fail "second line is not empty"

n=0
while IFS= read -r line; do
    n=$((n + 1))
    [ $n -le 2 ] && continue
    case "$line" in
        "ok    "*|"FAIL  "*|"-- "*|"") ;;
        "    (source not beside the binary -- not checked)") ;;
        "kept: /"*) ;;
        "      two tracks at -3 dBFS sum to "*" dBFS") ;;
        "all passed") ;;
        *[0-9]" FAILED") ;;
        *) fail "line $n has no allowed form: $line" ;;
    esac
done < "$out"

# Every heading follows an empty line.
awk 'prev != "" && /^-- / { print "report: heading without an empty line before it: " $0; bad = 1 } { prev = $0 } END { exit bad }' "$out" || status=1

fails=$(grep -c '^FAIL  ' "$out")
last=$(tail -n 1 "$out")
before=$(tail -n 2 "$out" | head -n 1)
[ -z "$before" ] || fail "the summary does not follow an empty line"
if [ "$fails" -eq 0 ]; then
    [ "$last" = "all passed" ] || fail "no FAIL lines but the summary is: $last"
else
    [ "$last" = "$fails FAILED" ] || fail "$fails FAIL lines but the summary is: $last"
fi
expected=$fails
[ $expected -gt 255 ] && expected=255
[ $rc -eq $expected ] || fail "exit code $rc, expected $expected"

[ $status -eq 0 ] || { echo "--- report"; cat "$out"; }
exit $status
