# shellcheck shell=bash disable=SC2034,SC2154
# Shared by the shell tests of the reference server and its edge cache.
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }
md5_of() { md5sum <"$1" | cut -c1-32; }
b64() { printf '%s' "$1" | base64 -w0; }
# A port nothing listens on right now (the kernel's pick).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
value() { sed -n "s/^$1=//p"; }
# fetch URL [curl options...]: the headers into $work/headers, the body
# (decoded when gzip-coded) into $work/body; prints the status.
fetch() {
  local url=$1
  shift
  curl -sS --cacert "$ca_file" --compressed -D "$work/headers" -o "$work/body" -w '%{http_code}' "$@" "$url"
}
header() { tr -d '\r' <"$work/headers" | sed -n "s/^$1: //Ip" | tail -n 1; }
