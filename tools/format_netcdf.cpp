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
// The netCDF library makes the file and everything but the values; the
// values go in afterwards through HDF5's direct chunk write, each chunk
// shuffled as the declared filter shuffles and deflated (in the zlib format
// the filter reads, a block per byte plane, see Deflate) on the export's
// workers, so the file reads as the netCDF-4 file the library would have
// written.
#include <fcntl.h>
#include <hdf5.h>
#include <netcdf.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "tools/database.h"
#include "tools/formats.h"

namespace rdftool {

namespace {

bool g_bLibraryFailed = false;

constexpr std::size_t kPointChunk = 1 << 16;
constexpr int kDeflateLevel = 1;  // as the file declares it
// The level of the encoder that deflates the chunks: its fastest that
// looks for repeats.
constexpr int kEncoderLevel = 1;
// Chunks handed to the workers and not yet in the file: enough for every
// worker, at most this many bytes (or two chunks of each variable, so that
// the next ones are deflated while the oldest are written).
constexpr std::size_t kBytesInFlight = 16 << 20;
// Bytes of chunks written after which the file's dirty pages are sent to
// the disk.
constexpr std::size_t kWritebackBytes = 8 << 20;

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

// Where a variable's values come from: the line (its number, or the one its
// records give), the fiducial, the scan's time, or a column.
enum class Source { kLine, kRecorded, kFiducial, kTime, kColumn };

// A variable as the chunks are written: its HDF5 dataset and how its values
// are stored.
struct Var {
    std::string path;  // of its dataset in the file
    nc_type type = NC_DOUBLE;
    std::size_t channels = 1;
    double fill = NC_FILL_DOUBLE;  // for no value, and for the points past the last one in the last chunk
    Source source = Source::kColumn;
    std::size_t column = 0;  // with kColumn, into ExportLayout::columns and Block::values
    std::size_t chunkBytes = 0;
    hid_t dataset = -1;
};

// The chunks of one range of points, a buffer per variable, filled by the
// workers that format the range's blocks: each chunk's bytes as HDF5's
// shuffle filter gives them to deflate, the first byte of every value, then
// the second byte of every value, and so on.
//
// The buffers are not cleared when made: the blocks write every point of
// the chunks, and Compress the points past the export's last.
struct ChunkRow {
    std::vector<std::unique_ptr<unsigned char[]>> bytes;
    std::size_t pending = 0;  // its chunks not yet in the file
};

// Bytes of a deflated chunk, in room that is kept from chunk to chunk
// (and not cleared before it is written over).
struct Packed {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0, room = 0;
    // Room for `n` bytes, the first `keep` of them kept.
    void Reserve(std::size_t n, std::size_t keep) {
        if (n <= room) return;
        std::unique_ptr<unsigned char[]> more(new unsigned char[n]);
        if (keep) std::memcpy(more.get(), bytes.get(), keep);
        bytes = std::move(more);
        room = n;
    }
};

// One variable's chunk on its way to the file, deflated by a worker.
struct ChunkJob {
    std::size_t var = 0;
    hsize_t first = 0;     // the chunk's first point
    std::size_t rows = 0;  // points of it that the export has; the rest is fill
    ChunkRow* row = nullptr;
    Packed packed;
    bool failed = false;
    bool done = false;
};

// A value as the netCDF library converts it to a type on its way into the
// file; false where the type cannot hold it (the library's range error).
template <class T>
bool Convert(double v, T lo, T hi, T& out) {
    if (v > static_cast<double>(hi) || v < static_cast<double>(lo)) return false;
    out = static_cast<T>(v);
    return true;
}
template <class T>
inline std::enable_if_t<std::is_integral_v<T>, bool> ToStored(double v, T& t) {
    return Convert<T>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), t);
}
// An infinity is a float too (the library would refuse it as out of range,
// and with it the export of any float field that records one).
inline bool ToStored(double v, float& t) {
    if (std::isinf(v)) {
        t = static_cast<float>(v);
        return true;
    }
    return Convert<float>(v, -FLT_MAX, FLT_MAX, t);
}
inline bool ToStored(double v, double& t) {
    t = v;
    return true;
}

