// Scan format table: rows, types and widths, scales, conversion classes,
// aliases, the line-head table, merged ranges, and refusals that leave the
// file description as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/zqbase.h"
#include "rdf/rdf.h"
#include "support/rdf_access.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"

using rdftest::RdfBuilder;
using rdftest::ReportRecorder;

namespace {

// This is 0.01 rounded to single precision and widened again, and the next one is 0.001 treated
// the same way. The tests compare factors exactly, so plain 0.01 would not match.
constexpr double kTimeFactor = 0.009999999776482582;
constexpr double kPicoTesla = 0.0010000000474974513;

// Stand-ins for tables the file description already holds; a refused build
// must leave them in place.
_ScanFormat g_OldScanTab[1];
_ScanFormat g_OldLineHead[1];
// The counts 77 and 5 differ from what a build in these tests yields, at most 40 fields and 3 line
// heads, so an overwritten count cannot pass for an old one.
constexpr int kOldScanFields = 77;
constexpr int kOldLineHeadFields = 5;

// The pointers are bare copies of the reader's own, so the tables may be read through them only
// while that reader lives.
struct BuildResult {
    bool ok = false;
    std::vector<int> codes;
    unsigned reports = 0;
    // The table members right after the call.
    int nScanFields = 0;
    _ScanFormat* pScanFormatTab = nullptr;
    int nLineHeadFields = 0;
    _ScanFormat* pLineHeadTab = nullptr;

    // Checks counts as well as pointers, so a refusal that changed only a count is noticed too.
    bool TablesUntouched() const {
        return nScanFields == kOldScanFields && pScanFormatTab == g_OldScanTab &&
               nLineHeadFields == kOldLineHeadFields && pLineHeadTab == g_OldLineHead;
    }
};

// Runs GetScanFormatTab on a header text, with stand-in tables in the file
// description. After a refusal the stand-ins are taken out again, so that
// the reader's clearing releases only what the build stored.
BuildResult BuildTables(CRDF& reader, const std::string& header, int nRecordLength) {
    _SDataFile& fs = *reader.GetFileStruct();
    // The length leaves out the terminator added below: a header of three 80-byte lines gives 240,
    // while the buffer holds 241 bytes.
    fs.nHeadLength = static_cast<int>(header.size());
    fs.nRecordLength = nRecordLength;
    fs.nScanFields = kOldScanFields;
    // Overwrites the pointer without releasing what it held. A reader may therefore go through
    // several refused builds, but takes part in no further build once one has succeeded.
    fs.pScanFormatTab = g_OldScanTab;
    fs.nLineHeadFields = kOldLineHeadFields;
    fs.pLineHeadTab = g_OldLineHead;
    std::vector<char> text(header.begin(), header.end());
    text.push_back('\0');

    BuildResult r;
    {
        // The recorder lives only around the call, so it counts the reports of this build and no
        // others.
        ReportRecorder reports;
        r.ok = CRDFTestAccess::GetScanFormatTab(reader, text.data());
        r.codes = reports.codes;
        r.reports = static_cast<unsigned>(reports.Count());
    }
    r.nScanFields = fs.nScanFields;
    r.pScanFormatTab = fs.pScanFormatTab;
    r.nLineHeadFields = fs.nLineHeadFields;
    r.pLineHeadTab = fs.pLineHeadTab;
    if (fs.pScanFormatTab == g_OldScanTab) fs.pScanFormatTab = nullptr;
    // A build that fails while making the scan format table leaves a null pointer beside the old
    // count of 77. The count has to go to zero, or it would describe a table that is not there.
    if (!fs.pScanFormatTab) fs.nScanFields = 0;
    if (fs.pLineHeadTab == g_OldLineHead) fs.pLineHeadTab = nullptr;
    if (!fs.pLineHeadTab) fs.nLineHeadFields = 0;
    return r;
}

// Installs an alias table in the reader (released with the reader).
void SetAliases(CRDF& reader, const std::vector<std::pair<const char*, const char*>>& aliases) {
    reader.m_pFieldAlias = new _FieldAlias[aliases.size()]();
    reader.m_nFieldAlias = static_cast<int>(aliases.size());
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        // Names are cut to 31 characters and a terminator.
        std::snprintf(reader.m_pFieldAlias[i].szRawName, 32, "%s", aliases[i].first);
        std::snprintf(reader.m_pFieldAlias[i].szAliasName, 32, "%s", aliases[i].second);
    }
}

