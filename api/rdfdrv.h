// Exported entry points of the RDF driver. Every export is stdcall and takes
// the database handle first wherever an opened database is meant.
#pragma once

#include "host/merovan.h"

#if defined(_WIN32) && !defined(_WIN64)
#define RDF_STDCALL __stdcall
#else
#define RDF_STDCALL
#endif

extern "C" {

// Always -1: this driver creates no files.
int RDF_STDCALL NewGDB(void** phHandle, const char* pszName, int nMode, _GDB_CreateParam Param);
// 1 and *phHandle set when the file opened as a database, else 0 (a file
// that is already open is refused and *phHandle left alone).
int RDF_STDCALL OpenGDB(void** phHandle, const char* pszName, int nMode);
// True and *phHandle 0 once closed; true at once when *phHandle is 0.
bool RDF_STDCALL CloseGDB(void** phHandle);
// 1 when the file is an RDF file: by its first four bytes when it exists,
// by the extension .RDF (any case) when it does not.
int RDF_STDCALL GetProfileType(const char* pszName);
// Always false, after reporting that the raw format cannot be written.
bool RDF_STDCALL SaveAsProfile(void* hHandle, const char* pszName, int nMode, _FieldAttribute* pAttr,
                               _OutProfileForm& Form);
void* RDF_STDCALL SetGDBWinHandle(void* hWnd);
void* RDF_STDCALL GetGDBWinHandle();
// Handle of the open database of that file name, 0 when none.
void* RDF_STDCALL GetGDBHandle(const char* pszName);

}  // extern "C"
