#!/usr/bin/env bash
# Remakes this fixture with zendral-publish: a release of a few product files (a
# subfolder, names that need escaping in a URL, one outside ASCII) signed by a current
# and a next key, and the public key files of those two and of a third, foreign key.
# The private keys are thrown away. Usage: make.sh PATH_TO_ZENDRAL_PUBLISH
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/product/data"
printf 'MZ\x90\x00 not really a program\r\n' >"$work/product/Zendral.exe"
printf 'item,price\r\ntea,1.20\r\n' >"$work/product/data/prices.csv"
printf 'a name with a blank, a hash and a percent sign\r\n' >"$work/product/my file#1%.txt"
printf 'caf\xc3\xa9\r\n' >"$work/product/caf$(printf '\xc3\xa9').txt"
head -c 70000 /dev/zero | tr '\0' 'z' >"$work/product/data/big.bin"

rm -rf "$here/www" "$here/keys"
mkdir -p "$here/keys"
for key in current next foreign; do
    "$tool" keygen "$work/$key.key" "$here/keys/$key.pub" >/dev/null
done
"$tool" release --product "$work/product" --out "$here/www" --release 2.1 --notes "Zendral 2.1" \
    --key "$work/current.key" --key "$work/next.key"
