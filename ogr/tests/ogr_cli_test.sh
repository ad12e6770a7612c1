#!/usr/bin/env bash
# GDAL's own programs with the plugin file: ogrinfo and ogr2ogr (GeoPackage,
# FlatGeobuf, CSV) on a small sample survey, a refused file, a write that is
# refused, and the message when the plugin is not on GDAL_DRIVER_PATH.
#
#   ogr_cli_test.sh RDFTOOL PLUGIN_DIR WORK_DIR
set -euo pipefail
rdftool="$1"
export GDAL_DRIVER_PATH="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# expect TEXT FILE: FILE holds TEXT as a whole line or part of one.
expect() { grep -qF -- "$1" "$2" || { cat "$2" >&2; fail "'$1' not in $2"; }; }

"$rdftool" -q sample s.rdf --records 3000 --lines 5
"$rdftool" -q info s.rdf -f json > info.json

echo "-- ogrinfo -so -al"
ogrinfo -so -al s.rdf > info.txt
# The extent of the positions the tool exports, as ogrinfo prints it.
extent=$("$rdftool" -q export s.rdf -f json | /usr/bin/python3 -c '
import json, sys
rows = json.load(sys.stdin)
x = [r["NAV LON"] for r in rows]
y = [r["NAV LAT"] for r in rows]
print("Extent: (%f, %f) - (%f, %f)" % (min(x), min(y), max(x), max(y)))')
for t in "using driver \`RDF' successful" "Layer name: scans" "Geometry: Point" "Feature Count: 3000" \
         "Layer name: lines" "Geometry: Line String" "Feature Count: 5" "LINE: Integer64 (0.0)" \
         "FIDUCIAL: Integer (0.0)" "TC: Integer64 (0.0)" "MAG: Real (0.0)" "EM[0]: Integer (0.0)" \
         "EM[7]: Integer (0.0)" "NAV_LAT: Real (0.0), alternative name=\"NAV LAT\"" \
         "SURVEY_DATE=2021-08-23" "RECORD_LENGTH=60" 'ID["EPSG",4326]' "$extent"; do
  expect "$t" info.txt
done

echo "-- a filter on LINE counts the scans of that line"
scans_1020=$(/usr/bin/python3 -c 'import json,sys; d=json.load(open("info.json")); print([l["scans"] for l in d["lines"] if l["line"]==1020][0])')
ogrinfo -so s.rdf scans -where "LINE = 1020" > where.txt
expect "Feature Count: $scans_1020" where.txt

echo "-- ogr2ogr to GeoPackage, FlatGeobuf and CSV"
ogr2ogr -f GPKG out.gpkg s.rdf
ogrinfo -so -al out.gpkg > gpkg.txt
expect "Feature Count: 3000" gpkg.txt
expect "Feature Count: 5" gpkg.txt
expect "LINE: Integer64 (0.0)" gpkg.txt
expect "Geometry: Line String" gpkg.txt

# FlatGeobuf has no list types: one column per EM channel, the default.
ogr2ogr -f FlatGeobuf out.fgb s.rdf scans
ogrinfo -so out.fgb scans > fgb.txt
expect "Feature Count: 3000" fgb.txt
expect "EM[7]: Integer (0.0)" fgb.txt
expect "Geometry: Point" fgb.txt

ogr2ogr -f CSV out.csv s.rdf scans -lco GEOMETRY=AS_XY
"$rdftool" -q export s.rdf -o ref.csv
[ "$(wc -l < out.csv)" -eq 3001 ] || fail "out.csv has $(wc -l < out.csv) lines"
# Same columns after X and Y; the integer columns are the same texts, the
# real ones the same numbers within GDAL's 15 digits.
/usr/bin/python3 - <<'EOF'
import csv, math, sys
got = list(csv.reader(open("out.csv")))
ref = list(csv.reader(open("ref.csv")))
assert got[0][:2] == ["X", "Y"], got[0]
assert [c.strip('"') for c in got[0][2:]] == [c.replace(" ", "_") for c in ref[0]], (got[0], ref[0])
for g, r in zip(got[1:], ref[1:]):
    for name, a, b in zip(ref[0], g[2:], r):
        if a == b:
            continue
        if name == "DATETIME":
            # 2021/08/23 07:16:35.1+00 against 2021-08-23T07:16:35.100Z
            a_parts, b_parts = a.replace("/", "-").replace(" ", "T").replace("+00", ""), b.rstrip("Z")
            if a_parts[:19] == b_parts[:19] and float("0" + a_parts[19:]) == float("0" + b_parts[19:]):
                continue
        if a == "" or b == "" or not math.isclose(float(a), float(b), rel_tol=1e-14, abs_tol=0):
            sys.exit("CSV value of %s differs: %s vs %s" % (name, a, b))
EOF

echo "-- quiet as GDAL's read-only drivers: no error for the update that -sql asks first"
ogrinfo s.rdf -sql "SELECT COUNT(*) FROM scans" > sql.txt 2>&1
expect "COUNT_* (Integer) = 3000" sql.txt
if grep -q "ERROR" sql.txt; then cat sql.txt >&2; fail "ogrinfo -sql reported an error"; fi

echo "-- a zipped survey opens in place"
/usr/bin/python3 -c 'import zipfile; zipfile.ZipFile("s.zip", "w", zipfile.ZIP_DEFLATED).write("s.rdf")'
ogrinfo -so /vsizip/s.zip/s.rdf scans > zip.txt
expect "Feature Count: 3000" zip.txt

echo "-- a refused file is a failed open with the driver's code"
printf 'KOVA 2.0 2021-08-23 12:00:00 LEN60\nno end line here\n' > bad.rdf
if ogrinfo -so bad.rdf > bad.txt 2>&1; then fail "ogrinfo opened bad.rdf"; fi
expect "RDF: bad.rdf: bad RDF header" bad.txt
expect "(error 1000403)" bad.txt

echo "-- writing is refused"
if ogr2ogr -f RDF copy.rdf s.rdf > write.txt 2>&1; then fail "ogr2ogr wrote an RDF file"; fi
expect "does not support" write.txt
[ ! -e copy.rdf ] || fail "copy.rdf was written"
if ogrinfo s.rdf -sql "DELETE FROM scans WHERE LINE = 1010" -dialect SQLite > del.txt 2>&1; then :; fi
ogrinfo -so s.rdf scans > after.txt
expect "Feature Count: 3000" after.txt

echo "-- without the plugin"
mkdir -p empty
if GDAL_DRIVER_PATH="$work/empty" ogrinfo --format RDF > noplugin.txt 2>&1; then fail "RDF known without the plugin"; fi
expect "format 'RDF', but that format not" noplugin.txt
if GDAL_DRIVER_PATH="$work/empty" ogrinfo -so s.rdf > noplugin2.txt 2>&1; then fail "opened without the plugin"; fi
expect "Unable to open datasource \`s.rdf'" noplugin2.txt
ogrinfo --format RDF > format.txt
expect "Short Name: RDF" format.txt
expect "Supports: Vector" format.txt
echo "all ogr command-line checks passed"
