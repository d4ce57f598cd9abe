#!/usr/bin/env bash
# The nginx block in server/README.md is what server/render-config.sh prints
# for its default values, and nginx -t accepts it in a complete
# configuration (certificate and njs folder swapped for throw-away ones,
# since the documented ones do not exist here).
#   tests/server/test_nginx_config.sh SOURCE_DIR
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-nginx-config.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# The one fenced nginx block of the README, its list indentation removed.
awk '
  /^ *```nginx$/ { inside = 1; match($0, /^ */); indent = RLENGTH; blocks++; next }
  inside && /^ *```$/ { inside = 0; next }
  inside { print substr($0, indent + 1) }
  END { if (blocks != 1) { print "expected one nginx block, found " blocks > "/dev/stderr"; exit 1 } }
' "$root/server/README.md" >"$work/documented.conf" || fail "no single nginx block in server/README.md"
if ! "$root/server/render-config.sh" >"$work/rendered.conf"; then
  fail "server/render-config.sh failed"
elif ! diff -u "$work/rendered.conf" "$work/documented.conf" >&2; then
  fail "server/README.md shows another block than server/render-config.sh prints (+ README, - template)"
fi
# A bad value is refused, not written into the configuration.
if "$root/server/render-config.sh" --release '/srv/a;b' >/dev/null 2>&1; then
  fail "render-config.sh took a value with ';'"
fi

# nginx -t on the documented block as the README says to install it.
mkdir -p "$work/prefix/tmp" "$work/js"
cp "$root/server/patch.js" "$work/js/"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=patch.example.com \
  -days 1 -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || fail "openssl could not make a certificate"
sed -e "s|/etc/letsencrypt/live/patch.example.com/fullchain.pem|$work/cert.pem|" \
  -e "s|/etc/letsencrypt/live/patch.example.com/privkey.pem|$work/key.pem|" \
  -e "s|/etc/nginx/quelvar|$work/js|" "$work/documented.conf" >"$work/quelvar.conf"
module=${NJS_MODULE:-/usr/lib/nginx/modules/ngx_http_js_module.so}
cat >"$work/nginx.conf" <<CONF
load_module $module;
pid $work/prefix/nginx.pid;
error_log $work/prefix/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $work/prefix/tmp/body;
    proxy_temp_path $work/prefix/tmp/proxy;
    fastcgi_temp_path $work/prefix/tmp/fastcgi;
    uwsgi_temp_path $work/prefix/tmp/uwsgi;
    scgi_temp_path $work/prefix/tmp/scgi;
    include $work/quelvar.conf;
}
CONF
if ! nginx -t -q -p "$work/prefix" -c "$work/nginx.conf" -e "$work/prefix/error.log" >"$work/nginx-t.log" 2>&1; then
  cat "$work/nginx-t.log" >&2
  fail "nginx -t refused the documented block"
fi

[ $failed -eq 0 ] && echo "server/README.md shows the template's block; nginx -t accepts it"
exit $failed
