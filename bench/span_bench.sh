#!/usr/bin/env bash
# Span benchmark (not a test): the peak memory of opening files whose
# fiducials span far more scans than the file holds records, against the
# bound of the open (scans of skipped fiducials take at most 16 times the
# records' bytes, or 16 MB, in their columns).
#
#   bench/span_bench.sh
#
# Files, written into the build folder:
#   jump608       608 bytes, 12 records, the last fiducial 100,000,000
#   corrupt1000   a clean survey of 1000 records, the last fiducial 80,000,000
#   atbound1mb    about 1 MB of records whose last fiducial lies exactly at the
#                 bound, and oneover1mb one fiducial beyond it
#   wide1mb       1 MB of 500 records of 2048 bytes whose 100 overlapping
#                 CHAR rows give scans of 204000 bytes, the last fiducial at
#                 the bound: the widest working blocks of the pass with it
#   paused        100 lines of 3000 records (5 minutes at 10 Hz), each
#                 followed by a 10-minute pause (6000 skipped fiducials)
# Prints, per file, whether `rdftool info` opened it, the peak resident
# memory (GNU time's %M), the recorded columns (records x scan length) and
# the memory beyond them, which for files of up to 1 MB must stay within
# 64 MB. Needs GNU time (/usr/bin/time) and Debian's /usr/bin/python3.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-bench-span"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRDF_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target rdftool >/dev/null
tool="$build/tools/rdftool"
work="$build/work"
mkdir -p "$work"

"$tool" sample "$work/sample1000.rdf" --records 1000 --lines 4 -q
"$tool" sample "$work/sample1mb.rdf" --records 17400 --lines 6 -q
"$tool" sample "$work/sample300k.rdf" --records 300000 --lines 100 -q
scan_length="$("$tool" info "$work/sample1000.rdf" --format json | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["scan_length"])')"

/usr/bin/python3 - "$work" "$scan_length" <<'EOF'
import struct, sys
work, scan_length = sys.argv[1], int(sys.argv[2])

def rows(lines, width):
    return ''.join(l.ljust(width - 1) + '\n' for l in lines)

# 608 bytes: a header of eight 40-byte lines and twelve 24-byte records.
head = rows(['KOVA V1.0 2021-08-23 12:00:00 LEN24',
             'LINE      LONG         1     4       1',
             'FIDUCIAL  SLONG        5     8       1',
             'MAG       SLONG        9    12      pT',
             'ALT       INT         13    14     0.1',
             'EM        CHAR        15    22       1',
             'SPARE     CHAR        23    24       1',
             'INDEX END'], 40)
recs = b''
for i in range(12):
    fid = i + 1 if i < 11 else 100000000
    recs += struct.pack('<IiihB', 1, fid, 49568253, 788, 0) + bytes(range(1, 8)) + b'\0\0'
data = head.encode() + recs
assert len(data) == 608, len(data)
open(work + '/jump608.rdf', 'wb').write(data)

HEADER = 1280  # rdftool sample's header: 16 lines of 80 bytes
RECORD = 60

def fids(path, out, fid_of):
    raw = bytearray(open(path, 'rb').read())
    n = (len(raw) - HEADER) // RECORD
    for i in range(n):
        struct.pack_into('<i', raw, HEADER + i * RECORD + 5, fid_of(i, n, raw))
    open(out, 'wb').write(raw)
    return n

first = 1000
fids(work + '/sample1000.rdf', work + '/corrupt1000.rdf', lambda i, n, raw: 80000000 if i == n - 1 else first + i)

def allowance(records, record_length):
    budget = max(16 * records * record_length, 16 << 20)
    return records + budget * 8 // (8 * scan_length + 1)

n = fids(work + '/sample1mb.rdf', work + '/atbound1mb.rdf',
         lambda i, n, raw: first + (allowance(n, RECORD) - 1 if i == n - 1 else i))
fids(work + '/sample1mb.rdf', work + '/oneover1mb.rdf',
     lambda i, n, raw: first + (allowance(n, RECORD) if i == n - 1 else i))

# 500 records of 2048 bytes, 100 CHAR rows over bytes 9-2048 each.
lines = ['KOVA V1.0 2021-08-23 12:00:00 LEN2048', 'LINE      LONG         1     4       1',
         'FIDUCIAL  SLONG        5     8       1']
lines += ['W%03d      CHAR         9  2048       1' % k for k in range(100)]
lines += ['INDEX END']
wide_scan = 100 * 2040
budget = max(16 * 500 * 2048, 16 << 20)
last = first + 500 + budget * 8 // (8 * wide_scan + 1) - 1
recs = b''.join(struct.pack('<Ii', 1, first + i if i < 499 else last) + bytes(2040) for i in range(500))
open(work + '/wide1mb.rdf', 'wb').write(rows(lines, 40).encode() + recs)

# Lines of 3000 records, each followed by 6000 skipped fiducials.
def paused(i, n, raw):
    return first + i + (i // 3000) * 6000
fids(work + '/sample300k.rdf', work + '/paused.rdf', paused)
EOF

printf '%-12s %10s %8s %12s %12s %12s\n' file bytes opened peak_MB columns_MB beyond_MB
for name in jump608 corrupt1000 atbound1mb oneover1mb wide1mb paused; do
  f="$work/$name.rdf"
  set +e
  /usr/bin/time -o "$work/time.txt" -f '%M' "$tool" info "$f" --format json >"$work/info.json" 2>"$work/err.txt"
  rc=$?
  set -e
  peak_kb="$(tail -n 1 "$work/time.txt")"
  # Recorded columns: the whole records times the scan length, as info
  # tells them (of the header part when the records were refused).
  /usr/bin/python3 - "$f" "$name" "$rc" "$peak_kb" "$work/info.json" "$work/err.txt" <<'EOF'
import json, os, sys
f, name, rc, peak_kb, info, err = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
j = json.load(open(info))
columns = j['records'] * j['scan_length'] / 1048576
print('%-12s %10d %8s %12.1f %12.2f %12.1f' % (name, os.path.getsize(f), 'yes' if rc == 0 else 'no', peak_kb / 1024,
      columns, peak_kb / 1024 - columns))
if rc != 0:
    print('             ' + open(err).read().strip().splitlines()[-1])
EOF
done
echo "cores: $(nproc)"
