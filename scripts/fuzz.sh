#!/usr/bin/env bash
# Fuzzes the manifest line reader, the release-number reader, the file-name rules,
# the update journal, the judging of range answers and part records, the release
# signature file and the gzip body reader: builds every target of tests/fuzz (one per
# *Fuzz.cpp) with clang's libFuzzer, AddressSanitizer and UBSan through CMake into
# build/fuzz (a build of its own, kept between runs, so only what changed is built
# again), then runs each for the given seconds (default 60), as many at a time as there
# are cores. Each target works on its own corpus under build/fuzz, seeded from
# tests/fuzz/corpus, so the committed corpus keeps its size; what a run finds there is
# kept for the next run. Exits non-zero when a target fails to build or finds a crash;
# the crashing input is left in build/fuzz/<target>/ to add to the corpus.
# The test command runs it for a second per target.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_DIR:-$root/build/fuzz}
seconds=${1:-60}
jobs=$(nproc)

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 [seconds per target]" >&2
    exit 2
fi
mapfile -t targets < <(cd "$root/tests/fuzz" && ls -- *Fuzz.cpp | sed 's/Fuzz\.cpp$//')
mkdir -p "$out" || exit 1

echo "== building ${targets[*]} into $out"
if ! { CXX=clang++ cmake -S "$root" -B "$out/build" -DZU_LIBFUZZER=ON &&
       cmake --build "$out/build" -j "$jobs" --target fuzz_targets; } >"$out/build.log" 2>&1; then
    grep -E 'error|Error' "$out/build.log" | head -n 20
    echo "build failed; its whole log: $out/build.log"
    exit 1
fi
built=1
for t in "${targets[@]}"; do
    if [ ! -x "$out/build/tests/fuzz/fuzz_$t" ]; then
        echo "$t: not built (is it in tests/fuzz/CMakeLists.txt?)"
        built=0
    fi
done
[ "$built" -eq 1 ] || exit 1

# Runs one target; its log and any crashing input stay in its folder.
run() {
    local t=$1 dir=$out/$1
    mkdir -p "$dir/corpus"
    cp -n "$root/tests/fuzz/corpus/$t"/* "$dir/corpus/" 2>/dev/null
    rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
    (cd "$dir" && "$out/build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$dir/" \
        -print_final_stats=1 corpus >fuzz.log 2>&1)
    echo $? >"$dir/exit"
}

echo "== fuzzing ${targets[*]} for $seconds s each"
running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    run "$t" &
    running=$((running + 1))
done
wait

echo
failed=0
for t in "${targets[@]}"; do
    dir=$out/$t
    runs=$(grep -oE 'Done [0-9]+ runs' "$dir/fuzz.log" | grep -oE '[0-9]+')
    cov=$(grep -oE 'cov: [0-9]+' "$dir/fuzz.log" | tail -n 1 | grep -oE '[0-9]+')
    inputs=$(find "$dir/corpus" -type f | wc -l)
    found=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \))
    if [ "$(cat "$dir/exit")" -ne 0 ] || [ -n "$found" ] || [ -z "$runs" ]; then
        failed=$((failed + 1))
        echo "$t: FAILED after ${runs:-?} runs; log $dir/fuzz.log"
        grep -m 3 -E 'property violated|ERROR: |runtime error|deadly signal' "$dir/fuzz.log" | sed 's/^/    /'
        for f in $found; do echo "    input: $f"; done
    else
        echo "$t: ok, ${runs:-?} runs in $seconds s, coverage ${cov:-?}, corpus $inputs inputs"
    fi
done
[ "$failed" -eq 0 ]
