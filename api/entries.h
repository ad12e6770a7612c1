// The open that the export OpenGDB and GDB_OpenWithOptions (api/ext.cpp)
// share.
#pragma once

// Refuses a file already open, creates the reader, sets nOptions
// (OPEN_OPTION_*) on it, runs the framework's open with nMode and registers
// the reader under the new handle. 1 when opened, else 0.
int RDF_OpenReader(void** phHandle, const char* pszName, int nMode, int nOptions, int nThreads = 0);
