#!/usr/bin/env bash
# What the page may do in the window on the stand-in runtime: its files come
# from the launcher's resources (404 for any other address under its origin
# and for a request the launcher cannot answer; nothing from the network);
# a foreign address is never navigated to, in the page or a frame, and no
# new window opens; a message from another document is no page call; a
# renderer that crashes is reloaded and the page keeps working; the window
# is dragged and minimized as the page asks, outside the runtime's event
# handlers; without the accelerator-key setting, reload, print and the
# developer tools' keys are refused.
#   page_guard.sh STANDIN_DLL MESSAGE_BOXES_EXE QUELVAR_EXE UI_DIR WORK_DIR
set -euo pipefail
standin=$1 boxes=$2 launcher=$3 ui=$4 work=$5
here=$(dirname "$0")
# shellcheck source=../lib.sh
. "$here/../lib.sh"
# shellcheck source=webview2_lib.sh
. "$here/webview2_lib.sh"
start_window_tests hkcu_state 120.0.2210.91

run_window "$launcher" <<EOF_SCENARIO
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

# A runtime without the accelerator-key setting (before Settings3).
run_window "$launcher" <<'EOF_SCENARIO'
settings_level 2
key 116
key ctrl+82
key ctrl+80
key 123
key ctrl+67
message {"id":0,"op":"close_window","args":[]}
EOF_SCENARIO
expect_status 0 "the window without the accelerator-key setting" "$out"
expect_no_line_with "$record" "Settings.put_AreBrowserAcceleratorKeysEnabled"
line_of '^Controller.add_AcceleratorKeyPressed$' >/dev/null
# F5, Ctrl+R, Ctrl+P and F12 refused; Ctrl+C left to the page.
expect_lines "$record" "page: key 116 handled=1" "page: key ctrl+82 handled=1" "page: key ctrl+80 handled=1" \
  "page: key 123 handled=1" "page: key ctrl+67 handled=0"

echo "the page's files, refused navigations and windows, renderer crash, browser keys: ok"
