// Profile framework as the driver sees it: the database records, the abstract
// interface CMerovan, the implementation CDataFile from which a format reader
// derives, the registry of open databases and the field-name alias table.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

// Storage type codes of field values (SetDataToBuffer, _FieldAttribute),
// from the table in host/storage_types.def.
enum : short {
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) Enum = Code,
#include "host/storage_types.def"
};

// Bytes one value of a storage type takes; 0 for an unknown code.
int StorageTypeSize(short nDataType);
// Name of a storage type ("int16", "double", ...); null for an unknown code.
const char* StorageTypeName(short nDataType);
// The first storage type, in table order, that holds every value of both
// types exactly (int16 and uint16 give int32, int32 and float give double);
// 0 when either code is unknown.
short StorageTypeHolding(short nTypeA, short nTypeB);
// Storage type that holds the value nWidth bytes of a type text give as one
// value: a signed integer of their width (up to 32 bits; wider ranges keep
// 32 bits and give the no-data value beyond them), an unsigned one, packed
// decimal digits (up to 8 digits in 32 bits, more in a double), a float or a
// double. 0 for a type text the conversions do not know. The scan format
// table and the field attributes both take a value's storage type from here.
short StorageTypeOfValue(const char* pszType, long long nWidth);

// Field classes reported in _FieldAttribute::nClass (GetFieldNameByClass).
enum : short {
    FIELD_CLASS_NONE = 0,
    FIELD_CLASS_TIME = 1,
    FIELD_CLASS_LAT = 2,
    FIELD_CLASS_LON = 3,
    FIELD_CLASS_X = 4,
    FIELD_CLASS_Y = 5,
};

// Conversion classes of a field's values (_ScanFormat::nConvert,
// _FieldAttribute::nConvert), applied after the scale factor.
enum : short {
    CONVERT_NONE = 0,
    CONVERT_DEGREE_MINUTE = 2,  // dddmm.mmm to degrees (DMToDegree)
    CONVERT_HMS = 3,            // hhmmss.ss to hours (HMSToHour)
};
// True for the classes that change a value; any other code leaves it as it is.
inline bool ConvertsValues(short nConvert) { return nConvert == CONVERT_DEGREE_MINUTE || nConvert == CONVERT_HMS; }

// A name holding the word " LAT" or " LON", blank included, names a
// degree-minute field (CONVERT_DEGREE_MINUTE) of that class, a latitude when
// it holds " LAT" ("PLAT LON" is a longitude). FIELD_CLASS_NONE when it holds
// neither.
inline short DegreeMinuteClass(const char* pszName) {
    if (std::strstr(pszName, " LAT")) return FIELD_CLASS_LAT;
    if (std::strstr(pszName, " LON")) return FIELD_CLASS_LON;
    return FIELD_CLASS_NONE;
}

// One field format entry of a record layout. The scan format table and the
// line-head table are arrays of it. pStart/pEnd are 0-based, inclusive byte
// offsets into the record, one per range; the entry owns both arrays. The
// record keeps its published size (host/record_layout.def); what the
// framework knows of an entry beyond it stands in _ScanFormatExtra.
struct _ScanFormat {
    char szName[32];
    char szType[16];       // "CHAR", "ASCII", "BCD", "INT", "UINT" or "IEEE"
    char szByteOrder[16];  // "Big-Endian" or "Little-Endian"
    short nDataType;       // storage type code implied by the raw type
    short nConvert;        // CONVERT_*
    short nBytes;          // bytes of one value in the record
    short nSegments;       // byte ranges in use
    short nValues;         // values in one byte range
    int* pStart;
    int* pEnd;
    int nBase;  // 10 or 16
    double dFactor;
    double dOffset;
};

