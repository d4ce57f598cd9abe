#!/usr/bin/env bash
# The reference server's answers for caches in between and its refusals:
# dl.php under the file's current digest (h=) is cacheable for ever, under
# any other digest or none it is not to be stored (a request naming another
# file's digest included); version.dat, UpdateList.dat and UpdateList.sig
# are to be asked again; no dot-name is served; no link below the release
# folder is followed, wherever it is planted. Only the launcher's spelling
# of an address is pinned, and a pinned answer keeps the bytes published
# under its digest when the release folder changes before the next publish.
#   tests/server/test_origin_cache.sh SOURCE_DIR QUELVAR_PATCH
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR QUELVAR_PATCH" >&2; exit 2; }
root=$1 tool=$2
. "$root/tests/server/lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-origin.XXXXXX")
trap '"$root/server/stop.sh" "$work/state" >/dev/null 2>&1; rm -rf "$work"' EXIT

release=$work/release
mkdir -p "$release/data"
for i in $(seq 300); do echo "option_$i = $((i * 7))"; done >"$release/data/a.txt"
printf 'small' >"$release/b.bin"
printf 'PK, but no archive' >"$release/pk.txt"
"$tool" publish "$release" --version 1.0 >/dev/null || { echo "publish failed" >&2; exit 1; }
printf 'signature' >"$release/UpdateList.sig"
printf 'hidden' >"$release/data/.hidden"
server=$("$root/server/start.sh" "$release" "$(free_port)" "$work/state") || { echo "server did not start" >&2; exit 1; }
ca_file=$(value ca_file <<<"$server")
url=$(value url <<<"$server")
md5_a=$(md5_of "$release/data/a.txt") md5_b=$(md5_of "$release/b.bin") md5_pk=$(md5_of "$release/pk.txt")
upper_a=$(tr a-f A-F <<<"$md5_a")
a=$(b64 Test_mainfold/data/a.txt) b=$(b64 Test_mainfold/b.bin) pk=$(b64 Test_mainfold/pk.txt)
forever="public, max-age=31536000, immutable"

