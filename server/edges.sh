#!/usr/bin/env bash
# One origin (server/start.sh, also on plain HTTP on loopback) and N edge
# caches in front of it (server/edge/start.sh), every certificate signed by
# the origin's throw-away CA, on free loopback ports: for the tests with
# several hosts and the benchmarks.
#
#   server/edges.sh start RELEASE_DIR N STATE_DIR
#   server/edges.sh stop STATE_DIR
#
# start puts the origin in STATE_DIR/origin and edge K in STATE_DIR/edgeK,
# and prints on stdout (and into STATE_DIR/hosts):
#   ca_file=<PEM file that every client trusts>
#   origin=localhost:<port>          (the origin's HTTPS address)
#   origin_log=<nginx's access log>
#   edge1=localhost:<port>           (for quelvar-console --host)
#   edge1_log=<the edge's access log: one line per answer, hit or miss>
#   edge1_varnish=<varnishstat -n DIR -1 -f MAIN.cache_hit>
#   ... up to edgeN
# Anything that fails to start is stopped again. stop stops them all.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)

usage() {
  echo "usage: $0 start RELEASE_DIR N STATE_DIR | $0 stop STATE_DIR" >&2
  exit 2
}

# A loopback port free on both addresses (server/free_port.py says why).
free_port() { python3 "$here/free_port.py"; }

value() { sed -n "s/^$1=//p"; }

stop_all() {
  local state=$1 status=0
  for edge in "$state"/edge*; do
    [ -d "$edge" ] || continue
    "$here/edge/stop.sh" "$edge" || status=1
  done
  [ ! -d "$state/origin" ] || "$here/stop.sh" "$state/origin" || status=1
  return $status
}

[ $# -ge 1 ] || usage
case $1 in
  start)
    [ $# -eq 4 ] || usage
    release=$2 count=$3 state=$4
    [[ $count =~ ^[0-9]+$ ]] && [ "$count" -ge 1 ] && [ "$count" -le 16 ] || { echo "N must be 1 to 16" >&2; exit 2; }
    mkdir -p "$state"
    state=$(cd "$state" && pwd -P)
    trap 'stop_all "$state" >/dev/null 2>&1' ERR
    origin_port=$(free_port)
    origin=$(QUELVAR_PLAIN_PORT=$(free_port) "$here/start.sh" "$release" "$origin_port" "$state/origin")
    plain=$(value plain <<<"$origin")
    # The edges start at once: each compiles its configuration first.
    pids=()
    for k in $(seq "$count"); do
      port=$(free_port)
      mkdir -p "$state/edge$k"
      echo "$port" >"$state/edge$k.port"
      QUELVAR_CA_DIR=$state/origin "$here/edge/start.sh" "$plain" "$port" "$state/edge$k" >"$state/edge$k.out" &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    {
      echo "ca_file=$(value ca_file <<<"$origin")"
      echo "origin=localhost:$origin_port"
      echo "origin_log=$state/origin/access.log"
      for k in $(seq "$count"); do
        echo "edge$k=localhost:$(cat "$state/edge$k.port")"
        echo "edge${k}_log=$(value access_log <"$state/edge$k.out")"
        echo "edge${k}_varnish=$(value varnish_dir <"$state/edge$k.out")"
      done
    } >"$state/hosts"
    trap - ERR
    cat "$state/hosts"
    ;;
  stop)
    [ $# -eq 2 ] || usage
    [ -d "$2" ] || exit 0
    stop_all "$2"
    ;;
  *) usage ;;
esac
