// Fuzz target for the whole open: the input is a file that the exported
// OpenGDB opens, after which a host's read operations run on it through the
// exports, and CloseGDB ends it. After a successful open the reader's state
// must hold what the framework and the operations rely on; a refused open
// must make exactly one report (none only for an empty file) and leave
// nothing registered.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "api/rdfext.h"
#include "fuzz/fuzz_input.h"
#include "host/merovan.h"
#include "host/quelm.h"
#include "host/zqbase.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
// Column bytes an open may take here: what the 32-bit DLL allows a host
// (1.5 GB of its 2 GB), so that the fuzzer sees what a user's process
// sees. An input that takes more memory than that, columns and working
// memory together, passes the fuzzer's RSS limit and is a finding.
constexpr long long kColumnLimit = 3LL << 29;
constexpr int kMaxScansRead = 1 << 16;

// The state an open leaves behind: columns with room for every scan placed,
// lines inside the columns, one after the other in scan order, counts that
// agree.
void CheckOpened(void* hHandle) {
    CMerovan* pObject = GetCurrentZQF(hHandle);
    RDF_FUZZ_CHECK(pObject);
    const CDataFile& f = *static_cast<CDataFile*>(pObject);
    const _SDataFile& fs = f.m_FileStruct;

    RDF_FUZZ_CHECK(f.m_nLineCount == f.m_nLines);
    RDF_FUZZ_CHECK(fs.nScanFields == f.m_nFields);
    RDF_FUZZ_CHECK(fs.nLineHeadFields == 3);
    RDF_FUZZ_CHECK(f.m_nScans >= 0);
    RDF_FUZZ_CHECK(f.m_pColumns);
    RDF_FUZZ_CHECK(f.m_pColumns->GetScanCount() == f.m_nScans);
    RDF_FUZZ_CHECK(f.m_pColumns->GetFieldCount() == f.m_nFields);
    for (int k = 0; k < f.m_nFields; ++k) {
        const short* s = f.m_pFieldAttr[k].nSizeFactor;
        RDF_FUZZ_CHECK(f.m_pColumns->GetBytesPerScan(k) == static_cast<long long>(s[0]) * s[1] * s[2]);
        RDF_FUZZ_CHECK(f.m_pColumns->GetColumnPointer(k));
    }

    RDF_FUZZ_CHECK(f.m_nFlights == 1 && f.m_ppFlightIndex && f.m_ppFlightIndex[0] == f.m_pCurFlight);
    RDF_FUZZ_CHECK(f.m_nLines >= 0 && f.m_nLines <= f.m_nLineCapacity);
    RDF_FUZZ_CHECK((f.m_nLines == 0) == (f.m_nScans == 0));
    RDF_FUZZ_CHECK(f.m_nLines == 0 || f.m_pCurLine == f.m_ppLineIndex[f.m_nLines - 1]);
    // Lines follow one another in scan order; scans between them are gaps.
    // The first record fills scan 0 and the last record the last scan.
    long long nNextScan = 0;
    unsigned char flag = 0;
    for (int i = 0; i < f.m_nLines; ++i) {
        const _LineIndex* p = f.m_ppLineIndex[i];
        RDF_FUZZ_CHECK(p);
        RDF_FUZZ_CHECK(0 <= p->nStartScan && p->nStartScan <= p->nEndScan && p->nEndScan < f.m_nScans);
        RDF_FUZZ_CHECK(f.m_pColumns->GetScanCount() >= p->nEndScan + 1);
        RDF_FUZZ_CHECK(p->nStartScan >= nNextScan && (i > 0 || p->nStartScan == 0));
        // A line's first and last scans are records; the scans just outside it
        // that no line holds are gaps.
        for (int s : {p->nStartScan, p->nEndScan}) {
            RDF_FUZZ_CHECK(GDB_GetRecordedScans(hHandle, s, 1, &flag) == 1 && flag == 1);
        }
        if (p->nStartScan > nNextScan)
            RDF_FUZZ_CHECK(GDB_GetRecordedScans(hHandle, p->nStartScan - 1, 1, &flag) == 1 && flag == 0);
        nNextScan = static_cast<long long>(p->nEndScan) + 1;
        RDF_FUZZ_CHECK(p->nFlightNo == 1);
        RDF_FUZZ_CHECK(p->nFilePos == fs.nHeadLength);
        RDF_FUZZ_CHECK(p->nRawStartScan == p->nStartScan && p->nRawEndScan == p->nEndScan);
        // The records of a line are at most its scans.
        const long long nScans = static_cast<long long>(p->nEndScan) - p->nStartScan + 1;
        RDF_FUZZ_CHECK(p->nDataBytes > 0 && p->nDataBytes % fs.nRecordLength == 0);
        RDF_FUZZ_CHECK(p->nDataBytes / fs.nRecordLength <= nScans);
    }
    RDF_FUZZ_CHECK(nNextScan == f.m_nScans);
    // A file of few scans: every scan is a gap or a record, and the records
    // are those of the lines.
    if (f.m_nScans <= 1 << 20) {
        std::vector<unsigned char> flags(static_cast<size_t>(f.m_nScans) + 1);
        RDF_FUZZ_CHECK(GDB_GetRecordedScans(hHandle, 0, f.m_nScans, flags.data()) == f.m_nScans);
        long long nRecorded = 0, nLineRecords = 0;
        for (int s = 0; s < f.m_nScans; ++s) nRecorded += flags[static_cast<size_t>(s)];
        for (int i = 0; i < f.m_nLines; ++i) nLineRecords += f.m_ppLineIndex[i]->nDataBytes / fs.nRecordLength;
        RDF_FUZZ_CHECK(nRecorded == nLineRecords);
    }
}

