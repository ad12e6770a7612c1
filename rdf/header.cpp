// Header analysis (placeholder until implemented).
#include "host/zqbase.h"
#include "rdf/rdf.h"

bool CRDF::FileHeadAnalysis() {
    ReportError(ZQERR_BAD_HEADER);
    return false;
}

bool CRDF::GetRecordFormat() {
    ReportError(ZQERR_BAD_HEADER);
    return false;
}
