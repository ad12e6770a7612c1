// CDataFile's database operations over what the open built: field
// attributes, the column store, the flight list and the line list.
//
// The database is a raw recording opened read-only. Operations that describe
// the database (names, comments, display settings, line halts, filters)
// change the object in memory only; operations that would change recorded
// values or write a file are refused with ZQERR_NOT_SUPPORTED. Every refusal
// makes exactly one report and returns the operation's failure result; no
// operation reports success for something it did not do. merovan_ops.h gives
// each operation's arguments and results.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/datafile_state.h"
#include "host/merovan.h"
#include "host/quelm.h"
#include "host/zqbase.h"

#ifndef RDFDRV_VERSION
#define RDFDRV_VERSION "0"
#endif

namespace {

enum { FILTER_LINE = 0, FILTER_GROUP = 1, FILTER_LINE_TYPE = 2, FILTER_AREA = 3, FILTER_KINDS = 4 };

// One item of a filter text: a number, a range of numbers, or a text.
struct FilterItem {
    bool bNumber;
    long long nLow;
    long long nHigh;
    std::string sText;
};

// Names, types and areas of flights; the flight records have no room for them.
struct FlightExtra {
    int nFlightNo;
    char szName[32];  // empty: the flight number as decimal text
    char szType[16];
    char szArea[16];
};

struct FieldGCS {
    int nColumn;
    _FieldGCSInfo Info;
};

}  // namespace

struct _DataFileState {
    std::string sSurveyInfo;
    bool bMessages = false;
    bool bUseFilter = true;
    bool bFilterOn[FILTER_KINDS] = {false, false, false, false};
    std::string sFilter[FILTER_KINDS];
    std::vector<FilterItem> Filter[FILTER_KINDS];
    std::vector<char> Deleted;           // per column: 1 once DelFieldAttribute removed it
    std::vector<FieldGCS> GCS;           // per column, where set
    bool bGDBFieldSet = false;           // SetGDBField chose fields
    std::vector<int> GDBFields;          // their columns, in the order given
    std::vector<FlightExtra> Flights;
    unsigned char* pScanBuffer = nullptr;
    int nBufferScans = 0;
    bool bRefreshed = false;
    // Recorded-scan flags: one bit per scan, set for a scan that stands for a
    // skipped fiducial; null while no gap was marked.
    unsigned char* pGapBits = nullptr;
    int nGapBitScans = 0;
};

_DataFileState* CreateDataFileState() { return new _DataFileState(); }

void ResetDataFileState(_DataFileState* pState) {
    if (!pState) return;
    ZQ_Free(pState->pScanBuffer);
    ZQ_Free(pState->pGapBits);
    *pState = _DataFileState();
}

void DestroyDataFileState(_DataFileState* pState) {
    ResetDataFileState(pState);
    delete pState;
}

bool GDB_MarkGapScans(CDataFile& File, int nFirstScan, int nScans) {
    if (!File.m_pState || nFirstScan < 0 || nScans <= 0 ||
        static_cast<long long>(nFirstScan) + nScans > File.m_nScans)
        return nScans == 0;
    _DataFileState& st = *File.m_pState;
    if (!st.pGapBits || st.nGapBitScans != File.m_nScans) {
        ZQ_Free(st.pGapBits);
        st.nGapBitScans = 0;
        st.pGapBits = static_cast<unsigned char*>(ZQ_Calloc(static_cast<std::size_t>(File.m_nScans) / 8 + 1, 1));
        if (!st.pGapBits) return false;
        st.nGapBitScans = File.m_nScans;
    }
    for (int i = nFirstScan, nEnd = nFirstScan + nScans; i < nEnd;) {
        if ((i & 7) == 0 && nEnd - i >= 8) {
            // Whole bytes in one go: a gap of millions of scans is one memset.
            const int nBytes = (nEnd - i) / 8;
            std::memset(st.pGapBits + i / 8, 0xFF, static_cast<std::size_t>(nBytes));
            i += nBytes * 8;
        } else {
            st.pGapBits[i / 8] = static_cast<unsigned char>(st.pGapBits[i / 8] | (1u << (i & 7)));
            ++i;
        }
    }
    return true;
}

void GDB_ClearGapScans(CDataFile& File) {
    if (!File.m_pState) return;
    ZQ_Free(File.m_pState->pGapBits);
    File.m_pState->pGapBits = nullptr;
    File.m_pState->nGapBitScans = 0;
}

const unsigned char* GapScanBits(const CDataFile& File) {
    if (!File.m_pState || File.m_pState->nGapBitScans != File.m_nScans) return nullptr;
    return File.m_pState->pGapBits;
}

const char* GetLineFilterText(const CDataFile& File, int nWhich) {
    if (!File.m_pState || nWhich < 0 || nWhich >= FILTER_KINDS) return nullptr;
    return File.m_pState->bFilterOn[nWhich] ? File.m_pState->sFilter[nWhich].c_str() : nullptr;
}

