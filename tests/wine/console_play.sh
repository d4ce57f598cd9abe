#!/usr/bin/env bash
# quelvar-console.exe under wine, in a game folder whose path holds
# non-ASCII letters and blanks: `set-mode`, then `play` with a stand-in
# client, in each rendering mode: the wrapper files placed or removed, the
# client started in the game folder with the version token twice. The
# configuration file is compared byte for byte with the one that the Linux
# console writes for the same mode.
#   console_play.sh CONSOLE_EXE CLIENT_STANDIN_EXE LINUX_CONSOLE TOKEN WORK_DIR
set -euo pipefail
console=$1 client=$2 linux_console=$3 token=$4 work=$5
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

game="$work/Juegos Ñandú/Osmira Vaeloria"
linux_game=$work/linux-game
rm -rf "$work"
mkdir -p "$game/dgvoodoo2" "$linux_game"
for name in D3D8.dll D3D9.dll dgVoodoo.conf dgVoodoo_ultra.conf; do
  printf 'stored %s' "$name" >"$game/dgvoodoo2/$name"
done
out=$work/out.txt
win_game=$(win_path "$game")

run() { capture "$out" wine "$console" --game-dir "$win_game" --script "$@"; }
run_linux() { "$linux_console" --game-dir "$linux_game" --script "$@" >/dev/null; }
in_use() { if [ -e "$game/$1" ]; then cat "$game/$1"; else echo "<none>"; fi; }
started=(
  "addLog('🎮 Juego iniciado — el launcher queda abierto', 'success')"
  "setStatus('🎮 Jugando — click en PLAY para entrar de nuevo', 'ok')"
)

run play
expect_status 1 "play without the client" "$out"
[ "$(cat "$out")" = "setStatus('No se encontró Brenmark.exe', 'error')
addLog('✗ No se encontró Brenmark.exe', 'error')" ] || fail "play without the client printed: $(cat "$out")"

cp "$client" "$game/Brenmark.exe"

# No stored mode: the recommendation from the adapter query (wine's adapters)
# decides, and reading the mode writes no configuration file.
run get-mode
expect_status 0 "get-mode without a stored mode" "$out"
recommended=$(sed -n 's/^result: {"current_mode":"\([A-Z]*\)","recommended_mode":"\1",.*"dgvoodoo_available":true}$/\1/p' "$out")
case $recommended in
  NATIVE) first_line="addLog('⚡ Modo Nativo (Direct3D directo)', 'info')" ;;
  COMPATIBLE) first_line="addLog('🔧 dgVoodoo2 activado (Modo Compatible)', 'info')" ;;
  *) fail "get-mode without a stored mode printed: $(cat "$out")" ;;
esac
run play
expect_status 0 "play without a stored mode" "$out"
[ "$(cat "$out")" = "$(printf '%s\n' "$first_line" "${started[@]}")" ] ||
  fail "play without a stored mode ($recommended recommended) printed: $(cat "$out")"
[ ! -e "$game/Quelvar.json" ] || fail "Quelvar.json written without a choice"
wait_until 20 test -e "$game/client_record.txt" || fail "play without a stored mode: the client did not start"

printf 'earlier' >"$game/dgVoodoo.conf"
# mode, its set-mode label, the play line, then D3D8.dll and dgVoodoo.conf in use
cases=(
  "ULTRA|💎 Modo Ultra (dgVoodoo2 + 8x AA) seleccionado|addLog('💎 dgVoodoo2 Ultra activado (8x AA + Aniso)', 'info')|stored D3D8.dll|stored dgVoodoo_ultra.conf"
  "COMPATIBLE|🔧 Modo Compatible (dgVoodoo2) seleccionado|addLog('🔧 dgVoodoo2 activado (Modo Compatible)', 'info')|stored D3D8.dll|stored dgVoodoo.conf"
  "NATIVE|⚡ Modo Nativo seleccionado|addLog('⚡ Modo Nativo (Direct3D directo)', 'info')|<none>|<none>"
  # Stored as given; a game start treats it as none of the three modes.
  "ultra|⚡ Modo Nativo seleccionado||<none>|<none>"
)
for c in "${cases[@]}"; do
  IFS='|' read -r mode label play_line dll conf <<<"$c"
  run set-mode "$mode"
  expect_status 0 "set-mode $mode" "$out"
  [ "$(cat "$out")" = "addLog('$label', 'info')
result: true" ] || fail "set-mode $mode printed: $(cat "$out")"
  run_linux set-mode "$mode"
  same_bytes "$linux_game/Quelvar.json" "$game/Quelvar.json"

  if [ "$mode" = COMPATIBLE ]; then
    # The wrapper follows the stored mode only at the next start.
    [ "$(in_use dgVoodoo.conf)" = "stored dgVoodoo_ultra.conf" ] || fail "set-mode touched the wrapper files"
  fi

  rm -f "$game/client_record.txt"
  run play
  expect_status 0 "play in $mode" "$out"
  expected=("${started[@]}")
  [ -n "$play_line" ] && expected=("$play_line" "${started[@]}")
  [ "$(cat "$out")" = "$(printf '%s\n' "${expected[@]}")" ] || fail "play in $mode printed: $(cat "$out")"
  [ "$(in_use D3D8.dll)" = "$dll" ] && [ "$(in_use D3D9.dll)" = "${dll/D3D8/D3D9}" ] ||
    fail "play in $mode: D3D8.dll '$(in_use D3D8.dll)', D3D9.dll '$(in_use D3D9.dll)'"
  [ "$(in_use dgVoodoo.conf)" = "$conf" ] || fail "play in $mode: dgVoodoo.conf '$(in_use dgVoodoo.conf)'"
  wait_until 20 test -e "$game/client_record.txt" || fail "play in $mode: the client did not start"
  [ "$(cat "$game/client_record.txt")" = "$win_game\\Brenmark.exe
$win_game
$token
$token" ] || fail "play in $mode: the client recorded $(cat "$game/client_record.txt")"
done

# The storage folder is only read.
for name in D3D8.dll D3D9.dll dgVoodoo.conf dgVoodoo_ultra.conf; do
  [ "$(cat "$game/dgvoodoo2/$name")" = "stored $name" ] || fail "dgvoodoo2/$name changed"
done

echo "console play and rendering modes under wine: ok"
