# What run.sh and tsan.sh share, sourced by both: here, top and out (the build
# folder, the caller's first argument), the compiler cache, and build_sanitized, which configures out
# once with a sanitizer switched on (the Release build is not touched) and builds
# the targets named there.
#   . build.sh BUILD_FOLDER
#   build_sanitized OPTION WHAT TARGET...
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
out=$(mkdir -p "${1:?build folder}" && cd "$1" && pwd)

# Each test has a fresh HOME (tests/isolated.sh), where ccache would keep its
# cache: the sanitizer builds keep theirs beside their build folders instead, so
# a later run on this machine compiles only what changed.
export CCACHE_DIR="$(dirname "$out")/ccache-sanitizers"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-4G}"

build_sanitized() {
    local option="$1" what="$2"
    shift 2
    local start
    start=$(date +%s)
    if [ ! -f "$out/CMakeCache.txt" ]; then
        # -O1 keeps the stacks readable and the run quick enough; NDEBUG as in Release.
        # -g1 gives the reports their functions and lines, and builds a quarter faster
        # than -g with a quarter less memory (the framework's largest files take 3.5 GB).
        cmake -S "$top" -B "$out" -D"$option"=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
              -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
              > "$out.configure.log" 2>&1 || { cat "$out.configure.log"; exit 1; }
    fi
    # At the lowest priority, so a machine running it stays usable, and starting no
    # compiler while as many processes as there are cores are running already: the
    # tests and the other builds beside it keep their share of the cores and memory.
    nice -n 19 cmake --build "$out" --target "$@" -j "$(nproc)" -- -l "$(nproc)" > "$out.build.log" 2>&1 \
        || { tail -50 "$out.build.log"; exit 1; }
    echo "$what build made in $(( $(date +%s) - start )) s"
}
