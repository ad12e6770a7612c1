// Raw value conversions of the base services: the bytes of one value of a
// record, by type text, byte order and base, into an int or a double, and the
// packed degree-minute and hour-minute-second values into degrees and hours.
//
// The decoder calls Reverse and ToDouble once per value of every record, so
// the type text is told apart by its first characters (ZQ_KindOfType),
// binary values are assembled from their bytes in fixed-width steps, packed
// decimal digits are checked and combined all at once, and decimal text is
// read by std::from_chars (correctly rounded). Nothing here allocates,
// depends on the locale or can overflow a conversion: every byte pattern
// yields a value, NaN or 0.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/merovan.h"
#include "host/zqbase.h"

namespace {

// Unsigned little-endian value of 1..8 bytes. The shift expressions of the
// usual widths compile to one load each; the byte order of the host plays no
// part.
ZQ_INLINE uint64_t LoadLE(const unsigned char* p, int n) {
    switch (n) {
        case 1: return p[0];
        case 2: return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8;
        case 4:
            return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                   static_cast<uint32_t>(p[3]) << 24;
        case 8:
            return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 | static_cast<uint64_t>(p[2]) << 16 |
                   static_cast<uint64_t>(p[3]) << 24 | static_cast<uint64_t>(p[4]) << 32 |
                   static_cast<uint64_t>(p[5]) << 40 | static_cast<uint64_t>(p[6]) << 48 |
                   static_cast<uint64_t>(p[7]) << 56;
        default: {
            uint64_t v = 0;
            for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
            return v;
        }
    }
}

// Unsigned value of 1..8 bytes in file order, first byte highest.
ZQ_INLINE uint64_t LoadBE(const unsigned char* p, int n) {
    switch (n) {
        case 2: return static_cast<uint64_t>(p[0]) << 8 | p[1];
        case 4:
            return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                   static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
        default: {
            uint64_t v = 0;
            for (int i = 0; i < n; ++i) v = v << 8 | p[i];
            return v;
        }
    }
}

#if defined(__GNUC__)
inline uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }
#else
inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }
inline uint32_t Swap32(uint32_t v) { return v << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24; }
inline uint64_t Swap64(uint64_t v) {
    return static_cast<uint64_t>(Swap32(static_cast<uint32_t>(v))) << 32 | Swap32(static_cast<uint32_t>(v >> 32));
}
#endif

// Reverses the bytes in memory. The usual widths are one load and one store
// of the whole value, so that the conversion's load right after it is served
// from that store.
template <class T, T (*Swap)(T)>
ZQ_INLINE void SwapInPlace(unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    v = Swap(v);
    std::memcpy(p, &v, sizeof v);
}

// Two's-complement value of the low 8n bits (1 <= n <= 8): flipping the sign
// bit and taking it away again carries it through the bits above.
ZQ_INLINE int64_t SignExtend(uint64_t v, int n) {
    const uint64_t nSign = uint64_t{1} << (8 * n - 1);
    return static_cast<int64_t>((v ^ nSign) - nSign);
}

ZQ_INLINE bool IntegerWidth(int n) { return static_cast<unsigned>(n - 1) < 8u; }

// Truncation toward zero, saturated at the int range; NaN gives 0.
ZQ_INLINE int SaturateToInt(double d) {
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT_MAX;
    if (d <= -2147483648.0) return INT_MIN;
    return static_cast<int>(d);
}

