// CDataFile's life cycle and open: the part of the framework that turns a
// format reader's description of a file into field attributes and columns,
// and stores values by storage type.
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

#include "host/datafile_state.h"
#include "host/merovan.h"
#include "host/quelm.h"
#include "host/value_transform.h"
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

void ReleaseFormatTable(_ScanFormat*& pTab, int nEntries) {
    if (!pTab) return;
    for (int i = 0; i < nEntries; ++i) {
        delete[] pTab[i].pStart;
        delete[] pTab[i].pEnd;
    }
    delete[] pTab;
    pTab = nullptr;
}

short FieldClass(const _ScanFormat& e) {
    if (e.nConvert == CONVERT_HMS) return FIELD_CLASS_TIME;
    if (e.nConvert == CONVERT_DEGREE_MINUTE) {
        // The conversion came from the name's word before any alias; a name
        // an alias changed may hold the word alone.
        if (const short nClass = DegreeMinuteClass(e.szName)) return nClass;
        if (std::strstr(e.szName, "LAT")) return FIELD_CLASS_LAT;
        if (std::strstr(e.szName, "LON")) return FIELD_CLASS_LON;
    }
    if (ZQ_EqualNoCase(e.szName, "X") || ZQ_EqualNoCase(e.szName, "EASTING")) return FIELD_CLASS_X;
    if (ZQ_EqualNoCase(e.szName, "Y") || ZQ_EqualNoCase(e.szName, "NORTHING")) return FIELD_CLASS_Y;
    return FIELD_CLASS_NONE;
}

// Writes n as a product of three 16-bit factors: (1, n, 1) when n fits one,
// else the first product a x b x c, each at most SHRT_MAX, with a the
// smallest factor that leaves a quotient two factors can hold. False when no
// such product exists (a prime above SHRT_MAX, or n above SHRT_MAX cubed).
bool SplitIntoFactors(long long n, short (&nFactor)[3]) {
    constexpr long long kMax = SHRT_MAX;
    if (n < 0 || n > kMax * kMax * kMax) return false;
    if (n <= kMax) {
        nFactor[0] = 1;
        nFactor[1] = static_cast<short>(n);
        nFactor[2] = 1;
        return true;
    }
    for (long long a = 1; a <= kMax; ++a) {
        if (n % a != 0) continue;
        const long long m = n / a;
        if (m > kMax * kMax) continue;
        // m = b x c with b <= c: b runs from m / kMax (c at most kMax) up to
        // the square root of m.
        for (long long b = (m + kMax - 1) / kMax; b * b <= m; ++b) {
            if (m % b != 0) continue;
            nFactor[0] = static_cast<short>(a);
            nFactor[1] = static_cast<short>(b);
            nFactor[2] = static_cast<short>(m / b);
            return true;
        }
    }
    return false;
}

// True for a floating storage type, whose values show 6 decimals.
bool IsFloatingType(short nDataType) {
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return std::is_floating_point_v<CType>;
#include "host/storage_types.def"
            // clang-format on
        default: return false;
    }
}

