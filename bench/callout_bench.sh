#!/usr/bin/env bash
# Call-outs through the real window under Xvfb: a page asks the window
# harness to send N call-outs from a worker thread and times, in the page,
# from the request to its answer (which comes after the last call-out has
# run), then closes the window. /usr/bin/time gives the harness's own time
# and memory (the web process is not its waited-for child, so not counted).
# usage: bench/callout_bench.sh [N] [RUNS]
#   QUELVAR_BUILD  build folder holding tests/window/window_harness (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${QUELVAR_BUILD:-$root/build}" && pwd)"
count="${1:-20000}"
runs="${2:-3}"
harness="$build/tests/window/window_harness"
[ -x "$harness" ] || { echo "bench: $harness is not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/cache" "$scratch/data" "$scratch/config" "$scratch/page"
export HOME="$scratch" XDG_CACHE_HOME="$scratch/cache" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE="${WEBKIT_DISABLE_COMPOSITING_MODE-1}"

cat >"$scratch/page/callouts.html" <<HTML
<!doctype html>
<meta charset="utf-8">
<script>
window.callouts = [];
window.addEventListener('load', async () => {
  const start = performance.now();
  await window.launcher.send_callouts($count);
  const ms = performance.now() - start;
  const whole = callouts.length === $count && callouts.every((v, i) => v === i);
  await window.launcher.report('callouts ' + callouts.length + ' in ' + ms.toFixed(0) + ' ms ' + (whole ? 'in order' : 'WRONG'));
  await window.launcher.close_window();
});
</script>
HTML

for i in $(seq "$runs"); do
  : >"$scratch/events"
  xvfb-run -a -s "-screen 0 1280x800x24" \
    /usr/bin/time -f "%e s elapsed, %U s user, %S s sys, %M KB max RSS (harness)" -o "$scratch/time" \
    "$harness" "$scratch/page/callouts.html" "$scratch/events" >/dev/null 2>"$scratch/stderr" || true
  echo "run $i: $(grep '^callouts' "$scratch/events" || echo 'no report')"
  echo "       $(tail -1 "$scratch/time")"
done
