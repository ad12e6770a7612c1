#!/usr/bin/python3
"""Speed and memory of the Python package on a generated survey (not a test).

    bench/python_bench.py [--build BUILD] [--records 2000000] [--lines 40] [--runs 3]

Writes `rdftool sample` into BUILD/bench-python/ and prints, best of RUNS:
the open alone (`rdftool info -q`), rdfdrv.open plus every field into numpy,
to_pandas() of the open survey, pandas.read_csv of rdftool's CSV of the same
survey, and the ratios; then, each in a fresh process, the peak memory of
open + to_pandas() beyond the driver's own columns, next to the bytes of the
frame's columns.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def best(fn, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


MEMORY_PROBE = r"""
import json, sys
import numpy as np, pandas as pd
import rdfdrv

def status_kb(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])

def rss_kb():
    return status_kb("VmRSS")

path, what = sys.argv[1], sys.argv[2]
base = rss_kb()
with rdfdrv.open(path) as s:
    opened = rss_kb()  # the driver's own: its columns and tables
    if what == "pandas":
        out = s.to_pandas()
        nbytes = int(out.memory_usage(index=False, deep=False).sum())
    else:
        out = s.read(s.names)
        nbytes = int(sum(a.nbytes for a in out.values()))
    columns = s.header["scan_length"] * s.scans
# The high-water mark of this process (ru_maxrss would carry the parent's
# over from before the exec).
peak = status_kb("VmHWM")
print(json.dumps(dict(base_kb=base, opened_kb=opened, peak_kb=peak, result_bytes=nbytes, column_bytes=columns)))
"""


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--records", type=int, default=2000000)
    ap.add_argument("--lines", type=int, default=40)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    build = Path(args.build)
    tool = build / "tools" / "rdftool"
    sys.path.insert(0, str(build / "python"))
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    import pandas as pd
    import rdfdrv

    work = build / "bench-python"
    work.mkdir(exist_ok=True)
    survey = work / f"sample_{args.records}.rdf"
    csv = work / f"sample_{args.records}.csv"
    if not survey.exists():
        subprocess.run([str(tool), "-q", "sample", str(survey), "--records", str(args.records), "--lines",
                        str(args.lines)], check=True)
    if not csv.exists():
        subprocess.run([str(tool), "-q", "export", str(survey), "-o", str(csv)], check=True)

    t_info = best(lambda: subprocess.run([str(tool), "-q", "info", str(survey)], check=True,
                                         stdout=subprocess.DEVNULL), args.runs)

    def numpy_all():
        with rdfdrv.open(survey) as s:
            s.read(s.names)

    t_numpy = best(numpy_all, args.runs)
    s = rdfdrv.open(survey)
    t_pandas = best(s.to_pandas, args.runs)
    s.close()
    t_csv = best(lambda: pd.read_csv(csv), 1)

    print(f"survey: {survey.name}, {args.records} records, {args.lines} lines; {os.cpu_count()} cores")
    print(f"rdftool info -q (the open)           {t_info:8.3f} s")
    print(f"open + every field into numpy         {t_numpy:8.3f} s   {t_numpy / t_info:5.2f}x the open (aim <= 1.5x)")
    print(f"to_pandas() of the open survey        {t_pandas:8.3f} s")
    print(f"pandas.read_csv of rdftool's CSV      {t_csv:8.3f} s   {t_csv / t_pandas:5.1f}x to_pandas (aim >= 10x)")

    # The same number of records as one-record lines: reads cost what they
    # cost for long lines.
    short = work / f"short_{args.records}.rdf"
    if not short.exists():
        subprocess.run([str(tool), "-q", "sample", str(short), "--records", str(args.records), "--lines",
                        str(args.records)], check=True)
    with rdfdrv.open(short) as s:
        t_short = best(lambda: s.read(s.names), args.runs)
    with rdfdrv.open(survey) as s:
        t_long = best(lambda: s.read(s.names), args.runs)
    print(f"every field, open survey, {args.lines} lines {t_long:8.3f} s")
    print(f"the same as one-record lines          {t_short:8.3f} s   {t_short / t_long:5.2f}x")

    for what in ("numpy", "pandas"):
        out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, str(survey), what], env=env, check=True,
                             capture_output=True).stdout
        m = json.loads(out)
        mb = 1024 * 1024
        beyond = (m["peak_kb"] - m["opened_kb"]) * 1024
        print(f"peak memory, open + {what:6s}: {m['peak_kb'] / 1024:5.0f} MB, {m['opened_kb'] / 1024:.0f} MB after "
              f"the open ({m['column_bytes'] / mb:.0f} MB of columns); beyond it {beyond / mb:4.0f} MB for "
              f"{m['result_bytes'] / mb:.0f} MB of result columns ({beyond / m['result_bytes']:.2f} copies; aim <= 1)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
