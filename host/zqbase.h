// Base services as the driver sees them: file access, header text handling,
// raw value conversions, error reports and the progress display.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/zqsinks.h"

// ---- File access (64-bit offsets). A handle is an opaque pointer. ----

// Modes of ZQ_OpenFile. The driver only ever reads.
enum { ZQ_MODE_READ = 1 };

// Opens an existing file; mode 1 is read-only (other modes are refused).
// True and *phFile set on success; *phFile untouched on failure.
bool ZQ_OpenFile(void** phFile, const char* pszName, int nMode);
bool ZQ_SeekToBegin(void* hFile);
// Origin 0 counts from the start of the file, 1 from the current position,
// 2 from the end.
bool ZQ_Seek(void* hFile, long long nOffset, int nOrigin);
// Reads up to nSize bytes; the count read, 0 at the end of the file or on
// failure. Successive reads continue the file.
int ZQ_Read(void* hFile, void* pBuffer, int nSize);
// Reads up to nSize bytes at a file offset, without moving the position
// that ZQ_Seek and ZQ_Read use: the count read, 0 at the end of the file or
// on failure. Safe to call from several threads on one handle at once.
int ZQ_ReadAt(void* hFile, long long nOffset, void* pBuffer, int nSize);
void ZQ_CloseFile(void* hFile);
// Length of the open file in bytes; false when it cannot be learnt.
bool ZQ_GetFileLength(void* hFile, long long* pnLength);
// Absolute, resolved name of an existing file into a buffer of nSize bytes;
// false when it cannot be formed. Two names of one file give the same text.
bool ZQ_FullPathName(const char* pszName, char* pszOut, int nSize);
// True when something of that name exists (a file, a folder, ...).
bool IsExistFile(const char* pszName);

// File access of a client's own (ZQFileAccess, host/zqsinks.h) for the names
// that begin with a prefix (a GDAL plugin's "/vsi" names: zipped archives,
// memory files, object storage), so that such a name opens in place, read
// through those functions, while every other name reads files of the
// operating system. Process-wide: set it before any open that may need it.
// Routes the names that begin with pszPrefix (at most 15 characters) through
// pAccess; a null pAccess or prefix routes none. The record is copied.
extern "C" void ZQ_SetFileAccess(const char* pszPrefix, const ZQFileAccess* pAccess);
// Writes the extension of the name with its leading dot ("" when none) into
// a buffer of nSize bytes.
void GetFileExtName(const char* pszName, char* pszExt, int nSize);

// ---- Header text ----

// In place: each line break (LF or CR LF) becomes one NUL, the text after a
// CR LF moving up one byte. Returns the length of the text afterwards.
int ReplaceCRLF(char* pszText);
// Splits a line at blanks and tabs into pszOut (room for strlen(line) + 1
// bytes): the tokens one behind the other, each NUL-terminated. Returns the
// number of tokens.
int SplitRecord(const char* pszLine, char* pszOut);

// True when two texts are equal with ASCII letters compared without case
// (other bytes, GBK among them, as they are).
bool ZQ_EqualNoCase(const char* a, const char* b);
// Bounded copy: at most nSize - 1 characters and always a string end. Reads
// at most nSize - 1 bytes of pszSrc, so a source of nSize bytes without its
// string end (a record member a host filled) is never read past.
void ZQ_CopyText(char* pszDst, std::size_t nSize, const char* pszSrc);

// ---- Raw value conversions ----
// Each takes n record bytes (NUL-terminated behind them), the type text
// ("CHAR", "ASCII", "BCD", "INT", "UINT", "IEEE") and the byte order or base
// of the field format entry.
//
//   CHAR, INT   signed two's-complement integer of 1..8 bytes
//   UINT        unsigned integer of 1..8 bytes
//   IEEE        IEEE 754 float (4 bytes) or double (8 bytes)
//   BCD         two digits a byte, high nibble first; base 16 reads A..F too
//   ASCII       a number as text in base 10 (decimal, fraction, exponent) or
//               base 16 (hexadecimal integer, 0x allowed); a sign and blanks
//               around it allowed; the text ends at n or at an earlier NUL
//
// BCD and ASCII read any base other than 16 as base 10.
//
// Binary types (CHAR, INT, UINT, IEEE) are in the given byte order; BCD and
// ASCII are read in file order. Bytes that hold no value of their type (a
// BCD digit above 9 in base 10, ASCII text that is no number, a width the
// type has no value of) give NaN from ToDouble and 0 from ToLong. ToLong
// truncates toward zero and saturates at the int range; UINT and INT values
// of 4 bytes keep their 32 bits (an unsigned value above INT_MAX wraps).

