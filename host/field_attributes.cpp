// The field attributes: how the open derives each field's attribute from
// the reader's scan format entry (host/field_attributes.h), and the column
// bytes one scan of those fields takes.
#include <climits>
#include <cstring>
#include <type_traits>

#include "host/field_attributes.h"
#include "host/value_transform.h"
#include "host/zqbase.h"

namespace {
short FieldClass(const _ScanFormat& e) {
    if (e.nConvert == CONVERT_HMS) return FIELD_CLASS_TIME;
    if (e.nConvert == CONVERT_DEGREE_MINUTE) {
        // The conversion came from the name's word before any alias; a name
        // an alias changed may hold the word alone.
        if (const short nClass = DegreeMinuteClass(e.szName)) return nClass;
        if (std::strstr(e.szName, "LAT")) return FIELD_CLASS_LAT;
        if (std::strstr(e.szName, "LON")) return FIELD_CLASS_LON;
    }
    if (ZQ_EqualNoCase(e.szName, "X") || ZQ_EqualNoCase(e.szName, "EASTING")) return FIELD_CLASS_X;
    if (ZQ_EqualNoCase(e.szName, "Y") || ZQ_EqualNoCase(e.szName, "NORTHING")) return FIELD_CLASS_Y;
    return FIELD_CLASS_NONE;
}

// Writes n as a product of three 16-bit factors: (1, n, 1) when n fits one,
// else the first product a x b x c, each at most SHRT_MAX, with a the
// smallest factor that leaves a quotient two factors can hold. False when no
// such product exists (a prime above SHRT_MAX, or n above SHRT_MAX cubed).
bool SplitIntoFactors(long long n, short (&nFactor)[3]) {
    constexpr long long kMax = SHRT_MAX;
    if (n < 0 || n > kMax * kMax * kMax) return false;
    if (n <= kMax) {
        nFactor[0] = 1;
        nFactor[1] = static_cast<short>(n);
        nFactor[2] = 1;
        return true;
    }
    for (long long a = 1; a <= kMax; ++a) {
        if (n % a != 0) continue;
        const long long m = n / a;
        if (m > kMax * kMax) continue;
        // m = b x c with b <= c: b runs from m / kMax (c at most kMax) up to
        // the square root of m.
        for (long long b = (m + kMax - 1) / kMax; b * b <= m; ++b) {
            if (m % b != 0) continue;
            nFactor[0] = static_cast<short>(a);
            nFactor[1] = static_cast<short>(b);
            nFactor[2] = static_cast<short>(m / b);
            return true;
        }
    }
    return false;
}

// True for a floating storage type, whose values show 6 decimals.
bool IsFloatingType(short nDataType) {
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return std::is_floating_point_v<CType>;
#include "host/storage_types.def"
            // clang-format on
        default: return false;
    }
}
}  // namespace

bool DeriveFieldAttribute(const _ScanFormat& e, const _ScanFormatExtra& ex, _FieldAttribute& a, _FieldExtra& fx,
                          long long& nBytesPerScan) {
    std::memset(&a, 0, sizeof a);
    std::memset(&fx, 0, sizeof fx);
    ZQ_CopyText(a.szName, sizeof a.szName, e.szName);
    ZQ_CopyText(a.szType, sizeof a.szType, e.szType);
    ZQ_CopyText(a.szByteOrder, sizeof a.szByteOrder, e.szByteOrder);
    ZQ_CopyText(fx.szUnit, sizeof fx.szUnit, ex.szUnit);
    a.nRawDataType = e.nDataType;
    a.nConvert = e.nConvert;
    a.nValues = e.nValues;
    a.nSegments = e.nSegments;
    a.nBase = e.nBase;
    a.dFactor = e.dFactor;
    fx.dDivisor = ex.dDivisor > 1.0 ? ex.dDivisor : 1.0;
    a.nVisible = 1;
    a.nClass = FieldClass(e);
    const int nSegments = e.nSegments > 0 ? e.nSegments : 0;
    if (nSegments > 0 && (!e.pStart || !e.pEnd)) return false;
    for (int i = 0; i < nSegments && i < FIELD_MAX_RANGES; ++i) {
        a.nRangeStart[i] = e.pStart[i];
        a.nRangeEnd[i] = e.pEnd[i];
    }
    long long nScanValues = 0;
    if (e.nValues <= 1) {
        // Scaled or converted values keep their fraction and sign as doubles.
        short nStore = e.nDataType;
        if (!TransformOf(e.dFactor, ex.dDivisor, e.nConvert).IsIdentity()) {
            nStore = STORE_FLOAT64;
        } else {
            for (int i = 0; i < nSegments && nStore != 0; ++i) {
                const short nRange = StorageTypeOfValue(e.szType, static_cast<long long>(e.pEnd[i]) - e.pStart[i] + 1);
                if (nRange != 0) nStore = StorageTypeHolding(nStore, nRange);
            }
        }
        a.nDataType = nStore;
        const int nSize = StorageTypeSize(a.nDataType);
        if (nSize == 0) return false;
        a.nSizeFactor[0] = static_cast<short>(nSize);
        a.nSizeFactor[1] = 1;
        a.nSizeFactor[2] = static_cast<short>(nSegments);
        nBytesPerScan = static_cast<long long>(nSize) * nSegments;
        nScanValues = nSegments;
    } else {
        a.nDataType = e.nDataType;
        const int nSize = StorageTypeSize(a.nDataType);
        if (nSize == 0) return false;
        long long nTotal = 0;
        bool bEqual = true;
        const long long nFirst = nSegments ? static_cast<long long>(e.pEnd[0]) - e.pStart[0] + 1 : 0;
        for (int i = 0; i < nSegments; ++i) {
            const long long nLength = static_cast<long long>(e.pEnd[i]) - e.pStart[i] + 1;
            if (nLength < 0) return false;
            nTotal += nLength;
            nScanValues += nLength / nSize;
            bEqual = bEqual && nLength == nFirst;
        }
        if (bEqual && nFirst <= SHRT_MAX) {
            if (nFirst % nSize == 0) {
                a.nSizeFactor[0] = static_cast<short>(nSize);
                a.nSizeFactor[1] = static_cast<short>(nFirst / nSize);
            } else {
                a.nSizeFactor[0] = 1;
                a.nSizeFactor[1] = static_cast<short>(nFirst);
            }
            a.nSizeFactor[2] = static_cast<short>(nSegments);
        } else if (!SplitIntoFactors(nTotal, a.nSizeFactor)) {
            return false;
        }
        nBytesPerScan = nTotal;
    }
    fx.nScanValues = nScanValues > INT_MAX ? INT_MAX : static_cast<int>(nScanValues);
    a.nShowWidth = 12;
    a.nShowDecimals = IsFloatingType(a.nDataType) ? 6 : 0;
    return true;
}

const _ScanFormatExtra& ScanFormatExtraOf(const CDataFile& File, int i) {
    static const _ScanFormatExtra kNoExtra{{0}, 1.0};
    return File.m_pScanFormatExtra ? File.m_pScanFormatExtra[i] : kNoExtra;
}

long long GDB_ScanBytesOf(const CDataFile& File) {
    const _SDataFile& fs = File.m_FileStruct;
    long long nTotal = 0;
    for (int i = 0; fs.pScanFormatTab && i < fs.nScanFields; ++i) {
        _FieldAttribute a;
        _FieldExtra fx;
        long long nBytes = 0;
        if (DeriveFieldAttribute(fs.pScanFormatTab[i], ScanFormatExtraOf(File, i), a, fx, nBytes)) nTotal += nBytes;
    }
    return nTotal;
}
