// The framework's flight and line operations (host/datafile_lines.cpp) on a
// database built in code: lists, names, renaming and renumbering, halts and
// their refresh marks, and deletion.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/rdfdrv.h"
#include "host/merovan.h"
#include "support/ops_database.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"

using rdftest::DataFileOps;
using rdftest::Names;
using rdftest::ReportRecorder;

namespace {

// Lines that are not halted, read record by record.
int CountActive(CDataFile& db) {
    int nLines = 0, nActive = 0;
    db.GetNumberOfLines(nLines);
    for (int i = 0; i < nLines; ++i) {
        _LineIndex line;
        if (db.ReadAllLineInd(i, line) == 1 && !line.nHalted) ++nActive;
    }
    return nActive;
}

// Halts, activations (by number, by name, by group, through a written
// record) and deletions of halted and active lines, in an order that
// returns to lines already halted or active: after each, the count
// GetNumberOfLines gives is the one the records give, the lines it lists
// included.
void ExpectActiveCountFollows(CDataFile& db, const std::vector<long long>& numbers, int nGroup) {
    ASSERT_GE(numbers.size(), 4u);
    auto name = [&](std::size_t k) { return std::to_string(numbers[k]); };
    auto written = [&](std::size_t k, bool bHalted) {
        _LineIndex line;
        ASSERT_TRUE(db.RLineInd(numbers[k], line));
        line.nHalted = bHalted ? 1 : 0;
        EXPECT_TRUE(db.WLineInd(numbers[k], line, 0));
    };
    auto written2 = [&](std::size_t k, bool bActive) {
        std::string text = name(k);
        _LineIndex2 line;
        ASSERT_EQ(db.RLineInd2(&text[0], line), 1);
        line.nActive = bActive ? 1 : 0;
        EXPECT_TRUE(db.WLineInd2(&text[0], line, 0));
    };
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"halt 0", [&] { db.HaltLine(numbers[0]); }},
        {"halt 0 again", [&] { db.HaltLine(numbers[0]); }},
        {"halt 1 by name",
         [&] {
             std::string t = name(1);
             db.HaltLine2(&t[0]);
         }},
        {"write 2 halted", [&] { written(2, true); }},
        {"write 2 halted again", [&] { written(2, true); }},
        {"write 0 active by name", [&] { written2(0, true); }},
        {"activate 0 again", [&] { db.ActivateLine(numbers[0]); }},
        {"delete halted 1", [&] { db.DeleteLine(numbers[1]); }},
        {"halt the group", [&] { db.HaltGroup2(nGroup); }},
        {"delete active 3 by name",
         [&] {
             db.ActivateLine(numbers[3]);
             std::string t = name(3);
             db.DeleteLine2(&t[0]);
         }},
        {"activate the group", [&] { db.ActivateGroup2(nGroup); }},
        {"halt 2 by a written record", [&] { written2(2, false); }},
    };
    for (const Step& step : steps) {
        step.run();
        int nLines = 0;
        EXPECT_EQ(db.GetNumberOfLines(nLines), CountActive(db)) << "after " << step.what;
    }
}

TEST_F(DataFileOps, ActiveLineCountFollowsEveryHaltAndDeletion) {
    ExpectActiveCountFollows(*db, {100, 200, 300, 305}, 2);
}

TEST(ReaderLines, ActiveLineCountFollowsEveryHaltAndDeletion) {
    // The lines a reader's open makes: all active, none counted one by one.
    rdftest::RdfBuilder b;
    b.recordLength = 8;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    std::vector<std::string> records;
    for (int i = 0; i < 6; ++i)
        records.push_back(rdftest::Record(8).Le<int32_t>(1, 10 * (i + 1)).Le<int32_t>(5, 50 + i).bytes);
    const std::string path = rdftest::WriteTempFile("lines_active_count.rdf", b.File(records));
    void* h = nullptr;
    ASSERT_EQ(OpenGDB(&h, path.c_str(), 0), 1);
    CDataFile* db = static_cast<CDataFile*>(GetCurrentZQF(h));
    ASSERT_NE(db, nullptr);
    int nLines = 0;
    EXPECT_EQ(db->GetNumberOfLines(nLines), 6);
    EXPECT_EQ(nLines, 6);
    ExpectActiveCountFollows(*db, {10, 20, 30, 40}, 0);
    CloseGDB(&h);
}

