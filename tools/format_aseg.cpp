// ASEG-GDF2 output: a .dat of fixed-width records and its .dfn, one DEFN
// record per column:
//
//   DEFN 1 ST=RECD,RT=;LINE:I6:NAME=LINE
//   DEFN 2 ST=RECD,RT=;FIDUCIAL:I7:NAME=FIDUCIAL
//   DEFN 3 ST=RECD,RT=;MAG:F11.3:UNIT=nT,NULL=-9999999.999,NAME=MAG
//   DEFN 4 ST=RECD,RT=;EM:8I6:NULL=-9999,NAME=EM
//   DEFN 5 ST=RECD,RT=;END DEFN
//
// Each column's Fortran format comes from its values, found in a first pass:
// I for whole numbers, F with the decimals the scale of an integer raw type
// gives (or, for other values, the decimals their shortest texts need, up
// to 10), else E25.16, which keeps every double. Every width holds one blank
// before the widest value and one place more, so the NULL text, a run of
// nines one place wider than any value, is never a value of the column.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tools/formats.h"
#include "tools/fortran_text.h"
#include "tools/output.h"

namespace rdftool {

namespace {

constexpr int kMaxFixedDecimals = 10;
constexpr double kMaxFixed = 1e15;  // beyond this F and I texts lose digits

// Decimals a scale factor gives an integer: 1 for 0.1, 3 for 0.001 (also as
// rounded to single precision); -1 when no power of ten up to 1e9 makes it a
// whole number.
int ScaleDecimals(double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) return -1;
    double p = 1;
    for (int d = 0; d <= 9; ++d, p *= 10) {
        const double v = scale * p;
        if (std::fabs(v - std::round(v)) <= 1e-6 * v) return d;
    }
    return -1;
}

bool IntegerRawType(const _FieldAttribute& f) {
    const std::string type = f.szType;
    return type == "CHAR" || type == "INT" || type == "UINT" || type == "BCD";
}

int Chars(long long v) {
    int n = v < 0 ? 2 : 1;
    for (unsigned long long m = static_cast<unsigned long long>(v < 0 ? -(v + 1) : v) + (v < 0 ? 1 : 0); m >= 10;
         m /= 10)
        ++n;
    return n;
}

// What the first pass learnt of one column's values. What it keeps does
// not depend on the order the values come in, so parts of the values
// surveyed apart merge into what one survey of all of them gives.
struct ColumnSurvey {
    bool any = false;
    bool whole = true;        // every finite value is a whole number
    int decimals = 0;         // most decimals a value's shortest text has, at most kMaxFixedDecimals + 1
    double min = 0, max = 0;  // of the finite values

    // A finite value at or beyond kMaxFixed.
    bool Huge() const { return any && std::max(-min, max) >= kMaxFixed; }

    void Add(double v) { AddValues(&v, 1, 1, nullptr); }

    // The values of `rows` rows of `per` values each, row after row, of the
    // rows whose `recorded` flag is set (every row when null).
    void AddValues(const double* values, std::size_t rows, std::size_t per, const unsigned char* recorded) {
        double lo = any ? min : std::numeric_limits<double>::infinity();
        double hi = any ? max : -std::numeric_limits<double>::infinity();
        bool fraction = false;  // a finite value that is no whole number
        for (std::size_t i = 0; i < rows; ++i) {
            if (recorded && !recorded[i]) continue;
            const double* row = values + i * per;
            for (std::size_t k = 0; k < per; ++k) {
                const double v = row[k];
                if (!(std::fabs(v) <= std::numeric_limits<double>::max())) continue;  // NaN or infinite
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                if (!IsWhole(v)) {
                    fraction = true;
                    // Within the decimals found so far: cheap when it shows
                    // it, exact otherwise.
                    if (decimals <= kMaxFixedDecimals && !AtMostDecimals(v, decimals))
                        decimals = std::max(decimals, std::min(ShortestDecimals(v), kMaxFixedDecimals + 1));
                }
            }
        }
        if (lo <= hi) {
            any = true;
            min = lo;
            max = hi;
        }
        if (fraction) whole = false;
    }
};

// A column's Fortran edit descriptor and how it prints.
struct Edit {
    char kind = 'I';  // I, F or E
    int width = 0, decimals = 0;
    std::string null;

