// Values exactly as recorded through every read path: the extremes of every
// storage type through RField, RFieldEx, RScan and RScanA; 32-bit integers of
// a file through the exported reads; fields merged from rows of unequal
// widths; the scale column's number, exact factors and units.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "host/merovan.h"
#include "host/quelm.h"
#include "host/zqbase.h"
#include "support/built_database.h"
#include "support/field_facts.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"

using rdftest::BuiltDatabase;
using rdftest::RdfBuilder;
using rdftest::Record;
using rdftest::ReportRecorder;

namespace {

// Expected results use this NaN to mark no-data. It compares unequal to everything, itself
// included, so expectations that may hold it have to go through ExpectSameValue or std::isnan, not
// EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- The extremes of every storage type ----

// A value of a storage type and what RFieldEx gives for it.
struct Extreme {
    // A double holds each integer and float in the table exactly, so keeping the stored value as a
    // double loses nothing before it is converted to its storage type.
    double stored;
    double read;  // NaN for the type's no-data value
};

// One field of the built database. The width must be the byte size of the store: SetUp lays out
// the record with it, and the read test cuts the raw bytes into values with it.
struct TypeColumn {
    const char* type;  // conversion type text of a range of its width
    short store;
    int width;
    std::vector<Extreme> values;
};

// Minimum, minimum + 1, maximum - 1, maximum, 2^24 + 1, 2^31 - 1 where the
// type holds them, and the neighbours of each no-data value.
std::vector<TypeColumn> ExtremeTable() {
    // 2^24 + 1 is the first whole number a float cannot hold. A read path that passed 32-bit
    // integers through a float would give 16777216 here and fail.
    const double k2p24 = 16777217.0;
    const double k2p31m1 = 2147483647.0;
    // The integer types lose one end of their range to no-data: the minimum for signed types, the
    // maximum for unsigned ones. The float columns have no such entry, so even their largest
    // values must come back as numbers. The columns differ in length, which Rows and At even out.
    return {
        {"INT", STORE_CHAR, 1, {{-128, kNaN}, {-127, -127}, {126, 126}, {127, 127}, {0, 0}}},
        {"INT", STORE_INT16, 2, {{-32768, kNaN}, {-32767, -32767}, {32766, 32766}, {32767, 32767}, {-1, -1}}},
        {"UINT", STORE_UINT16, 2, {{0, 0}, {1, 1}, {65534, 65534}, {65535, kNaN}, {32768, 32768}}},
        {"INT",
         STORE_INT32,
         4,
         {{-2147483648.0, kNaN},
          {-2147483647.0, -2147483647.0},
          {2147483646.0, 2147483646.0},
          {k2p31m1, k2p31m1},
          {k2p24, k2p24},
          {-k2p24, -k2p24},
          {967257514.0, 967257514.0}}},
        {"UINT",
         STORE_UINT32,
         4,
         {{0, 0},
          {1, 1},
          {4294967294.0, 4294967294.0},
          {4294967295.0, kNaN},
          {k2p24, k2p24},
          {k2p31m1, k2p31m1},
          {2147483648.0, 2147483648.0}}},
        {"IEEE",
         STORE_FLOAT32,
         4,
         {{-FLT_MAX, -FLT_MAX},
          {std::nextafter(-FLT_MAX, 0.0f), std::nextafter(-FLT_MAX, 0.0f)},
          {std::nextafter(FLT_MAX, 0.0f), std::nextafter(FLT_MAX, 0.0f)},
          {FLT_MAX, FLT_MAX},
          {16777216.0, 16777216.0},  // 2^24 + 1 is no float: the float below it
          {FLT_TRUE_MIN, FLT_TRUE_MIN}}},
        {"IEEE",
         STORE_FLOAT64,
         8,
         {{-DBL_MAX, -DBL_MAX},
          {std::nextafter(-DBL_MAX, 0.0), std::nextafter(-DBL_MAX, 0.0)},
          {std::nextafter(DBL_MAX, 0.0), std::nextafter(DBL_MAX, 0.0)},
          {DBL_MAX, DBL_MAX},
          {k2p24, k2p24},
          {k2p31m1, k2p31m1},
          {9007199254740991.0, 9007199254740991.0}}},
    };
}

// The longest column sets the number of scans. The 4-byte integer columns and the 8-byte float
// column have seven values each, so the database gets seven scans.
std::size_t Rows(const std::vector<TypeColumn>& table) {
    std::size_t n = 0;
    for (const TypeColumn& c : table) n = c.values.size() > n ? c.values.size() : n;
    return n;
}

// Value of column c at scan s: the table's values, the last one repeated.
const Extreme& At(const TypeColumn& c, std::size_t s) {
    // The column must have at least one value, since size() - 1 would wrap around on an empty one.
    // At scan 6 the five-value INT16 column gives values[4], which is -1.
    return c.values[s < c.values.size() ? s : c.values.size() - 1];
}

// The bytes a value takes in its storage type, as the store writes it.
std::string StoredBytes(short nStore, double dValue) {
    // Eight bytes hold the widest type used. SetDataToBuffer returns the position just past the
    // value it wrote, so the pointer difference is the value's width and no unwritten byte gets
    // into the string.
    char bytes[8];
    char* pEnd = CMerovan::SetDataToBuffer(bytes, nStore, dValue);
    return std::string(bytes, static_cast<std::size_t>(pEnd - bytes));
}

// An expected NaN asks only that the actual value be some NaN. Other values must match exactly,
// with no tolerance, because these reads must not round.
void ExpectSameValue(double actual, double expected, const std::string& where) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << where << ": " << actual;
    } else {
        EXPECT_EQ(actual, expected) << where;
    }
}