// Fills one field attribute from its scan format entry, whose range arrays
// hold every range of the field. The size factors multiply to exactly the
// bytes the decoder writes for the field: a value of the storage type per
// range when the range holds one value, the range's bytes as they stand
// otherwise. False when those bytes cannot be expressed. The values one scan
// gives are counted from the ranges' widths, never from nValues, which a
// range of more than SHRT_MAX values leaves at SHRT_MAX.
//
// A range holding one value gets a storage type that holds every range's
// value: rows merged into one field may be wider than the first (an INT of 2
// bytes and one of 4), and each range is read whole. A field kept raw gives
// every whole value of every range, in range order; bytes behind a range's
// last whole value give none.
bool DeriveFieldAttribute(const _ScanFormat& e, const _ScanFormatExtra& ex, _FieldAttribute& a, _FieldExtra& fx,
                          long long& nBytesPerScan) {
    std::memset(&a, 0, sizeof a);
    std::memset(&fx, 0, sizeof fx);
    ZQ_CopyText(a.szName, sizeof a.szName, e.szName);
    ZQ_CopyText(a.szType, sizeof a.szType, e.szType);
    ZQ_CopyText(a.szByteOrder, sizeof a.szByteOrder, e.szByteOrder);
    ZQ_CopyText(fx.szUnit, sizeof fx.szUnit, ex.szUnit);
    a.nRawDataType = e.nDataType;
    a.nConvert = e.nConvert;
    a.nValues = e.nValues;
    a.nSegments = e.nSegments;
    a.nBase = e.nBase;
    a.dFactor = e.dFactor;
    fx.dDivisor = ex.dDivisor > 1.0 ? ex.dDivisor : 1.0;
    a.nVisible = 1;
    a.nClass = FieldClass(e);
    const int nSegments = e.nSegments > 0 ? e.nSegments : 0;
    if (nSegments > 0 && (!e.pStart || !e.pEnd)) return false;
    for (int i = 0; i < nSegments && i < FIELD_MAX_RANGES; ++i) {
        a.nRangeStart[i] = e.pStart[i];
        a.nRangeEnd[i] = e.pEnd[i];
    }
    long long nScanValues = 0;
    if (e.nValues <= 1) {
        // Scaled or converted values keep their fraction and sign as doubles.
        short nStore = e.nDataType;
        if (!TransformOf(e.dFactor, ex.dDivisor, e.nConvert).IsIdentity()) {
            nStore = STORE_FLOAT64;
        } else {
            for (int i = 0; i < nSegments && nStore != 0; ++i) {
                const short nRange = StorageTypeOfValue(e.szType, static_cast<long long>(e.pEnd[i]) - e.pStart[i] + 1);
                if (nRange != 0) nStore = StorageTypeHolding(nStore, nRange);
            }
        }
        a.nDataType = nStore;
        const int nSize = StorageTypeSize(a.nDataType);
        if (nSize == 0) return false;
        a.nSizeFactor[0] = static_cast<short>(nSize);
        a.nSizeFactor[1] = 1;
        a.nSizeFactor[2] = static_cast<short>(nSegments);
        nBytesPerScan = static_cast<long long>(nSize) * nSegments;
        nScanValues = nSegments;
    } else {
        a.nDataType = e.nDataType;
        const int nSize = StorageTypeSize(a.nDataType);
        if (nSize == 0) return false;
        long long nTotal = 0;
        bool bEqual = true;
        const long long nFirst = nSegments ? static_cast<long long>(e.pEnd[0]) - e.pStart[0] + 1 : 0;
        for (int i = 0; i < nSegments; ++i) {
            const long long nLength = static_cast<long long>(e.pEnd[i]) - e.pStart[i] + 1;
            if (nLength < 0) return false;
            nTotal += nLength;
            nScanValues += nLength / nSize;
            bEqual = bEqual && nLength == nFirst;
        }
        if (bEqual && nFirst <= SHRT_MAX) {
            if (nFirst % nSize == 0) {
                a.nSizeFactor[0] = static_cast<short>(nSize);
                a.nSizeFactor[1] = static_cast<short>(nFirst / nSize);
            } else {
                a.nSizeFactor[0] = 1;
                a.nSizeFactor[1] = static_cast<short>(nFirst);
            }
            a.nSizeFactor[2] = static_cast<short>(nSegments);
        } else if (!SplitIntoFactors(nTotal, a.nSizeFactor)) {
            return false;
        }
        nBytesPerScan = nTotal;
    }
    fx.nScanValues = nScanValues > INT_MAX ? INT_MAX : static_cast<int>(nScanValues);
    a.nShowWidth = 12;
    a.nShowDecimals = IsFloatingType(a.nDataType) ? 6 : 0;
    return true;
}

}  // namespace

int StorageTypeSize(short nDataType) {
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return static_cast<int>(sizeof(CType));
#include "host/storage_types.def"
            // clang-format on
        default: return 0;
    }
}

const char* StorageTypeName(short nDataType) {
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return Name;
#include "host/storage_types.def"
            // clang-format on
        default: return nullptr;
    }
}

namespace {
// The values a storage type holds exactly: an integer range, or for a
// floating type the integers up to 2^(mantissa bits) and every value of the
// narrower floating types.
struct HeldRange {
    bool bKnown;
    bool bInteger;
    double dMin;
    double dMax;
    int nDigits;  // binary digits of the mantissa (integers: bits of the range)
};

template <class T>
constexpr HeldRange RangeOf() {
    return HeldRange{true, std::is_integral_v<T>, static_cast<double>(std::numeric_limits<T>::lowest()),
                     static_cast<double>(std::numeric_limits<T>::max()), std::numeric_limits<T>::digits};
}

HeldRange HeldRangeOf(short nDataType) {
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return RangeOf<CType>();
#include "host/storage_types.def"
            // clang-format on
        default: return HeldRange{false, false, 0, 0, 0};
    }
}

