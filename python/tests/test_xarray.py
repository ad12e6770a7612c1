"""The trajectory dataset in memory and through engine="rdf", lazily; the
netCDF round trip; open_mfdataset with dask, on a cluster of processes."""

from __future__ import annotations

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import rdfdrv
from conftest import run_tool


def test_layout_of_the_sample(sample):
    with rdfdrv.open(sample) as s:
        ds = s.to_xarray()
        mag, em, tc, t = s["MAG"], s["EM"], s["TC"], s["DATETIME"]
        lat = s["NAV LAT"]
    assert ds.attrs["featureType"] == "trajectory"
    assert dict(ds.sizes) == {"point": 3000, "EM_channel": 8}
    assert set(ds.coords) == {"time", "lat", "lon"}
    assert list(ds.data_vars)[:2] == ["line", "fiducial"] and ds["line"].dtype == np.int64
    assert ds["time"].dtype == np.dtype("datetime64[ns]") and np.array_equal(ds["time"].values, t)
    assert ds["lat"].attrs["standard_name"] == "latitude" and ds["lat"].attrs["units"] == "degrees_north"
    assert ds["lat"].attrs["long_name"] == "NAV LAT" and np.array_equal(ds["lat"].values, lat)
    assert "NAV_LAT" not in ds and "NAV_LON" not in ds
    assert ds["EM"].dims == ("point", "EM_channel") and np.array_equal(ds["EM"].values, em)
    assert ds["MAG"].attrs["units"] == "nT" and np.array_equal(ds["MAG"].values, mag)
    assert ds["TC"].dtype == np.float64 and ds["TC"].encoding["dtype"] == np.uint32
    assert np.array_equal(ds["TC"].values, tc)  # decoded as netCDF is: a float that holds every value
    # a line's scans, by its coordinate
    one = ds.where(ds.line == 1020, drop=True)
    assert one.sizes["point"] == 750 and set(np.unique(one.line.values)) == {1020}
    assert len(ds.groupby("line")) == 4


def test_integer_fields_with_missing_values(every_type):
    with rdfdrv.open(every_type) as s:
        ds = s.to_xarray()
        raw = rdfdrv.xarray_backend.build_dataset(s, mask_and_scale=False).load()
    # NaN in a float type that holds every value, the type and fill kept for netCDF
    assert ds["I32"].dtype == np.float64 and np.isnan(ds["I32"].values[2])
    assert ds["I32"].values[0] == 2147483647 and ds["I32"].encoding["dtype"] == np.int32
    assert ds["C8"].dtype == np.float32 and ds["C8"].encoding["_FillValue"] == -128
    assert ds["ARR"].dims == ("point", "ARR_channel") and np.isnan(ds["ARR"].values[2, 0])
    # without masking: the stored type, no value as its no-data number
    assert raw["I32"].dtype == np.int32 and raw["I32"].values[2] == -2147483648
    assert raw["I32"].attrs["_FillValue"] == -2147483648


@pytest.mark.parametrize("survey", ["sample", "every_type"])
def test_netcdf_round_trip(request, workdir, survey):
    path = request.getfixturevalue(survey)
    with rdfdrv.open(path) as s:
        ds = s.to_xarray(gaps=True)  # NaT and NaN where the gaps are
    out = workdir / f"{survey}_round.nc"
    ds.to_netcdf(out)
    with xr.open_dataset(out) as back:
        xr.testing.assert_identical(back.load(), ds)
        assert back["I32" if "I32" in back else "TC"].encoding["dtype"] in (np.int32, np.uint32)
        # time as the export writes it
        assert back["time"].encoding["units"].startswith(f"seconds since {ds.attrs['survey_date']}T00:00:00")
        assert back["time"].encoding["dtype"] == np.float64


