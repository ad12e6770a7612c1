// Raw value conversions of the base services (host/zqconvert.cpp): the bytes
// of one value by type, byte order and base, and the packed degree-minute and
// time values.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/zqbase.h"

namespace {

using Bytes = std::vector<unsigned char>;

// As an expected value, NaN means that the bytes hold no readable number. ToLong reports the same
// case as 0.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// The TIME factor: 0.01 in single precision.
const double kTimeFactor = 0.009999999776482582;

// The bytes come without a terminator. A test that wants one adds it.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes of a value's bit pattern, least significant first, built from the
// bits so that the fixture does not depend on the host's byte order.
template <class T>
Bytes LittleEndian(T value) {
    // The bits are collected in a 64-bit integer, so a wider type would lose its upper part.
    static_assert(sizeof(T) <= 8, "at most 8 bytes");
    uint64_t bits = 0;
    // A cast would convert the number itself, 1.5f to 1. Copying the memory keeps the bit pattern,
    // and a 4-byte float goes through a 32-bit integer so that its bits land in the low half on
    // any host.
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (sizeof(T) == 4) {
            uint32_t b;
            std::memcpy(&b, &value, 4);
            bits = b;
        } else {
            std::memcpy(&bits, &value, 8);
        }
    } else {
        // A negative value is sign-extended to 64 bits here. The loop below takes only the low
        // sizeof(T) bytes, so the extension does not show.
        bits = static_cast<uint64_t>(value);
    }
    Bytes out(sizeof(T));
    // Shifting moves byte i to the bottom and the cast cuts off the rest: 0x1234 gives 0x34, then
    // 0x12.
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
    return out;
}

// The same bit pattern with the most significant byte first, as a record in "Big-Endian" order
// stores it.
template <class T>
Bytes BigEndian(T value) {
    Bytes b = LittleEndian(value);
    return Bytes(b.rbegin(), b.rend());
}

// Decimal digits packed two a byte, high nibble first.
Bytes PackBcd(unsigned long long digits, int nBytes) {
    // Filled from the last byte backwards, so a short number gets leading zero bytes: 42 in 12
    // bytes is eleven zeros and 0x42. Digits that do not fit in nBytes are dropped.
    Bytes out(static_cast<size_t>(nBytes));
    for (int i = nBytes - 1; i >= 0; --i) {
        const unsigned lo = static_cast<unsigned>(digits % 10);
        digits /= 10;
        const unsigned hi = static_cast<unsigned>(digits % 10);
        digits /= 10;
        // For 1234 in 2 bytes the first pass takes 4 and 3 and stores 0x34, the second takes 2 and
        // 1 and stores 0x12.
        out[static_cast<size_t>(i)] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return out;
}

// The decoder's order of calls: a working copy terminated at n, Reverse, then
// the conversion.
double Decode(const Bytes& raw, const char* type, const char* order, int base) {
    // Reverse changes its bytes in place, so the case's data is copied first. The NUL lies behind
    // the length handed on, so it is neither moved nor counted.
    Bytes work(raw);
    work.push_back(0);
    Reverse(work.data(), static_cast<int>(raw.size()), type, order);
    return ToDouble(work.data(), static_cast<int>(raw.size()), type, base);
}

// Starts again from the raw bytes instead of sharing Decode's copy, because a second Reverse on
// the same bytes would undo the first.
int DecodeLong(const Bytes& raw, const char* type, const char* order, int base) {
    Bytes work(raw);
    work.push_back(0);
    Reverse(work.data(), static_cast<int>(raw.size()), type, order);
    return ToLong(work.data(), static_cast<int>(raw.size()), type, base);
}

// NaN is unequal to itself and needs its own check. Other values must match exactly, without a
// tolerance. 0.0 and -0.0 count as equal here; the bitwise comparison in the test over a million
// texts tells them apart.
void ExpectSameDouble(double expected, double actual) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
    } else {
        EXPECT_EQ(expected, actual);
    }
}

// ---- ToDouble / ToLong over every type, order, base and width ----

const char* const BE = "Big-Endian";
// The spelling matters: as the Reverse cases show, "big-endian" or "Big" does not count as the
// big-endian order.
const char* const LE = "Little-Endian";

// One value as a record stores it, with the results of both conversions. A case goes through
// Reverse first, so its bytes are given in the stated order.
struct ConvCase {
    const char* label;
    Bytes bytes;  // as they stand in the record
    const char* type;
    const char* order;
    // Decides how BCD and ASCII digits are read: 16 means hexadecimal, and the cases with 2 and 8
    // show other bases read as decimal. Binary types ignore it, as Int16BaseIgnored shows.
    int base;
    // NaN when the bytes hold no value. The number below is then 0.
    double value;  // ToDouble
    // The value cut toward zero and limited to the range of int, except for a 4-byte UINT, which
    // keeps its 32 bits.
    int number;    // ToLong
};

// googletest finds this overload by the argument's type and prints the label in a failure instead
// of a dump of the struct's bytes.
void PrintTo(const ConvCase& c, std::ostream* os) { *os << c.label; }

class ConversionTest : public ::testing::TestWithParam<ConvCase> {};

// Both conversions run on the same bytes, so a case fails if either of them disagrees with the
// table.
TEST_P(ConversionTest, GivesValueAndInteger) {
    const ConvCase& c = GetParam();
    ExpectSameDouble(c.value, Decode(c.bytes, c.type, c.order, c.base));
    EXPECT_EQ(c.number, DecodeLong(c.bytes, c.type, c.order, c.base));
}

