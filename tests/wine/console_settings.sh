#!/usr/bin/env bash
# quelvar-console.exe under wine, in a game folder whose path holds
# non-ASCII letters and blanks: `get-mode`, `save-spec` and `spec`. The
# settings files are compared byte for byte with those that the Linux
# console writes for the same record.
#   console_settings.sh CONSOLE_EXE LINUX_CONSOLE WORK_DIR
set -euo pipefail
console=$1 linux_console=$2 work=$3
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

game="$work/Juegos Ñandú/Osmira Vaeloria"
linux_game=$work/linux-game
rm -rf "$work"
mkdir -p "$game/dgvoodoo2" "$linux_game"
printf 'stored D3D9.dll' >"$game/dgvoodoo2/D3D9.dll"
printf '{"rendering_mode": "ULTRA"}' >"$game/Quelvar.json"
out=$work/out.txt

run() { capture "$out" wine "$console" --game-dir "$(win_path "$game")" --script "$@"; }
run_linux() { "$linux_console" --game-dir "$linux_game" --script "$@" >/dev/null; }

# The adapters are the machine's (wine's).
run get-mode
expect_status 0 get-mode "$out"
grep -qE '^result: \{"current_mode":"ULTRA","recommended_mode":"(NATIVE|COMPATIBLE)","gpus":\[.*\],"has_dedicated":(true|false),"dgvoodoo_available":true\}$' "$out" ||
  fail "get-mode printed: $(cat "$out")"

settings='{"screenwidth":1280,"screenheight":720,"depth":"16 bit","shadow":"Realtime","object":"Cerca","preset":"HIGH"}'
run save-spec "$settings"
expect_status 0 save-spec "$out"
[ "$(cat "$out")" = "result: true" ] || fail "save-spec printed: $(cat "$out")"
run_linux save-spec "$settings"
same_bytes "$linux_game/KVSpec.cfg" "$game/KVSpec.cfg"
same_bytes "$linux_game/KVUserSetting.sys" "$game/KVUserSetting.sys"

run spec
expect_status 0 spec "$out"
# The hardware is the machine's; the settings read back are the same.
grep -qF '"settings":{"screenwidth":1280,"screenheight":720,"depth":"16 bit","shadow":"Realtime","terrain":"Medio","texture":"Medio","model":"Medio","camera":"Medio","fx":"Medio","object":"Cerca"},' "$out" ||
  fail "spec printed: $(cat "$out")"
grep -qE '^result: \{"hw":\{"ram_gb":[0-9.]+,"cpu_cores":[0-9]+,"cpu_name":".+","screen_w":1024,"screen_h":768,"gpu_name":".+","recommended":"(LOW|MEDIUM|HIGH)"\},' "$out" ||
  fail "spec printed: $(cat "$out")"
grep -qF '"current_preset":"HIGH","rendering":{"current_mode":"ULTRA",' "$out" || fail "spec printed: $(cat "$out")"

run save-spec '{"screenwidth":"1024"}'
expect_status 1 "save-spec with a wrong width" "$out"
[ "$(cat "$out.err")" = "Error: El ancho de pantalla debe ser un número entero de 0 a 65535" ] ||
  fail "save-spec with a wrong width said: $(cat "$out.err")"
same_bytes "$linux_game/KVSpec.cfg" "$game/KVSpec.cfg"
echo "console modes and settings under wine: ok"
