// Header analysis: identification text, header length, survey date and
// record length; the second read of the header; the first format hook end
// to end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/zqbase.h"
#include "rdf/rdf.h"
#include "support/rdf_access.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"

using rdftest::RdfBuilder;
using rdftest::Record;
using rdftest::ReportRecorder;
using rdftest::WriteTempFile;

namespace {

// A builder whose first line carries the given tokens after "KOVA V1".
RdfBuilder WithFirstLine(const std::string& firstLine) {
    // The builder's own MAG row and end line follow the given text, so a case varies the first
    // line alone and the rest of the header stays valid.
    RdfBuilder b;
    b.firstLine = firstLine;
    b.Add("MAG", "FLOAT", 1, 4);
    return b;
}

// An 80-byte-line header of n lines in all: the first line, n - 2 SPARE
// lines and the end line.
RdfBuilder WithLines(int nLines) {
    // The MAG row is one of the middle lines, hence n - 3 SPARE lines: WithLines(128) adds 125 of
    // them to the first line, MAG and the end line, which makes 128 * 80 = 10240 bytes.
    RdfBuilder b;
    b.recordLength = 16;
    b.Add("MAG", "FLOAT", 1, 4, "0.1");
    for (int i = 0; i < nLines - 3; ++i) b.Raw("SPARE");
    return b;
}

// Data bytes for nRecords records. The fill holds no line feed and no INDEX END, so the search for
// the end line cannot mistake data for header text.
std::string Records(int nRecords, int nLength) {
    return std::string(static_cast<std::size_t>(nRecords) * static_cast<std::size_t>(nLength), 'r');
}

// One file and the state expected after FileHeadAnalysis. A refusal does not mean that everything
// stays empty: the fields found before the failing check keep their values, so headLength and date
// can be set beside an error code.
struct HeadCase {
    const char* label;
    std::string bytes;
    int code;  // 0: accepted
    int headLength;
    std::string date;
    int recordLength;
};

// gtest finds this overload by argument-dependent lookup and shows the label in failure messages
// instead of the object's bytes.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.label; }

std::vector<HeadCase> HeadCases() {
    std::vector<HeadCase> cases;
    {
        RdfBuilder b;
        b.recordLength = 64;
        // Ten one-byte fields, F0 at byte 1 to F9 at byte 10. With the first line and the end line
        // that gives 12 * 80 = 960 header bytes.
        for (int i = 0; i < 10; ++i) b.Add("F" + std::to_string(i), "CHAR", i + 1, i + 1);
        cases.push_back({"TwelveLinesOf80", b.File({Records(2, 64)}), 0, 960, "2026-12-21", 64});
    }
    {
        // 128 lines of 80 bytes: the end line's line feed is the 10240th byte.
        RdfBuilder b = WithLines(128);
        // The bound is inclusive: a header of exactly 10240 bytes is accepted. In the next case
        // 127 lines give 10160 bytes and the raw line adds 80 characters plus its line feed, 10241
        // in all, which is refused.
        cases.push_back({"EndLineFeedIs10240thByte", b.File({Records(40, 16)}), 0, 10240, "2026-12-21", 16});
        // One line a byte longer than the others moves the end line's line
        // feed to the 10241st byte.
        cases.push_back({"EndLineFeedOneByteLater", WithLines(127).Raw(std::string(80, 'S')).File({Records(40, 16)}),
                         ZQERR_BAD_HEADER, 0, "", 0});
        // With 129 lines the end line begins only after the first 10240 bytes, so none of its text
        // lies within the bound.
        cases.push_back({"EndLineBeyondBound", WithLines(129).File({Records(40, 16)}), ZQERR_BAD_HEADER, 0, "", 0});
    }
    {
        RdfBuilder b;
        b.recordLength = 8;
        std::string header = b.Header();
        // The end line is padded to 80 bytes like the others, so cutting 80 bytes removes exactly
        // that line.
        std::string noEnd = header.substr(0, header.size() - 80);
        cases.push_back({"NoEndLine", noEnd + Records(2, 8), ZQERR_BAD_HEADER, 0, "", 0});
        // The INDEX END text is still there, but without its line feed the line is not complete
        // and the header has no measurable end.
        cases.push_back({"EndLineWithoutLineFeed", header.substr(0, header.size() - 1), ZQERR_BAD_HEADER, 0, "", 0});
        // INDEX END within the first line refuses the file although a regular end line follows
        // later. Neither header length nor date is set.
        cases.push_back({"EndInFirstLine", WithFirstLine("KOVA V1 2026-01-01 x LEN8 INDEX END").Header(),
                         ZQERR_BAD_HEADER, 0, "", 0});
        // Lines need not be 80 bytes long. The header runs to the line feed of the end line, not
        // to the words INDEX END: 26 + 24 = 50 bytes here.
        const std::string shortHeader = "KOVA V1 2026-01-01 x LEN8\nINDEX END and more text\n";
        cases.push_back({"TextAfterIndexEndBelongsToTheHeader", shortHeader + Records(2, 8), 0,
                         static_cast<int>(shortHeader.size()), "2026-01-01", 8});
        // Carriage returns count towards the header length, and the one behind LEN8 does not
        // disturb the record length.
        const std::string crlf = "KOVA V1 2026-01-01 x LEN8\r\nMAG       FLOAT 1 4\r\nINDEX END\r\n";
        cases.push_back({"CrLfLines", crlf + Records(1, 8), 0, static_cast<int>(crlf.size()), "2026-01-01", 8});
    }
    // A wrong signature has its own code, separate from a damaged header. KOVA must stand at the
    // very first byte in capitals, and since these headers are otherwise complete, a length of 0
    // shows that the signature is checked before the header is measured.
    cases.push_back({"NotKova", WithFirstLine("KOVB V1 2026-01-01 x LEN8").Header(), ZQERR_NOT_RDF, 0, "", 0});
    cases.push_back({"LowerCaseKova", WithFirstLine("kova V1 2026-01-01 x LEN8").Header(), ZQERR_NOT_RDF, 0, "", 0});
    cases.push_back(
        {"KovaLaterInFirstLine", WithFirstLine(" KOVA V1 2026-01-01 x LEN8").Header(), ZQERR_NOT_RDF, 0, "", 0});

    // Expected for all the first-line cases below, the refused ones too: the header length is
    // stored before the tokens of the first line are judged.
    const int kHead = 3 * 80;  // first line, one row, end line
    struct LineCase {
        const char* label;
        const char* firstLine;
        int code;
        const char* date;
        int recordLength;
    };
    // The third token is the date, taken as it stands and cut to 31 characters. The record length
    // is the number behind LEN in the fifth token, where text before LEN, a plus sign and trailing
    // letters are tolerated. With fewer than five tokens the date stays empty; with five it is
    // stored before the length is checked. LEN4294967304 is 2^32 + 8, which would pass as 8 if it
    // were narrowed to 32 bits before the range check.
    const LineCase lines[] = {
        {"Len1024", "KOVA V1 2026-12-21 12:00:00 LEN1024", 0, "2026-12-21", 1024},
        {"RecLen64", "KOVA V1 2026-12-21 12:00:00 RECLEN64", 0, "2026-12-21", 64},
        {"SixTokens", "KOVA V1 2026-12-21 12:00:00 LEN32 extra", 0, "2026-12-21", 32},
        {"SignAndTail", "KOVA V1 2026-12-21 12:00:00 LEN+16abc", 0, "2026-12-21", 16},
        {"LengthIntMax", "KOVA V1 2026-12-21 12:00:00 LEN2147483647", 0, "2026-12-21", 2147483647},
        {"DateAnyForm", "KOVA V1 yesterday 12:00:00 LEN8", 0, "yesterday", 8},
        {"TabsBetweenTokens", "KOVA\tV1\t2026-12-21\t12:00:00\tLEN8", 0, "2026-12-21", 8},
        {"LongDateCut", "KOVA V1 2026-12-21T12:00:00.000000+01:00:00:00 x LEN8", 0, "2026-12-21T12:00:00.000000+01:0",
         8},
        {"LenInAnotherToken", "KOVA LEN64 2026-12-21 12:00:00 64", ZQERR_BAD_HEADER, "2026-12-21", 0},
        {"LenInSixthToken", "KOVA V1 2026-12-21 12:00:00 x LEN64", ZQERR_BAD_HEADER, "2026-12-21", 0},
        {"LowerCaseLen", "KOVA V1 2026-12-21 12:00:00 len64", ZQERR_BAD_HEADER, "2026-12-21", 0},
        {"FourTokens", "KOVA V1 2026-12-21 LEN64", ZQERR_BAD_HEADER, "", 0},
        {"OneToken", "KOVA", ZQERR_BAD_HEADER, "", 0},
        {"LengthZero", "KOVA V1 2026-12-21 12:00:00 LEN0", ZQERR_BAD_HEADER, "2026-12-21", 0},
        {"LengthNegative", "KOVA V1 2026-12-21 12:00:00 LEN-8", ZQERR_BAD_HEADER, "2026-12-21", 0},
        {"LengthWithoutDigits", "KOVA V1 2026-12-21 12:00:00 LENx8", ZQERR_BAD_HEADER, "2026-12-21", 0},
        {"LengthAboveIntMax", "KOVA V1 2026-12-21 12:00:00 LEN2147483648", ZQERR_BAD_HEADER, "2026-12-21", 0},
        {"LengthBeyond64Bits", "KOVA V1 2026-12-21 12:00:00 LEN99999999999999999999", ZQERR_BAD_HEADER, "2026-12-21",
         0},
        {"LengthWrappingTo32Bits", "KOVA V1 2026-12-21 12:00:00 LEN4294967304", ZQERR_BAD_HEADER, "2026-12-21", 0},
    };
    // Each file holds only 8 data bytes whatever length it declares, so LEN1024 being accepted
    // shows that this step does not compare the record length with the file size.
    for (const LineCase& l : lines)
        cases.push_back(
            {l.label, WithFirstLine(l.firstLine).File({Records(1, 8)}), l.code, kHead, l.date, l.recordLength});
    return cases;
}

class HeadAnalysisTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadAnalysisTest, MeasuresTheHeaderOrRefusesItOnce) {
    const HeadCase& c = GetParam();
    std::string path = WriteTempFile(std::string("head_") + c.label + ".rdf", c.bytes);
    CRDF reader;
    ASSERT_TRUE(ZQ_OpenFile(&reader.m_hFile, path.c_str(), ZQ_MODE_READ));
    // An arbitrary nonzero position, so that the 0 expected below proves a reset, on refusal as
    // well as on success.
    reader.m_nFilePos = 99;
    ReportRecorder reports;
    bool ok = CRDFTestAccess::FileHeadAnalysis(reader);
    const _SDataFile& fs = *reader.GetFileStruct();
    EXPECT_EQ(reader.m_nFilePos, 0);
    if (c.code == 0) {
        EXPECT_TRUE(ok);
        EXPECT_TRUE(reports.codes.empty());
    } else {
        EXPECT_FALSE(ok);
        // Comparing the whole list also fails on a second report of the same code.
        EXPECT_EQ(reports.codes, std::vector<int>{c.code});
    }
    EXPECT_EQ(reports.Count(), reports.codes.size());
    EXPECT_EQ(fs.nHeadLength, c.headLength);
    EXPECT_EQ(reader.m_szDate, c.date);
    EXPECT_EQ(fs.nRecordLength, c.recordLength);
}

