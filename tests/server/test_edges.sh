#!/usr/bin/env bash
# A release fetched by quelvar-console through two edge caches (hitch and
# Varnish, server/edge/) in front of the origin; a second launcher's files
# come from the edge's cache; then a new release is published on the origin
# while the edges hold the old bytes, and each launcher gets the new bytes
# at the first attempt: every file is asked for once, each new content
# reaches the origin once per edge, and no digest fails.
#   tests/server/test_edges.sh SOURCE_DIR QUELVAR_PATCH QUELVAR_CONSOLE
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR QUELVAR_PATCH QUELVAR_CONSOLE" >&2; exit 2; }
root=$1 tool=$2 console=$3
. "$root/tests/server/lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-edges.XXXXXX")
trap '"$root/server/edges.sh" stop "$work/s" >/dev/null 2>&1; rm -rf "$work"' EXIT

release=$work/release
mkdir -p "$release/data"
for i in $(seq 3000); do echo "option_$i = $((i * 7))"; done >"$release/data/a.txt"
head -c 300000 /dev/urandom >"$release/data/b.bin"
head -c 50000 /dev/urandom >"$release/c.pak"
printf 'PK, but no archive' >"$release/pk.txt"
"$tool" publish "$release" --version 1.0 >/dev/null || { echo "publish failed" >&2; exit 1; }
hosts=$("$root/server/edges.sh" start "$release" 2 "$work/s") || { echo "the edges did not start" >&2; exit 1; }
ca_file=$(value ca_file <<<"$hosts")
origin_log=$(value origin_log <<<"$hosts")

