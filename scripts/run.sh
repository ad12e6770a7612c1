#!/usr/bin/env bash
# The main job: build rdftool, write a sample survey and show it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh" --tool
cmake -S "$here" -B "$here/build-run" -DCMAKE_BUILD_TYPE=Release -DRDF_BUILD_TESTS=OFF >/dev/null
cmake --build "$here/build-run" -j"$(nproc)" --target rdftool >/dev/null
# The Python package, installed where Debian's python3 finds it
# (/usr/local/lib/python3.X/dist-packages).
cmake --build "$here/build-run" -j"$(nproc)" --target rdfdrv_python >/dev/null
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO cmake --install "$here/build-run" --component python >/dev/null
tool="$here/build-run/tools/rdftool"
out="$here/build-run/sample.rdf"
"$tool" sample "$out" --records 20000 --lines 5 --seed 1
"$tool" info "$out"
echo "--- export (first 10 rows) ---"
"$tool" export "$out" -q | head -n 11
echo "--- Python ---"
(cd "$here/build-run" && /usr/bin/python3 -c 'import rdfdrv; s = rdfdrv.open("sample.rdf"); print(s); print(s.to_pandas().head())')
