// The forwarded database operations: one row per export.
//
// RDF_FORWARDERS(X) expands X(KIND, R, Name, Bytes, Target, PARAMS, ARGS) for
// every row, where PARAMS is the export's parenthesised parameter list with
// names, the database handle `hHandle` first, and ARGS the arguments handed
// to the target operation.
#pragma once

#define RDF_FORWARDERS(X)
