// rdftool end to end: the binary run on files written by its own sample
// command and by the test builder, its output held against what the files
// were built with.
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
#include "tools/sample.h"

using nlohmann::json;
using rdftest::RdfBuilder;

namespace {

using rdftest::DirEntries;
using rdftest::Exists;
using rdftest::ReadFile;
using rdftest::Result;
using rdftest::WriteFile;

class RdfToolTest : public rdftest::ToolTest {};

rdfsample::Options SmallSurvey() {
    rdfsample::Options o;
    o.records = 9000;  // more than two read chunks of 4096 scans
    o.lines = 4;
    o.seed = 7;
    return o;
}

std::vector<rdfsample::Record> Records(const rdfsample::Options& o) {
    rdfsample::Generator gen(o);
    std::vector<rdfsample::Record> records;
    rdfsample::Record r;
    while (gen.Next(r)) records.push_back(r);
    return records;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    if (!text.empty() && text.back() == sep) parts.push_back("");
    return parts;
}

std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) rows.push_back(Split(line, ','));
    return rows;
}

double Number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// ---- the values a database of the sample holds, from the records ----

double Hours(std::uint32_t d) {
    return d / 1000000 + (d / 10000 % 100) / 60.0 + (d / 100 % 100 + (d % 100) / 100.0) / 3600.0;
}
double LatDegrees(double dm) {
    double deg = std::floor(dm / 100);
    return deg + (dm - 100 * deg) / 60;
}
double LonDegrees(std::int32_t dm4) { return dm4 / 1000000 + (dm4 % 1000000) / 1e4 / 60; }

// The factors as written: the tool gives the recorded decimals.
constexpr double kPt = 0.001;
constexpr double kTimeFactor = 0.01;
constexpr double kTenth = 0.1;
constexpr double kTenThousandth = 0.0001;

// ---- sample ----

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

// ---- identify ----

TEST_F(RdfToolTest, IdentifyTellsEachFileAndExitsByTheWorst) {
    const std::string rdf = WriteSample(SmallSurvey());
    const std::string text = Path("notes.txt");
    WriteFile(text, "KOV not a survey\n");
    const std::string missing = Path("missing.rdf");

    struct Case {
        std::vector<std::string> files;
        std::string out;
        int status;
    } cases[] = {
        {{rdf}, rdf + ": RDF\n", 0},
        {{rdf, text}, rdf + ": RDF\n" + text + ": not RDF\n", 1},
        {{text}, text + ": not RDF\n", 1},
        {{missing}, missing + ": RDF (no such file; judged by its name)\n", 1},
        {{Path("missing.txt")}, Path("missing.txt") + ": not RDF (no such file)\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"identify"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        Result r = Run(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status) << c.out;
        EXPECT_EQ(r.err, "");
    }
}

// ---- info ----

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

// ---- export ----

// Long lines, and lines of three records and of one that the export reads
// many at a time, on one thread and on several.
TEST_F(RdfToolTest, ExportCsvHoldsTheRecordedValues) {
    for (const int lines : {4, 3000, 9000})
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::to_string(lines) + " lines, " + threads + " threads");
            rdfsample::Options o = SmallSurvey();
            o.lines = lines;
            const std::string path = WriteSample(o);
            const std::vector<rdfsample::Record> records = Records(o);

            Result r = Run({"export", path, "--threads", threads});
            ASSERT_EQ(r.status, 0) << r.err;
            const auto rows = CsvRows(r.out);
            ASSERT_EQ(rows.size(), records.size() + 1);
            std::vector<std::string> header{"LINE", "FIDUCIAL", "TIME", "NAV LAT", "NAV LON",
                                            "MAG",  "ALT",      "BARO", "TC",      "HDG"};
            for (int k = 0; k < rdfsample::EM_CHANNELS; ++k) header.push_back("EM[" + std::to_string(k) + "]");
            header.push_back("DATETIME");
            EXPECT_EQ(rows[0], header);
            const std::string date = rdfsample::Generator(o).date();

            for (std::size_t i = 0; i < records.size(); ++i) {
                const rdfsample::Record& rec = records[i];
                const std::vector<std::string>& row = rows[i + 1];
                SCOPED_TRACE("record " + std::to_string(i));
                ASSERT_EQ(row.size(), header.size());
                EXPECT_EQ(row[0], std::to_string(rec.line));
                EXPECT_EQ(row[1], std::to_string(rec.fiducial));
                // Conversions through hours and degrees: the recorded decimals, up
                // to the rounding of the conversion's own steps.
                EXPECT_NEAR(Number(row[2]), Hours(rec.timeDigits), 1e-12);
                EXPECT_NEAR(Number(row[3]), LatDegrees(rec.latDm), 1e-9);
                EXPECT_NEAR(Number(row[4]), LonDegrees(rec.lonDm4), 1e-12);
                // Scaled and plain values: the double nearest the recorded decimal,
                // exactly, after the text round trip.
                EXPECT_EQ(Number(row[5]), rec.magPt / 1000.0);
                EXPECT_EQ(Number(row[6]), rec.altDm / 10.0);
                EXPECT_EQ(Number(row[7]), static_cast<double>(rec.baro));
                EXPECT_EQ(Number(row[8]), static_cast<double>(rec.tc));
                EXPECT_EQ(Number(row[9]), std::strtod(rec.hdg, nullptr));
                for (int k = 0; k < rdfsample::EM_CHANNELS; ++k)
                    EXPECT_EQ(row[static_cast<std::size_t>(10 + k)], std::to_string(rec.em[k]));
                // The survey date and the recorded hhmmsscc as a UTC instant.
                char instant[40];
                std::snprintf(instant, sizeof instant, "%sT%02u:%02u:%02u.%02u0Z", date.c_str(),
                              rec.timeDigits / 1000000, rec.timeDigits / 10000 % 100, rec.timeDigits / 100 % 100,
                              rec.timeDigits % 100);
                EXPECT_EQ(row.back(), instant);
                if (HasFailure()) break;
            }
            if (HasFailure()) return;
        }
}

