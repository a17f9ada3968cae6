#!/usr/bin/env bash
# The tests' time limits. A gtest binary's limit on each test counts from that test's
# start: five tests, each well inside it and together past it, all pass. A test past
# its limit, and a step past its own, is named and ends the run with 124, long before
# it would have ended. tests/isolated.sh ends a command at MARL_TEST_LIMIT, and
# everything the command started, with 124, and removes its folders, as it does when
# it is itself stopped.
#   limits.sh LIMIT_DEMO ISOLATED_SH
set -u
demo=${1:?limit demo binary}
isolated=${2:?tests/isolated.sh}
failures=0
fail() { echo "FAIL  $1"; shift; [ $# -gt 0 ] && printf '%s\n' "$@" | sed 's/^/      /'; failures=$((failures + 1)); }
pass() { echo "ok    $1"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

out=$("$demo" 2>&1)
rc=$?
if [ $rc -eq 0 ] && ! grep -q "TIMEOUT" <<< "$out" && grep -qF "[  PASSED  ] 5 tests." <<< "$out"; then
    pass "five tests of 0.7 s under a limit of 2 s on each all pass"
else
    fail "five tests of 0.7 s under a limit of 2 s on each (exit $rc)" "$out"
fi

# What runs past its limit | the name the line gives it
while IFS='|' read -r filter named; do
    t0=$(now_ms)
    out=$("$demo" --gtest_also_run_disabled_tests --gtest_filter="$filter" 2>&1)
    rc=$?
    took=$(( $(now_ms) - t0 ))
    if [ $rc -eq 124 ] && grep -qF "[  TIMEOUT ] $named ran past its limit" <<< "$out" && [ $took -lt 15000 ]; then
        pass "$named is named past its limit, the run ended with 124 after $took ms"
    else
        fail "$filter past its limit: exit $rc after $took ms" "$out"
    fi
done << 'CASES'
Long.DISABLED_runsPastItsLimit|Long.DISABLED_runsPastItsLimit
Long.DISABLED_aStepRunsPastItsLimit|the slow step
CASES

# A command under tests/isolated.sh that writes into its home and temporary folder,
# starts a child, notes the pids and the folders it has, then waits for ever.
work=$(mktemp -d)
cat > "$work/hangs.sh" << 'HANGS'
#!/usr/bin/env bash
touch "$HOME/a file" "$TMPDIR/another"
sleep 600 &
echo "$! $$" > "$1/pids"
echo "$(dirname "$HOME")" > "$1/root"
wait
HANGS
chmod +x "$work/hangs.sh"

# Nothing of the command left: its folders and its processes.
nothing_left() {
    local root pid
    root=$(cat "$work/root" 2> /dev/null)
    [ -n "$root" ] && [ ! -e "$root" ] || { echo "its folder $root is still there"; return 1; }
    # (A process whose parent has gone is reaped by init a moment later.)
    for pid in $(cat "$work/pids"); do
        for _ in $(seq 20); do
            kill -0 "$pid" 2> /dev/null || continue 2
            sleep 0.1
        done
        echo "process $pid still runs"
        return 1
    done
}

t0=$(now_ms)
out=$(MARL_TEST_LIMIT=2 "$isolated" "$work/hangs.sh" "$work" 2>&1)
rc=$?
took=$(( $(now_ms) - t0 ))
if left=$(nothing_left) && [ $rc -eq 124 ] && grep -qF "[  TIMEOUT ] hangs.sh ran past its limit of 2 s" <<< "$out"; then
    pass "a command past MARL_TEST_LIMIT is ended with 124 after $took ms, nothing of it left"
else
    fail "a command past MARL_TEST_LIMIT: exit $rc after $took ms; $left" "$out"
fi

rm -f "$work/pids" "$work/root"
"$isolated" "$work/hangs.sh" "$work" > /dev/null 2>&1 &
runner=$!
for _ in $(seq 100); do
    [ -s "$work/root" ] && break
    sleep 0.1
done
kill -TERM "$runner"
wait "$runner"
rc=$?
if left=$(nothing_left) && [ $rc -eq 143 ]; then
    pass "tests/isolated.sh stopped by SIGTERM ends the command and removes its folders"
else
    fail "tests/isolated.sh stopped by SIGTERM: exit $rc; $left"
fi

# One that ends of itself, leaving a child running (as a test whose server outlived it).
rm -f "$work/pids" "$work/root"
out=$("$isolated" bash -c 'sleep 600 > /dev/null 2>&1 & echo "$!" > "$0/pids"; dirname "$HOME" > "$0/root"; exit 3' "$work" 2>&1)
rc=$?
if left=$(nothing_left) && [ $rc -eq 3 ]; then
    pass "a command that ends of itself gives its exit code, nothing of it left"
else
    fail "a command that ends of itself: exit $rc; $left" "$out"
fi

rm -rf "$work"
[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $(( failures > 0 ))
