#!/usr/bin/env bash
# A take changed under a running pass of --exportwav or --master, in every format the
# modes read. The mode is stopped under gdb at the first reader its pass asks for (its
# copies of the take are open by then), the change is made, and the mode goes on: the
# moment is the same on every run, and nothing waits on a clock. One row per format and
# kind of change: the sentence it ends with, its exit code, how long after the change it
# ended, and that nothing is left in the output's folder.
set -u
binary="$1"
work="$TMPDIR/take changes"
mkdir -p "$work/out"
cd "$work" || exit 1
status=0
limit=5     # seconds from the change to the end of the run

command -v gdb > /dev/null || { echo "FAIL: gdb is not installed (scripts/deps installs it)"; exit 1; }

# Twenty seconds of speech-like bursts over faint room noise, in each format.
ffmpeg -loglevel error -f lavfi -i "aevalsrc='(0.12*sin(2*PI*140*t)+0.06*sin(2*PI*280*t)+0.02*sin(2*PI*1800*t))*gt(sin(2*PI*0.45*t)+0.3,0)*(0.6+0.4*sin(2*PI*4*t))+0.0015*(random(0)-0.5)':s=44100:d=20" \
    -c:a pcm_s24le reading.wav || exit 1
ffmpeg -loglevel error -i reading.wav -c:a flac reading.flac || exit 1
ffmpeg -loglevel error -i reading.wav -c:a libvorbis reading.ogg || exit 1
sox reading.wav reading.aiff || exit 1
lame --quiet reading.wav reading.mp3 || exit 1
ffmpeg -loglevel error -f lavfi -i "sine=frequency=330:duration=20:sample_rate=44100" -c:a pcm_s24le another.wav || exit 1

# change-command mode take [file-size-limit-KiB]: gdb's output, with the mode's own in said;
# the time of the change is left in changed-at. The change is made as the pass's first
# reader is asked for, or with stop_at=mid, at its 22nd block, once its decoders are well
# into the file.
under_pass() {
    local stop=(-ex "break lk::ChapterReaders::operator[]" -ex "run $2 '$3' 'out/$3.wav' > said")
    [ "${stop_at:-first}" = mid ] && stop=(-ex "break lk::Chapter::read" -ex "run $2 '$3' 'out/$3.wav' > said"
                                           -ex "ignore 1 20" -ex "continue")
    rm -f changed-at said
    (trap '' XFSZ; ulimit -f "${4:-unlimited}"
     exec timeout 60 gdb -q -batch -nx -ex "handle SIGXFSZ nostop noprint pass" -ex "set breakpoint pending on" \
         "${stop[@]}" -ex "delete" -ex "shell $1; date +%s.%N > changed-at" -ex "continue" "$binary") 2>&1
}
since_change() {
    if [ -s changed-at ]; then
        awk -v a="$(cat changed-at)" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'
    else
        echo "never"
    fi
}
within_limit() { [ "$1" != never ] && awk -v s="$1" -v l="$limit" 'BEGIN { exit !(s <= l) }'; }
exit_code_of() { printf '%s\n' "$1" | sed -n 's/.*exited with code 0*\([0-9][0-9]*\)\].*/\1/p; s/.*exited normally\].*/0/p' | tail -n 1; }
show() { printf '%s\n' "$1" | grep -v "^\[New Thread\|^\[Thread\|^\[Detaching\|^Breakpoint\|^Thread .* hit\|^Using host" | sed 's/^/    /'
         [ -f said ] && sed 's/^/    said: /' said; }

changed="has changed since it was opened: its contents, or only its times or permissions, were changed"
longer="has changed since it was opened: it is longer than it was, so something has added to it\."
shorter="has changed since it was opened: it is shorter than it was, so part of its audio is gone\."

# what | mode | sentence after the take's name | the change, made to the file named by $t
# (its first word "mid-pass:" for a change made well into the pass)
rows=(
    "touched|--exportwav|$changed|touch \"\$t\""
    "written over with zeros|--exportwav|$changed|dd if=/dev/zero of=\"\$t\" bs=4096 count=\$(( \$(stat -c %s \"\$t\") / 4096 )) conv=notrunc status=none"
    "written over with zeros|--master|$changed|dd if=/dev/zero of=\"\$t\" bs=4096 count=\$(( \$(stat -c %s \"\$t\") / 4096 )) conv=notrunc status=none"
    "written over with its time put back|--master|$changed|m=\$(stat -c %y \"\$t\"); dd if=/dev/zero of=\"\$t\" bs=1 count=4096 seek=\$(( \$(stat -c %s \"\$t\") / 2 )) conv=notrunc status=none; touch -d \"\$m\" \"\$t\""
    "appended to|--exportwav|$longer|head -c 65536 /dev/urandom >> \"\$t\""
    "cut short|--master|$shorter|truncate -s \$(( \$(stat -c %s \"\$t\") / 2 )) \"\$t\""
    "mid-pass: written over with zeros|--exportwav|$changed|dd if=/dev/zero of=\"\$t\" bs=4096 count=\$(( \$(stat -c %s \"\$t\") / 4096 )) conv=notrunc status=none"
    "mid-pass: written over with zeros|--master|$changed|dd if=/dev/zero of=\"\$t\" bs=4096 count=\$(( \$(stat -c %s \"\$t\") / 4096 )) conv=notrunc status=none"
    "mid-pass: touched|--master|$changed|touch \"\$t\""
)