// Integers of odd widths are sign-extended from their own top bit: FF FF FF is -1 as a 3-byte INT.
// ToLong limits what int cannot hold, so 2^32 in 6 bytes gives INT_MAX. Only a 4-byte UINT wraps:
// FF FF FF FF is 4294967295 as a double and -1 as an int, whereas the 5-byte UINT 2^32 is limited.
// Floating values are cut toward zero, -3.7 to -3.
INSTANTIATE_TEST_SUITE_P(
    Binary, ConversionTest,
    ::testing::Values(
        ConvCase{"CharPositive", {0x7F}, "CHAR", BE, 16, 127, 127},
        ConvCase{"CharNegative", {0x80}, "CHAR", BE, 16, -128, -128},
        ConvCase{"CharTwoBytesBig", {0xFF, 0xFE}, "CHAR", BE, 16, -2, -2},
        ConvCase{"Int16Little", {0x34, 0x12}, "INT", LE, 16, 0x1234, 0x1234},
        ConvCase{"Int16Big", {0x12, 0x34}, "INT", BE, 16, 0x1234, 0x1234},
        ConvCase{"Int16MinusOne", {0xFF, 0xFF}, "INT", LE, 16, -1, -1},
        ConvCase{"Int16Min", {0x00, 0x80}, "INT", LE, 16, -32768, -32768},
        ConvCase{"Int16BaseIgnored", {0x34, 0x12}, "INT", LE, 10, 0x1234, 0x1234},
        ConvCase{"Int24SignExtends", {0xFF, 0xFF, 0xFF}, "INT", LE, 16, -1, -1},
        ConvCase{"Int24Max", {0xFF, 0xFF, 0x7F}, "INT", LE, 16, 8388607, 8388607},
        ConvCase{"Int32Min", LittleEndian<int32_t>(INT32_MIN), "INT", LE, 16, INT32_MIN, INT32_MIN},
        ConvCase{"Int32Big", BigEndian<int32_t>(-123456789), "INT", BE, 16, -123456789, -123456789},
        ConvCase{"Int48Negative", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "INT", LE, 16, -2, -2},
        ConvCase{"Int48BeyondInt", {0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, "INT", LE, 16, 4294967296.0, INT_MAX},
        ConvCase{"Int40Negative", {0x00, 0x00, 0x00, 0x00, 0x80}, "INT", LE, 16, -549755813888.0, INT_MIN},
        ConvCase{"Int56MinusOne", Bytes(7, 0xFF), "INT", LE, 16, -1, -1},
        ConvCase{"Int64Min", LittleEndian<int64_t>(INT64_MIN), "INT", LE, 16, -9223372036854775808.0, INT_MIN},
        ConvCase{"Int64BigSmall", BigEndian<int64_t>(-5), "INT", BE, 16, -5, -5},
        ConvCase{"Uint8", {0xFF}, "UINT", LE, 16, 255, 255},
        ConvCase{"Uint16", {0xFF, 0xFF}, "UINT", LE, 16, 65535, 65535},
        ConvCase{"Uint24Big", {0x80, 0x00, 0x01}, "UINT", BE, 16, 0x800001, 0x800001},
        ConvCase{"Uint32Big", {0x12, 0x34, 0x56, 0x78}, "UINT", BE, 16, 0x12345678, 0x12345678},
        ConvCase{"Uint32AllOnesWraps", {0xFF, 0xFF, 0xFF, 0xFF}, "UINT", LE, 16, 4294967295.0, -1},
        ConvCase{"Uint32HighBitWraps", {0x00, 0x00, 0x00, 0x80}, "UINT", LE, 16, 2147483648.0, INT_MIN},
        ConvCase{"Uint40Saturates", {0x00, 0x00, 0x00, 0x00, 0x01}, "UINT", LE, 16, 4294967296.0, INT_MAX},
        ConvCase{"Uint56Max", Bytes(7, 0xFF), "UINT", LE, 16, 72057594037927935.0, INT_MAX},
        ConvCase{"Uint64Top", LittleEndian<uint64_t>(1ULL << 63), "UINT", LE, 16, 9223372036854775808.0, INT_MAX},
        ConvCase{"FloatLittle", LittleEndian(1.5f), "IEEE", LE, 16, 1.5, 1},
        ConvCase{"FloatBig", BigEndian(-2.25f), "IEEE", BE, 16, -2.25, -2},
        ConvCase{"FloatTenth", LittleEndian(0.1f), "IEEE", LE, 16, static_cast<double>(0.1f), 0},
        ConvCase{"DoubleLittle", LittleEndian(3.141592653589793), "IEEE", LE, 16, 3.141592653589793, 3},
        ConvCase{"DoubleBigTruncatesTowardZero", BigEndian(-3.7), "IEEE", BE, 16, -3.7, -3},
        ConvCase{"DoubleAboveIntSaturates", LittleEndian(3e9), "IEEE", LE, 16, 3e9, INT_MAX},
        ConvCase{"DoubleHugeNegative", BigEndian(-1e300), "IEEE", BE, 16, -1e300, INT_MIN},
        ConvCase{"DoubleJustBelowIntMax", LittleEndian(2147483647.9), "IEEE", LE, 16, 2147483647.9, INT_MAX},
        ConvCase{"DoubleJustAboveIntMin", LittleEndian(-2147483648.9), "IEEE", LE, 16, -2147483648.9, INT_MIN},
        ConvCase{"FloatNaN", LittleEndian(std::numeric_limits<float>::quiet_NaN()), "IEEE", LE, 16, kNaN, 0},
        ConvCase{"FloatInf", LittleEndian(std::numeric_limits<float>::infinity()), "IEEE", LE, 16, kInf, INT_MAX},
        ConvCase{"DoubleMinusInf", BigEndian(-kInf), "IEEE", BE, 16, -kInf, INT_MIN},
        ConvCase{"DoubleNaNPayload", {0x01, 0, 0, 0, 0, 0, 0xF8, 0xFF}, "IEEE", LE, 16, kNaN, 0}),
    [](const ::testing::TestParamInfo<ConvCase>& i) { return std::string(i.param.label); });

// BCD is read in file order whatever the byte order says, since Reverse leaves it alone. In base
// 10 one nibble above 9 spoils the whole value. In base 16 the nibbles are hexadecimal digits, so
// 0x1A is 26. Here a 4-byte value above INT_MAX is limited and does not wrap as a UINT does.
// Widths above 8 bytes are included because their digits may exceed a 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Bcd, ConversionTest,
    ::testing::Values(
        ConvCase{"TwoBytes", {0x12, 0x34}, "BCD", BE, 10, 1234, 1234},
        ConvCase{"FileOrderEvenWhenLittle", {0x12, 0x34}, "BCD", LE, 10, 1234, 1234},
        ConvCase{"OneByte", {0x99}, "BCD", BE, 10, 99, 99},
        ConvCase{"Time", {0x10, 0x05, 0x00, 0x00}, "BCD", BE, 10, 10050000, 10050000},
        ConvCase{"LeadingZeros", {0x00, 0x00, 0x01}, "BCD", BE, 10, 1, 1},
        ConvCase{"FiveBytesSaturates", {0x99, 0x99, 0x99, 0x99, 0x99}, "BCD", BE, 10, 9999999999.0, INT_MAX},
        ConvCase{"ThreeBytes", {0x12, 0x34, 0x56}, "BCD", BE, 10, 123456, 123456},
        ConvCase{"SevenBytes", PackBcd(12345678901234ULL, 7), "BCD", BE, 10, 12345678901234.0, INT_MAX},
        ConvCase{"EightBytes", PackBcd(9876543210123456ULL, 8), "BCD", BE, 10, 9876543210123456.0, INT_MAX},
        ConvCase{"IntMax", PackBcd(2147483647ULL, 5), "BCD", BE, 10, 2147483647.0, INT_MAX},
        ConvCase{"LongRunLeadingZeros", PackBcd(42, 12), "BCD", BE, 10, 42, 42},
        ConvCase{"TenBytes", PackBcd(1234567890123456789ULL, 10), "BCD", BE, 10, 1234567890123456789.0, INT_MAX},
        ConvCase{"LowNibbleAboveNine", {0x1A}, "BCD", BE, 10, kNaN, 0},
        ConvCase{"HighNibbleAboveNine", {0x12, 0xA1}, "BCD", BE, 10, kNaN, 0},
        ConvCase{
            "BadNibbleInLongRun", {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x9F}, "BCD", BE, 10, kNaN, 0},
        ConvCase{"OtherBaseIsDecimal", {0x12}, "BCD", BE, 2, 12, 12},
        ConvCase{"HexDigits", {0x1A}, "BCD", BE, 16, 26, 26},
        ConvCase{"HexTwoBytes", {0xFF, 0xFF}, "BCD", BE, 16, 65535, 65535},
        ConvCase{"HexFourBytesSaturates", {0xFF, 0xFF, 0xFF, 0xFF}, "BCD", BE, 16, 4294967295.0, INT_MAX},
        ConvCase{"HexEightBytes", Bytes(8, 0xFF), "BCD", BE, 16, 18446744073709551615.0, INT_MAX},
        ConvCase{"HexTenBytes", {0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}, "BCD", BE, 16, 0x1234, 0x1234}),
    [](const ::testing::TestParamInfo<ConvCase>& i) { return std::string(i.param.label); });