// Puts value `e` of a chunk of `values` values into its shuffled bytes.
template <class T>
inline void Scatter(unsigned char* chunk, std::size_t values, std::size_t e, T t) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &t, sizeof t);
    for (std::size_t k = 0; k < sizeof(T); ++k) chunk[k * values + e] = bytes[k];
}

// Values [e, e + count) of a chunk, from `in` (NaN: no value) or, where
// `in` is null, the fill value. False when a value is out of the type's
// range.
template <class T>
bool StoreValues(unsigned char* chunk, std::size_t values, std::size_t e, std::size_t count, const double* in,
                 double fill) {
    const T f = static_cast<T>(fill);
    bool ok = true;
    for (std::size_t i = 0; i < count; ++i) {
        T t = f;
        if (in && !std::isnan(in[i]) && !ToStored(in[i], t)) {
            ok = false;
            t = f;
        }
        Scatter(chunk, values, e + i, t);
    }
    return ok;
}

bool Store(nc_type type, unsigned char* chunk, std::size_t values, std::size_t e, std::size_t count, const double* in,
           double fill) {
    switch (type) {
        case NC_BYTE: return StoreValues<std::int8_t>(chunk, values, e, count, in, fill);
        case NC_SHORT: return StoreValues<std::int16_t>(chunk, values, e, count, in, fill);
        case NC_USHORT: return StoreValues<std::uint16_t>(chunk, values, e, count, in, fill);
        case NC_INT: return StoreValues<std::int32_t>(chunk, values, e, count, in, fill);
        case NC_UINT: return StoreValues<std::uint32_t>(chunk, values, e, count, in, fill);
        case NC_FLOAT: return StoreValues<float>(chunk, values, e, count, in, fill);
        default: return StoreValues<double>(chunk, values, e, count, in, fill);
    }
}

// A chunk in the zlib format of HDF5's deflate filter, each of its byte
// planes (the shuffled chunk's first bytes of every value, then its second
// bytes, ...) a block of its own, with codes of its own and no matches
// into the plane before (a full flush): the planes differ (a value's
// leading bytes repeat, its last ones hardly), and a block's codes fitted
// to one plane make the chunk about as small as an encoder that searches
// for where its blocks should end, at a fraction of the time. False when
// the encoder fails.
bool Deflate(const unsigned char* chunk, std::size_t size, std::size_t planes, Packed& packed) {
    // One encoder a thread, made at its first chunk.
    struct Encoder {
        isal_zstream stream;
        std::vector<std::uint8_t> work = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
    };
    thread_local std::unique_ptr<Encoder> encoder;
    if (!encoder) encoder = std::make_unique<Encoder>();
    isal_zstream& z = encoder->stream;
    isal_deflate_init(&z);
    z.level = kEncoderLevel;
    z.level_buf = encoder->work.data();
    z.level_buf_size = static_cast<std::uint32_t>(encoder->work.size());
    z.gzip_flag = IGZIP_ZLIB;
    // Room for the chunk as it is and some: what does not shrink is
    // stored as it is, in blocks of a few bytes' header.
    packed.Reserve(size + size / 8 + 4096, 0);
    z.next_out = packed.bytes.get();
    z.avail_out = static_cast<std::uint32_t>(packed.room);
    const std::size_t plane = size / std::max<std::size_t>(1, planes);
    for (std::size_t at = 0; at < size; at += plane) {
        const bool last = at + plane >= size;
        z.next_in = const_cast<std::uint8_t*>(chunk + at);
        z.avail_in = static_cast<std::uint32_t>(std::min(plane, size - at));
        z.end_of_stream = last ? 1 : 0;
        z.flush = last ? NO_FLUSH : FULL_FLUSH;
        // Until the plane is in and its block ended (the stream, after the
        // last): the encoder stops early only when the output is full, and
        // then gets more room.
        for (int calls = 0;; ++calls) {
            if (isal_deflate(&z) != COMP_OK || calls > 64) return false;
            const bool ended = last ? z.internal_state.state == ZSTATE_END
                                    : z.avail_in == 0 && (z.avail_out != 0 || z.internal_state.state == ZSTATE_NEW_HDR);
            if (ended) break;
            if (z.avail_out != 0) continue;
            packed.Reserve(packed.room * 2, z.total_out);
            z.next_out = packed.bytes.get() + z.total_out;
            z.avail_out = static_cast<std::uint32_t>(packed.room - z.total_out);
        }
    }
    packed.size = z.total_out;
    return true;
}

