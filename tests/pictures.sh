#!/usr/bin/env bash
# The picture modes as a user runs them: where the picture goes, what is printed,
# the PNG's size, and a picture that cannot be written failing loudly.
set -u
binary="$1"
work="$TMPDIR/picture work"
mkdir -p "$work/with space"
cd "$work" || exit 1
status=0
fail() { echo "FAIL  $*"; status=1; }
ok() { echo "ok    $*"; }

# Width and height of a PNG, from its IHDR chunk (big-endian at bytes 16 and 20).
png_size() {
    local b
    b=($(od -An -tu1 -j16 -N8 "$1"))
    [ ${#b[@]} -eq 8 ] || { echo "none"; return; }
    echo "$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] ))x$(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))"
}

# row: switch | argument ("" for none) | expected file | expected size (grep -E)
picture() {
    local switch="$1" argument="$2" file="$3" size="$4" out rc
    rm -f "$file"
    if [ -n "$argument" ]; then out=$("$binary" "$switch" "$argument" 2>&1); else out=$("$binary" "$switch" 2>&1); fi
    rc=$?
    local got
    got=$(png_size "$file" 2> /dev/null)
    if [ $rc -ne 0 ] || [ "$out" != "wrote $(realpath "$file" 2> /dev/null)" ] || ! printf '%s' "$got" | grep -Eqx "$size"; then
        fail "$switch $argument: exit $rc, size $got, printed: $out"
    else
        ok "$switch $argument: $got, $out"
    fi
}

picture --splashshot ""                    "$work/splash.png"          "1624x528"
picture --splashshot "with space/s.png"    "$work/with space/s.png"    "1624x528"
picture --markshot   ""                    "$work/mark.png"            "[0-9]+x60"
picture --markshot   "$work/with space/m.png" "$work/with space/m.png" "[0-9]+x60"
picture --barshot    ""                    "$work/bar.png"             "432x452"
picture --editshot   ""                    "$work/edit.png"            "912x252"
picture --editshot   "with space/e.png"    "$work/with space/e.png"    "912x252"

# --editshot's second picture is named after the first, so two runs never share it.
for icons in "$work/edit-icons.png" "$work/with space/e-icons.png"; do
    got=$(png_size "$icons" 2> /dev/null)
    [ "$got" = "120x60" ] && ok "--editshot's icons: $icons $got" || fail "--editshot's icons: $icons is $got"
done

# --stripshot prints nothing when its picture is written.
for argument in "" "with space/strip one.png"; do
    file="$work/${argument:-strip.png}"
    rm -f "$file"
    if [ -n "$argument" ]; then out=$("$binary" --stripshot "$argument" 2>&1); else out=$("$binary" --stripshot 2>&1); fi
    rc=$?
    got=$(png_size "$file" 2> /dev/null)
    if [ $rc -ne 0 ] || [ -n "$out" ] || [ "$got" != "1280x168" ]; then
        fail "--stripshot $argument: exit $rc, size $got, printed: $out"
    else
        ok "--stripshot $argument: $got, nothing printed"
    fi
done

# A picture that cannot be written: said, exit code 3, no "wrote" line, nothing made.
for target in "$work/no such folder/x.png" "$work/with space"; do
    for switch in --splashshot --markshot --barshot --editshot --stripshot; do
        out=$("$binary" "$switch" "$target" 2>&1)
        rc=$?
        if [ $rc -ne 3 ] || printf '%s' "$out" | grep -q "^wrote" || ! printf '%s' "$out" | grep -q "Could not write"; then
            fail "$switch into $target: exit $rc, printed: $out"
        else
            ok "$switch into $target: exit 3, $out"
        fi
    done
done
# --aboutshot and --headshot print nothing when their picture is written, and fail
# loudly like the others.
quiet_picture() {
    local switch="$1" default="$2" size="$3" argument file out rc got
    for argument in "" "with space/q.png"; do
        file="$work/${argument:-$default}"
        rm -f "$file"
        if [ -n "$argument" ]; then out=$("$binary" "$switch" "$argument" 2>&1); else out=$("$binary" "$switch" 2>&1); fi
        rc=$?
        got=$(png_size "$file" 2> /dev/null)
        if [ $rc -ne 0 ] || [ -n "$out" ] || [ "$got" != "$size" ]; then
            fail "$switch $argument: exit $rc, size $got, printed: $out"
        else
            ok "$switch $argument: $got, nothing printed"
        fi
    done
    out=$("$binary" "$switch" "$work/no such folder/q.png" 2>&1)
    rc=$?
    if [ $rc -ne 3 ] || ! printf '%s' "$out" | grep -q "^Could not write"; then
        fail "$switch into a missing folder: exit $rc, printed: $out"
    else
        ok "$switch into a missing folder: exit 3, $out"
    fi
}
quiet_picture --aboutshot about.png 556x4000
quiet_picture --headshot head.png 630x334

[ -d "$work/with space" ] && [ -f "$work/with space/s.png" ] || fail "the folder in the way was harmed"
[ ! -e "$work/no such folder" ] || fail "a folder was made for the picture"
leftovers=$(find "$work" -name "*.writing*")
[ -z "$leftovers" ] || fail "a failed picture left its temporary file: $leftovers"

exit $status