def test_engine_reads_lazily(sample):
    ds = xr.open_dataset(sample, engine="rdf")
    try:
        assert not ds["MAG"].variable._in_memory and not ds["time"].variable._in_memory
        with rdfdrv.open(sample) as s:
            mag, em, t = s["MAG"], s["EM"], s["DATETIME"]
            eager = s.to_xarray()
        part = ds.isel(point=slice(740, 760))  # across the end of the first line
        assert np.array_equal(part["MAG"].values, mag[740:760])
        assert np.array_equal(ds["EM"][1000:1003, 2:5].values, em[1000:1003, 2:5])
        assert np.array_equal(ds["MAG"][100:2999:7].values, mag[100:2999:7])
        assert np.array_equal(ds["MAG"][::-1].values, mag[::-1])
        assert np.array_equal(ds["MAG"][2999:100:-7].values, mag[2999:100:-7])
        assert np.array_equal(ds["EM"][[5, 1, 2999], -1].values, em[[5, 1, 2999], -1])
        assert ds["time"][5].values == t[5]
        xr.testing.assert_identical(ds.load(), eager)
    finally:
        ds.close()


def test_engine_options_and_guess(every_type, sample):
    with xr.open_dataset(every_type, engine="rdf", gaps=True, lines=[10], fields=["I32", "ARR"]) as ds:
        assert ds["fiducial"].values.tolist() == [100, 101, 102, 103, 104, 105, 106]
        assert set(ds.data_vars) == {"line", "fiducial", "I32", "ARR"}
    with xr.open_dataset(every_type, engine="rdf", host_values=True, drop_variables=["ARR"]) as ds:
        assert "ARR" not in ds and ds["SCL"].values[0] == 1234 * 0.10000000149011612
    assert rdfdrv.xarray_backend.RdfBackendEntrypoint().guess_can_open(sample)


def test_guess_by_first_bytes(sample, tmp_path):
    guess = rdfdrv.xarray_backend.RdfBackendEntrypoint().guess_can_open
    renamed = tmp_path / "survey.dat"
    renamed.write_bytes(open(sample, "rb").read(200))
    other = tmp_path / "notes.dat"
    other.write_bytes(b"KOV")
    assert guess(str(renamed)) and not guess(str(other)) and not guess(str(tmp_path / "missing.dat"))


@pytest.fixture(scope="module")
def flights(rdftool, workdir):
    """20 surveys of 3 lines each, numbered apart."""
    paths = []
    for i in range(20):
        p = str(workdir / f"flight_{i:02d}.rdf")
        run_tool(rdftool, "sample", p, "--records", "3000", "--lines", "3", "--seed", str(i + 1))
        paths.append(p)
    return paths


def expected_line_stats(paths):
    frames = []
    for i, p in enumerate(paths):
        with rdfdrv.open(p) as s:
            frames.append(s.to_pandas(["MAG"]).assign(FILE=i))
    df = pd.concat(frames, ignore_index=True)
    return df.groupby("LINE")["MAG"].agg(["mean", "min", "max", "count"])


def line_stats(ds):
    g = ds["MAG"].groupby(ds["line"])
    return xr.Dataset({"mean": g.mean(), "min": g.min(), "max": g.max(), "count": g.count()})


def test_open_mfdataset_with_dask(flights):
    import dask
    with dask.config.set(scheduler="threads"):
        ds = xr.open_mfdataset(flights[:5], engine="rdf", combine="nested", concat_dim="point", parallel=True)
        assert ds.sizes["point"] == 5 * 3000 and ds["MAG"].chunks[0] == (3000,) * 5
        stats = line_stats(ds).compute()
        ds.close()
    want = expected_line_stats(flights[:5])
    assert np.allclose(stats["mean"].values, want["mean"].values, rtol=1e-12)
    assert np.array_equal(stats["max"].values, want["max"].values)


def test_line_statistics_on_a_cluster_of_processes(flights):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        ds = xr.open_mfdataset(flights, engine="rdf", combine="nested", concat_dim="point", parallel=True)
        stats = line_stats(ds).compute()
        ds.close()
        # the workers opened and read the files themselves
        loaded = client.run(lambda: "rdfdrv._core" in __import__("sys").modules)
    want = expected_line_stats(flights)
    assert len(loaded) == 3 and any(loaded.values())
    assert stats["line"].values.tolist() == want.index.tolist()
    assert np.array_equal(stats["count"].values, want["count"].values)
    assert np.allclose(stats["mean"].values, want["mean"].values, rtol=1e-12)
    assert np.array_equal(stats["min"].values, want["min"].values)
