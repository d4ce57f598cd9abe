#!/usr/bin/env bash
# Stops the edge cache that server/edge/start.sh started with STATE_DIR:
# hitch, the access log's reader and Varnish, each by its pid, gracefully
# first, then forced if it lingers.
#   server/edge/stop.sh STATE_DIR
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 STATE_DIR" >&2; exit 2; }

# Gone, a zombie, or a reused pid that is no longer `program`.
gone() {
  local pid=$1 program=$2
  [ -r "/proc/$pid/stat" ] || return 0
  [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] && return 0
  ! tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$program"
}

status=0
for pair in hitch.pid:hitch varnishncsa.pid:varnishncsa varnishd.pid:varnishd; do
  pid_file=$1/${pair%%:*}
  program=${pair#*:}
  [ -s "$pid_file" ] || continue
  pid=$(cat "$pid_file")
  [[ $pid =~ ^[0-9]+$ ]] || { echo "bad pid file $pid_file" >&2; status=1; continue; }
  stopped=no
  for signal in TERM TERM KILL; do
    gone "$pid" "$program" && { stopped=yes; break; }
    kill -"$signal" "$pid" 2>/dev/null || { stopped=yes; break; }
    for _ in $(seq 40); do
      gone "$pid" "$program" && { stopped=yes; break 2; }
      sleep 0.05
    done
  done
  gone "$pid" "$program" && stopped=yes
  [ $stopped = yes ] || { echo "$program ($pid) did not stop" >&2; status=1; }
  rm -f "$pid_file"
done
exit $status
