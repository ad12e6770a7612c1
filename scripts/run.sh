#!/usr/bin/env bash
# The main job: build rdftool, write a sample survey and show it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh" --tool
cmake -S "$here" -B "$here/build-run" -DCMAKE_BUILD_TYPE=Release -DRDF_BUILD_TESTS=OFF >/dev/null
cmake --build "$here/build-run" -j"$(nproc)" --target rdftool >/dev/null
tool="$here/build-run/tools/rdftool"
out="$here/build-run/sample.rdf"
"$tool" sample "$out" --records 20000 --lines 5 --seed 1
"$tool" info "$out"
echo "--- export (first 10 rows) ---"
"$tool" export "$out" -q | head -n 11
