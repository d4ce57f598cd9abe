#!/usr/bin/env bash
# verify_entries over a generated release (about 1 GiB in 2,000 files, warm
# cache) side by side with md5sum on two processes (xargs -P2) over the same
# files. Prints the median wall times of RUNS, the ratio md5sum/launcher
# (goal >= 1.0) and the launcher's peak memory. The files live in a
# temporary folder that is removed at the end.
#
#   bench/verify_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build) should be a build without sanitizers; the
# targets verify_bench and quelvar-patch are built there when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
if grep -Eq '^QUELVAR_SANITIZE:STRING=.+' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "warning: $build is a sanitizer build; the figures will be slow" >&2
fi
cmake --build "$build" --target verify_bench quelvar-patch -j"${JOBS:-2}" >/dev/null
bench=$build/bench/verify_bench
tool=$build/tools/quelvar_patch/quelvar-patch

work=$(mktemp -d /tmp/quelvar-verify-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
game=$work/game

echo "generating 2,000 files in $game ..."
python3 - "$game" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(11)
sizes = [random.randint(16 << 10, 880 << 10) for _ in range(1980)] + [8 << 20] * 20
random.shuffle(sizes)
for i, size in enumerate(sizes):
    folder = os.path.join(root, "data", f"d{i % 40:02d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:04d}.bin"), "wb") as f:
        f.write(os.urandom(size))
PY
"$tool" publish "$game" --version 1.0 --out "$work" >/dev/null
list=$work/UpdateList.dat
(cd "$game" && find data -type f -print0 | sort -z) >"$work/files0"
total=$(du -sb "$game" | cut -f1)
echo "$(grep -c . "$list") list lines, $((total / 1048576)) MiB"

# Warm the page cache so both read from memory.
(cd "$game" && xargs -0 -a "$work/files0" -n 200 cat >/dev/null)

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
md5_times=()
launcher_times=()
peak_kib=0
for ((r = 1; r <= runs; r++)); do
  t0=$(now)
  (cd "$game" && xargs -0 -a "$work/files0" -P2 -n 100 md5sum >/dev/null)
  t1=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$bench" "$game" "$list" >"$work/bench.txt"
  t2=$(now)
  md5_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')")
  launcher_times+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN {printf "%.3f", b - a}')")
  kib=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
  ((kib > peak_kib)) && peak_kib=$kib
  echo "run $r: md5sum -P2 ${md5_times[-1]}s, launcher ${launcher_times[-1]}s ($(cat "$work/bench.txt"))"
done

md5_median=$(printf '%s\n' "${md5_times[@]}" | median)
launcher_median=$(printf '%s\n' "${launcher_times[@]}" | median)
awk -v m="$md5_median" -v l="$launcher_median" -v k="$peak_kib" 'BEGIN {
  printf "md5sum (xargs -P2):      %.3f s\n", m
  printf "launcher verify_entries: %.3f s (whole process)\n", l
  printf "ratio md5sum/launcher:   %.2f (goal >= 1.0)\n", m / l
  printf "launcher peak RSS:       %d KiB\n", k
}'
