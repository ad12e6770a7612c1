// A profile database described in code: a CDataFile whose format hooks fill
// the scan format table, the flight, the lines and the columns directly, so
// that the framework's open and operations run without a reader.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/merovan.h"
#include "host/quelm.h"
#include "host/zqbase.h"
#include "support/rdf_builder.h"

namespace rdftest {

// Tests fill this by position, as in {"TIME", "BCD", STORE_UINT32, 3, 1, {{0, 3}}, 0.01}, so the
// member order must hold; the defaulted members come last and can be left off.
struct FieldDesc {
    std::string name;
    std::string type;  // conversion type text ("INT", "IEEE", ...)
    short nDataType;   // storage code the raw type implies
    short nConvert;
    // With 2 values and the ranges 20-23 and 24-27, an INT field gives four int16 values a scan.
    short nValues;                            // values per byte range
    std::vector<std::pair<int, int>> ranges;  // 0-based, inclusive
    double dFactor = 1.0;
    std::string byteOrder = "Little-Endian";
};

// Also filled by position. Scans count from 0 and nLastScan is included: 5 to 9 is five scans.
struct LineDesc {
    long long nLineNo;
    int nFirstScan;
    int nLastScan;
    int nGroup = 0;
    std::string type;
    std::string area;
};

// Set the public members before Open: it sizes the file from them, and the two format hooks read
// them while the open runs. The file holds only zero bytes, so recorded values must come from
// fill.
class BuiltDatabase final : public CDataFile {
public:
    BuiltDatabase() { Initialize(); }
    ~BuiltDatabase() {
        // Releases what the hooks allocated, then puts the members back as the constructor set
        // them.
        ClearMem();
        Initialize();
    }

    std::vector<FieldDesc> fields;
    std::vector<LineDesc> lines;
    int nHeadLength = 64;
    int nRecordLength = 32;
    int nScans = 0;
    int nTrailingBytes = 0;  // bytes behind the last whole record
    int nDate = 20261221;
    int nFirstFid = 1000;
    // Fills the columns once the framework has made them.
    std::function<void(BuiltDatabase&)> fill;

    // Writes a file of the described size and opens the database on it.
    bool Open(const std::string& fileName) {
        // With the defaults and 20 scans this is 64 + 20 * 32 = 704 bytes. Each factor is widened
        // first, so the product is not formed in int.
        const std::string bytes(static_cast<std::size_t>(nHeadLength) +
                                    static_cast<std::size_t>(nScans) * static_cast<std::size_t>(nRecordLength) +
                                    static_cast<std::size_t>(nTrailingBytes),
                                '\0');
        path = WriteTempFile(fileName, bytes);
        return CDataFile::OpenGDB(handle, path.c_str(), 0) != 0;
    }

    bool GetFileFormat() override {
        std::strcpy(m_FileStruct.szFormat, "TEST");
        m_FileStruct.nHeadLength = nHeadLength;
        m_FileStruct.nRecordLength = nRecordLength;
        const int n = static_cast<int>(fields.size());
        // The trailing () zeroes every entry. The strncpy calls below rely on it: they copy at
        // most size - 1 bytes and leave the last one as the terminator.
        m_FileStruct.pScanFormatTab = n ? new _ScanFormat[static_cast<std::size_t>(n)]() : nullptr;
        m_FileStruct.nScanFields = n;
        for (int k = 0; k < n; ++k) {
            const FieldDesc& f = fields[static_cast<std::size_t>(k)];
            _ScanFormat& e = m_FileStruct.pScanFormatTab[k];
            std::strncpy(e.szName, f.name.c_str(), sizeof e.szName - 1);
            std::strncpy(e.szType, f.type.c_str(), sizeof e.szType - 1);
            std::strncpy(e.szByteOrder, f.byteOrder.c_str(), sizeof e.szByteOrder - 1);
            e.nDataType = f.nDataType;
            e.nConvert = f.nConvert;
            e.nValues = f.nValues;
            e.nSegments = static_cast<short>(f.ranges.size());
            // One element more than there are ranges; it stays unset, so readers must stop at
            // nSegments. Ranges 16-17 and 18-19 give starts 16, 18 and ends 17, 19.
            e.pStart = new int[f.ranges.size() + 1];
            e.pEnd = new int[f.ranges.size() + 1];
            for (std::size_t i = 0; i < f.ranges.size(); ++i) {
                e.pStart[i] = f.ranges[i].first;
                e.pEnd[i] = f.ranges[i].second;
            }
            e.nBase = 16;
            e.dFactor = f.dFactor;
        }
        return true;
    }

    bool SaveAsProfile(void*, const char*, int, _FieldAttribute*, _OutProfileForm&) override { return false; }

    void* handle = nullptr;
    std::string path;

protected:
    bool GetLineInfo() override {
        m_nFlightCapacity = 2;
        m_ppFlightIndex = static_cast<_FlightIndex**>(ZQ_Calloc(2, sizeof(_FlightIndex*)));
        // The last fiducial is inclusive: 20 scans from 1000 end at 1019. Without scans it equals
        // the first instead of falling one below it.
        m_pCurFlight = new _FlightIndex{1, nDate, nFirstFid, nFirstFid + (nScans ? nScans - 1 : 0)};
        m_ppFlightIndex[0] = m_pCurFlight;
        m_nFlights = 1;
        // The spare slot keeps the table from having size zero when no lines are described.
        m_nLineCapacity = static_cast<int>(lines.size()) + 1;
        m_ppLineIndex =
            static_cast<_LineIndex**>(ZQ_Calloc(static_cast<std::size_t>(m_nLineCapacity), sizeof(_LineIndex*)));
        for (const LineDesc& l : lines) {
            _LineIndex* p = new _LineIndex();
            p->nLineNo = l.nLineNo;
            p->nFlightNo = 1;
            // Fiducials run in step with scans: scans 10 to 14 become 1010 to 1014.
            p->nStartFid = nFirstFid + l.nFirstScan;
            p->nEndFid = nFirstFid + l.nLastScan;
            p->nStartScan = l.nFirstScan;
            p->nEndScan = l.nLastScan;
            p->nGroup = l.nGroup;
            std::strncpy(p->szLineType, l.type.c_str(), sizeof p->szLineType - 1);
            std::strncpy(p->szArea, l.area.c_str(), sizeof p->szArea - 1);
            p->nFilePos = nHeadLength;
            // Both ends count, hence the + 1: scans 10 to 14 at 32 bytes make 160.
            p->nDataBytes = (l.nLastScan - l.nFirstScan + 1) * nRecordLength;
            // Appends at the current count, which is not reset here, so m_nLines must be 0 on
            // entry.
            m_ppLineIndex[m_nLines++] = p;
            m_pCurLine = p;
        }
        m_nLineCount = m_nLines;
        // Runs last, so the callback can use the finished line table too. The test matters:
        // calling an empty std::function throws.
        if (fill) fill(*this);
        return true;
    }
};

}  // namespace rdftest
