// Profile organisation (placeholder until implemented).
#include "host/zqbase.h"
#include "rdf/rdf.h"

bool CRDF::GetLineInfo() {
    ReportError(ZQERR_NO_MEMORY);
    return false;
}
