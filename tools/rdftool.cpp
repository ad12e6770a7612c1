// rdftool: identify, inspect and export raw airborne survey recordings (RDF)
// through the driver's exported entry points, and write synthetic surveys.
//
// Data goes to stdout, messages and the progress bar to stderr. Exit status:
// 0 success, 1 an error (a refused file, an unknown field or line, a write
// failure, a file that is not RDF for identify), 2 a usage error.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "api/rdfdrv.h"
#include "api/rdfext.h"
#include "tools/database.h"
#include "tools/export.h"
#include "tools/formats.h"
#include "tools/output.h"
#include "tools/progress.h"
#include "tools/sample.h"

namespace {

using rdfclient::Error;
using rdftool::Database;

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// Scans read from the database per field and call for the statistics.
constexpr int kChunkScans = 4096;

// Thrown to end a command with a message on stderr and exit status 1.
struct Failure {
    std::string message;
};

// Thrown to end a command with a usage message and exit status 2.
struct Usage {
    std::string message;
};

// The reader of stdout went away (head, a closed pager): stop quietly.
struct BrokenPipe {};

void Fail(const std::string& message) { throw Failure{message}; }

// The command line as given, for the history a file keeps of its making.
std::string g_commandLine;

using rdfclient::EqualNoCase;
using rdfclient::Printable;

// A name as the tool writes it where names are strict (XYZ, ASEG-GDF2,
// netCDF, the GDAL plugin): every character outside [A-Za-z0-9_] made '_'.
std::string StrictName(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    return out;
}

std::string TrimBlanks(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "; did you mean 'info'?" for a word a letter or two from one of the
// commands (or the start of one), else nothing.
std::string Suggestion(const std::string& word, const std::vector<std::string>& commands) {
    auto distance = [](const std::string& a, const std::string& b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = up;
            }
        }
        return row[b.size()];
    };
    std::string best;
    std::size_t bestDistance = 3;
    for (const std::string& c : commands) {
        std::string lower = word;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::size_t d = (word.size() >= 2 && c.compare(0, lower.size(), lower) == 0) ? 1 : distance(lower, c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best.empty() ? "" : "; did you mean '" + best + "'?";
}

// Writes to stdout or to a file; a write that fails throws, a closed pipe as
// BrokenPipe.
// The code page of the field names in the headers (--codepage).
std::string g_codePage = "GBK";

// A field's name as UTF-8 text.
std::string NameOf(const _FieldAttribute& f) { return rdfclient::TextToUtf8(f.szName, g_codePage); }

class Sink {
public:
    explicit Sink(std::FILE* f, const std::string& name = "stdout", rdftool::AtomicFile* file = nullptr)
        : m_pFile(f), m_name(name), m_pAtomic(file) {}
    void Write(const std::string& text) {
        if (text.empty()) return;
        if (std::fwrite(text.data(), 1, text.size(), m_pFile) != text.size()) Failed();
        // A large output goes to the disk while the rest is made.
        m_nPending += text.size();
        if (m_pAtomic && m_nPending >= kWritebackBytes) {
            m_pAtomic->StartWriteback();
            m_nPending = 0;
        }
    }
    void Flush() {
        if (std::fflush(m_pFile) != 0) Failed();
    }

private:
    [[noreturn]] void Failed() {
        int err = errno;
        if (m_pFile == stdout && rdftool::IsBrokenPipe(err)) throw BrokenPipe{};
        throw Failure{"write error on " + Printable(m_name) + ": " + std::strerror(err)};
    }
    static constexpr std::size_t kWritebackBytes = 16u << 20;
    std::FILE* m_pFile;
    std::string m_name;
    rdftool::AtomicFile* m_pAtomic;
    std::size_t m_nPending = 0;
};

// Options every command that opens a file takes.
struct Common {
    std::vector<std::string> aliases;
    bool quiet = false;
};

std::string CheckAlias(const std::string& text) {
    std::string::size_type eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return "an alias is written RAW=NAME";
    if (eq > 31 || text.size() - eq - 1 > 31) return "alias names are at most 31 characters";
    return "";
}

// The open's options: the aliases of the command line, the workers of the
// open (0: every core); the recorded decimals unless --host-values asks for
// the host's values.
rdfclient::OpenOptions OpenOptionsOf(const Common& common, bool hostValues, int threads, bool headerOnly = false) {
    rdfclient::OpenOptions options;
    options.hostValues = hostValues;
    options.headerOnly = headerOnly;
    options.threads = threads;
    for (const std::string& a : common.aliases) {
        std::string::size_type eq = a.find('=');
        options.aliases.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    return options;
}

std::string Refusal(const std::string& path, const Error& error) {
    return error.Describe(path, "the driver did not open the file and reported no error");
}

// Every --alias names a row of the index table: a header-only open without
// aliases gives the table's field names (the line-head rows LINE, FIDUCIAL
// and DATE are no fields and always there to rename). Nothing is checked
// when the header itself is refused: the open says why.
void CheckAliasesNameRows(const std::string& path, const Common& common) {
    if (common.aliases.empty()) return;
    rdfclient::OpenOptions options;
    options.headerOnly = true;
    Error error;
    Database db;
    std::vector<rdftool::FieldInfo> fields;
    if (!db.Open(path, options, error) || !db.Fields(fields)) return;
    for (const std::string& a : common.aliases) {
        const std::string raw = a.substr(0, a.find('='));
        bool found = EqualNoCase(raw, "LINE") || EqualNoCase(raw, "FIDUCIAL") || EqualNoCase(raw, "DATE");
        for (const rdftool::FieldInfo& f : fields) found = found || EqualNoCase(f.szName, raw);
        if (!found) {
            std::string names;
            for (const rdftool::FieldInfo& f : fields) names += (names.empty() ? "" : ", ") + Printable(f.szName);
            Fail(Printable(path) + ": --alias " + Printable(a) + ": the index table has no row named '" +
                 Printable(raw) + "' (rows: " + names + ")");
        }
    }
}

// Opens a file through the client with `options`, its progress shown on
// `bar` (or on a bar of its own). False on a refusal, `error` holding why.
bool TryOpen(Database& db, Error& error, const std::string& path, const Common& common,
             const rdfclient::OpenOptions& options, rdftool::ProgressBar* bar) {
    if (!options.headerOnly) CheckAliasesNameRows(path, common);
    if (bar) return db.Open(path, options, error);
    rdftool::ProgressBar own(!common.quiet);
    return db.Open(path, options, error);
}

// The same; throws Failure with the driver's report on a refusal.
void OpenSurvey(Database& db, const std::string& path, const Common& common, const rdfclient::OpenOptions& options,
                rdftool::ProgressBar* bar = nullptr) {
    Error error;
    if (!TryOpen(db, error, path, common, options, bar)) Fail(Refusal(path, error));
}

// ---- identify ----

int Identify(const std::vector<std::string>& files) {
    Sink out(stdout);
    bool all = true;
    for (const std::string& f : files) {
        struct stat st;
        const bool exists = stat(f.c_str(), &st) == 0;
        const bool rdf = GetProfileType(f.c_str()) == 1;
        std::string line = Printable(f) + ": " + (rdf ? "RDF" : "not RDF");
        if (!exists) line += rdf ? " (no such file; judged by its name)" : " (no such file)";
        out.Write(line + "\n");
        all = all && rdf && exists;
    }
    out.Flush();
    return all ? kExitOk : kExitError;
}

// ---- info ----

struct Survey {
    _GDB_Attribute attr;
    std::string date;
    std::vector<rdftool::FieldInfo> fields;
    std::vector<_FlightIndex> flights;
    rdfclient::LineRecords lines;          // the client's records, not copied
    std::vector<long long> gaps;           // per line: scans of skipped fiducials
    std::vector<long long> recordedLines;  // per line: the number its records give
    bool headerOnly = false;               // the open analysed the header only
};

void ReadSurvey(const Database& db, const std::string& path, Survey& s, bool headerOnly = false) {
    auto fail = [&](const char* what) { Fail(Printable(path) + ": the driver gave no " + what); };
    s.headerOnly = headerOnly;
    if (!db.Attribute(s.attr)) fail("database attributes");
    s.date = db.Date();
    if (!db.Fields(s.fields)) fail("field attributes");
    if (headerOnly) return;
    if (!db.Flights(s.flights)) fail("flight list");
    s.lines = db.survey().lineRecords();
}

// The number each line's records give, before a repeat was renumbered;
// `renumbered` tells whether any line was.
std::vector<long long> RecordedLineNumbers(const Database& db, const Survey& s, bool& renumbered) {
    std::vector<long long> numbers(s.lines.size());
    int any = 0;
    const int n = static_cast<int>(numbers.size());
    if (n == 0 || GDB_GetRecordedLineNumbers(db.handle(), 0, n, numbers.data(), &any) != n) {
        for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = s.lines[i].nLineNo;
        any = 0;
    }
    renumbered = any != 0;
    return numbers;
}

void CountGaps(const Database& db, const std::string& path, Survey& s) {
    std::vector<unsigned char> flags;
    s.gaps.clear();
    for (const _LineIndex& l : s.lines) {
        long long gaps = 0;
        for (long long first = l.nStartScan; first <= l.nEndScan; first += kChunkScans) {
            const int count = static_cast<int>(std::min<long long>(kChunkScans, l.nEndScan - first + 1));
            if (!db.RecordedScans(static_cast<int>(first), count, flags))
                Fail(Printable(path) + ": the driver gave no recorded-scan flags");
            gaps += std::count(flags.begin(), flags.end(), 0);
        }
        s.gaps.push_back(gaps);
    }
}

std::string UnitOf(const rdftool::FieldInfo& f) {
    char unit[sizeof f.szUnit + 1] = {0};
    std::memcpy(unit, f.szUnit, sizeof f.szUnit);
    return unit;
}

// What --stats gives: per field the finite values' range, mean and the
// values without a number; per line the first and last valid time, the
// sample interval and what a quality check flags.
struct FieldStats {
    double min = 0, max = 0, mean = 0;  // the mean kept running, so it never overflows
    long long values = 0, missing = 0;
};
// A channel that holds one value over a long run of recorded scans while it
// varies elsewhere on the line.
struct StuckRun {
    std::string field;  // NAME or NAME[k]
    long long firstFid = 0;
    long long scans = 0;
    double value = 0;
};
struct LineStats {
    bool haveTime = false;
    double firstTime = 0, lastTime = 0;  // in the time field's unit
    // Seconds a scan from the next: the median of the steps between
    // successive valid times, and the smallest and largest.
    double interval = std::nan(""), minStep = std::nan(""), maxStep = std::nan("");
    long long timeJumps = 0;                   // steps from one fiducial to the next far off the interval
    std::vector<long long> jumpFiducials;      // the first of them (the fiducial after the jump)
    long long noPosition = 0, outOfRange = 0;  // recorded scans without a position, or with one beyond the globe
    std::vector<StuckRun> stuck;
};
struct Stats {
    std::vector<FieldStats> fields;
    std::vector<LineStats> lines;
    int timeField = -1, latField = -1, lonField = -1;
};

// Runs of one value this long (recorded scans) are a stuck channel; a value
// steady for 20 s at 10 Hz is no reading.
constexpr long long kStuckScans = 200;
// A step from one fiducial to the next is a time jump when it is off the
// line's interval by more than half of it (a step back or none included).
constexpr double kJumpTolerance = 0.5;
constexpr std::size_t kListedJumps = 20;

// The step statistics and time jumps of a line from its scans' instants
// (microseconds, NaN for none) and fiducials.
void TimeSteps(const std::vector<double>& times, const std::vector<long long>& fids, LineStats& ls) {
    std::vector<double> steps;
    std::vector<std::size_t> from;  // scan index of each step's first scan
    std::size_t previous = times.size();
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!std::isfinite(times[i])) continue;
        if (previous < times.size()) {
            steps.push_back((times[i] - times[previous]) / 1e6 / static_cast<double>(fids[i] - fids[previous]));
            from.push_back(previous);
        }
        previous = i;
    }
    if (steps.empty()) return;
    std::vector<double> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    ls.interval = sorted[sorted.size() / 2];
    ls.minStep = *std::min_element(steps.begin(), steps.end());
    ls.maxStep = *std::max_element(steps.begin(), steps.end());
    if (!(ls.interval > 0)) return;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const std::size_t a = from[k];
        std::size_t b = a + 1;
        while (b < times.size() && !std::isfinite(times[b])) ++b;
        if (b >= times.size() || fids[b] - fids[a] != 1) continue;  // only where the fiducials step by one
        if (std::fabs(steps[k] - ls.interval) <= kJumpTolerance * ls.interval) continue;
        ++ls.timeJumps;
        if (ls.jumpFiducials.size() < kListedJumps) ls.jumpFiducials.push_back(fids[b]);
    }
}