TEST_F(RdfToolTest, ExportJsonGivesTheCsvValues) {
    const std::string path = WriteSample(SmallSurvey());
    Result csv = Run({"export", path, "--line", "1020"});
    Result js = Run({"export", path, "--line", "1020", "-f", "json"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    ASSERT_EQ(js.status, 0) << js.err;
    const auto rows = CsvRows(csv.out);
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(js.out);
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size() + 1, rows.size());
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const auto& obj = doc[i];
        const std::vector<std::string>& row = rows[i + 1];
        std::vector<std::string> keys;
        for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
        ASSERT_EQ(keys, (std::vector<std::string>{"LINE", "FIDUCIAL", "TIME", "NAV LAT", "NAV LON", "MAG", "ALT",
                                                  "BARO", "TC", "HDG", "EM", "DATETIME"}));
        std::size_t col = 0;
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            if (it.value().is_string()) {
                ASSERT_EQ(it.value().get<std::string>(), row[col++]);
            } else if (it.value().is_array()) {
                ASSERT_EQ(it.value().size(), std::size_t(rdfsample::EM_CHANNELS));
                for (const auto& v : it.value()) ASSERT_EQ(v.get<double>(), Number(row[col++]));
            } else {
                ASSERT_EQ(it.value().get<double>(), Number(row[col++])) << it.key();
            }
        }
        ASSERT_EQ(col, row.size());
    }
}

