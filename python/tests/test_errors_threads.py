"""Refused files as exceptions with rdftool's text; opens and reads from
threads."""

from __future__ import annotations

import pickle
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import rdfbuild
import rdfdrv
from conftest import run_tool


def stepping_back(path):
    """Fiducials 5, 6, 7, then 5: refused at the fourth record."""
    rows = [("LINE", "SLONG", 1, 4, ""), ("FIDUCIAL", "SLONG", 5, 8, ""), ("V", "INT", 9, 10, "")]
    recs = [rdfbuild.Record(10).le(1, "i", 1).le(5, "i", f).le(9, "h", 0) for f in (5, 6, 7, 5)]
    return rdfbuild.write(path, rows, 10, recs)


def no_index_end(path):
    with open(path, "wb") as f:
        f.write(b"KOVA V1.0 2026-12-21 12:00:00 LEN10".ljust(79) + b"\n" + b"LINE SLONG 1 4\n" * 3)
    return str(path)


def not_rdf(path):
    with open(path, "wb") as f:
        f.write(b"this is not a survey\n")
    return str(path)


@pytest.mark.parametrize("make, code, detail", [
    (stepping_back, 1000405, "record 4: fiducial 5 after 7"),
    (no_index_end, 1000403, None),
    (not_rdf, 1000200, ""),
])
def test_refused_files_raise_with_rdftools_text(workdir, rdftool, make, code, detail):
    path = make(workdir / f"refused_{code}.rdf")
    with pytest.raises(rdfdrv.RdfError) as err:
        rdfdrv.open(path)
    e = err.value
    assert e.code == code
    if detail is not None:
        assert e.detail == detail
    assert e.path == path
    tool = run_tool(rdftool, "export", path, check=False)
    assert tool.returncode == 1
    assert tool.stderr.decode().strip().splitlines()[-1] == "rdftool: " + str(e)
    # it travels between processes with its attributes
    again = pickle.loads(pickle.dumps(e))
    assert (str(again), again.code, again.detail) == (str(e), e.code, e.detail)


def test_missing_file(workdir):
    with pytest.raises(FileNotFoundError) as err:
        rdfdrv.open(workdir / "no_such.rdf")
    assert err.value.filename == str(workdir / "no_such.rdf")


def test_wrong_names_and_selections(every_type):
    with rdfdrv.open(every_type) as s:
        with pytest.raises(KeyError, match="NOPE"):
            s["NOPE"]
        with pytest.raises(KeyError, match="4 values a scan"):
            s["ARR[4]"]
        with pytest.raises(ValueError, match="no line 30"):
            s.read(["I32"], lines=[10, 30])
        with pytest.raises(ValueError, match="after the last"):
            s.read(["I32"], fid=(105, 100))
        assert "i32" in s and "ARR[2]" in s and "ARR[9]" not in s
        assert np.array_equal(s["i32"], s["I32"])  # names match ignoring case
    with pytest.raises(ValueError, match="closed"):
        s["I32"]
    assert "closed" in repr(s)


def test_opens_of_one_file_share_it(every_type):
    # The driver holds a file once: a second open shares it, and the first
    # close leaves the second working.
    a = rdfdrv.open(every_type)
    b = rdfdrv.open(every_type)
    want = a["I32"]
    with pytest.raises(rdfdrv.RdfError, match="open already"):
        rdfdrv.open(every_type, host_values=True)  # held once, with one setting
    a.close()
    assert np.array_equal(b["I32"], want)
    b.close()
    with rdfdrv.open(every_type) as c:
        assert np.array_equal(c["I32"], want)


def test_many_files_open_and_read_from_threads(workdir, rdftool):
    paths = []
    for i in range(8):
        p = str(workdir / f"thread_{i}.rdf")
        run_tool(rdftool, "sample", p, "--records", "20000", "--lines", "3", "--seed", str(100 + i))
        paths.append(p)
    serial = {}
    for p in paths:
        with rdfdrv.open(p) as s:
            serial[p] = s.read(["MAG", "EM", "FIDUCIAL"])
    start = threading.Barrier(8)

    def job(p):
        start.wait()
        with rdfdrv.open(p) as s:
            # several threads on one survey too
            with ThreadPoolExecutor(3) as pool:
                parts = list(pool.map(lambda n: s[n], ["MAG", "EM", "FIDUCIAL"]))
        return p, parts

    with ThreadPoolExecutor(8) as pool:
        for p, (mag, em, fid) in pool.map(job, paths):
            assert np.array_equal(mag, serial[p]["MAG"])
            assert np.array_equal(em, serial[p]["EM"])
            assert np.array_equal(fid, serial[p]["FIDUCIAL"])


def test_open_and_bulk_reads_release_the_gil(workdir, rdftool):
    # While another thread opens and reads a large survey, this one keeps
    # running: no pause near the length of the open or the read.
    path = str(workdir / "large.rdf")
    run_tool(rdftool, "sample", path, "--records", "1000000", "--lines", "4")
    times = {}

    def job():
        t = time.perf_counter()
        with rdfdrv.open(path, threads=1) as s:
            times["open"] = time.perf_counter() - t
            t = time.perf_counter()
            s.read(s.names, threads=1)
            times["read"] = time.perf_counter() - t

    worker = threading.Thread(target=job)
    last = time.perf_counter()
    longest = 0.0
    worker.start()
    while worker.is_alive():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    worker.join()
    assert longest < 0.5 * min(times["open"], times["read"]), (longest, times)


def test_close_while_other_threads_read(workdir, rdftool):
    # A read in flight keeps the database until it ends; later reads say the
    # survey is closed.
    path = str(workdir / "closing.rdf")
    run_tool(rdftool, "sample", path, "--records", "200000", "--lines", "2")
    s = rdfdrv.open(path)
    want = s["MAG"]
    outcomes = []

    def reader():
        for _ in range(50):
            try:
                got = s.read(["MAG", "EM"], threads=1)["MAG"]
                outcomes.append(np.array_equal(got, want))
            except ValueError as e:
                outcomes.append(str(e))
                return

    threads = [threading.Thread(target=reader) for _ in range(4)]
    for t in threads:
        t.start()
    time.sleep(0.05)
    s.close()
    for t in threads:
        t.join()
    assert all(o is True or o == "the survey is closed" for o in outcomes), outcomes
    assert "the survey is closed" in outcomes
