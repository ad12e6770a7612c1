// Cut files: a small valid file cut at every byte offset. A cut inside the
// header is refused with the code of what is missing (the identification
// text, or the end line and its line feed); an empty file is refused without
// a report. A cut in the data part opens with the whole records before it,
// and the lines, the flight and the values are those of those records.
#include <gtest/gtest.h>

#include <string>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "host/zqbase.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"
#include "support/survey_files.h"

using rdftest::ReportRecorder;
using rdftest::WriteTempFile;
using rdftest::survey::SurveyFile;

namespace {

class CutFile : public ::testing::TestWithParam<int> {};

TEST_P(CutFile, OpensWithTheWholeRecordsOrIsRefusedCleanly) {
    const SurveyFile f = rdftest::survey::AllFiles()[static_cast<size_t>(GetParam())];
    const std::string name = "cut_" + f.label + ".rdf";
    const int size = static_cast<int>(f.bytes.size());
    for (int cut = 0; cut <= size; ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(size));
        const std::string path = WriteTempFile(name, f.bytes.substr(0, static_cast<size_t>(cut)));
        EXPECT_EQ(GetProfileType(path.c_str()), cut >= 4 ? 1 : 0);

        void* h = nullptr;
        ReportRecorder reports;
        const int nOpened = OpenGDB(&h, path.c_str(), 0);
        if (cut < f.headLength) {
            EXPECT_EQ(nOpened, 0);
            EXPECT_EQ(h, nullptr);
            EXPECT_FALSE(HaveOpenedZQF(path.c_str()));
            if (cut == 0) {
                EXPECT_EQ(reports.Count(), 0u) << "an empty file is refused without a report";
            } else {
                ASSERT_EQ(reports.codes.size(), 1u);
                EXPECT_EQ(reports.Count(), 1u);
                EXPECT_EQ(reports.codes[0], cut < 4 ? ZQERR_NOT_RDF : ZQERR_BAD_HEADER);
            }
            continue;
        }
        ASSERT_EQ(nOpened, 1);
        EXPECT_EQ(reports.Count(), 0u);
        const int kept = (cut - f.headLength) / f.recordLength;
        _GDB_Attribute attr{};
        ASSERT_TRUE(GetGDBAttribute(h, &attr));
        // One scan a fiducial from the first whole record's to the last's.
        EXPECT_EQ(attr.nScans, kept > 0 ? rdftest::survey::ScanOf(f, kept - 1) + 1 : 0);
        EXPECT_EQ(attr.nFileSize, cut);
        EXPECT_EQ(attr.nLeftoverBytes, (cut - f.headLength) % f.recordLength);
        rdftest::survey::ExpectDatabase(h, f, kept);
        EXPECT_TRUE(CloseGDB(&h));
        if (HasFailure()) return;  // one cut's report is enough
    }
}

INSTANTIATE_TEST_SUITE_P(Truncation, CutFile, ::testing::Range(0, static_cast<int>(rdftest::survey::AllFiles().size())),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return rdftest::survey::AllFiles()[static_cast<size_t>(i.param)].label;
                         });

// A header cut in its end line, after "INDEX END" but before its line feed,
// has no end: refused, not cut at an undefined place.
TEST(Truncation, EndLineWithoutItsLineFeedIsRefused) {
    rdftest::RdfBuilder b;
    b.recordLength = 4;
    b.Add("VALUE", "SLONG", 1, 4);
    std::string header = b.Header();
    const std::string path = WriteTempFile("cut_end_line.rdf", header.substr(0, header.find("INDEX END") + 9));
    void* h = nullptr;
    ReportRecorder reports;
    EXPECT_EQ(OpenGDB(&h, path.c_str(), 0), 0);
    ASSERT_EQ(reports.codes.size(), 1u);
    EXPECT_EQ(reports.codes[0], ZQERR_BAD_HEADER);
}

}  // namespace
