#!/usr/bin/env bash
# Runs ctest in a Windows cross build under wine: one persistent wineserver
# for the whole run (otherwise every test pays seconds to start one), in a
# prefix of the build's own, headless, stopped at the end.
#   scripts/wine_ctest.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
dir=$(cd "$1" && pwd)
shift

export WINEPREFIX=$dir/wine-prefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first start creates or updates the prefix; tests must not pay for it.
wine cmd /c exit >/dev/null 2>&1 || true

ctest --test-dir "$dir" --output-on-failure "$@"
