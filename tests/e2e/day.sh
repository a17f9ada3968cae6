#!/usr/bin/env bash
# A narrator's day, end to end, in the real window (run under tests/gui.sh: a
# virtual display with a window manager). The script starts its own JACK server
# on the dummy backend, makes the narration with espeak-ng, starts the program
# as a user does (no switch), drives its window with real X clicks and keys
# (xdotool), plays the narration into its input through JACK (tests/e2e's own
# player, marlvoice) and reads every result back with outside tools: jq on the
# session files, ffprobe, ffmpeg and sox on the audio.
#
#   day.sh <marlzor> <marlvoice> <folder of the test plug-ins>
#
# Screenshots of every step go to $MARL_SHOT_DIR when it names a folder, else
# into the test's own temporary folder. The Speed figures are printed at the end.
set -Eeuo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../xwindows.sh"

program="$1"
voice="$2"
plugins="$3"

work=$(mktemp -d "${TMPDIR:-/tmp}/day.XXXXXX")
shots="${MARL_SHOT_DIR:-$work/shots}"
projects="$HOME/Documents/Marl Zor/Project files"
rate=44100
menu_bar=24          # the window's own menu bar, above the main component

jack_pid="" program_pid="" voice_pid=""
chosen_at=0          # when a file chooser was last answered
run=0 shot_count=0
window="" X0=0 Y0=0 W=0 H=0
BX=0 BY=0 bar_at_x=0 bar_at_y=0   # the edit bar's origin and the click that opened it
declare -A speed=()

#==============================================================================
# Reporting and waiting

say()  { printf '%s\n' "$*"; }
pass() { printf 'ok    %s\n' "$*"; }

fail()
{
    printf 'FAIL  %s\n' "$*"
    shot "failure" || true
    describe_screen || true
    if [ -n "$program_pid" ] && [ -f "$work/program-$run.log" ]; then
        say "(the program's output follows)"
        cat "$work/program-$run.log"
    fi
    exit 1
}

