#!/usr/bin/env bash
# quelvar-console.exe under wine with two hosts, the preferred one dead (no
# server on its port): the update comes whole from the second, and the log
# names the dead host as set aside, once.
#   console_hosts.sh CONSOLE_EXE RELEASE_DIR WORK_DIR
# Run through `server_fixture.sh run`, which gives the live host and the CA.
set -euo pipefail
console=$1 release=$2 work=$3
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

game=$work/game
rm -rf "$work"
mkdir -p "$game"
out=$work/out.txt
dead=localhost:1

capture "$out" wine "$console" --game-dir "$(win_path "$game")" --host "$dead" --host "$QUELVAR_TEST_HOST" \
  --ca-file "$QUELVAR_TEST_CA_WIN" --script update
expect_status 0 "update with the preferred host dead" "$out"
expect_lines "$out" \
  "addLog('⟳ Conectando a $dead...', 'highlight')" \
  "addLog('  ⚠ Servidor $dead apartado: no se pudo conectar', 'warn')" \
  "addLog('  3 archivos en la lista de parches', 'info')" \
  "setStatus('✓ Actualización completa', 'ok')"
[ "$(grep -c 'apartado' "$out")" = 1 ] || fail "the dead host is not named once:
$(cat "$out")"
for name in Brenmark.exe data/plain.bin "data/Begoña_árbol.txt" version.dat; do
  same_bytes "$release/$name" "$game/$name"
done
echo "console update under wine with the preferred host dead: ok"