Stats ComputeStats(const Database& db, const std::string& path, const Survey& s) {
    Stats st;
    st.fields.resize(s.fields.size());
    for (std::size_t k = 0; k < s.fields.size(); ++k) {
        const bool single = FieldValuesPerScan(s.fields[k]) == 1;
        if (s.fields[k].nClass == FIELD_CLASS_TIME && st.timeField < 0) st.timeField = static_cast<int>(k);
        if (s.fields[k].nClass == FIELD_CLASS_LAT && st.latField < 0 && single) st.latField = static_cast<int>(k);
        if (s.fields[k].nClass == FIELD_CLASS_LON && st.lonField < 0 && single) st.lonField = static_cast<int>(k);
    }
    const rdfclient::Survey& survey = db.survey();
    long long epochDay = 0;
    const bool haveInstants = survey.timeField() != nullptr && survey.epochDay(epochDay);
    std::vector<double> values, lat, lon, instants;
    std::vector<unsigned char> flags;
    // Per field value of a line: the run of one value going on, the longest
    // so far, and the range over the line.
    struct Run {
        double value = std::nan(""), bestValue = 0, min = 0, max = 0;
        long long length = 0, start = 0, best = 0, bestStart = 0;
        bool any = false;
    };
    for (std::size_t li = 0; li < s.lines.size(); ++li) {
        const _LineIndex& l = s.lines[li];
        const rdfclient::Line& line = survey.lines()[li];
        LineStats ls;
        std::vector<std::vector<Run>> runs(s.fields.size());
        for (std::size_t k = 0; k < s.fields.size(); ++k)
            runs[k].resize(static_cast<std::size_t>(std::max(0, FieldValuesPerScan(s.fields[k]))));
        std::vector<double> lineTimes;
        std::vector<long long> lineFids;
        for (long long first = l.nStartScan; first <= l.nEndScan; first += kChunkScans) {
            const int count = static_cast<int>(std::min<long long>(kChunkScans, l.nEndScan - first + 1));
            if (!db.RecordedScans(static_cast<int>(first), count, flags))
                Fail(Printable(path) + ": the driver gave no recorded-scan flags");
            if (haveInstants) {
                instants.resize(static_cast<std::size_t>(count));
                rdfclient::Error error;
                if (!survey.times(line, static_cast<int>(first), count, instants.data(), error))
                    Fail(Printable(path) + ": cannot read the times: " + error.Describe());
                // Whole microseconds after the survey date's midnight (the
                // client's resolution), so that steps are exact.
                const double midnight = static_cast<double>(epochDay) * 86400.0;
                for (int i = 0; i < count; ++i) {
                    const double t = instants[static_cast<std::size_t>(i)];
                    lineTimes.push_back(std::isfinite(t) ? std::round((t - midnight) * 1e6) : t);
                    lineFids.push_back(survey.fiducial(line, static_cast<int>(first) + i));
                }
            }
            for (std::size_t k = 0; k < s.fields.size(); ++k) {
                const int per = FieldValuesPerScan(s.fields[k]);
                if (per <= 0) continue;
                if (!db.Read(s.fields[k], static_cast<int>(first), count, values))
                    Fail(Printable(path) + ": cannot read field " + Printable(NameOf(s.fields[k])) + ": " +
                         db.ReadError().Describe("the driver gave no values"));
                if (static_cast<int>(k) == st.latField) lat = values;
                if (static_cast<int>(k) == st.lonField) lon = values;
                FieldStats& fs = st.fields[k];
                for (int i = 0; i < count; ++i) {
                    if (!flags[static_cast<std::size_t>(i)]) continue;
                    const long long scan = first + i;
                    for (int v = 0; v < per; ++v) {
                        const double x = values[static_cast<std::size_t>(i) * static_cast<std::size_t>(per) +
                                                static_cast<std::size_t>(v)];
                        if (!std::isfinite(x)) {
                            ++fs.missing;
                            continue;
                        }
                        if (fs.values == 0 || x < fs.min) fs.min = x;
                        if (fs.values == 0 || x > fs.max) fs.max = x;
                        ++fs.values;
                        const double n = static_cast<double>(fs.values);
                        fs.mean += x / n - fs.mean / n;
                        Run& r = runs[k][static_cast<std::size_t>(v)];
                        if (!r.any || x < r.min) r.min = x;
                        if (!r.any || x > r.max) r.max = x;
                        r.any = true;
                        if (x == r.value) {
                            ++r.length;
                        } else {
                            r.value = x;
                            r.length = 1;
                            r.start = scan;
                        }
                        if (r.length > r.best) {
                            r.best = r.length;
                            r.bestStart = r.start;
                            r.bestValue = x;
                        }
                    }
                    // The first and last time of the day (hours from 0 to 24
                    // for a field in hours).
                    const double t = values[static_cast<std::size_t>(i) * static_cast<std::size_t>(per)];
                    const bool hours = s.fields[k].nConvert == CONVERT_HMS;
                    if (static_cast<int>(k) == st.timeField && std::isfinite(t) &&
                        (!hours || (t >= 0.0 && t <= 24.0))) {
                        if (!ls.haveTime) ls.firstTime = t;
                        ls.lastTime = t;
                        ls.haveTime = true;
                    }
                }
            }
            if (st.latField >= 0 && st.lonField >= 0) {
                for (int i = 0; i < count; ++i) {
                    if (!flags[static_cast<std::size_t>(i)]) continue;
                    const double y = lat[static_cast<std::size_t>(i)], x = lon[static_cast<std::size_t>(i)];
                    if (!std::isfinite(y) || !std::isfinite(x))
                        ++ls.noPosition;
                    else if (std::fabs(y) > 90.0 || std::fabs(x) > 180.0)
                        ++ls.outOfRange;
                }
            }
        }
        if (haveInstants) TimeSteps(lineTimes, lineFids, ls);
        for (std::size_t k = 0; k < s.fields.size(); ++k) {
            const int per = FieldValuesPerScan(s.fields[k]);
            for (int v = 0; v < per; ++v) {
                const Run& r = runs[k][static_cast<std::size_t>(v)];
                if (r.best < kStuckScans || !(r.min < r.max)) continue;
                StuckRun sr;
                sr.field = std::string(s.fields[k].szName) + (per > 1 ? "[" + std::to_string(v) + "]" : "");
                sr.firstFid = survey.fiducial(line, static_cast<int>(r.bestStart));
                sr.scans = r.best;
                sr.value = r.bestValue;
                ls.stuck.push_back(sr);
            }
        }
        st.lines.push_back(ls);
    }
    return st;
}

