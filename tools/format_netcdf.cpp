// netCDF-4 output through the netCDF C library, as a CF trajectory dataset
// (a trajectory per line) that xarray and pandas take row by row:
//
//   dimensions  point (one per exported scan)
//   variables   line(point) the line number of every point, fiducial(point),
//               time(point) seconds since the survey date's midnight (UTC),
//               lat(point) and lon(point) from the first latitude and
//               longitude columns, and one variable per other column, of
//               the type the values are stored in (double for scaled or
//               converted ones), named by the column name with every
//               character outside [A-Za-z0-9_] made '_' (and unique), with
//               long_name (the name itself), units where known, _FillValue
//               for no value, and coordinates "time lat lon"
//   global      featureType trajectory, Conventions, title, source,
//               survey_date, history (when and by which command)
//   channels    a group: the columns of several channels, each along point
//               and its own <name>_channel dimension
//
// Variables along point are chunked and compressed (shuffle and deflate).
#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/database.h"
#include "tools/formats.h"

namespace rdftool {

namespace {

bool g_bLibraryFailed = false;

constexpr std::size_t kPointChunk = 1 << 16;
constexpr int kDeflateLevel = 1;

// The library's text for a failure, behind the system's when the failing
// call left a disk error ("No space left on device (NetCDF: HDF error)").
std::string LibraryError(int status) {
    const int err = errno;
    const std::string text = nc_strerror(status);
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EIO:
        case EROFS: return std::string(std::strerror(err)) + " (" + text + ")";
        default: return text;
    }
}

void Check(int status, const std::string& what) {
    if (status == NC_NOERR) return;
    g_bLibraryFailed = true;
    throw WriteError{what + ": " + LibraryError(status)};
}

std::string NcName(const std::string& name, std::vector<std::string>& taken) {
    std::string base = name.empty() ? std::string("field") : name;
    for (char& c : base)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    if (base[0] >= '0' && base[0] <= '9') base = "v_" + base;
    std::string out = base;
    for (int n = 2; std::find(taken.begin(), taken.end(), out) != taken.end() ||
                    std::find(taken.begin(), taken.end(), out + "_channel") != taken.end();
         ++n)
        out = base + "_" + std::to_string(n);
    taken.push_back(out);
    return out;
}

// The netCDF type that holds a column's values exactly, and its fill value.
// An integer column's fill is its storage type's no-data value, which
// RFieldEx never gives as a number; with raw no-data values shown, or values
// scaled after the read (channels kept raw), the column is double.
struct VarType {
    nc_type type;
    double fill;
};

// The netCDF type of each C type a storage type is held in, with the fill of
// a floating type: a storage type without one here does not build.
VarType NcTypeOf(rdfclient::StorageTag<std::int8_t>) { return {NC_BYTE, 0}; }
VarType NcTypeOf(rdfclient::StorageTag<std::int16_t>) { return {NC_SHORT, 0}; }
VarType NcTypeOf(rdfclient::StorageTag<std::uint16_t>) { return {NC_USHORT, 0}; }
VarType NcTypeOf(rdfclient::StorageTag<std::int32_t>) { return {NC_INT, 0}; }
VarType NcTypeOf(rdfclient::StorageTag<std::uint32_t>) { return {NC_UINT, 0}; }
VarType NcTypeOf(rdfclient::StorageTag<float>) { return {NC_FLOAT, NC_FILL_FLOAT}; }
VarType NcTypeOf(rdfclient::StorageTag<double>) { return {NC_DOUBLE, NC_FILL_DOUBLE}; }

VarType TypeOf(const ExportColumn& c, bool rawNoData) {
    const _FieldAttribute& f = c.field;
    const bool asStored = f.nValues <= 1 || FieldValuesAsStored(f);
    rdfclient::StorageInfo storage;
    if (asStored && rdfclient::StorageOf(f.nDataType, storage) && !(storage.integer && rawNoData)) {
        VarType t = rdfclient::WithStorageType(f.nDataType, VarType{NC_DOUBLE, NC_FILL_DOUBLE},
                                               [](auto tag) { return NcTypeOf(tag); });
        if (storage.integer) t.fill = storage.noData;
        return t;
    }
    return {NC_DOUBLE, NC_FILL_DOUBLE};
}

std::size_t TypeSize(nc_type t) {
    switch (t) {
        case NC_BYTE: return 1;
        case NC_SHORT:
        case NC_USHORT: return 2;
        case NC_INT:
        case NC_UINT:
        case NC_FLOAT: return 4;
        default: return 8;
    }
}

// The current time, "2026-12-25T05:30:00Z", for the history attribute.
std::string NowUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buf;
}