# query | status | Cache-Control | expected body (a file; empty: not checked)
check_dl() {
  local query status cache body got encoding
  while IFS='|' read -r query status cache body; do
    for accept in identity gzip; do
      got=$(fetch "${url}dl.php?$query" -H "Accept-Encoding: $accept")
      [ "$got" = "$status" ] || fail "dl.php?$query ($accept): status $got, not $status"
      [ "$(header Cache-Control)" = "$cache" ] ||
        fail "dl.php?$query ($accept): Cache-Control '$(header Cache-Control)', not '$cache'"
      if [ -n "$body" ]; then
        encoding=$(header Content-Encoding)
        if [ "$(head -c 2 "$work/body")" = PK ] && [ "$(head -c 2 "$body")" != PK ]; then
          fail "dl.php?$query ($accept): a wrapper for a file that needs none"
        elif [ "$(head -c 2 "$body")" != PK ] && ! cmp -s "$work/body" "$body"; then
          fail "dl.php?$query ($accept, $encoding): not the bytes of $body"
        fi
      fi
    done
  done
}
check_dl <<ROWS
f=$a&h=$md5_a|200|$forever|$release/data/a.txt
f=$a&h=$upper_a|200|no-store|$release/data/a.txt
f=$a&h=$md5_a&x=1|200|no-store|$release/data/a.txt
f=$a&x=1&h=$md5_a|200|no-store|$release/data/a.txt
h=$md5_a&f=$a|200|no-store|$release/data/a.txt
f=%$(printf '%02X' "'${a:0:1}")${a:1}&h=$md5_a|200|no-store|$release/data/a.txt
f=$(b64 'Test_mainfold\data\a.txt')&h=$md5_a|200|no-store|$release/data/a.txt
f=$(b64 data/a.txt)&h=$md5_a|200|no-store|$release/data/a.txt
f=$(b64 Test_mainfold/./data/a.txt)&h=$md5_a|404|no-store|
f=$(b64 Test_mainfold/data//a.txt)&h=$md5_a|404|no-store|
f=$(b64 Test_mainfold/data/../data/a.txt)&h=$md5_a|404|no-store|
f=$(b64 Test_mainfold/data/.hidden)|200|no-store|$release/data/.hidden
f=$b&h=$md5_b|200|$forever|$release/b.bin
f=$pk&h=$md5_pk|200|$forever|$release/pk.txt
f=$a|200|no-store|$release/data/a.txt
f=$a&h=$md5_b|200|no-store|$release/data/a.txt
f=$b&h=$md5_a|200|no-store|$release/b.bin
f=$a&h=not-a-digest|200|no-store|$release/data/a.txt
f=$(b64 Test_mainfold/missing.bin)&h=$md5_a|404|no-store|
f=$(b64 .quelvar-gzip/index)|404|no-store|
f=$(b64 ./.quelvar-gzip/index)|404|no-store|
f=$(b64 Test_mainfold/./.quelvar-gzip/index)|404|no-store|
f=$(b64 ".quelvar-by-md5/$md5_a/files/data/a.txt")|404|no-store|
f=$(b64 "./.quelvar-by-md5/$md5_a/files/data/a.txt")|404|no-store|
f=$(b64 ./.quelvar-gzip/files/data/a.txt)|404|no-store|
f=$(b64 data/.quelvar-gzip/files/data/a.txt)|404|no-store|
ROWS

# The release folder changed in place before the next publish (files
# renamed over, as a copy or an unpacked archive does): the addresses that
# name the published digests still answer the published bytes, never the
# new ones under the old digest.
cp "$release/data/a.txt" "$work/a.txt.published"
cp "$release/pk.txt" "$work/pk.txt.published"
for name in data/a.txt pk.txt; do
  { cat "$release/$name"; echo "switched"; } >"$release/$name.next" && mv "$release/$name.next" "$release/$name"
done
check_dl <<ROWS
f=$a&h=$md5_a|200|$forever|$work/a.txt.published
f=$pk&h=$md5_pk|200|$forever|$work/pk.txt.published
ROWS
mv "$work/a.txt.published" "$release/data/a.txt"
mv "$work/pk.txt.published" "$release/pk.txt"

# By name: the files that say what the release is are asked for again; no
# dot-name is served, not even the publish tool's own files.
for row in "version.dat 200 no-cache" "UpdateList.dat 200 no-cache" "UpdateList.sig 200 no-cache" \
  ".quelvar-gzip/index 404 -" ".quelvar-wrapped/pk.txt 404 -" ".quelvar-by-md5/$md5_b/b.bin 404 -" \
  "data/.hidden 404 -" "data/%2Ehidden 404 -"; do
  read -r name status cache <<<"$row"
  got=$(fetch "$url$name")
  [ "$got" = "$status" ] || fail "$name: status $got, not $status"
  [ "$cache" = - ] || [ "$(header Cache-Control)" = "$cache" ] || fail "$name: Cache-Control '$(header Cache-Control)', not '$cache'"
done

# A new release in the same folder: the old digest is no longer pinned, the
# pinned copies of changed and removed files are gone.
echo "option_0 = changed" >>"$release/data/a.txt"
rm "$release/b.bin"
"$tool" publish "$release" --version 1.1 >/dev/null || fail "the second publish failed"
new_a=$(md5_of "$release/data/a.txt")
check_dl <<ROWS
f=$a&h=$new_a|200|$forever|$release/data/a.txt
f=$a&h=$md5_a|200|no-store|$release/data/a.txt
f=$b&h=$md5_b|404|no-store|
ROWS
[ ! -e "$release/.quelvar-by-md5/$md5_a" ] || fail "the pinned copy of a.txt's old content is still there"
[ ! -e "$release/.quelvar-by-md5/$md5_b" ] || fail "the pinned copy of the removed b.bin is still there"

# Links planted below the release folder after publishing are not followed:
# at .quelvar-gzip, at .quelvar-gzip/files, at .quelvar-by-md5, and at a
# release file.
new_a_copy=$work/a.txt.expected
cp "$release/data/a.txt" "$new_a_copy"
mkdir -p "$work/evil/files/data" "$work/evil-md5/$new_a/files/data"
printf 'EVIL bytes' | gzip -c >"$work/evil/files/data/a.txt"
printf 'EVIL bytes' >"$work/evil-md5/$new_a/files/data/a.txt"
plant() {  # plant PATH TARGET: PATH becomes a link to TARGET (the real one kept aside)
  mv "$release/$1" "$work/kept" && ln -s "$2" "$release/$1"
}
unplant() { rm "$release/$1" && mv "$work/kept" "$release/$1"; }
plant .quelvar-gzip "$work/evil"
check_dl <<<"f=$a&h=$new_a|200|$forever|$new_a_copy"
unplant .quelvar-gzip
plant .quelvar-gzip/files "$work/evil/files"
check_dl <<<"f=$a&h=$new_a|200|$forever|$new_a_copy"
unplant .quelvar-gzip/files
# A pinned copy reached through a link does not count: not pinned.
mv "$release/.quelvar-by-md5" "$work/kept-md5"
ln -s "$work/evil-md5" "$release/.quelvar-by-md5"
check_dl <<<"f=$a&h=$new_a|200|no-store|$new_a_copy"
rm "$release/.quelvar-by-md5" && mv "$work/kept-md5" "$release/.quelvar-by-md5"
printf 'secret' >"$work/secret.txt"
plant data/a.txt "$work/secret.txt"
rm -rf "$release/.quelvar-gzip/files/data"
# The pinned answer is publish's own link to the published content; the
# current file, now a link, is refused.
check_dl <<ROWS
f=$a&h=$new_a|200|$forever|$new_a_copy
f=$a|404|no-store|
ROWS
got=$(fetch "${url}data/a.txt")
[ "$got" = 403 ] || fail "data/a.txt by name, a link: status $got, not 403"
grep -q 'data/a.txt" failed (40: Too many levels of symbolic links)' "$work/state/error.log" ||
  fail "nginx's error log does not name the link it refused"

[ $failed -eq 0 ] && echo "the origin's cache headers and its refusals of dot-names and links hold"
exit $failed