ZQ_INLINE int SaturateToInt(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

ZQ_INLINE double LoadIeee(const unsigned char* p, int n) {
    if (n == 4) {
        const uint32_t nBits = static_cast<uint32_t>(LoadLE(p, 4));
        float f;
        std::memcpy(&f, &nBits, sizeof f);
        return f;
    }
    if (n == 8) {
        const uint64_t nBits = LoadLE(p, 8);
        double d;
        std::memcpy(&d, &nBits, sizeof d);
        return d;
    }
    return NAN;
}

// ---- BCD ----

using zq_inline::PackedDecimal;

// Digits of more than 8 bytes (no index row gives such widths): exact while
// they fit in 64 bits (19 decimal digits, 16 hex digits), on in double
// beyond. NaN when a nibble is no digit of the base.
ZQ_NOINLINE double LongBcd(const unsigned char* p, int n, int nBase) {
    uint64_t nExact = 0;
    double dWide = 0.0;
    bool bWide = false;
    if (nBase == 16) {
        for (int i = 0; i < n; ++i) {
            if (!bWide && (nExact >> 56) == 0) {
                nExact = nExact << 8 | p[i];
            } else {
                if (!bWide) dWide = static_cast<double>(nExact);
                bWide = true;
                dWide = dWide * 256.0 + p[i];
            }
        }
    } else {
        constexpr uint64_t kRoomForTwoDigits = (UINT64_MAX - 99) / 100;
        for (int i = 0; i < n; ++i) {
            const unsigned nHi = p[i] >> 4, nLo = p[i] & 15u;
            if (nHi > 9 || nLo > 9) return NAN;
            const unsigned nPair = nHi * 10 + nLo;
            if (!bWide && nExact <= kRoomForTwoDigits) {
                nExact = nExact * 100 + nPair;
            } else {
                if (!bWide) dWide = static_cast<double>(nExact);
                bWide = true;
                dWide = dWide * 100.0 + nPair;
            }
        }
    }
    return bWide ? dWide : static_cast<double>(nExact);
}

// ---- ASCII ----

inline bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The decimal exponent of the first nonzero digit of a decimal number that
// std::from_chars found out of range (its value rounds to 0 or beyond the
// largest double): positive for a value above 1.
long long OrderOfMagnitude(const char* p, const char* pEnd) {
    long long nOrder = 0;
    bool bFound = false, bFraction = false;
    for (; p < pEnd && (IsDigit(static_cast<unsigned char>(*p)) || *p == '.'); ++p) {
        if (*p == '.') {
            bFraction = true;
        } else if (!bFound) {
            if (*p != '0') bFound = true;
            if (bFraction) --nOrder;
        } else if (!bFraction) {
            ++nOrder;
        }
    }
    long long nExp = 0;
    if (p < pEnd && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool bNegative = p < pEnd && *p == '-';
        if (p < pEnd && (*p == '+' || *p == '-')) ++p;
        for (; p < pEnd && IsDigit(static_cast<unsigned char>(*p)); ++p)
            if (nExp < 100000000) nExp = nExp * 10 + (*p - '0');  // far beyond any double
        if (bNegative) nExp = -nExp;
    }
    return nOrder + nExp;
}

// A decimal number in [p, pEnd), blanks around it allowed: a sign ('+'
// included), digits with an optional point (at least one digit), an optional
// exponent. std::from_chars reads it correctly rounded; a value beyond the
// double range is an infinity of its sign, one below it zero. False when the
// text is no number (infinity and NaN texts included).
bool ParseDecimal(const unsigned char* p, const unsigned char* pEnd, double* pdValue) {
    while (p < pEnd && IsBlank(*p)) ++p;
    while (pEnd > p && IsBlank(pEnd[-1])) --pEnd;
    bool bNegative = false;
    if (p < pEnd && (*p == '+' || *p == '-')) bNegative = *p++ == '-';
    if (p == pEnd || !(IsDigit(*p) || *p == '.')) return false;
    // The common fixed-width text, digits with at most one point and no
    // exponent, of at most 15 digits: its digits m (below 2^53) and its
    // power of ten 10^k (k <= 15) are both exact doubles, so m / 10^k is one
    // correctly rounded division, the double from_chars gives.
    {
        static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        uint64_t nDigitsValue = 0;
        int nDigits = 0, nFraction = 0;
        bool bPoint = false;
        const unsigned char* q = p;
        for (; q < pEnd && nDigits <= 15; ++q) {
            const unsigned nDigit = static_cast<unsigned>(*q) - '0';
            if (nDigit <= 9) {
                nDigitsValue = nDigitsValue * 10 + nDigit;
                ++nDigits;
                nFraction += bPoint;
            } else if (*q == '.' && !bPoint) {
                bPoint = true;
            } else {
                break;
            }
        }
        if (q == pEnd && nDigits > 0 && nDigits <= 15) {
            const double d = static_cast<double>(nDigitsValue) / kPow10[nFraction];
            *pdValue = bNegative ? -d : d;
            return true;
        }
    }
    const char* const pText = reinterpret_cast<const char*>(p);
    const char* const pTextEnd = reinterpret_cast<const char*>(pEnd);
    double d = 0.0;
    const std::from_chars_result r = std::from_chars(pText, pTextEnd, d, std::chars_format::general);
    if (r.ptr != pTextEnd) return false;
    if (r.ec == std::errc::result_out_of_range)
        d = OrderOfMagnitude(pText, pTextEnd) > 0 ? HUGE_VAL : 0.0;
    else if (r.ec != std::errc())
        return false;
    *pdValue = bNegative ? -d : d;
    return true;
}

// A hexadecimal integer, optionally signed and with 0x, blanks around it.
bool ParseHex(const unsigned char* p, const unsigned char* pEnd, double* pdValue) {
    while (p < pEnd && IsBlank(*p)) ++p;
    bool bNegative = false;
    if (p < pEnd && (*p == '+' || *p == '-')) bNegative = *p++ == '-';
    if (pEnd - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
    uint64_t nValue = 0;
    double dValue = 0.0;
    bool bWide = false, bAnyDigit = false;
    for (int nDigit; p < pEnd && (nDigit = HexDigit(*p)) >= 0; ++p) {
        bAnyDigit = true;
        if (!bWide && (nValue >> 60) == 0) {
            nValue = nValue << 4 | static_cast<unsigned>(nDigit);
        } else {
            if (!bWide) dValue = static_cast<double>(nValue);
            bWide = true;
            dValue = dValue * 16.0 + nDigit;
        }
    }
    if (!bAnyDigit) return false;
    while (p < pEnd && IsBlank(*p)) ++p;
    if (p != pEnd) return false;
    const double d = bWide ? dValue : static_cast<double>(nValue);
    *pdValue = bNegative ? -d : d;
    return true;
}

// The text of n bytes ends at its first NUL. Kept out of line, away from the
// binary types' path.
ZQ_NOINLINE double AsciiValue(const unsigned char* p, int n, int nBase) {
    const unsigned char* pEnd;
    if (n <= 32) {
        int i = 0;
        while (i < n && p[i]) ++i;
        pEnd = p + i;
    } else {
        const void* pNul = std::memchr(p, 0, static_cast<std::size_t>(n));
        pEnd = pNul ? static_cast<const unsigned char*>(pNul) : p + n;
    }
    double d;
    if (nBase == 16) return ParseHex(p, pEnd, &d) ? d : NAN;
    return ParseDecimal(p, pEnd, &d) ? d : NAN;
}

}  // namespace

double ZQ_AsciiToDouble(const unsigned char* pBytes, int n, int nBase) {
    if (!pBytes || n <= 0) return NAN;
    return AsciiValue(pBytes, n, nBase);
}

void Reverse(unsigned char* pBytes, int n, const char* pszType, const char* pszByteOrder) {
    // Little-endian fields leave at the first byte of their order, BCD and
    // ASCII fields at their type.
    if (!pszByteOrder || pszByteOrder[0] != 'B' || !pBytes || n < 2) return;
    if (!ZQ_IsBinaryKind(ZQ_KindOfType(pszType)) || !ZQ_IsBigEndian(pszByteOrder)) return;
    switch (n) {
        case 2: SwapInPlace<uint16_t, Swap16>(pBytes); return;
        case 4: SwapInPlace<uint32_t, Swap32>(pBytes); return;
        case 8: SwapInPlace<uint64_t, Swap64>(pBytes); return;
        default:
            for (int i = 0, j = n - 1; i < j; ++i, --j) {
                const unsigned char c = pBytes[i];
                pBytes[i] = pBytes[j];
                pBytes[j] = c;
            }
    }
}

int ToLong(const unsigned char* pBytes, int n, const char* pszType, int nBase) {
    if (!pBytes || n <= 0) return 0;
    switch (ZQ_KindOfType(pszType)) {
        case ZQ_RAW_CHAR:
        case ZQ_RAW_INT:
            if (!IntegerWidth(n)) return 0;
            return SaturateToInt(SignExtend(LoadLE(pBytes, n), n));
        case ZQ_RAW_UINT: {
            if (!IntegerWidth(n)) return 0;
            const uint64_t v = LoadLE(pBytes, n);
            if (n == 4) return static_cast<int>(static_cast<uint32_t>(v));  // keeps the 32 bits
            return v > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
        }
        case ZQ_RAW_IEEE: return SaturateToInt(LoadIeee(pBytes, n));
        case ZQ_RAW_BCD: {
            if (n > 8) return SaturateToInt(LongBcd(pBytes, n, nBase));
            uint64_t v = LoadBE(pBytes, n);
            if (nBase != 16 && !PackedDecimal(v, &v)) return 0;
            return v > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
        }
        case ZQ_RAW_ASCII: return SaturateToInt(AsciiValue(pBytes, n, nBase));
        default: return 0;
    }
}

double ToDouble(const unsigned char* pBytes, int n, const char* pszType, int nBase) {
    if (!pBytes || n <= 0) return NAN;
    switch (ZQ_KindOfType(pszType)) {
        case ZQ_RAW_CHAR:
        case ZQ_RAW_INT:
            if (!IntegerWidth(n)) return NAN;
            return static_cast<double>(SignExtend(LoadLE(pBytes, n), n));
        case ZQ_RAW_UINT: {
            if (!IntegerWidth(n)) return NAN;
            const uint64_t v = LoadLE(pBytes, n);
            // Below 2^56 the signed conversion is exact and cheaper.
            return n < 8 ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v);
        }
        case ZQ_RAW_IEEE: return LoadIeee(pBytes, n);
        case ZQ_RAW_BCD: {
            if (n > 8) return LongBcd(pBytes, n, nBase);
            uint64_t v = LoadBE(pBytes, n);
            if (nBase == 16) return n < 8 ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v);
            if (!PackedDecimal(v, &v)) return NAN;
            return static_cast<double>(static_cast<int64_t>(v));  // below 10^16
        }
        case ZQ_RAW_ASCII: return AsciiValue(pBytes, n, nBase);
        default: return NAN;
    }
}

