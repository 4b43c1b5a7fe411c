#!/usr/bin/env bash
# Developer entry point: installs the Debian packages, builds, and then runs the program or the tests.
#   ./dev.sh run    install, build and start Qorin office from the build folder
#   ./dev.sh test   install, build and run the whole test suite
#   ./dev.sh build  install and build only
#   ./dev.sh sanitize  build the libraries below the windows with AddressSanitizer and UBSan (build-asan/)
#                      and run their unit and real-peer tests, leak detection on
#   ./dev.sh fuzz [SECONDS]  build the fuzz targets with clang (build-fuzz/) and run each for SECONDS (60)
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}

# The compiler cache (ccache, when installed) is shared by every clone of the project on the machine: paths are
# taken relative to the clone, so a clean clone rebuilds unchanged sources from the cache in seconds.
CACHE_ARGS=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    CACHE_ARGS=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# install_packages [LIST ...]: the Debian packages of scripts/debian-packages.txt and of the lists named.
install_packages() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    local packages
    packages=$(cat scripts/debian-packages.txt "$@" | grep -v '^\s*#' | grep -v '^\s*$' | tr '\n' ' ')
    # Skip apt when everything is already there: keeps repeated runs fast and offline.
    local status
    if status=$(dpkg-query -W -f='${db:Status-Status}\n' $packages 2>/dev/null) && ! grep -qv '^installed$' <<<"$status"; then
        return
    fi
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $packages
}

build() {
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CACHE_ARGS[@]}"
    cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}

SANITIZE_BUILD_DIR=${SANITIZE_BUILD_DIR:-build-asan}
# The sanitizer build: the test folders below the windows, where outside input is parsed and the engine
# runs, and the fuzz corpora; not the tests that need the main window's libraries. The window tests and
# the end-to-end walks stay in the ordinary build: under the sanitizers they would build and run most of
# the program a second time for little more to find, and CI would double.
SANITIZE_FOLDERS="core config i18n sip engine video fuzz"
SANITIZE_SKIP="test_camera_display test_camera_display_wiring test_sip_video_display test_widget_translation"

# Builds the sanitizer build's tests and runs them with leak detection. Reports of every sanitized
# process, the engine children included (their standard error goes nowhere), land in
# build-asan/sanitizer-logs/; any report fails the run.
test_sanitized() {
    local logs="$PWD/$SANITIZE_BUILD_DIR/sanitizer-logs"
    cmake -S . -B "$SANITIZE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORIN_SANITIZE=ON "${CACHE_ARGS[@]}"
    # Every test of those folders is a target of the same name.
    local tests=()
    mapfile -t tests < <(ctest --test-dir "$SANITIZE_BUILD_DIR" -N -L "^($(tr ' ' '|' <<<"$SANITIZE_FOLDERS"))\$" |
        sed -n 's/^ *Test *#[0-9]*: *//p' | grep -vxF -f <(tr ' ' '\n' <<<"$SANITIZE_SKIP"))
    cmake --build "$SANITIZE_BUILD_DIR" --parallel "$(nproc)" --target "${tests[@]}" qorin_loopback_only
    rm -rf "$logs" && mkdir -p "$logs"
    local result=0
    ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:log_path=$logs/asan:strip_path_prefix=$PWD/" \
        LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer-suppressions.txt:print_suppressions=0" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan" \
        ctest --test-dir "$SANITIZE_BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 600 \
        -R "^($(tr ' ' '|' <<<"${tests[*]}"))\$" || result=1
    if compgen -G "$logs/*" >/dev/null; then
        cat "$logs"/* >&2
        echo "sanitizer reports: $logs" >&2
        result=1
    fi
    return $result
}

FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

build_fuzzers() {
    cmake -S . -B "$FUZZ_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CACHE_ARGS[@]}" \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQORIN_FUZZ=ON
    cmake --build "$FUZZ_BUILD_DIR" --target qorin_fuzzers --parallel "$(nproc)"
}

# fuzz_one NAME SECONDS: one target for SECONDS on its seed corpus (fuzz/corpus/NAME, read only) and on
# what earlier runs found (build-fuzz/fuzz-corpus/NAME). A crash, leak, hang (10 s for one input), memory
# above 2 GB (512 MB in one allocation) or failed property leaves its input in build-fuzz/fuzz-artifacts/
# and fails it.
# Prints one summary line.
fuzz_one() {
    local name=$1 seconds=$2 result=ok
    local log="$FUZZ_BUILD_DIR/fuzz-logs/$name.log"
    mkdir -p "$FUZZ_BUILD_DIR/fuzz-corpus/$name"
    # Scratch files of the targets (saved settings are synced to disk): in memory where possible.
    local scratch
    scratch=$(mktemp -d -p "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")" qorin-fuzz.XXXXXX)
    if ! TMPDIR="$scratch" "$FUZZ_BUILD_DIR/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$FUZZ_BUILD_DIR/fuzz-artifacts/$name-" \
        "$FUZZ_BUILD_DIR/fuzz-corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
        result="FAILED, see $log"
    fi
    rm -rf "$scratch"
    # The last status line: "#RUNS DONE cov: N ft: N corp: ... exec/s: N rss: ...".
    local status
    status=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    printf '%-16s %6s %8s %8s  %s\n' "$name" \
        "$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")" \
        "$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")" \
        "$(sed -n 's/.* exec\/s: \([0-9]*\).*/\1/p' <<<"$status")" "$result"
}

# run_fuzzers SECONDS: every target (or those of $FUZZ_TARGETS), as many at once as there are cores.
run_fuzzers() {
    local seconds=$1 name
    local summary="$FUZZ_BUILD_DIR/fuzz-logs/summary"
    mkdir -p "$FUZZ_BUILD_DIR/fuzz-logs" "$FUZZ_BUILD_DIR/fuzz-artifacts"
    : >"$summary"
    for corpus in fuzz/corpus/*/; do
        name=$(basename "$corpus")
        [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $name "* ]] || continue
        while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
            wait -n || true
        done
        fuzz_one "$name" "$seconds" >>"$summary" &
    done
    wait
    printf '%-16s %6s %8s %8s  %s\n' target cov features exec/s result
    sort "$summary"
    if grep -q FAILED "$summary"; then
        echo "some fuzz targets failed" >&2
        return 1
    fi
}

case "${1:-}" in
run)
    install_packages
    build
    exec "./$BUILD_DIR/Qorin_office"
    ;;
test)
    install_packages
    build
    # Each test runs in a network namespace of its own (tests/common/run-in-private-network), where allowed.
    unshare --user --map-root-user --net true 2>/dev/null ||
        echo "NOTE: network namespaces are not permitted here; the tests run on the machine's network, refused everything beyond loopback"
    ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 600
    ;;
build)
    install_packages
    build
    ;;
sanitize)
    install_packages
    test_sanitized
    ;;
fuzz)
    install_packages scripts/debian-packages-fuzz.txt
    build_fuzzers
    run_fuzzers "${2:-60}"
    ;;
*)
    echo "usage: $0 run|test|build|sanitize|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
