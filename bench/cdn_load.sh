#!/usr/bin/env bash
# Many launchers at once, each `quelvar-console update` into an empty game
# folder, on one signed release: first against the origin alone, then
# through two edge caches in front of it (server/edges.sh), each launcher
# naming both edges, half of them preferring each. Prints for each set-up
# the wall time, the launchers that completed ("✓ Actualización completa"
# and exit status 0), those that did not, and how often the origin was
# asked for each file (min / median / max over the release's files).
# Through the edges each file should reach the origin about once per edge.
#
#   bench/cdn_load.sh [LINUX_BUILD] [LAUNCHERS] [FILES]
#
# LAUNCHERS defaults to 80, FILES to 200 (16-256 KiB each, seeded).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
launchers=${2:-80}
files=${3:-200}
console=$build/quelvar-console
tool=$build/tools/quelvar_patch/quelvar-patch
[ -x "$console" ] && [ -x "$tool" ] || { echo "build $build first (quelvar-console, quelvar-patch)" >&2; exit 1; }

work=$(mktemp -d /tmp/quelvar-cdnbench.XXXXXX)
cleanup() {
  "$root/server/edges.sh" stop "$work/edges" >/dev/null 2>&1 || true
  "$root/server/stop.sh" "$work/alone" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

release=$work/release
python3 - "$release" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(18)
os.makedirs(os.path.join(root, "data"), exist_ok=True)
for i in range(count):
    with open(os.path.join(root, "data", f"f{i:04d}.bin"), "wb") as f:
        f.write(rng.randbytes(rng.randint(16, 256) * 1024))
PY
printf '1.00\r\n' >"$release/version.dat"
"$tool" keygen "$work/release.key" >/dev/null
release_key=$("$tool" publish "$release" --version 1.00 --key "$work/release.key" | sed -n 's/^RELEASE_PUBLIC_KEY=//p')

# Origin requests per release file, from an nginx access log: "min median max".
per_file() {
  python3 - "$1" "$files" <<'PY'
import re, statistics, sys
counts = {}
for line in open(sys.argv[1], errors="replace"):
    m = re.search(r'"GET /patch/mainupdate/dl\.php\?f=([^& ]+)', line)
    if m:
        counts[m.group(1)] = counts.get(m.group(1), 0) + 1
values = sorted(counts.values()) + [0] * (int(sys.argv[2]) - len(counts))
values.sort()
print(values[0], statistics.median(values), values[-1])
PY
}

# run NAME HOST_ARGS_FOR_EVEN HOST_ARGS_FOR_ODD: every launcher at once.
run() {
  local name=$1 even=$2 odd=$3 started ended ok=0 failed=0 i hosts
  local dir=$work/${name// /-}
  mkdir -p "$dir"
  started=$(date +%s.%N)
  for i in $(seq "$launchers"); do
    hosts=$even
    ((i % 2)) && hosts=$odd
    # shellcheck disable=SC2086
    "$console" --game-dir "$dir/game$i" $hosts --ca-file "$ca" --release-key "$release_key" --script update \
      >"$dir/out$i.txt" 2>&1 &
  done
  wait
  ended=$(date +%s.%N)
  for i in $(seq "$launchers"); do
    if grep -qF "setStatus('✓ Actualización completa', 'ok')" "$dir/out$i.txt"; then
      ok=$((ok + 1))
    else
      failed=$((failed + 1))
    fi
  done
  printf '%-22s %6.1f s   completed %3d   not %3d   origin requests per file (min median max): %s\n' \
    "$name" "$(echo "$ended - $started" | bc)" "$ok" "$failed" "$(per_file "$origin_log")"
}

echo "$launchers launchers, $files files ($(du -sh "$release/data" | cut -f1)), signed release"

out=$("$root/server/start.sh" "$release" "$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')" "$work/alone")
ca=$(sed -n 's/^ca_file=//p' <<<"$out")
port=$(sed -n 's|^url=https://127.0.0.1:\([0-9]*\)/.*|\1|p' <<<"$out")
origin_log=$work/alone/access.log
run "origin alone" "--host localhost:$port" "--host localhost:$port"
"$root/server/stop.sh" "$work/alone" >/dev/null

"$root/server/edges.sh" start "$release" 2 "$work/edges" >"$work/hosts.txt"
ca=$(sed -n 's/^ca_file=//p' "$work/hosts.txt")
origin_log=$(sed -n 's/^origin_log=//p' "$work/hosts.txt")
edge1=$(sed -n 's/^edge1=//p' "$work/hosts.txt")
edge2=$(sed -n 's/^edge2=//p' "$work/hosts.txt")
run "two edges, cold" "--host $edge1 --host $edge2" "--host $edge2 --host $edge1"
: >"$origin_log"
run "two edges, warm" "--host $edge1 --host $edge2" "--host $edge2 --host $edge1"
