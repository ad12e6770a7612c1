// The text of one value in a Fortran edit descriptor of ASEG-GDF2: Iw, Fw.d
// or Ew.d, right-aligned in the width, the text printf's %*lld, %*.*f and
// %*.*E give; the null text for no value. F and E digits come from the
// exact binary value in 128-bit integers (rounded half to even, as printf
// rounds), where they fit; to_chars gives the same correctly rounded digits
// elsewhere, without the locale and the format parsing.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/output.h"

namespace rdftool {

namespace fortran_detail {

using u128 = unsigned __int128;

// 10^0 .. 10^38, every power of ten below 2^128.
struct Powers {
    u128 p[39] = {};
    constexpr Powers() {
        u128 v = 1;
        for (int k = 0; k < 39; ++k, v *= 10) p[k] = v;
    }
};
constexpr Powers kPow10{};

// a * 10^k rounded to an integer, half to even, from a's exact value, for a
// finite a > 0 that is not subnormal; false where the product or the steps
// leave 128 bits.
inline bool ScaledRound(double a, int k, u128& q) {
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0 || biased == 0x7FF) return false;
    const u128 m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
    const int e = biased - 1075;  // a = m * 2^e
    if (k >= 0) {
        if (k > 22) return false;  // m * 10^k stays below 2^127
        const u128 n = m * kPow10.p[k];
        if (e >= 0) {
            if (e > 60 || (n >> (127 - e)) != 0) return false;
            q = n << e;
            return true;
        }
        const int s = -e;
        if (s >= 128) {  // below one half: 0
            q = 0;
            return true;
        }
        q = n >> s;
        const u128 rest = n & ((u128(1) << s) - 1), half = u128(1) << (s - 1);
        if (rest > half || (rest == half && (q & 1))) ++q;
        return true;
    }
    if (-k > 38 || e < 0 || e > 74) return false;
    const u128 n = m << e, d = kPow10.p[-k];
    q = n / d;
    const u128 rest = n - q * d;
    if (2 * rest > d || (2 * rest == d && (q & 1))) ++q;
    return true;
}

// `digits` decimal digits of q, zeros first where it has fewer.
inline char* Padded(char* out, std::uint64_t q, int digits) {
    for (int n = DecimalDigits(q); n < digits; ++n) *out++ = '0';
    return std::to_chars(out, out + 24, q).ptr;
}

// Blanks before a text right-aligned at `out`: `pad` of them (the room at
// `out` takes 32 at least).
inline void PutBlanks(char* out, int pad) {
    if (pad <= 32)
        std::memset(out, ' ', 32);
    else
        std::memset(out, ' ', static_cast<std::size_t>(pad));
}

// The texts below are written right-aligned in `width` at `out`, straight
// where they go: their length is known before their digits, so that no
// text is put together apart and then copied (a copy that reads bytes just
// written waits for them). `out` has room for the width, 32 characters and
// the text's length.

// Iw of a finite value.
inline char* WholeText(double v, int width, char* out) {
    // A whole value needs no rounding.
    long long whole = std::fabs(v) < 9e18 ? static_cast<long long>(v) : 0;
    if (static_cast<double>(whole) != v) whole = std::llround(v);
    if (whole > -100 && whole < 100) {  // the channels of small counts, mostly
        const char* t = kSmallIntTexts.text[whole + 99];
        const int pad = std::max(width - t[3], 0);
        PutBlanks(out, pad);
        std::memcpy(out + pad, t, 4);
        return out + pad + t[3];
    }
    const std::uint64_t magnitude =
        whole < 0 ? 0 - static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole);
    const int digits = DecimalDigits(magnitude);
    const int pad = std::max(width - digits - (whole < 0 ? 1 : 0), 0);
    PutBlanks(out, pad);
    char* p = out + pad;
    if (whole < 0) *p++ = '-';
    PutNumber(p, magnitude, digits);
    return p + digits;
}

