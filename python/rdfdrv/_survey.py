"""An opened survey: fields, lines and values as numpy, pandas and xarray."""

from __future__ import annotations

import datetime as _dt
import os
import re
from typing import TYPE_CHECKING, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core

if TYPE_CHECKING:  # pragma: no cover
    import pandas
    import xarray

# The numpy type of each storage type, by its name: a value of the column as
# it is held (the C type of the storage table's row).
FORMAT_SIGNATURE = _core.FORMAT_SIGNATURE
_DTYPES = {name: np.dtype(dtype) for name, dtype in _core.STORAGE_DTYPES.items()}
# pandas' nullable type of each integer numpy type (Int8 .. UInt32).
_NULLABLE = {
    d: ("UInt" if d.kind == "u" else "Int") + str(8 * d.itemsize) for d in _DTYPES.values() if d.kind in "iu"
}
# Columns every selection has besides the fields.
_LINE, _FIDUCIAL, _DATETIME = "LINE", "FIDUCIAL", "DATETIME"
_CHANNEL = re.compile(r"^(.*)\[(\d+)\]$")

FieldSelection = Union[None, str, Sequence[str]]
FidRange = Optional[Tuple[Optional[int], Optional[int]]]


def open(path: Union[str, os.PathLike], host_values: bool = False, threads: int = 0) -> "Survey":
    """Opens an RDF survey recording.

    Args:
        path: the file.
        host_values: the values as the host application sees them (scale
            factors rounded to single precision, as the format's hosts keep
            them) instead of the recorded decimals (49568253 pT gives
            49568.253 nT).
        threads: workers of the open; 0 takes every core.

    Returns:
        The survey; use it as a context manager, or call ``close()``.

    Raises:
        FileNotFoundError: the file does not exist.
        RdfError: the driver refused the file; ``str(err)`` is the text
            ``rdftool`` prints, ``err.code`` and ``err.detail`` say what and where.

    The open runs without the GIL: several files may be opened from threads
    (one at a time inside the driver). A file already open in this process
    with the same ``host_values`` is shared, not read again.
    """
    name = os.fspath(path)
    return Survey(_core.open(name, bool(host_values), int(threads)), name)


