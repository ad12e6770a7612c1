#!/usr/bin/env bash
# Memory benchmark (not a test): the peak resident memory (GNU time's %M) of
# rdftool and the OGR plugin on files whose shape is the load, against what
# they may take.
#
#   bench/memory_bench.sh [BUILD_DIR]     default: build (a build of the project)
#   RDF_BENCH_LINES=1000000 bench/memory_bench.sh     fewer one-record lines
#
# Files, written into BUILD_DIR/memory-bench/ (never onto a device):
#   lines        4,000,000 one-record lines of 16 bytes: `info`, `info -f
#                json` and the plugin's `ogrinfo -so` take at most the
#                driver's 160-byte line record + 64 bytes a line beyond the
#                columns and the tool's own start (its peak on a one-line file)
#   wide         a 16 MB file of 2 KB records with 16 CHAR rows over each
#                record: `export` (CSV to stdout, redirected) and `info
#                --stats` add at most 64 MB to `info`
#   merged       120 rows of one name over the same 1000 bytes of a 10 MB
#                file: refused at once (its columns would be 120 times the file)
#   span 10^8    512 bytes whose two records lie 10^8 fiducials apart
#   span 2*10^9  the same, 2*10^9 apart
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
tool="$build/tools/rdftool"
[ -x "$tool" ] || { echo "no $tool: build the project first" >&2; exit 1; }
work="$build/memory-bench"
mkdir -p "$work"
lines="${RDF_BENCH_LINES:-4000000}"
py=/usr/bin/python3

# Writes the files with numpy (Debian's python3-numpy): a 40-byte line per
# header row, records as the comment above says.
"$py" - "$work" "$lines" <<'EOF'
import os, sys
import numpy as np
work, lines = sys.argv[1], int(sys.argv[2])

def header(length, rows, first=40):
    text = "KOVA V1.0 2026-12-21 12:00:00 LEN%d" % length
    out = text.ljust(first - 1) + "\n"
    for name, typ, a, b in rows:
        out += ("%-10s%8s%6d%6d%8s" % (name, typ, a, b, "1")).ljust(39) + "\n"
    return (out + "INDEX END".ljust(39) + "\n").encode()

def write(name, head, body):
    path = os.path.join(work, name)
    if os.path.exists(path) and os.path.getsize(path) == len(head) + len(body):
        return
    with open(path, "wb") as f:
        f.write(head)
        f.write(body)

rec = np.zeros(lines, dtype=[("line", "<i4"), ("fid", "<i4"), ("v", "<f4"), ("w", "<i2"), ("pad", "<i2")])
rec["line"] = np.arange(1, lines + 1)
rec["fid"] = np.arange(1, lines + 1)
rec["v"] = np.arange(lines) * 0.5
write("lines.rdf", header(16, [("LINE", "SLONG", 1, 4), ("FIDUCIAL", "SLONG", 5, 8), ("V", "FLOAT", 9, 12),
                                ("W", "INT", 13, 14)]), rec.tobytes())
one = rec[:1].copy()
write("one_line.rdf", header(16, [("LINE", "SLONG", 1, 4), ("FIDUCIAL", "SLONG", 5, 8), ("V", "FLOAT", 9, 12),
                                   ("W", "INT", 13, 14)]), one.tobytes())

n = 8192  # records of 2 KB: 16 MB
wide = np.zeros((n, 2048), dtype=np.uint8)
wide[:, 0:4] = np.arange(1, n + 1, dtype="<i4").view(np.uint8).reshape(n, 4)
wide[:, 4:] = (np.arange(n)[:, None] % 251).astype(np.uint8)
write("wide.rdf", header(2048, [("FIDUCIAL", "SLONG", 1, 4)] + [("C%d" % i, "CHAR", 5, 2048) for i in range(16)]),
      wide.tobytes())

