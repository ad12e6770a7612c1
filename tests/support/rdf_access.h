// White-box access to the reader's protected steps for tests.
#pragma once

#include "rdf/rdf.h"

// Each method forwards to the CRDF method of the same name and adds no check or state, so a test
// must itself call the steps in the order the reader needs.
struct CRDFTestAccess {
    static bool FileHeadAnalysis(CRDF& r) { return r.FileHeadAnalysis(); }
    static bool GetScanFormatTab(CRDF& r, char* pszHead) { return r.GetScanFormatTab(pszHead); }
    static void SetLineHeadFormat(CRDF& r) { r.SetLineHeadFormat(); }
    static int WScanToDataBuffer(CRDF& r, unsigned char* pRecord, unsigned char* pScan, int& nScanIndex) {
        return r.WScanToDataBuffer(pRecord, pScan, nScanIndex);
    }
    static bool GetLineInfo(CRDF& r) { return r.GetLineInfo(); }
};
