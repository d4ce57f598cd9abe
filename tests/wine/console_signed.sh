#!/usr/bin/env bash
# quelvar-console.exe under wine with a release key: a signed release is
# accepted and updated, and its newest statement recorded in the prefix's
# LocalAppData\Quelvar; a tampered list, an unsigned release, an older
# signed release than the one accepted and an expired one are each refused
# (exit 1, PLAY disabled, nothing downloaded).
#   console_signed.sh CONSOLE_EXE QUELVAR_PATCH RELEASE_DIR WORK_DIR
# Run through `server_fixture.sh run` of a server that serves RELEASE_DIR.
set -euo pipefail
console=$1 tool=$2 release=$3 work=$4
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

rm -rf "$work"
mkdir -p "$work"
find "$release" -mindepth 1 -delete
printf 'stand-in client\n' >"$release/Brenmark.exe"
mkdir -p "$release/data"
printf 'plain content\n' >"$release/data/plain.bin"
"$tool" keygen "$work/release.key" >/dev/null
publish() { "$tool" publish "$release" --version 1.00 --key "$work/release.key" "$@"; }
key=$(publish | sed -n 's/^RELEASE_PUBLIC_KEY=//p')
[ -n "$key" ] || fail "publish --key printed no RELEASE_PUBLIC_KEY"

# The launcher's record lives in the prefix's LocalAppData, never in the game folder.
local_app_data=$(wine cmd /c echo '%LOCALAPPDATA%' | tr -d '\r')
state=$(winepath -u "$local_app_data\\Quelvar")
rm -rf "$state"

out=$work/out.txt
play_enabled="document.getElementById('btn-play').disabled = false"
run() {
  local game=$1
  shift
  capture "$out" wine "$console" --game-dir "$(win_path "$game")" --host "$QUELVAR_TEST_HOST" \
    --ca-file "$QUELVAR_TEST_CA_WIN" --release-key "$key" --script "$@"
}
refused() {
  local what=$1 game=$2 message=$3
  run "$game" check
  expect_status 1 "$what" "$out"
  expect_match "$out" "^addLog\\('✗ Error: $message"
  expect_no_line_with "$out" "$play_enabled"
}
fresh_game() {
  rm -rf "$1"
  mkdir -p "$1"
}

game="$work/Juegos Ñandú/aceptado"
fresh_game "$game"
run "$game" update
expect_status 0 "signed release" "$out"
expect_lines "$out" "setStatus('✓ Actualización completa', 'ok')" "$play_enabled"
same_bytes "$release/data/plain.bin" "$game/data/plain.bin"
[ "$(find "$state" -name 'release-*.sig' | wc -l)" = 1 ] || fail "no record of the accepted release in $state"
[ -z "$(find "$game" -name '*.sig')" ] || fail "a statement in the game folder"

other="$work/Juegos Ñandú/otro"
cp "$release/UpdateList.dat" "$work/UpdateList.dat"
printf 'Test_mainfold\\evil.dll 4 00000000\r\n' >>"$release/UpdateList.dat"
fresh_game "$other"
refused "tampered list" "$other" "La lista de parches no coincide con la publicación firmada"
cp "$work/UpdateList.dat" "$release/UpdateList.dat"

rm "$release/UpdateList.sig"
refused "unsigned release" "$other" "Publicación sin firmar: HTTP 404"

publish --published 2020-01-01T00:00:00Z --expires 2020-02-01T00:00:00Z >/dev/null
refused "expired release" "$other" "Publicación caducada el 2020-02-01T00:00:00Z"
for name in Brenmark.exe data version.dat; do
  [ ! -e "$other/$name" ] || fail "$name written for a refused release"
done

# Signed a day before the one accepted in $game: a rollback.
printf 'damaged' >"$game/data/plain.bin"
publish --published "$(date -u -d '1 day ago' +%Y-%m-%dT%H:%M:%SZ)" >/dev/null
refused "older release" "$game" "Publicación antigua rechazada"
[ "$(cat "$game/data/plain.bin")" = damaged ] || fail "a file downloaded for an older release"
echo "signed releases under wine: ok"
