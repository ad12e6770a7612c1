#!/usr/bin/env bash
# cmake --install into a staging folder (DESTDIR): rdftool, the library, its
# headers and the GDAL plugin land in their folders; a program built against
# the installed header and library alone runs, and GDAL loads the installed
# plugin.
#
#   install_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
stage="$work/stage"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

DESTDIR="$stage" cmake --install "$build" > "$work/install.log"
tool=$(find "$stage" -path '*/bin/rdftool' | head -1)
[ -n "$tool" ] || fail "rdftool not installed: $(cat "$work/install.log")"
prefix=$(dirname "$(dirname "$tool")")
for f in include/rdfdrv/api/rdfdrv.h include/rdfdrv/host/merovan.h; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
[ -n "$(find "$prefix" -name librdfdrv.so)" ] || fail "librdfdrv.so not installed"
"$prefix/bin/rdftool" --version | grep -q '^rdftool ' || fail "installed rdftool does not run"

# A program of its own, against the installed header and library.
lib=$(dirname "$(find "$prefix" -name librdfdrv.so | head -1)")
cat > "$work/probe.cpp" <<'CPP'
#include <cstdio>
#include "api/rdfdrv.h"
int main(int argc, char** argv) { std::printf("%d\n", argc > 1 ? GetProfileType(argv[1]) : -1); }
CPP
printf 'KOVA 2.0 2021-08-23 00:00:00 LEN8\n' > "$work/probe.rdf"
c++ -std=c++17 -I "$prefix/include/rdfdrv" "$work/probe.cpp" -L "$lib" -lrdfdrv -o "$work/probe"
[ "$(LD_LIBRARY_PATH="$lib" "$work/probe" "$work/probe.rdf")" = 1 ] || fail "the installed library does not probe"

# The plugin, when built, goes to GDAL's own plugin folder (gdalplugins).
if grep -q 'ogr_RDF.so' "$work/install.log"; then
  plugin=$(find "$stage" -name ogr_RDF.so | head -1)
  case "$plugin" in */gdalplugins/ogr_RDF.so) ;; *) fail "plugin installed to $plugin" ;; esac
  GDAL_DRIVER_PATH=$(dirname "$plugin") ogrinfo --format RDF | grep -q "Short Name: RDF" || fail "GDAL does not load it"
fi
echo "install checks passed"
