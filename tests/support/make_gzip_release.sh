#!/usr/bin/env sh
# Makes a release with .gz files beside its product files, as `zendral-publish release
# --gzip` lays it out, signed by a key made for the run: OUT/www is its server root,
# OUT/key.pub the key a build would carry. big.bin (24 MB of text-like lines, about a
# fifth of that compressed) is large enough to be cut off between two of its part
# record's updates. Usage: make_gzip_release.sh PATH_TO_ZENDRAL_PUBLISH OUT
set -eu
tool=$1
out=$2
rm -rf "$out"
mkdir -p "$out/product/data"
python3 - "$out/product" <<'PY'
import sys
with open(sys.argv[1] + "/big.bin", "wb") as f:
    i, size = 0, 24 << 20
    while f.tell() < size:
        f.write(b"entry %08d of the release, value %d\r\n" % (i, i * 7919 % 100003))
        i += 1
    f.truncate(size)
with open(sys.argv[1] + "/data/notes.txt", "wb") as f:
    f.write(b"".join(b"note %d: the same words again\r\n" % i for i in range(2000)))
PY
head -c 4096 /dev/urandom >"$out/product/noise.bin"
"$tool" keygen "$out/key.key" "$out/key.pub" >/dev/null
"$tool" release --product "$out/product" --out "$out/www" --release 2 --notes "Zendral 2" \
    --key "$out/key.key" --gzip >/dev/null
"$tool" verify "$out/key.pub" "$out/www" >/dev/null
rm -rf "$out/product" "$out/key.key"
test -f "$out/www/files/updates/big.bin.gz"
test ! -f "$out/www/files/updates/noise.bin.gz"
