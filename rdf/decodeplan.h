// Decode plan of one organisation pass. The scan format table, the line-head
// table and the field attributes stay the same while the records of a file
// are decoded, so the organisation tells each byte range apart once (where
// its bytes lie, how its value is read, how it is scaled, converted and
// stored) and the loop over the records only follows the steps. DecodeHead
// and DecodeFields give exactly the scan, fiducial, scan index and line
// records that WScanToDataBuffer gives for the same tables.
#pragma once

#include <cstddef>

#include "host/merovan.h"

// One byte range of a field, or the LINE or FIDUCIAL value of the line head.
struct _DecodeStep {
    const _ScanFormat* pEntry;  // the entry, for values read the general way
    double dFactor;
    int nBegin;                 // first record byte taken
    int nLength;                // bytes taken (the range cut to the record)
    std::size_t nOut;           // where its bytes go in the scan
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
// Steps 1 to 5 of WScanToDataBuffer for one record by the plan: line number
// and fiducial, the flight start, the scan index and the line bookkeeping on
// d. Returns the fiducial; bLineAllocFailed is set when a line record or a
// grown line list cannot be allocated.
int DecodeHead(CDataFile& d, bool& bLineAllocFailed, const _DecodePlan& plan, const unsigned char* pRecord,
               int& nScanIndex);
// Step 6 for nCount records, record r at pRecords + r * nRecordStride, into
// the scans at pScans + r * nScanStride: the bytes WScanToDataBuffer writes
// for the fields. The fields of a record do not depend on its line, so a
// caller decodes the heads of several records, then their fields.
void DecodeFields(const _DecodePlan& plan, const unsigned char* pRecords, std::size_t nRecordStride,
                  unsigned char* pScans, std::size_t nScanStride, int nCount);
