// The framework's line filters (host/datafile_filters.cpp) on a database
// built in code: numbers, ranges, groups, types, areas and names, filters out
// of use, and a refused filter that changes nothing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/datafile_state.h"
#include "host/merovan.h"
#include "support/ops_database.h"
#include "support/report_recorder.h"

using rdftest::DataFileOps;
using rdftest::Names;
using rdftest::ReportRecorder;

namespace {

// One set of filter texts and the lines that should stay active under it. A null text leaves that
// filter off. The label becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct FilterCase {
    const char* label;
    const char* line;
    const char* group;
    const char* type;
    const char* area;
    Names active;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in FilterCase's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

// Adds the parameter to the existing fixture through WithParamInterface. TestWithParam would bring
// in a second testing::Test base.
class LineFilterTest : public DataFileOps, public ::testing::WithParamInterface<FilterCase> {};

// Gives the filter call a writable copy of the text, keeping null as null. The pointer is into s,
// so s must outlive its use and stay unchanged meanwhile.
char* Text(std::string& s, const char* p) {
    if (!p) return nullptr;
    s = p;
    return &s[0];
}

TEST_P(LineFilterTest, HaltsTheLinesThatDoNotPass) {
    const FilterCase& c = GetParam();
    // One string per filter, since sharing one would overwrite the text an earlier pointer refers
    // to.
    std::string texts[4];
    ReportRecorder reports;
    const int nActive = db->SetLineFilter2(Text(texts[0], c.line), Text(texts[1], c.group), Text(texts[2], c.type),
                                           Text(texts[3], c.area));
    EXPECT_EQ(nActive, static_cast<int>(c.active.size()));
    EXPECT_EQ(ActiveLineNames(), c.active);
    // Letting no line pass is a valid result, not an error: it returns 0 and reports nothing.
    EXPECT_EQ(reports.Count(), 0u);
    _FlightIndex flights[1];
    // With no active line there is no active flight either.
    EXPECT_EQ(db->GetActiveFlightList(flights, 1), c.active.empty() ? 0 : 1);
}

// Filters combine by "and": group 2 holds 300 and 305, and area north narrows that to 305. Within
// one text the items combine by "or": 100-250 takes 100 and 200, then 305 is added. A reversed
// range such as 301-299 still covers 300.
INSTANTIATE_TEST_SUITE_P(
    Filters, LineFilterTest,
    ::testing::Values(FilterCase{"all_off", nullptr, nullptr, nullptr, nullptr, {"100", "200", "300", "305"}},
                      FilterCase{"one_number", "200", nullptr, nullptr, nullptr, {"200"}},
                      FilterCase{
                          "range_and_number", " 100-250 , 305", nullptr, nullptr, nullptr, {"100", "200", "305"}},
                      FilterCase{"range_either_way", "301-299", nullptr, nullptr, nullptr, {"300"}},
                      FilterCase{"group", nullptr, "2", nullptr, nullptr, {"300", "305"}},
                      FilterCase{"type_ignoring_case", nullptr, nullptr, "survey", nullptr, {"100", "200"}},
                      FilterCase{"area_and_group", nullptr, "2", nullptr, "north", {"305"}},
                      FilterCase{"blank_is_off", " , ", nullptr, nullptr, nullptr, {"100", "200", "300", "305"}},
                      FilterCase{"nothing_passes", "1-99", nullptr, nullptr, nullptr, {}}),
    [](const ::testing::TestParamInfo<FilterCase>& c) { return std::string(c.param.label); });

TEST_F(DataFileOps, FilterByLineNameAndAfresh) {
    char sz300[] = "300", szName[] = "TIE-A";
    ASSERT_EQ(db->RenameLine2(sz300, szName), 1);
    char szFilter[] = "tie-a,100";
    // The renamed line is matched by its new name, ignoring case, next to a plain number in the
    // same text. ActiveLineNames still lists it as 300.
    EXPECT_EQ(db->SetLineFilter2(szFilter, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "300"}));
    // A line halted by hand is decided afresh by the next filter.
    EXPECT_TRUE(db->HaltLine(100));
    EXPECT_EQ(db->SetLineFilter2(nullptr, nullptr, nullptr, nullptr), 4);
    EXPECT_TRUE(db->UseLineFilter(true));
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "200", "300", "305"}));
}

TEST_F(DataFileOps, FiltersOutOfUseActivateEveryLine) {
    char szGroup[] = "1";
    EXPECT_EQ(db->SetLineFilter2(nullptr, szGroup, nullptr, nullptr), 2);
    // Taking the filters out of use keeps their texts: switching them on again brings back group
    // 1's lines without setting the filter anew.
    EXPECT_TRUE(db->UseLineFilter(false));
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "200", "300", "305"}));
    EXPECT_TRUE(db->UseLineFilter(true));
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "200"}));
}

TEST_F(DataFileOps, GroupFilterOfTextIsRefusedAndChangesNothing) {
    char szLine[] = "100", szGroup[] = "1,two";
    ASSERT_EQ(db->SetLineFilter2(szLine, nullptr, nullptr, nullptr), 1);
    ReportRecorder reports;
    // The valid "1" does not save the list, as "two" is no number. The result is -1, distinct from
    // the 0 of a filter that passes nothing.
    EXPECT_EQ(db->SetLineFilter2(nullptr, szGroup, nullptr, nullptr), -1);
    EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_BAD_ARGUMENT});
    // An accepted call would have cleared the line filter, its argument being null. The old text
    // "100" is still there, so the refusal came before anything was stored.
    EXPECT_STREQ(GetLineFilterText(*db, 0), "100");
    EXPECT_EQ(GetLineFilterText(*db, 1), nullptr);
    EXPECT_EQ(ActiveLineNames(), (Names{"100"}));
}

}  // namespace
