// The entry points of the netCDF writer library that rdftool opens at run
// time (netcdf_loader.cpp): a new writer, whether the netCDF library failed
// to close a file (see WriterLibraryFailed), and the library's set-up,
// called once on the thread that opens it.
#pragma once

#define RDFTOOL_NETCDF_MAKE "rdftool_netcdf_make_writer"
#define RDFTOOL_NETCDF_FAILED "rdftool_netcdf_library_failed"
#define RDFTOOL_NETCDF_PREPARE "rdftool_netcdf_prepare"