// True when every value of type t is a value of type c.
bool Holds(short c, short t) {
    const HeldRange hc = HeldRangeOf(c);
    const HeldRange ht = HeldRangeOf(t);
    if (!hc.bKnown || !ht.bKnown) return false;
    if (hc.bInteger) return ht.bInteger && ht.dMin >= hc.dMin && ht.dMax <= hc.dMax;
    if (!ht.bInteger) return ht.nDigits <= hc.nDigits && ht.dMax <= hc.dMax;
    return ht.nDigits <= hc.nDigits;  // integers below 2^digits are exact
}
}  // namespace

short StorageTypeOfValue(const char* pszType, long long nWidth) {
    switch (ZQ_KindOfType(pszType)) {
        case ZQ_RAW_INT:
        case ZQ_RAW_CHAR: return nWidth <= 1 ? STORE_CHAR : (nWidth == 2 ? STORE_INT16 : STORE_INT32);
        case ZQ_RAW_UINT: return nWidth <= 2 ? STORE_UINT16 : STORE_UINT32;
        case ZQ_RAW_BCD: return nWidth <= 2 ? STORE_UINT16 : (nWidth <= 4 ? STORE_UINT32 : STORE_FLOAT64);
        case ZQ_RAW_IEEE: return nWidth == 4 ? STORE_FLOAT32 : STORE_FLOAT64;
        case ZQ_RAW_ASCII: return STORE_FLOAT64;
        default: return 0;
    }
}

short StorageTypeHolding(short nTypeA, short nTypeB) {
    if (!HeldRangeOf(nTypeA).bKnown || !HeldRangeOf(nTypeB).bKnown) return 0;
    static const short kOrder[] = {
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) Enum,
#include "host/storage_types.def"
    };
    for (short c : kOrder)
        if (Holds(c, nTypeA) && Holds(c, nTypeB)) return c;
    return 0;
}

char* StoreNoData(char* pPos, short nDataType) {
    using merovan_store::Put;
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return Put<CType>(pPos, static_cast<CType>(NoData));
#include "host/storage_types.def"
            // clang-format on
        default: return pPos;
    }
}

// CMerovan::SetDataToBuffer is defined inline in host/merovan.h.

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

