#!/usr/bin/env bash
# Delta updates of one big archive through a player's link (bench/relay:
# RTT_MS 40 ms, RATE_MBIT 100 Mbit/s by default). An archive of SIZE_MIB
# random bytes is published as version 1, then as version 2 with
#   (a) 10 scattered 64 KiB regions overwritten
#   (b) 1 MiB inserted in the middle
#   (c) 1 % of its bytes changed in 100 places (100 x 107 KiB)
#   (d) every byte new
# For each case: the launcher's update (quelvar-console, a player's folder at
# version 1 with its verification cache warm) through the relay to the
# reference server; zsync (zsyncmake's control file and the file over plain
# HTTP from the same nginx, through a relay alike, the old file as seed);
# rsync --no-whole-file's literal data (local), the lower bound. A whole-file
# download (the same update into an empty folder) is measured once, on the
# last case's version 2: it costs the same in every case. Bytes are those the
# relay delivered from the server (bodies, headers, TLS); times are wall
# times of the whole client run. Also the delta's local cost: cutting and
# digesting the old file (chunker_bench --file) beside md5sum of it.
#
#   bench/delta.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR (default build) should be a build without sanitizers; the
# targets quelvar-console, quelvar-patch, relay and chunker_bench are built
# there when missing. SIZE_MIB defaults to 1024 (about 12 minutes at
# 100 Mbit/s, zsync's (d) the longest part); the edits keep the sizes they
# have on 1 GiB whatever SIZE_MIB, so that each region costs what it would
# there (the goals are those of 1 GiB). CASES="a c" runs some cases only.
# zsync and rsync are installed (apt-get, as root) when missing. Everything
# lives in a temporary folder removed at the end, including the per-user
# folder that the launcher sees as its home (a private mount namespace: the
# launcher reads no environment).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size_mib=${2:-1024}
read -ra cases <<<"${CASES:-a b c d}"
rtt=${RTT_MS:-40} rate=${RATE_MBIT:-100}
[[ $size_mib =~ ^[0-9]+$ ]] && [ "$size_mib" -ge 16 ] || { echo "SIZE_MIB: a whole number, at least 16" >&2; exit 2; }
[ ${#cases[@]} -gt 0 ] || { echo "CASES: a b c d" >&2; exit 2; }
for c in "${cases[@]}"; do
  case $c in a | b | c | d) ;; *) echo "CASES: a b c d" >&2; exit 2 ;; esac
done
size=$((size_mib << 20))
if grep -Eq '^QUELVAR_SANITIZE:STRING=.+' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "warning: $build is a sanitizer build; the figures will be slow" >&2
fi

if ! command -v zsync >/dev/null || ! command -v zsyncmake >/dev/null || ! command -v rsync >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "this benchmark needs zsync and rsync: apt-get install zsync rsync" >&2; exit 1; }
  echo "installing zsync and rsync (for this benchmark only) ..." >&2
  apt-get install -y --no-install-recommends zsync rsync >/dev/null ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends zsync rsync >/dev/null; }
fi
cmake --build "$build" --target quelvar-console quelvar-patch relay chunker_bench -j"${JOBS:-2}" >/dev/null
console=$build/quelvar-console
tool=$build/tools/quelvar_patch/quelvar-patch
relay_bin=$build/bench/relay
chunker=$build/bench/chunker_bench

# The launcher keeps per-user state (the verification cache, its key) under
# the home the password database names; each console run gets a private
# mount of a folder of ours there.
if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --mount --propagation private)
  home=$(getent passwd "$(id -u)" | cut -d: -f6)
else
  namespace=(unshare --map-root-user --mount --propagation private)
  home=$(getent passwd 0 | cut -d: -f6)
fi
"${namespace[@]}" true 2>/dev/null || { echo "unshare ${namespace[*]:1} failed: a private home is needed" >&2; exit 1; }