// Deflates a chunk (on a worker) for HDF5's deflate filter; first the
// points past the export's last hold the fill value, as in a chunk the
// library completes.
void Compress(ChunkJob& job, const Var& var, std::size_t chunkRows) {
    unsigned char* chunk = job.row->bytes[job.var].get();
    const std::size_t values = chunkRows * var.channels;
    const std::size_t valid = job.rows * var.channels;
    if (valid < values) {
        if (var.type == NC_INT64) {  // line, fiducial and RECORDED_LINE, no _FillValue of their own
            for (std::size_t e = valid; e < values; ++e) Scatter<std::int64_t>(chunk, values, e, NC_FILL_INT64);
        } else {
            Store(var.type, chunk, values, valid, values - valid, nullptr, var.fill);
        }
    }
    job.failed = !Deflate(chunk, var.chunkBytes, TypeSize(var.type), job.packed);
}

// HDF5 prints its error reports unless told not to, and is told so for
// each thread that calls it: the export reports its failures itself.
void QuietHdf5() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

class NetcdfWriter : public FileWriter {
public:
    ~NetcdfWriter() override {
        StopWriting(true);
        if (m_bOpen) nc_close(m_nc);
        CloseFile();
    }

    bool Create(const std::string& path, std::string& error) override {
        QuietHdf5();
        const int status = nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &m_nc);
        if (status != NC_NOERR) {
            error = LibraryError(status);
            return false;
        }
        m_bOpen = true;
        m_path = path;
        return true;
    }

    void UseWorkers(Workers& workers) override { m_workers = &workers; }
    bool SpansLines() const override { return true; }

    void Begin(const ExportLayout& layout, Output&) override {
        const std::size_t points = static_cast<std::size_t>(layout.rows);
        // A length of 0 would make the dimension unlimited, which is what an
        // empty export needs anyway.
        int pointDim = 0;
        Check(nc_def_dim(m_nc, "point", points, &pointDim), "dimension point");
        const std::size_t chunk = std::max<std::size_t>(1, std::min(points, kPointChunk));
        m_points = points;
        m_chunkRows = chunk;
        m_vars.clear();

        auto defineIn = [&](int ncid, const std::string& name, nc_type type, int ndims, const int* dims,
                            std::size_t channels) {
            int varid = 0;
            Check(nc_def_var(ncid, name.c_str(), type, ndims, dims, &varid), "variable " + name);
            std::size_t sizes[2] = {chunk, std::max<std::size_t>(1, channels)};
            Check(nc_def_var_chunking(ncid, varid, NC_CHUNKED, sizes), "chunks of " + name);
            Check(nc_def_var_deflate(ncid, varid, 1, 1, kDeflateLevel), "compression of " + name);
            return varid;
        };
        // The variables along point of the root, in the order their chunks
        // are written.
        auto define = [&](const std::string& name, nc_type type, Source source) {
            const int varid = defineIn(m_nc, name, type, 1, &pointDim, 1);
            Var v;
            v.path = "/" + name;
            v.type = type;
            v.source = source;
            v.fill = type == NC_INT64 ? static_cast<double>(NC_FILL_INT64) : NC_FILL_DOUBLE;
            m_vars.push_back(v);
            return varid;
        };
        // Columns of several channels live in the group "channels", along
        // the root's point: the root is one row per scan for pandas
        // (to_dataframe), the group a row per scan and channel.
        int channelGroup = -1;

        // The coordinates of every point: time, and the first single-value
        // latitude and longitude columns as lat and lon.
        int latColumn = -1, lonColumn = -1;
        for (std::size_t c = 0; c < layout.columns.size(); ++c) {
            const ExportColumn& col = layout.columns[c];
            if (col.channels != 1 || col.fieldValues != 1) continue;
            if (col.field.nClass == FIELD_CLASS_LAT && latColumn < 0) latColumn = static_cast<int>(c);
            if (col.field.nClass == FIELD_CLASS_LON && lonColumn < 0) lonColumn = static_cast<int>(c);
        }
        std::string coordinates = layout.times ? "time" : "";
        if (latColumn >= 0) coordinates += std::string(coordinates.empty() ? "" : " ") + "lat";
        if (lonColumn >= 0) coordinates += std::string(coordinates.empty() ? "" : " ") + "lon";
        auto dataVariable = [&](int ncid, int varid) {
            if (!coordinates.empty()) PutText(ncid, varid, "coordinates", coordinates);
        };

        // One trajectory per line: the line of every point.
        const int lineVar = define("line", NC_INT64, Source::kLine);
        PutText(m_nc, lineVar, "long_name", "line number");
        dataVariable(m_nc, lineVar);
        const int fidVar = define("fiducial", NC_INT64, Source::kFiducial);
        PutText(m_nc, fidVar, "long_name", "fiducial");
        dataVariable(m_nc, fidVar);
        if (layout.times) {
            const int timeVar = define("time", NC_DOUBLE, Source::kTime);
            PutText(m_nc, timeVar, "standard_name", "time");
            PutText(m_nc, timeVar, "long_name", "time of the scan (UTC)");
            PutText(m_nc, timeVar, "units", "seconds since " + layout.surveyDate + "T00:00:00Z");
            PutText(m_nc, timeVar, "calendar", "standard");
            PutText(m_nc, timeVar, "axis", "T");
            const double fill = NC_FILL_DOUBLE;
            Check(nc_put_att_double(m_nc, timeVar, "_FillValue", NC_DOUBLE, 1, &fill), "_FillValue of time");
        }

        if (layout.recordedLines) {
            const int recordedVar = define("RECORDED_LINE", NC_INT64, Source::kRecorded);
            PutText(m_nc, recordedVar, "long_name", "line number as recorded (line holds it renumbered)");
            dataVariable(m_nc, recordedVar);
        }

        std::vector<std::string> taken{"point", "line", "fiducial", "time", "lat", "lon", "RECORDED_LINE"};
        for (std::size_t ci = 0; ci < layout.columns.size(); ++ci) {
            const ExportColumn& c = layout.columns[ci];
            const bool isLat = static_cast<int>(ci) == latColumn, isLon = static_cast<int>(ci) == lonColumn;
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
            Var v;
            v.path = (ncid == m_nc ? "/" : "/channels/") + name;
            v.type = vt.type;
            v.channels = static_cast<std::size_t>(c.channels);
            v.fill = vt.fill;
            v.source = Source::kColumn;
            v.column = ci;
            m_vars.push_back(v);
        }
        PutText(m_nc, NC_GLOBAL, "Conventions", "CF-1.8");
        PutText(m_nc, NC_GLOBAL, "featureType", "trajectory");
        PutText(m_nc, NC_GLOBAL, "title", "Airborne survey line data");
        PutText(m_nc, NC_GLOBAL, "source", layout.source);
        PutText(m_nc, NC_GLOBAL, "survey_date", layout.surveyDate);
        PutText(m_nc, NC_GLOBAL, "history",
                NowUtc() + ": " + (layout.command.empty() ? std::string("rdftool export") : layout.command));
        if (points == 0) {
            FinishDefinitions();
            return;
        }
        m_nextChunk = 0;
        m_rowsPut = 0;
        std::size_t rowBytes = 0;
        for (Var& v : m_vars) {
            v.chunkBytes = m_chunkRows * v.channels * TypeSize(v.type);
            rowBytes += v.channels * TypeSize(v.type);
        }
        m_bytesLimit = std::max(kBytesInFlight, 2 * rowBytes * m_chunkRows);
        m_bStop = m_bAbort = false;
        m_writeError.clear();
        // The definitions are ended on the writing thread while the first
        // chunks are made.
        try {
            m_writer = std::thread([this] { WriteInOrder(); });
        } catch (const std::system_error&) {
            // No thread to be had: here, and Put writes the chunks as they
            // come back.
            FinishDefinitions();
            OpenFile();
        }
    }

    // The block's values go into the chunks they belong to (on a worker:
    // the blocks of a chunk fill other values of it).
    void Format(const Block& b, std::string&) const override {
        const std::size_t rows = static_cast<std::size_t>(std::max(b.rows, 0));
        const bool gaps = std::find(b.recorded.begin(), b.recorded.end(), 0) != b.recorded.end();
        std::vector<double> times;
        std::size_t done = 0;
        while (done < rows) {
            const std::size_t row = static_cast<std::size_t>(b.firstRow) + done;
            const std::size_t chunk = row / m_chunkRows;
            const std::size_t at = row - chunk * m_chunkRows;  // in the chunk
            const std::size_t n = std::min(rows - done, m_chunkRows - at);
            ChunkRow& gathering = Gathering(chunk);
            bool ok = true;
            for (std::size_t v = 0; v < m_vars.size(); ++v) {
                const Var& var = m_vars[v];
                unsigned char* dst = gathering.bytes[v].get();
                const std::size_t values = m_chunkRows * var.channels;
                switch (var.source) {
                    case Source::kLine:
                    case Source::kRecorded: {
                        // The rows [done, done + n) of the block, line by line.
                        for (const BlockLine& part : b.lines) {
                            const std::size_t from = std::max(done, static_cast<std::size_t>(part.firstRow));
                            const std::size_t to = std::min(done + n, static_cast<std::size_t>(part.firstRow) +
                                                                          static_cast<std::size_t>(part.rows));
                            const auto number =
                                static_cast<std::int64_t>(var.source == Source::kLine ? part.number : part.recorded);
                            for (std::size_t i = from; i < to; ++i)
                                Scatter<std::int64_t>(dst, values, at + (i - done), number);
                        }
                        break;
                    }
                    case Source::kFiducial:
                        for (std::size_t i = 0; i < n; ++i)
                            Scatter<std::int64_t>(dst, values, at + i,
                                                  static_cast<std::int64_t>(b.fiducials[done + i]));
                        break;
                    case Source::kTime:
                        times.assign(b.times.begin() + static_cast<std::ptrdiff_t>(done),
                                     b.times.begin() + static_cast<std::ptrdiff_t>(done + n));
                        for (double& t : times)
                            if (!std::isfinite(t)) t = std::nan("");
                        ok = Store(var.type, dst, values, at, n, times.data(), var.fill) && ok;
                        break;
                    case Source::kColumn: {
                        const std::size_t per = var.channels;
                        const double* in = &b.values[var.column][done * per];
                        if (!gaps) {
                            ok = Store(var.type, dst, values, at * per, n * per, in, var.fill) && ok;
                            break;
                        }
                        for (std::size_t i = 0; i < n; ++i)
                            ok = Store(var.type, dst, values, (at + i) * per, per,
                                       b.recorded[done + i] ? in + i * per : nullptr, var.fill) &&
                                 ok;
                        break;
                    }
                }
            }
            if (!ok) {
                g_bLibraryFailed = true;
                throw WriteError{"values: " + LibraryError(NC_ERANGE)};
            }
            done += n;
        }
    }

    // Blocks come in row order: a chunk whose last rows have come is whole.
    void Put(const Block& b, const std::string&, Output&) override {
        if (b.rows <= 0) return;
        m_rowsPut += static_cast<std::size_t>(b.rows);
        for (;;) {
            const std::size_t first = m_nextChunk * m_chunkRows;
            const std::size_t rows = std::min(m_chunkRows, m_points - first);
            if (first >= m_points || m_rowsPut < first + rows) break;
            PostChunks(m_nextChunk++, rows);
        }
    }

    void End(Output&) override {
        if (m_writer.joinable()) {
            StopWriting(false);
        } else {
            while (!m_inFlight.empty()) WriteFront();
        }
        if (!m_writeError.empty()) throw WriteError{m_writeError};
    }

    bool Finish(std::string& error) override {
        if (m_bOpen) {
            // No rows were written (Begin never ran).
            m_bOpen = false;
            const int status = nc_close(m_nc);
            if (status != NC_NOERR) {
                g_bLibraryFailed = true;
                error = LibraryError(status);
                return false;
            }
            return true;
        }
        if (!CloseFile()) {
            g_bLibraryFailed = true;
            error = LibraryError(NC_EHDFERR);
            return false;
        }
        return true;
    }