// Blanks and tabs around the number are allowed, and a NUL ends the text early: "12", NUL, "34" is
// 12. Apart from that the whole text must be one number, so "12a" and "1 2" give NaN. Words such
// as "nan" and "inf", which strtod would accept, are refused too. In base 16 a sign and a 0x
// prefix are allowed but no point: "-10" is -16 and "1.5" has no value. Decimal overflow gives
// infinity, not NaN.
INSTANTIATE_TEST_SUITE_P(
    Ascii, ConversionTest,
    ::testing::Values(ConvCase{"Integer", Text("1234"), "ASCII", BE, 10, 1234, 1234},
                      ConvCase{"NegativeFractionInBlanks", Text("  -12.5 "), "ASCII", BE, 10, -12.5, -12},
                      ConvCase{"Tabs", Text("\t42\t"), "ASCII", BE, 10, 42, 42},
                      ConvCase{"PlusAndExponent", Text("+3.75e2"), "ASCII", BE, 10, 375, 375},
                      ConvCase{"NegativeExponent", Text("1.5E-3"), "ASCII", BE, 10, 1.5e-3, 0},
                      ConvCase{"PointFirst", Text(".5"), "ASCII", BE, 10, 0.5, 0},
                      ConvCase{"PointLast", Text("7."), "ASCII", BE, 10, 7, 7},
                      ConvCase{"Tenth", Text("0.1"), "ASCII", BE, 10, 0.1, 0},
                      ConvCase{"NegativeZero", Text("-0"), "ASCII", BE, 10, -0.0, 0},
                      ConvCase{"Survey", Text("  4530.50000"), "ASCII", BE, 10, 4530.5, 4530},
                      ConvCase{"NegativeLine", Text("-1020"), "ASCII", BE, 10, -1020, -1020},
                      ConvCase{"IntMax", Text("2147483647"), "ASCII", BE, 10, 2147483647.0, INT_MAX},
                      ConvCase{"AboveIntSaturates", Text("3000000000"), "ASCII", BE, 10, 3e9, INT_MAX},
                      ConvCase{"BelowIntSaturates", Text("-3000000000"), "ASCII", BE, 10, -3e9, INT_MIN},
                      ConvCase{"Overflow", Text("1e400"), "ASCII", BE, 10, kInf, INT_MAX},
                      ConvCase{"Underflow", Text("-1e-400"), "ASCII", BE, 10, -0.0, 0},
                      ConvCase{"HardRounding", Text("1e23"), "ASCII", BE, 10, 1e23, INT_MAX},
                      ConvCase{"ManyDigits", Text("123456789012345678901234567890"), "ASCII", BE, 10,
                               1.2345678901234568e29, INT_MAX},
                      ConvCase{"EndsAtNul", {'1', '2', 0, '3', '4'}, "ASCII", BE, 10, 12, 12},
                      ConvCase{"Empty", Text(""), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"OnlyBlanks", Text("    "), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"NulFirst", {0, '5'}, "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"TrailingGarbage", Text("12a"), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"InnerBlank", Text("1 2"), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"ExponentWithoutDigits", Text("1e"), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"ExponentOnly", Text("e5"), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"SignOnly", Text("-"), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"PointOnly", Text("."), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"NanText", Text("nan"), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"InfText", Text("inf"), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"HexInBase10", Text("0x1A"), "ASCII", BE, 10, kNaN, 0},
                      ConvCase{"OtherBaseIsDecimal", Text("1.5"), "ASCII", BE, 8, 1.5, 1},
                      ConvCase{"Hex", Text("1A"), "ASCII", BE, 16, 26, 26},
                      ConvCase{"HexLowerInBlanks", Text("  ff  "), "ASCII", BE, 16, 255, 255},
                      ConvCase{"HexPrefix", Text("0x7FFFFFFF"), "ASCII", BE, 16, 2147483647.0, INT_MAX},
                      ConvCase{"HexNegative", Text("-10"), "ASCII", BE, 16, -16, -16},
                      ConvCase{"HexAboveIntSaturates", Text("FFFFFFFF"), "ASCII", BE, 16, 4294967295.0, INT_MAX},
                      ConvCase{"HexWide", Text("10000000000000000"), "ASCII", BE, 16, 18446744073709551616.0, INT_MAX},
                      ConvCase{"HexBadDigit", Text("G1"), "ASCII", BE, 16, kNaN, 0},
                      ConvCase{"HexPrefixOnly", Text("0x"), "ASCII", BE, 16, kNaN, 0},
                      ConvCase{"HexFraction", Text("1.5"), "ASCII", BE, 16, kNaN, 0},
                      ConvCase{"HexEmpty", Text(""), "ASCII", BE, 16, kNaN, 0}),
    [](const ::testing::TestParamInfo<ConvCase>& i) { return std::string(i.param.label); });

// Widths and type names without a conversion. IEEE is read from 4 or 8 bytes only, and the integer
// types take 1 to 8. The type must match in full and in upper case: "INTX", "IN" and "int" are as
// unknown as an empty name.
INSTANTIATE_TEST_SUITE_P(NoValue, ConversionTest,
                         ::testing::Values(ConvCase{"IeeeTwoBytes", {0x00, 0x3C}, "IEEE", LE, 16, kNaN, 0},
                                           ConvCase{"IeeeSixBytes", Bytes(6, 0), "IEEE", LE, 16, kNaN, 0},
                                           ConvCase{"IeeeSixteenBytes", Bytes(16, 0), "IEEE", BE, 16, kNaN, 0},
                                           ConvCase{"IntNineBytes", Bytes(9, 1), "INT", LE, 16, kNaN, 0},
                                           ConvCase{"UintNineBytes", Bytes(9, 1), "UINT", BE, 16, kNaN, 0},
                                           ConvCase{"CharNineBytes", Bytes(9, 1), "CHAR", BE, 16, kNaN, 0},
                                           ConvCase{"IntNoBytes", Bytes(), "INT", LE, 16, kNaN, 0},
                                           ConvCase{"BcdNoBytes", Bytes(), "BCD", BE, 10, kNaN, 0},
                                           ConvCase{"RawTypeNotConverted", LittleEndian(1.5f), "FLOAT", LE, 16, kNaN,
                                                    0},
                                           ConvCase{"LowerCaseType", {0x01, 0x00}, "int", LE, 16, kNaN, 0},
                                           ConvCase{"TypeWithTail", {0x01, 0x00}, "INTX", LE, 16, kNaN, 0},
                                           ConvCase{"TypePrefix", {0x01, 0x00}, "IN", LE, 16, kNaN, 0},
                                           ConvCase{"EmptyType", {0x01, 0x00}, "", LE, 16, kNaN, 0}),
                         [](const ::testing::TestParamInfo<ConvCase>& i) { return std::string(i.param.label); });

// Every nibble position of every BCD width: a digit above 9 anywhere makes
// the value unreadable in base 10; 9 there is a digit like any other.
TEST(Conversion, BcdChecksEveryNibble) {
    // Widths 1 to 10 include values of up to 20 digits, longer than the 8 bytes of a 64-bit
    // integer.
    for (int n = 1; n <= 10; ++n) {
        for (int nibble = 0; nibble < 2 * n; ++nibble) {
            // The six nibble values that are no decimal digit.
            for (unsigned bad = 0xA; bad <= 0xF; ++bad) {
                Bytes b(static_cast<size_t>(n), 0x00);
                const size_t i = static_cast<size_t>(nibble / 2);
                // Nibble 0 is the high half of byte 0. An odd number means the low half: nibble 3
                // is the low half of byte 1.
                b[i] = static_cast<unsigned char>(nibble % 2 ? bad : bad << 4);
                // An assertion, so that one broken width ends the test instead of printing a
                // failure for each remaining combination.
                ASSERT_TRUE(std::isnan(Decode(b, "BCD", BE, 10))) << n << " bytes, nibble " << nibble;
                ASSERT_EQ(DecodeLong(b, "BCD", BE, 10), 0) << n << " bytes, nibble " << nibble;
                // The same bytes are a plain number in base 16, so the refusal belongs to base 10
                // alone.
                EXPECT_FALSE(std::isnan(Decode(b, "BCD", BE, 16)));
            }
            Bytes nine(static_cast<size_t>(n), 0x00);
            nine[static_cast<size_t>(nibble / 2)] = nibble % 2 ? 0x09 : 0x90;
            // With 2 bytes, nibble 0 has place 4 - 1 - 0 = 3, so a 9 there is worth 9000.
            const int place = 2 * n - 1 - nibble;  // power of ten of that nibble
            // Exact equality is fair: even the largest value, 9 * 10^19, fits a double without
            // rounding.
            EXPECT_EQ(Decode(nine, "BCD", BE, 10), 9 * std::pow(10.0, place)) << n << " bytes, nibble " << nibble;
        }
    }
}

TEST(Conversion, NegativeWidthOrNullArgumentsGiveNoValue) {
    // These bytes would give a number with a proper width and type, so the bad argument alone is
    // the reason for the missing value.
    const unsigned char b[4] = {1, 2, 3, 0};
    EXPECT_TRUE(std::isnan(ToDouble(b, -1, "INT", 16)));
    EXPECT_EQ(ToLong(b, -4, "UINT", 16), 0);
    EXPECT_TRUE(std::isnan(ToDouble(nullptr, 2, "INT", 16)));
    EXPECT_EQ(ToLong(nullptr, 2, "INT", 16), 0);
    EXPECT_TRUE(std::isnan(ToDouble(b, 2, nullptr, 16)));
    EXPECT_EQ(ToLong(b, 2, nullptr, 16), 0);
}

// Any bytes, every type and width: ToLong is ToDouble truncated and saturated
// (0 for NaN), apart from the 32 bits a 4-byte UINT keeps. Under the
// sanitizers this also shows that no byte pattern reaches an undefined cast
// or a byte outside the value.
TEST(Conversion, AnyBytesGiveConsistentResults) {
    const char* const types[] = {"CHAR", "ASCII", "BCD", "INT", "UINT", "IEEE"};
    // Exactly 20 characters, the number used with % 20 below; keep the two in step.
    const char* const asciiChars = " \t+-.eE0123456789xAf";
    // A fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 4000; ++round) {
        // The types take turns, so each gets about 666 of the 4000 rounds.
        const char* type = types[round % 6];
        // 0 to 10 bytes: no bytes at all, the widths that convert, and widths above the 8 bytes
        // the binary types accept.
        const int n = static_cast<int>(rng() % 11);
        Bytes b(static_cast<size_t>(n) + 1, 0);
        for (int i = 0; i < n; ++i) {
            // Plain random bytes would hardly ever form a number. Letters and signs that occur in
            // numbers give texts that are valid or just miss it.
            b[static_cast<size_t>(i)] =
                type[0] == 'A' ? static_cast<unsigned char>(asciiChars[rng() % 20]) : static_cast<unsigned char>(rng());
        }
        const int base = rng() % 2 ? 10 : 16;
        // No Reverse comes first: the two conversions only have to agree on the same bytes, in
        // whatever order these are.
        const double d = ToDouble(b.data(), n, type, base);
        const int l = ToLong(b.data(), n, type, base);
        int expected;
        // NaN has to be sorted out first. It fails both range checks below and would reach the
        // cast, which is undefined for it. The range checks protect the cast in the same way from
        // values int cannot hold.
        if (std::isnan(d))
            expected = 0;
        else if (d >= 2147483647.0)
            expected = INT_MAX;
        else if (d <= -2147483648.0)
            expected = INT_MIN;
        else
            expected = static_cast<int>(d);
        // A 4-byte UINT is at most 4294967295, so the cast to uint32_t is defined. For that value
        // the expected int becomes -1 in place of INT_MAX. Only "UINT" starts with a U.
        if (type[0] == 'U' && n == 4) expected = static_cast<int>(static_cast<uint32_t>(d));
        EXPECT_EQ(l, expected) << type << " " << n << " bytes, base " << base << ": " << d;
        // The copy includes the byte behind the value, so a Reverse that moved the terminator
        // would be noticed.
        const Bytes before = b;
        Reverse(b.data(), n, type, BE);
        Reverse(b.data(), n, type, BE);
        EXPECT_EQ(b, before) << "reversing twice restores the bytes, the NUL behind them untouched";
    }
}

