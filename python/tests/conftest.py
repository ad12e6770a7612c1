"""Fixtures: surveys written by `rdftool sample` and built in code, the tool
itself and the library's C exports as references."""

from __future__ import annotations

import ctypes
import io
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

sys.path.insert(0, str(Path(__file__).parent))
import rdfbuild  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]


def _find(env: str, *candidates: str) -> str:
    if os.environ.get(env):
        return os.environ[env]
    for c in candidates:
        p = ROOT / c
        if p.exists():
            return str(p)
    pytest.skip(f"{env} not set and none of {candidates} built")


@pytest.fixture(scope="session")
def rdftool() -> str:
    return _find("RDFTOOL", "build/tools/rdftool")


@pytest.fixture(scope="session")
def workdir(tmp_path_factory) -> Path:
    base = os.environ.get("RDF_TEST_TMP")
    if base:
        d = Path(base) / f"pytest-{os.getpid()}"
        d.mkdir(parents=True, exist_ok=True)
        yield d
        shutil.rmtree(d, ignore_errors=True)
    else:
        yield tmp_path_factory.mktemp("rdf")


def run_tool(rdftool: str, *args: str, check: bool = True) -> subprocess.CompletedProcess:
    return subprocess.run([rdftool, "-q", *args], capture_output=True, check=check)


@pytest.fixture(scope="session")
def sample(rdftool, workdir) -> str:
    """3000 records in 4 lines, every field of the sample generator."""
    path = str(workdir / "sample.rdf")
    run_tool(rdftool, "sample", path, "--records", "3000", "--lines", "4", "--seed", "7")
    return path


@pytest.fixture(scope="session")
def every_type(workdir) -> str:
    return rdfbuild.write(workdir / "every_type.rdf", rdfbuild.EVERY_TYPE_ROWS, rdfbuild.EVERY_TYPE_LENGTH,
                          rdfbuild.every_type_records())


@pytest.fixture(scope="session")
def host_values_flag(rdftool):
    """How rdftool is asked for each kind of value: (recorded args, host args)."""
    text = run_tool(rdftool, "export", "--help", check=False).stdout.decode()
    if "--host-values" in text:
        return [], ["--host-values"]
    return ["--exact"], []


def tool_csv(rdftool: str, path: str, *args: str) -> pd.DataFrame:
    """rdftool's CSV export, every number read back to the same double."""
    out = run_tool(rdftool, "export", path, *args).stdout
    return pd.read_csv(io.BytesIO(out), float_precision="round_trip", keep_default_na=False,
                       na_values=[""], dtype={"DATETIME": str})


class CLibrary:
    """The library's exports through ctypes: the values a host gets."""

    def __init__(self, path: str):
        self.lib = ctypes.CDLL(path)
        self.lib.RFieldEx.restype = ctypes.c_bool
        self.lib.RFieldEx.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_double)]
        self.lib.GetFieldAttributeByName.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        self.lib.OpenGDB.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, ctypes.c_int]
        self.lib.CloseGDB.argtypes = [ctypes.POINTER(ctypes.c_void_p)]

    def open(self, path: str, exact: bool) -> ctypes.c_void_p:
        h = ctypes.c_void_p()
        if hasattr(self.lib, "GDB_OpenWithOptions"):
            # struct GDB_OpenOptions { int nSize; int bExactFactors; int bHeaderOnly; int nThreads; }
            opts = (ctypes.c_int * 4)(16, int(exact), 0, 0)
            ok = self.lib.GDB_OpenWithOptions(ctypes.byref(h), path.encode(), opts)
        else:
            ok = self.lib.OpenGDB(ctypes.byref(h), path.encode(), 1 | (0x100 if exact else 0))
        assert ok == 1, f"the library refused {path}"
        return h

    def close(self, h) -> None:
        self.lib.CloseGDB(ctypes.byref(h))

    def values(self, h, name: str, first: int, count: int, per: int) -> np.ndarray:
        """RFieldEx of scans [first, first + count)."""
        attr = ctypes.create_string_buffer(4096)
        assert self.lib.GetFieldAttributeByName(h, name.encode(), attr) == 1, name
        out = np.full(count * per, -12345.0)
        assert self.lib.RFieldEx(h, attr, first, count, count * per,
                                 out.ctypes.data_as(ctypes.POINTER(ctypes.c_double)))
        return out.reshape(count, per) if per > 1 else out


@pytest.fixture(scope="session")
def clib() -> CLibrary:
    return CLibrary(_find("RDF_LIBRARY", "build/librdfdrv.so"))
