// Record decoding by a plan: the organisation tells each byte range apart
// once (rdf/decodeplan.h), and the records are decoded in tiles, each step
// running over all records of a tile. The kinds of read are the table
// rdf/read_kinds.def. Gives exactly what the reference decoder (decode.cpp)
// gives.
#include <climits>
#include <cstdint>
#include <cstring>

#include "rdf/decode_shared.h"

using namespace rdf_decode;

namespace {

// How a step's bytes become its value. The kinds of rdf/read_kinds.def are
// read where the bytes stand (ZQ_BinaryToDouble, ZQ_BinaryToLong,
// ZQ_BcdToDouble); every other range goes the general way: taken into a
// terminated text, Reverse, then ToDouble or ToLong.
enum : unsigned char {
    READ_GENERAL,
    READ_COPY,  // a range of values copied as it stands
#define READ_BINARY(Name, Kind, Width, Big, Kept) READ_##Name,
#define READ_BCD(Name, Width) READ_##Name,
#include "rdf/read_kinds.def"
    // Little-endian floats that their storage type holds as they stand,
    // unscaled and unconverted: copied when they are zero or normal (the
    // arithmetic gives them back in every rounding mode, with or without
    // denormals flushed), the general way otherwise.
    READ_SAME_F4,
    READ_SAME_F8,
    // ASCII text read where it stands: ToDouble reads no byte beyond the
    // range and Reverse leaves ASCII as it is, so no copy is needed.
    READ_ASCII,
    // ASCII text of up to 8 bytes, unscaled by an exact factor, in base 10:
    // read as one word of the record (ZQ_ShortDecimal), the general reader
    // only for a text that is not a plain decimal.
    READ_ASCII_SHORT,
};

// One binary row of the read-kind table.
struct BinaryRead {
    unsigned char nRead;
    ZQBinaryKind eKind;
    int nWidth;
    bool bBig;
    short nKept;
};

constexpr BinaryRead kBinaryReads[] = {
#define READ_BINARY(Name, Kind, Width, Big, Kept) {READ_##Name, Kind, Width, Big, Kept},
#define READ_BCD(Name, Width)
#include "rdf/read_kinds.def"
};

constexpr struct {
    unsigned char nRead;
    int nWidth;
} kBcdReads[] = {
#define READ_BINARY(Name, Kind, Width, Big, Kept)
#define READ_BCD(Name, Width) {READ_##Name, Width},
#include "rdf/read_kinds.def"
};

// The read kind of a value step whose value its storage type holds exactly
// as read, unscaled and unconverted: READ_COPY for an integer, READ_SAME_F4
// or READ_SAME_F8 for a float; the step's own kind otherwise.
unsigned char HeldAsRead(const _DecodeStep& st) {
    if (!st.transform.IsIdentity()) return st.nRead;
    for (const BinaryRead& r : kBinaryReads) {
        if (r.nRead != st.nRead) continue;
        if (r.nKept == 0 || r.nKept != st.nStore) return st.nRead;
        if (r.eKind != ZQ_BIN_IEEE) return READ_COPY;
        return r.nWidth == 4 ? READ_SAME_F4 : READ_SAME_F8;
    }
    return st.nRead;
}

// The read kind of n bytes of an entry's type and byte order.
unsigned char ReadOf(const _ScanFormat& e, int n) {
    ZQBinaryKind eKind;
    switch (ZQ_KindOfType(e.szType)) {
        case ZQ_RAW_INT:
        case ZQ_RAW_CHAR: eKind = ZQ_BIN_SIGNED; break;
        case ZQ_RAW_UINT: eKind = ZQ_BIN_UNSIGNED; break;
        case ZQ_RAW_IEEE: eKind = ZQ_BIN_IEEE; break;
        case ZQ_RAW_BCD:
            for (const auto& r : kBcdReads)
                if (r.nWidth == n) return r.nRead;
            return READ_GENERAL;
        case ZQ_RAW_ASCII: return READ_ASCII;
        default: return READ_GENERAL;
    }
    // Reverse turns around binary values of two bytes or more in exactly this order.
    const bool bBig = n >= 2 && ZQ_IsBigEndian(e.szByteOrder);
    for (const BinaryRead& r : kBinaryReads)
        if (r.eKind == eKind && r.nWidth == n && r.bBig == bBig) return r.nRead;
    return READ_GENERAL;
}

_DecodeStep StepOf(const _ScanFormat& e, double dDivisor, int nRecordLength, int nFirst, int nLast) {
    _DecodeStep st;
    st.pEntry = &e;
    st.transform = TransformOf(e.dFactor, dDivisor, e.nConvert);
    st.nLength = RangeBounds(nRecordLength, nFirst, nLast, &st.nBegin);
    st.nOut = 0;
    st.nWordAt = 0;
    st.nWordDrop = 0;
    st.nStore = 0;
    st.nRead = ReadOf(e, st.nLength);
    return st;
}

// ToLong of a line-head value: integers of up to 4 bytes read where they
// stand, every other kind the general way.
template <ZQBinaryKind eKind, int N, bool bBig>
inline int BinaryHeadValue(const _DecodeStep& st, const unsigned char* pRecord, int nRecordLength) {
    if constexpr (eKind != ZQ_BIN_IEEE && N <= 4) {
        (void)nRecordLength;
        return ZQ_BinaryToLong<eKind, N, bBig>(pRecord + st.nBegin);
    } else {
        return ReadLineHeadValue(*st.pEntry, pRecord, nRecordLength);
    }
}

inline int HeadValue(const _DecodeStep& st, const unsigned char* pRecord, int nRecordLength) {
    switch (st.nRead) {
#define READ_BINARY(Name, Kind, Width, Big, Kept) \
    case READ_##Name:                             \
        return BinaryHeadValue<Kind, Width, Big>(st, pRecord, nRecordLength);
#define READ_BCD(Name, Width)
#include "rdf/read_kinds.def"
        default: return ReadLineHeadValue(*st.pEntry, pRecord, nRecordLength);
    }
}

// The value of a step read the general way.
ZQ_NOINLINE double GeneralValue(const _DecodeStep& st, const unsigned char* pRecord) {
    return RangeValue(*st.pEntry, pRecord, st.nBegin, st.nLength);
}

}  // namespace