// What the framework keeps of scan format entry k beside the table
// (CDataFile::m_pScanFormatExtra, one per entry of pScanFormatTab).
struct _ScanFormatExtra {
    // Unit of the field's values once scaled and converted ("nT", "h",
    // "deg"); empty when the header tells none.
    char szUnit[16];
    // With exact factors, the power of ten dFactor is a whole number over
    // (0.001 is 1 over 1000): a value is scaled as value x (dFactor x
    // dDivisor) / dDivisor, which gives the double nearest the recorded
    // decimal. 1 (or 0) when values are simply multiplied by dFactor.
    double dDivisor;
};

// File description block of a CDataFile. Members and their order are fixed.
struct _SDataFile {
    char szFormat[64];
    int nFileKind;
    int nHeadLength;
    char szLineHead[2][256];
    short nLineHeadLen[2];
    int nLineHeadLength;
    int nLineHeadFields;
    _ScanFormat* pLineHeadTab;  // LINE, FIDUCIAL, DATE; empty name = absent
    char szRecordHead[256];
    char szRecordTail[256];
    short nRecordHeadLen;
    short nRecordTailLen;
    int nRecordLength;
    int nScanFields;
    _ScanFormat* pScanFormatTab;
};

// Line record exchanged with the host by the line operations (160 bytes).
struct _LineIndex {
    long long nLineNo;
    int nFlightNo;
    int nStartFid;
    int nEndFid;
    int nLineFlag;
    // framework members (96 bytes)
    char szLineName[32];  // name of the line for the name-keyed operations
    char szLineType[16];
    char szArea[16];
    int nGroup;
    int nHalted;  // 1 while the line is halted
    int nRefreshed;
    int nReserved[5];
    int nStartScan;
    int nEndScan;
    long long nFilePos;
    int nDataBytes;
    int nDataFlag;
    int nRawStartFid;
    int nRawEndFid;
    int nRawStartScan;
    int nRawEndScan;

