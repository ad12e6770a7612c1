// rdftool: identify, inspect and export raw airborne survey recordings (RDF)
// through the driver's exported entry points, and write synthetic surveys.
//
// Data goes to stdout, messages and the progress bar to stderr. Exit status:
// 0 success, 1 an error (a refused file, an unknown field or line, a write
// failure, a file that is not RDF for identify), 2 a usage error.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "api/rdfdrv.h"
#include "host/merovan.h"
#include "tools/database.h"
#include "tools/output.h"
#include "tools/progress.h"
#include "tools/sample.h"

#ifndef RDFDRV_VERSION
#define RDFDRV_VERSION "unknown"
#endif

namespace {

using rdftool::Database;
using rdftool::ReportCatcher;

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// Scans read from the database per field and call while exporting.
constexpr int kChunkScans = 4096;

// Thrown to end a command with a message on stderr and exit status 1.
struct Failure {
    std::string message;
};

// The reader of stdout went away (head, a closed pager): stop quietly.
struct BrokenPipe {};

void Fail(const std::string& message) { throw Failure{message}; }

std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char ca = (a[i] >= 'a' && a[i] <= 'z') ? a[i] - 32 : a[i];
        char cb = (b[i] >= 'a' && b[i] <= 'z') ? b[i] - 32 : b[i];
        if (ca != cb) return false;
    }
    return true;
}