TEST_F(RdfToolTest, ExportSelectsLinesAndFields) {
    const rdfsample::Options o = SmallSurvey();
    const std::string path = WriteSample(o);
    rdfsample::Generator gen(o);
    const std::vector<rdfsample::Record> records = Records(o);

    // Lines in file order whatever the order asked; fields in the order
    // asked, names matched ignoring case.
    Result r = Run({"export", path, "--line", std::to_string(gen.LineNumber(3)), "--line",
                    std::to_string(gen.LineNumber(1)), "--fields", "em,Mag"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = CsvRows(r.out);
    std::vector<std::string> header{"LINE", "FIDUCIAL"};
    for (int k = 0; k < rdfsample::EM_CHANNELS; ++k) header.push_back("EM[" + std::to_string(k) + "]");
    header.push_back("MAG");
    header.push_back("DATETIME");
    EXPECT_EQ(rows[0], header);

    std::vector<std::size_t> expected;
    for (int line : {1, 3}) {
        const long long next = line + 1 < o.lines ? gen.LineStart(line + 1) : o.records;
        for (long long i = gen.LineStart(line); i < next; ++i) expected.push_back(static_cast<std::size_t>(i));
    }
    ASSERT_EQ(rows.size(), expected.size() + 1);
    for (std::size_t n = 0; n < expected.size(); ++n) {
        const rdfsample::Record& rec = records[expected[n]];
        const std::vector<std::string>& row = rows[n + 1];
        ASSERT_EQ(row[0], std::to_string(rec.line));
        ASSERT_EQ(row[1], std::to_string(rec.fiducial));
        for (int k = 0; k < rdfsample::EM_CHANNELS; ++k)
            ASSERT_EQ(row[static_cast<std::size_t>(2 + k)], std::to_string(rec.em[k]));
        ASSERT_EQ(Number(row[2 + rdfsample::EM_CHANNELS]), rec.magPt / 1000.0);
    }
}

TEST_F(RdfToolTest, ArgumentErrorsExitWithTheirStatus) {
    const std::string path = WriteSample(SmallSurvey());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // part of stderr
    } cases[] = {
        {{"export", path, "--fields", "MAG,NOPE"}, 1, "rdftool: " + path + ": no field named 'NOPE' (fields: TIME, "},
        {{"export", path, "--line", "999"}, 1, "rdftool: " + path + ": no line 999 (lines: 1010, 1020, 1030, 1040)"},
        {{"export", path, "-f", "xml"}, 2, "rdftool: "},
        {{"info", path, "-f", "csv"}, 2, "rdftool: "},
        {{"info"}, 2, "FILE is required"},
        {{"export", path, "--line", "ten"}, 2, "rdftool: "},
        {{"sample", Path("x.rdf"), "--records", "0"}, 2, "--records must be between 1 and"},
        {{"sample", Path("x.rdf"), "--records", "3", "--lines", "4"}, 2, "--lines must be between 1 and"},
        {{"--alias", "MAG", "info", path}, 2, "RAW=NAME"},
        {{"--alias", "=MAG", "info", path}, 2, "RAW=NAME"},
        {{}, 2, "rdftool: "},
        {{"frobnicate"}, 2, "rdftool: there is no command 'frobnicate'\n"},
        {{"inf", path}, 2, "rdftool: there is no command 'inf'; did you mean 'info'?"},
        {{"-q", "exprot", path}, 2, "there is no command 'exprot'; did you mean 'export'?"},
        {{"export", path, "--fid", "5:1"}, 2, "5:1 is empty"},
        {{"export", path, "--fields", "MAG, mag"}, 1, "--fields names mag twice"},
        {{"export", path, "--fields", "NAV_LAT,NAV LAT"}, 1, "--fields names NAV LAT twice"},
        {{"export", path, "--fields", "EM[1],EM[1]"}, 1, "--fields names EM[1] twice"},
        {{"--alias", "NOPE=MAG2", "export", path}, 1, "--alias NOPE=MAG2: the index table has no row named 'NOPE'"},
        {{"export", path, "-o", Path("") + "/"}, 1, "is a directory"},
        {{"export", path, "-o", Path("sub.csv/")}, 1, "is a directory"},
    };
    for (const Case& c : cases) {
        Result r = Run(c.args);
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        EXPECT_EQ(r.status, c.status) << label << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << label << r.err;
        EXPECT_EQ(r.out, "") << label;
    }
    EXPECT_FALSE(Exists(Path("x.rdf")));
}

// What GDAL users type: formats in any case, '-o -' for stdout, blanks
// after the commas of --fields, the names the strict formats write, info's
// -json and -so; an alias of an existing row renames it.
TEST_F(RdfToolTest, CommandLineTakesWhatGdalUsersType) {
    const std::string path = WriteSample(SmallSurvey());
    const Result plain = Run({"export", path, "--fields", "MAG,ALT,NAV LAT", "-f", "csv"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", path, "--fields", "MAG, ALT , NAV_LAT", "-f", "CSV"},
             {"export", path, "--fields", "mag,alt,nav_lat", "-o", "-"},
             {"export", path, "--fields", "MAG", "--fields", " ALT,Nav Lat", "-f", "Csv", "-o", "-"}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out) << args[3];
    }
    const Result nc = Run({"export", path, "-f", "netCDF", "-o", Path("any_case.nc")});
    EXPECT_EQ(nc.status, 0) << nc.err;
    const Result json = Run({"info", path, "-f", "json"});
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", path, "-json"}, {"info", "-so", path, "-json"}, {"info", path, "-f", "JSON"}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, json.out);
    }
    EXPECT_EQ(Run({"info", path, "-so"}).out, Run({"info", path}).out);
    const Result alias = Run({"--alias", "mag=MAGNETIC", "export", path, "--fields", "MAGNETIC", "--fid", ":0"});
    EXPECT_EQ(alias.status, 0) << alias.err;
}

