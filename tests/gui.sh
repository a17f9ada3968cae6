#!/usr/bin/env bash
# Runs a test binary under a virtual display (Xvfb) with a window manager
# (openbox), as a person's desktop has one: X key events reach a window only
# when a window manager gives it the focus.
#
# The server picks its own free display number (-displayfd) rather than
# xvfb-run -a's guess, which two tests starting at once can both make: the
# second would then send its clicks and keys into the first one's windows.
set -u
test_binary="$1"
shift

for tool in Xvfb openbox xdotool xprop; do
    if ! command -v "$tool" > /dev/null; then
        echo "FAIL  $tool is not installed (scripts/deps installs it)"
        exit 1
    fi
done

display_file=$(mktemp)
# MARL_SCREEN sets another screen size (width x height) for a test that needs one.
# -noreset: a server resets itself when its last client leaves, and refuses the
# connections made meanwhile; the wait below connects and leaves before the
# window manager may have connected, which then found no display.
Xvfb -displayfd 3 -screen 0 "${MARL_SCREEN:-1280x1024}x24" -nolisten tcp -noreset 3> "$display_file" > /dev/null 2>&1 &
server=$!
wm=""

stop_display() {
    [ -n "$wm" ] && kill "$wm" 2> /dev/null && wait "$wm" 2> /dev/null
    kill "$server" 2> /dev/null
    wait "$server" 2> /dev/null
    rm -f "$display_file"
}
trap stop_display EXIT

# Both waits are long: a machine busy with other work starts them late.
for _ in $(seq 600); do
    [ -s "$display_file" ] && break
    if ! kill -0 "$server" 2> /dev/null; then
        echo "FAIL  the virtual display did not start"
        exit 1
    fi
    sleep 0.05
done

if [ ! -s "$display_file" ]; then
    echo "FAIL  the virtual display did not start within 30 s"
    exit 1
fi

export DISPLAY=":$(head -n 1 "$display_file")"

# Start openbox and wait until it has taken the screen, then run the test. A
# window manager that ends before it has taken the screen fails the test at
# once, with what it said.
wm_log=$(mktemp)
openbox --sm-disable > "$wm_log" 2>&1 &
wm=$!
for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
    kill -0 "$wm" 2> /dev/null || break
    sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id"; then
    if kill -0 "$wm" 2> /dev/null; then
        echo "FAIL  the window manager did not take the screen within 30 s"
    else
        echo "FAIL  the window manager ended before it took the screen: $(head -c 300 "$wm_log")"
    fi
    rm -f "$wm_log"
    exit 1
fi
rm -f "$wm_log"

"$test_binary" "$@"
