#!/usr/bin/env bash
# The Windows console's `update` under wine beside the Linux console's, on
# one release served by the reference server: 3,000 files of 1-64 KiB and
# 8 of 8 MiB, into an empty game folder each run. Prints the median wall
# time of each over RUNS alternating runs and their ratio windows/linux.
# There is no goal: wine's WinHTTP, file calls and process start stand
# between the program and the kernel, so the ratio measures the emulation
# as much as the port.
#
#   bench/windows_console_bench.sh [LINUX_BUILD] [WINDOWS_BUILD] [RUNS]
#
# The builds default to build and build-win; scripts/dist.sh's
# build-dist-linux and build-dist-win compare like with like (both -O2).
# The Windows build's quelvar-console and wine_ca are built when missing.
# With BENCH_HOLD=1 the server and the wine prefix stay up after the figures
# until a line is read on stdin, and the two runner scripts (each one update
# into an empty folder) are printed, for timing them with another tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "${1:-$root/build}" && pwd)
win=$(cd "${2:-$root/build-win}" && pwd)
runs=${3:-3}
tool=$linux/tools/quelvar_patch/quelvar-patch
[ -x "$linux/quelvar-console" ] && [ -x "$tool" ] || { echo "build $linux first (quelvar-console, quelvar-patch)" >&2; exit 1; }
cmake --build "$win" --target quelvar-console wine_ca >/dev/null
win_console=$win/quelvar-console.exe
wine_ca=$win/tests/wine/wine_ca.exe

work=$(mktemp -d /tmp/quelvar-winbench.XXXXXX)
state=$work/server
export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  "$root/server/stop.sh" "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

release=$work/release
python3 - "$release" <<'PY'
import os, random, sys
d = sys.argv[1]
random.seed(11)
def put(name, size):
    os.makedirs(os.path.dirname(name), exist_ok=True)
    with open(name, "wb") as f:
        f.write(os.urandom(size))
for i in range(3000):
    put(os.path.join(d, "data", f"d{i % 40:02d}", f"f{i:05d}.bin"), random.randint(1024, 65536))
for i in range(8):
    put(os.path.join(d, "pak", f"big{i}.pak"), 8 << 20)
PY
"$tool" publish "$release" --version 1.00 >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
ca=$("$root/server/start.sh" "$release" "$port" "$state" | sed -n 's/^ca_file=//p')

# One wineserver for every run, warmed up, and the CA in the prefix's
# LocalMachine\Root: wine's WinHTTP trusts nothing else and matches DNS
# names only, hence localhost for both consoles.
mkdir -p "$WINEPREFIX"
wineserver -p
wine cmd /c exit >/dev/null 2>&1 || true
wine "$wine_ca" import "Z:${ca//\//\\}" >/dev/null

# Each runner moves the last run's folder aside (one rename) so that no
# deletion is timed; the script clears them between its own runs.
runner() {  # runner NAME COMMAND...
  local game=$work/game-$1
  {
    echo '#!/usr/bin/env bash'
    echo 'set -e'
    printf 'export WINEPREFIX=%q WINEDEBUG=-all WINEDLLOVERRIDES=%q LC_ALL=C.UTF-8\n' "$WINEPREFIX" "$WINEDLLOVERRIDES"
    echo 'unset DISPLAY WAYLAND_DISPLAY'
    printf 'game=%q trash=%q\n' "$game" "$work/trash"
    echo 'mkdir -p "$trash"; [ ! -e "$game" ] || mv "$game" "$(mktemp -d "$trash/XXXXXX")/"; mkdir -p "$game"'
    printf '%q ' "${@:2}"
    echo 'update >/dev/null'
  } >"$work/run-$1"
  chmod +x "$work/run-$1"
}
win_game=$work/game-windows
runner linux "$linux/quelvar-console" --game-dir "$work/game-linux" --host "localhost:$port" --ca-file "$ca"
runner windows wine "$win_console" --game-dir "Z:${win_game//\//\\}" --host "localhost:$port" --ca-file "Z:${ca//\//\\}"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() {  # timed RUNNER: wall seconds of one run
  rm -rf "$work/trash"
  /usr/bin/time -f %e -o "$work/t" "$work/run-$1" || { echo "$1 console run failed" >&2; exit 1; }
  cmp -s "$release/pak/big7.pak" "$work/game-$1/pak/big7.pak" || { echo "$1 run left the folder out of step" >&2; exit 1; }
  cat "$work/t"
}

timed windows >/dev/null  # warm-up: the page cache, wine's first load of the DLLs
timed linux >/dev/null
w=() l=()
for ((i = 0; i < runs; i++)); do
  w+=("$(timed windows)")
  l+=("$(timed linux)")
done
wm=$(printf '%s\n' "${w[@]}" | median)
lm=$(printf '%s\n' "${l[@]}" | median)
echo "console update, 3000 x 1-64 KiB + 8 x 8 MiB, empty folder, median of $runs runs (wall seconds)"
printf 'windows (wine) %7.2fs  linux %7.2fs  ratio windows/linux %s\n' "$wm" "$lm" \
  "$(awk -v a="$wm" -v b="$lm" 'BEGIN { printf "%.2f", a / b }')"

if [ "${BENCH_HOLD:-0}" = 1 ]; then
  echo "holding: $work/run-windows $work/run-linux (WINEPREFIX=$WINEPREFIX); a line on stdin ends"
  read -r _ || true
fi
