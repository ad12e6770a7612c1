// rdftool info: the header, fields, flights and lines of a survey as text
// or JSON; with --stats the statistics of the values and the quality checks
// of each line, with --gaps every gap inside a line.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/rdfext.h"
#include "tools/formats.h"

#include "tools/commands.h"

namespace rdftool::cli {

namespace {

// Scans read from the database per field and call for the statistics.
constexpr int kChunkScans = 4096;
// The values of the scans the statistics read at once, at most: a survey
// of wide scans reads fewer of them a stretch.
constexpr std::size_t kWindowBytes = 16u << 20;

// Scans of skipped fiducials in line `i` of the survey, as the client counted
// them at the open.
long long GapsOf(const Database& db, std::size_t i) { return db.survey().lines()[i].gaps; }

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
// A line's times: what the table of lines shows (48 bytes, kept for every
// line).
struct LineTimes {
    bool haveTime = false;
    double firstTime = 0, lastTime = 0;  // in the time field's unit
    // Seconds a scan from the next: the median of the steps between
    // successive valid times, and the smallest and largest.
    double interval = std::nan(""), minStep = std::nan(""), maxStep = std::nan("");
};
// Its times and what the quality checks find on it.
struct LineStats : LineTimes {
    long long timeJumps = 0;                   // steps from one fiducial to the next far off the interval
    std::vector<long long> jumpFiducials;      // the first of them (the fiducial after the jump)
    long long noPosition = 0, outOfRange = 0;  // recorded scans without a position, or with one beyond the globe
    std::vector<StuckRun> stuck;
    bool Flagged() const { return noPosition || outOfRange || timeJumps || !stuck.empty(); }
};
struct Stats {
    std::vector<FieldStats> fields;
    std::vector<LineTimes> lines;
    // The whole statistics only of the lines the checks flag, in line order:
    // a survey of millions of lines keeps 48 bytes of most of them.
    std::vector<std::pair<std::size_t, LineStats>> flagged;
    int timeField = -1, latField = -1, lonField = -1;
    // The statistics of line i; a line nothing flagged has none to show
    // beyond its times.
    const LineStats& Of(std::size_t i) const {
        static const LineStats kNothing;
        const auto it =
            std::lower_bound(flagged.begin(), flagged.end(), i,
                             [](const std::pair<std::size_t, LineStats>& f, std::size_t k) { return f.first < k; });
        if (it != flagged.end() && it->first == i) return it->second;
        return kNothing;
    }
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

// The scans of a stretch of the survey that the statistics read at once:
// their recorded flags, instants and every field's values. Many short lines
// share one stretch, so a line costs no reads of its own.
struct ScanWindow {
    int begin = 0, end = 0;  // scans [begin, end), none while begin == end
    std::vector<unsigned char> flags;
    std::vector<double> instants;             // microseconds after the survey date's midnight
    std::vector<std::vector<double>> values;  // per field, FieldValuesPerScan a scan
    bool Holds(long long first, int count) const { return first >= begin && first + count <= end; }
};

Stats ComputeStats(const Database& db, const std::string& path, const Survey& s) {
    Stats st;
    st.fields.resize(s.fields.size());
    st.lines.reserve(s.lines.size());
    for (std::size_t k = 0; k < s.fields.size(); ++k) {
        const bool single = FieldValuesPerScan(s.fields[k]) == 1;
        if (s.fields[k].nClass == FIELD_CLASS_TIME && st.timeField < 0) st.timeField = static_cast<int>(k);
        if (s.fields[k].nClass == FIELD_CLASS_LAT && st.latField < 0 && single) st.latField = static_cast<int>(k);
        if (s.fields[k].nClass == FIELD_CLASS_LON && st.lonField < 0 && single) st.lonField = static_cast<int>(k);
    }
    const rdfclient::Survey& survey = db.survey();
    long long epochDay = 0;
    const bool haveInstants = survey.timeField() != nullptr && survey.epochDay(epochDay);
    // Whole microseconds after the survey date's midnight (the client's
    // resolution), so that steps are exact.
    const double midnight = static_cast<double>(epochDay) * 86400.0;
    // Per field value of a line: the run of one value going on, the longest
    // so far, and the range over the line.
    struct Run {
        double value = std::nan(""), bestValue = 0, min = 0, max = 0;
        long long length = 0, start = 0, best = 0, bestStart = 0;
        bool any = false;
    };
    // Each field's runs, its values' place in `runs`, kept from line to line.
    std::vector<std::size_t> runsAt(s.fields.size() + 1, 0);
    for (std::size_t k = 0; k < s.fields.size(); ++k)
        runsAt[k + 1] = runsAt[k] + static_cast<std::size_t>(std::max(0, FieldValuesPerScan(s.fields[k])));
    std::vector<Run> runs(runsAt.back());
    // Scans of a stretch: kChunkScans, or as many as kWindowBytes hold.
    const std::size_t scanBytes = runsAt.back() * sizeof(double) + sizeof(double) + 1;
    const int chunk = static_cast<int>(std::clamp<std::size_t>(kWindowBytes / scanBytes, 1, kChunkScans));
    ScanWindow window;
    window.values.resize(s.fields.size());
    // Reads the stretch from scan `first` (at most `chunk` scans, within the
    // survey): the flags, the instants, then the fields in their order.
    auto fill = [&](long long first) {
        const int count = static_cast<int>(std::min<long long>(chunk, survey.scans() - first));
        window.begin = window.end = static_cast<int>(first);
        if (!db.RecordedScans(static_cast<int>(first), count, window.flags))
            Fail(Printable(path) + ": the driver gave no recorded-scan flags");
        if (haveInstants) {
            window.instants.resize(static_cast<std::size_t>(count));
            rdfclient::Error error;
            if (!survey.times(static_cast<int>(first), count, window.instants.data(), error))
                Fail(Printable(path) + ": cannot read the times: " + error.Describe());
            for (double& t : window.instants)
                if (std::isfinite(t)) t = std::round((t - midnight) * 1e6);
        }
        for (std::size_t k = 0; k < s.fields.size(); ++k) {
            if (FieldValuesPerScan(s.fields[k]) <= 0) continue;
            if (!db.Read(s.fields[k], static_cast<int>(first), count, window.values[k]))
                Fail(Printable(path) + ": cannot read field " + Printable(NameOf(s.fields[k])) + ": " +
                     db.ReadError().Describe("the driver gave no values"));
        }
        window.end = window.begin + count;
    };
    std::vector<double> lineTimes;
    std::vector<long long> lineFids;
    for (std::size_t li = 0; li < s.lines.size(); ++li) {
        const _LineIndex& l = s.lines[li];
        const rdfclient::Line& line = survey.lines()[li];
        LineStats ls;
        std::fill(runs.begin(), runs.end(), Run{});
        lineTimes.clear();
        lineFids.clear();
        for (long long first = l.nStartScan; first <= l.nEndScan; first += chunk) {
            const int count = static_cast<int>(std::min<long long>(chunk, l.nEndScan - first + 1));
            if (!window.Holds(first, count)) fill(first);
            const std::size_t at = static_cast<std::size_t>(first - window.begin);
            const unsigned char* flags = window.flags.data() + at;
            if (haveInstants) {
                for (int i = 0; i < count; ++i) {
                    lineTimes.push_back(window.instants[at + static_cast<std::size_t>(i)]);
                    lineFids.push_back(survey.fiducial(line, static_cast<int>(first) + i));
                }
            }
            const double* lat = nullptr;
            const double* lon = nullptr;
            for (std::size_t k = 0; k < s.fields.size(); ++k) {
                const int per = FieldValuesPerScan(s.fields[k]);
                if (per <= 0) continue;
                const double* values = window.values[k].data() + at * static_cast<std::size_t>(per);
                if (static_cast<int>(k) == st.latField) lat = values;
                if (static_cast<int>(k) == st.lonField) lon = values;
                FieldStats& fs = st.fields[k];
                for (int i = 0; i < count; ++i) {
                    if (!flags[i]) continue;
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
                        Run& r = runs[runsAt[k] + static_cast<std::size_t>(v)];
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
            if (lat && lon) {
                for (int i = 0; i < count; ++i) {
                    if (!flags[i]) continue;
                    const double y = lat[i], x = lon[i];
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
                const Run& r = runs[runsAt[k] + static_cast<std::size_t>(v)];
                if (r.best < kStuckScans || !(r.min < r.max)) continue;
                StuckRun sr;
                sr.field = std::string(s.fields[k].szName) + (per > 1 ? "[" + std::to_string(v) + "]" : "");
                sr.firstFid = survey.fiducial(line, static_cast<int>(r.bestStart));
                sr.scans = r.best;
                sr.value = r.bestValue;
                ls.stuck.push_back(sr);
            }
        }
        st.lines.push_back(static_cast<const LineTimes&>(ls));
        if (ls.Flagged()) st.flagged.emplace_back(li, std::move(ls));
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
        if (GapsOf(db, li) == 0) continue;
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
        : m_rows{std::move(headers)}, m_align(std::move(align)), m_width(m_rows[0].size(), 0) {
        Measure(m_rows[0]);
    }
    void Add(std::vector<std::string> row) {
        Measure(row);
        m_rows.push_back(std::move(row));
    }
    // Widens the columns for a row that is not kept but rendered later by
    // Row: a table of a row per line is written a row at a time.
    void Measure(const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < row.size(); ++c) m_width[c] = std::max(m_width[c], row[c].size());
    }
    // Appends a row, laid out in the columns' widths, to `out`.
    void RowTo(const std::vector<std::string>& row, std::string& out) const {
        const std::size_t start = out.size();
        out += ' ';
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::size_t pad = m_width[c] - row[c].size();
            out += c ? "  " : " ";
            if (m_align[c] == 'r') out.append(pad, ' ');
            out += row[c];
            if (m_align[c] != 'r') out.append(pad, ' ');
        }
        while (out.size() > start && out.back() == ' ') out.pop_back();
        out += '\n';
    }
    // The header and the rows added.
    std::string Render() const {
        std::string out;
        for (const auto& row : m_rows) RowTo(row, out);
        return out;
    }

private:
    std::vector<std::vector<std::string>> m_rows;
    std::string m_align;
    std::vector<std::size_t> m_width;
};

// Writes, after the table's header, `count` rows that are made and not
// kept (a survey may have millions of lines): `fill(k, row)` makes row k
// into strings reused from row to row, once for the columns' widths and
// once to write it. The text goes out in pieces of about 64 KB.
template <class Fill>
void WriteRows(Sink& sink, std::string& out, TextTable& table, std::size_t count, Fill fill) {
    std::vector<std::string> row;
    for (std::size_t k = 0; k < count; ++k) {
        fill(k, row);
        table.Measure(row);
    }
    out += table.Render();
    for (std::size_t k = 0; k < count; ++k) {
        fill(k, row);
        table.RowTo(row, out);
        if (out.size() >= 65536) {
            sink.Write(out);
            out.clear();
        }
    }
}

// Sets `to` to the decimal digits of `v`.
void SetInteger(std::string& to, long long v) {
    char buf[24];
    to.assign(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string NumberOrDash(double v) { return std::isfinite(v) ? rdftool::FormatNumber(v) : std::string("-"); }

// Writes the text of info to `sink`: the table of lines a row at a time.
void InfoText(Sink& sink, const Database& db, const std::string& path, const Survey& s, const Stats* st,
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
    if (s.headerOnly) {
        sink.Write(out);
        return;
    }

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
    rdftool::RecordedLineNumbers recorded(db);
    WriteRows(sink, out, lines, s.lines.size(), [&](std::size_t i, std::vector<std::string>& row) {
        const _LineIndex& l = s.lines[i];
        row.resize(st ? 12 : 7);
        SetInteger(row[0], l.nLineNo);
        const long long recordedNumber = recorded(i);
        if (recordedNumber != l.nLineNo) row[0] += " (recorded " + std::to_string(recordedNumber) + ")";
        SetInteger(row[1], l.nFlightNo);
        SetInteger(row[2], l.nStartFid);
        SetInteger(row[3], l.nEndFid);
        SetInteger(row[4], static_cast<long long>(l.nEndScan) - l.nStartScan + 1);
        SetInteger(row[5], LineRecords(l, a.nRecordLength));
        SetInteger(row[6], GapsOf(db, i));
        if (st) {
            const LineTimes& ls = st->lines[i];
            row[7] = ls.haveTime ? rdftool::FormatNumber(ls.firstTime) : "-";
            row[8] = ls.haveTime ? rdftool::FormatNumber(ls.lastTime) : "-";
            row[9] = NumberOrDash(ls.interval);
            row[10] = NumberOrDash(ls.minStep);
            row[11] = NumberOrDash(ls.maxStep);
        }
    });

    if (st) {
        out += "\nQuality checks\n";
        TextTable qc({"LINE", "NO POSITION", "OFF THE GLOBE", "TIME JUMPS", "STUCK"}, "rrrrl");
        if (st->flagged.empty()) {
            out += "  nothing flagged\n";
        } else {
            WriteRows(sink, out, qc, st->flagged.size(), [&](std::size_t k, std::vector<std::string>& row) {
                const LineStats& ls = st->flagged[k].second;
                row.resize(5);
                SetInteger(row[0], s.lines[st->flagged[k].first].nLineNo);
                SetInteger(row[1], ls.noPosition);
                SetInteger(row[2], ls.outOfRange);
                SetInteger(row[3], ls.timeJumps);
                if (!ls.jumpFiducials.empty()) row[3] += " (at fiducial " + std::to_string(ls.jumpFiducials[0]) + ")";
                row[4].clear();
                for (const StuckRun& r : ls.stuck)
                    row[4] += (row[4].empty() ? "" : "; ") + Printable(r.field) + " " + rdftool::FormatNumber(r.value) +
                              " from fiducial " + std::to_string(r.firstFid) + " for " + std::to_string(r.scans) +
                              " scans";
                if (row[4].empty()) row[4] = "-";
            });
        }
    }
    if (gaps) {
        out += "\nGaps: " + std::to_string(gaps->size()) + "\n";
        if (!gaps->empty()) {
            TextTable table({"LINE", "FIRST FID", "LAST FID", "SCANS", "SECONDS"}, "rrrrr");
            WriteRows(sink, out, table, gaps->size(), [&](std::size_t k, std::vector<std::string>& row) {
                const Gap& g = (*gaps)[k];
                row.resize(5);
                SetInteger(row[0], g.line);
                SetInteger(row[1], g.firstFid);
                SetInteger(row[2], g.lastFid);
                SetInteger(row[3], g.scans);
                row[4] = NumberOrDash(g.seconds);
            });
        }
    }
    sink.Write(out);
}

using Json = nlohmann::ordered_json;

Json JsonOrNull(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

std::string Dump(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// A value's text as it stands inside the document at `indent`: the text of
// Dump with each of its lines but the first indented.
std::string DumpAt(const Json& j, const std::string& indent) {
    std::string text;
    for (char c : Dump(j)) {
        text += c;
        if (c == '\n') text += indent;
    }
    return text;
}

// A line's row of the JSON "lines" array, made as text in Dump's layout
// four spaces in: a survey of millions of lines would otherwise build, dump
// and free a document for each of them.
class LineRowText {
public:
    explicit LineRowText(std::string& out) : m_out(out) { Open('{'); }
    void Integer(const char* key, long long v) {
        Key(key);
        AppendInteger(v);
    }
    // As Dump writes a double: null unless finite, else its shortest text.
    void Number(const char* key, double v) {
        Key(key);
        AppendNumber(v);
    }
    void Null(const char* key) {
        Key(key);
        m_out += "null";
    }
    // A text with the JSON escapes, bytes that are not UTF-8 replaced.
    void Text(const char* key, const std::string& text) {
        Key(key);
        m_out += rdftool::JsonString(text);
    }
    void Integers(const char* key, const std::vector<long long>& values) {
        OpenArray(key);
        for (long long v : values) {
            Item();
            AppendInteger(v);
        }
        Close(']');
    }
    void OpenObject(const char* key) {
        Key(key);
        Open('{');
    }
    void OpenArray(const char* key) {
        Key(key);
        Open('[');
    }
    // An object as the next element of the array opened last.
    void OpenElement() {
        Item();
        Open('{');
    }
    // Ends the object or array opened last; one that holds nothing stands
    // as "{}" or "[]".
    void Close(char bracket) {
        m_depth -= 2;
        if (!m_first) {
            m_out += '\n';
            m_out.append(m_depth, ' ');
        }
        m_out += bracket;
        m_first = false;
    }

private:
    void Open(char bracket) {
        m_out += bracket;
        m_depth += 2;
        m_first = true;
    }
    void Item() {
        m_out += m_first ? "\n" : ",\n";
        m_first = false;
        m_out.append(m_depth, ' ');
    }
    void Key(const char* key) {
        Item();
        m_out += '"';
        m_out += key;
        m_out += "\": ";
    }
    void AppendInteger(long long v) {
        char buf[24];
        m_out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
    void AppendNumber(double v) {
        if (!std::isfinite(v)) {
            m_out += "null";
            return;
        }
        char buf[64];
        m_out.append(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, v));
    }
    std::string& m_out;
    std::size_t m_depth = 4;  // the row stands four spaces in
    bool m_first = true;
};

// Writes the JSON of info to `sink`: the document as Dump gives it, its
// array of lines made and written a line at a time.
void InfoJson(Sink& sink, const Database& db, const std::string& path, const Survey& s, const Stats* st,
              const Error* refusal, const std::vector<Gap>* gaps = nullptr) {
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
        sink.Write(Dump(doc) + "\n");
        return;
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
    // The document so far without its closing brace, then "lines" and
    // "gap_list" as members of it.
    std::string text = Dump(doc);
    text.resize(text.size() - 2);  // "\n}"
    text += ",\n  \"lines\": ";
    text += s.lines.empty() ? "[]" : "[\n";
    sink.Write(text);
    rdftool::RecordedLineNumbers recorded(db);
    std::string row;
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        const _LineIndex& l = s.lines[i];
        row.assign(i ? ",\n    " : "    ");
        LineRowText r(row);
        r.Integer("line", l.nLineNo);
        r.Integer("flight", l.nFlightNo);
        r.Integer("first_fiducial", l.nStartFid);
        r.Integer("last_fiducial", l.nEndFid);
        r.Integer("first_scan", l.nStartScan);
        r.Integer("last_scan", l.nEndScan);
        r.Integer("scans", static_cast<long long>(l.nEndScan) - l.nStartScan + 1);
        r.Integer("records", LineRecords(l, a.nRecordLength));
        r.Integer("gaps", GapsOf(db, i));
        r.Integer("recorded_line", recorded(i));
        if (st) {
            const LineTimes& times = st->lines[i];
            const LineStats& ls = st->Of(i);
            if (times.haveTime) {
                r.Number("first_time", times.firstTime);
                r.Number("last_time", times.lastTime);
            } else {
                r.Null("first_time");
                r.Null("last_time");
            }
            r.Number("sample_interval", times.interval);
            r.Number("sample_interval_min", times.minStep);
            r.Number("sample_interval_max", times.maxStep);
            r.OpenObject("qc");
            r.Integer("position_no_value", ls.noPosition);
            r.Integer("position_out_of_range", ls.outOfRange);
            r.Integer("time_jumps", ls.timeJumps);
            r.Integers("time_jump_fiducials", ls.jumpFiducials);
            r.OpenArray("stuck");
            for (const StuckRun& run : ls.stuck) {
                r.OpenElement();
                r.Text("field", run.field);
                r.Integer("first_fiducial", run.firstFid);
                r.Integer("scans", run.scans);
                r.Number("value", run.value);
                r.Close('}');
            }
            r.Close(']');
            r.Close('}');
        }
        r.Close('}');
        sink.Write(row);
    }
    text = s.lines.empty() ? "" : "\n  ]";
    if (gaps) {
        Json list = Json::array();
        for (const Gap& g : *gaps)
            list.push_back({{"line", g.line},
                            {"first_fiducial", g.firstFid},
                            {"last_fiducial", g.lastFid},
                            {"scans", g.scans},
                            {"seconds", JsonOrNull(g.seconds)}});
        text += ",\n  \"gap_list\": " + DumpAt(list, "  ");
    }
    sink.Write(text + "\n}\n");
}

}  // namespace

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
        if (o.format == "json")
            InfoJson(out, db, o.file, s, nullptr, &error);
        else
            InfoText(out, db, o.file, s, nullptr);
        out.Flush();
        Fail(refusal);
    }
    Survey s;
    ReadSurvey(db, o.file, s);
    Stats stats;
    if (o.stats) stats = ComputeStats(db, o.file, s);
    const Stats* st = o.stats ? &stats : nullptr;
    std::vector<Gap> gapList;
    if (o.gaps) gapList = FindGaps(db, o.file, s);
    const std::vector<Gap>* gaps = o.gaps ? &gapList : nullptr;
    if (o.format == "json")
        InfoJson(out, db, o.file, s, st, nullptr, gaps);
    else
        InfoText(out, db, o.file, s, st, gaps);
    out.Flush();
    return kExitOk;
}

}  // namespace rdftool::cli