    // Line records are allocated by the framework from blocks of the
    // system's pages, many records a block: a file of a million one-record
    // lines costs a few hundred block allocations, not a million heap
    // blocks. new and delete of a single record go through these; a block
    // is given back once its last record is deleted.
    static void* operator new(std::size_t nBytes);
    static void* operator new(std::size_t nBytes, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;
};

// Line records that one thread makes one after another (a worker of the
// open): slots taken from the framework's blocks a run at a time, so that
// the thread makes its records without taking the blocks' lock for each and
// is the first to touch their pages. A record of a run is deleted as any
// other, on any thread; End (or the destructor) gives the slots the run did
// not use back. One run serves one thread at a time.
class _LineRun {
public:
    _LineRun() = default;
    _LineRun(const _LineRun&) = delete;
    _LineRun& operator=(const _LineRun&) = delete;
    ~_LineRun() { End(); }
    // A new record, all zero; null when no memory can be had.
    _LineIndex* New() noexcept;
    void End() noexcept;

private:
    bool Refill() noexcept;
    char* m_pNext = nullptr;  // the next free slot of the run
    char* m_pEnd = nullptr;   // behind the run's last slot
    void* m_pBlock = nullptr;
    std::size_t m_nMade = 0;  // records made: the next run is as long, within bounds
};

// Deletes every line record of a list (each made by new or a _LineRun) and
// frees the list (a block of ZQ_Malloc); afterwards the list is null and its
// count 0. What the general ZQ_ReleaseRecords of the base services does, the
// records' blocks found and counted down a run of records at a time. The
// pages of the blocks it empties go back on up to nThreads threads (0: the
// open's setting, GDB_OpenThreads).
void ZQ_ReleaseRecords(_LineIndex**& ppList, int& nCount, int nThreads = 0);

// Flight record (16 bytes).
struct _FlightIndex {
    int nFlightNo;
    int nDate;  // yyyymmdd
    int nStartFid;
    int nEndFid;
};

// Name-keyed flight record of the "2" family of operations.
struct _FlightIndex2 {
    char szFlightName[32];
    char szFlightType[16];
    char szArea[16];
    int nDate;
    int nStartFid;
    int nEndFid;
    int nActive;
};

// Name-keyed line record of the "2" family of operations.
struct _LineIndex2 {
    char szLineName[32];
    char szFlightName[32];
    char szLineType[16];
    char szArea[16];
    int nGroup;
    int nStartFid;
    int nEndFid;
    int nStartScan;
    int nEndScan;
    int nActive;
};

// Field attribute record: one per field, record i for scan format entry i.
// The product of the three size factors is the bytes one scan of the field
// takes in the scan buffer and in its column.
enum { FIELD_MAX_RANGES = 16 };
struct _FieldAttribute {
    short nDataType;
    short nSizeFactor[3];
    char szName[32];
    char szComment[64];
    char szType[16];  // conversion type text of the raw values
    char szByteOrder[16];
    short nRawDataType;  // storage code the raw type implies
    short nConvert;
    short nValues;    // values per byte range
    short nSegments;  // byte ranges (all of them, also beyond FIELD_MAX_RANGES)
    short nVisible;
    short nShowWidth;
    short nShowDecimals;
    short nClass;  // FIELD_CLASS_*
    int nBase;
    double dFactor;
    int nRangeStart[FIELD_MAX_RANGES];  // 0-based, inclusive
    int nRangeEnd[FIELD_MAX_RANGES];
};

// What the framework keeps of field k beside its record
// (CDataFile::m_pFieldExtra, one per entry of m_pFieldAttr).
struct _FieldExtra {
    int nScanValues;  // values one scan gives RFieldEx (FieldValuesPerScan)
    char szUnit[16];  // unit of the values as RFieldEx gives them; empty when unknown
    double dDivisor;  // power of ten of an exact factor (_ScanFormatExtra::dDivisor), else 1
};

// Options of one open that hosts never give: OpenGDB's mode changes
// nothing, the library's own open with options (api/rdfext.h) sets these
// on the object before the framework's open runs.
enum : int {
    // Scale factors exactly as the header writes them (0.1, 0.001) instead of
    // rounded to single precision.
    OPEN_OPTION_EXACT_FACTORS = 0x1,
    // Only the header: file format, field attributes and the record count,
    // no columns, no lines. Lets a tool show the header of a file whose
    // records are refused.
    OPEN_OPTION_HEADER_ONLY = 0x2,
};

// Field-name alias: a name as the index table gives it and the name to use.
struct _FieldAlias {
    char szRawName[32];
    char szAliasName[32];
    int nReserved;
};

// Creation parameters of NewGDB, passed by value (12 bytes).
struct _GDB_CreateParam {
    int nFields;
    int nScans;
    int nFlags;
};

// What GetGDBAttribute tells about an opened database.
struct _GDB_Attribute {
    char szFormat[64];
    char szFileName[260];
    int nFileKind;
    int nHeadLength;
    int nRecordLength;
    int nFields;
    int nScans;  // scans: the records' span of fiducials, gaps included
    int nLines;
    int nFlights;
    int nScanLength;  // bytes of one scan over all fields
    long long nFileSize;
    long long nLeftoverBytes;  // bytes behind the last whole record
};

struct _FieldGCSInfo {
    char szCoordSystem[64];
    char szDatum[64];
    char szProjection[64];
    char szUnit[16];
};

struct _SDataRecord {
    void* pData;
    int nBytes;
    int nFields;
};

struct _OutProfileForm {
    int nFormat;
    char szFileName[260];
};

class CxString;
struct _DataFileState;

// Abstract interface of a profile database: the 98 database operations.
class CMerovan {
public:
#define MEROVAN_OPERATION(R, N, P, A) virtual R N P = 0;
#include "host/merovan_ops.def"

    // Stores the value at pPos in the given storage type and returns the
    // position just past it. A value the type cannot hold is stored as that
    // type's no-data value (StoreNoData); an unknown code stores nothing.
    static char* SetDataToBuffer(char* pPos, short nDataType, double dValue);

