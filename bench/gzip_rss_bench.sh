#!/usr/bin/env bash
# Peak memory of an update run over large gzip-coded files: 16 files of
# 64 MiB, each served with "Content-Encoding: gzip" by the fault server
# (tests/support/fault_server.py), fetched by quelvar-console on 32 workers.
# Prints the wall time and the launcher's peak RSS.
#
#   bench/gzip_rss_bench.sh [BUILD_DIR] [FILES] [MIB_EACH]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
files=${2:-16}
mib=${3:-64}
console=$build/quelvar-console

work=$(mktemp -d /tmp/quelvar-gzbench.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Text-like content that gzip shrinks to about a third, each file its own.
python3 - "$work" "$files" "$mib" <<'PY'
import base64, gzip, hashlib, json, os, random, sys
work, files, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = [bytes(random.Random(i).choices(b"abcdefghijklmnopqrstuvwxyz", k=random.Random(i).randint(2, 9))) for i in range(4096)]
config, rows = {}, []
for n in range(files):
    rng = random.Random(n)
    name = f"data/big{n:02d}.bin"
    digest = hashlib.md5()
    path = os.path.join(work, f"big{n:02d}.gz")
    with gzip.open(path, "wb", compresslevel=1) as gz:
        left = mib << 20
        while left:
            block = b" ".join(rng.choices(words, k=40000))[: min(left, 1 << 18)]
            gz.write(block)
            digest.update(block)
            left -= len(block)
    config[name] = {"mode": "gzip_file", "path": path}
    rows.append(f"{name} {mib << 20} {digest.hexdigest()}")
listing = "[FILES]\n" + "\n".join(rows) + "\n"
static = {"version.dat": base64.b64encode(b"1.00\r\n").decode(),
          "UpdateList.dat": base64.b64encode(listing.encode()).decode()}
json.dump({"files": config, "static": static}, open(os.path.join(work, "config.json"), "w"))
PY

mkdir -p "$work/state" "$work/game"
python3 "$root/tests/support/fault_server.py" "$work/state" "$work/config.json" &
server_pid=$!
for _ in $(seq 100); do [ -f "$work/state/port" ] && break; sleep 0.1; done
port=$(cat "$work/state/port")

/usr/bin/time -f "%e %M" -o "$work/t" "$console" --game-dir "$work/game" --host "127.0.0.1:$port" \
  --ca-file "$work/state/ca.pem" update >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; exit 1; }
read -r seconds rss_kib <"$work/t"
ok=$(find "$work/game/data" -name '*.bin' | wc -l)
printf 'update run over %d gzip-coded files of %d MiB: %s s, %d of %d in place, launcher peak RSS %d MiB\n' \
  "$files" "$mib" "$seconds" "$ok" "$files" "$((rss_kib / 1024))"
