#!/usr/bin/env bash
# make-certs.sh DIR: a throw-away test CA and a server certificate it signed, for the loopback peers.
# The server certificate names localhost and 127.0.0.1 only, so 127.0.0.2 shows a host name mismatch.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -days 3 -subj "/CN=Quendle Test CA" -keyout ca.key -out ca.pem 2>/dev/null
openssl req "${ec[@]}" -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
cat > server.ext <<'EXT'
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 -extfile server.ext -out server.pem 2>/dev/null
chmod 644 ca.pem server.pem server.key
