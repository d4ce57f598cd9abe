#!/usr/bin/env bash
# The reference server for tests that run under wine, started on the Linux
# side, since a Windows program cannot start nginx from inside wine.
#   server_fixture.sh start STATE_DIR RELEASE_DIR [QUELVAR_PATCH]
#     publishes RELEASE_DIR with QUELVAR_PATCH when given, starts the server
#     and writes STATE_DIR/env
#   server_fixture.sh stop STATE_DIR
#   server_fixture.sh run STATE_DIR COMMAND...      COMMAND with QUELVAR_TEST_PORT,
#     QUELVAR_TEST_HOST (localhost:PORT: wine matches DNS names only),
#     QUELVAR_TEST_CA (the CA's PEM file) and QUELVAR_TEST_CA_WIN (its Z:\ form)
# wine is run by the caller with the WINEPREFIX of scripts/wine_ctest.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# A loopback port free on both addresses (server/free_port.py says why).
free_port() { python3 "$root/server/free_port.py"; }

case ${1:-} in
  start)
    state=$2 release=$3 tool=${4:-}
    mkdir -p "$state"
    if [ -n "$tool" ] && [ -x "$tool" ]; then
      "$tool" publish "$release" --version 1.00 >/dev/null
    fi
    "$root/server/stop.sh" "$state/server" >/dev/null 2>&1 || true
    for attempt in 1 2 3 4 5; do
      port=$(free_port)
      if out=$("$root/server/start.sh" "$release" "$port" "$state/server"); then
        ca=$(sed -n 's/^ca_file=//p' <<<"$out")
        printf 'QUELVAR_TEST_PORT=%q\nQUELVAR_TEST_HOST=%q\nQUELVAR_TEST_CA=%q\nQUELVAR_TEST_CA_WIN=%q\n' \
          "$port" "localhost:$port" "$ca" "Z:${ca//\//\\}" >"$state/env"
        echo "reference server on localhost:$port"
        exit 0
      fi
      [ "$attempt" = 5 ] && { echo "server/start.sh failed" >&2; exit 1; }
    done
    ;;
  stop)
    "$root/server/stop.sh" "$2/server"
    ;;
  run)
    state=$2
    shift 2
    set -a
    # shellcheck disable=SC1091
    . "$state/env"
    set +a
    exec "$@"
    ;;
  *)
    echo "usage: $0 start STATE_DIR RELEASE_DIR | stop STATE_DIR | run STATE_DIR COMMAND..." >&2
    exit 2
    ;;
esac
