#include "tools/database.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "api/rdfext.h"
#include "host/zqbase.h"
#include "tools/progress.h"

namespace rdftool {

ReportCatcher::ReportCatcher() {
    ZQReportSink sink{&OnCode, &OnText, this};
    ZQ_SetReportSink(&sink);
}

ReportCatcher::~ReportCatcher() { ZQ_SetReportSink(nullptr); }

void ReportCatcher::Clear() {
    m_bHaveCode = false;
    m_nCode = 0;
    m_text.clear();
    m_detail.clear();
}

void ReportCatcher::OnCode(void* p, int nCode) {
    ReportCatcher* self = static_cast<ReportCatcher*>(p);
    if (self->m_bHaveCode) return;
    self->m_bHaveCode = true;
    self->m_nCode = nCode;
    // The detail of this report is set before the sink hears of it.
    const char* detail = ZQ_GetErrorDetail();
    self->m_detail = detail ? detail : "";
}

void ReportCatcher::OnText(void* p, const char* pszText) {
    ReportCatcher* self = static_cast<ReportCatcher*>(p);
    if (self->m_text.empty() && pszText) self->m_text = pszText;
}

std::string ReportCatcher::Describe(const std::string& fallback) const {
    if (m_bHaveCode) {
        std::string text = ZQ_ErrorMessage(m_nCode);
        if (!m_detail.empty()) text += ": " + m_detail;
        return text + " (error " + std::to_string(m_nCode) + ")";
    }
    if (!m_text.empty()) return GbkToUtf8(m_text);
    return fallback;
}

bool IntegerStorage(const _FieldAttribute& f) {
    switch (f.nDataType) {
        case STORE_CHAR:
        case STORE_INT16:
        case STORE_UINT16:
        case STORE_INT32:
        case STORE_UINT32: return true;
        default: return false;
    }
}

std::string RawTypeName(const _FieldAttribute& f) {
    const std::string type = f.szType;
    if (type == "INT") return f.nRawDataType == STORE_INT32 ? "SLONG" : "INT";
    if (type == "UINT") return "LONG";
    if (type == "IEEE") return f.nRawDataType == STORE_FLOAT32 ? "FLOAT" : "DOUBLE";
    return type;  // CHAR, ASCII, BCD
}

std::string StorageTypeName(short nDataType) {
    switch (nDataType) {
        case STORE_CHAR: return "char";
        case STORE_INT16: return "int16";
        case STORE_UINT16: return "uint16";
        case STORE_INT32: return "int32";
        case STORE_UINT32: return "uint32";
        case STORE_FLOAT32: return "float";
        case STORE_FLOAT64: return "double";
        default: return std::to_string(nDataType);
    }
}

std::string ConversionName(short nConvert) {
    switch (nConvert) {
        case 0: return "none";
        case 2: return "deg-min";
        case 3: return "hms";
        default: return std::to_string(nConvert);
    }
}

std::vector<std::pair<int, int>> ByteRanges(const _FieldAttribute& f) {
    std::vector<std::pair<int, int>> ranges;
    for (int i = 0; i < f.nSegments && i < FIELD_MAX_RANGES; ++i)
        ranges.emplace_back(f.nRangeStart[i] + 1, f.nRangeEnd[i] + 1);
    return ranges;
}

Database::~Database() { Close(); }

bool Database::Open(const std::string& path, int modeBits) {
    Close();
    void* h = nullptr;
    GDB_OpenOptions options{};
    options.nSize = sizeof options;
    options.bExactFactors = (modeBits & kOpenExactFactors) != 0;
    options.bHeaderOnly = (modeBits & kOpenHeaderOnly) != 0;
    if (GDB_OpenWithOptions(&h, path.c_str(), &options) != 1 || !h) return false;
    m_hHandle = h;
    return true;
}

void Database::Close() {
    if (m_hHandle) CloseGDB(&m_hHandle);
    m_hHandle = nullptr;
}

bool Database::Attribute(_GDB_Attribute& attr) const {
    std::memset(&attr, 0, sizeof attr);
    return GetGDBAttribute(m_hHandle, &attr);
}

std::string Database::Date() const {
    char buf[64] = {0};
    GetDate(m_hHandle, buf, sizeof buf);
    buf[sizeof buf - 1] = '\0';
    return buf;
}

bool Database::Fields(std::vector<FieldInfo>& fields) const {
    fields.clear();
    int n = 0;
    GetNumberOfFields(m_hHandle, &n);
    for (int i = 0; i < n; ++i) {
        FieldInfo f;
        _FieldAttribute& a = f;
        std::memset(&a, 0, sizeof a);
        GDB_FieldFacts facts{};
        _FieldGCSInfo gcs{};
        if (!GetFieldAttribute(m_hHandle, i, &a) || GDB_GetFieldFacts(m_hHandle, i, &facts) != 1 ||
            !GetFieldGCSInfo(m_hHandle, a.szName, &gcs))
            return false;
        f.nScanValues = facts.nScanValues;
        f.dDivisor = facts.dDivisor;
        std::memcpy(f.szUnit, gcs.szUnit, sizeof f.szUnit);
        f.szUnit[sizeof f.szUnit - 1] = '\0';
        fields.push_back(f);
    }
    return true;
}

bool Database::Flights(std::vector<_FlightIndex>& flights) const {
    int n = GetNumberOfFlights(m_hHandle);
    flights.assign(static_cast<std::size_t>(n > 0 ? n : 0), _FlightIndex{});
    if (n <= 0) return true;
    int got = GetFlightList(m_hHandle, flights.data(), n);
    if (got < 0) return false;
    flights.resize(static_cast<std::size_t>(got < n ? got : n));
    return true;
}

bool Database::Lines(std::vector<LineFacts>& lines) const {
    lines.clear();
    int n = 0;
    GetNumberOfLines(m_hHandle, &n);
    lines.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        _LineIndex l;
        std::memset(&l, 0, sizeof l);
        if (!ReadAllLineInd(m_hHandle, i, &l)) return false;
        lines.push_back({l.nLineNo, l.nFlightNo, l.nStartFid, l.nEndFid, l.nStartScan, l.nEndScan, l.nDataBytes});
    }
    return true;
}

