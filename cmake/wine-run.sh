#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own. Usage: wine-run.sh PREFIX PROGRAM [ARGS]
# The first caller creates the prefix while the others wait, so parallel tests do not race.
set -e
prefix=$1
shift
WINEPREFIX=$prefix
WINEARCH=win32
WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers and no desktop menu entries: this prefix only runs tests.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES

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
exec wine "$@"
