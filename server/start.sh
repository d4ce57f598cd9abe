#!/usr/bin/env bash
# Starts the reference patch server: nginx with njs on 127.0.0.1:PORT, TLS
# from a throw-away CA, serving RELEASE_DIR (see README.md).
#
#   server/start.sh RELEASE_DIR PORT [STATE_DIR]
#
# STATE_DIR (created when missing; a new temporary folder when not given)
# holds the CA, the certificate, nginx's configuration, pid file and logs.
# A CA left in STATE_DIR by an earlier start is reused while it stays valid.
# Nothing outside it is written. On success stdout has exactly these lines:
#   state_dir=<folder>
#   ca_file=<PEM file of the CA to trust>
#   pid_file=<nginx's pid file>
#   url=https://127.0.0.1:PORT/patch/mainupdate/
# Everything else goes to stderr. Exit status 0 when nginx listens.
#
# QUELVAR_PLAIN_PORT, when set, makes nginx also answer plain HTTP on
# 127.0.0.1:QUELVAR_PLAIN_PORT, for an edge cache that cannot speak HTTPS
# to the origin (server/edge/); stdout then has a fifth line
#   plain=127.0.0.1:QUELVAR_PLAIN_PORT
#
# QUELVAR_CERT_SAN overrides the certificate's subjectAltName
# (default "IP:127.0.0.1,DNS:localhost"); tests use it for host-name checks.
# NJS_MODULE overrides the path of ngx_http_js_module.so.
set -euo pipefail

usage() { echo "usage: $0 RELEASE_DIR PORT [STATE_DIR]" >&2; exit 2; }
[ $# -ge 2 ] && [ $# -le 3 ] || usage
release=$1
port=$2
[[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || { echo "bad port: $port" >&2; exit 2; }
[ -d "$release" ] || { echo "not a folder: $release" >&2; exit 2; }
release=$(cd "$release" && pwd -P)

if [ $# -eq 3 ]; then
  mkdir -p "$3"
  state=$(cd "$3" && pwd -P)
else
  state=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-server.XXXXXX")
fi
# The configuration names STATE_DIR literally; the release goes through a
# link in it, so its name may hold anything.
case $state in
  *[\"\\\$\;{}\ \']* | *$'\n'*) echo "STATE_DIR must not contain quotes, \\, \$, ;, braces or blanks: $state" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
module=${NJS_MODULE:-/usr/lib/nginx/modules/ngx_http_js_module.so}
[ -f "$module" ] || { echo "njs module not found: $module (install libnginx-mod-http-js)" >&2; exit 1; }
san=${QUELVAR_CERT_SAN:-IP:127.0.0.1,DNS:localhost}
plain_port=${QUELVAR_PLAIN_PORT:-}
plain_option=()
if [ -n "$plain_port" ]; then
  [[ $plain_port =~ ^[0-9]+$ ]] && [ "$plain_port" -ge 1 ] && [ "$plain_port" -le 65535 ] ||
    { echo "bad QUELVAR_PLAIN_PORT: $plain_port" >&2; exit 2; }
  plain_option=(--plain-listen "127.0.0.1:$plain_port")
fi

mkdir -p "$state/tmp"
chmod 700 "$state"
ln -sfn "$release" "$state/release"
cp "$here/patch.js" "$state/patch.js"

# Throw-away CA (kept in STATE_DIR while valid) and a server certificate.
# shellcheck source=certificate.sh
. "$here/certificate.sh"
make_certificate "$state" "$state" "$san"

user_line=""
if [ "$(id -u)" -eq 0 ]; then
  # As root nginx would hand its workers to "nobody"; stay the current user.
  user_line="user $(id -un) $(id -gn);"
fi

# The local frame around the block that README.md documents: everything in
# STATE_DIR, workers as the current user.
{
  [ -z "$user_line" ] || echo "$user_line"
  cat <<CONF
daemon on;
worker_processes auto;
pid $state/nginx.pid;
error_log $state/error.log warn;
load_module $module;

events {
    worker_connections 1024;
}

http {
    access_log $state/access.log;
    client_body_temp_path $state/tmp/body;
    proxy_temp_path $state/tmp/proxy;
    fastcgi_temp_path $state/tmp/fastcgi;
    uwsgi_temp_path $state/tmp/uwsgi;
    scgi_temp_path $state/tmp/scgi;

CONF
  "$here/render-config.sh" --js-path "$state" --release "$state/release" --listen "127.0.0.1:$port" \
    --server-name localhost --cert "$state/server.crt" --key "$state/server.key" "${plain_option[@]}" | sed 's/^./    &/'
  echo "}"
} >"$state/nginx.conf"

rm -f "$state/nginx.pid"
if ! nginx -p "$state" -c "$state/nginx.conf" -e "$state/error.log" >/dev/null 2>>"$state/error.log"; then
  echo "nginx did not start:" >&2
  tail -n 5 "$state/error.log" >&2
  exit 1
fi
# The master writes its pid file just after it detaches.
for _ in $(seq 100); do
  [ -s "$state/nginx.pid" ] && break
  sleep 0.05
done
[ -s "$state/nginx.pid" ] || { echo "nginx wrote no pid file" >&2; exit 1; }

echo "state_dir=$state"
echo "ca_file=$state/ca.pem"
echo "pid_file=$state/nginx.pid"
echo "url=https://127.0.0.1:$port/patch/mainupdate/"
[ -z "$plain_port" ] || echo "plain=127.0.0.1:$plain_port"