class Survey:
    """An opened survey recording.

    The values of a field are those the driver reads: scaled and converted
    (TIME in hours, degree-minutes in degrees, pT in nT), in the type the
    column holds (int8 .. uint32, float32, float64). A scan or cell without a
    value is NaN in a float array and masked (``numpy.ma``) or a pandas
    nullable value in an integer one; nothing is filled in.

    Selections (``read``, ``to_pandas``, ``to_xarray``) run over the recorded
    scans of the lines in file order; ``gaps=True`` adds the scans inside a
    line that stand for skipped fiducials (no values). ``LINE``, ``FIDUCIAL``
    and ``DATETIME`` (UTC, from the survey date and the time field, the wrap
    at midnight undone) may be asked for like fields.
    """

    def __init__(self, core: "_core.Survey", path: str):
        self._core = core
        self._path = path
        info = core.info()
        self._info = info
        self._fields = core.fields()
        self._by_name = {f["name"].upper(): f for f in self._fields}
        self._lines = core.lines()
        self._all_runs: Optional[np.ndarray] = None

    # -- the survey ---------------------------------------------------------

    @property
    def path(self) -> str:
        """The file as given to ``open``."""
        return self._path

    @property
    def closed(self) -> bool:
        return self._core.closed

    @property
    def host_values(self) -> bool:
        """Whether the values are the host's (rounded scale factors)."""
        return bool(self._info["host_values"])

    @property
    def date(self) -> Optional[_dt.date]:
        """The survey date of the header, None when it is not a date."""
        day = self._info["epoch_day"]
        return None if day is None else _dt.date(1970, 1, 1) + _dt.timedelta(days=day)

    @property
    def header(self) -> Dict[str, object]:
        """The file's description: format, date text, header and record
        lengths, scans, bytes of one scan, file size, bytes left over."""
        keys = ("format", "date", "header_length", "record_length", "scans", "scan_length", "file_size",
                "leftover_bytes")
        return {k: self._info[k] for k in keys}

    @property
    def scans(self) -> int:
        """Scans from the first fiducial to the last, gaps included."""
        return int(self._info["scans"])

    @property
    def names(self) -> List[str]:
        """The field names, in table order."""
        return [f["name"] for f in self._fields]

    @property
    def fields(self) -> "pandas.DataFrame":
        """One row per field: name, unit, storage, values per scan, scale,
        conversion, raw type, byte ranges (1-based, inclusive)."""
        import pandas as pd

        rows = [{
            "name": f["name"],
            "unit": f["unit"],
            "storage": f["storage"],
            "values_per_scan": f["values_per_scan"],
            "scale": f["scale"],
            "conversion": f["conversion"],
            "raw_type": f["raw_type"],
            "byte_ranges": [tuple(r) for r in f["byte_ranges"]],
        } for f in self._fields]
        columns = ["name", "unit", "storage", "values_per_scan", "scale", "conversion", "raw_type", "byte_ranges"]
        return pd.DataFrame(rows, columns=columns)

    @property
    def lines(self) -> "pandas.DataFrame":
        """One row per line in file order: line, flight, first and last
        fiducial, first and last time (UTC, NaT without a time field), first
        scan, scans (gaps included), records, gaps."""
        import pandas as pd

        d = self._lines
        n = len(d["line"])
        runs = np.zeros((2 * n, 3), dtype=np.int64)
        runs[:, 0] = np.repeat(np.arange(n), 2)
        runs[0::2, 1] = d["first_scan"]
        runs[1::2, 1] = d["first_scan"].astype(np.int64) + np.maximum(d["scans"].astype(np.int64) - 1, 0)
        runs[:, 2] = (np.repeat(d["scans"], 2) > 0)
        ns = self._core.times(runs) if n else None
        if ns is None:
            first = last = np.full(n, np.datetime64("NaT"), dtype="datetime64[ns]")
        else:
            full = np.full(2 * n, np.iinfo(np.int64).min, dtype=np.int64)
            full[runs[:, 2] > 0] = ns
            first, last = full[0::2].view("datetime64[ns]"), full[1::2].view("datetime64[ns]")
        return pd.DataFrame({
            "line": d["line"],
            "flight": d["flight"],
            "first_fiducial": d["first_fiducial"],
            "last_fiducial": d["last_fiducial"],
            "first_time": pd.arrays.DatetimeArray(first, dtype=pd.DatetimeTZDtype(tz="UTC")),
            "last_time": pd.arrays.DatetimeArray(last, dtype=pd.DatetimeTZDtype(tz="UTC")),
            "first_scan": d["first_scan"],
            "scans": d["scans"],
            "records": d["records"],
            "gaps": d["gaps"],
        })

    @property
    def flights(self) -> "pandas.DataFrame":
        """One row per flight: flight, date (yyyymmdd), first and last fiducial."""
        import pandas as pd

        return pd.DataFrame(self._core.flights(), columns=["flight", "date", "first_fiducial", "last_fiducial"])

    # -- values -------------------------------------------------------------

    def __getitem__(self, name: str) -> np.ndarray:
        """Values of one field over the recorded scans: 1-D, or (scans,
        channels) for a field of several values a scan; ``NAME[k]`` is one
        channel. ``LINE``, ``FIDUCIAL``, ``DATETIME`` give those."""
        return self.read([name])[name]

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and (name.upper() in (_LINE, _FIDUCIAL, _DATETIME) or
                                          self._resolve(name, strict=False) is not None)

    def __iter__(self):
        return iter(self.names)

    def __len__(self) -> int:
        return len(self._fields)

    def read(self, names: FieldSelection = None, lines: Optional[Iterable[int]] = None, fid: FidRange = None,
             gaps: bool = False, threads: int = 0) -> Dict[str, np.ndarray]:
        """Reads fields over a selection of scans.

        Args:
            names: the fields (matched ignoring case; ``NAME[k]`` a channel;
                ``LINE``, ``FIDUCIAL``, ``DATETIME`` too); None for
                ``LINE``, ``FIDUCIAL``, ``DATETIME`` (with a time field) and
                every field.
            lines: line numbers to keep (file order is kept); None for all.
            fid: ``(first, last)`` fiducials, inclusive; either may be None.
            gaps: also the scans inside a line that stand for skipped
                fiducials (no values: NaN, masked).
            threads: threads that read (pieces of the fields); 0 takes every core.

        Returns:
            A dict of numpy arrays, one per name in the order asked: float
            arrays with NaN for no value, integer arrays (masked arrays where
            a value is missing), ``LINE`` and ``FIDUCIAL`` int64, ``DATETIME``
            datetime64[ns] (UTC; NaT without a time).

        Raises:
            KeyError: a name that is no field, a channel out of range.
            ValueError: a line number the survey does not have, ``fid``
                whose first lies after its last.
        """
        names = self._default_names() if names is None else ([names] if isinstance(names, str) else list(names))
        plan = [self._resolve(n) for n in names]
        runs = self.select(lines=lines, fid=fid, gaps=gaps)
        columns = self._read_plan(plan, runs, threads)
        out: Dict[str, np.ndarray] = {}
        for name, (kind, field, channel) in zip(names, plan):
            values, mask = columns[(kind, None if field is None else field["index"])]
            if channel is not None:
                values = values[:, channel]
                mask = None if mask is None or not mask[:, channel].any() else mask[:, channel]
            out[name] = values if mask is None else np.ma.MaskedArray(values, mask=mask)
        return out

    def to_pandas(self, fields: FieldSelection = None, lines: Optional[Iterable[int]] = None, fid: FidRange = None,
                  gaps: bool = False, threads: int = 0) -> "pandas.DataFrame":
        """The selection as a DataFrame: ``LINE``, ``FIDUCIAL``, ``DATETIME``
        (UTC, when the survey has a time field and a date), then the fields;
        a field of several values a scan as the columns ``NAME[0]`` ..
        ``NAME[n-1]``. Integer columns with a missing value are pandas
        nullable (``Int32``, ...), others keep their numpy type. Arguments
        as for ``read``; ``fields`` names fields only."""
        import pandas as pd

        names = [_LINE, _FIDUCIAL] + ([_DATETIME] if self._has_time() else [])
        wanted = self.names if fields is None else ([fields] if isinstance(fields, str) else list(fields))
        plan = [(_LINE, None, None), (_FIDUCIAL, None, None)]
        if self._has_time():
            plan.append((_DATETIME, None, None))
        field_plan = [self._resolve(n) for n in wanted]
        for n, p in zip(wanted, field_plan):
            if p[1] is None:
                raise KeyError(f"{n}: not a field of {self._path} (LINE, FIDUCIAL and DATETIME come first anyway)")
        runs = self.select(lines=lines, fid=fid, gaps=gaps)
        columns = self._read_plan(plan + field_plan, runs, threads)
        data = {}
        for name, (kind, field, channel) in zip(names + wanted, plan + field_plan):
            values, mask = columns[(kind, None if field is None else field["index"])]
            if kind == _DATETIME:
                data[name] = pd.arrays.DatetimeArray(values, dtype=pd.DatetimeTZDtype(tz="UTC"))
                continue
            if field is None:
                data[name] = values
                continue
            per = field["values_per_scan"]
            if per == 0:
                continue
            if values.ndim == 2 and channel is None:
                cells = [(f"{field['name']}[{k}]", values[:, k], None if mask is None else mask[:, k])
                         for k in range(per)]
            else:
                cells = [(name if channel is not None else field["name"], values if channel is None else
                          values[:, channel], None if mask is None else (mask if channel is None else mask[:, channel]))]
            for label, v, m in cells:
                if m is not None and m.any():
                    v = pd.arrays.IntegerArray(np.ascontiguousarray(v), np.ascontiguousarray(m))
                data[label] = v
        # copy=False keeps each array as its own block: no second copy of the columns.
        return pd.DataFrame(data, copy=False)

    def to_xarray(self, fields: FieldSelection = None, lines: Optional[Iterable[int]] = None, fid: FidRange = None,
                  gaps: bool = False) -> "xarray.Dataset":
        """The selection in memory as the trajectory layout of the netCDF
        export: dimension ``point`` (one per scan), ``line`` and
        ``fiducial`` per point, coordinates ``time`` (UTC), ``lat`` and
        ``lon`` where the survey has them, one variable per other field
        (arrays on ``<name>_channel``), ``featureType = "trajectory"``. Integer fields with a missing value
        hold NaN in float64 (float32 for 8- and 16-bit ones), their type and
        fill value in ``encoding``, as xarray decodes netCDF."""
        from .xarray_backend import build_dataset

        ds = build_dataset(self, fields=fields, lines=lines, fid=fid, gaps=gaps)
        return ds.load()

    # -- selection ----------------------------------------------------------

    def select(self, lines: Optional[Iterable[int]] = None, fid: FidRange = None, gaps: bool = False) -> np.ndarray:
        """The scans of a selection as runs: an int64 array of rows (line
        position, first scan, scans). Arguments as for ``read``."""
        positions = None
        if lines is not None:
            wanted = [int(n) for n in ([lines] if np.isscalar(lines) else lines)]
            numbers = self._lines["line"]
            unknown = sorted(set(wanted) - set(numbers.tolist()))
            if unknown:
                have = ", ".join(str(n) for n in numbers.tolist()[:50])
                raise ValueError(f"{self._path}: no line {', '.join(map(str, unknown))} (lines: {have})")
            positions = np.flatnonzero(np.isin(numbers, wanted)).tolist()
        lo = hi = None
        if fid is not None:
            lo, hi = fid
            if lo is not None and hi is not None and lo > hi:
                raise ValueError(f"fid=({lo}, {hi}): the first fiducial lies after the last")
        if positions is None and lo is None and hi is None and not gaps:
            if self._all_runs is None:
                self._all_runs = self._core.select(None, None, None, False)
            return self._all_runs
        return self._core.select(positions, lo, hi, bool(gaps))

    # -- closing ------------------------------------------------------------

    def close(self) -> None:
        """Closes the survey (the database once no other survey of the file
        shares it). Arrays already read stay valid."""
        self._core.close()

    def __enter__(self) -> "Survey":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __reduce__(self):
        return (open, (self._path, self.host_values))

    def __repr__(self) -> str:
        if self.closed:
            return f"<rdfdrv.Survey {self._path!r} (closed)>"
        d = self._lines
        recorded = int(np.sum(d["records"]))
        date = self.date.isoformat() if self.date else repr(self._info["date"])
        head = (f"<rdfdrv.Survey {os.path.basename(self._path)!r} {date}: {recorded} recorded scans "
                f"of {self.scans}, {len(d['line'])} lines, {len(self._fields)} fields"
                f"{', host values' if self.host_values else ''}")
        parts = []
        for f in self._fields:
            text = f["name"] + (f"[{f['values_per_scan']}]" if f["values_per_scan"] != 1 else "")
            text += f" {f['storage']}" + (f" {f['unit']}" if f["unit"] else "")
            parts.append(text)
        return head + "\n  " + "\n  ".join(parts) + ">"

    # -- internals ----------------------------------------------------------

    def _has_time(self) -> bool:
        return self._info["time_field"] is not None and self._info["epoch_day"] is not None

    def _default_names(self) -> List[str]:
        return [_LINE, _FIDUCIAL] + ([_DATETIME] if self._has_time() else []) + self.names

    def _field(self, name: str) -> Optional[dict]:
        return self._by_name.get(name.upper())

    def _resolve(self, name: str, strict: bool = True):
        """(kind, field, channel) of a name: kind LINE/FIDUCIAL/DATETIME or
        'field'; channel the k of NAME[k] or None."""
        upper = name.upper()
        if upper in (_LINE, _FIDUCIAL, _DATETIME) and self._field(name) is None:
            if upper == _DATETIME and not self._has_time() and strict:
                raise KeyError(f"{self._path}: no DATETIME: the survey has no time field or no date")
            return (upper, None, None)
        field = self._field(name)
        channel = None
        if field is None:
            m = _CHANNEL.match(name)
            if m and self._field(m.group(1)) is not None:
                field, channel = self._field(m.group(1)), int(m.group(2))
                if channel >= field["values_per_scan"] or field["values_per_scan"] < 2:
                    if not strict:
                        return None
                    raise KeyError(f"{name}: {field['name']} has {field['values_per_scan']} values a scan")
        if field is None:
            if not strict:
                return None
            raise KeyError(f"{name}: not a field of {self._path} (fields: {', '.join(self.names)})")
        return ("field", field, channel)

    def _read_plan(self, plan, runs: np.ndarray, threads: int = 0):
        """The columns a plan needs, each read once: {(kind, field index):
        (array, mask of the integer cells without a value or None)}."""
        points = int(runs[:, 2].sum()) if len(runs) else 0
        out = {}
        items = []
        for kind, field, _ in plan:
            key = (kind, None if field is None else field["index"])
            if key in out:
                continue
            if kind == _LINE:
                out[key] = (np.repeat(self._lines["line"][runs[:, 0]], runs[:, 2]), None)
            elif kind == _FIDUCIAL:
                out[key] = (self._core.fiducials(runs), None)
            elif kind == _DATETIME:
                ns = self._core.times(runs)
                if ns is None:
                    ns = np.full(points, np.iinfo(np.int64).min, dtype=np.int64)
                out[key] = (ns.view("datetime64[ns]"), None)
            else:
                arr = _empty(field, points)
                out[key] = (arr, None)
                items.append((key, field, arr))
        if items:
            missing = self._core.read_many([(f["index"], a, None) for _, f, a in items], runs, threads)
            for (key, field, arr), m in zip(items, missing):
                mask = None
                if m and field["integer"]:
                    # Which cells have no value, read again only for a field
                    # that has such cells (the stored number may be a value of
                    # a raw field, so it cannot tell).
                    mask = np.empty(arr.shape, dtype=np.uint8)
                    self._core.read(field["index"], runs, arr, mask)
                    mask = mask.view(bool)
                out[key] = (arr, mask)
        return out

    def _read_runs(self, field: dict, runs: np.ndarray) -> np.ndarray:
        """A field's values over runs in its column type, integer no-value
        cells holding the storage type's no-data value."""
        arr = _empty(field, int(runs[:, 2].sum()) if len(runs) else 0)
        self._core.read(field["index"], runs, arr, None)
        return arr


def _empty(field: dict, points: int) -> np.ndarray:
    per = field["values_per_scan"]
    shape = (points,) if per == 1 else (points, per)
    return np.empty(shape, dtype=dtype_of(field))


def dtype_of(field: dict) -> np.dtype:
    """The numpy type of a field's values."""
    return _DTYPES.get(field["storage"], np.dtype(np.float64))

