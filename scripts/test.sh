#!/usr/bin/env bash
# Sets up, builds and runs every test: the update logic natively with sanitizers, the
# fuzz targets for a second each, then the Windows program and its tests under Wine (in a prefix inside the build folder,
# under a virtual display). Ends with one line: "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)

bash "$root/scripts/setup.sh" || exit 1

passed=0
failed=0
# The logs of this run, kept until the next one.
logs=$build/test-logs
rm -rf "$logs"
mkdir -p "$logs" || exit 1

# Adds one ctest run's counts to the totals; a run that did not get that far counts
# as one failure.
tally() {
    local log=$1 line total bad
    line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        failed=$((failed + 1))
        return
    fi
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
}

echo "== native: update logic (AddressSanitizer, UBSan)"
if cmake -S "$root" -B "$build/native" -DCMAKE_BUILD_TYPE=Debug -DZU_WARNINGS_AS_ERRORS=ON -DBUILD_TESTING=ON \
         >"$logs/native-configure.log" 2>&1 &&
   cmake --build "$build/native" -j "$jobs" >"$logs/native-build.log" 2>&1; then
    (cd "$build/native" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$logs/native.log" | grep -vE '^ +Start|Test +#[0-9]+: .* Passed'
    tally "$logs/native.log"
else
    cat "$logs"/native-*.log | tail -n 40
    echo "native build failed; its whole log: $logs/native-build.log"
    failed=$((failed + 1))
fi

# README's fuzzing command, so that it can't break unnoticed: its targets built with
# libFuzzer (only what changed, after the first run) and each run for a second.
echo "== fuzz: scripts/fuzz.sh, a second per target"
if FUZZ_DIR="$build/fuzz" bash "$root/scripts/fuzz.sh" 1 >"$logs/fuzz.log" 2>&1; then
    passed=$((passed + 1))
    grep -E ': ok,' "$logs/fuzz.log"
else
    tail -n 30 "$logs/fuzz.log"
    echo "scripts/fuzz.sh failed; its whole log: $logs/fuzz.log"
    failed=$((failed + 1))
fi

echo "== windows: ZendralUpdate.exe and its tests under Wine"
if cmake -S "$root" -B "$build/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
         -DCMAKE_BUILD_TYPE=Release -DZU_WARNINGS_AS_ERRORS=ON \
         -DZU_PUBLISH_TOOL="$build/native/tools/publish/zendral-publish" >"$logs/windows-configure.log" 2>&1 &&
   cmake --build "$build/windows" -j "$jobs" >"$logs/windows-build.log" 2>&1; then
    (cd "$build/windows" && xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure) 2>&1 |
        tee "$logs/windows.log" | grep -vE 'setlocale'
    tally "$logs/windows.log"
else
    cat "$logs"/windows-*.log | grep -E 'error|Error' | head -n 40
    echo "windows build failed; its whole log: $logs/windows-build.log"
    failed=$((failed + 1))
fi

# Power cuts, once the Windows build is there: the bounded, seeded part of scripts/powercut.sh (every kind of point kept).
echo "== power cuts: scripts/powercut.sh --quick"
if BUILD_DIR="$build" bash "$root/scripts/powercut.sh" --quick >"$logs/powercut.log" 2>&1; then
    passed=$((passed + 1))
    grep -E '^power cuts:' "$logs/powercut.log"
else
    grep -E '^(violation|power cuts)' "$logs/powercut.log" | tail -n 30 || tail -n 30 "$logs/powercut.log"
    echo "scripts/powercut.sh --quick failed; its whole log: $logs/powercut.log"
    failed=$((failed + 1))
fi

echo
[ "$failed" -eq 0 ] || echo "logs of this run: $logs"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