// A text of exactly n bytes with no terminator behind it: the reader stays
// inside the n bytes (an overread shows under AddressSanitizer, and a digit
// behind the text would change the value).
TEST(Conversion, AsciiReadsNoMoreThanItsBytes) {
    const std::string digits = "12345";
    for (int n = 1; n <= 4; ++n) {
        // Holds exactly n digits. The next digit exists only in the longer string, not behind
        // these bytes.
        std::vector<unsigned char> exact(digits.begin(), digits.begin() + n);
        // The expected value comes from a terminated copy of the same digits, because strtod needs
        // an end mark.
        double expected = std::strtod(digits.substr(0, static_cast<size_t>(n)).c_str(), nullptr);
        EXPECT_EQ(ToDouble(exact.data(), n, "ASCII", 10), expected) << n;
        EXPECT_EQ(ToLong(exact.data(), n, "ASCII", 10), static_cast<int>(expected)) << n;
        // With the prefix, strtod reads the digits as hexadecimal, the way base 16 does: "12"
        // becomes "0x12" and gives 18.
        EXPECT_EQ(ToDouble(exact.data(), n, "ASCII", 16),
                  std::strtod(("0x" + digits.substr(0, static_cast<size_t>(n))).c_str(), nullptr));
    }
    // BCD also has to manage without a byte behind its value.
    std::vector<unsigned char> bcd = {0x12, 0x34};
    EXPECT_EQ(ToDouble(bcd.data(), 2, "BCD", 10), 1234);
}