namespace {

// ---- Small helpers ----

template <class R>
R Refuse(int nCode, R rFailure) {
    ReportError(nCode);
    return rFailure;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlank(const char* psz) {
    if (!psz) return true;
    for (; *psz; ++psz)
        if (!IsSpace(*psz)) return false;
    return true;
}

// Copies a text into the host's buffer of nSize bytes; refuses a null buffer
// and a text that does not fit with its string end (never truncates).
bool PutText(char* pszOut, int nSize, const char* pszText) {
    if (!pszOut || nSize <= 0) return Refuse(ZQERR_BAD_ARGUMENT, false);
    std::size_t n = std::strlen(pszText);
    if (n >= static_cast<std::size_t>(nSize)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    std::memcpy(pszOut, pszText, n + 1);
    return true;
}

// True when the text fits a record member of nSize bytes with its string end.
bool Fits(const char* pszText, std::size_t nSize) {
    return pszText && std::strlen(pszText) < nSize;
}

// A text member of a record that the host filled: it must end within it.
bool Terminated(const char* pText, std::size_t nSize) { return std::memchr(pText, '\0', nSize) != nullptr; }

// Bounded copy into a record member; the callers have checked that the text
// fits, the bound only guards a source member that lacks its string end.
template <std::size_t N>
void StoreText(char (&szDst)[N], const char* pszText) {
    std::size_t n = 0;
    while (n + 1 < N && pszText[n]) ++n;
    std::memcpy(szDst, pszText, n);
    szDst[n] = '\0';
}

_DataFileState& State(CDataFile& File) {
    if (!File.m_pState) File.m_pState = CreateDataFileState();
    return *File.m_pState;
}

// ---- Fields ----
// A field's number is its place among the fields that have not been deleted;
// its column (index into m_pFieldAttr and the column store) never changes.

std::vector<char>& DeletedFlags(CDataFile& File) {
    std::vector<char>& flags = State(File).Deleted;
    const std::size_t n = File.m_nFields > 0 ? static_cast<std::size_t>(File.m_nFields) : 0;
    if (flags.size() != n) flags.assign(n, 0);
    return flags;
}

bool IsLiveColumn(CDataFile& File, int k) {
    return k >= 0 && k < File.m_nFields && File.m_pFieldAttr && !DeletedFlags(File)[static_cast<std::size_t>(k)];
}

int LiveFieldCount(CDataFile& File) {
    int n = 0;
    for (int k = 0; k < File.m_nFields; ++k) n += IsLiveColumn(File, k) ? 1 : 0;
    return n;
}

int ColumnByName(CDataFile& File, const char* pszName) {
    if (!pszName) return -1;
    for (int k = 0; k < File.m_nFields; ++k)
        if (IsLiveColumn(File, k) && ZQ_EqualNoCase(File.m_pFieldAttr[k].szName, pszName)) return k;
    return -1;
}

int ColumnByNumber(CDataFile& File, int nField) {
    if (nField < 0) return -1;
    for (int k = 0; k < File.m_nFields; ++k)
        if (IsLiveColumn(File, k) && nField-- == 0) return k;
    return -1;
}

int NumberOfColumn(CDataFile& File, int nColumn) {
    int n = 0;
    for (int k = 0; k < nColumn; ++k) n += IsLiveColumn(File, k) ? 1 : 0;
    return n;
}

int ColumnByClass(CDataFile& File, int nClass) {
    for (int k = 0; k < File.m_nFields; ++k)
        if (IsLiveColumn(File, k) && File.m_pFieldAttr[k].nClass == nClass) return k;
    return -1;
}

long long BytesPerScan(const _FieldAttribute& a) {
    return static_cast<long long>(a.nSizeFactor[0]) * a.nSizeFactor[1] * a.nSizeFactor[2];
}

// Values one scan of the field gives RFieldEx, by the one rule of
// FieldValuesPerScan.
long long ValuesPerScan(const _FieldAttribute& a) { return FieldValuesPerScan(a); }

long long ScanLength(CDataFile& File) {
    long long n = 0;
    for (int k = 0; k < File.m_nFields; ++k)
        if (IsLiveColumn(File, k)) n += BytesPerScan(File.m_pFieldAttr[k]);
    return n;
}

int ClampToInt(long long n) { return n > INT32_MAX ? INT32_MAX : static_cast<int>(n); }

// Start of the field's column and its bytes per scan, as the column store has
// them. Null when the store has no such column.
const char* Column(CDataFile& File, int k, long long& nBytesPerScan) {
    if (!File.m_pColumns || k >= File.m_pColumns->GetFieldCount()) return nullptr;
    nBytesPerScan = File.m_pColumns->GetBytesPerScan(k);
    return File.m_pColumns->GetColumnPointer(k);
}

// Checks a scan range against the scans of the database, in 64 bits.
bool ScanRangeValid(CDataFile& File, int nFirstScan, int nScans) {
    return nFirstScan >= 0 && nScans >= 0 &&
           static_cast<long long>(nFirstScan) + nScans <= static_cast<long long>(File.m_nScans);
}

template <class T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A value held in the C type of a storage type, as a double: exact for every
// type. With bNoData, an integer type's no-data value (the one StoreNoData
// writes) gives NaN.
template <class T>
double LoadAsDouble(const unsigned char* p, bool bNoData, T noData) {
    const T v = Load<T>(p);
    if constexpr (std::is_integral_v<T>) {
        if (bNoData && v == noData) return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(v);
}

double StoredValue(const unsigned char* p, short nDataType, bool bNoData) {
    switch (nDataType) {
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return LoadAsDouble<CType>(p, bNoData, static_cast<CType>(NoData));
#include "host/storage_types.def"
        default: return std::numeric_limits<double>::quiet_NaN();
    }
}

// Byte lengths of the ranges of column k, a field kept raw, which follow one
// another in each scan. The scan format entry of the column holds every
// range; the attribute only the first FIELD_MAX_RANGES. False when the
// lengths cannot be told or do not add up to the scan's bytes.
bool RawRangeLengths(CDataFile& File, int k, long long nBytesPerScan, std::vector<long long>& lengths) {
    const _FieldAttribute& a = File.m_pFieldAttr[k];
    lengths.clear();
    if (a.nSegments <= 0) return nBytesPerScan == 0;
    const _SDataFile& fs = File.m_FileStruct;
    const int* pStart = nullptr;
    const int* pEnd = nullptr;
    if (fs.pScanFormatTab && k < fs.nScanFields && fs.pScanFormatTab[k].nSegments == a.nSegments) {
        pStart = fs.pScanFormatTab[k].pStart;
        pEnd = fs.pScanFormatTab[k].pEnd;
    } else if (a.nSegments <= FIELD_MAX_RANGES) {
        pStart = a.nRangeStart;
        pEnd = a.nRangeEnd;
    }
    if (!pStart || !pEnd) return false;
    long long nTotal = 0;
    for (int i = 0; i < a.nSegments; ++i) {
        const long long n = static_cast<long long>(pEnd[i]) - pStart[i] + 1;
        if (n < 0) return false;
        lengths.push_back(n);
        nTotal += n;
    }
    return nTotal == nBytesPerScan;
}

// A show format of a field: a width above 0 and fewer decimals than that.
bool ShowFormatValid(short nWidth, short nDecimals) { return nWidth > 0 && nDecimals >= 0 && nDecimals < nWidth; }

// ---- Flights ----

FlightExtra* FindExtra(CDataFile& File, int nFlightNo) {
    for (FlightExtra& e : State(File).Flights)
        if (e.nFlightNo == nFlightNo) return &e;
    return nullptr;
}

FlightExtra& Extra(CDataFile& File, int nFlightNo) {
    if (FlightExtra* p = FindExtra(File, nFlightNo)) return *p;
    FlightExtra e;
    std::memset(&e, 0, sizeof e);
    e.nFlightNo = nFlightNo;
    State(File).Flights.push_back(e);
    return State(File).Flights.back();
}

void FlightName(CDataFile& File, int nFlightNo, char (&szName)[32]) {
    const FlightExtra* p = FindExtra(File, nFlightNo);
    if (p && p->szName[0]) StoreText(szName, p->szName);
    else std::snprintf(szName, sizeof szName, "%d", nFlightNo);
}

int FlightByNo(CDataFile& File, int nFlightNo) {
    for (int i = 0; i < File.m_nFlights; ++i)
        if (File.m_ppFlightIndex[i] && File.m_ppFlightIndex[i]->nFlightNo == nFlightNo) return i;
    return -1;
}

int FlightByName(CDataFile& File, const char* pszName) {
    if (!pszName) return -1;
    char szName[32];
    for (int i = 0; i < File.m_nFlights; ++i) {
        if (!File.m_ppFlightIndex[i]) continue;
        FlightName(File, File.m_ppFlightIndex[i]->nFlightNo, szName);
        if (ZQ_EqualNoCase(szName, pszName)) return i;
    }
    return -1;
}

// ---- Lines ----

void LineName(const _LineIndex& Line, char (&szName)[32]) {
    if (Line.szLineName[0] && Terminated(Line.szLineName, sizeof Line.szLineName)) StoreText(szName, Line.szLineName);
    else std::snprintf(szName, sizeof szName, "%lld", Line.nLineNo);
}

int LineByNo(CDataFile& File, long long nLineNo) {
    for (int i = 0; i < File.m_nLines; ++i)
        if (File.m_ppLineIndex[i] && File.m_ppLineIndex[i]->nLineNo == nLineNo) return i;
    return -1;
}

int LineByName(CDataFile& File, const char* pszName) {
    if (!pszName) return -1;
    char szName[32];
    for (int i = 0; i < File.m_nLines; ++i) {
        if (!File.m_ppLineIndex[i]) continue;
        LineName(*File.m_ppLineIndex[i], szName);
        if (ZQ_EqualNoCase(szName, pszName)) return i;
    }
    return -1;
}

// True when a line other than nExcept bears that name.
bool LineNameTaken(CDataFile& File, const char* pszName, int nExcept) {
    char szName[32];
    for (int i = 0; i < File.m_nLines; ++i) {
        if (i == nExcept || !File.m_ppLineIndex[i]) continue;
        LineName(*File.m_ppLineIndex[i], szName);
        if (ZQ_EqualNoCase(szName, pszName)) return true;
    }
    return false;
}

void MarkRefreshed(CDataFile& File, _LineIndex* pLine) {
    if (pLine) pLine->nRefreshed = 1;
    State(File).bRefreshed = true;
}

void SetHalted(CDataFile& File, _LineIndex& Line, bool bHalted) {
    const int nHalted = bHalted ? 1 : 0;
    if (Line.nHalted == nHalted) return;
    Line.nHalted = nHalted;
    MarkRefreshed(File, &Line);
}

bool FlightHasActiveLine(CDataFile& File, int nFlightNo) {
    for (int i = 0; i < File.m_nLines; ++i) {
        const _LineIndex* p = File.m_ppLineIndex[i];
        if (p && p->nFlightNo == nFlightNo && !p->nHalted) return true;
    }
    return false;
}

int ActiveLineCount(CDataFile& File) {
    int n = 0;
    for (int i = 0; i < File.m_nLines; ++i)
        if (File.m_ppLineIndex[i] && !File.m_ppLineIndex[i]->nHalted) ++n;
    return n;
}

void RemoveLine(CDataFile& File, int i) {
    _LineIndex* p = File.m_ppLineIndex[i];
    if (File.m_pCurLine == p) File.m_pCurLine = nullptr;
    delete p;
    for (int j = i + 1; j < File.m_nLines; ++j) File.m_ppLineIndex[j - 1] = File.m_ppLineIndex[j];
    File.m_ppLineIndex[--File.m_nLines] = nullptr;
    File.m_nLineCount = File.m_nLines;
    State(File).bRefreshed = true;
}

int RemoveLinesOfFlight(CDataFile& File, int nFlightNo) {
    int nRemoved = 0;
    for (int i = File.m_nLines - 1; i >= 0; --i) {
        if (File.m_ppLineIndex[i] && File.m_ppLineIndex[i]->nFlightNo == nFlightNo) {
            RemoveLine(File, i);
            ++nRemoved;
        }
    }
    return nRemoved;
}

void RemoveFlight(CDataFile& File, int i) {
    _FlightIndex* p = File.m_ppFlightIndex[i];
    const int nFlightNo = p->nFlightNo;
    RemoveLinesOfFlight(File, nFlightNo);
    if (File.m_pCurFlight == p) File.m_pCurFlight = nullptr;
    delete p;
    for (int j = i + 1; j < File.m_nFlights; ++j) File.m_ppFlightIndex[j - 1] = File.m_ppFlightIndex[j];
    File.m_ppFlightIndex[--File.m_nFlights] = nullptr;
    std::vector<FlightExtra>& extras = State(File).Flights;
    for (std::size_t k = 0; k < extras.size(); ++k) {
        if (extras[k].nFlightNo == nFlightNo) {
            extras.erase(extras.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    }
    State(File).bRefreshed = true;
}

void FillLine2(CDataFile& File, const _LineIndex& Line, _LineIndex2& Out) {
    std::memset(&Out, 0, sizeof Out);
    LineName(Line, Out.szLineName);
    FlightName(File, Line.nFlightNo, Out.szFlightName);
    if (Terminated(Line.szLineType, sizeof Line.szLineType)) StoreText(Out.szLineType, Line.szLineType);
    if (Terminated(Line.szArea, sizeof Line.szArea)) StoreText(Out.szArea, Line.szArea);
    Out.nGroup = Line.nGroup;
    Out.nStartFid = Line.nStartFid;
    Out.nEndFid = Line.nEndFid;
    Out.nStartScan = Line.nStartScan;
    Out.nEndScan = Line.nEndScan;
    Out.nActive = Line.nHalted ? 0 : 1;
}

void FillFlight2(CDataFile& File, const _FlightIndex& Flight, _FlightIndex2& Out) {
    std::memset(&Out, 0, sizeof Out);
    FlightName(File, Flight.nFlightNo, Out.szFlightName);
    if (const FlightExtra* p = FindExtra(File, Flight.nFlightNo)) {
        StoreText(Out.szFlightType, p->szType);
        StoreText(Out.szArea, p->szArea);
    }
    Out.nDate = Flight.nDate;
    Out.nStartFid = Flight.nStartFid;
    Out.nEndFid = Flight.nEndFid;
    Out.nActive = FlightHasActiveLine(File, Flight.nFlightNo) ? 1 : 0;
}

// A date yyyymmdd with a month 1..12 and a day 1..31.
bool PlausibleDate(int nDate) {
    const int nMonth = nDate / 100 % 100;
    const int nDay = nDate % 100;
    return nDate > 0 && nMonth >= 1 && nMonth <= 12 && nDay >= 1 && nDay <= 31;
}

// ---- Filters ----
//
// A filter text is a comma-separated list of items; blanks around an item
// are ignored, and so are empty items. An item is a decimal number ("120",
// "-3"), an inclusive range of two numbers ("100-200", "-5--1"; either order),
// or any other text. A line passes a filter when one of its items matches:
//   line filter       a number or range holding the line number, or a text
//                     equal to the line's name (ignoring case);
//   group filter      a number or range holding the line's group (only
//                     numbers and ranges are allowed here);
//   line-type filter  a text equal to the line's type (ignoring case);
//   area filter       a text equal to the line's area (ignoring case).
// A null text, or one without items, turns that filter off. A line is active
// when it passes every filter that is on.

bool ParseNumber(const std::string& s, std::size_t& i, long long& nValue) {
    std::size_t j = i;
    bool bNegative = false;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) bNegative = s[j++] == '-';
    if (j >= s.size() || s[j] < '0' || s[j] > '9') return false;
    unsigned long long n = 0;
    for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        const unsigned nDigit = static_cast<unsigned>(s[j] - '0');
        if (n > (static_cast<unsigned long long>(INT64_MAX) - nDigit) / 10) return false;
        n = n * 10 + nDigit;
    }
    nValue = bNegative ? -static_cast<long long>(n) : static_cast<long long>(n);
    i = j;
    return true;
}

FilterItem ParseItem(const std::string& sItem) {
    FilterItem item{false, 0, 0, sItem};
    std::size_t i = 0;
    long long nLow = 0;
    if (!ParseNumber(sItem, i, nLow)) return item;
    long long nHigh = nLow;
    if (i < sItem.size()) {
        if (sItem[i] != '-') return item;
        ++i;
        if (!ParseNumber(sItem, i, nHigh) || i != sItem.size()) return item;
    }
    item.bNumber = true;
    item.nLow = nLow < nHigh ? nLow : nHigh;
    item.nHigh = nLow < nHigh ? nHigh : nLow;
    return item;
}

std::vector<FilterItem> ParseFilter(const char* pszText) {
    std::vector<FilterItem> items;
    if (!pszText) return items;
    const std::string s(pszText);
    std::size_t nStart = 0;
    while (nStart <= s.size()) {
        std::size_t nEnd = s.find(',', nStart);
        if (nEnd == std::string::npos) nEnd = s.size();
        std::size_t a = nStart, b = nEnd;
        while (a < b && IsSpace(s[a])) ++a;
        while (b > a && IsSpace(s[b - 1])) --b;
        if (b > a) items.push_back(ParseItem(s.substr(a, b - a)));
        nStart = nEnd + 1;
    }
    return items;
}

bool NumberMatches(const std::vector<FilterItem>& items, long long n) {
    for (const FilterItem& it : items)
        if (it.bNumber && it.nLow <= n && n <= it.nHigh) return true;
    return false;
}

bool TextMatches(const std::vector<FilterItem>& items, const char* pszText) {
    for (const FilterItem& it : items)
        if (ZQ_EqualNoCase(it.sText.c_str(), pszText)) return true;
    return false;
}

bool PassesFilters(const _DataFileState& st, const _LineIndex& Line) {
    if (st.bFilterOn[FILTER_LINE]) {
        char szName[32];
        LineName(Line, szName);
        if (!NumberMatches(st.Filter[FILTER_LINE], Line.nLineNo) && !TextMatches(st.Filter[FILTER_LINE], szName))
            return false;
    }
    if (st.bFilterOn[FILTER_GROUP] && !NumberMatches(st.Filter[FILTER_GROUP], Line.nGroup)) return false;
    char szText[17];
    if (st.bFilterOn[FILTER_LINE_TYPE]) {
        std::memcpy(szText, Line.szLineType, 16);
        szText[16] = '\0';
        if (!TextMatches(st.Filter[FILTER_LINE_TYPE], szText)) return false;
    }
    if (st.bFilterOn[FILTER_AREA]) {
        std::memcpy(szText, Line.szArea, 16);
        szText[16] = '\0';
        if (!TextMatches(st.Filter[FILTER_AREA], szText)) return false;
    }
    return true;
}

// Decides every line afresh: with filters in use, a line is halted exactly
// when it fails one; with them out of use, every line is active.
void ApplyFilters(CDataFile& File) {
    const _DataFileState& st = State(File);
    for (int i = 0; i < File.m_nLines; ++i) {
        _LineIndex* p = File.m_ppLineIndex[i];
        if (p) SetHalted(File, *p, st.bUseFilter && !PassesFilters(st, *p));
    }
}

}  // namespace

// ---- The filter family (non-virtual) ----

int CMerovan::SetLineFilter2(char* pszLine, char* pszGroup, char* pszLineType, char* pszArea) {
    // The filters live with a CDataFile's lines; an interface without them
    // has nothing to filter.
    CDataFile* pFile = dynamic_cast<CDataFile*>(this);
    if (!pFile) return Refuse(ZQERR_NOT_SUPPORTED, 0);
    const char* texts[FILTER_KINDS] = {pszLine, pszGroup, pszLineType, pszArea};
    std::vector<FilterItem> parsed[FILTER_KINDS];
    for (int k = 0; k < FILTER_KINDS; ++k) parsed[k] = ParseFilter(texts[k]);
    for (const FilterItem& it : parsed[FILTER_GROUP])
        if (!it.bNumber) return Refuse(ZQERR_BAD_ARGUMENT, -1);
    _DataFileState& st = State(*pFile);
    for (int k = 0; k < FILTER_KINDS; ++k) {
        st.bFilterOn[k] = !parsed[k].empty();
        st.sFilter[k] = st.bFilterOn[k] ? texts[k] : "";
        st.Filter[k] = std::move(parsed[k]);
    }
    ApplyFilters(*pFile);
    return ActiveLineCount(*pFile);
}

// ---- Database ----

int CDataFile::NewGDB(void*&, const char*, int, _GDB_CreateParam) { return Refuse(ZQERR_NOT_SUPPORTED, -1); }

bool CDataFile::GetFileName(char* pszName, int nSize) {
    if (!m_szPathName[0]) return Refuse(ZQERR_NOT_FOUND, false);
    return PutText(pszName, nSize, m_szPathName);
}

bool CDataFile::GetGDBCreateParam(_GDB_CreateParam& Param) {
    Param.nFields = LiveFieldCount(*this);
    Param.nScans = m_nScans;
    Param.nFlags = 0;
    return true;
}

void* CDataFile::GetHandle() { return m_hFile; }

bool CDataFile::SendGDBMessageOn() {
    State(*this).bMessages = true;
    return true;
}

bool CDataFile::SendGDBMessageOff() {
    State(*this).bMessages = false;
    return true;
}

int CDataFile::GetFieldMaxHit() {
    long long nMax = 0;
    for (int k = 0; k < m_nFields; ++k)
        if (IsLiveColumn(*this, k) && ValuesPerScan(m_pFieldAttr[k]) > nMax) nMax = ValuesPerScan(m_pFieldAttr[k]);
    return ClampToInt(nMax);
}

int CDataFile::GetFieldMaxChannel() {
    int nMax = 0;
    for (int k = 0; k < m_nFields; ++k)
        if (IsLiveColumn(*this, k) && m_pFieldAttr[k].nSegments > nMax) nMax = m_pFieldAttr[k].nSegments;
    return nMax;
}

int CDataFile::GetFieldPerFidBytes() { return ClampToInt(ScanLength(*this)); }

bool CDataFile::GetGDBAttribute(_GDB_Attribute& Attr) {
    long long nFileSize = 0;
    if (m_hFile) {
        if (!ZQ_GetFileLength(m_hFile, &nFileSize)) return Refuse(ZQERR_SEEK_DATA, false);
    } else {
        // A database without a file: the size its header and scans describe.
        nFileSize = m_FileStruct.nHeadLength + static_cast<long long>(m_nScans) * m_FileStruct.nRecordLength;
    }
    std::memset(&Attr, 0, sizeof Attr);
    StoreText(Attr.szFormat, m_FileStruct.szFormat);
    StoreText(Attr.szFileName, m_szPathName);
    Attr.nFileKind = m_FileStruct.nFileKind;
    Attr.nHeadLength = m_FileStruct.nHeadLength;
    Attr.nRecordLength = m_FileStruct.nRecordLength;
    Attr.nFields = LiveFieldCount(*this);
    Attr.nScans = m_nScans;
    Attr.nLines = m_nLines;
    Attr.nFlights = m_nFlights;
    Attr.nScanLength = ClampToInt(ScanLength(*this));
    Attr.nFileSize = nFileSize;
    const long long nData = nFileSize > m_FileStruct.nHeadLength ? nFileSize - m_FileStruct.nHeadLength : 0;
    Attr.nLeftoverBytes = m_FileStruct.nRecordLength > 0 ? nData % m_FileStruct.nRecordLength : 0;
    return true;
}

int CDataFile::GetDate(char* pszDate, int nSize) {
    if (m_nFlights <= 0 || !m_ppFlightIndex[0]) return Refuse(ZQERR_NOT_FOUND, 0);
    const int nDate = m_ppFlightIndex[0]->nDate;
    char szDate[32];
    std::snprintf(szDate, sizeof szDate, "%04d-%02d-%02d", nDate / 10000, nDate / 100 % 100, nDate % 100);
    return PutText(pszDate, nSize, szDate) ? 1 : 0;
}

int CDataFile::GetVer(char* pszVer, int nSize) { return PutText(pszVer, nSize, "rdfdrv " RDFDRV_VERSION) ? 1 : 0; }

int CDataFile::SetSurveyInfo(char* pszInfo) {
    if (!pszInfo) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    State(*this).sSurveyInfo = pszInfo;
    State(*this).bRefreshed = true;
    return 1;
}

int CDataFile::GetSurveyInfo(char* pszInfo, int nSize) {
    return PutText(pszInfo, nSize, State(*this).sSurveyInfo.c_str()) ? 1 : 0;
}

// ---- Fields ----

int CDataFile::GetNumberOfFields(int& nFields) {
    nFields = LiveFieldCount(*this);
    return nFields;
}

int CDataFile::GetFieldAttributeList(_FieldAttribute* pAttr, int nMax) {
    if (nMax < 0 || (nMax > 0 && !pAttr)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    int n = 0;
    for (int k = 0; k < m_nFields && n < nMax; ++k)
        if (IsLiveColumn(*this, k)) pAttr[n++] = m_pFieldAttr[k];
    return n;
}

int CDataFile::GetFieldNo(char* pszName) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, -1);
    return NumberOfColumn(*this, k);
}

bool CDataFile::GetFieldName(int nField, char* pszName, int nSize) {
    const int k = ColumnByNumber(*this, nField);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    return PutText(pszName, nSize, m_pFieldAttr[k].szName);
}

int CDataFile::GetFieldNameByClass(int nClass, char* pszName, int nSize) {
    const int k = ColumnByClass(*this, nClass);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    return PutText(pszName, nSize, m_pFieldAttr[k].szName) ? 1 : 0;
}

int CDataFile::SetFieldAttribute(_FieldAttribute& Attr) {
    if (!Terminated(Attr.szName, sizeof Attr.szName) || !Terminated(Attr.szComment, sizeof Attr.szComment))
        return Refuse(ZQERR_BAD_ARGUMENT, 0);
    const int k = ColumnByName(*this, Attr.szName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    if (!ShowFormatValid(Attr.nShowWidth, Attr.nShowDecimals)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    // Only the description changes; the layout members tell where the
    // recorded values are and stay as the open derived them.
    _FieldAttribute& a = m_pFieldAttr[k];
    StoreText(a.szComment, Attr.szComment);
    a.nVisible = Attr.nVisible;
    a.nShowWidth = Attr.nShowWidth;
    a.nShowDecimals = Attr.nShowDecimals;
    a.nClass = Attr.nClass;
    State(*this).bRefreshed = true;
    return 1;
}

bool CDataFile::GetFieldAttribute(int nField, _FieldAttribute& Attr) {
    const int k = ColumnByNumber(*this, nField);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    Attr = m_pFieldAttr[k];
    return true;
}

int CDataFile::GetFieldAttributeByName(char* pszName, _FieldAttribute& Attr) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    Attr = m_pFieldAttr[k];
    return 1;
}

int CDataFile::SetFieldComment(char* pszName, char* pszComment) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    if (!Fits(pszComment, sizeof m_pFieldAttr[k].szComment)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    StoreText(m_pFieldAttr[k].szComment, pszComment);
    State(*this).bRefreshed = true;
    return 1;
}

int CDataFile::GetFieldComment(char* pszName, char* pszComment, int nSize) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    return PutText(pszComment, nSize, m_pFieldAttr[k].szComment) ? 1 : 0;
}

bool CDataFile::RenameField(char* pszOld, char* pszNew) {
    const int k = ColumnByName(*this, pszOld);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (IsBlank(pszNew) || !Fits(pszNew, sizeof m_pFieldAttr[k].szName)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    const int nOther = ColumnByName(*this, pszNew);
    if (nOther >= 0 && nOther != k) return Refuse(ZQERR_BAD_ARGUMENT, false);
    StoreText(m_pFieldAttr[k].szName, pszNew);
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::DelFieldAttribute(char* pszName) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    DeletedFlags(*this)[static_cast<std::size_t>(k)] = 1;
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::SetFieldVisible(char* pszName, short nVisible) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    m_pFieldAttr[k].nVisible = nVisible ? 1 : 0;
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::GetFieldVisible(char* pszName) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    return m_pFieldAttr[k].nVisible != 0;
}

bool CDataFile::SetFieldShowFormat(char* pszName, short nWidth, short nDecimals) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!ShowFormatValid(nWidth, nDecimals)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    m_pFieldAttr[k].nShowWidth = nWidth;
    m_pFieldAttr[k].nShowDecimals = nDecimals;
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::GetFieldShowFormat(char* pszName, short& nWidth, short& nDecimals) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    nWidth = m_pFieldAttr[k].nShowWidth;
    nDecimals = m_pFieldAttr[k].nShowDecimals;
    return true;
}

bool CDataFile::SetFieldGCSInfo(char* pszName, _FieldGCSInfo& Info) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!Terminated(Info.szCoordSystem, sizeof Info.szCoordSystem) || !Terminated(Info.szDatum, sizeof Info.szDatum) ||
        !Terminated(Info.szProjection, sizeof Info.szProjection) || !Terminated(Info.szUnit, sizeof Info.szUnit))
        return Refuse(ZQERR_BAD_ARGUMENT, false);
    std::vector<FieldGCS>& list = State(*this).GCS;
    State(*this).bRefreshed = true;
    for (FieldGCS& g : list) {
        if (g.nColumn == k) {
            g.Info = Info;
            return true;
        }
    }
    list.push_back(FieldGCS{k, Info});
    return true;
}

