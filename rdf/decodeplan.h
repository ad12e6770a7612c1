// Decode plan of one organisation pass. The scan format table, the line-head
// table and the field attributes stay the same while the records of a file
// are decoded, so the organisation tells each byte range apart once (where
// its bytes lie, how its value is read, how it is scaled, converted and
// stored) and the loop over the records only follows the steps. DecodeHead
// and DecodeFields give exactly the scan, fiducial, scan index and line
// records that WScanToDataBuffer gives for the same tables.
#pragma once

#include <cstddef>
#include <cstring>

#include "host/merovan.h"
#include "host/value_transform.h"

// One byte range of a field, or the LINE or FIDUCIAL value of the line head.
struct _DecodeStep {
    const _ScanFormat* pEntry;   // the entry, for values read the general way
    ZQValueTransform transform;  // scale and conversion of the entry
    int nBegin;                  // first record byte taken
    int nLength;                 // bytes taken (the range cut to the record)
    std::size_t nOut;            // where its bytes go in the scan
    int nWordAt;                 // a short ASCII range: the record byte of its 8-byte word
    unsigned char nWordDrop;     // and the bits below the range in that word
    short nStore;                // storage type of the field attribute
    unsigned char nRead;         // how the bytes become a value (decode.cpp)
};

struct _DecodePlan {
    const _DecodeStep* pSteps;  // the byte ranges of all fields, in table order
    int nSteps;
    int nRecordLength;
    bool bLine;  // line-head entries 0 (LINE) and 1 (FIDUCIAL)
    bool bFid;   // present
    _DecodeStep line;
    _DecodeStep fid;
};

// Steps the plan of a table takes: one per byte range of every field.
unsigned long long DecodePlanSteps(const _SDataFile& fs);
// Fills pSteps (DecodePlanSteps(fs) of them) and *pPlan from the tables. The
// tables must have passed the organisation's layout check: entry k belongs to
// pAttr[k] and every entry with ranges has both range arrays.
// Copies of adjacent bytes are joined into one step; with bFieldsApart only
// within a field, so that every step writes the bytes of one field (for a
// decode straight into the columns).
void BuildDecodePlan(const _SDataFile& fs, const _FieldAttribute* pAttr, const _ScanFormatExtra* pExtra,
                     _DecodeStep* pSteps, _DecodePlan* pPlan, bool bFieldsApart = false);
// ToLong of a line-head entry's range, given as its nLength bytes: the value
// WScanToDataBuffer reads for the line number or the fiducial.
int LineHeadValue(const _ScanFormat& e, const unsigned char* pRange, int nLength);
// The fiducial of a record by the plan, without the line bookkeeping of
// DecodeHead: the FIDUCIAL value, or nPrevious + 1 without a FIDUCIAL row.
int DecodeFiducial(const _DecodePlan& plan, const unsigned char* pRecord, int nPrevious);
// The head of one record by the plan, as WScanToDataBuffer takes it: line
// number and fiducial, the flight start, the scan index and the line
// bookkeeping on d. Returns the fiducial; bLineAllocFailed is set when a line record or a
// grown line list cannot be allocated.
int DecodeHead(CDataFile& d, bool& bLineAllocFailed, const _DecodePlan& plan, const unsigned char* pRecord,
               int& nScanIndex);
// The fields of nCount records, record r at pRecords + r * nRecordStride, into
// the scans at pScans + r * nScanStride: the bytes WScanToDataBuffer writes
// for the fields. The fields of a record do not depend on its line, so a
// caller decodes the heads of several records, then their fields.
void DecodeFields(const _DecodePlan& plan, const unsigned char* pRecords, std::size_t nRecordStride,
                  unsigned char* pScans, std::size_t nScanStride, int nCount);