// Builds a database with one field per storage type and one scan per table row, then opens it. The
// test works out its expected bytes from the same table and the same SetDataToBuffer conversion
// that fills the columns.
class ExtremeValues : public ::testing::Test {
protected:
    void SetUp() override {
        table = ExtremeTable();
        int nOffset = 0;
        for (const TypeColumn& c : table) {
            // Byte ranges are zero-based and include their last byte. With widths 1, 2, 2, 4, 4, 4
            // and 8 the fields take bytes 0, 1-2, 3-4, 5-8, 9-12, 13-16 and 17-24, without gaps,
            // for a record of 25 bytes.
            db.fields.push_back({StorageTypeName(c.store), c.type, c.store, 0, 1, {{nOffset, nOffset + c.width - 1}}});
            nOffset += c.width;
        }
        db.nRecordLength = nOffset;
        db.nScans = static_cast<int>(Rows(table));
        // A single line covers all scans, from 0 to nScans - 1 inclusive.
        db.lines = {{1, 0, db.nScans - 1, 0, "", ""}};
        // The fill callback keeps a pointer to the fixture's table, not a copy, so the table has
        // to outlive every use of the callback.
        const std::vector<TypeColumn>* pTable = &table;
        // Data is written column by column: all scans of one field lie together, and
        // SetDataToBuffer's return value is where the next scan's value goes. The field index k is
        // also the table index, because the fields were added in table order.
        db.fill = [pTable](BuiltDatabase& d) {
            for (std::size_t k = 0; k < pTable->size(); ++k) {
                const TypeColumn& c = (*pTable)[k];
                char* p = d.m_pColumns->GetColumnPointer(static_cast<int>(k));
                for (std::size_t s = 0; s < static_cast<std::size_t>(d.nScans); ++s)
                    p = CMerovan::SetDataToBuffer(p, c.store, At(c, s).stored);
            }
        };
        // Fields, record length, lines and fill callback must all be set before this call. A fatal
        // failure here keeps the test body from running on a database that did not open.
        ASSERT_TRUE(db.Open("values_extremes.bin"));
    }

    // Declared before db so that it is destroyed after it, as db's fill callback points to this
    // vector.
    std::vector<TypeColumn> table;
    BuiltDatabase db;
};

