#!/usr/bin/env bash
# Makes the throwaway certificates the HTTPS tests use:
#   ca.pem ca.key ca.der      a test certificate authority (DER for importing into Windows)
#   server.pem server.key     "localhost", signed by that authority
#   untrusted.pem untrusted.key  "localhost", self-signed, trusted by nobody
# Does nothing when all of them already exist.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
files=(ca.pem ca.key ca.der server.pem server.key untrusted.pem untrusted.key)

all_present() {
  local f
  for f in "${files[@]}"; do
    [ -s "$out/$f" ] || return 1
  done
}

all_present && exit 0
mkdir -p "$out"

# Test runs started side by side may race here; a mixed set (a server
# certificate from one run, the authority from another) would not verify.
exec 9>"$out/.make_certs.lock"
flock 9
all_present && exit 0

tmp=$(mktemp -d "$out/.make_certs.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
umask 077

cat >"$tmp/openssl.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
[untrusted]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
EOF

# openssl chatters on stderr even when all goes well; keep it for failures.
run() {
  if ! openssl "$@" >"$tmp/openssl.log" 2>&1; then
    echo "make_certs: openssl $1 failed:" >&2
    cat "$tmp/openssl.log" >&2
    exit 1
  fi
}

# Windows wants every certificate from one issuer to carry its own serial.
serial() { echo "0x$(openssl rand -hex 16)"; }

days=3650
cnf=$tmp/openssl.cnf

run req -x509 -config "$cnf" -extensions ca -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -set_serial "$(serial)" -subj "/O=Zendral Update Tests/CN=Zendral Update Test CA" \
  -keyout "$tmp/ca.key" -out "$tmp/ca.pem"
run x509 -in "$tmp/ca.pem" -outform DER -out "$tmp/ca.der"

run req -new -config "$cnf" -newkey rsa:2048 -nodes -sha256 \
  -subj "/O=Zendral Update Tests/CN=localhost" -keyout "$tmp/server.key" -out "$tmp/server.csr"
run x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" \
  -set_serial "$(serial)" -sha256 -days "$days" -extfile "$cnf" -extensions server \
  -out "$tmp/server.pem"

run req -x509 -config "$cnf" -extensions untrusted -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -set_serial "$(serial)" -subj "/O=Zendral Update Tests/CN=localhost" \
  -keyout "$tmp/untrusted.key" -out "$tmp/untrusted.pem"

chmod 644 "$tmp"/*.pem "$tmp/ca.der"
for f in "${files[@]}"; do
  mv -f "$tmp/$f" "$out/$f"
done