    std::string Descriptor() const {
        std::string d = std::string(1, kind) + std::to_string(width);
        if (kind != 'I') d += "." + std::to_string(decimals);
        return d;
    }
    // The text at `out`, which has room for Room() characters; its end.
    char* Put(char* out, double v) const { return PutFortranText(out, kind, width, decimals, null, v); }
    std::size_t Room() const {
        return static_cast<std::size_t>(std::max({width, kFortranTextMax, static_cast<int>(null.size())}));
    }
};

Edit ChooseEdit(const ColumnSurvey& s, int scaleDecimals) {
    Edit e;
    if (s.Huge() || (!s.whole && scaleDecimals < 0 && s.decimals > kMaxFixedDecimals)) {
        e.kind = 'E';
        e.width = 25;
        e.decimals = 16;
        e.null = "-9.9999999999999999E+99";
        return e;
    }
    const long long lo = static_cast<long long>(std::floor(s.any ? s.min : 0));
    const long long hi = static_cast<long long>(std::ceil(s.any ? s.max : 0));
    const int intChars = std::max(Chars(lo), Chars(hi));
    if (s.whole) {
        e.kind = 'I';
        e.width = intChars + 2;
        e.null = "-" + std::string(static_cast<std::size_t>(e.width - 2), '9');
        return e;
    }
    e.kind = 'F';
    e.decimals = scaleDecimals >= 0 ? std::max(scaleDecimals, 1) : s.decimals;
    // Sign and integer digits, point, decimals, and the blank and spare place.
    e.width = intChars + 1 + e.decimals + 2;
    e.null = "-" + std::string(static_cast<std::size_t>(e.width - 3 - e.decimals), '9') + "." +
             std::string(static_cast<std::size_t>(e.decimals), '9');
    return e;
}

// A name of letters, digits and underscores, unique among `taken`.
std::string AsegName(const std::string& name, std::vector<std::string>& taken) {
    std::string base = name.empty() ? std::string("FIELD") : name;
    for (char& c : base)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    std::string out = base;
    for (int n = 2; std::find(taken.begin(), taken.end(), out) != taken.end(); ++n)
        out = base + "_" + std::to_string(n);
    taken.push_back(out);
    return out;
}

// DEFN attribute text: no ':' or ';' or ',', which separate its parts.
std::string DefnText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == ':' || c == ';' || c == ',' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return out;
}

// The first pass over some blocks: the surveys of LINE, FIDUCIAL and every
// column.
struct AsegSurvey : SurveyPart {
    std::vector<ColumnSurvey> columns;
    ColumnSurvey times;  // the scans' seconds of the survey day, with Block::times

    void Add(const Block& b) {
        if (columns.size() < b.values.size() + 2) columns.resize(b.values.size() + 2);
        const std::size_t rows = static_cast<std::size_t>(std::max(b.rows, 0));
        if (rows == 0) return;
        // Column by column: each column's values lie together.
        fiducials.resize(rows);
        for (std::size_t i = 0; i < rows; ++i) fiducials[i] = static_cast<double>(b.fiducials[i]);
        columns[1].AddValues(fiducials.data(), rows, 1, nullptr);
        if (!b.times.empty()) times.AddValues(b.times.data(), rows, 1, nullptr);
        for (std::size_t c = 0; c < b.values.size(); ++c) {
            const std::size_t per = b.values[c].size() / rows;
            columns[c + 2].AddValues(b.values[c].data(), rows, per, b.recorded.data());
        }
    }

private:
    std::vector<double> fiducials;  // of the block being surveyed, as the column's values
};

