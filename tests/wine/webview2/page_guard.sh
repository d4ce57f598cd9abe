#!/usr/bin/env bash
# What the page may do in the window on the stand-in runtime: its files come
# from the launcher's resources (404 for any other address under its origin
# and for a request the launcher cannot answer; nothing from the network);
# a foreign address is never navigated to, in the page or a frame, and no
# new window opens; a message from another document is no page call; a
# renderer that crashes is reloaded and the page keeps working; the window
# is dragged and minimized as the page asks, outside the runtime's event
# handlers; without the accelerator-key setting, reload, print and the
# developer tools' keys are refused. At 144 DPI the window and the page are
# scaled, and follow a move to a monitor of another scale; a second start
# for the same game folder brings the first window forward and ends; the
# console's screen size is physical.
#   page_guard.sh STANDIN_DLL MESSAGE_BOXES_EXE QUELVAR_EXE CONSOLE_EXE UI_DIR WORK_DIR
set -euo pipefail
standin=$1 boxes=$2 launcher=$3 console=$4 ui=$5 work=$6
here=$(dirname "$0")
# shellcheck source=../lib.sh
. "$here/../lib.sh"
# shellcheck source=webview2_lib.sh
. "$here/webview2_lib.sh"
start_window_tests hkcu_state 120.0.2210.91

run_window "$launcher" <<EOF_SCENARIO
controller_level 2
resource ${PAGE_ORIGIN}index.html
resource ${PAGE_ORIGIN}img/emblem.svg
resource ${PAGE_ORIGIN}missing.html
navigate https://evil.example/
navigate http://quelvar.example/index.html
frame_navigate https://evil.example/frame.html
new_window https://evil.example/
new_window ${PAGE_ORIGIN}index.html
message_from https://evil.example/ {"id":7,"op":"close_window","args":[]}
crash renderer
call WebView.Reload|WebView.Navigate
message {"id":0,"op":"get_rendering_mode","args":[]}
script __quelvarAnswer(0, true
message {"drag":{"x":10,"y":10,"regions":[{"x":0,"y":0,"width":960,"height":40}]}}
message {"drag":{"x":500,"y":300,"regions":[{"x":0,"y":0,"width":960,"height":40}]}}
message {"id":1,"op":"minimize_window","args":[]}
script __quelvarAnswer(1, true
fail_now Environment.CreateWebResourceResponse
resource ${PAGE_ORIGIN}index.html?again
message {"id":2,"op":"close_window","args":[]}
EOF_SCENARIO
expect_status 0 "the window closed by the page" "$out"
expect_no_line_with "$record" "page: timeout"
expect_no_line_with "$record" "-> network"
# A message from any other document than the page is not a page call.
expect_no_line_with "$record" "__quelvarAnswer(7,"
expect_lines "$record" \
  "page: resource ${PAGE_ORIGIN}index.html -> 200 size=$(stat -c %s "$ui/index.html") Content-Type: text/html" \
  "page: resource ${PAGE_ORIGIN}img/emblem.svg -> 200 size=$(stat -c %s "$ui/img/emblem.svg") Content-Type: image/svg+xml" \
  "page: resource ${PAGE_ORIGIN}missing.html -> 404 size=0" \
  "page: resource ${PAGE_ORIGIN}index.html?again -> 404 size=0" \
  "page: navigate https://evil.example/ cancelled" \
  "page: navigate http://quelvar.example/index.html cancelled" \
  "page: frame_navigate https://evil.example/frame.html cancelled" \
  "page: new_window https://evil.example/ handled=1" \
  "page: new_window ${PAGE_ORIGIN}index.html handled=1" \
  "page: scenario done"
# A press in a drag region moves the window once the message's handler has
# returned, never from inside it; one outside does nothing.
[ "$(grep -c '^page: window drag' "$record")" = 1 ] && grep -qx 'page: window drag after the handler' "$record" ||
  fail "the drags: $(grep '^page: window drag' "$record")"
expect_lines "$record" "page: window minimized"
# The crashed page is loaded again, and answers afterwards.
expect_before '^page: crash renderer$' '^page: seen call WebView.(Reload|Navigate)$'
crash=$(line_of '^page: crash renderer$')
tail -n +"$crash" "$record" | grep -qxF "page: load ${PAGE_ORIGIN}index.html -> 200 loaded" ||
  fail "no page load after the renderer crash:
$(cat "$record")"
# A runtime before ICoreWebView2Controller3 keeps its own page scale.
expect_no_line_with "$record" "RasterizationScale"
expect_no_line_with "$record" "ShouldDetectMonitorScaleChanges"

# A runtime without the accelerator-key setting (before Settings3), on a
# display at 150 %, moved to one at 200 %; minimized, then started again.
set_log_pixels 144
run_window "$launcher" <<'EOF_SCENARIO'
settings_level 2
key 116
key ctrl+82
key ctrl+80
key 123
key ctrl+67
dpi 192 1920 1240
message {"id":0,"op":"minimize_window","args":[]}
script __quelvarAnswer(0, true
second_start
message {"id":1,"op":"close_window","args":[]}
EOF_SCENARIO
expect_status 0 "the window without the accelerator-key setting" "$out"
# 960 x 620 device-independent pixels at 144 DPI, the page at 1.5 and its
# bounds the client area; the monitor's own scale detection off.
expect_before '^Controller.put_ShouldDetectMonitorScaleChanges 0$' '^Controller.put_IsVisible 1$'
expect_before '^Controller.put_RasterizationScale 1.50$' '^Controller.put_IsVisible 1$'
expect_before '^Controller.put_Bounds 1440x930 client=1440x930$' '^page: dpi 192 1920 1240$'
# WM_DPICHANGED: the suggested rectangle taken, the bounds and the scale follow.
expect_before '^page: dpi 192 1920 1240$' '^Controller.put_RasterizationScale 2.00$'
expect_before '^page: dpi 192 1920 1240$' '^Controller.put_Bounds 1920x1240 client=1920x1240$'
! grep '^Controller.put_Bounds' "$record" | grep -vqxE 'Controller.put_Bounds (1440x930 client=1440x930|1920x1240 client=1920x1240)' ||
  fail "bounds that are not the client area: $(grep '^Controller.put_Bounds' "$record")"
# The second start for the same folder ended at once with 0, never made a
# window of its own, and brought the minimized first one back to the front.
expect_lines "$record" "page: window minimized" "page: second start status=0 shown=1 front=1"
[ ! -s "$record.second" ] || fail "the second start loaded the runtime:
$(cat "$record.second")"
expect_no_line_with "$record" "Settings.put_AreBrowserAcceleratorKeysEnabled"
line_of '^Controller.add_AcceleratorKeyPressed$' >/dev/null
# F5, Ctrl+R, Ctrl+P and F12 refused; Ctrl+C left to the page.
expect_lines "$record" "page: key 116 handled=1" "page: key ctrl+82 handled=1" "page: key ctrl+80 handled=1" \
  "page: key 123 handled=1" "page: key ctrl+67 handled=0"

# The console's screen size at 144 DPI: physical pixels (the null driver's 1024 x 768).
status=0
wine "$console" --game-dir "$(win_path "$work/game")" --script spec >"$out" 2>&1 || status=$?
expect_status 0 "spec at 144 DPI" "$out"
grep -qF '"screen_w":1024,"screen_h":768,' "$out" || fail "spec at 144 DPI printed: $(cat "$out")"

echo "the page's files, refused navigations and windows, renderer crash, browser keys, display scale, second start: ok"
