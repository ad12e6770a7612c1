// rdftool sample end to end: the file it writes is its generator's survey.
#ifdef RDFTOOL_PATH

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/zqbase.h"
#include "support/rdf_builder.h"
#include "support/tool_runner.h"
#include "support/tool_survey.h"
#include "tools/sample.h"

using nlohmann::json;

namespace {

using namespace rdftest;

TEST_F(RdfToolTest, SampleWritesTheSurveyOfItsGenerator) {
    const rdfsample::Options o = SmallSurvey();
    const std::string path = WriteSample(o);
    const std::string bytes = ReadFile(path);

    rdfsample::Generator gen(o);
    const std::string header = gen.Header();
    ASSERT_EQ(bytes.size(), header.size() + static_cast<std::size_t>(o.records) * rdfsample::RECORD_LENGTH);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_LE(header.size(), 10240u);

    // Equal lines with LF ends, the identification line first, INDEX END last.
    std::vector<std::string> lines = Split(header, '\n');
    lines.pop_back();
    for (const std::string& l : lines) EXPECT_EQ(l.size() + 1, std::size_t(rdfsample::HEADER_LINE_LENGTH)) << l;
    EXPECT_TRUE(
        std::regex_match(lines.front(), std::regex("KOVA \\S+ (\\d{4}-\\d\\d-\\d\\d) \\d\\d:\\d\\d:\\d\\d LEN60 *")))
        << lines.front();
    EXPECT_NE(lines.front().find(gen.date()), std::string::npos);
    EXPECT_EQ(lines.back().find("INDEX END"), 0u);
    for (const char* marker : {"'R'", "'E'", "SPARE"})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(marker) != std::string::npos; }),
                  1)
            << marker;

    // Every raw type of the type table is in use.
    std::set<std::string> types;
    for (const rdfsample::Row& r : rdfsample::DataRows()) types.insert(r.rawType);
    EXPECT_EQ(types, (std::set<std::string>{"CHAR", "ASCII", "BCD", "INT", "SLONG", "LONG", "FLOAT", "DOUBLE"}));

    // Records: markers at both ends, fiducials rising by one, o.lines lines.
    std::vector<rdfsample::Record> records = Records(o);
    int changes = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string rec = bytes.substr(header.size() + i * rdfsample::RECORD_LENGTH, rdfsample::RECORD_LENGTH);
        ASSERT_EQ(rec.front(), 'R');
        ASSERT_EQ(rec.back(), 'E');
        ASSERT_EQ(records[i].fiducial, gen.firstFiducial() + static_cast<int>(i));
        if (i && records[i].line != records[i - 1].line) ++changes;
    }
    EXPECT_EQ(changes, o.lines - 1);
}

TEST_F(RdfToolTest, SampleIsTheSameForTheSameSeed) {
    rdfsample::Options o = SmallSurvey();
    const std::string a = ReadFile(WriteSample(o, "a.rdf"));
    const std::string b = ReadFile(WriteSample(o, "b.rdf"));
    o.seed = 8;
    const std::string c = ReadFile(WriteSample(o, "c.rdf"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // A fingerprint (FNV-1a) of the bytes: a platform whose arithmetic gave
    // other bytes fails here. A deliberate change of the generator updates it.
    std::uint64_t h = 1469598103934665603ULL;
    for (char ch : a) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ULL;
    EXPECT_EQ(h, 0xddd45b6fe6810d4dULL);
}

}  // namespace

#endif  // RDFTOOL_PATH