# The dl.php address of each listed file, from the list just published.
declare -A addresses
read_addresses() {
  local listed md5 name
  while read -r listed _ md5; do
    [ -n "$md5" ] || continue
    name=${listed#Test_mainfold\\}
    name=${name//\\//}
    addresses[$name]="/patch/mainupdate/dl.php?f=$(b64 "Test_mainfold/$name")&h=$md5"
  done < <(tr -d '\r' <"$release/UpdateList.dat")
}
address() { echo "${addresses[$1]}"; }
read_addresses

# update GAME EDGE NAME...: quelvar-console updates GAME through edge EDGE
# (1 or 2), which must download exactly the files NAME...; each of them is
# asked for once, and the edge's answers are left in $work/answers as
# "<address> <hit|miss>".
update() {
  local label=$1 game=$work/$1 edge=$2
  shift 2
  local log host before
  log=$(value "edge${edge}_log" <<<"$hosts")
  host=$(value "edge$edge" <<<"$hosts")
  before=$(wc -l <"$log" 2>/dev/null || echo 0)
  mkdir -p "$game"
  if ! "$console" --game-dir "$game" --host "$host" --ca-file "$ca_file" update >"$work/console.txt" 2>&1; then
    cat "$work/console.txt" >&2
    fail "update of $label through edge $edge"
    return
  fi
  grep -q Reintent "$work/console.txt" && fail "update of $label through edge $edge retried files"
  # Varnish's log reader writes a moment after the answer: wait for each file.
  for _ in $(seq 200); do
    tail -n +"$((before + 1))" "$log" | sed -n 's|^[^"]*"GET https\?://[^/]*\(/[^ ]*\) .*" \([0-9]*\) [0-9-]* \([a-z]*\)$|\1 \3|p' >"$work/answers"
    local all=yes name
    for name in "$@"; do grep -qF "$(address "$name") " "$work/answers" || all=no; done
    [ $all = yes ] && break
    sleep 0.05
  done
  for name in "$@"; do
    local count
    count=$(grep -cF "$(address "$name") " "$work/answers")
    [ "$count" = 1 ] || fail "update of $label through edge $edge: $name asked for $count times, not once"
  done
  local count
  count=$(grep -c 'dl.php' "$work/answers")
  [ "$count" = $# ] || fail "update of $label through edge $edge: $count files asked for, not $#"
  for name in $(cd "$release" && find . -path ./.quelvar-\* -prune -o -type f -print | grep -v '\.dat$'); do
    cmp -s "$release/$name" "$game/$name" || fail "$label: $name differs from the release"
  done
}
# The edge's answers to the last update for these files were all hits / misses.
answered() {  # answered hit|miss NAME...
  local kind=$1 name
  shift
  for name in "$@"; do
    grep -qxF "$(address "$name") $kind" "$work/answers" || fail "$name was not a $kind at the edge"
  done
}
origin_count() { grep -cF "GET $(address "$1") " "$origin_log"; }

v1_files=(c.pak data/a.txt data/b.bin pk.txt)
update g1 1 "${v1_files[@]}"
answered miss "${v1_files[@]}"
update g2 2 "${v1_files[@]}"
answered miss "${v1_files[@]}"
update g3 1 "${v1_files[@]}"
answered hit "${v1_files[@]}"
hits=$(varnishstat -n "$(value edge1_varnish <<<"$hosts")" -1 -f MAIN.cache_hit | awk '{print $2}')
[ "${hits:-0}" -ge ${#v1_files[@]} ] || fail "edge 1 counts $hits hits, fewer than the ${#v1_files[@]} files of the second launcher"

# The edges keep the old bytes under the old addresses.
old_a=$(address data/a.txt)
cp "$release/data/a.txt" "$work/a.txt.v1"
echo "option_0 = changed" >>"$release/data/a.txt"
head -c 50000 /dev/urandom >"$release/c.pak"
printf 'new' >"$release/data/new.bin"
"$tool" publish "$release" --version 1.1 >/dev/null || fail "the second publish failed"
old_addresses=$(declare -p addresses)
read_addresses
status=$(fetch "https://$(value edge1 <<<"$hosts")$old_a")
{ [ "$status" = 200 ] && [ "$(header X-Cache)" = HIT ] && cmp -s "$work/body" "$work/a.txt.v1"; } ||
  fail "edge 1 does not hold the old a.txt any more: the test shows nothing"

v2_files=(c.pak data/a.txt data/new.bin)
update g1 1 "${v2_files[@]}"
answered miss "${v2_files[@]}"
update g2 2 "${v2_files[@]}"
answered miss "${v2_files[@]}"
update g3 1 "${v2_files[@]}"
answered hit "${v2_files[@]}"
# Each content reached the origin once per edge.
for name in "${v2_files[@]}"; do
  count=$(origin_count "$name")
  [ "$count" = 2 ] || fail "$name ($(address "$name")) reached the origin $count times, not once per edge"
done
eval "$old_addresses"
for name in "${v1_files[@]}"; do
  count=$(origin_count "$name")
  [ "$count" = 2 ] || fail "$name of the first release reached the origin $count times, not once per edge"
done

# An answer under another digest (a release in progress), or under any
# spelling of the current one but the launcher's, is never kept: each
# spelling would be a cache entry of its own, kept for a year.
c=$(b64 Test_mainfold/c.pak) md5_c=$(md5_of "$release/c.pak")
for query in "f=$c&h=$(md5sum <<<wrong | cut -c1-32)" "f=$c&h=$(tr a-f A-F <<<"$md5_c")" "f=$c&h=$md5_c&x=1" \
  "h=$md5_c&f=$c" "f=$(printf '%%%02X' "'${c:0:1}")${c:1}&h=$md5_c" "f=$(b64 'Test_mainfold\c.pak')&h=$md5_c" \
  "f=$(b64 c.pak)&h=$md5_c"; do
  wrong="/patch/mainupdate/dl.php?$query"
  for _ in 1 2; do
    status=$(fetch "https://$(value edge1 <<<"$hosts")$wrong")
    { [ "$status" = 200 ] && [ "$(header X-Cache)" = MISS ] && [ "$(header Cache-Control)" = no-store ] &&
      cmp -s "$work/body" "$release/c.pak"; } || fail "dl.php?$query: $status, $(header X-Cache), $(header Cache-Control)"
  done
  count=$(grep -cF "GET $wrong " "$origin_log")
  [ "$count" = 2 ] || fail "dl.php?$query reached the origin $count times in 2"
done

# The files that say what the release is were asked of the origin every time.
count=$(grep -cF "GET /patch/mainupdate/version.dat " "$origin_log")
[ "$count" = 6 ] || fail "version.dat reached the origin $count times in 6 updates"

[ $failed -eq 0 ] && echo "through two edges: cached once per edge, the new release fetched at the first attempt"
exit $failed
