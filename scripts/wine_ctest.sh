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
# Windows without a display: wine's null display driver lets the launcher
# window exist headless (without it no window can be made), and no crash
# dialog waits for a click. The desktop reads it when it starts: once
# written, the server starts again.
if ! grep -q '^"Graphics"="null"' "$WINEPREFIX/user.reg"; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 || true
fi

ctest --test-dir "$dir" --output-on-failure "$@"
