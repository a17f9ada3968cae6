#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder and runs each for
# the given number of seconds (60 by default), side by side. Fails on any crash,
# sanitizer report, refusal or failed read without a sentence.
#   run.sh BUILD_FOLDER [SECONDS]
set -euo pipefail
. "$(dirname "$0")/../sanitize/build.sh" "${1:?build folder}"
seconds=${2:-60}
found=$(cd "$(dirname "$0")" && pwd)/found

targets=(fuzz_session fuzz_peaks fuzz_readers)

# The readers' seeds: small files of every kind the program reads, as other tools
# write them (a few hundred samples each, so that mutations stay cheap).
reader_seeds() {
    local dir=$1
    sox -V1 -R -n -r 8000 -c 1 -b 16 "$dir/mono16.wav" synth 0.05 sine 440 vol 0.5
    sox -V1 -R -n -r 8000 -c 2 -b 24 "$dir/stereo24.wav" synth 0.03 pinknoise vol 0.3
    sox -V1 -R -n -r 8000 -c 1 -b 32 -e floating-point "$dir/float.wav" synth 0.03 sine 300
    sox -V1 -R -n -r 8000 -c 1 -b 8 "$dir/eight.wav" synth 0.03 sine 300
    sox -V1 -R -n -r 8000 -c 3 -b 16 "$dir/three.wav" synth 0.02 sine 300
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -metadata title=Seed -metadata artist=Marl "$dir/tagged.wav"
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -rf64 always "$dir/rf64.wav"
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -f wav - | cat > "$dir/piped.wav"
    sox -V1 -R -n -r 8000 -c 1 -b 16 "$dir/mono16.aiff" synth 0.05 sine 440
    sox -V1 -R -n -r 8000 -c 2 -b 32 -e floating-point "$dir/float.aifc" synth 0.02 sine 440
    sox -V1 -R -n -r 8000 -c 2 -b 64 -e floating-point "$dir/double.wav" synth 0.02 sine 440
    sox -V1 -R -n -r 8000 -c 1 -e u-law "$dir/mu-law.wav" synth 0.05 sine 440
    sox -V1 -R -n -r 8000 -c 2 -e a-law "$dir/a-law.wav" synth 0.03 sine 440
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -c:a pcm_f64be -f aiff "$dir/double.aifc"
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -c:a pcm_mulaw -f aiff "$dir/mu-law.aifc"
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -c:a pcm_f64le -rf64 always "$dir/double-rf64.wav"
    sox -V1 -R -n -r 8000 -c 1 -b 16 -C 0 "$dir/mono.flac" synth 0.3 sine 440 vol 0.5
    sox -V1 -R -n -r 8000 -c 2 -b 24 "$dir/stereo24.flac" synth 0.05 pinknoise vol 0.3
    sox -V1 -R -n -r 8000 -c 1 -b 16 -t wav - synth 0.3 sine 440 | lame --silent -b 8 -m m - "$dir/low.mp3"
    sox -V1 -R -n -r 44100 -c 2 -b 16 -t wav - synth 0.08 pinknoise vol 0.3 | lame --silent -b 32 --tt Seed - "$dir/stereo.mp3"
    sox -V1 -R -n -r 44100 -c 1 -b 16 -t wav - synth 0.05 sine 440 | lame --silent -b 64 --resample 44.1 - "$dir/mpeg1.mp3"
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -c:a libmp3lame -b:a 16k -write_xing 0 "$dir/noinfo.mp3"
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -c:a libvorbis -fflags +bitexact "$dir/mono.ogg"
    ffmpeg -nostdin -loglevel error -i "$dir/stereo24.wav" -c:a libvorbis -q:a 0 "$dir/stereo.ogg"
    cat "$dir/mono.ogg" "$dir/stereo.ogg" > "$dir/chain.ogg"
    sox -V1 -R -n -r 8000 -c 1 -e ima-adpcm "$dir/ima.wav" synth 0.1 pinknoise
    sox -V1 -R -n -r 8000 -c 2 -e ms-adpcm "$dir/ms.wav" synth 0.1 pinknoise
    sox -V1 -R -n -r 8000 -c 1 -e gsm-full-rate "$dir/gsm.wav" synth 0.1 pinknoise
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -c:a adpcm_ima_wav -block_size 64 "$dir/ima-ffmpeg.wav"
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -c:a adpcm_ms -block_size 64 "$dir/ms-ffmpeg.wav"
    ffmpeg -nostdin -loglevel error -i "$dir/mono16.wav" -c:a adpcm_yamaha "$dir/yamaha.wav"
}

start=$(date +%s)
configure_fuzz "$out"
cmake --build "$out" -j "$(compile_jobs)" > "$out.build.log" 2>&1 || { tail -50 "$out.build.log"; exit 1; }
echo "fuzz targets built in $(( $(date +%s) - start )) s"

pids=()
for target in "${targets[@]}"; do
    corpus="$out/corpus-$target"
    rm -rf "$corpus"
    mkdir -p "$corpus" "$out/artifacts-$target"
    if [ "$target" = fuzz_readers ]; then
        reader_seeds "$corpus"
    else
        MARL_FUZZ_SEEDS="$corpus" "$out/$target" -runs=0 "$corpus" > /dev/null 2>&1 || true
    fi
    # Inputs a run once failed on, kept so that every run tries them first.
    if [ -d "$found/$target" ]; then
        cp "$found/$target"/* "$corpus"/
    fi
    "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
                   -print_final_stats=1 -artifact_prefix="$out/artifacts-$target/" "$corpus" \
                   > "$out/$target.log" 2>&1 &
    pids+=($!)
done

rc=0
i=0
for target in "${targets[@]}"; do
    if wait "${pids[$i]}"; then
        echo "$target: $(grep -E '^stat::number_of_executed_units' "$out/$target.log" | awk '{print $2}') runs, clean"
    else
        echo "$target FAILED:"
        tail -60 "$out/$target.log"
        rc=1
    fi
    i=$((i + 1))
done
exit $rc
