#!/bin/sh
# Signs a file for the self-update with an Ed25519 key: the signature is the 64 raw bytes that the
# program checks against PELCH_UPDATE_PUBLIC_KEY, served beside the file with ".sig" appended.
#
#   sign-update.sh --make-key KEY    makes the private key KEY unless it exists, and prints its public
#                                    key as the 64 hex digits that PELCH_UPDATE_PUBLIC_KEY takes
#   sign-update.sh KEY FILE [SIG]    writes the signature of FILE to SIG (FILE.sig by default)
#
# Keys made here are for tests and the demo; a release key is made and kept elsewhere.
set -eu

usage() {
    echo "usage: $0 --make-key KEY | $0 KEY FILE [SIG]" >&2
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

[ $# -eq 2 ] || [ $# -eq 3 ] || usage
key="$1"
file="$2"
sig="${3:-$2.sig}"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$file" -out "$sig"
size=$(wc -c < "$sig")
if [ "$size" -ne 64 ]; then
    echo "$0: the signature has $size bytes instead of 64" >&2
    exit 1
fi
