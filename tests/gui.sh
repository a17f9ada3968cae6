#!/usr/bin/env bash
# Runs a test binary under a virtual display (Xvfb, through xvfb-run) with a
# window manager (openbox), as a person's desktop has one: X key events reach a
# window only when a window manager gives it the focus.
set -u
test_binary="$1"
shift

for tool in xvfb-run xauth openbox xdotool xprop; do
    if ! command -v "$tool" > /dev/null; then
        echo "FAIL  $tool is not installed (scripts/deps installs it)"
        exit 1
    fi
done

# Inside the display: start openbox, wait until it has taken the screen, run the
# test, stop openbox whatever happened.
inner='
openbox --sm-disable > /dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
    sleep 0.1
done
"$@"
rc=$?
kill "$wm" 2> /dev/null
wait "$wm" 2> /dev/null
exit $rc
'
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c "$inner" gui "$test_binary" "$@"
