#!/usr/bin/env bash
# Remakes this fixture with zendral-publish --decimal-comma: release 2,0 of two product
# files, whose manifest is the installed one (installed/version.txt), and release 2,1
# on top of it, given with a full stop as a vendor types it, in which one file changed
# (www/). Usage: make.sh PATH_TO_ZENDRAL_PUBLISH
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/v20" "$work/v21"
printf 'MZ release 2,0\r\n' >"$work/v20/zendral.exe"
printf 'MZ release 2,1\r\n' >"$work/v21/zendral.exe"
printf 'unchanged since 2,0\r\n' | tee "$work/v20/readme.txt" >"$work/v21/readme.txt"

rm -rf "$here/installed" "$here/www"
"$tool" release --product "$work/v20" --out "$work/old" --release 2,0 --notes "Zendral 2,0" --decimal-comma >/dev/null
mkdir -p "$here/installed"
cp "$work/old/files/version.txt" "$here/installed/version.txt"
"$tool" release --product "$work/v21" --previous "$work/old" --out "$here/www" --release 2.1 --notes "Zendral 2,1" \
    --decimal-comma
"$tool" verify --unsigned "$here/www"