// Each test gets a reader of its own, and the builds leave their tables in it. The accessors look
// at those tables and not at the BuildResult.
class ScanFormatTab : public ::testing::Test {
protected:
    BuildResult Build(const RdfBuilder& b) { return BuildTables(reader, b.Header(), b.recordLength); }
    BuildResult Build(const std::string& header, int nRecordLength) {
        return BuildTables(reader, header, nRecordLength);
    }
    const _SDataFile& fs() { return *reader.GetFileStruct(); }
    // There is no bounds check, so a test makes sure of the field count before it indexes.
    const _ScanFormat& Field(int i) { return fs().pScanFormatTab[i]; }
    const _ScanFormat& LineHead(int i) { return fs().pLineHeadTab[i]; }
    std::vector<std::string> FieldNames() {
        std::vector<std::string> names;
        for (int i = 0; i < fs().nScanFields; ++i) names.emplace_back(Field(i).szName);
        return names;
    }
    // Expected positions count from zero with both ends included, while header rows count from
    // one: a row of 10 to 13 is stored as 9 to 12.
    static void ExpectRange(const _ScanFormat& e, int segment, int first, int last) {
        EXPECT_EQ(e.pStart[segment], first) << e.szName << " range " << segment;
        EXPECT_EQ(e.pEnd[segment], last) << e.szName << " range " << segment;
    }
    // A refusal with one report of the code and the old tables in place.
    static void ExpectRefused(const BuildResult& r, int code) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.codes, std::vector<int>{code});
        EXPECT_EQ(r.reports, 1u);
        EXPECT_TRUE(r.TablesUntouched());
    }

    CRDF reader;
};

// ---- Type table ----

struct TypeCase {
    // In a case with ok false the columns after it are not looked at, since the test ends after
    // checking the refusal.
    const char* label;
    const char* rawType;
    int width;
    bool ok;
    const char* type;
    const char* byteOrder;
    short dataType;
    // The size of a single value; the next column is how many of them the width holds. FLOAT over
    // 12 bytes gives 4 and 3, whereas ASCII over 6 bytes is one value of 6.
    short bytes;
    short values;
    int base;
};

// GoogleTest calls this to name the case in a failure message instead of dumping the struct's
// bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.label; }

class TypeTableTest : public ScanFormatTab, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeTableTest, RawTypeAndWidthGiveTheEntry) {
    const TypeCase& c = GetParam();
    RdfBuilder b;
    // The widest case covers bytes 11 to 26, so each range fits in the record and only type and
    // width can cause a refusal.
    b.recordLength = 64;
    b.Add("MAG", c.rawType, 11, 10 + c.width, "1");
    BuildResult r = Build(b);
    if (!c.ok) {
        ExpectRefused(r, ZQERR_BAD_INDEX_ROW);
        return;
    }
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(fs().nScanFields, 1);
    const _ScanFormat& e = Field(0);
    EXPECT_STREQ(e.szType, c.type);
    EXPECT_STREQ(e.szByteOrder, c.byteOrder);
    EXPECT_EQ(e.nDataType, c.dataType);
    EXPECT_EQ(e.nBytes, c.bytes);
    EXPECT_EQ(e.nValues, c.values);
    EXPECT_EQ(e.nBase, c.base);
    EXPECT_EQ(e.nSegments, 1);
    // The row started at 11, which is stored as 10. A width of 4 ends at 14 in the header and at
    // 13 here.
    ExpectRange(e, 0, 10, 9 + c.width);
}

const char* const BE = "Big-Endian";
const char* const LE = "Little-Endian";