TEST_F(ExtremeValues, EveryReadPathGivesTheStoredValue) {
    const std::size_t nScans = static_cast<std::size_t>(db.nScans);
    // The scan as RScan gives it: every field's stored bytes in field order.
    std::vector<std::string> scans(nScans);
    // Fields follow one another without padding, so each expected scan is 25 bytes long, no-data
    // values included in their stored form.
    for (std::size_t s = 0; s < nScans; ++s)
        for (const TypeColumn& c : table) scans[s] += StoredBytes(c.store, At(c, s).stored);

    for (std::size_t k = 0; k < table.size(); ++k) {
        const TypeColumn& c = table[k];
        SCOPED_TRACE(StorageTypeName(c.store));
        _FieldAttribute a{};
        ASSERT_TRUE(db.GetFieldAttribute(static_cast<int>(k), a));
        ASSERT_EQ(a.nDataType, c.store);
        ASSERT_EQ(FieldValuesPerScan(db, static_cast<int>(k)), 1);

        // RField takes its buffer size in bytes, while RFieldEx below takes the number of doubles.
        std::vector<char> raw(nScans * static_cast<std::size_t>(c.width));
        ASSERT_TRUE(db.RField(a, 0, db.nScans, static_cast<int>(raw.size()), raw.data()));
        std::vector<double> values(nScans);
        ASSERT_TRUE(db.RFieldEx(a, 0, db.nScans, db.nScans, values.data()));
        for (std::size_t s = 0; s < nScans; ++s) {
            const std::string where = "scan " + std::to_string(s);
            // The raw bytes must match even where RFieldEx gives NaN: RField hands back the
            // recorded -32768, for example, not a replacement.
            EXPECT_EQ(std::string(&raw[s * static_cast<std::size_t>(c.width)], static_cast<std::size_t>(c.width)),
                      StoredBytes(c.store, At(c, s).stored))
                << where;
            ExpectSameValue(values[s], At(c, s).read, where);
            // One scan at a time reads the same.
            double one = 0;
            // Reads the scan by itself at start s, with room for one double, to catch an offset
            // error that a read starting at scan 0 cannot show.
            ASSERT_TRUE(db.RFieldEx(a, static_cast<int>(s), 1, 1, &one));
            ExpectSameValue(one, At(c, s).read, where);
        }
    }

    // Checked before the buffers are sized from it, so that a wrong length stops the test and
    // RScan does not write into a buffer of the wrong size.
    const int nLength = db.GetScanLength();
    ASSERT_EQ(static_cast<std::size_t>(nLength), scans[0].size());
    std::vector<char> scan(static_cast<std::size_t>(nLength));
    for (std::size_t s = 0; s < nScans; ++s) {
        ASSERT_EQ(db.RScan(static_cast<int>(s), scan.data()), 1);
        EXPECT_EQ(std::string(scan.data(), scan.size()), scans[s]) << "RScan " << s;
    }
    // RScanA is given a start but no count. The scan buffer is therefore set to all scans first,
    // and the call must return that many: seven scans of 25 bytes, 175 bytes in one block.
    ASSERT_EQ(db.SetScanBuffer(db.nScans), db.nScans);
    std::vector<char> all(nScans * scan.size());
    ASSERT_EQ(db.RScanA(0, all.data()), db.nScans);
    std::string expected;
    for (const std::string& s : scans) expected += s;
    EXPECT_EQ(std::string(all.data(), all.size()), expected);
}

// ---- A file's integers through the exported reads ----

struct OpenedFile {
    explicit OpenedFile(const std::string& path, bool bExact = false) {
        // Any result but 1 counts as failure. Resetting h makes sure the destructor closes only a
        // handle that was really opened.
        if (OpenWith(&h, path, bExact) != 1) h = nullptr;
    }
    ~OpenedFile() {
        if (h) CloseGDB(&h);
    }
    // A copy would hold the same handle, and both destructors would close it.
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    TestField Field(const char* pszName) const {
        TestField a = TestFieldByName(h, pszName);
        EXPECT_STREQ(a.szName, pszName);
        return a;
    }
    std::vector<double> Values(const char* pszName, int nScans) const {
        TestField a = Field(pszName);
        // The buffer starts out with -12345, a value the tests never expect, so an element the
        // read leaves unwritten shows up as a mismatch and not as a plausible zero.
        std::vector<double> v(static_cast<std::size_t>(FieldValuesPerScan(a) * nScans), -12345.0);
        EXPECT_TRUE(RFieldEx(h, &a, 0, nScans, static_cast<int>(v.size()), v.data())) << pszName;
        return v;
    }

    void* h = nullptr;
};

// LINE and FIDUCIAL in bytes 1-8 of every record; the fields from byte 9.
RdfBuilder WithLineHead(int nRecordLength) {
    // Byte positions are one-based and include both ends: 1-4 and 5-8 are two 4-byte integers.
    // HeadRecord must write these same positions.
    RdfBuilder b;
    b.recordLength = nRecordLength;
    b.Add("LINE", "LONG", 1, 4);
    b.Add("FIDUCIAL", "LONG", 5, 8);
    return b;
}

Record HeadRecord(int nRecordLength, int i) {
    Record r(nRecordLength);
    // All records share line number 10, and the fiducial rises by one from 100.
    r.Le<uint32_t>(1, 10).Le<uint32_t>(5, static_cast<uint32_t>(100 + i));
    return r;
}

