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
# Speech-like: voiced bursts with syllable movement and pauses, over faint room noise.
ffmpeg -loglevel error -f lavfi -i "aevalsrc='(0.12*sin(2*PI*140*t)+0.06*sin(2*PI*280*t)+0.03*sin(2*PI*420*t)+0.02*sin(2*PI*1800*t))*gt(sin(2*PI*0.45*t)+0.3,0)*(0.6+0.4*sin(2*PI*4*t))+0.0015*(random(0)-0.5)':s=44100:d=20" \
    -c:a pcm_s24le "reading one.wav" || exit 1

# MP3s as lame writes a spoken-word file: at 32 kbps it picks 22.05 kHz itself (MPEG-2,
# 576 samples a frame), and VBR without its info frame says its length nowhere. Random
# bytes and text named .mp3 hold no frame at all.
lame --quiet -b 32 "reading one.wav" "reading at 32k.mp3" || exit 1
lame --quiet -V 2 -t "reading one.wav" "reading vbr no header.mp3" || exit 1
# Two files joined end to end: the first one's info frame counts only its own frames.
lame --quiet "reading one.wav" "reading at 128k.mp3" || exit 1
cat "reading at 128k.mp3" "reading at 128k.mp3" > "reading twice.mp3"
head -c 300000 /dev/urandom > "random bytes.mp3"
printf 'Chapter one, take two.\n%.0s' $(seq 200) > "notes.mp3"

# Files that lie: headers written byte by byte, with the sizes and rates a real
# writer never writes.
le16() { printf '\\x%02x\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )); }
le32() { le16 $(( $1 & 65535 )); le16 $(( ($1 >> 16) & 65535 )); }
le64() { le32 $(( $1 & 4294967295 )); le32 $(( ($1 >> 32) & 4294967295 )); }
bytes() { printf "$(cat)"; }
# fmt chunk: format, channels, rate, bits
fmt_chunk() { { printf 'fmt '; le32 16; le16 "$1"; le16 "$2"; le32 "$3"; le32 $(( $3 * $2 * $4 / 8 )); le16 $(( $2 * $4 / 8 )); le16 "$4"; } | bytes; }
tone_s16=$(mktemp)
ffmpeg -loglevel error -f lavfi -i "sine=frequency=220:duration=2:sample_rate=44100" -f s16le -ac 1 - > "$tone_s16" || exit 1
# A 96-byte RF64 whose ds64 chunk claims 2^62 bytes.
{ { printf 'RF64'; le32 4294967295; printf 'WAVEds64'; le32 28; le64 $(( 1 << 62 )); le64 $(( 1 << 62 )); le64 $(( 1 << 61 )); le32 0; } | bytes
  fmt_chunk 1 1 44100 16; { printf 'data'; le32 4294967295; } | bytes; head -c 16 /dev/zero; } > "exabytes.wav"
# A WAV whose data chunk claims 4 GB, in 176 KB.
{ { printf 'RIFF'; le32 4294967295; printf 'WAVE'; } | bytes; fmt_chunk 1 1 44100 16
  { printf 'data'; le32 4294967280; } | bytes; cat "$tone_s16"; } > "four gigabytes.wav"
# Two seconds of audio under a 1 Hz header.
{ { printf 'RIFF'; le32 $(( 36 + 176400 )); printf 'WAVE'; } | bytes; fmt_chunk 1 1 1 16
  { printf 'data'; le32 176400; } | bytes; cat "$tone_s16"; } > "one hertz.wav"
# 88 KB WAVs with a chunk before the audio that claims more than the file: a LIST of
# 0xFFFFFFF0 bytes, and a cue chunk of 0x7FFFFFF0 bytes counting 2^31-1 cues.
{ { printf 'RIFF'; le32 $(( 4 + 24 + 20 + 8 + 88200 )); printf 'WAVE'; } | bytes; fmt_chunk 1 1 44100 16
  { printf 'LIST'; le32 4294967280; printf 'INFOINAM'; le32 4; printf 'abcd'; printf 'data'; le32 88200; } | bytes
  head -c 88200 "$tone_s16"; } > "lying list.wav"
{ { printf 'RIFF'; le32 $(( 4 + 24 + 32 + 8 + 88200 )); printf 'WAVE'; } | bytes; fmt_chunk 1 1 44100 16
  { printf 'cue '; le32 2147483632; le32 2147483647; } | bytes; head -c 24 /dev/zero
  { printf 'data'; le32 88200; } | bytes; head -c 88200 "$tone_s16"; } > "lying cues.wav"
# True but hostile headers: an axml chunk nesting an element 50,000 deep before a
# second of audio (the framework's XML parser recursed into it until the stack ended),
# and 200,000 cue points (a minute and 1.2 GB to export a second).
{ { printf 'RIFF'; le32 $(( 4 + 24 + 8 + 350000 + 8 + 88200 )); printf 'WAVE'; } | bytes; fmt_chunk 1 1 44100 16
  { printf 'axml'; le32 350000; } | bytes; yes '<a>' | head -n 50000 | tr -d '\n'; yes '</a>' | head -n 50000 | tr -d '\n'
  { printf 'data'; le32 88200; } | bytes; head -c 88200 "$tone_s16"; } > "nested axml.wav"
{ { printf 'RIFF'; le32 $(( 4 + 24 + 8 + 4 + 4800000 + 8 + 88200 )); printf 'WAVE'; } | bytes; fmt_chunk 1 1 44100 16
  { printf 'cue '; le32 $(( 4 + 4800000 )); le32 200000; } | bytes; head -c 4800000 /dev/zero
  { printf 'data'; le32 88200; } | bytes; head -c 88200 "$tone_s16"; } > "many cues.wav"
rm -f "$tone_s16"
# WAVs written to a pipe, whose writers could not go back to fill in the sizes: ffmpeg
# leaves 0xFFFFFFFF, SoX 0x7FFFF000 (its endless tone cut after 10 s).
ffmpeg -loglevel error -i "reading one.wav" -f wav pipe:1 > "ffmpeg pipe.wav" || exit 1
sox -n -r 44100 -c 1 -b 16 -t wav - synth sine 220 2> /dev/null | head -c $(( 44 + 882000 )) > "sox pipe.wav"
[ "$(od -An -tx4 -j40 -N4 "sox pipe.wav" | tr -d ' ')" = 7ffff000 ] \
    || { echo "FAIL: SoX's piped WAV does not carry the placeholder size"; exit 1; }
# FLACs of 10 s of noise whose STREAMINFO counts more frames than they hold: 400 a byte
# (what only the frames can tell) and 8,000 a byte (10.9 G frames in a 1.4 MB file).
sox -n -r 44100 -c 1 -b 16 "noise.flac" synth 10 whitenoise vol 0.3 || exit 1
claim_frames() {  # file frames: the 36-bit total in STREAMINFO's bytes 21 (low half) to 25
    local b21
    b21=$(od -An -tu1 -j21 -N1 "$1" | tr -d ' ')
    { printf '\\x%02x' $(( (b21 & 240) | (($2 >> 32) & 15) ))
      printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( ($2 >> 24) & 255 )) $(( ($2 >> 16) & 255 )) $(( ($2 >> 8) & 255 )) $(( $2 & 255 )); } \
        | bytes | dd of="$1" bs=1 seek=21 conv=notrunc status=none
}
cp noise.flac "claims hours.flac"; claim_frames "claims hours.flac" $(( $(stat -c %s noise.flac) * 400 ))
cp noise.flac "claims days.flac";  claim_frames "claims days.flac" 10900000000
# One bit of STREAMINFO's byte 20 changed: 2 channels over mono frames, 32 bits a sample over 16.
set_byte20() { printf "$(printf '\\x%02x' $(( $(od -An -tu1 -j20 -N1 "$1") $2 )))" | dd of="$1" bs=1 seek=20 conv=notrunc status=none; }
cp noise.flac "two channels.flac"; set_byte20 "two channels.flac" "| 2"
cp noise.flac "32 bits.flac";      set_byte20 "32 bits.flac" "| 1"
# Stereo in STREAMINFO and the first half of its frames, mono later on: SoX's stereo and
# mono FLACs (one block size) spliced, the mono frames numbered on and both checks made
# again, so the decoder takes it as one stream (it crashed half way through).
sox -n -r 44100 -c 2 -b 16 "stereo part.flac" synth 10 whitenoise vol 0.3 || exit 1
sox -n -r 44100 -c 1 -b 16 "mono part.flac" synth 10 whitenoise vol 0.3 || exit 1
if command -v python3 > /dev/null; then
    python3 - "stereo part.flac" "mono part.flac" "turns mono.flac" << 'SPLICE' || exit 1