for ext in wav aiff flac mp3 ogg; do
    for row in "${rows[@]}"; do
        IFS='|' read -r what mode sentence change <<< "$row"
        take="take.$ext"
        cp "reading.$ext" "$take"
        stop_at=first
        [ "${what#mid-pass: }" != "$what" ] && stop_at=mid
        out=$(stop_at=$stop_at under_pass "sh -c 't=$take; $change'" "$mode" "$take"); seconds=$(since_change); rc=$(exit_code_of "$out")
        said=$(cat said 2> /dev/null)
        if printf '%s\n' "$said" | grep -qx "take\.$ext $sentence.*" && [ "$(printf '%s\n' "$said" | wc -l)" = 1 ] \
           && [ "$rc" = 2 ] && within_limit "$seconds" \
           && [ -z "$(ls -A out)" ]; then
            echo "ok    $mode over $take $what under its pass: exit $rc, $seconds s after the change, nothing written: $said"
        else
            echo "FAIL: $mode over $take $what under its pass: exit ${rc:-none} (wanted 2), $seconds s after the change (at most $limit):"
            show "$out"; ls -lA out | sed 's/^/    /'; status=1
        fi
        rm -f "$take" out/* out/.[!.]* ./*-0*.wav
    done
done

# Another file moved over the take: the pass reads the take it opened, in every format and
# both modes, so its output is the one the take untouched gives.
for ext in wav aiff flac mp3 ogg; do
    for mode in --exportwav --master; do
        take="take.$ext"
        cp "reading.$ext" "$take"
        "$binary" "$mode" "$take" untouched.wav > /dev/null 2>&1
        out=$(under_pass "cp another.wav moving.wav && mv moving.wav $take" "$mode" "$take"); seconds=$(since_change)
        rc=$(exit_code_of "$out")
        if [ "$rc" = 0 ] && cmp -s untouched.wav "out/$take.wav" && cmp -s another.wav "$take"; then
            echo "ok    $mode over $take with another file moved over it under its pass: exit 0, $seconds s after the change, the take it opened, whole"
        else
            echo "FAIL: $mode over $take with another file moved over it under its pass: exit ${rc:-none} (wanted 0), the output:"
            show "$out"; cmp untouched.wav "out/$take.wav" 2>&1 | sed 's/^/    /'; status=1
        fi
        rm -f "$take" untouched.wav out/* out/.[!.]* ./*-0*.wav
    done
done

# The exit code follows the sentence printed, on a disk that fills (the mode's files may
# hold a megabyte): 2 (unreadable input) for a take that changed, 3 for the disk. A take cut
# short under the master ends its pass there, before the disk fills, and says so.
code_of_sentence() {
    case "$1" in
        "take.wav has changed since it was opened: "*|"take.wav could not be read whole: "*) echo 2 ;;
        "The disk stopped accepting the master.") echo 3 ;;
        *) echo "none" ;;
    esac
}
for row in "cut short|truncate -s 1500000 take.wav|take\.wav has changed since it was opened: it is shorter than it was.*" \
           "untouched|true|The disk stopped accepting the master\."; do
    IFS='|' read -r what change sentence <<< "$row"
    cp reading.wav take.wav
    out=$(under_pass "$change" --master take.wav 1024); seconds=$(since_change); rc=$(exit_code_of "$out")
    said=$(cat said 2> /dev/null)
    if printf '%s\n' "$said" | grep -qx "$sentence" && [ "$(printf '%s\n' "$said" | wc -l)" = 1 ] \
       && [ "$rc" = "$(code_of_sentence "$said")" ] && [ -z "$(ls -A out)" ]; then
        echo "ok    --master over take.wav $what on a disk that fills: exit $rc, $seconds s after the change: $said"
    else
        echo "FAIL: --master over take.wav $what on a disk that fills: exit ${rc:-none}, which the sentence's is $(code_of_sentence "$said"):"
        show "$out"; ls -lA out | sed 's/^/    /'; status=1
    fi
    rm -f take.wav out/* out/.[!.]* ./*-0*.wav
done

cd / && rm -rf "$work"
exit $status
