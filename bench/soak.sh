#!/usr/bin/env bash
# Soak: N numbered cards from `comid sim` to `comid read`, through a pseudo-terminal and over
# UDP. Every card must arrive once and in order. Usage:
#   bench/soak.sh BIN_DIR [N]        (default N: 100000)
# Environment: SOAK_UDP_EVERY_MS (pacing of the datagrams, default 0.1: UDP has no flow
# control, so a sender faster than the reader overflows the socket's buffer), SOAK_UDP_PORT
# (the reader's port, default 19750; the sim sends from the next one).
set -euo pipefail

bin=$(cd "${1:?usage: soak.sh BIN_DIR [N]}" && pwd)
count=${2:-100000}
udp_every=${SOAK_UDP_EVERY_MS:-0.1}
udp_port=${SOAK_UDP_PORT:-19750}
comid="$bin/comid"

work=$(mktemp -d "${TMPDIR:-/tmp}/comid-soak.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# A base folder with the example configuration, section $2, serial port $3.
make_root() {
    local root=$1 section=$2 port=$3
    mkdir -p "$root/config/devices"
    sed -e "s#^port=1\$#port=$port#" "$bin/config/static.ini" >"$root/config/static.ini"
    printf '[common]\nsection=%s\n' "$section" >"$root/config/devices/hardware_COMID.ini"
}

# Compares the UIDs in file $2 with the cards 1..count; prints a summary line for $1.
verdict() {
    local name=$1 got=$2 seconds=$3
    awk -v n="$count" -v name="$name" -v s="$seconds" '
        { card = $1 + 0; lines++
          if (card < 1 || card > n) { foreign++; next }
          if (seen[card]++) dup++
          if (card <= last) disorder++
          last = card }
        END { for (c = 1; c <= n; c++) if (!(c in seen)) lost++
              printf "%-4s %d of %d cards in %.2f s (%.0f cards/s): %d lost, %d duplicated, %d out of order, %d foreign\n",
                     name, lines - dup - foreign, n, s, n / s, lost, dup, disorder, foreign
              exit (lost + dup + disorder + foreign) > 0 }' "$got"
}

status=0

# --- pseudo-terminal: the sim sends back to back, paced only by the reader taking the bytes.
mkfifo "$work/sim.out"
"$comid" sim --pty --format line --sequence 1 --count "$count" --wait-reader \
    >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec 3<"$work/sim.out"
IFS= read -r -t 10 pty <&3 || { echo "soak: comid sim did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
cat <&3 >/dev/null &
pids+=($!)
make_root "$work/pty" line "$pty"
start=$(now)
# The sim closes the terminal once the reader took the last card; the reader then ends with
# "the device went away" (exit 1).
"$comid" read --root "$work/pty" >"$work/pty.uids" 2>"$work/pty.err" || true
end=$(now)
exec 3<&-
verdict pty "$work/pty.uids" "$(seconds "$start" "$end")" || { status=1; tail -3 "$work/pty.err" >&2; }

# --- UDP: the reader listens first; the sim sends from the port it is configured to hear.
mkdir -p "$work/udp/config"
printf '[comid]\ntype=udp\nport=127.0.0.1:%d\nparam=127.0.0.1:%d\ntimeouts=200\n' \
    "$udp_port" "$((udp_port + 1))" >"$work/udp/config/static.ini"
mkfifo "$work/read.out"
"$comid" read --root "$work/udp" --json >"$work/read.out" 2>"$work/udp.err" &
reader=$!
pids+=($reader)
exec 4<"$work/read.out"
IFS= read -r -t 10 ready <&4 || ready=
case "$ready" in
    *'"ok":true'*) ;;
    *) echo "soak: comid read did not start: $ready" >&2; cat "$work/udp.err" >&2; exit 1 ;;
esac
sed -n 's/.*"uid":"\([0-9]\{10\}\)".*/\1/p' <&4 >"$work/udp.uids" &
filter=$!
start=$(now)
"$comid" sim --udp "127.0.0.1:$udp_port" --from "$((udp_port + 1))" --format line \
    --sequence 1 --count "$count" --every "$udp_every" >/dev/null
end=$(now)
# Datagrams still queued are read within milliseconds; then the reader is stopped.
sleep 1
kill -TERM "$reader"
wait "$reader" || true
wait "$filter" || true
exec 4<&-
verdict udp "$work/udp.uids" "$(seconds "$start" "$end")" || { status=1; tail -3 "$work/udp.err" >&2; }

exit "$status"
