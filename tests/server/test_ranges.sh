#!/usr/bin/env bash
# What a delta update asks of the reference server: Range requests on
# dl.php's answers, for a plain file and for one inside its ZIP wrapper (the
# index's offset shifts the range), answered 206 with the right bytes and
# Content-Range; chunk indexes under their own address, cacheable for ever,
# nothing else served there, no link followed. The same through the
# reference edge cache (Varnish), which keeps the indexes.
#   tests/server/test_ranges.sh SOURCE_DIR QUELVAR_PATCH
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR QUELVAR_PATCH" >&2; exit 2; }
root=$1 tool=$2
. "$root/tests/server/lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-ranges.XXXXXX")
trap '"$root/server/edges.sh" stop "$work/s" >/dev/null 2>&1; rm -rf "$work"' EXIT

release=$work/release
mkdir -p "$release/data"
head -c 300000 /dev/urandom >"$release/data/plain.pak"
{ printf 'PK'; head -c 300000 /dev/urandom; } >"$release/data/archive.zip"
printf 'small' >"$release/small.bin"
"$tool" publish "$release" --version 1.0 --chunk-min-file 100000 >/dev/null || { echo "publish failed" >&2; exit 1; }
hosts=$("$root/server/edges.sh" start "$release" 1 "$work/s") || { echo "the servers did not start" >&2; exit 1; }
ca_file=$(value ca_file <<<"$hosts")
origin="https://$(value origin <<<"$hosts")/patch/mainupdate/"
edge="https://$(value edge1 <<<"$hosts")/patch/mainupdate/"
forever="public, max-age=31536000, immutable"
# The offset line of a published index.
offset_of() { head -c 512 "$release/.quelvar-chunks/$1" | sed -n 's/^offset //p'; }

# name | first | last: the file's bytes first..last, asked of dl.php
# (the index's offset added), must come back as they are.
while IFS='|' read -r name first last; do
  md5=$(md5_of "$release/data/$name")
  [ -f "$release/.quelvar-chunks/$md5" ] || { fail "$name: no chunk index"; continue; }
  offset=$(offset_of "$md5")
  total=$(($(stat -c %s "$release/data/$name") + offset))
  if [ "$(head -c 2 "$release/data/$name")" = PK ]; then
    total=$(stat -c %s "$release/.quelvar-wrapped/data/$name")
    [ "$offset" -gt 0 ] || fail "$name: offset $offset inside its wrapper"
  else
    [ "$offset" = 0 ] || fail "$name: offset $offset, not 0"
  fi
  # Unpinned answers are not stored by the edge: asked of the origin.
  for where in "$origin&h=$md5" "$origin&" "$edge&h=$md5" "$edge&h=$md5"; do
    url=${where%%&*} pin=${where#*&}
    pin=${pin:+&$pin}
    got=$(fetch "${url}dl.php?f=$(b64 "Test_mainfold/data/$name")$pin" -H "Accept-Encoding: identity" \
      -H "Range: bytes=$((first + offset))-$((last + offset))")
    [ "$got" = 206 ] || { fail "$url $name$pin: status $got, not 206"; continue; }
    [ "$(header Content-Range)" = "bytes $((first + offset))-$((last + offset))/$total" ] ||
      fail "$url $name$pin: Content-Range '$(header Content-Range)'"
    tail -c +$((first + 1)) "$release/data/$name" | head -c $((last - first + 1)) >"$work/expected"
    cmp -s "$work/body" "$work/expected" || fail "$url $name$pin: not the file's bytes $first-$last"
  done
done <<ROWS
plain.pak|0|99
plain.pak|123457|234567
archive.zip|0|1
archive.zip|200000|299999
ROWS
# The whole wrapper holds the file at the offset, as it is.
md5=$(md5_of "$release/data/archive.zip")
fetch "${url}dl.php?f=$(b64 Test_mainfold/data/archive.zip)&h=$md5" -H "Accept-Encoding: identity" >/dev/null
tail -c +$(($(offset_of "$md5") + 1)) "$work/body" | head -c 300002 | cmp -s - "$release/data/archive.zip" ||
  fail "the wrapper does not hold archive.zip at the index's offset"

url=$origin
# Indexes: the published bytes, for ever; only their exact names. The edge
# keeps them: its second answer is a hit.
md5=$(md5_of "$release/data/plain.pak")
for where in "$origin" "$edge" "$edge"; do
  got=$(fetch "${where}chunks/$md5")
  [ "$got" = 200 ] || fail "${where}chunks/$md5: status $got"
  cmp -s "$work/body" "$release/.quelvar-chunks/$md5" || fail "${where}chunks/$md5: not the published index"
  [ "$(header Cache-Control)" = "$forever" ] || fail "${where}chunks/$md5: Cache-Control '$(header Cache-Control)'"
done
[ "$(header X-Cache)" = HIT ] || fail "the edge did not keep chunks/$md5: $(header X-Cache)"
printf 'stray' >"$release/.quelvar-chunks/$md5.1.2.tmp"
for name in "$(md5_of "$release/small.bin")" "$(tr a-f A-F <<<"$md5")" "$md5.1.2.tmp" "${md5}0" ""; do
  got=$(fetch "${url}chunks/$name")
  [ "$got" = 404 ] || fail "chunks/$name: status $got, not 404"
  [ "$(header Cache-Control)" = no-store ] ||
    fail "chunks/$name: Cache-Control '$(header Cache-Control)', not no-store"
done
# A link in place of an index is not followed.
cp "$release/.quelvar-chunks/$md5" "$work/index"
rm "$release/.quelvar-chunks/$md5" && ln -s "$work/index" "$release/.quelvar-chunks/$md5"
got=$(fetch "${url}chunks/$md5")
[ "$got" = 404 ] || [ "$got" = 403 ] || fail "chunks/$md5 through a link: status $got"

[ $failed -eq 0 ] && echo "ranges on dl.php's answers and the chunk indexes' address hold"
exit $failed
