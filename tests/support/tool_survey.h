// What rdftool's end-to-end suites share: the fixture that runs the tool,
// the sample survey they run it on, the values a database of the sample
// holds, and readers of its text output.
#pragma once
#ifdef RDFTOOL_PATH

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"
#include "tools/sample.h"

namespace rdftest {

// One fixture type for every rdftool suite, whichever file holds the test.
class RdfToolTest : public ToolTest {};

inline rdfsample::Options SmallSurvey() {
    rdfsample::Options o;
    o.records = 9000;  // more than two read chunks of 4096 scans
    o.lines = 4;
    o.seed = 7;
    return o;
}

inline std::vector<rdfsample::Record> Records(const rdfsample::Options& o) {
    rdfsample::Generator gen(o);
    std::vector<rdfsample::Record> records;
    rdfsample::Record r;
    while (gen.Next(r)) records.push_back(r);
    return records;
}

inline std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    if (!text.empty() && text.back() == sep) parts.push_back("");
    return parts;
}

inline std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) rows.push_back(Split(line, ','));
    return rows;
}

inline double Number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// ---- the values a database of the sample holds, from the records ----

inline double Hours(std::uint32_t d) {
    return d / 1000000 + (d / 10000 % 100) / 60.0 + (d / 100 % 100 + (d % 100) / 100.0) / 3600.0;
}
inline double LatDegrees(double dm) {
    double deg = std::floor(dm / 100);
    return deg + (dm - 100 * deg) / 60;
}
inline double LonDegrees(std::int32_t dm4) { return dm4 / 1000000 + (dm4 % 1000000) / 1e4 / 60; }

// The factors as written: the tool gives the recorded decimals.
inline constexpr double kPt = 0.001;
inline constexpr double kTimeFactor = 0.01;
inline constexpr double kTenth = 0.1;
inline constexpr double kTenThousandth = 0.0001;

}  // namespace rdftest

#endif  // RDFTOOL_PATH
