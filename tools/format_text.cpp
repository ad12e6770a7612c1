// The text formats of `rdftool export`.
//
//   csv     header row LINE,FIDUCIAL,names; one row per scan; empty cell for
//           no value
//   json    one array of objects; an array value for a column of channels
//   ndjson  one object per scan per line
//   xyz     "/" comment lines (source, date, column names, units), "Line N"
//           before each line's rows, blank-separated columns, "*" for no value
//   aseg    fixed-width .dat records with their .dfn beside them (format_aseg.cpp)
//   netcdf  netCDF-4 line dataset (format_netcdf.cpp)
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/database.h"
#include "tools/formats.h"
#include "tools/output.h"

namespace rdftool {

namespace {

// Writes rows at the end of a text through a pointer, without a bounds check
// per character: Room(n) gives room for n characters after what was
// written, Done(end) keeps what was written up to `end`. The text holds
// exactly what was written once the cursor is gone.
class TextCursor {
public:
    explicit TextCursor(std::string& text) : m_text(text), m_used(text.size()) {}
    ~TextCursor() { m_text.resize(m_used); }
    TextCursor(const TextCursor&) = delete;
    TextCursor& operator=(const TextCursor&) = delete;
    char* Room(std::size_t n) {
        if (m_text.size() - m_used < n) m_text.resize(m_used + std::max<std::size_t>(n, 64 << 10));
        return &m_text[m_used];
    }
    void Done(char* end) { m_used = static_cast<std::size_t>(end - m_text.data()); }

private:
    std::string& m_text;
    std::size_t m_used;
};

template <std::size_t N>
char* PutText(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

// What every text writer keeps of the layout: the values per row of each
// column, and whether rows end with the number as recorded. The line
// numbers come with each block.
struct RowFacts {
    std::vector<std::size_t> channels;
    // Per column: its values are whole numbers (a field of an integer
    // storage type), written without the search for their decimals.
    std::vector<unsigned char> whole;
    std::size_t values = 0;
    bool recordedLines = false;
    bool times = false;
    long long epochDay = 0;

    void Take(const ExportLayout& layout) {
        channels.clear();
        whole.clear();
        values = 0;
        for (const ExportColumn& c : layout.columns) {
            channels.push_back(static_cast<std::size_t>(c.channels));
            whole.push_back(IntegerStorage(c.field) ? 1 : 0);
            values += static_cast<std::size_t>(c.channels);
        }
        recordedLines = layout.recordedLines;
        times = layout.times;
        epochDay = layout.epochDay;
    }
    // Room for a row: `perValue` characters a value around its number,
    // `fixed` for the rest around the line numbers, fiducial and time.
    std::size_t RowRoom(std::size_t perValue, std::size_t fixed) const {
        return fixed + 3 * static_cast<std::size_t>(kNumberTextMax) + values * (perValue + kNumberTextMax) +
               (times ? static_cast<std::size_t>(kIsoInstantMax) + 4 : 0);
    }
};

// A line's number as text, and the recorded number with the text before it
// (empty without renumbered lines), for the rows of one part of a block.
struct LineTexts {
    char line[kNumberTextMax], recorded[kNumberTextMax + 24];
    std::size_t lineSize = 0, recordedSize = 0;
    // `recordedPrefix` is at most 23 characters.
    LineTexts(const RowFacts& facts, const BlockLine& part, const char* recordedPrefix) {
        lineSize = static_cast<std::size_t>(WriteInteger(line, part.number) - line);
        if (facts.recordedLines) {
            const std::size_t prefix = std::strlen(recordedPrefix);
            std::memcpy(recorded, recordedPrefix, prefix);
            recordedSize = static_cast<std::size_t>(WriteInteger(recorded + prefix, part.recorded) - recorded);
        }
    }
    // The line's number: a copy of the whole buffer, of a size known here
    // (a row's room takes it), in place of a copy of its length.
    char* PutLine(char* p) const {
        std::memcpy(p, line, sizeof line);
        return p + lineSize;
    }
    char* PutRecorded(char* p) const {
        if (recordedSize == 0) return p;
        std::memcpy(p, recorded, recordedSize);
        return p + recordedSize;
    }
};

// ---- CSV ----

class CsvWriter : public RowWriter {
public:
    bool SpansLines() const override { return true; }
    void Begin(const ExportLayout& layout, Output& out) override {
        m_facts.Take(layout);
        m_rowRoom = m_facts.RowRoom(1, 8);
        std::string header = "LINE,FIDUCIAL";
        for (const ExportColumn& c : layout.columns)
            for (const std::string& n : ValueNames(c)) header += "," + CsvCell(n);
        if (m_facts.times) header += ",DATETIME";
        if (layout.recordedLines) header += ",RECORDED_LINE";
        out.Write(header + "\n");
    }
    void Format(const Block& b, std::string& text) const override {
        TextCursor cursor(text);
        const std::size_t columns = m_facts.channels.size();
        std::vector<int> decimals(columns, kDecimalsUnknown);
        for (const BlockLine& part : b.lines) {
            const LineTexts line(m_facts, part, ",");
            for (int r = part.firstRow; r < part.firstRow + part.rows; ++r) {
                const std::size_t i = static_cast<std::size_t>(r);
                char* p = line.PutLine(cursor.Room(m_rowRoom));
                *p++ = ',';
                p = WriteInteger(p, b.fiducials[i]);
                const bool values = b.recorded[i] != 0;
                for (std::size_t c = 0; c < columns; ++c) {
                    const std::size_t per = m_facts.channels[c];
                    const double* v = b.values[c].data() + per * i;
                    if (m_facts.whole[c]) {
                        for (std::size_t k = 0; k < per; ++k) {
                            *p++ = ',';
                            if (values && !std::isnan(v[k])) p = WriteValue(p, v[k]);
                        }
                        continue;
                    }
                    for (std::size_t k = 0; k < per; ++k) {
                        *p++ = ',';
                        if (values && !std::isnan(v[k])) p = WriteValue(p, v[k], decimals[c]);
                    }
                }
                if (m_facts.times) {
                    *p++ = ',';
                    const double t = b.times[i];
                    if (std::isfinite(t)) p = WriteIsoInstant(p, m_facts.epochDay, t);
                }
                p = line.PutRecorded(p);
                *p++ = '\n';
                cursor.Done(p);
            }
        }
    }

private:
    RowFacts m_facts;
    std::size_t m_rowRoom = 0;
};

// ---- JSON and NDJSON ----

// Objects with the keys LINE, FIDUCIAL and the column names; a column of
// several channels is an array.
class ObjectFormatter {
public:
    void Begin(const ExportLayout& layout) {
        m_keys.clear();
        m_keySizes.clear();
        m_arrays.clear();
        std::size_t keys = 0;
        m_bShortKeys = true;
        for (const ExportColumn& c : layout.columns) {
            std::string key = "," + JsonString(c.name) + ":";
            m_keySizes.push_back(key.size());
            m_arrays.push_back(c.channels > 1 ? 1 : 0);
            if (key.size() > kKeyRun) m_bShortKeys = false;
            // Room for a key copied as a run of kKeyRun bytes (see PutKey).
            keys += std::max(key.size(), kKeyRun) + 2;
            key.resize(std::max(key.size(), kKeyRun), ' ');
            m_keys.push_back(std::move(key));
        }
        m_facts.Take(layout);
        m_rowRoom = m_facts.RowRoom(1, keys + 64);
    }
    // Room for an object and what a writer puts around it.
    std::size_t RowRoom() const { return m_rowRoom; }
    std::vector<int> NewDecimals() const { return std::vector<int>(m_keys.size(), kDecimalsUnknown); }
    LineTexts Line(const BlockLine& part) const { return LineTexts(m_facts, part, ",\"RECORDED_LINE\":"); }
    // `decimals`: one a column, kDecimalsUnknown at the start of a block (see WriteValue).
    char* Object(const Block& b, const LineTexts& line, std::size_t row, char* p, std::vector<int>& decimals) const {
        p = PutText(p, "{\"LINE\":");
        p = line.PutLine(p);
        p = PutText(p, ",\"FIDUCIAL\":");
        p = WriteInteger(p, b.fiducials[row]);
        const bool recorded = b.recorded[row] != 0;
        for (std::size_t c = 0; c < m_keys.size(); ++c) {
            const std::size_t per = m_facts.channels[c];
            const double* v = b.values[c].data() + per * row;
            p = PutKey(p, c);
            if (m_arrays[c]) *p++ = '[';
            const bool whole = m_facts.whole[c] != 0;
            for (std::size_t k = 0; k < per; ++k) {
                if (k) *p++ = ',';
                if (!recorded || !std::isfinite(v[k]))
                    p = PutText(p, "null");
                else if (whole)
                    p = WriteValue(p, v[k]);
                else
                    p = WriteValue(p, v[k], decimals[c]);
            }
            if (m_arrays[c]) *p++ = ']';
        }
        if (m_facts.times) {
            const double t = b.times[row];
            p = PutText(p, ",\"DATETIME\":");
            if (std::isfinite(t)) {
                *p++ = '"';
                p = WriteIsoInstant(p, m_facts.epochDay, t);
                *p++ = '"';
            } else {
                p = PutText(p, "null");
            }
        }
        p = line.PutRecorded(p);
        *p++ = '}';
        return p;
    }

private:
    // Keys of at most kKeyRun bytes, the usual ones, are copied as runs of
    // that size, whose copy is a few stores (the row's room takes them),
    // in place of a copy of each key's own length.
    static constexpr std::size_t kKeyRun = 32;
    char* PutKey(char* p, std::size_t c) const {
        if (m_bShortKeys)
            std::memcpy(p, m_keys[c].data(), kKeyRun);
        else
            std::memcpy(p, m_keys[c].data(), m_keySizes[c]);
        return p + m_keySizes[c];
    }
    std::vector<std::string> m_keys;  // each padded to kKeyRun bytes at least
    std::vector<std::size_t> m_keySizes;
    std::vector<unsigned char> m_arrays;
    bool m_bShortKeys = true;
    RowFacts m_facts;
    std::size_t m_rowRoom = 0;
};

class JsonWriter : public RowWriter {
public:
    bool SpansLines() const override { return true; }
    void Begin(const ExportLayout& layout, Output& out) override {
        m_objects.Begin(layout);
        m_rows = layout.rows;
        out.Write("[");
    }
    void Format(const Block& b, std::string& text) const override {
        TextCursor cursor(text);
        std::vector<int> decimals = m_objects.NewDecimals();
        for (const BlockLine& part : b.lines) {
            const LineTexts line = m_objects.Line(part);
            for (int r = part.firstRow; r < part.firstRow + part.rows; ++r) {
                char* p = cursor.Room(m_objects.RowRoom());
                if (b.firstRow + r != 0) *p++ = ',';
                *p++ = '\n';
                cursor.Done(m_objects.Object(b, line, static_cast<std::size_t>(r), p, decimals));
            }
        }
    }
    void End(Output& out) override { out.Write(m_rows ? "\n]\n" : "]\n"); }

private:
    ObjectFormatter m_objects;
    long long m_rows = 0;
};

class NdjsonWriter : public RowWriter {
public:
    bool SpansLines() const override { return true; }
    void Begin(const ExportLayout& layout, Output&) override { m_objects.Begin(layout); }
    void Format(const Block& b, std::string& text) const override {
        TextCursor cursor(text);
        std::vector<int> decimals = m_objects.NewDecimals();
        for (const BlockLine& part : b.lines) {
            const LineTexts line = m_objects.Line(part);
            for (int r = part.firstRow; r < part.firstRow + part.rows; ++r) {
                char* p =
                    m_objects.Object(b, line, static_cast<std::size_t>(r), cursor.Room(m_objects.RowRoom()), decimals);
                *p++ = '\n';
                cursor.Done(p);
            }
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
    bool SpansLines() const override { return true; }
    void Begin(const ExportLayout& layout, Output& out) override {
        m_facts.Take(layout);
        m_rowRoom = m_facts.RowRoom(1, 8);
        std::string names = "/ FIDUCIAL", units = "/ units: -";
        for (const ExportColumn& c : layout.columns)
            for (const std::string& n : ValueNames(c)) {
                names += " " + XyzName(n);
                units += " " + (c.unit.empty() ? std::string("-") : XyzName(c.unit));
            }
        // The instant of a scan as seconds after the survey date's midnight
        // (UTC), beyond 86400 once a line has crossed midnight.
        if (m_facts.times) {
            names += " UTC_SECONDS";
            units += " s";
        }
        if (layout.recordedLines) {
            names += " RECORDED_LINE";
            units += " -";
        }
        out.Write("/ rdftool export of " + XyzName(layout.source) + "\n/ survey date " + layout.surveyDate + "\n" +
                  names + "\n" + units + "\n");
    }
    void Format(const Block& b, std::string& text) const override {
        TextCursor cursor(text);
        const std::size_t columns = m_facts.channels.size();
        std::vector<int> decimals(columns, kDecimalsUnknown);
        int timeDecimals = kDecimalsUnknown;  // the seconds are mostly of a fixed resolution
        for (const BlockLine& part : b.lines) {
            const LineTexts line(m_facts, part, " ");
            if (part.lineStart) {
                char* p = PutText(cursor.Room(m_rowRoom), "Line ");
                p = line.PutLine(p);
                *p++ = '\n';
                cursor.Done(p);
            }
            for (int r = part.firstRow; r < part.firstRow + part.rows; ++r) {
                const std::size_t i = static_cast<std::size_t>(r);
                char* p = WriteInteger(cursor.Room(m_rowRoom), b.fiducials[i]);
                const bool values = b.recorded[i] != 0;
                for (std::size_t c = 0; c < columns; ++c) {
                    const std::size_t per = m_facts.channels[c];
                    const double* v = b.values[c].data() + per * i;
                    const bool whole = m_facts.whole[c] != 0;
                    for (std::size_t k = 0; k < per; ++k) {
                        *p++ = ' ';
                        if (!values || !std::isfinite(v[k]))
                            *p++ = '*';
                        else if (whole)
                            p = WriteValue(p, v[k]);
                        else
                            p = WriteValue(p, v[k], decimals[c]);
                    }
                }
                if (m_facts.times) {
                    const double t = b.times[i];
                    *p++ = ' ';
                    if (std::isfinite(t))
                        p = WriteValue(p, t, timeDecimals);
                    else
                        *p++ = '*';
                }
                p = line.PutRecorded(p);
                *p++ = '\n';
                cursor.Done(p);
            }
        }
    }

private:
    RowFacts m_facts;
    std::size_t m_rowRoom = 0;
};

char* PutTwoDigits(char* p, long long v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// "hh:mm:ss.fffZ" (or six decimals) of `second` of the day and its fraction,
// `digits` milliseconds or microseconds.
char* WriteTimeOfDay(char* p, long long second, long long digits, bool milli) {
    // "hh:mm:ss." of the second before, kept per thread: consecutive rows
    // of more than one a second share it.
    thread_local long long t_cachedSecond = -1;
    thread_local char t_cachedClock[9];
    if (second != t_cachedSecond) {
        char* c = PutTwoDigits(t_cachedClock, second / 3600);
        *c++ = ':';
        c = PutTwoDigits(c, second / 60 % 60);
        *c++ = ':';
        c = PutTwoDigits(c, second % 60);
        *c = '.';
        t_cachedSecond = second;
    }
    std::memcpy(p, t_cachedClock, sizeof t_cachedClock);
    p += sizeof t_cachedClock;
    if (milli) {
        *p++ = static_cast<char>('0' + digits / 100);
        p = PutTwoDigits(p, digits % 100);
    } else {
        p = PutTwoDigits(p, digits / 10000);
        p = PutTwoDigits(p, digits / 100 % 100);
        p = PutTwoDigits(p, digits % 100);
    }
    *p++ = 'Z';
    return p;
}

}  // namespace

char* WriteIsoInstant(char* p, long long epochDay, double seconds) {
    // Microseconds rounded half away from zero, as llround rounds.
    const double x = seconds * 1e6;
    const long long micro =
        std::fabs(x) < 4503599627370496.0 ? static_cast<long long>(RoundHalfAway(x)) : std::llround(x);
    constexpr long long kDay = 86400LL * 1000000LL;
    long long day = micro / kDay, inDay = micro % kDay;
    if (inDay < 0) {
        inDay += kDay;
        --day;
    }
    const long long second = inDay / 1000000, fraction = inDay % 1000000;
    const bool milli = fraction % 1000 == 0;
    // "yyyy-mm-ddT" of the day before, kept per thread: consecutive rows
    // mostly fall on one day, whose date is then copied, not worked out.
    thread_local long long t_cachedDay = LLONG_MIN;
    thread_local char t_cachedDate[11];
    const long long days = epochDay + day;
    if (days == t_cachedDay) {
        std::memcpy(p, t_cachedDate, sizeof t_cachedDate);
        p += sizeof t_cachedDate;
        return WriteTimeOfDay(p, second, milli ? fraction / 1000 : fraction, milli);
    }
    // Days since 1970-01-01 to the civil date (proleptic Gregorian).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    if (y < 0 || y > 9999) {
        // Years of other widths, as printf pads them.
        const int n = milli ? std::snprintf(p, kIsoInstantMax, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", y,
                                            m, d, second / 3600, second / 60 % 60, second % 60, fraction / 1000)
                            : std::snprintf(p, kIsoInstantMax, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lldZ", y,
                                            m, d, second / 3600, second / 60 % 60, second % 60, fraction);
        return p + std::min(n, kIsoInstantMax - 1);
    }
    char* date = p;
    p = PutTwoDigits(p, y / 100);
    p = PutTwoDigits(p, y % 100);
    *p++ = '-';
    p = PutTwoDigits(p, m);
    *p++ = '-';
    p = PutTwoDigits(p, d);
    *p++ = 'T';
    std::memcpy(t_cachedDate, date, sizeof t_cachedDate);
    t_cachedDay = days;
    return WriteTimeOfDay(p, second, milli ? fraction / 1000 : fraction, milli);
}

std::string IsoInstant(long long epochDay, double seconds) {
    char buf[kIsoInstantMax];
    return std::string(buf, WriteIsoInstant(buf, epochDay, seconds));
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

}  // namespace rdftool
