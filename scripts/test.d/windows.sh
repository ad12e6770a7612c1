#!/usr/bin/env bash
# Cross-builds rdfdrv.dll and its test program for 32-bit Windows, holds the
# DLL's export table against api/rdfdrv.def and runs the program under wine.
# Fails, never skips, when any of that cannot be done.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${RDF_WIN_BUILD:-$here/build-win}"
jobs="$(nproc)"

missing=()
for tool in i686-w64-mingw32-g++ i686-w64-mingw32-objdump wine wineboot cmake ctest; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows.sh: missing ${missing[*]} (scripts/setup.sh installs them)" >&2
  exit 1
fi

# wine runs headless here: console programs need no X, and without mscoree
# and mshtml the first start of a fresh prefix offers no Mono or Gecko install.
unset DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRDF_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"
for f in "$build/bin/rdfdrv.dll" "$build/bin/rdfdrv_wintest.exe"; do
  [ -f "$f" ] || { echo "windows.sh: $f was not built" >&2; exit 1; }
done
# win_exports: objdump -p against the .def; win_prefix: the wine prefix of
# this build; win_calls and win_open: the test program under wine.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs"
