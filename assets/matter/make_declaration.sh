#!/usr/bin/env bash
# Makes a certification declaration: the statement in CONTENT, as a DER CMS signed-data signed
# with an EC P-256 key made here (in WORK) for this build. No certificate and no signed
# attributes go in, so that it stays well within the 512 bytes the co-processor takes.
#
# Usage: make_declaration.sh OUT CONTENT WORK
set -euo pipefail
out=$1 content=$2 work=$3
mkdir -p "$work" "$(dirname "$out")"
if [ ! -f "$work/signer.key" ] || [ ! -f "$work/signer.crt" ]; then
    openssl ecparam -name prime256v1 -genkey -noout -out "$work/signer.key"
    openssl req -new -x509 -key "$work/signer.key" -subj "/CN=Certification declaration signer" -days 36500 \
        -out "$work/signer.crt" 2>/dev/null
fi
openssl cms -sign -binary -nodetach -nocerts -noattr -nosmimecap -md sha256 -in "$content" \
    -signer "$work/signer.crt" -inkey "$work/signer.key" -outform DER -out "$out.tmp"
size=$(stat -c %s "$out.tmp")
if [ "$size" -gt 512 ]; then
    echo "make_declaration.sh: $out would be $size bytes, more than 512" >&2
    rm -f "$out.tmp"
    exit 1
fi
mv "$out.tmp" "$out"
