#!/usr/bin/env bash
# Update run against the reference server, side by side with aria2c -j32
# fetching the same dl.php addresses from the same server:
#   (a) 5,000 files of 1-64 KiB    (b) 16 files of 64 MiB
# Prints wall times (median of RUNS), the ratio launcher/aria2c (goal <= 1.0)
# and the launcher's peak memory.
#
#   bench/update_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
console=$build/quelvar-console
tool=$build/tools/quelvar_patch/quelvar-patch
command -v aria2c >/dev/null || { echo "aria2c missing (scripts/deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/quelvar-bench.XXXXXX)
state=$work/server
cleanup() {
  "$root/server/stop.sh" "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

generate() {  # generate DIR COUNT MIN MAX
  python3 - "$@" <<'PY'
import os, random, sys
d, n, lo, hi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
random.seed(7)
for i in range(n):
    sub = os.path.join(d, "data", f"d{i % 50:02d}")
    os.makedirs(sub, exist_ok=True)
    size = random.randint(lo, hi)
    with open(os.path.join(sub, f"f{i:05d}.bin"), "wb") as f:
        f.write(os.urandom(size))
PY
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

bench_case() {  # bench_case NAME COUNT MIN MAX
  local name=$1 release=$work/release-$1
  mkdir -p "$release"
  generate "$release" "$2" "$3" "$4"
  "$tool" publish "$release" --version 1.00 >/dev/null 2>&1
  "$root/server/stop.sh" "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
  local out ca
  out=$("$root/server/start.sh" "$release" "$port" "$state")
  ca=$(sed -n 's/^ca_file=//p' <<<"$out")

  # aria2c input: every listed file through the same per-file address.
  python3 - "$release/UpdateList.dat" "$port" >"$work/aria2.txt" <<'PY'
import base64, sys
port = sys.argv[2]
rows = [l.split() for l in open(sys.argv[1], encoding="utf-8") if l.strip() and not l.startswith("[")]
for r in rows:
    sent = r[0].replace("\\", "/")
    local = sent.split("/", 1)[1]
    print(f"https://127.0.0.1:{port}/patch/mainupdate/dl.php?f={base64.b64encode(sent.encode()).decode()}")
    print(f"  out={local}")
PY

  local q=() a=() mem=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/game" "$work/aria"
    mkdir -p "$work/game" "$work/aria"
    sync
    /usr/bin/time -f "%e %M" -o "$work/t" "$console" --game-dir "$work/game" --host "127.0.0.1:$port" \
      --ca-file "$ca" update >/dev/null 2>&1 || { echo "launcher run failed" >&2; exit 1; }
    q+=("$(cut -d' ' -f1 "$work/t")")
    mem+=("$(cut -d' ' -f2 "$work/t")")
    /usr/bin/time -f "%e %M" -o "$work/t" aria2c -q -j32 --ca-certificate="$ca" -i "$work/aria2.txt" \
      -d "$work/aria" --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
      --max-tries=3 --retry-wait=0 >/dev/null 2>&1 || { echo "aria2c failed" >&2; exit 1; }
    a+=("$(cut -d' ' -f1 "$work/t")")
  done
  local qm am mm
  qm=$(printf '%s\n' "${q[@]}" | median)
  am=$(printf '%s\n' "${a[@]}" | median)
  mm=$(printf '%s\n' "${mem[@]}" | median)
  printf '%-22s launcher %7.2fs  aria2c %7.2fs  ratio %s  launcher peak RSS %d MiB\n' \
    "$name" "$qm" "$am" "$(awk -v a="$qm" -v b="$am" 'BEGIN { printf "%.2f", a / b }')" "$((mm / 1024))"
  rm -rf "$release" "$work/game" "$work/aria"
}

echo "update run vs aria2c -j32, median of $runs runs (wall seconds)"
bench_case "5000 x 1-64 KiB" 5000 1024 65536
bench_case "16 x 64 MiB" 16 67108864 67108864
