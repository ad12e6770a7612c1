"""Values through every path (numpy, pandas, selections) against hand-written
literals, rdftool's export and the library's C exports."""

from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

import rdfbuild
import rdfdrv
from conftest import tool_csv

M = None  # a cell without a value

# Per field of the every-type survey: storage, numpy type, values per scan
# and the values of its recorded scans, as the recorded decimals.
EVERY_TYPE = {
    "C8": ("char", np.int8, 1, [-127, 127, M, 0, 1, 5, 6]),
    "I16": ("int16", np.int16, 1, [-32767, 32767, M, 0, 1, 5, 6]),
    "U16": ("uint16", np.uint16, 1, [0, 9999, M, 1, 2, 5, 6]),
    "I32": ("int32", np.int32, 1, [2147483647, -2147483647, M, 16777217, 967257514, 5, 6]),
    "U32": ("uint32", np.uint32, 1, [4294967294, 0, M, 16777217, 967257514, 5, 6]),
    "F32": ("float", np.float32, 1, [16777216.0, np.float32(0.1), M, np.float32(3.4028234663852886e38), -1.5, 5, 6]),
    "F64": ("double", np.float64, 1, [1.7976931348623157e308, 5e-324, -0.0, 0.1, 1e300, 5, 6]),
    "ASC": ("double", np.float64, 1, [192.34, -1e10, M, 0.25, 0.1, 5, 6]),
    "SCL": ("double", np.float64, 1, [123.4, -0.1, 0.0, 3276.7, -3276.7, 0.5, 0.6]),
    "PT": ("double", np.float64, 1, [49568.253, -0.001, 0.0, 2147483.647, -2147483.647, 0.005, 0.006]),
    "MRG": ("uint32", np.uint32, 2, [[12, 99999999], [9999, 0], [0, 1], [1, 2], [3, 4], [5, 5], [6, 6]]),
    # kept raw (several values a range): the stored minimum is a reading
    "ARR": ("int32", np.int32, 4, [[1, -2, 3, -4], [2147483647, 0, 0, 16777217], [-2147483648, 5, 6, 7], [9, 9, 9, 9],
                                   [0, 0, 0, 0], [5, 5, 5, 5], [6, 6, 6, 6]]),
}
FIDUCIALS = [100, 101, 102, 105, 106, 110, 111]
LINES = [10, 10, 10, 10, 10, 20, 20]


def expected_array(values, dtype):
    """The literal values as a masked array of the field's type."""
    rows = np.array([[np.nan if v is None else float(v) for v in (r if isinstance(r, list) else [r])]
                     for r in values])
    mask = np.isnan(rows) if np.dtype(dtype).kind in "iu" else np.zeros(rows.shape, bool)
    data = np.where(np.isnan(rows) & mask, 0, rows).astype(dtype)
    if rows.shape[1] == 1:
        data, mask = data[:, 0], mask[:, 0]
    return data, mask


def as_float(a) -> np.ndarray:
    """Values as float64, no value NaN (exact for every storage type)."""
    if isinstance(a, np.ma.MaskedArray):
        return a.astype(np.float64).filled(np.nan)
    return np.asarray(a, dtype=np.float64)


def same(a, b) -> bool:
    """Equal as doubles, NaN equal to NaN, -0.0 apart from 0.0."""
    a, b = as_float(a), as_float(b)
    return a.shape == b.shape and bool(np.all((a == b) & (np.signbit(a) == np.signbit(b)) |
                                              (np.isnan(a) & np.isnan(b))))


def test_every_storage_type_at_its_limits(every_type):
    with rdfdrv.open(every_type) as s:
        fields = s.fields.set_index("name")
        for name, (storage, dtype, per, values) in EVERY_TYPE.items():
            assert fields.loc[name, "storage"] == storage, name
            assert fields.loc[name, "values_per_scan"] == per, name
            got = s[name]
            data, mask = expected_array(values, dtype)
            assert got.dtype == np.dtype(dtype), name
            assert got.shape == data.shape, name
            if mask.any():
                assert isinstance(got, np.ma.MaskedArray), name
                assert np.array_equal(np.ma.getmaskarray(got), mask), name
            else:
                assert not isinstance(got, np.ma.MaskedArray), name
            assert same(got, np.ma.MaskedArray(data, mask)), (name, got, data)
        assert s["FIDUCIAL"].tolist() == FIDUCIALS
        assert s["LINE"].tolist() == LINES
        assert s["ARR[3]"].tolist() == [-4, 16777217, 7, 9, 0, 5, 6]
        assert isinstance(s["U16"], np.ma.MaskedArray) and not isinstance(s["MRG[0]"], np.ma.MaskedArray)


