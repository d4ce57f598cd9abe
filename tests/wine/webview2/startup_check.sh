#!/usr/bin/env bash
# The launcher window on the stand-in runtime, from its creation to `close`:
# the environment with its profile under %LOCALAPPDATA%\Quelvar, every
# setting of the lock-down applied and the bridge script in place before
# the page address is navigated to; then the page's init_launcher runs the
# real start-up check against the reference server, whose call-outs reach
# the page through ExecuteScript in order, and close_window ends it with 0.
#   startup_check.sh STANDIN_DLL MESSAGE_BOXES_EXE LAUNCHER_EXE RELEASE_DIR WORK_DIR
# Run through `server_fixture.sh run`, which gives the host and the CA.
set -euo pipefail
standin=$1 boxes=$2 launcher=$3 release=$4 work=$5
here=$(dirname "$0")
# shellcheck source=../lib.sh
. "$here/../lib.sh"
# shellcheck source=webview2_lib.sh
. "$here/webview2_lib.sh"
start_window_tests hklm_state 120.0.2210.91
set_log_pixels 96

# The runtime's own variables, which would override the launcher's choices
# (another browser, profile or arguments, a debugger), count for nothing.
export WEBVIEW2_BROWSER_EXECUTABLE_FOLDER='C:\other' WEBVIEW2_USER_DATA_FOLDER='C:\other'
export WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--remote-debugging-port=9222 WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1
export WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER=true WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER=x
run_window "$launcher" <<EOF_SCENARIO
message {"id":0,"op":"init_launcher","args":[]}
script addLog('◉ Conectando a $QUELVAR_TEST_HOST...', 'highlight')
script setStatus('Conectando al servidor...', 'working')
script addLog('  3 archivos en la lista de parches', 'info')
script addLog('⟳ Iniciando descarga automática...', 'highlight')
script setStatus('✓ Actualización completa', 'ok')
script document.getElementById('btn-play').disabled = false
message {"id":1,"op":"close_window","args":[]}
EOF_SCENARIO
expect_status 0 "the window closed by the page" "$out"
expect_no_line_with "$record" "page: timeout"
line_of '^page: scenario done$' >/dev/null
line_of '^Controller.Close$' >/dev/null
line_of '^WebView.ExecuteScript .*__quelvarAnswer\(0, true' >/dev/null
# At 96 DPI: 960 x 620 pixels, the web view over the whole client area, the
# page at scale 1 whatever the text scale, set before the view shows.
line_of '^Controller.put_Bounds 960x620 client=960x620$' >/dev/null
! grep '^Controller.put_Bounds' "$record" | grep -vqx 'Controller.put_Bounds 960x620 client=960x620' ||
  fail "bounds other than 960 x 620: $(grep '^Controller.put_Bounds' "$record")"
expect_before '^Controller.put_ShouldDetectMonitorScaleChanges 0$' '^Controller.put_IsVisible 1$'
expect_before '^Controller.put_RasterizationScale 1.00$' '^Controller.put_IsVisible 1$'

for name in BROWSER_EXECUTABLE_FOLDER USER_DATA_FOLDER ADDITIONAL_BROWSER_ARGUMENTS RELEASE_CHANNEL_PREFERENCE \
  WAIT_FOR_SCRIPT_DEBUGGER PIPE_FOR_SCRIPT_DEBUGGER; do
  expect_lines "$record" "environment WEBVIEW2_$name empty"
done

# The profile goes under the player's local application data, never the game folder.
line_of '^CreateWebViewEnvironmentWithOptionsInternal check=1 kind=0 data=C:\\users\\[^\\]+\\AppData\\Local\\Quelvar options=none$' >/dev/null

# Everything is in place before the page address is asked for.
page="${PAGE_ORIGIN}index.html"
navigate="^WebView.Navigate $page\$"
for before in '^Settings.put_AreDevToolsEnabled 0$' '^Settings.put_AreDefaultContextMenusEnabled 0$' \
  '^Settings.put_IsZoomControlEnabled 0$' '^Settings.put_IsStatusBarEnabled 0$' \
  '^Settings.put_AreHostObjectsAllowed 0$' '^Settings.put_IsWebMessageEnabled 1$' \
  '^Settings.put_AreBrowserAcceleratorKeysEnabled 0$' '^Settings.put_IsPinchZoomEnabled 0$' \
  '^WebView.add_NavigationStarting$' '^WebView.add_FrameNavigationStarting$' '^WebView.add_NewWindowRequested$' \
  "^WebView.AddWebResourceRequestedFilter ${PAGE_ORIGIN}\\* 0\$" '^WebView.add_WebResourceRequested$' \
  '^WebView.add_WebMessageReceived$' '^WebView.add_ProcessFailed$' '^WebView.add_NavigationCompleted$' \
  '^WebView.AddScriptToExecuteOnDocumentCreated .*window.chrome.webview.*__quelvarAnswer' \
  '^page: AddScriptToExecuteOnDocumentCreated completed$' '^Controller.MoveFocus 0$'; do
  expect_before "$before" "$navigate"
done
expect_lines "$record" "page: settings AreBrowserAcceleratorKeysEnabled=0 AreDefaultContextMenusEnabled=0 \
AreDefaultScriptDialogsEnabled=1 AreDevToolsEnabled=0 AreHostObjectsAllowed=0 IsBuiltInErrorPageEnabled=1 \
IsGeneralAutofillEnabled=1 IsPasswordAutosaveEnabled=0 IsPinchZoomEnabled=0 IsScriptEnabled=1 \
IsStatusBarEnabled=0 IsWebMessageEnabled=1 IsZoomControlEnabled=0" "page: load $page -> 200 loaded"

# The check really ran: the game folder now holds the release.
for name in Brenmark.exe data/plain.bin "data/Begoña_árbol.txt" version.dat; do
  same_bytes "$release/$name" "$work/game/$name"
done
echo "the window on the stand-in runtime: start-up check and close: ok"