n = 10000  # records of 1000 bytes: 10 MB
merged = np.full((n, 1000), 0x11, dtype=np.uint8)
merged[:, 0:4] = np.arange(1, n + 1, dtype="<i4").view(np.uint8).reshape(n, 4)
write("merged.rdf", header(1000, [("FIDUCIAL", "SLONG", 1, 4)] + [("M", "CHAR", 5, 1000)] * 120), merged.tobytes())

for label, span in (("span_1e8", 10**8), ("span_2e9", 2 * 10**9)):
    # A long first line makes the header 480 bytes: 512 with the records.
    head = header(16, [("LINE", "SLONG", 1, 4), ("FIDUCIAL", "SLONG", 5, 8), ("V", "DOUBLE", 9, 16)], first=320)
    recs = np.zeros(2, dtype=[("line", "<i4"), ("fid", "<i4"), ("v", "<f8")])
    recs["line"] = 1
    recs["fid"] = [1, span]
    write(label + ".rdf", head, recs.tobytes())
EOF

# peak CMD...: the peak resident KB of one run (stdout redirected away).
peak() {
  /usr/bin/time -f "%M" -o "$work/time.txt" "$@" > /dev/null 2> "$work/err.txt" || true
  tail -n 1 "$work/time.txt"
}
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.1f GB", $2 / 1048576 }' /proc/meminfo)"
base=$(peak "$tool" -q info "$work/one_line.rdf")
echo "tool start (info of a one-record file): $(mb "$base") MB"

echo
echo "== $lines one-record lines (columns $(( lines * 6 / 1048576 )) MB)"
columns=$(( lines * 6 / 1024 ))
for args in "info" "info -f json" "export"; do
  # shellcheck disable=SC2086
  k=$(peak "$tool" -q $args "$work/lines.rdf")
  per=$(awk -v k="$k" -v b="$base" -v c="$columns" -v n="$lines" 'BEGIN { printf "%.0f", (k - b - c) * 1024 / n }')
  printf '  %-28s %8s MB  %4s bytes a line beyond the columns (bound 224)\n' "rdftool $args" "$(mb "$k")" "$per"
done
if [ -e "$build/ogr/plugins/ogr_RDF.so" ] && command -v ogrinfo >/dev/null; then
  k=$(GDAL_DRIVER_PATH="$build/ogr/plugins" peak ogrinfo -ro -so -al "$work/lines.rdf")
  kb=$(GDAL_DRIVER_PATH="$build/ogr/plugins" peak ogrinfo -ro -so -al "$work/one_line.rdf")
  per=$(awk -v k="$k" -v b="$kb" -v c="$columns" -v n="$lines" 'BEGIN { printf "%.0f", (k - b - c) * 1024 / n }')
  printf '  %-28s %8s MB  %4s bytes a line beyond the columns (bound 224)\n' "ogrinfo -so -al" "$(mb "$k")" "$per"
fi

echo
echo "== 16 MB of 2 KB records, 16 CHAR rows over each (columns 256 MB)"
info=$(peak "$tool" -q info "$work/wide.rdf")
printf '  %-28s %8s MB\n' "rdftool info" "$(mb "$info")"
for args in "info --stats" "export" "export --threads 1" "export -f json"; do
  # shellcheck disable=SC2086
  k=$(peak "$tool" -q $args "$work/wide.rdf")
  printf '  %-28s %8s MB  %6s MB beyond info (bound 64)\n' "rdftool $args" "$(mb "$k")" "$(mb $(( k - info )))"
done

echo
echo "== refused or bounded opens"
for f in merged span_1e8 span_2e9; do
  k=$(peak "$tool" -q info "$work/$f.rdf")
  printf '  %-10s %8s MB  %s\n' "$f" "$(mb "$k")" "$(grep -o 'error [0-9]*' "$work/err.txt" | head -n 1 || true)"
  grep -h 'rdftool:' "$work/err.txt" | head -n 1 | sed 's/^/             /' || true
done
