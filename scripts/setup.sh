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
  openssl libssl-dev zlib1g-dev libz-mingw-w64-dev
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
