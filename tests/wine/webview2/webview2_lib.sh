# shellcheck shell=bash
# Helpers for the tests that run the launcher window on the stand-in WebView2
# runtime under wine. Sourced after tests/wine/lib.sh; the caller sets
# -euo pipefail and, before calling `start_window_tests`:
#   standin   the stand-in's EmbeddedBrowserWebView.dll
#   boxes     webview2_message_boxes.exe, which answers the message boxes
#   work      a folder of the test's own (emptied here)
# The prefix is the one of scripts/wine_ctest.sh (WINEPREFIX), whose null
# display driver lets windows exist without a display.

# The runtime's client id in EdgeUpdate.
readonly CLIENT_ID='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
readonly MISSING_RUNTIME='quelvar: No se puede mostrar el lanzador porque falta el componente "Microsoft Edge WebView2 Runtime".'
readonly PAGE_ORIGIN='https://quelvar.example/'

# A fresh $work, the runtime registered as `register WHERE VERSION` does,
# and the message boxes answered until the script ends, when the runtime's
# registration goes.
start_window_tests() {
  rm -rf "$work"
  mkdir -p "$work"
  boxes_log=$work/message_boxes.txt
  touch "$boxes_log"
  wine "$boxes" "Osmira Vaeloria" "$(win_path "$boxes_log")" "$(win_path "$work/stop")" &
  boxes_pid=$!
  trap end_window_tests EXIT
  register "$@"
}

end_window_tests() {
  touch "$work/stop"
  wait "$boxes_pid" || true
  register none
  if [ -n "${log_pixels_before:-}" ]; then set_log_pixels "$log_pixels_before"; fi
}

# The display's DPI for the windows started from here on: wine 8 reads
# HKCU\Control Panel\Desktop\LogPixels at each start. It belongs to the
# prefix, so the value found is put back when the script ends.
#   set_log_pixels DPI
set_log_pixels() {
  local key='HKCU\Control Panel\Desktop'
  if [ -z "${log_pixels_before:-}" ]; then
    log_pixels_before=$(wine reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' |
      awk '$1 == "LogPixels" { print $3 }' || true)
    log_pixels_before=$((${log_pixels_before:-96}))
  fi
  wine reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 || fail "could not set LogPixels to $1"
}

# Registers the stand-in as the one installed runtime, as EdgeUpdate would:
#   register WHERE VERSION
# WHERE: hklm_state / hkcu_state (the client state's EBWebView folder, here
# in the test's folder), hklm_pv / hkcu_pv (the older "pv" version, the DLL
# below Program Files (x86) or %LOCALAPPDATA%), none. EdgeUpdate writes the
# machine's keys in the 32-bit view: Wow6432Node in a 64-bit prefix.
register() {
  local where=$1 version=${2:-} drive=$WINEPREFIX/drive_c folder value key
  local machine="HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\EdgeUpdate"
  local user="HKEY_CURRENT_USER\\Software\\Microsoft\\EdgeUpdate"
  # Every earlier registration and copy goes first.
  rm -rf "$drive/Program Files (x86)/Microsoft/EdgeWebView" "$drive/users/${USER:-$(id -un)}/AppData/Local/Microsoft/EdgeWebView" \
    "$work/runtime"
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[-%s]\r\n\r\n[-%s]\r\n\r\n' "$machine" "$user"
    case $where in
      hklm_state | hkcu_state)
        folder=$work/runtime/$version
        value=$(win_path "$folder")
        key=$machine
        [ "$where" = hkcu_state ] && key=$user
        printf '[%s\\ClientState\\%s]\r\n"EBWebView"="%s"\r\n' "$key" "$CLIENT_ID" "${value//\\/\\\\}"
        ;;
      hklm_pv)
        folder="$drive/Program Files (x86)/Microsoft/EdgeWebView/Application/$version"
        printf '[%s\\Clients\\%s]\r\n"pv"="%s"\r\n' "$machine" "$CLIENT_ID" "$version"
        ;;
      hkcu_pv)
        folder="$drive/users/${USER:-$(id -un)}/AppData/Local/Microsoft/EdgeWebView/Application/$version"
        printf '[%s\\Clients\\%s]\r\n"pv"="%s"\r\n' "$user" "$CLIENT_ID" "$version"
        ;;
      none) ;;
      *) fail "register: unknown place $where" ;;
    esac
  } >"$work/runtime.reg"
  if [ -n "${folder:-}" ]; then
    mkdir -p "$folder/EBWebView/x64"
    cp "$standin" "$folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
  fi
  wine regedit /S "$(win_path "$work/runtime.reg")" || fail "regedit could not import $work/runtime.reg"
}

# Runs the launcher EXE (copied alone into $work/game, its game folder) on
# the stand-in with the scenario given on stdin (scenario.cpp), bounded in
# time. Sets $status; the record is $record, the output $out and $out.err,
# the text of each message box it showed $box (one line each). Fails when
# the launcher ran a message loop inside one of the runtime's handlers.
#   run_window EXE <<'SCENARIO' ... SCENARIO
run_window() {
  local exe=$1
  mkdir -p "$work/game"
  cp "$exe" "$work/game/"
  cat >"$work/scenario.txt"
  record=$work/record.txt
  out=$work/out.txt
  rm -f "$record"
  local boxes_before
  boxes_before=$(wc -l <"$boxes_log")
  status=0
  QUELVAR_STANDIN_SCENARIO=$(win_path "$work/scenario.txt") QUELVAR_STANDIN_RECORD=$(win_path "$record") \
    timeout 30 wine "$work/game/$(basename "$exe")" >"$out" 2>"$out.err" || status=$?
  [ "$status" != 124 ] || fail "the launcher did not end within 30 s; record:
$(cat "$record" 2>/dev/null)"
  touch "$record"
  # The window's stderr is a text-mode stream: its lines end in CR LF.
  sed -i 's/\r$//' "$out" "$out.err"
  box=$(tail -n +"$((boxes_before + 1))" "$boxes_log")
  # Whatever the scenario, the launcher never runs a message loop inside the runtime's handlers.
  expect_no_line_with "$record" "page: message loop inside"
}

# The line number of the first record line matching the extended regular
# expression, or fails.
line_of() {
  local number
  number=$(grep -nE -m1 -- "$1" "$record" | cut -d: -f1)
  [ -n "$number" ] || fail "no record line matching '$1':
$(cat "$record")"
  echo "$number"
}

# The first line matching A comes before the first one matching B.
expect_before() {
  local a b
  a=$(line_of "$1")
  b=$(line_of "$2")
  [ "$a" -lt "$b" ] || fail "'$1' (line $a) is not before '$2' (line $b):
$(cat "$record")"
}

# The launcher told the player that the page cannot be shown (a message box
# with the text, also on stderr), and ended with 1.
expect_missing_runtime() {
  expect_status 1 "$1" "$out"
  grep -qxF -- "$MISSING_RUNTIME" "$out.err" || fail "$1: no missing-runtime message; stderr:
$(cat "$out.err")"
  [[ $box == "${MISSING_RUNTIME#quelvar: }\\n\\nInstálelo desde "* ]] && [ "$(wc -l <<<"$box")" = 1 ] ||
    fail "$1: the message boxes shown: '$box'"
}
