// The storage-type functions (host/storage_types.cpp) and storing decoded
// values by storage type: CMerovan::SetDataToBuffer, the no-data values of
// StoreNoData, the type holding two types and the type of one raw value.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "host/merovan.h"

namespace {

// As an expected value this stands for "reads back as NaN": NaN is unequal even to itself, so the
// tests ask isnan instead of comparing.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// What a stored value reads back as, widened to double (NaN stays NaN).
double ReadBack(const unsigned char* p, short nType) {
    // The argument only picks the type, and with it the width; its value is overwritten. The bytes
    // are copied with memcpy because p need not be aligned for that type.
    auto Get = [p](auto v) {
        std::memcpy(&v, p, sizeof v);
        return static_cast<double>(v);
    };
    switch (nType) {
        case STORE_CHAR: return Get(int8_t{});
        case STORE_INT16: return Get(int16_t{});
        case STORE_UINT16: return Get(uint16_t{});
        case STORE_INT32: return Get(int32_t{});
        case STORE_UINT32: return Get(uint32_t{});
        case STORE_FLOAT32: return Get(float{});
        case STORE_FLOAT64: return Get(double{});
        default: return kNaN;
    }
}

// The expected marker for each type: the lowest value of a signed type, the highest of an unsigned
// one, NaN for the two floating types, which take the default branch. An integer marker is also an
// ordinary value of its type, so a stored -32768 reads the same as no data in an int16.
double NoData(short nType) {
    switch (nType) {
        case STORE_CHAR: return INT8_MIN;
        case STORE_INT16: return INT16_MIN;
        case STORE_UINT16: return UINT16_MAX;
        case STORE_INT32: return INT32_MIN;
        case STORE_UINT32: return UINT32_MAX;
        default: return kNaN;
    }
}

// One value to store and what must come back. The size is the number of bytes the write position
// must advance; it is 0 for a type number that is no storage type, and then the expected value is
// not looked at.
struct StoreCase {
    const char* label;
    short type;
    int size;
    double value;
    double stored;  // as read back
};

// GoogleTest finds this overload by argument-dependent lookup and shows the label for a parameter
// instead of dumping the bytes of the struct.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.label; }

class StorageTest : public ::testing::TestWithParam<StoreCase> {};

// Written at an odd address (scan buffers pack values of every size one behind
// the other), with guard bytes around it.
TEST_P(StorageTest, StoresValueAndAdvances) {
    const StoreCase& c = GetParam();
    // Room for 3 guard bytes, a value of at most 8 bytes and at least 13 guard bytes behind it.
    unsigned char buf[24];
    std::memset(buf, 0xA5, sizeof buf);
    char* pPos = reinterpret_cast<char*>(buf + 3);
    char* pNext = CMerovan::SetDataToBuffer(pPos, c.type, c.value);
    // Fatal on a mismatch, since the checks below take the size as the extent of what was written.
    ASSERT_EQ(pNext - pPos, c.size);
    EXPECT_EQ(StorageTypeSize(c.type), c.size);
    if (c.size > 0) {
        double back = ReadBack(buf + 3, c.type);
        if (std::isnan(c.stored)) {
            EXPECT_TRUE(std::isnan(back)) << back;
        } else {
            EXPECT_EQ(back, c.stored);
        }
    }
    // Every byte outside the value must keep its fill. For a float64 that is bytes 0 to 2 and 11
    // to 23; for an unknown type, with size 0, it is the whole buffer.
    for (size_t i = 0; i < sizeof buf; ++i) {
        if (i < 3 || i >= 3 + static_cast<size_t>(c.size)) {
            EXPECT_EQ(buf[i], 0xA5) << "byte " << i;
        }
    }
}

// Integer types round first and check the range afterwards: 127.4 becomes 127 and fits a char,
// 127.6 becomes 128 and gives the no-data value; for uint16, -0.4 becomes 0 but -0.6 becomes -1
// and is no data. A float32 has no such replacement: values beyond its range become infinity of
// the same sign, and 1e-50 becomes 0. No integer case lies exactly on a half, so the rounding of
// ties is not pinned down here. The labels become test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Storage, StorageTest,
    ::testing::Values(
        StoreCase{"Char", STORE_CHAR, 1, 5, 5}, StoreCase{"CharMax", STORE_CHAR, 1, 127, 127},
        StoreCase{"CharRoundsDown", STORE_CHAR, 1, 127.4, 127},
        StoreCase{"CharRoundsNegative", STORE_CHAR, 1, -2.6, -3},
        StoreCase{"CharAboveRange", STORE_CHAR, 1, 127.6, INT8_MIN},
        StoreCase{"CharBelowRange", STORE_CHAR, 1, -129, INT8_MIN}, StoreCase{"CharNaN", STORE_CHAR, 1, kNaN, INT8_MIN},
        StoreCase{"CharInf", STORE_CHAR, 1, kInf, INT8_MIN}, StoreCase{"Int16", STORE_INT16, 2, -1234, -1234},
        StoreCase{"Int16RoundsUp", STORE_INT16, 2, 2.6, 3}, StoreCase{"Int16RoundsDown", STORE_INT16, 2, 2.4, 2},
        StoreCase{"Int16Max", STORE_INT16, 2, 32767.4, 32767}, StoreCase{"Int16Min", STORE_INT16, 2, -32768, -32768},
        StoreCase{"Int16AboveRange", STORE_INT16, 2, 32767.6, INT16_MIN},
        StoreCase{"Int16BelowRange", STORE_INT16, 2, -32768.6, INT16_MIN},
        StoreCase{"Int16MinusInf", STORE_INT16, 2, -kInf, INT16_MIN},
        StoreCase{"Uint16", STORE_UINT16, 2, 65535, 65535},
        StoreCase{"Uint16SmallNegativeRoundsToZero", STORE_UINT16, 2, -0.4, 0},
        StoreCase{"Uint16Negative", STORE_UINT16, 2, -0.6, UINT16_MAX},
        StoreCase{"Uint16AboveRange", STORE_UINT16, 2, 65535.6, UINT16_MAX},
        StoreCase{"Uint16NaN", STORE_UINT16, 2, kNaN, UINT16_MAX},
        StoreCase{"Int32", STORE_INT32, 4, -123456789, -123456789},
        StoreCase{"Int32Max", STORE_INT32, 4, 2147483647.4, 2147483647},
        StoreCase{"Int32Min", STORE_INT32, 4, -2147483648.0, INT32_MIN},
        StoreCase{"Int32AboveRange", STORE_INT32, 4, 2147483647.6, INT32_MIN},
        StoreCase{"Int32Huge", STORE_INT32, 4, 1e300, INT32_MIN},
        StoreCase{"Int32NaN", STORE_INT32, 4, kNaN, INT32_MIN}, StoreCase{"Uint32", STORE_UINT32, 4, 3e9, 3e9},
        StoreCase{"Uint32Rounds", STORE_UINT32, 4, 10050000.7, 10050001},
        StoreCase{"Uint32AboveRange", STORE_UINT32, 4, 4294967296.0, UINT32_MAX},
        StoreCase{"Uint32Negative", STORE_UINT32, 4, -1, UINT32_MAX},
        StoreCase{"Uint32Inf", STORE_UINT32, 4, kInf, UINT32_MAX}, StoreCase{"Float32", STORE_FLOAT32, 4, 1.5, 1.5},
        StoreCase{"Float32RoundsToSingle", STORE_FLOAT32, 4, 0.1, static_cast<double>(0.1f)},
        StoreCase{"Float32Max", STORE_FLOAT32, 4, FLT_MAX, FLT_MAX},
        StoreCase{"Float32AboveRange", STORE_FLOAT32, 4, 1e39, kInf},
        StoreCase{"Float32BelowRange", STORE_FLOAT32, 4, -1e300, -kInf},
        StoreCase{"Float32Inf", STORE_FLOAT32, 4, kInf, kInf}, StoreCase{"Float32NaN", STORE_FLOAT32, 4, kNaN, kNaN},
        StoreCase{"Float32Tiny", STORE_FLOAT32, 4, 1e-50, 0},
        StoreCase{"Float64", STORE_FLOAT64, 8, 10.083333333333334, 10.083333333333334},
        StoreCase{"Float64MinusInf", STORE_FLOAT64, 8, -kInf, -kInf},
        StoreCase{"Float64NaN", STORE_FLOAT64, 8, kNaN, kNaN}, StoreCase{"UnknownZero", 0, 0, 1, 0},
        StoreCase{"UnknownOne", 1, 0, 1, 0}, StoreCase{"UnknownSeven", 7, 0, 1, 0},
        StoreCase{"UnknownNineteen", 19, 0, 1, 0}, StoreCase{"UnknownNegative", -1, 0, 1, 0}),
    [](const ::testing::TestParamInfo<StoreCase>& i) { return std::string(i.param.label); });

