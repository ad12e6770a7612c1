// rdftool export end to end: the rows and values of each format held
// against the records the files were built with, selections, and failures
// that leave no file.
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

// Lines enough to be counted in shares on several threads: every selection
// and format gives on 2 and 8 threads what it gives on one, repeated line
// numbers and skipped fiducials included.
TEST_F(RdfToolTest, ManyShortLinesExportAsOnOneThread) {
    RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("V", "SLONG", 9, 12);
    std::string data;
    int fid = 5000, records = 0;
    for (int line = 0; line < 70000; ++line) {
        if (line % 9 == 0) fid += 3;  // a gap between lines
        // Numbers that rise, then repeat (renumbered) in every 1000th line.
        const int number = line % 1000 == 999 ? 7 : 10 + line;
        for (int r = 0; r < 1 + line % 2; ++r) {
            if (r == 1 && line % 4 == 1) fid += 2;  // a gap inside the line
            data += rdftest::Record(12).Le<int32_t>(1, number).Le<int32_t>(5, fid++).Le<int32_t>(9, line).bytes;
            ++records;
        }
    }
    const std::string path = Path("many_short_lines.rdf");
    WriteFile(path, b.File({data}));
    const std::vector<std::vector<std::string>> selections = {
        {}, {"--gaps", "--every", "2"}, {"--every", "3"}, {"--fid", "60000:90000"}, {"-f", "xyz"}, {"-f", "json"}};
    for (const std::vector<std::string>& sel : selections) {
        std::string one;
        for (const char* threads : {"1", "2", "8"}) {
            std::vector<std::string> args{"export", path, "--threads", threads};
            args.insert(args.end(), sel.begin(), sel.end());
            const Result r = Run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            if (sel.empty()) {
                EXPECT_EQ(CsvRows(r.out).size(), static_cast<std::size_t>(records) + 1);
            }
            if (one.empty())
                one = r.out;
            else
                ASSERT_TRUE(r.out == one) << "--threads " << threads << " " << (sel.empty() ? "" : sel[0]);
        }
    }
    // ASEG-GDF2 takes its widths from the ranges of the line numbers.
    std::string dat, dfn;
    for (const char* threads : {"1", "8"}) {
        const std::string out = Path(std::string("many_short_lines_") + threads + ".dat");
        const Result r = Run({"export", path, "--threads", threads, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        if (dat.empty()) {
            dat = ReadFile(out);
            dfn = ReadFile(out.substr(0, out.size() - 4) + ".dfn");
        } else {
            EXPECT_TRUE(ReadFile(out) == dat);
            EXPECT_EQ(ReadFile(out.substr(0, out.size() - 4) + ".dfn"), dfn);
        }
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

// The netCDF file is finished and filled on a thread of the writer's own:
// a disk that fills while the definitions are closed or while the chunks
// go in fails the export with the step that failed, prints nothing of the
// library's own, and leaves no file, on one thread and on several.
TEST_F(RdfToolTest, NetcdfWriteThatFailsLeavesNoFile) {
    const std::string path = Path("survey.rdf");
    ASSERT_EQ(Run({"sample", path, "--records", "200000", "--lines", "5", "-q"}).status, 0);
    const std::string out = Path("out.nc");
    struct Case {
        const char* label;
        long long fileSizeLimit;
        const char* err;
    } cases[] = {
        {"the definitions", 8 << 10, "out.nc: definitions: File too large"},
        {"the first chunks", 1 << 20, "out.nc: values: File too large"},
        {"the last chunks", 4 << 20, "out.nc: values: File too large"},
    };
    for (const Case& c : cases)
        for (const char* threads : {"1", "4"}) {
            const std::string where = std::string(c.label) + ", threads " + threads;
            Result r = Run({"export", path, "-o", out, "-q", "--threads", threads}, c.fileSizeLimit);
            EXPECT_EQ(r.status, 1) << where;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << where << ": " << r.err;
            EXPECT_EQ(r.err.find("HDF5"), std::string::npos) << where << ": " << r.err;
            EXPECT_EQ(DirEntries(m_dir), std::vector<std::string>{"survey.rdf"}) << where;
        }
    Result ok = Run({"export", path, "-o", out, "-q"});
    EXPECT_EQ(ok.status, 0) << ok.err;
}

}  // namespace

#endif  // RDFTOOL_PATH
