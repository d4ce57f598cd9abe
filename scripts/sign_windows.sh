#!/usr/bin/env bash
# Authenticode-signs Windows programs in place with the operator's
# code-signing certificate, SHA-256, through osslsigncode (2.5, Debian 12's,
# or later). scripts/dist.sh signs the release with it before packing.
#   scripts/sign_windows.sh --pkcs12 FILE [--password-file FILE]
#       [--timestamp-url URL | --no-timestamp] EXE...
# The certificate's password comes from --password-file, else from
# QUELVAR_SIGN_PASSWORD in the environment, else there is none. It never
# goes on a command line, where /proc shows it to every user: osslsigncode
# reads it from a 0600 file of its own (-readpass).
# A signature without a time stamp stops being valid when the certificate
# expires: --no-timestamp is for tests and trials only.
set -euo pipefail

DEFAULT_TIMESTAMP_URL=http://timestamp.digicert.com

die() {
  echo "sign_windows: $*" >&2
  exit 1
}

pkcs12="" password_file="" timestamp_url=$DEFAULT_TIMESTAMP_URL
while [ $# -gt 0 ]; do
  case $1 in
    --pkcs12) pkcs12=${2:?}; shift 2 ;;
    --password-file) password_file=${2:?}; shift 2 ;;
    --timestamp-url) timestamp_url=${2:?}; shift 2 ;;
    --no-timestamp) timestamp_url=""; shift ;;
    --) shift; break ;;
    -*) die "unknown option $1" ;;
    *) break ;;
  esac
done
[ -n "$pkcs12" ] && [ $# -gt 0 ] ||
  die "usage: $0 --pkcs12 FILE [--password-file FILE] [--timestamp-url URL | --no-timestamp] EXE..."
[ -r "$pkcs12" ] || die "cannot read the certificate $pkcs12"
command -v osslsigncode >/dev/null || die "osslsigncode is not installed (scripts/deps.sh)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pass_args=()
password=""
have_password=0
if [ -n "$password_file" ]; then
  [ -r "$password_file" ] || die "cannot read the password file $password_file"
  # A file written by echo ends in a newline that is no part of the password.
  password=$(cat "$password_file")
  have_password=1
elif [ -n "${QUELVAR_SIGN_PASSWORD+set}" ]; then
  password=$QUELVAR_SIGN_PASSWORD
  have_password=1
fi
if ((have_password)); then
  # printf is a shell builtin: the password reaches the file through no command line.
  (umask 077 && printf '%s' "$password" >"$scratch/password")
  pass_args=(-readpass "$scratch/password")
fi
unset password QUELVAR_SIGN_PASSWORD
timestamp_args=()
[ -z "$timestamp_url" ] || timestamp_args=(-ts "$timestamp_url")

for exe in "$@"; do
  [ -f "$exe" ] || die "no file $exe"
  out=$scratch/$(basename "$exe")
  osslsigncode sign -pkcs12 "$pkcs12" "${pass_args[@]}" -h sha256 -n "Osmira Vaeloria" \
    "${timestamp_args[@]}" -in "$exe" -out "$out" >"$scratch/log" 2>&1 ||
    die "osslsigncode could not sign $(basename "$exe"): $(cat "$scratch/log")"
  chmod --reference="$exe" "$out"
  mv "$out" "$exe"
  echo "signed $(basename "$exe")${timestamp_url:+, time-stamped by $timestamp_url}"
done