// Decimal text must come out as the correctly rounded double, the value the
// C library's reader gives in the "C" locale.
TEST(Conversion, AsciiDecimalIsCorrectlyRounded) {
    // Values where a simple reader goes wrong: the smallest normal and subnormal doubles, the
    // largest double, and ties. 9007199254740993 is 2^53 + 1, halfway between two doubles, and
    // must go to the even one, 9007199254740992. The two long texts after it differ only in a last
    // digit behind the tie, and that digit forces rounding up.
    std::vector<std::string> texts = {"0.3",
                                      "2.2250738585072014e-308",
                                      "4.9406564584124654e-324",
                                      "1.7976931348623157e308",
                                      "9007199254740993",
                                      "9007199254740992.5",
                                      "0.1000000000000000055511151231257827",
                                      "1.00000000000000011102230246251565404236316680908203125",     // halfway: even
                                      "1.00000000000000011102230246251565404236316680908203125001",  // above halfway
                                      "123456789012345678e-10",
                                      "0.000000000000000000000000000123",
                                      "1e22",
                                      "1e-22",
                                      "8e22",
                                      "9999999999999999999",
                                      "18446744073709551615",
                                      "-1.5e-5",
                                      "  6.02214076e23  "};
    std::mt19937_64 rng(20261221);
    // The longest text comes from "%.3f" with a number near 1.8e308: 309 digits, a sign, a point,
    // 3 decimals and the terminator, 315 bytes in all.
    char buf[400];
    for (int i = 0; i < 3000; ++i) {
        // Random bits spread the values over the whole range of exponents, where random numbers
        // from an interval would cluster at a few.
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // An infinity or a NaN has no decimal text to test. The round then also skips its short
        // decimal.
        if (!std::isfinite(d)) continue;
        // "%.17g" is enough to recover a double exactly. The shorter formats give neighbouring
        // values, "%.25e" gives more digits than needed, and "%.3f" gives long integer parts or a
        // plain zero.
        static const char* const kFormats[] = {"%.17g", "%.16g", "%.9g", "%.25e", "%.3f"};
        std::snprintf(buf, sizeof buf, kFormats[i % 5], d);
        texts.emplace_back(buf);
        // Short decimals as instruments write them: up to 12 digits, a point.
        long long digits = static_cast<long long>(rng() % 1000000000000ULL);
        // 0 to 12 digits are to stand behind the point.
        int point = static_cast<int>(rng() % 13);
        std::string s = std::to_string(digits);
        // "12345" with 2 decimals becomes "123.45", and with 0 it becomes "12345.", ending in the
        // point. If the number has no more digits than that, it stays an integer.
        if (point < static_cast<int>(s.size())) s.insert(s.size() - static_cast<size_t>(point), ".");
        texts.push_back(s);
    }
    for (const std::string& t : texts) {
        Bytes b = Text(t);
        b.push_back(0);
        double expected = std::strtod(t.c_str(), nullptr);
        // The length excludes the terminator added above. The comparison is exact, because a
        // result one bit off is wrongly rounded.
        EXPECT_EQ(ToDouble(b.data(), static_cast<int>(t.size()), "ASCII", 10), expected) << t;
    }
}

