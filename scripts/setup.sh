#!/usr/bin/env bash
# Installs what the build, the tests and the Windows cross-build need, with
# apt-get, when it is missing. Safe to run again.
set -euo pipefail

# scripts/setup.sh          everything: build, tests, sanitizers, fuzzing, Windows cross-build
# scripts/setup.sh --tool   only what building rdftool needs
packages=(cmake make g++ pkg-config libcli11-dev nlohmann-json3-dev libnetcdf-dev)
want_wine=0
if [ "${1:-}" != "--tool" ]; then
  packages+=(clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
             g++-mingw-w64-i686 binutils-mingw-w64-i686
             netcdf-bin python3-netcdf4)
  want_wine=1
fi

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in "${packages[@]}"; do
  have_pkg "$p" || need+=("$p")
done
if [ $want_wine -eq 1 ] && have_pkg wine && have_pkg wine32:i386; then want_wine=0; fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#need[@]} -gt 0 ] || [ $want_wine -eq 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ $want_wine -eq 1 ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
    need+=(wine wine32:i386)
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