TEST_F(RdfToolTest, HelpAndVersion) {
    Result v = Run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("rdftool ") + RDFDRV_VERSION + "\n");
    Result h = Run({"--help"});
    EXPECT_EQ(h.status, 0);
    for (const char* sub : {"identify", "info", "export", "sample", "--alias"})
        EXPECT_NE(h.out.find(sub), std::string::npos) << sub;
    Result hx = Run({"export", "--help"});
    EXPECT_EQ(hx.status, 0);
    EXPECT_NE(hx.out.find("--fields"), std::string::npos);
}

// Values that have no digits or no short text: NaN and infinities in CSV and
// JSON, and a float's widened value, which must read back to the same double.
TEST_F(RdfToolTest, ExportWritesNanInfinityAndFullPrecision) {
    RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("V", "FLOAT", 9, 12);
    const float values[] = {1.5f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                            0.1f, -1e-30f};
    std::vector<std::string> recs;
    for (int i = 0; i < 5; ++i)
        recs.push_back(rdftest::Record(12).Le<int32_t>(1, 5).Le<int32_t>(5, 10 + i).Le(9, values[i]).bytes);
    const std::string path = Path("values.rdf");
    WriteFile(path, b.File(recs));

    Result csv = Run({"export", path});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "LINE,FIDUCIAL,V\n5,10,1.5\n5,11,\n5,12,-inf\n5,13,0.10000000149011612\n5,14,-1.0000000031710769e-30\n");
    EXPECT_EQ(Number("-1.0000000031710769e-30"), static_cast<double>(-1e-30f));

    Result js = Run({"export", path, "-f", "json"});
    ASSERT_EQ(js.status, 0) << js.err;
    const json doc = json::parse(js.out);
    ASSERT_EQ(doc.size(), 5u);
    EXPECT_EQ(doc[0]["V"], 1.5);
    EXPECT_TRUE(doc[1]["V"].is_null());
    EXPECT_TRUE(doc[2]["V"].is_null());
    EXPECT_EQ(doc[3]["V"].get<double>(), static_cast<double>(0.1f));
}

// 32-bit integers above 2^24 come out whole in both formats.
TEST_F(RdfToolTest, ExportGivesThirtyTwoBitIntegersWhole) {
    RdfBuilder b;
    b.recordLength = 16;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("TC", "LONG", 9, 12).Add("N", "SLONG", 13, 16);
    const uint32_t tc[] = {967257514u, 16777217u, 4294967294u};
    const int32_t n[] = {-2147483647, 16777217, 2147483647};
    std::vector<std::string> recs;
    for (int i = 0; i < 3; ++i)
        recs.push_back(rdftest::Record(16).Le<int32_t>(1, 5).Le<int32_t>(5, 10 + i).Le(9, tc[i]).Le(13, n[i]).bytes);
    const std::string path = Path("integers.rdf");
    WriteFile(path, b.File(recs));

    Result csv = Run({"export", path});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "LINE,FIDUCIAL,TC,N\n5,10,967257514,-2147483647\n5,11,16777217,16777217\n"
              "5,12,4294967294,2147483647\n");
    Result js = Run({"export", path, "-f", "json"});
    ASSERT_EQ(js.status, 0) << js.err;
    const json doc = json::parse(js.out);
    ASSERT_EQ(doc.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(doc[i]["TC"].get<double>(), static_cast<double>(tc[i])) << i;
        EXPECT_EQ(doc[i]["N"].get<double>(), static_cast<double>(n[i])) << i;
    }
}

