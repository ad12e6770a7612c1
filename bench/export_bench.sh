#!/usr/bin/env bash
# Export benchmark (not a test): rdftool export of a generated survey of
# 2,000,000 records in 40 lines to CSV, JSON and netCDF, against the open
# alone and against pandas' to_csv of the same columns, and, for the netCDF
# file, xarray's to_dataframe with its peak memory.
#
#   bench/export_bench.sh [RECORDS] [LINES]
#
# Prints, per format, the best wall time of three runs, its ratio to the
# open alone (`rdftool info`, which opens the file and counts its gaps), the
# peak resident memory, and the bound it is held against: the column bytes
# (records x scan length) + 64 MB + the row blocks in flight (two per
# thread, 4096 rows each, text and values). Needs GNU time (/usr/bin/time) and,
# for the pandas figure, Debian's python3-pandas under /usr/bin/python3.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
records="${1:-2000000}"
lines="${2:-40}"
build="$here/build-bench-export"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRDF_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target rdftool >/dev/null
tool="$build/tools/rdftool"
work="$build/work"
mkdir -p "$work"
survey="$work/survey-$records-$lines.rdf"
[ -e "$survey" ] || "$tool" sample "$survey" --records "$records" --lines "$lines" -q

# best_of CMD...: prints "seconds peak_kb" of the fastest of three runs.
best_of() {
  local best="" mem=""
  for _ in 1 2 3; do
    local out
    /usr/bin/time -o "$work/time.txt" -f '%e %M' "$@" >/dev/null 2>/dev/null
    out="$(tail -n 1 "$work/time.txt")"
    local t="${out% *}" m="${out#* }"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best="$t"; mem="$m"; fi
  done
  echo "$best $mem"
}

threads="$(nproc)"
scan_length="$("$tool" info "$survey" -f json -q | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["scan_length"])')"
columns_mb=$(( records * scan_length / 1048576 ))
# Blocks in flight: 2 per thread of 4096 rows, about 200 bytes of text and
# 150 bytes of values a row for the sample's columns.
blocks_mb=$(( 2 * threads * 4096 * 350 / 1048576 + 1 ))
bound_mb=$(( columns_mb + 64 + blocks_mb ))

read -r open_s open_kb < <(best_of "$tool" info "$survey" -q)
echo "survey: $records records, $lines lines, $scan_length bytes a scan; $threads threads"
printf '%-8s %8s %8s %10s %10s\n' what seconds x_open peak_MB bound_MB
printf '%-8s %8s %8s %10s %10s\n' open "$open_s" 1.0 $(( open_kb / 1024 )) "$(( columns_mb + 64 ))"
for ext in csv json nc; do
  read -r s kb < <(best_of "$tool" export "$survey" -o "$work/out.$ext" -q)
  printf '%-8s %8s %8s %10s %10s\n' "$ext" "$s" "$(awk -v a="$s" -v b="$open_s" 'BEGIN{printf "%.1f", a/b}')" \
    $(( kb / 1024 )) "$bound_mb"
  [ "$ext" = csv ] && csv_s="$s"
done

# The same CSV to stdout into /dev/null: the export without the disk's
# taking of the file (the -o runs wait for it before the rename).
read -r s kb < <(best_of "$tool" export "$survey" -q)
printf '%-8s %8s %8s %10s %10s\n' "csv>null" "$s" "$(awk -v a="$s" -v b="$open_s" 'BEGIN{printf "%.1f", a/b}')" \
  $(( kb / 1024 )) "$bound_mb"

if /usr/bin/python3 -c 'import pandas' 2>/dev/null; then
  # The same columns as the CSV export, loaded before the clock starts.
  pandas_s="$(/usr/bin/python3 - "$work/out.csv" "$work/pandas.csv" <<'PY'
import sys, time
import pandas
df = pandas.read_csv(sys.argv[1])
best = None
for _ in range(3):
    t = time.perf_counter()
    df.to_csv(sys.argv[2], index=False)
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(f"{best:.2f}")
PY
)"
  echo "pandas to_csv of the same columns: $pandas_s s; rdftool export to CSV (open included) is" \
       "$(awk -v a="$pandas_s" -v b="$csv_s" 'BEGIN{printf "%.1f", a/b}')x faster"
else
  echo "pandas: not installed (apt-get install python3-pandas) - no comparison"
fi

# The netCDF export as pandas takes it: xarray's to_dataframe of the whole
# file (one row per scan; the channel group apart), with its peak memory.
if /usr/bin/python3 -c 'import xarray' 2>/dev/null; then
  /usr/bin/time -o "$work/time.txt" -f '%e %M' /usr/bin/python3 -c '
import sys, xarray
frame = xarray.open_dataset(sys.argv[1]).to_dataframe()
print(len(frame))' "$work/out.nc" > "$work/rows.txt"
  read -r s kb < <(tail -n 1 "$work/time.txt")
  echo "xarray to_dataframe of out.nc: $(cat "$work/rows.txt") rows, $s s, peak $(( kb / 1024 )) MB"
else
  echo "xarray: not installed (apt-get install python3-xarray) - no DataFrame figure"
fi
