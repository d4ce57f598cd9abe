#!/usr/bin/env bash
# Neither Windows program loads a DLL that lies beside it under a system
# DLL's name. DLLs named like the system's (tests/wine/planted_dll.cpp) are
# planted in a game folder beside quelvar.exe and quelvar-console.exe, wine
# is told to prefer such a file to its own (as Windows does for a DLL that is
# no KnownDLL), and the programs do what loads system DLLs: the console's
# `spec` (the screen and the adapters through dxgi) and
# `check` (winhttp, crypt32, bcrypt and what they load), pinned to the test
# CA and on the prefix's own trust store (where crypt32 is winhttp's own
# load, not the launcher's), and the window (no
# WebView2 runtime under wine: its message and exit status 1; BOXES_EXE
# presses OK on the message box). Loaded, a planted DLL leaves a .loaded file
# beside itself.
#   planted_dlls.sh CONSOLE_EXE WINDOW_EXE PLANTED_DLL_DIR BOXES_EXE WORK_DIR
# Run through `server_fixture.sh run`, which gives the host and the CA.
set -euo pipefail
console=$1 window=$2 planted=$3 boxes=$4 work=$5
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

game="$work/Osmira Vaeloria"
rm -rf "$work"
mkdir -p "$game"
cp "$console" "$game/quelvar-console.exe"
cp "$window" "$game/quelvar.exe"
names=()
for dll in "$planted"/*.dll; do
  cp "$dll" "$game/"
  names+=("$(basename "$dll" .dll)")
done
[ ${#names[@]} -ge 8 ] || fail "only ${#names[@]} planted DLLs in $planted"
out=$work/out.txt

# Checked after each run, before its status: a planted DLL may well make the
# program fail.
no_marks() {
  local loaded
  loaded=$(find "$game" -maxdepth 1 -name '*.loaded' -printf '%f ')
  [ -z "$loaded" ] || fail "$1 loaded DLLs planted in the game folder: $loaded"
}

WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}$(IFS=,; echo "${names[*]}")=n,b"
export WINEDLLOVERRIDES

# The planted DLLs work: one loaded on purpose, by its full path, leaves its
# mark.
wine rundll32 "$(win_path "$game/dxgi.dll"),none" >/dev/null 2>&1 || true
[ -e "$game/dxgi.dll.loaded" ] || fail "a planted DLL loaded on purpose left no mark"
rm "$game/dxgi.dll.loaded"

# With wine's WMI provider off, wmic lists no adapter and the console asks
# DXGI itself.
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wbemprox=" capture "$out" wine "$game/quelvar-console.exe" spec
no_marks "quelvar-console.exe spec"
expect_status 0 spec "$out"
expect_lines "$out" '    "gpu_name": "No detectada",'

capture "$out" wine "$game/quelvar-console.exe" --host "$QUELVAR_TEST_HOST" --ca-file "$QUELVAR_TEST_CA_WIN" \
  --script check
no_marks "quelvar-console.exe check"
expect_status 0 check "$out"
expect_lines "$out" "setStatus('✓ Actualización completa', 'ok')"

# No CA pinned: the server's certificate checked against the prefix's store,
# where the wine_ca fixture put the test CA.
capture "$out" wine "$game/quelvar-console.exe" --host "$QUELVAR_TEST_HOST" --script check
no_marks "quelvar-console.exe check on the system's trust store"
expect_status 0 "check on the system's trust store" "$out"
expect_lines "$out" "setStatus('✓ Todos los archivos están al día', 'ok')"

# The prefix's null display driver shows the missing-runtime message box
# headless; nobody would press OK but the answerer. The window's stderr is a
# text stream (CR LF): not captured as the console's is.
boxes_log=$work/message_boxes.txt
touch "$boxes_log"
wine "$boxes" "Osmira Vaeloria" "$(win_path "$boxes_log")" "$(win_path "$work/stop")" &
boxes_pid=$!
status=0
timeout 60 wine "$game/quelvar.exe" >"$out" 2>"$out.err" || status=$?
touch "$work/stop"
wait "$boxes_pid" || true
no_marks "quelvar.exe"
expect_status 1 "the window without a WebView2 runtime" "$out"
expect_match "$out.err" "WebView2 Runtime"
expect_match "$boxes_log" "WebView2 Runtime"
echo "no DLL from the game folder (${names[*]}): ok"
