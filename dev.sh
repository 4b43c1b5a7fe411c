#!/usr/bin/env bash
# Developer entry point: installs the Debian packages, builds, and then runs the program or the tests.
#   ./dev.sh run    install, build and start Qorin office from the build folder
#   ./dev.sh test   install, build and run the whole test suite
#   ./dev.sh build  install and build only
#   ./dev.sh fuzz [SECONDS]  build the fuzz targets with clang (build-fuzz/) and run each for SECONDS (60)
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}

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
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}

FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

build_fuzzers() {
    cmake -S . -B "$FUZZ_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQORIN_FUZZ=ON
    cmake --build "$FUZZ_BUILD_DIR" --target qorin_fuzzers --parallel "$(nproc)"
}

# run_fuzzers SECONDS: each target for SECONDS on its seed corpus (fuzz/corpus/NAME, read only) and on
# what earlier runs found (build-fuzz/fuzz-corpus/NAME). A crash, leak, hang (10 s for one input),
# memory above 2 GB or failed property leaves its input in build-fuzz/fuzz-artifacts/ and fails the run.
run_fuzzers() {
    local seconds=$1 failed=() name log
    mkdir -p "$FUZZ_BUILD_DIR/fuzz-logs" "$FUZZ_BUILD_DIR/fuzz-artifacts"
    printf '%-16s %8s %8s %10s  %s\n' target cov features exec/s result
    for corpus in fuzz/corpus/*/; do
        name=$(basename "$corpus")
        [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $name "* ]] || continue
        mkdir -p "$FUZZ_BUILD_DIR/fuzz-corpus/$name"
        log="$FUZZ_BUILD_DIR/fuzz-logs/$name.log"
        local result=ok
        # Scratch files of the targets (saved settings are synced to disk): in memory where possible.
        local scratch
        scratch=$(mktemp -d -p "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")" qorin-fuzz.XXXXXX)
        if ! TMPDIR="$scratch" "$FUZZ_BUILD_DIR/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$FUZZ_BUILD_DIR/fuzz-artifacts/$name-" \
            "$FUZZ_BUILD_DIR/fuzz-corpus/$name" "$corpus" >"$log" 2>&1; then
            result="FAILED (see $log)"
            failed+=("$name")
        fi
        rm -rf "$scratch"
        # The last status line: "#RUNS ... cov: N ft: N ... exec/s: N ...".
        local status
        status=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
        printf '%-16s %8s %8s %10s  %s\n' "$name" \
            "$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")" \
            "$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")" \
            "$(sed -n 's/.* exec\/s: \([0-9]*\).*/\1/p' <<<"$status")" "$result"
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "fuzz targets failed: ${failed[*]}" >&2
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
    ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 600
    ;;
build)
    install_packages
    build
    ;;
fuzz)
    install_packages scripts/debian-packages-fuzz.txt
    build_fuzzers
    run_fuzzers "${2:-60}"
    ;;
*)
    echo "usage: $0 run|test|build|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