// A million decimals of every shape a recording or a hostile file writes
// (signs, points, long digit runs, exponents out of the double range) give
// the C library's correctly rounded value, bit for bit.
TEST(Conversion, AsciiDecimalsMatchTheCorrectlyRoundedReaderOnAMillionTexts) {
    std::mt19937_64 rng(4711);
    // Gives a number from 0 to n - 1; pick(100) == 0 is therefore true about once in a hundred
    // calls.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string t;
    Bytes b;
    int nMismatches = 0;
    // Stops after ten mismatches, so that a broken reader does not flood the output with a million
    // failures.
    for (int i = 0; i < 1000000 && nMismatches < 10; ++i) {
        t.clear();
        if (pick(3) == 0) t += "+-"[pick(2)];
        // Usually 0 to 19 digits, but about one text in a hundred gets 40 to 439, far more than a
        // 64-bit integer or a double can hold.
        const int nInt = pick(100) == 0 ? 40 + pick(400) : pick(20);
        // A quarter of the digits are forced to 0, which makes runs of zeros, leading ones too,
        // more frequent than chance would.
        for (int k = 0; k < nInt; ++k) t += static_cast<char>('0' + (pick(4) == 0 ? 0 : pick(10)));
        // Without an integer part the point is required, and at least one digit must follow it.
        // This keeps each text a valid number, so strtod reads it to its end. With an integer part
        // the fraction may be empty, as in "7.".
        if (nInt == 0 || pick(2)) {
            t += '.';
            const int nFrac = (nInt == 0 ? 1 : 0) + (pick(100) == 0 ? 40 + pick(400) : pick(20));
            for (int k = 0; k < nFrac; ++k) t += static_cast<char>('0' + (pick(3) == 0 ? 0 : pick(10)));
        }
        if (pick(2)) {
            t += "eE"[pick(2)];
            if (pick(2)) t += "+-"[pick(2)];
            // Mostly 0 to 339, around the limits of a double near 1e308 and 1e-324. One in ten
            // goes up to 99999, where results become infinity or zero unless the digits make up
            // for it.
            t += std::to_string(pick(10) == 0 ? pick(100000) : pick(340));
        }
        b.assign(t.begin(), t.end());
        b.push_back(0);
        const double expected = std::strtod(t.c_str(), nullptr);
        const double got = ToDouble(b.data(), static_cast<int>(t.size()), "ASCII", 10);
        // Comparing the bytes also tells -0.0 from 0.0, which == would not. No text here is a NaN,
        // so equal values have equal bytes.
        if (std::memcmp(&expected, &got, sizeof got) != 0) {
            ++nMismatches;
            ADD_FAILURE() << t << ": " << got << " instead of " << expected;
        }
    }
}

// The digits beyond those kept still decide a tie: the exact half of the
// smallest subnormal rounds to zero, anything above it to the subnormal.
TEST(Conversion, AsciiLongDigitRunsDecideTies) {
    // 2^-1075 = 5^1075 / 10^1075, written out in full.
    std::vector<int> pow5 = {1};  // least significant digit first
    // Long multiplication by 5, one decimal digit at a time, since no built-in type holds the
    // result. From 125, stored as 5, 2, 1: 25 leaves 5 and carries 2, then 12 leaves 2 and carries
    // 1, then 6, which is 625.
    for (int i = 0; i < 1075; ++i) {
        int carry = 0;
        for (int& d : pow5) {
            int v = d * 5 + carry;
            d = v % 10;
            carry = v / 10;
        }
        // The carry left after the top digit becomes a new top digit. It is at most 4, since 9 * 5
        // + 4 = 49.
        while (carry) {
            pow5.push_back(carry % 10);
            carry /= 10;
        }
    }
    std::string digits;
    // The digits were kept with the lowest first, so they are written out backwards.
    for (auto it = pow5.rbegin(); it != pow5.rend(); ++it) digits += static_cast<char>('0' + *it);
    // Dividing by 10^1075 puts 1075 digits behind the point. 5^1075 has 752 of them, so 323 zeros
    // go in front.
    const std::string half = "0." + std::string(1075 - digits.size(), '0') + digits;
    // A single 1 after 200 further zeros lifts the value above the tie. A reader that simply
    // forgets digits it has no room for would take this text for the exact half.
    const std::string above = half + std::string(200, '0') + "1";
    // The last digit of the half (a 5) made a 4 and followed by nines.
    const std::string below = "0." + std::string(1075 - digits.size(), '0') + digits.substr(0, digits.size() - 1) +
                              "4" + std::string(300, '9');
    // The texts are held by reference and belong to the strings above, which outlive the table.
    struct {
        const std::string& text;
        double expected;
    } cases[] = {{half, 0.0}, {above, std::numeric_limits<double>::denorm_min()}, {below, 0.0}};
    for (const auto& c : cases) {
        Bytes b = Text(c.text);
        b.push_back(0);
        EXPECT_EQ(ToDouble(b.data(), static_cast<int>(c.text.size()), "ASCII", 10), c.expected) << c.text.size();
        // Checks the table itself: the C library must agree with the expected values as well.
        EXPECT_EQ(std::strtod(c.text.c_str(), nullptr), c.expected);
    }
    // A long run of leading zeros and an integer of more digits than kept.
    const std::string zeros = std::string(2000, '0') + "42.5";
    // A 1 with 900 zeros times 10^-890 is 1e10. The integer part alone is beyond a double, so the
    // exponent has to be taken into account before deciding on overflow.
    const std::string wide = "1" + std::string(900, '0') + "e-890";
    for (const std::string& t : {zeros, wide}) {
        Bytes b = Text(t);
        b.push_back(0);
        EXPECT_EQ(ToDouble(b.data(), static_cast<int>(t.size()), "ASCII", 10), std::strtod(t.c_str(), nullptr));
    }
}