// The labels become test names, so they must be unique and made of letters, digits and
// underscores. They also keep the temporary files of the cases apart.
INSTANTIATE_TEST_SUITE_P(Header, HeadAnalysisTest, ::testing::ValuesIn(HeadCases()),
                         [](const ::testing::TestParamInfo<HeadCase>& i) { return std::string(i.param.label); });

// Opens a file for the analysis steps.
void OpenInto(CRDF& reader, const std::string& name, const std::string& bytes) {
    // The handle goes straight into the reader, so a test can call a single analysis step without
    // the steps before it. The function returns void because ASSERT_TRUE requires that.
    std::string path = WriteTempFile(name, bytes);
    ASSERT_TRUE(ZQ_OpenFile(&reader.m_hFile, path.c_str(), ZQ_MODE_READ));
}

// Four header lines, 320 bytes, and three records of 8 bytes. It has no marker rows.
std::string SmallFile() {
    RdfBuilder b;
    b.recordLength = 8;
    b.Add("LINE", "INT", 1, 2).Add("MAG", "FLOAT", 3, 6, "0.1");
    return b.File({Records(3, 8)});
}

// These failures give false without a report, unlike a file whose content is refused.
TEST(Header, EmptyFileSeekAndReadFailuresReportNothing) {
    struct {
        const char* label;
        std::string bytes;
        bool armFault;
        ZQFaultKind fault;
    } const cases[] = {
        {"empty file", "", false, ZQ_FAULT_READ},
        {"seek fails", SmallFile(), true, ZQ_FAULT_SEEK},
        {"read fails", SmallFile(), true, ZQ_FAULT_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CRDF reader;
        OpenInto(reader, "head_quiet.rdf", c.bytes);
        ReportRecorder reports;
        // Armed only after OpenInto, so the fault strikes the analysis and not the opening. It is
        // cleared right after the call so that it cannot leak into the next case.
        if (c.armFault) ZQ_SetFault(c.fault, 1);
        EXPECT_FALSE(CRDFTestAccess::FileHeadAnalysis(reader));
        ZQ_ClearFaults();
        EXPECT_EQ(reports.Count(), 0u);
        EXPECT_EQ(reader.GetFileStruct()->nHeadLength, 0);
    }
}

TEST(Header, TokenAreaAllocationFailureReportsOutOfMemory) {
    CRDF reader;
    OpenInto(reader, "head_alloc.rdf", SmallFile());
    ReportRecorder reports;
    ZQ_SetFault(ZQ_FAULT_ALLOC, 1);
    EXPECT_FALSE(CRDFTestAccess::FileHeadAnalysis(reader));
    ZQ_ClearFaults();
    EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_NO_MEMORY});
    EXPECT_EQ(reports.Count(), 1u);

    // A fresh recorder judges the retry on its own. The same reader and open handle are used
    // again, so anything left over from the failed run would show here.
    ReportRecorder again;
    EXPECT_TRUE(CRDFTestAccess::FileHeadAnalysis(reader)) << "the failure leaves nothing behind";
    EXPECT_EQ(again.Count(), 0u);
}

