// netCDF-4 output through the netCDF C library, in the line-dataset layout:
//
//   dimensions  point (one per exported scan), line (one per exported line),
//               <name>_channel for a column of several channels
//   variables   line(line) int64 line numbers, line_index(point) the row's
//               index into line, fiducial(point), and one variable per
//               column, of the type the values are stored in (double for
//               scaled or converted ones), named by the column name with every character
//               outside [A-Za-z0-9_] made '_' (and unique), with long_name
//               (the name itself), units where known, _FillValue for no
//               value; latitude and longitude with CF standard_name/units
//   global      source, survey_date, Conventions, history
//
// Variables along point are chunked and compressed (shuffle and deflate).
#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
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

VarType TypeOf(const ExportColumn& c, bool rawNoData) {
    const _FieldAttribute& f = c.field;
    const bool asStored = f.nValues <= 1 || f.dFactor == 1.0;
    if (asStored && !rawNoData && IntegerStorage(f)) {
        const double fill = StoredNoData(f.nDataType);
        switch (f.nDataType) {
            case STORE_CHAR: return {NC_BYTE, fill};
            case STORE_INT16: return {NC_SHORT, fill};
            case STORE_UINT16: return {NC_USHORT, fill};
            case STORE_INT32: return {NC_INT, fill};
            case STORE_UINT32: return {NC_UINT, fill};
            default: break;
        }
    }
    if (asStored && f.nDataType == STORE_FLOAT32) return {NC_FLOAT, NC_FILL_FLOAT};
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
        const std::size_t lines = layout.lines.size();
        // A length of 0 would make the dimension unlimited, which is what an
        // empty export needs anyway.
        int pointDim = 0, lineDim = 0;
        Check(nc_def_dim(m_nc, "point", points, &pointDim), "dimension point");
        Check(nc_def_dim(m_nc, "line", lines, &lineDim), "dimension line");
        const std::size_t chunk = std::max<std::size_t>(1, std::min(points, kPointChunk));

        auto define = [&](const std::string& name, nc_type type, int ndims, const int* dims, std::size_t channels) {
            int varid = 0;
            Check(nc_def_var(m_nc, name.c_str(), type, ndims, dims, &varid), "variable " + name);
            if (dims[0] == pointDim) {
                std::size_t sizes[2] = {chunk, std::max<std::size_t>(1, channels)};
                Check(nc_def_var_chunking(m_nc, varid, NC_CHUNKED, sizes), "chunks of " + name);
                Check(nc_def_var_deflate(m_nc, varid, 1, 1, kDeflateLevel), "compression of " + name);
                // Rows come in order, so a variable needs room for the chunk
                // being filled only; the library's default would keep many.
                const std::size_t bytes = sizes[0] * sizes[1] * TypeSize(type);
                Check(nc_set_var_chunk_cache(m_nc, varid, 2 * bytes, 7, 0.75f), "chunk cache of " + name);
            }
            return varid;
        };

        m_lineVar = define("line", NC_INT64, 1, &lineDim, 1);
        PutText(m_nc, m_lineVar, "long_name", "line number");
        m_lineIndexVar = define("line_index", NC_INT, 1, &pointDim, 1);
        PutText(m_nc, m_lineIndexVar, "long_name", "index of the point's line in line");
        m_fidVar = define("fiducial", NC_INT64, 1, &pointDim, 1);
        PutText(m_nc, m_fidVar, "long_name", "fiducial");

        std::vector<std::string> taken{"point", "line", "line_index", "fiducial"};
        m_vars.clear();
        m_channels.clear();
        m_fills.clear();
        for (const ExportColumn& c : layout.columns) {
            const std::string name = NcName(c.name, taken);
            int dims[2] = {pointDim, 0};
            int ndims = 1;
            if (c.channels > 1) {
                Check(nc_def_dim(m_nc, (name + "_channel").c_str(), static_cast<std::size_t>(c.channels), &dims[1]),
                      "dimension " + name + "_channel");
                ndims = 2;
            }
            const VarType vt = TypeOf(c, layout.rawNoData);
            const int varid = define(name, vt.type, ndims, dims, static_cast<std::size_t>(c.channels));
            PutText(m_nc, varid, "long_name", c.name);
            std::string units = c.unit;
            if (c.field.nClass == FIELD_CLASS_LAT) {
                PutText(m_nc, varid, "standard_name", "latitude");
                units = "degrees_north";
            } else if (c.field.nClass == FIELD_CLASS_LON) {
                PutText(m_nc, varid, "standard_name", "longitude");
                units = "degrees_east";
            }
            if (!units.empty()) PutText(m_nc, varid, "units", units);
            Check(nc_put_att_double(m_nc, varid, "_FillValue", vt.type, 1, &vt.fill), "_FillValue of " + name);
            m_vars.push_back(varid);
            m_fills.push_back(vt.fill);
            m_channels.push_back(static_cast<std::size_t>(c.channels));
        }
        PutText(m_nc, NC_GLOBAL, "Conventions", "CF-1.8");
        PutText(m_nc, NC_GLOBAL, "title", "Airborne survey line data");
        PutText(m_nc, NC_GLOBAL, "source", layout.source);
        PutText(m_nc, NC_GLOBAL, "survey_date", layout.surveyDate);
        PutText(m_nc, NC_GLOBAL, "history", "written by rdftool export");
        Check(nc_enddef(m_nc), "definitions");

        std::vector<long long> numbers;
        for (const ExportLine& l : layout.lines) numbers.push_back(l.number);
        if (!numbers.empty()) {
            const std::size_t start = 0, count = numbers.size();
            Check(nc_put_vara_longlong(m_nc, m_lineVar, &start, &count, numbers.data()), "line numbers");
        }
    }

    // Values are written by Put, in row order; there is no text.
    void Format(const Block&, std::string&) const override {}

    void Put(const Block& b, const std::string&, Output&) override {
        if (b.rows <= 0) return;
        const std::size_t start[2] = {static_cast<std::size_t>(b.firstRow), 0};
        const std::size_t rows = static_cast<std::size_t>(b.rows);
        std::vector<int> index(rows, b.line);
        Check(nc_put_vara_int(m_nc, m_lineIndexVar, start, &rows, index.data()), "line_index");
        Check(nc_put_vara_longlong(m_nc, m_fidVar, start, &rows, b.fiducials.data()), "fiducial");
        for (std::size_t c = 0; c < m_vars.size(); ++c) {
            m_buffer.assign(b.values[c].begin(), b.values[c].end());
            const std::size_t per = m_channels[c];
            for (std::size_t i = 0; i < rows; ++i)
                for (std::size_t k = 0; k < per; ++k) {
                    double& v = m_buffer[i * per + k];
                    if (!b.recorded[i] || std::isnan(v)) v = m_fills[c];
                }
            const std::size_t count[2] = {rows, per};
            Check(nc_put_vara_double(m_nc, m_vars[c], start, count, m_buffer.data()), "values");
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
    int m_lineVar = 0, m_lineIndexVar = 0, m_fidVar = 0;
    std::vector<int> m_vars;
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