TEST(Storage, NoDataValueOfEveryType) {
    // A type added here needs its case in ReadBack and NoData too: both fall back to NaN, which
    // would match whatever was stored.
    const short types[] = {STORE_CHAR,   STORE_INT16,   STORE_UINT16, STORE_INT32,
                           STORE_UINT32, STORE_FLOAT32, STORE_FLOAT64};
    for (short t : types) {
        unsigned char buf[16];
        std::memset(buf, 0xA5, sizeof buf);
        char* pPos = reinterpret_cast<char*>(buf + 1);
        char* pNext = StoreNoData(pPos, t);
        ASSERT_EQ(pNext - pPos, StorageTypeSize(t)) << t;
        double back = ReadBack(buf + 1, t);
        if (std::isnan(NoData(t))) {
            EXPECT_TRUE(std::isnan(back)) << t;
        } else {
            EXPECT_EQ(back, NoData(t)) << t;
        }
        // The value starts at byte 1, so this is the first byte behind it, byte 9 for a float64.
        EXPECT_EQ(buf[1 + StorageTypeSize(t)], 0xA5) << t;
    }
    // For a number that is no storage type the position comes back unmoved and the first byte is
    // untouched.
    unsigned char buf[4] = {1, 2, 3, 4};
    char* pPos = reinterpret_cast<char*>(buf);
    EXPECT_EQ(StoreNoData(pPos, 9), pPos);
    EXPECT_EQ(buf[0], 1);
}

