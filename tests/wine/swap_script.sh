#!/usr/bin/env bash
# The launcher's swap script run by wine's cmd when the new file is gone
# (taken away after the check): the old launcher goes back under its name at
# once, and neither the aside copy nor the script is left behind. Run with
# the game folder as its current folder, where cmd looks first, it never
# runs the timeout planted there.
#   swap_script.sh SWAP_SCRIPT_EXE WORK_DIR
set -euo pipefail
tool=$1 work=$2
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

rm -rf "$work"
mkdir -p "$work/game"
printf 'old launcher' >"$work/game/Quelvar.exe"
printf '@echo ran>"%s"\r\n' "$(win_path "$work/timeout_ran.txt")" >"$work/game/timeout.bat"
win_game=$(win_path "$work/game")
wine "$tool" "$win_game\\Quelvar.exe" "$win_game\\Quelvar_new.0000" "$win_game\\_update_launcher.bat" ||
  fail "the script could not be written"
(cd "$work/game" && wine cmd /c "$win_game\\_update_launcher.bat" >/dev/null 2>&1) || true

[ "$(cat "$work/game/Quelvar.exe" 2>/dev/null)" = "old launcher" ] || fail "the old launcher is not back"
held=$(find "$work/game" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
[ "$held" = "Quelvar.exe timeout.bat " ] || fail "the game folder holds: $held"
[ ! -e "$work/timeout_ran.txt" ] || fail "the script ran the timeout.bat in its current folder"
echo "swap script without its new file under wine: ok"
