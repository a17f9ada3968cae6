# Sourced by the shell display tests: the visible windows whose name matches a pattern.
#
# xdotool's search reads every window's properties in turn and dies on the X error
# it gets when one of them is destroyed part-way (a tooltip, a closing box), printing
# nothing. Nothing printed would read as "no such window", so a search that ended on
# an X error is made again, until one walks the whole tree.
visible_windows()
{
    local pattern=$1 found errors attempt
    errors=$(mktemp)
    for attempt in $(seq 100); do
        found=$(xdotool search --onlyvisible --name "$pattern" 2> "$errors") || true
        grep -q 'X Error' "$errors" || break
    done
    rm -f "$errors"
    [ -z "$found" ] || printf '%s\n' "$found"
}
