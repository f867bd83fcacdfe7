#!/usr/bin/env bash
# The publisher's tool as a vendor builds it (docs/publishing.md): a Release build
# configured where no test framework can be found, installed with cmake --install.
# The tool must land in PREFIX/bin, run, and carry no sanitizer.
# Usage: release_build.sh SOURCE_ROOT BUILD_DIR
set -euo pipefail
source=$1
build=$2
rm -rf "$build/prefix"
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$build.configure.log"
cmake --build "$build" -j 2 --target zendral-publish >"$build.build.log"
cmake --install "$build" --prefix "$build/prefix" >/dev/null
tool=$build/prefix/bin/zendral-publish
"$tool" --version
if nm "$tool" | grep -qE '__asan_|__ubsan_'; then
    echo "the Release build of zendral-publish carries a sanitizer" >&2
    exit 1
fi
if ! grep -q '^BUILD_TESTING:BOOL=OFF' "$build/CMakeCache.txt"; then
    echo "the tests were not left out without a test framework" >&2
    exit 1
fi
