#!/usr/bin/env bash
# quelvar-console.exe under wine brings a game folder whose path holds
# non-ASCII letters and blanks in step with the reference server: a file
# missing, one damaged, one with a non-ASCII name; then `check` finds it whole.
#   console_update.sh CONSOLE_EXE RELEASE_DIR WORK_DIR
# Run through `server_fixture.sh run`, which gives the host and the CA.
set -euo pipefail
console=$1 release=$2 work=$3
# wine decodes the arguments by the locale.
export LC_ALL=C.UTF-8

game="$work/Juegos Ñandú/Osmira Vaeloria"
rm -rf "$work"
mkdir -p "$game/data"
cp "$release/Brenmark.exe" "$game/"
printf 'damaged' >"$game/data/plain.bin"
win_game="Z:${game//\//\\}"

run() { wine "$console" --game-dir "$win_game" --host "$QUELVAR_TEST_HOST" --ca-file "$QUELVAR_TEST_CA_WIN" "$@"; }

run update || { echo "update exited $?" >&2; exit 1; }
for name in Brenmark.exe data/plain.bin "data/Begoña_árbol.txt"; do
  cmp "$release/$name" "$game/$name" || { echo "not in step: $name" >&2; exit 1; }
done
run check || { echo "check exited $?" >&2; exit 1; }
