#!/usr/bin/env bash
# Developer entry point: installs the Debian packages, builds, and then runs the program or the tests.
#   ./dev.sh run    install, build and start Qorin office from the build folder
#   ./dev.sh test   install, build and run the whole test suite
#   ./dev.sh build  install and build only
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}

install_packages() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    local packages
    packages=$(grep -v '^\s*#' scripts/debian-packages.txt | grep -v '^\s*$' | tr '\n' ' ')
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
*)
    echo "usage: $0 run|test|build" >&2
    exit 2
    ;;
esac