std::string WriteFile(const std::string& name, const RdfBuilder& b, const std::vector<Record>& records) {
    std::vector<std::string> bytes;
    for (const Record& r : records) bytes.push_back(r.bytes);
    return rdftest::WriteTempFile(name, b.File(bytes));
}

TEST(FileIntegers, ThirtyTwoBitValuesReadBackWhole) {
    // The sixth value of each list is the type's no-data value, all bits set for LONG and
    // INT32_MIN for SLONG. It is kept last so that the loop over the first five can compare plain
    // numbers. 4294967294 is the largest LONG that still reads as data.
    const uint32_t kLong[] = {967257514u, 16777217u, 4294967294u, 2147483647u, 0u, 4294967295u};
    const int32_t kSlong[] = {967257514, 16777217, -16777217, 2147483647, -2147483647, INT32_MIN};
    RdfBuilder b = WithLineHead(16);
    b.Add("TC", "LONG", 9, 12, "1");
    b.Add("COUNT", "SLONG", 13, 16, "1");
    std::vector<Record> records;
    for (int i = 0; i < 6; ++i) {
        Record r = HeadRecord(16, i);
        r.Le<uint32_t>(9, kLong[i]).Le<int32_t>(13, kSlong[i]);
        records.push_back(r);
    }
    OpenedFile f(WriteFile("values_integers.rdf", b, records));
    ASSERT_NE(f.h, nullptr);
    // LONG must be kept unsigned and SLONG signed. Otherwise 4294967294 would read back as -2, or
    // -16777217 as a large positive number.
    EXPECT_EQ(f.Field("TC").nDataType, STORE_UINT32);
    EXPECT_EQ(f.Field("COUNT").nDataType, STORE_INT32);
    const std::vector<double> tc = f.Values("TC", 6);
    const std::vector<double> count = f.Values("COUNT", 6);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(tc[i], static_cast<double>(kLong[i])) << i;
        EXPECT_EQ(count[i], static_cast<double>(kSlong[i])) << i;
    }
    // The no-data values: NaN through RFieldEx, the raw value through RField.
    EXPECT_TRUE(std::isnan(tc[5]));
    EXPECT_TRUE(std::isnan(count[5]));
    _FieldAttribute a = f.Field("TC");
    uint32_t raw[6];
    // The fifth argument is the buffer size in bytes, 24 for six 4-byte values.
    ASSERT_TRUE(RField(f.h, &a, 0, 6, sizeof raw, raw));
    EXPECT_EQ(raw[5], 4294967295u);
    EXPECT_EQ(raw[0], 967257514u);
}

// ---- Rows of one name with unequal widths ----

struct MergedCase {
    // Becomes part of both the temporary file's name and the test's name, so it may hold only
    // letters, digits and underscores and must be unique among the cases.
    const char* label;
    std::vector<rdftest::Row> rows;  // the field's rows, named F
    int recordLength;
    // Writes scan i's bytes of the field into the record.
    void (*write)(Record& r, int i);
    // The one type the whole field gets, whatever its rows' widths: a 2-byte and a 4-byte INT row
    // together give STORE_INT32.
    short store;
    std::vector<double> (*expected)(int i);  // RFieldEx of scan i
};

// Lets the test framework print the label for a parameter; without it a failure would show the
// structure's raw bytes.
void PrintTo(const MergedCase& c, std::ostream* os) { *os << c.label; }

// CHAR channels: byte j of scan i holds i * 16 + j - 40 (signed).
void WriteChannels(Record& r, int i) {
    // For scans 0 to 2 the values run from -31 to 12. They stay clear of -128, which would read as
    // no-data, and include negatives to check the sign.
    for (int j = 9; j <= 20; ++j) r.Le<int8_t>(j, static_cast<int8_t>(i * 16 + j - 40));
}
std::vector<double> Channels(int i) {
    std::vector<double> v;
    for (int j = 9; j <= 20; ++j) v.push_back(static_cast<int8_t>(i * 16 + j - 40));
    return v;
}

// Two SLONG rows of 10 bytes: two values and two spare bytes each.
void WriteSlongPairs(Record& r, int i) {
    // The filler in the spare bytes is not zero, so a read that ran on into bytes 17-18 or 27-28
    // would give a visibly wrong value.
    r.Le<int32_t>(9, 1000 * i + 1).Le<int32_t>(13, -(1000 * i + 2)).Le<int16_t>(17, 0x7777);
    r.Le<int32_t>(19, 1000 * i + 3).Le<int32_t>(23, 16777217 + i).Le<int16_t>(27, 0x6666);
}
// The last value is above 2^24, so it also fails if the merged field passes through a float.
std::vector<double> SlongPairs(int i) { return {1000.0 * i + 1, -(1000.0 * i + 2), 1000.0 * i + 3, 16777217.0 + i}; }