// Writes to stdout or to a file; a write that fails throws, a closed pipe as
// BrokenPipe.
class Sink {
public:
    explicit Sink(std::FILE* f) : m_pFile(f) {}
    void Write(const std::string& text) {
        if (text.empty()) return;
        if (std::fwrite(text.data(), 1, text.size(), m_pFile) != text.size()) Failed();
    }
    void Flush() {
        if (std::fflush(m_pFile) != 0) Failed();
    }

private:
    [[noreturn]] void Failed() {
        int err = errno;
        if (m_pFile == stdout && rdftool::IsBrokenPipe(err)) throw BrokenPipe{};
        throw Failure{std::string("write error: ") + std::strerror(err)};
    }
    std::FILE* m_pFile;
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

void SetAliases(const std::vector<std::string>& aliases) {
    std::vector<_FieldAlias> table;
    for (const std::string& a : aliases) {
        std::string::size_type eq = a.find('=');
        _FieldAlias fa;
        std::memset(&fa, 0, sizeof fa);
        std::snprintf(fa.szRawName, sizeof fa.szRawName, "%s", a.substr(0, eq).c_str());
        std::snprintf(fa.szAliasName, sizeof fa.szAliasName, "%s", a.substr(eq + 1).c_str());
        table.push_back(fa);
    }
    SetFieldAliasTable(table.data(), static_cast<int>(table.size()));
}

// Opens a file as the host would, with the aliases and the progress bar of
// the command line. Throws Failure with the driver's report on a refusal.
void OpenSurvey(Database& db, ReportCatcher& reports, const std::string& path, const Common& common) {
    SetAliases(common.aliases);
    reports.Clear();
    bool ok;
    {
        rdftool::ProgressBar bar(!common.quiet);
        ok = db.Open(path);
    }
    if (!ok) Fail(Printable(path) + ": " + reports.Describe("the driver did not open the file and reported no error"));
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
    std::vector<_FieldAttribute> fields;
    std::vector<_FlightIndex> flights;
    std::vector<_LineIndex> lines;
};

void ReadSurvey(const Database& db, ReportCatcher& reports, const std::string& path, Survey& s) {
    reports.Clear();
    auto fail = [&](const char* what) {
        Fail(Printable(path) + ": " + reports.Describe(std::string("the driver gave no ") + what));
    };
    if (!db.Attribute(s.attr)) fail("database attributes");
    s.date = db.Date();
    if (!db.Fields(s.fields)) fail("field attributes");
    if (!db.Flights(s.flights)) fail("flight list");
    if (!db.Lines(s.lines)) fail("line index");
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

std::string InfoText(const std::string& path, const Survey& s) {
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
    item("records", std::to_string(a.nScans) + " whole, " + std::to_string(a.nLeftoverBytes) + " leftover bytes");
    item("file size", std::to_string(a.nFileSize) + " bytes");

    out += "\nFields: " + std::to_string(s.fields.size()) + "\n";
    TextTable fields({"NAME", "RAW", "BYTE ORDER", "STORAGE", "BYTES", "VALUES", "SCALE", "CONVERSION"}, "llllrrrl");
    for (const _FieldAttribute& f : s.fields)
        fields.Add({Printable(f.szName), rdftool::RawTypeName(f), Printable(f.szByteOrder),
                    rdftool::StorageTypeName(f.nDataType), RangesText(f), std::to_string(f.nValues),
                    rdftool::FormatNumber(f.dFactor), rdftool::ConversionName(f.nConvert)});
    out += fields.Render();

    out += "\nFlights: " + std::to_string(s.flights.size()) + "\n";
    TextTable flights({"FLIGHT", "DATE", "FIRST FID", "LAST FID"}, "rrrr");
    for (const _FlightIndex& f : s.flights)
        flights.Add({std::to_string(f.nFlightNo), std::to_string(f.nDate), std::to_string(f.nStartFid),
                     std::to_string(f.nEndFid)});
    out += flights.Render();

    out += "\nLines: " + std::to_string(s.lines.size()) + "\n";
    TextTable lines({"LINE", "FLIGHT", "FIRST FID", "LAST FID", "SCANS", "RECORDS"}, "rrrrrr");
    for (const _LineIndex& l : s.lines)
        lines.Add({std::to_string(l.nLineNo), std::to_string(l.nFlightNo), std::to_string(l.nStartFid),
                   std::to_string(l.nEndFid), std::to_string(static_cast<long long>(l.nEndScan) - l.nStartScan + 1),
                   std::to_string(LineRecords(l, a.nRecordLength))});
    out += lines.Render();
    return out;
}

std::string InfoJson(const std::string& path, const Survey& s) {
    using Json = nlohmann::ordered_json;
    const _GDB_Attribute& a = s.attr;
    Json doc;
    doc["file"] = path;
    doc["format"] = a.szFormat;
    doc["survey_date"] = s.date;
    doc["header_length"] = a.nHeadLength;
    doc["record_length"] = a.nRecordLength;
    doc["records"] = a.nScans;
    doc["leftover_bytes"] = a.nLeftoverBytes;
    doc["file_size"] = a.nFileSize;
    doc["scan_length"] = a.nScanLength;
    doc["fields"] = Json::array();
    for (const _FieldAttribute& f : s.fields) {
        Json ranges = Json::array();
        for (const auto& r : rdftool::ByteRanges(f)) ranges.push_back({r.first, r.second});
        Json j;
        j["name"] = f.szName;
        j["raw_type"] = rdftool::RawTypeName(f);
        j["type_text"] = f.szType;
        j["byte_order"] = f.szByteOrder;
        j["storage_type"] = f.nDataType;
        j["storage"] = rdftool::StorageTypeName(f.nDataType);
        j["ranges"] = ranges;
        j["range_count"] = f.nSegments;
        j["values_per_range"] = f.nValues;
        j["values_per_scan"] = rdftool::ValuesPerScan(f);
        if (std::isfinite(f.dFactor)) j["scale"] = f.dFactor;
        else j["scale"] = nullptr;
        j["conversion"] = f.nConvert;
        j["conversion_name"] = rdftool::ConversionName(f.nConvert);
        doc["fields"].push_back(j);
    }
    doc["flights"] = Json::array();
    for (const _FlightIndex& f : s.flights)
        doc["flights"].push_back(
            {{"flight", f.nFlightNo}, {"date", f.nDate}, {"first_fiducial", f.nStartFid}, {"last_fiducial", f.nEndFid}});
    doc["lines"] = Json::array();
    for (const _LineIndex& l : s.lines)
        doc["lines"].push_back({{"line", l.nLineNo},
                                {"flight", l.nFlightNo},
                                {"first_fiducial", l.nStartFid},
                                {"last_fiducial", l.nEndFid},
                                {"first_scan", l.nStartScan},
                                {"last_scan", l.nEndScan},
                                {"scans", static_cast<long long>(l.nEndScan) - l.nStartScan + 1},
                                {"records", LineRecords(l, a.nRecordLength)}});
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

int Info(const std::string& path, const std::string& format, const Common& common) {
    ReportCatcher reports;
    Database db;
    OpenSurvey(db, reports, path, common);
    Survey s;
    ReadSurvey(db, reports, path, s);
    Sink out(stdout);
    out.Write(format == "json" ? InfoJson(path, s) : InfoText(path, s));
    out.Flush();
    return kExitOk;
}

// ---- export ----

struct Column {
    _FieldAttribute field;
    int values;  // per scan; more than one: columns NAME[0]..NAME[n-1]
};

std::string CsvCell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += (c == '"') ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string CsvNumber(double v) { return std::isnan(v) ? std::string() : rdftool::FormatNumber(v); }

std::vector<Column> SelectColumns(const std::string& path, const std::vector<_FieldAttribute>& fields,
                                  const std::vector<std::string>& wanted) {
    std::vector<bool> take(fields.size(), wanted.empty());
    for (const std::string& w : wanted) {
        bool found = false;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (EqualNoCase(fields[i].szName, w)) take[i] = found = true;
        // LINE and FIDUCIAL are always the first two columns.
        if (!found && (EqualNoCase(w, "LINE") || EqualNoCase(w, "FIDUCIAL"))) found = true;
        if (!found) {
            std::string names;
            for (const _FieldAttribute& f : fields) names += (names.empty() ? "" : ", ") + Printable(f.szName);
            Fail(Printable(path) + ": no field named '" + Printable(w) + "' (fields: " + names + ")");
        }
    }
    std::vector<Column> columns;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!take[i]) continue;
        Column c{fields[i], rdftool::ValuesPerScan(fields[i])};
        if (c.values <= 0) continue;  // a field without values has no column
        columns.push_back(c);
    }
    return columns;
}

std::vector<_LineIndex> SelectLines(const std::string& path, const std::vector<_LineIndex>& lines,
                                    const std::vector<long long>& wanted) {
    if (wanted.empty()) return lines;
    for (long long w : wanted) {
        bool found = std::any_of(lines.begin(), lines.end(), [&](const _LineIndex& l) { return l.nLineNo == w; });
        if (!found) {
            std::string numbers;
            for (const _LineIndex& l : lines) numbers += (numbers.empty() ? "" : ", ") + std::to_string(l.nLineNo);
            Fail(Printable(path) + ": no line " + std::to_string(w) + " (lines: " + numbers + ")");
        }
    }
    std::vector<_LineIndex> out;
    for (const _LineIndex& l : lines)
        if (std::find(wanted.begin(), wanted.end(), l.nLineNo) != wanted.end()) out.push_back(l);
    return out;
}

// Fiducial of a scan: the flight's first fiducial plus the scan index, the
// relation by which the database places records into scans.
long long ScanFiducial(const std::vector<_FlightIndex>& flights, const _LineIndex& l, int scan) {
    for (const _FlightIndex& f : flights)
        if (f.nFlightNo == l.nFlightNo) return static_cast<long long>(f.nStartFid) + scan;
    return static_cast<long long>(l.nStartFid) + (scan - l.nStartScan);
}

void WriteExport(Sink& out, const Database& db, ReportCatcher& reports, const std::string& path,
                 const Survey& s, const std::vector<Column>& columns, const std::vector<_LineIndex>& lines,
                 bool json) {
    std::vector<std::string> keys;  // JSON keys, quoted, with their colon
    if (json) {
        keys.push_back(rdftool::JsonString("LINE") + ":");
        keys.push_back(rdftool::JsonString("FIDUCIAL") + ":");
        for (const Column& c : columns) keys.push_back(rdftool::JsonString(c.field.szName) + ":");
        out.Write("[");
    } else {
        std::string header = "LINE,FIDUCIAL";
        for (const Column& c : columns) {
            if (c.values == 1) header += "," + CsvCell(c.field.szName);
            else
                for (int k = 0; k < c.values; ++k)
                    header += "," + CsvCell(std::string(c.field.szName) + "[" + std::to_string(k) + "]");
        }
        out.Write(header + "\n");
    }

    bool firstRow = true;
    std::vector<std::vector<double>> values(columns.size());
    std::string text;
    for (const _LineIndex& l : lines) {
        for (long long first = l.nStartScan; first <= l.nEndScan; first += kChunkScans) {
            const int count = static_cast<int>(std::min<long long>(kChunkScans, l.nEndScan - first + 1));
            for (std::size_t c = 0; c < columns.size(); ++c) {
                reports.Clear();
                if (!db.Read(columns[c].field, static_cast<int>(first), count, values[c]))
                    Fail(Printable(path) + ": cannot read field " + Printable(columns[c].field.szName) + ": " +
                         reports.Describe("the driver gave no values"));
            }
            text.clear();
            for (int i = 0; i < count; ++i) {
                const int scan = static_cast<int>(first) + i;
                const std::string lineNo = std::to_string(l.nLineNo);
                const std::string fid = std::to_string(ScanFiducial(s.flights, l, scan));
                if (json) {
                    text += firstRow ? "\n{" : ",\n{";
                    text += keys[0] + lineNo + "," + keys[1] + fid;
                    for (std::size_t c = 0; c < columns.size(); ++c) {
                        const Column& col = columns[c];
                        const double* v = &values[c][static_cast<std::size_t>(i) * static_cast<std::size_t>(col.values)];
                        text += "," + keys[c + 2];
                        if (col.values > 1) {
                            text += "[";
                            for (int k = 0; k < col.values; ++k) text += (k ? "," : "") + rdftool::JsonNumber(v[k]);
                            text += "]";
                        } else {
                            text += rdftool::JsonNumber(v[0]);
                        }
                    }
                    text += "}";
                } else {
                    text += lineNo + "," + fid;
                    for (std::size_t c = 0; c < columns.size(); ++c) {
                        const Column& col = columns[c];
                        const double* v = &values[c][static_cast<std::size_t>(i) * static_cast<std::size_t>(col.values)];
                        for (int k = 0; k < col.values; ++k) text += "," + CsvNumber(v[k]);
                    }
                    text += "\n";
                }
                firstRow = false;
            }
            out.Write(text);
        }
    }
    if (json) out.Write(firstRow ? "]\n" : "\n]\n");
}

struct ExportOptions {
    std::string file, output, format = "csv";
    std::vector<std::string> fields;
    std::vector<long long> lines;
};

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int Export(const ExportOptions& o, const Common& common) {
    if (!o.output.empty() && SameFile(o.file, o.output))
        Fail(Printable(o.output) + ": is the file being exported; choose another output");
    ReportCatcher reports;
    Database db;
    OpenSurvey(db, reports, o.file, common);
    Survey s;
    ReadSurvey(db, reports, o.file, s);
    const std::vector<Column> columns = SelectColumns(o.file, s.fields, o.fields);
    const std::vector<_LineIndex> lines = SelectLines(o.file, s.lines, o.lines);
    const bool json = o.format == "json";

    if (o.output.empty()) {
        Sink out(stdout);
        WriteExport(out, db, reports, o.file, s, columns, lines, json);
        out.Flush();
        return kExitOk;
    }
    rdftool::AtomicFile file;
    std::string error;
    if (!file.Open(o.output, error)) Fail(Printable(o.output) + ": cannot create: " + error);
    Sink out(file.stream());
    WriteExport(out, db, reports, o.file, s, columns, lines, json);  // a throw discards the file
    if (!file.Commit(error)) Fail(Printable(o.output) + ": cannot write: " + error);
    return kExitOk;
}

// ---- sample ----

int Sample(const std::string& output, const rdfsample::Options& options, const Common& common) {
    rdftool::AtomicFile file;
    std::string error;
    if (!file.Open(output, error)) Fail(Printable(output) + ": cannot create: " + error);
    if (!rdfsample::WriteSurvey(options, file.stream()))
        Fail(Printable(output) + ": cannot write: " + std::strerror(errno));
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

    std::vector<std::string> identifyFiles;
    CLI::App* identify = app.add_subcommand("identify", "Tell for each file whether it is an RDF file");
    identify->add_option("FILE", identifyFiles, "Files to probe")->required();

    std::string infoFile, infoFormat = "text";
    CLI::App* info = app.add_subcommand("info", "Show header, fields, flight and lines of an RDF file");
    info->add_option("FILE", infoFile, "RDF file")->required();
    info->add_option("-f,--format", infoFormat, "Output format")->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();

    ExportOptions ex;
    CLI::App* exp = app.add_subcommand("export", "Write the scans of an RDF file as CSV or JSON");
    exp->add_option("FILE", ex.file, "RDF file")->required();
    exp->add_option("-o,--output", ex.output, "Output file (default: stdout); written whole or not at all");
    exp->add_option("-f,--format", ex.format, "Output format")->check(CLI::IsMember({"csv", "json"}))
        ->capture_default_str();
    exp->add_option("--fields", ex.fields, "Fields to export, comma-separated (default: all)")->delimiter(',');
    exp->add_option("--line", ex.lines, "Export only this line number (repeatable)")->type_name("N");

    std::string sampleOut;
    rdfsample::Options so;
    CLI::App* sample = app.add_subcommand("sample", "Write a synthetic RDF survey file");
    sample->add_option("OUT", sampleOut, "File to write")->required();
    sample->add_option("--records", so.records, "Number of records")->capture_default_str();
    sample->add_option("--lines", so.lines, "Number of survey lines")->capture_default_str();
    sample->add_option("--seed", so.seed, "Seed of the generator; the same seed gives the same file")
        ->capture_default_str();

    try {
        app.parse(argc, argv);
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
        if (info->parsed()) return Info(infoFile, infoFormat, common);
        if (exp->parsed()) return Export(ex, common);
        if (sample->parsed()) return Sample(sampleOut, so, common);
    } catch (const Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "rdftool: %s\n", f.message.c_str());
        return kExitError;
    } catch (const BrokenPipe&) {
        return kExitOk;
    }
    return kExitUsage;
}
