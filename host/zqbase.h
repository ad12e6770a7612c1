// Base services as the driver sees them: file access, header text handling,
// raw value conversions, error reports and the progress display.
#pragma once

#include <cstdint>

// ---- File access (64-bit offsets). A handle is an opaque pointer. ----

// Modes of ZQ_OpenFile. The driver only ever reads.
enum { ZQ_MODE_READ = 1 };

// Opens an existing file; mode 1 is read-only (other modes are refused).
// True and *phFile set on success; *phFile untouched on failure.
bool ZQ_OpenFile(void** phFile, const char* pszName, int nMode);
bool ZQ_SeekToBegin(void* hFile);
// Origin 0 counts from the start of the file, 1 from the current position,
// 2 from the end.
bool ZQ_Seek(void* hFile, long long nOffset, int nOrigin);
// Reads up to nSize bytes; the count read, 0 at the end of the file or on
// failure. Successive reads continue the file.
int ZQ_Read(void* hFile, void* pBuffer, int nSize);
void ZQ_CloseFile(void* hFile);
// Length of the open file in bytes; false when it cannot be learnt.
bool ZQ_GetFileLength(void* hFile, long long* pnLength);
// Absolute, resolved name of an existing file into a buffer of nSize bytes;
// false when it cannot be formed. Two names of one file give the same text.
bool ZQ_FullPathName(const char* pszName, char* pszOut, int nSize);
// True when something of that name exists (a file, a folder, ...).
bool IsExistFile(const char* pszName);
// Writes the extension of the name with its leading dot ("" when none) into
// a buffer of nSize bytes.
void GetFileExtName(const char* pszName, char* pszExt, int nSize);

// ---- Header text ----

// In place: each line break (LF or CR LF) becomes one NUL, the text after a
// CR LF moving up one byte. Returns the length of the text afterwards.
int ReplaceCRLF(char* pszText);
// Splits a line at blanks and tabs into pszOut (room for strlen(line) + 1
// bytes): the tokens one behind the other, each NUL-terminated. Returns the
// number of tokens.
int SplitRecord(const char* pszLine, char* pszOut);

// ---- Raw value conversions ----
// Each takes n record bytes (NUL-terminated behind them), the type text
// ("CHAR", "ASCII", "BCD", "INT", "UINT", "IEEE") and the byte order or base
// of the field format entry.
//
//   CHAR, INT   signed two's-complement integer of 1..8 bytes
//   UINT        unsigned integer of 1..8 bytes
//   IEEE        IEEE 754 float (4 bytes) or double (8 bytes)
//   BCD         two digits a byte, high nibble first; base 16 reads A..F too
//   ASCII       a number as text in base 10 (decimal, fraction, exponent) or
//               base 16 (hexadecimal integer, 0x allowed); a sign and blanks
//               around it allowed; the text ends at n or at an earlier NUL
//
// BCD and ASCII read any base other than 16 as base 10.
//
// Binary types (CHAR, INT, UINT, IEEE) are in the given byte order; BCD and
// ASCII are read in file order. Bytes that hold no value of their type (a
// BCD digit above 9 in base 10, ASCII text that is no number, a width the
// type has no value of) give NaN from ToDouble and 0 from ToLong. ToLong
// truncates toward zero and saturates at the int range; UINT and INT values
// of 4 bytes keep their 32 bits (an unsigned value above INT_MAX wraps).

// Reorders binary types given in "Big-Endian" order into little-endian, in
// place; leaves every other type and order alone.
void Reverse(unsigned char* pBytes, int n, const char* pszType, const char* pszByteOrder);
int ToLong(const unsigned char* pBytes, int n, const char* pszType, int nBase);
double ToDouble(const unsigned char* pBytes, int n, const char* pszType, int nBase);
// Degree-minute value dddmm.mmm to degrees; hour-minute-second value
// hhmmss.ss to hours. A value a rounding error below a carry boundary (for
// example 100499.9998 for 10:05:00) is read as the boundary. A negative value
// converts as its absolute value with the sign kept; NaN and infinities stay.
double DMToDegree(double dValue);
double HMSToHour(double dValue);

