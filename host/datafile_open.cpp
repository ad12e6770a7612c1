// CDataFile's life cycle and open: the order of the open (file, alias
// table, the reader's format, field attributes, scans and columns within
// their limits, lines) and the process-wide settings every open takes.
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "host/datafile_state.h"
#include "host/field_attributes.h"
#include "host/merovan.h"
#include "host/quelm.h"
#include "host/zqbase.h"

namespace {
// Largest total of column bytes an open may allocate. A 32-bit process has
// about 2 GB of address space, of which the columns may take 1.5 GB.
constexpr long long kDefaultColumnBytes = sizeof(void*) == 4 ? (3LL << 29) : (64LL << 30);
long long g_nMaxColumnBytes = kDefaultColumnBytes;

// The columns of a file's whole records are at most this many times the
// file's size. A byte of a record gives at most 8 bytes of column (a 1-byte
// value stored as a double), so this leaves room for 8 such views of every
// byte; rows of one name laid over the same bytes again and again (120 over
// 1000 bytes) pass it.
constexpr long long kColumnsPerFileByte = 64;

// Whether the columns of `nRecords` whole records of `nScanLength` bytes
// each stay within kColumnsPerFileByte times the file's `nFileLength`;
// `szDetail` says why not.
bool RecordedColumnsFitFile(long long nRecords, long long nScanLength, long long nFileLength, char* szDetail,
                            std::size_t nDetail) {
    if (nRecords <= 0 || nScanLength <= 0) return true;
    if (nFileLength > 0 && nScanLength <= LLONG_MAX / kColumnsPerFileByte / nFileLength &&
        nRecords <= kColumnsPerFileByte * nFileLength / nScanLength)
        return true;
    std::snprintf(szDetail, nDetail,
                  "%lld records of %lld column bytes each, more than %lld times the file's %lld bytes", nRecords,
                  nScanLength, kColumnsPerFileByte, nFileLength);
    return false;
}

// Whether `nBytes` of columns fit the memory this process can be given;
// `szDetail` names both sizes when they do not.
bool ColumnsFitMemory(long long nBytes, char* szDetail, std::size_t nDetail) {
    const long long nUsable = ZQ_UsableMemory();
    if (nUsable < 0 || nBytes <= nUsable) return true;
    std::snprintf(szDetail, nDetail, "the columns take %lld bytes, more than the %lld bytes of usable memory", nBytes,
                  nUsable);
    return false;
}

std::vector<_FieldAlias>& AliasTable() {
    static std::vector<_FieldAlias> s_Table;
    return s_Table;
}

}  // namespace

void GDB_ReleaseFormatTable(_ScanFormat*& pTab, int nEntries) {
    if (!pTab) return;
    for (int i = 0; i < nEntries; ++i) {
        delete[] pTab[i].pStart;
        delete[] pTab[i].pEnd;
    }
    delete[] pTab;
    pTab = nullptr;
}

long long GDB_SpanAllowance(long long nRecords, long long nRecordLength, long long nScanBytes) {
    constexpr long long kGapFactor = 16;
    constexpr long long kGapFloor = 16LL << 20;
    if (nRecords <= 0) return 0;
    if (nRecordLength <= 0 || nScanBytes < 0) return nRecords;
    // Kept far from overflow: a budget of 2^56 bytes is beyond every file.
    constexpr long long kMaxBudget = 1LL << 56;
    const long long nDataBytes = nRecords > kMaxBudget / nRecordLength ? kMaxBudget : nRecords * nRecordLength;
    long long nBudget = nDataBytes > kMaxBudget / kGapFactor ? kMaxBudget : nDataBytes * kGapFactor;
    if (nBudget < kGapFloor) nBudget = kGapFloor;
    // A gap scan takes its column bytes and an eighth of a byte of flags.
    const long long nGapScans = nScanBytes > kMaxBudget ? 0 : nBudget * 8 / (nScanBytes * 8 + 1);
    return nRecords + nGapScans;
}

void GDB_SetColumnLimit(long long nBytes) { g_nMaxColumnBytes = nBytes > 0 ? nBytes : kDefaultColumnBytes; }

namespace {
std::atomic<int> g_nOpenThreads{0};
}  // namespace

void GDB_SetThreads(int nThreads) { g_nOpenThreads = nThreads > 0 ? nThreads : 0; }

int GDB_OpenThreads() {
    const int n = g_nOpenThreads;
    if (n > 0) return n;
    const unsigned nCores = std::thread::hardware_concurrency();
    return nCores > 0 ? static_cast<int>(nCores) : 1;
}

void SetFieldAliasTable(const _FieldAlias* pAlias, int nCount) {
    std::vector<_FieldAlias>& table = AliasTable();
    table.clear();
    for (int i = 0; pAlias && i < nCount; ++i) {
        _FieldAlias a = pAlias[i];
        a.szRawName[sizeof a.szRawName - 1] = '\0';
        a.szAliasName[sizeof a.szAliasName - 1] = '\0';
        table.push_back(a);
    }
}