// Fw.d of a finite value: false (nothing written) where the fast path does
// not apply.
inline bool FixedText(double v, int decimals, int width, char* out, char*& end) {
    if (decimals < 1 || decimals > 19) return false;
    const double a = std::fabs(v);
    u128 q = 0;
    if (a != 0 && !ScaledRound(a, decimals, q)) return false;
    if ((q >> 64) != 0) return false;
    const std::uint64_t q64 = static_cast<std::uint64_t>(q);
    const std::uint64_t scale = static_cast<std::uint64_t>(kPow10.p[decimals]);
    // The whole part without a division: q lies from floor(a) * scale to
    // (floor(a) + 1) * scale, so it is a's own whole part, or one more where
    // the rounding carries into it.
    std::uint64_t whole = static_cast<std::uint64_t>(a);
    std::uint64_t fraction = q64 - whole * scale;
    if (fraction >= scale) {
        ++whole;
        fraction -= scale;
    }
    const bool negative = std::signbit(v);
    const int wholeDigits = DecimalDigits(whole);
    const int n = (negative ? 1 : 0) + wholeDigits + 1 + decimals;
    const int pad = std::max(width - n, 0);
    PutBlanks(out, pad);
    char* p = out + pad;
    if (negative) *p++ = '-';
    PutNumber(p, whole, wholeDigits);
    p += wholeDigits;
    *p++ = '.';
    PutNumber(p, fraction, decimals);
    end = p + decimals;
    return true;
}

// Ew.d of a finite value: false (nothing written) where the fast path does
// not apply.
inline bool ScientificText(double v, int decimals, int width, char* out, char*& end) {
    if (decimals < 1 || decimals > 18) return false;
    const double a = std::fabs(v);
    int exponent = 0;
    u128 q = 0;
    if (a != 0) {
        // The decimal exponent from the binary one, corrected by the
        // digits it gives.
        std::uint64_t bits;
        std::memcpy(&bits, &a, sizeof bits);
        const int e2 = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
        exponent = (e2 * 1262611) >> 22;  // floor(e2 * log10(2)), without a rounding of doubles
        const u128 lo = kPow10.p[decimals], hi = kPow10.p[decimals + 1];
        for (int tries = 0;; ++tries) {
            if (tries == 3 || !ScaledRound(a, decimals - exponent, q)) return false;
            if (q < lo) {
                --exponent;
            } else if (q > hi) {
                ++exponent;
            } else {
                // Just below 10^(exponent + 1), a value may round up to
                // 1.000...E(exponent + 1).
                if (q == hi) {
                    q = lo;
                    ++exponent;
                }
                break;
            }
        }
    }
    // The digits: decimals + 1 of them (all zeros for 0); the exponent: two
    // digits at least.
    const bool negative = std::signbit(v);
    const int magnitude = exponent < 0 ? -exponent : exponent;
    const int n =
        (negative ? 1 : 0) + decimals + 2 + 2 + std::max(DecimalDigits(static_cast<std::uint64_t>(magnitude)), 2);
    const int pad = std::max(width - n, 0);
    PutBlanks(out, pad);
    char* p = out + pad;
    if (negative) *p++ = '-';
    const std::uint64_t q64 = static_cast<std::uint64_t>(q);
    if (decimals == 16) {
        // The writer's E25.16: 17 digits as a digit and two runs of eight.
        const std::uint64_t top = q64 / 100000000;
        *p++ = static_cast<char>('0' + top / 100000000);
        *p++ = '.';
        PutEightDigits(p, static_cast<std::uint32_t>(top % 100000000));
        PutEightDigits(p + 8, static_cast<std::uint32_t>(q64 % 100000000));
        p += 16;
    } else if (q64 == 0) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', static_cast<std::size_t>(decimals));
        p += decimals;
    } else {
        // The digits one place on, the first put before the point.
        std::to_chars(p + 1, p + 1 + 24, q64);
        p[0] = p[1];
        p[1] = '.';
        p += decimals + 2;
    }
    *p++ = 'E';
    *p++ = exponent < 0 ? '-' : '+';
    if (magnitude < 100) {
        std::memcpy(p, kDigitPairs + 2 * magnitude, 2);
        end = p + 2;
    } else {
        end = Padded(p, static_cast<std::uint64_t>(magnitude), 2);
    }
    return true;
}

}  // namespace fortran_detail

