#!/usr/bin/env bash
# The "--scanplugin" child mode from the command line: a scan of the Probe writes
# one line of XML describing it and exits 0; missing arguments give 2 and 3.
set -u
marlzor=$1
plugins=$2
fail=0
say() { echo "$1"; [ "${2:-ok}" = ok ] || fail=1; }

work=$(mktemp -d "$TMPDIR/scanplugin.XXXXXX")
cd "$work"
ln -s "$plugins/Probe.vst3" Probe.vst3

"$marlzor" --scanplugin Probe.vst3 result.lkscan > talk.txt 2>&1
rc=$?
[ $rc -eq 0 ] && say "ok    a scan of the Probe exits 0" || say "FAIL  a scan of the Probe exits $rc" fail
[ -s talk.txt ] && say "FAIL  the mode printed: $(head -c 200 talk.txt)" fail || say "ok    and prints nothing"

if [ -f result.lkscan ]; then
    lines=$(tr -cd '\n' < result.lkscan | wc -c)
    [ "$lines" -eq 0 ] && say "ok    the result is one line" || say "FAIL  the result has $((lines + 1)) lines" fail
    text=$(cat result.lkscan)
    case "$text" in
        '<?xml version="1.0" encoding="UTF-8"?> <LARKSPURSCAN><PLUGIN name="Probe" '*'</LARKSPURSCAN>')
            say "ok    holding the declaration and one LARKSPURSCAN with the Probe" ;;
        *) say "FAIL  the result reads: $text" fail ;;
    esac
    [ "$(grep -o '<PLUGIN ' result.lkscan | wc -l)" -eq 1 ] && say "ok    one type" || say "FAIL  not one type" fail
    grep -q 'isInstrument="0"' result.lkscan && grep -q 'numInputs="2"' result.lkscan \
        && say "ok    an effect with inputs" || say "FAIL  not an effect with inputs" fail
else
    say "FAIL  no result file" fail
fi

"$marlzor" --scanplugin > /dev/null 2>&1
rc=$?
[ $rc -eq 2 ] && say "ok    no plugin given exits 2" || say "FAIL  no plugin given exits $rc" fail

"$marlzor" --scanplugin Probe.vst3 > /dev/null 2>&1
rc=$?
[ $rc -eq 3 ] && say "ok    no result file given exits 3" || say "FAIL  no result file given exits $rc" fail

echo "not a plugin" > Fake.vst3
"$marlzor" --scanplugin Fake.vst3 fake.lkscan > /dev/null 2>&1
rc=$?
[ $rc -eq 2 ] && [ ! -e fake.lkscan ] && say "ok    a text file named like a bundle exits 2 and writes nothing" \
    || say "FAIL  a text file named like a bundle exits $rc" fail

cd /
rm -rf "$work"
exit $fail