// The width is not treated alike by all types. SLONG over 6 bytes is accepted as one value of 4,
// while LONG, FLOAT and DOUBLE refuse a width that does not divide evenly. BCD changes its data
// type from 4 to 6 at 3 bytes and ends at 4. ASCII shares data type 18 with DOUBLE, so the base,
// 10 against 16, is what tells them apart. Raw types are matched by exact case, and the stored
// text IEEE is no raw type.
INSTANTIATE_TEST_SUITE_P(ScanFormat, TypeTableTest,
                         ::testing::Values(TypeCase{"Char6", "CHAR", 6, true, "CHAR", BE, 2, 1, 6, 16},
                                           TypeCase{"Char1", "CHAR", 1, true, "CHAR", BE, 2, 1, 1, 16},
                                           TypeCase{"Ascii6", "ASCII", 6, true, "ASCII", BE, 18, 6, 1, 10},
                                           TypeCase{"Bcd1", "BCD", 1, true, "BCD", BE, 4, 1, 1, 10},
                                           TypeCase{"Bcd2", "BCD", 2, true, "BCD", BE, 4, 2, 1, 10},
                                           TypeCase{"Bcd3", "BCD", 3, true, "BCD", BE, 6, 3, 1, 10},
                                           TypeCase{"Bcd4", "BCD", 4, true, "BCD", BE, 6, 4, 1, 10},
                                           TypeCase{"Bcd5", "BCD", 5, false, "", "", 0, 0, 0, 0},
                                           TypeCase{"Int2", "INT", 2, true, "INT", LE, 3, 2, 1, 16},
                                           TypeCase{"Int4", "INT", 4, true, "INT", LE, 3, 2, 2, 16},
                                           TypeCase{"Int3", "INT", 3, false, "", "", 0, 0, 0, 0},
                                           TypeCase{"Slong4", "SLONG", 4, true, "INT", LE, 5, 4, 1, 16},
                                           TypeCase{"Slong6", "SLONG", 6, true, "INT", LE, 5, 4, 1, 16},
                                           TypeCase{"Slong8", "SLONG", 8, true, "INT", LE, 5, 4, 2, 16},
                                           TypeCase{"Long4", "LONG", 4, true, "UINT", LE, 6, 4, 1, 16},
                                           TypeCase{"Long8", "LONG", 8, true, "UINT", LE, 6, 4, 2, 16},
                                           TypeCase{"Long6", "LONG", 6, false, "", "", 0, 0, 0, 0},
                                           TypeCase{"Float4", "FLOAT", 4, true, "IEEE", LE, 17, 4, 1, 16},
                                           TypeCase{"Float12", "FLOAT", 12, true, "IEEE", LE, 17, 4, 3, 16},
                                           TypeCase{"Float6", "FLOAT", 6, false, "", "", 0, 0, 0, 0},
                                           TypeCase{"Double8", "DOUBLE", 8, true, "IEEE", LE, 18, 8, 1, 16},
                                           TypeCase{"Double16", "DOUBLE", 16, true, "IEEE", LE, 18, 8, 2, 16},
                                           TypeCase{"Double12", "DOUBLE", 12, false, "", "", 0, 0, 0, 0},
                                           TypeCase{"LowerCaseLong", "long", 4, false, "", "", 0, 0, 0, 0},
                                           TypeCase{"MixedCaseFloat", "Float", 4, false, "", "", 0, 0, 0, 0},
                                           TypeCase{"StoredTypeText", "IEEE", 4, false, "", "", 0, 0, 0, 0},
                                           TypeCase{"Unknown", "WORD", 2, false, "", "", 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.label); });

// ---- Scale texts ----

struct ScaleCase {
    const char* label;
    const char* scale;  // "" : the row has no scale column
    // Written as the single-precision value widened to double, because the test compares for
    // equality: 0.1 becomes 0.10000000149011612.
    double factor;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.label; }

class ScaleTest : public ScanFormatTab, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaleTest, ScaleTextGivesTheSinglePrecisionFactor) {
    const ScaleCase& c = GetParam();
    RdfBuilder b;
    b.recordLength = 16;
    b.Add("MAG", "FLOAT", 1, 4, c.scale);
    BuildResult r = Build(b);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Field(0).dFactor, c.factor);
    // The name MAG belongs to no conversion class, so nothing but the scale text can influence the
    // factor.
    EXPECT_EQ(Field(0).nConvert, 0);
    EXPECT_EQ(Field(0).dOffset, 0.0);
}

// A zero never becomes the factor: "0" gives 1, and "0pT" gives the same as "pT" alone. A number
// before pT multiplies it, so "2pT" is twice 0.001 in single precision. Text without a number,
// such as "nT", counts as 1, and 1e50 does not fit single precision and becomes infinity.
INSTANTIATE_TEST_SUITE_P(ScanFormat, ScaleTest,
                         ::testing::Values(ScaleCase{"PicoTesla", "pT", 0.0010000000474974513},
                                           ScaleCase{"TwoPicoTesla", "2pT", 0.0020000000949949026},
                                           ScaleCase{"ZeroPicoTesla", "0pT", 0.0010000000474974513},
                                           ScaleCase{"OneTenth", "0.1", 0.10000000149011612},
                                           ScaleCase{"ThreePointThree", "3.3", 3.2999999523162842},
                                           ScaleCase{"Zero", "0", 1.0}, ScaleCase{"NoScaleColumn", "", 1.0},
                                           ScaleCase{"NanoTesla", "nT", 1.0}, ScaleCase{"MinusTwo", "-2", -2.0},
                                           ScaleCase{"BeyondSingle", "1e50", HUGE_VAL}),
                         [](const ::testing::TestParamInfo<ScaleCase>& i) { return std::string(i.param.label); });

// A has nothing before it and gets 1. C takes 0.1 from B, because the 5 on the SPARE line in
// between is not read. E takes pT from D, the nearest earlier row with a scale, and not 0.1.
TEST_F(ScanFormatTab, RowWithoutScaleTakesTheNearestEarlierScale) {
    RdfBuilder b;
    b.recordLength = 32;
    b.Add("A", "FLOAT", 1, 4)
        .Add("B", "FLOAT", 5, 8, "0.1")
        .Raw("SPARE     FLOAT     9    12       5")  // passed over, never scanned
        .Add("C", "FLOAT", 13, 16)
        .Add("D", "FLOAT", 17, 20, "pT")
        .Add("E", "FLOAT", 21, 24);
    ASSERT_TRUE(Build(b).ok);
    ASSERT_EQ(fs().nScanFields, 5);
    EXPECT_EQ(Field(0).dFactor, 1.0);
    EXPECT_EQ(Field(1).dFactor, 0.10000000149011612);
    EXPECT_EQ(Field(2).dFactor, 0.10000000149011612);
    EXPECT_EQ(Field(3).dFactor, kPicoTesla);
    EXPECT_EQ(Field(4).dFactor, kPicoTesla);
}

