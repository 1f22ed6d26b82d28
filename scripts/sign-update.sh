#!/bin/sh
# Signs an update with an Ed25519 key: the signature is the 64 raw bytes that the program checks
# against PELCH_UPDATE_PUBLIC_KEY, served beside the executable with ".sig" appended. It covers the
# version the server announces together with the executable, so that an older executable cannot be
# served again under a newer version: the signed bytes are VERSION, one line feed, and the SHA-256 of
# FILE as 64 lowercase hex digits, with no line feed after them.
#
#   sign-update.sh --make-key KEY            makes the private key KEY unless it exists, and prints its
#                                            public key as the 64 hex digits that
#                                            PELCH_UPDATE_PUBLIC_KEY takes
#   sign-update.sh KEY FILE VERSION [SIG]    writes the signature of VERSION and FILE to SIG (FILE.sig
#                                            by default); VERSION is the text of version.txt without
#                                            surrounding blanks or line breaks, as the program reads it
#
# Keys made here are for tests and the demo; a release key is made and kept elsewhere.
set -eu

usage() {
    echo "usage: $0 --make-key KEY | $0 KEY FILE VERSION [SIG]" >&2
    exit 2
}

if [ "${1:-}" = "--make-key" ]; then
    [ $# -eq 2 ] || usage
    key="$2"
    if [ ! -f "$key" ]; then
        (umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
    fi
    # The DER form of an Ed25519 public key ends with the 32 raw key bytes.
    openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n'
    echo
    exit 0
fi

[ $# -eq 3 ] || [ $# -eq 4 ] || usage
key="$1"
file="$2"
version="$3"
sig="${4:-$2.sig}"
# The program strips the version it reads; a version it can never read would make a useless signature.
stripped=$(printf '%s' "$version" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')
if [ -z "$version" ] || [ "$stripped" != "$version" ] || [ "$(printf '%s' "$version" | wc -l)" -ne 0 ]; then
    echo "$0: the version must be non-empty, on one line, without surrounding blanks" >&2
    exit 2
fi
[ -f "$file" ] || { echo "$0: no such file: $file" >&2; exit 1; }
hash=$(openssl dgst -sha256 -r "$file" | cut -c1-64)
message=$(mktemp)
trap 'rm -f "$message"' EXIT
printf '%s\n%s' "$version" "$hash" > "$message"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$message" -out "$sig"
size=$(wc -c < "$sig")
if [ "$size" -ne 64 ]; then
    echo "$0: the signature has $size bytes instead of 64" >&2
    exit 1
fi
