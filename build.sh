#!/usr/bin/env bash
# Builds and runs the project. Usage:
#   ./build.sh test [PRESET...]   build and run the test suite (default presets: release, and
#                                 windows, the 32-bit Windows build under Wine, where it can run)
#   ./build.sh demo               build and read a card of each kind from a simulated reader
#   ./build.sh bench [quick]      build (preset bench) and run the benchmarks, comid beside
#                                 the peers (pyserial, node-serialport), the soak, the
#                                 damage and noise soak and the settings-rewrite soak; results
#                                 and the targets met in build/bench/results/ (quick: one round,
#                                 fewer cards, no soak, for development)
#   ./build.sh soak [N]           build and send N cards (default 100000) from comid sim to
#                                 comid read, through a pseudo-terminal and over UDP
#   ./build.sh fuzz [SECONDS]     build and run each fuzz target (default 60 s each)
#   ./build.sh package            build the Debian packages and, where the Windows build can
#                                 run, the Windows zip, into build/package; each is unpacked
#                                 and run once
#   ./build.sh lint               clang-format's check and clang-tidy over the sources
#   ./build.sh deps [COMMAND]     only install the Debian packages COMMAND (or windows) needs
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)

# The Windows build: the MinGW-w64 cross compiler and 32-bit Wine (i386 architecture); clang,
# lld and llvm build the hosts for Microsoft's target (clang-cl, lld-link, llvm-dlltool), with
# the C runtime's headers in Microsoft's form that Wine ships (libwine-dev).
windows_packages="g++-mingw-w64-i686-posix wine wine32 clang lld llvm libwine-dev:i386"

packages_for() {
    local base="cmake g++ ninja-build pkg-config libasio-dev libsimpleini-dev libicu-dev libcli11-dev"
    base="$base libboost-dev"  # Boost.Beast, for comid serve
    case "$1" in
        # python3 and Mono (mono-mcs) run the C interface's Python and C# examples.
        test) echo "$base googletest libgtest-dev libgmock-dev python3 mono-mcs" ;;
        demo) echo "$base" ;;
        # systemd: systemd-analyze verify for the unit the package ships
        package) echo "$base dpkg-dev file systemd" ;;
        bench) echo "$base libbenchmark-dev python3 python3-serial chromium" ;;
        fuzz) echo "$base clang libclang-rt-14-dev" ;;
        lint) echo "$base googletest libgtest-dev libgmock-dev clang-format clang-tidy" ;;
        windows) echo "cmake ninja-build libasio-dev libcli11-dev libboost-dev googletest $windows_packages" ;;
        *) echo "$base" ;;
    esac
}

missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

