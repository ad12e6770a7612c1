// Internal to the database operations of CDataFile (host/datafile_*.cpp):
// the framework state behind them, the helpers they share and where each
// group of operations lies:
//   datafile_ops.cpp      the state, gap flags, database attributes, links,
//                         refresh marks and saving
//   datafile_fields.cpp   fields: numbers, names, attributes, display
//   datafile_lines.cpp    flights and lines, by number and by name
//   datafile_filters.cpp  the line filters
//   datafile_values.cpp   field values and scans
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/merovan.h"
#include "host/value_transform.h"
#include "host/quelm.h"
#include "host/zqbase.h"
#include "host/datafile_state.h"

namespace datafile_ops {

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

}  // namespace datafile_ops

struct _DataFileState {
    std::string sSurveyInfo;
    bool bMessages = false;
    bool bUseFilter = true;
    bool bFilterOn[datafile_ops::FILTER_KINDS] = {false, false, false, false};
    std::string sFilter[datafile_ops::FILTER_KINDS];
    std::vector<datafile_ops::FilterItem> Filter[datafile_ops::FILTER_KINDS];
    std::vector<char> Deleted;                // per column: 1 once DelFieldAttribute removed it
    std::vector<datafile_ops::FieldGCS> GCS;  // per column, where set
    bool bGDBFieldSet = false;                // SetGDBField chose fields
    std::vector<int> GDBFields;               // their columns, in the order given
    std::vector<datafile_ops::FlightExtra> Flights;
    unsigned char* pScanBuffer = nullptr;
    int nBufferScans = 0;
    bool bRefreshed = false;
    // Recorded-scan flags: one bit per scan, set for a scan that stands for a
    // skipped fiducial; null while no gap was marked.
    unsigned char* pGapBits = nullptr;
    int nGapBitScans = 0;
    // Line numbers as recorded, one per line of the open's list, kept when
    // the open renumbered repeats; empty otherwise.
    std::vector<long long> RecordedLineNumbers;
    // Halted lines of the line list, kept by every operation that halts,
    // activates or deletes a line; -1 while unknown (counted when first
    // asked for).
    int nHaltedLines = -1;
};

namespace datafile_ops {

// ---- Small helpers ----

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline bool IsBlank(const char* psz) {
    if (!psz) return true;
    for (; *psz; ++psz)
        if (!IsSpace(*psz)) return false;
    return true;
}

// Copies a text into the host's buffer of nSize bytes; refuses a null buffer
// and a text that does not fit with its string end (never truncates).
inline bool PutText(char* pszOut, int nSize, const char* pszText) {
    if (!pszOut || nSize <= 0) return Refuse(ZQERR_BAD_ARGUMENT, false);
    std::size_t n = std::strlen(pszText);
    if (n >= static_cast<std::size_t>(nSize)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    std::memcpy(pszOut, pszText, n + 1);
    return true;
}

// True when the text fits a record member of nSize bytes with its string end.
inline bool Fits(const char* pszText, std::size_t nSize) { return pszText && std::strlen(pszText) < nSize; }

// A text member of a record that the host filled: it must end within it.
inline bool Terminated(const char* pText, std::size_t nSize) { return std::memchr(pText, '\0', nSize) != nullptr; }

// Bounded copy into a record member; the callers have checked that the text
// fits, the bound only guards a source member that lacks its string end.
template <std::size_t N>
void StoreText(char (&szDst)[N], const char* pszText) {
    ZQ_CopyText(szDst, N, pszText);
}

inline _DataFileState& State(CDataFile& File) {
    if (!File.m_pState) File.m_pState = CreateDataFileState();
    return *File.m_pState;
}

// Helpers that more than one group takes, each defined in the file of its
// group; the others stay in their file.

// ---- Fields (datafile_fields.cpp) ----
bool IsLiveColumn(CDataFile& File, int k);
int LiveFieldCount(CDataFile& File);
int ColumnByName(CDataFile& File, const char* pszName);
// A show format of a field: a width above 0 and fewer decimals than that.
bool ShowFormatValid(short nWidth, short nDecimals);

// ---- Field values and scans (datafile_values.cpp) ----
long long ScanLength(CDataFile& File);
int ClampToInt(long long n);

// ---- Flights and lines (datafile_lines.cpp) ----
void LineName(const _LineIndex& Line, char (&szName)[32]);
int LineByNo(CDataFile& File, long long nLineNo);
int LineByName(CDataFile& File, const char* pszName, int nExcept = -1);
void SetHalted(CDataFile& File, _LineIndex& Line, bool bHalted);
int ActiveLineCount(CDataFile& File);

// ---- Filters (datafile_filters.cpp) ----
std::vector<FilterItem> ParseFilter(const char* pszText);
void ApplyFilters(CDataFile& File);

}  // namespace datafile_ops
