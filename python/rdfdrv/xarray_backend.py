"""xarray backend ``engine="rdf"``: a survey as a lazily read trajectory dataset.

    xr.open_dataset("survey.rdf", engine="rdf")
    xr.open_mfdataset("flights/*.rdf", engine="rdf", combine="nested", concat_dim="point", parallel=True)

The layout is the netCDF export's: dimension ``point`` (one per scan of the
selection), ``<name>_channel`` for a field of several values a scan;
``line`` and ``fiducial`` per point (read at open); coordinates ``time``
(UTC), ``lat`` and ``lon`` (the survey's first latitude and longitude
fields); one variable per other field, named by its name with every
character outside ``[A-Za-z0-9_]`` made ``_`` (``long_name`` keeps the
recorded name).
Variables are read from the file only when their values are asked for.
"""

from __future__ import annotations

import os
import re
from typing import Iterable, Optional

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint, CachingFileManager
from xarray.core import indexing

from . import _survey

FIELD_CLASS_LAT, FIELD_CLASS_LON = 2, 3
POINTS_PER_CHUNK = 1 << 20


def variable_name(name: str) -> str:
    """A field's variable name: characters outside [A-Za-z0-9_] made '_'."""
    out = re.sub(r"[^A-Za-z0-9_]", "_", name)
    return "_" + out if not out or out[0].isdigit() else out


class _Points:
    """The scans of a selection as runs, and where each run starts among
    the points."""

    def __init__(self, runs: np.ndarray):
        self.runs = runs
        counts = runs[:, 2] if len(runs) else np.zeros(0, dtype=np.int64)
        self.starts = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
        self.size = int(self.starts[-1])

    def cut(self, start: int, stop: int) -> np.ndarray:
        """Runs of the points [start, stop)."""
        if stop <= start:
            return np.zeros((0, 3), dtype=np.int64)
        a = int(np.searchsorted(self.starts, start, side="right")) - 1
        b = int(np.searchsorted(self.starts, stop, side="left"))
        sub = self.runs[a:b].copy()
        head = start - self.starts[a]
        sub[0, 1] += head
        sub[0, 2] -= head
        tail = self.starts[b] - stop
        sub[-1, 2] -= tail
        return sub


class RdfBackendArray(BackendArray):
    """A field (or the time axis) of a survey over the points of a selection,
    read on indexing."""

    def __init__(self, manager, points: _Points, field: Optional[dict], shape, dtype):
        self.manager = manager
        self.points = points
        self.field = field  # None: the time axis
        self.shape = shape
        self.dtype = dtype

    def __getitem__(self, key):
        if isinstance(key, indexing.BasicIndexer):
            # Served whole: xarray 2023.01 splits a slice of negative step
            # above 1 into the wrong points.
            return self._raw(tuple(key.tuple))
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._raw)

    def _raw(self, key: tuple):
        first = key[0]
        if isinstance(first, slice):
            start, stop, step = first.indices(self.shape[0])
            if step == 1:
                lo, hi, pick = start, max(stop, start), slice(None)
            else:
                wanted = np.arange(start, stop, step)
                lo = int(wanted.min()) if len(wanted) else 0
                hi = int(wanted.max()) + 1 if len(wanted) else 0
                pick = wanted - lo
        else:
            k = int(first) + (self.shape[0] if int(first) < 0 else 0)
            lo, hi, pick = k, k + 1, 0
        runs = self.points.cut(lo, hi)
        survey = self.manager.acquire()
        if self.field is None:
            ns = survey._core.times(runs)
            if ns is None:
                ns = np.full(hi - lo, np.iinfo(np.int64).min, dtype=np.int64)
            values = ns.view("datetime64[ns]")
        else:
            values = survey._read_runs(self.field, runs)
        return values[(pick,) + tuple(key[1:])]


class _OpenSurvey:
    """The file manager of a survey the caller opened: closing the dataset
    leaves the survey open."""

    def __init__(self, survey):
        self._survey = survey

    def acquire(self, needs_lock=True):
        return self._survey

    def close(self, needs_lock=True):
        pass


