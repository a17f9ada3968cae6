# What the sanitized builds and the fuzz build share, sourced by run.sh, tsan.sh,
# buildall.sh and tests/fuzz/run.sh: here, top and out (the build folder, the
# caller's first argument), the compiler cache, how many compilers to run, and
# the functions that configure and build them (the Release build is not touched).
#   . build.sh BUILD_FOLDER
#   build_sanitized OPTION WHAT TARGET...
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
out=$(mkdir -p "${1:?build folder}" && cd "$1" && pwd)

# Each test has a fresh HOME (tests/isolated.sh), where ccache would keep its
# cache: these builds keep theirs beside their build folders instead, so a later
# run on this machine compiles only what changed.
export CCACHE_DIR="$(dirname "$out")/ccache-sanitizers"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-6G}"

# How many compilers these builds may run at once: at most the first argument
# (the cores given them, all of them by default), and no more than the memory
# free now holds at 2.5 GB each: under the sanitizers the framework's largest
# files take up to 3.5 GB, most others under 1. Never the machine's load: a
# machine busy with other work shares its cores out, and a build that waits for
# it to be idle starves.
compile_jobs() {
    local most=${1:-$(nproc)} free_kb
    free_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
    local by_memory=$((free_kb / (2500 * 1024)))
    [ "$by_memory" -lt "$most" ] && most=$by_memory
    [ "$most" -lt 1 ] && most=1
    echo "$most"
}

# Configures a folder once, its log beside it: configure_once FOLDER CMAKE_ARGUMENT...
configure_once() {
    local folder="$1"
    shift
    [ -f "$folder/CMakeCache.txt" ] && return 0
    mkdir -p "$folder"
    cmake -B "$folder" "$@" > "$folder.configure.log" 2>&1 || { cat "$folder.configure.log"; exit 1; }
}

# The project with a sanitizer switched on: configure_sanitized FOLDER OPTION.
# -O1 keeps the stacks readable and the run quick enough; NDEBUG as in Release.
# -g1 gives the reports their functions and lines, and builds a quarter faster
# than -g with a quarter less memory.
configure_sanitized() {
    configure_once "$1" -S "$top" -D"$2"=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
}

# The fuzz targets' own project, with clang: configure_fuzz FOLDER.
configure_fuzz() {
    configure_once "$1" -S "$top/tests/fuzz" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
}

build_sanitized() {
    local option="$1" what="$2"
    shift 2
    local start
    start=$(date +%s)
    configure_sanitized "$out" "$option"
    cmake --build "$out" --target "$@" -j "$(compile_jobs)" > "$out.build.log" 2>&1 \
        || { tail -50 "$out.build.log"; exit 1; }
    echo "$what build made in $(( $(date +%s) - start )) s"
}