unsigned long long DecodePlanSteps(const _SDataFile& fs) {
    unsigned long long n = 0;
    for (int k = 0; k < fs.nScanFields; ++k)
        if (fs.pScanFormatTab[k].nSegments > 0) n += static_cast<unsigned long long>(fs.pScanFormatTab[k].nSegments);
    return n;
}

void BuildDecodePlan(const _SDataFile& fs, const _FieldAttribute* pAttr, const _ScanFormatExtra* pExtra,
                     _DecodeStep* pSteps, _DecodePlan* pPlan, bool bFieldsApart) {
    const int nRecordLength = fs.nRecordLength;
    int nSteps = 0;
    std::size_t nOut = 0;
    for (int k = 0; k < fs.nScanFields; ++k) {
        const _ScanFormat& e = fs.pScanFormatTab[k];
        for (int s = 0; s < e.nSegments; ++s) {
            _DecodeStep st = StepOf(e, pExtra ? pExtra[k].dDivisor : 1.0, nRecordLength, e.pStart[s], e.pEnd[s]);
            if (e.nValues <= 1) {
                st.nStore = pAttr[k].nDataType;
                st.nRead = HeldAsRead(st);
                // The word of a short text lies in the record: from the
                // range's first byte on, or the record's last 8 bytes.
                if (st.nRead == READ_ASCII && st.transform.scale.dDivisor == 1.0 && e.nBase != 16 && st.nLength >= 1 &&
                    st.nLength <= 8 && nRecordLength >= 8) {
                    st.nRead = READ_ASCII_SHORT;
                    st.nWordAt = st.nBegin <= nRecordLength - 8 ? st.nBegin : nRecordLength - 8;
                    st.nWordDrop = static_cast<unsigned char>(8 * (st.nBegin - st.nWordAt));
                }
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
                (!bFieldsApart || pLast->pEntry == st.pEntry) && pLast->nBegin + pLast->nLength == st.nBegin &&
                st.nLength <= INT_MAX - pLast->nLength) {
                pLast->nLength += st.nLength;
                continue;
            }
            pSteps[nSteps++] = st;
        }
    }
    pPlan->pSteps = pSteps;
    pPlan->nSteps = nSteps;
    pPlan->nRecordLength = nRecordLength;
    const _ScanFormat* pLine = LineHeadEntry(fs, rdf_format::LINE_HEAD_LINE);
    const _ScanFormat* pFid = LineHeadEntry(fs, rdf_format::LINE_HEAD_FIDUCIAL);
    pPlan->bLine = pLine != nullptr;
    pPlan->bFid = pFid != nullptr;
    if (pLine) pPlan->line = StepOf(*pLine, 1.0, nRecordLength, pLine->pStart[0], pLine->pEnd[0]);
    if (pFid) pPlan->fid = StepOf(*pFid, 1.0, nRecordLength, pFid->pStart[0], pFid->pEnd[0]);
}

