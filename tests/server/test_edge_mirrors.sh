#!/usr/bin/env bash
# Edge caches as the launcher's several hosts, on a signed release: any host
# may serve any bytes, the signature and the digests decide.
# - Edge 1 is stopped while quelvar-console updates through edges 1 and 2:
#   the run completes through edge 2, which is named set aside once.
# - Edge 3 stands in front of an origin that serves the same signed list
#   but damaged bytes for some files: a launcher preferring edge 3 sets it
#   aside and takes those files from edge 1, within the first pass.
#   tests/server/test_edge_mirrors.sh SOURCE_DIR QUELVAR_PATCH QUELVAR_CONSOLE
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR QUELVAR_PATCH QUELVAR_CONSOLE" >&2; exit 2; }
root=$1 tool=$2 console=$3
. "$root/tests/server/lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-mirrors.XXXXXX")
cleanup() {
  "$root/server/edges.sh" stop "$work/good" >/dev/null 2>&1
  "$root/server/edges.sh" stop "$work/bad" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

release=$work/release
mkdir -p "$release/data"
for i in $(seq 200); do head -c $((20000 + i * 97)) /dev/urandom >"$release/data/f$i.bin"; done
"$tool" keygen "$work/release.key" >/dev/null
key=$("$tool" publish "$release" --version 1.00 --key "$work/release.key" | sed -n 's/^RELEASE_PUBLIC_KEY=//p')
[ -n "$key" ] || { echo "publish --key printed no key" >&2; exit 1; }
# The same release with every fourth file damaged after signing: its list
# and statement still name the good bytes.
cp -a "$release" "$work/damaged"
for i in $(seq 4 4 200); do printf 'X' | dd of="$work/damaged/data/f$i.bin" bs=1 seek=100 conv=notrunc status=none; done

good=$("$root/server/edges.sh" start "$release" 2 "$work/good") || { echo "the edges did not start" >&2; exit 1; }
bad=$("$root/server/edges.sh" start "$work/damaged" 1 "$work/bad") || { echo "the third edge did not start" >&2; exit 1; }
edge1=$(value edge1 <<<"$good")
edge2=$(value edge2 <<<"$good")
edge3=$(value edge1 <<<"$bad")
# One CA per origin: the launcher trusts both.
cat "$(value ca_file <<<"$good")" "$(value ca_file <<<"$bad")" >"$work/ca.pem"

complete() {  # complete LABEL OUTPUT: the run ended complete, every file as released
  local label=$1 out=$2 game=$3 name
  grep -qF "setStatus('✓ Actualización completa', 'ok')" "$out" || { fail "$label did not complete:"; cat "$out" >&2; }
  for name in $(cd "$release" && find data -type f); do
    cmp -s "$release/$name" "$game/$name" || fail "$label: $name differs from the release"
  done
}
set_aside() { grep -c "Servidor $1 apartado" "$2"; }

# Edge 1 stops while the first files arrive; the console is held meanwhile
# so that the rest of the run meets the stopped edge.
out=$work/stopped.txt
"$console" --game-dir "$work/g1" --host "$edge1" --host "$edge2" --ca-file "$work/ca.pem" --release-key "$key" \
  --script update >"$out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q "addLog('  ✓ " "$out" && break
  sleep 0.05
done
kill -STOP "$pid"
"$root/server/edge/stop.sh" "$work/good/edge1" >/dev/null 2>&1
kill -CONT "$pid"
wait "$pid"
status=$?
[ "$status" = 0 ] || fail "the run with edge 1 stopped ended with $status"
complete "the run with edge 1 stopped" "$out" "$work/g1"
[ "$(set_aside "$edge1" "$out")" = 1 ] || fail "edge 1 was not named set aside once"

# Edge 3 serves damaged bytes: those files come from edge 2 within the
# first pass; nothing is tried again.
out=$work/damaged.txt
"$console" --game-dir "$work/g2" --host "$edge3" --host "$edge2" --ca-file "$work/ca.pem" --release-key "$key" \
  --script update >"$out" 2>&1 || fail "the run with a damaging edge failed"
complete "the run with a damaging edge" "$out" "$work/g2"
[ "$(set_aside "$edge3" "$out")" = 1 ] || fail "edge 3 was not named set aside once"
! grep -q "Reintentando" "$out" || fail "the run with a damaging edge needed the retry pass"

[ $failed -eq 0 ] && echo "edges as mirrors: a stopped edge and a damaging one, the run completes through the other"
exit $failed
