#!/usr/bin/env bash
# Installs a build into a temporary prefix, moves the prefix elsewhere and runs what was
# installed from there, never from the build tree: the installed tree must be complete and
# relocatable.
#
#   check_install.sh BUILD_DIR CONFIG CONTRACT_HOST_SOURCE -- CMAKE_ARGS...
#       Linux: RUNPATHs relative to $ORIGIN, `comid demo` from another folder, and a C++ host
#       built with find_package(comid) against the moved prefix (CMAKE_ARGS: its compiler and
#       flags, those of the build).
#   check_install.sh BUILD_DIR CONFIG --wine EMULATOR...
#       Windows: comid.exe check and read (through the module, over UDP) under Wine.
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
    shift
    emulator=("$@")
    [ -f "$prefix/comid.exe" ] || fail "no comid.exe in the installed tree"
    root=$(udp_root "$prefix/config")
    quiet "${emulator[@]}" "$prefix/comid.exe" check --root "$root"
    quiet "${emulator[@]}" "$prefix/comid.exe" read --reads 1 --root "$root"
    # The C interface under Wine is run from the packaged zip (./build.sh package) and by the
    # MSVC host's test.
    echo "installed tree ran under Wine from $prefix"
    exit 0
fi

source_dir=$1
[ "${2:-}" = -- ] || fail "usage: check_install.sh BUILD_DIR CONFIG SOURCE -- CMAKE_ARGS..."
shift 2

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

# A C++ host of the user's, built against the moved prefix.
quiet cmake -S "$source_dir" -B "$work/contract_host" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE="$config" -DCOMID_C_EXAMPLE="$source_dir/../../../host/capi/examples/read_cards.c" "$@"
quiet cmake --build "$work/contract_host"
quiet "$work/contract_host/contract_host"

# The C interface's example, built against the moved prefix with the host above, reads three
# cards that the installed comid sim sends it over UDP, its configuration beside it.
c_host=$work/contract_host/c_host
[ -x "$c_host" ] || fail "the C interface's example was not built"
port=$(( 20000 + RANDOM % 20000 ))
mkdir -p "$work/contract_host/config/devices"
cp -R "$prefix/share/comid/config/." "$work/contract_host/config/"
printf '[common]\nsection=udp\n' >"$work/contract_host/config/devices/hardware_COMID.ini"
sed -i "s/^port=127\.0\.0\.1:[0-9]*/port=127.0.0.1:$port/" "$work/contract_host/config/static.ini"
"$c_host" >"$work/c_host.out" 2>"$work/c_host.err" &
c_host_pid=$!
"$prefix/bin/comid" sim --udp "127.0.0.1:$port" --uid 12345678 --every 200 --delay 500 \
    --count 10 >/dev/null 2>&1 &
sim_pid=$!
status=0
timeout 20 tail --pid="$c_host_pid" -f /dev/null || status=$?
kill "$sim_pid" 2>/dev/null || true
wait "$c_host_pid" || status=$?
[ "$status" = 0 ] || { cat "$work/c_host.err" >&2; fail "the C interface's example (exit $status)"; }
[ "$(grep -c '^0012345678$' "$work/c_host.out")" = 3 ] ||
    { cat "$work/c_host.out" "$work/c_host.err" >&2; fail "the C interface's example read no cards"; }

echo "installed tree ran from $prefix ($elf_count ELF files)"
