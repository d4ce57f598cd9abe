#!/usr/bin/env bash
# The launcher against the tools players and operators would compare it with,
# in one run, through the reference server as an operator deploys it
# (server/start.sh on a release published by quelvar-patch, gzip copies and
# all):
#   update  an empty folder: quelvar-console update, curl -Z and aria2c -j32
#           (32 transfers at a time each); the launcher also against the same
#           release with its gzip copies set aside (every file served plain)
#   check   a complete folder: quelvar-console check with no verification
#           cache (the first start), with its cache (every later start), and
#           xargs -P2 md5sum over the same files
# on three corpora: small (5,000 files of 1-64 KiB), large (16 files of
# 64 MiB) and mixed (about 1.8 GB: small and large files, a quarter of them
# text that compresses). "warm": the files in the page cache; "cold": the
# page cache dropped before each run (needs root; skipped when the kernel
# refuses). Prints the median wall time of RUNS runs, the ratios, peak
# memory (the largest single process) and, for updates, the processor time
# of the client itself (the server on the same machine takes the rest).
#
#   bench/anchors.sh [BUILD_DIR] [RUNS] [CORPUS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
shift $(($# > 2 ? 2 : $#))
corpora=("$@")
((${#corpora[@]})) || corpora=(small large mixed)
console=$build/quelvar-console
tool=$build/tools/quelvar_patch/quelvar-patch
# The launcher's verification cache in the game folder.
cache_name=Quelvar.cache
for program in aria2c curl md5sum /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "$program missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
[ -x "$console" ] && [ -x "$tool" ] || { echo "build quelvar-console and quelvar-patch in $build first" >&2; exit 1; }

work=$(mktemp -d /tmp/quelvar-anchors.XXXXXX)
state=$work/server
cleanup() {
  "$root/server/stop.sh" "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# generate DIR KIND: random bytes (incompressible, as game archives are) and,
# for "mixed", text that gzip shrinks.
generate() {
  python3 - "$@" <<'PY'
import os, random, sys
d, kind = sys.argv[1], sys.argv[2]
random.seed(7)
def put(name, data):
    path = os.path.join(d, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
def text(size):
    words = [b"texture", b"mesh", b"quest", b"dialog", b"0.75", b"true", b"Osmira", b"Vaeloria", b"=", b"\r\n"]
    out = bytearray()
    while len(out) < size:
        out += random.choice(words) + b" "
    return bytes(out[:size])
small = {"small": 5000, "large": 0, "mixed": 3000}[kind]
large = {"small": 0, "large": 16, "mixed": 24}[kind]
for i in range(small):
    size = random.randint(1024, 65536)
    data = text(size) if kind == "mixed" and i % 4 == 0 else os.urandom(size)
    put(f"data/d{i % 50:02d}/f{i:05d}.bin", data)
for i in range(large):
    size = 64 << 20
    data = text(size) if kind == "mixed" and i % 4 == 0 else os.urandom(size)
    put(f"pak/p{i:02d}.pak", data)
PY
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; }
can_drop=1
drop_caches || can_drop=0

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# timed NAME COMMAND...: appends "seconds KiB cpu_seconds" of one run to
# $work/NAME. What the previous run wrote is flushed first, so its writeback
# does not land on this one.
timed() {
  local name=$1
  shift
  sync
  /usr/bin/time -f "%e %M %U %S" -o "$work/t" "$@" >/dev/null 2>&1 || { echo "$name failed: $*" >&2; exit 1; }
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/t" >>"$work/$name"
}
# figure NAME: the median seconds; peak NAME: the median peak in MiB; cpu
# NAME: the median processor seconds of the program itself (user + system;
# the server's share is not in it).
figure() { cut -d' ' -f1 "$work/$1" | median; }
peak() { echo $(($(cut -d' ' -f2 "$work/$1" | median) / 1024)); }
cpu() { cut -d' ' -f3 "$work/$1" | median; }

row() {  # row LABEL SECONDS [RSS_MIB] [RATIO_LABEL RATIO]...
  printf '  %-34s %8.2fs' "$1" "$2"
  [ -n "${3:-}" ] && printf '  %5d MiB' "$3"
  shift 3 || shift $#
  while (($# >= 2)); do
    printf '  %s %s' "$1" "$2"
    shift 2
  done
  printf '\n'
}

bench_corpus() {
  local kind=$1 release=$work/release-$1
  mkdir -p "$release"
  generate "$release" "$kind"
  "$tool" publish "$release" --version 1.00 >"$work/publish.txt" 2>&1 || { cat "$work/publish.txt" >&2; exit 1; }
  "$root/server/stop.sh" "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
  local out ca
  out=$("$root/server/start.sh" "$release" "$port" "$state")
  ca=$(sed -n 's/^ca_file=//p' <<<"$out")

  # The same per-file addresses for curl and aria2c.
  python3 - "$release/UpdateList.dat" "$port" "$work" <<'PY'
import base64, sys
listing, port, work = sys.argv[1:4]
rows = [l.split() for l in open(listing, encoding="utf-8") if l.strip() and not l.startswith("[")]
with open(f"{work}/aria2.txt", "w") as a, open(f"{work}/curl.txt", "w") as c:
    for r in rows:
        sent = r[0].replace("\\", "/")
        local = sent.split("/", 1)[1]
        url = f"https://127.0.0.1:{port}/patch/mainupdate/dl.php?f={base64.b64encode(sent.encode()).decode()}"
        a.write(f"{url}\n  out={local}\n")
        c.write(f'url = "{url}"\noutput = "{work}/peer/{local}"\n')
PY
  local files size
  files=$(grep -vc '^\[' "$release/UpdateList.dat")
  size=$(du -sm --exclude=.quelvar-gzip --exclude=.quelvar-wrapped "$release" | cut -f1)
  echo
  echo "== $kind: $files files, $size MiB; $(head -1 "$work/publish.txt")"

  local temps=(warm)
  ((can_drop)) && temps+=(cold)
  local game=$work/game
  for temp in "${temps[@]}"; do
    rm -f "$work"/u_* "$work"/c_*
    for ((i = 0; i < runs; i++)); do
      rm -rf "$game" "$work/peer" && mkdir -p "$game" "$work/peer"
      [ "$temp" = cold ] && drop_caches
      timed u_quelvar "$console" --game-dir "$game" --host "127.0.0.1:$port" --ca-file "$ca" update
      rm -rf "$work/peer" && mkdir -p "$work/peer"
      [ "$temp" = cold ] && drop_caches
      timed u_curl curl -sS -Z --parallel-max 32 --create-dirs --cacert "$ca" -K "$work/curl.txt"
      rm -rf "$work/peer" && mkdir -p "$work/peer"
      [ "$temp" = cold ] && drop_caches
      timed u_aria2c aria2c -q -j32 --ca-certificate="$ca" -i "$work/aria2.txt" -d "$work/peer" \
        --file-allocation=none --allow-overwrite=true --auto-file-renaming=false --max-tries=3 --retry-wait=0
      # Every file served as it is: the gzip copies set aside.
      if [ -d "$release/.quelvar-gzip" ]; then
        mv "$release/.quelvar-gzip" "$work/gzip-aside"
        rm -rf "$game" && mkdir -p "$game"
        [ "$temp" = cold ] && drop_caches
        timed u_plain "$console" --game-dir "$game" --host "127.0.0.1:$port" --ca-file "$ca" update
        mv "$work/gzip-aside" "$release/.quelvar-gzip"
      fi
    done
    local q c a
    q=$(figure u_quelvar) c=$(figure u_curl) a=$(figure u_aria2c)
    echo " update, $temp:"
    row "quelvar" "$q" "$(peak u_quelvar)" "cpu" "$(cpu u_quelvar)s" "vs curl" "$(ratio "$q" "$c")" \
      "vs aria2c" "$(ratio "$q" "$a")"
    row "curl -Z" "$c" "$(peak u_curl)" "cpu" "$(cpu u_curl)s"
    row "aria2c -j32" "$a" "$(peak u_aria2c)" "cpu" "$(cpu u_aria2c)s"
    if [ -f "$work/u_plain" ]; then
      local p
      p=$(figure u_plain)
      row "quelvar, every file served plain" "$p" "$(peak u_plain)" "gzip copies vs plain" "$(ratio "$q" "$p")"
    fi

    # The folder is complete: the start-up check.
    rm -rf "$game" && mkdir -p "$game"
    "$console" --game-dir "$game" --host "127.0.0.1:$port" --ca-file "$ca" update >/dev/null 2>&1
    (cd "$game" && find . -type f ! -name "$cache_name" ! -name '*.dat' -print0) >"$work/files0"
    for ((i = 0; i < runs; i++)); do
      rm -f "$game/$cache_name"
      [ "$temp" = cold ] && drop_caches
      timed c_first "$console" --game-dir "$game" --host "127.0.0.1:$port" --ca-file "$ca" check
      [ "$temp" = cold ] && drop_caches
      timed c_cached "$console" --game-dir "$game" --host "127.0.0.1:$port" --ca-file "$ca" check
      [ "$temp" = cold ] && drop_caches
      timed c_md5sum sh -c 'cd "$1" && xargs -0 -P2 md5sum <"$2"' sh "$game" "$work/files0"
    done
    local f k m
    f=$(figure c_first) k=$(figure c_cached) m=$(figure c_md5sum)
    echo " check, $temp:"
    row "quelvar, first start (no cache)" "$f" "$(peak c_first)" "vs md5sum" "$(ratio "$f" "$m")"
    row "quelvar, later start (cache)" "$k" "$(peak c_cached)" "vs md5sum" "$(ratio "$k" "$m")"
    row "xargs -P2 md5sum" "$m" "$(peak c_md5sum)"
  done
  "$root/server/stop.sh" "$state" >/dev/null 2>&1 || true
  rm -rf "$release" "$game" "$work/peer"
}

echo "quelvar at $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')," \
  "median of $runs runs, $(nproc) processors; page cache $( ((can_drop)) && echo 'warm and cold' || echo 'warm only (cannot drop it here)')"
for kind in "${corpora[@]}"; do bench_corpus "$kind"; done
