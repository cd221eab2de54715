#!/usr/bin/env bash
# Tries a package once, unpacked (never installed) into a folder of its own, as a user would
# run what it holds:
#
#   check_packages.sh deb DEB
#       the runtime package's comid runs the demo from another folder and shows the package's
#       version.
#   check_packages.sh zip ZIP WINE_PREFIX
#       the Windows zip's comid.exe checks a configuration and reads through the module under
#       Wine, and the C interface's example, built against the zip's header and import library
#       as a C host would build it, reads cards from a folder of its own.
#
# Run from the source tree (build.sh package does).
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/comid-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    if compgen -G "$work/*.log" >/dev/null; then
        cat "$work"/*.log >&2
    fi
    echo "$*" >&2
    exit 1
}

# A base folder for the reader: the example configuration, its UDP section on a free port, so
# that initialising needs no serial device.
make_udp_root() {
    local config=$1 root=$2
    mkdir -p "$root"
    cp -R "$config" "$root/config"
    printf '[common]\nsection=udp\n' >"$root/config/devices/hardware_COMID.ini"
    sed -i 's/^port=127\.0\.0\.1:[0-9]*/port=127.0.0.1:0/' "$root/config/static.ini"
}

check_deb() {
    local deb=$1 version shown
    version=$(dpkg-deb -f "$deb" Version)
    dpkg-deb -x "$deb" "$work/root"
    mkdir "$work/elsewhere"
    (cd "$work/elsewhere" && "$work/root/usr/bin/comid" demo >"$work/demo.log" 2>&1) ||
        fail "the packaged comid demo failed"
    shown=$("$work/root/usr/bin/comid" --version 2>/dev/null) ||
        fail "the packaged comid has no --version"
    [[ $shown == *"$version"* ]] || fail "--version shows \"$shown\", not $version"
    echo "   --version: $shown"
}

check_zip() {
    local zip=$1 prefix=$2 folder wine
    cmake -E chdir "$work" cmake -E tar xf "$(realpath -m "$zip")"
    folder=$(ls -d "$work"/comid-*)
    make_udp_root "$folder/config" "$work/root"
    wine=(cmake/wine-run.sh "$prefix")
    "${wine[@]}" "$folder/comid.exe" check --root "$work/root" >"$work/check.log" 2>&1 ||
        fail "the zipped comid.exe check failed under Wine"
    "${wine[@]}" "$folder/comid.exe" read --reads 1 --root "$work/root" >"$work/read.log" 2>&1 ||
        fail "the zipped comid.exe read failed under Wine"
    i686-w64-mingw32-gcc-posix -O2 -I"$folder/include" host/capi/examples/read_cards.c \
        -L"$folder/lib" -lcomid -o "$work/read_cards.exe" ||
        fail "the C interface's example does not build against the zip"
    /usr/bin/python3 tests/wine_capi_host.py --repeat "$PWD/cmake/wine-run.sh" \
        "$(realpath -m "$prefix")" "$folder" "$work/read_cards.exe" >"$work/example.log" 2>&1 ||
        fail "the C interface's example failed with the zip under Wine"
}

case "${1:-}" in
    deb) check_deb "$2" ;;
    zip) check_zip "$2" "$3" ;;
    *)
        echo "usage: check_packages.sh deb DEB | zip ZIP WINE_PREFIX" >&2
        exit 2
        ;;
esac
