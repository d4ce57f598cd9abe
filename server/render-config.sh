#!/usr/bin/env bash
# Prints the reference server's nginx block (nginx.conf.in) for the http
# block of an nginx with njs. Without options it prints the values that
# README.md shows; start.sh renders it for its loopback server.
#
#   server/render-config.sh [--js-path DIR] [--release DIR] [--listen ADDRESS]
#                           [--server-name NAME] [--cert PEM] [--key PEM]
#                           [--plain-listen ADDRESS]
#
# --js-path    the folder that holds patch.js   (/etc/nginx/quelvar)
# --release    the published release folder     (/srv/quelvar/current)
# --listen     nginx's listen address           (443)
# --server-name                                 (patch.example.com)
# --cert, --key  the certificate chain and key  (Let's Encrypt's for that name)
# --plain-listen also plain HTTP on this address (none), for an edge cache
#                on the same machine that cannot speak HTTPS to the origin
#                (Varnish, server/edge/): a loopback address such as
#                127.0.0.1:8080
set -euo pipefail

js_path=/etc/nginx/quelvar
release=/srv/quelvar/current
listen=443
server_name=patch.example.com
cert=/etc/letsencrypt/live/patch.example.com/fullchain.pem
key=/etc/letsencrypt/live/patch.example.com/privkey.pem
plain_listen=""

usage() {
  echo "usage: $0 [--js-path DIR] [--release DIR] [--listen ADDRESS] [--server-name NAME] [--cert PEM] [--key PEM] [--plain-listen ADDRESS]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --js-path) js_path=$2 ;;
    --release) release=$2 ;;
    --listen) listen=$2 ;;
    --server-name) server_name=$2 ;;
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --plain-listen) plain_listen=$2 ;;
    *) usage ;;
  esac
  shift 2
done

# The values go into the configuration unquoted.
for value in "$js_path" "$release" "$listen" "$server_name" "$cert" "$key" ${plain_listen:+"$plain_listen"}; do
  case $value in
    '' | *[\"\\\$\;{}\ \'#]* | *$'\t'* | *$'\n'*)
      echo "render-config.sh: a value must not be empty nor hold quotes, \\, \$, ;, #, braces or blanks: '$value'" >&2
      exit 2
      ;;
  esac
done
[ "$release" = / ] || release=${release%/}

text=$(grep -v '^##' "$(dirname "${BASH_SOURCE[0]}")/nginx.conf.in")
text=${text//@JS_PATH@/"$js_path"}
text=${text//@RELEASE@/"$release"}
text=${text//@LISTEN@/"$listen"}
text=${text//@SERVER_NAME@/"$server_name"}
text=${text//@CERT@/"$cert"}
text=${text//@KEY@/"$key"}
if [ -n "$plain_listen" ]; then
  text=${text/$'\n'"    listen $listen ssl;"$'\n'/$'\n'"    listen $listen ssl;"$'\n'"    listen $plain_listen;"$'\n'}
fi
if [[ $text =~ @[A-Z_]+@ ]]; then
  echo "render-config.sh: nginx.conf.in has a name it does not fill: ${BASH_REMATCH[0]}" >&2
  exit 1
fi
printf '%s\n' "$text"