int LineHeadValue(const _ScanFormat& e, const unsigned char* pRange, int nLength) {
    return ConvertRange(pRange, nLength, e,
                        [&e](const unsigned char* p, int m) { return ToLong(p, m, e.szType, e.nBase); });
}

int DecodeFiducial(const _DecodePlan& plan, const unsigned char* pRecord, int nPrevious) {
    if (plan.bFid) return HeadValue(plan.fid, pRecord, plan.nRecordLength);
    return static_cast<int>(static_cast<unsigned>(nPrevious) + 1u);
}

long long DecodeLineNumber(const _DecodePlan& plan, const unsigned char* pRecord) {
    return plan.bLine ? HeadValue(plan.line, pRecord, plan.nRecordLength) : rdf_format::kNoLineNumber;
}

namespace {

// HeadValue of one step over nCount records, into pOut.
template <class T>
void HeadValues(const _DecodeStep& st, const unsigned char* pRecords, std::size_t nRecordStride, int nRecordLength,
                int nCount, T* pOut) {
    switch (st.nRead) {
#define READ_BINARY(Name, Kind, Width, Big, Kept)                                                                   \
    case READ_##Name:                                                                                               \
        for (int r = 0; r < nCount; ++r)                                                                            \
            pOut[r] = BinaryHeadValue<Kind, Width, Big>(st, pRecords + static_cast<std::size_t>(r) * nRecordStride, \
                                                        nRecordLength);                                             \
        return;
#define READ_BCD(Name, Width)
#include "rdf/read_kinds.def"
        default:
            for (int r = 0; r < nCount; ++r)
                pOut[r] = ReadLineHeadValue(*st.pEntry, pRecords + static_cast<std::size_t>(r) * nRecordStride,
                                            nRecordLength);
            return;
    }
}

}  // namespace

void DecodeHeads(const _DecodePlan& plan, const unsigned char* pRecords, std::size_t nRecordStride, int nCount,
                 int* pFids, long long* pLines) {
    if (plan.bFid) HeadValues(plan.fid, pRecords, nRecordStride, plan.nRecordLength, nCount, pFids);
    if (plan.bLine) {
        HeadValues(plan.line, pRecords, nRecordStride, plan.nRecordLength, nCount, pLines);
    } else {
        for (int r = 0; r < nCount; ++r) pLines[r] = rdf_format::kNoLineNumber;
    }
}