// The 2-byte value is negative, so widening it to four bytes must carry the sign. 70000 does not
// fit in 16 bits, so narrowing the second value would fail too.
void WriteWideInt(Record& r, int i) { r.Le<int16_t>(9, static_cast<int16_t>(-5 - i)).Le<int32_t>(11, 70000 + i); }
std::vector<double> WideInt(int i) { return {-5.0 - i, 70000.0 + i}; }

void WriteWideBcd(Record& r, int i) {
    // Packed decimal holds two digits a byte: four digits in bytes 9-10 and eight in bytes 11-14.
    r.Bcd(9, 2, static_cast<unsigned long long>(1234 + i)).Bcd(11, 4, static_cast<unsigned long long>(123456 + i));
}
std::vector<double> WideBcd(int i) { return {1234.0 + i, 123456.0 + i}; }

// Eighteen INT rows alternately 2 and 4 bytes wide: bytes 9-62, one value each.
std::vector<rdftest::Row> ManyIntRows() {
    std::vector<rdftest::Row> rows;
    int nStart = 9;
    for (int k = 0; k < 18; ++k) {
        const int nWidth = k % 2 ? 4 : 2;
        rows.push_back({"F", "INT", nStart, nStart + nWidth - 1, ""});
        nStart += nWidth;
    }
    return rows;
}
// Steps through the record with the same alternating widths as ManyIntRows: k = 0 at byte 9, k = 1
// at 11, k = 2 at 15. If the widths change in one function they must change in the other.
void WriteManyInts(Record& r, int i) {
    int nStart = 9;
    for (int k = 0; k < 18; ++k) {
        if (k % 2)
            r.Le<int32_t>(nStart, 100000 * k + i);
        else
            r.Le<int16_t>(nStart, static_cast<int16_t>(-k - i));
        nStart += k % 2 ? 4 : 2;
    }
}
std::vector<double> ManyInts(int i) {
    std::vector<double> v;
    // Odd rows hold values beyond 16 bits and even rows small negative or zero ones, so a row read
    // at the wrong width or out of order gives a different number.
    for (int k = 0; k < 18; ++k) v.push_back(k % 2 ? 100000.0 * k + i : -k - i);
    return v;
}

// Seventeen CHAR rows of 2, 3, 2, 3, ... bytes kept raw: bytes 9-50.
std::vector<rdftest::Row> ManyCharRows() {
    // Nine rows of two bytes and eight of three make 42 one-byte values, which fill the record
    // exactly to its length of 50.
    std::vector<rdftest::Row> rows;
    int nStart = 9;
    for (int k = 0; k < 17; ++k) {
        const int nWidth = k % 2 ? 3 : 2;
        rows.push_back({"F", "CHAR", nStart, nStart + nWidth - 1, ""});
        nStart += nWidth;
    }
    return rows;
}
void WriteManyChars(Record& r, int i) {
    // The largest value is 50 + 2 = 52, well inside a signed byte, so ManyChars can expect j + i
    // without a cast.
    for (int j = 9; j <= 50; ++j) r.Le<int8_t>(j, static_cast<int8_t>(j + i));
}
std::vector<double> ManyChars(int i) {
    std::vector<double> v;
    for (int j = 9; j <= 50; ++j) v.push_back(j + i);
    return v;
}

class MergedRows : public ::testing::TestWithParam<MergedCase> {};

