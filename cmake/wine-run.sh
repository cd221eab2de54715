#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own. Usage: wine-run.sh PREFIX PROGRAM [ARGS]
# The first caller creates the prefix while the others wait, so parallel tests do not race.
set -e
case $1 in
    /*) prefix=$1 ;;
    *) prefix=$PWD/$1 ;;  # Wine takes absolute prefixes only
esac
shift
WINEPREFIX=$prefix
WINEARCH=win32
WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers and no desktop menu entries: this prefix only runs tests.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES

# Locales that the build compiled for its tests (tests/CMakeLists.txt) lie beside the prefix.
locales=$(dirname "$prefix")/locales
if [ -n "${LC_ALL:-}" ] && [ -d "$locales/$LC_ALL" ]; then
    LOCPATH=$locales${LOCPATH:+:$LOCPATH}
    export LOCPATH
fi

if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/system.reg" ]; then
            wineboot --init >/dev/null 2>&1
            wineserver --wait
        fi
    ) 9>"$prefix.lock"
fi
# The server ends as soon as its last client does (Debian starts it with -p0). A client that
# reaches it just then fails at once, before the program runs, with "wine client error:...
# Connection reset by peer": start the program once more, which finds or starts a new server.
# Telling that failure from others needs the program's error output, which is held back until
# the end; on a terminal the program runs as it is.
if [ -t 2 ]; then
    exec wine "$@"
fi
errors=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$errors"' EXIT
for attempt in 1 2; do
    status=0
    wine "$@" 2>"$errors" || status=$?
    if [ "$attempt" = 1 ] && [ "$status" != 0 ] &&
        grep -q '^wine client error:.*Connection reset by peer' "$errors"; then
        continue
    fi
    cat "$errors" >&2
    exit "$status"
done
