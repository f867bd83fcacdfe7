#!/usr/bin/env sh
# Makes a patch release as `zendral-publish release --gzip --deltas-from` lays it out,
# signed by a key made for the run: OUT/www-1 is release 1's server root and
# OUT/installed its files as a user has them; OUT/www is release 2 with deltas from
# them; OUT/key.pub the key a build would carry. app.exe and lib/core.dll change in a
# few places (deltas), tiny.cfg wholly (no delta pays), new.dll is new, readme.txt stays.
# Usage: make_delta_release.sh PATH_TO_ZENDRAL_PUBLISH OUT
set -eu
tool=$1
out=$2
rm -rf "$out"
mkdir -p "$out/installed/lib" "$out/product/lib"
python3 - "$out" <<'PY'
import random, sys
out = sys.argv[1]
def program(seed, size):
    # Code-like bytes: compressible to about half, as a program's are.
    r = random.Random(seed)
    return bytes(r.choice(b"\x00\x00\x00\x48\x89\x8b\xe8\xc3\xff\x0f\x45\x24\x10\x20\x4c\x8d") if i % 3 else r.randrange(256) for i in range(size))
def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
app, core = program(1, 2 << 20), program(2, 1 << 20)
write(out + "/installed/app.exe", app)
write(out + "/installed/lib/core.dll", core)
write(out + "/installed/tiny.cfg", b"colour=blue\r\n")
write(out + "/installed/readme.txt", b"Zendral, the same in both releases\r\n")
app2 = bytearray(app)
for at in (1000, 700000, 1500000):
    app2[at:at + 16] = b"patched release2"
app2[900000:900000] = program(3, 3000)
core2 = bytearray(core)
core2[500000:500008] = b"fixed it"
write(out + "/product/app.exe", bytes(app2))
write(out + "/product/lib/core.dll", bytes(core2))
write(out + "/product/tiny.cfg", b"size=7\r\n")
write(out + "/product/readme.txt", b"Zendral, the same in both releases\r\n")
write(out + "/product/new.dll", program(4, 50000))
PY
"$tool" keygen "$out/key.key" "$out/key.pub" >/dev/null
"$tool" release --product "$out/installed" --out "$out/www-1" --release 1 --notes "Zendral 1" \
    --key "$out/key.key" --gzip >/dev/null
"$tool" release --product "$out/product" --out "$out/www" --release 2 --notes "Zendral 2" --previous "$out/www-1" \
    --key "$out/key.key" --gzip --deltas-from "$out/installed" >/dev/null
"$tool" verify --deltas-from "$out/installed" "$out/key.pub" "$out/www" | grep -q "2 deltas (2 applied)"
rm -rf "$out/product" "$out/key.key"