// ---- Conversion classes ----

struct ClassCase {
    // The expected factor stands beside the class because some names replace the row's own scale.
    const char* label;
    const char* name;
    const char* scale;
    double factor;
    short convert;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.label; }

class ClassTest : public ScanFormatTab, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ClassTest, NameDecidesTheClass) {
    const ClassCase& c = GetParam();
    RdfBuilder b;
    b.recordLength = 16;
    b.Add(c.name, "DOUBLE", 1, 8, c.scale);
    ASSERT_TRUE(Build(b).ok);
    EXPECT_EQ(Field(0).dFactor, c.factor);
    EXPECT_EQ(Field(0).nConvert, c.convert);
}

// TIME in any case gives class 3 and puts 0.01 in place of the row's scale, even of pT. UTCTIME
// gives class 3 with factor 1, but only in capitals; utctime is an ordinary field that keeps its
// 5. NAV LAT and GPS LON give class 2 and keep their scale, while LAT alone and nav lat stay in
// class 0.
INSTANTIATE_TEST_SUITE_P(
    ScanFormat, ClassTest,
    ::testing::Values(ClassCase{"Time", "TIME", "5", kTimeFactor, 3},
                      ClassCase{"LowerTime", "time", "5", kTimeFactor, 3},
                      ClassCase{"MixedTime", "Time", "pT", kTimeFactor, 3},
                      ClassCase{"UtcTime", "UTCTIME", "5", 1.0, 3}, ClassCase{"LowerUtcTime", "utctime", "5", 5.0, 0},
                      ClassCase{"NavLat", "NAV LAT", "0.1", 0.10000000149011612, 2},
                      ClassCase{"GpsLon", "GPS LON", "", 1.0, 2}, ClassCase{"LatWithoutBlank", "LAT", "5", 5.0, 0},
                      ClassCase{"LowerNavLat", "nav lat", "5", 5.0, 0}, ClassCase{"Plain", "MAG", "2", 2.0, 0}),
    [](const ::testing::TestParamInfo<ClassCase>& i) { return std::string(i.param.label); });

// ---- Rows: names, passed-over lines, unreadable columns, ranges ----

TEST_F(ScanFormatTab, NamesLoseTrailingBlanksButNeverTheirFirstCharacter) {
    RdfBuilder b;
    b.recordLength = 16;
    b.Add("MAG", "CHAR", 1, 1)
        .Add("", "CHAR", 2, 2)
        .Add("  X", "CHAR", 3, 3)
        .Add("A  B", "CHAR", 4, 4)
        .Add("ABCDEFGHIJ", "CHAR", 5, 5)
        .Add("T\t", "CHAR", 6, 6);
    ASSERT_TRUE(Build(b).ok);
    // A blank name column shrinks to a single blank and not to an empty name. Leading and inner
    // blanks stay, and a tab at the end is kept because only blanks are trimmed.
    EXPECT_EQ(FieldNames(), (std::vector<std::string>{"MAG", " ", "  X", "A  B", "ABCDEFGHIJ", "T\t"}));
}

TEST_F(ScanFormatTab, MarkerAndSpareLinesArePassedOverEvenWithIndexEnd) {
    // The lines with quotes and the SPARE lines are skipped before they are tested for the end of
    // the table. Were the order reversed, INDEX END 'R' would stop the scan and MAG below it would
    // be lost. SPARE counts only in capitals, so Spare and spare B are fields.
    RdfBuilder b;
    b.recordLength = 16;
    b.Raw("'R'       CHAR     1     1")
        .Add("Spare", "CHAR", 2, 2)
        .Raw("SPARE     CHAR     3     3")
        .Add("spare B", "CHAR", 4, 4)
        .Raw("INDEX END 'R'")
        .Raw("SPARE INDEX END")
        .Raw("INDEX END 'E'")
        .Add("MAG", "FLOAT", 5, 8)
        .Raw("TAIL 'E'  CHAR    16    16");
    BuildResult r = Build(b);
    ASSERT_TRUE(r.ok);
    // Passing over such a line is normal and gives no report.
    EXPECT_EQ(r.reports, 0u);
    EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Spare", "spare B", "MAG"}));
}

