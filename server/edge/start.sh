#!/usr/bin/env bash
# Starts a reference edge cache on 127.0.0.1:PORT in front of an origin
# started by server/start.sh with QUELVAR_PLAIN_PORT (see server/README.md):
# hitch ends the players' TLS and hands each connection to Varnish over a
# local socket; Varnish caches and asks the origin over plain HTTP on
# loopback. Both run as the current user.
#
#   server/edge/start.sh ORIGIN PORT [STATE_DIR]
#
# ORIGIN is the origin's plain address, HOST:PORT (the "plain=" line that
# server/start.sh prints). STATE_DIR (created when missing; a new temporary
# folder when not given) holds the certificate, Varnish's configuration
# (varnish.vcl.in filled in) and working folder, pid files and the access
# log. On success stdout has exactly these lines:
#   state_dir=<folder>
#   ca_file=<PEM file of the CA to trust>
#   url=https://127.0.0.1:PORT/patch/mainupdate/
#   varnish_dir=<Varnish's working folder: varnishstat -n DIR>
#   access_log=<one line per answer: host, request, status, bytes, hit/miss>
# Everything else goes to stderr. Exit status 0 when hitch listens.
#
# QUELVAR_CA_DIR names a folder holding ca.pem and ca.key (such as the
# origin's STATE_DIR) whose CA signs the edge's certificate, so a client
# trusts the origin and every edge through one file; by default the edge
# makes a CA of its own in STATE_DIR. QUELVAR_CERT_SAN overrides the
# certificate's subjectAltName (default "IP:127.0.0.1,DNS:localhost");
# QUELVAR_EDGE_CACHE the cache's size in memory (default 256m).
set -euo pipefail

usage() { echo "usage: $0 ORIGIN_HOST:PORT PORT [STATE_DIR]" >&2; exit 2; }
[ $# -ge 2 ] && [ $# -le 3 ] || usage
origin=$1
port=$2
[[ $origin =~ ^([A-Za-z0-9.-]+):([0-9]+)$ ]] || { echo "bad origin (HOST:PORT): $origin" >&2; exit 2; }
origin_host=${BASH_REMATCH[1]}
origin_port=${BASH_REMATCH[2]}
[[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || { echo "bad port: $port" >&2; exit 2; }
if [ $# -eq 3 ]; then
  mkdir -p "$3"
  state=$(cd "$3" && pwd -P)
else
  state=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-edge.XXXXXX")
fi
case $state in
  *[\"\\\$\;{},=\ \']* | *$'\n'*) echo "STATE_DIR must not contain quotes, \\, \$, ;, braces, commas, = or blanks: $state" >&2; exit 2 ;;
esac
# Varnish's socket for hitch lives in STATE_DIR; a socket's path is short.
[ ${#state} -le 90 ] || { echo "STATE_DIR's path is too long for a local socket (90 characters at most): $state" >&2; exit 2; }
for program in varnishd varnishncsa hitch openssl; do
  command -v "$program" >/dev/null || { echo "$program not found (install varnish hitch openssl)" >&2; exit 1; }
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
san=${QUELVAR_CERT_SAN:-IP:127.0.0.1,DNS:localhost}
ca_dir=${QUELVAR_CA_DIR:-$state}
ca_dir=$(cd "$ca_dir" && pwd -P)
cache_size=${QUELVAR_EDGE_CACHE:-256m}
chmod 700 "$state"
mkdir -p "$state/ocsp"

# shellcheck source=../certificate.sh
. "$here/../certificate.sh"
make_certificate "$state" "$ca_dir" "$san"
cat "$state/server.key" "$state/server.crt" >"$state/edge.pem"
chmod 600 "$state/edge.pem"

text=$(grep -v '^##' "$here/varnish.vcl.in")
text=${text//@ORIGIN_HOST@/"$origin_host"}
text=${text//@ORIGIN_PORT@/"$origin_port"}
printf '%s\n' "$text" >"$state/varnish.vcl"

# -j none: no separate jail user, the current user runs it all.
rm -f "$state/varnishd.pid" "$state/hitch.pid" "$state/varnishncsa.pid" "$state/varnish.sock"
if ! varnishd -j none -n "$state/varnish" -a "$state/varnish.sock,mode=600" -f "$state/varnish.vcl" \
  -s "malloc,$cache_size" -T none -P "$state/varnishd.pid" -p default_ttl=0 \
  >"$state/varnishd.log" 2>&1; then
  echo "varnishd did not start:" >&2
  tail -n 20 "$state/varnishd.log" >&2
  exit 1
fi
# The access log, written by a reader of Varnish's shared log.
varnishncsa -n "$state/varnish" -t off -D -P "$state/varnishncsa.pid" -a -w "$state/access.log" \
  -F '%{Host}i "%r" %s %b %{Varnish:hitmiss}x' 2>>"$state/varnishd.log" ||
  { echo "varnishncsa did not start" >&2; "$here/stop.sh" "$state"; exit 1; }

# hitch refuses to keep root for its workers unless told to.
user_option=()
[ "$(id -u)" -ne 0 ] || user_option=(--user="$(id -un)")
for _ in $(seq 100); do
  [ -S "$state/varnish.sock" ] && break
  sleep 0.05
done
if ! hitch --frontend="[127.0.0.1]:$port" --backend="$state/varnish.sock" --daemon=on \
  --pidfile="$state/hitch.pid" --ocsp-dir="$state/ocsp" --log-filename="$state/hitch.log" \
  --alpn-protos=http/1.1 --workers=2 --backlog=1024 "${user_option[@]}" "$state/edge.pem" 2>>"$state/hitch.log"; then
  echo "hitch did not start:" >&2
  tail -n 5 "$state/hitch.log" >&2
  "$here/stop.sh" "$state"
  exit 1
fi
for _ in $(seq 100); do
  [ -s "$state/hitch.pid" ] && break
  sleep 0.05
done
[ -s "$state/hitch.pid" ] || { echo "hitch wrote no pid file" >&2; "$here/stop.sh" "$state"; exit 1; }

echo "state_dir=$state"
echo "ca_file=$ca_dir/ca.pem"
echo "url=https://127.0.0.1:$port/patch/mainupdate/"
echo "varnish_dir=$state/varnish"
echo "access_log=$state/access.log"
