#!/usr/bin/env bash
# The seeded soak: update checks with faults and kills under Wine, against the loopback
# test server, each step checked against the one invariant.
#   scripts/soak.sh [--seed N] [--minutes M | --steps N]
# A failure prints its seed and step; the same seed and --steps replay it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}/windows
seed=1
limit=(--minutes 10)
while [ $# -gt 0 ]; do
    case "$1" in
    --seed) seed=$2; shift 2 ;;
    --minutes) limit=(--minutes "$2"); shift 2 ;;
    --steps) limit=(--steps "$2"); shift 2 ;;
    *) echo "usage: $0 [--seed N] [--minutes M | --steps N]" >&2; exit 2 ;;
    esac
done

bash "$root/scripts/setup.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target soak_tests >/dev/null

# A prefix and a server folder of its own, so that the soak can run beside the test
# command and beside soaks of other seeds.
export WINEPREFIX=$build/soak-wineprefix-$seed WINEDEBUG=-all LC_ALL=C.UTF-8
bash "$root/tests/support/wine_prefix.sh" create "$WINEPREFIX" >/dev/null
trap 'bash "$root/tests/support/wine_prefix.sh" stop "$WINEPREFIX"' EXIT
www=$build/www/soak-$seed
mkdir -p "$www"
python3 "$root/tests/support/with_server.py" --root "$www" --log "$www.log" -- \
    wine "$build/tests/wine/soak_tests.exe" --seed "$seed" "${limit[@]}"