import sys
def crc(data, width, poly):
    top, mask, c = 1 << (width - 1), (1 << width) - 1, 0
    for byte in data:
        c ^= byte << (width - 8)
        for _ in range(8):
            c = ((c << 1) ^ poly if c & top else c << 1) & mask
    return c
def frames(data):  # cut where the bytes before a sync end in their own CRC-16
    at, last = 4, False
    while not last:
        last = data[at] & 0x80
        at += 4 + int.from_bytes(data[at + 1:at + 4], "big")
    head, cuts, start = data[:at], [], at
    syncs = [i for i in range(at + 2, len(data) - 1) if data[i] == 0xff and data[i + 1] & 0xfe == 0xf8] + [len(data)]
    for i in syncs:
        if i > start + 2 and crc(data[start:i - 2], 16, 0x8005) == int.from_bytes(data[i - 2:i], "big"):
            cuts.append(data[start:i]); start = i
    return head, cuts
def numbered(frame, n):
    coded = 1 if frame[4] < 0x80 else 8 - (~frame[4] & 0xff).bit_length()
    extra = {6: 1, 7: 2}.get(frame[2] >> 4, 0) + {12: 1, 13: 2, 14: 2}.get(frame[2] & 15, 0)
    number = bytes([n]) if n < 0x80 else bytes([0xc0 | n >> 6, 0x80 | n & 0x3f])
    head = frame[:4] + number + frame[4 + coded:4 + coded + extra]
    body = head + bytes([crc(head, 8, 7)]) + frame[4 + coded + extra + 1:-2]
    return body + crc(body, 16, 0x8005).to_bytes(2, "big")
stereo_head, stereo = frames(open(sys.argv[1], "rb").read())
mono = frames(open(sys.argv[2], "rb").read())[1]
half = len(stereo) // 2
out = stereo_head + b"".join(stereo[:half]) + b"".join(numbered(f, half + i) for i, f in enumerate(mono[:len(stereo) - half]))
open(sys.argv[3], "wb").write(out)
SPLICE
fi
rm -f "stereo part.flac" "mono part.flac"
[ "$(stat -c %s exabytes.wav)" = 96 ] || { echo "FAIL: the RF64 fixture is not 96 bytes"; exit 1; }
# The speech-like reading as 32-bit float with one NaN at 10 s.
reading_f32=$(mktemp)
ffmpeg -loglevel error -i "reading one.wav" -f f32le -ac 1 - > "$reading_f32" || exit 1
{ { printf 'RIFF'; le32 $(( 36 + $(stat -c %s "$reading_f32") )); printf 'WAVE'; } | bytes; fmt_chunk 3 1 44100 32
  { printf 'data'; le32 "$(stat -c %s "$reading_f32")"; } | bytes; cat "$reading_f32"; } > "one nan.wav"
rm -f "$reading_f32"
printf '\x00\x00\xc0\x7f' | dd of="one nan.wav" bs=1 seek=$(( 44 + 441000 * 4 )) conv=notrunc status=none

status=0
# row: expected exit code | output pattern (grep -E, whole output) | arguments...
# Every run has two minutes (row_seconds), and as much memory as it likes unless
# row_kib bounds its address space: a mode that hangs on a file fails here.
row() {
    local want_rc="$1" pattern="$2"
    shift 2
    local out rc
    out=$( (ulimit -v "${row_kib:-unlimited}"; exec timeout "${row_seconds:-120}" "$binary" "$@") 2>&1 )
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

# A switch counts only as a whole argument: this start is the window's, which
# without a display says it needs one (tests/switches.sh opens it on one).
DISPLAY= row 1 "needs a display"   "x--peakbench.wav"
# The menu dump builds a window's menus: without a display it says so, no crash.
DISPLAY= row 1 "^--menudump needs a display" --menudump

# Two switches: only the one the table tests first runs, wherever it stands.
out=$(timeout 120 "$binary" --menudump --splashshot "order splash.png" 2>&1)
if ! printf '%s\n' "$out" | grep -q "^wrote .*/order splash\.png$" || printf '%s\n' "$out" | grep -q "^\[Effects\]"; then
    echo "FAIL: --menudump --splashshot ran the menu dump, not the picture:"; printf '%s\n' "$out" | sed 's/^/    /'; status=1
else
    echo "ok    marlzor --menudump --splashshot runs the picture"
fi
row 0 "" --editshot "order edit.png" --fxshot "order fx.png"
[ -e "order edit.png" ] && { echo "FAIL: --editshot ran where --fxshot comes first"; status=1; }

# --peakbench
row 2 "^cannot read $"                --peakbench
row 2 "^junk\.wav is not an audio file this can read\.$" --peakbench junk.wav
row 2 "^cannot read .*/missing\.wav$" --peakbench missing.wav
row 0 "^0\.[0-9] MB take: pyramid built from the audio in [0-9]+ ms, read back from the cache in [0-9]+ ms \([0-9]+x\), cache is [0-9.]+ MB \([0-9.]+% of the take\)$" \
      --peakbench "take one.wav"
[ -f "take one.lkpeaks" ] || { echo "FAIL: --peakbench left no cache beside the take"; status=1; }

# --exportwav
ffmpeg -loglevel error -i "reading one.wav" -ar 48000 -c:a pcm_s24le "reading at 48k.wav" || exit 1
row 1 "^usage: --exportwav in\.wav out\.wav$"  --exportwav
row 1 "^usage: --exportwav in\.wav out\.wav$"  --exportwav "reading one.wav"
row 2 "^junk\.wav is not an audio file this can read\.$"         --exportwav junk.wav out.wav
row 2 "^random bytes\.mp3 is not an audio file this can read\.$" --exportwav "random bytes.mp3" out.wav
row 2 "^notes\.mp3 is not an audio file this can read\.$"        --exportwav notes.mp3 out.wav
row 0 "^ok  20\.1 s of audio at 22050 Hz -> 44100 Hz in "  --exportwav "reading at 32k.mp3" "exported mp3.wav"
row 0 "^ok  40\.1 s of audio at 44100 Hz -> 44100 Hz in "  --exportwav "reading twice.mp3" "exported twice.wav"
row 0 "^ok  20\.0 s of audio at 48000 Hz -> 44100 Hz in [0-9]+\.[0-9] s \([0-9]+x real time\)$" \
      --exportwav "reading at 48k.wav" "exported one.wav"
# Ogg Vorbis: a file joined to itself (both links of serial 0, as -fflags +bitexact writes
# them) reads whole; one bit flipped in the setup header (a codebook's code left
# incomplete, which crashed the decoder), its page checksum made right, is refused on
# standard output alone.
ffmpeg -loglevel error -i "reading one.wav" -c:a libvorbis -fflags +bitexact "reading.ogg" || exit 1
cat "reading.ogg" "reading.ogg" > "reading twice.ogg"
row 0 "^ok  40\.0 s of audio at 44100 Hz -> 44100 Hz in "  --exportwav "reading twice.ogg" "exported twice ogg.wav"
sox -R -n -r 44100 -c 2 -b 16 "pink noise.wav" synth 3 pinknoise vol 0.3 || exit 1
ffmpeg -loglevel error -i "pink noise.wav" -c:a libvorbis -fflags +bitexact "pink noise.ogg" || exit 1
if command -v python3 > /dev/null; then
    python3 - "pink noise.ogg" "flipped setup.ogg" << 'FLIP' || exit 1
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[330] ^= 4
start = 0
while start < len(data):  # every page's checksum made right again
    segments = data[start + 26]
    end = start + 27 + segments + sum(data[start + 27:start + 27 + segments])
    data[start + 22:start + 26] = bytes(4)
    c = 0
    for byte in data[start:end]:
        c ^= byte << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04c11db7 if c & 0x80000000 else c << 1) & 0xffffffff
    data[start + 22:start + 26] = c.to_bytes(4, "little")
    start = end