// The raw type texts, told apart by ZQ_KindOfType: every decision made on a
// type text (conversion, storage type, the decoder's read kind) starts from it.
enum ZQRawKind { ZQ_RAW_UNKNOWN, ZQ_RAW_CHAR, ZQ_RAW_ASCII, ZQ_RAW_BCD, ZQ_RAW_INT, ZQ_RAW_UINT, ZQ_RAW_IEEE };

// Inlining the conversions ask for: ZQ_INLINE for the steps taken once per
// value, ZQ_NOINLINE for a slow path kept out of a loop.
#if defined(__GNUC__)
#define ZQ_INLINE inline __attribute__((always_inline))
#define ZQ_NOINLINE __attribute__((noinline))
#else
#define ZQ_INLINE inline
#define ZQ_NOINLINE
#endif

// The kind of a whole type text (case counts; null and any other text give
// ZQ_RAW_UNKNOWN). Each further character is compared only while the ones
// before matched, so no byte behind the text's end is read. Written out
// rather than looped: the conversions call it once per value.
ZQ_INLINE ZQRawKind ZQ_KindOfType(const char* t) {
    if (!t) return ZQ_RAW_UNKNOWN;
    switch (t[0]) {
        case 'I':
            if (t[1] == 'N') return t[2] == 'T' && t[3] == '\0' ? ZQ_RAW_INT : ZQ_RAW_UNKNOWN;
            return t[1] == 'E' && t[2] == 'E' && t[3] == 'E' && t[4] == '\0' ? ZQ_RAW_IEEE : ZQ_RAW_UNKNOWN;
        case 'U': return t[1] == 'I' && t[2] == 'N' && t[3] == 'T' && t[4] == '\0' ? ZQ_RAW_UINT : ZQ_RAW_UNKNOWN;
        case 'B': return t[1] == 'C' && t[2] == 'D' && t[3] == '\0' ? ZQ_RAW_BCD : ZQ_RAW_UNKNOWN;
        case 'C': return t[1] == 'H' && t[2] == 'A' && t[3] == 'R' && t[4] == '\0' ? ZQ_RAW_CHAR : ZQ_RAW_UNKNOWN;
        case 'A':
            return t[1] == 'S' && t[2] == 'C' && t[3] == 'I' && t[4] == 'I' && t[5] == '\0' ? ZQ_RAW_ASCII
                                                                                            : ZQ_RAW_UNKNOWN;
        default: return ZQ_RAW_UNKNOWN;
    }
}

// True for the byte order "Big-Endian" exactly, compared the same way; every
// other text (null included) is read as little-endian.
ZQ_INLINE bool ZQ_IsBigEndian(const char* o) {
    return o && o[0] == 'B' && o[1] == 'i' && o[2] == 'g' && o[3] == '-' && o[4] == 'E' && o[5] == 'n' && o[6] == 'd' &&
           o[7] == 'i' && o[8] == 'a' && o[9] == 'n' && o[10] == '\0';
}

// The binary kinds, whose bytes a big-endian order reverses.
inline bool ZQ_IsBinaryKind(ZQRawKind eKind) {
    return eKind == ZQ_RAW_CHAR || eKind == ZQ_RAW_INT || eKind == ZQ_RAW_UINT || eKind == ZQ_RAW_IEEE;
}

