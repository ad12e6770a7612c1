// Declarations of the forwarded database operations, one per row of
// api/forwarders.def.
#pragma once

#include "api/rdfdrv.h"

extern "C" {
#define RDF_FORWARDER(KIND, R, Name, Bytes, Target, PARAMS, ARGS) R RDF_STDCALL Name PARAMS;
#include "api/forwarders.def"
}  // extern "C"