open(sys.argv[2], "wb").write(data)
FLIP
    out=$("$binary" --exportwav "flipped setup.ogg" "exported flipped.wav" 2> stderr.txt); rc=$?
    if [ "$rc" -ne 2 ] || [ "$out" != "flipped setup.ogg is damaged: the headers at its start cannot be used." ] || [ -s stderr.txt ]; then
        echo "FAIL: --exportwav of an Ogg with a damaged setup: exit $rc (wanted 2), output:"; printf '%s\n' "$out" | sed 's/^/    /'
        sed 's/^/    stderr: /' stderr.txt; status=1
    else
        echo "ok    --exportwav of an Ogg with a damaged setup says why on standard output alone"
    fi
    rm -f stderr.txt
fi
# A failed export says why and nothing more: no speed of an export that did not happen.
out=$("$binary" --exportwav "reading one.wav" "/proc/marl-cannot-write/e.wav" 2>&1); rc=$?
if [ "$rc" -ne 3 ] || ! printf '%s\n' "$out" | grep -Eqx 'Could not write to /proc.*' || [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ]; then
    echo "FAIL: a failed --exportwav: exit $rc (wanted 3), output:"; printf '%s\n' "$out" | sed 's/^/    /'; status=1
else
    echo "ok    a failed --exportwav prints only its error: $out"