// Two surveys of parts of the values as one of all of them.
void Merge(ColumnSurvey& into, const ColumnSurvey& part) {
    if (!part.any) return;
    if (!into.any) {
        into = part;
        return;
    }
    into.min = std::min(into.min, part.min);
    into.max = std::max(into.max, part.max);
    into.whole = into.whole && part.whole;
    into.decimals = std::max(into.decimals, part.decimals);
}

class AsegWriter : public RowWriter {
public:
    bool NeedsSurvey() const override { return true; }
    bool SpansLines() const override { return true; }

    void Survey(const Block& b) override {
        AsegSurvey part;
        part.columns.swap(m_surveys);
        part.times = m_timeSurvey;
        part.Add(b);
        part.columns.swap(m_surveys);
        m_timeSurvey = part.times;
    }

    std::unique_ptr<SurveyPart> NewSurveyPart() const override { return std::make_unique<AsegSurvey>(); }
    void SurveyInto(SurveyPart& part, const Block& b) const override { static_cast<AsegSurvey&>(part).Add(b); }
    void MergeSurvey(const SurveyPart& part) override {
        const std::vector<ColumnSurvey>& columns = static_cast<const AsegSurvey&>(part).columns;
        if (m_surveys.size() < columns.size()) m_surveys.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) Merge(m_surveys[c], columns[c]);
        Merge(m_timeSurvey, static_cast<const AsegSurvey&>(part).times);
    }

    void Begin(const ExportLayout& layout, Output&) override {
        m_surveys.resize(layout.columns.size() + 2);
        m_surveys[0] = ColumnSurvey();
        // Whole numbers: their smallest and largest give the width.
        if (layout.lineNumbers.any) {
            m_surveys[0].Add(static_cast<double>(layout.lineNumbers.min));
            m_surveys[0].Add(static_cast<double>(layout.lineNumbers.max));
        }

        m_edits.clear();
        m_edits.push_back(ChooseEdit(m_surveys[0], 0));
        m_edits.push_back(ChooseEdit(m_surveys[1], 0));
        std::vector<std::string> taken{"LINE", "FIDUCIAL"};
        m_dfn = "DEFN 1 ST=RECD,RT=;LINE:" + m_edits[0].Descriptor() + ":NAME=LINE\n";
        m_dfn += "DEFN 2 ST=RECD,RT=;FIDUCIAL:" + m_edits[1].Descriptor() + ":NAME=FIDUCIAL\n";
        int n = 3;
        for (std::size_t c = 0; c < layout.columns.size(); ++c, ++n) {
            const ExportColumn& col = layout.columns[c];
            const _FieldAttribute& f = col.field;
            const bool scaled = IntegerRawType(f) && f.nConvert == 0;
            m_edits.push_back(ChooseEdit(m_surveys[c + 2], scaled ? ScaleDecimals(f.dFactor) : -1));
            const Edit& e = m_edits.back();
            std::string format = e.Descriptor();
            if (col.channels > 1) format = std::to_string(col.channels) + format;
            std::string attrs;
            if (!col.unit.empty()) attrs += "UNIT=" + DefnText(col.unit) + ",";
            attrs += "NULL=" + e.null + ",NAME=" + DefnText(col.name);
            m_dfn += "DEFN " + std::to_string(n) + " ST=RECD,RT=;" + AsegName(col.name, taken) + ":" + format + ":" +
                     attrs + "\n";
        }
        // The instant of a scan as seconds after the survey date's midnight
        // (UTC), beyond 86400 once a line has crossed midnight.
        m_times = layout.times;
        if (m_times) {
            m_timeEdit = ChooseEdit(m_timeSurvey, -1);
            m_dfn += "DEFN " + std::to_string(n++) + " ST=RECD,RT=;" + AsegName("UTC_SECONDS", taken) + ":" +
                     m_timeEdit.Descriptor() + ":UNIT=s,NULL=" + m_timeEdit.null +
                     ",NAME=UTC seconds after 00h00 of the survey date\n";
        }
        m_recordedLines = layout.recordedLines;
        if (m_recordedLines) {
            ColumnSurvey numbers;
            if (layout.recordedNumbers.any) {
                numbers.Add(static_cast<double>(layout.recordedNumbers.min));
                numbers.Add(static_cast<double>(layout.recordedNumbers.max));
            }
            m_recordedEdit = ChooseEdit(numbers, 0);
            m_dfn += "DEFN " + std::to_string(n++) + " ST=RECD,RT=;" + AsegName("RECORDED_LINE", taken) + ":" +
                     m_recordedEdit.Descriptor() + ":NULL=" + m_recordedEdit.null + ",NAME=line number as recorded\n";
        }
        m_dfn += "DEFN " + std::to_string(n) + " ST=RECD,RT=;END DEFN\n";
        m_rowRoom = 1 + m_edits[0].Room() + m_edits[1].Room();
        for (std::size_t c = 0; c < layout.columns.size(); ++c)
            m_rowRoom += m_edits[c + 2].Room() * static_cast<std::size_t>(layout.columns[c].channels);
        if (m_times) m_rowRoom += m_timeEdit.Room();
        if (m_recordedLines) m_rowRoom += m_recordedEdit.Room();
    }

    void Format(const Block& b, std::string& text) const override {
        // The rows are written in place: room for a row's widest text is
        // made before each row, and what is left is cut off at the end.
        std::size_t used = text.size();
        auto room = [&](std::size_t bytes) {
            if (text.size() - used < bytes) text.resize(std::max(text.size() * 2, used + bytes));
            return &text[used];
        };
        std::size_t part = 0;  // of b.lines, the one row i lies in
        // The values a row has of each column, worked out once a block.
        std::vector<std::size_t> pers(b.values.size());
        for (std::size_t c = 0; c < b.values.size(); ++c)
            pers[c] = b.rows > 0 ? b.values[c].size() / static_cast<std::size_t>(b.rows) : 0;
        for (int i = 0; i < b.rows; ++i) {
            while (part + 1 < b.lines.size() && i >= b.lines[part + 1].firstRow) ++part;
            const BlockLine& line = b.lines[part];
            char* p = room(m_rowRoom);
            p = m_edits[0].Put(p, static_cast<double>(line.number));
            p = m_edits[1].Put(p, static_cast<double>(b.fiducials[static_cast<std::size_t>(i)]));
            const bool recorded = b.recorded[static_cast<std::size_t>(i)] != 0;
            for (std::size_t c = 0; c < b.values.size(); ++c) {
                const std::size_t per = pers[c];
                const double* values = b.values[c].data() + per * static_cast<std::size_t>(i);
                const Edit& edit = m_edits[c + 2];
                for (std::size_t k = 0; k < per; ++k)
                    p = edit.Put(p, recorded ? values[k] : std::numeric_limits<double>::quiet_NaN());
            }
            if (m_times) p = m_timeEdit.Put(p, b.times[static_cast<std::size_t>(i)]);
            if (m_recordedLines) p = m_recordedEdit.Put(p, static_cast<double>(line.recorded));
            *p++ = '\n';
            used = static_cast<std::size_t>(p - text.data());
        }
        text.resize(used);
    }

    std::vector<SideFile> SideFiles() const override { return {{".dfn", m_dfn}}; }

private:
    std::vector<ColumnSurvey> m_surveys;
    std::vector<Edit> m_edits;
    bool m_times = false;
    ColumnSurvey m_timeSurvey;
    Edit m_timeEdit;
    bool m_recordedLines = false;
    Edit m_recordedEdit;
    std::string m_dfn;
    std::size_t m_rowRoom = 1;  // the most a row's text can take
};

}  // namespace

std::unique_ptr<RowWriter> MakeAsegWriter() { return std::make_unique<AsegWriter>(); }

}  // namespace rdftool