// What a host does with an opened database: read its description, every
// line, and every field over every line.
void UseDatabase(void* h) {
    int nFields = -1;
    RDF_FUZZ_CHECK(GetNumberOfFields(h, &nFields) == nFields && nFields >= 0);
    std::vector<_FieldAttribute> attrs(static_cast<size_t>(nFields));
    for (int k = 0; k < nFields; ++k) RDF_FUZZ_CHECK(GetFieldAttribute(h, k, &attrs[static_cast<size_t>(k)]));

    _GDB_Attribute gdb;
    RDF_FUZZ_CHECK(GetGDBAttribute(h, &gdb));
    RDF_FUZZ_CHECK(gdb.nFields == nFields && gdb.nScans >= 0);

    _FlightIndex flights[4];
    RDF_FUZZ_CHECK(GetFlightList(h, flights, 4) == 1);

    int nLines = -1;
    GetNumberOfLines(h, &nLines);
    RDF_FUZZ_CHECK(nLines >= 0 && nLines == gdb.nLines);

    std::vector<unsigned char> raw;
    std::vector<double> values;
    const int nMaxHit = GetGDBMaxHit(h) > 0 ? GetGDBMaxHit(h) : 1;
    for (int i = 0; i < nLines; ++i) {
        _LineIndex byPosition;
        RDF_FUZZ_CHECK(ReadAllLineInd(h, i, &byPosition) == 1);
        // Renumbering may leave two lines one number (1, 0 become 1, 1): the
        // number finds a line of that number, not necessarily this one.
        _LineIndex line;
        RDF_FUZZ_CHECK(RLineInd(h, byPosition.nLineNo, &line));
        RDF_FUZZ_CHECK(line.nLineNo == byPosition.nLineNo);
        line = byPosition;
        // Lines over long gaps are read in part: what is read stays small.
        int nScans = line.nEndScan - line.nStartScan + 1;
        if (nScans > kMaxScansRead) nScans = kMaxScansRead;
        for (int k = 0; k < nFields; ++k) {
            _FieldAttribute& a = attrs[static_cast<size_t>(k)];
            const long long nBytes =
                static_cast<long long>(a.nSizeFactor[0]) * a.nSizeFactor[1] * a.nSizeFactor[2] * nScans;
            raw.assign(static_cast<size_t>(nBytes) + 1, 0);
            RDF_FUZZ_CHECK(RField(h, &a, line.nStartScan, nScans, static_cast<int>(nBytes), raw.data()));
            values.assign(static_cast<size_t>(nMaxHit) * static_cast<size_t>(nScans) + 1, 0.0);
            // No field gives more values a scan than GetGDBMaxHit, and every
            // field reads: a range without a whole value just gives none.
            GDB_FieldFacts facts{};
            RDF_FUZZ_CHECK(GDB_GetFieldFacts(h, k, &facts) == 1);
            RDF_FUZZ_CHECK(facts.nScanValues <= nMaxHit);
            const bool bValues =
                RFieldEx(h, &a, line.nStartScan, nScans, static_cast<int>(values.size()), values.data());
            RDF_FUZZ_CHECK(bValues);
        }
    }
    char szFilter[] = "1-9999999999";
    SetLineFilter(h, szFilter);
    SetLineFilter(h, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize > kMaxInput) return -1;
    const char* pszName = rdffuzz::InputFile::Get().Write(pData, nSize);
    GDB_SetColumnLimit(kColumnLimit);

    void* hHandle = nullptr;
    const unsigned nReports = ZQ_GetReportCount();
    const int nOpened = OpenGDB(&hHandle, pszName, 0);
    const unsigned nMade = ZQ_GetReportCount() - nReports;
    if (!nOpened) {
        RDF_FUZZ_CHECK(nMade == (nSize == 0 ? 0u : 1u));
        RDF_FUZZ_CHECK(!HaveOpenedZQF(pszName));
        return 0;
    }
    RDF_FUZZ_CHECK(nMade == 0);
    RDF_FUZZ_CHECK(hHandle && HaveOpenedZQF(pszName) && GetGDBHandle(pszName) == hHandle);
    CheckOpened(hHandle);
    UseDatabase(hHandle);

    void* hOpened = hHandle;
    RDF_FUZZ_CHECK(CloseGDB(&hHandle) && hHandle == nullptr);
    RDF_FUZZ_CHECK(!GetCurrentZQF(hOpened) && !HaveOpenedZQF(pszName));
    return 0;
}
