#!/usr/bin/env bash
# Starting the program (run under tests/gui.sh, a virtual display with a window
# manager): a start without a switch opens the window "Marl Zor"; a switch counts
# only as a whole argument, so a file name that contains one opens the window
# too; a second plain start hands over to the running window instead of opening
# another, while a start with a switch runs beside it. Closing the window with
# nothing recorded quits at once and leaves no session folder behind.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/xwindows.sh"
binary="$1"
status=0
projects="$HOME/Documents/Marl Zor/Project files"

windows_named()
{
    visible_windows '^Marl Zor$' | wc -l
}

# The main window, not the splash (which has the same title): the first window
# named "Marl Zor" at least 560 px wide, the smallest the main window gets.
main_window()
{
    local w width
    for w in $(visible_windows '^Marl Zor$'); do
        width=$(xdotool getwindowgeometry "$w" 2> /dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
        if [ -n "$width" ] && [ "$width" -ge 560 ]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

wait_for_windows()
{
    for _ in $(seq 150); do
        [ "$(windows_named)" -ge "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

close_and_wait()
{
    local pid=$1 label=$2
    local window
    for _ in $(seq 150); do
        window=$(main_window) && break
        sleep 0.1
    done
    # The window manager's close (alt+F4) reaches the window once it has the focus;
    # a loaded machine may take a while to end it, so it is asked again until it has.
    for _ in $(seq 10); do
        xdotool windowactivate --sync "$window" > /dev/null 2>&1
        sleep 0.3
        xdotool key alt+F4
        for _ in $(seq 30); do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        kill -0 "$pid" 2> /dev/null || break
    done
    if kill -0 "$pid" 2> /dev/null; then
        echo "FAIL  $label: the window did not quit when closed"
        kill "$pid"
        status=1
    fi
    wait "$pid"
    local rc=$?
    [ $rc -eq 0 ] || { echo "FAIL  $label: exited $rc after closing"; status=1; }
    for _ in $(seq 50); do
        [ "$(windows_named)" -eq 0 ] && break
        sleep 0.1
    done
    if [ -d "$projects" ] && [ -n "$(ls -A "$projects")" ]; then
        echo "FAIL  $label: left behind in Project files:"; ls -A "$projects"; status=1
    fi
}

for args in "" "take--selftest.wav" "x--selftest" "--selftestx"; do
    label="start with '${args}'"
    out="$TMPDIR/start.out"
    if [ -z "$args" ]; then "$binary" > "$out" 2>&1 & else "$binary" "$args" > "$out" 2>&1 & fi
    pid=$!
    if ! wait_for_windows 1; then
        echo "FAIL  $label: no window titled \"Marl Zor\" appeared"; status=1
        kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null
        continue
    fi
    if grep -q "Marl self-test" "$out"; then
        echo "FAIL  $label started the self-check"; status=1
    fi
    if [ -n "$args" ]; then
        close_and_wait "$pid" "$label"
        continue
    fi

    # The window opens at most 60 px narrower than the screen (1220 on the 1280 x 1024
    # screen of tests/gui.sh, the content's whole 1280 on 1440 x 900), and with the
    # content's whole 800 px plus the menu bar wherever 800 fits in the screen's
    # height less 90 (the bar is over 20 px tall in any font: a window held to 810
    # on a 900 px screen fails).
    # The splash may still show, and a loaded machine may map the main window before
    # the window manager has given it its size: the geometry is read from the main
    # window once it has settled.
    read -r screen_width screen_height < <(xdotool getdisplaygeometry)
    want_width=$(( screen_width - 60 < 1280 ? screen_width - 60 : 1280 ))
    geometry="none"
    for _ in $(seq 150); do
        if window=$(main_window); then
            geometry=$(xdotool getwindowgeometry "$window" 2> /dev/null | sed -n 's/.*Geometry: //p')
            [ "${geometry%x*}" = "$want_width" ] && break
        fi
        sleep 0.1
    done
    width=${geometry%x*}
    height=${geometry#*x}
    [ "$width" = "$want_width" ] || { echo "FAIL  the window opened $geometry wide, expected $want_width"; status=1; }
    if [ $(( screen_height - 90 )) -ge 800 ]; then
        { [ "$height" -gt 820 ] && [ "$height" -lt 840 ]; } \
            || { echo "FAIL  the window opened $geometry high on a ${screen_width}x$screen_height screen"; status=1; }
    fi

    # A second plain start hands over and ends; no second window opens.
    timeout 20 "$binary" > /dev/null 2>&1
    rc=$?
    [ $rc -eq 124 ] && { echo "FAIL  a second plain start did not end"; status=1; }
    sleep 1
    [ "$(windows_named)" -eq 1 ] || { echo "FAIL  a second plain start opened another window"; status=1; }

    # A start with a switch runs beside the window.
    repeat=$(timeout 20 "$binary" --repeatcheck "$TMPDIR/none.wav" 2>&1)
    printf '%s\n' "$repeat" | grep -q "none.wav" || { echo "FAIL  --repeatcheck beside the window said: $repeat"; status=1; }

    close_and_wait "$pid" "$label"
done

[ $status -eq 0 ] && echo "ok  the window starts, hands over and quits as it should"
exit $status
