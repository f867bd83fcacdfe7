#!/usr/bin/env bash
# The seeded soak: update checks with faults and kills under Wine, against the loopback
# test server, each step checked against the one invariant.
#   scripts/soak.sh [--seed N] [--minutes M | --steps N] [--signed]
# With --signed the checks run as a build carrying a key made for the run, and every
# release is signed with zendral-publish as the soak publishes it; tampered bytes are
# drawn too. A failure prints its seed and step; the same options replay it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}/windows
seed=1
limit=(--minutes 10)
signed=""
while [ $# -gt 0 ]; do
    case "$1" in
    --seed) seed=$2; shift 2 ;;
    --minutes) limit=(--minutes "$2"); shift 2 ;;
    --steps) limit=(--steps "$2"); shift 2 ;;
    --signed) signed=1; shift ;;
    *) echo "usage: $0 [--seed N] [--minutes M | --steps N] [--signed]" >&2; exit 2 ;;
    esac
done

bash "$root/scripts/setup.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target soak_tests >/dev/null

run=$seed${signed:+-signed}
server=()
soak=()
if [ -n "$signed" ]; then
    # The publisher's tool is native; the key is made for this run and never kept.
    native=${BUILD_DIR:-$root/build}/native
    cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Debug -DZU_WARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build "$native" -j2 --target zendral-publish >/dev/null
    publish=$native/tools/publish/zendral-publish
    keys=$build/soak-keys-$run
    rm -rf "$keys"
    mkdir -p "$keys"
    "$publish" keygen "$keys/soak.key" "$keys/soak.pub" >/dev/null
    server=(--publisher "$publish" "$keys/soak.key")
    soak=(--public-key "$keys/soak.pub")
fi

# A prefix and a server folder of its own, so that the soak can run beside the test
# command and beside soaks of other seeds.
export WINEPREFIX=$build/soak-wineprefix-$run WINEDEBUG=-all LC_ALL=C.UTF-8
bash "$root/tests/support/wine_prefix.sh" create "$WINEPREFIX" >/dev/null
trap 'bash "$root/tests/support/wine_prefix.sh" stop "$WINEPREFIX"' EXIT
www=$build/www/soak-$run
mkdir -p "$www"
# The product folders on a small disk of their own, which the soak fills now and then
# (as root; without, it runs on the build's disk and draws no full disk).
sh "$root/tests/support/with_tmpfs.sh" --or-without "$build/soak-disk-$run" 96m -- \
python3 "$root/tests/support/with_server.py" --root "$www" --log "$www.log" "${server[@]}" -- \
    wine "$build/tests/wine/soak_tests.exe" --seed "$seed" "${limit[@]}" "${soak[@]}"
