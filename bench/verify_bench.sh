#!/usr/bin/env bash
# The start-up check's verification over an unchanged game folder (warm page
# cache), three ways, beside md5sum on two processes (xargs -P2) over the
# same files:
#   plain    verify_entries, every file hashed (the check without a cache)
#   first    the check with no cache file yet (it hashes and writes one)
#   cached   the check with the cache file the previous one wrote
# Two corpora: "large", about 1.8 GB in 3,600 files (goals: cached <= 0.03 x
# md5sum, first <= 1.0 x plain), and "many", 100,000 files of 256 B to 4 KiB
# (goals: first <= 1.0 x md5sum, cached <= 0.1 x md5sum).
# Prints the median whole-process wall times of RUNS, the ratios and the
# peak memory of a first and a cached check. The files and the per-user
# folder holding the cache live in a temporary folder removed at the end.
#
#   bench/verify_bench.sh [BUILD_DIR] [RUNS] [large|many] [WINDOWS_BUILD]
# BUILD_DIR (default build) should be a build without sanitizers; the
# targets verify_bench and quelvar-patch are built there when missing. With
# WINDOWS_BUILD (a mingw build), the Windows verify_bench also runs under
# wine on the same files, the first and the cached check; there is no goal:
# wine stands between the program and the kernel, and shows no USN journal,
# so the Windows check there stamps files by their times.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
corpus=${3:-large}
win=${4:+$(cd "$4" && pwd)}
case $corpus in large | many) ;; *) echo "corpus: large or many" >&2; exit 2 ;; esac
if grep -Eq '^QUELVAR_SANITIZE:STRING=.+' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "warning: $build is a sanitizer build; the figures will be slow" >&2
fi
cmake --build "$build" --target verify_bench quelvar-patch -j"${JOBS:-2}" >/dev/null
bench=$build/bench/verify_bench
tool=$build/tools/quelvar_patch/quelvar-patch
if [ -n "$win" ]; then
  cmake --build "$win" --target verify_bench -j"${JOBS:-2}" >/dev/null
fi

work=$(mktemp -d /tmp/quelvar-verify-bench.XXXXXX)
if [ -n "$win" ]; then
  export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
game=$work/game
state=$work/state  # the per-user folder: the cache and its key

echo "generating the $corpus corpus in $game ..."
python3 - "$game" "$corpus" <<'PY'
import os, random, sys
root, corpus = sys.argv[1], sys.argv[2]
random.seed(12)
if corpus == "large":
    sizes = [random.randint(16 << 10, 880 << 10) for _ in range(3570)] + [8 << 20] * 30
    folders = 60
else:
    sizes = [random.randint(256, 4096) for _ in range(100_000)]
    folders = 400
random.shuffle(sizes)
for i, size in enumerate(sizes):
    folder = os.path.join(root, "data", f"d{i % folders:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:06d}.bin"), "wb") as f:
        f.write(os.urandom(size))
PY
"$tool" publish "$game" --version 1.0 --out "$work" >/dev/null
list=$work/UpdateList.dat
(cd "$game" && find data -type f -print0 | sort -z) >"$work/files0"
total=$(awk 'NF == 3 {sum += $2} END {print sum}' "$list")
echo "$(grep -c . "$list") list lines, $((total / 1048576)) MiB"

# Warm the page cache so every reader reads from memory. The check records
# only files changed more than two seconds before it reads them; this takes
# longer than that.
(cd "$game" && xargs -0 -a "$work/files0" -n 200 cat >/dev/null)
sleep 2

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() {  # prints the wall seconds of "$@"
  local t0 t1
  t0=$(now)
  "$@" >"$work/out.txt"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}'
}
md5_times=() plain_times=() first_times=() cached_times=()
for ((r = 1; r <= runs; r++)); do
  md5_times+=("$(timed sh -c 'cd "$1" && xargs -0 -a "$2" -P2 -n 100 md5sum' - "$game" "$work/files0")")
  plain_times+=("$(timed "$bench" "$game" "$list")")
  rm -rf "$state"
  first_times+=("$(timed "$bench" --cache "$state" "$game" "$list")")
  cached_times+=("$(timed "$bench" --cache "$state" "$game" "$list")")
  echo "run $r: md5sum -P2 ${md5_times[-1]}s, plain ${plain_times[-1]}s, first ${first_times[-1]}s," \
    "cached ${cached_times[-1]}s ($(cat "$work/out.txt"))"
done
peak() { awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt"; }
rm -rf "$state"
/usr/bin/time -v -o "$work/time.txt" "$bench" --cache "$state" "$game" "$list" >/dev/null
first_kib=$(peak)
/usr/bin/time -v -o "$work/time.txt" "$bench" --cache "$state" "$game" "$list" >/dev/null
peak_kib=$(peak)
cache=$(ls "$state"/verify-*.cache)

if [ -n "$win" ]; then
  # One wineserver for every run, started and warmed up first.
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 || true
  wbench=$win/bench/verify_bench.exe
  wgame=$(winepath -w "$game") wlist=$(winepath -w "$list") wstate=$(winepath -w "$work/wstate")
  wfirst=() wcached=()
  for ((r = 1; r <= runs; r++)); do
    rm -rf "$work/wstate"
    wfirst+=("$(timed wine "$wbench" --cache "$wstate" "$wgame" "$wlist")")
    wcached+=("$(timed wine "$wbench" --cache "$wstate" "$wgame" "$wlist")")
    echo "wine run $r: first ${wfirst[-1]}s, cached ${wcached[-1]}s ($(tr -d '\r' <"$work/out.txt"))"
  done
fi

m=$(printf '%s\n' "${md5_times[@]}" | median)
p=$(printf '%s\n' "${plain_times[@]}" | median)
f=$(printf '%s\n' "${first_times[@]}" | median)
c=$(printf '%s\n' "${cached_times[@]}" | median)
awk -v m="$m" -v p="$p" -v f="$f" -v c="$c" -v k="$peak_kib" -v fk="$first_kib" -v b="$(stat -c %s "$cache")" \
  -v corpus="$corpus" 'BEGIN {
  printf "md5sum (xargs -P2):       %.3f s\n", m
  printf "check, every file hashed: %.3f s\n", p
  printf "check, no cache yet:      %.3f s\n", f
  printf "check, cache in place:    %.3f s\n", c
  printf "ratio plain/md5sum:       %.3f\n", p / m
  if (corpus == "many") {
    printf "ratio first/md5sum:       %.3f (goal <= 1.0)\n", f / m
    printf "ratio cached/md5sum:      %.3f (goal <= 0.1)\n", c / m
  } else {
    printf "ratio first/plain:        %.3f (goal <= 1.0)\n", f / p
    printf "ratio cached/md5sum:      %.3f (goal <= 0.03)\n", c / m
  }
  printf "peak RSS: first check %d KiB, cached check %d KiB; cache file %d bytes\n", fk, k, b
}'
if [ -n "$win" ]; then
  wf=$(printf '%s\n' "${wfirst[@]}" | median)
  wc=$(printf '%s\n' "${wcached[@]}" | median)
  awk -v m="$m" -v f="$wf" -v c="$wc" 'BEGIN {
    printf "wine, no cache yet:       %.3f s (%.3f x md5sum)\n", f, f / m
    printf "wine, cache in place:     %.3f s (%.3f x md5sum)\n", c, c / m
  }'
fi