TEST_F(ScanFormatTab, EmptyIndexTableGivesNoFieldsAndEmptyLineHeads) {
    RdfBuilder b;
    b.recordLength = 8;
    b.Raw("'R'").Raw("SPARE");
    BuildResult r = Build(b);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(fs().nScanFields, 0);
    // Even without fields the build succeeds and replaces the old table pointer.
    EXPECT_NE(fs().pScanFormatTab, g_OldScanTab);
    // The line-head table has three entries whether or not the header has rows for them. An entry
    // without a row has no ranges and a null pStart, so nSegments must be looked at before the
    // ranges are.
    ASSERT_EQ(fs().nLineHeadFields, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_STREQ(LineHead(k).szName, "");
        EXPECT_EQ(LineHead(k).pStart, nullptr);
        EXPECT_EQ(LineHead(k).nSegments, 0);
    }
}

struct RowCase {
    const char* label;
    std::string line;  // the row as it stands in the header
    int recordLength;
    bool ok;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.label; }

class RowTest : public ScanFormatTab, public ::testing::WithParamInterface<RowCase> {};

// Unreadable columns and ranges outside the record are refused: decoding
// takes every range from the record as it stands.
TEST_P(RowTest, RowIsReadOrRefused) {
    const RowCase& c = GetParam();
    // The builder only supplies the first line and the padding here; its own row formatting would
    // hide the short and broken lines under test.
    RdfBuilder b;
    b.recordLength = c.recordLength;
    // The row goes in unpadded; a SPARE line keeps the capacity at two rows.
    std::string header = b.Pad(b.FirstLine()) + c.line + "\n" + b.Pad("SPARE") + b.Pad("INDEX END");
    BuildResult r = Build(header, c.recordLength);
    if (!c.ok) {
        ExpectRefused(r, ZQERR_BAD_INDEX_ROW);
        return;
    }
    ASSERT_TRUE(r.ok);
    // The SPARE line adds nothing, so the row under test is the single field.
    EXPECT_EQ(fs().nScanFields, 1);
}

// Start and end count from one and both belong to the range, as in the header itself.
std::string Row(const char* name, const char* type, int start, int end, const char* scale = "") {
    return RdfBuilder::FormatRow({name, type, start, end, scale});
}

// With a record of 64 bytes, a row of 64 to 64 is the last one accepted; 61 to 65 goes one byte
// too far, and 0 is no position because counting starts at one. An end of 9 after a start of 10 is
// refused as an empty range. The LINE cases show that rows meant for the line-head table go
// through the same checks. An empty line is an unreadable row and not a line to pass over.
INSTANTIATE_TEST_SUITE_P(
    ScanFormat, RowTest,
    ::testing::Values(RowCase{"WholeRecord", Row("A", "CHAR", 1, 64), 64, true},
                      RowCase{"LastByte", Row("A", "CHAR", 64, 64), 64, true},
                      RowCase{"RangeOf2048", Row("A", "CHAR", 1, 2048), 4096, true},
                      RowCase{"SpectrumOf4096", Row("A", "LONG", 1, 4096), 4096, true},
                      RowCase{"WholeRecordOf20000", Row("A", "ASCII", 1, 20000), 20000, true},
                      RowCase{"WithoutBlanksBetweenColumns", "ABCDEFGHIJCHAR  1  4", 64, true},
                      RowCase{"StartZero", Row("A", "CHAR", 0, 4), 64, false},
                      RowCase{"StartNegative", Row("A", "CHAR", -3, 4), 64, false},
                      RowCase{"EndBeyondRecord", Row("A", "CHAR", 61, 65), 64, false},
                      RowCase{"EndBeforeStart", Row("A", "CHAR", 10, 9), 64, false},
                      RowCase{"EndFarBeforeStart", Row("A", "CHAR", 10, 2), 64, false},
                      RowCase{"LineRowOutsideRecord", Row("LINE", "INT", 63, 64 + 2), 64, false},
                      RowCase{"LineRowUnknownType", Row("LINE", "WORD", 1, 2), 64, false},
                      RowCase{"ShorterThanNameColumn", "ABC", 64, false}, RowCase{"EmptyLine", "", 64, false},
                      RowCase{"NameOnly", "MAG       ", 64, false}, RowCase{"NoStart", "MAG          FLOAT", 64, false},
                      RowCase{"NoEnd", "MAG          FLOAT     1", 64, false},
                      RowCase{"StartNotANumber", "MAG          FLOAT     x     4", 64, false},
                      RowCase{"EndNotANumber", "MAG          FLOAT     1     y", 64, false},
                      RowCase{"TypeLongerThanColumn", "MAG       DOUBLEXYZ     1     8", 64, false}),
    [](const ::testing::TestParamInfo<RowCase>& i) { return std::string(i.param.label); });

// ---- Line-head table and merged rows ----

