#!/usr/bin/python3
"""The plugin from Python: osgeo.ogr and geopandas read a sample survey, and
every value is held against `rdftool export -f json`, which writes what the
driver's RFieldEx gives (shortest texts that read back to the same double,
null where there is no value).

    ogr_python_test.py RDFTOOL WORK_DIR     (GDAL_DRIVER_PATH names the plugin folder)
"""
import json
import math
import os
import shutil
import subprocess
import sys

from osgeo import gdal, ogr

gdal.UseExceptions()

rdftool, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
survey = os.path.join(work, "s.rdf")
subprocess.run([rdftool, "-q", "sample", survey, "--records", "2500", "--lines", "4", "--seed", "3"], check=True)
rows = json.loads(subprocess.run([rdftool, "-q", "export", survey, "-f", "json"], check=True,
                                 capture_output=True, text=True).stdout)
info = json.loads(subprocess.run([rdftool, "-q", "info", survey, "-f", "json"], check=True,
                                 capture_output=True, text=True).stdout)
names = [name for name in rows[0].keys() if name != "DATETIME"]
# The export's ISO instant as OGR prints a UTC DateTime, and as NumPy's
# datetime64 of the Arrow stream.
def ogr_parts(iso):
    return [int(iso[0:4]), int(iso[5:7]), int(iso[8:10]), int(iso[11:13]), int(iso[14:16]), float(iso[17:23]), 100]


ogr_time = {i: ogr_parts(r["DATETIME"]) for i, r in enumerate(rows)}
numpy_time = {i: r["DATETIME"][:-1] for i, r in enumerate(rows)}
# OGR's field names have no blanks; the recorded name is the alternative name.
ogr_name = {name: name.replace(" ", "_") for name in names}
failures = []


def same(a, b):
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, list) or isinstance(b, list):
        return isinstance(a, list) and isinstance(b, list) and len(a) == len(b) and all(map(same, a, b))
    return a == b or (isinstance(a, float) and math.isnan(a) and b is None)


def check(label, got, want):
    if not same(got, want):
        failures.append("%s: %r, expected %r" % (label, got, want))


# osgeo.ogr: every field of every scan, and the point from the position fields.
ds = gdal.OpenEx(survey, gdal.OF_VECTOR, open_options=["ARRAYS=LIST"])
assert ds.GetDriver().ShortName == "RDF"
scans = ds.GetLayerByName("scans")
assert scans.GetFeatureCount() == len(rows) == 2500
defn = scans.GetLayerDefn()
assert [defn.GetFieldDefn(i).GetName() for i in range(defn.GetFieldCount())] == [ogr_name[n] for n in names] + ["DATETIME"]
assert [defn.GetFieldDefn(i).GetAlternativeName() for i in range(2, defn.GetFieldCount() - 1)] == names[2:]
assert defn.GetFieldDefn(defn.GetFieldCount() - 1).GetType() == ogr.OFTDateTime
n = 0
for feature, row in zip(scans, rows):
    assert feature.GetFID() == n
    for name in names:
        i = feature.GetFieldIndex(ogr_name[name])
        got = feature.GetField(i) if feature.IsFieldSetAndNotNull(i) else None
        check("scan %d %s" % (n, name), got, row[name])
    parts = list(feature.GetFieldAsDateTime(feature.GetFieldIndex("DATETIME")))
    parts[5] = round(parts[5], 3)
    check("scan %d DATETIME" % n, parts, ogr_time[n])
    g = feature.GetGeometryRef()
    check("scan %d x" % n, g.GetX(), row["NAV LON"])
    check("scan %d y" % n, g.GetY(), row["NAV LAT"])
    n += 1
assert n == 2500

# The columnar path: record batches as NumPy arrays, built from the columns.
import struct  # noqa: E402

got = {name: [] for name in names}
got["x"], got["y"], got["fid"], got["time"] = [], [], [], []
for batch in scans.GetArrowStreamAsNumPy(options=["MAX_FEATURES_IN_BATCH=1000"]):
    got["fid"] += [int(v) for v in batch["OGC_FID"]]
    got["time"] += [str(v) for v in batch["DATETIME"]]
    for name in names:
        column = batch[ogr_name[name]]
        for v in column:
            if hasattr(v, "tolist"):
                v = v.tolist()
            got[name].append(v)
    for wkb in batch["wkb_geometry"]:
        x, y = struct.unpack("<dd", bytes(wkb)[5:21])
        got["x"].append(x)
        got["y"].append(y)
check("batch fids", got["fid"], list(range(len(rows))))
check("batch times", got["time"], [numpy_time[i] for i in range(len(rows))])
for name in names:
    check("batch column %s" % name, got[name], [r[name] for r in rows])
check("batch x", got["x"], [r["NAV LON"] for r in rows])
check("batch y", got["y"], [r["NAV LAT"] for r in rows])

# The lines layer against the tool's line table.
lines = ds.GetLayerByName("lines")
assert lines.GetFeatureCount() == len(info["lines"])
for feature, line in zip(lines, info["lines"]):
    for field, key in (("LINE", "line"), ("FLIGHT", "flight"), ("FIRST_FID", "first_fiducial"),
                       ("LAST_FID", "last_fiducial"), ("FIRST_SCAN", "first_scan"), ("LAST_SCAN", "last_scan"),
                       ("SCANS", "scans")):
        check("line %s %s" % (line["line"], field), feature.GetField(field), line[key])
    check("line %s FIRST_TIME" % line["line"], feature.GetField("FIRST_TIME"), rows[line["first_scan"]]["TIME"])
    check("line %s points" % line["line"], feature.GetGeometryRef().GetPointCount(), line["scans"])
ds = None

# geopandas through fiona, which reads only the drivers it is told of. Lists
# are not among fiona's types: one column per channel, the default.
import fiona  # noqa: E402
import geopandas  # noqa: E402

fiona.supported_drivers["RDF"] = "r"
frame = geopandas.read_file(survey, layer="scans")
assert len(frame) == len(rows)
assert str(frame.crs) == "EPSG:4326", frame.crs
for name in names:
    for k, row in enumerate(rows):
        want = row[name]
        if isinstance(want, list):
            for c, w in enumerate(want):
                check("frame %d %s[%d]" % (k, name, c), int(frame["%s[%d]" % (ogr_name[name], c)].iloc[k]), w)
        else:
            got = frame[ogr_name[name]].iloc[k]
            got = None if got is None or (isinstance(got, float) and math.isnan(got)) else got.item()
            check("frame %d %s" % (k, name), got, want)
check("frame x", list(frame.geometry.x), [r["NAV LON"] for r in rows])
check("frame y", list(frame.geometry.y), [r["NAV LAT"] for r in rows])
line_frame = geopandas.read_file(survey, layer="lines")
check("line frame", list(line_frame["LINE"]), [l["line"] for l in info["lines"]])

# A refused file: an exception with the driver's message and code.
bad = os.path.join(work, "bad.rdf")
with open(bad, "wb") as f:
    f.write(b"KOVA 2.0 2021-08-23 12:00:00 LEN60\nno end line\n")
try:
    gdal.OpenEx(bad, gdal.OF_VECTOR)
    failures.append("bad.rdf opened")
except RuntimeError as e:
    if "bad RDF header" not in str(e) or "(error 1000403)" not in str(e):
        failures.append("bad.rdf: %s" % e)

if failures:
    print("\n".join(failures[:40]))
    print("%d mismatches" % len(failures))
    sys.exit(1)
print("every value matches")
