// An RDF file opened through the driver's exported entry points, the way a
// host application opens it, and what the tool reads from it.
#pragma once

#include <string>
#include <vector>

#include "host/merovan.h"

namespace rdftool {

// What the driver reported since the last Clear: the first error code and
// the first text report (GBK, as the driver wrote it).
class ReportCatcher {
public:
    ReportCatcher();
    ~ReportCatcher();
    ReportCatcher(const ReportCatcher&) = delete;
    ReportCatcher& operator=(const ReportCatcher&) = delete;

    void Clear();
    bool HaveCode() const { return m_bHaveCode; }
    int code() const { return m_nCode; }
    const std::string& text() const { return m_text; }
    // Where the first code was found ("record 701: fiducial 1150 after
    // 1199"); empty when its report gave none.
    const std::string& detail() const { return m_detail; }
    // "MESSAGE: DETAIL (error CODE)" for a code (without ": DETAIL" when it
    // has none), the text report in UTF-8 for a text, else `fallback`.
    std::string Describe(const std::string& fallback) const;

private:
    static void OnCode(void* p, int nCode);
    static void OnText(void* p, const char* pszText);
    bool m_bHaveCode = false;
    int m_nCode = 0;
    std::string m_text, m_detail;
};

// Switches of Database::Open, given to the library's open with options.
enum : int {
    kOpenExactFactors = 0x1,  // scale factors exactly as the header writes them
    kOpenHeaderOnly = 0x2,    // the header, fields and record count only
};

// A field's record and what the library tells beyond it: the values a scan
// gives and the exact factor's divisor (GDB_GetFieldFacts), the unit of the
// values (GetFieldGCSInfo).
struct FieldInfo : _FieldAttribute {
    int nScanValues = 0;
    double dDivisor = 1.0;
    char szUnit[16] = {0};
};
// Values one scan of the field gives RFieldEx.
inline int FieldValuesPerScan(const FieldInfo& f) { return f.nScanValues > 0 ? f.nScanValues : 0; }

// Whether the field is stored as an integer type, whose no-data value
// RFieldEx gives as NaN.
bool IntegerStorage(const _FieldAttribute& field);
// The no-data value of an integer storage type as a number (-128, -32768,
// 65535, -2147483648, 4294967295).
double StoredNoData(short nDataType);
// The raw type as the header writes it: CHAR, ASCII, BCD, INT, SLONG, LONG,
// FLOAT or DOUBLE (the conversion type text when it is none of these).
std::string RawTypeName(const _FieldAttribute& field);
// "char", "int16", "uint16", "int32", "uint32", "float", "double".
std::string StorageTypeName(short nDataType);
// "none", "deg-min", "hms" (or the number as text).
std::string ConversionName(short nConvert);
// Byte ranges, 1-based and inclusive as in the header.
std::vector<std::pair<int, int>> ByteRanges(const _FieldAttribute& field);

// What the tools keep of a line record: 32 bytes, so that a file of
// millions of short lines costs little beyond the driver's own records.
struct LineFacts {
    long long nLineNo;
    int nFlightNo;
    int nStartFid, nEndFid;
    int nStartScan, nEndScan;
    int nDataBytes;
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The library's open with the switches of `modeBits` (kOpenExactFactors,
    // kOpenHeaderOnly). False when the driver refused the file; the
    // ReportCatcher in use holds why.
    bool Open(const std::string& path, int modeBits = 0);
    void Close();
    void* handle() const { return m_hHandle; }

    // Each false when the driver gave nothing.
    bool Attribute(_GDB_Attribute& attr) const;
    std::string Date() const;
    bool Fields(std::vector<FieldInfo>& fields) const;
    bool Flights(std::vector<_FlightIndex>& flights) const;
    bool Lines(std::vector<LineFacts>& lines) const;
    // Values of scans [first, first + count) of a field, FieldValuesPerScan each,
    // scan after scan.
    bool Read(const _FieldAttribute& field, int first, int count, std::vector<double>& values) const;
    // The same into `out`, which holds room for FieldValuesPerScan(field) * count
    // values. Reads only: several threads may read one database at once.
    bool Read(const _FieldAttribute& field, int first, int count, double* out) const;
    // Stored values of scans [first, first + count) as RField gives them,
    // each widened to double: an integer no-data value stays the number
    // stored. Only for a field of one value per range.
    bool ReadStored(const _FieldAttribute& field, int first, int count, std::vector<double>& values) const;
    // 1 per scan a record filled, 0 per scan of a skipped fiducial.
    bool RecordedScans(int first, int count, std::vector<unsigned char>& flags) const;

private:
    // Values one scan of the field of that name gives (GDB_GetFieldFacts);
    // 0 when the library knows no such field.
    int ValuesPerScan(const _FieldAttribute& field) const;
    void* m_hHandle = nullptr;
};

}  // namespace rdftool