// What --gaps lists: every run of scans of skipped fiducials inside a line,
// and the seconds from the last recorded scan before it to the first after.
struct Gap {
    long long line = 0, firstFid = 0, lastFid = 0, scans = 0;
    double seconds = std::nan("");
};

std::vector<Gap> FindGaps(const Database& db, const std::string& path, const Survey& s) {
    const rdfclient::Survey& survey = db.survey();
    long long epochDay = 0;
    const bool haveInstants = survey.timeField() != nullptr && survey.epochDay(epochDay);
    std::vector<Gap> gaps;
    std::vector<unsigned char> flags;
    for (std::size_t li = 0; li < s.lines.size(); ++li) {
        if (s.gaps[li] == 0) continue;
        const _LineIndex& l = s.lines[li];
        const rdfclient::Line& line = survey.lines()[li];
        const int count = l.nEndScan - l.nStartScan + 1;
        if (!db.RecordedScans(l.nStartScan, count, flags))
            Fail(Printable(path) + ": the driver gave no recorded-scan flags");
        for (int i = 0; i < count;) {
            if (flags[static_cast<std::size_t>(i)]) {
                ++i;
                continue;
            }
            int j = i;
            while (j < count && !flags[static_cast<std::size_t>(j)]) ++j;
            Gap g;
            g.line = l.nLineNo;
            g.firstFid = survey.fiducial(line, l.nStartScan + i);
            g.lastFid = survey.fiducial(line, l.nStartScan + j - 1);
            g.scans = j - i;
            if (haveInstants && i > 0 && j < count) {
                double around[2] = {std::nan(""), std::nan("")};
                rdfclient::Error error;
                if (survey.times(line, l.nStartScan + i - 1, 1, &around[0], error) &&
                    survey.times(line, l.nStartScan + j, 1, &around[1], error))
                    g.seconds = std::round((around[1] - around[0]) * 1e6) / 1e6;
            }
            gaps.push_back(g);
            i = j;
        }
    }
    return gaps;
}

long long LineRecords(const _LineIndex& l, int recordLength) {
    return recordLength > 0 ? l.nDataBytes / recordLength : 0;
}

std::string RangesText(const _FieldAttribute& f) {
    std::string text;
    for (const auto& r : rdftool::ByteRanges(f)) {
        if (!text.empty()) text += ",";
        text += std::to_string(r.first) + "-" + std::to_string(r.second);
    }
    if (f.nSegments > FIELD_MAX_RANGES) text += ",...";
    return text;
}

// Whole records of the data part. The scans may be more: a recording pause
// leaves scans that no record filled.
long long WholeRecords(const _GDB_Attribute& a) {
    return a.nRecordLength > 0 ? (a.nFileSize - a.nHeadLength - a.nLeftoverBytes) / a.nRecordLength : 0;
}

