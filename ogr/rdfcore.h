// The plugin's one way into the driver core: opened databases shared by
// every GDAL dataset of the same file, and every call into the core made
// under one process-wide lock.
//
// The core's host layer is process-global (registry of open files, last
// error report), and it refuses a second open of a file that is already
// open. So a file is opened once, with its description copied out at open;
// datasets hold a counted reference, and the last one closes the database.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/merovan.h"

namespace ogr_rdf {

// The lock every call into the core is made under.
std::mutex& CoreMutex();

// What the core said when it refused something.
struct CoreError {
    int nCode = 0;          // 0 when the core refused without a coded report
    std::string osMessage;  // message text of the code
    std::string osDetail;   // where it was found; empty when not given
    // "MESSAGE: DETAIL (error CODE)", or a plain text when there is no code.
    std::string Describe() const;
};

// A field's record and what the library tells beyond it: the values a scan
// gives (GDB_GetFieldFacts) and the unit of the values (GetFieldGCSInfo).
struct CoreField : _FieldAttribute {
    int nScanValues = 0;
    char szUnit[16] = {0};
};
// Values one scan of the field gives RFieldEx.
inline int FieldValuesPerScan(const CoreField& f) { return f.nScanValues > 0 ? f.nScanValues : 0; }

// An opened database and what the open found, fixed from then on.
class CoreDatabase {
public:
    // Opens `path` (or takes the database already open for it) and adds a
    // reference. Null on a refusal, with `error` saying why.
    static CoreDatabase* Acquire(const std::string& path, bool bExactFactors, CoreError& error);
    // Drops a reference; the last one closes the database.
    void Release();

    const _GDB_Attribute& Attribute() const { return m_Attribute; }
    const std::string& Date() const { return m_osDate; }
    const std::vector<CoreField>& Fields() const { return m_Fields; }
    const std::vector<_FlightIndex>& Flights() const { return m_Flights; }
    const std::vector<_LineIndex>& Lines() const { return m_Lines; }
    int Scans() const { return m_nScans; }
    bool ExactFactors() const { return m_bExact; }

    // One flag per scan, 1 for a scan a record filled, 0 for a skipped
    // fiducial; empty when every scan was recorded.
    const std::vector<unsigned char>& RecordedFlags() const { return m_Recorded; }
    bool Recorded(int nScan) const { return m_Recorded.empty() || m_Recorded[static_cast<std::size_t>(nScan)] != 0; }

    // Fiducial of a scan: its flight's first fiducial plus the scan index
    // (the line's own numbering when its flight is not listed).
    long long ScanFiducial(const _LineIndex& line, int nScan) const;

    // RFieldEx of field `nField` over scans [nFirst, nFirst + nCount): the
    // field's FieldValuesPerScan values a scan, scan after scan, into pOut,
    // which holds nOut values. False when the core refuses.
    bool ReadValues(int nField, int nFirst, int nCount, double* pOut, std::size_t nOut) const;

    CoreDatabase(const CoreDatabase&) = delete;
    CoreDatabase& operator=(const CoreDatabase&) = delete;

private:
    CoreDatabase() = default;
    ~CoreDatabase() = default;
    bool Load(CoreError& error);

    void* m_hHandle = nullptr;
    std::string m_osKey;
    bool m_bExact = false;
    int m_nRefs = 0;
    int m_nScans = 0;
    _GDB_Attribute m_Attribute{};
    std::string m_osDate;
    std::vector<CoreField> m_Fields;
    std::vector<_FlightIndex> m_Flights;
    std::vector<_LineIndex> m_Lines;
    std::vector<unsigned char> m_Recorded;
};

}  // namespace ogr_rdf