bool CDataFile::GetFieldGCSInfo(char* pszName, _FieldGCSInfo& Info) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    std::memset(&Info, 0, sizeof Info);  // a field without one has an empty record
    for (const FieldGCS& g : State(*this).GCS)
        if (g.nColumn == k) Info = g.Info;
    return true;
}

int CDataFile::SetGDBField(char* pszNames) {
    _DataFileState& st = State(*this);
    if (IsBlank(pszNames)) {
        st.bGDBFieldSet = false;
        st.GDBFields.clear();
        return LiveFieldCount(*this);
    }
    std::vector<int> columns;
    for (const FilterItem& it : ParseFilter(pszNames)) {
        const int k = ColumnByName(*this, it.sText.c_str());
        if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
        bool bListed = false;
        for (int c : columns) bListed = bListed || c == k;
        if (!bListed) columns.push_back(k);
    }
    st.bGDBFieldSet = true;
    st.GDBFields = columns;
    return static_cast<int>(columns.size());
}

int CDataFile::GetGDBField(_FieldAttribute* pAttr, int nMax) {
    if (nMax < 0 || (nMax > 0 && !pAttr)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    const _DataFileState& st = State(*this);
    if (!st.bGDBFieldSet) return GetFieldAttributeList(pAttr, nMax);
    int n = 0;
    for (int k : st.GDBFields)
        if (n < nMax && IsLiveColumn(*this, k)) pAttr[n++] = m_pFieldAttr[k];
    return n;
}

int CDataFile::GetGDBTimeField(_FieldAttribute& Attr) {
    const int k = ColumnByClass(*this, FIELD_CLASS_TIME);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    Attr = m_pFieldAttr[k];
    return 1;
}

int CDataFile::GetGDBLatLongField(_FieldAttribute& Lat, _FieldAttribute& Lon) {
    const int nLat = ColumnByClass(*this, FIELD_CLASS_LAT);
    const int nLon = ColumnByClass(*this, FIELD_CLASS_LON);
    if (nLat < 0 || nLon < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    Lat = m_pFieldAttr[nLat];
    Lon = m_pFieldAttr[nLon];
    return 1;
}

int CDataFile::GetGDBXYField(_FieldAttribute& X, _FieldAttribute& Y) {
    const int nX = ColumnByClass(*this, FIELD_CLASS_X);
    const int nY = ColumnByClass(*this, FIELD_CLASS_Y);
    if (nX < 0 || nY < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    X = m_pFieldAttr[nX];
    Y = m_pFieldAttr[nY];
    return 1;
}

// ---- Flights by number ----

int CDataFile::AddFlight(_FlightIndex&) { return Refuse(ZQERR_NOT_SUPPORTED, 0); }

int CDataFile::DeleteFlight(int nFlightNo) {
    const int i = FlightByNo(*this, nFlightNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    RemoveFlight(*this, i);
    return 1;
}

int CDataFile::GetFlightList(_FlightIndex* pFlights, int nMax) {
    if (nMax < 0 || (nMax > 0 && !pFlights)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    int n = 0;
    for (int i = 0; i < m_nFlights && n < nMax; ++i)
        if (m_ppFlightIndex[i]) pFlights[n++] = *m_ppFlightIndex[i];
    return n;
}

int CDataFile::GetActiveFlightList(_FlightIndex* pFlights, int nMax) {
    if (nMax < 0 || (nMax > 0 && !pFlights)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    int n = 0;
    for (int i = 0; i < m_nFlights && n < nMax; ++i)
        if (m_ppFlightIndex[i] && FlightHasActiveLine(*this, m_ppFlightIndex[i]->nFlightNo))
            pFlights[n++] = *m_ppFlightIndex[i];
    return n;
}

bool CDataFile::GetFlightInd(int nFlightNo, _FlightIndex& Flight) {
    const int i = FlightByNo(*this, nFlightNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    Flight = *m_ppFlightIndex[i];
    return true;
}

bool CDataFile::RenameFlight(int nOldNo, int nNewNo) {
    const int i = FlightByNo(*this, nOldNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (nNewNo == nOldNo) return true;
    if (FlightByNo(*this, nNewNo) >= 0) return Refuse(ZQERR_BAD_ARGUMENT, false);
    m_ppFlightIndex[i]->nFlightNo = nNewNo;
    if (FlightExtra* p = FindExtra(*this, nOldNo)) p->nFlightNo = nNewNo;
    for (int j = 0; j < m_nLines; ++j) {
        if (m_ppLineIndex[j] && m_ppLineIndex[j]->nFlightNo == nOldNo) {
            m_ppLineIndex[j]->nFlightNo = nNewNo;
            MarkRefreshed(*this, m_ppLineIndex[j]);
        }
    }
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::NewFlyingDate(int nFlightNo, int nDate) {
    const int i = FlightByNo(*this, nFlightNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!PlausibleDate(nDate)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    m_ppFlightIndex[i]->nDate = nDate;
    State(*this).bRefreshed = true;
    return true;
}

int CDataFile::GetNumberOfFlights() { return m_nFlights; }

// ---- Lines by number ----

bool CDataFile::RLineInd(long long nLineNo, _LineIndex& Line) {
    const int i = LineByNo(*this, nLineNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    Line = *m_ppLineIndex[i];
    return true;
}

int CDataFile::ReadAllLineInd(long long nPosition, _LineIndex& Line) {
    if (nPosition < 0 || nPosition >= m_nLines || !m_ppLineIndex[nPosition]) return Refuse(ZQERR_NOT_FOUND, 0);
    Line = *m_ppLineIndex[nPosition];
    return 1;
}

bool CDataFile::WLineInd(long long nLineNo, _LineIndex& Line, int /*nMode*/) {
    const int i = LineByNo(*this, nLineNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!Terminated(Line.szLineName, sizeof Line.szLineName) || !Terminated(Line.szLineType, sizeof Line.szLineType) ||
        !Terminated(Line.szArea, sizeof Line.szArea))
        return Refuse(ZQERR_BAD_ARGUMENT, false);
    if (Line.szLineName[0] && LineNameTaken(*this, Line.szLineName, i)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    _LineIndex& l = *m_ppLineIndex[i];
    StoreText(l.szLineName, Line.szLineName);
    StoreText(l.szLineType, Line.szLineType);
    StoreText(l.szArea, Line.szArea);
    l.nGroup = Line.nGroup;
    l.nHalted = Line.nHalted ? 1 : 0;
    MarkRefreshed(*this, &l);
    return true;
}

bool CDataFile::HaltLine(long long nLineNo) {
    const int i = LineByNo(*this, nLineNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    SetHalted(*this, *m_ppLineIndex[i], true);
    return true;
}

int CDataFile::ActivateLine(long long nLineNo) {
    const int i = LineByNo(*this, nLineNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    SetHalted(*this, *m_ppLineIndex[i], false);
    return 1;
}

int CDataFile::RenameLine(long long nOldNo, long long nNewNo) {
    const int i = LineByNo(*this, nOldNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    if (nNewNo == nOldNo) return 1;
    if (LineByNo(*this, nNewNo) >= 0) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    // A line without a name of its own is named by its number: the new number
    // must not be the name of another line.
    if (!m_ppLineIndex[i]->szLineName[0]) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "%lld", nNewNo);
        if (LineNameTaken(*this, szName, i)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    }
    m_ppLineIndex[i]->nLineNo = nNewNo;
    MarkRefreshed(*this, m_ppLineIndex[i]);
    return 1;
}

bool CDataFile::DeleteLine(long long nLineNo) {
    const int i = LineByNo(*this, nLineNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    RemoveLine(*this, i);
    return true;
}

int CDataFile::DeleteAllLineOfFlight(int nFlightNo) {
    if (FlightByNo(*this, nFlightNo) < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    return RemoveLinesOfFlight(*this, nFlightNo);
}

int CDataFile::GetNumberOfLines(int& nLines) {
    nLines = m_nLines;
    return ActiveLineCount(*this);
}

// ---- Flights by name ----

int CDataFile::AddFlight2(_FlightIndex2&) { return Refuse(ZQERR_NOT_SUPPORTED, 0); }

int CDataFile::DeleteFlight2(char* pszFlight) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    RemoveFlight(*this, i);
    return 1;
}

int CDataFile::GetFlightList2(_FlightIndex2* pFlights, int nMax) {
    if (nMax < 0 || (nMax > 0 && !pFlights)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    int n = 0;
    for (int i = 0; i < m_nFlights && n < nMax; ++i)
        if (m_ppFlightIndex[i]) FillFlight2(*this, *m_ppFlightIndex[i], pFlights[n++]);
    return n;
}

int CDataFile::GetActiveFlightList2(_FlightIndex2* pFlights, int nMax) {
    if (nMax < 0 || (nMax > 0 && !pFlights)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    int n = 0;
    for (int i = 0; i < m_nFlights && n < nMax; ++i)
        if (m_ppFlightIndex[i] && FlightHasActiveLine(*this, m_ppFlightIndex[i]->nFlightNo))
            FillFlight2(*this, *m_ppFlightIndex[i], pFlights[n++]);
    return n;
}

bool CDataFile::GetFlightInd2(char* pszFlight, _FlightIndex2& Flight) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    FillFlight2(*this, *m_ppFlightIndex[i], Flight);
    return true;
}

bool CDataFile::RenameFlight2(char* pszOld, char* pszNew) {
    const int i = FlightByName(*this, pszOld);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (IsBlank(pszNew) || !Fits(pszNew, sizeof(FlightExtra::szName))) return Refuse(ZQERR_BAD_ARGUMENT, false);
    const int nOther = FlightByName(*this, pszNew);
    if (nOther >= 0 && nOther != i) return Refuse(ZQERR_BAD_ARGUMENT, false);
    StoreText(Extra(*this, m_ppFlightIndex[i]->nFlightNo).szName, pszNew);
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::NewFlyingDate2(char* pszFlight, int nDate) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    return NewFlyingDate(m_ppFlightIndex[i]->nFlightNo, nDate);
}

bool CDataFile::RenameFlightType2(char* pszFlight, char* pszType) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!Fits(pszType, sizeof(FlightExtra::szType))) return Refuse(ZQERR_BAD_ARGUMENT, false);
    StoreText(Extra(*this, m_ppFlightIndex[i]->nFlightNo).szType, pszType);
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::RenameArea2(char* pszFlight, char* pszArea) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!Fits(pszArea, sizeof(FlightExtra::szArea))) return Refuse(ZQERR_BAD_ARGUMENT, false);
    StoreText(Extra(*this, m_ppFlightIndex[i]->nFlightNo).szArea, pszArea);
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::UseLineFilter(bool bUse) {
    State(*this).bUseFilter = bUse;
    ApplyFilters(*this);
    return true;
}

// ---- Lines by name ----

int CDataFile::RLineInd2(char* pszLine, _LineIndex2& Line) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    FillLine2(*this, *m_ppLineIndex[i], Line);
    return 1;
}

int CDataFile::ReadAllLineInd2(char* pszLine, _LineIndex2& Line) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    FillLine2(*this, *m_ppLineIndex[i], Line);
    return i + 1;
}

bool CDataFile::WLineInd2(char* pszLine, _LineIndex2& Line, int /*nMode*/) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!Terminated(Line.szLineName, sizeof Line.szLineName) || !Terminated(Line.szLineType, sizeof Line.szLineType) ||
        !Terminated(Line.szArea, sizeof Line.szArea))
        return Refuse(ZQERR_BAD_ARGUMENT, false);
    if (Line.szLineName[0] && LineNameTaken(*this, Line.szLineName, i)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    _LineIndex& l = *m_ppLineIndex[i];
    // An empty name leaves the line its own.
    if (Line.szLineName[0]) StoreText(l.szLineName, Line.szLineName);
    StoreText(l.szLineType, Line.szLineType);
    StoreText(l.szArea, Line.szArea);
    l.nGroup = Line.nGroup;
    l.nHalted = Line.nActive ? 0 : 1;
    MarkRefreshed(*this, &l);
    return true;
}

bool CDataFile::HaltLine2(char* pszLine) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    SetHalted(*this, *m_ppLineIndex[i], true);
    return true;
}

int CDataFile::ActivateLine2(char* pszLine) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    SetHalted(*this, *m_ppLineIndex[i], false);
    return 1;
}

bool CDataFile::HaltGroup2(int nGroup) {
    bool bAny = false;
    for (int i = 0; i < m_nLines; ++i) {
        if (m_ppLineIndex[i] && m_ppLineIndex[i]->nGroup == nGroup) {
            SetHalted(*this, *m_ppLineIndex[i], true);
            bAny = true;
        }
    }
    return bAny ? true : Refuse(ZQERR_NOT_FOUND, false);
}

bool CDataFile::ActivateGroup2(int nGroup) {
    bool bAny = false;
    for (int i = 0; i < m_nLines; ++i) {
        if (m_ppLineIndex[i] && m_ppLineIndex[i]->nGroup == nGroup) {
            SetHalted(*this, *m_ppLineIndex[i], false);
            bAny = true;
        }
    }
    return bAny ? true : Refuse(ZQERR_NOT_FOUND, false);
}

int CDataFile::RenameLine2(char* pszOld, char* pszNew) {
    const int i = LineByName(*this, pszOld);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    if (IsBlank(pszNew) || !Fits(pszNew, sizeof m_ppLineIndex[i]->szLineName) || LineNameTaken(*this, pszNew, i))
        return Refuse(ZQERR_BAD_ARGUMENT, 0);
    StoreText(m_ppLineIndex[i]->szLineName, pszNew);
    MarkRefreshed(*this, m_ppLineIndex[i]);
    return 1;
}

bool CDataFile::DeleteLine2(char* pszLine) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    RemoveLine(*this, i);
    return true;
}

int CDataFile::DeleteAllLineOfFlight2(char* pszFlight) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    return RemoveLinesOfFlight(*this, m_ppFlightIndex[i]->nFlightNo);
}

bool CDataFile::RenameLineType2(char* pszLine, char* pszType) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!Fits(pszType, sizeof m_ppLineIndex[i]->szLineType)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    StoreText(m_ppLineIndex[i]->szLineType, pszType);
    MarkRefreshed(*this, m_ppLineIndex[i]);
    return true;
}

// ---- Field values ----

bool CDataFile::CleanField(char*) { return Refuse(ZQERR_NOT_SUPPORTED, false); }
bool CDataFile::CopyField(char*, char*) { return Refuse(ZQERR_NOT_SUPPORTED, false); }

bool CDataFile::RField(_FieldAttribute& Attr, int nFirstScan, int nScans, int nBufBytes, void* pBuf) {
    if (!Terminated(Attr.szName, sizeof Attr.szName) || nScans < 0) return Refuse(ZQERR_BAD_ARGUMENT, false);
    const int k = ColumnByName(*this, Attr.szName);
    if (k < 0 || !ScanRangeValid(*this, nFirstScan, nScans)) return Refuse(ZQERR_NOT_FOUND, false);
    long long nStride = 0;
    const char* pColumn = Column(*this, k, nStride);
    if (!pColumn) return Refuse(ZQERR_NOT_FOUND, false);
    const long long nBytes = nStride * nScans;
    if (nBufBytes < 0 || nBytes > nBufBytes || (nBytes > 0 && !pBuf)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    if (nBytes > 0) std::memcpy(pBuf, pColumn + nStride * nFirstScan, static_cast<std::size_t>(nBytes));
    return true;
}

bool CDataFile::WField(_FieldAttribute&, int, int, int, const void*) { return Refuse(ZQERR_NOT_SUPPORTED, false); }

bool CDataFile::RFieldEx(_FieldAttribute& Attr, int nFirstScan, int nScans, int nBufValues, double* pBuf) {
    if (!Terminated(Attr.szName, sizeof Attr.szName) || nScans < 0) return Refuse(ZQERR_BAD_ARGUMENT, false);
    const int k = ColumnByName(*this, Attr.szName);
    if (k < 0 || !ScanRangeValid(*this, nFirstScan, nScans)) return Refuse(ZQERR_NOT_FOUND, false);
    long long nStride = 0;
    const char* pColumn = Column(*this, k, nStride);
    if (!pColumn) return Refuse(ZQERR_NOT_FOUND, false);
    const _FieldAttribute& a = m_pFieldAttr[k];
    const long long nPerScan = ValuesPerScan(a);
    const long long nValues = nPerScan * nScans;
    if (nBufValues < 0 || nValues > nBufValues || (nValues > 0 && !pBuf)) return Refuse(ZQERR_BAD_ARGUMENT, false);

    const int nWidth = StorageTypeSize(a.nDataType);
    if (nWidth == 0) return Refuse(ZQERR_NOT_SUPPORTED, false);
    const unsigned char* pScan = reinterpret_cast<const unsigned char*>(pColumn) + nStride * nFirstScan;
    if (a.nValues <= 1) {
        // One value of the storage type per range, as the open converted it.
        if (nPerScan * nWidth != nStride) return Refuse(ZQERR_NOT_SUPPORTED, false);
        for (long long s = 0; s < nScans; ++s, pScan += nStride)
            for (long long v = 0; v < nPerScan; ++v) *pBuf++ = StoredValue(pScan + v * nWidth, a.nDataType, true);
        return true;
    }
    // Ranges kept as the record has them: every whole value of the raw type
    // in each range, in file byte order and not yet scaled or converted;
    // bytes behind a range's last whole value give none. The ranges must
    // give exactly the values per scan the field states, so that no value
    // of one scan is ever taken from another.
    std::vector<long long> lengths;
    if (!RawRangeLengths(*this, k, nStride, lengths)) return Refuse(ZQERR_NOT_SUPPORTED, false);
    long long nCounted = 0;
    for (long long n : lengths) nCounted += n / nWidth;
    if (nCounted != nPerScan) return Refuse(ZQERR_NOT_SUPPORTED, false);
    const bool bReverse = nWidth > 1 && ZQ_IsBigEndian(a.szByteOrder);
    for (long long s = 0; s < nScans; ++s, pScan += nStride) {
        const unsigned char* pRange = pScan;
        for (long long n : lengths) {
            for (long long v = 0; v < n / nWidth; ++v) {
                unsigned char bytes[8];
                std::memcpy(bytes, pRange + v * nWidth, static_cast<std::size_t>(nWidth));
                if (bReverse)
                    for (int b = 0; b < nWidth / 2; ++b) std::swap(bytes[b], bytes[nWidth - 1 - b]);
                double dValue = StoredValue(bytes, a.nDataType, false) * a.dFactor;
                if (a.nConvert == CONVERT_DEGREE_MINUTE) dValue = DMToDegree(dValue);
                else if (a.nConvert == CONVERT_HMS) dValue = HMSToHour(dValue);
                *pBuf++ = dValue;
            }
            pRange += n;
        }
    }
    return true;
}

bool CDataFile::WFieldEx(_FieldAttribute&, int, int, int, double*) { return Refuse(ZQERR_NOT_SUPPORTED, false); }

// ---- Scans ----

int CDataFile::SetScanBuffer(int nScans) {
    if (nScans < 1) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    const long long nLength = ScanLength(*this);
    _DataFileState& st = State(*this);
    ZQ_Free(st.pScanBuffer);
    st.pScanBuffer = nullptr;
    st.nBufferScans = 0;
    if (nLength > 0 && nScans > (INT32_MAX / nLength)) return Refuse(ZQERR_NO_MEMORY, 0);
    st.pScanBuffer = static_cast<unsigned char*>(ZQ_Malloc(static_cast<std::size_t>(nLength * nScans)));
    if (!st.pScanBuffer) return Refuse(ZQERR_NO_MEMORY, 0);
    st.nBufferScans = nScans;
    return nScans;
}

int CDataFile::FreeScanBuffer() {
    _DataFileState& st = State(*this);
    if (!st.pScanBuffer) return Refuse(ZQERR_NOT_FOUND, 0);
    ZQ_Free(st.pScanBuffer);
    st.pScanBuffer = nullptr;
    st.nBufferScans = 0;
    return 1;
}

namespace {
// One scan, every field not deleted in field order, storage bytes. False
// when a field's column is missing from the store.
bool CopyScan(CDataFile& File, int nScan, unsigned char* pOut) {
    for (int k = 0; k < File.m_nFields; ++k) {
        if (!IsLiveColumn(File, k)) continue;
        long long nStride = 0;
        const char* pColumn = Column(File, k, nStride);
        if (!pColumn || nStride != BytesPerScan(File.m_pFieldAttr[k])) return false;
        std::memcpy(pOut, pColumn + nStride * nScan, static_cast<std::size_t>(nStride));
        pOut += nStride;
    }
    return true;
}
}  // namespace

int CDataFile::RScan(int nScan, void* pBuf) {
    if (nScan < 0 || nScan >= m_nScans) return Refuse(ZQERR_NOT_FOUND, 0);
    if (!pBuf) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    if (!CopyScan(*this, nScan, static_cast<unsigned char*>(pBuf))) return Refuse(ZQERR_NOT_FOUND, 0);
    return 1;
}

int CDataFile::WScan(int, void*) { return Refuse(ZQERR_NOT_SUPPORTED, 0); }

int CDataFile::RScanA(int nScan, void* pBuf) {
    _DataFileState& st = State(*this);
    if (!st.pScanBuffer) return Refuse(ZQERR_NOT_FOUND, 0);
    if (nScan < 0 || nScan >= m_nScans) return Refuse(ZQERR_NOT_FOUND, 0);
    if (!pBuf) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    const long long nLength = ScanLength(*this);
    const int nCount = m_nScans - nScan < st.nBufferScans ? m_nScans - nScan : st.nBufferScans;
    for (int s = 0; s < nCount; ++s)
        if (!CopyScan(*this, nScan + s, st.pScanBuffer + nLength * s)) return Refuse(ZQERR_NOT_FOUND, 0);
    std::memcpy(pBuf, st.pScanBuffer, static_cast<std::size_t>(nLength * nCount));
    return nCount;
}

int CDataFile::WScanA(int, void*) { return Refuse(ZQERR_NOT_SUPPORTED, 0); }

int CDataFile::GetScanLength() { return ClampToInt(ScanLength(*this)); }

// ---- Links, records, refresh marks, saving ----

bool CDataFile::CreateGDBLink(_SDataRecord&) { return Refuse(ZQERR_NOT_SUPPORTED, false); }
bool CDataFile::DeleteGDBLink() { return Refuse(ZQERR_NOT_SUPPORTED, false); }
bool CDataFile::WRecordToGDB(int, char*, int) { return Refuse(ZQERR_NOT_SUPPORTED, false); }

bool CDataFile::ResetRefreshedSign() {
    for (int i = 0; i < m_nLines; ++i)
        if (m_ppLineIndex[i]) m_ppLineIndex[i]->nRefreshed = 0;
    State(*this).bRefreshed = false;
    return true;
}

bool CDataFile::BeRefreshed() { return State(*this).bRefreshed; }

bool CDataFile::IsFreshLine(long long nLineNo) {
    const int i = LineByNo(*this, nLineNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    return m_ppLineIndex[i]->nRefreshed != 0;
}

bool CDataFile::IsFreshLine2(char* pszLine) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    return m_ppLineIndex[i]->nRefreshed != 0;
}

bool CDataFile::SaveProfileFormat(char*) { return Refuse(ZQERR_NOT_SUPPORTED, false); }