TEST_F(RdfToolTest, AliasRenamesFieldsAndChoosesTheLineSource) {
    RdfBuilder b;
    b.recordLength = 12;
    b.Add("LNUM", "LONG", 1, 4, "1").Add("FIDUCIAL", "SLONG", 5, 8, "1").Add("RAWMAG", "SLONG", 9, 12, "pT");
    std::vector<std::string> recs;
    const std::uint32_t lineNo[] = {7, 7, 8, 8, 8};
    for (int i = 0; i < 5; ++i)
        recs.push_back(rdftest::Record(12).Le(1, lineNo[i]).Le<int32_t>(5, 100 + i).Le<int32_t>(9, 50000000 + i).bytes);
    const std::string path = Path("alias.rdf");
    WriteFile(path, b.File(recs));

    Result plain = Run({"info", path, "-f", "json"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    json doc = json::parse(plain.out);
    ASSERT_EQ(doc["fields"].size(), 2u);
    EXPECT_EQ(doc["fields"][0]["name"], "LNUM");
    ASSERT_EQ(doc["lines"].size(), 1u);
    EXPECT_EQ(doc["lines"][0]["line"], 9999);

    // Aliases may stand before or after the command; raw names match in any case.
    Result aliased = Run({"--alias", "lnum=LINE", "info", path, "-f", "json", "--alias", "RAWMAG=MAG"});
    ASSERT_EQ(aliased.status, 0) << aliased.err;
    doc = json::parse(aliased.out);
    ASSERT_EQ(doc["fields"].size(), 1u);
    EXPECT_EQ(doc["fields"][0]["name"], "MAG");
    ASSERT_EQ(doc["lines"].size(), 2u);
    EXPECT_EQ(doc["lines"][0]["line"], 7);
    EXPECT_EQ(doc["lines"][0]["scans"], 2);
    EXPECT_EQ(doc["lines"][1]["line"], 8);
    EXPECT_EQ(doc["lines"][1]["scans"], 3);

    Result exp =
        Run({"export", path, "--alias", "LNUM=LINE", "--alias", "RAWMAG=MAG", "--fields", "MAG", "--line", "8"});
    ASSERT_EQ(exp.status, 0) << exp.err;
    const auto rows = CsvRows(exp.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"LINE", "FIDUCIAL", "MAG"}));
    for (int i = 0; i < 3; ++i) {
        const std::vector<std::string>& row = rows[static_cast<std::size_t>(1 + i)];
        EXPECT_EQ(row[0], "8");
        EXPECT_EQ(row[1], std::to_string(102 + i));
        EXPECT_EQ(Number(row[2]), (50000002 + i) / 1000.0);
    }
}

// ---- refused files ----

TEST_F(RdfToolTest, RefusedFileGivesTheDriversMessageAndCode) {
    RdfBuilder good;
    good.recordLength = 8;
    good.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    RdfBuilder notKova = good;
    notKova.firstLine = "KOVB 1.0 2026-12-21 12:00:00 LEN8";
    RdfBuilder badType = good;
    badType.Add("X", "long", 1, 4);

    struct Case {
        const char* name;
        std::string bytes;  // not written when empty and code is 1000001
        int code;           // 0: the driver reports nothing
    } cases[] = {
        {"notkova.rdf", notKova.File({}), ZQERR_NOT_RDF},
        {"noend.rdf", good.Pad(good.FirstLine()) + good.Pad(RdfBuilder::FormatRow({"LINE", "SLONG", 1, 4, ""})),
         ZQERR_BAD_HEADER},
        {"badtype.rdf", badType.File({}), ZQERR_BAD_INDEX_ROW},
        {"missing.rdf", "", ZQERR_OPEN_FILE},
        {"empty.rdf", "", 0},
    };
    for (const Case& c : cases) {
        const std::string path = Path(c.name);
        if (c.code != ZQERR_OPEN_FILE) WriteFile(path, c.bytes);
        const std::string expected =
            "rdftool: " + path + ": " +
            (c.code ? std::string(ZQ_ErrorMessage(c.code)) + " (error " + std::to_string(c.code) + ")"
                    : std::string("the driver did not open the file and reported no error")) +
            "\n";
        for (std::vector<std::string> args :
             {std::vector<std::string>{"info", path}, std::vector<std::string>{"info", path, "-f", "json"},
              std::vector<std::string>{"export", path}}) {
            Result r = Run(args);
            EXPECT_EQ(r.status, 1) << c.name << " " << args[0];
            EXPECT_EQ(r.err, expected) << c.name << " " << args[0];
            EXPECT_EQ(r.out, "") << c.name << " " << args[0];
        }
    }
}

