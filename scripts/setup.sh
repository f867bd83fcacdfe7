#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  cmake make g++ python3 locales
  googletest libgtest-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine wine64
  xvfb xauth
  openssl libssl-dev zlib1g-dev libz-mingw-w64-dev libzstd-dev xz-utils
  nginx-light
  clang libclang-rt-dev
  strace
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The Wine tests run under German, Russian and Japanese regional settings; Wine takes
# them, and the encoding of file names, from the Unix locale, which must exist.
for locale in de_DE ru_RU ja_JP en_US; do
  locale -a 2>/dev/null | grep -qx "${locale}.utf8" || $sudo localedef -i "$locale" -f UTF-8 "${locale}.UTF-8"
done

# zstd's decoder for the Windows program: Debian has no MinGW build, so it is built here
# from Debian's source package, once, pinned to one version (1.5.7 mends a fault in
# decoding crafted input, which is exactly what the program decodes). apt fetches and
# checks the source through a source list of its own; the machine's apt set-up is untouched.
zstd_version=1.5.7+dfsg-1
zstd_orig_sha256=0c092ef267edce57ba7f3f2645c861f72eaf5e76273c6c3632869423464b90a5
zstd_dir="$(cd "$(dirname "$0")/.." && pwd)/build/zstd-mingw"
if [ "$(cat "$zstd_dir/VERSION" 2>/dev/null)" != "$zstd_version" ]; then
  echo "setup: building zstd $zstd_version's decoder for MinGW in $zstd_dir"
  rm -rf "$zstd_dir"
  mkdir -p "$zstd_dir/apt/lists/partial" "$zstd_dir/source" "$zstd_dir/lib" "$zstd_dir/include"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
    >"$zstd_dir/apt/sources.list"
  apt_private=(-q -o "Dir::Etc::SourceList=$zstd_dir/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
               -o "Dir::State::Lists=$zstd_dir/apt/lists")
  apt-get "${apt_private[@]}" update >/dev/null
  (cd "$zstd_dir/source" && apt-get "${apt_private[@]}" source --download-only "libzstd=$zstd_version" >/dev/null 2>&1)
  orig="$zstd_dir/source/libzstd_${zstd_version%-*}.orig.tar.xz"
  echo "$zstd_orig_sha256  $orig" | sha256sum -c --quiet
  tar -xJf "$orig" -C "$zstd_dir/source"
  # The decoder only, no legacy formats, no error strings; -O2 (not -Os): a delta is
  # decoded while the user waits, and -O2 costs only a few kilobytes more.
  make -s -C "$zstd_dir"/source/zstd-*/lib -j2 libzstd.a \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    CFLAGS="-O2 -ffunction-sections -fdata-sections -fno-ident" \
    ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 \
    ZSTD_STRIP_ERROR_STRINGS=1 ZSTD_NO_UNUSED_FUNCTIONS=1 >/dev/null
  cp "$zstd_dir"/source/zstd-*/lib/libzstd.a "$zstd_dir/lib/"
  cp "$zstd_dir"/source/zstd-*/lib/{zstd.h,zstd_errors.h} "$zstd_dir/include/"
  echo "$zstd_version" >"$zstd_dir/VERSION"
fi
