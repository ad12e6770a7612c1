// What the two record decoders share: the part of a byte range that is
// read, the general conversion of a range and the placing of a record in its
// flight and line. decode.cpp decodes a record the reference way, type texts
// told apart per value; decode_plan.cpp by a plan made once a pass. The tests
// hold one against the other.
#pragma once

#include <cstddef>

#include "host/zqbase.h"
#include "rdf/decodeplan.h"
#include "rdf/rdf.h"

namespace rdf_decode {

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

// ToDouble of a range the general way.
inline double RangeValue(const _ScanFormat& e, const unsigned char* pRecord, int nBegin, int n) {
    return ConvertRange(pRecord + nBegin, n, e,
                        [&e](const unsigned char* p, int m) { return ToDouble(p, m, e.szType, e.nBase); });
}

// A range's value scaled by the entry's factor: ASCII text under an exact
// factor as the decimal it is, every other value through ApplyScale.
inline double ScaledRangeValue(const _ScanFormat& e, const ZQScale& scale, const unsigned char* pRecord, int nBegin,
                               int n) {
    if (scale.dDivisor != 1.0 && ZQ_KindOfType(e.szType) == ZQ_RAW_ASCII)
        return ConvertRange(pRecord + nBegin, n, e, [&](const unsigned char* p, int m) {
            return ZQ_ScaleDecimalText(p, m, e.nBase, scale.dMultiplier, scale.dDivisor);
        });
    return ApplyScale(scale, RangeValue(e, pRecord, nBegin, n));
}

// Line-head entry i when the table has it, null when the index table named
// no such field.
inline const _ScanFormat* LineHeadEntry(const _SDataFile& fs, int i) {
    if (!fs.pLineHeadTab || fs.nLineHeadFields <= i) return nullptr;
    const _ScanFormat* p = &fs.pLineHeadTab[i];
    return (p->szName[0] != '\0' && p->pStart && p->pEnd) ? p : nullptr;
}

// ToLong of a line-head entry's first range the general way.
inline int ReadLineHeadValue(const _ScanFormat& e, const unsigned char* pRecord, int nRecordLength) {
    int nBegin;
    const int n = RangeBounds(nRecordLength, e.pStart[0], e.pEnd[0], &nBegin);
    return ConvertRange(pRecord + nBegin, n, e,
                        [&e](const unsigned char* p, int m) { return ToLong(p, m, e.szType, e.nBase); });
}

// The fiducial (the value read, *pnFid, or one more than the previous one
// without a FIDUCIAL row), the flight start, the scan index and the line
// record of one record whose line number is nLineNo. Returns the fiducial;
// sets bLineAllocFailed when a line record or a grown list cannot be had.
int PlaceRecord(CDataFile& d, bool& bLineAllocFailed, long long nLineNo, const int* pnFid, int& nScanIndex);

}  // namespace rdf_decode