class TextTable {
public:
    // `align` holds 'l' or 'r' per column.
    TextTable(std::vector<std::string> headers, std::string align)
        : m_rows{std::move(headers)}, m_align(std::move(align)) {}
    void Add(std::vector<std::string> row) { m_rows.push_back(std::move(row)); }
    std::string Render() const {
        std::vector<std::size_t> width(m_rows[0].size(), 0);
        for (const auto& row : m_rows)
            for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
        std::string out;
        for (const auto& row : m_rows) {
            std::string line = " ";
            for (std::size_t c = 0; c < row.size(); ++c) {
                std::string pad(width[c] - row[c].size(), ' ');
                line += c ? "  " : " ";
                line += (m_align[c] == 'r') ? pad + row[c] : row[c] + pad;
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
        return out;
    }

private:
    std::vector<std::vector<std::string>> m_rows;
    std::string m_align;
};

std::string NumberOrDash(double v) { return std::isfinite(v) ? rdftool::FormatNumber(v) : std::string("-"); }

std::string InfoText(const std::string& path, const Survey& s, const Stats* st,
                     const std::vector<Gap>* gaps = nullptr) {
    const _GDB_Attribute& a = s.attr;
    std::string out;
    auto item = [&](const char* key, const std::string& value) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "  %-15s ", key);
        out += buf + value + "\n";
    };
    out += Printable(path) + "\n";
    item("format", Printable(a.szFormat));
    item("survey date", Printable(s.date));
    item("header length", std::to_string(a.nHeadLength) + " bytes");
    item("record length", std::to_string(a.nRecordLength) + " bytes");
    item("records",
         std::to_string(WholeRecords(a)) + " whole, " + std::to_string(a.nLeftoverBytes) + " leftover bytes");
    if (a.nScans != WholeRecords(a))
        item("scans", std::to_string(a.nScans) + " (first to last fiducial, " +
                          std::to_string(a.nScans - WholeRecords(a)) + " of them gaps)");
    item("file size", std::to_string(a.nFileSize) + " bytes");

    out += "\nFields: " + std::to_string(s.fields.size()) + "\n";
    TextTable fields({"NAME", "RAW", "BYTE ORDER", "STORAGE", "BYTES", "VALUES", "SCALE", "CONVERSION", "UNIT"},
                     "llllrrrll");
    for (const rdftool::FieldInfo& f : s.fields)
        fields.Add({Printable(NameOf(f)), rdftool::RawTypeName(f), Printable(f.szByteOrder),
                    rdftool::StorageTypeText(f.nDataType), RangesText(f), std::to_string(f.nValues),
                    rdftool::FormatNumber(f.dFactor), rdftool::ConversionName(f.nConvert), Printable(UnitOf(f))});
    out += fields.Render();
    if (s.headerOnly) return out;

    if (st) {
        out += "\nStatistics (recorded scans)\n";
        TextTable stats({"NAME", "MIN", "MAX", "MEAN", "VALUES", "NO VALUE"}, "lrrrrr");
        for (std::size_t k = 0; k < s.fields.size(); ++k) {
            const FieldStats& fs = st->fields[k];
            const double mean = fs.values ? fs.mean : std::nan("");
            stats.Add({Printable(NameOf(s.fields[k])), fs.values ? rdftool::FormatNumber(fs.min) : "-",
                       fs.values ? rdftool::FormatNumber(fs.max) : "-", NumberOrDash(mean), std::to_string(fs.values),
                       std::to_string(fs.missing)});
        }
        out += stats.Render();
        if (st->latField >= 0 && st->lonField >= 0) {
            const FieldStats& la = st->fields[static_cast<std::size_t>(st->latField)];
            const FieldStats& lo = st->fields[static_cast<std::size_t>(st->lonField)];
            if (la.values && lo.values)
                out += "  extent          latitude " + rdftool::FormatNumber(la.min) + " to " +
                       rdftool::FormatNumber(la.max) + ", longitude " + rdftool::FormatNumber(lo.min) + " to " +
                       rdftool::FormatNumber(lo.max) + "\n";
        }
    }

    out += "\nFlights: " + std::to_string(s.flights.size()) + "\n";
    TextTable flights({"FLIGHT", "DATE", "FIRST FID", "LAST FID"}, "rrrr");
    for (const _FlightIndex& f : s.flights)
        flights.Add({std::to_string(f.nFlightNo), std::to_string(f.nDate), std::to_string(f.nStartFid),
                     std::to_string(f.nEndFid)});
    out += flights.Render();

    out += "\nLines: " + std::to_string(s.lines.size()) + "\n";
    std::vector<std::string> headers{"LINE", "FLIGHT", "FIRST FID", "LAST FID", "SCANS", "RECORDS", "GAPS"};
    std::string align = "rrrrrrr";
    if (st) {
        headers.insert(headers.end(), {"FIRST TIME", "LAST TIME", "INTERVAL", "MIN STEP", "MAX STEP"});
        align += "rrrrr";
    }
    TextTable lines(headers, align);
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        const _LineIndex& l = s.lines[i];
        std::string number = std::to_string(l.nLineNo);
        if (i < s.recordedLines.size() && s.recordedLines[i] != l.nLineNo)
            number += " (recorded " + std::to_string(s.recordedLines[i]) + ")";
        std::vector<std::string> row{number,
                                     std::to_string(l.nFlightNo),
                                     std::to_string(l.nStartFid),
                                     std::to_string(l.nEndFid),
                                     std::to_string(static_cast<long long>(l.nEndScan) - l.nStartScan + 1),
                                     std::to_string(LineRecords(l, a.nRecordLength)),
                                     std::to_string(s.gaps[i])};
        if (st) {
            const LineStats& ls = st->lines[i];
            row.push_back(ls.haveTime ? rdftool::FormatNumber(ls.firstTime) : "-");
            row.push_back(ls.haveTime ? rdftool::FormatNumber(ls.lastTime) : "-");
            row.push_back(NumberOrDash(ls.interval));
            row.push_back(NumberOrDash(ls.minStep));
            row.push_back(NumberOrDash(ls.maxStep));
        }
        lines.Add(row);
    }
    out += lines.Render();

    if (st) {
        out += "\nQuality checks\n";
        TextTable qc({"LINE", "NO POSITION", "OFF THE GLOBE", "TIME JUMPS", "STUCK"}, "rrrrl");
        bool any = false;
        for (std::size_t i = 0; i < s.lines.size(); ++i) {
            const LineStats& ls = st->lines[i];
            if (!ls.noPosition && !ls.outOfRange && !ls.timeJumps && ls.stuck.empty()) continue;
            any = true;
            std::string stuck;
            for (const StuckRun& r : ls.stuck)
                stuck += (stuck.empty() ? "" : "; ") + Printable(r.field) + " " + rdftool::FormatNumber(r.value) +
                         " from fiducial " + std::to_string(r.firstFid) + " for " + std::to_string(r.scans) + " scans";
            std::string jumps = std::to_string(ls.timeJumps);
            if (!ls.jumpFiducials.empty()) jumps += " (at fiducial " + std::to_string(ls.jumpFiducials[0]) + ")";
            qc.Add({std::to_string(s.lines[i].nLineNo), std::to_string(ls.noPosition), std::to_string(ls.outOfRange),
                    jumps, stuck.empty() ? "-" : stuck});
        }
        out += any ? qc.Render() : "  nothing flagged\n";
    }
    if (gaps) {
        out += "\nGaps: " + std::to_string(gaps->size()) + "\n";
        if (!gaps->empty()) {
            TextTable table({"LINE", "FIRST FID", "LAST FID", "SCANS", "SECONDS"}, "rrrrr");
            for (const Gap& g : *gaps)
                table.Add({std::to_string(g.line), std::to_string(g.firstFid), std::to_string(g.lastFid),
                           std::to_string(g.scans), NumberOrDash(g.seconds)});
            out += table.Render();
        }
    }
    return out;
}

