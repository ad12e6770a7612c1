#!/usr/bin/env bash
# Installs what the build, the tests and the Windows cross-build need, with
# apt-get, when it is missing. Safe to run again.
set -euo pipefail

# scripts/setup.sh          everything: build, tests, sanitizers, fuzzing, Windows cross-build,
#                           GDAL for the OGR plugin and its tests, the Python package and its tests
# scripts/setup.sh --tool   only what building rdftool and the Python package needs
packages=(cmake make g++ pkg-config libcli11-dev nlohmann-json3-dev libnetcdf-dev libhdf5-dev libisal-dev
          pybind11-dev python3-dev python3-numpy python3-pandas python3-xarray)
want_wine=0
if [ "${1:-}" != "--tool" ]; then
  packages+=(clang clang-format libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
             g++-mingw-w64-i686 binutils-mingw-w64-i686
             netcdf-bin python3-netcdf4
             libgdal-dev gdal-bin python3-gdal python3-geopandas
             python3-pytest python3-dask python3-distributed python3-matplotlib)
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

# Another install may hold the package manager's lock: wait for it, up to
# RDF_APT_WAIT seconds (default 600), instead of failing at once. apt waits
# for the dpkg lock itself (DPkg::Lock::Timeout); the lists lock of
# "apt-get update" is retried here until the same deadline.
apt_wait="${RDF_APT_WAIT:-600}"
apt_deadline=$(( $(date +%s) + apt_wait ))
apt_run() {
  local out status left
  while :; do
    left=$(( apt_deadline - $(date +%s) ))
    [ "$left" -gt 0 ] || left=0
    set +e
    out="$($SUDO apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1)"
    status=$?
    set -e
    printf '%s\n' "$out" | grep -v '^$' || true
    [ $status -eq 0 ] && return 0
    if printf '%s' "$out" | grep -qE 'Could not get lock|Unable to lock|is another process using it' &&
       [ "$(date +%s)" -lt "$apt_deadline" ]; then
      echo "setup.sh: the package manager is busy; waiting (until $apt_wait s have passed)" >&2
      sleep 5
      continue
    fi
    [ $status -ne 0 ] && printf '%s' "$out" | grep -qE 'Could not get lock|Unable to lock' &&
      echo "setup.sh: the package manager stayed locked for $apt_wait s" >&2
    return $status
  done
}

if [ ${#need[@]} -gt 0 ] || [ $want_wine -eq 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ $want_wine -eq 1 ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
    need+=(wine wine32:i386)
  fi
  apt_run update -qq
  apt_run install -y -qq --no-install-recommends "${need[@]}"
fi
