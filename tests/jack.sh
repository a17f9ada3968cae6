#!/usr/bin/env bash
# Runs a test against a real JACK server: starts jackd (dummy backend, at
# MARL_JACK_RATE or 44100 Hz) under a server name of its own, runs the test binary with the rest of the
# arguments against it and stops the server whatever happens.
set -u
test_binary="$1"
shift

if ! command -v jackd > /dev/null; then
    echo "FAIL  jackd is not installed (Debian package jackd2; scripts/deps installs it)"
    exit 1
fi

server="marl-jack-$$-$RANDOM"
export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
log="${TMPDIR:-/tmp}/$server.log"

jackd --no-realtime --name "$server" --timeout 5000 -d dummy -r "${MARL_JACK_RATE:-44100}" -p 256 > "$log" 2>&1 &
jack_pid=$!

stop_server()
{
    if kill -0 "$jack_pid" 2> /dev/null; then
        kill "$jack_pid" 2> /dev/null
        for _ in $(seq 50); do
            kill -0 "$jack_pid" 2> /dev/null || break
            sleep 0.1
        done
        kill -9 "$jack_pid" 2> /dev/null
    fi
    wait "$jack_pid" 2> /dev/null
    rm -f "$log"
}
trap stop_server EXIT
trap "exit 1" INT TERM HUP

# The server is up once a client can see its ports.
up=0
for _ in $(seq 100); do
    if ! kill -0 "$jack_pid" 2> /dev/null; then
        break
    fi
    if jack_lsp > /dev/null 2>&1; then
        up=1
        break
    fi
    sleep 0.1
done

if [ $up -ne 1 ]; then
    echo "FAIL  the JACK server \"$server\" did not start within 10 s:"
    cat "$log"
    exit 1
fi

# MARL_JACK_TIMEOUT (seconds, 60 when unset) for a test binary that runs longer.
limit="${MARL_JACK_TIMEOUT:-60}"
timeout --kill-after=5 "$limit" "$test_binary" "$@"
rc=$?
if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    echo "FAIL  the JACK test did not finish within $limit s"
    rc=1
fi
if [ $rc -ne 0 ]; then
    echo "(JACK server log follows)"
    cat "$log"
fi
exit $rc
