#!/usr/bin/env bash
# The main job: build rdftool, write a sample survey and show it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target rdftool >/dev/null
tool="$here/build/tools/rdftool"
out="$here/build/sample.rdf"
"$tool" sample "$out" --records 20000 --lines 5 --seed 1
"$tool" info "$out"
echo "--- export (first 10 rows) ---"
"$tool" export "$out" -q | head -n 11
