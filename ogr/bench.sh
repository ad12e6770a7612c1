#!/usr/bin/env bash
# Speed of the OGR plugin, side by side with the routes it replaces, on the
# sample survey of 2,000,000 records in 40 lines. Not part of the tests.
#
#   ogr/bench.sh [BUILD_DIR] [WORK_DIR]      defaults: build, build/ogr-bench
#   RDF_BENCH_RECORDS=200000 ogr/bench.sh     a smaller survey
#
# BUILD_DIR is a build of the project with the plugin (RDF_BUILD_OGR, a
# Release or RelWithDebInfo build): it gives tools/rdftool and
# ogr/plugins/ogr_RDF.so. Each step is timed once with /usr/bin/time; the
# table gives seconds and peak memory, then the three ratios and what they
# should be:
#
#   read every feature   ogr2ogr -f Memory from the RDF, against the CSV
#                        route (rdftool export to CSV, then ogr2ogr -f Memory
#                        from the CSV driver with X_POSSIBLE_NAMES,
#                        Y_POSSIBLE_NAMES and AUTODETECT_TYPE): 5x faster
#   to GeoPackage        ogr2ogr -f GPKG from the RDF, against a
#                        GeoPackage-to-GeoPackage copy of the same layers:
#                        at most 1.3x
#   summary              ogrinfo -so -al, against rdftool info: at most 2x
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
work="${2:-$build/ogr-bench}"
records="${RDF_BENCH_RECORDS:-2000000}"
rdftool="$build/tools/rdftool"
export GDAL_DRIVER_PATH="$build/ogr/plugins"
[ -x "$rdftool" ] || { echo "no $rdftool: build the project first" >&2; exit 1; }
[ -e "$GDAL_DRIVER_PATH/ogr_RDF.so" ] || { echo "no plugin in $GDAL_DRIVER_PATH: build with GDAL" >&2; exit 1; }
mkdir -p "$work"
cd "$work"
rm -f survey.csv out.gpkg copy.gpkg

echo "survey: $records records, 40 lines"
"$rdftool" -q sample survey.rdf --records "$records" --lines 40

declare -A secs mem
# step NAME COMMAND...: runs it once, keeps its wall time and peak memory.
step() {
  local name="$1"
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" > /dev/null 2> step.err || { cat step.err >&2; exit 1; }
  local s m
  read -r s m < time.txt
  secs["$name"]=$s
  mem["$name"]=$m
  printf '  %-34s %8.2f s %8d MB\n' "$name" "${secs[$name]}" "$(( ${mem[$name]} / 1024 ))"
}

step "rdf -> Memory" ogr2ogr -f Memory /vsimem/rdf.mem survey.rdf
step "rdftool export csv" "$rdftool" -q export survey.rdf -o survey.csv
step "csv -> Memory" ogr2ogr -f Memory /vsimem/csv.mem survey.csv \
  -oo "X_POSSIBLE_NAMES=NAV LON" -oo "Y_POSSIBLE_NAMES=NAV LAT" -oo AUTODETECT_TYPE=YES
step "rdf -> GPKG" ogr2ogr -f GPKG out.gpkg survey.rdf
step "GPKG -> GPKG" ogr2ogr -f GPKG copy.gpkg out.gpkg
step "ogrinfo -so -al rdf" ogrinfo -so -al survey.rdf
step "rdftool info" "$rdftool" -q info survey.rdf

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
csv_route=$(awk -v a="${secs[rdftool export csv]}" -v b="${secs[csv -> Memory]}" 'BEGIN { print a + b }')
read_x=$(ratio "$csv_route" "${secs[rdf -> Memory]}")
gpkg_x=$(ratio "${secs[rdf -> GPKG]}" "${secs[GPKG -> GPKG]}")
info_x=$(ratio "${secs[ogrinfo -so -al rdf]}" "${secs[rdftool info]}")
verdict() { awk -v v="$1" -v t="$2" -v dir="$3" 'BEGIN { ok = dir == "min" ? v >= t : v <= t; print ok ? "ok" : "MISSED" }'; }
echo
printf '  read every feature: CSV route %s s / RDF %s s = %sx faster (target >= 5x: %s)\n' \
  "$csv_route" "${secs[rdf -> Memory]}" "$read_x" "$(verdict "$read_x" 5 min)"
printf '  to GeoPackage: RDF %s s / GPKG copy %s s = %sx (target <= 1.3x: %s)\n' \
  "${secs[rdf -> GPKG]}" "${secs[GPKG -> GPKG]}" "$gpkg_x" "$(verdict "$gpkg_x" 1.3 max)"
printf '  summary: ogrinfo -so -al %s s / rdftool info %s s = %sx (target <= 2x: %s)\n' \
  "${secs[ogrinfo -so -al rdf]}" "${secs[rdftool info]}" "$info_x" "$(verdict "$info_x" 2 max)"
rm -f time.txt step.err
