#!/usr/bin/env bash
# quelvar-console.exe under wine keeps a game folder whose path holds
# non-ASCII letters and blanks in step with the reference server: `update`
# with a file missing, one damaged and one with a non-ASCII name; `check`
# on a whole folder and on one whose non-ASCII-named file was damaged in
# place; `repair`; and `check` with the server out of reach.
#   console_update.sh CONSOLE_EXE RELEASE_DIR WORK_DIR
# Run through `server_fixture.sh run`, which gives the host and the CA.
set -euo pipefail
console=$1 release=$2 work=$3
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

game="$work/Juegos Ñandú/Osmira Vaeloria"
rm -rf "$work"
mkdir -p "$game/data"
cp "$release/Brenmark.exe" "$game/"
printf 'damaged' >"$game/data/plain.bin"
out=$work/out.txt
play_enabled="document.getElementById('btn-play').disabled = false"

run() {
  capture "$out" wine "$console" --game-dir "$(win_path "$game")" --host "${host:-$QUELVAR_TEST_HOST}" \
    --ca-file "$QUELVAR_TEST_CA_WIN" --script "$@"
}
in_step() {
  local name
  for name in Brenmark.exe data/plain.bin "data/Begoña_árbol.txt"; do same_bytes "$release/$name" "$game/$name"; done
  same_bytes "$release/version.dat" "$game/version.dat"
}

run update
expect_status 0 update "$out"
expect_lines "$out" \
  "addLog('  3 archivos en la lista de parches', 'info')" \
  "addLog('  2 archivos necesitan descarga', 'info')" \
  "addLog('  ✓ data\\\\Begoña_árbol.txt', 'success')" \
  "addLog('  ✓ data\\\\plain.bin', 'success')" \
  "setStatus('✓ Actualización completa', 'ok')" \
  "$play_enabled"
in_step
[ ! -e "$game/tempversion.dat" ] || fail "tempversion.dat left behind"
[ -z "$(find "$game" -name '*.tmp')" ] || fail "a .tmp file left behind"

run check
expect_status 0 "check of a whole folder" "$out"
expect_match "$out" "^addLog\\('  3 archivos verificados OK \\([0-9]+\\.[0-9]s\\)', 'success'\\)$"
expect_lines "$out" "setStatus('✓ Todos los archivos están al día', 'ok')" "$play_enabled"

# Same size, other bytes: only the digest tells.
printf 'CONTENIDO\n' >"$game/data/Begoña_árbol.txt"
run check
expect_status 0 "check of a damaged non-ASCII-named file" "$out"
expect_lines "$out" "addLog('  1 archivos necesitan descarga', 'info')" \
  "addLog('⟳ Iniciando descarga automática...', 'highlight')" \
  "addLog('  ✓ data\\\\Begoña_árbol.txt', 'success')" "setStatus('✓ Actualización completa', 'ok')"
in_step

run repair
expect_status 0 repair "$out"
expect_lines "$out" "addLog('  Reparación: 3 archivos marcados para descarga', 'info')" \
  "addLog('  ✓ Brenmark.exe', 'success')" "setStatus('✓ Actualización completa', 'ok')"
in_step

# Nothing listens on port 1.
host=localhost:1 run check
expect_status 1 "check without a server" "$out"
expect_lines "$out" "setStatus('Error de conexión', 'error')" "setVersions('1.00', '—')"
expect_no_line_with "$out" "$play_enabled"
echo "console check, update and repair under wine: ok"
