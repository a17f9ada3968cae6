#!/usr/bin/env bash
# The command-line modes as a user runs them: the real binary, real files in a
# temporary folder (paths with spaces among them), checked by exit code and by
# the shape of what they print. One row per case.
set -u
binary="$1"
work="$TMPDIR/cli work"
mkdir -p "$work"
cd "$work" || exit 1

# Test audio: two seconds of speech-band tone, 24-bit, from ffmpeg's generator.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=220:duration=2:sample_rate=44100" -c:a pcm_s24le "take one.wav" || exit 1
printf 'not audio at all' > "junk.wav"

status=0
# row: expected exit code | output pattern (grep -E, whole output) | arguments...
row() {
    local want_rc="$1" pattern="$2"
    shift 2
    local out rc
    out=$("$binary" "$@" 2>&1)
    rc=$?
    if [ "$rc" -ne "$want_rc" ] || ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
        echo "FAIL: marlzor $*"
        echo "  exit $rc (wanted $want_rc); output:"
        printf '%s\n' "$out" | sed 's/^/    /'
        status=1
    else
        echo "ok    marlzor $*"
    fi
}

# A switch counts only as a whole argument.
row 1 "runs in one of these modes"   "x--peakbench.wav"

# --peakbench
row 2 "^cannot read $"                --peakbench
row 2 "^cannot read .*/junk\.wav$"    --peakbench junk.wav
row 2 "^cannot read .*/missing\.wav$" --peakbench missing.wav
row 0 "^0\.[0-9] MB take: pyramid built from the audio in [0-9]+ ms, read back from the cache in [0-9]+ ms \([0-9]+x\), cache is [0-9.]+ MB \([0-9.]+% of the take\)$" \
      --peakbench "take one.wav"
[ -f "take one.lkpeaks" ] || { echo "FAIL: --peakbench left no cache beside the take"; status=1; }

exit $status
