// The text formats of `rdftool export` and the table of every format.
//
//   csv     header row LINE,FIDUCIAL,names; one row per scan; empty cell for
//           no value
//   json    one array of objects; an array value for a column of channels
//   ndjson  one object per scan per line
//   xyz     "/" comment lines (source, date, column names, units), "Line N"
//           before each line's rows, blank-separated columns, "*" for no value
//   aseg    fixed-width .dat records with their .dfn beside them (aseg_gdf.cpp)
//   netcdf  netCDF-4 line dataset (format_netcdf.cpp)
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/formats.h"
#include "tools/output.h"

namespace rdftool {

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    if (tail.size() > text.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char a = text[text.size() - tail.size() + i], b = tail[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Calls `cell(value)` for every value of a row of a block, column after
// column, and `none()` for each value of a gap scan.
template <class Cell>
void ForEachValue(const Block& b, int row, Cell cell) {
    for (const std::vector<double>& col : b.values) {
        const std::size_t per = b.rows ? col.size() / static_cast<std::size_t>(b.rows) : 0;
        const double* v = col.data() + per * static_cast<std::size_t>(row);
        for (std::size_t k = 0; k < per; ++k) cell(b.recorded[static_cast<std::size_t>(row)] ? v[k] : std::nan(""));
    }
}

// ---- CSV ----

class CsvWriter : public RowWriter {
public:
    void Begin(const ExportLayout& layout, Output& out) override {
        m_lines.clear();
        for (const ExportLine& l : layout.lines) m_lines.push_back(std::to_string(l.number));
        std::string header = "LINE,FIDUCIAL";
        for (const ExportColumn& c : layout.columns)
            for (const std::string& n : ValueNames(c)) header += "," + CsvCell(n);
        m_times = layout.times;
        m_epochDay = layout.epochDay;
        if (m_times) header += ",DATETIME";
        m_recorded.clear();
        if (layout.recordedLines) {
            header += ",RECORDED_LINE";
            for (const ExportLine& l : layout.lines) m_recorded.push_back("," + std::to_string(l.recorded));
        }
        out.Write(header + "\n");
    }
    void Format(const Block& b, std::string& text) const override {
        const std::string& line = m_lines[static_cast<std::size_t>(b.line)];
        for (int i = 0; i < b.rows; ++i) {
            text += line;
            text += ',';
            AppendInteger(text, b.fiducials[static_cast<std::size_t>(i)]);
            ForEachValue(b, i, [&](double v) {
                text += ',';
                if (!std::isnan(v)) AppendNumber(text, v);
            });
            if (m_times) {
                text += ',';
                const double t = b.times[static_cast<std::size_t>(i)];
                if (std::isfinite(t)) text += IsoInstant(m_epochDay, t);
            }
            if (!m_recorded.empty()) text += m_recorded[static_cast<std::size_t>(b.line)];
            text += '\n';
        }
    }

private:
    std::vector<std::string> m_lines, m_recorded;
    bool m_times = false;
    long long m_epochDay = 0;
};

// ---- JSON and NDJSON ----

// Objects with the keys LINE, FIDUCIAL and the column names; a column of
// several channels is an array.
class ObjectFormatter {
public:
    void Begin(const ExportLayout& layout) {
        m_keys.clear();
        m_arrays.clear();
        m_lines.clear();
        for (const ExportColumn& c : layout.columns) {
            m_keys.push_back(JsonString(c.name) + ":");
            m_arrays.push_back(c.channels > 1);
        }
        for (const ExportLine& l : layout.lines) m_lines.push_back(std::to_string(l.number));
        m_times = layout.times;
        m_epochDay = layout.epochDay;
        m_recorded.clear();
        if (layout.recordedLines)
            for (const ExportLine& l : layout.lines)
                m_recorded.push_back(",\"RECORDED_LINE\":" + std::to_string(l.recorded));
    }
    void Object(const Block& b, int row, std::string& text) const {
        text += "{\"LINE\":";
        text += m_lines[static_cast<std::size_t>(b.line)];
        text += ",\"FIDUCIAL\":";
        AppendInteger(text, b.fiducials[static_cast<std::size_t>(row)]);
        const bool recorded = b.recorded[static_cast<std::size_t>(row)] != 0;
        for (std::size_t c = 0; c < m_keys.size(); ++c) {
            const std::vector<double>& col = b.values[c];
            const std::size_t per = col.size() / static_cast<std::size_t>(b.rows);
            const double* v = col.data() + per * static_cast<std::size_t>(row);
            text += ',';
            text += m_keys[c];
            if (m_arrays[c]) text += '[';
            for (std::size_t k = 0; k < per; ++k) {
                if (k) text += ',';
                if (recorded && std::isfinite(v[k]))
                    AppendNumber(text, v[k]);
                else
                    text += "null";
            }
            if (m_arrays[c]) text += ']';
        }
        if (m_times) {
            const double t = b.times[static_cast<std::size_t>(row)];
            text += ",\"DATETIME\":";
            text += std::isfinite(t) ? "\"" + IsoInstant(m_epochDay, t) + "\"" : std::string("null");
        }
        if (!m_recorded.empty()) text += m_recorded[static_cast<std::size_t>(b.line)];
        text += '}';
    }

private:
    std::vector<std::string> m_keys, m_lines, m_recorded;
    std::vector<bool> m_arrays;
    bool m_times = false;
    long long m_epochDay = 0;
};

class JsonWriter : public RowWriter {
public:
    void Begin(const ExportLayout& layout, Output& out) override {
        m_objects.Begin(layout);
        m_rows = layout.rows;
        out.Write("[");
    }
    void Format(const Block& b, std::string& text) const override {
        for (int i = 0; i < b.rows; ++i) {
            text += (b.firstRow + i == 0) ? "\n" : ",\n";
            m_objects.Object(b, i, text);
        }
    }
    void End(Output& out) override { out.Write(m_rows ? "\n]\n" : "]\n"); }

private:
    ObjectFormatter m_objects;
    long long m_rows = 0;
};

class NdjsonWriter : public RowWriter {
public:
    void Begin(const ExportLayout& layout, Output&) override { m_objects.Begin(layout); }
    void Format(const Block& b, std::string& text) const override {
        for (int i = 0; i < b.rows; ++i) {
            m_objects.Object(b, i, text);
            text += '\n';
        }
    }

private:
    ObjectFormatter m_objects;
};

// ---- Geosoft XYZ ----

// A column name without blanks, which separate the columns.
std::string XyzName(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return out;
}

class XyzWriter : public RowWriter {
public:
    void Begin(const ExportLayout& layout, Output& out) override {
        m_lines.clear();
        for (const ExportLine& l : layout.lines) m_lines.push_back(std::to_string(l.number));
        std::string names = "/ FIDUCIAL", units = "/ units: -";
        for (const ExportColumn& c : layout.columns)
            for (const std::string& n : ValueNames(c)) {
                names += " " + XyzName(n);
                units += " " + (c.unit.empty() ? std::string("-") : XyzName(c.unit));
            }
        // The instant of a scan as seconds after the survey date's midnight
        // (UTC), beyond 86400 once a line has crossed midnight.
        m_times = layout.times;
        if (m_times) {
            names += " UTC_SECONDS";
            units += " s";
        }
        m_recorded.clear();
        if (layout.recordedLines) {
            names += " RECORDED_LINE";
            units += " -";
            for (const ExportLine& l : layout.lines) m_recorded.push_back(" " + std::to_string(l.recorded));
        }
        out.Write("/ rdftool export of " + XyzName(layout.source) + "\n/ survey date " + layout.surveyDate + "\n" +
                  names + "\n" + units + "\n");
    }
    void Format(const Block& b, std::string& text) const override {
        if (b.lineStart) {
            text += "Line ";
            text += m_lines[static_cast<std::size_t>(b.line)];
            text += '\n';
        }
        for (int i = 0; i < b.rows; ++i) {
            AppendInteger(text, b.fiducials[static_cast<std::size_t>(i)]);
            ForEachValue(b, i, [&](double v) {
                text += ' ';
                if (std::isfinite(v))
                    AppendNumber(text, v);
                else
                    text += '*';
            });
            if (m_times) {
                const double t = b.times[static_cast<std::size_t>(i)];
                text += ' ';
                if (std::isfinite(t))
                    AppendNumber(text, t);
                else
                    text += '*';
            }
            if (!m_recorded.empty()) text += m_recorded[static_cast<std::size_t>(b.line)];
            text += '\n';
        }
    }

private:
    std::vector<std::string> m_lines, m_recorded;
    bool m_times = false;
};

}  // namespace

std::string IsoInstant(long long epochDay, double seconds) {
    const long long micro = std::llround(seconds * 1e6);
    constexpr long long kDay = 86400LL * 1000000LL;
    long long day = micro / kDay, inDay = micro % kDay;
    if (inDay < 0) {
        inDay += kDay;
        --day;
    }
    // Days since 1970-01-01 to the civil date (proleptic Gregorian).
    const long long z = epochDay + day + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    const long long second = inDay / 1000000, fraction = inDay % 1000000;
    char buf[160];
    if (fraction % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", y, m, d, second / 3600,
                      second / 60 % 60, second % 60, fraction / 1000);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lldZ", y, m, d, second / 3600,
                      second / 60 % 60, second % 60, fraction);
    return buf;
}

std::string CsvCell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += (c == '"') ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::vector<std::string> ValueNames(const ExportColumn& c) {
    if (c.channels == 1 && (c.single || c.fieldValues == 1)) return {c.name};
    std::vector<std::string> names;
    for (int k = 0; k < c.channels; ++k) names.push_back(c.name + "[" + std::to_string(c.firstChannel + k) + "]");
    return names;
}

std::unique_ptr<RowWriter> MakeCsvWriter() { return std::make_unique<CsvWriter>(); }
std::unique_ptr<RowWriter> MakeJsonWriter() { return std::make_unique<JsonWriter>(); }
std::unique_ptr<RowWriter> MakeNdjsonWriter() { return std::make_unique<NdjsonWriter>(); }
std::unique_ptr<RowWriter> MakeXyzWriter() { return std::make_unique<XyzWriter>(); }

const std::vector<FormatInfo>& Formats() {
    static const std::vector<FormatInfo> formats = {
        {"csv", ".csv", "comma-separated values, a header row", false, &MakeCsvWriter},
        {"json", ".json", "one JSON array of objects", false, &MakeJsonWriter},
        {"ndjson", ".ndjson .jsonl", "one JSON object per scan per line", false, &MakeNdjsonWriter},
        {"xyz", ".xyz", "Geosoft XYZ: a 'Line N' line before each line's rows", false, &MakeXyzWriter},
        {"aseg", ".dat", "ASEG-GDF2: fixed-width .dat records and the .dfn beside them", true, &MakeAsegWriter},
        {"netcdf", ".nc", "netCDF-4 line dataset, compressed", true, &MakeNetcdfWriter},
    };
    return formats;
}

const FormatInfo* FormatByName(const std::string& name) {
    for (const FormatInfo& f : Formats())
        if (name == f.name) return &f;
    return nullptr;
}

const FormatInfo* FormatForPath(const std::string& path) {
    for (const FormatInfo& f : Formats()) {
        const char* p = f.extensions;
        while (*p) {
            const char* end = std::strchr(p, ' ');
            const std::string ext = end ? std::string(p, end) : std::string(p);
            if (EndsWithNoCase(path, ext)) return &f;
            if (!end) break;
            p = end + 1;
        }
    }
    return nullptr;
}

std::string FormatList() {
    std::string text;
    for (const FormatInfo& f : Formats()) {
        if (!text.empty()) text += ", ";
        std::string exts = f.extensions;
        for (char& c : exts)
            if (c == ' ') c = '/';
        text += std::string(f.name) + " (" + exts + ")";
    }
    return text;
}

}  // namespace rdftool
