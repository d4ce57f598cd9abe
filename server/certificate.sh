# shellcheck shell=bash
# Sourced by start.sh and edge/start.sh: a throw-away CA and a server
# certificate it signs, for loopback servers.
#
#   make_certificate STATE_DIR CA_DIR SAN
#
# Writes STATE_DIR/server.key and STATE_DIR/server.crt for the
# subjectAltName SAN, signed by CA_DIR/ca.pem and CA_DIR/ca.key; makes that
# CA first when CA_DIR has none valid for another day (a CA kept there keeps
# a launcher that pins it trusting the servers across restarts). openssl's
# chatter goes to STATE_DIR/openssl.log.
make_certificate() {
  local state=$1 ca_dir=$2 san=$3
  # The CA's key is RSA: wine's chain engine rejects an ECDSA certificate
  # signature whose r or s is shorter than the curve (about one in a
  # hundred), which Windows takes. The server's key stays EC P-256, quick to
  # make at every start.
  cat >"$state/openssl.cnf" <<CNF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Quelvar throw-away test CA
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[v3_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $san
authorityKeyIdentifier = keyid
CNF
  ossl() { openssl "$@" 2>>"$state/openssl.log" >/dev/null; }
  if ! { [ -f "$ca_dir/ca.key" ] && [ -f "$ca_dir/ca.pem" ] &&
    openssl x509 -in "$ca_dir/ca.pem" -noout -checkend 86400 >/dev/null 2>&1; }; then
    ossl req -x509 -new -config "$state/openssl.cnf" -extensions v3_ca -newkey rsa:2048 \
      -nodes -keyout "$ca_dir/ca.key" -out "$ca_dir/ca.pem" -days 30
  fi
  ossl req -new -config "$state/openssl.cnf" -subj "/CN=Quelvar reference server" -newkey ec \
    -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$state/server.key" -out "$state/server.csr"
  # The serial comes from a random number, not a file beside the CA: edges
  # may share one CA folder and start at once.
  ossl x509 -req -in "$state/server.csr" -CA "$ca_dir/ca.pem" -CAkey "$ca_dir/ca.key" \
    -set_serial "0x$(openssl rand -hex 16)" -days 30 -extfile "$state/openssl.cnf" -extensions v3_server \
    -out "$state/server.crt"
}
