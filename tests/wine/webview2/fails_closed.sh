#!/usr/bin/env bash
# The window fails closed: when any call the lock-down rests on fails, or the
# browser process goes, or the first page does not load (its renderer gone
# while it loads, too), the player is told that the page cannot be shown and
# the launcher ends with 1 — never a page with the lock off. A call made
# while setting up fails before the page address is ever navigated to.
#   fails_closed.sh STANDIN_DLL MESSAGE_BOXES_EXE QUELVAR_EXE WORK_DIR
set -euo pipefail
standin=$1 boxes=$2 launcher=$3 work=$4
here=$(dirname "$0")
# shellcheck source=../lib.sh
. "$here/../lib.sh"
# shellcheck source=webview2_lib.sh
. "$here/webview2_lib.sh"
start_window_tests hklm_pv 120.0.2210.91

# The scenario (lines joined with ';'), and whether the failure comes
# before the page is navigated to.
cases=(
  "fail CreateWebViewEnvironmentWithOptionsInternal|before"
  "fail Environment.CreateCoreWebView2Controller|before"
  "fail Controller.get_CoreWebView2|before"
  "fail WebView.get_Settings|before"
  "fail Settings.put_AreDevToolsEnabled|before"
  "fail Settings.put_AreDefaultContextMenusEnabled|before"
  "fail Settings.put_IsZoomControlEnabled|before"
  "fail Settings.put_IsStatusBarEnabled|before"
  "fail Settings.put_AreHostObjectsAllowed|before"
  "fail Settings.put_IsWebMessageEnabled|before"
  "fail Settings.put_AreBrowserAcceleratorKeysEnabled|before"
  "settings_level 2;fail Controller.add_AcceleratorKeyPressed|before"
  "fail Settings.put_IsPinchZoomEnabled|before"
  "fail WebView.add_NavigationStarting|before"
  "fail WebView.add_FrameNavigationStarting|before"
  "fail WebView.add_NewWindowRequested|before"
  "fail WebView.AddWebResourceRequestedFilter|before"
  "fail WebView.add_WebResourceRequested|before"
  "fail WebView.add_WebMessageReceived|before"
  "fail WebView.add_ProcessFailed|before"
  "fail WebView.add_NavigationCompleted|before"
  "fail WebView.AddScriptToExecuteOnDocumentCreated|before"
  "fail WebView.Navigate|before"
  "fail ResourceArgs.put_Response|after"
  "fail ResourceArgs.get_Request|after"
  "fail Request.get_Uri|after"
  "fail NavigationStartingArgs.put_Cancel;navigate https://evil.example/|after"
  "fail NewWindowArgs.put_Handled;new_window https://evil.example/|after"
  "fail_first_navigation|after"
  "crash_first_load|after"
  "crash browser|after"
)
for c in "${cases[@]}"; do
  IFS='|' read -r scenario when <<<"$c"
  run_window "$launcher" < <(tr ';' '\n' <<<"$scenario")
  expect_missing_runtime "$scenario"
  expect_no_line_with "$record" "-> network"
  # The failure came from the runtime: the call was made and failed, or the page did what it says.
  case $scenario in
    *"fail "*) name=${scenario#*fail } && line_of "^${name%%;*}( .*)? -> E_FAIL\$" >/dev/null ;;
    fail_first_navigation) line_of "^page: load ${PAGE_ORIGIN}index.html -> 200 failed\$" >/dev/null ;;
    crash_first_load) line_of "^page: crash renderer while loading ${PAGE_ORIGIN}index.html\$" >/dev/null ;;
    *) line_of "^page: ${scenario}\$" >/dev/null ;;
  esac
  if [ "$when" = before ]; then
    ! grep -qE "^WebView.Navigate [^ ]*$" "$record" || fail "$scenario: the page was navigated to:
$(cat "$record")"
  fi
done

# The runtime without the pinch-zoom setting (before Settings5) is no failure.
run_window "$launcher" <<'EOF_SCENARIO'
settings_level 4
message {"id":0,"op":"close_window","args":[]}
EOF_SCENARIO
expect_status 0 "a runtime without the pinch-zoom setting" "$out"

echo "the window fails closed on each lock-down call: ok"
