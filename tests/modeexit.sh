#!/usr/bin/env bash
# A command-line mode ends with the exit code of its verdict even when the display
# it was connected to goes away during its teardown, where Xlib would end the
# process with exit code 1. The server is killed, under gdb, the moment the mode
# closes its display, so the moment is the same on every run.
#   modeexit.sh BINARY
set -u
binary="$1"
for tool in Xvfb gdb; do
    command -v "$tool" > /dev/null || { echo "FAIL  $tool is not installed (scripts/deps installs it)"; exit 1; }
done

display_file=$(mktemp)
said=$(mktemp)
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3> "$display_file" > /dev/null 2>&1 &
server=$!
trap 'kill "$server" 2> /dev/null; wait "$server" 2> /dev/null; rm -f "$display_file" "$said"' EXIT
for _ in $(seq 200); do
    [ -s "$display_file" ] && break
    kill -0 "$server" 2> /dev/null || { echo "FAIL  the virtual display did not start"; exit 1; }
    sleep 0.05
done
[ -s "$display_file" ] || { echo "FAIL  the virtual display did not start within 10 s"; exit 1; }

# A mode whose verdict is quick and not 0 or 1: an input that is not there (exit code 2).
# What the mode says goes to a file of its own, clear of gdb's lines for its threads.
out=$(DISPLAY=":$(head -n 1 "$display_file")" gdb -q -batch -nx \
          -ex "set breakpoint pending on" -ex "break XCloseDisplay" \
          -ex "run --master '$TMPDIR/not there.wav' '$TMPDIR/out.wav' > '$said' 2>&1" \
          -ex "shell kill -KILL $server" -ex "continue" "$binary" 2>&1)
wait "$server" 2> /dev/null

status=0
if ! printf '%s\n' "$out" | grep -q "^Breakpoint 1, .*XCloseDisplay"; then
    echo "FAIL  the mode never closed a display, so the case did not happen"; status=1
fi
grep -q "^cannot read .*not there.wav" "$said" || { echo "FAIL  the mode's line is missing"; status=1; }
if printf '%s\n' "$out" | grep -q "exited with code 02\]"; then
    echo "ok    the display gone during the teardown: exit code 2, the mode's own"
else
    echo "FAIL  the display gone during the teardown: $(printf '%s\n' "$out" | grep -E '^\[Inferior|exited' | tail -1)"; status=1
fi
if [ $status -ne 0 ]; then
    echo "gdb said:"; printf '%s\n' "$out" | sed 's/^/    /'
    echo "the mode said:"; sed 's/^/    /' "$said"
fi
exit $status
