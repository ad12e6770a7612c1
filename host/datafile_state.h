// Framework state behind CDataFile's operations that the open does not build:
// filters, comments and display settings, the scan buffer, survey info.
#pragma once

#include "host/merovan.h"

_DataFileState* CreateDataFileState();
void ResetDataFileState(_DataFileState* pState);  // back to the empty state
void DestroyDataFileState(_DataFileState* pState);

// Filter texts that SetLineFilter2 last set, in its argument order (0 line,
// 1 group, 2 line type, 3 area): null while that filter is off.
const char* GetLineFilterText(const CDataFile& File, int nWhich);

// Recorded-scan flags: one bit per scan (bit i & 7 of byte i / 8), set for a
// scan that stands for a skipped fiducial; null when no scan is a gap.
const unsigned char* GapScanBits(const CDataFile& File);
// Whether scan s is a gap by the flags GapScanBits gave (null: none is).
inline bool IsGapScan(const unsigned char* pGaps, long long s) {
    return pGaps && ((pGaps[s / 8] >> (s & 7)) & 1u) != 0;
}
