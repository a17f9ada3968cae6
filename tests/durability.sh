#!/usr/bin/env bash
# What reaches the disk before a file is in place: the unit tests that save a
# session file and copy a project's takes, run under strace. Every rename of a
# written file into place must come after an fsync (or fdatasync) of that file,
# and be followed by an fsync of the folder it is in, or a power cut can leave
# an empty or missing file under the old name.
# Row: the tests to trace | what the renamed file's name ends in.
set -u
unit="$1"

if ! command -v strace > /dev/null; then
    echo "FAIL  strace is not installed (scripts/deps installs it)"
    exit 1
fi

status=0

row() {
    local filter="$1" ending="$2"
    local trace="$TMPDIR/durability.trace"
    rm -f "$trace"

    if ! strace -f -qq -e signal=none -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o "$trace" \
            "$unit" --gtest_filter="$filter" > "$TMPDIR/durability.out" 2>&1; then
        echo "FAIL  $filter did not pass under strace:"
        sed 's/^/    /' "$TMPDIR/durability.out"
        status=1
        return
    fi

    # Each line: "<pid> fsync(3</path>) = 0" or "<pid> rename("/from", "/to") = 0" (renameat
    # with AT_FDCWD names both paths the same way).
    local verdict
    verdict=$(awk -v ending="$ending" '
        function unquote(s) { gsub(/^[^"]*"|"[^"]*$/, "", s); return s }
        function dirname(p) { sub(/\/[^\/]*$/, "", p); return p == "" ? "/" : p }
        / (fsync|fdatasync)\(/ && / = 0$/ {
            path = $0; sub(/^[^<]*</, "", path); sub(/>\).*$/, "", path)
            synced[path] = NR
            if (path in pendingFolder) delete pendingFolder[path]
            next
        }
        / rename(at2?)?\(/ && / = 0$/ {
            n = split($0, parts, "\"")
            from = parts[n - 3]; to = parts[n - 1]
            if (substr(to, length(to) - length(ending) + 1) != ending) next
            ++renames
            if (! (from in synced)) { print "FAIL  " to " was put in place before its data was synced"; bad = 1 }
            delete synced[from]
            pendingFolder[dirname(to)] = to
            next
        }
        END {
            for (folder in pendingFolder) { print "FAIL  the folder of " pendingFolder[folder] " was not synced after the rename"; bad = 1 }
            if (renames == 0) { print "FAIL  no file ending in " ending " was put in place"; bad = 1 }
            if (! bad) print "ok    " renames " file(s) ending in " ending ": synced, renamed, folder synced"
        }' "$trace")
    echo "$verdict" | sed "s|^|$filter: |"
    if echo "$verdict" | grep -q '^FAIL'; then
        status=1
    fi
    rm -f "$trace" "$TMPDIR/durability.out"
}

row "SessionFile.TheFileIsUtf8WithWindowsLineEnds"  ".json"
row "ProjectSave.TheCallersRecordKeepsItsOwnPaths"  ".wav"

exit $status
