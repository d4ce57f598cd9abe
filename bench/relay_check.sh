#!/usr/bin/env bash
# Shows what bench/relay adds: a file fetched over plain HTTP on loopback,
# directly and through the relay (40 ms, 100 Mbit/s by default), alone and
# as two transfers at once (which share the rate).
#   bench/relay_check.sh BUILD_DIR [RTT_MS] [RATE_MBIT]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [RTT_MS] [RATE_MBIT]" >&2; exit 2; }
build=$1 rtt=${2:-40} rate=${3:-100}
root=$(cd "$(dirname "$0")/.." && pwd)
relay=$build/bench/relay
[ -x "$relay" ] || { echo "$relay is missing: build the relay target" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-relay.XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
free_port() { python3 "$root/server/free_port.py"; }

head -c $((24 << 20)) /dev/urandom >"$work/file.bin"
http_port=$(free_port)
python3 -m http.server "$http_port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
pids+=($!)
relay_port=$(free_port)
"$relay" "$relay_port" "127.0.0.1:$http_port" --rtt-ms "$rtt" --rate-mbit "$rate" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$http_port/" && curl -s -o /dev/null "http://127.0.0.1:$relay_port/" && break
  sleep 0.1
done

# One line per transfer: first byte after the request left, and the rate.
fetch() {  # fetch PORT LABEL
  curl -s -o /dev/null -w "$2: first byte %{time_starttransfer}s after start, %{size_download} bytes in %{time_total}s = %{speed_download} B/s\n" \
    "http://127.0.0.1:$1/file.bin"
}
mbit() { awk '{ for (i = 1; i <= NF; i++) if ($i == "B/s") printf "%s  (%.1f Mbit/s)\n", $0, $(i - 1) * 8 / 1e6 }'; }
echo "direct:"
fetch "$http_port" "  loopback" | mbit
echo "through the relay ($rtt ms, $rate Mbit/s; a request costs set-up + one round trip before its first byte):"
fetch "$relay_port" "  one transfer" | mbit
echo "two transfers at once (the rate is shared):"
fetch "$relay_port" "  first " | mbit &
both=$!
fetch "$relay_port" "  second" | mbit
wait "$both"