// ---- Error reports ----

enum : int {
    ZQERR_SEEK_DATA = 1000000,      // seek to the first record failed
    ZQERR_OPEN_FILE = 1000001,      // file cannot be opened for reading
    ZQERR_NO_MEMORY = 1000004,      // out of memory / sizes too large
    ZQERR_NOT_RDF = 1000200,        // no identification text
    ZQERR_BAD_INDEX_ROW = 1000402,  // index-table row not usable
    ZQERR_BAD_HEADER = 1000403,     // header incomplete
    ZQERR_BAD_FIDUCIAL = 1000405,   // fiducials do not rise by one
    ZQERR_NOT_SUPPORTED = 1000500,  // operation not supported on a read-only raw file
    ZQERR_NOT_FOUND = 1000501,      // field, line, flight or scan not found / out of range
    ZQERR_BAD_ARGUMENT = 1000502,   // null pointer, bad size, buffer too small, text too long
};

// Message text of a code (English, ASCII); a generic text for unknown codes.
const char* ZQ_ErrorMessage(int nCode);

// Reports a numeric error code / a text (GBK, at most 256 bytes).
void ReportError(int nCode);
void ReportErrorString(const char* pszText);

// Where reports go. Default: kept as the last report only.
struct ZQReportSink {
    void (*pfnCode)(void* pContext, int nCode);
    void (*pfnText)(void* pContext, const char* pszText);
    void* pContext;
};
void ZQ_SetReportSink(const ZQReportSink* pSink);  // null restores the default
// Last reported code (0 for none or a text report) and a counter of reports.
int ZQ_GetLastError();
unsigned ZQ_GetReportCount();

// ---- Progress display ----

void IInitProgressBar(void* hOwner, void* hFile, int nMin, int nMax, const char* pszText);
void ISetProgressBar(void* hOwner, void* hFile, int nPos, int nReserved);
void IEndProgressBar(void* hOwner, void* hFile);

struct ZQProgressSink {
    void (*pfnInit)(void* pContext, void* hOwner, void* hFile, int nMin, int nMax, const char* pszText);
    void (*pfnSet)(void* pContext, void* hOwner, void* hFile, int nPos, int nReserved);
    void (*pfnEnd)(void* pContext, void* hOwner, void* hFile);
    void* pContext;
};
void ZQ_SetProgressSink(const ZQProgressSink* pSink);  // null: no display

// ---- Fault injection (tests) ----
// Makes the Nth call (1-based, counted from this call) of a kind fail; 0
// turns it off. Allocation faults hit the framework's and the reader's
// allocations that go through ZQ_Alloc.
enum ZQFaultKind { ZQ_FAULT_ALLOC = 0, ZQ_FAULT_READ = 1, ZQ_FAULT_SEEK = 2, ZQ_FAULT_OPEN = 3,
                   ZQ_FAULT_SHORT_READ = 4 };
void ZQ_SetFault(ZQFaultKind eKind, long long nNth);
void ZQ_ClearFaults();
// Calls counted so far by kind since the last ZQ_SetFault/ZQ_ClearFaults.
long long ZQ_FaultCount(ZQFaultKind eKind);
// True when an allocation is to fail now (counts the call).
bool ZQ_AllocShouldFail();

// ---- Allocation ----
// Every allocation whose size comes from a file goes through these, so that
// a failure is a null result (never an exception) and tests can inject one.
#include <cstddef>
#include <new>
void* ZQ_Malloc(std::size_t nBytes);          // raw block; null on failure
void* ZQ_Calloc(std::size_t nCount, std::size_t nSize);  // zeroed; null on failure or overflow
void ZQ_Free(void* p);
template <class T>
inline T* ZQ_New() {
    return ZQ_AllocShouldFail() ? nullptr : new (std::nothrow) T();
}
template <class T>
inline T* ZQ_NewArray(std::size_t n) {
    return ZQ_AllocShouldFail() ? nullptr : new (std::nothrow) T[n]();
}