// Reorders binary types given in "Big-Endian" order into little-endian, in
// place; leaves every other type and order alone.
void Reverse(unsigned char* pBytes, int n, const char* pszType, const char* pszByteOrder);
int ToLong(const unsigned char* pBytes, int n, const char* pszType, int nBase);
double ToDouble(const unsigned char* pBytes, int n, const char* pszType, int nBase);
// ASCII text of n bytes (up to its first NUL) times dMultiplier over
// dDivisor, an exact factor of ScaleOf: the text is taken as the decimal it
// is, so the result is the double nearest that decimal times the factor's
// (one rounding, where reading the text first would round twice). NaN for a
// text that is no number, as ToDouble gives.
double ZQ_ScaleDecimalText(const unsigned char* pBytes, int n, int nBase, double dMultiplier, double dDivisor);
// ToDouble of an ASCII range, read where it stands (its n bytes, up to a
// NUL among them): the value ToDouble gives for the type text "ASCII".
double ZQ_AsciiToDouble(const unsigned char* pBytes, int n, int nBase);
// Degree-minute value dddmm.mmm to degrees; hour-minute-second value
// hhmmss.ss to hours. A value a rounding error below a carry boundary (for
// example 100499.9998 for 10:05:00) is read as the boundary. A negative value
// converts as its absolute value with the sign kept; NaN and infinities stay.
double DMToDegree(double dValue);
double HMSToHour(double dValue);

// ---- Inline fast paths of the conversions ----
// For a caller that tells a field's type text and byte order apart once and
// then converts many values of it. Each gives exactly what Reverse (on a copy
// of the bytes) followed by ToDouble or ToLong gives for a binary type of N =
// 1, 2, 4 or 8 bytes: ZQ_BIN_SIGNED for CHAR and INT, ZQ_BIN_UNSIGNED for
// UINT, ZQ_BIN_IEEE for IEEE (N 4 or 8 only). bBigEndian stands for the byte
// order "Big-Endian"; the bytes are read where they stand and not changed.
// Every other type, width and order takes the functions above.
enum ZQBinaryKind { ZQ_BIN_SIGNED, ZQ_BIN_UNSIGNED, ZQ_BIN_IEEE };

namespace zq_inline {
template <int N>
struct Bits;
template <>
struct Bits<1> {
    using U = uint8_t;
    using S = int8_t;
};
template <>
struct Bits<2> {
    using U = uint16_t;
    using S = int16_t;
};
template <>
struct Bits<4> {
    using U = uint32_t;
    using S = int32_t;
};
template <>
struct Bits<8> {
    using U = uint64_t;
    using S = int64_t;
};

template <int N, bool bBigEndian>
inline typename Bits<N>::U Load(const unsigned char* p) {
    typename Bits<N>::U v = 0;
    if (bBigEndian) {
        for (int i = 0; i < N; ++i) v = static_cast<typename Bits<N>::U>(v << 8 | p[i]);
    } else {
        for (int i = N - 1; i >= 0; --i) v = static_cast<typename Bits<N>::U>(v << 8 | p[i]);
    }
    return v;
}
}  // namespace zq_inline

template <ZQBinaryKind eKind, int N, bool bBigEndian>
inline double ZQ_BinaryToDouble(const unsigned char* p) {
    static_assert(N == 1 || N == 2 || N == 4 || N == 8, "widths 1, 2, 4 and 8");
    static_assert(eKind != ZQ_BIN_IEEE || N == 4 || N == 8, "IEEE values of 4 or 8 bytes");
    const auto v = zq_inline::Load<N, bBigEndian>(p);
    if constexpr (eKind == ZQ_BIN_SIGNED) {
        return static_cast<double>(static_cast<typename zq_inline::Bits<N>::S>(v));
    } else if constexpr (eKind == ZQ_BIN_UNSIGNED) {
        return static_cast<double>(v);
    } else if constexpr (N == 4) {
        float f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    } else {
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
}

// ToLong of the integer kinds (IEEE values take ToLong itself).
template <ZQBinaryKind eKind, int N, bool bBigEndian>
inline int ZQ_BinaryToLong(const unsigned char* p) {
    static_assert(N == 1 || N == 2 || N == 4 || N == 8, "widths 1, 2, 4 and 8");
    static_assert(eKind != ZQ_BIN_IEEE, "integer kinds");
    const auto v = zq_inline::Load<N, bBigEndian>(p);
    if constexpr (eKind == ZQ_BIN_SIGNED) {
        const auto s = static_cast<typename zq_inline::Bits<N>::S>(v);
        if constexpr (N < 8)
            return static_cast<int>(s);
        else
            return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : static_cast<int>(s));
    } else if constexpr (N == 4) {
        return static_cast<int>(static_cast<uint32_t>(v));  // keeps the 32 bits
    } else {
        return v > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(v);
    }
}