// The packed values are converted by the inline ZQ_DMToDegree and
// ZQ_HMSToHour of the header, which the decoder also takes.
double DMToDegree(double dValue) { return ZQ_DMToDegree(dValue); }

double HMSToHour(double dValue) { return ZQ_HMSToHour(dValue); }

// ---- exact decimal factors ----

namespace {

// An unsigned 128-bit number in two halves, for the exact quotient of a
// scaled value; written out so that the 32-bit build has it too.
struct Wide {
    uint64_t nHigh, nLow;
};

Wide Multiply(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t nMid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return Wide{p11 + (p01 >> 32) + (p10 >> 32) + (nMid >> 32), nMid << 32 | (p00 & 0xFFFFFFFFu)};
}

int BitLength(const Wide& w) {
    if (w.nHigh) return 128 - __builtin_clzll(w.nHigh);
    return w.nLow ? 64 - __builtin_clzll(w.nLow) : 0;
}

Wide ShiftLeft(const Wide& w, int n) {
    if (n <= 0) return w;
    if (n >= 64) return Wide{w.nLow << (n - 64), 0};
    return Wide{w.nHigh << n | w.nLow >> (64 - n), w.nLow << n};
}

// Bits [nFrom, nFrom + nCount) of w, nCount at most 63; bits beyond 127 are 0.
uint64_t BitsOf(const Wide& w, int nFrom, int nCount) {
    uint64_t v;
    if (nFrom >= 128) return 0;
    if (nFrom >= 64)
        v = w.nHigh >> (nFrom - 64);
    else if (nFrom == 0)
        v = w.nLow;
    else
        v = w.nLow >> nFrom | w.nHigh << (64 - nFrom);
    return v & ((uint64_t{1} << nCount) - 1);
}

// Whether any of the bits below nBit is set.
bool AnyBelow(const Wide& w, int nBit) {
    if (nBit <= 0) return false;
    if (nBit >= 128) return w.nHigh || w.nLow;
    if (nBit > 64) return w.nLow || (w.nHigh & ((uint64_t{1} << (nBit - 64)) - 1));
    if (nBit == 64) return w.nLow != 0;
    return (w.nLow & ((uint64_t{1} << nBit) - 1)) != 0;
}

// The power k of a divisor 10^k (k at most 22); -1 for any other divisor.
int PowerOfTen(double dDivisor) {
    double d = 1.0;
    for (int k = 0; k <= 22; ++k, d *= 10.0)
        if (d == dDivisor) return k;
    return -1;
}

}  // namespace