TEST_F(RdfToolTest, FailedExportLeavesNoFile) {
    const std::string path = WriteSample(SmallSurvey());
    const std::string refused = Path("refused.rdf");
    WriteFile(refused, "KOVB nothing here\n");
    const std::string out = Path("out.csv");
    const auto entries = [&] {
        std::vector<std::string> e = DirEntries(m_dir);
        std::sort(e.begin(), e.end());
        return e;
    };
    const std::vector<std::string> before = entries();

    struct Case {
        const char* label;
        std::vector<std::string> args;
        long long fileSizeLimit;
        std::string err;
    } cases[] = {
        {"refused file", {"export", refused, "-o", out}, 0, "(error 1000200)"},
        {"unknown field", {"export", path, "-o", out, "--fields", "NOPE"}, 0, "no field named 'NOPE'"},
        {"write fails half way", {"export", path, "-o", out}, 100000, "write error on " + out + ": File too large"},
        {"no such folder", {"export", path, "-o", Path("nowhere/out.csv")}, 0, "cannot create"},
        {"output is the input", {"export", path, "-o", path}, 0, "is the file being exported"},
    };
    const std::string survey = ReadFile(path);
    for (const Case& c : cases) {
        Result r = Run(c.args, c.fileSizeLimit);
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(entries(), before) << c.label;
    }
    EXPECT_EQ(ReadFile(path), survey);

    // An existing file keeps its contents when an export into it fails, and
    // gets the whole export when it succeeds.
    WriteFile(out, "old\n");
    EXPECT_EQ(Run({"export", path, "-o", out}, 100000).status, 1);
    EXPECT_EQ(ReadFile(out), "old\n");
    Result ok = Run({"export", path, "-o", out, "-f", "json"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ReadFile(out), Run({"export", path, "-f", "json"}).out);
    std::vector<std::string> after = before;
    after.push_back("out.csv");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(entries(), after);
}

// Every output is checked against the input, and for what stands at its
// name, before the survey is opened; nothing but the output is written.
TEST_F(RdfToolTest, OutputsAreCheckedBeforeAnythingIsWritten) {
    const std::string path = WriteSample(SmallSurvey());
    const std::string survey = ReadFile(path);
    const std::string dfn = Path("survey.dfn");
    WriteFile(dfn, survey);
    mkdir(Path("folder").c_str(), 0755);
    WriteFile(Path("text.txt"), "keep me\n");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"a folder", {"export", path, "-f", "csv", "-o", Path("folder")}, 1, "folder: is a directory"},
        {"the input's definition file", {"export", dfn, "-o", Path("survey.dat")}, 1, "is the file being exported"},
        {"the input by another case",
         {"export", path, "-f", "csv", "-o", Path("SURVEY.RDF")},
         1,
         "is the file being exported"},
        {"a definition file named as the output",
         {"export", path, "-f", "aseg", "-o", Path("out.dfn")},
         2,
         "named by its data file"},
        {"a survey over an existing file", {"sample", Path("text.txt")}, 1, "exists; give --force"},
        {"a folder for the survey", {"sample", Path("folder")}, 1, "is a folder"},
    };
    const std::vector<std::string> before = DirEntries(m_dir);
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(DirEntries(m_dir), before) << c.label;
    }
    EXPECT_EQ(ReadFile(path), survey);
    EXPECT_EQ(ReadFile(dfn), survey);
    EXPECT_EQ(ReadFile(Path("text.txt")), "keep me\n");
    Result forced = Run({"sample", Path("text.txt"), "--force", "--records", "10"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadFile(Path("text.txt")).substr(0, 4), "KOVA");

    // `export X >> X`: stdout is the input.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        dup2(fd, 1);
        rdftest::RedirectTo(2, "/dev/null");
        rdftest::ExecTool({"export", path});
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    EXPECT_EQ(rdftest::Status(raw), 1);
    EXPECT_EQ(ReadFile(path), survey);
}

// A FIFO and a character device get the output written into them and stay
// what they are; a file pair is never written to a device.
TEST_F(RdfToolTest, DevicesAndFifosAreWrittenThrough) {
    const std::string path = WriteSample(SmallSurvey());
    const std::string csv = Run({"export", path}).out;
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] { got = ReadFile(fifo); });
    Result r = Run({"export", path, "-f", "csv", "-o", fifo, "-q"});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, csv);
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A device of this folder with the null device's numbers.
    const std::string dev = Path("null");
    if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no device nodes can be made here";
    struct stat before;
    ASSERT_EQ(stat(dev.c_str(), &before), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"export", path, "-f", "csv", "-o", dev}, 0},    {{"export", path, "-f", "json", "-o", dev}, 0},
        {{"sample", dev, "--records", "5000"}, 0},        {{"export", path, "-f", "aseg", "-o", dev}, 1},
        {{"export", path, "-f", "netcdf", "-o", dev}, 1},
    };
    for (const Case& c : cases) {
        Result d = Run(c.args);
        EXPECT_EQ(d.status, c.status) << c.args[0] << " " << c.args.back() << ": " << d.err;
        struct stat after;
        ASSERT_EQ(stat(dev.c_str(), &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    std::vector<std::string> entries = DirEntries(m_dir);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"fifo", "null", "survey.rdf"}));
}

