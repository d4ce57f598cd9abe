#!/usr/bin/env bash
# The launcher finds the WebView2 runtime where EdgeUpdate records it: the
# client state's EBWebView folder, machine-wide or per user, else the older
# "pv" version below the usual install folders; a runtime older than
# 86.0.616.0, or none, is the missing runtime (message, exit 1).
#   runtime_lookup.sh STANDIN_DLL MESSAGE_BOXES_EXE QUELVAR_EXE WORK_DIR
set -euo pipefail
standin=$1 boxes=$2 launcher=$3 work=$4
here=$(dirname "$0")
# shellcheck source=../lib.sh
. "$here/../lib.sh"
# shellcheck source=webview2_lib.sh
. "$here/webview2_lib.sh"
start_window_tests none

# where, version, found or missing
cases=(
  "hklm_state 120.0.2210.91 found"
  "hkcu_state 120.0.2210.91 found"
  "hklm_pv 120.0.2210.91 found"
  "hkcu_pv 120.0.2210.91 found"
  "hkcu_state 86.0.616.0 found"
  "hklm_state 86.0.615.99 missing"
  "hkcu_pv 85.0.564.40 missing"
  "none - missing"
)
for c in "${cases[@]}"; do
  read -r where version expected <<<"$c"
  register "$where" "$version"
  run_window "$launcher" <<<'message {"id":0,"op":"close_window","args":[]}'
  if [ "$expected" = found ]; then
    expect_status 0 "runtime $version in $where" "$out"
    line_of '^CreateWebViewEnvironmentWithOptionsInternal ' >/dev/null
  else
    expect_missing_runtime "runtime $version in $where"
    [ ! -s "$record" ] || fail "runtime $version in $where was loaded:
$(cat "$record")"
  fi
done

echo "the runtime found through the registry, older ones refused: ok"
