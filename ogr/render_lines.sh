#!/usr/bin/env bash
# Draws the flight lines of a survey to a PNG with QGIS, through the OGR
# plugin, on a virtual X display, so a person can look at them. Not part of
# the tests.
#
#   ogr/render_lines.sh [SURVEY.rdf] [OUT.png]
#
# Without a survey it writes a sample one (rdftool sample, 40000 records,
# 20 lines). Needs QGIS's Python bindings and Xvfb:
#   apt-get install python3-qgis xvfb xauth
# BUILD_DIR (default build) gives tools/rdftool and ogr/plugins/ogr_RDF.so.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${BUILD_DIR:-$here/build}" && pwd)"
export GDAL_DRIVER_PATH="$build/ogr/plugins"
out="${2:-$build/ogr-render/lines.png}"
mkdir -p "$(dirname "$out")"
survey="${1:-}"
if [ -z "$survey" ]; then
  survey="$(dirname "$out")/sample.rdf"
  "$build/tools/rdftool" -q sample "$survey" --records 40000 --lines 20
fi
/usr/bin/python3 -c 'import qgis.core' 2>/dev/null || { echo "QGIS Python bindings missing: apt-get install python3-qgis" >&2; exit 1; }
command -v xvfb-run > /dev/null || { echo "xvfb-run missing: apt-get install xvfb xauth" >&2; exit 1; }

xvfb-run -a /usr/bin/python3 - "$survey" "$out" <<'EOF'
import sys
from qgis.core import (QgsApplication, QgsLineSymbol, QgsMapRendererParallelJob, QgsMapSettings,
                       QgsProviderRegistry, QgsVectorLayer)
from qgis.PyQt.QtCore import QSize
from qgis.PyQt.QtGui import QColor

survey, out = sys.argv[1], sys.argv[2]
app = QgsApplication([], True)
app.initQgis()
layer = QgsVectorLayer(survey + "|layername=lines", "lines", "ogr")
if not layer.isValid():
    sys.exit("QGIS could not open the lines layer of %s (is ogr_RDF.so on GDAL_DRIVER_PATH?)" % survey)
layer.renderer().setSymbol(QgsLineSymbol.createSimple({"color": "30,90,200", "width": "0.3"}))
settings = QgsMapSettings()
settings.setLayers([layer])
settings.setDestinationCrs(layer.crs())
extent = layer.extent()
extent.scale(1.1)
settings.setExtent(extent)
# The picture takes the survey's shape, 1600 pixels across.
height = int(1600 * extent.height() / extent.width()) if extent.width() > 0 else 1600
settings.setOutputSize(QSize(1600, max(400, min(1600, height))))
settings.setBackgroundColor(QColor(255, 255, 255))
job = QgsMapRendererParallelJob(settings)
job.start()
job.waitForFinished()
if not job.renderedImage().save(out, "png"):
    sys.exit("cannot write " + out)
print("%s: %d lines drawn to %s" % (survey, layer.featureCount(), out))
# QGIS objects go before the application does.
del job, settings, layer
app.exitQgis()
EOF