double ZQ_ScaleByRatio(double dValue, double dMultiplier, double dDivisor) {
    const int nPower = PowerOfTen(dDivisor);
    if (!std::isfinite(dValue) || nPower < 0 || !(std::fabs(dMultiplier) < 9007199254740992.0) ||
        dMultiplier != std::trunc(dMultiplier))
        return dValue * dMultiplier / dDivisor;
    if (dValue == 0.0 || dMultiplier == 0.0) return dValue * dMultiplier;
    const bool bNegative = (dValue < 0) != (dMultiplier < 0);
    // dValue = nMantissa x 2^nExp, a whole number of at most 53 bits.
    int nExp = 0;
    const double dFraction = std::frexp(std::fabs(dValue), &nExp);
    const uint64_t nMantissa = static_cast<uint64_t>(std::ldexp(dFraction, 53));
    nExp -= 53;
    // value x M / (5^k 2^k): the product, moved to the top of 128 bits, over
    // 5^k (below 2^52) in steps of 12 bits, so every partial remainder times
    // 2^12 stays within 64 bits.
    uint64_t nFive = 1;
    for (int i = 0; i < nPower; ++i) nFive *= 5;
    const Wide product = Multiply(nMantissa, static_cast<uint64_t>(std::fabs(dMultiplier)));
    const int nShift = 128 - BitLength(product);
    const Wide top = ShiftLeft(product, nShift);
    Wide quotient{0, 0};
    uint64_t nRemainder = 0;
    for (int nPos = 128; nPos > 0;) {
        const int nStep = nPos >= 12 ? 12 : nPos;
        nPos -= nStep;
        const uint64_t nCurrent = nRemainder << nStep | BitsOf(top, nPos, nStep);
        quotient = ShiftLeft(quotient, nStep);
        quotient.nLow |= nCurrent / nFive;
        nRemainder = nCurrent % nFive;
    }
    // quotient x 2^nScale, rounded to the bits a double has at that size
    // (fewer below the normal range), half to even.
    const int nScale = nExp - nPower - nShift;
    const int nLength = BitLength(quotient);
    const int nTopBit = nLength - 1 + nScale;
    int nKeep = 53;
    if (nTopBit < -1022) nKeep = 53 - (-1022 - nTopBit);
    if (nKeep < 0) return bNegative ? -0.0 : 0.0;  // below half the smallest double
    const int nDrop = nLength - nKeep;
    uint64_t nKept = nKeep > 0 ? BitsOf(quotient, nDrop, nKeep) : 0;
    const bool bHalf = nDrop >= 1 && BitsOf(quotient, nDrop - 1, 1) != 0;
    const bool bSticky = nRemainder != 0 || AnyBelow(quotient, nDrop - 1);
    if (bHalf && (bSticky || (nKept & 1))) ++nKept;
    const double dResult = std::ldexp(static_cast<double>(nKept), nDrop + nScale);
    return bNegative ? -dResult : dResult;
}