TEST_F(ScanFormatTab, LineHeadEntriesTakeTheFirstRowOfTheirName) {
    // Names are compared without regard to case, so "line" and "Fiducial" fill entries that carry
    // the capital names. Bytes 3 to 6 of Fiducial become 2 to 5.
    RdfBuilder b;
    b.recordLength = 32;
    b.Add("line", "INT", 1, 2, "0.5")
        .Add("Fiducial", "LONG", 3, 6)
        .Add("MAG", "FLOAT", 7, 10, "0.1")
        .Add("Line", "INT", 11, 12)
        .Add("date", "BCD", 13, 16);
    BuildResult r = Build(b);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.nLineHeadFields, 3);

    // The order LINE, FIDUCIAL, DATE is fixed by the table and does not follow from the order of
    // the rows.
    struct Expected {
        const char* name;
        const char* type;
        const char* byteOrder;
        int base;
        int first, last;
    } const expected[3] = {
        {"LINE", "INT", LE, 16, 0, 1}, {"FIDUCIAL", "UINT", LE, 16, 2, 5}, {"DATE", "BCD", BE, 10, 12, 15}};
    for (int k = 0; k < 3; ++k) {
        const _ScanFormat& e = LineHead(k);
        SCOPED_TRACE(expected[k].name);
        EXPECT_STREQ(e.szName, expected[k].name);
        EXPECT_STREQ(e.szType, expected[k].type);
        EXPECT_STREQ(e.szByteOrder, expected[k].byteOrder);
        EXPECT_EQ(e.nBase, expected[k].base);
        EXPECT_EQ(e.nSegments, 1);
        ExpectRange(e, 0, expected[k].first, expected[k].last);
        // The rest of the row is not taken over.
        EXPECT_EQ(e.nDataType, 0);
        EXPECT_EQ(e.nConvert, 0);
        EXPECT_EQ(e.nBytes, 0);
        EXPECT_EQ(e.nValues, 0);
        // The first LINE row has a scale of 0.5, and even that does not reach the line-head entry.
        EXPECT_EQ(e.dFactor, 0.0);
    }
    // The second LINE row is a field of its own, named as written.
    EXPECT_EQ(FieldNames(), (std::vector<std::string>{"MAG", "Line"}));
    // The second LINE row does not add a range to the line-head entry, which still has one segment
    // above.
    EXPECT_EQ(Field(1).nSegments, 1);
    ExpectRange(Field(1), 0, 10, 11);
}

TEST_F(ScanFormatTab, RowsOfOneNameMergeIntoTheFirst) {
    // The rows called A have widths of 4, 8, 2 and 4 bytes and different types. A later row
    // contributes its range and nothing else, in the order of the header and with other fields in
    // between.
    RdfBuilder b;
    b.recordLength = 64;
    b.Add("A", "FLOAT", 1, 4, "2")
        .Add("a", "DOUBLE", 5, 12, "3")
        .Add("A", "INT", 13, 14)
        .Add("B", "CHAR", 15, 15)
        .Add("b", "CHAR", 16, 18)
        .Add("NAV LAT", "FLOAT", 19, 22)
        .Add("a", "LONG", 23, 26)
        .Add("nav lat", "FLOAT", 27, 30, "5");
    ASSERT_TRUE(Build(b).ok);
    // A field keeps the spelling and the position of its first row.
    ASSERT_EQ(FieldNames(), (std::vector<std::string>{"A", "B", "NAV LAT"}));

    const _ScanFormat& a = Field(0);
    EXPECT_STREQ(a.szType, "IEEE");
    EXPECT_EQ(a.nDataType, 17);
    EXPECT_EQ(a.nBytes, 4);
    EXPECT_EQ(a.nValues, 1);
    EXPECT_EQ(a.dFactor, 2.0);
    ASSERT_EQ(a.nSegments, 4);
    ExpectRange(a, 0, 0, 3);
    ExpectRange(a, 1, 4, 11);
    ExpectRange(a, 2, 12, 13);
    ExpectRange(a, 3, 22, 25);

    const _ScanFormat& bField = Field(1);
    // The second row covers three bytes, yet the count stays at 1. Code that reads the later
    // ranges cannot take their size from nValues.
    EXPECT_EQ(bField.nValues, 1) << "the first row's width decides the value count";
    ASSERT_EQ(bField.nSegments, 2);
    ExpectRange(bField, 1, 15, 17);

    const _ScanFormat& lat = Field(2);
    EXPECT_EQ(lat.nConvert, 2) << "the later row's class is dropped";
    // NAV LAT has no scale of its own and takes 3 from the second A row. That scale was dropped
    // for field A itself, but still counts as the nearest earlier one for the rows after it.
    EXPECT_EQ(lat.dFactor, 3.0) << "the later row's scale is dropped";
    EXPECT_EQ(lat.nSegments, 2);
}

