# shellcheck shell=bash
# Helpers for the scripts that run the Windows programs under wine.
# Sourced; the caller sets -euo pipefail.

# wine decodes the command line by the locale.
export LC_ALL=C.UTF-8

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The Z:\ form under which a Windows program sees a Linux path.
win_path() { printf 'Z:%s' "${1//\//\\}"; }

# Runs a command with its stdout into OUT_FILE, its stderr into OUT_FILE.err
# and its exit status into $status. The output's lines end as on Linux: a
# CR (a text-mode stream's CR LF) fails.
#   capture OUT_FILE COMMAND...
capture() {
  local out=$1
  shift
  status=0
  "$@" >"$out" 2>"$out.err" || status=$?
  ! grep -q $'\r' "$out" "$out.err" || fail "CR in the output of $*"
}

expect_status() {
  [ "$status" = "$1" ] || fail "$2: exit status $status, expected $1; stdout:
$(cat "$3")
stderr:
$(cat "$3.err")"
}

# Every LINE (exact, whole) is among the lines of FILE.
expect_lines() {
  local file=$1 line
  shift
  for line in "$@"; do
    grep -qxF -- "$line" "$file" || fail "no line '$line' in $file:
$(cat "$file")"
  done
}

# A line of FILE matches the extended regular expression.
expect_match() {
  grep -qE -- "$2" "$1" || fail "no line matching '$2' in $1:
$(cat "$1")"
}

expect_no_line_with() {
  ! grep -qF -- "$2" "$1" || fail "'$2' in $1:
$(cat "$1")"
}

same_bytes() { cmp -- "$1" "$2" >/dev/null || fail "$2 differs from $1"; }

# Waits up to SECONDS for COMMAND to succeed.
wait_until() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# A throw-away code-signing CA and a certificate it issued, given as an
# operator gives theirs: DIR/ca.pem, DIR/signer.p12 and its password in
# DIR/password (blanks and shell characters in it).
make_code_signing_cert() {
  local dir=$1
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 \
    -subj "/CN=Quelvar test code-signing CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/signer.key" -out "$dir/signer.csr" \
    -subj "/CN=Quelvar test signer" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$dir/ext"
  openssl x509 -req -in "$dir/signer.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile "$dir/ext" -out "$dir/signer.pem" 2>/dev/null
  printf 'clave de prueba & $HOME "x"' >"$dir/password"
  openssl pkcs12 -export -inkey "$dir/signer.key" -in "$dir/signer.pem" -certfile "$dir/ca.pem" \
    -passout "file:$dir/password" -out "$dir/signer.p12"
}
