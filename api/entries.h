// The open, probe and close entry points as a table: X(R, Name, Bytes, PARAMS).
#pragma once

#define RDF_ENTRY_POINTS(X)                                                                           \
    X(int, NewGDB, 24, (void** phHandle, const char* pszName, int nMode, _GDB_CreateParam Param))     \
    X(int, OpenGDB, 12, (void** phHandle, const char* pszName, int nMode))                            \
    X(bool, CloseGDB, 4, (void** phHandle))                                                           \
    X(int, GetProfileType, 4, (const char* pszName))                                                  \
    X(bool, SaveAsProfile, 20,                                                                        \
      (void* hHandle, const char* pszName, int nMode, _FieldAttribute* pAttr, _OutProfileForm& Form)) \
    X(void*, SetGDBWinHandle, 4, (void* hWnd))                                                        \
    X(void*, GetGDBWinHandle, 0, ())                                                                  \
    X(void*, GetGDBHandle, 4, (const char* pszName))

// The open of the export OpenGDB and of GDB_OpenWithOptions (api/ext.cpp):
// refuses a file already open, creates the reader, sets nOptions
// (OPEN_OPTION_*) on it, runs the framework's open with nMode and registers
// the reader under the new handle. 1 when opened, else 0.
int RDF_OpenReader(void** phHandle, const char* pszName, int nMode, int nOptions, int nThreads = 0);
