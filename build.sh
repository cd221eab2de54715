#!/usr/bin/env bash
# Builds and runs the project. Usage:
#   ./build.sh test [PRESET...]   build and run the test suite (default preset: release)
#   ./build.sh demo               build and read five cards from a simulated reader
#   ./build.sh bench              build and run the benchmarks
#   ./build.sh fuzz [SECONDS]     build and run each fuzz target (default 60 s each)
#   ./build.sh deps [COMMAND]     only install the Debian packages COMMAND needs
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)

packages_for() {
    local base="cmake g++ ninja-build pkg-config libasio-dev libsimpleini-dev libicu-dev libcli11-dev"
    case "$1" in
        test) echo "$base googletest libgtest-dev libgmock-dev" ;;
        demo) echo "$base" ;;
        bench) echo "$base googletest libgtest-dev libgmock-dev libbenchmark-dev python3 python3-serial" ;;
        fuzz) echo "$base clang libclang-rt-14-dev" ;;
        *) echo "$base" ;;
    esac
}

# Installs what is missing, as root; otherwise says what to run and stops.
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends "${missing[@]}" ||
        { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; }
}

configure_and_build() {
    local preset=$1; shift
    cmake --preset "$preset" "$@" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
}

run_tests() {
    local preset=$1
    configure_and_build "$preset" -DCOMID_BUILD_TESTS=ON
    ctest --preset "$preset" -j "$jobs"
}

command=${1:-test}
shift || true
case "$command" in
    deps)
        # shellcheck disable=SC2046
        ensure_packages $(packages_for "${1:-test}")
        ;;
    test)
        # shellcheck disable=SC2046
        ensure_packages $(packages_for test)
        presets=("$@")
        [ ${#presets[@]} -eq 0 ] && presets=(release)
        for preset in "${presets[@]}"; do
            echo "== test suite: $preset"
            run_tests "$preset"
        done
        ;;
    demo)
        # shellcheck disable=SC2046
        ensure_packages $(packages_for demo)
        configure_and_build release -DCOMID_BUILD_TESTS=OFF
        exec build/release/bin/comid demo
        ;;
    bench)
        # shellcheck disable=SC2046
        ensure_packages $(packages_for bench)
        configure_and_build release -DCOMID_BUILD_BENCH=ON -DCOMID_BUILD_TESTS=ON
        mkdir -p build/bench
        for b in build/release/bin/bench_*; do
            [ -x "$b" ] || continue
            name=$(basename "$b")
            echo "== $name"
            "$b" --benchmark_out="build/bench/$name.csv" --benchmark_out_format=csv
        done
        ;;
    *)
        echo "usage: ./build.sh test [PRESET...] | demo | bench | fuzz [SECONDS] | deps [COMMAND]" >&2
        exit 2
        ;;
esac