    // Sets the line, group, line-type and area filter texts; null leaves that
    // filter off. Returns the number of active lines afterwards (0 when none
    // or not open).
    int SetLineFilter2(char* pszLine, char* pszGroup, char* pszLineType, char* pszArea);

    void* m_hOwner = nullptr;  // owner for the progress display
    int m_nLineCount = 0;
    char m_szPathName[260] = {0};  // name the database was opened under

protected:
    CMerovan() = default;
    ~CMerovan() = default;
    CMerovan(const CMerovan&) = delete;
    CMerovan& operator=(const CMerovan&) = delete;
};

// Writes the no-data value of a storage type at pPos and returns the position
// just past it: the minimum of a signed integer type, the maximum of an
// unsigned one, NaN for floating types.
char* StoreNoData(char* pPos, short nDataType);

// SetDataToBuffer runs once for every value the decoder stores, so it is
// defined here, where the decoder's loop takes it in.
namespace merovan_store {
template <class T>
inline char* Put(char* pPos, T v) {
    std::memcpy(pPos, &v, sizeof v);
    return pPos + sizeof v;
}

// Stores a value in the C type of a storage type. An integer type rounds to
// the nearest integer and gives its no-data value for NaN, infinities and
// values out of its range; float gives an infinity of the value's sign
// beyond its range.
template <class T>
inline char* StoreAs(char* pPos, double dValue, T noData) {
    if constexpr (std::is_integral_v<T>) {
        constexpr double dMin = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double dMax = static_cast<double>(std::numeric_limits<T>::max());
        if (!(dValue >= dMin - 0.5 && dValue < dMax + 0.5)) return Put<T>(pPos, noData);
        const double dRounded = std::nearbyint(dValue);
        if (dRounded < dMin || dRounded > dMax) return Put<T>(pPos, noData);
        return Put<T>(pPos, static_cast<T>(dRounded));
    } else if constexpr (std::is_same_v<T, float>) {
        float f;
        if (std::isnan(dValue))
            f = noData;
        else if (dValue > static_cast<double>(std::numeric_limits<float>::max()))
            f = INFINITY;
        else if (dValue < -static_cast<double>(std::numeric_limits<float>::max()))
            f = -INFINITY;
        else
            f = static_cast<float>(dValue);
        return Put<float>(pPos, f);
    } else {
        return Put<T>(pPos, static_cast<T>(dValue));
    }
}
}  // namespace merovan_store

inline char* CMerovan::SetDataToBuffer(char* pPos, short nDataType, double dValue) {
    switch (nDataType) {
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum:                                        \
        return merovan_store::StoreAs<CType>(pPos, dValue, static_cast<CType>(NoData));
#include "host/storage_types.def"
        default: return pPos;
    }
}

// The framework's implementation of the database operations. A format reader
// derives from it and supplies the three format hooks.
class CDataFile : public CMerovan {
public:
#define MEROVAN_OPERATION(R, N, P, A) R N P override;
#include "host/merovan_ops.def"

    // Format hooks, called by OpenGDB in this order.
    virtual bool GetFileFormat() = 0;

protected:
    virtual bool GetLineInfo() = 0;

public:
    virtual bool SaveAsProfile(void* hHandle, const char* pszName, int nMode, _FieldAttribute* pAttr,
                               _OutProfileForm& Form) = 0;

    _SDataFile* GetFileStruct() { return &m_FileStruct; }

    // Empties every member (releases nothing).
    void Initialize();
    // Releases everything the object owns: scan format and line-head tables
    // with their range arrays, flight and line lists with their records,
    // field attributes, the column store and the file.
    void ClearMem();

protected:
    CDataFile();
    ~CDataFile();

public:
    void* m_hFile = nullptr;
    long long m_nFilePos = 0;
    _SDataFile m_FileStruct;
    int m_nFields = 0;
    _FieldAttribute* m_pFieldAttr = nullptr;
    int m_nFieldAlias = 0;
    _FieldAlias* m_pFieldAlias = nullptr;
    _LineIndex** m_ppLineIndex = nullptr;
    _FlightIndex** m_ppFlightIndex = nullptr;
    _LineIndex* m_pCurLine = nullptr;
    _FlightIndex* m_pCurFlight = nullptr;
    int m_nLineCapacity = 0;
    int m_nFlightCapacity = 0;
    int m_nLines = 0;
    int m_nFlights = 0;
    int m_nScans = 0;
    int m_nCurScan = 0;
    CxString* m_pColumns = nullptr;

