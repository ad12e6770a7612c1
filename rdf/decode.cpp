// Record decoding: one fixed-length record of the data part becomes one scan.
//
// Line number and fiducial come from line-head entries 0 (LINE) and 1
// (FIDUCIAL): Reverse, then ToLong. Every field of the scan format table, in
// table order, writes each of its byte ranges, in order, at the write position:
//   nValues <= 1   Reverse, ToDouble, x dFactor, DMToDegree (nConvert 2) or
//                  HMSToHour (nConvert 3), then SetDataToBuffer with the
//                  storage type of field attribute k
//   nValues >= 2   the range's bytes as they stand in the record
// The record then opens a new line record or continues the current one.
#include <climits>
#include <cstring>

#include "host/zqbase.h"
#include "rdf/rdf.h"

namespace {

// Copies n bytes (0 <= n <= MAX_RANGE_BYTES). Ranges are mostly a few bytes.
// The widths of binary values are copied with one store of exactly that
// width, so that the conversion's load of the value is forwarded from that
// store instead of waiting for several; other short widths take two
// overlapping copies.
inline void CopyRange(unsigned char* pDst, const unsigned char* pSrc, int n) {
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
    } else {
        std::memcpy(pDst, pSrc, static_cast<std::size_t>(n));
    }
}

// The part of a byte range (0-based, both ends included) that the decoder
// takes: its first byte in *pBegin, its length as the result. The header
// refuses ranges outside the record or longer than MAX_RANGE_BYTES; a table
// made any other way is cut to the bytes inside both bounds (a reversed range
// gives an empty text), so the working buffer of MAX_RANGE_BYTES + 1 bytes can
// never overflow and no byte outside the record is read.
inline int RangeBounds(int nRecordLength, int nFirst, int nLast, int* pBegin) {
    const long long nBegin = nFirst < 0 ? 0 : nFirst;
    const long long nEnd = nLast < nRecordLength ? nLast : static_cast<long long>(nRecordLength) - 1;
    long long n = nEnd - nBegin + 1;
    if (n <= 0) {
        *pBegin = 0;
        return 0;
    }
    if (n > CRDF::MAX_RANGE_BYTES) n = CRDF::MAX_RANGE_BYTES;
    *pBegin = static_cast<int>(nBegin);
    return static_cast<int>(n);
}

// Takes a byte range into the working buffer and puts a zero byte behind it,
// so that the conversions see a terminated text of exactly the returned length.
inline int TakeRange(const unsigned char* pRecord, int nRecordLength, int nFirst, int nLast,
                     unsigned char* pText) {
    int nBegin;
    const int n = RangeBounds(nRecordLength, nFirst, nLast, &nBegin);
    CopyRange(pText, pRecord + nBegin, n);
    pText[n] = '\0';
    return n;
}

// Line-head entry i when the table has it, null when the index table named
// no such field.
inline const _ScanFormat* LineHeadEntry(const _SDataFile& fs, int i) {
    if (!fs.pLineHeadTab || fs.nLineHeadFields <= i) return nullptr;
    const _ScanFormat* p = &fs.pLineHeadTab[i];
    return (p->szName[0] != '\0' && p->pStart && p->pEnd) ? p : nullptr;
}

inline int ReadLineHeadValue(const _ScanFormat& e, const unsigned char* pRecord, int nRecordLength,
                             unsigned char* pText) {
    const int n = TakeRange(pRecord, nRecordLength, e.pStart[0], e.pEnd[0], pText);
    Reverse(pText, n, e.szType, e.szByteOrder);
    return ToLong(pText, n, e.szType, e.nBase);
}

}  // namespace

int CRDF::TakenRangeLength(int nRecordLength, int nFirst, int nLast) {
    int nBegin;
    return RangeBounds(nRecordLength, nFirst, nLast, &nBegin);
}