// The fields of nCount records, each step i writing record r's bytes at
// ppStepDst[i] + r * pStepStride[i]: straight into the columns, step i's
// destination the place of its bytes within its field's column.
void DecodeFieldsTo(const _DecodePlan& plan, const unsigned char* pRecords, std::size_t nRecordStride,
                    unsigned char* const* ppStepDst, const std::size_t* pStepStride, int nCount);
// The line number of a record by the plan: the LINE value widened, or the
// number of a layout without a LINE row.
long long DecodeLineNumber(const _DecodePlan& plan, const unsigned char* pRecord);
// The heads of nCount records, record r at pRecords + r * nRecordStride:
// pLines[r] what DecodeLineNumber gives, and with a FIDUCIAL row pFids[r]
// what DecodeFiducial gives (pFids untouched without one). Each kind of read
// is told apart once for all records.
void DecodeHeads(const _DecodePlan& plan, const unsigned char* pRecords, std::size_t nRecordStride, int nCount,
                 int* pFids, long long* pLines);

// Copies n bytes. Ranges are mostly a few bytes. The widths of binary values
// are copied with one store of exactly that width, so that a later load of
// the value is forwarded from that store instead of waiting for several;
// other widths take overlapping copies, longer ones runs of 32 bytes.
inline void CopyRange(unsigned char* pDst, const unsigned char* pSrc, std::size_t n) {
    switch (n) {
        case 0: return;
        case 1: *pDst = *pSrc; return;
        case 2: std::memcpy(pDst, pSrc, 2); return;
        case 4: std::memcpy(pDst, pSrc, 4); return;
        case 8: std::memcpy(pDst, pSrc, 8); return;
        default: break;
    }
    if (n < 4) {
        std::memcpy(pDst, pSrc, 2);
        pDst[n - 1] = pSrc[n - 1];
    } else if (n < 8) {
        std::memcpy(pDst, pSrc, 4);
        std::memcpy(pDst + n - 4, pSrc + n - 4, 4);
    } else if (n <= 16) {
        std::memcpy(pDst, pSrc, 8);
        std::memcpy(pDst + n - 8, pSrc + n - 8, 8);
    } else if (n <= 32) {
        std::memcpy(pDst, pSrc, 16);
        std::memcpy(pDst + n - 16, pSrc + n - 16, 16);
    } else {
        std::size_t i = 0;
        for (; i + 32 <= n; i += 32) std::memcpy(pDst + i, pSrc + i, 32);
        if (i < n) std::memcpy(pDst + n - 32, pSrc + n - 32, 32);
    }
}

namespace decode_copy {
template <std::size_t N>
inline void Each(const unsigned char* pSrc, std::size_t nSrcStride, unsigned char* pDst, std::size_t nDstStride,
                 int nCount) {
    for (int i = 0; i < nCount; ++i, pSrc += nSrcStride, pDst += nDstStride) std::memcpy(pDst, pSrc, N);
}
}  // namespace decode_copy

// Copies n bytes nCount times, from pSrc + i * nSrcStride to
// pDst + i * nDstStride: a range of records into their scans, or a field of
// the slots into its column. The width is told apart once for all copies.
inline void CopyStrided(const unsigned char* pSrc, std::size_t nSrcStride, unsigned char* pDst, std::size_t nDstStride,
                        int nCount, std::size_t n) {
    using decode_copy::Each;
    switch (n) {
        case 0: return;
        case 1: return Each<1>(pSrc, nSrcStride, pDst, nDstStride, nCount);
        case 2: return Each<2>(pSrc, nSrcStride, pDst, nDstStride, nCount);
        case 4: return Each<4>(pSrc, nSrcStride, pDst, nDstStride, nCount);
        case 8: return Each<8>(pSrc, nSrcStride, pDst, nDstStride, nCount);
        case 16: return Each<16>(pSrc, nSrcStride, pDst, nDstStride, nCount);
        default:
            for (int i = 0; i < nCount; ++i, pSrc += nSrcStride, pDst += nDstStride) CopyRange(pDst, pSrc, n);
    }
}
