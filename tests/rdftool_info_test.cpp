// rdftool info end to end: text and JSON held against what the files were
// built with, statistics and quality checks.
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

struct FieldExpectation {
    const char* name;
    const char* storage;
    double scale;
    int conversion;
    int valuesPerRange;
    const char* byteOrder;
};

TEST_F(RdfToolTest, InfoJsonGivesWhatTheFileWasBuiltWith) {
    const rdfsample::Options o = SmallSurvey();
    const std::string path = WriteSample(o);
    WriteFile(path, ReadFile(path) + std::string(17, 'x'));  // a partial record at the end
    rdfsample::Generator gen(o);

    Result r = Run({"info", path, "-f", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);

    EXPECT_EQ(doc["file"], path);
    EXPECT_EQ(doc["format"], "KOVA");
    EXPECT_EQ(doc["survey_date"], gen.date());
    EXPECT_EQ(doc["header_length"], gen.Header().size());
    EXPECT_EQ(doc["record_length"], rdfsample::RECORD_LENGTH);
    EXPECT_EQ(doc["records"], o.records);
    EXPECT_EQ(doc["leftover_bytes"], 17);
    EXPECT_EQ(doc["file_size"],
              gen.Header().size() + static_cast<std::size_t>(o.records * rdfsample::RECORD_LENGTH) + 17);

    const FieldExpectation fields[] = {
        {"TIME", "double", kTimeFactor, 3, 1, "Big-Endian"},
        {"NAV LAT", "double", 1.0, 2, 1, "Little-Endian"},
        {"NAV LON", "double", kTenThousandth, 2, 1, "Little-Endian"},
        {"MAG", "double", kPt, 0, 1, "Little-Endian"},
        {"ALT", "double", kTenth, 0, 1, "Little-Endian"},
        {"BARO", "float", 1.0, 0, 1, "Little-Endian"},
        {"TC", "uint32", 1.0, 0, 1, "Little-Endian"},
        {"HDG", "double", 1.0, 0, 1, "Big-Endian"},
        {"EM", "char", 1.0, 0, rdfsample::EM_CHANNELS, "Big-Endian"},
    };
    ASSERT_EQ(doc["fields"].size(), std::size(fields));
    std::set<std::string> rawTypes;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const FieldExpectation& e = fields[i];
        const json& f = doc["fields"][i];
        SCOPED_TRACE(e.name);
        const rdfsample::Row* row = nullptr;
        for (const rdfsample::Row& rr : rdfsample::DataRows())
            if (std::string(rr.name) == e.name) row = &rr;
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(f["name"], e.name);
        EXPECT_EQ(f["raw_type"], row->rawType);
        EXPECT_EQ(f["byte_order"], e.byteOrder);
        EXPECT_EQ(f["storage"], e.storage);
        EXPECT_EQ(f["ranges"], json::array({json::array({row->start, row->end})}));
        EXPECT_EQ(f["values_per_range"], e.valuesPerRange);
        EXPECT_EQ(f["values_per_scan"], e.valuesPerRange);
        EXPECT_EQ(f["scale"].get<double>(), e.scale);
        EXPECT_EQ(f["conversion"], e.conversion);
        rawTypes.insert(f["raw_type"].get<std::string>());
    }
    // LINE and FIDUCIAL are no fields; the others still show all raw types.
    EXPECT_EQ(rawTypes.size(), 8u);

    ASSERT_EQ(doc["flights"].size(), 1u);
    const json& flight = doc["flights"][0];
    EXPECT_EQ(flight["flight"], 1);
    EXPECT_EQ(flight["date"], std::stoi(gen.date().substr(0, 4) + gen.date().substr(5, 2) + gen.date().substr(8, 2)));
    EXPECT_EQ(flight["first_fiducial"], gen.firstFiducial());
    EXPECT_EQ(flight["last_fiducial"], gen.firstFiducial() + o.records - 1);

    ASSERT_EQ(doc["lines"].size(), std::size_t(o.lines));
    for (int i = 0; i < o.lines; ++i) {
        const json& l = doc["lines"][static_cast<std::size_t>(i)];
        const long long first = gen.LineStart(i);
        const long long next = i + 1 < o.lines ? gen.LineStart(i + 1) : o.records;
        EXPECT_EQ(l["line"], gen.LineNumber(i));
        EXPECT_EQ(l["flight"], 1);
        EXPECT_EQ(l["first_fiducial"], gen.firstFiducial() + first);
        EXPECT_EQ(l["last_fiducial"], gen.firstFiducial() + next - 1);
        EXPECT_EQ(l["first_scan"], first);
        EXPECT_EQ(l["last_scan"], next - 1);
        EXPECT_EQ(l["scans"], next - first);
        EXPECT_EQ(l["records"], next - first);
    }
}