// Writes three records for the case, opens the file and checks the merged field three ways: its
// attributes, all scans in one read, and each scan alone.
TEST_P(MergedRows, EveryValueOfEveryRangeInRangeOrder) {
    const MergedCase& c = GetParam();
    RdfBuilder b = WithLineHead(c.recordLength);
    for (const rdftest::Row& row : c.rows) b.Add(row);
    std::vector<Record> records;
    for (int i = 0; i < 3; ++i) {
        Record r = HeadRecord(c.recordLength, i);
        c.write(r, i);
        records.push_back(r);
    }
    // Must exist before the file is opened, so that reports made during the open are counted. The
    // test ends by requiring that there were none.
    ReportRecorder reports;
    OpenedFile f(WriteFile(std::string("values_merged_") + c.label + ".rdf", b, records));
    ASSERT_NE(f.h, nullptr) << (reports.codes.empty() ? 0 : reports.codes[0]);
    const TestField a = f.Field("F");
    EXPECT_EQ(a.nDataType, c.store);
    // Merging keeps one segment per row; rows are not joined even where their bytes adjoin.
    EXPECT_EQ(a.nSegments, static_cast<short>(c.rows.size()));
    const int nPerScan = static_cast<int>(c.expected(0).size());
    EXPECT_EQ(FieldValuesPerScan(a), nPerScan);
    // LINE and FIDUCIAL have one value a scan, so the file's largest count must be that of F.
    EXPECT_EQ(GetGDBMaxHit(f.h), nPerScan);
    std::vector<double> expected;
    for (int i = 0; i < 3; ++i)
        for (double v : c.expected(i)) expected.push_back(v);
    EXPECT_EQ(f.Values("F", 3), expected);
    // One scan alone gives its own values, none of the next scan's.
    for (int i = 0; i < 3; ++i) {
        // RFieldEx takes a pointer to a modifiable attribute, so each read gets a fresh copy and
        // cannot affect the next.
        _FieldAttribute one = a;
        std::vector<double> v(static_cast<std::size_t>(nPerScan));
        ASSERT_TRUE(RFieldEx(f.h, &one, i, 1, nPerScan, v.data()));
        EXPECT_EQ(v, c.expected(i)) << "scan " << i;
    }
    EXPECT_EQ(reports.Count(), 0u);
}

// The first two cases split the same twelve bytes as 4 + 8 and 8 + 4 and share one writer and one
// expected result: where the rows divide must not change the values.
INSTANTIATE_TEST_SUITE_P(Layouts, MergedRows,
                         ::testing::Values(MergedCase{"char4_then_char8",
                                                      {{"F", "CHAR", 9, 12, ""}, {"F", "CHAR", 13, 20, ""}},
                                                      20,
                                                      WriteChannels,
                                                      STORE_CHAR,
                                                      Channels},
                                           MergedCase{"char8_then_char4",
                                                      {{"F", "CHAR", 9, 16, ""}, {"F", "CHAR", 17, 20, ""}},
                                                      20,
                                                      WriteChannels,
                                                      STORE_CHAR,
                                                      Channels},
                                           MergedCase{"slong_pairs_with_spare_bytes",
                                                      {{"F", "SLONG", 9, 18, ""}, {"F", "SLONG", 19, 28, ""}},
                                                      28,
                                                      WriteSlongPairs,
                                                      STORE_INT32,
                                                      SlongPairs},
                                           MergedCase{"int2_then_int4",
                                                      {{"F", "INT", 9, 10, ""}, {"F", "INT", 11, 14, ""}},
                                                      14,
                                                      WriteWideInt,
                                                      STORE_INT32,
                                                      WideInt},
                                           MergedCase{"bcd2_then_bcd4",
                                                      {{"F", "BCD", 9, 10, ""}, {"F", "BCD", 11, 14, ""}},
                                                      14,
                                                      WriteWideBcd,
                                                      STORE_UINT32,
                                                      WideBcd},
                                           MergedCase{"eighteen_int_rows_of_two_widths", ManyIntRows(), 62,
                                                      WriteManyInts, STORE_INT32, ManyInts},
                                           MergedCase{"seventeen_char_rows_kept_raw", ManyCharRows(), 50,
                                                      WriteManyChars, STORE_CHAR, ManyChars}),
                         [](const ::testing::TestParamInfo<MergedCase>& c) { return std::string(c.param.label); });

// ---- The scale column ----

struct ScaleCase {
    const char* label;
    const char* scale;  // the row's scale text; empty: no scale column
    // A single-precision factor widened to double, which is why 0.1 appears as
    // 0.10000000149011612.
    double factor;      // as hosts get it by default
    double exact;       // with exact factors
    const char* unit;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.label; }

class ScaleText : public ::testing::TestWithParam<ScaleCase> {};

