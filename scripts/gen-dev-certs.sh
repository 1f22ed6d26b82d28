#!/bin/sh
# Makes the local certificates of the devserver: a CA that the demo and test builds trust, a server
# certificate for 127.0.0.1 signed by it, a self-signed one that nothing trusts, and for the refusal
# tests one signed by another CA, one that has expired and one for another host.
# Existing files are kept, so rebuilding does not invalidate a running devserver.
set -eu
out="$1"
mkdir -p "$out"
cd "$out"

if [ ! -f ca.pem ] || [ ! -f ca.key ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Pelch Dev CA" \
        -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    rm -f server.pem expired.pem other-host.pem
fi
[ -f other-ca-root.pem ] || openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Pelch Other CA" \
    -keyout other-ca-root.key -out other-ca-root.pem -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

# sign NAME CA SAN [START END]: NAME.pem/.key for the names in SAN, signed by CA.pem/.key; with START
# and END (YYYYMMDDHHMMSSZ) valid only between them.
sign() {
    [ -f "$1.pem" ] && return 0
    openssl req -newkey rsa:2048 -nodes -subj "/CN=${3#*:}" -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
    if [ $# -eq 5 ]; then
        # Only "openssl ca" sets both ends of the validity freely.
        db=$(mktemp -d)
        : > "$db/index.txt"
        printf '[ca]\ndefault_ca=d\n[d]\ndatabase=%s/index.txt\nnew_certs_dir=%s\nserial=%s/serial\n' \
            "$db" "$db" "$db" > "$db/ca.cnf"
        printf 'default_md=sha256\npolicy=p\ncopy_extensions=none\n[p]\ncommonName=supplied\n' >> "$db/ca.cnf"
        echo 01 > "$db/serial"
        openssl ca -batch -config "$db/ca.cnf" -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" \
            -startdate "$4" -enddate "$5" -extfile "$1.ext" -notext -out "$1.pem" 2>/dev/null
        rm -rf "$db"
    else
        openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 3650 \
            -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    fi
    rm -f "$1.csr" "$1.ext" "$2.srl"
}

sign server ca "IP:127.0.0.1,DNS:localhost"
sign other-ca other-ca-root "IP:127.0.0.1,DNS:localhost"
sign expired ca "IP:127.0.0.1,DNS:localhost" 20200101000000Z 20210101000000Z
sign other-host ca "DNS:other.pelch.example"
[ -f untrusted.pem ] || openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout untrusted.key -out untrusted.pem 2>/dev/null
chmod 600 ./*.key
