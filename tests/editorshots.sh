#!/usr/bin/env bash
# The plug-in and Macro Maker picture modes as a user runs them: the picture and its
# size, nothing printed, exit code 0 with nothing to draw, and two runs at once that
# each keep their own temporary folder. Run with --expect-empty-tmp: every run must
# take its temporary folder away again.
set -u
binary="$1"
plugins="$2"
work="$TMPDIR/../shot work"
mkdir -p "$work"
cd "$work" || exit 1
status=0
fail() { echo "FAIL  $*"; status=1; }
ok() { echo "ok    $*"; }

png_size() {
    local b
    b=($(od -An -tu1 -j16 -N8 "$1" 2> /dev/null))
    [ ${#b[@]} -eq 8 ] || { echo "none"; return; }
    echo "$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] ))x$(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))"
}

# row: expected size (grep -E, "none" for no file) | file | arguments...
row() {
    local size="$1" file="$2"
    shift 2
    rm -f "$file"
    local out rc got
    out=$("$binary" "$@" 2>&1)
    rc=$?
    got=$(png_size "$file")
    if [ $rc -ne 0 ] || [ -n "$out" ] || ! printf '%s' "$got" | grep -Eqx "$size"; then
        fail "$*: exit $rc, picture $got, printed: $out"
    else
        ok "$*: exit 0, picture $got, nothing printed"
    fi
}

row none          "$work/fx.png"        --fxshot
row none          "$work/fx alone.png"  --fxshot "fx alone.png"
row none          "$work/fx.png"        --fxshot fx.png "$work/not a plugin.vst3"
row "540x[0-9]+"  "$work/fx.png"        --fxshot fx.png "$plugins/Probe.vst3"
row "780x520"     "$work/macro.png"     --macroshot
row "780x520"     "$work/m p.png"       --macroshot "m p.png" "$plugins/Probe.vst3"

# Two of each at once: neither takes the other's folder away.
"$binary" --macroshot one.png "$plugins/Probe.vst3" & a=$!
"$binary" --macroshot two.png "$plugins/Probe.vst3" & b=$!
"$binary" --fxshot fx1.png "$plugins/Probe.vst3" & c=$!
"$binary" --fxshot fx2.png "$plugins/Probe.vst3" & d=$!
wait $a; ra=$?; wait $b; rb=$?; wait $c; rc=$?; wait $d; rd=$?
for f in one.png two.png; do
    [ "$(png_size "$work/$f")" = "780x520" ] || fail "side by side, $f is $(png_size "$work/$f")"
done
for f in fx1.png fx2.png; do
    png_size "$work/$f" | grep -Eqx "540x[0-9]+" || fail "side by side, $f is $(png_size "$work/$f")"
done
[ $ra$rb$rc$rd = 0000 ] && ok "four runs side by side each drew their picture" || fail "side by side: exit codes $ra $rb $rc $rd"

rm -rf "$work"
exit $status