TEST(Header, SecondReadFailures) {
    struct {
        const char* label;
        ZQFaultKind fault;
        std::vector<int> codes;
        // True when header bytes arrived before the failure: the record markers are then already
        // set, although the call fails.
        bool markersSet;
    } const cases[] = {
        {"seek fails", ZQ_FAULT_SEEK, {}, false},
        {"nothing read", ZQ_FAULT_READ, {ZQERR_BAD_HEADER}, false},
        // Half the header arrives: its end line is missing.
        {"short read", ZQ_FAULT_SHORT_READ, {ZQERR_BAD_HEADER}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CRDF reader;
        OpenInto(reader, "head_second.rdf", SmallFile());
        // The first read must succeed, because GetRecordFormat relies on the header length it
        // stores. The fault is armed afterwards and so hits the second read.
        ASSERT_TRUE(CRDFTestAccess::FileHeadAnalysis(reader));
        reader.m_nFilePos = 5;
        ReportRecorder reports;
        ZQ_SetFault(c.fault, 1);
        EXPECT_FALSE(reader.GetRecordFormat());
        ZQ_ClearFaults();
        EXPECT_EQ(reports.codes, c.codes);
        EXPECT_EQ(reports.Count(), c.codes.size());
        EXPECT_EQ(reader.m_nFilePos, 0);
        const _SDataFile& fs = *reader.GetFileStruct();
        // The file names no markers, so "R" and the tail length of 1 are defaults that
        // GetRecordFormat sets itself.
        EXPECT_EQ(fs.szRecordHead, std::string(c.markersSet ? "R" : ""));
        EXPECT_EQ(fs.nRecordTailLen, c.markersSet ? 1 : 0);
        // On each of these failures no field table is left behind.
        EXPECT_EQ(fs.pScanFormatTab, nullptr);
        EXPECT_EQ(fs.pLineHeadTab, nullptr);
    }
}

TEST(Header, GetFileFormatSetsTheFileDescription) {
    RdfBuilder b;
    b.recordLength = 32;
    b.Raw("'R'              1     1")
        .Add("LINE", "INT", 2, 3)
        .Add("FIDUCIAL", "LONG", 4, 7)
        .Add("TIME", "BCD", 8, 11, "1")
        .Add("MAG", "FLOAT", 12, 15, "pT")
        .Add("ALT", "INT", 16, 17, "0.1")
        .Raw("SPARE               18    31")
        .Raw("'E'              32    32");
    CRDF reader;
    OpenInto(reader, "head_whole.rdf", b.File({Record(32).bytes, Record(32).bytes}));
    _SDataFile& fs = *reader.GetFileStruct();
    // Stale line head values from here on: the checks for empty strings and zero lengths below
    // pass only if GetFileFormat clears them.
    std::memset(fs.szLineHead[0], 'x', sizeof fs.szLineHead[0] - 1);
    fs.nLineHeadLen[1] = 4;
    fs.nLineHeadLength = 9;

    ReportRecorder reports;
    ASSERT_TRUE(reader.GetFileFormat());
    EXPECT_EQ(reports.Count(), 0u);
    EXPECT_STREQ(fs.szFormat, "KOVA");
    EXPECT_EQ(fs.nHeadLength, 10 * 80);
    EXPECT_STREQ(reader.m_szDate, "2026-12-21");
    EXPECT_EQ(fs.nRecordLength, 32);
    EXPECT_STREQ(fs.szRecordHead, "R");
    EXPECT_STREQ(fs.szRecordTail, "E");
    EXPECT_EQ(fs.nRecordHeadLen, 1);
    EXPECT_EQ(fs.nRecordTailLen, 1);
    EXPECT_STREQ(fs.szLineHead[0], "");
    EXPECT_STREQ(fs.szLineHead[1], "");
    EXPECT_EQ(fs.nLineHeadLen[0], 0);
    EXPECT_EQ(fs.nLineHeadLen[1], 0);
    EXPECT_EQ(fs.nLineHeadLength, 0);
    EXPECT_EQ(reader.m_nFilePos, 0);

    // The table has three slots even though only two rows belong in it; the slot without a row
    // keeps an empty name.
    ASSERT_EQ(fs.nLineHeadFields, 3);
    EXPECT_STREQ(fs.pLineHeadTab[0].szName, "LINE");
    EXPECT_STREQ(fs.pLineHeadTab[1].szName, "FIDUCIAL");
    EXPECT_STREQ(fs.pLineHeadTab[2].szName, "");
    // The marker rows and SPARE take no place in the scan table, and the remaining fields keep the
    // order of their rows.
    ASSERT_EQ(fs.nScanFields, 3);
    EXPECT_STREQ(fs.pScanFormatTab[0].szName, "TIME");
    EXPECT_STREQ(fs.pScanFormatTab[1].szName, "MAG");
    EXPECT_STREQ(fs.pScanFormatTab[2].szName, "ALT");
    // The unit pT becomes the factor 0.001 held in single precision and widened to double, so an
    // exact comparison with the double 0.001 would fail.
    EXPECT_EQ(fs.pScanFormatTab[1].dFactor, 0.0010000000474974513);
}

TEST(Header, GetFileFormatAtTheHeaderBound) {
    RdfBuilder b = WithLines(128);
    CRDF reader;
    // The 700 * 16 = 11200 data bytes exceed the header bound, so the header's end does not
    // coincide with the end of the file.
    OpenInto(reader, "head_bound_whole.rdf", b.File({Records(700, 16)}));
    ReportRecorder reports;
    ASSERT_TRUE(reader.GetFileFormat());
    EXPECT_EQ(reports.Count(), 0u);
    const _SDataFile& fs = *reader.GetFileStruct();
    EXPECT_EQ(fs.nHeadLength, CRDF::MAX_HEAD_BYTES);
    ASSERT_EQ(fs.nScanFields, 1);
    EXPECT_STREQ(fs.pScanFormatTab[0].szName, "MAG");
}

TEST(Header, GetFileFormatPassesOnTheBuildersOneReport) {
    RdfBuilder b;
    b.recordLength = 8;
    // The MAG row is valid and comes first; the type WORD in the second row is what gets refused.
    // The null table below shows that the good row does not leave a partial table.
    b.Add("MAG", "FLOAT", 1, 4).Add("ALT", "WORD", 5, 6);
    CRDF reader;
    OpenInto(reader, "head_bad_row.rdf", b.File({Records(1, 8)}));
    ReportRecorder reports;
    EXPECT_FALSE(reader.GetFileFormat());
    // GetFileFormat adds no report of its own to the one made for the row.
    EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_BAD_INDEX_ROW});
    EXPECT_EQ(reports.Count(), 1u);
    const _SDataFile& fs = *reader.GetFileStruct();
    EXPECT_STREQ(fs.szRecordHead, "R") << "the markers are set before the table is built";
    EXPECT_EQ(fs.pScanFormatTab, nullptr);
    EXPECT_EQ(fs.nLineHeadFields, 0);
}

}  // namespace