double ZQ_ScaleDecimalText(const unsigned char* pBytes, int n, int nBase, double dMultiplier, double dDivisor) {
    if (!pBytes || n <= 0) return NAN;
    const ZQScale scale{dMultiplier, dDivisor};
    const unsigned char* p = pBytes;
    const unsigned char* pEnd = p;
    while (pEnd < p + n && *pEnd) ++pEnd;
    double dPlain;
    if (nBase == 16) return ParseHex(p, pEnd, &dPlain) ? ApplyScale(scale, dPlain) : NAN;
    if (!ParseDecimal(p, pEnd, &dPlain)) return NAN;
    const int nPower = PowerOfTen(dDivisor);
    if (nPower < 0 || !(std::fabs(dMultiplier) < 9007199254740992.0) || dMultiplier != std::trunc(dMultiplier) ||
        !std::isfinite(dPlain))
        return ApplyScale(scale, dPlain);
    // The text's digits times the multiplier, as digits, with the exponent
    // less the divisor's power: one correctly rounded reading of the result.
    while (IsBlank(*p)) ++p;
    bool bNegative = dMultiplier < 0;
    if (*p == '+' || *p == '-') bNegative = (*p++ == '-') != bNegative;
    constexpr int kDigits = 780;  // more than any double's shortest exact decimal needs
    char szDigits[kDigits + 40];
    char* pDigit = szDigits + 20;  // room for the multiplier's carry in front
    int nDigits = 0;
    long long nExponent = 0;
    bool bPoint = false;
    for (; p < pEnd && (IsDigit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            bPoint = true;
            continue;
        }
        if (nDigits == 0 && *p == '0') {
            if (bPoint) --nExponent;
            continue;
        }
        if (nDigits == kDigits) return ApplyScale(scale, dPlain);
        pDigit[nDigits++] = static_cast<char>(*p);
        if (bPoint) --nExponent;
    }
    if (p < pEnd && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool bMinus = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        long long nWritten = 0;
        for (; p < pEnd && IsDigit(*p); ++p)
            if (nWritten < 100000000) nWritten = nWritten * 10 + (*p - '0');
        nExponent += bMinus ? -nWritten : nWritten;
    }
    if (nDigits == 0) return bNegative ? -0.0 : 0.0;
    const uint64_t nMultiplier = static_cast<uint64_t>(std::fabs(dMultiplier));
    uint64_t nCarry = 0;
    for (int i = nDigits - 1; i >= 0; --i) {
        const uint64_t t = static_cast<uint64_t>(pDigit[i] - '0') * nMultiplier + nCarry;
        pDigit[i] = static_cast<char>('0' + t % 10);
        nCarry = t / 10;
    }
    for (; nCarry; nCarry /= 10) {
        *--pDigit = static_cast<char>('0' + nCarry % 10);
        ++nDigits;
    }
    nExponent -= nPower;
    char* pText = pDigit + nDigits;
    *pText++ = 'e';
    if (nExponent < 0) {
        *pText++ = '-';
        nExponent = -nExponent;
    }
    char szReversed[24];
    int nReversed = 0;
    do {
        szReversed[nReversed++] = static_cast<char>('0' + nExponent % 10);
        nExponent /= 10;
    } while (nExponent > 0);
    while (nReversed > 0) *pText++ = szReversed[--nReversed];
    const int nText = static_cast<int>(pText - pDigit);
    double d = 0.0;
    const std::from_chars_result r = std::from_chars(pDigit, pDigit + nText, d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        d = OrderOfMagnitude(pDigit, pDigit + nText) > 0 ? HUGE_VAL : 0.0;
    else if (r.ec != std::errc())
        return ApplyScale(scale, dPlain);
    return bNegative ? -d : d;
}