int Database::ValuesPerScan(const _FieldAttribute& field) const {
    char name[sizeof field.szName + 1] = {0};
    std::memcpy(name, field.szName, sizeof field.szName);
    GDB_FieldFacts facts{};
    const int k = GetFieldNo(m_hHandle, name);
    return k >= 0 && GDB_GetFieldFacts(m_hHandle, k, &facts) == 1 ? facts.nScanValues : 0;
}

bool Database::Read(const _FieldAttribute& field, int first, int count, std::vector<double>& values) const {
    const int per = ValuesPerScan(field);
    values.assign(static_cast<std::size_t>(per) * static_cast<std::size_t>(count > 0 ? count : 0), 0.0);
    if (count <= 0) return true;
    return Read(field, first, count, values.data());
}

bool Database::Read(const _FieldAttribute& field, int first, int count, double* out) const {
    if (count <= 0) return true;
    const long long n = static_cast<long long>(ValuesPerScan(field)) * count;
    if (n > INT32_MAX) return false;
    _FieldAttribute a = field;
    return RFieldEx(m_hHandle, &a, first, count, static_cast<int>(n), out);
}

namespace {
template <class T>
double Widen(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}

double StoredAsDouble(const unsigned char* p, short nDataType) {
    switch (nDataType) {
        case STORE_CHAR: return Widen<std::int8_t>(p);
        case STORE_INT16: return Widen<std::int16_t>(p);
        case STORE_UINT16: return Widen<std::uint16_t>(p);
        case STORE_INT32: return Widen<std::int32_t>(p);
        case STORE_UINT32: return Widen<std::uint32_t>(p);
        case STORE_FLOAT32: return Widen<float>(p);
        case STORE_FLOAT64: return Widen<double>(p);
        default: return std::nan("");
    }
}
}  // namespace

double StoredNoData(short nDataType) {
    unsigned char bytes[8] = {0};
    StoreNoData(reinterpret_cast<char*>(bytes), nDataType);
    return StoredAsDouble(bytes, nDataType);
}

bool Database::ReadStored(const _FieldAttribute& field, int first, int count, std::vector<double>& values) const {
    const int per = ValuesPerScan(field);
    const int width = StorageTypeSize(field.nDataType);
    values.assign(static_cast<std::size_t>(per) * static_cast<std::size_t>(count > 0 ? count : 0), 0.0);
    if (count <= 0) return true;
    if (width <= 0 || field.nValues > 1) return false;
    const long long bytes = static_cast<long long>(per) * width * count;
    if (bytes > INT32_MAX) return false;
    std::vector<unsigned char> raw(static_cast<std::size_t>(bytes));
    _FieldAttribute a = field;
    if (!RField(m_hHandle, &a, first, count, static_cast<int>(bytes), raw.data())) return false;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = StoredAsDouble(raw.data() + i * static_cast<std::size_t>(width), field.nDataType);
    return true;
}

bool Database::RecordedScans(int first, int count, std::vector<unsigned char>& flags) const {
    flags.assign(static_cast<std::size_t>(count > 0 ? count : 0), 0);
    if (count <= 0) return true;
    return GDB_GetRecordedScans(m_hHandle, first, count, flags.data()) == count;
}

}  // namespace rdftool