work=$(mktemp -d /tmp/quelvar-delta-bench.XXXXXX)
relay_pid=""
cleanup() {
  [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true
  "$root/server/stop.sh" "$work/server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# At most: the two versions, the player's old file and its new one in the
# making; a gigabyte to spare.
need=$((4 * size + (1 << 30)))
free=$(df --output=avail -B1 "$work" | tail -n 1)
[ "$free" -ge "$need" ] || { echo "$work: $((free >> 20)) MiB free, $((need >> 20)) MiB needed" >&2; exit 1; }

log() { echo "[$(date +%T)] $*" >&2; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.2f", b - a}'; }
free_port() { python3 "$root/server/free_port.py"; }
player() {  # player GAME_DIR HOST COMMAND: one console run with the private home
  mkdir -p "$work/home"
  "${namespace[@]}" -- sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$work/home" "$home" \
    "$console" --game-dir "$1" --host "$2" --ca-file "$ca" "$3"
}

# relay_start TARGET_PORT [LISTEN_PORT]: sets relay_port, relay_pid, relay_log.
relay_count=0
relay_start() {
  relay_port=${2:-$(free_port)}
  relay_log=$work/relay-$((relay_count += 1)).log
  "$relay_bin" "$relay_port" "127.0.0.1:$1" --rtt-ms "$rtt" --rate-mbit "$rate" 2>"$relay_log" &
  relay_pid=$!
  # Its first line comes once it listens.
  for _ in $(seq 200); do
    [ -s "$relay_log" ] && return
    kill -0 "$relay_pid" 2>/dev/null || break
    sleep 0.02
  done
  echo "the relay did not start:" >&2
  cat "$relay_log" >&2
  exit 1
}
relay_stop() {  # sets relay_bytes: what it delivered from the server
  kill -TERM "$relay_pid"
  wait "$relay_pid" || true
  relay_pid=""
  relay_bytes=$(sed -n 's/^relay: delivered \([0-9]*\) bytes down.*/\1/p' "$relay_log" | tail -n 1)
}

generate() {  # generate v1 PATH | generate CASE V1 V2
  python3 - "$@" <<'PY'
import os, shutil, sys
MIB = 1 << 20
def random_file(path, size):
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, 16 * MIB)
            f.write(os.urandom(n))
            size -= n
def copy(src, dst, count):
    while count > 0:
        piece = src.read(min(count, 16 * MIB))
        dst.write(piece)
        count -= len(piece)
if sys.argv[1] == "v1":
    random_file(sys.argv[2], int(sys.argv[3]))
    sys.exit()
case, v1, v2 = sys.argv[1:]
size = os.path.getsize(v1)
if case == "d":
    random_file(v2, size)
elif case == "b":
    with open(v1, "rb") as src, open(v2, "wb") as dst:
        copy(src, dst, size // 2)
        dst.write(os.urandom(MIB))
        copy(src, dst, size - size // 2)
else:
    if case == "a":  # 10 x 64 KiB, a twentieth of the file apart
        regions = [((2 * k + 1) * size // 20, 64 << 10) for k in range(10)]
    else:  # 100 x a ten-thousandth of 1 GiB: 1 % of 1 GiB in all
        regions = [(k * (size // 100) + 4096, (1 << 30) // 10000) for k in range(100)]
    shutil.copyfile(v1, v2)
    with open(v2, "r+b") as f:
        for at, n in regions:
            f.seek(at)
            f.write(os.urandom(n))
PY
}

release=$work/release
mkdir -p "$release/data"
v1=$work/v1.pak v2=$work/v2.pak
log "generating version 1 ($size_mib MiB of random bytes) ..."
generate v1 "$v1" "$size"

# The delta's local cost, page cache warm: what the launcher reads of the
# old file before it knows what to fetch, beside hashing it.
cat "$v1" >/dev/null
chunk_line=$("$chunker" --file "$v1")
t0=$(now)
md5sum "$v1" >/dev/null
md5_s=$(since "$t0")
chunk_s=${chunk_line%% s wall*}
log "old file, cut and digested: $chunk_line; md5sum: $md5_s s"

port=$(free_port) plain_port=$(free_port)
ln -f "$v1" "$release/data/archive.pak"
"$tool" publish "$release" --version 1.0 >/dev/null
ca=$(QUELVAR_PLAIN_PORT=$plain_port "$root/server/start.sh" "$release" "$port" "$work/server" | sed -n 's/^ca_file=//p')
[ -n "$ca" ] || { echo "the server did not start" >&2; exit 1; }
row_md5() { awk '$1 == "Test_mainfold\\data\\archive.pak" {print $3}' "$release/UpdateList.dat" | tr -d '\r'; }

declare -A launcher_bytes launcher_s zsync_bytes zsync_s literal index_bytes how
whole_bytes="" whole_s=""
last_case=${cases[-1]}
game=$work/game
for c in "${cases[@]}"; do
  # Version 1, and a player's folder at it: the launcher's own update, then
  # a check once the file has settled, so the verification cache vouches for
  # the old file as a player's would.
  rm -f "$release/archive.zsync"
  ln -f "$v1" "$release/data/archive.pak"
  "$tool" publish "$release" --version 1.0 >/dev/null
  rm -rf "$game"
  mkdir -p "$game"
  log "case ($c): a player's folder at version 1 ..."
  player "$game" "127.0.0.1:$port" update >"$work/console.txt" 2>&1 || { cat "$work/console.txt" >&2; exit 1; }
  sleep 2
  player "$game" "127.0.0.1:$port" check >"$work/console.txt" 2>&1 || { cat "$work/console.txt" >&2; exit 1; }

  rm -f "$v2"
  generate "$c" "$v1" "$v2"
  ln -f "$v2" "$release/data/archive.pak"
  "$tool" publish "$release" --version 2.0 >/dev/null
  md5=$(row_md5)
  index_bytes[$c]=$(stat -c %s "$release/.quelvar-chunks/$md5" 2>/dev/null || echo 0)

  log "case ($c): the launcher's update to version 2 ..."
  sync  # no earlier write is flushed during a timed run
  relay_start "$port"
  t0=$(now)
  player "$game" "127.0.0.1:$relay_port" update >"$work/console.txt" 2>&1 || { cat "$work/console.txt" >&2; exit 1; }
  launcher_s[$c]=$(since "$t0")
  relay_stop
  launcher_bytes[$c]=$relay_bytes
  cmp -s "$v2" "$game/data/archive.pak" || { echo "case ($c): the launcher's file is not version 2" >&2; exit 1; }
  how[$c]=$(grep -E 'archive\.pak|descargad' "$work/console.txt" | tr '\n' ' ' || true)
  log "case ($c): launcher ${launcher_bytes[$c]} bytes, ${launcher_s[$c]} s (${how[$c]})"
  rm -rf "$game"

  if [ "$c" = "$last_case" ]; then
    log "case ($c): a whole-file download of version 2 into an empty folder ..."
    mkdir -p "$work/fresh"
    sync
    relay_start "$port"
    t0=$(now)
    player "$work/fresh" "127.0.0.1:$relay_port" update >"$work/console.txt" 2>&1 || { cat "$work/console.txt" >&2; exit 1; }
    whole_s=$(since "$t0")
    relay_stop
    whole_bytes=$relay_bytes
    cmp -s "$v2" "$work/fresh/data/archive.pak" || { echo "the whole-file download is not version 2" >&2; exit 1; }
    log "whole file: $whole_bytes bytes, $whole_s s"
    rm -rf "$work/fresh"
  fi

  # zsync's control file names the file's address through its own relay;
  # both sit beside the release, served by the plain listener.
  zsync_port=$(free_port)
  zsyncmake -u "http://127.0.0.1:$zsync_port/patch/mainupdate/data/archive.pak" -o "$release/archive.zsync" "$v2"
  log "case ($c): zsync (control file $(stat -c %s "$release/archive.zsync") bytes) ..."
  mkdir -p "$work/zsync"
  sync
  relay_start "$plain_port" "$zsync_port"
  t0=$(now)
  (cd "$work/zsync" && /usr/bin/time -f "%U %S" -o "$work/zsync.cpu" \
    zsync -q -i "$v1" -o archive.pak "http://127.0.0.1:$zsync_port/patch/mainupdate/archive.zsync") \
    >"$work/zsync.txt" 2>&1 || { cat "$work/zsync.txt" >&2; exit 1; }
  zsync_s[$c]=$(since "$t0")
  relay_stop
  zsync_bytes[$c]=$relay_bytes
  cmp -s "$v2" "$work/zsync/archive.pak" || { echo "case ($c): zsync's file is not version 2" >&2; exit 1; }
  log "case ($c): zsync ${zsync_bytes[$c]} bytes, ${zsync_s[$c]} s ($(awk '{print $1 + $2}' "$work/zsync.cpu") s processor)"
  rm -rf "$work/zsync" "$release/archive.zsync"

  # rsync replaces its destination through a file of its own: the link to
  # version 1 is let go, version 1 itself stays.
  mkdir -p "$work/rsync"
  ln -f "$v1" "$work/rsync/archive.pak"
  literal[$c]=$(rsync --no-whole-file --ignore-times --stats "$v2" "$work/rsync/archive.pak" |
    sed -n 's/^Literal data: \([0-9,]*\) bytes.*/\1/p' | tr -d ,)
  cmp -s "$v2" "$work/rsync/archive.pak" || { echo "case ($c): rsync's file is not version 2" >&2; exit 1; }
  rm -rf "$work/rsync"
  log "case ($c): rsync literal data ${literal[$c]} bytes"
done

echo
echo "delta update of a $size_mib MiB archive through $rtt ms, $rate Mbit/s (bytes from the server, wall seconds)"
echo "whole file: one download of the last case's version 2 into an empty folder, shown on every row"
printf '%-4s | %14s | %8s | %14s | %8s | %14s | %8s | %14s | %9s | %s\n' case "launcher B" "s" "whole-file B" "s" \
  "zsync B" "s" "rsync literal" "index B" "goals"
for c in "${cases[@]}"; do
  goals=$(awk -v c="$c" -v lb="${launcher_bytes[$c]}" -v ls="${launcher_s[$c]}" -v wb="$whole_bytes" -v ws="$whole_s" \
    -v zs="${zsync_s[$c]}" -v lit="${literal[$c]}" -v idx="${index_bytes[$c]}" 'BEGIN {
    ok = "ok"; no = "MISSED"
    if (c != "d") {
      budget = 1.5 * lit + idx
      out = sprintf("bytes %.2f x (1.5 x literal + index) %s", lb / budget, lb <= budget ? ok : no)
    } else {
      out = sprintf("bytes %.3f x whole %s; time %.3f x whole %s", lb / wb, lb <= 1.02 * wb ? ok : no,
                    ls / ws, ls <= 1.05 * ws ? ok : no)
    }
    if (c == "c") out = out sprintf("; time %.3f x whole %s", ls / ws, ls <= 0.1 * ws ? ok : no)
    out = out sprintf("; time %.2f x zsync %s", ls / zs, ls <= zs ? ok : no)
    print out
  }')
  printf '(%s)  | %14s | %8s | %14s | %8s | %14s | %8s | %14s | %9s | %s\n' "$c" "${launcher_bytes[$c]}" "${launcher_s[$c]}" \
    "$whole_bytes" "$whole_s" "${zsync_bytes[$c]}" "${zsync_s[$c]}" "${literal[$c]}" "${index_bytes[$c]}" "$goals"
done
echo "local cost on the old file (page cache warm): cut + SHA-256 of each chunk $chunk_s s, md5sum $md5_s s"
