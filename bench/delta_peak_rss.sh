#!/usr/bin/env bash
# Peak memory of an update run in which many big files changed at once:
# FILES files of MIB_EACH MiB (random), each with 10 scattered 64 KiB regions
# rewritten in the new version, published with quelvar-patch (chunk indexes
# included) and served by the reference server; quelvar-console updates a
# folder holding the old versions, on its 32 workers, each file built from
# its old one (at most patch::DELTA_AT_ONCE builds at once, the others
# waiting for a slot). Prints the wall time, the files built by delta (index
# requests in the server's log) and the launcher's peak RSS.
#
#   bench/delta_peak_rss.sh [BUILD_DIR] [FILES] [MIB_EACH]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
files=${2:-32}
mib=${3:-32}
cmake --build "$build" --target quelvar-console quelvar-patch -j"${JOBS:-2}" >/dev/null
console=$build/quelvar-console
tool=$build/tools/quelvar_patch/quelvar-patch

work=$(mktemp -d /tmp/quelvar-delta-rss.XXXXXX)
cleanup() {
  "$root/server/stop.sh" "$work/server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 - "$work" "$files" "$mib" <<'PY'
import os, random, sys
work, files, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for n in range(files):
    rng = random.Random(n)
    old = bytearray(rng.randbytes(mib << 20))
    new = bytearray(old)
    for r in range(10):
        at = len(old) // 11 * (r + 1)
        new[at:at + (64 << 10)] = rng.randbytes(64 << 10)
    for folder, content in (("game", old), ("release", new)):
        os.makedirs(os.path.join(work, folder, "data"), exist_ok=True)
        with open(os.path.join(work, folder, "data", f"big{n:02d}.pak"), "wb") as f:
            f.write(content)
PY
"$tool" publish "$work/release" --version 2.0 >/dev/null
port=$(python3 "$root/server/free_port.py")
ca=$("$root/server/start.sh" "$work/release" "$port" "$work/server" | sed -n 's/^ca_file=//p')

/usr/bin/time -f "%e %M" -o "$work/t" "$console" --game-dir "$work/game" --host "127.0.0.1:$port" \
  --ca-file "$ca" update >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; exit 1; }
read -r seconds rss_kib <"$work/t"
built=$(grep -c 'GET /patch/mainupdate/chunks/[0-9a-f]* HTTP[^"]*" 200' "$work/server/access.log" || true)
same=0
for n in $(seq 0 $((files - 1))); do
  name=$(printf 'data/big%02d.pak' "$n")
  cmp -s "$work/game/$name" "$work/release/$name" && same=$((same + 1))
done
printf 'update run over %d changed files of %d MiB: %s s, %d built from their old files, %d of %d in place, launcher peak RSS %d MiB\n' \
  "$files" "$mib" "$seconds" "$built" "$same" "$files" "$((rss_kib / 1024))"