CDataFile::CDataFile() {
    std::memset(&m_FileStruct, 0, sizeof m_FileStruct);
    m_pState = CreateDataFileState();
}

CDataFile::~CDataFile() {
    ClearMem();
    DestroyDataFileState(m_pState);
    m_pState = nullptr;
}

void CDataFile::Initialize() {
    m_hOwner = nullptr;
    m_nLineCount = 0;
    m_szPathName[0] = '\0';
    m_hFile = nullptr;
    m_nFilePos = 0;
    std::memset(&m_FileStruct, 0, sizeof m_FileStruct);
    m_nFields = 0;
    m_pFieldAttr = nullptr;
    m_nFieldAlias = 0;
    m_pFieldAlias = nullptr;
    m_ppLineIndex = nullptr;
    m_ppFlightIndex = nullptr;
    m_pCurLine = nullptr;
    m_pCurFlight = nullptr;
    m_nLineCapacity = 0;
    m_nFlightCapacity = 0;
    m_nLines = 0;
    m_nFlights = 0;
    m_nScans = 0;
    m_nCurScan = 0;
    m_pColumns = nullptr;
    m_nOpenOptions = 0;
    m_nOpenThreads = 0;
    m_pScanFormatExtra = nullptr;
    m_pFieldExtra = nullptr;
    m_nFiducialSpan = -1;
    if (m_pState) ResetDataFileState(m_pState);
}

void CDataFile::ClearMem() {
    GDB_ReleaseFormatTable(m_FileStruct.pScanFormatTab, m_FileStruct.nScanFields);
    m_FileStruct.nScanFields = 0;
    GDB_ReleaseFormatTable(m_FileStruct.pLineHeadTab, m_FileStruct.nLineHeadFields);
    m_FileStruct.nLineHeadFields = 0;
    ZQ_ReleaseRecords(m_ppFlightIndex, m_nFlights);
    m_nFlightCapacity = 0;
    m_pCurFlight = nullptr;
    ZQ_ReleaseRecords(m_ppLineIndex, m_nLines, m_nOpenThreads);
    m_nLineCapacity = 0;
    m_pCurLine = nullptr;
    delete[] m_pScanFormatExtra;
    m_pScanFormatExtra = nullptr;
    delete[] m_pFieldAttr;
    m_pFieldAttr = nullptr;
    delete[] m_pFieldExtra;
    m_pFieldExtra = nullptr;
    m_nFields = 0;
    delete[] m_pFieldAlias;
    m_pFieldAlias = nullptr;
    m_nFieldAlias = 0;
    delete m_pColumns;
    m_pColumns = nullptr;
    if (m_hFile) ZQ_CloseFile(m_hFile);
    m_hFile = nullptr;
    if (m_pState) ResetDataFileState(m_pState);
}

