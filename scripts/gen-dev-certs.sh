#!/bin/sh
# Makes the local certificates of the devserver: a CA that the demo and test builds trust, a server
# certificate for 127.0.0.1 signed by it, and a self-signed one that nothing trusts (for refusal tests).
# Existing files are kept, so rebuilding does not invalidate a running devserver.
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
[ -f ca.pem ] && [ -f server.pem ] && [ -f untrusted.pem ] && exit 0

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Pelch Dev CA" \
    -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile server.ext -out server.pem 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout untrusted.key -out untrusted.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 600 ./*.key
