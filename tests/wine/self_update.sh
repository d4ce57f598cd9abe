#!/usr/bin/env bash
# The Windows self-update end to end under wine. A stand-in launcher (the
# real Api and start-up check, game folder from its own executable's folder)
# lies as "Quelvar.exe" in a game folder whose path holds non-ASCII letters
# and blanks; the reference server offers a newer launcher (a stand-in that
# leaves a record when it runs) published with `quelvar-patch
# publish-launcher` after it was Authenticode-signed with a throw-away
# code-signing certificate (the Linux executable of linux-exe is not).
#   self_update.sh CASE STANDIN_EXE NEXT_EXE NEXT_VERSION QUELVAR_PATCH WORK_DIR
# CASE signed: the old process exits, the swap script puts the new launcher
#   under the old name and starts it in its folder, and nothing else is left
#   behind; again from folders whose names cmd would split or expand
#   (& ( ) ^ %). A timeout and ping planted in the game folder, the
#   launcher's current folder, never run.
#   signed-short-form: the same in a folder outside the OEM code page.
# CASE changed (bytes changed after signing) and other-key (signed with a key
#   the launcher does not trust): the old launcher stays, its check goes on
#   and brings the game files in step, and nothing is left behind.
# CASE linux-exe: the same for NEXT_EXE a Linux executable marked as
#   NEXT_VERSION and offered as Quelvar.exe with a valid ".sig" and a ".sig2"
#   that holds for windows-x86_64: only its format tells it apart, and
#   launchers before ".sig2" took it.
set -euo pipefail
case_name=$1 standin=$2 next=$3 version=$4 tool=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"

rm -rf "$work"
release=$work/release
# "Ñ" and "ú" are in the OEM code page (437 under wine), which the script is
# written in; "Ł" and "ő" are not, and the script names the folder by its
# short form.
folders=("Juegos Ñandú/Osmira Vaeloria")
[ "$case_name" = signed ] && folders+=("Program Files (x86)/Osmira Vaeloria" "A & B" "50% ^x" "(copia)")
[ "$case_name" = signed-short-form ] && folders=("Gra Łódź ő/Osmira Vaeloria")
mkdir -p "$release/data"
printf '1.00\r\n' >"$release/version.dat"
printf 'plain content\n' >"$release/data/plain.bin"

"$tool" keygen "$work/launcher.key" >"$work/key.txt"
key=$(sed -n 's/^SELFUPDATE_PUBLIC_KEY=//p' "$work/key.txt")
signing_key=$work/launcher.key
if [ "$case_name" = other-key ]; then
  "$tool" keygen "$work/other.key" >/dev/null
  signing_key=$work/other.key
fi
if [ "$case_name" = linux-exe ]; then
  # What publish-launcher refuses to write, by hand: sign --legacy-sig writes both
  # signatures for the executable's own platform, Linux; the ".sig2" for
  # Windows is made as a key holder could.
  cp "$next" "$release/Quelvar.exe"
  "$tool" sign "$signing_key" --version "$version" --legacy-sig "$release/Quelvar.exe" >"$work/sign.txt" ||
    fail "quelvar-patch sign refuses $next as $version: $(cat "$work/sign.txt")"
  digest=$(sha512sum <"$next" | cut -c1-128)
  printf 'quelvar-launcher\nwindows-x86_64\n%s\n%s' "$version" "$digest" >"$work/sig2_message"
  openssl pkeyutl -sign -rawin -inkey "$signing_key" -in "$work/sig2_message" | base64 -w0 >"$release/Quelvar.exe.sig2"
  printf '%s\r\n' "$version" >"$release/Quelvar.dat"
else
  # The new launcher as players meet it: Authenticode-signed as
  # scripts/dist.sh signs a release, before the signatures over its final bytes.
  make_code_signing_cert "$work/codesign"
  mkdir -p "$work/next"
  cp "$next" "$work/next/Quelvar.exe"
  next=$work/next/Quelvar.exe
  "$here/../../scripts/sign_windows.sh" --pkcs12 "$work/codesign/signer.p12" --password-file "$work/codesign/password" \
    --no-timestamp "$next" >"$work/codesign.txt" 2>&1 || fail "the new launcher was not signed: $(cat "$work/codesign.txt")"
  osslsigncode verify -CAfile "$work/codesign/ca.pem" -in "$next" >"$work/codesign.txt" 2>&1 ||
    fail "the signed new launcher does not verify: $(cat "$work/codesign.txt")"
  "$tool" publish-launcher "$release" --version "$version" --key "$signing_key" --exe "$next" --platform windows \
    >"$work/publish.txt"