    // Framework state behind the operations (filters, comments, scan buffer).
    _DataFileState* m_pState = nullptr;
    int m_nOpenOptions = 0;  // OPEN_OPTION_* of this open; Initialize clears them
    int m_nOpenThreads = 0;  // workers of this open; 0 takes GDB_OpenThreads()
    // Facts beside the records: one per scan format entry (nScanFields),
    // filled by the format reader with the table, and one per field
    // (m_nFields), filled by the open with the attributes. ClearMem releases
    // both.
    _ScanFormatExtra* m_pScanFormatExtra = nullptr;
    _FieldExtra* m_pFieldExtra = nullptr;
    // Scans that the records span by their fiducials (the last whole
    // record's fiducial - the first's + 1), as the format reader measured
    // them in GetFileFormat; -1 when it did not. OpenGDB sizes m_nScans and
    // the columns from it, or from the whole records when it is -1.
    long long m_nFiducialSpan = -1;
};

// True when RFieldEx gives a field's values as its storage type holds them:
// the open's transform of the field (host/value_transform.h) does nothing, a
// factor of 1 (which divides by nothing) and no conversion. A field kept raw
// is scaled and converted only as RFieldEx reads it, so a client that writes
// its stored type must ask this first.
inline bool FieldValuesAsStored(const _FieldAttribute& a) { return a.dFactor == 1.0 && !ConvertsValues(a.nConvert); }

// Values one scan of field k (its column, an index into m_pFieldAttr) gives:
// every whole value of every byte range, in range order. The open decides it
// once per field; RFieldEx, GetFieldMaxHit and every client (through
// GDB_GetFieldFacts) take it from here. 0 for an unknown column.
inline int FieldValuesPerScan(const CDataFile& File, int k) {
    if (k < 0 || k >= File.m_nFields || !File.m_pFieldExtra) return 0;
    const int n = File.m_pFieldExtra[k].nScanValues;
    return n > 0 ? n : 0;
}

// The largest span of fiducials (scans, gaps included) that an open gives
// nRecords whole records of nRecordLength bytes whose scans take nScanBytes
// column bytes: the records' own scans, and scans of skipped fiducials whose
// columns with their gap flags (a bit a scan) take at most 16 times the
// records' bytes, or 16 MB where that is more. A survey that pauses for
// minutes between its lines stays within it; a fiducial that jumps by
// millions does not, and is refused before anything of its size exists.
long long GDB_SpanAllowance(long long nRecords, long long nRecordLength, long long nScanBytes);
// The column bytes one scan takes over every entry of the scan format
// table, as the open derives the fields (an entry it would refuse counts 0).
long long GDB_ScanBytesOf(const CDataFile& File);

// Column of field number nField, numbered as GetFieldAttribute numbers the
// fields not deleted; -1 when there is none.
int GDB_FieldColumn(CDataFile& File, int nField);

// Registry of open databases. The registry owns a registered object and
// disposes of it with the deleter that came with it.
bool HaveOpenedZQF(const char* pszName);
void InitZQFMSWith(void* hHandle, CMerovan* pObject, void (*pfnDelete)(CMerovan*));
template <class T>
inline void InitZQFMS(void* hHandle, T* pObject) {
    InitZQFMSWith(hHandle, pObject, [](CMerovan* p) { delete static_cast<T*>(p); });
}
CMerovan* GetCurrentZQF(void* hHandle);
// The name the registry keeps a file under, into pszKey of nSize bytes: its
// resolved full path, or the name as given when it cannot be resolved (an
// anonymous file). False, with nothing written, when that name does not fit:
// a name is never cut, so that two names never stand for one file.
bool ZQF_RegistryName(const char* pszName, char* pszKey, int nSize);
bool DeleteZQF(CMerovan* pObject);
// Lets go of the file name of an open database: the database stays open and
// registered under its handle, but its name no longer counts as open, so an
// open of that name (the file replaced on disk) is not refused and the
// name's handle is that newer one's. False for an unknown handle.
bool ZQF_ReleaseName(void* hHandle);
void* GetFileHandle(const char* pszName);
void* SetProfileWinHandle(void* hWnd);
void* GetProfileWinHandle();

// Recorded-scan flags that the organisation keeps in the framework state:
// every scan counts as recorded until GDB_MarkGapScans marks scans
// [nFirstScan, nFirstScan + nScans) as standing for skipped fiducials. The
// flags take one bit a scan, allocated at the first gap; false when they
// cannot be allocated or the range is not within m_nScans.
// GDB_ClearGapScans makes every scan recorded again.
bool GDB_MarkGapScans(CDataFile& File, int nFirstScan, int nScans);
void GDB_ClearGapScans(CDataFile& File);

// Releases a scan format table of nEntries entries and their start and end
// tables, as the reader builds them, and nulls the pointer: the close's
// release and the reader's own on a failed build.
void GDB_ReleaseFormatTable(_ScanFormat*& pTab, int nEntries);

// Marks, for scans [nFirstScan, nFirstScan + nScans) of an open database,
// 1 where a record was recorded and 0 where the scan stands for a skipped
// fiducial. Returns the number of flags written, 0 for an unknown handle or
// a range outside the scans.
extern "C" int GDB_GetRecordedScans(void* hHandle, int nFirstScan, int nScans, unsigned char* pFlags);

// Keeps the line numbers of the line list as the records give them, before
// the organisation renumbers repeated ones: the kept numbers, one a line in
// list order, or null when there is no memory for them (the open goes on
// without them).
const long long* GDB_KeepRecordedLineNumbers(CDataFile& File);
// Tells the framework that no line of the list the organisation has just
// built is halted (the records it makes are active), so that the count of
// active lines is known without reading every record.
void GDB_NoteLinesActive(CDataFile& File);
// The numbers the records gave lines [nFirstLine, nFirstLine + nLines) of an
// open database, in list order, before repeats were renumbered (the current
// numbers where none was, or the line list has changed since the open).
// Returns the count written, 0 for an unknown handle or a range outside the
// lines. *pbRenumbered, when given, tells whether any line of the open was
// renumbered.
extern "C" int GDB_GetRecordedLineNumbers(void* hHandle, int nFirstLine, int nLines, long long* pNumbers,
                                          int* pbRenumbered);
// The record of line nLine of an open database itself, for clients that
// read it in place; null for an unknown handle or line. It lives until the
// database closes or the line is deleted.
extern "C" const _LineIndex* GDB_GetLineRecord(void* hHandle, int nLine);

// Largest total of column bytes (with the gap flags, a bit a scan) that an
// open may allocate, a process-wide setting; 0 restores the default of
// 1.5 GB in a 32-bit process and 64 GB in a 64-bit one. A file whose scans
// need more is refused with 1000004 before anything of that size is
// allocated. Tests and fuzzing set a lower limit.
extern "C" void GDB_SetColumnLimit(long long nBytes);
// Threads an open decodes its records on at most, a process-wide setting;
// 0 (the default) means every core. GDB_OpenThreads gives the number the
// next open takes.
extern "C" void GDB_SetThreads(int nThreads);
int GDB_OpenThreads();

// Field-name alias table, a process-wide setting that every open takes.
// The table is copied; an empty table (nCount 0) turns aliasing off.
extern "C" void SetFieldAliasTable(const _FieldAlias* pAlias, int nCount);