TEST_F(ScanFormatTab, WorkedExampleOfTimeRowAndMergedPair) {
    RdfBuilder b;
    b.recordLength = 48;
    // TIME covers bytes 10 to 13, stored as 9 to 12, and its scale of 1 gives way to the time
    // factor. Mag and MAG are one field with the ranges 20 to 23 and 40 to 43, although their
    // types differ.
    b.Add("TIME", "BCD", 10, 13, "1").Add("Mag", "FLOAT", 21, 24).Add("MAG", "LONG", 41, 44);
    ASSERT_TRUE(Build(b).ok);
    ASSERT_EQ(fs().nScanFields, 2);

    const _ScanFormat& t = Field(0);
    EXPECT_STREQ(t.szName, "TIME");
    EXPECT_STREQ(t.szType, "BCD");
    EXPECT_STREQ(t.szByteOrder, "Big-Endian");
    EXPECT_EQ(t.nDataType, 6);
    EXPECT_EQ(t.nBytes, 4);
    EXPECT_EQ(t.nValues, 1);
    EXPECT_EQ(t.nBase, 10);
    EXPECT_EQ(t.nSegments, 1);
    ExpectRange(t, 0, 9, 12);
    EXPECT_EQ(t.dFactor, 0.009999999776482582);
    EXPECT_EQ(t.nConvert, 3);
    EXPECT_EQ(t.dOffset, 0.0);

    const _ScanFormat& m = Field(1);
    EXPECT_STREQ(m.szName, "Mag");
    EXPECT_STREQ(m.szType, "IEEE");
    ASSERT_EQ(m.nSegments, 2);
    ExpectRange(m, 0, 20, 23);
    ExpectRange(m, 1, 40, 43);
}

TEST_F(ScanFormatTab, AliasesRenameRowsBeforeLineHeadsAndMergeButAfterTheClass) {
    // The lookup ignores case, so "lineno" renames LINENO. The first matching entry wins, which
    // leaves "m1" unused behind "M1". A row is renamed once only: CLOCK becomes TIME and is not
    // turned back into CLOCK by the last entry.
    SetAliases(reader, {{"lineno", "LINE"}, {"M1", "MAG"}, {"m1", "never"}, {"CLOCK", "TIME"}, {"time", "CLOCK"}});
    RdfBuilder b;
    b.recordLength = 32;
    b.Add("LINENO", "INT", 1, 2)
        .Add("MAG", "FLOAT", 3, 6)
        .Add("M1", "FLOAT", 7, 10)
        .Add("CLOCK", "BCD", 11, 14, "5")
        .Add("TIME", "BCD", 15, 18);
    ASSERT_TRUE(Build(b).ok);

    EXPECT_STREQ(LineHead(0).szName, "LINE");
    ExpectRange(LineHead(0), 0, 0, 1);
    // The row M1 becomes MAG and merges into the field before it, so five rows leave one line head
    // and three fields.
    ASSERT_EQ(FieldNames(), (std::vector<std::string>{"MAG", "TIME", "CLOCK"}));
    EXPECT_EQ(Field(0).nSegments, 2);
    // Bytes 7 to 10 of the row that was called M1.
    ExpectRange(Field(0), 1, 6, 9);
    // Renamed to TIME from a name of no class: no time conversion.
    EXPECT_EQ(Field(1).nConvert, 0);
    EXPECT_EQ(Field(1).dFactor, 5.0);
    // Renamed away from TIME: keeps the time conversion.
    EXPECT_EQ(Field(2).nConvert, 3);
    EXPECT_EQ(Field(2).dFactor, kTimeFactor);
}

// ---- Header text: end line and capacity ----

TEST_F(ScanFormatTab, TextWithoutAnEndLineIsRefused) {
    RdfBuilder b;
    b.recordLength = 16;
    b.Add("MAG", "FLOAT", 1, 4);
    const std::string header = b.Header();
    // Cuts off the last line, which is INDEX END padded to 80 bytes with its line end. The rest of
    // the header stays valid.
    const std::string noEnd = header.substr(0, header.size() - 80);
    ExpectRefused(Build(noEnd, 16), ZQERR_BAD_HEADER);
    // A quote in the line makes it a marker line, so the words INDEX END in it do not end the
    // table.
    ExpectRefused(Build(noEnd + b.Pad("'R' INDEX END"), 16), ZQERR_BAD_HEADER);
    ExpectRefused(Build(b.Pad(b.FirstLine()), 16), ZQERR_BAD_HEADER);
    // An empty text is refused with the same code. The four builds can share the fixture's reader
    // because none of them stores a table.
    ExpectRefused(Build("", 16), ZQERR_BAD_HEADER);
}

