// The library's functions beyond the host's export table, for the project's
// own clients (rdftool, the GDAL plugin, the Python package). None of them
// is in api/rdfdrv.def: a host that loads the DLL by the names it knows
// never reaches them. On Linux librdfdrv.so exports each under its plain C
// name.
#pragma once

#include "api/rdfdrv.h"
#include "host/zqsinks.h"

extern "C" {

// ---- Open ----

// The text the first line of every file of the format begins with, which
// also names the database's format (_GDB_Attribute::szFormat): a client
// identifies a file by its first bytes without opening it.
const char* GDB_FormatSignature();

// The tools' switches of one open. nSize is sizeof(GDB_OpenOptions) as the
// caller knows it; members beyond it count as 0.
struct GDB_OpenOptions {
    int nSize;
    // Scale factors exactly as the header writes them (0.1, 0.001), each value
    // the double nearest the recorded decimal, instead of rounded to single
    // precision as hosts have them.
    int bExactFactors;
    // Only the header: file format, field attributes and the record count,
    // no columns and no lines, and one flight dated from the header. Shows
    // the header of a file whose records are refused.
    int bHeaderOnly;
    // Workers of the open; 0 takes the library's setting.
    int nThreads;
};

// The same open as the export OpenGDB (a file already open is refused, the
// refusals and reports are the same), with the tools' switches. A null
// pOptions is the plain open. 1 and *phHandle set when the file opened, else
// 0; an nSize below 4 is refused (1000502).
int GDB_OpenWithOptions(void** phHandle, const char* pszName, const GDB_OpenOptions* pOptions);

// ---- Fields ----

// What the library tells of a field beyond its _FieldAttribute.
struct GDB_FieldFacts {
    // Values one scan of the field gives RFieldEx: every whole value of every
    // byte range, in range order.
    int nScanValues;
    // The power of ten an exact factor divides by (values are scaled as
    // value x (dFactor x dDivisor) / dDivisor); 1 when values are simply
    // multiplied by dFactor.
    double dDivisor;
};

// Facts of field nField (numbered as GetFieldAttribute numbers them). 1 when
// filled, 0 for an unknown handle or field or a null pFacts. The unit text of
// a field is _FieldGCSInfo::szUnit of the export GetFieldGCSInfo.
int GDB_GetFieldFacts(void* hHandle, int nField, GDB_FieldFacts* pFacts);

// Marks, for scans [nFirstScan, nFirstScan + nScans) of an open database,
// 1 where a record was recorded and 0 where the scan stands for a skipped
// fiducial. Returns the number of flags written, 0 for an unknown handle or
// a range outside the scans.
int GDB_GetRecordedScans(void* hHandle, int nFirstScan, int nScans, unsigned char* pFlags);

// Lets go of the file name of an open database: the database stays open
// under its handle, but its name no longer counts as open, so an open of
// that name (the file replaced on disk) is not refused and the name's handle
// is the newer one's. 1 done, 0 for an unknown handle.
int GDB_ReleaseName(void* hHandle);

// ---- Process-wide settings ----

// Largest total of column bytes an open may allocate; 0 restores the
// default (1.5 GB in a 32-bit process, 64 GB in a 64-bit one).
void GDB_SetColumnLimit(long long nBytes);
// Threads an open decodes its records on at most; 0 (the default) means
// every core. GDB_OpenOptions::nThreads overrides it for one open.
void GDB_SetThreads(int nThreads);
// Field-name alias table that every open takes; copied. nCount 0 turns
// aliasing off.
void SetFieldAliasTable(const _FieldAlias* pAlias, int nCount);

// ---- Reports and progress ----

// Where reports go; null restores the default (the last report kept).
void ZQ_SetReportSink(const ZQReportSink* pSink);
// Detail of the last report ("record 701: fiducial 1150 after 1199"); empty
// when it had none.
const char* ZQ_GetErrorDetail();
// Message text of a code (English, ASCII).
const char* ZQ_ErrorMessage(int nCode);
// Where the progress display goes; null: no display.
void ZQ_SetProgressSink(const ZQProgressSink* pSink);

// ---- File access and lines ----

// Reads the names that begin with pszPrefix (at most 15 characters; a GDAL
// plugin's "/vsi") through pAccess instead of the operating system's files;
// null routes none. Process-wide: set before any open that needs it.
void ZQ_SetFileAccess(const char* pszPrefix, const ZQFileAccess* pAccess);
// The numbers the records gave lines [nFirstLine, nFirstLine + nLines) of an
// open database, before repeats were renumbered (the current numbers where
// none was). The count written, 0 for an unknown handle or a range outside
// the lines; *pbRenumbered (when given) 1 when a line of the open was.
int GDB_GetRecordedLineNumbers(void* hHandle, int nFirstLine, int nLines, long long* pNumbers, int* pbRenumbered);
// The framework's own record of line nLine of an open database (numbered as
// ReadAllLineInd numbers them), read-only and without a copy; null for an
// unknown handle or line. The record stays at its address until the database
// is closed or the line deleted, and changes only through the host's line
// operations (WLineInd, HaltLine, RenameLine, ...): a client that calls none
// of them may keep it for as long as it keeps the database open.
const _LineIndex* GDB_GetLineRecord(void* hHandle, int nLine);

}  // extern "C"

// The sizes and member offsets of every record exchanged with hosts and
// clients, held at compile time by every build that includes this header.
#include "host/record_layout.h"
