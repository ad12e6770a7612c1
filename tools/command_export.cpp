// rdftool export: the columns and rows chosen on the command line, written
// in the chosen format to stdout or to files that appear whole or not at
// all.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tools/formats.h"

#include "tools/commands.h"

namespace rdftool::cli {

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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
    std::unique_ptr<rdftool::RowPlan> plan;
    layout.source = o.file;
    layout.rawNoData = o.rawNoData;
    layout.surveyDate = s.date;
    layout.columns = SelectColumns(o.file, s.fields, o.fields);
    MakeNamesUnique(layout.columns);
    layout.times = db.survey().timeField() != nullptr && db.survey().epochDay(layout.epochDay);
    layout.command = g_commandLine;
    const int threads = o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    try {
        // The rows are counted here and planned line by line as they are
        // written.
        plan = std::make_unique<rdftool::RowPlan>(db, s.flights, db.survey().lines(), o.rows, threads);
        if (plan->rows() > 0) rdftool::CheckColumns(db, layout.columns, plan->firstScan());
    } catch (const rdftool::WriteError& e) {
        failed(e);
    }
    layout.rows = plan->rows();
    layout.recordedLines = plan->renumbered();
    layout.lineNumbers = plan->numbers();
    layout.recordedNumbers = plan->recordedNumbers();

    rdftool::RunOptions run;
    run.threads = threads;
    run.rawNoData = o.rawNoData;
    // The bar reaches 100 % only once the output is complete (Finish).
    run.progress = [&](long long done, long long total) { bar.Step(done < total ? done : total - 1); };

    auto write = [&](rdftool::Output& out) {
        bar.Start("Writing " + std::to_string(layout.rows) + " rows", layout.rows);
        try {
            rdftool::RunExport(db, s.flights, layout, *plan, *writer, out, run);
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

}  // namespace rdftool::cli
