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
//
// The organisation decodes by a plan made once a pass (DecodeRecord, see
// rdf/decodeplan.h): the same steps with the type texts already told apart.
#include <climits>
#include <cstdint>
#include <cstring>

#include "host/zqbase.h"
#include "rdf/decodeplan.h"
#include "rdf/rdf.h"

#if defined(__GNUC__)
#define ZQ_DECODE_NOINLINE __attribute__((noinline))
#else
#define ZQ_DECODE_NOINLINE
#endif

namespace {

// The part of a byte range (0-based, both ends included) that the decoder
// takes: its first byte in *pBegin, its length as the result. The header
// refuses ranges outside the record; a table made any other way is cut to
// the record's bytes (a reversed range gives an empty text), so no byte
// outside the record is read.
inline int RangeBounds(int nRecordLength, int nFirst, int nLast, int* pBegin) {
    const long long nBegin = nFirst < 0 ? 0 : nFirst;
    const long long nEnd = nLast < nRecordLength ? nLast : static_cast<long long>(nRecordLength) - 1;
    const long long n = nEnd - nBegin + 1;
    if (n <= 0) {
        *pBegin = 0;
        return 0;
    }
    *pBegin = static_cast<int>(nBegin);
    return static_cast<int>(n);
}

// Bytes of a range that the general conversion copies into a working text
// with a zero byte behind it. A longer range (an ASCII or BCD text, or a
// binary row wider than any binary value) is converted where it stands:
// the conversions read no byte beyond the length they are given, and no
// binary value is longer than 8 bytes, so reversing it could not change
// what they give. No working buffer grows with the range.
constexpr int kTextBytes = 64;

// Reverse, then ToLong or ToDouble, of n bytes at p, as the general way
// gives them.
template <class Convert>
inline auto ConvertRange(const unsigned char* p, int n, const _ScanFormat& e, Convert convert) {
    if (n > kTextBytes) return convert(p, n);
    unsigned char text[kTextBytes + 1];
    CopyRange(text, p, static_cast<std::size_t>(n));
    text[n] = '\0';
    Reverse(text, n, e.szType, e.szByteOrder);
    return convert(text, n);
}

inline double RangeValue(const _ScanFormat& e, const unsigned char* pRecord, int nBegin, int n) {
    return ConvertRange(pRecord + nBegin, n, e,
                        [&e](const unsigned char* p, int m) { return ToDouble(p, m, e.szType, e.nBase); });
}

// Line-head entry i when the table has it, null when the index table named
// no such field.
inline const _ScanFormat* LineHeadEntry(const _SDataFile& fs, int i) {
    if (!fs.pLineHeadTab || fs.nLineHeadFields <= i) return nullptr;
    const _ScanFormat* p = &fs.pLineHeadTab[i];
    return (p->szName[0] != '\0' && p->pStart && p->pEnd) ? p : nullptr;
}

inline int ReadLineHeadValue(const _ScanFormat& e, const unsigned char* pRecord, int nRecordLength) {
    int nBegin;
    const int n = RangeBounds(nRecordLength, e.pStart[0], e.pEnd[0], &nBegin);
    return ConvertRange(pRecord + nBegin, n, e,
                        [&e](const unsigned char* p, int m) { return ToLong(p, m, e.szType, e.nBase); });
}

// Steps 2 to 5 of a record: the fiducial (the value read, or one more than
// the previous one without a FIDUCIAL row), the flight start, the scan index
// and the line record.
int PlaceRecord(CDataFile& d, bool& bLineAllocFailed, long long nLineNo, const int* pnFid, int& nScanIndex) {
    const int nRecordLength = d.m_FileStruct.nRecordLength;
    _FlightIndex* pFlight = d.m_pCurFlight;

    // 2. Fiducial. Without a FIDUCIAL row the fiducials rise by one: the first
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

    // 3. and 4. Flight start and scan index (unsigned: never an overflow).
    if (d.m_nLines == 0) pFlight->nStartFid = nFid;
    const int nScan = static_cast<int>(static_cast<unsigned>(nFid) - static_cast<unsigned>(pFlight->nStartFid));
    nScanIndex = nScan;

    // 5. Line.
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
                    ppGrown = static_cast<_LineIndex**>(
                        ZQ_Malloc(static_cast<std::size_t>(nCapacity) * sizeof(_LineIndex*)));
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

}  // namespace

int CRDF::TakenRangeLength(int nRecordLength, int nFirst, int nLast) {
    int nBegin;
    return RangeBounds(nRecordLength, nFirst, nLast, &nBegin);
}

int CRDF::WScanToDataBuffer(unsigned char* pRecord, unsigned char* pScan, int& nScanIndex) {
    const _SDataFile& fs = m_FileStruct;
    const int nRecordLength = fs.nRecordLength;

    // 1. Line number: the 32-bit conversion widened with its sign.
    long long nLineNo = 9999;
    if (const _ScanFormat* pLine = LineHeadEntry(fs, 0))
        nLineNo = ReadLineHeadValue(*pLine, pRecord, nRecordLength);

    // 2. to 5.
    int nFidRead = 0;
    const _ScanFormat* pFid = LineHeadEntry(fs, 1);
    if (pFid) nFidRead = ReadLineHeadValue(*pFid, pRecord, nRecordLength);
    const int nFid = PlaceRecord(*this, m_bLineAllocFailed, nLineNo, pFid ? &nFidRead : nullptr, nScanIndex);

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
                int nBegin;
                const int n = RangeBounds(nRecordLength, pEntry->pStart[s], pEntry->pEnd[s], &nBegin);
                double dValue = RangeValue(*pEntry, pRecord, nBegin, n) * dFactor;
                if (nConvert == 2) dValue = DMToDegree(dValue);
                else if (nConvert == 3) dValue = HMSToHour(dValue);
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

    // 7.
    return nFid;
}

// ---- Decoding by a plan ----

namespace {

// How a step's bytes become its value. The binary types of 1, 2, 4 and 8
// bytes are read where they stand (ZQ_BinaryToDouble, ZQ_BinaryToLong);
// every other range goes the general way: taken into a terminated text,
// Reverse, then ToDouble or ToLong.
enum : unsigned char {
    READ_GENERAL,
    READ_COPY,  // a range of values copied as it stands
    READ_S1, READ_S2, READ_S4, READ_S8,
    READ_U1, READ_U2, READ_U4, READ_U8,
    READ_F4, READ_F8,
    READ_S2_BE, READ_S4_BE, READ_S8_BE,
    READ_U2_BE, READ_U4_BE, READ_U8_BE,
    READ_F4_BE, READ_F8_BE,
    // Little-endian floats that their storage type holds as they stand,
    // unscaled and unconverted: copied when they are zero or normal (the
    // arithmetic gives them back in every rounding mode, with or without
    // denormals flushed), the general way otherwise.
    READ_SAME_F4, READ_SAME_F8,
    // Packed decimals in file order (ZQ_BcdToDouble).
    READ_BCD1, READ_BCD2, READ_BCD4, READ_BCD8,
};

// True when storing the value read gives back the bytes read: a
// little-endian integer into the storage type of its width and signedness,
// with factor 1 and no conversion. The plan copies such values (READ_COPY).
bool StoredAsRead(const _DecodeStep& st) {
    if (st.dFactor != 1.0 || st.nConvert == 2 || st.nConvert == 3) return false;
    switch (st.nRead) {
        case READ_S1: return st.nStore == STORE_CHAR;
        case READ_S2: return st.nStore == STORE_INT16;
        case READ_U2: return st.nStore == STORE_UINT16;
        case READ_S4: return st.nStore == STORE_INT32;
        case READ_U4: return st.nStore == STORE_UINT32;
        default: return false;
    }
}

// The same for the floats, apart from NaN, infinities and denormals.
unsigned char SameFloatRead(const _DecodeStep& st) {
    if (st.dFactor != 1.0 || st.nConvert == 2 || st.nConvert == 3) return st.nRead;
    if (st.nRead == READ_F4 && st.nStore == STORE_FLOAT32) return READ_SAME_F4;
    if (st.nRead == READ_F8 && st.nStore == STORE_FLOAT64) return READ_SAME_F8;
    return st.nRead;
}

// The whole text equals the literal (so no byte behind its end is read).
bool IsText(const char* psz, const char* pszLiteral) {
    return std::strncmp(psz, pszLiteral, std::strlen(pszLiteral) + 1) == 0;
}

// The reading of n bytes of an entry's type and byte order.
unsigned char ReadOf(const _ScanFormat& e, int n) {
    enum { kSigned, kUnsigned, kIeee } eKind;
    if (IsText(e.szType, "INT") || IsText(e.szType, "CHAR")) eKind = kSigned;
    else if (IsText(e.szType, "UINT")) eKind = kUnsigned;
    else if (IsText(e.szType, "IEEE")) eKind = kIeee;
    else if (IsText(e.szType, "BCD")) {
        switch (n) {
            case 1: return READ_BCD1;
            case 2: return READ_BCD2;
            case 4: return READ_BCD4;
            case 8: return READ_BCD8;
            default: return READ_GENERAL;
        }
    } else {
        return READ_GENERAL;
    }
    // Reverse turns around binary values of two bytes or more in exactly this order.
    const bool bBig = n >= 2 && IsText(e.szByteOrder, "Big-Endian");
    switch (eKind) {
        case kSigned:
            switch (n) {
                case 1: return READ_S1;
                case 2: return bBig ? READ_S2_BE : READ_S2;
                case 4: return bBig ? READ_S4_BE : READ_S4;
                case 8: return bBig ? READ_S8_BE : READ_S8;
                default: return READ_GENERAL;
            }
        case kUnsigned:
            switch (n) {
                case 1: return READ_U1;
                case 2: return bBig ? READ_U2_BE : READ_U2;
                case 4: return bBig ? READ_U4_BE : READ_U4;
                case 8: return bBig ? READ_U8_BE : READ_U8;
                default: return READ_GENERAL;
            }
        case kIeee:
            switch (n) {
                case 4: return bBig ? READ_F4_BE : READ_F4;
                case 8: return bBig ? READ_F8_BE : READ_F8;
                default: return READ_GENERAL;
            }
    }
    return READ_GENERAL;
}

_DecodeStep StepOf(const _ScanFormat& e, int nRecordLength, int nFirst, int nLast) {
    _DecodeStep st;
    st.pEntry = &e;
    st.dFactor = e.dFactor;
    st.nLength = RangeBounds(nRecordLength, nFirst, nLast, &st.nBegin);
    st.nOut = 0;
    st.nStore = 0;
    st.nConvert = e.nConvert;
    st.nRead = ReadOf(e, st.nLength);
    return st;
}

// ToLong of a line-head value.
inline int HeadValue(const _DecodeStep& st, const unsigned char* pRecord, int nRecordLength) {
    const unsigned char* p = pRecord + st.nBegin;
    switch (st.nRead) {
        case READ_S1: return ZQ_BinaryToLong<ZQ_BIN_SIGNED, 1, false>(p);
        case READ_S2: return ZQ_BinaryToLong<ZQ_BIN_SIGNED, 2, false>(p);
        case READ_S4: return ZQ_BinaryToLong<ZQ_BIN_SIGNED, 4, false>(p);
        case READ_S2_BE: return ZQ_BinaryToLong<ZQ_BIN_SIGNED, 2, true>(p);
        case READ_S4_BE: return ZQ_BinaryToLong<ZQ_BIN_SIGNED, 4, true>(p);
        case READ_U1: return ZQ_BinaryToLong<ZQ_BIN_UNSIGNED, 1, false>(p);
        case READ_U2: return ZQ_BinaryToLong<ZQ_BIN_UNSIGNED, 2, false>(p);
        case READ_U4: return ZQ_BinaryToLong<ZQ_BIN_UNSIGNED, 4, false>(p);
        case READ_U2_BE: return ZQ_BinaryToLong<ZQ_BIN_UNSIGNED, 2, true>(p);
        case READ_U4_BE: return ZQ_BinaryToLong<ZQ_BIN_UNSIGNED, 4, true>(p);
        default: return ReadLineHeadValue(*st.pEntry, pRecord, nRecordLength);
    }
}

// The value of a step read the general way.
ZQ_DECODE_NOINLINE double GeneralValue(const _DecodeStep& st, const unsigned char* pRecord) {
    return RangeValue(*st.pEntry, pRecord, st.nBegin, st.nLength);
}

}  // namespace

unsigned long long DecodePlanSteps(const _SDataFile& fs) {
    unsigned long long n = 0;
    for (int k = 0; k < fs.nScanFields; ++k)
        if (fs.pScanFormatTab[k].nSegments > 0) n += static_cast<unsigned long long>(fs.pScanFormatTab[k].nSegments);
    return n;
}

void BuildDecodePlan(const _SDataFile& fs, const _FieldAttribute* pAttr, _DecodeStep* pSteps,
                     _DecodePlan* pPlan) {
    const int nRecordLength = fs.nRecordLength;
    int nSteps = 0;
    std::size_t nOut = 0;
    for (int k = 0; k < fs.nScanFields; ++k) {
        const _ScanFormat& e = fs.pScanFormatTab[k];
        for (int s = 0; s < e.nSegments; ++s) {
            _DecodeStep st = StepOf(e, nRecordLength, e.pStart[s], e.pEnd[s]);
            if (e.nValues <= 1) {
                st.nStore = pAttr[k].nDataType;
                if (StoredAsRead(st)) st.nRead = READ_COPY;
                else st.nRead = SameFloatRead(st);
            } else {
                st.nRead = READ_COPY;
            }
            st.nOut = nOut;
            if (st.nRead == READ_COPY) {
                nOut += static_cast<std::size_t>(st.nLength);
            } else {
                nOut += static_cast<std::size_t>(StorageTypeSize(st.nStore));
            }
            // A copy of the bytes right behind the previous copy's joins it:
            // the scan takes the values one behind the other as well.
            _DecodeStep* pLast = nSteps > 0 ? &pSteps[nSteps - 1] : nullptr;
            if (st.nRead == READ_COPY && pLast && pLast->nRead == READ_COPY &&
                pLast->nBegin + pLast->nLength == st.nBegin && st.nLength <= INT_MAX - pLast->nLength) {
                pLast->nLength += st.nLength;
                continue;
            }
            pSteps[nSteps++] = st;
        }
    }
    pPlan->pSteps = pSteps;
    pPlan->nSteps = nSteps;
    pPlan->nRecordLength = nRecordLength;
    const _ScanFormat* pLine = LineHeadEntry(fs, 0);
    const _ScanFormat* pFid = LineHeadEntry(fs, 1);
    pPlan->bLine = pLine != nullptr;
    pPlan->bFid = pFid != nullptr;
    if (pLine) pPlan->line = StepOf(*pLine, nRecordLength, pLine->pStart[0], pLine->pEnd[0]);
    if (pFid) pPlan->fid = StepOf(*pFid, nRecordLength, pFid->pStart[0], pFid->pEnd[0]);
}

int LineHeadValue(const _ScanFormat& e, const unsigned char* pRange, int nLength) {
    return ConvertRange(pRange, nLength, e,
                        [&e](const unsigned char* p, int m) { return ToLong(p, m, e.szType, e.nBase); });
}

int DecodeFiducial(const _DecodePlan& plan, const unsigned char* pRecord, int nPrevious) {
    if (plan.bFid) return HeadValue(plan.fid, pRecord, plan.nRecordLength);
    return static_cast<int>(static_cast<unsigned>(nPrevious) + 1u);
}

int DecodeHead(CDataFile& d, bool& bLineAllocFailed, const _DecodePlan& plan, const unsigned char* pRecord,
               int& nScanIndex) {
    const int nRecordLength = plan.nRecordLength;
    const long long nLineNo = plan.bLine ? HeadValue(plan.line, pRecord, nRecordLength) : 9999;
    int nFidRead = 0;
    if (plan.bFid) nFidRead = HeadValue(plan.fid, pRecord, nRecordLength);
    return PlaceRecord(d, bLineAllocFailed, nLineNo, plan.bFid ? &nFidRead : nullptr, nScanIndex);
}

namespace {

// Records decoded together: each step runs over all of them before the next
// step, with the step's kind told apart once. 64 records and their scans
// stay in the nearest caches.
constexpr int kTile = 64;

// The rest of a value's way after it is read: factor, conversion, storage.
inline void StoreValue(const _DecodeStep& st, unsigned char* pOut, double dValue) {
    dValue *= st.dFactor;
    if (st.nConvert == 2) dValue = ZQ_DMToDegree(dValue);
    else if (st.nConvert == 3) dValue = ZQ_HMSToHour(dValue);
    CMerovan::SetDataToBuffer(reinterpret_cast<char*>(pOut), st.nStore, dValue);
}

// Little-endian floats held as they stand when zero or normal.
template <class Bits, int N>
void CopySameFloats(const _DecodeStep& st, const unsigned char* pSrc, std::size_t nSrcStride, unsigned char* pDst,
                    std::size_t nDstStride, int nCount) {
    constexpr Bits kSign = Bits{1} << (8 * N - 1);
    constexpr int kMantissa = N == 4 ? 23 : 52;
    constexpr Bits kMinNormal = Bits{1} << kMantissa;
    constexpr Bits kNormalSpan = (kSign - 1) - (Bits{1} << kMantissa) - kMinNormal + 1;  // below the infinities
    for (int r = 0; r < nCount; ++r, pSrc += nSrcStride, pDst += nDstStride) {
        Bits nBits;
        std::memcpy(&nBits, pSrc, N);
        const Bits nAbs = nBits & (kSign - 1);
        if (static_cast<Bits>(nAbs - kMinNormal) < kNormalSpan || nAbs == 0) {
            std::memcpy(pDst, pSrc, N);
        } else {
            StoreValue(st, pDst, ZQ_BinaryToDouble<ZQ_BIN_IEEE, N, false>(pSrc));
        }
    }
}

template <class Read>
inline void ReadEach(const unsigned char* p, std::size_t nStride, int nCount, double* pValues, Read read) {
    for (int r = 0; r < nCount; ++r, p += nStride) pValues[r] = read(p);
}

template <short nStore>
inline void StoreEach(const double* pValues, unsigned char* pOut, std::size_t nStride, int nCount) {
    for (int r = 0; r < nCount; ++r, pOut += nStride)
        CMerovan::SetDataToBuffer(reinterpret_cast<char*>(pOut), nStore, pValues[r]);
}

// One value step over nCount (at most kTile) records.
void ValueSteps(const _DecodeStep& st, const unsigned char* pRecords, std::size_t nRecordStride, unsigned char* pScans,
                std::size_t nScanStride, int nCount) {
    double v[kTile];
    const unsigned char* p = pRecords + st.nBegin;
    unsigned char* pOut = pScans + st.nOut;
    const int nBase = st.pEntry->nBase;
#define ZQ_READ_EACH(KIND, N, BIG) \
    ReadEach(p, nRecordStride, nCount, v, [](const unsigned char* q) { return ZQ_BinaryToDouble<KIND, N, BIG>(q); })
#define ZQ_READ_BCD(N) ReadEach(p, nRecordStride, nCount, v, [nBase](const unsigned char* q) { return ZQ_BcdToDouble<N>(q, nBase); })
    switch (st.nRead) {
        case READ_S1: ZQ_READ_EACH(ZQ_BIN_SIGNED, 1, false); break;
        case READ_S2: ZQ_READ_EACH(ZQ_BIN_SIGNED, 2, false); break;
        case READ_S4: ZQ_READ_EACH(ZQ_BIN_SIGNED, 4, false); break;
        case READ_S8: ZQ_READ_EACH(ZQ_BIN_SIGNED, 8, false); break;
        case READ_U1: ZQ_READ_EACH(ZQ_BIN_UNSIGNED, 1, false); break;
        case READ_U2: ZQ_READ_EACH(ZQ_BIN_UNSIGNED, 2, false); break;
        case READ_U4: ZQ_READ_EACH(ZQ_BIN_UNSIGNED, 4, false); break;
        case READ_U8: ZQ_READ_EACH(ZQ_BIN_UNSIGNED, 8, false); break;
        case READ_F4: ZQ_READ_EACH(ZQ_BIN_IEEE, 4, false); break;
        case READ_F8: ZQ_READ_EACH(ZQ_BIN_IEEE, 8, false); break;
        case READ_S2_BE: ZQ_READ_EACH(ZQ_BIN_SIGNED, 2, true); break;
        case READ_S4_BE: ZQ_READ_EACH(ZQ_BIN_SIGNED, 4, true); break;
        case READ_S8_BE: ZQ_READ_EACH(ZQ_BIN_SIGNED, 8, true); break;
        case READ_U2_BE: ZQ_READ_EACH(ZQ_BIN_UNSIGNED, 2, true); break;
        case READ_U4_BE: ZQ_READ_EACH(ZQ_BIN_UNSIGNED, 4, true); break;
        case READ_U8_BE: ZQ_READ_EACH(ZQ_BIN_UNSIGNED, 8, true); break;
        case READ_F4_BE: ZQ_READ_EACH(ZQ_BIN_IEEE, 4, true); break;
        case READ_F8_BE: ZQ_READ_EACH(ZQ_BIN_IEEE, 8, true); break;
        case READ_BCD1: ZQ_READ_BCD(1); break;
        case READ_BCD2: ZQ_READ_BCD(2); break;
        case READ_BCD4: ZQ_READ_BCD(4); break;
        case READ_BCD8: ZQ_READ_BCD(8); break;
        default:
            for (int r = 0; r < nCount; ++r) v[r] = GeneralValue(st, pRecords + static_cast<std::size_t>(r) * nRecordStride);
            break;
    }
#undef ZQ_READ_EACH
#undef ZQ_READ_BCD
    const double dFactor = st.dFactor;
    for (int r = 0; r < nCount; ++r) v[r] *= dFactor;
    if (st.nConvert == 2) {
        for (int r = 0; r < nCount; ++r) v[r] = ZQ_DMToDegree(v[r]);
    } else if (st.nConvert == 3) {
        for (int r = 0; r < nCount; ++r) v[r] = ZQ_HMSToHour(v[r]);
    }
    switch (st.nStore) {
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return StoreEach<Enum>(v, pOut, nScanStride, nCount);
#include "host/storage_types.def"
        default: return;  // a storage type that takes no bytes
    }
}

}  // namespace

void DecodeFields(const _DecodePlan& plan, const unsigned char* pRecords, std::size_t nRecordStride,
                  unsigned char* pScans, std::size_t nScanStride, int nCount) {
    const _DecodeStep* const pEnd = plan.pSteps + plan.nSteps;
    for (int t = 0; t < nCount; t += kTile) {
        const int n = nCount - t < kTile ? nCount - t : kTile;
        const unsigned char* pRec = pRecords + static_cast<std::size_t>(t) * nRecordStride;
        unsigned char* pScan = pScans + static_cast<std::size_t>(t) * nScanStride;
        for (const _DecodeStep* st = plan.pSteps; st != pEnd; ++st) {
            switch (st->nRead) {
                case READ_COPY:
                    CopyStrided(pRec + st->nBegin, nRecordStride, pScan + st->nOut, nScanStride, n,
                                static_cast<std::size_t>(st->nLength));
                    break;
                case READ_SAME_F4:
                    CopySameFloats<uint32_t, 4>(*st, pRec + st->nBegin, nRecordStride, pScan + st->nOut, nScanStride, n);
                    break;
                case READ_SAME_F8:
                    CopySameFloats<uint64_t, 8>(*st, pRec + st->nBegin, nRecordStride, pScan + st->nOut, nScanStride, n);
                    break;
                default:
                    ValueSteps(*st, pRec, nRecordStride, pScan, nScanStride, n);
                    break;
            }
        }
    }
}
