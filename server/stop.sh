#!/usr/bin/env bash
# Stops the reference patch server that start.sh started with STATE_DIR:
# a graceful stop by its pid, then a forced one if it lingers.
#   server/stop.sh STATE_DIR
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 STATE_DIR" >&2; exit 2; }
pid_file=$1/nginx.pid
[ -s "$pid_file" ] || { echo "no pid file in $1: not running" >&2; exit 0; }
pid=$(cat "$pid_file")
[[ $pid =~ ^[0-9]+$ ]] || { echo "bad pid file $pid_file" >&2; exit 1; }

# Gone, a zombie, or a reused pid that is no nginx.
gone() {
  [ -r "/proc/$pid/stat" ] || return 0
  [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] && return 0
  ! tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q nginx
}
gone && exit 0
kill -QUIT "$pid" 2>/dev/null || exit 0
for signal in TERM KILL; do
  for _ in $(seq 40); do
    gone && exit 0
    sleep 0.05
  done
  kill -"$signal" "$pid" 2>/dev/null || exit 0
done
for _ in $(seq 40); do
  gone && exit 0
  sleep 0.05
done
echo "nginx ($pid) did not stop" >&2
exit 1
