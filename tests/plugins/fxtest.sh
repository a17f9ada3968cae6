#!/usr/bin/env bash
# The "--fxtest" mode as a user runs it: against the Probe and the split Probe every check passes;
# against the lying Probe (its reported latency is not its delay) exactly the
# checks that compare audio in time fail, the macro's among them; without a
# plug-in it says so.
set -u
marlzor=$1
plugins=$2
fail=0
say() { echo "$1"; [ "${2:-ok}" = ok ] || fail=1; }

# The split Probe hears its parameters only when it processes, as plug-ins with an
# edit controller of their own do: its states are right only once they have reached it.
for probe in Probe SplitProbe; do
    out=$("$marlzor" --fxtest "$plugins/$probe.vst3")
    rc=$?
    [ $rc -eq 0 ] && say "ok    the $probe passes with exit 0" || say "FAIL  the $probe exits $rc" fail
    if echo "$out" | grep -q '^FAIL'; then
        say "FAIL  the $probe's report has FAIL lines:" fail
        echo "$out" | grep '^FAIL'
    else
        say "ok    with no FAIL line"
    fi
    [ "$(echo "$out" | tail -n 1)" = "all passed" ] && say "ok    and ends \"all passed\"" || say "FAIL  it ends: $(echo "$out" | tail -n 1)" fail
    [ "$(echo "$out" | grep -c '^ok  ')" -ge 40 ] && say "ok    every section ran" || say "FAIL  only $(echo "$out" | grep -c '^ok  ') checks ran" fail
    [ -e "$TMPDIR/vorived-fxtest" ] && say "FAIL  the test folder was left behind" fail || say "ok    and its folder is gone"
done

out=$("$marlzor" --fxtest "$plugins/LyingProbe.vst3")
rc=$?
[ $rc -eq 1 ] && say "ok    the lying Probe fails with exit 1" || say "FAIL  the lying Probe exits $rc" fail
expected="FAIL  and every sample is half what it was
FAIL  and the audio comes back where it went in
FAIL  and the audio comes back where it went in
FAIL  and the audio comes back where it went in
FAIL  give a quarter of the level, still in time: worst error
FAIL  the selection is halved
FAIL  two steps ran and the bypassed one did not: a quarter of the level, to the sample
FAIL  over a selection it changes the selection and nothing either side of it
FAIL  run the way the menu runs it, the macro does the same: a quarter of the level, to the sample, and the length unchanged (latency taken out): worst error"
got=$(echo "$out" | grep '^FAIL' | sed 's/, worst error [0-9.]* *$//; s/: worst error [0-9.]* *$/: worst error/')
if [ "$got" = "$expected" ]; then
    say "ok    exactly where its audio is out of time"
else
    say "FAIL  its FAIL lines were:" fail
    echo "$got"
fi
[ "$(echo "$out" | tail -n 1)" = "9 FAILED" ] && say "ok    and it counts them" || say "FAIL  it ends: $(echo "$out" | tail -n 1)" fail

for given in "" "$TMPDIR/nothing-here.vst3"; do
    if [ -z "$given" ]; then out=$("$marlzor" --fxtest); else out=$("$marlzor" --fxtest "$given"); fi
    rc=$?
    [ $rc -eq 1 ] && [ "$out" = "FAIL  no plugin given, or it is not there: $given" ] \
        && say "ok    \"$given\" is no plugin: one line, exit 1" || say "FAIL  \"$given\" gave exit $rc: $out" fail
done

exit $fail