// Decimals of the shortest text that reads back to a finite value, as a
// fixed-point number: 0 for whole numbers, 3 for 0.125, 7 for 1.5e-7.
inline int ShortestDecimals(double v) {
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    const char* const end = r.ptr;
    const char* e = std::find_if(static_cast<const char*>(buf), end, [](char c) { return c == 'e' || c == 'E'; });
    int exponent = 0;
    if (e != end) {
        // "e+05" or "e-07": the digits end where the text does.
        const char* x = e + 1;
        const bool negative = x != end && *x == '-';
        if (x != end && (*x == '-' || *x == '+')) ++x;
        std::from_chars(x, end, exponent);
        if (negative) exponent = -exponent;
    }
    const char* dot = std::find(static_cast<const char*>(buf), e, '.');
    const int frac = dot == e ? 0 : static_cast<int>(e - dot - 1);
    return std::max(frac - exponent, 0);
}

// Whether the shortest text of v has at most d decimals (0 to 10), where a
// cheap test shows it (false: it may have more). When v is the double
// nearest k / 10^d for an integer k, the text of k with d decimals reads
// back to v, and the shortest text has no more significant digits than that
// one, so no more decimals (at a power of ten between the two, that power
// itself reads back to v and is the shortest text).
inline bool AtMostDecimals(double v, int d) {
    static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    if (d < 0 || d > 10) return false;
    const double x = v * kPow10[d];
    // x to the nearest integer, ties to even: below 2^52 adding and taking
    // away 2^52 rounds it so (as nearbyint does, without a library call);
    // from 2^52 on every double is whole.
    constexpr double kTwo52 = 4503599627370496.0;
    double k = x;
    if (std::fabs(x) < kTwo52) k = x < 0 ? (x - kTwo52) + kTwo52 : (x + kTwo52) - kTwo52;
    return std::fabs(k) < 9007199254740992.0 && k / kPow10[d] == v;
}

// Whether a finite value is a whole number, without a library call: from
// 2^52 on every double is.
inline bool IsWhole(double v) {
    return !(std::fabs(v) < 4503599627370496.0) || static_cast<double>(static_cast<long long>(v)) == v;
}

// The longest text of a value (null texts aside) beyond its width: every
// double in F with the decimals the writer gives.
constexpr int kFortranTextMax = 400;

// Writes the text of `v` at `out`, right-aligned in `width`, and returns its
// end; `out` has room for the most of width, kFortranTextMax and the null
// text's size.
inline char* PutFortranText(char* out, char kind, int width, int decimals, const std::string& null, double v) {
    char buf[kFortranTextMax];
    const char* text = buf;
    char* end = buf;
    if (!std::isfinite(v)) {
        text = null.data();
        end = const_cast<char*>(text) + null.size();
    } else if (kind == 'I') {
        return fortran_detail::WholeText(v, width, out);
    } else if (kind == 'F') {
        if (fortran_detail::FixedText(v, decimals, width, out, end)) return end;
        end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals).ptr;
    } else {
        if (fortran_detail::ScientificText(v, decimals, width, out, end)) return end;
        end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, decimals).ptr;
        std::replace(buf, end, 'e', 'E');
    }
    const std::size_t n = static_cast<std::size_t>(end - text);
    const std::size_t pad = n < static_cast<std::size_t>(width) ? static_cast<std::size_t>(width) - n : 0;
    // Short texts and pads, the usual ones, in stores of a fixed size (the
    // room behind `out` takes them).
    if (pad <= 32 && n <= 32 && text == buf && pad + 32 <= static_cast<std::size_t>(std::max(width, kFortranTextMax))) {
        std::memset(out, ' ', 32);
        std::memcpy(out + pad, buf, 32);
        return out + pad + n;
    }
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text, n);
    return out + pad + n;
}

inline void AppendFortranText(std::string& out, char kind, int width, int decimals, const std::string& null, double v) {
    const std::size_t at = out.size();
    out.resize(at + std::max({static_cast<std::size_t>(std::max(width, 0)), static_cast<std::size_t>(kFortranTextMax),
                              null.size()}));
    out.resize(static_cast<std::size_t>(PutFortranText(&out[at], kind, width, decimals, null, v) - out.data()));
}

}  // namespace rdftool