# What a failure's screenshot shows, in words, for a run whose screenshots are not
# kept: every named window on the screen, and where the program's threads wait.
describe_screen()
{
    say "      windows on the screen:"
    local w
    for w in $(visible_windows '.'); do
        say "        $(xwininfo -id "$w" 2> /dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { printf "%sx%s", w, h }') \"$(xdotool getwindowname "$w" 2> /dev/null)\""
    done
    if [ -n "$program_pid" ] && [ -d "/proc/$program_pid" ]; then
        say "      the program's threads (name, state, wait channel):"
        local t
        for t in /proc/"$program_pid"/task/*; do
            say "        $(cat "$t/comm" 2> /dev/null) $(awk '/^State:/ { print $2 }' "$t/status" 2> /dev/null) $(cat "$t/wchan" 2> /dev/null)"
        done
    fi
}

# wait_for <seconds> <what> <command...>: polls the command every 0.1 s.
wait_for()
{
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || fail "$what (waited $limit s)"
        sleep 0.1
    done
}

now_ms() { date +%s%3N; }

shot()
{
    shot_count=$((shot_count + 1))
    local name
    name=$(printf '%02d-%s.png' "$shot_count" "$1")
    # A screenshot taken while a window maps or unmaps can fail; the day goes on.
    if import -window root "$shots/$name" 2> /dev/null; then
        say "      screenshot $name"
    else
        say "      (no screenshot $name: the display was busy)"
    fi
}

#==============================================================================
# The JACK server, the program and the voice; the trap stops whatever runs.

stop_pid()
{
    local pid=$1
    [ -n "$pid" ] || return 0
    if kill -0 "$pid" 2> /dev/null; then
        kill "$pid" 2> /dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2> /dev/null || true
    fi
    wait "$pid" 2> /dev/null || true
}

cleanup()
{
    stop_pid "$voice_pid"
    stop_pid "$program_pid"
    stop_pid "$jack_pid"
    if [ -z "${MARL_SHOT_DIR:-}" ]; then
        rm -rf "$work"
    else
        # The screenshots stay; the rest of the work folder goes.
        find "$work" -mindepth 1 -maxdepth 1 ! -name shots -exec rm -rf {} +
        rmdir "$work" 2> /dev/null || true
    fi
}
# A command that fails outside a condition ends the day with the line it failed
# on: a red run always says why. The lookups (a window, a question, a folder)
# answer "none" without failing, so only a real failure comes here. Inside a
# command substitution the trap is inherited (set -E) but errexit is not: there
# a failure is the substitution's own business, as it was without the trap.
on_error()
{
    [ "$BASHPID" = "$$" ] || return 0
    trap - ERR
    fail "line $2 failed (exit $1): $3"
}
trap 'on_error $? $LINENO "$BASH_COMMAND"' ERR
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

start_jack()
{
    # A server name of this run's own, so no other test's client or server meets it.
    export JACK_DEFAULT_SERVER="marl-day-$$-$RANDOM"
    export JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime --name "$JACK_DEFAULT_SERVER" --timeout 5000 -d dummy -r $rate -p 256 \
        > "$work/jack.log" 2>&1 &
    jack_pid=$!
    wait_for 20 "the JACK server starts" jack_up
}

jack_up() { jack_lsp > /dev/null 2>&1; }
program_ports_up() { jack_lsp 2> /dev/null | grep -q '^JUCEJack:in_'; }
program_ports_gone() { ! program_ports_up; }

# The main window, not the splash: the window named "Marl Zor" at its full size.
find_window()
{
    local w width
    for w in $(visible_windows '^Marl Zor$'); do
        width=$(xwininfo -id "$w" 2> /dev/null | awk '/Width:/ { print $2 }') || true
        if [ -n "$width" ] && [ "$width" -ge 560 ]; then
            window=$w
            return 0
        fi
    done
    return 1
}

read_geometry()
{
    local info
    info=$(xwininfo -id "$window")
    X0=$(awk '/Absolute upper-left X:/ { print $4 }' <<< "$info")
    Y0=$(( $(awk '/Absolute upper-left Y:/ { print $4 }' <<< "$info") + menu_bar ))
    W=$(awk '/Width:/ { print $2 }' <<< "$info")
    H=$(( $(awk '/Height:/ { print $2 }' <<< "$info") - menu_bar ))
}

start_program()
{
    run=$((run + 1))
    local started
    started=$(now_ms)
    "$program" > "$work/program-$run.log" 2>&1 &
    program_pid=$!
    wait_for 60 "the main window shows (start $run)" find_window
    speed[window$run]=$(( $(now_ms) - started ))
    read_geometry
    wait_for 30 "the program's JACK ports appear (start $run)" program_ports_up
}

program_gone() { ! kill -0 "$program_pid" 2> /dev/null; }

wait_for_exit()
{
    # A bound for a machine that is busy with other builds and tests, not a pause.
    wait_for 60 "the program quits" program_gone
    local rc=0
    wait "$program_pid" || rc=$?
    program_pid=""
    [ "$rc" -eq 0 ] || fail "the program exited with $rc"
}

# start_voice <wav> <lead-in seconds>: the narrator at the microphone. Once connected
# to the program's inputs the voice sends a quiet room's noise, reads the file after
# the lead-in, and keeps the room noise going until it is stopped.
start_voice()
{
    "$voice" "$1" JUCEJack "$2" 30 > "$work/voice.log" 2>&1 &
    voice_pid=$!
    wait_for 30 "the voice connects to the program's inputs" grep -q '^connected' "$work/voice.log"
}

voice_done() { grep -q '^played' "$work/voice.log" || ! kill -0 "$voice_pid" 2> /dev/null; }

finish_playing()
{
    wait_for 240 "the voice finishes" voice_done
    grep -q '^played' "$work/voice.log" || fail "the voice failed: $(cat "$work/voice.log")"
}

stop_voice()
{
    stop_pid "$voice_pid"
    voice_pid=""
}

#==============================================================================
# Real input. Positions are the main component's own, as its layout places them
# for the window's size; the window's origin is read from the X server.

# A tooltip stays where the pointer last rested until the framework's next look at the
# pointer; a press made while one covers the pointer would go to the tooltip, not to the
# control under it. True when no tooltip covers the pointer.
pointer_uncovered()
{
    local X Y SCREEN WINDOW w info left top width height
    eval "$(xdotool getmouselocation --shell 2> /dev/null)" || return 1
    for w in $(visible_windows '^tooltip$'); do
        info=$(xwininfo -id "$w" 2> /dev/null) || continue
        left=$(awk '/Absolute upper-left X:/ { print $4 }' <<< "$info")
        top=$(awk '/Absolute upper-left Y:/ { print $4 }' <<< "$info")
        width=$(awk '/Width:/ { print $2 }' <<< "$info")
        height=$(awk '/Height:/ { print $2 }' <<< "$info")
        [ -n "$left" ] && [ -n "$top" ] && [ -n "$width" ] && [ -n "$height" ] || continue
        if [ "$X" -ge "$left" ] && [ "$X" -lt $((left + width)) ] && [ "$Y" -ge "$top" ] && [ "$Y" -lt $((top + height)) ]; then
            return 1
        fi
    done
    return 0
}

# press_until <what> <press> <check...>: the press (a command line of this script's own)
# is made again while the check stays false for 8 s: a button that had no press, or was
# greyed by a job still finishing, is pressed again; six presses at most.
press_until()
{
    local what=$1 press=$2 attempt end
    shift 2
    for attempt in 1 2 3 4 5 6; do
        eval "$press"
        end=$((SECONDS + 8))
        while [ "$SECONDS" -lt "$end" ]; do
            "$@" && return 0
            sleep 0.1
        done
    done
    fail "$what (pressed six times)"
}

# press <xdotool button command...>: the pointer is where the press goes; once no
# tooltip covers it, the button goes down (and up).
press()
{
    wait_for 10 "no tooltip covers the pointer" pointer_uncovered
    xdotool "$@" || fail "xdotool could not $*"
}

# point_at <screen x> <screen y>: the pointer moves there, and the window has seen it.
point_at() { xdotool mousemove "$1" "$2" sleep 0.15; }

click()
{
    point_at $((X0 + $1)) $((Y0 + $2))
    press click 1
    sleep 0.2
}

key() { xdotool key "$@" || fail "xdotool could not press $*"; sleep 0.2; }

# A click on the header, away from the title and the lockup, gives the component
# the keyboard focus that its keys need.
focus_window()
{
    xdotool windowactivate --sync "$window" > /dev/null 2>&1 || true
    click $((W / 2)) 48
}

transport_y() { echo $((H - 128)); }
footer_y()    { echo $((H - 38)); }
x_save()      { echo $((W - 240)); }

# The lane's waveform area starts 32 px in (18 of margin, 14 of inset) and the
# overview's end button sits at its right end, 207 px above the bottom.
lane_x0=32
lane_width()  { echo $((W - 184)); }

# A window of the program's (a question, a file chooser) by its title.
dialog_named()
{
    local pattern
    pattern=$(sed 's/[][\\.*^$?+(){}|]/\\&/g' <<< "$1")
    visible_windows "^$pattern\$" | head -1
}
dialog_showing() { [ -n "$(dialog_named "$1")" ]; }

# A click inside a question box gives it the focus its keys need; then the key.
answer_question()
{
    local title=$1 answer=$2 box
    wait_for 30 "the question \"$title\" shows" dialog_showing "$title"
    # A click inside the box gives it the keys; a box that has just mapped may miss
    # the first click, so the answer is given again while the box stays.
    local attempt
    for attempt in 1 2 3; do
        box=$(dialog_named "$title")
        [ -n "$box" ] || return 0
        xdotool mousemove --window "$box" 12 12 sleep 0.15 > /dev/null 2>&1 || true
        wait_for 10 "no tooltip covers the pointer" pointer_uncovered
        xdotool click 1 sleep 0.2 key "$answer" > /dev/null 2>&1 || true
        for _ in $(seq 50); do
            not_showing "$title" && return 0
            sleep 0.1
        done
    done
    fail "the question \"$title\" stayed after being answered three times"
}

not_showing() { ! dialog_showing "$1"; }

# The framework's own file chooser: the name typed into its file box, then Return.
choose_file()
{
    local title=$1 name=$2 box width height
    wait_for 30 "the chooser \"$title\" shows" dialog_showing "$title"
    box=$(dialog_named "$title")
    width=$(xwininfo -id "$box" | awk '/Width:/ { print $2 }')
    height=$(xwininfo -id "$box" | awk '/Height:/ { print $2 }')
    xdotool mousemove --window "$box" $((width / 2)) $((height - 64)) sleep 0.15
    press click 1
    sleep 0.2
    xdotool key ctrl+a
    xdotool type --delay 15 "$name"
    sleep 0.2
    chosen_at=$(now_ms)
    xdotool key Return
    sleep 0.3
}

#==============================================================================
# The session files

working_folder()
{
    # The newest session folder is the one the running window works in.
    { ls -1dt "$projects"/Session*.marlproj 2> /dev/null || true; } | head -1
}

segments()   { jq -c '[.tracks[0].chapter.segments[] | [.take, .start, .len]]' "$1/chapter.json" 2> /dev/null; }
chapter_length() { jq '[.tracks[0].chapter.segments[].len] | add // 0' "$1/chapter.json" 2> /dev/null; }
take_name()  { jq -r ".tracks[0].chapter.takes[$2]" "$1/chapter.json"; }

segments_are() { [ "$(segments "$1")" = "$2" ]; }
segment_count_is() { [ "$(jq '.tracks[0].chapter.segments | length' "$1/chapter.json" 2> /dev/null)" = "$2" ]; }
file_exists() { [ -f "$1" ]; }
no_file() { [ ! -e "$1" ]; }

# Frames of audio in a WAV as they stand on disk, whatever its header says (a
# take cut off by a kill still has the header of its last flush).
frames_on_disk()
{
    local file=$1 format data size channels bits
    format=$(grep -obUa -m1 'fmt ' "$file" | head -1 | cut -d: -f1)
    data=$(grep -obUa -m1 'data' "$file" | head -1 | cut -d: -f1)
    size=$(stat -c %s "$file")
    channels=$(od -An -tu2 -j$((format + 10)) -N2 "$file" | tr -d ' ')
    bits=$(od -An -tu2 -j$((format + 22)) -N2 "$file" | tr -d ' ')
    echo $(( (size - data - 8) / (channels * bits / 8) ))
}

# Samples of a decoded file as raw 32-bit floats, for comparing two of them.
pcm() { ffmpeg -v error -i "$1" -f f32le -acodec pcm_f32le - ; }

#==============================================================================
# The narration: espeak-ng's sentences with a reader's pauses, at 44.1 kHz, over
# a faint room noise. The take ends on a fluffed sentence after a long pause, so
# the punch goes in that pause; the correction starts with the pre-roll's
# silence and reads the sentence properly.

speak()
{
    espeak-ng -v en-gb -s 165 -w "$work/speech.wav" "$2"
    sox -V1 -G "$work/speech.wav" -r $rate -c 1 "$work/$1.wav"
}

pause_of() { sox -V1 -n -r $rate -c 1 "$work/$1.wav" trim 0 "$2"; }

with_room_noise()
{
    local in=$1 out=$2 seconds
    seconds=$(soxi -D "$in")
    sox -V1 -n -r $rate -c 1 "$work/noise.wav" synth "$seconds" whitenoise vol 0.0003
    sox -V1 -m -v 1 "$in" -v 1 "$work/noise.wav" -b 16 "$out"
}

make_narration()
{
    local sentences=(
        "Chapter one. The lighthouse keeper."
        "Every morning, before the gulls were awake, Martha climbed the hundred and twelve steps to the lamp room."
        "She polished the great lens until it caught the first grey light over the water."
        "The harbour below was still, and the fishing boats lay on their moorings like sleeping dogs."
        "On the third Tuesday of October, a letter came with the supply boat."
        "It was addressed to her father, who had been dead for eleven years."
        "She turned it over twice before she opened it, and then she sat down on the bottom step to read."
        "The paper was thin and the ink had faded to the colour of weak tea."
        "My dear Thomas, it began, I am afraid I must ask you for one last favour."
        "There is a box in the cellar of the old customs house, and it must not be opened by anyone but you."
        "Martha read the line again, slowly, while the tide turned under the rocks."
    )
    local parts=() i
    pause_of gap 1.2
    pause_of long 3.0
    pause_of before_fluff 2.5
    pause_of tail 0.3
    pause_of preroll 3.6
    for i in "${!sentences[@]}"; do
        speak "s$i" "${sentences[$i]}"
        parts+=("$work/s$i.wav")
        # One long pause, for the spacing dial to close up.
        if [ "$i" -eq 3 ]; then parts+=("$work/long.wav"); else parts+=("$work/gap.wav"); fi
    done
    unset 'parts[${#parts[@]}-1]'
    speak fluff "Then she folded the letter, put on her, her, no."
    speak last "Then she folded the letter, put on her coat, and went down to the harbour to find a boat."
    sox -V1 "${parts[@]}" "$work/before_fluff.wav" "$work/fluff.wav" "$work/tail.wav" "$work/joined.wav" norm -3
    with_room_noise "$work/joined.wav" "$work/narration.wav"
    sox -V1 "$work/preroll.wav" "$work/last.wav" "$work/gap.wav" "$work/joined.wav" norm -3
    with_room_noise "$work/joined.wav" "$work/correction.wav"
    sox -V1 "${parts[@]:0:8}" "$work/joined.wav" norm -3
    with_room_noise "$work/joined.wav" "$work/crash.wav"
    say "      narration $(soxi -D "$work/narration.wav") s, correction $(soxi -D "$work/correction.wav") s"
}


#==============================================================================
# Steps 3 to 6: the edit bar, the strip and the export panel

# Silences of at least d seconds in a WAV: one "start end" pair a line, in seconds.
silences()
{
    ffmpeg -v info -nostats -i "$1" -af "silencedetect=noise=-45dB:d=$2" -f null - 2>&1 \
        | awk '/silence_start:/ { s = $NF } /silence_end:/ { for (i = 1; i <= NF; ++i) if ($i == "silence_end:") print s, $(i + 1) }'
}

seconds_to_samples() { awk -v t="$1" -v r=$rate 'BEGIN { printf "%d\n", t * r }'; }

# The view as the overview leaves it after a click at local x: the window's own arithmetic.
overview_click_view()
{
    local x=$1 total=$2 visible=$3 strip=$(( $(lane_width) ))
    awk -v x="$x" -v t="$total" -v v="$visible" -v w="$strip" 'BEGIN {
        f = (x - 14) / w; if (f < 0) f = 0; if (f > 1) f = 1
        want = int(t * f) - int(v / 2); limit = t - int(v / 4); if (limit < 0) limit = 0
        if (want < 0) want = 0; if (want > limit) want = limit
        printf "%d\n", want }'
}

# Scrolls so that sample s sits near the left third of the lane; sets view_start.
show_sample()
{
    local s=$1 length total visible x
    length=$(chapter_length "$folder")
    total=$length
    [ "$total" -ge $((60 * rate)) ] || total=$((60 * rate))
    visible=$(( $(lane_width) * 512 ))
    x=$(awk -v s="$s" -v t="$total" -v v="$visible" -v w="$(lane_width)" 'BEGIN { printf "%d\n", 14 + (s + v / 6) / t * w }')
    click $((18 + x)) $((H - 207))
    view_start=$(overview_click_view "$x" "$total" "$visible")
}

x_of_sample() { echo $(( lane_x0 + ($1 - view_start) / 512 )); }
lane_y() { echo $((H / 2 - 60)); }

drag_select()
{
    local x1 x2 y
    x1=$(x_of_sample "$1")
    x2=$(x_of_sample "$2")
    y=$(lane_y)
    point_at $((X0 + x1)) $((Y0 + y))
    press mousedown 1
    xdotool sleep 0.1 mousemove $((X0 + (x1 + x2) / 2)) $((Y0 + y)) sleep 0.1 mousemove $((X0 + x2)) $((Y0 + y)) sleep 0.15 mouseup 1
    sleep 0.3
}

# Pixels of a screenshot as "r g b" lines, in order along a strip (a crop geometry).
strip_pixels()
{
    convert "$1" -crop "$2" -depth 8 txt:- | awk 'NR > 1 { gsub(/[()]/, "", $2); gsub(/,/, " ", $2); print $2 }'
}

# Reads strip_pixels and prints where the edit bar's 1-px frame is: its own grey,
# followed by the bar's face. Fails when the strip does not cross it.
frame_in_strip()
{
    awk 'function near(v, w) { return v - w <= 4 && w - v <= 4 }
         { r[NR] = $1; g[NR] = $2; b[NR] = $3 }
         END {
             for (i = 1; i < NR; i++)
                 if (near(r[i], 79) && near(g[i], 80) && near(b[i], 85) && r[i + 1] >= 20 && r[i + 1] <= 50 \
                     && g[i + 1] - r[i + 1] >= 0 && g[i + 1] - r[i + 1] <= 2 && b[i + 1] - g[i + 1] >= 3 && b[i + 1] - g[i + 1] <= 6) {
                     print i - 1
                     exit 0
                 }
             exit 1
         }'
}

# The edit bar's call-out is drawn inside the window: the area around the click that
# the right-click changed, less thin lines, is the call-out; the bar's frame lies just
# inside it. Sets BX and BY (the bar's origin on the screen).
find_edit_bar()
{
    local png="$work/bar-after.png" left top right bottom box w h x y dx dy
    import -window root "$png" 2> /dev/null || return 1
    left=$(( bar_at_x - 520 > X0 ? bar_at_x - 520 : X0 ))
    top=$(( bar_at_y - 300 > Y0 ? bar_at_y - 300 : Y0 ))
    right=$(( bar_at_x + 520 < X0 + W ? bar_at_x + 520 : X0 + W ))
    bottom=$(( bar_at_y + 300 < Y0 + H ? bar_at_y + 300 : Y0 + H ))
    box=$(convert "$work/bar-before.png" "$png" -compose difference -composite \
              -crop "$((right - left))x$((bottom - top))+$left+$top" +repage -colorspace gray -threshold 3% \
              -morphology Open Square:3 -bordercolor black -border 1 -format '%@' info: 2> /dev/null) || return 1
    [[ "$box" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
    w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]}
    x=$((left + BASH_REMATCH[3] - 1)) y=$((top + BASH_REMATCH[4] - 1))
    [ "$w" -ge 432 ] && [ "$h" -ge 220 ] || return 1
    dx=$(strip_pixels "$png" "40x1+$x+$((y + h / 2))" | frame_in_strip) || return 1
    BX=$((x + dx))
    dy=$(strip_pixels "$png" "1x60+$((BX + 100))+$y" | frame_in_strip) || return 1
    BY=$((y + dy))
    [ "$BX" -ge "$X0" ] && [ $((BX + 432)) -le $((X0 + W)) ] && [ "$BY" -ge "$Y0" ] && [ $((BY + 220)) -le $((Y0 + H)) ]
}

# Opens the edit bar with a right-click at content x; sets BX and BY (the bar's origin).
# A right-click can go unanswered (the window gives no bar while a job runs, and a
# loaded machine can lose the press): it is made again while no bar shows.
open_edit_bar()
{
    bar_at_x=$((X0 + $1)) bar_at_y=$((Y0 + $(lane_y)))
    point_at "$bar_at_x" "$bar_at_y"
    import -window root "$work/bar-before.png"
    press_until "the edit bar opens inside the window" "press click 3" find_edit_bar
    sleep 0.3
}

bar_click() { point_at $((BX + $1)) $((BY + $2)); press click 1; sleep 0.3; }
# bar_press_to_close <x> <y> <button>: a press on a bar button that closes the bar; a bar
# still open after it had no press (each of these buttons closes it).
bar_press_to_close() { press_until "the edit bar closes after $3" "bar_click $1 $2" bar_gone; }

# The bar has gone once its frame is no longer where it was, or once most of its area no
# longer looks as it did when it was found (bar-after.png): a grid line or a selection's
# edge where the frame stood must not keep a closed bar "open".
bar_gone()
{
    local png="$work/bar-gone.png" changed
    import -window root "$png" 2> /dev/null || return 1
    strip_pixels "$png" "2x1+$BX+$((BY + 110))" | frame_in_strip > /dev/null || return 0
    changed=$(convert "$work/bar-after.png" "$png" -crop "432x220+$BX+$BY" +repage -compose difference -composite \
                  -colorspace gray -threshold 3% -format '%[fx:mean]' info: 2> /dev/null) || return 1
    awk -v c="$changed" 'BEGIN { exit !(c > 0.5) }'
}

length_is() { [ "$(chapter_length "$folder")" = "$1" ]; }

step_edit_bar()
{
    say "-- 3. trim a pause with the spacing dial"
    local take1 long_start long_end a b before after notches=10
    take1="$folder/$(take_name "$folder" 0)"
    read -r long_start long_end < <(silences "$take1" 2.8 | head -1)
    [ -n "$long_end" ] || fail "no long pause in the take"
    a=$(seconds_to_samples "$(awk -v s="$long_start" 'BEGIN { print s + 0.2 }')")
    b=$(seconds_to_samples "$(awk -v s="$long_end" 'BEGIN { print s - 0.2 }')")
    before=$(chapter_length "$folder")
    show_sample "$a"
    drag_select "$a" "$b"
    open_edit_bar $(( ($(x_of_sample "$a") + $(x_of_sample "$b")) / 2 ))
    shot "edit-bar-spacing"
    bar_click 162 140                      # arms Spacing
    for _ in $(seq $notches); do
        xdotool click 5
        sleep 0.1
    done
    sleep 0.5
    shot "spacing-turned"
    bar_press_to_close 216 193 "Apply"
    after=$((before - notches * rate / 10))
    wait_for 20 "the pause is $notches tenths shorter" length_is "$after"
    pass "the spacing dial took $((notches * 100)) ms out of the long pause ($before -> $after samples)"

    say "-- 3. cut a phrase and paste it elsewhere from the edit bar"
    local gaps first_end second_start third_start third_end c cut
    gaps=$(silences "$take1" 0.9)
    first_end=$(sed -n 1p <<< "$gaps" | cut -d' ' -f2)
    second_start=$(sed -n 2p <<< "$gaps" | cut -d' ' -f1)
    read -r third_start third_end < <(sed -n 3p <<< "$gaps")
    a=$(seconds_to_samples "$(awk -v s="$first_end" 'BEGIN { print s - 0.1 }')")
    b=$(seconds_to_samples "$(awk -v s="$second_start" 'BEGIN { print s + 0.4 }')")
    click 25 $((H - 207))                  # the overview's start button: the chapter's start
    view_start=0
    drag_select "$a" "$b"
    open_edit_bar $(( ($(x_of_sample "$a") + $(x_of_sample "$b")) / 2 ))
    shot "edit-bar-cut"
    bar_press_to_close 60 51 "Cut"
    wait_for 20 "the phrase is cut out" length_decreased "$after"
    cut=$((after - $(chapter_length "$folder")))
    pass "Cut took the first sentence out ($cut samples)"
    # The pause between the next two sentences, moved up by the cut.
    c=$(seconds_to_samples "$(awk -v s="$third_start" -v e="$third_end" 'BEGIN { print (s + e) / 2 }')")
    c=$((c - cut))
    click "$(x_of_sample "$c")" "$(lane_y)"
    open_edit_bar "$(x_of_sample "$c")"
    bar_press_to_close 266 51 "Paste"
    wait_for 20 "the phrase is pasted back in" length_is "$after"
    local moved
    moved=$(jq --argjson len "$cut" '[.tracks[0].chapter.segments as $s | range(0; $s | length) as $i
             | select($s[$i].len == $len) | ([$s[0:$i][].len] | add // 0)] | first' "$folder/chapter.json")
    [ "$moved" != "null" ] || fail "no segment of the cut's length after the paste: $(segments "$folder")"
    local off=$(( moved > c ? moved - c : c - moved ))
    [ "$off" -le 1024 ] || fail "the phrase went in at $moved, not at the cursor $c"
    pass "Paste put the sentence in after the next one, at $moved"
    shot "pasted"
}

length_decreased() { [ "$(chapter_length "$folder")" -lt "$1" ]; }

all_mastered() { [ "$(jq '[.tracks[0].chapter.segments[] | .mastered] | all' "$folder/chapter.json" 2> /dev/null)" = "true" ]; }

# The colour of one pixel of a screenshot as "r g b".
pixel()
{
    convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | awk 'NR == 2 { gsub(/[()]/, "", $2); split($2, c, ","); print c[1], c[2], c[3] }'
}

lamps_green()
{
    local png="$work/lamps.png" x rgb
    import -window root "$png" 2> /dev/null || return 1
    for x in 85 257 429; do
        rgb=$(pixel "$png" $((X0 + x)) $((Y0 + H - 38)))
        awk -v c="$rgb" 'BEGIN { split(c, v, " "); exit !(v[2] > 120 && v[2] > v[1] + 40 && v[2] > v[3] + 20) }' || return 1
    done
}

step_master()
{
    say "-- 4. master the chapter from the strip; the ACX readouts turn green"
    click "$(x_of_sample "$view_start")" "$(lane_y)"     # a click on the lane clears the selection
    # The footer's Master is greyed while the last edit's measurement runs.
    press_until "the mastering strip opens from the footer's Master" "click $((W - 190)) $(footer_y)" strip_shows
    shot "strip"
    local clicked render unmastered
    unmastered=$(segments "$folder")
    speed[master_length]=$(chapter_length "$folder")
    clicked=$(now_ms)
    click $((W - 70)) $((H - 34))                       # the strip's Apply
    wait_for 120 "the chapter is mastered" all_mastered
    render=$(ls -1t "$folder"/*-*.wav | head -1)
    speed[master]=$(( $(date -r "$render" +%s%3N) - clicked ))
    pass "every segment of the chapter is mastered ($(basename "$render"))"
    # The whole master is one undo step: one undo gives the raw chapter back, one redo the master.
    focus_window
    key comma
    wait_for 20 "one undo takes the whole master back" segments_are "$folder" "$unmastered"
    key period
    wait_for 20 "one redo puts the master back" all_mastered
    pass "the master is one undo step: undo gives back the raw chapter, redo the master"
    # Test: measure against ACX. Like Master, it does nothing while the redo's own
    # measurement runs, which on a loaded machine can outlast the first press.
    press_until "the ACX readouts turn green" "click $((W - 292)) $(footer_y)" lamps_green
    pass "the three ACX readouts are green"
    shot "mastered"
}


# True while the mastering strip shows: its Defaults button, a lit grey face with a
# label, stands above Cancel and Apply (the lanes and the export panel are darker there).
strip_shows()
{
    lit_at "60x16+$((X0 + W - 101))+$((Y0 + H - 123))"
}

# lit_at <crop geometry on the screen>: true when that area is as light as a lit button's
# face with its label (a mean grey above 0.17; the lanes, panels and footer are below 0.1).
lit_at()
{
    local png="$work/lit-now.png" light
    import -window root "$png" 2> /dev/null || return 1
    light=$(convert "$png" -crop "$1" +repage -colorspace gray -format '%[fx:mean]' info: 2> /dev/null) || return 1
    awk -v l="$light" 'BEGIN { exit !(l > 0.17) }'
}

# Overall figures of a decoded file from ffmpeg's astats: "rms peak" in dB.
levels()
{
    ffmpeg -v info -nostats -i "$1" ${2:+-t "$2"} -af astats=metadata=0 -f null - 2>&1 \
        | awk '/Overall/ { o = 1 } o && /RMS level dB:/ { r = $NF } o && /Peak level dB:/ { p = $NF } END { print r, p }'
}

within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v != "" && v >= lo && v <= hi) }'; }

# A write in progress sits beside its target under a hidden name, ".<name>.writing<tag>.<ext>".
write_in_progress()
{
    local name
    name=$(basename "$1")
    compgen -G "$(dirname "$1")/.${name%.*}.writing*" > /dev/null
}
export_done() { [ -f "$1" ] && ffprobe -v error "$1" > /dev/null 2>&1 && ! write_in_progress "$1"; }

# True while the export panel shows its settings: its Cancel button, a lit grey face
# with a label, stands left of Export (the lanes, the footer and the result face are
# all darker there).
panel_export_shows()
{
    lit_at "60x16+$((X0 + W - 194))+$((Y0 + $1 + 86))"
}

# Export panel: the format by its segment (0 WAV 24 ... 4 MP3 192), then Export and a name.
export_as()
{
    local format=$1 name=$2 top=$((H - 168))
    # The footer's Export is greyed while a job (the last step's measurement) still runs.
    press_until "the export panel opens from the footer's Export" "click $((W - 74)) $(footer_y)" panel_export_shows "$top"
    click $((20 + format * 66 + 33)) $((top + 76))
    shot "export-panel-$format"
    click $((W - 68)) $((top + 94))                     # the panel's Export
    choose_file "Export the chapter" "$name"
    wait_for 120 "$name is exported" export_done "$HOME/Documents/$name"
    speed[export$format]=$(( $(date -r "$HOME/Documents/$name" +%s%3N) - chosen_at ))
    sleep 0.5
    shot "exported-$format"
    click $((W - 68)) $((top + 94))                     # OK closes the panel
    sleep 0.5
}

check_delivery()
{
    local file=$1 label=$2 figures rms peak floor head tail duration first last
    figures=$(levels "$file")
    rms=${figures% *}
    peak=${figures#* }
    floor=$(levels "$file" 0.5 | cut -d' ' -f1)
    [ "$floor" = "-inf" ] && floor=-200
    within "$rms" -23 -18 || fail "$label: RMS $rms dB is outside -23 to -18"
    within "$peak" -100 -3 || fail "$label: peak $peak dB is above -3"
    within "$floor" -300 -60 || fail "$label: noise floor $floor dB is above -60"
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
    first=$(silences "$file" 0.3 | head -1)
    last=$(silences "$file" 0.3 | tail -1)
    head=$(awk -v f="$first" 'BEGIN { split(f, v, " "); if (v[1] > 0.05) print 0; else print v[2] }')
    # An MP3 decodes a little short of its stated length (the encoder's padding).
    tail=$(awk -v l="$last" -v d="$duration" 'BEGIN { split(l, v, " "); if (v[2] < d - 0.2) print 0; else print v[2] - v[1] }')
    within "$head" 0.6 0.9 || fail "$label: the head is $head s, not the 0.75 s asked for"
    # The tail is laid from where the voice has settled: the last word's decay and the
    # settling of the gate behind it, which this measure's -45 dB takes for silence, are
    # the word's, so the silence it finds may run a little longer than the tail asked.
    within "$tail" 3.3 3.9 || fail "$label: the tail is $tail s, not the 3.5 s asked for"
    pass "$label: RMS $rms dB, peak $peak dB, noise floor $floor dB, head $head s, tail $tail s"
}

step_export()
{
    say "-- 6. export MP3 at 192 kbps and WAV 24-bit"
    local wav="$HOME/Documents/chapter.wav" mp3="$HOME/Documents/chapter.mp3" probe
    export_as 0 "chapter.wav"
    probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,bits_per_raw_sample,bits_per_sample,channels -of compact=p=0:nk=0 "$wav")
    grep -q 'codec_name=pcm_s24le' <<< "$probe" && grep -q 'sample_rate=44100' <<< "$probe" \
        || fail "the WAV export reads as $probe"
    pass "ffprobe reads the WAV: $probe"
    check_delivery "$wav" "WAV 24-bit"
    export_as 4 "chapter.mp3"
    probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,bit_rate,channels -of compact=p=0:nk=0 "$mp3")
    grep -q 'codec_name=mp3' <<< "$probe" && grep -q 'sample_rate=44100' <<< "$probe" && grep -q 'bit_rate=192000' <<< "$probe" \
        || fail "the MP3 export reads as $probe"
    pass "ffprobe reads the MP3: $probe"
    check_delivery "$mp3" "MP3 192 kbps"
}

#==============================================================================
# Step 5: a macro, through the menus and the framework's file chooser

# open_menu <x>: the menu of the window's bar whose title is at x. The framework's menu
# opens as a window of its own, named "menu"; keys before it would go to the main window,
# and a press on a busy window may be missed, so the title is pressed until it shows.
open_menu()
{
    press_until "the menu at $1 opens" "click $1 $((-menu_bar / 2))" dialog_showing "menu"
    sleep 0.2
}

# A menu of the window's bar by its title's place, then keys in the open menu.
menu_keys()
{
    local x=$1
    shift
    open_menu "$x"
    key "$@" Return
}

x_effects_menu=126 x_macros_menu=192

segments_differ() { local now; now=$(segments "$1"); [ -n "$now" ] && [ "$now" != "$2" ]; }
file_holds() { grep -q "$2" "$1" 2> /dev/null; }

step_macro()
{
    say "-- 5. a macro holding a Larkspur stage and the Probe"
    local support="$HOME/.config/Marl Zor" uid before
    focus_window
    # Effects > Scan for plugins...: the menu's last item while no plug-in is known.
    menu_keys $x_effects_menu Up
    answer_question "Scan finished" Return
    wait_for 10 "the scan lists the Probe" file_holds "$support/plugins.xml" 'name="Probe"'
    # The list's writer wraps long elements over several lines.
    uid=$(tr '\n' ' ' < "$support/plugins.xml" | grep -o '<PLUGIN [^>]*name="Probe"[^>]*>' \
              | grep -o ' uniqueId="[^"]*"' | head -1 | cut -d'"' -f2) || true
    [ -n "$uid" ] || fail "the Probe has no id in plugins.xml"
    pass "the window's scan found the Probe (id $uid)"

    # A macro file as another computer would have exported it: the plug-in named by
    # format, name and id, with a hash of its own file that differs from this one's.
    jq -n --arg plugin "VST3-Probe-0-$uid" '{ name: "Roll-off and probe", steps: [
            { larkspur: "rollOff", name: "Roll-off", bypassed: false, settings: {} },
            { plugin: $plugin, name: "Probe", bypassed: false, state: "" } ] }' \
        > "$HOME/Documents/day-macro.json"
    # Macros > Import macro...: the menu's last item.
    menu_keys $x_macros_menu Up
    choose_file "Import a macro" "day-macro.json"
    wait_for 10 "the imported macro is saved" file_holds "$support/Macros.json" "Roll-off and probe"
    pass "the macro is imported through the Macros menu"

    before=$(segments "$folder")
    # Macros > the first macro: after the Macro Maker item.
    menu_keys $x_macros_menu Down Down
    sleep 1
    shot "macro-running"
    wait_for 120 "the macro renders the chapter" segments_differ "$folder" "$before"
    pass "the macro rendered the chapter: $(segments "$folder")"
    shot "macro-done"
    focus_window
    key comma
    wait_for 20 "one undo takes the whole macro back" segments_are "$folder" "$before"
    pass "the macro is one undo step"
}

#==============================================================================
# The day

step_start()
{
    say "-- 1. the program starts with no switch on the JACK device"
    start_program
    pass "the window shows, ${W}x$H, in ${speed[window1]} ms"
    jack_lsp 2> /dev/null | grep -q '^JUCEJack:in_1$' || fail "the program has no JACK input port"
    pass "the program opened the JACK server's device ($(jack_lsp 2> /dev/null | grep -c '^JUCEJack:') ports)"
    sleep 1
    shot "started"
}

take_started() { [ -f "$1/recording.json" ] && ls "$1"/take*.wav > /dev/null 2>&1; }

step_record()
{
    say "-- 2. a take of about a minute (R, speaking, Return)"
    focus_window
    start_voice "$work/narration.wav" 1.0
    key r
    folder=$(working_folder)
    [ -n "$folder" ] || fail "no working session folder"
    wait_for 10 "the take starts (recording.json and a take file)" take_started "$folder"
    sleep 20
    shot "recording"
    finish_playing
    key Return
    wait_for 20 "the take is kept and the session saved with it" segment_count_is "$folder" 1
    wait_for 10 "recording.json goes once the take is kept" no_file "$folder/recording.json"
    stop_voice
    take_length=$(chapter_length "$folder")
    local seconds
    seconds=$(awk -v n="$take_length" -v r=$rate 'BEGIN { printf "%.1f", n / r }')
    local spoken
    spoken=$(soxi -D "$work/narration.wav")
    awk -v s="$seconds" -v v="$spoken" 'BEGIN { exit !(s > v && s < v + 15) }' \
        || fail "the take is $seconds s long for $spoken s of speech"
    pass "the take is in the chapter: $seconds s ($take_length samples)"
    grep -q 'longest audio callback' "$work/program-$run.log" || fail "the recorder reported no callback time for the take"
    shot "take-kept"
}

# The middle of the last pause of 2.2 s or more that is followed by speech, in samples.
punch_target()
{
    local take=$1 duration
    duration=$(soxi -D "$take")
    ffmpeg -v info -nostats -i "$take" -af silencedetect=noise=-45dB:d=2.2 -f null - 2>&1 \
        | grep -o 'silence_end: [0-9.]* | silence_duration: [0-9.]*' \
        | awk -v d="$duration" -v r=$rate '{ if ($2 < d - 0.5) mid = ($2 - $5 / 2) } END { if (mid == "") exit 1; printf "%d\n", mid * r }'
}

take_growing() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -gt 4096 ]; }

step_punch()
{
    say "-- 2. punch-and-roll over the fluffed sentence, with the pre-roll"
    local take1 target view_start x p pressed began
    take1="$folder/$(take_name "$folder" 0)"
    target=$(punch_target "$take1") || fail "no pause before the fluff in the take"

    # The overview's end button puts the chapter's end three quarters of the way along.
    click $((W - 145)) $((H - 207))
    local visible=$(( $(lane_width) * 512 )) span=$take_length
    [ "$span" -ge $((60 * rate)) ] || span=$((60 * rate))
    view_start=$(( span + visible / 4 - visible ))
    [ "$view_start" -ge 0 ] || view_start=0
    x=$(( lane_x0 + (target - view_start) / 512 ))
    click "$x" $((H / 2 - 60))
    shot "cursor-before-fluff"

    start_voice "$work/correction.wav" 0
    key grave
    pressed=$(now_ms)
    local take2="$folder/take2.wav"
    wait_for 20 "the punch's take starts writing" take_growing "$take2"
    began=$(( $(now_ms) - pressed ))
    shot "punch-recording"
    finish_playing
    key Return
    wait_for 20 "the punch is kept" segment_count_is "$folder" 2
    wait_for 10 "recording.json goes once the punch is kept" no_file "$folder/recording.json"
    stop_voice

    punched=$(segments "$folder")
    p=$(jq '.[0][2]' <<< "$punched")
    local off=$(( p > target ? p - target : target - p ))
    [ "$off" -lt $((rate / 2)) ] || fail "the punch went in at $p, not in the pause at $target"
    [ "$(jq -c '.[0][0:2]' <<< "$punched")" = "[0,0]" ] && [ "$(jq '.[1][0]' <<< "$punched")" = "1" ] \
        || fail "the chapter after the punch is $punched"
    pass "the chapter is the take up to the punch point ($p) and the new take after it: $punched"
    # The pre-roll: 3 s of the chapter played before the new take begins to record.
    [ "$began" -ge 2500 ] || fail "the new take started $began ms after the key, without the 3 s pre-roll"
    pass "the new take began recording $began ms after the key: after the 3 s pre-roll"
    shot "punch-kept"
}

step_undo_redo()
{
    say "-- 2. undo and redo the punch"
    focus_window
    key comma
    wait_for 20 "undo puts the whole first take back" segments_are "$folder" "[[0,0,$take_length]]"
    pass "undo: the chapter is the first take again"
    shot "undone"
    key period
    wait_for 20 "redo puts the punch back" segments_are "$folder" "$punched"
    pass "redo: the punch is back"
    shot "redone"
}

# File > Save a flat copy: the chapter as one WAV, the exact samples the window plays.
save_flat_copy()
{
    local name=$1
    open_menu 22
    key Down Down Down Down Return
    choose_file "Save the chapter" "$name"
    wait_for 60 "the flat copy $name is written" flat_copy_done "$HOME/Documents/$name"
}

flat_copy_done() { export_done "$1"; }

step_save_quit_open()
{
    say "-- 7. save the project, quit, start again, open it: the same chapter, sample for sample"
    local edits
    edits=$(segments "$folder")
    save_flat_copy "before quitting.wav"
    pass "a flat copy of the chapter before quitting"
    click "$(x_save)" "$(transport_y)"
    choose_file "Save the project" "Lighthouse"
    local project="$projects/Lighthouse.marlproj"
    wait_for 60 "the project is saved" file_exists "$project/closed"
    segments_are "$project" "$edits" || fail "the project holds $(segments "$project"), not $edits"
    pass "the project is saved with the chapter's edit list"
    shot "saved"

    xdotool windowactivate --sync "$window" > /dev/null 2>&1 || true
    key alt+F4
    answer_question "Save before closing?" s
    wait_for_exit
    pass "the quit question's Save quit the program"

    start_program
    pass "the window shows again in ${speed[window2]} ms"
    focus_window
    open_menu 22                                         # File > Open Project File...
    key Down Return
    # The project is one item of the chooser: its name picks it.
    choose_file "Open a project" "Lighthouse.marlproj"
    sleep 1
    shot "opened"
    save_flat_copy "after opening.wav"
    cmp -s <(pcm "$HOME/Documents/before quitting.wav") <(pcm "$HOME/Documents/after opening.wav") \
        || fail "the reopened chapter differs from the one saved"
    local frames
    frames=$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 "$HOME/Documents/after opening.wav")
    pass "the reopened chapter is the saved one, sample for sample ($frames frames)"
}

step_crash()
{
    say "-- 8. a take killed with SIGKILL, then picked up"
    focus_window
    start_voice "$work/crash.wav" 1.0
    key r
    local crashed
    crashed=$(working_folder)
    wait_for 10 "the take starts" take_started "$crashed"
    local take
    take=$(ls -1 "$crashed"/take*.wav | head -1)
    wait_for 40 "five seconds of the take reach the disk" take_has_seconds "$take" 5
    shot "before-kill"
    kill -9 "$program_pid"
    wait "$program_pid" 2> /dev/null || true
    program_pid=""
    stop_voice
    local written
    written=$(frames_on_disk "$take")
    pass "killed mid-take with $written frames of $(basename "$take") on disk"
    wait_for 20 "the JACK server lets the killed program's ports go" program_ports_gone

    start_program
    answer_question "Marl Zor did not close properly" Return
    answer_question "The take in progress was recovered" Return
    wait_for 20 "the picked-up session is saved again" file_exists "$crashed/chapter.json"
    local got
    got=$(jq --arg take "$(basename "$take")" \
             '.tracks[0].chapter as $c | [$c.segments[] | select($c.takes[.take] == $take) | .len] | add' \
             "$crashed/chapter.json")
    [ "$got" = "$written" ] || fail "the picked-up take holds $got frames, $written were on disk"
    pass "Pick up brought the take back with every frame written before the kill ($got)"
    # The take was recorded into the opened project's chapter; that chapter comes back with it.
    local total
    total=$(jq '[.tracks[0].chapter.segments[].len] | add' "$crashed/chapter.json")
    [ "$total" -gt "$got" ] || fail "the picked-up chapter is the take alone ($total frames): the project's chapter is gone"
    pass "the picked-up chapter is the opened project's with the take in it ($total frames)"
    shot "picked-up"

    xdotool windowactivate --sync "$window" > /dev/null 2>&1 || true
    key alt+F4
    answer_question "Save before closing?" s
    wait_for_exit
    pass "the day ends with the quit question's Save"
}

take_has_seconds()
{
    [ -f "$1" ] && [ "$(stat -c %s "$1")" -gt $(( $2 * rate * 6 )) ]
}

report_speed()
{
    say "-- Speed"
    say "      start to window shown: ${speed[window1]} ms (again: ${speed[window2]:-?} ms, after the kill: ${speed[window3]:-?} ms)"
    say "      master the $(awk -v n="${speed[master_length]:-0}" -v r=$rate 'BEGIN { printf "%.1f", n / r }') s chapter (Apply to the render written): ${speed[master]:-?} ms"
    say "      export it (the name chosen to the file written): WAV 24-bit ${speed[export0]:-?} ms, MP3 192 kbps ${speed[export4]:-?} ms"
    # Each kept take's line from the recorder: "take1.wav kept: 71.6 s; longest audio callback 0.084 ms of a 5.805 ms block".
    say "      worst audio callback while recording (the recorder's own figure, per kept take):"
    cat "$work"/program-*.log | grep 'longest audio callback' | sed 's/^/        /'
    cat "$work"/program-*.log | grep -o 'longest audio callback [0-9.]*' | awk '{ if ($4 > m) m = $4 } END { printf "      worst of them: %.3f ms\n", m }'
}

main()
{
    for tool in jackd jack_lsp espeak-ng sox soxi ffmpeg ffprobe jq xdotool xwininfo import; do
        command -v "$tool" > /dev/null || fail "$tool is not installed (scripts/deps installs it)"
    done
    mkdir -p "$shots"
    # The Probe where VST3s are installed for this user, for the window's own scan to find.
    [ -d "$plugins/Probe.vst3" ] || fail "the Probe is not built in $plugins"
    mkdir -p "$HOME/.vst3"
    cp -R "$plugins/Probe.vst3" "$HOME/.vst3/"
    say "      screenshots in $shots"
    make_narration
    start_jack
    step_start
    step_record
    step_punch
    step_undo_redo
    step_edit_bar
    step_master
    step_macro
    step_export
    step_save_quit_open
    step_crash
    report_speed
    say "all passed"
}

main
