#!/usr/bin/env bash
# The release as scripts/dist.sh packs it from the Linux build and this
# Windows build, signed with a throw-away code-signing CA's certificate:
# - osslsigncode verifies both programs in the zip against that CA, and a
#   byte changed inside a section makes it fail;
# - the certificate's password reached osslsigncode on no command line;
# - a signature is time-stamped unless --no-timestamp says otherwise, and a
#   time-stamp server that cannot be reached fails the signing;
# - the Linux tarball's crear-acceso.sh installs a desktop entry that
#   desktop-file-validate accepts, naming the launcher, its folder and icon
#   by their absolute paths, for a game folder named "A & B ñ %".
#   dist_package.sh LINUX_BUILD WINDOWS_BUILD WORK_DIR
set -euo pipefail
linux=$1 win=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"

rm -rf "$work"
mkdir -p "$work/bin"
make_code_signing_cert "$work/cert"
ca=$work/cert/ca.pem
password=$(cat "$work/cert/password")

# osslsigncode as dist.sh runs it, each command line recorded.
args_log=$work/osslsigncode_args.txt
real=$(command -v osslsigncode) || fail "osslsigncode is not installed"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\nexec "%s" "$@"\n' "$args_log" "$real" >"$work/bin/osslsigncode"
chmod +x "$work/bin/osslsigncode"

PATH="$work/bin:$PATH" QUELVAR_SIGN_PASSWORD=$password "$root/scripts/dist.sh" --sign-pkcs12 "$work/cert/signer.p12" \
  --no-timestamp --package "$linux" "$win" "$work/dist" >"$work/dist.txt" 2>&1 ||
  fail "dist.sh did not pack the signed release: $(cat "$work/dist.txt")"
[ "$(grep -c -- '-readpass' "$args_log")" = 2 ] || fail "osslsigncode did not read the password from a file: $(cat "$args_log")"
! grep -qF -- "$password" "$args_log" || fail "the password was on osslsigncode's command line"
! grep -qF -- "$password" "$work/dist.txt" || fail "dist.sh showed the password"

zip=$(echo "$work"/dist/Quelvar-*-windows-x86_64.zip)
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/zip"
for exe in Quelvar.exe quelvar-console.exe; do
  osslsigncode verify -CAfile "$ca" -in "$work/zip/$exe" >"$work/verify.txt" 2>&1 ||
    fail "$exe in the zip does not verify: $(cat "$work/verify.txt")"
done

# One byte of the launcher's code, changed: the PE checksum and the padding
# are outside the signed digest, a section is not.
changed=$work/changed.exe
cp "$work/zip/Quelvar.exe" "$changed"
text_offset=$(x86_64-w64-mingw32-objdump -h "$changed" | awk '$2 == ".text" { print $6 }')
offset=$((16#$text_offset + 4096))
byte=$(od -An -tu1 -j "$offset" -N1 "$changed" | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 255)))" | dd of="$changed" bs=1 seek="$offset" conv=notrunc status=none
! cmp -s "$changed" "$work/zip/Quelvar.exe" || fail "the byte at $offset did not change"
if osslsigncode verify -CAfile "$ca" -in "$changed" >"$work/verify.txt" 2>&1; then
  fail "a launcher changed after signing still verifies"
fi

# Without --no-timestamp the signature asks a time-stamp server; none answers here.
cp "$win/quelvar-console.exe" "$work/unstamped.exe"
: >"$args_log"
if PATH="$work/bin:$PATH" "$root/scripts/sign_windows.sh" --pkcs12 "$work/cert/signer.p12" \
  --password-file "$work/cert/password" --timestamp-url http://127.0.0.1:9/ "$work/unstamped.exe" \
  >"$work/stamp.txt" 2>&1; then
  fail "signing went on without its time stamp"
fi
grep -qF -- "-ts http://127.0.0.1:9/" "$args_log" || fail "no time stamp asked: $(cat "$args_log")"
same_bytes "$win/quelvar-console.exe" "$work/unstamped.exe"

# The desktop entry, for a player whose game folder has a name to quote.
game="$work/A & B ñ %/Osmira Vaeloria"
mkdir -p "$game" "$work/home"
tar -xzf "$(echo "$work"/dist/Quelvar-*-linux-x86_64.tar.gz)" -C "$game"
(cd "$work" && env -u XDG_DATA_HOME HOME="$work/home" "$game/crear-acceso.sh") >"$work/entry.txt" 2>&1 ||
  fail "crear-acceso.sh failed: $(cat "$work/entry.txt")"
entry=$work/home/.local/share/applications/osmira-vaeloria.desktop
[ -f "$entry" ] || fail "no desktop entry in ~/.local/share/applications: $(cat "$work/entry.txt")"
desktop-file-validate "$entry" >"$work/validate.txt" 2>&1 || fail "desktop-file-validate: $(cat "$work/validate.txt")"
python3 - "$entry" "$(cd "$game" && pwd -P)" <<'PY' || fail "the desktop entry is wrong: $(cat "$entry")"
import sys
entry, game = sys.argv[1], sys.argv[2]
values = dict(line.split("=", 1) for line in open(entry, encoding="utf-8").read().splitlines() if "=" in line)

def string_value(text):  # the desktop entry's escapes
    out, i = "", 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(text[i + 1], "\\" + text[i + 1])
            i += 2
        else:
            out += text[i]
            i += 1
    return out

def exec_arguments(text):  # quoted arguments, then %% as %
    args, current, quoted, i, started = [], "", False, 0, False
    while i < len(text):
        c = text[i]
        if quoted and c == "\\":
            current, i = current + text[i + 1], i + 2
            continue
        if c == '"':
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if started:
                args.append(current)
            current, started = "", False
        else:
            current, started = current + c, True
        i += 1
    if started:
        args.append(current)
    return [a.replace("%%", "%") for a in args]

problems = []
if exec_arguments(string_value(values.get("Exec", ""))) != [game + "/quelvar"]:
    problems.append("Exec")
if string_value(values.get("Path", "")) != game:
    problems.append("Path")
if string_value(values.get("Icon", "")) != game + "/quelvar.png":
    problems.append("Icon")
if values.get("StartupWMClass") != "Quelvar":
    problems.append("StartupWMClass")
if not open(game + "/quelvar.png", "rb").read(8) == b"\x89PNG\r\n\x1a\n":
    problems.append("quelvar.png")
if problems:
    sys.exit("wrong: " + ", ".join(problems))
PY
echo "signed release, its checks and the desktop entry: ok"
