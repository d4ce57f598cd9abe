#!/usr/bin/env bash
# Starts the launcher window under Xvfb, waits for its page to load, takes a
# PNG of the screen with ImageMagick and prints the PNG's path.
# usage: scripts/screenshot.sh [OUT.png]
#   QUELVAR_BUILD  build folder holding quelvar (default: build)
#   SETTLE         seconds to wait after the load event (default: 1.5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${QUELVAR_BUILD:-$root/build}" && pwd)"
out="${1:-$build/screenshot.png}"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
exe="$build/quelvar"
[ -x "$exe" ] || { echo "screenshot: $exe is not built" >&2; exit 1; }
for tool in xvfb-run import; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/cache" "$scratch/data" "$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE="${WEBKIT_DISABLE_COMPOSITING_MODE-1}"

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  exe=$1 out=$2 log=$3 settle=$4
  QUELVAR_TRACE_STARTUP=1 "$exe" 2>"$log" &
  pid=$!
  for _ in $(seq 200); do
    grep -q "page loaded after" "$log" && break
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; echo "screenshot: the launcher ended early" >&2; exit 1; }
    sleep 0.1
  done
  grep -q "page loaded after" "$log" || { cat "$log" >&2; echo "screenshot: the page did not load" >&2; kill "$pid"; exit 1; }
  sleep "$settle"
  import -window root "$out"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit 0
' screenshot "$exe" "$out" "$scratch/launcher.log" "${SETTLE:-1.5}"
echo "$out"