// Lines of unequal length: every line after the first has a row slot, so
// a first line longer than the rows, or one alone ending in CRLF, keeps
// every row.
struct ShapeCase {
    const char* label;
    // A negative number takes characters away, so -30 leaves a first line of 50 bytes.
    int firstLineExtra;  // characters added to the 80-byte first line, before its line end
    bool crlfFirst;      // the first line alone ends in CRLF
    bool crlfAll;        // every line ends in CRLF
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.label; }
class HeaderShape : public ScanFormatTab, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(HeaderShape, EveryRowOfTheHeaderIsKept) {
    const ShapeCase& c = GetParam();
    for (int nRows : {1, 10, 40}) {
        SCOPED_TRACE(nRows);
        // Each round needs a new reader, because a successful build leaves its tables in the one
        // it used.
        CRDF r;
        RdfBuilder b;
        b.recordLength = 64;
        // Names differ and each row takes one byte, so nothing merges and 40 rows still fit in the
        // 64-byte record.
        for (int i = 0; i < nRows; ++i) b.Add("F" + std::to_string(i), "CHAR", i + 1, i + 1);
        std::string header = b.Header();
        if (c.crlfAll) {
            // The insertion moves the newline to at + 1, so the search goes on from at + 2.
            // Starting one earlier would find the same newline again without end.
            for (std::size_t at = header.find('\n'); at != std::string::npos; at = header.find('\n', at + 2))
                header.insert(at, 1, '\r');
        } else if (c.crlfFirst) {
            // Index 79 is the newline of the 80-byte first line, and the carriage return goes in
            // front of it.
            header.insert(79, 1, '\r');
        }
        // Index 40 lies inside the first line, so the change leaves the rows and the line ends
        // alone.
        if (c.firstLineExtra > 0) header.insert(40, static_cast<std::size_t>(c.firstLineExtra), ' ');
        if (c.firstLineExtra < 0) header.erase(40, static_cast<std::size_t>(-c.firstLineExtra));
        BuildResult result = BuildTables(r, header, 64);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.nScanFields, nRows);
    }
}

// These shapes break a capacity worked out from the first line's length. With 40 rows and a first
// line of 120 bytes the header has 120 + 41 * 80 = 3400 bytes, and 3400 / 120 gives 28, too few
// slots for 40 rows.
INSTANTIATE_TEST_SUITE_P(ScanFormat, HeaderShape,
                         ::testing::Values(ShapeCase{"FirstLineOf120OverRowsOf80", 40, false, false},
                                           ShapeCase{"FirstLineTwiceTheRows", 80, false, false},
                                           ShapeCase{"FirstLineShorterThanTheRows", -30, false, false},
                                           ShapeCase{"FirstLineAloneEndsInCrLf", 0, true, false},
                                           ShapeCase{"EveryLineEndsInCrLf", 0, false, true}),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.label); });

// ---- Allocation failures ----

TEST_F(ScanFormatTab, EveryAllocationFailureIsReportedOnceAndUndone) {
    // The rows fill all three line heads and add a plain field and a merged pair, so whatever
    // these paths allocate is part of the count.
    RdfBuilder b;
    b.recordLength = 32;
    b.Add("LINE", "INT", 1, 2)
        .Add("FIDUCIAL", "LONG", 3, 6)
        .Add("MAG", "FLOAT", 7, 10)
        .Add("ALT", "INT", 11, 12)
        .Add("mag", "FLOAT", 13, 16)
        .Add("DATE", "BCD", 17, 20);
    const std::string header = b.Header();

    {
        CRDF r;
        ZQ_SetFault(ZQ_FAULT_ALLOC, 0);  // counts the build's allocations
        ASSERT_TRUE(BuildTables(r, header, 32).ok);
    }
    // The loop below relies on the build making the same allocations for the same header each
    // time, so that every number from 1 to this count hits one of them.
    const long long nAllocs = ZQ_FaultCount(ZQ_FAULT_ALLOC);
    // The last two allocations are judged differently below, so there must be earlier ones for the
    // first branch to be tested.
    ASSERT_GT(nAllocs, 3);

    for (long long n = 1; n <= nAllocs; ++n) {
        SCOPED_TRACE(n);
        CRDF r;
        ZQ_SetFault(ZQ_FAULT_ALLOC, n);
        BuildResult result = BuildTables(r, header, 32);
        // Cleared before the checks, so that an armed fault cannot reach them or the next round.
        ZQ_ClearFaults();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.codes, std::vector<int>{ZQERR_NO_MEMORY});
        EXPECT_EQ(result.reports, 1u);
        // With 10 allocations, for example, failures 1 to 8 must leave both old tables in place,
        // and 9 and 10 come after the line-head table was stored.
        if (n < nAllocs - 1) {
            EXPECT_TRUE(result.TablesUntouched());
        } else {
            // The scan format table itself, or what stands beside it (the
            // last two allocations): the line-head table is stored.
            EXPECT_EQ(result.pScanFormatTab, nullptr);
            // The old count is still there beside the null pointer, so the field count is stored
            // only once the table is complete. BuildTables sets it to zero afterwards, before the
            // reader is cleared.
            EXPECT_EQ(result.nScanFields, kOldScanFields);
            EXPECT_EQ(result.nLineHeadFields, 3);
            ASSERT_NE(result.pLineHeadTab, nullptr);
            ASSERT_NE(result.pLineHeadTab, g_OldLineHead);
            EXPECT_STREQ(result.pLineHeadTab[0].szName, "LINE");
            EXPECT_STREQ(result.pLineHeadTab[2].szName, "DATE");
        }
    }
}

}  // namespace