TEST_F(RdfToolTest, InfoTextShowsTheSameFigures) {
    const rdfsample::Options o = SmallSurvey();
    const std::string path = WriteSample(o);
    rdfsample::Generator gen(o);
    Result r = Run({"info", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A field row ends with its unit once the driver knows it; a line row
    // with its gap scans.
    const std::string expected[] = {
        "survey date +" + gen.date() + "\n",
        "header length +" + std::to_string(gen.Header().size()) + " bytes\n",
        "record length +60 bytes\n",
        "records +9000 whole, 0 leftover bytes\n",
        "TIME +BCD +Big-Endian +double +10-13 +1 +0\\.01 +hms( +\\S+)?\n",
        "NAV LON +SLONG +Little-Endian +double +22-25 +1 +1e-04 +deg-min( +\\S+)?\n",
        "MAG +SLONG +Little-Endian +double +26-29 +1 +0\\.001 +none( +\\S+)?\n",
        "TC +LONG +Little-Endian +uint32 +36-39 +1 +1 +none( +\\S+)?\n",
        "EM +CHAR +Big-Endian +char +46-53 +8 +1 +none( +\\S+)?\n",
        " 1 +\\d{8} +" + std::to_string(gen.firstFiducial()) + " +" + std::to_string(gen.firstFiducial() + 8999) + "\n",
        std::to_string(gen.LineNumber(3)) + " +1 +" + std::to_string(gen.firstFiducial() + 6750) + " +" +
            std::to_string(gen.firstFiducial() + 8999) + " +2250 +2250 +0\n",
    };
    for (const std::string& e : expected) EXPECT_TRUE(std::regex_search(r.out, std::regex(e))) << e << "\n" << r.out;
}

// A line with what a survey's QC looks for: its first time invalid, a
// crossing of midnight, a pause of three fiducials, a time jump with steady
// fiducials, a missing and an impossible position, a channel stuck for 240
// scans, and values at the top of the double range.
TEST_F(RdfToolTest, InfoFlagsGapsJumpsDropoutsAndStuckChannels) {
    RdfBuilder b;
    b.recordLength = 44;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("TIME", "BCD", 9, 12);
    b.Add("NAV LAT", "DOUBLE", 13, 20).Add("NAV LON", "DOUBLE", 21, 28).Add("MAG", "SLONG", 29, 32);
    b.Add("BIG", "DOUBLE", 33, 40).Add("PAD", "SLONG", 41, 44);
    std::vector<std::string> records;
    for (int i = 0; i < 300; ++i) {
        const int fid = 100 + i + (i >= 50 ? 3 : 0);  // fiducials 150 to 152 skipped
        // 23:59:50.0 at fiducial 100, 0.1 s a fiducial, 5 s more from the 251st record.
        long long centis = 8639000 + (fid - 100) * 10 + (i >= 250 ? 500 : 0);
        centis %= 8640000;
        const unsigned long long digits =
            i == 0 ? 99999999ULL
                   : static_cast<unsigned long long>(centis / 360000 * 1000000 + centis / 6000 % 60 * 10000 +
                                                     centis % 6000);
        rdftest::Record r(44);
        r.Le<int32_t>(1, 5).Le<int32_t>(5, fid).Bcd(9, 4, digits);
        r.Le<double>(13, i == 10 ? std::nan("") : i == 20 ? 9500.0 : 4530.0 + i * 0.001).Le<double>(21, 9800.0 - i);
        r.Le<int32_t>(29, i < 60 ? 50000 + i : 12345).Le<double>(33, 1.7976931348623157e308);
        records.push_back(r.bytes);
    }
    const std::string path = Path("qc.rdf");
    WriteFile(path, b.File(records));
    Result r = Run({"info", path, "--stats", "--gaps", "-f", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    // Laid out as the JSON library lays out the whole document.
    EXPECT_EQ(r.out, nlohmann::ordered_json::parse(r.out).dump(2) + "\n");
    const nlohmann::json& line = doc["lines"][0];
    EXPECT_EQ(line["sample_interval"], 0.1);
    EXPECT_EQ(line["sample_interval_min"], 0.1);
    EXPECT_EQ(line["sample_interval_max"], 5.1);
    EXPECT_NEAR(line["first_time"].get<double>(), 23 + 59 / 60.0 + 50.1 / 3600, 1e-12);
    const nlohmann::json& qc = line["qc"];
    EXPECT_EQ(qc["position_no_value"], 1);
    EXPECT_EQ(qc["position_out_of_range"], 1);
    EXPECT_EQ(qc["time_jumps"], 1);
    EXPECT_EQ(qc["time_jump_fiducials"], nlohmann::json::array({353}));
    ASSERT_EQ(qc["stuck"].size(), 1u) << qc["stuck"];
    EXPECT_EQ(qc["stuck"][0]["field"], "MAG");
    EXPECT_EQ(qc["stuck"][0]["first_fiducial"], 163);
    EXPECT_EQ(qc["stuck"][0]["scans"], 240);
    EXPECT_EQ(qc["stuck"][0]["value"], 12345);
    ASSERT_EQ(doc["gap_list"].size(), 1u);
    EXPECT_EQ(
        doc["gap_list"][0],
        (nlohmann::json{{"line", 5}, {"first_fiducial", 150}, {"last_fiducial", 152}, {"scans", 3}, {"seconds", 0.4}}));
    for (const nlohmann::json& f : doc["fields"])
        if (f["name"] == "BIG") {
            EXPECT_EQ(f["stats"]["mean"], 1.7976931348623157e308);
        }

    Result text = Run({"info", path, "--stats", "--gaps"});
    ASSERT_EQ(text.status, 0);
    for (const char* want : {"Quality checks", "MAG 12345 from fiducial 163 for 240 scans", "1 (at fiducial 353)",
                             "Gaps: 1", "     5        150       152      3      0.4"})
        EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;
}

// info --stats in JSON of a file made in the test.
class InfoStatsTest : public RdfToolTest {
protected:
    // The document of a file of `records` laid out by `b`, parsed; an
    // empty one, and the test failed, when rdftool refuses the file.
    nlohmann::json StatsOf(const std::string& name, const RdfBuilder& b, const std::vector<std::string>& records) {
        const std::string path = Path(name);
        WriteFile(path, b.File(records));
        const Result r = Run({"info", path, "--stats", "-f", "json"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
    }
};

// The statistics read the scans of many short lines at once: each line's
// times, positions and runs must still be its own, on either side of a
// stretch's end and across it (the 586th line holds scans 4095 to 4101).
TEST_F(InfoStatsTest, InfoStatsOfManyShortLinesAreEachLinesOwn) {
    RdfBuilder b;
    b.recordLength = 32;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("TIME", "BCD", 9, 12);
    b.Add("NAV LAT", "DOUBLE", 13, 20).Add("NAV LON", "DOUBLE", 21, 28).Add("MAG", "SLONG", 29, 32);
    constexpr int kLines = 700, kPerLine = 7;
    auto centisOf = [](int i) { return 3600000LL + i * 10LL; };  // 01:00:00.00, 0.1 s a record
    std::vector<std::string> records;
    for (int i = 0; i < kLines * kPerLine; ++i) {
        const long long c = centisOf(i);
        rdftest::Record r(32);
        r.Le<int32_t>(1, i / kPerLine + 1).Le<int32_t>(5, 1000 + i);
        r.Bcd(9, 4, static_cast<unsigned long long>(c / 360000 * 1000000 + c / 6000 % 60 * 10000 + c % 6000));
        // No position at record 23 (line 4), one beyond the globe at 4100
        // (line 586), past the first stretch.
        r.Le<double>(13, i == 23 ? std::nan("") : i == 4100 ? 9500.0 : 4530.0).Le<double>(21, 9800.0);
        // One value everywhere but once in the first line: runs carried
        // from line to line would make a stuck channel.
        r.Le<int32_t>(29, i == 0 ? 8 : 7);
        records.push_back(r.bytes);
    }
    nlohmann::json doc = StatsOf("short-lines.rdf", b, records);
    ASSERT_EQ(doc["lines"].size(), static_cast<std::size_t>(kLines));
    for (int l = 0; l < kLines; ++l) {
        const nlohmann::json& line = doc["lines"][static_cast<std::size_t>(l)];
        SCOPED_TRACE("line " + std::to_string(l + 1));
        EXPECT_NEAR(line["first_time"].get<double>(), static_cast<double>(centisOf(l * kPerLine)) / 360000, 1e-9);
        EXPECT_NEAR(line["last_time"].get<double>(), static_cast<double>(centisOf(l * kPerLine + 6)) / 360000, 1e-9);
        EXPECT_EQ(line["sample_interval"], 0.1);
        const nlohmann::json& qc = line["qc"];
        EXPECT_EQ(qc["position_no_value"], l == 3 ? 1 : 0);
        EXPECT_EQ(qc["position_out_of_range"], l == 585 ? 1 : 0);
        EXPECT_EQ(qc["time_jumps"], 0);
        EXPECT_TRUE(qc["stuck"].empty()) << qc["stuck"];
    }
    for (const nlohmann::json& f : doc["fields"])
        if (f["name"] == "MAG") {
            EXPECT_EQ(f["stats"]["min"], 7);
            EXPECT_EQ(f["stats"]["max"], 8);
            EXPECT_EQ(f["stats"]["values"], kLines * kPerLine);
        }
}

// Scans of many values are read in shorter stretches, so that the
// statistics of a wide survey take a bounded window: a run of one value
// across the stretches of a line is still one run, and the next line's
// runs start afresh.
TEST_F(InfoStatsTest, InfoStatsOfWideScansKeepRunsAcrossStretches) {
    constexpr int kChannels = 8192, kPerLine = 600, kLength = 12 + kChannels;
    RdfBuilder b;
    b.recordLength = kLength;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("MAG", "SLONG", 9, 12);
    b.Add("W", "CHAR", 13, kLength);
    std::vector<std::string> records;
    for (int i = 0; i < 2 * kPerLine; ++i) {
        rdftest::Record r(kLength);
        const int scan = i % kPerLine;
        // Line 1 holds MAG at 5 from its scan 100 to 549, across stretches
        // of a few hundred scans; elsewhere MAG and every channel change.
        const bool held = i < kPerLine && scan >= 100 && scan < 550;
        r.Le<int32_t>(1, i / kPerLine + 1).Le<int32_t>(5, 1000 + i).Le<int32_t>(9, held ? 5 : 10 + i % 2);
        for (int v = 0; v < kChannels; ++v) r.bytes[static_cast<std::size_t>(12 + v)] = static_cast<char>((i + v) % 3);
        records.push_back(r.bytes);
    }
    nlohmann::json doc = StatsOf("wide-scans.rdf", b, records);
    ASSERT_EQ(doc["lines"].size(), 2u);
    const nlohmann::json& stuck = doc["lines"][0]["qc"]["stuck"];
    ASSERT_EQ(stuck.size(), 1u) << stuck;
    EXPECT_EQ(stuck[0]["field"], "MAG");
    EXPECT_EQ(stuck[0]["first_fiducial"], 1100);
    EXPECT_EQ(stuck[0]["scans"], 450);
    EXPECT_EQ(stuck[0]["value"], 5);
    EXPECT_TRUE(doc["lines"][1]["qc"]["stuck"].empty()) << doc["lines"][1]["qc"]["stuck"];
    for (const nlohmann::json& f : doc["fields"])
        if (f["name"] == "MAG") {
            EXPECT_EQ(f["stats"]["values"], 2 * kPerLine);
        }
}

// The JSON of info is written a line at a time, its rows made as text: it
// must read as one document laid out by the JSON library, whether a line
// was flagged, clean, without a sample interval, or without times at all.
TEST_F(RdfToolTest, InfoJsonIsLaidOutAsOneDocument) {
    RdfBuilder b;
    b.recordLength = 28;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("TIME", "BCD", 9, 12);
    b.Add("NAV LAT", "DOUBLE", 13, 20).Add("NAV LON", "DOUBLE", 21, 28);
    std::vector<std::string> records;
    for (int i = 0; i < 40; ++i) {
        // Line 1 clean, line 2 with a position beyond the globe and a jump
        // of time, line 3 of a single record, line 4 clean again.
        const int line = i < 15 ? 1 : i < 30 ? 2 : i < 31 ? 3 : 4;
        const long long centis = 3600000 + i * 10 + (i >= 20 && line == 2 ? 700 : 0);
        rdftest::Record r(28);
        r.Le<int32_t>(1, line).Le<int32_t>(5, 1000 + i);
        r.Bcd(9, 4,
              static_cast<unsigned long long>(centis / 360000 * 1000000 + centis / 6000 % 60 * 10000 + centis % 6000));
        r.Le<double>(13, i == 22 ? 9500.0 : 4530.0 + i * 0.001).Le<double>(21, 9800.0 - i * 0.37);
        records.push_back(r.bytes);
    }
    const std::string path = Path("layout.rdf");
    WriteFile(path, b.File(records));
    RdfBuilder plain;
    plain.recordLength = 8;
    plain.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    std::vector<std::string> plainRecords;
    for (int i = 0; i < 6; ++i)
        plainRecords.push_back(rdftest::Record(8).Le<int32_t>(1, i / 2 - 1).Le<int32_t>(5, i).bytes);
    const std::string untimed = Path("untimed.rdf");
    WriteFile(untimed, plain.File(plainRecords));
    for (const std::string& file : {path, untimed})
        for (const std::vector<std::string>& extra :
             std::vector<std::vector<std::string>>{{}, {"--stats"}, {"--gaps"}, {"--stats", "--gaps"}}) {
            std::vector<std::string> args = {"info", file, "-f", "json"};
            args.insert(args.end(), extra.begin(), extra.end());
            Result r = Run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(r.out);
            EXPECT_EQ(r.out, doc.dump(2) + "\n") << file << " " << extra.size();
            ASSERT_EQ(doc["lines"].size(), file == path ? 4u : 3u);
        }
}

// The table of lines is written a row at a time, the recorded numbers read
// a chunk of lines at a time: a repeat on either side of a chunk's edge, and
// the widths of a column set by a row written long after the first.
TEST_F(RdfToolTest, LineTableOfManyLinesKeepsEachLinesRecordedNumber) {
    RdfBuilder b;
    b.recordLength = 8;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    constexpr int kLines = 9000;
    std::vector<std::string> records;
    for (int i = 0; i < kLines; ++i)
        records.push_back(rdftest::Record(8).Le<int32_t>(1, i + 1).Le<int32_t>(5, i).bytes);
    // Repeats of lines 7 and 4096, the first line past a chunk and the last.
    for (int line : {7, 4096})
        records.push_back(rdftest::Record(8).Le<int32_t>(1, line).Le<int32_t>(5, kLines + line).bytes);
    const std::string path = Path("many.rdf");
    WriteFile(path, b.File(records));

    const Result r = Run({"info", path, "-f", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc["lines"].size(), static_cast<std::size_t>(kLines + 2));
    std::vector<std::pair<long long, long long>> renumbered;  // (line, recorded)
    for (std::size_t i = 0; i < doc["lines"].size(); ++i) {
        const json& l = doc["lines"][i];
        if (l["line"] != l["recorded_line"])
            renumbered.emplace_back(l["line"].get<long long>(), l["recorded_line"].get<long long>());
        else
            EXPECT_EQ(l["line"], static_cast<long long>(i + 1)) << i;
    }
    ASSERT_EQ(renumbered.size(), 2u) << r.out.substr(0, 2000);
    EXPECT_EQ(renumbered[0].second, 7);
    EXPECT_EQ(renumbered[1].second, 4096);
    EXPECT_GT(renumbered[0].first, kLines);

    const Result text = Run({"info", path});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::string renamed = std::to_string(renumbered[1].first) + " (recorded 4096)";
    const std::string::size_type at = text.out.find(renamed);
    ASSERT_NE(at, std::string::npos) << text.out.substr(text.out.size() - 500);
    // The LINE column is as wide as its widest cell, in the first row too.
    const std::string first = "\n  " + std::string(renamed.size() - 1, ' ') + "1       1";
    EXPECT_NE(text.out.find(first), std::string::npos) << text.out.substr(0, 1500);
}

}  // namespace

#endif  // RDFTOOL_PATH
