// Scan format table (placeholder until implemented).
#include "host/zqbase.h"
#include "rdf/rdf.h"

bool CRDF::GetScanFormatTab(char*) {
    ReportError(ZQERR_BAD_INDEX_ROW);
    return false;
}