long long GDB_ScanBytesOf(const CDataFile& File) {
    const _SDataFile& fs = File.m_FileStruct;
    long long nTotal = 0;
    for (int i = 0; fs.pScanFormatTab && i < fs.nScanFields; ++i) {
        const _ScanFormatExtra kNoExtra{{0}, 1.0};
        _FieldAttribute a;
        _FieldExtra fx;
        long long nBytes = 0;
        if (DeriveFieldAttribute(fs.pScanFormatTab[i], File.m_pScanFormatExtra ? File.m_pScanFormatExtra[i] : kNoExtra,
                                 a, fx, nBytes))
            nTotal += nBytes;
    }
    return nTotal;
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
    ReleaseFormatTable(m_FileStruct.pScanFormatTab, m_FileStruct.nScanFields);
    m_FileStruct.nScanFields = 0;
    ReleaseFormatTable(m_FileStruct.pLineHeadTab, m_FileStruct.nLineHeadFields);
    m_FileStruct.nLineHeadFields = 0;
    ZQ_ReleaseRecords(m_ppFlightIndex, m_nFlights);
    m_nFlightCapacity = 0;
    m_pCurFlight = nullptr;
    ZQ_ReleaseRecords(m_ppLineIndex, m_nLines);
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
    // The registry finds the file under this name; one that does not fit is
    // refused rather than cut.
    if (!ZQF_RegistryName(pszName, m_szPathName, sizeof m_szPathName)) {
        ReportError(ZQERR_NAME_TOO_LONG);
        ClearMem();
        Initialize();
        return 0;
    }

    const std::vector<_FieldAlias>& aliases = AliasTable();
    if (!aliases.empty()) {
        m_pFieldAlias = ZQ_NewArray<_FieldAlias>(aliases.size());
        if (!m_pFieldAlias) {
            ReportError(ZQERR_NO_MEMORY);
            ClearMem();
            Initialize();
            return 0;
        }
        std::memcpy(m_pFieldAlias, aliases.data(), aliases.size() * sizeof(_FieldAlias));
        m_nFieldAlias = static_cast<int>(aliases.size());
    }

    auto fail = [this]() {
        ClearMem();
        Initialize();
        return 0;
    };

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
        // A reader that keeps nothing beside its table: no unit, no divisor.
        const _ScanFormatExtra kNoExtra{{0}, 1.0};
        const _ScanFormatExtra& ex = m_pScanFormatExtra ? m_pScanFormatExtra[i] : kNoExtra;
        if (!DeriveFieldAttribute(fs.pScanFormatTab[i], ex, m_pFieldAttr[i], m_pFieldExtra[i],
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

int GDB_GetRecordedScans(void* hHandle, int nFirstScan, int nScans, unsigned char* pFlags) {
    CDataFile* pFile = static_cast<CDataFile*>(GetCurrentZQF(hHandle));
    if (!pFile || !pFlags || nFirstScan < 0 || nScans < 0 ||
        static_cast<long long>(nFirstScan) + nScans > pFile->m_nScans)
        return 0;
    const unsigned char* pGaps = GapScanBits(*pFile);
    if (!pGaps) {
        std::memset(pFlags, 1, static_cast<std::size_t>(nScans));
        return nScans;
    }
    for (int i = 0; i < nScans; ++i) {
        const int s = nFirstScan + i;
        pFlags[i] = static_cast<unsigned char>(((pGaps[s / 8] >> (s & 7)) & 1u) ^ 1u);
    }
    return nScans;
}

bool CDataFile::CloseGDB() {
    if (!m_hFile) return false;
    ClearMem();
    return true;
}

// ---- Line records ----
// Blocks of ZQ_AllocBlock (2 MB, huge pages where offered) hold the line
// records one behind the other; each record is preceded by the address of
// its block, whose header counts the records handed out and those still
// alive. Records are not reused: a file's lines come and go together.
// Under AddressSanitizer every record is a heap block of its own, so that a
// write past one is caught.
#if defined(__SANITIZE_ADDRESS__)
#define ZQ_LINES_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_LINES_ON_HEAP 1
#endif
#endif

#ifdef ZQ_LINES_ON_HEAP
void* _LineIndex::operator new(std::size_t nBytes, const std::nothrow_t&) noexcept {
    return ::operator new(nBytes, std::nothrow);
}
void _LineIndex::operator delete(void* p) noexcept { ::operator delete(p); }
#else
namespace {
struct LineBlock {
    std::size_t nUsed;  // slots handed out
    std::size_t nLive;  // records not yet deleted
};
constexpr std::size_t kLineBlockBytes = std::size_t{2} << 20;
constexpr std::size_t kLinePrefix = 16;  // the block's address, keeping 16-byte alignment
constexpr std::size_t kLineSlot = kLinePrefix + (sizeof(_LineIndex) + 15) / 16 * 16;
constexpr std::size_t kLineHeader = (sizeof(LineBlock) + 15) / 16 * 16;
constexpr std::size_t kLinesPerBlock = (kLineBlockBytes - kLineHeader) / kLineSlot;
LineBlock* g_pFillBlock = nullptr;  // the block that takes the next records
// Databases may be opened and closed on several threads at once: the blocks
// are taken and given back under a spin lock (a few nanoseconds a record).
std::atomic_flag g_LineLock = ATOMIC_FLAG_INIT;
struct LineLock {
    LineLock() {
        while (g_LineLock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~LineLock() { g_LineLock.clear(std::memory_order_release); }
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;
};
}  // namespace

void* _LineIndex::operator new(std::size_t nBytes, const std::nothrow_t&) noexcept {
    if (nBytes > kLineSlot - kLinePrefix) return nullptr;
    LineLock lock;
    if (!g_pFillBlock || g_pFillBlock->nUsed == kLinesPerBlock) {
        void* pBlock = ZQ_AllocBlock(kLineBlockBytes);
        if (!pBlock) return nullptr;
        g_pFillBlock = new (pBlock) LineBlock{0, 0};
    }
    char* pSlot = reinterpret_cast<char*>(g_pFillBlock) + kLineHeader + g_pFillBlock->nUsed * kLineSlot;
    ++g_pFillBlock->nUsed;
    ++g_pFillBlock->nLive;
    std::memcpy(pSlot, &g_pFillBlock, sizeof g_pFillBlock);
    return pSlot + kLinePrefix;
}

void _LineIndex::operator delete(void* p) noexcept {
    if (!p) return;
    LineBlock* pBlock;
    std::memcpy(&pBlock, static_cast<char*>(p) - kLinePrefix, sizeof pBlock);
    LineLock lock;
    if (--pBlock->nLive > 0) return;
    if (pBlock == g_pFillBlock) g_pFillBlock = nullptr;
    ZQ_FreeBlock(pBlock, kLineBlockBytes);
}
#endif

void* _LineIndex::operator new(std::size_t nBytes) {
    void* p = operator new(nBytes, std::nothrow);
    if (!p) throw std::bad_alloc();
    return p;
}

void _LineIndex::operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
