#!/usr/bin/env bash
# Installs a build into a temporary prefix, moves the prefix elsewhere and runs what was
# installed from there, never from the build tree: the installed tree must be complete and
# relocatable.
#
#   check_install.sh BUILD_DIR CONFIG CONTRACT_HOST_SOURCE [--plain CC] -- CMAKE_ARGS...
#       Linux: RUNPATHs relative to $ORIGIN, `comid demo` from another folder, a C++ host
#       built with find_package(comid) against the moved prefix (CMAKE_ARGS: its compiler and
#       flags, those of the build), and the installed examples built as the README shows and
#       run against `comid sim`. --plain CC (a build without sanitizers): the C example also
#       with CC and pkg-config's flags, and the Python example, whose interpreter is no
#       sanitized program.
#   check_install.sh BUILD_DIR CONFIG --wine SOURCE_DIR EMULATOR...
#       Windows: comid.exe check and read (through the module, over UDP) under Wine, and the
#       C++ example built by MinGW against the installed headers, import libraries and CMake
#       package.
set -euo pipefail

build=$1
config=$2
shift 2

work=$(mktemp -d "${TMPDIR:-/tmp}/comid-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Runs a command and shows its output only when it fails.
quiet() {
    local log=$work/log status=0
    "$@" >"$log" 2>&1 || status=$?
    if [ "$status" != 0 ]; then
        cat "$log" >&2
        fail "$* (exit $status)"
    fi
}

cmake --install "$build" --config "$config" --prefix "$work/installed" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install $build"; }
mv "$work/installed" "$work/moved"
prefix=$work/moved
mkdir "$work/elsewhere"
cd "$work/elsewhere"
unset LD_LIBRARY_PATH

# A base folder for the reader: the installed example configuration, its UDP section on a free
# port, so that initialising needs no serial device.
udp_root() {
    local root=$work/udp-root
    mkdir -p "$root"
    cp -R "$1" "$root/config"
    printf '[common]\nsection=udp\n' >"$root/config/devices/hardware_COMID.ini"
    sed -i 's/^port=127\.0\.0\.1:[0-9]*/port=127.0.0.1:0/' "$root/config/static.ini"
    echo "$root"
}

if [ "${1:-}" = --wine ]; then
    source_root=$2
    shift 2
    emulator=("$@")
    [ -f "$prefix/comid.exe" ] || fail "no comid.exe in the installed tree"
    root=$(udp_root "$prefix/config")
    quiet "${emulator[@]}" "$prefix/comid.exe" check --root "$root"
    quiet "${emulator[@]}" "$prefix/comid.exe" read --reads 1 --root "$root"
    # A C++ host needs no more than the installed tree (and this very MinGW toolchain). The C
    # interface under Wine is run from the packaged zip (./build.sh package) and by the
    # examples' tests.
    for file in include/comid/hardware_mgr.h include/comid/settings_report.h lib/libhardware.dll.a \
        lib/comid.def include/comid.h examples/cpp/CMakeLists.txt; do
        [ -f "$prefix/$file" ] || fail "no $file in the installed tree"
    done
    quiet cmake -S "$prefix/examples/cpp" -B "$work/cpp" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$source_root/cmake/mingw-i686.cmake" \
        -Dcomid_DIR="$prefix/lib/cmake/comid"  # the toolchain searches its own tree only
    quiet cmake --build "$work/cpp"
    echo "installed tree ran under Wine from $prefix; the C++ example built against it"
    exit 0
fi

source_dir=$1
shift
plain_cc=
if [ "${1:-}" = --plain ]; then
    plain_cc=$2
    shift 2
fi
[ "${1:-}" = -- ] || fail "usage: check_install.sh BUILD_DIR CONFIG SOURCE [--plain CC] -- CMAKE_ARGS..."
shift
source_root=$(cd "$source_dir/../../.." && pwd)
examples=$prefix/share/doc/comid/examples

# Nothing installed may point into the build tree or the prefix it was installed to.
elf_count=0
while IFS= read -r -d '' file; do
    head -c 4 "$file" | grep -q 'ELF' || continue
    elf_count=$((elf_count + 1))
    paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    IFS=: read -r -a entries <<<"$paths"
    for entry in "${entries[@]}"; do
        # shellcheck disable=SC2016 # the literal $ORIGIN
        [[ $entry == '$ORIGIN'* ]] || fail "$file has the search path $entry"
    done
done < <(find "$prefix/bin" "$prefix/lib" -type f -print0)
[ "$elf_count" -gt 0 ] || fail "no programs or libraries installed"

quiet "$prefix/bin/comid" demo
root=$(udp_root "$prefix/share/comid/config")
quiet "$prefix/bin/comid" read --reads 1 --root "$root"

# A C++ host of the user's, built against the moved prefix, with the installed C example.
quiet cmake -S "$source_dir" -B "$work/contract_host" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE="$config" -DCOMID_C_EXAMPLE="$examples/read_cards.c" "$@"
quiet cmake --build "$work/contract_host"
quiet "$work/contract_host/contract_host"
[ -x "$work/contract_host/c_host" ] || fail "the C interface's example was not built"

# The installed C++ example, built as the README shows.
quiet cmake -S "$examples/cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE="$config" "$@"
quiet cmake --build "$work/cpp"

# Each example reads three cards that the installed comid sim sends over UDP, from a folder of
# its own with the installed example configuration beside it.
example() {
    quiet python3 "$source_root/tests/example_host.py" "$prefix/bin/comid" \
        "$prefix/share/comid/config" "$@"
}
example "$work/contract_host/c_host" -- "{folder}/c_host"
example "$work/cpp/read_cards" -- "{folder}/read_cards"
if [ -n "$plain_cc" ]; then
    # The compile line of the README, with the moved prefix in place of /usr.
    PKG_CONFIG_PATH=$prefix/lib/pkgconfig quiet sh -c \
        "$plain_cc $examples/read_cards.c -o $work/read_cards_pc \$(pkg-config --cflags --libs comid) -Wl,-rpath,$prefix/lib"
    example "$work/read_cards_pc" -- "{folder}/read_cards_pc"
    example "$examples/read_cards.py" -- python3 "{folder}/read_cards.py" "$prefix/lib/libcomid.so.1"
fi

echo "installed tree ran from $prefix ($elf_count ELF files)"