fi
[ -f "$release/Quelvar.exe" ] && [ -f "$release/Quelvar.exe.sig2" ] && [ -f "$release/Quelvar.dat" ] ||
  fail "publish-launcher did not write Quelvar.exe, Quelvar.exe.sig2 and Quelvar.dat"
[ "$case_name" = changed ] && printf '\0' >>"$release/Quelvar.exe"

state=$work/server
bash "$here/server_fixture.sh" start "$state" "$release" "$tool" >/dev/null
trap 'bash "$here/server_fixture.sh" stop "$state" >/dev/null 2>&1 || true' EXIT
# shellcheck disable=SC1091
. "$state/env"

# Programs that cmd would find in its current folder before the system's;
# each leaves a mark outside the game folder when run.
planted=(timeout.bat ping.bat)
marks=$work/planted_ran.txt
plant() {
  local name
  for name in "${planted[@]}"; do
    printf '@echo %s>>"%s"\r\n' "$name" "$(win_path "$marks")" >"$1/$name"
  done
}

names() { find "$game" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
# What the self-update may leave in the game folder.
leftovers() {
  names | grep -E '^(Quelvar_new\.|_update_launcher|Quelvar\.exe\.old$|Quelvar\.lock$|temp_launcher_ver\.dat$)' || true
}
no_leftovers() { [ -z "$(leftovers)" ]; }

for folder in "${folders[@]}"; do
  game="$work/$folder"
  mkdir -p "$game"
  plant "$game"
  launcher=$game/Quelvar.exe
  cp "$standin" "$launcher"
  out=$work/out.txt
  # Started from its game folder, as a player starts it.
  cd "$game"
  capture "$out" wine "$launcher" "$QUELVAR_TEST_HOST" "$QUELVAR_TEST_CA_WIN" "$key"
  cd "$work"

  expect_lines "$out" "addLog('⬆ Nueva versión del launcher: v$version', 'warn')" \
    "setStatus('Actualizando launcher...', 'working')"
  if [ "${case_name#signed}" != "$case_name" ]; then
    expect_status 0 "the old launcher in $folder" "$out"
    expect_lines "$out" "window closed"
    expect_no_line_with "$out" "check ended"
    wait_until 30 test -e "$game/launcher_record.txt" ||
      fail "the new launcher did not run in $folder; left: $(leftovers)"
    [ "$(sed -n 1p "$game/launcher_record.txt")" = "$(win_path "$launcher")" ] ||
      fail "the new launcher ran as $(sed -n 1p "$game/launcher_record.txt")"
    # Its current folder is its own, maybe by the short form the script used.
    ran_in=$(sed -n 2p "$game/launcher_record.txt")
    [ "$ran_in" = "$(win_path "$game")" ] || [ "$(wine winepath -u "$ran_in" 2>/dev/null)" -ef "$game" ] ||
      fail "the new launcher ran in $ran_in"
    same_bytes "$next" "$launcher"
    # The script removes the old launcher once its process has let go, then itself.
    wait_until 45 no_leftovers || fail "left behind in $folder: $(leftovers)"
    [ "$(names | tr '\n' ' ')" = "Quelvar.exe launcher_record.txt ping.bat timeout.bat " ] ||
      fail "the game folder holds: $(names)"
  else
    expect_status 3 "the old launcher" "$out"
    expect_lines "$out" "setStatus('Descargando versión...', 'working')" "setStatus('✓ Actualización completa', 'ok')" \
      "check ended"
    expect_no_line_with "$out" "window closed"
    same_bytes "$standin" "$launcher"
    same_bytes "$release/data/plain.bin" "$game/data/plain.bin"
    # No script was started, so nothing can run later.
    [ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"
    [ ! -e "$game/launcher_record.txt" ] || fail "the refused launcher ran"
  fi
  [ ! -e "$marks" ] || fail "a program planted in $folder ran: $(cat "$marks")"
done
echo "self-update under wine ($case_name): ok"
