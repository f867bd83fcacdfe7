#!/usr/bin/env bash
# Remakes this fixture with zendral-publish: a release of a few product files (a
# subfolder, names that need escaping in a URL, one outside ASCII) signed by a current
# and a next key, and the public key files of those two and of a third, foreign key.
# Beside it, other signature files of that release (older/, rotated/), a
# release naming one file in two spellings (spellings/), and one whose manifest names a
# file its signature leaves out (unsigned-entry/). The private keys are thrown
# away. Usage: make.sh PATH_TO_ZENDRAL_PUBLISH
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
head -c 1100000 /dev/zero | tr '\0' 'z' >"$work/product/data/big.bin"

rm -rf "$here/www" "$here/keys" "$here/older" "$here/rotated" "$here/spellings" "$here/unsigned-entry"
mkdir -p "$here/keys"
for key in current next foreign; do
    "$tool" keygen "$work/$key.key" "$here/keys/$key.pub" >/dev/null
done
"$tool" release --product "$work/product" --out "$here/www" --release 2.1 --notes "Zendral 2.1" \
    --key "$work/current.key" --key "$work/next.key"
"$tool" verify "$here/keys/current.pub" "$here/www"
"$tool" verify "$here/keys/next.pub" "$here/www"

# The signature of an earlier release by the same key, and of this one by the next key
# alone (as a publisher signs once the current key is retired).
mkdir -p "$work/old-product" "$here/older" "$here/rotated"
printf 'MZ\x90\x00 an older program\r\n' >"$work/old-product/Zendral.exe"
"$tool" release --product "$work/old-product" --out "$work/old" --release 2.0 --notes "Zendral 2.0" \
    --key "$work/current.key" >/dev/null
cp "$work/old/files/version.sig" "$here/older/version.sig"
cp -r "$here/www" "$work/rotated"
"$tool" sign "$work/next.key" "$work/rotated" >/dev/null
"$tool" verify "$here/keys/next.pub" "$work/rotated" >/dev/null
cp "$work/rotated/files/version.sig" "$here/rotated/version.sig"

# Two spellings of one file, each with bytes of its own on the server: the later entry
# is the one that lands.
mkdir -p "$here/spellings/files/updates"
printf '2.1\r\nZendral 2.1\r\nZendral.exe\r\n2.1\r\nZENDRAL.EXE\r\n2.1\r\nend\r\n0\r\n' \
    >"$here/spellings/files/version.txt"
printf 'MZ the first spelling\r\n' >"$here/spellings/files/updates/Zendral.exe"
printf 'MZ the second spelling, which lands\r\n' >"$here/spellings/files/updates/ZENDRAL.EXE"
"$tool" sign "$work/current.key" "$here/spellings" >/dev/null
"$tool" verify "$here/keys/current.pub" "$here/spellings" >/dev/null

# The release's manifest with one more entry, unsigned.dll, between big.bin and
# prices.csv, signed where that file is missing: asked to, sign leaves the name out,
# and verify refuses the tree.
mkdir -p "$work/unsigned-entry/files" "$here/unsigned-entry"
sed 's/^data\\prices\.csv\r$/unsigned.dll\r\n2.1\r\n&/' "$here/www/files/version.txt" \
    >"$work/unsigned-entry/files/version.txt"
grep -q '^unsigned\.dll' "$work/unsigned-entry/files/version.txt"
cp -r "$here/www/files/updates" "$work/unsigned-entry/files/updates"
"$tool" sign --allow-unsigned-files "$work/current.key" "$work/unsigned-entry" >/dev/null 2>&1
if "$tool" verify "$here/keys/current.pub" "$work/unsigned-entry" >/dev/null 2>&1; then
    echo "verify took a release whose signature leaves out unsigned.dll" >&2
    exit 1
fi
cp "$work/unsigned-entry/files/version.txt" "$work/unsigned-entry/files/version.sig" "$here/unsigned-entry/"