def build_dataset(survey_or_manager, fields=None, lines: Optional[Iterable[int]] = None, fid=None,
                  gaps: bool = False, drop_variables=None, mask_and_scale: bool = True) -> xr.Dataset:
    """The dataset of a survey (or a file manager that gives one), lazily
    read."""
    if isinstance(survey_or_manager, _survey.Survey):
        manager = _OpenSurvey(survey_or_manager)
    else:
        manager = survey_or_manager
    survey = manager.acquire()
    runs = survey.select(lines=lines, fid=fid, gaps=gaps)
    points = _Points(runs)
    n = points.size
    drop = set(drop_variables or ())

    chosen = survey._fields if fields is None else [
        survey._resolve(f)[1] for f in ([fields] if isinstance(fields, str) else fields)]
    if any(f is None for f in chosen):
        raise KeyError(f"fields: only fields may be chosen, not LINE, FIDUCIAL or DATETIME")
    # The first single-value latitude and longitude fields are the
    # coordinates lat and lon.
    position = {}
    for f in survey._fields:
        cls = f["field_class"]
        if cls in (FIELD_CLASS_LAT, FIELD_CLASS_LON) and f["values_per_scan"] == 1:
            position.setdefault("lat" if cls == FIELD_CLASS_LAT else "lon", f)

    coords = {}
    variables = {}
    # One trajectory per line: the line of every point, read at open.
    line = np.repeat(survey._lines["line"][runs[:, 0]], runs[:, 2]) if len(runs) else np.zeros(0, np.int64)
    variables["line"] = xr.Variable("point", line, {"long_name": "line number"})
    variables["fiducial"] = xr.Variable("point", survey._core.fiducials(runs), {"long_name": "fiducial"})
    if survey._has_time():
        arr = RdfBackendArray(manager, points, None, (n,), np.dtype("datetime64[ns]"))
        coords["time"] = xr.Variable("point", indexing.LazilyIndexedArray(arr), {
            "standard_name": "time",
            "long_name": "time of the scan (UTC)",
            "axis": "T",
        })
        # Written back as the export writes it (xarray decodes it exactly).
        coords["time"].encoding.update(units=f"seconds since {survey.date.isoformat()}T00:00:00Z",
                                       calendar="standard", dtype="float64")
    taken = {"point", "line", "fiducial", "time", "lat", "lon"}

    def unique(name: str) -> str:
        out, k = name, 1
        while out in taken:
            k += 1
            out = f"{name}_{k}"
        taken.add(out)
        return out

    def make(f: dict, name: str):
        per = f["values_per_scan"]
        dims = ("point",) if per == 1 else ("point", f"{name}_channel")
        shape = (n,) if per == 1 else (n, per)
        dtype = _survey.dtype_of(f)
        attrs = {"long_name": f["name"]}
        if f["unit"]:
            attrs["units"] = f["unit"]
        if f["integer"]:
            attrs["_FillValue"] = dtype.type(f["no_data"])
        var = xr.Variable(dims, indexing.LazilyIndexedArray(RdfBackendArray(manager, points, f, shape, dtype)), attrs)
        if f["integer"] and mask_and_scale:
            var = xr.conventions.decode_cf_variable(name, var, decode_times=False)
        return var

    for key, f in position.items():
        if key in drop:
            continue
        var = make(f, key)
        var.attrs["standard_name"] = "latitude" if key == "lat" else "longitude"
        var.attrs["units"] = "degrees_north" if key == "lat" else "degrees_east"
        coords[key] = var
    position_names = {f["name"] for f in position.values()}
    for f in chosen:
        if f["values_per_scan"] == 0 or f["name"] in position_names:
            continue
        name = unique(variable_name(f["name"]))
        if name not in drop:
            variables[name] = make(f, name)
    coords = {k: v for k, v in coords.items() if k not in drop}
    variables = {k: v for k, v in variables.items() if k not in drop}
    info = survey._info
    attrs = {
        "Conventions": "CF-1.8",
        "featureType": "trajectory",
        "title": "Airborne survey line data",
        "source": survey.path,
        "survey_date": survey.date.isoformat() if survey.date else info["date"],
        "values": "host" if survey.host_values else "recorded",
    }
    # dask's chunks when asked for by chunks={} (open_mfdataset's default):
    # a million points, so that one large file is read by several workers.
    for var in list(variables.values()) + list(coords.values()):
        var.encoding["preferred_chunks"] = {"point": POINTS_PER_CHUNK}
    ds = xr.Dataset(variables, coords=coords, attrs=attrs)
    ds.set_close(manager.close)
    return ds


def _open(path: str, host_values: bool = False, mode=None) -> _survey.Survey:
    """The file manager's opener (it may hand on a mode after a pickle)."""
    return _survey.open(path, host_values=host_values)


class RdfBackendEntrypoint(BackendEntrypoint):
    """``engine="rdf"``: RDF survey recordings, read lazily.

    Options (``xr.open_dataset(path, engine="rdf", host_values=True)``):
    ``host_values`` (the host's rounded scale factors), ``gaps`` (the scans of
    skipped fiducials inside lines, no values), ``lines`` (line numbers),
    ``fid`` ((first, last) fiducials), ``fields`` (the fields to give).
    """

    description = "RDF airborne survey recordings (raw records), read lazily"
    url = "README.md of the rdfdrv project"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale", "host_values", "gaps",
                               "lines", "fid", "fields")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, mask_and_scale=True, host_values=False,
                     gaps=False, lines=None, fid=None, fields=None):
        path = os.fspath(filename_or_obj)
        manager = CachingFileManager(_open, path, kwargs={"host_values": bool(host_values)})
        return build_dataset(manager, fields=fields, lines=lines, fid=fid, gaps=gaps, drop_variables=drop_variables,
                             mask_and_scale=mask_and_scale)

    def guess_can_open(self, filename_or_obj) -> bool:
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        if path.lower().endswith(".rdf"):
            return True
        try:
            signature = _survey.FORMAT_SIGNATURE
            with open(path, "rb") as f:
                return f.read(len(signature)) == signature
        except OSError:
            return False