void PutText(int ncid, int varid, const char* key, const std::string& value) {
    Check(nc_put_att_text(ncid, varid, key, value.size(), value.c_str()), std::string("attribute ") + key);
}

class NetcdfWriter : public FileWriter {
public:
    ~NetcdfWriter() override {
        if (m_bOpen) nc_close(m_nc);
    }

    bool Create(const std::string& path, std::string& error) override {
        const int status = nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &m_nc);
        if (status != NC_NOERR) {
            error = LibraryError(status);
            return false;
        }
        m_bOpen = true;
        return true;
    }

    void Begin(const ExportLayout& layout, Output&) override {
        const std::size_t points = static_cast<std::size_t>(layout.rows);
        // A length of 0 would make the dimension unlimited, which is what an
        // empty export needs anyway.
        int pointDim = 0;
        Check(nc_def_dim(m_nc, "point", points, &pointDim), "dimension point");
        const std::size_t chunk = std::max<std::size_t>(1, std::min(points, kPointChunk));

        auto defineIn = [&](int ncid, const std::string& name, nc_type type, int ndims, const int* dims,
                            std::size_t channels) {
            int varid = 0;
            Check(nc_def_var(ncid, name.c_str(), type, ndims, dims, &varid), "variable " + name);
            std::size_t sizes[2] = {chunk, std::max<std::size_t>(1, channels)};
            Check(nc_def_var_chunking(ncid, varid, NC_CHUNKED, sizes), "chunks of " + name);
            Check(nc_def_var_deflate(ncid, varid, 1, 1, kDeflateLevel), "compression of " + name);
            // Rows come in order, so a variable needs room for the chunk
            // being filled only; the library's default would keep many.
            const std::size_t bytes = sizes[0] * sizes[1] * TypeSize(type);
            Check(nc_set_var_chunk_cache(ncid, varid, 2 * bytes, 7, 0.75f), "chunk cache of " + name);
            return varid;
        };
        auto define = [&](const std::string& name, nc_type type, int ndims, const int* dims, std::size_t channels) {
            return defineIn(m_nc, name, type, ndims, dims, channels);
        };
        // Columns of several channels live in the group "channels", along
        // the root's point: the root is one row per scan for pandas
        // (to_dataframe), the group a row per scan and channel.
        int channelGroup = -1;

        // The coordinates of every point: time, and the first single-value
        // latitude and longitude columns as lat and lon.
        m_latColumn = m_lonColumn = -1;
        for (std::size_t c = 0; c < layout.columns.size(); ++c) {
            const ExportColumn& col = layout.columns[c];
            if (col.channels != 1 || col.fieldValues != 1) continue;
            if (col.field.nClass == FIELD_CLASS_LAT && m_latColumn < 0) m_latColumn = static_cast<int>(c);
            if (col.field.nClass == FIELD_CLASS_LON && m_lonColumn < 0) m_lonColumn = static_cast<int>(c);
        }
        std::string coordinates = layout.times ? "time" : "";
        if (m_latColumn >= 0) coordinates += std::string(coordinates.empty() ? "" : " ") + "lat";
        if (m_lonColumn >= 0) coordinates += std::string(coordinates.empty() ? "" : " ") + "lon";
        auto dataVariable = [&](int ncid, int varid) {
            if (!coordinates.empty()) PutText(ncid, varid, "coordinates", coordinates);
        };

        // One trajectory per line: the line of every point.
        m_lineVar = define("line", NC_INT64, 1, &pointDim, 1);
        PutText(m_nc, m_lineVar, "long_name", "line number");
        dataVariable(m_nc, m_lineVar);
        m_fidVar = define("fiducial", NC_INT64, 1, &pointDim, 1);
        PutText(m_nc, m_fidVar, "long_name", "fiducial");
        dataVariable(m_nc, m_fidVar);
        m_times = layout.times;
        if (m_times) {
            m_timeVar = define("time", NC_DOUBLE, 1, &pointDim, 1);
            PutText(m_nc, m_timeVar, "standard_name", "time");
            PutText(m_nc, m_timeVar, "long_name", "time of the scan (UTC)");
            PutText(m_nc, m_timeVar, "units", "seconds since " + layout.surveyDate + "T00:00:00Z");
            PutText(m_nc, m_timeVar, "calendar", "standard");
            PutText(m_nc, m_timeVar, "axis", "T");
            const double fill = NC_FILL_DOUBLE;
            Check(nc_put_att_double(m_nc, m_timeVar, "_FillValue", NC_DOUBLE, 1, &fill), "_FillValue of time");
        }

        m_recordedLines = layout.recordedLines;
        if (m_recordedLines) {
            m_recordedVar = define("RECORDED_LINE", NC_INT64, 1, &pointDim, 1);
            PutText(m_nc, m_recordedVar, "long_name", "line number as recorded (line holds it renumbered)");
            dataVariable(m_nc, m_recordedVar);
        }

        std::vector<std::string> taken{"point", "line", "fiducial", "time", "lat", "lon", "RECORDED_LINE"};
        m_vars.clear();
        m_groups.clear();
        m_channels.clear();
        m_fills.clear();
        for (std::size_t ci = 0; ci < layout.columns.size(); ++ci) {
            const ExportColumn& c = layout.columns[ci];
            const bool isLat = static_cast<int>(ci) == m_latColumn, isLon = static_cast<int>(ci) == m_lonColumn;
            const std::string name = isLat ? std::string("lat") : isLon ? std::string("lon") : NcName(c.name, taken);
            int dims[2] = {pointDim, 0};
            int ndims = 1;
            int ncid = m_nc;
            if (c.channels > 1) {
                if (channelGroup < 0) Check(nc_def_grp(m_nc, "channels", &channelGroup), "group channels");
                ncid = channelGroup;
                Check(nc_def_dim(ncid, (name + "_channel").c_str(), static_cast<std::size_t>(c.channels), &dims[1]),
                      "dimension " + name + "_channel");
                ndims = 2;
            }
            const VarType vt = TypeOf(c, layout.rawNoData);
            const int varid = defineIn(ncid, name, vt.type, ndims, dims, static_cast<std::size_t>(c.channels));
            PutText(ncid, varid, "long_name", c.name);
            std::string units = c.unit;
            if (c.field.nClass == FIELD_CLASS_LAT) {
                PutText(ncid, varid, "standard_name", "latitude");
                units = "degrees_north";
            } else if (c.field.nClass == FIELD_CLASS_LON) {
                PutText(ncid, varid, "standard_name", "longitude");
                units = "degrees_east";
            }
            if (!units.empty()) PutText(ncid, varid, "units", units);
            if (!isLat && !isLon) dataVariable(ncid, varid);
            Check(nc_put_att_double(ncid, varid, "_FillValue", vt.type, 1, &vt.fill), "_FillValue of " + name);
            m_vars.push_back(varid);
            m_groups.push_back(ncid);
            m_fills.push_back(vt.fill);
            m_channels.push_back(static_cast<std::size_t>(c.channels));
        }
        PutText(m_nc, NC_GLOBAL, "Conventions", "CF-1.8");
        PutText(m_nc, NC_GLOBAL, "featureType", "trajectory");
        PutText(m_nc, NC_GLOBAL, "title", "Airborne survey line data");
        PutText(m_nc, NC_GLOBAL, "source", layout.source);
        PutText(m_nc, NC_GLOBAL, "survey_date", layout.surveyDate);
        PutText(m_nc, NC_GLOBAL, "history",
                NowUtc() + ": " + (layout.command.empty() ? std::string("rdftool export") : layout.command));
        Check(nc_enddef(m_nc), "definitions");
        m_lineNumbers.clear();
        m_recorded.clear();
        for (const ExportLine& l : layout.lines) {
            m_lineNumbers.push_back(l.number);
            m_recorded.push_back(l.recorded);
        }
    }

    // Values are written by Put, in row order; there is no text.
    void Format(const Block&, std::string&) const override {}

    void Put(const Block& b, const std::string&, Output&) override {
        if (b.rows <= 0) return;
        const std::size_t start[2] = {static_cast<std::size_t>(b.firstRow), 0};
        const std::size_t rows = static_cast<std::size_t>(b.rows);
        std::vector<long long> numbers(rows, m_lineNumbers[static_cast<std::size_t>(b.line)]);
        Check(nc_put_vara_longlong(m_nc, m_lineVar, start, &rows, numbers.data()), "line");
        if (m_recordedLines) {
            numbers.assign(rows, m_recorded[static_cast<std::size_t>(b.line)]);
            Check(nc_put_vara_longlong(m_nc, m_recordedVar, start, &rows, numbers.data()), "RECORDED_LINE");
        }
        Check(nc_put_vara_longlong(m_nc, m_fidVar, start, &rows, b.fiducials.data()), "fiducial");
        if (m_times) {
            m_buffer.assign(b.times.begin(), b.times.end());
            for (double& t : m_buffer)
                if (!std::isfinite(t)) t = NC_FILL_DOUBLE;
            Check(nc_put_vara_double(m_nc, m_timeVar, start, &rows, m_buffer.data()), "time");
        }
        for (std::size_t c = 0; c < m_vars.size(); ++c) {
            m_buffer.assign(b.values[c].begin(), b.values[c].end());
            const std::size_t per = m_channels[c];
            for (std::size_t i = 0; i < rows; ++i)
                for (std::size_t k = 0; k < per; ++k) {
                    double& v = m_buffer[i * per + k];
                    if (!b.recorded[i] || std::isnan(v)) v = m_fills[c];
                }
            const std::size_t count[2] = {rows, per};
            Check(nc_put_vara_double(m_groups[c], m_vars[c], start, count, m_buffer.data()), "values");
        }
    }

    bool Finish(std::string& error) override {
        m_bOpen = false;
        const int status = nc_close(m_nc);
        if (status != NC_NOERR) {
            g_bLibraryFailed = true;
            error = LibraryError(status);
            return false;
        }
        return true;
    }

private:
    int m_nc = 0;
    bool m_bOpen = false;
    int m_lineVar = 0, m_fidVar = 0, m_timeVar = 0;
    bool m_times = false;
    int m_latColumn = -1, m_lonColumn = -1;
    std::vector<long long> m_lineNumbers, m_recorded;
    bool m_recordedLines = false;
    int m_recordedVar = 0;
    std::vector<int> m_vars;
    std::vector<int> m_groups;  // the group of each variable
    std::vector<std::size_t> m_channels;
    std::vector<double> m_fills;
    std::vector<double> m_buffer;
};

}  // namespace

}  // namespace rdftool

// The library's entry points (tools/netcdf_plugin.h); the loader owns the
// writer it is given.
extern "C" __attribute__((visibility("default"))) rdftool::RowWriter* rdftool_netcdf_make_writer() {
    return new rdftool::NetcdfWriter;
}
extern "C" __attribute__((visibility("default"))) int rdftool_netcdf_library_failed() {
    return rdftool::g_bLibraryFailed ? 1 : 0;
}