// Each text is opened with default and with exact factors. Hexadecimal numbers, INF and nan are
// forms strtod would accept as numbers, but here they must leave the factor at 1.
TEST_P(ScaleText, TakesOnlyADecimalNumberAtTheStart) {
    const ScaleCase& c = GetParam();
    RdfBuilder b = WithLineHead(10);
    b.Add("MAG", "INT", 9, 10, c.scale);
    Record r = HeadRecord(10, 0);
    // The raw value is 8, a power of two, so multiplying it by any factor in the table only shifts
    // the exponent. The expected 8 * dFactor is thus free of rounding in both modes.
    r.Le<int16_t>(9, 8);
    const std::string path = WriteFile(std::string("values_scale_") + c.label + ".rdf", b, {r});
    for (int nMode : {0, 1}) {
        SCOPED_TRACE(nMode ? "exact" : "default");
        OpenedFile f(path, nMode != 0);
        ASSERT_NE(f.h, nullptr);
        const TestField a = f.Field("MAG");
        const double dFactor = nMode ? c.exact : c.factor;
        EXPECT_EQ(a.dFactor, dFactor);
        EXPECT_STREQ(a.szUnit, c.unit);
        EXPECT_EQ(f.Values("MAG", 1), std::vector<double>{8 * dFactor});
    }
}

// A picotesla unit is turned into nanotesla through the factor, also when a number precedes it or
// a divisor follows: .5pT gives 0.0005 with unit nT, and pT/m gives 0.001 with nT/m. The text 0x10
// gives neither 16 nor a unit.
INSTANTIATE_TEST_SUITE_P(
    Texts, ScaleText,
    ::testing::Values(ScaleCase{"nanoT", "nanoT", 1.0, 1.0, "nanoT"}, ScaleCase{"INF", "INF", 1.0, 1.0, "INF"},
                      ScaleCase{"hex", "0x10", 1.0, 1.0, ""}, ScaleCase{"signed_exponent", "+2.5e-1", 0.25, 0.25, ""},
                      ScaleCase{"negative", "-2", -2.0, -2.0, ""},
                      ScaleCase{"point_first_pT", ".5pT", 0.5 * 0.0010000000474974513, 0.0005, "nT"},
                      ScaleCase{"pT", "pT", 0.0010000000474974513, 0.001, "nT"},
                      ScaleCase{"pT_per_metre", "pT/m", 0.0010000000474974513, 0.001, "nT/m"},
                      ScaleCase{"nT", "nT", 1.0, 1.0, "nT"}, ScaleCase{"tenth", "0.1", 0.10000000149011612, 0.1, ""},
                      ScaleCase{"tenth_metres", "0.1m", 0.10000000149011612, 0.1, "m"},
                      ScaleCase{"nan", "nan", 1.0, 1.0, "nan"}, ScaleCase{"empty", "", 1.0, 1.0, ""}),
    [](const ::testing::TestParamInfo<ScaleCase>& c) { return std::string(c.param.label); });

// With exact factors every scaled value is the double nearest the decimal
// the record means: a product with 0.001 or 0.1 as doubles would give
// 49568.253000000004 and 78.80000000000001, for single values and for an
// array kept raw alike.
TEST(ExactFactors, ValuesAreTheRecordedDecimals) {
    struct Row {
        const char* name;
        const char* type;
        int first, last;
        const char* scale;
        int32_t raw;
        double decimal;
    };
    // The decimal is the raw integer with its point moved: 49568253 pT is 49568.253 nT, and
    // 1150333318 times 1e-7 is 115.0333318. The compiler rounds each literal once, which is the
    // result the read must equal.
    const Row rows[] = {
        {"MAG", "SLONG", 9, 12, "pT", 49568253, 49568.253},
        {"ALT", "INT", 13, 14, "0.1", 788, 78.8},
        {"LON", "SLONG", 15, 18, "1e-7", 1150333318, 115.0333318},
        {"GRAD", "SLONG", 19, 22, "-0.01", 12345, -123.45},
        {"PAIR", "INT", 23, 26, "0.1", 3, 0.3},
    };
    RdfBuilder b = WithLineHead(26);
    for (const Row& row : rows) b.Add(row.name, row.type, row.first, row.last, row.scale);
    Record r = HeadRecord(26, 0);
    for (const Row& row : rows) {
        // INT rows are written as 16-bit values. For PAIR this fills only bytes 23-24 of its four,
        // and the rest is written after the loop.
        if (std::string(row.type) == "INT")
            r.Le<int16_t>(row.first, static_cast<int16_t>(row.raw));
        else
            r.Le<int32_t>(row.first, row.raw);
    }
    r.Le<int16_t>(25, 7);  // PAIR's second channel: 0.7
    const std::string path = WriteFile("values_exact_decimals.rdf", b, {r});
    OpenedFile f(path, true);
    ASSERT_NE(f.h, nullptr);
    for (const Row& row : rows) {
        // PAIR gives two values a scan, so it cannot be compared with a one-element vector and is
        // checked after the loop.
        if (std::string(row.name) == "PAIR") continue;
        EXPECT_EQ(f.Values(row.name, 1), std::vector<double>{row.decimal}) << row.name;
    }
    // The extra parentheses keep the macro from taking the comma inside the braces as an argument
    // separator.
    EXPECT_EQ(f.Values("PAIR", 1), (std::vector<double>{0.3, 0.7}));
}