// Packed decimal (BCD) values of N = 1, 2, 4 or 8 bytes in file order, as
// ToDouble reads them: base 16 reads every nibble, any other base gives NaN
// for a nibble above 9.
namespace zq_inline {
// Up to 16 packed decimal digits to their value, all nibbles at once: false
// when a nibble is above 9 (bit 3 set together with bit 2 or bit 1).
inline bool PackedDecimal(uint64_t x, uint64_t* pnValue) {
    const uint64_t kBit3 = 0x8888888888888888ULL;
    if (x & kBit3 & ((x << 1) | (x << 2))) return false;
    x = (x & 0x0F0F0F0F0F0F0F0FULL) + ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) * 10;      // 0..99 a byte
    x = (x & 0x00FF00FF00FF00FFULL) + ((x >> 8) & 0x00FF00FF00FF00FFULL) * 100;     // 0..9999
    x = (x & 0x0000FFFF0000FFFFULL) + ((x >> 16) & 0x0000FFFF0000FFFFULL) * 10000;  // 0..99999999
    *pnValue = (x & 0xFFFFFFFFULL) + (x >> 32) * 100000000ULL;
    return true;
}
}  // namespace zq_inline

template <int N>
inline double ZQ_BcdToDouble(const unsigned char* p, int nBase) {
    static_assert(N == 1 || N == 2 || N == 4 || N == 8, "widths 1, 2, 4 and 8");
    uint64_t v = zq_inline::Load<N, true>(p);
    if (nBase == 16) return N < 8 ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v);
    if (!zq_inline::PackedDecimal(v, &v)) return static_cast<double>(NAN);
    return static_cast<double>(static_cast<int64_t>(v));  // below 10^16
}

