#!/usr/bin/env bash
# Start-up time and memory of the launcher window under Xvfb.
# Start-up: from process start to the page's load event, as the launcher
# itself reports it (QUELVAR_TRACE_STARTUP=1). Memory: PSS summed over the
# launcher and its WebKit helper processes (web, network) a moment after the
# load, from /proc/<pid>/smaps_rollup.
# usage: bench/window_startup.sh [RUNS]
#   QUELVAR_BUILD  build folder holding quelvar (default: build); the page is
#                  built into it, and it runs from a scratch game folder
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${QUELVAR_BUILD:-$root/build}" && pwd)"
runs="${1:-5}"
exe="$build/quelvar"
[ -x "$exe" ] || { echo "bench: $exe is not built" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/cache" "$scratch/data" "$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE="${WEBKIT_DISABLE_COMPOSITING_MODE-1}"
# Alone in a folder, as a player has it: nothing beside it to read.
mkdir -p "$scratch/game"
cp "$exe" "$scratch/game/quelvar"
exe="$scratch/game/quelvar"

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  exe=$1 runs=$2 scratch=$3

  descendants() {  # the pid and every process below it
    local all=$1 frontier=$1 next p
    while [ -n "$frontier" ]; do
      next=""
      for p in $frontier; do
        next="$next $(ps -o pid= --ppid "$p" 2>/dev/null | tr -s " \n" " ")"
      done
      frontier=$(echo $next)
      all="$all $frontier"
    done
    echo $all
  }
  pss_kb() {
    local total=0 p kb
    for p in $(descendants "$1"); do
      kb=$(awk "/^Pss:/ {print \$2}" "/proc/$p/smaps_rollup" 2>/dev/null || true)
      total=$((total + ${kb:-0}))
    done
    echo "$total"
  }
  median() { sort -n | awk "{ v[NR] = \$1 } END { print v[int((NR + 1) / 2)] }"; }

  : >"$scratch/ms"; : >"$scratch/kb"
  for i in $(seq "$runs"); do
    log="$scratch/run$i.log"
    QUELVAR_TRACE_STARTUP=1 "$exe" 2>"$log" &
    pid=$!
    for _ in $(seq 300); do
      grep -q "page loaded after" "$log" && break
      sleep 0.05
    done
    ms=$(sed -n "s/.*page loaded after \([0-9]*\) ms.*/\1/p" "$log" | head -1)
    sleep 1.5
    kb=$(pss_kb "$pid")
    procs=$(for p in $(descendants "$pid"); do cat /proc/$p/comm 2>/dev/null; done | tr "\n" " ")
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    echo "run $i: ${ms:-?} ms to load, $((kb / 1024)) MB PSS ($procs)"
    [ -n "$ms" ] && echo "$ms" >>"$scratch/ms"
    echo "$kb" >>"$scratch/kb"
    sleep 0.5
  done
  echo "median start-up to load event: $(median <"$scratch/ms") ms"
  echo "median PSS (launcher + web + network process): $(( $(median <"$scratch/kb") / 1024 )) MB"
' bench "$exe" "$runs" "$scratch"