// Successive values go one behind the other, as the decoder fills a scan.
TEST(Storage, SuccessiveValuesPackTightly) {
    unsigned char buf[32] = {};
    char* p = reinterpret_cast<char*>(buf);
    p = CMerovan::SetDataToBuffer(p, STORE_CHAR, -7);
    p = CMerovan::SetDataToBuffer(p, STORE_FLOAT64, 45.5);
    p = CMerovan::SetDataToBuffer(p, STORE_UINT16, 1234);
    // An unknown type in the middle takes no room, so the float32 after it starts at byte 11,
    // right behind the uint16.
    p = CMerovan::SetDataToBuffer(p, 99, 1);
    p = CMerovan::SetDataToBuffer(p, STORE_FLOAT32, -0.5);
    ASSERT_EQ(p - reinterpret_cast<char*>(buf), 1 + 8 + 2 + 4);
    EXPECT_EQ(ReadBack(buf, STORE_CHAR), -7);
    EXPECT_EQ(ReadBack(buf + 1, STORE_FLOAT64), 45.5);
    EXPECT_EQ(ReadBack(buf + 9, STORE_UINT16), 1234);
    EXPECT_EQ(ReadBack(buf + 11, STORE_FLOAT32), -0.5);
}

// The type that holds every value of two types, and the types' names.
TEST(Storage, TypeHoldingBothAndNames) {
    struct Case {
        short a, b, holding;
    };
    // A signed and an unsigned type need a wider signed one: char with uint16 gives int32. For
    // int32 with uint32 that leaves float64, which holds both exactly. A float32 is exact for
    // whole numbers up to 2^24, enough for uint16 but not for int32. An unknown type on either
    // side gives 0.
    const Case cases[] = {
        {STORE_INT16, STORE_INT16, STORE_INT16},
        {STORE_CHAR, STORE_INT16, STORE_INT16},
        {STORE_INT16, STORE_INT32, STORE_INT32},
        {STORE_UINT16, STORE_UINT32, STORE_UINT32},
        {STORE_CHAR, STORE_UINT16, STORE_INT32},
        {STORE_INT16, STORE_UINT16, STORE_INT32},
        {STORE_INT32, STORE_UINT32, STORE_FLOAT64},
        {STORE_UINT16, STORE_FLOAT32, STORE_FLOAT32},
        {STORE_INT32, STORE_FLOAT32, STORE_FLOAT64},
        {STORE_FLOAT32, STORE_FLOAT64, STORE_FLOAT64},
        {STORE_UINT32, STORE_CHAR, STORE_FLOAT64},
        {STORE_INT16, 7, 0},
        {0, STORE_FLOAT64, 0},
    };
    // The result must not depend on the order of the two types, so each pair is asked both ways
    // round.
    for (const Case& c : cases) {
        EXPECT_EQ(StorageTypeHolding(c.a, c.b), c.holding) << c.a << " " << c.b;
        EXPECT_EQ(StorageTypeHolding(c.b, c.a), c.holding) << c.b << " " << c.a;
    }
    EXPECT_STREQ(StorageTypeName(STORE_CHAR), "char");
    EXPECT_STREQ(StorageTypeName(STORE_UINT32), "uint32");
    EXPECT_STREQ(StorageTypeName(STORE_FLOAT32), "float");
    // An unknown type has no name at all: the result is a null pointer, not an empty text.
    EXPECT_EQ(StorageTypeName(19), nullptr);
}

// The storage type of one value of a type text and width, which both the scan
// format table and the field attributes take.
TEST(Storage, TypeOfOneValueByTypeTextAndWidth) {
    struct Case {
        const char* pszType;
        long long nWidth;
        short nStore;
    };
    // BCD packs two decimal digits into a byte, which sets its steps: 2 bytes reach 9999 and fit
    // uint16, 4 bytes reach 99999999 and fit uint32, 5 bytes reach 9999999999, beyond uint32, and
    // go to float64. An INT wider than 4 bytes stays int32, and a UINT of one byte already takes
    // uint16. A type text that is not known gives 0.
    const Case cases[] = {
        {"CHAR", 1, STORE_CHAR},
        {"CHAR", 2, STORE_INT16},
        {"CHAR", 3, STORE_INT32},
        {"INT", 2, STORE_INT16},
        {"INT", 4, STORE_INT32},
        {"INT", 9, STORE_INT32},
        {"UINT", 1, STORE_UINT16},
        {"UINT", 4, STORE_UINT32},
        {"BCD", 2, STORE_UINT16},
        {"BCD", 4, STORE_UINT32},
        {"BCD", 5, STORE_FLOAT64},
        {"IEEE", 4, STORE_FLOAT32},
        {"IEEE", 8, STORE_FLOAT64},
        {"ASCII", 1, STORE_FLOAT64},
        {"LONG", 4, 0},
        {"", 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StorageTypeOfValue(c.pszType, c.nWidth), c.nStore) << c.pszType << " " << c.nWidth;
}

}  // namespace