int CRDF::WScanToDataBuffer(unsigned char* pRecord, unsigned char* pScan, int& nScanIndex) {
    const _SDataFile& fs = m_FileStruct;
    const int nRecordLength = fs.nRecordLength;
    unsigned char text[MAX_RANGE_BYTES + 1];
    _FlightIndex* pFlight = m_pCurFlight;

    // 1. Line number: the 32-bit conversion widened with its sign.
    long long nLineNo = 9999;
    if (const _ScanFormat* pLine = LineHeadEntry(fs, 0))
        nLineNo = ReadLineHeadValue(*pLine, pRecord, nRecordLength, text);

    // 2. Fiducial. Without a FIDUCIAL row the fiducials rise by one: the first
    // record of the pass gets the flight's start + 1, every later one the
    // current line's last fiducial (the previous record's) + 1. The sum is
    // formed in unsigned arithmetic: a start of INT_MAX wraps to INT_MIN,
    // which the organisation refuses as a step back.
    int nFid;
    if (const _ScanFormat* pFid = LineHeadEntry(fs, 1)) {
        nFid = ReadLineHeadValue(*pFid, pRecord, nRecordLength, text);
    } else {
        const int nPrevious = (m_nLines == 0 || !m_pCurLine) ? pFlight->nStartFid : m_pCurLine->nEndFid;
        nFid = static_cast<int>(static_cast<unsigned>(nPrevious) + 1u);
    }

    // 3. and 4. Flight start and scan index (unsigned: never an overflow).
    if (m_nLines == 0) pFlight->nStartFid = nFid;
    const int nScan = static_cast<int>(static_cast<unsigned>(nFid) - static_cast<unsigned>(pFlight->nStartFid));
    nScanIndex = nScan;

    // 5. Line.
    _LineIndex* pCur = m_pCurLine;
    if (pCur && pCur->nLineNo == nLineNo) {
        pFlight->nEndFid = nFid;
        // Saturates instead of overflowing on a line of more than 2 GB.
        pCur->nDataBytes = pCur->nDataBytes > INT_MAX - nRecordLength ? INT_MAX : pCur->nDataBytes + nRecordLength;
        pCur->nEndScan = nScan;
        pCur->nEndFid = pFlight->nEndFid;
    } else {
        _LineIndex* pNew = ZQ_New<_LineIndex>();
        const int nCount = m_nLines + 1;
        bool bStored = false;
        if (pNew) {
            std::memset(pNew, 0, sizeof *pNew);
            pNew->nLineNo = nLineNo;
            pNew->nFlightNo = pFlight->nFlightNo;
            pNew->nStartFid = nFid;
            pNew->nEndFid = nFid;
            pNew->nStartScan = nScan;
            pNew->nEndScan = nScan;
            pNew->nFilePos = m_nFilePos;
            pNew->nDataBytes = nRecordLength;
            // The list grows by 32 when its count reaches its capacity, before
            // the record is stored; earlier entries keep their positions.
            bStored = true;
            if (nCount >= m_nLineCapacity) {
                _LineIndex** ppGrown = nullptr;
                if (m_nLineCapacity <= INT_MAX - 32) {
                    const int nCapacity = m_nLineCapacity + 32;
                    ppGrown = static_cast<_LineIndex**>(
                        ZQ_Malloc(static_cast<std::size_t>(nCapacity) * sizeof(_LineIndex*)));
                    if (ppGrown) {
                        for (int i = 0; i < nCapacity; ++i) ppGrown[i] = i < m_nLines ? m_ppLineIndex[i] : nullptr;
                        ZQ_Free(m_ppLineIndex);
                        m_ppLineIndex = ppGrown;
                        m_nLineCapacity = nCapacity;
                    }
                }
                bStored = ppGrown != nullptr;
            }
        }
        if (bStored) {
            m_nLines = nCount;
            m_ppLineIndex[nCount - 1] = pNew;
            m_pCurLine = pNew;
        } else {
            // The list stays as it was; the organisation refuses the file.
            delete pNew;
            m_bLineAllocFailed = true;
        }
    }

    // 6. Fields.
    unsigned char* pPos = pScan;
    const _ScanFormat* pEntry = fs.pScanFormatTab;
    const _FieldAttribute* pAttr = m_pFieldAttr;
    for (int k = 0; k < fs.nScanFields; ++k, ++pEntry, ++pAttr) {
        const int nSegments = pEntry->nSegments;
        if (pEntry->nValues <= 1) {
            const short nStore = pAttr->nDataType;
            const double dFactor = pEntry->dFactor;
            const int nConvert = pEntry->nConvert;
            for (int s = 0; s < nSegments; ++s) {
                const int n = TakeRange(pRecord, nRecordLength, pEntry->pStart[s], pEntry->pEnd[s], text);
                Reverse(text, n, pEntry->szType, pEntry->szByteOrder);
                double dValue = ToDouble(text, n, pEntry->szType, pEntry->nBase) * dFactor;
                if (nConvert == 2) dValue = DMToDegree(dValue);
                else if (nConvert == 3) dValue = HMSToHour(dValue);
                pPos = reinterpret_cast<unsigned char*>(
                    CMerovan::SetDataToBuffer(reinterpret_cast<char*>(pPos), nStore, dValue));
            }
        } else {
            for (int s = 0; s < nSegments; ++s) {
                const int n = TakeRange(pRecord, nRecordLength, pEntry->pStart[s], pEntry->pEnd[s], text);
                CopyRange(pPos, text, n);
                pPos += n;
            }
        }
    }

    // 7.
    return nFid;
}