using Json = nlohmann::ordered_json;

Json JsonOrNull(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

std::string InfoJson(const std::string& path, const Survey& s, const Stats* st, const Error* refusal,
                     const std::vector<Gap>* gaps = nullptr) {
    const _GDB_Attribute& a = s.attr;
    Json doc;
    doc["file"] = path;
    doc["format"] = a.szFormat;
    doc["survey_date"] = s.date;
    doc["header_length"] = a.nHeadLength;
    doc["record_length"] = a.nRecordLength;
    doc["records"] = WholeRecords(a);
    doc["scans"] = a.nScans;
    doc["leftover_bytes"] = a.nLeftoverBytes;
    doc["file_size"] = a.nFileSize;
    doc["scan_length"] = a.nScanLength;
    doc["fields"] = Json::array();
    for (std::size_t k = 0; k < s.fields.size(); ++k) {
        const rdftool::FieldInfo& f = s.fields[k];
        Json ranges = Json::array();
        for (const auto& r : rdftool::ByteRanges(f)) ranges.push_back({r.first, r.second});
        Json j;
        j["name"] = NameOf(f);
        j["raw_type"] = rdftool::RawTypeName(f);
        j["type_text"] = f.szType;
        j["byte_order"] = f.szByteOrder;
        j["storage_type"] = f.nDataType;
        j["storage"] = rdftool::StorageTypeText(f.nDataType);
        j["ranges"] = ranges;
        j["range_count"] = f.nSegments;
        j["values_per_range"] = f.nValues;
        j["values_per_scan"] = FieldValuesPerScan(f);
        if (std::isfinite(f.dFactor))
            j["scale"] = f.dFactor;
        else
            j["scale"] = nullptr;
        j["conversion"] = f.nConvert;
        j["conversion_name"] = rdftool::ConversionName(f.nConvert);
        j["unit"] = UnitOf(f);
        if (st) {
            const FieldStats& fs = st->fields[k];
            j["stats"] = {{"min", fs.values ? Json(fs.min) : Json(nullptr)},
                          {"max", fs.values ? Json(fs.max) : Json(nullptr)},
                          {"mean", fs.values ? JsonOrNull(fs.mean) : Json(nullptr)},
                          {"values", fs.values},
                          {"no_value", fs.missing}};
        }
        doc["fields"].push_back(j);
    }
    if (refusal) {
        doc["error"] = {{"code", refusal->code}, {"message", refusal->message}, {"detail", refusal->detail}};
        return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    if (st && st->latField >= 0 && st->lonField >= 0) {
        const FieldStats& la = st->fields[static_cast<std::size_t>(st->latField)];
        const FieldStats& lo = st->fields[static_cast<std::size_t>(st->lonField)];
        if (la.values && lo.values)
            doc["extent"] = {{"latitude_min", la.min},
                             {"latitude_max", la.max},
                             {"longitude_min", lo.min},
                             {"longitude_max", lo.max}};
    }
    doc["flights"] = Json::array();
    for (const _FlightIndex& f : s.flights)
        doc["flights"].push_back({{"flight", f.nFlightNo},
                                  {"date", f.nDate},
                                  {"first_fiducial", f.nStartFid},
                                  {"last_fiducial", f.nEndFid}});
    doc["lines"] = Json::array();
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        const _LineIndex& l = s.lines[i];
        Json j = {{"line", l.nLineNo},
                  {"flight", l.nFlightNo},
                  {"first_fiducial", l.nStartFid},
                  {"last_fiducial", l.nEndFid},
                  {"first_scan", l.nStartScan},
                  {"last_scan", l.nEndScan},
                  {"scans", static_cast<long long>(l.nEndScan) - l.nStartScan + 1},
                  {"records", LineRecords(l, a.nRecordLength)},
                  {"gaps", s.gaps[i]},
                  {"recorded_line", i < s.recordedLines.size() ? s.recordedLines[i] : l.nLineNo}};
        if (st) {
            const LineStats& ls = st->lines[i];
            j["first_time"] = ls.haveTime ? Json(ls.firstTime) : Json(nullptr);
            j["last_time"] = ls.haveTime ? Json(ls.lastTime) : Json(nullptr);
            j["sample_interval"] = JsonOrNull(ls.interval);
            j["sample_interval_min"] = JsonOrNull(ls.minStep);
            j["sample_interval_max"] = JsonOrNull(ls.maxStep);
            Json stuck = Json::array();
            for (const StuckRun& r : ls.stuck)
                stuck.push_back({{"field", r.field},
                                 {"first_fiducial", r.firstFid},
                                 {"scans", r.scans},
                                 {"value", JsonOrNull(r.value)}});
            j["qc"] = {{"position_no_value", ls.noPosition},
                       {"position_out_of_range", ls.outOfRange},
                       {"time_jumps", ls.timeJumps},
                       {"time_jump_fiducials", ls.jumpFiducials},
                       {"stuck", stuck}};
        }
        doc["lines"].push_back(j);
    }
    if (gaps) {
        doc["gap_list"] = Json::array();
        for (const Gap& g : *gaps)
            doc["gap_list"].push_back({{"line", g.line},
                                       {"first_fiducial", g.firstFid},
                                       {"last_fiducial", g.lastFid},
                                       {"scans", g.scans},
                                       {"seconds", JsonOrNull(g.seconds)}});
    }
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

struct InfoOptions {
    std::string file, format = "text";
    bool hostValues = false, stats = false, gaps = false;
    int threads = 0;  // threads of the open; 0: every core
};

int Info(const InfoOptions& o, const Common& common) {
    Error error;
    Database db;
    Sink out(stdout);
    if (!TryOpen(db, error, o.file, common, OpenOptionsOf(common, o.hostValues, o.threads), nullptr)) {
        // A file whose records are refused after its header was analysed:
        // show the header part, then the refusal.
        const std::string refusal = Refusal(o.file, error);
        if (error.code == 0) Fail(refusal);
        Error again;
        if (!TryOpen(db, again, o.file, common, OpenOptionsOf(common, o.hostValues, o.threads, true), nullptr))
            Fail(refusal);
        Survey s;
        ReadSurvey(db, o.file, s, true);
        out.Write(o.format == "json" ? InfoJson(o.file, s, nullptr, &error) : InfoText(o.file, s, nullptr));
        out.Flush();
        Fail(refusal);
    }
    Survey s;
    ReadSurvey(db, o.file, s);
    CountGaps(db, o.file, s);
    bool renumbered = false;
    s.recordedLines = RecordedLineNumbers(db, s, renumbered);
    Stats stats;
    if (o.stats) stats = ComputeStats(db, o.file, s);
    const Stats* st = o.stats ? &stats : nullptr;
    std::vector<Gap> gapList;
    if (o.gaps) gapList = FindGaps(db, o.file, s);
    const std::vector<Gap>* gaps = o.gaps ? &gapList : nullptr;
    out.Write(o.format == "json" ? InfoJson(o.file, s, st, nullptr, gaps) : InfoText(o.file, s, st, gaps));
    out.Flush();
    return kExitOk;
}

// ---- export ----

// A --fields entry: a field name, or NAME[k] for one channel of it.
struct FieldChoice {
    std::string name;
    int channel = -1;
};

FieldChoice ParseFieldChoice(const std::string& text) {
    FieldChoice c{text, -1};
    if (text.size() > 3 && text.back() == ']') {
        std::string::size_type open = text.rfind('[');
        if (open != std::string::npos && open > 0 && open + 2 < text.size()) {
            const std::string digits = text.substr(open + 1, text.size() - open - 2);
            if (digits.size() < 9 && digits.find_first_not_of("0123456789") == std::string::npos) {
                c.name = text.substr(0, open);
                c.channel = std::stoi(digits);
            }
        }
    }
    return c;
}

rdftool::ExportColumn MakeColumn(const rdftool::FieldInfo& f) {
    rdftool::ExportColumn c;
    c.name = NameOf(f);
    c.field = f;
    c.fieldValues = FieldValuesPerScan(f);
    c.firstChannel = 0;
    c.channels = c.fieldValues;
    char unit[sizeof f.szUnit + 1] = {0};
    std::memcpy(unit, f.szUnit, sizeof f.szUnit);
    c.unit = unit;
    return c;
}

// The columns in the order asked (table order when none is asked); LINE and
// FIDUCIAL are always the first two columns and are not asked for.
std::vector<rdftool::ExportColumn> SelectColumns(const std::string& path, const std::vector<rdftool::FieldInfo>& fields,
                                                 const std::vector<std::string>& wanted) {
    std::vector<rdftool::ExportColumn> columns;
    if (wanted.empty()) {
        for (const rdftool::FieldInfo& f : fields)
            if (FieldValuesPerScan(f) > 0) columns.push_back(MakeColumn(f));  // a field without values has no column
        return columns;
    }
    auto names = [&] {
        std::string text;
        for (const rdftool::FieldInfo& f : fields) text += (text.empty() ? "" : ", ") + Printable(NameOf(f));
        return text;
    };
    // A field by its name, or by the name as the strict formats write it
    // (NAV_LAT for NAV LAT), ignoring case; the name itself wins.
    auto byName = [&](const std::string& name) -> const rdftool::FieldInfo* {
        for (const rdftool::FieldInfo& f : fields)
            if (EqualNoCase(f.szName, name) || EqualNoCase(NameOf(f), name)) return &f;
        for (const rdftool::FieldInfo& f : fields)
            if (EqualNoCase(StrictName(f.szName), name)) return &f;
        return nullptr;
    };
    std::vector<std::string> chosen;  // "NAME" or "NAME[k]" of each column, as the field names it
    auto once = [&](const std::string& key, const std::string& asked) {
        for (const std::string& c : chosen)
            if (EqualNoCase(c, key)) Fail(Printable(path) + ": --fields names " + Printable(asked) + " twice");
        chosen.push_back(key);
    };
    for (const std::string& entry : wanted) {
        const std::string w = TrimBlanks(entry);
        if (w.empty()) continue;
        // A name that is itself a field (even one with brackets, or LINE)
        // wins over a channel of another and over the columns that lead
        // every row.
        const rdftool::FieldInfo* whole = byName(w);
        if (!whole && (EqualNoCase(w, "LINE") || EqualNoCase(w, "FIDUCIAL"))) continue;
        if (whole) {
            once(whole->szName, w);
            if (FieldValuesPerScan(*whole) > 0) columns.push_back(MakeColumn(*whole));
            continue;
        }
        const FieldChoice choice = ParseFieldChoice(w);
        const rdftool::FieldInfo* field = choice.channel >= 0 ? byName(choice.name) : nullptr;
        if (!field) Fail(Printable(path) + ": no field named '" + Printable(w) + "' (fields: " + names() + ")");
        rdftool::ExportColumn c = MakeColumn(*field);
        if (choice.channel >= c.fieldValues)
            Fail(Printable(path) + ": field " + Printable(NameOf(*field)) + " has " + std::to_string(c.fieldValues) +
                 " values per scan; no channel " + std::to_string(choice.channel));
        c.name = NameOf(*field) + "[" + std::to_string(choice.channel) + "]";
        once(c.name, w);
        c.firstChannel = choice.channel;
        c.channels = 1;
        c.single = true;
        columns.push_back(c);
    }
    return columns;
}

struct ExportOptions {
    std::string file, output, format;
    std::vector<std::string> fields;
    rdftool::RowSelection rows;
    std::string fidRange;
    bool hostValues = false, rawNoData = false;
    int threads = 0;
};

// Whether stdout is the regular file `path` (`export X >> X`).
bool StdoutIs(const std::string& path) {
    struct stat so, sp;
    return fstat(1, &so) == 0 && S_ISREG(so.st_mode) && stat(path.c_str(), &sp) == 0 && so.st_dev == sp.st_dev &&
           so.st_ino == sp.st_ino;
}

// No two output columns share a name: a column whose name (or one of its
// value names) is taken by LINE, FIDUCIAL or a column before it gets the
// first free suffix _2, _3, ...
void MakeNamesUnique(std::vector<rdftool::ExportColumn>& columns) {
    std::unordered_set<std::string> taken{"LINE", "FIDUCIAL"};
    auto used = [&](const std::string& n) { return taken.count(n) > 0; };
    for (rdftool::ExportColumn& c : columns) {
        const std::string base = c.name;
        for (int k = 2;; ++k) {
            const std::vector<std::string> names = rdftool::ValueNames(c);
            if (std::none_of(names.begin(), names.end(), used)) {
                taken.insert(names.begin(), names.end());
                break;
            }
            c.name = base + "_" + std::to_string(k);
        }
    }
}

// "A:B", "A:" or ":B", fiducials inclusive; an empty text when it is one.
std::string CheckFidRange(const std::string& text) {
    std::string::size_type colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
        return "a fiducial range is written A:B (A: or :B for an open end)";
    for (const std::string& part : {text.substr(0, colon), text.substr(colon + 1)}) {
        if (part.empty()) continue;
        char* end = nullptr;
        errno = 0;
        std::strtoll(part.c_str(), &end, 10);
        if (errno || *end || end == part.c_str()) return "a fiducial range is written A:B with whole numbers";
    }
    const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    if (!a.empty() && !b.empty() && std::strtoll(a.c_str(), nullptr, 10) > std::strtoll(b.c_str(), nullptr, 10))
        return "a fiducial range A:B runs from A up to B: " + text + " is empty";
    return "";
}

void ParseFidRange(const std::string& text, rdftool::RowSelection& rows) {
    if (text.empty()) return;
    std::string::size_type colon = text.find(':');
    const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    rows.haveFidRange = true;
    rows.fidFirst = a.empty() ? LLONG_MIN : std::strtoll(a.c_str(), nullptr, 10);
    rows.fidLast = b.empty() ? LLONG_MAX : std::strtoll(b.c_str(), nullptr, 10);
}

// Writes through a Sink (stdout or the output's stream).
class SinkOutput : public rdftool::Output {
public:
    explicit SinkOutput(Sink& sink) : m_sink(sink) {}
    void Write(const std::string& text) override { m_sink.Write(text); }

private:
    Sink& m_sink;
};

// For a writer that writes its file itself: nothing goes through here.
class NoOutput : public rdftool::Output {
public:
    void Write(const std::string& text) override {
        if (!text.empty()) throw rdftool::WriteError{"the writer gave text for a file it writes itself"};
    }
};

// The output name of a file beside OUT: its extension replaced.
std::string SidePath(const std::string& out, const std::string& suffix) {
    std::string::size_type slash = out.find_last_of('/');
    std::string::size_type dot = out.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return out + suffix;
    return out.substr(0, dot) + suffix;
}

int Export(const ExportOptions& given, const Common& common) {
    ExportOptions o = given;
    if (o.output == "-") o.output.clear();  // stdout
    struct stat outStat;
    if (!o.output.empty() &&
        (o.output.back() == '/' || (stat(o.output.c_str(), &outStat) == 0 && S_ISDIR(outStat.st_mode))))
        Fail(Printable(o.output) + ": is a directory; give the output file's name");
    if (!o.output.empty() && rdftool::SameFile(o.file, o.output))
        Fail(Printable(o.output) + ": is the file being exported; choose another output");
    const rdftool::FormatInfo* format =
        o.format.empty() ? (o.output.empty() ? rdftool::FormatByName("csv") : rdftool::FormatForPath(o.output))
                         : rdftool::FormatByName(o.format);
    if (!format)
        throw Usage{Printable(o.output) +
                    ": no format for this extension; choose one with -f: " + rdftool::FormatList()};
    if (format->needsFile && o.output.empty())
        throw Usage{std::string("the ") + format->name + " format is written to a file; give one with -o"};
    std::unique_ptr<rdftool::RowWriter> writer = format->make();
    rdftool::FileWriter* fileWriter = dynamic_cast<rdftool::FileWriter*>(writer.get());

    // Every file the export writes is checked against the input, and made,
    // before the survey is opened: nothing is written over the recording,
    // and a folder that takes no file fails at once.
    if (o.output.empty() && StdoutIs(o.file))
        Fail(Printable(o.file) + ": stdout is the file being exported; choose another output");
    struct Side {
        std::string suffix, path;
        rdftool::AtomicFile file;
    };
    std::vector<std::unique_ptr<Side>> sides;
    for (const rdftool::SideFile& sf : writer->SideFiles()) {
        auto side = std::make_unique<Side>();
        side->suffix = sf.suffix;
        side->path = SidePath(o.output, sf.suffix);
        if (EqualNoCase(side->path, o.output))
            throw Usage{Printable(o.output) + ": the " + format->name + " output is named by its data file, not its " +
                        sf.suffix + " file"};
        sides.push_back(std::move(side));
    }
    std::string error;
    rdftool::AtomicFile file;
    if (!o.output.empty()) {
        for (const auto& side : sides)
            if (rdftool::SameFile(o.file, side->path))
                Fail(Printable(side->path) + ": is the file being exported; choose another output");
        if (!file.Open(o.output, error, fileWriter != nullptr)) Fail(Printable(o.output) + ": cannot create: " + error);
        if (file.direct() && !sides.empty())
            Fail(Printable(o.output) + ": is not a regular file; the " + format->name +
                 " format writes a pair of files");
        for (auto& side : sides)
            if (!side->file.Open(side->path, error)) Fail(Printable(side->path) + ": cannot create: " + error);
    }

    Database db;
    // No bar while the rows go to the terminal it would be drawn on.
    rdftool::ProgressBar bar(!common.quiet && !(o.output.empty() && isatty(STDOUT_FILENO)));
    OpenSurvey(db, o.file, common, OpenOptionsOf(common, o.hostValues, o.threads), &bar);
    Survey s;
    ReadSurvey(db, o.file, s);

    auto failed = [&](const rdftool::WriteError& e) {
        // A library that writes the output failed: the output is at fault.
        const std::string& who = fileWriter && rdftool::WriterLibraryFailed() ? o.output : o.file;
        std::string text = Printable(who) + ": " + e.message;
        const Error refused = db.ReadError();
        if (refused.code != 0) text += ": " + refused.Describe("");
        Fail(text);
    };
    rdftool::ExportLayout layout;
    std::vector<rdftool::LinePlan> plan;
    layout.source = o.file;
    layout.rawNoData = o.rawNoData;
    layout.surveyDate = s.date;
    layout.columns = SelectColumns(o.file, s.fields, o.fields);
    MakeNamesUnique(layout.columns);
    layout.times = db.survey().timeField() != nullptr && db.survey().epochDay(layout.epochDay);
    const std::vector<long long> recorded = RecordedLineNumbers(db, s, layout.recordedLines);
    layout.command = g_commandLine;
    try {
        plan = rdftool::PlanRows(db, s.flights, s.lines, o.rows);
        if (!plan.empty()) rdftool::CheckColumns(db, layout.columns, plan.front().scans.front());
    } catch (const rdftool::WriteError& e) {
        failed(e);
    }
    for (const rdftool::LinePlan& lp : plan) {
        layout.lines.push_back({lp.line.nLineNo, static_cast<long long>(lp.scans.size()), recorded[lp.surveyLine]});
        layout.rows += static_cast<long long>(lp.scans.size());
    }

    rdftool::RunOptions run;
    run.threads = o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    run.rawNoData = o.rawNoData;
    // The bar reaches 100 % only once the output is complete (Finish).
    run.progress = [&](long long done, long long total) { bar.Step(done < total ? done : total - 1); };

    auto write = [&](rdftool::Output& out) {
        bar.Start("Writing " + std::to_string(layout.rows) + " rows", layout.rows);
        try {
            rdftool::RunExport(db, s.flights, layout, plan, *writer, out, run);
        } catch (const rdftool::WriteError& e) {
            failed(e);
        }
    };

    if (o.output.empty()) {
        Sink out(stdout);
        SinkOutput output(out);
        write(output);
        out.Flush();
        bar.Finish();
        return kExitOk;
    }

    if (fileWriter) {
        file.ReleaseStream();
        if (!fileWriter->Create(file.temp(), error)) Fail(Printable(o.output) + ": cannot create: " + error);
        NoOutput none;
        write(none);
        if (!fileWriter->Finish(error)) Fail(Printable(o.output) + ": cannot write: " + error);
    } else {
        Sink out(file.stream(), o.output, &file);
        SinkOutput output(out);
        write(output);  // a throw discards the file
    }

    // Files beside the output are complete before any name appears; they
    // appear with the output or not at all.
    std::vector<rdftool::AtomicFile*> all;
    for (const rdftool::SideFile& sf : writer->SideFiles())
        for (auto& side : sides)
            if (side->suffix == sf.suffix) {
                Sink out(side->file.stream(), side->path);
                out.Write(sf.text);
                all.push_back(&side->file);
            }
    all.push_back(&file);
    if (!rdftool::CommitTogether(all.data(), static_cast<int>(all.size()), error))
        Fail(Printable(o.output) + ": cannot write: " + error);
    bar.Finish();
    return kExitOk;
}

// ---- sample ----

int Sample(const std::string& output, const rdfsample::Options& options, bool force, const Common& common) {
    rdftool::AtomicFile file;
    std::string error;
    rdftool::OutputTarget target;
    if (!force && rdftool::FindOutputTarget(output, target, error) && target.kind == rdftool::OutputTarget::kRegular)
        Fail(Printable(output) + ": exists; give --force to replace it");
    if (!file.Open(output, error)) Fail(Printable(output) + ": cannot create: " + error);
    if (!rdfsample::WriteSurvey(options, file.stream()))
        Fail("write error on " + Printable(output) + ": " + std::strerror(errno));
    if (!file.Commit(error)) Fail(Printable(output) + ": cannot write: " + error);
    if (!common.quiet)
        std::fprintf(stderr, "rdftool: wrote %s: %lld records in %d lines, seed %llu\n", Printable(output).c_str(),
                     options.records, options.lines, static_cast<unsigned long long>(options.seed));
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed output pipe shows as EPIPE on the write, handled there.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"Identify, inspect and export raw airborne survey recordings (RDF files).", "rdftool"};
    app.set_version_flag("--version", std::string("rdftool ") + RDFDRV_VERSION);
    app.require_subcommand(1);
    app.fallthrough();

    Common common;
    app.add_option("--alias", common.aliases, "Rename a field of the index table before the open (repeatable)")
        ->type_name("RAW=NAME")
        ->check([](const std::string& t) { return CheckAlias(t); });
    app.add_flag("-q,--quiet", common.quiet, "No progress bar (and no note from sample)");
    app.add_option("--codepage", g_codePage, "Code page of the field names in the header (an iconv name)")
        ->type_name("NAME")
        ->capture_default_str()
        ->check([](const std::string& t) {
            return rdfclient::KnownCodePage(t) ? std::string() : "no converter from the code page " + t;
        });

    std::vector<std::string> identifyFiles;
    CLI::App* identify = app.add_subcommand("identify", "Tell for each file whether it is an RDF file");
    identify->add_option("FILE", identifyFiles, "Files to probe")->required();

    InfoOptions io;
    CLI::App* info = app.add_subcommand("info", "Show header, fields, flight and lines of an RDF file");
    info->add_option("FILE", io.file, "RDF file")->required();
    info->add_option("-f,--format", io.format, "Output format")
        ->transform(CLI::IsMember({"text", "json"}, CLI::ignore_case))
        ->capture_default_str();
    bool infoJson = false;
    info->add_flag("--json", infoJson, "The same as -f json");
    info->add_flag("--host-values", io.hostValues,
                   "The values the host application sees (scale factors rounded to single precision) instead of "
                   "the recorded decimals");
    info->add_flag("--exact", "The recorded decimals (the default)");
    info->add_flag("--gaps", io.gaps,
                   "Every gap inside a line: its first and last missing fiducial, scans and seconds");
    info->add_option("--threads", io.threads, "Threads decoding the records (default: every core)")
        ->check(CLI::Range(1, 256));
    info->add_flag("--stats", io.stats,
                   "Per field minimum, maximum, mean and values without a number; the position extent; per line "
                   "the first and last time and the sample interval");

    ExportOptions ex;
    std::vector<std::string> formatNames;
    for (const rdftool::FormatInfo& f : rdftool::Formats()) formatNames.push_back(f.name);
    const std::string formatHelp = rdftool::FormatHelp();
    CLI::App* exp = app.add_subcommand("export",
                                       "Write the scans of an RDF file as CSV, JSON, NDJSON, Geosoft XYZ, "
                                       "ASEG-GDF2 or netCDF");
    exp->add_option("FILE", ex.file, "RDF file")->required();
    exp->add_option("-o,--output", ex.output, "Output file (default or '-': stdout); written whole or not at all");
    exp->add_option("-f,--format", ex.format, formatHelp)->transform(CLI::IsMember(formatNames, CLI::ignore_case));
    exp->add_option("--fields", ex.fields,
                    "Fields to export, comma-separated, in this order; NAME[k] for one channel (default: all)")
        ->delimiter(',');
    exp->add_option("--line", ex.rows.lines, "Export only these line numbers (comma-separated, repeatable)")
        ->type_name("N[,N...]")
        ->delimiter(',');
    exp->add_option("--fid", ex.fidRange, "Export only the fiducials A to B (inclusive; A: or :B for an open end)")
        ->type_name("A:B")
        ->check([](const std::string& t) { return CheckFidRange(t); });
    exp->add_option("--every", ex.rows.every, "Every Nth scan of each line, its first included")
        ->type_name("N")
        ->check(CLI::Range(1LL, static_cast<long long>(INT_MAX)));
    exp->add_flag("--gaps", ex.rows.gaps, "Also the scans of skipped fiducials, without values");
    exp->add_flag("--host-values", ex.hostValues,
                  "The values the host application sees (scale factors rounded to single precision) instead of "
                  "the recorded decimals");
    exp->add_flag("--exact", "The recorded decimals (the default)");
    exp->add_flag("--raw-nodata", ex.rawNoData, "Integer no-data values as the number stored instead of no value");
    exp->add_option("--threads", ex.threads, "Threads decoding the records and formatting rows (default: every core)")
        ->check(CLI::Range(1, 256));

    std::string sampleOut;
    rdfsample::Options so;
    CLI::App* sample = app.add_subcommand("sample", "Write a synthetic RDF survey file");
    sample->add_option("OUT", sampleOut, "File to write")->required();
    sample->add_option("--records", so.records, "Number of records")->capture_default_str();
    sample->add_option("--lines", so.lines, "Number of survey lines")->capture_default_str();
    sample->add_option("--seed", so.seed, "Seed of the generator; the same seed gives the same file")
        ->capture_default_str();
    bool sampleForce = false;
    sample->add_flag("--force", sampleForce, "Replace OUT when it is an existing file");

    // What GDAL users type after info: -json for -f json, -so (a summary:
    // what info always gives).
    std::vector<std::string> args(argv + 1, argv + argc);
    g_commandLine = "rdftool";
    for (const std::string& a : args)
        g_commandLine += " " + (a.find_first_of(" \t'\"") == std::string::npos ? a : "'" + a + "'");
    const std::vector<std::string> commands{"identify", "info", "export", "sample"};
    std::size_t command = args.size();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--alias") {
            ++i;
            continue;
        }
        if (!args[i].empty() && args[i][0] == '-') continue;
        command = i;
        break;
    }
    if (command < args.size() && std::find(commands.begin(), commands.end(), args[command]) == commands.end()) {
        std::fprintf(stderr, "rdftool: there is no command '%s'%s\nRun 'rdftool --help' for usage.\n",
                     Printable(args[command]).c_str(), Suggestion(args[command], commands).c_str());
        return kExitUsage;
    }
    if (command < args.size() && args[command] == "info") {
        std::vector<std::string> kept;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i > command && args[i] == "-so") continue;
            kept.push_back(i > command && args[i] == "-json" ? "--json" : args[i]);
        }
        args = kept;
    }
    std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first

    try {
        app.parse(args);
        if (sample->parsed()) {
            std::string problem = rdfsample::CheckOptions(so);
            if (!problem.empty()) throw CLI::ValidationError(problem);
        }
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "rdftool: %s\nRun 'rdftool --help' for usage.\n", e.what());
        return kExitUsage;
    }

    try {
        if (identify->parsed()) return Identify(identifyFiles);
        if (info->parsed()) {
            if (infoJson) io.format = "json";
            return Info(io, common);
        }
        if (exp->parsed()) {
            ParseFidRange(ex.fidRange, ex.rows);
            return Export(ex, common);
        }
        if (sample->parsed()) return Sample(sampleOut, so, sampleForce, common);
    } catch (const Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "rdftool: %s\n", f.message.c_str());
        if (rdftool::WriterLibraryFailed()) {
            std::fflush(stderr);
            _exit(kExitError);
        }
        return kExitError;
    } catch (const Usage& u) {
        std::fflush(stdout);
        std::fprintf(stderr, "rdftool: %s\nRun 'rdftool export --help' for usage.\n", u.message.c_str());
        return kExitUsage;
    } catch (const BrokenPipe&) {
        return kExitOk;
    }
    return kExitUsage;
}