# Installs what is missing, as root; otherwise says what to run and stops.
ensure_packages() {
    local missing
    # shellcheck disable=SC2207
    missing=($(missing_packages "$@"))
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

# Chromium, for the browser tests of comid serve: installed where it can be; where it cannot
# (not root, no package) those tests say so and skip.
ensure_browser() {
    [ -z "$(missing_packages chromium)" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "== no chromium: the browser test skips (sudo apt-get install -y chromium)" >&2
        return 0
    fi
    ensure_packages chromium ||
        echo "== chromium could not be installed: the browser test skips" >&2
}

# True when the Windows build can be made and run here. As root, whatever is missing is
# installed (with the i386 architecture that wine32 needs); otherwise says what to run.
windows_ready() {
    local missing
    # shellcheck disable=SC2046
    missing=$(missing_packages $(packages_for windows) | tr '\n' ' ')
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "The Windows build needs the MinGW-w64 cross compiler and 32-bit Wine. Install them with:" >&2
        echo "  sudo dpkg --add-architecture i386 && sudo apt-get update &&" \
             "sudo apt-get install -y ${missing% }" >&2
        return 1
    fi
    # Called as a condition, where set -e does not apply: a failed installation stops here.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "Adding the i386 architecture (for wine32)"
        dpkg --add-architecture i386 || exit 1
        apt-get update || exit 1
    fi
    # shellcheck disable=SC2046
    ensure_packages $(packages_for windows) || exit 1
}

configure_and_build() {
    local preset=$1; shift
    cmake --preset "$preset" "$@" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
}

# clang-format's check of every C and C++ file, and clang-tidy (.clang-tidy, where every finding
# is an error) over the project's own sources as the release build compiles them.
run_lint() {
    local files db=build/lint
    mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
    echo "== clang-format: ${#files[@]} files"
    clang-format --dry-run --Werror "${files[@]}"
    cmake --preset release -DCOMID_BUILD_TESTS=ON >/dev/null
    # The compile commands without the GCC-only flag that clang-tidy's driver refuses.
    mkdir -p "$db"
    sed 's/ -fno-gnu-unique//g' build/release/compile_commands.json >"$db/compile_commands.json"
    # Headers generated by the build (the version) must be there for clang-tidy to see them.
    cmake --build --preset release -j "$jobs" >/dev/null
    echo "== clang-tidy"
    if ! run-clang-tidy -p "$db" -quiet -j "$jobs" "$PWD/(hardware_COMID|host|tools|tests|bench|fuzz)/" \
        >"$db/clang-tidy.log" 2>&1; then
        # The log holds every command line too: show what was found.
        sed 's/\x1b\[[0-9;]*m//g' "$db/clang-tidy.log" | grep -E "^/.*: (warning|error):" | sort -u >&2 || true
        echo "clang-tidy failed (whole log: $db/clang-tidy.log)" >&2
        return 1
    fi
    echo "== clang-tidy: clean"
}

# Each fuzz target with its longest input: the decoder's settings and chunks reach past a full
# message; a profile file of a few kB; a line of text.
fuzz_targets="fuzz_decoder:8192 fuzz_profile:8192 fuzz_text:512"

# Runs each fuzz target for $1 seconds on a copy of its seed corpus (the committed one does not
# grow) and prints one line per target. A crash, leak, hang or broken invariant leaves its
# reproducer in build/fuzz/ and makes the command fail.
run_fuzzers() {
    local seconds=$1 out=build/fuzz failed=0 entry name max_len corpus log status artifact
    local runs speed cov ft
    local scratch=$out/scratch
    rm -rf "$scratch"
    mkdir -p "$scratch/tmp"
    for entry in $fuzz_targets; do
        name=${entry%%:*}
        max_len=${entry#*:}
        corpus=$scratch/$name
        log=$out/$name.log
        mkdir -p "$corpus"
        cp fuzz/corpus/"$name"/* "$corpus"/
        rm -f "$out/$name"-crash-* "$out/$name"-leak-* "$out/$name"-timeout-* "$out/$name"-oom-*
        status=ok
        TMPDIR=$PWD/$scratch/tmp \
            ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64} \
            UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
            "$out/bin/$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
            -print_final_stats=1 -artifact_prefix="$out/$name-" "$corpus" >"$log" 2>&1 ||
            status=FAILED
        # A run that stops early may not have printed these.
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
        cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
        ft=$( (grep -o 'ft: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
        echo "== $name: $status, ${runs:-?} runs, ${speed:-?} exec/s," \
             "cov ${cov:-?}, ft ${ft:-?} (log: $log)"
        if [ "$status" != ok ]; then
            failed=1
            grep -E 'invariant broken|^  [^ ]|ERROR:|SUMMARY:' "$log" | head -20 >&2 || true
            for artifact in "$out/$name"-*-*; do
                if [ -f "$artifact" ]; then
                    echo "   reproduce: $out/bin/$name $artifact" >&2
                fi
            done
        fi
    done
    return $failed
}

run_tests() {
    local preset=$1
    # Benchmarks have a preset of their own; a tree that once built them here stops.
    configure_and_build "$preset" -DCOMID_BUILD_TESTS=ON -DCOMID_BUILD_BENCH=OFF
    ctest --preset "$preset" -j "$jobs"
}

# Benchmarks (preset bench, in build/bench): every bench_* program writes
# build/bench/results/<program>.json (and .csv).
bench_bin=build/bench/bin
bench_out=build/bench/results
# node-serialport, installed from bench/node/package-lock.json (exact versions and hashes).
bench_node=build/bench/node
# Micro-benchmarks: short calls, repeated so that the summary has a mean and a median.
micro_benchmarks="bench_read_uid bench_module bench_profile"
micro_repetitions=5
micro_min_time=0.2

# Runs one benchmark program with extra options; false when it failed.
run_benchmark() {
    local name=$1; shift
    echo "== $name"
    "$bench_bin/$name" --benchmark_out="$bench_out/$name.json" --benchmark_out_format=json "$@" &&
        python3 bench/report.py csv "$bench_out/$name.json"
}

run_micro_benchmarks() {
    local name failed=0
    for name in $micro_benchmarks; do
        run_benchmark "$name" --benchmark_repetitions="$micro_repetitions" \
            --benchmark_min_time="$micro_min_time" \
            --benchmark_display_aggregates_only=true || failed=1
    done
    return "$failed"
}

# Every other bench_* program (the transports' latencies): runs as it sets itself up and
# reports its own percentiles.
run_latency_benchmarks() {
    local b name failed=0
    for b in "$bench_bin"/bench_*; do
        name=$(basename "$b")
        if [ -x "$b" ] && [[ " $micro_benchmarks " != *" $name "* ]]; then
            run_benchmark "$name" || failed=1
        fi
    done
    return "$failed"
}

# node-serialport into the build folder, again only when the lock file changed. Its native part
# comes prebuilt inside the package; no install script runs.
install_node_peers() {
    # Debian's nodejs and npm unless the machine has a node of its own (whose npm comes with it
    # and conflicts with Debian's).
    command -v node >/dev/null || ensure_packages nodejs
    command -v npm >/dev/null || ensure_packages npm
    mkdir -p "$bench_node"
    if ! cmp -s bench/node/package-lock.json "$bench_node/package-lock.json" ||
        [ ! -d "$bench_node/node_modules/serialport" ]; then
        echo "== node-serialport (npm ci into $bench_node)"
        cp bench/node/package.json bench/node/package-lock.json "$bench_node/"
        (cd "$bench_node" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    fi
}

# End to end (bench/e2e.py): comid sim to comid read and to the peers, over pseudo-terminals
# and UDP: latency, throughput, the cost of waiting; $bench_out/e2e.json and e2e.csv.
# Debian's python3 runs it: the peers need its python3-serial. COMID_BENCH_CPUS=2 (or 2,3)
# keeps every process of it on those CPUs.
run_end_to_end_benchmark() {
    echo "== end to end, comid beside the peers (${1:-about 12 minutes}): $bench_out/e2e.csv"
    /usr/bin/python3 bench/e2e.py --bin "$bench_bin" --out "$bench_out" \
        --node-modules "$bench_node/node_modules" ${COMID_BENCH_CPUS:+--cpus "$COMID_BENCH_CPUS"} \
        ${2:+"$2"}
}

# A card's last byte to a page in headless Chromium through comid serve, beside comid read
# --json (bench/browser_latency.py): $bench_out/browser.json. Skipped (77) without Chromium.
run_browser_benchmark() {
    echo "== a card's last byte to a page (comid serve, headless Chromium): $bench_out/browser.json"
    local status=0
    /usr/bin/python3 bench/browser_latency.py --bin "$bench_bin" --out "$bench_out" "$@" ||
        status=$?
    [ "$status" = 0 ] || [ "$status" = 77 ]
}

# The benchmarks that bench/targets.csv lists, against their targets: printed and written
# as build/bench/results/summary.csv.
summarise_benchmarks() {
    if [ -f "$bench_out/e2e.json" ]; then
        python3 bench/report.py peers "$bench_out/e2e.json" >"$bench_out/peers.md"
        echo "== comid beside the peers ($bench_out/peers.md; into bench/README.md with:"
        echo "   python3 bench/report.py readme bench/README.md $bench_out/e2e.json $bench_out/summary.csv)"
        sed -n '1,/^$/p' "$bench_out/peers.md"
    fi
    echo "== targets ($bench_out/summary.csv)"
    python3 bench/report.py summary bench/targets.csv "$bench_out/summary.csv" "$bench_out"/*.json
}

# Packages: cpack from the install rules into build/package.
package_out=build/package

# Runs cpack for one build folder; its output only when it fails.
run_cpack() {
    local build=$1 log
    log=$package_out/cpack-$(basename "$build").log
    if ! cpack --config "$build/CPackConfig.cmake" -B "$package_out" >"$log" 2>&1; then
        cat "$log" >&2
        echo "cpack failed for $build (log: $log)" >&2
        return 1
    fi
}

# The Debian packages, from the release build; the runtime package is tried once, unpacked.
make_debian_packages() {
    local deb
    configure_and_build release
    rm -f "$package_out"/comid*.deb
    run_cpack build/release
    deb=$(ls "$package_out"/comid_*.deb)
    tests/install/check_packages.sh deb "$deb"
    packaging/check_service_kit.sh "$deb"
    for deb in "$package_out"/comid*.deb; do
        echo "== $deb: $(du -k "$deb" | cut -f1) kB, Depends: $(dpkg-deb -f "$deb" Depends)"
    done
}

# The Windows zip, from a release build without the tests; tried once, unpacked, under Wine in
# the prefix of the windows test suite (made on first use).
make_windows_zip() {
    local build=build/windows-release zip
    cmake --preset windows-release -DCOMID_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$jobs"
    rm -f "$package_out"/comid-*-win32.zip
    run_cpack "$build"
    zip=$(ls "$package_out"/comid-*-win32.zip)
    tests/install/check_packages.sh zip "$zip" build/windows/wineprefix
    echo "== $zip: $(du -k "$zip" | cut -f1) kB"
}

command=${1:-test}
shift || true
case "$command" in
    deps)
        if [ "${1:-test}" = windows ]; then
            windows_ready || exit 1
        else
            # shellcheck disable=SC2046
            ensure_packages $(packages_for "${1:-test}")
        fi
        ;;
    test)
        # shellcheck disable=SC2046
        ensure_packages $(packages_for test)
        ensure_browser
        presets=("$@")
        if [ ${#presets[@]} -eq 0 ]; then
            presets=(release)
            if windows_ready; then
                presets+=(windows)
            else
                echo "== skipping the Windows suite (see above); the Linux suite still runs" >&2
            fi
        else
            for preset in "${presets[@]}"; do
                [ "$preset" != windows ] || windows_ready || exit 1
            done
        fi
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
        mode=${1:-full}
        case "$mode" in
            full | quick) ;;
            *)
                echo "usage: ./build.sh bench [quick]" >&2
                exit 2
                ;;
        esac
        # shellcheck disable=SC2046
        ensure_packages $(packages_for bench)
        configure_and_build bench
        install_node_peers
        mkdir -p "$bench_out"
        rm -f "$bench_out"/*.json "$bench_out"/*.csv "$bench_out"/*.md
        bench_failed=0
        if [ "$mode" = quick ]; then
            micro_repetitions=1
            micro_min_time=0.05
        fi
        run_micro_benchmarks || bench_failed=1
        run_latency_benchmarks || bench_failed=1
        if [ "$mode" = quick ]; then
            run_end_to_end_benchmark "quick: about 3 minutes" --quick || bench_failed=1
            run_browser_benchmark --cards 50 || bench_failed=1
        else
            run_end_to_end_benchmark || bench_failed=1
            run_browser_benchmark || bench_failed=1
        fi
        summarise_benchmarks
        if [ "$mode" = full ]; then
            echo "== soak"
            bench/soak.sh "$bench_bin" || bench_failed=1
            echo "== damage and noise ($bench_out/noise.csv)"
            /usr/bin/python3 bench/noise_soak.py --bin "$bench_bin" --out "$bench_out" ||
                bench_failed=1
            echo "== two damages in one frame ($bench_out/two_damages.txt)"
            "$bench_bin/two_damages" "$bench_bin/config" >"$bench_out/two_damages.txt" ||
                bench_failed=1
            grep -v '^csv,' "$bench_out/two_damages.txt"
            echo "== the settings file rewritten in place ($bench_out/rewrite.csv)"
            /usr/bin/python3 bench/rewrite_soak.py --bin "$bench_bin" --out "$bench_out" ||
                bench_failed=1
        fi
        exit "$bench_failed"
        ;;
    soak)
        # shellcheck disable=SC2046
        ensure_packages $(packages_for demo)
        configure_and_build release -DCOMID_BUILD_TESTS=OFF
        exec bench/soak.sh build/release/bin "$@"
        ;;
    lint)
        # shellcheck disable=SC2046
        ensure_packages $(packages_for lint)
        run_lint
        ;;
    fuzz)
        seconds=${1:-60}
        case "$seconds" in
            '' | *[!0-9]*)
                echo "usage: ./build.sh fuzz [SECONDS]" >&2
                exit 2
                ;;
        esac
        # shellcheck disable=SC2046
        ensure_packages $(packages_for fuzz)
        configure_and_build fuzz
        run_fuzzers "$seconds"
        ;;
    package)
        # shellcheck disable=SC2046
        ensure_packages $(packages_for package)
        mkdir -p "$package_out"
        make_debian_packages
        if windows_ready; then
            make_windows_zip
        else
            echo "== skipping the Windows zip (see above)" >&2
        fi
        ;;
    *)
        echo "usage: ./build.sh test [PRESET...] | demo | bench [quick] | soak [N] | fuzz [SECONDS] | package | lint | deps [COMMAND]" >&2
        exit 2
        ;;
esac