// ---- Reverse ----

struct ReverseCase {
    const char* label;
    // The value as it stands before the call. The test adds a guard byte behind it that is not
    // counted in the length.
    Bytes before;
    const char* type;
    const char* order;
    // Equal to the bytes before for each case in which Reverse has nothing to do.
    Bytes after;
};

void PrintTo(const ReverseCase& c, std::ostream* os) { *os << c.label; }

class ReverseTest : public ::testing::TestWithParam<ReverseCase> {};

// Compares the whole buffer, guard byte included, so a Reverse that is off by one shows up even
// where the value's own bytes look right.
TEST_P(ReverseTest, ReordersOnlyBigEndianBinary) {
    const ReverseCase& c = GetParam();
    Bytes work(c.before);
    work.push_back(0xEE);  // behind the value: never touched
    // The length is taken from the case, not from the working copy, which is one byte longer.
    Reverse(work.data(), static_cast<int>(c.before.size()), c.type, c.order);
    Bytes expected(c.after);
    expected.push_back(0xEE);
    EXPECT_EQ(work, expected);
}

// Only CHAR, INT, UINT and IEEE are turned round, and only for the exact text "Big-Endian". BCD
// and ASCII are sequences of digits with a fixed reading order, so reversing them would change the
// number. An unknown type is left alone, and one byte or none has nothing to swap.
INSTANTIATE_TEST_SUITE_P(
    Conversion, ReverseTest,
    ::testing::Values(ReverseCase{"IntBig", {1, 2}, "INT", BE, {2, 1}},
                      ReverseCase{"UintBigThree", {1, 2, 3}, "UINT", BE, {3, 2, 1}},
                      ReverseCase{"IeeeBigEight", {1, 2, 3, 4, 5, 6, 7, 8}, "IEEE", BE, {8, 7, 6, 5, 4, 3, 2, 1}},
                      ReverseCase{"CharBig", {1, 2, 3, 4}, "CHAR", BE, {4, 3, 2, 1}},
                      ReverseCase{"IntLittle", {1, 2, 3, 4}, "INT", LE, {1, 2, 3, 4}},
                      ReverseCase{"IeeeLittle", {1, 2, 3, 4}, "IEEE", LE, {1, 2, 3, 4}},
                      ReverseCase{"BcdBig", {0x12, 0x34}, "BCD", BE, {0x12, 0x34}},
                      ReverseCase{"AsciiBig", {'1', '2', '3'}, "ASCII", BE, {'1', '2', '3'}},
                      ReverseCase{"UnknownType", {1, 2}, "FLOAT", BE, {1, 2}},
                      ReverseCase{"LowerCaseOrder", {1, 2}, "INT", "big-endian", {1, 2}},
                      ReverseCase{"OrderPrefix", {1, 2}, "INT", "Big", {1, 2}},
                      ReverseCase{"OneByte", {7}, "INT", BE, {7}}, ReverseCase{"NoBytes", {}, "INT", BE, {}}),
    [](const ::testing::TestParamInfo<ReverseCase>& i) { return std::string(i.param.label); });

// A missing type or order means no reordering, and a null buffer must not be followed.
TEST(Conversion, ReverseToleratesNullTexts) {
    unsigned char b[2] = {1, 2};
    Reverse(b, 2, nullptr, BE);
    Reverse(b, 2, "INT", nullptr);
    Reverse(nullptr, 2, "INT", BE);
    // Two different bytes, so a swap in either of the first two calls would be visible.
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
}

// ---- Packed times and degree-minute values ----

// Hours of a BCD time hhmmssss (two digits of hundredths), from its digits.
double HoursOfDigits(unsigned long digits) {
    // For 12345678 this gives hh = 12, mm = 34 and ss = 5678 / 100 = 56.78. Splitting the integer
    // digits avoids the rounding that the tested chain has to cope with.
    const unsigned long hh = digits / 1000000, mm = digits / 10000 % 100;
    const double ss = static_cast<double>(digits % 10000) / 100.0;
    return static_cast<double>(hh) + static_cast<double>(mm) / 60.0 + ss / 3600.0;
}

// The constant is written out as a double. This ties it to 0.01f, on whose rounding error the
// cases below depend.
TEST(Packed, TimeFactorIsSinglePrecisionHundredth) { EXPECT_EQ(kTimeFactor, static_cast<double>(0.01f)); }

// A BCD TIME through the decoder's chain: digits, ToDouble, the factor,
// HMSToHour. Whole minutes and hours must not lose their carry to the
// factor's rounding error; other values keep theirs (at most a few ms).
TEST(Packed, BcdTimesTimesTheTimeFactor) {
    // The factor is slightly below 0.01, so 10050000 becomes about 100499.998 instead of 100500.
    // Split as it stands, that is 10 h 4 min 99.998 s, about 40 seconds too late. HMSToHour has to
    // see this as a lost carry and give 10 h 5 min.
    struct {
        unsigned long digits;
        bool wholeMinute;  // seconds 00.00: exact after the carry
    } cases[] = {
        {10050000, true}, {10000000, true},  {0, true},         {590000, true},    {10000, true},
        {23590000, true}, {20000000, true},  {23595999, false}, {12345678, false}, {100, false},
        {9595999, false}, {10045999, false}, {5999, false},
    };
    for (const auto& c : cases) {
        const double raw = Decode(PackBcd(c.digits, 4), "BCD", BE, 10);
        // The digits must arrive exactly, so that a later difference can only come from the factor
        // or from HMSToHour.
        ASSERT_EQ(raw, static_cast<double>(c.digits));
        const double hours = HMSToHour(raw * kTimeFactor);
        const double expected = HoursOfDigits(c.digits);
        if (c.wholeMinute) {
            // Once the carry is restored, nothing of the factor's error may remain.
            EXPECT_DOUBLE_EQ(hours, expected) << c.digits;
        } else {
            // The factor takes up to about 5.3 ms from these times, for 23595999, which is 1.5e-6
            // hours and so within the tolerance.
            EXPECT_NEAR(hours, expected, 2e-6) << c.digits;  // 7 ms
        }
        // A negative time must mirror the positive one, its carry included.
        EXPECT_DOUBLE_EQ(HMSToHour(-raw * kTimeFactor), -hours) << c.digits;
    }
}