// The netCDF writer is a library opened for a netCDF export only: a tool
// without it beside it still does everything else, and a netCDF export
// fails with the reason and leaves no file.
TEST_F(RdfToolTest, NetcdfExportWithoutItsLibraryFailsCleanly) {
    const std::string path = WriteSample(SmallSurvey());
    const std::string alone = Path("rdftool");
    WriteFile(alone, ReadFile(RDFTOOL_PATH));
    ASSERT_EQ(chmod(alone.c_str(), 0755), 0);
    const std::string err = Path("err.txt");
    auto run = [&](const std::string& args) {
        const int raw = std::system((alone + " " + args + " 2>" + err + " >/dev/null </dev/null").c_str());
        return rdftest::Status(raw);
    };
    EXPECT_EQ(run("export " + path + " -o " + Path("out.csv")), 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(Path("out.csv")), Run({"export", path}).out);
    EXPECT_EQ(run("export " + path + " -o " + Path("out.nc")), 1);
    EXPECT_NE(ReadFile(err).find("netCDF writer unavailable"), std::string::npos) << ReadFile(err);
    std::vector<std::string> entries = DirEntries(m_dir);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"err.txt", "out.csv", "rdftool", "survey.rdf"}));
}

// ---- the run script's commands, a closed pipe and the progress bar ----

TEST_F(RdfToolTest, RunScriptCommandsWork) {
    const std::string path = Path("sample.rdf");
    Result s = Run({"sample", path, "--records", "20000", "--lines", "5", "--seed", "1"});
    ASSERT_EQ(s.status, 0) << s.err;
    Result info = Run({"info", path});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("records         20000 whole, 0 leftover bytes"), std::string::npos) << info.out;

    // `export FILE -q | head -n 11`: head closes the pipe after eleven lines;
    // the tool stops quietly and successfully.
    Result head = RunHead({"export", path, "-q"}, 11);
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.err, "");
    const auto rows = CsvRows(head.out);
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0][0], "LINE");
    EXPECT_EQ(rows[10][0], "1010");

    Result headJson = RunHead({"export", path, "-f", "json"}, 3);
    EXPECT_EQ(headJson.status, 0);
    EXPECT_EQ(headJson.err, "");
}

TEST_F(RdfToolTest, ProgressBarShowsOnATerminalOnly) {
    const std::string path = WriteSample(SmallSurvey());
    Result tty = RunOnTerminal({"info", path});
    EXPECT_EQ(tty.status, 0);
    // English text, the bar's end, and its line cleared before anything else
    // reaches the terminal.
    EXPECT_NE(tty.err.find("Opening: reading the records ["), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find("100%\r\x1b[K"), std::string::npos) << tty.err;
    for (char c : tty.err) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << tty.err;
    EXPECT_NE(tty.out.find("Fields: 9"), std::string::npos);

    Result quiet = RunOnTerminal({"info", path, "-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    Result notTty = Run({"info", path});
    EXPECT_EQ(notTty.err, "");
}

// Rows going to the terminal the bar would share: no bar at all, so no bar
// text lands between the rows; with -o the bar shows.
TEST_F(RdfToolTest, ProgressBarNeverLandsInTheData) {
    const std::string path = WriteSample(SmallSurvey());
    Result both = RunOnTerminal({"export", path, "--fields", "ALT"}, true);
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.err.find('['), std::string::npos) << both.err;
    EXPECT_EQ(both.err.find('%'), std::string::npos) << both.err;
    EXPECT_EQ(both.err.rfind("LINE,FIDUCIAL,ALT", 0), 0u) << both.err;
    Result toFile = RunOnTerminal({"export", path, "-o", Path("bar.csv")}, true);
    EXPECT_EQ(toFile.status, 0);
    EXPECT_NE(toFile.err.find("Writing"), std::string::npos) << toFile.err;
}

}  // namespace

#endif  // RDFTOOL_PATH