// A short ASCII decimal as fixed-width fields hold it, read at once: nWord
// holds the n (1 to 8) bytes of the range, byte i in bits 8i to 8i + 7, the
// bits above them 0. The text ends at its first NUL; it must be spaces
// around an optional sign and a run of digits with at most one point, at
// least one digit. Gives its digits as a number in *pnDigits and returns the
// digits behind the point, plus ZQ_SHORT_NEGATIVE for a minus sign; -1 for
// any other text, which the general reader takes. The value ToDouble gives
// for the type "ASCII" in base 10 is then the digits over the power of ten,
// one correctly rounded division (ZQ_ShortDecimalValue).
constexpr int ZQ_SHORT_NEGATIVE = 8;
inline int ZQ_ShortDecimalParts(uint64_t nWord, uint32_t* pnDigits) {
    constexpr uint64_t k01 = 0x0101010101010101ULL, k0F = 0x0F0F0F0F0F0F0F0FULL, k7F = 0x7F7F7F7F7F7F7F7FULL,
                       k80 = 0x8080808080808080ULL;
    // 0x80 in every byte that is 0, and nowhere else.
    auto zeroBytes = [](uint64_t y) { return ~(((y & k7F) + k7F) | y | k7F); };
    auto bytesOf = [](uint64_t nHigh) { return (nHigh >> 7) * 0xFF; };  // 0x80 bits to whole bytes
    const uint64_t nNul = zeroBytes(nWord);
    const uint64_t nText = ((nNul & (0 - nNul)) >> 7) - 1;  // the bytes before the first NUL
    const uint64_t nDigit = zeroBytes((nWord & ~k0F) ^ (k01 * 0x30)) & ~(((nWord & k0F) + k01 * 6) << 3) & nText;
    const uint64_t nPoint = zeroBytes(nWord ^ (k01 * '.')) & nText;
    const uint64_t nSpace = zeroBytes(nWord ^ (k01 * ' ')) & nText;
    const uint64_t nMinus = zeroBytes(nWord ^ (k01 * '-')) & nText;
    const uint64_t nSign = nMinus | (zeroBytes(nWord ^ (k01 * '+')) & nText);
    const uint64_t nBody = nDigit | nPoint;
    const uint64_t nBodyBytes = bytesOf(nBody);
    const uint64_t nFirst = nBody & (0 - nBody);  // the body's first byte
    // Every byte of the text classified, a digit, one point at most, the body
    // one run, a sign only right before it.
    if (nDigit == 0 || (nBody | nSpace | nSign) != (nText & k80) || (nPoint & (nPoint - 1)) != 0 ||
        ((nBodyBytes + (nBodyBytes & (0 - nBodyBytes))) & nBodyBytes) != 0 || (nSign & ~(nFirst >> 8)) != 0)
        return -1;
    const int nLastByte = (63 - __builtin_clzll(nBody)) >> 3;
    // The digits' values, the point taken out, the last digit moved to byte 7.
    uint64_t nDigits = nWord & k0F & bytesOf(nDigit);
    int nLastDigit = nLastByte, nFraction = 0;
    if (nPoint) {
        const int nPointByte = __builtin_ctzll(nPoint) >> 3;
        const uint64_t nBelow = (uint64_t{1} << (8 * nPointByte)) - 1;
        nDigits = (nDigits & nBelow) | ((nDigits >> 8) & ~nBelow);
        nFraction = nLastByte - nPointByte;
        --nLastDigit;
    }
    nDigits <<= 8 * (7 - nLastDigit);
    // Eight digits, the first in byte 0, to their number.
    nDigits = nDigits * 10 + (nDigits >> 8);
    nDigits = (((nDigits & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
               (((nDigits >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
              32;
    *pnDigits = static_cast<uint32_t>(nDigits);
    return nFraction | (nMinus ? ZQ_SHORT_NEGATIVE : 0);
}
// The value of the parts ZQ_ShortDecimalParts gave (nParts 0 or more).
inline double ZQ_ShortDecimalValue(uint32_t nDigits, int nParts) {
    static constexpr double kPow10[8] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    const double d = static_cast<double>(nDigits) / kPow10[nParts & 7];
    return (nParts & ZQ_SHORT_NEGATIVE) ? -d : d;
}
// Both in one: true with the value, false for a text the general reader takes.
inline bool ZQ_ShortDecimal(uint64_t nWord, double* pdValue) {
    uint32_t nDigits;
    const int nParts = ZQ_ShortDecimalParts(nWord, &nDigits);
    if (nParts < 0) return false;
    *pdValue = ZQ_ShortDecimalValue(nDigits, nParts);
    return true;
}

// DMToDegree and HMSToHour themselves, for callers that convert in a loop.
namespace zq_inline {
// Relative distance below a carry boundary that counts as a rounding error:
// a scale factor held in single precision is off by up to 6e-8.
constexpr double kCarryTolerance = 1e-6;

// a (finite, >= 0) moved up to the next multiple of nUnit when it lies no
// more than a rounding error below it; a itself otherwise.
inline double CarryUp(double a, double nUnit) {
    double dNext = std::floor(a / nUnit) * nUnit;
    if (dNext <= a) dNext += nUnit;
    return dNext - a <= kCarryTolerance * a ? dNext : a;
}

// Whole hundreds of a (finite, >= 0). Below 2^53 by a conversion to integer,
// cheaper than std::trunc; above it every double is whole.
inline double WholeHundreds(double a) {
    const double q = a / 100.0;
    return q < 9007199254740992.0 ? static_cast<double>(static_cast<int64_t>(q)) : q;
}
}  // namespace zq_inline

// dddmm.mmm: degrees = whole hundreds, minutes = the rest. Minutes of 60 or
// more are no valid packing; a value a rounding error below the next whole
// degree (4599.99999 for 4600 scaled in single precision) is read as that
// degree.
inline double ZQ_DMToDegree(double dValue) {
    using namespace zq_inline;
    if (!std::isfinite(dValue)) return dValue;
    double a = std::fabs(dValue);
    double dDeg = WholeHundreds(a);
    double dMin = a - 100.0 * dDeg;
    if (dMin >= 60.0) {
        const double b = CarryUp(a, 100.0);
        if (b != a) {
            a = b;
            dDeg = WholeHundreds(a);
            dMin = a - 100.0 * dDeg;
        }
    }
    const double dDegrees = dDeg + dMin / 60.0;
    return dValue < 0 ? -dDegrees : dDegrees;
}

// hhmmss.ss: hhmm = whole hundreds, seconds = the rest; hours = whole
// hundreds of hhmm, minutes = the rest of it. Seconds or minutes of 60 or
// more are no valid packing; a value a rounding error below the next whole
// minute or hour (100499.99776 for 10:05:00 scaled by 0.01 in single
// precision) is read as that minute or hour, while a valid value just below
// (100459.999) keeps its meaning.
inline double ZQ_HMSToHour(double dValue) {
    using namespace zq_inline;
    if (!std::isfinite(dValue)) return dValue;
    double a = std::fabs(dValue);
    double dHour, dMin, dSec;
    auto Split = [&]() {
        const double dHourMin = WholeHundreds(a);  // hhmm
        dHour = WholeHundreds(dHourMin);
        dMin = dHourMin - 100.0 * dHour;
        dSec = a - 100.0 * dHourMin;
    };
    Split();
    if (dSec >= 60.0) {
        const double b = CarryUp(a, 100.0);
        if (b != a) {
            a = b;
            Split();
        }
    }
    if (dMin >= 60.0) {
        const double b = CarryUp(a, 10000.0);
        if (b != a) {
            a = b;
            Split();
        }
    }
    const double dHours = dHour + dMin / 60.0 + dSec / 3600.0;
    return dValue < 0 ? -dHours : dHours;
}

// ---- Error reports ----

// The codes, from their table (host/error_codes.def).
enum : int {
#define ZQ_ERROR_CODE(Code, Name, Text) Name = Code,
#include "host/error_codes.def"
};

// Message text of a code (English, ASCII); a generic text for unknown codes.
extern "C" const char* ZQ_ErrorMessage(int nCode);

// Reports a numeric error code / a text (GBK, at most 256 bytes).
void ReportError(int nCode);
void ReportErrorString(const char* pszText);
// Reports a code with a detail that says where it was found (ASCII, for
// example "record 701: fiducial 1150 after 1199"). The detail is kept until
// the next report; a plain ReportError clears it.
void ReportErrorDetail(int nCode, const char* pszDetail);
// Detail of the last report; empty when it had none.
extern "C" const char* ZQ_GetErrorDetail();
// One refusal: reports nCode and gives the failing step's result, as in
// `return Refuse(ZQERR_BAD_HEADER, false);`.
template <class R>
R Refuse(int nCode, R rFailure) {
    ReportError(nCode);
    return rFailure;
}

// Where reports go (ZQReportSink, host/zqsinks.h). Default: kept as the last
// report only.
extern "C" void ZQ_SetReportSink(const ZQReportSink* pSink);  // null restores the default
// Last reported code (0 for none or a text report) and a counter of reports.
int ZQ_GetLastError();
unsigned ZQ_GetReportCount();

// ---- Progress display ----

void IInitProgressBar(void* hOwner, void* hFile, int nMin, int nMax, const char* pszText);
void ISetProgressBar(void* hOwner, void* hFile, int nPos, int nReserved);
void IEndProgressBar(void* hOwner, void* hFile);

// Where the progress display goes (ZQProgressSink, host/zqsinks.h).
extern "C" void ZQ_SetProgressSink(const ZQProgressSink* pSink);  // null: no display

// ---- Fault injection (tests) ----
// Makes the Nth call (1-based, counted from this call) of a kind fail; 0
// turns it off. Allocation faults hit the framework's and the reader's
// allocations that go through ZQ_Alloc.
enum ZQFaultKind {
    ZQ_FAULT_ALLOC = 0,
    ZQ_FAULT_READ = 1,
    ZQ_FAULT_SEEK = 2,
    ZQ_FAULT_OPEN = 3,
    ZQ_FAULT_SHORT_READ = 4
};
void ZQ_SetFault(ZQFaultKind eKind, long long nNth);
void ZQ_ClearFaults();
// Calls counted so far by kind since the last ZQ_SetFault/ZQ_ClearFaults.
long long ZQ_FaultCount(ZQFaultKind eKind);
// True when an allocation is to fail now (counts the call).
bool ZQ_AllocShouldFail();

// ---- Allocation ----
// Every allocation whose size comes from a file goes through these, so that
// a failure is a null result (never an exception) and tests can inject one.
#include <cstddef>
#include <memory>
#include <new>
void* ZQ_Malloc(std::size_t nBytes);                     // raw block; null on failure
void* ZQ_Calloc(std::size_t nCount, std::size_t nSize);  // zeroed; null on failure or overflow
void ZQ_Free(void* p);
// Block p of ZQ_Malloc or ZQ_Calloc cut to its first nBytes (at least one):
// the block, moved or not; p itself, whole, when it cannot be cut.
void* ZQ_Shrink(void* p, std::size_t nBytes);
// A zeroed block of nBytes for data that is filled once, front to back (the
// columns). Large blocks come straight from the system's pages, aligned and
// advised for huge pages where the system offers them, so that no heap block
// is cleared twice and one page fault serves 2 MB. Freed with ZQ_FreeBlock
// and the same size.
void* ZQ_AllocBlock(std::size_t nBytes);
void ZQ_FreeBlock(void* p, std::size_t nBytes);
// Gives the whole system pages within nBytes from p, a part of a block (of
// ZQ_AllocBlock, ZQ_AllocPages or the heap) that nothing uses, back to the
// system: they read as zero when next touched. Where the system offers no
// such thing it does nothing.
void ZQ_DiscardPages(void* p, std::size_t nBytes);
// Zeroed pages straight from the system, given back to it when freed, never
// advised for huge pages: for tables that worker threads fill and the opening
// thread frees. A heap block freed on another thread stays with that thread's
// heap, where the opening thread's later tables cannot use it. Freed with
// ZQ_FreePages and the same size. On other systems these are heap blocks.
void* ZQ_AllocPages(std::size_t nBytes);
void ZQ_FreePages(void* p, std::size_t nBytes);
// Bytes of memory this process can be given at most: the machine's memory
// and swap, within the process's address-space and data limits and its
// control group's memory limit. -1 when the system tells none of these.
long long ZQ_UsableMemory();
template <class T>
inline T* ZQ_New() {
    return ZQ_AllocShouldFail() ? nullptr : new (std::nothrow) T();
}
template <class T>
inline T* ZQ_NewArray(std::size_t n) {
    return ZQ_AllocShouldFail() ? nullptr : new (std::nothrow) T[n]();
}
// Owner of a block from ZQ_Malloc or ZQ_Calloc: freed on every way out.
struct ZQ_FreeDeleter {
    void operator()(void* p) const { ZQ_Free(p); }
};
template <class T>
using ZQ_Owned = std::unique_ptr<T, ZQ_FreeDeleter>;
// Deletes every record of a list of nCount records (each from ZQ_New) and
// frees the list; afterwards the list is null and its count 0.
template <class T>
inline void ZQ_ReleaseRecords(T**& ppList, int& nCount) {
    if (ppList) {
        for (int i = 0; i < nCount; ++i) delete ppList[i];
        ZQ_Free(ppList);
    }
    ppList = nullptr;
    nCount = 0;
}