int CDataFile::OpenGDB(void*& hHandle, const char* pszName, int) {
    // One object serves one file. Every open is read-only, whatever mode the
    // host gives: the mode changes nothing (the bits a host's C runtime puts
    // there, _O_CREAT 0x100 and _O_TRUNC 0x200, included). The tools'
    // options come through m_nOpenOptions, set before this call.
    if (m_hFile || !pszName) return 0;
    if (!ZQ_OpenFile(&m_hFile, pszName, ZQ_MODE_READ)) {
        m_hFile = nullptr;
        return Refuse(ZQERR_OPEN_FILE, 0);
    }
    auto fail = [this]() {
        ClearMem();
        Initialize();
        return 0;
    };
    // The registry finds the file under this name; one that does not fit is
    // refused rather than cut.
    if (!ZQF_RegistryName(pszName, m_szPathName, sizeof m_szPathName)) {
        ReportError(ZQERR_NAME_TOO_LONG);
        return fail();
    }

    const std::vector<_FieldAlias>& aliases = AliasTable();
    if (!aliases.empty()) {
        m_pFieldAlias = ZQ_NewArray<_FieldAlias>(aliases.size());
        if (!m_pFieldAlias) {
            ReportError(ZQERR_NO_MEMORY);
            return fail();
        }
        std::memcpy(m_pFieldAlias, aliases.data(), aliases.size() * sizeof(_FieldAlias));
        m_nFieldAlias = static_cast<int>(aliases.size());
    }

    if (!GetFileFormat()) return fail();

    const _SDataFile& fs = m_FileStruct;
    if (fs.nRecordLength <= 0 || fs.nScanFields < 0) {
        ReportError(ZQERR_BAD_HEADER);
        return fail();
    }

    // Field attributes, one per scan format entry.
    std::vector<long long> bytesPerScan(static_cast<std::size_t>(fs.nScanFields));
    if (fs.nScanFields > 0) {
        m_pFieldAttr = ZQ_NewArray<_FieldAttribute>(static_cast<std::size_t>(fs.nScanFields));
        m_pFieldExtra = m_pFieldAttr ? ZQ_NewArray<_FieldExtra>(static_cast<std::size_t>(fs.nScanFields)) : nullptr;
        if (!m_pFieldExtra) {
            ReportError(ZQERR_NO_MEMORY);
            return fail();
        }
    }
    long long nScanLength = 0;
    for (int i = 0; i < fs.nScanFields; ++i) {
        if (!DeriveFieldAttribute(fs.pScanFormatTab[i], ScanFormatExtraOf(*this, i), m_pFieldAttr[i], m_pFieldExtra[i],
                                  bytesPerScan[static_cast<std::size_t>(i)])) {
            char szDetail[96];
            std::snprintf(szDetail, sizeof szDetail, "field %s: its bytes a scan are not three 16-bit factors",
                          fs.pScanFormatTab[i].szName);
            ReportErrorDetail(ZQERR_BAD_INDEX_ROW, szDetail);
            return fail();
        }
        nScanLength += bytesPerScan[static_cast<std::size_t>(i)];
    }
    m_nFields = fs.nScanFields;

    // Scans: one per fiducial from the first whole record's to the last's,
    // as the reader measured them, so that skipped fiducials keep their
    // place; one per whole record when it did not measure, or in a header-
    // only open. A span below the record count (a fiducial that steps back)
    // still gets a scan per record, so that the pass reaches the record that
    // steps back and reports it. Sized before anything of that size is
    // allocated: the scans must be indexable and the columns, with a bit
    // per scan for the gap flags, must fit the limit.
    long long nFileLength = 0;
    if (!ZQ_GetFileLength(m_hFile, &nFileLength)) {
        ReportError(ZQERR_SEEK_DATA);
        return fail();
    }
    long long nDataBytes = nFileLength > fs.nHeadLength ? nFileLength - fs.nHeadLength : 0;
    const long long nRecords = nDataBytes / fs.nRecordLength;
    const bool bHeaderOnly = (m_nOpenOptions & OPEN_OPTION_HEADER_ONLY) != 0;
    const bool bSpan = !bHeaderOnly && m_nFiducialSpan > nRecords;
    const long long nScans = bSpan ? m_nFiducialSpan : nRecords;
    // A reader that measured a span beyond what the records allow (CRDF
    // refuses it itself, naming the record) is refused here all the same.
    if (bSpan && nScans > GDB_SpanAllowance(nRecords, fs.nRecordLength, nScanLength)) {
        char szDetail[128];
        std::snprintf(szDetail, sizeof szDetail, "%lld records span %lld fiducials, more than the %lld they allow",
                      nRecords, nScans, GDB_SpanAllowance(nRecords, fs.nRecordLength, nScanLength));
        ReportErrorDetail(ZQERR_FIDUCIAL_SPAN, szDetail);
        return fail();
    }
    const long long nGapBytes = bSpan ? nScans / 8 + 1 : 0;
    const long long nMaxColumnBytes = g_nMaxColumnBytes;
    if (nScans > INT_MAX || nGapBytes > nMaxColumnBytes ||
        (nScanLength > 0 && nScans > (nMaxColumnBytes - nGapBytes) / nScanLength)) {
        if (bSpan) {
            char szDetail[96];
            std::snprintf(szDetail, sizeof szDetail, "%lld records span %lld fiducials", nRecords, nScans);
            ReportErrorDetail(ZQERR_NO_MEMORY, szDetail);
        } else {
            ReportError(ZQERR_NO_MEMORY);
        }
        return fail();
    }
    if (!bHeaderOnly) {
        char szDetail[160];
        if (!RecordedColumnsFitFile(nRecords, nScanLength, nFileLength, szDetail, sizeof szDetail) ||
            !ColumnsFitMemory(nScans * nScanLength + nGapBytes, szDetail, sizeof szDetail)) {
            ReportErrorDetail(ZQERR_NO_MEMORY, szDetail);
            return fail();
        }
    }
    m_nScans = static_cast<int>(nScans);
    if (bHeaderOnly) {
        hHandle = m_hFile;
        return 1;
    }

    m_pColumns = ZQ_New<CxString>();
    if (!m_pColumns || !m_pColumns->Create(m_nFields, bytesPerScan.data(), m_nScans)) {
        ReportError(ZQERR_NO_MEMORY);
        return fail();
    }
    m_hOwner = GetProfileWinHandle();

    if (!GetLineInfo()) return fail();

    hHandle = m_hFile;
    return 1;
}

bool CDataFile::CloseGDB() {
    if (!m_hFile) return false;
    ClearMem();
    return true;
}
