// The way of a field's value from what its bytes give to what the open
// stores and RFieldEx returns: the scale (a factor, or an exact factor's
// whole multiplier over its power of ten), then the conversion class
// (degree-minute to degrees, hour-minute-second to hours). The reference
// decoder, the plan decoder and RFieldEx of a field kept raw all take a
// value through ZQValueTransform, and whether a field is scaled at all is
// asked of it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/merovan.h"
#include "host/zqbase.h"

// Scales a value by a field's factor: multiplied by dFactor, or, for an
// exact factor over a power of ten, by the whole multiplier over the power in
// one correctly rounded step, so that it is the double nearest the value
// times the decimal (no rounding of a product first, no overflow of a
// product whose quotient is finite).
struct ZQScale {
    double dMultiplier;
    double dDivisor;  // 1 when there is nothing to divide by
};
// The multiplier and power of ten of an exact factor, the zeros they share
// taken out (1000 over 10000 is 1 over 10, "1.000000" no scaling at all).
inline ZQScale ScaleOf(double dFactor, double dDivisor) {
    if (!(dDivisor > 1.0)) return ZQScale{dFactor, 1.0};
    ZQScale s{std::nearbyint(dFactor * dDivisor), dDivisor};
    while (s.dDivisor > 1.0 && s.dMultiplier != 0.0 && std::fmod(s.dMultiplier, 10.0) == 0.0) {
        s.dMultiplier /= 10.0;
        s.dDivisor /= 10.0;
    }
    return s;
}
// dValue x dMultiplier / dDivisor correctly rounded, for a whole multiplier
// below 2^53 and a divisor that is a power of ten up to 10^22: the way of a
// product that is not exact.
double ZQ_ScaleByRatio(double dValue, double dMultiplier, double dDivisor);
// Significant bits of a finite double: those between its highest and its
// lowest set bit of the significand; 0 for zero.
inline int ZQ_SignificantBits(double d) {
    uint64_t nBits;
    std::memcpy(&nBits, &d, sizeof nBits);
    uint64_t nMantissa = nBits & ((uint64_t{1} << 52) - 1);
    if ((nBits >> 52 & 0x7FF) != 0) nMantissa |= uint64_t{1} << 52;
    if (nMantissa == 0) return 0;
    return 64 - __builtin_clzll(nMantissa) - __builtin_ctzll(nMantissa);
}
inline double ApplyScale(const ZQScale& s, double dValue) {
    if (s.dDivisor == 1.0) return dValue * s.dMultiplier;
    // A product of at most 53 significant bits that stays normal is exact,
    // so the one division rounds once.
    const double dProduct = dValue * s.dMultiplier;
    const double dAbs = std::fabs(dProduct);
    if (ZQ_SignificantBits(dValue) + ZQ_SignificantBits(s.dMultiplier) <= 53 && dAbs <= 1.7976931348623157e308 &&
        (dAbs >= 2.2250738585072014e-308 || dProduct == 0.0))
        return dProduct / s.dDivisor;
    if (!std::isfinite(dValue)) return dProduct / s.dDivisor;
    return ZQ_ScaleByRatio(dValue, s.dMultiplier, s.dDivisor);
}

// Scale, then conversion, of one field: what ScaleOf makes of its factor and
// the exact factor's divisor, and its conversion class.
struct ZQValueTransform {
    ZQScale scale;
    short nConvert;  // CONVERT_*

    bool Scales() const { return scale.dMultiplier != 1.0 || scale.dDivisor != 1.0; }
    bool Converts() const { return ConvertsValues(nConvert); }
    // Neither scales nor converts: a value is kept as read, in a storage type
    // that holds it as it is.
    bool IsIdentity() const { return !Scales() && !Converts(); }
    // The conversion of a value already scaled.
    double Convert(double dScaled) const {
        if (nConvert == CONVERT_DEGREE_MINUTE) return ZQ_DMToDegree(dScaled);
        if (nConvert == CONVERT_HMS) return ZQ_HMSToHour(dScaled);
        return dScaled;
    }
    double operator()(double dValue) const { return Convert(ApplyScale(scale, dValue)); }

    // The scale, then the conversion, of n values in place, each step over
    // all of them: what operator() does to each.
    void ScaleEach(double* pValues, int n) const {
        if (scale.dDivisor == 1.0) {
            const double dMultiplier = scale.dMultiplier;
            for (int i = 0; i < n; ++i) pValues[i] *= dMultiplier;
        } else {
            for (int i = 0; i < n; ++i) pValues[i] = ApplyScale(scale, pValues[i]);
        }
    }
    void ConvertEach(double* pValues, int n) const {
        if (nConvert == CONVERT_DEGREE_MINUTE) {
            for (int i = 0; i < n; ++i) pValues[i] = ZQ_DMToDegree(pValues[i]);
        } else if (nConvert == CONVERT_HMS) {
            for (int i = 0; i < n; ++i) pValues[i] = ZQ_HMSToHour(pValues[i]);
        }
    }
};

// The transform of a field's factor, its exact divisor (1 or less: none) and
// its conversion class.
inline ZQValueTransform TransformOf(double dFactor, double dDivisor, short nConvert) {
    return ZQValueTransform{ScaleOf(dFactor, dDivisor), nConvert};
}
