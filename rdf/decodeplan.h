// Decode plan of one organisation pass. The scan format table, the line-head
// table and the field attributes stay the same while the records of a file
// are decoded, so the organisation tells each byte range apart once (where
// its bytes lie, how its value is read, how it is scaled, converted and
// stored) and the per-record loop only follows the steps. DecodeRecord gives
// exactly the scan, fiducial, scan index and line records that
// WScanToDataBuffer gives for the same tables.
#pragma once

#include <cstddef>

#include "host/merovan.h"

// One byte range of a field, or the LINE or FIDUCIAL value of the line head.
struct _DecodeStep {
    const _ScanFormat* pEntry;  // the entry, for values read the general way
    double dFactor;
    int nBegin;                 // first record byte taken
    int nLength;                // bytes taken (the range cut to the record)
    short nStore;               // storage type of the field attribute
    short nConvert;             // 0 none, 2 degree-minute, 3 hour-minute-second
    unsigned char nRead;        // how the bytes become a value (decode.cpp)
};

struct _DecodePlan {
    const _DecodeStep* pSteps;  // the byte ranges of all fields, in table order
    int nSteps;
    int nRecordLength;
    bool bLine;                 // line-head entries 0 (LINE) and 1 (FIDUCIAL)
    bool bFid;                  // present
    _DecodeStep line;
    _DecodeStep fid;
};

// Steps the plan of a table takes: one per byte range of every field.
unsigned long long DecodePlanSteps(const _SDataFile& fs);
// Fills pSteps (DecodePlanSteps(fs) of them) and *pPlan from the tables. The
// tables must have passed the organisation's layout check: entry k belongs to
// pAttr[k] and every entry with ranges has both range arrays.
void BuildDecodePlan(const _SDataFile& fs, const _FieldAttribute* pAttr, _DecodeStep* pSteps,
                     _DecodePlan* pPlan);
// Decodes one record by the plan, with the line bookkeeping of
// WScanToDataBuffer on d; bLineAllocFailed is set when a line record or a
// grown line list cannot be allocated.
int DecodeRecord(CDataFile& d, bool& bLineAllocFailed, const _DecodePlan& plan, const unsigned char* pRecord,
                 unsigned char* pScan, int& nScanIndex);
