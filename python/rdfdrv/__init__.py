"""rdfdrv: RDF airborne survey recordings in numpy, pandas and xarray.

    import rdfdrv
    with rdfdrv.open("survey.rdf") as s:
        s.fields            # name, unit, storage, values per scan, scale, conversion
        s.lines             # line, flight, fiducials, times, scans, records, gaps
        s["MAG"]            # numpy array over the recorded scans
        s.to_pandas()       # LINE, FIDUCIAL, DATETIME, the fields
        s.to_xarray()       # the netCDF export's trajectory layout

and ``xarray.open_dataset(path, engine="rdf")`` for lazily read datasets.
"""

from ._errors import RdfError
from ._survey import Survey, open
from ._version import __version__

__all__ = ["RdfError", "Survey", "open", "__version__"]
