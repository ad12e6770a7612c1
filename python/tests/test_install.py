"""`cmake --install` gives a package that Debian's python3 imports, with the
xarray backend found through its dist-info."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest


def test_installed_package_and_its_backend(workdir, sample):
    build = os.environ.get("RDF_BUILD_DIR")
    if not build:
        pytest.skip("RDF_BUILD_DIR names no build folder")
    prefix = workdir / "prefix"
    subprocess.run(["cmake", "--install", build, "--component", "python", "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "dist-packages"
    probe = ("import rdfdrv, xarray as xr, importlib.metadata as md; "
             "print(rdfdrv.__file__); print(md.version('rdfdrv')); "
             "print('rdf' in xr.backends.list_engines()); "
             f"print(xr.open_dataset({sample!r}, engine='rdf').sizes['point'])")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    out = subprocess.run([sys.executable, "-c", probe], env=env, cwd=str(workdir), check=True,
                         capture_output=True, text=True).stdout.split()
    assert out[0].startswith(str(site / "rdfdrv"))
    assert out[1:] == [__import__("rdfdrv").__version__, "True", "3000"]
    record = (site / f"rdfdrv-{out[1]}.dist-info" / "RECORD").read_text().split()
    for line in record:
        assert (site / line.split(",")[0]).exists(), line
