// Exported entry points of the RDF driver, declared from their table
// (api/entries.def). Every export is stdcall and takes the database handle
// first wherever an opened database is meant.
#pragma once

#include "host/merovan.h"

#if defined(_WIN32) && !defined(_WIN64)
#define RDF_STDCALL __stdcall
#else
#define RDF_STDCALL
#endif

extern "C" {
#define RDF_ENTRY_POINT(R, Name, Bytes, PARAMS, ARGS) R RDF_STDCALL Name PARAMS;
#include "api/entries.def"
}  // extern "C"