private:
    // The file is complete but for its values: the library closes it, and
    // its chunks are written into it through HDF5 (OpenFile).
    void FinishDefinitions() {
        Check(nc_enddef(m_nc), "definitions");
        m_bOpen = false;
        Check(nc_close(m_nc), "definitions");
    }

    void OpenFile() {
        m_file = H5Fopen(m_path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        if (m_file < 0) HdfFailed("reopening the file");
        // The file's descriptor under HDF5's default (POSIX) driver, through
        // which the chunks go to the disk as they are written.
        m_fd = -1;
        m_bytesUnsynced = 0;
        void* handle = nullptr;
        if (H5Fget_vfd_handle(m_file, H5P_DEFAULT, &handle) >= 0 && handle) m_fd = *static_cast<int*>(handle);
        for (Var& v : m_vars) {
            // A variable named as a dimension it does not span is kept
            // under the library's prefix.
            std::string path = v.path;
            if (H5Lexists(m_file, path.c_str(), H5P_DEFAULT) <= 0) {
                const std::size_t slash = path.rfind('/');
                path = path.substr(0, slash + 1) + "_nc4_non_coord_" + path.substr(slash + 1);
            }
            v.dataset = H5Dopen2(m_file, path.c_str(), H5P_DEFAULT);
            if (v.dataset < 0) HdfFailed("variable " + v.path.substr(v.path.rfind('/') + 1));
        }
    }

    // Closes what OpenFile opened; false when HDF5 failed to.
    bool CloseFile() {
        bool ok = true;
        for (Var& v : m_vars) {
            if (v.dataset >= 0 && H5Dclose(v.dataset) < 0) ok = false;
            v.dataset = -1;
        }
        if (m_file >= 0 && H5Fclose(m_file) < 0) ok = false;
        m_file = -1;
        return ok;
    }

    [[noreturn]] void HdfFailed(const std::string& what) {
        g_bLibraryFailed = true;
        throw WriteError{what + ": " + LibraryError(NC_EHDFERR)};
    }

    // The buffers of chunk row `chunk`, made (or taken from those written)
    // by the first block that reaches it.
    ChunkRow& Gathering(std::size_t chunk) const {
        std::lock_guard<std::mutex> lock(m_gatherMutex);
        std::unique_ptr<ChunkRow>& row = m_gathering[chunk];
        if (!row) {
            if (!m_spareRows.empty()) {
                row = std::move(m_spareRows.back());
                m_spareRows.pop_back();
            } else {
                row = std::make_unique<ChunkRow>();
                for (const Var& v : m_vars) row->bytes.emplace_back(new unsigned char[v.chunkBytes]);
            }
        }
        return *row;
    }

    // The chunks of chunk row `chunk` go to the workers; the oldest are
    // written as they come back, and waited for while more than the bound
    // of values is on its way.
    void PostChunks(std::size_t chunk, std::size_t rows) {
        std::unique_ptr<ChunkRow> whole;
        {
            std::lock_guard<std::mutex> lock(m_gatherMutex);
            auto it = m_gathering.find(chunk);
            whole = std::move(it->second);
            m_gathering.erase(it);
        }
        ChunkRow* row = whole.get();
        std::vector<ChunkJob*> posted;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_inFlightRows.push_back(std::move(whole));
            row->pending = m_vars.size();
            for (std::size_t v = 0; v < m_vars.size(); ++v) {
                std::unique_ptr<ChunkJob> job;
                if (m_spareJobs.empty()) {
                    job = std::make_unique<ChunkJob>();
                } else {
                    job = std::move(m_spareJobs.back());
                    m_spareJobs.pop_back();
                }
                job->done = false;
                job->failed = false;
                job->var = v;
                job->first = chunk * m_chunkRows;
                job->rows = rows;
                job->row = row;
                m_bytesInFlight += m_vars[v].chunkBytes;
                posted.push_back(job.get());
                m_inFlight.push_back(std::move(job));
            }
        }
        for (ChunkJob* p : posted) {
            auto task = [this, p] {
                Compress(*p, m_vars[p->var], m_chunkRows);
                std::lock_guard<std::mutex> lock(m_mutex);
                p->done = true;
                m_doneCv.notify_all();
            };
            if (m_workers)
                m_workers->Post(task);
            else
                task();
        }
        if (m_writer.joinable()) {
            // The writing thread takes them in order; more wait for it
            // while the bound of bytes is on its way.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_doneCv.wait(lock, [&] { return m_bytesInFlight <= m_bytesLimit || !m_writeError.empty(); });
            if (!m_writeError.empty()) throw WriteError{m_writeError};
            return;
        }
        for (;;) {
            bool ready;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ready = !m_inFlight.empty() && m_inFlight.front()->done;
            }
            if (m_inFlight.empty() || (!ready && m_bytesInFlight <= m_bytesLimit)) break;
            WriteFront();
        }
    }

    // The writing thread: each chunk, once deflated, into the file in the
    // order they were posted, until End (m_bStop) has none left or the
    // writer is destroyed (m_bAbort: after a failure, chunks whose tasks
    // never ran are not waited for). After a failed write the rest are
    // only retired.
    void WriteInOrder() {
        QuietHdf5();
        std::string failed;
        try {
            FinishDefinitions();
            OpenFile();
        } catch (const WriteError& e) {
            failed = e.message;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!failed.empty()) {
            m_writeError = failed;
            m_doneCv.notify_all();
        }
        for (;;) {
            m_doneCv.wait(lock, [&] {
                return m_bAbort || (!m_inFlight.empty() && m_inFlight.front()->done) || (m_bStop && m_inFlight.empty());
            });
            if (m_bAbort || m_inFlight.empty()) return;
            ChunkJob& job = *m_inFlight.front();
            const bool write = m_writeError.empty();
            lock.unlock();
            std::string error;
            try {
                if (write) WriteChunk(job);
            } catch (const WriteError& e) {
                error = e.message;
            }
            lock.lock();
            if (!error.empty()) m_writeError = error;
            Retire();
            m_doneCv.notify_all();
        }
    }

    // Ends the writing thread: once the chunks posted are written, or
    // (`abort`) at once.
    void StopWriting(bool abort) {
        if (!m_writer.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
            if (abort) m_bAbort = true;
            m_doneCv.notify_all();
        }
        m_writer.join();
    }

    // Waits for the oldest chunk and writes it into the file (without the
    // writing thread).
    void WriteFront() {
        ChunkJob& job = *m_inFlight.front();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_doneCv.wait(lock, [&] { return job.done; });
        }
        WriteChunk(job);
        std::lock_guard<std::mutex> lock(m_mutex);
        Retire();
    }

    // A deflated chunk into the file; throws WriteError on a failure.
    void WriteChunk(const ChunkJob& job) {
        const Var& var = m_vars[job.var];
        if (job.failed) throw WriteError{"values: " + LibraryError(NC_ENOMEM)};
        const hsize_t offset[2] = {job.first, 0};
        if (H5Dwrite_chunk(var.dataset, H5P_DEFAULT, 0, offset, job.packed.size, job.packed.bytes.get()) < 0)
            HdfFailed("values");
        // The written chunks start on their way to the disk while the rest
        // is made, so that the flush before the output takes its name has
        // little left to wait for.
        m_bytesUnsynced += job.packed.size;
        if (m_fd >= 0 && m_bytesUnsynced >= kWritebackBytes) {
#ifdef __linux__
            sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
            m_bytesUnsynced = 0;
        }
    }

    // The oldest chunk is in the file (or given up): its room is free
    // again. Under m_mutex.
    void Retire() {
        ChunkJob& job = *m_inFlight.front();
        m_bytesInFlight -= m_vars[job.var].chunkBytes;
        if (--job.row->pending == 0) {
            // Chunk rows are written in order: this is the oldest.
            std::lock_guard<std::mutex> gather(m_gatherMutex);
            m_spareRows.push_back(std::move(m_inFlightRows.front()));
            m_inFlightRows.pop_front();
        }
        m_spareJobs.push_back(std::move(m_inFlight.front()));
        m_inFlight.pop_front();
    }

    int m_nc = 0;
    bool m_bOpen = false;
    std::string m_path;
    hid_t m_file = -1;
    int m_fd = -1;  // m_file's, where HDF5 gives it
    std::size_t m_bytesUnsynced = 0;
    Workers* m_workers = nullptr;
    std::vector<Var> m_vars;
    std::size_t m_points = 0, m_chunkRows = 1;
    std::size_t m_nextChunk = 0;  // the next chunk row to post
    std::size_t m_rowsPut = 0;
    // The chunk rows being gathered, by index, and those whose buffers are
    // free again, under m_gatherMutex (Format takes them on the workers;
    // taken after m_mutex where both are).
    mutable std::map<std::size_t, std::unique_ptr<ChunkRow>> m_gathering;
    mutable std::vector<std::unique_ptr<ChunkRow>> m_spareRows;
    mutable std::mutex m_gatherMutex;
    // The chunks on their way, the oldest first, and the bytes they hold,
    // under m_mutex (the workers deflate them, the writing thread writes
    // them).
    std::deque<std::unique_ptr<ChunkRow>> m_inFlightRows;  // posted, oldest first
    std::deque<std::unique_ptr<ChunkJob>> m_inFlight;      // posted, in the order they are written
    std::vector<std::unique_ptr<ChunkJob>> m_spareJobs;
    std::size_t m_bytesInFlight = 0, m_bytesLimit = 0;
    mutable std::mutex m_mutex;
    // A chunk deflated, written or retired, or the writing told to stop.
    std::condition_variable m_doneCv;
    std::thread m_writer;                    // WriteInOrder; not joinable without one
    bool m_bStop = false, m_bAbort = false;  // under m_mutex
    std::string m_writeError;                // the first failed write's, under m_mutex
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
// The netCDF library reads its settings and starts HDF5 at its first use:
// done here, while the survey opens, not when the output is made. A
// failure shows again there.
extern "C" __attribute__((visibility("default"))) void rdftool_netcdf_prepare() { nc_initialize(); }
