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
// The record then opens a new line record or continues the current one.
//
// The organisation decodes by the plan of decode_plan.cpp (rdf/decodeplan.h):
// the same steps with the type texts already told apart.
#include <climits>
#include <cstring>

#include "rdf/decode_shared.h"

namespace rdf_decode {

int PlaceRecord(CDataFile& d, bool& bLineAllocFailed, long long nLineNo, const int* pnFid, int& nScanIndex) {
    const int nRecordLength = d.m_FileStruct.nRecordLength;
    _FlightIndex* pFlight = d.m_pCurFlight;

    // The fiducial. Without a FIDUCIAL row the fiducials rise by one: the first
    // record of the pass gets the flight's start + 1, every later one the
    // current line's last fiducial (the previous record's) + 1. The sum is
    // formed in unsigned arithmetic: a start of INT_MAX wraps to INT_MIN,
    // which the organisation refuses as a step back.
    int nFid;
    if (pnFid) {
        nFid = *pnFid;
    } else {
        const int nPrevious = (d.m_nLines == 0 || !d.m_pCurLine) ? pFlight->nStartFid : d.m_pCurLine->nEndFid;
        nFid = static_cast<int>(static_cast<unsigned>(nPrevious) + 1u);
    }

    // Flight start and scan index (unsigned: never an overflow).
    if (d.m_nLines == 0) pFlight->nStartFid = nFid;
    const int nScan = static_cast<int>(static_cast<unsigned>(nFid) - static_cast<unsigned>(pFlight->nStartFid));
    nScanIndex = nScan;

    // The line: the record continues the current line or opens a new one.
    _LineIndex* pCur = d.m_pCurLine;
    if (pCur && pCur->nLineNo == nLineNo) {
        pFlight->nEndFid = nFid;
        // Saturates instead of overflowing on a line of more than 2 GB.
        pCur->nDataBytes = pCur->nDataBytes > INT_MAX - nRecordLength ? INT_MAX : pCur->nDataBytes + nRecordLength;
        pCur->nEndScan = nScan;
        pCur->nEndFid = pFlight->nEndFid;
    } else {
        _LineIndex* pNew = ZQ_New<_LineIndex>();
        const int nCount = d.m_nLines + 1;
        bool bStored = false;
        if (pNew) {
            // ZQ_New value-initialises: the record is all zero here.
            pNew->nLineNo = nLineNo;
            pNew->nFlightNo = pFlight->nFlightNo;
            pNew->nStartFid = nFid;
            pNew->nEndFid = nFid;
            pNew->nStartScan = nScan;
            pNew->nEndScan = nScan;
            pNew->nFilePos = d.m_nFilePos;
            pNew->nDataBytes = nRecordLength;
            // The list doubles when its count reaches its capacity, before
            // the record is stored, so a million lines cost a few dozen
            // copies of the list rather than one per 32 lines; earlier
            // entries keep their positions.
            bStored = true;
            if (nCount >= d.m_nLineCapacity) {
                _LineIndex** ppGrown = nullptr;
                const long long nWanted = d.m_nLineCapacity < 32 ? 64 : 2LL * d.m_nLineCapacity;
                const long long nCapacity = nWanted > INT_MAX ? INT_MAX : nWanted;
                if (nCapacity > nCount) {
                    ppGrown =
                        static_cast<_LineIndex**>(ZQ_Malloc(static_cast<std::size_t>(nCapacity) * sizeof(_LineIndex*)));
                    if (ppGrown) {
                        if (d.m_nLines > 0)
                            std::memcpy(ppGrown, d.m_ppLineIndex,
                                        static_cast<std::size_t>(d.m_nLines) * sizeof(_LineIndex*));
                        std::memset(ppGrown + d.m_nLines, 0,
                                    static_cast<std::size_t>(nCapacity - d.m_nLines) * sizeof(_LineIndex*));
                        ZQ_Free(d.m_ppLineIndex);
                        d.m_ppLineIndex = ppGrown;
                        d.m_nLineCapacity = static_cast<int>(nCapacity);
                    }
                }
                bStored = ppGrown != nullptr;
            }
        }
        if (bStored) {
            d.m_nLines = nCount;
            d.m_ppLineIndex[nCount - 1] = pNew;
            d.m_pCurLine = pNew;
        } else {
            // The list stays as it was; the organisation refuses the file.
            delete pNew;
            bLineAllocFailed = true;
        }
    }

    return nFid;
}

}  // namespace rdf_decode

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
            const ZQScale scale = ScaleOf(pEntry->dFactor, m_pScanFormatExtra ? m_pScanFormatExtra[k].dDivisor : 1.0);
            const int nConvert = pEntry->nConvert;
            for (int s = 0; s < nSegments; ++s) {
                int nBegin;
                const int n = RangeBounds(nRecordLength, pEntry->pStart[s], pEntry->pEnd[s], &nBegin);
                double dValue = ScaledRangeValue(*pEntry, scale, pRecord, nBegin, n);
                if (nConvert == CONVERT_DEGREE_MINUTE)
                    dValue = DMToDegree(dValue);
                else if (nConvert == CONVERT_HMS)
                    dValue = HMSToHour(dValue);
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
