#!/usr/bin/env bash
# Power cuts at every step of recorded updates: each check is traced under Wine with
# strace, every disk state a cut can leave (tests/powercut/model.py) is built and the
# next checks are run on it against the loopback test server.
#   scripts/powercut.sh [--quick] [--unordered] [--drop-flush downloads|journal|folders|records] [--scenario NAME]...
# --quick checks a seeded, bounded sample that keeps every kind of point (the journal,
# each move, the done mark, the clean-up, the downloads). Ends with
# "power cuts: N crash states at M points, V violations (T s)"; exit status 1 on a violation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}/windows
bash "$root/scripts/setup.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target powercut_worker >/dev/null
args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --quick) args+=(--quick 40); shift ;;
    --unordered) args+=(--unordered); shift ;;
    --drop-flush) args+=(--drop-flush "$2"); shift 2 ;;
    --scenario) args+=(--scenario "$2"); shift 2 ;;
    *) echo "usage: $0 [--quick] [--unordered] [--drop-flush downloads|journal|folders|records] [--scenario NAME]..." >&2; exit 2 ;;
    esac
done
work=$build/powercut
rm -rf "$work/slot"* "$work/violations"
exec python3 -u "$root/tests/powercut/powercut.py" --worker "$build/tests/powercut/powercut_worker.exe" \
    --work "$work" --prefix "$work/prefix" "${args[@]}"