MIDNIGHT = np.array(["2026-12-21T23:59:59.700", "2026-12-21T23:59:59.800", "2026-12-21T23:59:59.900",
                     "2026-12-22T00:00:02.000", "2026-12-22T00:00:02.100", "2026-12-22T00:00:02.200",
                     "2026-12-22T00:00:02.300"], dtype="datetime64[ns]")


def test_datetime_across_midnight_within_a_line(every_type):
    # 23:59:59.7 on the survey date, then 00:00:02.0 the next day
    with rdfdrv.open(every_type) as s:
        got = s.read(["DATETIME"], lines=[10])["DATETIME"]
        assert np.array_equal(got, MIDNIGHT[:5])
        df = s.to_pandas(["TIME"], lines=[10])
        assert str(df["DATETIME"].dtype) == "datetime64[ns, UTC]"
        assert np.array_equal(df["DATETIME"].dt.tz_localize(None).to_numpy(), MIDNIGHT[:5])
        assert s.lines["first_time"][0] == pd.Timestamp("2026-12-21T23:59:59.7", tz="UTC")


def test_datetime_runs_on_to_the_next_line(every_type):
    with rdfdrv.open(every_type) as s:
        assert np.array_equal(s["DATETIME"], MIDNIGHT)
        assert s.lines["first_time"][1] == pd.Timestamp("2026-12-22T00:00:02.2", tz="UTC")


def test_gap_scans_have_no_value(every_type):
    with rdfdrv.open(every_type) as s:
        got = s.read(["FIDUCIAL", "I32", "F64", "ARR", "DATETIME"], lines=[10], gaps=True)
        assert got["FIDUCIAL"].tolist() == [100, 101, 102, 103, 104, 105, 106]
        assert np.ma.getmaskarray(got["I32"]).tolist() == [False, False, True, True, True, False, False]
        assert np.isnan(got["F64"][3:5]).all() and not np.isnan(got["F64"][[0, 1, 2, 5, 6]]).any()
        assert np.ma.getmaskarray(got["ARR"])[3:5].all()
        assert np.isnat(got["DATETIME"][3:5]).all()
        lines = s.lines
        assert lines[["line", "first_fiducial", "last_fiducial", "scans", "records", "gaps"]].values.tolist() == [
            [10, 100, 106, 7, 5, 2], [20, 110, 111, 2, 2, 0]]


@pytest.mark.parametrize("kw, fids", [
    (dict(lines=[20]), [110, 111]),
    (dict(fid=(101, 105)), [101, 102, 105]),
    (dict(fid=(101, 105), gaps=True), [101, 102, 103, 104, 105]),
    (dict(fid=(None, 100)), [100]),
    (dict(fid=(106, None)), [106, 110, 111]),
    (dict(lines=[10, 20], fid=(107, 109), gaps=True), []),
])
def test_selections(every_type, kw, fids):
    with rdfdrv.open(every_type) as s:
        got = s.read(["FIDUCIAL", "U32"], **kw)
        assert got["FIDUCIAL"].tolist() == fids
        assert len(got["U32"]) == len(fids)
        df = s.to_pandas(["U32"], **kw)
        assert df["FIDUCIAL"].tolist() == fids


def test_host_values_are_the_hosts_rounded_factors(every_type):
    with rdfdrv.open(every_type, host_values=True) as s:
        assert s.host_values
        # 0.1 and pT rounded to single precision, as the format's hosts have them
        assert s["SCL"][0] == 1234 * 0.10000000149011612
        assert s["PT"][0] == 49568253 * 0.0010000000474974513
        assert s["I32"][0] == 2147483647  # an unscaled integer is the same either way


@pytest.mark.parametrize("host", [False, True], ids=["recorded", "host"])
@pytest.mark.parametrize("survey", ["every_type", "sample"])
def test_against_the_c_exports(request, clib, survey, host):
    # Every scan of every line: the recorded ones as RFieldEx gives them, the
    # gap scans without a value. (RFieldEx gives a raw field of several
    # ranges with a remainder numbers in a gap scan; those are not values.)
    path = request.getfixturevalue(survey)
    h = clib.open(path, exact=not host)
    try:
        with rdfdrv.open(path, host_values=host) as s:
            lines = s.lines
            recorded = np.concatenate([s._core.recorded()[l.first_scan:l.first_scan + l.scans]
                                       for l in lines.itertuples()]).astype(bool)
            for f in s.fields.itertuples():
                mine = s.read([f.name], gaps=True)[f.name]
                theirs = np.concatenate([clib.values(h, f.name, int(l.first_scan), int(l.scans), f.values_per_scan)
                                         for l in lines.itertuples()])
                assert same(mine[recorded], theirs[recorded]), f.name
                assert np.isnan(as_float(mine[~recorded])).all(), f.name
    finally:
        clib.close(h)


