#!/usr/bin/env bash
# The program started (under tests/gui.sh) on support files that are damaged or
# hostile, each in a home folder of its own: a plug-in list nested 50,000 deep, a
# device state nested as deep, macros cut off part way, macros that are a FIFO and
# preferences that lead to /dev/zero. Each of these once ended the start with
# SIGSEGV or bad_alloc, or held it for good. The window must open, say once what
# was set aside (one alert with that title), and keep the file under a name that
# says so. Every start has a time limit and every wait polls for what it waits for.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/xwindows.sh"
binary="$1"
status=0
base="$HOME"
deep=$(printf '<a>%.0s' $(seq 50000))$(printf '</a>%.0s' $(seq 50000))

# The main window, not the splash (which has the same title): at least 560 px wide.
main_window_shows()
{
    local w width
    for w in $(visible_windows '^Marl Zor$'); do
        width=$(xdotool getwindowgeometry "$w" 2> /dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
        [ -n "$width" ] && [ "$width" -ge 560 ] && return 0
    done
    return 1
}

# case: label | file name | what to make | the alert's title
start_on()
{
    local label=$1 name=$2 make=$3 title=$4
    export HOME="$base/$name-$make"
    local support="$HOME/.config/Marl Zor"
    mkdir -p "$support"
    local file="$support/$name"
    case $make in
        deepplugins) printf '<KNOWNPLUGINS>%s</KNOWNPLUGINS>' "$deep" > "$file" ;;
        deepdevice)  printf '{"device": "<DEVICESETUP>%s</DEVICESETUP>"}' "$deep" > "$file" ;;
        cutoff)      printf '{"macros": [{"name": "Cut", "steps": [{"lark' > "$file" ;;
        fifo)        mkfifo "$file" ;;
        zero)        ln -s /dev/zero "$file" ;;
    esac

    XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" timeout 60 "$binary" > "$HOME/out.txt" 2>&1 &
    local pid=$! shown=0 told=0
    for _ in $(seq 300); do
        kill -0 "$pid" 2> /dev/null || break
        main_window_shows && shown=1
        [ -n "$(visible_windows "^$title\$")" ] && told=1
        [ $shown -eq 1 ] && [ $told -eq 1 ] && break
        sleep 0.1
    done

    if ! kill -0 "$pid" 2> /dev/null; then
        wait "$pid"
        echo "FAIL  $label: the program ended at the start (exit $?):"; sed 's/^/    /' "$HOME/out.txt" | head -n 20
        status=1
        return
    fi

    local alerts
    alerts=$(for w in $(visible_windows '.'); do xdotool getwindowname "$w" 2> /dev/null; done | grep -cx "$title")
    [ $shown -eq 1 ] || { echo "FAIL  $label: no main window showed"; status=1; }
    [ $told -eq 1 ] && [ "$alerts" -eq 1 ] || { echo "FAIL  $label: \"$title\" showed $alerts times"; status=1; }
    [ -e "$file.unreadable" ] || [ -L "$file.unreadable" ] || { echo "FAIL  $label: nothing kept as $name.unreadable"; ls -la "$support"; status=1; }
    [ $shown -eq 1 ] && [ $told -eq 1 ] && [ "$alerts" -eq 1 ] && echo "ok    $label: the window opens and says \"$title\" once"

    kill "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
}

start_on "a plug-in list nested 50,000 deep" plugins.xml deepplugins "Plugin list reset"
start_on "a device state nested 50,000 deep" settings.json deepdevice "Preferences reset"
start_on "preferences that lead to /dev/zero" settings.json zero "Preferences reset"
start_on "macros cut off part way" Macros.json cutoff "Macros could not be read"
start_on "macros that are a FIFO" Macros.json fifo "Macros could not be read"

exit $status