// Shared by the tests for hours and for degrees. The value is the packed number as a double,
// hhmmss.ss for the one and ddmm.mm for the other.
struct PackedCase {
    const char* label;
    double value;
    double expected;
    double tolerance;  // 0: equal up to the last bits
};

void PrintTo(const PackedCase& c, std::ostream* os) { *os << c.label; }

// NaN and infinity are taken first, since a distance to them means nothing. EXPECT_DOUBLE_EQ
// allows 4 units in the last place, for the divisions by 60 and 3600 that may be rounded in
// another order.
void ExpectPacked(const PackedCase& c, double actual) {
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
    } else if (std::isinf(c.expected)) {
        EXPECT_EQ(actual, c.expected);
    } else if (c.tolerance == 0) {
        EXPECT_DOUBLE_EQ(actual, c.expected);
    } else {
        EXPECT_NEAR(actual, c.expected, c.tolerance);
    }
}

class HmsTest : public ::testing::TestWithParam<PackedCase> {};
// Runs without the time factor, so the table can put values right at the edge of the carry.
TEST_P(HmsTest, ToHours) { ExpectPacked(GetParam(), HMSToHour(GetParam().value)); }

// The carry is restored only just below 100 seconds. 100499.99776 becomes 10 h 5 min, and
// 99999.99776 carries through the minutes into the hour and gives 10. 100459.9999999 is a valid
// time close to 60 seconds and must not be rounded up. 100470 and 100499.5 are too far from the
// carry, so their 70 and 99.5 seconds are simply added. NaN and infinities pass through, and the
// huge value stands for numbers that no integer type can split.
INSTANTIATE_TEST_SUITE_P(
    Packed, HmsTest,
    ::testing::Values(PackedCase{"Zero", 0.0, 0.0, 0}, PackedCase{"WholeMinute", 100500.0, 10 + 5 / 60.0, 0},
                      PackedCase{"Fraction", 123456.78, 12 + 34 / 60.0 + 56.78 / 3600.0, 0},
                      PackedCase{"JustBelowMinuteIsValid", 100459.999, 10 + 4 / 60.0 + 59.999 / 3600.0, 0},
                      PackedCase{"HairBelowMinuteIsValid", 100459.9999999, 10 + 4 / 60.0 + 59.9999999 / 3600.0, 0},
                      PackedCase{"RoundedBelowMinute", 100499.99776, 10 + 5 / 60.0, 0},
                      PackedCase{"RoundedBelowHour", 99999.99776, 10.0, 0},
                      PackedCase{"RoundedBelowMidnight", 239999.9999, 24.0, 0},
                      PackedCase{"RoundedBelowFirstMinute", 99.9999977, 1 / 60.0, 0},
                      PackedCase{"SecondsAboveSixtyFarFromCarry", 100470.0, 10 + 4 / 60.0 + 70 / 3600.0, 0},
                      PackedCase{"SecondsAboveSixtyNotCloseEnough", 100499.5, 10 + 4 / 60.0 + 99.5 / 3600.0, 0},
                      PackedCase{"NegativeWholeMinute", -100500.0, -(10 + 5 / 60.0), 0},
                      PackedCase{"NegativeRoundedBelowHour", -99999.99776, -10.0, 0}, PackedCase{"NaN", kNaN, kNaN, 0},
                      PackedCase{"Inf", kInf, kInf, 0}, PackedCase{"MinusInf", -kInf, -kInf, 0},
                      PackedCase{"Huge", 1e300, 1e296, 1e285}),
    [](const ::testing::TestParamInfo<PackedCase>& i) { return std::string(i.param.label); });

class DmTest : public ::testing::TestWithParam<PackedCase> {};
// Here the last two integer digits are minutes: 4530.5 is 45 degrees and 30.5 minutes. There are
// no seconds, so only the minutes can lose a carry.
TEST_P(DmTest, ToDegrees) { ExpectPacked(GetParam(), DMToDegree(GetParam().value)); }

// 460000 times the factor is about 4599.9999. Read as 45 degrees and 99.9999 minutes it would be
// near 46.67, so it must carry to 46. 4559.9999 and 17959.99999 are valid minutes just below 60
// and stay as they are. 453100 times the factor has no carry to restore and keeps its error of
// about 1.7e-6 degrees, hence the tolerance of 3e-6. Negative values behave as mirror images.
INSTANTIATE_TEST_SUITE_P(
    Packed, DmTest,
    ::testing::Values(PackedCase{"Zero", 0.0, 0.0, 0}, PackedCase{"HalfMinute", 4530.5, 45 + 30.5 / 60.0, 0},
                      PackedCase{"WholeDegree", 4600.0, 46.0, 0},
                      PackedCase{"ScaledJustBelowWholeDegree", 460000 * kTimeFactor, 46.0, 0},
                      PackedCase{"ScaledValidKeepsItsRounding", 453100 * kTimeFactor, 45 + 31 / 60.0, 3e-6},
                      PackedCase{"NegativeWest", -12030.0, -120.5, 0},
                      PackedCase{"NegativeScaledJustBelow", -1800000 * kTimeFactor, -180.0, 0},
                      PackedCase{"JustBelowWholeDegreeIsValid", 4559.9999, 45 + 59.9999 / 60.0, 0},
                      PackedCase{"HairBelowLastDegreeIsValid", 17959.99999, 179 + 59.99999 / 60.0, 0},
                      PackedCase{"MinutesOnly", 59.5, 59.5 / 60.0, 0},
                      PackedCase{"MinutesAboveSixtyFarFromCarry", 4570.0, 45 + 70 / 60.0, 0},
                      PackedCase{"NaN", kNaN, kNaN, 0}, PackedCase{"MinusInf", -kInf, -kInf, 0}),
    [](const ::testing::TestParamInfo<PackedCase>& i) { return std::string(i.param.label); });

}  // namespace