int DecodeHead(CDataFile& d, bool& bLineAllocFailed, const _DecodePlan& plan, const unsigned char* pRecord,
               int& nScanIndex) {
    const int nRecordLength = plan.nRecordLength;
    const long long nLineNo = plan.bLine ? HeadValue(plan.line, pRecord, nRecordLength) : rdf_format::kNoLineNumber;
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
    CMerovan::SetDataToBuffer(reinterpret_cast<char*>(pOut), st.nStore, st.transform(dValue));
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
void ValueSteps(const _DecodeStep& st, const unsigned char* pRecords, std::size_t nRecordStride, unsigned char* pOut,
                std::size_t nScanStride, int nCount) {
    double v[kTile];
    const unsigned char* p = pRecords + st.nBegin;
    const int nBase = st.pEntry->nBase;
    bool bScaled = false;
    // A plain factor (no divisor) is applied as each value is read, the same
    // product ScaleEach forms, in the same loop (no second pass over values
    // just stored).
    const bool bPlainFactor = st.transform.scale.dDivisor == 1.0;
    const double dFactor = st.transform.scale.dMultiplier;
    auto readScaled = [&](auto read) {
        if (bPlainFactor) {
            ReadEach(p, nRecordStride, nCount, v,
                     [&read, dFactor](const unsigned char* q) { return read(q) * dFactor; });
            bScaled = true;
        } else {
            ReadEach(p, nRecordStride, nCount, v, read);
        }
    };
    switch (st.nRead) {
#define READ_BINARY(Name, Kind, Width, Big, Kept)                                                  \
    case READ_##Name:                                                                              \
        readScaled([](const unsigned char* q) { return ZQ_BinaryToDouble<Kind, Width, Big>(q); }); \
        break;
#define READ_BCD(Name, Width)                                                                    \
    case READ_##Name:                                                                            \
        readScaled([nBase](const unsigned char* q) { return ZQ_BcdToDouble<Width>(q, nBase); }); \
        break;
#include "rdf/read_kinds.def"
        case READ_ASCII: {
            const int n = st.nLength;
            if (st.transform.scale.dDivisor != 1.0) {
                // Text under an exact factor is scaled as the decimal it is.
                const double dMultiplier = st.transform.scale.dMultiplier, dDivisor = st.transform.scale.dDivisor;
                ReadEach(p, nRecordStride, nCount, v, [n, nBase, dMultiplier, dDivisor](const unsigned char* q) {
                    return ZQ_ScaleDecimalText(q, n, nBase, dMultiplier, dDivisor);
                });
                bScaled = true;
                break;
            }
            readScaled([n, nBase](const unsigned char* q) { return ZQ_AsciiToDouble(q, n, nBase); });
            break;
        }
        case READ_ASCII_SHORT: {
            // The digits of all texts first, then the divisions one behind
            // the other, so that they overlap.
            const int n = st.nLength;
            const int nDrop = st.nWordDrop;
            const uint64_t nMask = n == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
            uint32_t digits[kTile];
            int parts[kTile];
            const unsigned char* q = pRecords + st.nWordAt;
            for (int r = 0; r < nCount; ++r, q += nRecordStride)
                parts[r] = ZQ_ShortDecimalParts((zq_inline::Load<8, false>(q) >> nDrop) & nMask, &digits[r]);
            for (int r = 0; r < nCount; ++r)
                v[r] = (parts[r] >= 0 ? ZQ_ShortDecimalValue(digits[r], parts[r])
                                      : ZQ_AsciiToDouble(p + static_cast<std::size_t>(r) * nRecordStride, n, nBase)) *
                       dFactor;
            bScaled = true;  // READ_ASCII_SHORT has no divisor
            break;
        }
        default:
            for (int r = 0; r < nCount; ++r)
                v[r] = GeneralValue(st, pRecords + static_cast<std::size_t>(r) * nRecordStride);
            break;
    }
    if (!bScaled) st.transform.ScaleEach(v, nCount);
    st.transform.ConvertEach(v, nCount);
    switch (st.nStore) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return StoreEach<Enum>(v, pOut, nScanStride, nCount);
#include "host/storage_types.def"
            // clang-format on
        default: return;  // a storage type that takes no bytes
    }
}

}  // namespace

namespace {

// Every step over nCount records, tile by tile; step i writes the value of
// record r at Dst(i) + r * Stride(i).
template <class Dst, class Stride>
void DecodeSteps(const _DecodePlan& plan, const unsigned char* pRecords, std::size_t nRecordStride, int nCount, Dst dst,
                 Stride stride) {
    for (int t = 0; t < nCount; t += kTile) {
        const int n = nCount - t < kTile ? nCount - t : kTile;
        const unsigned char* pRec = pRecords + static_cast<std::size_t>(t) * nRecordStride;
        for (int i = 0; i < plan.nSteps; ++i) {
            const _DecodeStep* st = plan.pSteps + i;
            const std::size_t nStride = stride(i);
            unsigned char* pOut = dst(i) + static_cast<std::size_t>(t) * nStride;
            switch (st->nRead) {
                case READ_COPY:
                    CopyStrided(pRec + st->nBegin, nRecordStride, pOut, nStride, n,
                                static_cast<std::size_t>(st->nLength));
                    break;
                case READ_SAME_F4:
                    CopySameFloats<uint32_t, 4>(*st, pRec + st->nBegin, nRecordStride, pOut, nStride, n);
                    break;
                case READ_SAME_F8:
                    CopySameFloats<uint64_t, 8>(*st, pRec + st->nBegin, nRecordStride, pOut, nStride, n);
                    break;
                default: ValueSteps(*st, pRec, nRecordStride, pOut, nStride, n); break;
            }
        }
    }
}

}  // namespace

void DecodeFields(const _DecodePlan& plan, const unsigned char* pRecords, std::size_t nRecordStride,
                  unsigned char* pScans, std::size_t nScanStride, int nCount) {
    DecodeSteps(
        plan, pRecords, nRecordStride, nCount, [&](int i) { return pScans + plan.pSteps[i].nOut; },
        [nScanStride](int) { return nScanStride; });
}

void DecodeFieldsTo(const _DecodePlan& plan, const unsigned char* pRecords, std::size_t nRecordStride,
                    unsigned char* const* ppStepDst, const std::size_t* pStepStride, int nCount) {
    DecodeSteps(
        plan, pRecords, nRecordStride, nCount, [ppStepDst](int i) { return ppStepDst[i]; },
        [pStepStride](int i) { return pStepStride[i]; });
}
