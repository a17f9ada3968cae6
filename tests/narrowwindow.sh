#!/usr/bin/env bash
# The program's window at its smallest (run under tests/gui.sh, a virtual display with
# openbox): the window manager, asked for a far smaller window, holds it at the
# window's limits, 560 px wide and its content 600 px high under the menu bar, not the
# native frame's few pixels less. With MARL_SHOT_DIR set, a picture of it is kept.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/xwindows.sh"
binary="$1"
status=0

geometry_of() { xdotool getwindowgeometry "$1" 2> /dev/null | sed -n 's/.*Geometry: //p'; }

# The main window, not the splash (which has the same title and is 520 px wide).
main_window()
{
    local w geometry
    for w in $(visible_windows '^Marl Zor$'); do
        geometry=$(geometry_of "$w")
        [ -n "$geometry" ] && [ "${geometry%x*}" -gt 520 ] && { echo "$w"; return 0; }
    done
    return 1
}

"$binary" > "$TMPDIR/narrow.out" 2>&1 &
pid=$!
window=""
for _ in $(seq 300); do
    window=$(main_window) && break
    sleep 0.1
done

if [ -z "$window" ]; then
    echo "FAIL  no main window appeared"
    kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null
    exit 1
fi

# The opening size, once the window manager has settled it: the content's 800 px and the bar.
opened=""
for _ in $(seq 100); do
    opened=$(geometry_of "$window")
    [ "${opened#*x}" -gt 800 ] 2> /dev/null && [ "${opened#*x}" -lt 840 ] && break
    sleep 0.1
done
bar=$(( ${opened#*x} - 800 ))

# The window manager may first give the size asked for and the window then hold itself at
# its limits: what counts is where it comes to rest, waited for up to 10 s.
xdotool windowsize "$window" 100 100
now="$opened"
for _ in $(seq 100); do
    now=$(geometry_of "$window")
    [ "$now" = "560x$((600 + bar))" ] && break
    sleep 0.1
done

if [ "$now" = "560x$((600 + bar))" ]; then
    echo "ok    asked for 100 x 100, the window holds at 560 x $((600 + bar)) (a $bar px bar over 600 of content)"
else
    echo "FAIL  asked for 100 x 100, the window went to $now; its smallest is 560 x $((600 + bar))"
    status=1
fi

if [ -n "${MARL_SHOT_DIR:-}" ]; then
    sleep 1
    import -window root "$MARL_SHOT_DIR/narrow-program-window.png"
fi

kill "$pid" 2> /dev/null
wait "$pid" 2> /dev/null
exit $status