@pytest.mark.parametrize("gaps", [False, True], ids=["recorded", "gaps"])
@pytest.mark.parametrize("host", [False, True], ids=["recorded", "host"])
@pytest.mark.parametrize("survey", ["every_type", "sample"])
def test_to_pandas_against_rdftool(request, rdftool, host_values_flag, survey, host, gaps):
    path = request.getfixturevalue(survey)
    args = list(host_values_flag[1] if host else host_values_flag[0]) + (["--gaps"] if gaps else [])
    want = tool_csv(rdftool, path, *args)
    with rdfdrv.open(path, host_values=host) as s:
        df = s.to_pandas(gaps=gaps)
    extra = {"DATETIME", "RECORDED_LINE"}  # columns one side may have without the other
    assert [c for c in df.columns if c not in extra] == [c for c in want.columns if c not in extra]
    for c in want.columns:
        if c == "DATETIME":
            theirs = pd.to_datetime(want[c], utc=True)
            assert (df[c].isna() == theirs.isna()).all()
            assert (df[c][~theirs.isna()] == theirs[~theirs.isna()]).all()
            continue
        if c not in df:
            continue
        mine = df[c].astype("float64") if str(df[c].dtype)[0] in "IU" else df[c]
        assert same(np.asarray(mine, dtype=np.float64), want[c].to_numpy(dtype=np.float64)), c


def test_pandas_types(every_type):
    with rdfdrv.open(every_type) as s:
        df = s.to_pandas()
    assert list(df.columns[:3]) == ["LINE", "FIDUCIAL", "DATETIME"]
    assert "ARR[0]" in df and "ARR[3]" in df and "ARR" not in df
    # integer columns with a missing value are nullable, others keep their type
    assert str(df["I32"].dtype) == "Int32" and df["I32"].isna().tolist() == [False, False, True] + [False] * 4
    assert str(df["U32"].dtype) == "UInt32" and df["U32"][0] == 4294967294
    assert str(df["MRG[1]"].dtype) == "uint32"
    assert str(df["F32"].dtype) == "float32"
    assert df["I32"][4] == 967257514


def test_sample_fields_and_lines(sample, rdftool):
    import json
    from conftest import run_tool
    info = json.loads(run_tool(rdftool, "info", sample, "-f", "json").stdout)
    with rdfdrv.open(sample) as s:
        fields = s.fields
        assert fields["name"].tolist() == [f["name"] for f in info["fields"]]
        assert fields["values_per_scan"].tolist() == [f["values_per_scan"] for f in info["fields"]]
        assert fields["storage"].tolist() == [f["storage"] for f in info["fields"]]
        assert fields["unit"].tolist() == [f["unit"] for f in info["fields"]]
        lines = s.lines
        assert lines["line"].tolist() == [l["line"] for l in info["lines"]]
        assert lines["records"].tolist() == [l["records"] for l in info["lines"]]
        assert s["EM"].shape == (3000, 8) and s["EM"].dtype == np.int8
        assert "sample.rdf" in repr(s) and "EM[8] char" in repr(s)
        assert s.date.isoformat() == info["survey_date"]


def without_line_head(path):
    """No LINE, FIDUCIAL or TIME row: one line 9999, fiducials 1, 2, 3."""
    rows = [("MAG", "FLOAT", 1, 4, ""), ("COUNTS", "SLONG", 5, 8, "")]
    recs = [rdfbuild.Record(8).le(1, "f", 0.5 * i).le(5, "i", -1000 * i) for i in range(3)]
    return rdfbuild.write(path, rows, 8, recs)


def undated(path):
    """A TIME field, but a date token that is no date."""
    rows = [("LINE", "SLONG", 1, 4, ""), ("FIDUCIAL", "SLONG", 5, 8, ""), ("TIME", "BCD", 9, 12, "1")]
    recs = [rdfbuild.Record(12).le(1, "i", 5).le(5, "i", 10 + i).bcd(9, 4, 10203040 + i) for i in range(3)]
    return rdfbuild.write(path, rows, 12, recs, date="someday")


@pytest.mark.parametrize("make, line, fids, fields, dated", [
    (without_line_head, 9999, [1, 2, 3], ["MAG", "COUNTS"], True),
    (undated, 5, [10, 11, 12], ["TIME"], False),
])
def test_surveys_without_a_time_axis(workdir, make, line, fids, fields, dated):
    path = make(workdir / f"{make.__name__}.rdf")
    with rdfdrv.open(path) as s:
        assert (s.date is not None) == dated
        df = s.to_pandas()
        assert list(df.columns) == ["LINE", "FIDUCIAL"] + fields
        assert df["LINE"].tolist() == [line] * 3 and df["FIDUCIAL"].tolist() == fids
        assert s.lines["first_time"].isna().all()
        with pytest.raises(KeyError, match="DATETIME"):
            s["DATETIME"]
        ds = s.to_xarray()
        assert "time" not in ds.coords and ds.sizes["point"] == 3