// The cases that rounded twice or overflowed, through a file and both
// decoders' open: the value is the double nearest the recorded decimal
// times the written factor, and finite where that is.
TEST(ExactFactors, ExtremesAndTextKeepTheirDecimal) {
    struct Row {
        const char* name;
        const char* type;
        int first, last;
        const char* scale;
        double expected;
    };
    // The trailing zeros in the scale texts matter. Taken as 1000 over 10^4, the factor 0.1000
    // would push 1e306 to 1e309, past the largest double, if the multiplication came first, though
    // the result 1e305 is finite. BIG and NEGBIG would overflow in the same way.
    const Row rows[] = {
        {"HDG", "ASCII", 9, 16, "0.25", 48.0865},
        {"BIG", "DOUBLE", 17, 24, "1.00000", 1.7976931348623157e308},
        {"HUGE", "DOUBLE", 25, 32, "0.1000", 1e305},
        {"TENTH", "ASCII", 33, 40, "0.1", 19.2346},
        {"NEGBIG", "DOUBLE", 41, 48, "0.5", -8.988465674311579e307},
    };
    RdfBuilder b = WithLineHead(48);
    for (const Row& row : rows) b.Add(row.name, row.type, row.first, row.last, row.scale);
    Record r = HeadRecord(48, 0);
    // Both texts fill their eight bytes, one with a leading and one with a trailing blank, so
    // blanks on either side must not change the number.
    r.Text(9, " 192.346").Le<double>(17, 1.7976931348623157e308).Le<double>(25, 1e306).Text(33, "192.346 ");
    r.Le<double>(41, -1.7976931348623157e308);
    const std::string path = WriteFile("values_exact_extremes.rdf", b, {r});
    {
        // The inner block closes this handle before the same file is opened again with default
        // factors.
        OpenedFile f(path, true);
        ASSERT_NE(f.h, nullptr);
        for (const Row& row : rows) EXPECT_EQ(f.Values(row.name, 1), std::vector<double>{row.expected}) << row.name;
    }
    // The host's values stay those of the single-precision factor.
    OpenedFile host(path);
    ASSERT_NE(host.h, nullptr);
    // 0.25 is exact in single precision, so the default factor changes nothing here. 0.1 is not,
    // so HUGE must show the widened float's error.
    EXPECT_EQ(host.Values("HDG", 1), std::vector<double>{192.346 * 0.25});
    EXPECT_EQ(host.Values("HUGE", 1), std::vector<double>{1e306 * static_cast<double>(0.1f)});
}

// TIME in hours and degree-minutes in degrees say so; TIME's 0.01 is exact on
// request.
TEST(ScaleText, ConvertedFieldsGiveTheirUnits) {
    RdfBuilder b = WithLineHead(20);
    b.Add("TIME", "BCD", 9, 12, "1");
    b.Add("NAV LAT", "DOUBLE", 13, 20, "1");
    Record r = HeadRecord(20, 0);
    // The eight digits are hours, minutes, seconds and hundredths, two each. This is where the
    // factor 0.01 checked below comes from, although the row's scale text is 1.
    r.Bcd(9, 4, 10300000ULL);  // 10:30:00.00
    r.Le<double>(13, 4530.0);  // 45 deg 30 min
    const std::string path = WriteFile("values_converted_units.rdf", b, {r});
    for (int nMode : {0, 1}) {
        OpenedFile f(path, nMode != 0);
        ASSERT_NE(f.h, nullptr);
        EXPECT_STREQ(f.Field("TIME").szUnit, "h");
        EXPECT_STREQ(f.Field("NAV LAT").szUnit, "deg");
        EXPECT_EQ(f.Field("TIME").dFactor, nMode ? 0.01 : 0.009999999776482582);
        // The hours must agree in both modes although the factors differ. 45.5 has an exact binary
        // form, so the latitude can be compared without a tolerance: 4530 is 45 degrees plus
        // 30/60.
        EXPECT_NEAR(f.Values("TIME", 1)[0], 10.5, 1e-9);
        EXPECT_EQ(f.Values("NAV LAT", 1)[0], 45.5);
    }
}

}  // namespace
