// Record decoding, the reference way: one fixed-length record of the data
// part becomes one scan, every type text told apart per value.
//
// Line number and fiducial come from line-head entries 0 (LINE) and 1
// (FIDUCIAL): Reverse, then ToLong. Every field of the scan format table, in
// table order, writes each of its byte ranges, in order, at the write position:
//   nValues <= 1   Reverse, ToDouble, x dFactor, DMToDegree (CONVERT_DEGREE_MINUTE) or
//                  HMSToHour (CONVERT_HMS), then SetDataToBuffer with the
//                  storage type of field attribute k
//   nValues >= 2   the range's bytes as they stand in the record
// The record then opens a new line record or continues the current one
// (PlaceRecord, place_record.cpp).
//
// The organisation decodes by the plan of decode_plan.cpp (rdf/decodeplan.h):
// the same steps with the type texts already told apart.
#include <climits>
#include <cstring>

#include "rdf/decode_shared.h"

using namespace rdf_decode;

int CRDF::TakenRangeLength(int nRecordLength, int nFirst, int nLast) {
    int nBegin;
    return RangeBounds(nRecordLength, nFirst, nLast, &nBegin);
}

int CRDF::WScanToDataBuffer(unsigned char* pRecord, unsigned char* pScan, int& nScanIndex) {
    const _SDataFile& fs = m_FileStruct;
    const int nRecordLength = fs.nRecordLength;

    // Line number: the 32-bit conversion widened with its sign.
    long long nLineNo = rdf_format::kNoLineNumber;
    if (const _ScanFormat* pLine = LineHeadEntry(fs, rdf_format::LINE_HEAD_LINE))
        nLineNo = ReadLineHeadValue(*pLine, pRecord, nRecordLength);

    // Fiducial, flight start, scan index and line.
    int nFidRead = 0;
    const _ScanFormat* pFid = LineHeadEntry(fs, rdf_format::LINE_HEAD_FIDUCIAL);
    if (pFid) nFidRead = ReadLineHeadValue(*pFid, pRecord, nRecordLength);
    const int nFid = PlaceRecord(*this, m_bLineAllocFailed, nLineNo, pFid ? &nFidRead : nullptr, nScanIndex);

    // Fields, in table order, each range at the write position.
    unsigned char* pPos = pScan;
    const _ScanFormat* pEntry = fs.pScanFormatTab;
    const _FieldAttribute* pAttr = m_pFieldAttr;
    for (int k = 0; k < fs.nScanFields; ++k, ++pEntry, ++pAttr) {
        const int nSegments = pEntry->nSegments;
        if (pEntry->nValues <= 1) {
            const short nStore = pAttr->nDataType;
            const ZQValueTransform tf = TransformOf(
                pEntry->dFactor, m_pScanFormatExtra ? m_pScanFormatExtra[k].dDivisor : 1.0, pEntry->nConvert);
            for (int s = 0; s < nSegments; ++s) {
                int nBegin;
                const int n = RangeBounds(nRecordLength, pEntry->pStart[s], pEntry->pEnd[s], &nBegin);
                const double dValue = TransformedRangeValue(*pEntry, tf, pRecord, nBegin, n);
                pPos = reinterpret_cast<unsigned char*>(
                    CMerovan::SetDataToBuffer(reinterpret_cast<char*>(pPos), nStore, dValue));
            }
        } else {
            for (int s = 0; s < nSegments; ++s) {
                int nBegin;
                const int n = RangeBounds(nRecordLength, pEntry->pStart[s], pEntry->pEnd[s], &nBegin);
                CopyRange(pPos, pRecord + nBegin, static_cast<std::size_t>(n));
                pPos += n;
            }
        }
    }

    return nFid;
}