TEST_F(DataFileOps, FlightsAndLines) {
    EXPECT_EQ(db->GetNumberOfFlights(), 1);
    _FlightIndex flights[2];
    ASSERT_EQ(db->GetFlightList(flights, 2), 1);
    EXPECT_EQ(flights[0].nFlightNo, 1);
    EXPECT_EQ(flights[0].nDate, 20261221);
    char szDate[16];
    EXPECT_EQ(db->GetDate(szDate, sizeof szDate), 1);
    EXPECT_STREQ(szDate, "2026-12-21");

    int nLines = 0;
    EXPECT_EQ(db->GetNumberOfLines(nLines), 4);
    EXPECT_EQ(nLines, 4);
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "200", "300", "305"}));
    _LineIndex line;
    ASSERT_TRUE(db->RLineInd(300, line));
    EXPECT_EQ(line.nStartScan, 10);
    EXPECT_EQ(line.nEndFid, 1014);

    // Names: the number as text until renamed.
    char sz305[] = "305", szTie[] = "T1", szTie2[] = "t1";
    _LineIndex2 line2;
    ASSERT_EQ(db->RLineInd2(sz305, line2), 1);
    EXPECT_STREQ(line2.szLineName, "305");
    EXPECT_STREQ(line2.szFlightName, "1");
    EXPECT_EQ(line2.nStartScan, 15);
    EXPECT_EQ(line2.nActive, 1);
    EXPECT_EQ(db->RenameLine2(sz305, szTie), 1);
    EXPECT_EQ(db->RLineInd2(szTie2, line2), 1);
    EXPECT_EQ(db->ReadAllLineInd2(szTie2, line2), 4) << "1-based position in the line list";
    ASSERT_TRUE(db->RLineInd(305, line));
    EXPECT_STREQ(line.szLineName, "T1");

    char szFlight[] = "1", szFlightNew[] = "F-A";
    EXPECT_TRUE(db->RenameFlight2(szFlight, szFlightNew));
    _FlightIndex2 flight2;
    ASSERT_TRUE(db->GetFlightInd2(szFlightNew, flight2));
    EXPECT_EQ(flight2.nActive, 1);
    EXPECT_EQ(flight2.nStartFid, 1000);

    // The result of ReadAllLineInd2, less one, is the position ReadAllLineInd
    // takes.
    _LineIndex atPosition;
    ASSERT_EQ(db->ReadAllLineInd(db->ReadAllLineInd2(szTie2, line2) - 1, atPosition), 1);
    EXPECT_EQ(atPosition.nLineNo, 305);

    // Renumbering: a number in use is refused, and so is a number that is the
    // name of another line (line 200 named "777"), since a line without a
    // name of its own is named by its number.
    char sz200[] = "200", sz777[] = "777";
    ASSERT_EQ(db->RenameLine2(sz200, sz777), 1);
    ReportRecorder reports;
    EXPECT_EQ(db->RenameLine(100, 200), 0);
    EXPECT_EQ(db->RenameLine(100, 777), 0);
    EXPECT_FALSE(db->RLineInd(777, line));
    EXPECT_EQ(db->RenameLine(100, 0x100000064LL), 1);
    EXPECT_TRUE(db->RLineInd(0x100000064LL, line));
    EXPECT_EQ(db->RenameLine(200, 100), 1) << "a line with a name of its own keeps it";
    EXPECT_EQ(reports.codes, (std::vector<int>{ZQERR_BAD_ARGUMENT, ZQERR_BAD_ARGUMENT, ZQERR_NOT_FOUND}));
}

TEST_F(DataFileOps, HaltDeleteAndRefreshMarks) {
    EXPECT_FALSE(db->BeRefreshed());
    EXPECT_TRUE(db->HaltLine(200));
    char sz300[] = "300";
    EXPECT_TRUE(db->HaltLine2(sz300));
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "305"}));
    EXPECT_TRUE(db->IsFreshLine(200));
    EXPECT_FALSE(db->IsFreshLine(100));
    EXPECT_TRUE(db->BeRefreshed());
    EXPECT_TRUE(db->ResetRefreshedSign());
    EXPECT_FALSE(db->IsFreshLine(200));
    EXPECT_FALSE(db->BeRefreshed());

    EXPECT_EQ(db->ActivateLine(200), 1);
    EXPECT_TRUE(db->HaltGroup2(1));
    EXPECT_EQ(ActiveLineNames(), (Names{"305"}));
    EXPECT_TRUE(db->ActivateGroup2(1));
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "200", "305"}));

    EXPECT_TRUE(db->DeleteLine(200));
    int nLines = 0;
    db->GetNumberOfLines(nLines);
    EXPECT_EQ(nLines, 3);
    EXPECT_EQ(db->m_nLineCount, 3);
    EXPECT_EQ(db->DeleteAllLineOfFlight(1), 3);
    EXPECT_EQ(db->GetNumberOfLines(nLines), 0);
    _FlightIndex flights[1];
    EXPECT_EQ(db->GetActiveFlightList(flights, 1), 0) << "a flight without active lines is not active";
}

}  // namespace