fi
fmt=$(ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_raw_sample -of csv=p=0 "exported one.wav")
[ "$fmt" = "44100,1,24" ] || { echo "FAIL: the exported file is $fmt, not 44100 Hz mono 24-bit"; status=1; }
# A 5.1 reading exports its voice wherever the layout has it, and says once that it was
# folded: the export equals that of ffmpeg's own fold of the file written as a WAV (front
# sides as they are, centre and surrounds at -3 dB, LFE left out), to a few 24-bit steps.
fold="pan=stereo|FL=FL+0.7071067811865476*FC+0.7071067811865476*BL|FR=FR+0.7071067811865476*FC+0.7071067811865476*BR"
for placed in "FC=c0" "BL=c0|BR=0.5*c0|LFE=c0"; do
    ffmpeg -loglevel error -y -i "reading one.wav" -af "pan=5.1|$placed" -c:a pcm_s24le "reading 5.1.wav" || exit 1
    ffmpeg -loglevel error -y -i "reading 5.1.wav" -af "$fold" -c:a pcm_f32le "ffmpeg fold.wav" || exit 1
    row 0 "^reading 5\.1\.wav has 6 channels; they were folded into stereo\.$" --exportwav "reading 5.1.wav" "5.1 out.wav"
    row 0 "^ok  20\.0 s of audio at 44100 Hz"                                   --exportwav "ffmpeg fold.wav" "fold out.wav"
    peak=$(sox "5.1 out.wav" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')
    apart=$(sox -m -v 1 "5.1 out.wav" -v -1 "fold out.wav" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')
    if awk -v p="$peak" -v d="$apart" 'BEGIN { exit !(p > 0.05 && d < 0.000001) }'; then
        echo "ok    the export of a 5.1 reading ($placed) is that of ffmpeg's fold: peak $peak, apart by $apart"
    else
        echo "FAIL: the export of a 5.1 reading ($placed): peak $peak, apart from ffmpeg's fold by $apart"; status=1
    fi
done
rm -f "reading 5.1.wav" "ffmpeg fold.wav" "5.1 out.wav" "fold out.wav"

# --repeatcheck: a check that could not be made is not a success.
row 1 "^usage: --repeatcheck file \[period\]$"          --repeatcheck
row 0 "^period 480: [0-9]+\.[0-9]{2}% of the joins are exact repeats$"  --repeatcheck "reading one.wav"
row 0 "^period 256: "                                   --repeatcheck "reading one.wav" 256
row 1 "^Not a plausible device period\.$"               --repeatcheck "reading one.wav" 0
row 1 "^Not a plausible device period\.$"               --repeatcheck "reading one.wav" often
row 2 "."                                               --repeatcheck missing.wav
row 2 "^junk\.wav is not an audio file this can read\.$" --repeatcheck junk.wav
# A FIFO is refused at once, as the other modes refuse it (it once waited for a writer for good).
mkfifo "a pipe.wav"
row_seconds=20 row 2 "^Could not read a pipe\.wav\.$"   --repeatcheck "a pipe.wav"
row_seconds=20 row 2 "^cannot read .*/a pipe\.wav$"      --peakbench "a pipe.wav"
rm -f "a pipe.wav"

# --spacingbench
row 2 "^cannot read $"                                  --spacingbench
row 2 "^junk\.wav is not an audio file this can read\.$"          --spacingbench junk.wav
row 0 "^0\.3 min chapter: one notch of the spacing wheel takes [0-9]+ ms on average, worst [0-9]+ ms$" \
      --spacingbench "reading one.wav"

# --master
row 1 "^usage: --master in\.wav out\.wav \[key=value \.\.\.\]$" --master
row 1 "^usage: --master in\.wav out\.wav"  --master "reading one.wav"
row 2 "^cannot read .*/missing\.wav$"      --master missing.wav out.wav
row 2 "^junk\.wav is not an audio file this can read\.$"         --master junk.wav out.wav
row 2 "^random bytes\.mp3 is not an audio file this can read\.$" --master "random bytes.mp3" out.wav
row 2 "^notes\.mp3 is not an audio file this can read\.$"        --master notes.mp3 out.wav
row 0 " seconds=20\.0$"                    --master "reading at 32k.mp3" "mastered 32k.wav"
row 0 " seconds=20\.0$"                    --master "reading vbr no header.mp3" "mastered vbr.wav"
row 1 "^nr is not key=value$"              --master "reading one.wav" out.wav nr
row 1 "^unknown setting Target$"           --master "reading one.wav" out.wav Target=-20
row 1 "^unknown setting bogus$"            --master "reading one.wav" out.wav nr=1 bogus=2
# A value that is not wholly a number is refused, not read as its leading digits (or 0).
for setting in gLevel=abc vol=abc nrDb=abc ceiling= target=-20dB cAmt=2.5x target=abc roll=on "rollHz=80 Hz" dcAmt=1.2.3 gAmt=1e; do
    row 1 "^bad setting ${setting//./\\.}: the value is not a number\.$" --master "reading one.wav" out.wav "$setting"
done
[ -e out.wav ] && { echo "FAIL: a refused --master wrote its output"; status=1; }
# Every way of writing a plain number is taken, white space around it too.
mkdir -p "number forms"
row 0 "^rms=" --master "take one.wav" "number forms/o.wav" rollHz=1e2 deessAmt=.5 nrDb=+6 gLevel=-3E1 gAmt=10. "target= -20 "
rm -rf "number forms"
row 3 "."                                  --master "reading one.wav" "junk.wav/out.wav"
row 3 "."                                  --master "reading one.wav" "/proc/marl-cannot-write/out.wav"
row 0 "^rms=-?[0-9]+\.[0-9]{2} peak=-?[0-9]+\.[0-9]{2} floor=-?[0-9]+\.[0-9]{2} seconds=20\.0$" \
      --master "reading one.wav" "mastered one.wav" cAmt=2.5 target=-20 roll=1
ls -A | grep -q '\.writing' && { echo "FAIL: a temporary file was left beside the output"; status=1; }
# The output is the render itself, which stays beside it: one file under two names, not
# a second copy written out.
render=$(find . -maxdepth 1 -name '*-0001.wav' -samefile "mastered one.wav" | head -n 1)
if [ -z "$render" ] || [ "$(stat -c %h "mastered one.wav")" != 2 ]; then
    echo "FAIL: the master is not its render under a second name:"; ls -li | sed 's/^/    /'; status=1
else
    echo "ok    the master is its render $render under a second name"
fi

# A take cut short after the mode opened it (a sync tool, a disk that filled): its WAV
# reader would read what is gone as silence. The mode is stopped under gdb as its pass
# begins and the file is cut then, so the moment is the same on every run. What the mode
# says goes to a file of its own: gdb's lines for its threads may land in the middle of
# the mode's on a busy machine.
cp "reading one.wav" "cut while mastered.wav"
cut_to=$(( $(stat -c %s "cut while mastered.wav") / 2 ))
if command -v gdb > /dev/null; then
    rm -f "cut master said"
    out=$(gdb -q -batch -nx -ex "set breakpoint pending on" -ex "break lk::masterChapter" \
              -ex "run --master 'cut while mastered.wav' 'cut master.wav' > 'cut master said' 2>&1" -ex "delete" \
              -ex "shell truncate -s $cut_to 'cut while mastered.wav'" -ex "continue" "$binary" 2>&1)
    if grep -q "^cut while mastered\.wav has changed since it was opened: it is shorter than it was" "cut master said" \
       && printf '%s\n' "$out" | grep -q "exited with code 02\]" && [ ! -e "cut master.wav" ]; then
        echo "ok    --master over a take cut short as its pass begins: exit code 2, nothing written"
    else
        echo "FAIL: --master over a take cut short as its pass begins:"; printf '%s\n' "$out" | sed 's/^/    /'
        [ -f "cut master said" ] && sed 's/^/    said: /' "cut master said"; status=1
    fi
    rm -f "cut master said"
else
    echo "FAIL: gdb is not installed (scripts/deps installs it)"; status=1
fi
rm -f "cut while mastered.wav"

# Headers that say more than the file holds, or a rate no interface runs at, are
# refused by every mode before anything is sized from them or written.
for mode in --master --exportwav; do
    row 2 "^exabytes\.wav is cut short: it holds less audio than its header says\.$"        $mode exabytes.wav lied.wav
    row 2 "^four gigabytes\.wav is cut short: it holds less audio than its header says\.$"  $mode "four gigabytes.wav" lied.wav
    row 2 "^one hertz\.wav says it runs at 1 Hz, a rate no audio interface uses\.$"         $mode "one hertz.wav" lied.wav
done
for mode in --peakbench --spacingbench --repeatcheck; do
    row 2 "^exabytes\.wav is cut short: it holds less audio than its header says\.$"        $mode exabytes.wav
    row 2 "^one hertz\.wav says it runs at 1 Hz, a rate no audio interface uses\.$"         $mode "one hertz.wav"
done
ls lied* ./*.lkpeaks 2>/dev/null | grep -v "take one.lkpeaks" && { echo "FAIL: a refused file left output behind"; status=1; }

# Chunks and frame counts that lie are refused by every mode, each within 30 seconds and
# 4 GB of address space (these once hung for good, or grew to 6 GB in a minute).
bounded_row() { row_seconds=30 row_kib=4194304 row "$@"; }
damaged=" is damaged: a part of it claims more bytes than the file holds\.$"
for mode in --master --exportwav; do
    bounded_row 2 "^lying list\.wav$damaged"  $mode "lying list.wav" lied.wav
    bounded_row 2 "^lying cues\.wav$damaged"  $mode "lying cues.wav" lied.wav
    bounded_row 2 "^claims hours\.flac is cut short: its audio ends at [0-9:.]*, before the [0-9:.]* its header counts\.$" $mode "claims hours.flac" lied.wav
    bounded_row 2 "^claims days\.flac is cut short: its audio ends at [0-9:.]*, before the [0-9:.]* its header counts\.$"  $mode "claims days.flac" lied.wav
done
for mode in --peakbench --spacingbench; do
    bounded_row 2 "^lying list\.wav$damaged"  $mode "lying list.wav"
    bounded_row 2 "^lying cues\.wav$damaged"  $mode "lying cues.wav"
    bounded_row 2 "^claims hours\.flac is cut short" $mode "claims hours.flac"
done
bounded_row 0 "^ok  10\.0 s of audio" --exportwav noise.flac "noise out.wav"
# A frame that does not decode: the repeat check says the file does not read whole, as the
# export does (it once measured what the decoder left in its buffer, and said exit 0).
cp noise.flac "damaged frame.flac"
printf '\x5a\x5a\x5a\x5a' | dd of="damaged frame.flac" bs=1 seek=$(( $(stat -c %s noise.flac) / 2 )) conv=notrunc status=none
bounded_row 2 "^damaged frame\.flac could not be read whole: " --repeatcheck "damaged frame.flac"
bounded_row 2 "^damaged frame\.flac could not be read whole: " --exportwav "damaged frame.flac" lied.wav
unlike=" is damaged: its header gives other channels, sample size or rate than its audio has\.$"
for mode in --master --exportwav; do
    bounded_row 2 "^two channels\.flac$unlike"  $mode "two channels.flac" lied.wav
    bounded_row 2 "^32 bits\.flac$unlike"       $mode "32 bits.flac" lied.wav
done
bounded_row 2 "^two channels\.flac$unlike"      --peakbench "two channels.flac"
if [ -f "turns mono.flac" ]; then
    bounded_row 2 "^turns mono\.flac$unlike"    --exportwav "turns mono.flac" lied.wav
else
    echo "skip  a FLAC turning mono half way: no python3 to splice it"
fi
ls lied* 2>/dev/null && { echo "FAIL: a lying file left output behind"; status=1; }

# Metadata the program never uses is skipped, however deep or long: each mode reads the
# audio, within 30 seconds and 4 GB. A WAV written to a pipe is read to the end of the file.
bounded_row 0 "^rms=-?[0-9]+\.[0-9]{2} peak=.* seconds=[0-9.]+$"  --master "nested axml.wav" "nested mastered.wav"
bounded_row 0 "^ok  1\.0 s of audio"                                 --exportwav "nested axml.wav" "nested out.wav"
bounded_row 0 "^0\.[0-9] MB take: pyramid built"                     --peakbench "nested axml.wav"
bounded_row 0 "^ok  1\.0 s of audio"                                 --exportwav "many cues.wav" "cues out.wav"
bounded_row 0 "^rms=-?[0-9]+\.[0-9]{2} peak=.* seconds=20\.0$"     --master "ffmpeg pipe.wav" "ffmpeg mastered.wav"
bounded_row 0 "^ok  10\.0 s of audio at 44100 Hz"                    --exportwav "sox pipe.wav" "sox out.wav"
frames=$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 "ffmpeg mastered.wav")
[ "$frames" = 882000 ] || { echo "FAIL: the master of ffmpeg's piped WAV has $frames frames, not 882000"; status=1; }

# A recorder that died before it went back to write its sizes leaves RIFF and data sizes
# 0 (once "cannot read"): SoX's stereo WAV so patched is read to the end of the file. An
# AIFF-C is read under its own ".aifc" (once refused for the name alone).
sox -n -r 44100 -c 2 -b 16 "died.wav" synth 2 sine 300 || exit 1
[ "$(od -An -c -j36 -N4 died.wav | tr -d ' ')" = data ] || { echo "FAIL: SoX's WAV has no data chunk at byte 36"; exit 1; }
for at in 4 40; do printf '\0\0\0\0' | dd of=died.wav bs=1 seek=$at conv=notrunc status=none; done
bounded_row 0 "^ok  2\.0 s of audio at 44100 Hz"    --exportwav died.wav "died out.wav"
bounded_row 0 " seconds=2\.0$"                      --master died.wav "died mastered.wav"
sox -n -r 44100 -c 1 -b 16 "tone.aifc" synth 2 sine 300 || exit 1
bounded_row 0 "^ok  2\.0 s of audio at 44100 Hz"    --exportwav tone.aifc "aifc out.wav"
# Only the data size left unwritten (0xFFFFFFFF, or 0) under a RIFF size that is the
# file's: once "cut short", and "nothing to export"; read to the RIFF's end.
sox -n -r 44100 -c 2 -b 16 "true riff.wav" synth 2 sine 300 || exit 1
cp "true riff.wav" "data unsized.wav"; printf '\xff\xff\xff\xff' | dd of="data unsized.wav" bs=1 seek=40 conv=notrunc status=none
cp "true riff.wav" "data 0.wav";       printf '\0\0\0\0' | dd of="data 0.wav" bs=1 seek=40 conv=notrunc status=none
bounded_row 0 "^ok  2\.0 s of audio at 44100 Hz"    --exportwav "data unsized.wav" "unsized out.wav"
bounded_row 0 " seconds=2\.0$"                      --master "data 0.wav" "data 0 mastered.wav"

# Samples of 12 and 20 bits, stored left-justified in 2 and 3 bytes: once silence, and the
# 20-bit WAV half as long again. They export as the 16- and 24-bit files they were
# marked from.
sox -n -r 44100 -c 1 -b 16 "tone 16.aiff" synth 2 sine 300 || exit 1
sox -n -r 44100 -c 1 -b 24 "tone 24.wav" synth 2 sine 300 || exit 1
set_bits() {  # file chunk offset-into-it bits-as-escaped-bytes
    local at
    at=$(grep -obUa "$2" "$1" | head -n 1 | cut -d: -f1)
    printf "$4" | dd of="$1" bs=1 seek=$(( at + $3 )) conv=notrunc status=none
}
cp "tone 16.aiff" "tone 12.aiff"; set_bits "tone 12.aiff" COMM 14 '\x00\x0c'
cp "tone 24.wav" "tone 20.wav";   set_bits "tone 20.wav" "fmt " 22 '\x14\x00'; set_bits "tone 20.wav" "fmt " 26 '\x14\x00'
for f in "tone 16.aiff" "tone 12.aiff" "tone 24.wav" "tone 20.wav"; do
    bounded_row 0 "^ok  2\.0 s of audio at 44100 Hz"    --exportwav "$f" "$f out.wav"
done
for pair in "tone 16.aiff:tone 12.aiff" "tone 24.wav:tone 20.wav"; do
    if cmp -s "${pair%%:*} out.wav" "${pair#*:} out.wav"; then
        echo "ok    ${pair#*:} exports as ${pair%%:*} does"
    else
        echo "FAIL: ${pair#*:} does not export as ${pair%%:*} does"; status=1
    fi
done

# 64-bit floats, µ-law and A-law, IMA and Microsoft ADPCM and GSM 06.10 (once refused, "...
# which this cannot read") export and master as the 32-bit floats ffmpeg decodes them to do;
# cut short, they are refused.
ffmpeg -loglevel error -i "tone 16.aiff" -c:a pcm_mulaw -f aiff "mu-law.aifc" || exit 1
ffmpeg -loglevel error -i "tone 16.aiff" -c:a pcm_f64be -f aiff "double.aifc" || exit 1
sox -n -r 48000 -c 2 -e floating-point -b 64 "double.wav" synth 2 sine 300 sine 410 || exit 1
sox -n -r 8000 -c 1 -e a-law "a-law.wav" synth 2 sine 300 || exit 1
sox -n -r 22050 -c 2 -e ima-adpcm "ima.wav" synth 1.3 pinknoise sine 300 gain -3 || exit 1
sox -n -r 8000 -c 1 -e gsm-full-rate "gsm.wav" synth 1.7 pinknoise gain -3 || exit 1
ffmpeg -loglevel error -i "tone 16.aiff" -c:a adpcm_ms "ms.wav" || exit 1
for f in "mu-law.aifc" "double.aifc" "double.wav" "a-law.wav" "ima.wav" "gsm.wav" "ms.wav"; do
    ffmpeg -loglevel error -i "$f" -c:a pcm_f32le "$f as floats.wav" || exit 1
    for mode in --exportwav --master; do
        "$binary" $mode "$f" "$f $mode.wav" > /dev/null 2>&1
        "$binary" $mode "$f as floats.wav" "$f as floats $mode.wav" > /dev/null 2>&1
        if [ -s "$f $mode.wav" ] && cmp -s "$f $mode.wav" "$f as floats $mode.wav"; then
            echo "ok    $f: $mode as ffmpeg's floats of it"
        else
            echo "FAIL: $f: $mode differs from ffmpeg's floats of it"; status=1
        fi
    done
    head -c $(( $(stat -c %s "$f") * 2 / 3 )) "$f" > "cut $f"
    bounded_row 2 "^cut ${f//./\\.} is cut short: it holds less audio than its header says\.$" --exportwav "cut $f" lied.wav
done

# A block of IMA ADPCM whose step is past the table fails each mode there, saying where
# (SoX's stereo blocks of 512 bytes hold 505 frames: the eighth starts at 0.16 s).
cp "ima.wav" "damaged ima.wav"; set_bits "damaged ima.wav" data $(( 8 + 512 * 7 + 2 )) '\x59'
for mode in --master --exportwav; do
    bounded_row 2 "^damaged ima\.wav could not be read whole: the WAV file is damaged at 0:00\.1: its audio there cannot be read\.$" \
        $mode "damaged ima.wav" lied.wav
done

# Samples no reader here decodes are refused by every mode with a sentence that says what
# they are (once a bare "cannot read", or silence).
ffmpeg -loglevel error -i "tone 16.aiff" -c:a adpcm_ima_qt -f aiff "ima.aifc" || exit 1
sox -n -r 44100 -c 1 -b 24 "33 bits.aiff" synth 2 sine 300 || exit 1
set_bits "33 bits.aiff" COMM 14 '\x00\x21'
cannot=" samples, which this cannot read: it reads whole-number samples of up to 32 bits, floating-point ones of 32 or 64 bits, µ-law and A-law ones, mono and stereo 4-bit IMA, Microsoft and Yamaha ADPCM ones, and mono GSM 06\.10 ones\.$"
for f in "ima.aifc:compressed \(ima4\)" "33 bits.aiff:33-bit integer"; do
    file=${f%%:*} samples=${f#*:}
    for mode in --master --exportwav; do
        bounded_row 2 "^${file//./\\.} holds $samples$cannot" $mode "$file" lied.wav
    done
    bounded_row 2 "^${file//./\\.} holds $samples$cannot"     --peakbench "$file"
done
ls lied* 2>/dev/null && { echo "FAIL: a refused file left output behind"; status=1; }

# Headers the framework's readers refuse without a word (once a bare "cannot read" and the
# full path), or read as what the file does not hold (exit 0 with near silence, or with
# made-up audio), are refused by every mode with a sentence that names the file and says
# what is wrong.
sox -n -r 44100 -c 1 -b 16 "tone 16.wav" synth 2 sine 300 || exit 1
[ "$(od -An -c -j12 -N4 "tone 16.wav" | tr -d ' ')" = fmt ] && [ "$(od -An -c -j36 -N4 "tone 16.wav" | tr -d ' ')" = data ] \
    || { echo "FAIL: SoX's 16-bit WAV is not laid out as a plain one"; exit 1; }
put() {  # file offset escaped-bytes
    printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
cp "tone 16.wav" "rate 0.wav";         put "rate 0.wav" 24 '\0\0\0\0'
cp "tone 16.wav" "no bits.wav";        put "no bits.wav" 34 '\0\0'
cp "tone 16.wav" "16-bit float.wav";   put "16-bit float.wav" 20 '\x03\x00'
cp "tone 16.wav" "fmt of size 0.wav";  put "fmt of size 0.wav" 16 '\0\0\0\0'
comm=$(grep -obUa COMM "tone 16.aiff" | head -n 1 | cut -d: -f1)
cp "tone 16.aiff" "one hertz.aiff";    put "one hertz.aiff" $(( comm + 16 )) '\x3f\xff\x80\0\0\0\0\0\0\0'
cp "tone 16.aiff" "no rate.aiff";      put "no rate.aiff" $(( comm + 16 )) '\x7f\xff\xc0\0\0\0\0\0\0\0'
# A "fmt " chunk of 11 bytes declaring 1440 channels over 100 frames of them.
{ { printf 'RIFF'; le32 $(( 4 + 8 + 12 + 8 + 288000 )); printf 'WAVE'; printf 'fmt '; le32 11; le16 1; le16 1440
    le32 44100; le32 $(( 44100 * 2880 )); } | bytes | head -c 31; head -c 1 /dev/zero
  { printf 'data'; le32 288000; } | bytes; head -c 288000 /dev/zero; } > "fmt of 11 bytes.wav"
short=" is damaged: its header is too short to say how its samples are stored\."
rate=", a rate no audio interface uses\.$"
for f in "rate 0.wav:says it runs at 0 Hz$rate" "one hertz.aiff:says it runs at 1 Hz$rate" \
         "no rate.aiff:is damaged: its header gives no sample rate that is a number\.$" \
         "no bits.wav:is damaged: its header gives its samples a size of 0 bits\.$" \
         "16-bit float.wav:holds 16-bit floating-point$cannot" \
         "fmt of size 0.wav:${short# }$" "fmt of 11 bytes.wav:${short# }$"; do
    file=${f%%:*} says=${f#*:}
    for mode in --master --exportwav; do
        bounded_row 2 "^${file//./\\.} $says" $mode "$file" lied.wav
    done
    bounded_row 2 "^${file//./\\.} $says"     --peakbench "$file"
    bounded_row 2 "^${file//./\\.} $says"     --repeatcheck "$file"
done
ls lied* 2>/dev/null && { echo "FAIL: a refused header left output behind"; status=1; }

# Sizes of 0 over a file of sound: a WAV's data size under a RIFF size that is not the
# file's (a pipe's 0xFFFFFFFF, the 36 of a header written before any audio), an AIFF's
# frame count, and ffmpeg's AIFF on a pipe (its FORM, frame and sound sizes all 0). Each
# exports as the file it was made from (once "There is nothing to export yet.", exit 3,
# or "cannot read").
cp "tone 16.wav" "data 0 riff unsized.wav"; put "data 0 riff unsized.wav" 40 '\0\0\0\0'; put "data 0 riff unsized.wav" 4 '\xff\xff\xff\xff'
cp "tone 16.wav" "data 0 riff 36.wav";      put "data 0 riff 36.wav" 40 '\0\0\0\0';      put "data 0 riff 36.wav" 4 '\x24\0\0\0'
cp "tone 16.aiff" "no frames.aiff";         put "no frames.aiff" $(( comm + 10 )) '\0\0\0\0'
ffmpeg -loglevel error -i "tone 16.aiff" -f aiff pipe:1 > "ffmpeg pipe.aiff" || exit 1
for pair in "tone 16.wav:data 0 riff unsized.wav" "tone 16.wav:data 0 riff 36.wav" "tone 16.aiff:no frames.aiff" \
            "tone 16.aiff:ffmpeg pipe.aiff"; do
    clean=${pair%%:*} sized=${pair#*:}
    bounded_row 0 "^ok  2\.0 s of audio at 44100 Hz"    --exportwav "$sized" "$sized out.wav"
    [ -f "$clean out.wav" ] || bounded_row 0 "^ok  2\.0 s of audio at 44100 Hz" --exportwav "$clean" "$clean out.wav"
    if cmp -s "$clean out.wav" "$sized out.wav"; then
        echo "ok    $sized exports as $clean does"
    else
        echo "FAIL: $sized does not export as $clean does"; status=1
    fi
done

# Zero bytes between the format and the audio, an empty chunk there, and the data chunk
# before the format chunk: once 0 samples and "There is nothing to export yet." (exit 3).
# Each exports as the plain file of the same chunks does. A file of no audio is refused
# naming it (exit 2); its bytes are a format chunk alone.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=220:duration=2:sample_rate=44100" -f s16le -ac 1 - > "tone s16.raw" || exit 1
{ { printf 'RIFF'; le32 $(( 4 + 24 + 8 + 176400 )); printf 'WAVE'; } | bytes; fmt_chunk 1 1 44100 16
  { printf 'data'; le32 176400; } | bytes; cat "tone s16.raw"; } > "chunks plain.wav"
{ { printf 'RIFF'; le32 $(( 4 + 24 + 8 + 8 + 176400 )); printf 'WAVE'; } | bytes; fmt_chunk 1 1 44100 16
  head -c 8 /dev/zero; { printf 'data'; le32 176400; } | bytes; cat "tone s16.raw"; } > "zeros between.wav"
{ { printf 'RIFF'; le32 $(( 4 + 24 + 8 + 8 + 176400 )); printf 'WAVE'; } | bytes; fmt_chunk 1 1 44100 16
  { printf 'JUNK'; le32 0; printf 'data'; le32 176400; } | bytes; cat "tone s16.raw"; } > "empty chunk between.wav"
{ { printf 'RIFF'; le32 $(( 4 + 8 + 176400 + 24 )); printf 'WAVE'; printf 'data'; le32 176400; } | bytes; cat "tone s16.raw"
  fmt_chunk 1 1 44100 16; } > "data first.wav"
bounded_row 0 "^ok  2\.0 s of audio at 44100 Hz"    --exportwav "chunks plain.wav" "chunks plain out.wav"
for sized in "zeros between.wav" "empty chunk between.wav" "data first.wav"; do
    bounded_row 0 "^ok  2\.0 s of audio at 44100 Hz"    --exportwav "$sized" "$sized out.wav"
    if cmp -s "chunks plain out.wav" "$sized out.wav"; then
        echo "ok    $sized exports as chunks plain.wav does"
    else
        echo "FAIL: $sized does not export as chunks plain.wav does"; status=1
    fi
done
{ { printf 'RIFF'; le32 28; printf 'WAVE'; } | bytes; fmt_chunk 1 1 44100 16; } > "format only.wav"
for mode in --master --exportwav; do
    bounded_row 2 "^format only\.wav holds no audio\.$"  $mode "format only.wav" lied.wav
done

# A 5.1 file refused part way says only why: not first that its channels were folded.
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=220:duration=10:sample_rate=44100" -af "pan=5.1|FC=c0" -c:a flac "damaged 5.1.flac" || exit 1
printf '\x5a\x5a\x5a\x5a\x5a\x5a\x5a\x5a' | dd of="damaged 5.1.flac" bs=1 seek=$(( $(stat -c %s "damaged 5.1.flac") / 2 )) conv=notrunc status=none
out=$("$binary" --exportwav "damaged 5.1.flac" lied.wav 2>&1); rc=$?
if [ "$rc" -ne 2 ] || ! printf '%s\n' "$out" | grep -Eqx 'damaged 5\.1\.flac could not be read whole: .*' \
   || [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ]; then
    echo "FAIL: a damaged 5.1 FLAC: exit $rc (wanted 2), output:"; printf '%s\n' "$out" | sed 's/^/    /'; status=1
else
    echo "ok    a damaged 5.1 FLAC says only why it could not be read: $out"
fi

# A channel count the framework takes for a negative number (32768 or more: the program
# ended) or a frame wider than its 5760-byte buffer (the first read never ended) is
# refused by every mode with a sentence, within 30 seconds.
wide_wav() {  # file channels bits
    { { printf 'RIFF'; le32 $(( 36 + 65536 )); printf 'WAVE'; } | bytes; fmt_chunk 1 "$2" 44100 "$3"
      { printf 'data'; le32 65536; } | bytes; head -c 65536 /dev/zero; } > "$1"
}
wide_wav "65535 channels.wav" 65535 16
wide_wav "2881 channels.wav" 2881 16
wide_wav "1921 channels.wav" 1921 24
# The same wide frame under a "fmt " chunk whose size word is short of the 16 bytes the
# framework reads whatever it says (15 hung --master for good, 14 and 12 gave exit 3 and
# no sentence).
short_fmt_wav() {  # file size-word
    local n=$2 pad=$(( $2 & 1 ))
    { { printf 'RIFF'; le32 $(( 4 + 8 + n + pad + 8 + 65536 )); printf 'WAVE'; printf 'fmt '; le32 "$n"; le16 1; le16 3000
        le32 44100; le32 $(( 44100 * 6000 )); le16 6000; le16 16; } | bytes | head -c $(( 12 + 8 + n ))
      head -c $pad /dev/zero; { printf 'data'; le32 65536; } | bytes; head -c 65536 /dev/zero; } > "$1"
}
short_fmt_wav "short fmt 15.wav" 15
short_fmt_wav "short fmt 14.wav" 14
short_fmt_wav "short fmt 12.wav" 12
sox -n -r 44100 -c 1 -b 16 "32768 channels.aiff" synth 0.5 sine 300 || exit 1
comm=$(grep -obUa COMM "32768 channels.aiff" | head -n 1 | cut -d: -f1)
printf '\x80\x00' | dd of="32768 channels.aiff" bs=1 seek=$(( comm + 8 )) conv=notrunc status=none
bound=", more than this reads: a WAV or AIFF frame may hold at most 5760 bytes \(2880 channels of 16 bits\)\.$"
for f in "65535 channels.wav:65535 channels of 16 bits" "2881 channels.wav:2881 channels of 16 bits" \
         "1921 channels.wav:1921 channels of 24 bits" "32768 channels.aiff:32768 channels of 16 bits" \
         "short fmt 15.wav:3000 channels of 16 bits"; do
    file=${f%%:*} says=${f#*:}
    for mode in --master --exportwav; do
        bounded_row 2 "^${file//./\\.} says it has $says$bound" $mode "$file" lied.wav
    done
    bounded_row 2 "^${file//./\\.} says it has $says$bound" --peakbench "$file"
    bounded_row 2 "."                                       --repeatcheck "$file"
done
# Short by two bytes or more, the frame is made of the next chunk's bytes: what the
# header says cannot be what the file holds.
for file in "short fmt 14.wav" "short fmt 12.wav"; do
    for mode in --master --exportwav; do
        bounded_row 2 "^${file//./\\.} is damaged: its header is too short to say how its samples are stored\.$" $mode "$file" lied.wav
    done
    bounded_row 2 "^${file//./\\.} is damaged: its header is too short to say how its samples are stored\.$" --peakbench "$file"
done
ls lied* ./*channels*.lkpeaks 2>/dev/null && { echo "FAIL: a refused file left output behind"; status=1; }

# A sample that is not a number is mastered as silence and said so; the rest of the
# file is mastered as ever. Settings that are not finite or out of range are refused.
row 0 "^1 sample of one nan\.wav was not a number and was mastered as silence$"  --master "one nan.wav" "nan mastered.wav"
nans=$(ffmpeg -hide_banner -i "nan mastered.wav" -af astats=measure_perchannel=none -f null - 2>&1 | sed -n 's/.*Number of NaNs: //p' | tail -n 1)
late=$(ffmpeg -hide_banner -ss 15 -i "nan mastered.wav" -af astats=measure_perchannel=none -f null - 2>&1 | sed -n 's/.*RMS level dB: //p' | tail -n 1)
if [ "${nans%%.*}" != 0 ] || ! awk -v r="$late" 'BEGIN { exit !(r > -40 && r < 0) }'; then
    echo "FAIL: the master of one NaN: $nans NaNs, the last 5 s at $late dB"
    status=1
else
    echo "ok    the master of one NaN holds none, and its last 5 s are at $late dB"
fi
row 1 "^bad setting deessAmt=nan: the value is not a finite number\.$"      --master "reading one.wav" bad.wav deessAmt=nan
row 1 "^bad setting target=inf: the value is not a finite number\.$"        --master "reading one.wav" bad.wav target=inf
row 1 "^bad setting target=-Infinity: the value is not a finite number\.$"  --master "reading one.wav" bad.wav target=-Infinity
row 1 "^bad setting deessAmt=-1e300: deessAmt takes a number from 0 to 12\.$" --master "reading one.wav" bad.wav deessAmt=-1e300
row 1 "^bad setting cAmt=1e300: cAmt takes a number from 0 to 3\.$"        --master "reading one.wav" bad.wav cAmt=1e300
row 1 "^bad setting ceiling=2: ceiling takes a number from -12 to 0\.$"    --master "reading one.wav" bad.wav nr=0 ceiling=2
{ ls bad.wav 2>/dev/null || ls -A | grep '\.writing'; } && { echo "FAIL: a refused setting left output behind"; status=1; }

# An output that is the input, however named, its temporary name or a folder is refused
# and the input is left as it was.
cp "reading one.wav" "keep me.wav"
ln -s "keep me.wav" "link to it.wav"
cp "reading one.wav" ".take.writing.wav"
mkdir -p "a folder"
row 1 "^.*/keep me\.wav is the input: the output must be another file$"    --master "keep me.wav" "keep me.wav"
row 1 "^.*/link to it\.wav is the input: the output must be another file$" --exportwav "keep me.wav" "link to it.wav"
for mode in --exportwav --master; do
    row 1 "^.*/\.take\.writing\.wav is where take\.wav is written until it is whole: the output needs another name$" \
          $mode .take.writing.wav take.wav
done
ln -s "a folder" "link to a folder"
for mode in --master --exportwav; do
    for out in "a folder" "link to a folder"; do
        row 1 "^.*/$out is a folder: the output must be a file\.$" $mode "reading one.wav" "$out"
    done
done
for f in "keep me.wav" .take.writing.wav; do
    cmp -s "reading one.wav" "$f" || { echo "FAIL: $f was changed or removed"; status=1; }
done
[ -d "a folder" ] && [ -L "link to it.wav" ] && [ -L "link to a folder" ] || { echo "FAIL: the folder or a link was removed"; status=1; }
rm -f "link to a folder"
ls take.wav 2>/dev/null && { echo "FAIL: a refused output was written"; status=1; }

# A user's own files under the names a write in progress uses (the old form and the new)
# stay as they are while the output is written beside them.
mkdir -p "own names"
printf 'the user'"'"'s own' > "own names/book.writing.wav"
printf 'also the user'"'"'s' > "own names/.book.writing.wav"
for mode in --exportwav --master; do
    row 0 "." $mode "reading one.wav" "own names/book.wav"
    [ "$(cat "own names/book.writing.wav")" = "the user's own" ] && [ "$(cat "own names/.book.writing.wav")" = "also the user's" ] \
        || { echo "FAIL: $mode changed or removed a file it did not make"; status=1; }
    left=$(ls -A "own names" | grep -v -x -e book.wav -e book.writing.wav -e .book.writing.wav -e '[0-9]*-0001\.wav')
    [ -z "$left" ] || { echo "FAIL: $mode left $left"; status=1; }
    rm -f "own names/book.wav" "own names"/*-0001.wav
done

# An output that is a named pipe or a device is refused before anything is mastered or
# written, and stays what it was (the device is made here, never in /dev, and only where
# this process may make one). A link as the output is replaced; what it led to is left.
mkdir -p "not files"
mkfifo "not files/pipe.wav"
nodes=(pipe) kinds=("a named pipe")
if mknod "not files/device.wav" c 1 3 2> /dev/null; then
    nodes+=(device) kinds+=("a device")
else
    echo "skip  a device node as the output: this process may not make one"
fi
if python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "not files/socket.wav" 2> /dev/null; then
    nodes+=(socket) kinds+=("a socket")
else
    echo "skip  a socket as the output: no python3 to make one"
fi
for mode in --master --exportwav; do
    for i in "${!nodes[@]}"; do
        row 1 "^.*/not files/${nodes[$i]}\.wav is ${kinds[$i]}: the output must be a file\.$" \
              $mode "reading one.wav" "not files/${nodes[$i]}.wav"
    done
done
[ -p "not files/pipe.wav" ] || { echo "FAIL: the named pipe was replaced"; status=1; }
[ ! -e "not files/device.wav" ] || [ -c "not files/device.wav" ] || { echo "FAIL: the device node was replaced"; status=1; }
[ ! -e "not files/socket.wav" ] || [ -S "not files/socket.wav" ] || { echo "FAIL: the socket was replaced"; status=1; }
left=$(ls -A "not files" | grep -v -x -e pipe.wav -e device.wav -e socket.wav)
[ -z "$left" ] || { echo "FAIL: a refused output left $left"; status=1; }
ln -s pipe.wav "not files/link.wav"
row 0 "^ok  " --exportwav "reading one.wav" "not files/link.wav"
[ -f "not files/link.wav" ] && [ ! -L "not files/link.wav" ] && [ -p "not files/pipe.wav" ] \
    || { echo "FAIL: a link as the output was not replaced by a file, or what it led to changed"; status=1; }
rm -rf "not files"

# A master killed part way leaves nothing under a name that looks finished: its render is
# written under the output's hidden temporary name until it is whole. The next master to
# that output clears what the killed one left (where the file system keeps the mark that
# tells the program's own temporaries from anyone's).
ffmpeg -loglevel error -f lavfi -i "sine=frequency=180:duration=300:sample_rate=44100" -c:a pcm_s16le "five minutes.wav" || exit 1
mkdir -p killed
"$binary" --master "five minutes.wav" killed/out.wav > /dev/null 2>&1 &
pid=$!
for _ in $(seq 3000); do
    [ -s killed/.out.writing.wav ] && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.01
done
kill -9 "$pid" 2> /dev/null
wait "$pid" 2> /dev/null
if [ ! -s killed/.out.writing.wav ]; then
    echo "FAIL: the master ended before it could be killed, or wrote under another name:"; ls -lA killed | sed 's/^/    /'; status=1
elif [ -n "$(ls killed)" ]; then
    echo "FAIL: a killed master left a file that looks finished: $(ls killed)"; status=1
else
    echo "ok    a killed master leaves only its hidden temporary"
fi
row 0 "^rms=" --master "reading one.wav" killed/out.wav
if ! python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.marlzor.probe", b"1")' killed/out.wav 2> /dev/null; then
    echo "skip  clearing a killed master's temporary: this file system keeps no marks (or no python3 to tell)"
else
    left=$(ls -A killed | grep -v -x -e out.wav -e '[0-9]*-0001\.wav')
    [ -z "$left" ] || { echo "FAIL: the next master to the output left $left"; status=1; }
fi
rm -rf killed "five minutes.wav"

# A folder whose name is not UTF-8 (the byte 0xE9, Latin-1's e acute): an output into it,
# or a name inside such a working folder, is refused with the name as given and nothing
# is written. One named in UTF-8 is written into.
mkdir -p $'caf\xe9' "café"
for mode in --master --exportwav; do
    row 1 '^caf\\xe9/o\.wav is not UTF-8: Marl Zor takes file and folder names only in UTF-8\.$' $mode "reading one.wav" $'caf\xe9/o.wav'
done
# Bytes in UTF-8's shape that no UTF-8 writer makes: a slash in three bytes and in four
# (overlong), an encoded surrogate, a code point past U+10FFFF. Each is shown byte by byte.
for bytes in '\xe0\x80\xaf' '\xf0\x80\x80\xaf' '\xed\xa0\x80' '\xf4\x90\x80\x80'; do
    row 1 "^o${bytes//\\/\\\\}\.wav is not UTF-8: Marl Zor takes file and folder names only in UTF-8\.$" \
          --master "reading one.wav" "$(printf "o${bytes}.wav")"
done
cd $'caf\xe9' || exit 1
# A name inside it is refused however it is spelt: one that begins with "-" or holds
# "=" is a name all the same (only a setting after the files of --master is not).
for out in out.wav -out.wav a=b.wav --out.wav; do
    for mode in --master --exportwav; do
        row 1 '^The working folder /.*/caf\\xe9 is not UTF-8: .* so give the files by their full paths\.$' $mode "$work/reading one.wav" "$out"
    done
done
# Full paths and settings are no names inside it: those are taken.
mkdir -p "$work/full paths"
row 0 "^rms=" --master "$work/take one.wav" "$work/full paths/o.wav" gLevel=-30 cAmt=2
rm -rf "$work/full paths"
row 1 '^The working folder /.*/caf\\xe9 is not UTF-8: .* so give the files by their full paths\.$' --master "../reading one.wav" out.wav
cd .. || exit 1
[ -z "$(ls -A $'caf\xe9')" ] || { echo "FAIL: a refused name left $(ls -A $'caf\xe9')"; status=1; }
row 0 "^rms=" --master "reading one.wav" "café/o.wav"
[ -f "café/o.wav" ] || { echo "FAIL: the master was not written into a folder named in UTF-8"; status=1; }
rm -rf $'caf\xe9' "café"

# A name of 251 bytes is a legal one, and is written; one of 260 is refused as too long.
long=$(printf 'n%.0s' $(seq 247))
row 0 "^ok  " --exportwav "reading one.wav" "$long.wav"
[ -f "$long.wav" ] || { echo "FAIL: the 251-byte name was not written"; status=1; }
rm -f "$long.wav"
row 3 "is too long: a file name may have at most 255 bytes\.$" --master "reading one.wav" "${long}nnnnnnnnn.wav"
ls -A | grep -v -x '\.take\.writing\.wav' | grep -q '\.writing' && { echo "FAIL: a temporary file was left beside a long name"; status=1; }

# The mastered file, measured here: 32-bit float, the input's length, inside the ACX limits
# (total RMS -23..-18 dB, sample peak <= -3 dB, quietest 0.4 s window <= -60 dB).
fmt=$(ffprobe -v error -show_entries stream=sample_fmt,bits_per_sample -of csv=p=0 "mastered one.wav")
frames_in=$(ffprobe -v error -count_packets -show_entries stream=duration_ts -of csv=p=0 "reading one.wav")
frames_out=$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 "mastered one.wav")
levels=$(ffmpeg -hide_banner -i "mastered one.wav" -af astats=measure_perchannel=none -f null - 2>&1)
rms=$(printf '%s\n' "$levels" | sed -n 's/.*RMS level dB: //p' | tail -n 1)
peak=$(printf '%s\n' "$levels" | sed -n 's/.*Peak level dB: //p' | tail -n 1)
floor=$(ffmpeg -hide_banner -i "mastered one.wav" -af "asetnsamples=n=17640:p=0,astats=metadata=1:reset=1:measure_perchannel=none,ametadata=print:key=lavfi.astats.Overall.RMS_level:file=-" -f null - 2>/dev/null \
        | sed -n 's/.*RMS_level=//p' | sort -g | head -n 1)
if [ "$fmt" != "flt,32" ] || [ "$frames_in" != "$frames_out" ] \
   || ! awk -v r="$rms" -v p="$peak" -v f="$floor" 'BEGIN { exit !(r >= -23 && r <= -18 && p <= -3 && f <= -60) }'; then
    echo "FAIL: the mastered file: format $fmt, $frames_out of $frames_in frames, rms $rms, peak $peak, floor $floor"
    status=1
else
    echo "ok    the mastered file is 32-bit float, $frames_out frames, rms $rms, peak $peak, floor $floor"
fi

# A disk that fills inside the last write buffer: the process may not grow a file past
# a little less than the output's full size (ulimit -f, in KiB; SIGXFSZ ignored, so the
# write fails as on a full disk). Each mode fails with its sentence and leaves nothing
# behind: no output, no temporary file, no mastering render.
mkdir -p "full disk"
full_row() {
    local limit_kb="$1" pattern="$2" out="$3"
    shift 3
    local text rc
    text=$( (trap '' XFSZ; ulimit -f "$limit_kb"; exec "$binary" "$@") 2>&1 )
    rc=$?
    if [ "$rc" -ne 3 ] || ! printf '%s\n' "$text" | grep -Eq -- "$pattern" || [ -e "$out" ] \
       || [ -n "$(ls -A "full disk")" ]; then
        echo "FAIL: with room for $limit_kb KiB, marlzor $*"
        echo "  exit $rc (wanted 3); output:"
        printf '%s\n' "$text" | sed 's/^/    /'
        ls -l "full disk" | sed 's/^/    /'
        status=1
    else
        echo "ok    with room for $limit_kb KiB, marlzor $*"
    fi
    rm -f "full disk"/* "full disk"/.[!.]*
}
exported_kb=$(( $(stat -c %s "exported one.wav") / 1024 ))
mastered_kb=$(( $(stat -c %s "mastered one.wav") / 1024 ))
full_row $(( exported_kb - 8 )) "^The disk stopped accepting the file\.$" "full disk/e.wav" \
         --exportwav "reading at 48k.wav" "full disk/e.wav"
full_row $(( exported_kb / 2 )) "^The disk stopped accepting the file\." "full disk/e.wav" \
         --exportwav "reading at 48k.wav" "full disk/e.wav"
full_row $(( mastered_kb - 8 )) "^The disk stopped accepting" "full disk/m.wav" \
         --master "reading one.wav" "full disk/m.wav"

# The same on a disk that really fills: a small tmpfs, mounted in a mount namespace of
# its own so nothing outlives the row, where this machine lets one be made. What is
# left on it is listed from inside, before the namespace goes.
tmpfs_row() {
    local size_kb="$1" pattern="$2" name="$3"
    shift 3
    local text rc left
    text=$(unshare -m bash -c 'mount -t tmpfs -o size="$1"k tmpfs "full disk" || exit 99; shift
                               "$@"; rc=$?; echo "left: $(ls -A "full disk" | tr "\n" " ")"; exit $rc' \
                  sh "$size_kb" "$binary" "$@" 2>&1)
    rc=$?
    if [ "$rc" -eq 99 ]; then
        echo "skip  a full tmpfs: this machine does not let a test mount one"
        return
    fi
    left=$(printf '%s\n' "$text" | sed -n 's/^left: //p')
    if [ "$rc" -ne 3 ] || ! printf '%s\n' "$text" | grep -Eq -- "$pattern" \
       || [ -n "$(printf '%s' "$left" | tr -d ' ')" ]; then
        echo "FAIL: on a full $size_kb KiB disk, marlzor $*"
        echo "  exit $rc (wanted 3); output:"
        printf '%s\n' "$text" | sed 's/^/    /'
        status=1
    else
        echo "ok    on a full $size_kb KiB disk, marlzor $*"
    fi
}
if unshare -m true 2> /dev/null; then
    tmpfs_row $(( exported_kb - 8 )) "^The disk stopped accepting the file\." "e.wav" \
              --exportwav "reading at 48k.wav" "full disk/e.wav"
    # Room for all of the master's render but its last few KiB, which JUCE's own file
    # stream would drop without a word (the output is that render under a second name).
    tmpfs_row $(( mastered_kb - 10 )) "^The disk stopped accepting the master\.$" "m.wav" \
              --master "reading one.wav" "full disk/m.wav"
else
    echo "skip  a full tmpfs: this machine has no mount namespaces for a test"
fi

exit $status
