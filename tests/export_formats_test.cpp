// rdftool export in every format, read back by readers that share nothing
// with the writers (ncdump and python3-netCDF4, a .dfn parser, line parsers
// for XYZ and NDJSON) and held against what RFieldEx gives in this process.
#ifdef RDFTOOL_PATH

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "host/merovan.h"
#include "support/field_facts.h"
#include "support/rdf_builder.h"
#include "support/tool_runner.h"
#include "tools/fortran_text.h"

using nlohmann::json;
using rdftest::ReadFile;
using rdftest::Result;
using rdftest::WriteFile;

namespace {

// ---- what the driver gives, in this process ----

struct Reference {
    // Fields with no values in a scan are left out, and names and units grow by FieldValuesPerScan
    // of each field kept here. A field's values therefore begin in a row at the sum of the counts
    // of the fields before it.
    std::vector<TestField> fields;
    std::vector<std::string> names;  // one per value: NAME or NAME[k]
    std::vector<std::string> units;  // one per value, the field's szUnit
    // An index into Row::values, not into fields, since a field of several channels before TIME
    // shifts it. It stays 0 when the file has no TIME, so only tests on files that have one may
    // use it.
    std::size_t timeValue = 0;       // the TIME field's value in a row
    struct Row {
        long long line, fid;
        std::vector<double> values;
    };
    std::vector<Row> rows;
};

// The length is bounded by the size of the array, so a unit that fills szUnit to its last byte
// without a terminating zero is still read correctly.
std::string Unit(const TestField& f) { return std::string(f.szUnit, strnlen(f.szUnit, sizeof f.szUnit)); }

// What the tool gives by default: the values of an open with exact factors.
Reference ReadReference(const std::string& path, bool bExact = true) {
    // The function returns a value, so it can only use EXPECT here, as the ASSERT macros need a
    // void function. If the open gives no handle the caller gets an empty Reference, and the
    // callers' checks of row or field counts then fail.
    Reference ref;
    void* h = nullptr;
    EXPECT_EQ(OpenWith(&h, path, bExact), 1);
    if (!h) return ref;
    int nFields = 0, nLines = 0;
    GetNumberOfFields(h, &nFields);
    for (int i = 0; i < nFields; ++i) {
        TestField a;
        EXPECT_TRUE(ReadTestField(h, i, a));
        const int per = FieldValuesPerScan(a);
        if (per <= 0) continue;
        ref.fields.push_back(a);
        // Taken before this field's names are added, so the size is the position of its first
        // value. With one single-valued field and an 8-channel field ahead of it, TIME is value 9.
        if (a.nClass == FIELD_CLASS_TIME) ref.timeValue = ref.names.size();
        for (int k = 0; k < per; ++k) {
            // A field of one value keeps its plain name. With 8 values EM becomes EM[0] to EM[7],
            // the spelling the selection test looks up and the CSV header uses.
            ref.names.push_back(per == 1 ? std::string(a.szName)
                                         : std::string(a.szName) + "[" + std::to_string(k) + "]");
            ref.units.push_back(Unit(a));
        }
    }
    // One flight is asked for, and its nStartFid is what turns scan numbers into fiducials below.
    _FlightIndex flight{};
    GetFlightList(h, &flight, 1);
    GetNumberOfLines(h, &nLines);
    for (int l = 0; l < nLines; ++l) {
        _LineIndex li{};
        ReadAllLineInd(h, l, &li);
        // Both ends of a line's scan range belong to it, hence the 1: scans 10 to 12 are three
        // rows.
        const int count = li.nEndScan - li.nStartScan + 1;
        std::vector<std::vector<double>> cols;
        for (TestField& a : ref.fields) {
            // Room for every channel of every scan of the line. RFieldEx is told this size in
            // values, not in bytes.
            std::vector<double> v(static_cast<std::size_t>(FieldValuesPerScan(a) * count));
            EXPECT_TRUE(RFieldEx(h, &a, li.nStartScan, count, static_cast<int>(v.size()), v.data()));
            cols.push_back(v);
        }
        // The driver gives one field at a time over a whole line, the exports give one scan at a
        // time, so the columns are turned into rows. Within a column the channels of a scan lie
        // together: with 8 per scan, scan 2 channel 3 is at 2 * 8 + 3 = 19.
        for (int i = 0; i < count; ++i) {
            // Fiducials rise by one from scan to scan, so the flight's first fiducial plus the
            // scan number is enough. With nStartFid 1000 and nStartScan 5, the line's third row
            // has fiducial 1007.
            Reference::Row r{li.nLineNo, static_cast<long long>(flight.nStartFid) + li.nStartScan + i, {}};
            for (std::size_t c = 0; c < cols.size(); ++c) {
                const std::size_t per = static_cast<std::size_t>(FieldValuesPerScan(ref.fields[c]));
                for (std::size_t k = 0; k < per; ++k)
                    r.values.push_back(cols[c][static_cast<std::size_t>(i) * per + k]);
            }
            ref.rows.push_back(r);
        }
    }
    CloseGDB(&h);
    return ref;
}

// Splits at runs of blanks, so an empty cell would vanish and shift those after it. That suits XYZ
// and ASEG-GDF2, which print a marker for a missing value, but not CSV, whose cells are split at
// commas instead.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

// A newline at the end of the text gives no extra empty line, so the count of lines can be held
// directly against the count of rows.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// Text that is no number, such as the '*' of a missing XYZ value, gives 0. Callers must test for
// the marker themselves and pass the result to ExpectValue as gotNone.
double Number(const std::string& t) { return std::strtod(t.c_str(), nullptr); }

// A shell command's stdout; the status in `status`.
std::string Capture(const std::string& command, int& status) {
    // Only stdout is collected. A command whose error text is wanted must add 2>&1 itself, and one
    // whose output is parsed as JSON must not.
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // This is the wait status as pclose gives it, not the bare exit code: 0 still means a
        // normal exit with code 0, which is what the tests ask for. A popen that fails gives -1.
        status = pclose(p);
    } else {
        status = -1;
    }
    return out;
}

// Same value, or both without one (NaN and an empty cell, null, '*', fill).
void ExpectValue(double got, bool gotNone, double want, const std::string& where) {
    // When no value is expected, got is ignored, so callers may pass any placeholder for it.
    // Otherwise the comparison is exact, which means the text or storage of the format has to give
    // back the same double and not merely a close one.
    if (std::isnan(want)) {
        EXPECT_TRUE(gotNone) << where;
    } else {
        EXPECT_FALSE(gotNone) << where;
        EXPECT_EQ(got, want) << where;
    }
}

// Adds two shorthands to the base fixture, which supplies Path, Run and the test's directory
// m_dir. Most tests make a file with Sample or RdfBuilder, turn it into a format with Export, and
// compare what they read back.
class ExportFormatsTest : public rdftest::ToolTest {
protected:
    // The --force lets a test call this again under the same name, as the loops over line counts
    // do: each round replaces the file of the round before.
    std::string Sample(long long records, int lines, const std::string& name = "survey.rdf") {
        const std::string path = Path(name);
        Result r = Run(
            {"sample", path, "--records", std::to_string(records), "--lines", std::to_string(lines), "-q", "--force"});
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }
    // The -q keeps progress out of stderr, so what remains in Result::err is the error message
    // that tests search. Tests of the progress display call RunOnTerminal instead.
    Result Export(const std::vector<std::string>& args) {
        std::vector<std::string> all{"export"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("-q");
        return Run(all);
    }
};

// ---- every format against RFieldEx ----

// Long lines, and lines of three rows each, many to a block.
TEST_F(ExportFormatsTest, NdjsonAndXyzHoldTheDriversValues) {
    for (const int lines : {3, 1000}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        const std::string path = Sample(3000, lines);
        const Reference ref = ReadReference(path);
        ASSERT_EQ(ref.rows.size(), 3000u);

        Result nd = Export({path, "-o", Path("out.ndjson")});
        ASSERT_EQ(nd.status, 0) << nd.err;
        const std::vector<std::string> objects = Lines(ReadFile(Path("out.ndjson")));
        ASSERT_EQ(objects.size(), ref.rows.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const json o = json::parse(objects[i]);
            // These checks stop the test at once, because a shifted row would make every later
            // comparison of values meaningless.
            ASSERT_EQ(o["LINE"].get<long long>(), ref.rows[i].line);
            ASSERT_EQ(o["FIDUCIAL"].get<long long>(), ref.rows[i].fid);
            std::vector<double> values;
            for (const TestField& f : ref.fields) {
                const json& v = o[f.szName];
                // A field of one value is a bare number and one of several is an array. Wrapping
                // the bare number in an array of one lets a single loop flatten both, in the order
                // of Reference::Row::values.
                for (const json& x : v.is_array() ? v : json::array({v}))
                    values.push_back(x.is_null() ? std::nan("") : x.get<double>());
            }
            ASSERT_EQ(values.size(), ref.rows[i].values.size());
            // JSON has no NaN, so a null was turned into one above, and NaN here can only mean a
            // cell without a value.
            for (std::size_t k = 0; k < values.size(); ++k)
                ExpectValue(values[k], std::isnan(values[k]), ref.rows[i].values[k], "ndjson row " + std::to_string(i));
            // EXPECT failures do not end a test. Leaving after the first bad row avoids thousands
            // of messages from one mistake that touches every row.
            if (HasFailure()) return;
        }

        // XYZ: comments, then "Line N" and each line's rows.
        Result xyz = Export({path, "-o", Path("out.xyz")});
        ASSERT_EQ(xyz.status, 0) << xyz.err;
        const std::vector<std::string> text = Lines(ReadFile(Path("out.xyz")));
        std::vector<std::string> names, units;
        long long line = -1;
        std::size_t row = 0, headers = 0;
        for (const std::string& l : text) {
            // Dropping only the slash leaves FIDUCIAL as the first word, so names lines up with
            // the words of a data row. The units line loses the 8 characters of its label for the
            // same reason.
            if (l.rfind("/ FIDUCIAL", 0) == 0) names = Words(l.substr(1));
            if (l.rfind("/ units:", 0) == 0) units = Words(l.substr(8));
            // Must come after the two tests above, as the names and units stand in comment lines
            // themselves.
            if (l[0] == '/') continue;
            const std::vector<std::string> w = Words(l);
            if (w[0] == "Line") {
                // Rows carry no line number of their own. The one from the last header is kept and
                // checked against each row that follows it.
                line = std::stoll(w[1]);
                ++headers;
                continue;
            }
            // Guards the index before any use of ref.rows[row]. It catches surplus rows, and the
            // count after the loop catches missing ones.
            ASSERT_LT(row, ref.rows.size());
            // FIDUCIAL, the values, and the instant as seconds of the survey
            // day: the sample's TIME in hours (no midnight within it).
            ASSERT_EQ(w.size(), ref.rows[row].values.size() + 2);
            // A tolerance is needed only here, since the reference is formed from hours: 1.5 h
            // times 3600 gives 5400 s, but other times may round in the last bits.
            EXPECT_NEAR(Number(w.back()), ref.rows[row].values[ref.timeValue] * 3600.0, 1e-6);
            EXPECT_EQ(line, ref.rows[row].line);
            EXPECT_EQ(std::stoll(w[0]), ref.rows[row].fid);
            // Word 0 is the fiducial, so value k is word k + 1.
            for (std::size_t k = 0; k < ref.rows[row].values.size(); ++k)
                ExpectValue(Number(w[k + 1]), w[k + 1] == "*", ref.rows[row].values[k],
                            "xyz row " + std::to_string(row));
            ++row;
            if (HasFailure()) return;
        }
        EXPECT_EQ(row, ref.rows.size());
        // Each line has exactly one header, also where lines are three rows long and many are
        // written from one block.
        EXPECT_EQ(headers, static_cast<std::size_t>(lines));
        // The two more are FIDUCIAL in front and UTC_SECONDS at the end.
        ASSERT_EQ(names.size(), ref.names.size() + 2);
        ASSERT_EQ(units.size(), ref.units.size() + 2);
        EXPECT_EQ(names.back(), "UTC_SECONDS");
        EXPECT_EQ(units.back(), "s");
        for (std::size_t k = 0; k < ref.names.size(); ++k) {
            // The header is read by splitting at blanks, so a name such as NAV LAT has to appear
            // as NAV_LAT or it would count as two columns.
            std::string n = ref.names[k];
            std::replace(n.begin(), n.end(), ' ', '_');
            EXPECT_EQ(names[k + 1], n);
            // A field without a unit has a dash in its place, which keeps the later units under
            // their own columns.
            EXPECT_EQ(units[k + 1], ref.units[k].empty() ? "-" : ref.units[k]);
        }
    }
}

// The .dfn's DEFN records give each column's name and Fortran format; the
// .dat is read by those widths alone.
struct DfnColumn {
    // The name is the column's identifier in the definition, longName the field's name in the
    // survey file from the NAME attribute. Tests that look for a field go by longName.
    std::string name, unit, null, longName;
    // A format without a leading number stands for one value, and one without a point has no
    // decimals, so these defaults remain for a plain I6.
    int count = 1, width = 0, decimals = 0;
    char kind = 'I';
};

// Turns each DEFN record into a column by splitting at the first semicolon, then at the first two
// colons, into name, format and attributes. Records of other kinds are skipped, and END DEFN ends
// the list. The order of the result is the order of the columns in a .dat record.
std::vector<DfnColumn> ParseDfn(const std::string& text) {
    std::vector<DfnColumn> cols;
    for (const std::string& l : Lines(text)) {
        const std::string::size_type semi = l.find(';');
        if (l.rfind("DEFN", 0) != 0 || semi == std::string::npos) continue;
        const std::string rest = l.substr(semi + 1);
        if (rest == "END DEFN") break;
        DfnColumn c;
        const std::string::size_type c1 = rest.find(':'), c2 = rest.find(':', c1 + 1);
        c.name = rest.substr(0, c1);
        // Without a second colon there are no attributes, and the format runs to the end of the
        // record.
        std::string format = rest.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        std::size_t p = 0;
        while (p < format.size() && std::isdigit(static_cast<unsigned char>(format[p]))) ++p;
        if (p) c.count = std::stoi(format.substr(0, p));
        c.kind = format[p];
        const std::string::size_type dot = format.find('.');
        c.width = std::stoi(format.substr(p + 1, dot == std::string::npos ? std::string::npos : dot - p - 1));
        if (dot != std::string::npos) c.decimals = std::stoi(format.substr(dot + 1));
        if (c2 != std::string::npos) {
            std::istringstream attrs(rest.substr(c2 + 1));
            std::string kv;
            // Attributes are split at commas, so the value of an attribute is read only up to the
            // next comma. Keys other than UNIT, NULL and NAME are passed over.
            while (std::getline(attrs, kv, ',')) {
                const std::string::size_type eq = kv.find('=');
                const std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
                if (key == "UNIT") c.unit = value;
                if (key == "NULL") c.null = value;
                if (key == "NAME") c.longName = value;
            }
        }
        cols.push_back(c);
    }
    return cols;
}

// ASEG-GDF2 values are printed by to_chars: the text printf gives, for
// ties of the decimal rounding, negative zero, the widths' edges and a
// million values of every size.
TEST(AsegText, FortranFieldsAreWhatPrintfGives) {
    auto printed = [](char kind, int width, int decimals, double v) {
        char buf[512];
        if (kind == 'I')
            std::snprintf(buf, sizeof buf, "%*lld", width, static_cast<long long>(std::llround(v)));
        else if (kind == 'F')
            std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
        else
            std::snprintf(buf, sizeof buf, "%*.*E", width, decimals, v);
        return std::string(buf);
    };
    // The -999 is the text for a value that is missing. It is used by the NaN check near the end
    // of this test and must not show for finite values.
    auto given = [](char kind, int width, int decimals, double v) {
        std::string out;
        rdftool::AppendFortranText(out, kind, width, decimals, "-999", v);
        return out;
    };
    const double edges[] = {0.125, 0.375, 2.5, -2.5, 0.5, 1.5, -0.0, 0.0, 1e15 - 1, -1e15 + 0.5, 5e-324, 0.1, 0.7,
                            123456.78949999999, 9.9999999999999995e-8, 1e300, -1.7976931348623157e308,
                            // E and F from integer arithmetic: the decimal
                            // exponent's edges, rounding up into the next
                            // power of ten, values of 17 digits and more,
                            // the smallest and subnormal values, and F
                            // digits beyond 64 bits.
                            0.99999999999999994, 9.9999999999999995e-7, 9.99999999999999e-7, 1e-6, 99999999999999999.0,
                            1e17, 1.2345678901234567e22, 1e23, 3.4028234663852886e38, 1.7e38, 2.2250738585072014e-308,
                            4.9406564584124654e-324, 999999999999999.9, 1.25, -1.25, 0.05};
    for (double v : edges)
        for (int d : {0, 1, 2, 3, 10})
            for (char kind : {'I', 'F', 'E'}) {
                // Above about 9.2e18 a long long cannot hold the value and llround has no defined
                // result, so there would be nothing valid to compare with.
                if (kind == 'I' && std::fabs(v) > 9e18) continue;
                // The larger edges are compared in E format alone.
                if (kind == 'F' && std::fabs(v) > 1e16) continue;
                for (int width : {1, 12, 40})  // no blanks, some, more than 32
                    EXPECT_EQ(given(kind, width, d, v), printed(kind, width, d, v))
                        << kind << width << "." << d << " " << v;
            }
    // The small whole numbers, whose texts come from a table: both signs,
    // one and two digits and the table's ends, at halves and in widths
    // narrower and wider than the text.
    for (int n = -120; n <= 120; ++n)
        for (double v : {static_cast<double>(n), n + 0.5, n - 0.25})
            for (int width : {1, 3, 4, 40}) EXPECT_EQ(given('I', width, 0, v), printed('I', width, 0, v)) << v;
    // A fixed seed gives the same values in every run, so a mismatch that is reported can be
    // produced again.
    std::mt19937_64 rng(99);
    int nMismatches = 0;
    for (int i = 0; i < 1000000 && nMismatches < 10; ++i) {
        const std::uint64_t b = rng();
        double v;
        if (i % 3 == 0) {
            std::memcpy(&v, &b, sizeof v);
            if (!std::isfinite(v) || std::fabs(v) >= 1e15) v = static_cast<double>(b % 1000000) / 1024;
        } else {
            // The values for F and E: a whole number between -1e9 and 1e9 over a divisor between 1
            // and 100000, which gives both short decimals and endless ones.
            v = (static_cast<double>(b % 2000000001) - 1e9) / static_cast<double>(1 + (b >> 44) % 100000);
        }
        // 11 and 3 have no common factor, so the F format meets each count of decimals from 0 to
        // 10. E ignores d and takes 16 decimals, which is 17 significant digits.
        const int d = i % 11;
        const char kind = "IFE"[i % 3];
        const std::string want = printed(kind, 25, kind == 'E' ? 16 : d, v);
        const std::string got = given(kind, 25, kind == 'E' ? 16 : d, v);
        // Compared by hand rather than by EXPECT_EQ so that mismatches can be counted. The loop
        // gives up after ten.
        if (got != want) {
            ++nMismatches;
            ADD_FAILURE() << kind << " " << v << ": " << got << " instead of " << want;
        }
    }
    EXPECT_EQ(given('F', 6, 1, std::nan("")), "  -999");
    // Every decimal count of E and F over values of every size.
    nMismatches = 0;
    for (int i = 0; i < 300000 && nMismatches < 10; ++i) {
        const std::uint64_t b = rng();
        double v;
        std::memcpy(&v, &b, sizeof v);
        // Half of the values are a 53-bit whole number, which a double holds exactly, scaled by a
        // power of two between -150 and 49. This puts many values at ordinary sizes, where raw bit
        // patterns seldom fall.
        if (i % 2 == 0) v = std::ldexp(static_cast<double>(b >> 11), static_cast<int>(b % 200) - 150);
        if (!std::isfinite(v)) continue;
        const bool sci = i % 3 != 0;
        // Keeps F to the sizes that the edge values above also keep to. E takes any finite value.
        if (!sci && std::fabs(v) >= 1e16) continue;
        const int d = sci ? 1 + i % 18 : 1 + i % 12;
        const std::string want = printed(sci ? 'E' : 'F', 12, d, v), got = given(sci ? 'E' : 'F', 12, d, v);
        if (got != want) {
            ++nMismatches;
            ADD_FAILURE() << (sci ? 'E' : 'F') << d << " " << v << ": " << got << " instead of " << want;
        }
    }
}

// Not inlined, so that the array lies in a frame of its own which the next call can reuse, and
// volatile, so that the writes are not dropped as useless. With digits left behind, a number
// parsed past the end of its text would come out wrong.
__attribute__((noinline)) void FillStack() {
    volatile char junk[512];
    for (std::size_t i = 0; i < sizeof junk; ++i) junk[i] = '7';
}

// The decimals a column's F format needs are those of its values' shortest
// texts: the shortest digits found with printf (the fewest that read back),
// against to_chars' text, exponents included, whatever the stack held
// before; and the cheap test that skips the text only where it has no more
// decimals than asked.
TEST(AsegText, DecimalsOfTheShortestText) {
    // Tries 1 to 17 significant digits and stops at the first text that reads back as v; 17 are
    // enough for any finite double. The decimals are the digits after the first less the exponent:
    // 26195.1 is 2.61951e+04, so 5 - 4 = 1. For 1.5e-7 it is 1 + 7 = 8, and 1e5 gives 0 - 5,
    // raised to 0.
    auto reference = [](double v) {
        char buf[64];
        for (int p = 1; p <= 17; ++p) {
            std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
            if (std::strtod(buf, nullptr) != v) continue;
            const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
            return std::max(0, p - 1 - exponent);
        }
        return -1;
    };
    // Digits on the stack where the text is made, as other work leaves them.
    auto poisoned = [](double v) {
        // Nothing may come between these two calls, or the stack would no longer hold the digits
        // when the text is made.
        FillStack();
        return rdftool::ShortestDecimals(v);
    };
    for (double v : {1e5, 2e-7, 1.5e-7, 1e22, 1.5e300, 123.456, 0.1, 26195.1, 200000.0, 5e-324, -0.0, -1e-5})
        EXPECT_EQ(poisoned(v), reference(v)) << v;
    std::mt19937_64 rng(7);
    int nMismatches = 0;
    for (int i = 0; i < 200000 && nMismatches < 10; ++i) {
        const std::uint64_t b = rng();
        const int d = i % 11;
        double v;
        if (i % 3 == 0) {
            std::memcpy(&v, &b, sizeof v);
            if (!std::isfinite(v)) continue;
        } else {
            // Two thirds of the values are whole numbers over a power of ten, so their count of
            // decimals is at most about the power chosen and falls on both sides of d.
            static const double p10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
            // A signed 52-bit whole number is divided by a power of two between 1 and 2^39, so the
            // whole numbers range from a few digits to sixteen.
            const double k = static_cast<double>(static_cast<std::int64_t>(b >> 12) - (1LL << 51)) /
                             static_cast<double>(1ULL << (b % 40));
            // The power changes only after d has run through 0 to 10, so each power meets each d.
            v = std::nearbyint(k) / p10[(i / 11) % 12];
        }
        const int want = reference(v);
        if (rdftool::ShortestDecimals(v) != want) {
            ++nMismatches;
            ADD_FAILURE() << v << ": " << rdftool::ShortestDecimals(v) << " decimals instead of " << want;
        }
        // A yes where the value has more decimals would make a column too narrow in decimals and
        // lose digits, so this must hold for values of every size.
        if (rdftool::AtMostDecimals(v, d) && want > d) {
            ++nMismatches;
            ADD_FAILURE() << v << " has " << want << " decimals, more than " << d;
        }
        // The opposite error costs only time, as a no sends the value on to its shortest text.
        // Below 1e5 the cheap test is still required to recognise every value that fits; above
        // that it may decline.
        if (want <= d && std::fabs(v) < 1e5 && !rdftool::AtMostDecimals(v, d)) {
            ++nMismatches;
            ADD_FAILURE() << v << " has " << want << " decimals, but the test of " << d << " sends it to the text";
        }
    }
}

// Reads the .dat with nothing but the widths from the .dfn, so a mistake in either file shows.
// First the columns are held against the driver's fields, then every record is cut at those widths
// and compared with the reference row.
TEST_F(ExportFormatsTest, AsegGdfRecordsReadByTheirDfnFormats) {
    const std::string path = Sample(3000, 3);
    const Reference ref = ReadReference(path);
    // One -o writes two files: the records go to out.dat and their definitions to out.dfn beside
    // it.
    Result r = Export({path, "-o", Path("out.dat")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<DfnColumn> cols = ParseDfn(ReadFile(Path("out.dfn")));
    // A field is one column however many values it has, with the number of channels as its repeat
    // count. The three more are LINE, FIDUCIAL and UTC_SECONDS.
    ASSERT_EQ(cols.size(), ref.fields.size() + 3);
    EXPECT_EQ(cols[0].name, "LINE");
    EXPECT_EQ(cols[1].name, "FIDUCIAL");
    EXPECT_EQ(cols.back().name, "UTC_SECONDS");
    EXPECT_EQ(cols.back().unit, "s");
    std::size_t recordWidth = 0;
    for (std::size_t c = 0; c < cols.size(); ++c) {
        // Columns stand next to each other without separators, so the sum of count times width is
        // the exact length every record must have.
        recordWidth += static_cast<std::size_t>(cols[c].count * cols[c].width);
        if (c < 2 || c + 1 == cols.size()) continue;
        // LINE and FIDUCIAL take the first two columns, so column c belongs to field c - 2.
        const TestField& f = ref.fields[c - 2];
        EXPECT_EQ(cols[c].longName, f.szName);
        EXPECT_EQ(cols[c].count, FieldValuesPerScan(f));
        EXPECT_EQ(cols[c].unit, Unit(f)) << f.szName;
        EXPECT_FALSE(cols[c].null.empty());
        // The column name is limited to letters, digits and underscores. The name from the file,
        // blanks included, survives in the NAME attribute checked above.
        for (char ch : cols[c].name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_');
    }
    // Integers of the sample are I columns; the 0.1 and pT scales of
    // integer raw types give F with 1 and 3 decimals.
    EXPECT_EQ(cols[0].kind, 'I');
    EXPECT_EQ(cols[1].kind, 'I');
    // The name must be that of a field in the sample, as the column found is copied without a test
    // for a missing one.
    const auto byName = [&](const std::string& n) {
        return *std::find_if(cols.begin(), cols.end(), [&](const DfnColumn& c) { return c.longName == n; });
    };
    EXPECT_EQ(byName("ALT").kind, 'F');
    EXPECT_EQ(byName("ALT").decimals, 1);
    EXPECT_EQ(byName("MAG").decimals, 3);
    EXPECT_EQ(byName("EM").kind, 'I');
    EXPECT_EQ(byName("EM").count, 8);

    const std::vector<std::string> records = Lines(ReadFile(Path("out.dat")));
    ASSERT_EQ(records.size(), ref.rows.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string& rec = records[i];
        ASSERT_EQ(rec.size(), recordWidth);
        // Two positions run along: at counts characters through the whole record, v counts values
        // of the reference row. LINE, FIDUCIAL and UTC_SECONDS move at but not v, because
        // Reference keeps them apart from the field values.
        std::size_t at = 0, v = 0;
        for (std::size_t c = 0; c < cols.size(); ++c) {
            for (int k = 0; k < cols[c].count; ++k, at += static_cast<std::size_t>(cols[c].width)) {
                const std::string cell = rec.substr(at, static_cast<std::size_t>(cols[c].width));
                const std::vector<std::string> w = Words(cell);
                // Exactly one word means that the cut falls between values and that a missing
                // value is printed as its marker, not left blank.
                ASSERT_EQ(w.size(), 1u) << "a value fills its width: '" << cell << "'";
                if (c == 0) {
                    EXPECT_EQ(std::stoll(w[0]), ref.rows[i].line);
                    continue;
                }
                if (c == 1) {
                    EXPECT_EQ(std::stoll(w[0]), ref.rows[i].fid);
                    continue;
                }
                if (c + 1 == cols.size()) {
                    EXPECT_NEAR(Number(w[0]), ref.rows[i].values[ref.timeValue] * 3600.0, 1e-6);
                    continue;
                }
                const double want = ref.rows[i].values[v++];
                if (std::isnan(want)) {
                    EXPECT_EQ(w[0], cols[c].null);
                    continue;
                }
                // A real value printed as the column's NULL text would be read as missing, so the
                // two must differ in every cell.
                EXPECT_NE(w[0], cols[c].null);
                const double got = Number(w[0]);
                // Each kind allows what its rounding can lose: nothing for I, half a unit of the
                // last decimal for F, so 0.05 with one decimal, and a relative 1e-15 for E.
                if (cols[c].kind == 'I')
                    EXPECT_EQ(got, want);
                else if (cols[c].kind == 'F')
                    EXPECT_NEAR(got, want, 0.5 * std::pow(10.0, -cols[c].decimals));
                else
                    EXPECT_NEAR(got, want, std::fabs(want) * 1e-15);
            }
        }
        if (HasFailure()) return;
    }
}

// netCDF: ncdump gives the layout, python3-netCDF4 the values.
const char* kNetcdfReader = R"PY(
import json, math, sys
import netCDF4
ds = netCDF4.Dataset(sys.argv[1])
out = {"dims": {k: len(v) for k, v in ds.dimensions.items()},
       "globals": {k: str(ds.getncattr(k)) for k in ds.ncattrs()}, "vars": {}}
variables = list(ds.variables.items())
for group in ds.groups.values():
    variables += [(name, var) for name, var in group.variables.items()]
for name, var in variables:
    data = var[:]
    flat = data.reshape(-1).tolist() if hasattr(data, "reshape") else [data]
    attrs = {k: (str(var.getncattr(k)) if k != "_FillValue" else float(var.getncattr(k))) for k in var.ncattrs()}
    out["vars"][name] = {"dims": list(var.dimensions), "dtype": str(var.dtype), "attrs": attrs,
                         "filters": var.filters(), "chunking": var.chunking(),
                         "values": [None if (v is None or (isinstance(v, float) and math.isnan(v))) else v
                                    for v in flat]}
print(json.dumps(out))
)PY";

// Two independent readers are used: the ncdump header pins the names, types and attributes, and
// the Python reader gives every value for comparison with the driver. The reader puts the
// variables of the channels group into the same map as those of the root, so EM is found by its
// plain name.
TEST_F(ExportFormatsTest, NetcdfIsALineDatasetReadBackByNetcdf4) {
    const std::string path = Sample(3000, 3);
    const Reference ref = ReadReference(path);
    const std::string nc = Path("out.nc");
    Result r = Export({path, "-o", nc});
    ASSERT_EQ(r.status, 0) << r.err;

    int status = 0;
    const std::string header = Capture("ncdump -h '" + nc + "'", status);
    ASSERT_EQ(status, 0) << "ncdump (netcdf-bin) reads the file";
    // Storage follows the field: an unscaled integer keeps its own type, with its no-data number
    // as the fill value, while a scaled one such as MAG becomes double. Fields of several channels
    // go into the group, with a dimension named after the field.
    for (const char* want : {"point = 3000 ;",
                             "EM_channel = 8 ;",
                             "int64 line(point) ;",
                             "int64 fiducial(point) ;",
                             "double time(point) ;",
                             "time:standard_name = \"time\" ;",
                             "time:units = \"seconds since 2021-08-23T00:00:00Z\" ;",
                             "group: channels {",
                             "byte EM(point, EM_channel) ;",
                             "uint TC(point) ;",
                             "float BARO(point) ;",
                             "double MAG(point) ;",
                             "MAG:coordinates = \"time lat lon\" ;",
                             "EM:coordinates = \"time lat lon\" ;",
                             "TC:_FillValue = 4294967295U ;",
                             "EM:_FillValue = -128b ;",
                             "lat:standard_name = \"latitude\" ;",
                             "lat:long_name = \"NAV LAT\" ;",
                             "lat:units = \"degrees_north\" ;",
                             "lon:units = \"degrees_east\" ;",
                             ":Conventions = \"CF-1.8\" ;",
                             ":featureType = \"trajectory\" ;",
                             ":survey_date = \"2021-08-23\" ;"})
        EXPECT_NE(header.find(want), std::string::npos) << want << "\n" << header;
    EXPECT_EQ(header.find("line = "), std::string::npos) << "no line dimension";
    // The history begins with a time, checked only up to the century, and then holds the command
    // as it was typed, paths included.
    EXPECT_NE(header.find(":history = \"20"), std::string::npos) << header;
    EXPECT_NE(header.find("rdftool export " + path + " -o " + nc), std::string::npos) << header;

    WriteFile(Path("read.py"), kNetcdfReader);
    const std::string dump = Capture("/usr/bin/python3 '" + Path("read.py") + "' '" + nc + "'", status);
    ASSERT_EQ(status, 0) << "python3-netcdf4 reads the file";
    const json doc = json::parse(dump);
    const json& vars = doc["vars"];
    EXPECT_EQ(doc["globals"]["source"], path);
    const std::vector<long long> lines = vars["line"]["values"].get<std::vector<long long>>();
    const std::vector<long long> fids = vars["fiducial"]["values"].get<std::vector<long long>>();
    ASSERT_EQ(lines.size(), ref.rows.size());
    for (std::size_t i = 0; i < ref.rows.size(); ++i) {
        ASSERT_EQ(lines[i], ref.rows[i].line);
        ASSERT_EQ(fids[i], ref.rows[i].fid);
    }
    // The position of the current field's first value in a reference row, moved on by per after
    // each field.
    std::size_t v = 0;
    for (const TestField& f : ref.fields) {
        std::string name = f.szName;
        // The same change of blanks to underscores as in XYZ. Latitude and longitude take their
        // short conventional names instead, and the field's own name is kept in long_name.
        std::replace(name.begin(), name.end(), ' ', '_');
        if (f.nClass == FIELD_CLASS_LAT) name = "lat";
        if (f.nClass == FIELD_CLASS_LON) name = "lon";
        ASSERT_TRUE(vars.contains(name)) << name;
        const json& var = vars[name];
        EXPECT_EQ(var["attrs"]["long_name"], f.szName);
        EXPECT_TRUE(var["attrs"].contains("_FillValue"));
        EXPECT_TRUE(var["filters"]["zlib"].get<bool>()) << name << " is compressed";
        EXPECT_EQ(var["chunking"].is_array(), true) << name << " is chunked";
        // The two coordinates carry degrees_north and degrees_east, checked in the header above,
        // rather than the unit the driver states.
        if (f.nClass != FIELD_CLASS_LAT && f.nClass != FIELD_CLASS_LON) {
            if (Unit(f).empty())
                EXPECT_FALSE(var["attrs"].contains("units")) << name;
            else
                EXPECT_EQ(var["attrs"]["units"], Unit(f)) << name;
        }
        const std::size_t per = static_cast<std::size_t>(FieldValuesPerScan(f));
        const json& values = var["values"];
        // The reader flattens a variable of points and channels row by row, so channel k of row i
        // is at i * per + k.
        ASSERT_EQ(values.size(), ref.rows.size() * per);
        for (std::size_t i = 0; i < ref.rows.size(); ++i)
            for (std::size_t k = 0; k < per; ++k) {
                const json& x = values[i * per + k];
                // A null stands for a fill value or a NaN, and the 0 passed with it is not looked
                // at.
                ExpectValue(x.is_null() ? 0 : x.get<double>(), x.is_null(), ref.rows[i].values[v + k], name);
            }
        v += per;
        if (HasFailure()) return;
    }
}

// The chunks the workers deflate hold what the netCDF library stored before
// them: every storage type at its extremes, no-data values, infinities,
// negative zero and NaN, the channels of the group, over two chunks of which
// the second is short, with and without gap scans, on one thread and on
// four, read back by python3-netCDF4 as the bytes of each variable.
TEST_F(ExportFormatsTest, NetcdfChunksHoldEveryValueAtItsExtremes) {
    rdftest::RdfBuilder b;
    // Byte positions in Add are counted from 1 and include both ends, so the last field, at 35 to
    // 36, sets the length of 36.
    b.recordLength = 36;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("C", "CHAR", 9, 9).Add("I", "INT", 10, 11);
    b.Add("S", "SLONG", 12, 15).Add("L", "LONG", 16, 19).Add("F", "FLOAT", 20, 23).Add("D", "DOUBLE", 24, 31);
    b.Add("E", "CHAR", 32, 34).Add("SC", "INT", 35, 36, "0.1");
    // Lists of five and lists of eight are walked by k % 5 and k % 8, so integers and
    // floating-point values meet in 40 different combinations. The first integer of each list is
    // the no-data value of its type.
    const std::int8_t c[] = {-128, 127, 0, -1, -127};
    const std::int16_t in[] = {-32768, 32767, 0, -1, 5};
    const std::int32_t sl[] = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), 0,
                               -1, 9};
    const std::uint32_t ul[] = {std::numeric_limits<std::uint32_t>::max(), 0, 1, 1u << 31, 11};
    const float fl[] = {FLT_MAX,  -FLT_MAX,  NAN, -0.0f, std::numeric_limits<float>::denorm_min(),
                        INFINITY, -INFINITY, 1.5f};
    const double db[] = {DBL_MAX, -DBL_MAX, NAN, -0.0, 5e-324, INFINITY, -INFINITY, 1.0 / 3};
    const std::int16_t sc[] = {-32768, 32767, 0, -1, 123};
    // Scaled, the smallest INT is a value like any other.
    const char* const scText[] = {"-3276.8", "3276.7", "0", "-0.1", "12.3"};
    // netCDF's default fill values of float and double.
    const float fillFloat = 9.9692099683868690e+36f;
    const double fillDouble = 9.9692099683868690e+36;
    struct Scan {
        long long line, fid;
        int k;  // the record's index; -1 for a gap scan
    };
    std::vector<std::string> records;
    // Two lists of what the export should write, from the same records: scans has only the
    // recorded ones, gapScans also the fiducials that were skipped.
    std::vector<Scan> scans, gapScans;
    long long fid = 1000;
    // The second chunk has 4464 points. The gap scans add 14 rows, two at each of seven places, so
    // with --gaps it has 4478.
    const int n = 70000;  // two chunks of 65536 points, the second short
    for (int k = 0; k < n; ++k) {
        const long long line = k < 40000 ? 1 : 2;
        // Two fiducials are used up before this record without being written. Each such place lies
        // inside a line, away from the change of line at 40000, so the missing scans belong to
        // that line.
        if (k % 9973 == 500)
            for (int g = 0; g < 2; ++g) gapScans.push_back({line, fid++, -1});
        rdftest::Record r(36);
        // The fiducial is read here and stepped only when the scan is noted below. The record and
        // the list must take the same number, so the two steps cannot change places.
        r.Le<std::int32_t>(1, static_cast<std::int32_t>(line)).Le<std::int32_t>(5, static_cast<std::int32_t>(fid));
        r.Le<std::int8_t>(9, c[k % 5]).Le<std::int16_t>(10, in[k % 5]).Le<std::int32_t>(12, sl[k % 5]);
        r.Le<std::uint32_t>(16, ul[k % 5]).Le<float>(20, fl[k % 8]).Le<double>(24, db[k % 8]);
        r.Le<std::int8_t>(32, c[k % 5]).Le<std::int8_t>(33, c[(k + 1) % 5]).Le<std::int8_t>(34, c[(k + 2) % 5]);
        r.Le<std::int16_t>(35, sc[k % 5]);
        records.push_back(r.bytes);
        scans.push_back({line, fid++, k});
        gapScans.push_back(scans.back());
    }
    const std::string path = Path("extremes.rdf");
    // Written once. The four runs below read this same file, so they differ only in their options.
    WriteFile(path, b.File(records));

    // The bytes each variable should hold, row after row.
    auto expected = [&](const std::vector<Scan>& rows) {
        std::map<std::string, std::string> want;
        // Appends as many bytes as the type of the value has, so the type matters as much as the
        // number. This is why the fills below are written as int8_t(-128) and the like: a plain
        // -128 would make the expression an int and add four bytes.
        auto put = [&](const std::string& name, const auto& value) {
            want[name].append(reinterpret_cast<const char*>(&value), sizeof value);
        };
        for (const Scan& s : rows) {
            const bool gap = s.k < 0;
            // A gap scan has the index -1, which must not reach the lists. The 0 only keeps the
            // index valid, as the fill is chosen for every field of a gap.
            const int k = gap ? 0 : s.k;
            put("line", static_cast<std::int64_t>(s.line));
            put("fiducial", static_cast<std::int64_t>(s.fid));
            // An integer type's fill is its no-data value.
            put("C", gap ? std::int8_t(-128) : c[k % 5]);
            put("I", gap ? std::int16_t(-32768) : in[k % 5]);
            put("S", gap ? std::numeric_limits<std::int32_t>::min() : sl[k % 5]);
            put("L", gap ? std::numeric_limits<std::uint32_t>::max() : ul[k % 5]);
            // A recorded NaN and a gap both become the fill, while infinities and negative zero
            // keep their own bits.
            put("F", gap || std::isnan(fl[k % 8]) ? fillFloat : fl[k % 8]);
            put("D", gap || std::isnan(db[k % 8]) ? fillDouble : db[k % 8]);
            for (int ch = 0; ch < 3; ++ch) put("E", gap ? std::int8_t(-128) : c[(k + ch) % 5]);
            // Being scaled, this field is stored as double, and its fill is that of double. The
            // number -32768 is stored as -3276.8 and not as missing.
            put("SC", gap ? fillDouble : std::strtod(scText[k % 5], nullptr));
        }
        return want;
    };
    // Masking and scaling are turned off so that the bytes are those stored. With them on, fill
    // values would come back as masked cells. Each variable becomes a file named after it in the
    // test's directory.
    WriteFile(Path("bytes.py"), R"PY(
import json, sys
import netCDF4
ds = netCDF4.Dataset(sys.argv[1])
out = {}
for group in [ds] + list(ds.groups.values()):
    for name, var in group.variables.items():
        var.set_auto_maskandscale(False)
        open(sys.argv[2] + "/" + name + ".bin", "wb").write(var[:].tobytes())
        out[name] = {"filters": var.filters(), "chunking": var.chunking(), "dtype": str(var.dtype)}
print(json.dumps(out))
)PY");
    // SC is the only one whose type changes, because its values are scaled.
    const std::map<std::string, std::string> dtypes = {
        {"line", "int64"}, {"fiducial", "int64"}, {"C", "int8"},    {"I", "int16"}, {"S", "int32"},
        {"L", "uint32"},   {"F", "float32"},      {"D", "float64"}, {"E", "int8"},  {"SC", "float64"}};
    for (const char* threads : {"1", "4"})
        for (bool gaps : {false, true}) {
            const std::string where = std::string("threads ") + threads + (gaps ? " --gaps" : "");
            const std::string nc = Path("extremes.nc");
            std::vector<std::string> args{path, "-o", nc, "--threads", threads};
            if (gaps) args.push_back("--gaps");
            Result r = Export(args);
            ASSERT_EQ(r.status, 0) << where << ": " << r.err;
            int status = 0;
            const std::string info =
                Capture("/usr/bin/python3 '" + Path("bytes.py") + "' '" + nc + "' '" + m_dir + "'", status);
            ASSERT_EQ(status, 0) << where;
            const json doc = json::parse(info);
            const std::map<std::string, std::string> want = expected(gaps ? gapScans : scans);
            // Equal counts, together with the search for every name below, mean that the file has
            // no variable beyond those expected.
            ASSERT_EQ(doc.size(), want.size()) << where << " " << info;
            for (const auto& [name, bytes] : want) {
                ASSERT_TRUE(doc.contains(name)) << where << " " << name;
                const json& var = doc[name];
                EXPECT_EQ(var["dtype"], dtypes.at(name)) << where << " " << name;
                EXPECT_TRUE(var["filters"]["zlib"].get<bool>() && var["filters"]["shuffle"].get<bool>())
                    << where << " " << name;
                // The first dimension is the points, also for E, which has a second one for its
                // channels.
                EXPECT_EQ(var["chunking"][0], 65536) << where << " " << name;
                const std::string got = ReadFile(m_dir + "/" + name + ".bin");
                // Has to stop the test when it fails, because the search for the first difference
                // walks both strings over the length of the first.
                ASSERT_EQ(got.size(), bytes.size()) << where << " " << name;
                if (got != bytes) {
                    // Reports a position instead of printing hundreds of kilobytes. Divided by the
                    // size of a value it gives the place: byte 262144 of S is row 65536, the first
                    // of the second chunk.
                    const std::size_t at = static_cast<std::size_t>(
                        std::mismatch(got.begin(), got.end(), bytes.begin()).first - got.begin());
                    ADD_FAILURE() << where << " " << name << ": first difference at byte " << at << " of "
                                  << bytes.size();
                }
            }
        }
}

// What xarray and pandas make of the file: one DataFrame row per scan, the
// channel columns per scan and channel in their group, a line's scans by
// where() and groupby(), and times that are the CSV's DATETIME instants.
TEST_F(ExportFormatsTest, NetcdfIsATrajectoryDatasetForXarray) {
    const std::string path = Sample(3000, 3);
    const std::string nc = Path("x.nc");
    ASSERT_EQ(Export({path, "-o", nc}).status, 0);
    // Without -o the CSV goes to stdout. Besides MAG it has the LINE and DATETIME columns, which
    // the script needs for grouping and for comparing times.
    Result csv = Export({path, "--fields", "MAG"});
    ASSERT_EQ(csv.status, 0);
    WriteFile(Path("x.csv"), csv.out);
    WriteFile(Path("x.py"), R"PY(
import sys
import pandas as pd
import xarray as xr
ds = xr.open_dataset(sys.argv[1])
csv = pd.read_csv(sys.argv[2])
frame = ds.to_dataframe()
assert len(frame) == len(csv) == ds.sizes["point"], (len(frame), len(csv))
assert list(frame.index.names) == ["point"], frame.index.names
for name in ("time", "lat", "lon"):
    assert name in ds.coords, name
assert str(ds.time.dtype).startswith("datetime64"), ds.time.dtype
times = pd.to_datetime(csv["DATETIME"]).dt.tz_localize(None)
assert (pd.Series(ds.time.values) == times).all()
assert (frame["MAG"].values == csv["MAG"].values).all()
for number, scans in csv.groupby("LINE").size().items():
    assert ds.where(ds.line == number, drop=True).sizes["point"] == scans, number
assert {int(k): g.sizes["point"] for k, g in ds.groupby("line")} == csv.groupby("LINE").size().to_dict()
channels = xr.open_dataset(sys.argv[1], group="channels")
assert channels.EM.dims == ("point", "EM_channel"), channels.EM.dims
assert len(channels.to_dataframe()) == 8 * len(csv)
print("ok")
)PY");
    int status = 0;
    // Stderr is joined to stdout so that a failed Python assertion shows in the message. It also
    // means that any warning breaks the comparison with ok below.
    const std::string out =
        Capture("/usr/bin/python3 '" + Path("x.py") + "' '" + nc + "' '" + Path("x.csv") + "' 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "ok\n");
}

// A line across midnight: the instants run on into the next day, in every
// format; a scan whose time is no time has none.
TEST_F(ExportFormatsTest, TimeAxisRunsOnAcrossMidnight) {
    rdftest::RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("TIME", "BCD", 9, 12);
    std::vector<std::string> recs;
    // Eight digits of hours, minutes, seconds and hundredths: 23595990 is 23:59:59.90, and 10 is
    // 00:00:00.10 of the next day. The third is no time of day, and the fourth must still land on
    // the second day after it.
    const unsigned long long digits[] = {23595990ULL, 10ULL, 99999999ULL, 30ULL};
    for (int i = 0; i < 4; ++i)
        recs.push_back(rdftest::Record(12).Le<int32_t>(1, 5).Le<int32_t>(5, 100 + i).Bcd(9, 4, digits[i]).bytes);
    const std::string path = Path("midnight.rdf");
    WriteFile(path, b.File(recs));

    Result csv = Export({path});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "LINE,FIDUCIAL,TIME,DATETIME");
    const char* instants[] = {"2026-12-21T23:59:59.900Z", "2026-12-22T00:00:00.100Z", "", "2026-12-22T00:00:00.300Z"};
    // DATETIME is the last column, so the text after the last comma is the instant, empty for the
    // scan without a time.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i + 1].substr(rows[i + 1].rfind(',') + 1), instants[i]);

    Result xyz = Export({path, "-f", "xyz"});
    ASSERT_EQ(xyz.status, 0);
    std::vector<std::string> seconds;
    for (const std::string& l : Lines(xyz.out))
        if (l[0] != '/' && l.rfind("Line", 0) != 0) seconds.push_back(Words(l).back());
    // The seconds count from the start of the survey day and do not begin again: 23:59:59.9 is
    // 86399.9, and 0.1 s after midnight is 86400.1.
    EXPECT_EQ(seconds, (std::vector<std::string>{"86399.9", "86400.1", "*", "86400.3"}));

    Result nd = Export({path, "-f", "ndjson"});
    EXPECT_NE(nd.out.find("\"DATETIME\":null"), std::string::npos) << nd.out;
    ASSERT_EQ(Export({path, "-o", Path("midnight.nc")}).status, 0);
    int status = 0;
    const std::string dump = Capture("ncdump -v time '" + Path("midnight.nc") + "'", status);
    // The underscore is how ncdump prints a fill value.
    EXPECT_NE(dump.find("time = 86399.9, 86400.1, _, 86400.3 ;"), std::string::npos) << dump;
}

// A line number that repeats is renumbered; its recorded number stays in
// sight: beside it in info, as RECORDED_LINE in every export.
TEST_F(ExportFormatsTest, RenumberedLinesShowTheirRecordedNumber) {
    rdftest::RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("MAG", "SLONG", 9, 12);
    std::vector<std::string> records;
    // The first two records form one line. The 1010 after 1020 is a new line with a number already
    // used, and it becomes 1011. Four records thus make three lines.
    const int lines[] = {1010, 1010, 1020, 1010};
    for (int i = 0; i < 4; ++i)
        records.push_back(rdftest::Record(12).Le<int32_t>(1, lines[i]).Le<int32_t>(5, 100 + i).Le<int32_t>(9, i).bytes);
    const std::string path = Path("repeat.rdf");
    WriteFile(path, b.File(records));

    Result text = Run({"info", path});
    ASSERT_EQ(text.status, 0) << text.err;
    // The blanks are part of the check: the row shows the new number, the recorded one, one scan
    // and its first fiducial.
    EXPECT_NE(text.out.find("  1011 (recorded 1010)       1        103"), std::string::npos) << text.out;
    const nlohmann::json doc = nlohmann::json::parse(Run({"info", path, "-f", "json"}).out);
    ASSERT_EQ(doc["lines"].size(), 3u);
    EXPECT_EQ(doc["lines"][2]["line"], 1011);
    EXPECT_EQ(doc["lines"][2]["recorded_line"], 1010);
    EXPECT_EQ(doc["lines"][1]["recorded_line"], 1020);

    // Run is called directly here, so the options are exactly those shown. Only stdout is
    // compared.
    EXPECT_EQ(Run({"export", path}).out,
              "LINE,FIDUCIAL,MAG,RECORDED_LINE\n1010,100,0,1010\n1010,101,1,1010\n1020,102,2,1020\n1011,103,3,1010\n");
    EXPECT_NE(Run({"export", path, "-f", "ndjson"})
                  .out.find("{\"LINE\":1011,\"FIDUCIAL\":103,\"MAG\":3,\"RECORDED_LINE\":1010}"),
              std::string::npos);
    const std::string xyz = Run({"export", path, "-f", "xyz"}).out;
    EXPECT_NE(xyz.find("/ FIDUCIAL MAG RECORDED_LINE\n"), std::string::npos) << xyz;
    EXPECT_NE(xyz.find("Line 1011\n103 3 1010\n"), std::string::npos) << xyz;
    ASSERT_EQ(Run({"export", path, "-o", Path("repeat.dat")}).status, 0);
    const std::string dfn = ReadFile(Path("repeat.dfn")), dat = ReadFile(Path("repeat.dat"));
    // Each width is the longest text and two blanks: four digits of the line give I6, which is why
    // the record below reads with two blanks before every number.
    EXPECT_NE(dfn.find(";RECORDED_LINE:I6:"), std::string::npos) << dfn;
    EXPECT_NE(dat.find("  1011  103  3  1010\n"), std::string::npos) << dat;
    ASSERT_EQ(Run({"export", path, "-o", Path("repeat.nc")}).status, 0);
    int status = 0;
    const std::string nc = Capture("ncdump -v RECORDED_LINE,line '" + Path("repeat.nc") + "'", status);
    EXPECT_NE(nc.find("RECORDED_LINE = 1010, 1010, 1020, 1010 ;"), std::string::npos) << nc;
    EXPECT_NE(nc.find("line = 1010, 1010, 1020, 1011 ;"), std::string::npos) << nc;
}

// ---- units, exact factors, no-data values ----

// A pT field, a TIME and a degree-minute latitude: each format carries the
// unit the driver states for the values as RFieldEx gives them.
TEST_F(ExportFormatsTest, UnitsOfTheDriverReachEveryFormat) {
    rdftest::RdfBuilder b;
    b.recordLength = 16;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("MAG", "SLONG", 9, 12, "pT");
    b.Add("TIME", "BCD", 13, 14).Add("NAV LAT", "INT", 15, 16, "0.01");
    std::vector<std::string> recs;
    for (int i = 0; i < 3; ++i)
        recs.push_back(rdftest::Record(16)
                           .Le<int32_t>(1, 7)
                           .Le<int32_t>(5, 100 + i)
                           .Le<int32_t>(9, 50000123 + i)
                           .Bcd(13, 2, 1230 + static_cast<unsigned>(i))
                           .Le<int16_t>(15, static_cast<int16_t>(4530 + i))
                           .bytes);
    const std::string path = Path("units.rdf");
    WriteFile(path, b.File(recs));
    const Reference ref = ReadReference(path);
    // LINE and FIDUCIAL are not counted among the fields, so only MAG, TIME and NAV LAT remain.
    ASSERT_EQ(ref.fields.size(), 3u);
    // The driver's units by field name, against which every format is held. Nothing about a unit's
    // text is written out here, except for the coordinates and the seconds that the export adds.
    std::map<std::string, std::string> unit;
    for (const TestField& f : ref.fields) unit[f.szName] = Unit(f);

    Result info = Run({"info", path, "-f", "json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const json infoDoc = json::parse(info.out);
    for (const json& f : infoDoc["fields"]) EXPECT_EQ(f["unit"], unit[f["name"]]) << f["name"];
    Result text = Run({"info", path});
    for (const auto& u : unit) {
        // A field without a unit has no text to look for in the listing.
        if (!u.second.empty()) {
            EXPECT_NE(text.out.find(u.second), std::string::npos) << u.first;
        }
    }

    ASSERT_EQ(Export({path, "-o", Path("u.xyz")}).status, 0);
    const std::string xyz = ReadFile(Path("u.xyz"));
    // Builds the whole units line: a dash for FIDUCIAL, one entry per field, and the s of
    // UTC_SECONDS. Comparing it in one piece also checks the order.
    std::string units = "/ units: -";
    for (const TestField& f : ref.fields) units += " " + (Unit(f).empty() ? std::string("-") : Unit(f));
    EXPECT_NE(xyz.find(units + " s\n"), std::string::npos) << xyz;

    ASSERT_EQ(Export({path, "-o", Path("u.dat")}).status, 0);
    for (const DfnColumn& c : ParseDfn(ReadFile(Path("u.dfn")))) {
        // These three columns are made by the export and have no entry among the driver's units.
        if (c.name != "LINE" && c.name != "FIDUCIAL" && c.name != "UTC_SECONDS") {
            EXPECT_EQ(c.unit, unit[c.longName]) << c.longName;
        }
    }

    ASSERT_EQ(Export({path, "-o", Path("u.nc")}).status, 0);
    int status = 0;
    const std::string header = Capture("ncdump -h '" + Path("u.nc") + "'", status);
    // The latitude was converted to degrees, and in netCDF it appears under the name lat with the
    // conventional unit.
    EXPECT_NE(header.find("lat:units = \"degrees_north\""), std::string::npos) << header;
    for (const char* name : {"MAG", "TIME"}) {
        if (!unit[name].empty()) {
            EXPECT_NE(header.find(std::string(name) + ":units = \"" + unit[name] + "\""), std::string::npos) << header;
        }
    }
}

// The recorded decimals are the default; --host-values gives what a host
// gets from an open of its own (factors in single precision), scale
// factors included, and the two differ on the sample's scaled fields.
TEST_F(ExportFormatsTest, HostValuesTakeTheFactorsOfTheHostsOpen) {
    const std::string path = Sample(500, 2);
    for (const bool host : {false, true}) {
        SCOPED_TRACE(host ? "--host-values" : "default");
        // The reference has to be opened in the same way as the tool opens the file, so exact
        // factors go with the default and the other kind with --host-values.
        const Reference ref = ReadReference(path, !host);
        std::vector<std::string> args{path, "-f", "ndjson"};
        if (host) args.push_back("--host-values");
        Result r = Export(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> objects = Lines(r.out);
        ASSERT_EQ(objects.size(), ref.rows.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const json o = json::parse(objects[i]);
            // Runs through all values of the row across the fields, so it is set back for each row
            // and not for each field.
            std::size_t v = 0;
            for (const TestField& f : ref.fields) {
                const json& x = o[f.szName];
                for (const json& e : x.is_array() ? x : json::array({x}))
                    ASSERT_EQ(e.get<double>(), ref.rows[i].values[v++]);
            }
        }
        std::vector<std::string> infoArgs{"info", path, "-f", "json"};
        if (host) infoArgs.push_back("--host-values");
        Result info = Run(infoArgs);
        ASSERT_EQ(info.status, 0);
        const json fields = json::parse(info.out)["fields"];
        for (std::size_t k = 0; k < ref.fields.size(); ++k) {
            // The scale that info states must be the very factor by which the exported values were
            // made.
            EXPECT_EQ(fields[k]["scale"].get<double>(), ref.fields[k].dFactor);
            if (std::string(ref.fields[k].szName) == "ALT") {
                // The single-precision 0.1 widened to double is 0.10000000149011612. Without this
                // check the test would also pass if the option had no effect.
                EXPECT_EQ(ref.fields[k].dFactor, host ? 0.10000000149011612 : 0.1);
            }
        }
    }
}

// An integer no-data value is no value, or with --raw-nodata the number
// stored (RField), for every integer storage type.
TEST_F(ExportFormatsTest, RawNodataShowsTheStoredNumber) {
    rdftest::RdfBuilder b;
    b.recordLength = 19;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    b.Add("C", "CHAR", 9, 9).Add("I", "INT", 10, 11).Add("S", "SLONG", 12, 15).Add("L", "LONG", 16, 19);
    const std::string path = Path("nodata.rdf");
    // The first record holds the no-data number of each type, the second ordinary values. The -127
    // stands right beside the no-data number of a CHAR and has to stay a value.
    WriteFile(path, b.File({rdftest::Record(19)
                                .Le<int32_t>(1, 1)
                                .Le<int32_t>(5, 10)
                                .Le<int8_t>(9, -128)
                                .Le<int16_t>(10, -32768)
                                .Le<int32_t>(12, INT32_MIN)
                                .Le<uint32_t>(16, 0xFFFFFFFFu)
                                .bytes,
                            rdftest::Record(19)
                                .Le<int32_t>(1, 1)
                                .Le<int32_t>(5, 11)
                                .Le<int8_t>(9, -127)
                                .Le<int16_t>(10, 5)
                                .Le<int32_t>(12, -7)
                                .Le<uint32_t>(16, 123u)
                                .bytes}));
    Result plain = Export({path});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "LINE,FIDUCIAL,C,I,S,L\n1,10,,,,\n1,11,-127,5,-7,123\n");
    Result raw = Export({path, "--raw-nodata"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    // The second row is the same as without the option. The LONG is unsigned, so its no-data
    // number appears as 4294967295 and not as -1.
    EXPECT_EQ(raw.out, "LINE,FIDUCIAL,C,I,S,L\n1,10,-128,-32768,-2147483648,4294967295\n1,11,-127,5,-7,123\n");
}

// A field kept raw whose values are converted (degree-minute), with a factor
// of 1: the netCDF variable holds the converted degrees, not the stored
// integers they come from.
TEST_F(ExportFormatsTest, ConvertedRawFieldKeepsItsFractionInNetcdf) {
    rdftest::RdfBuilder b;
    b.recordLength = 12;
    // Two INT channels in four bytes, with no scale given. Degrees and minutes are joined in one
    // number: 4530 is 45 degrees 30 minutes, or 45.5, and 4515 is 45.25.
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("GPS LAT", "INT", 9, 12);
    const std::string path = Path("rawlat.rdf");
    WriteFile(path, b.File({rdftest::Record(12)
                                .Le<int32_t>(1, 1)
                                .Le<int32_t>(5, 10)
                                .Le<int16_t>(9, 4530)
                                .Le<int16_t>(11, 4515)
                                .bytes}));
    const std::string nc = Path("rawlat.nc");
    Result r = Export({path, "-o", nc});
    ASSERT_EQ(r.status, 0) << r.err;
    int status = 0;
    const std::string dump = Capture("ncdump -v GPS_LAT '" + nc + "'", status);
    ASSERT_EQ(status, 0);
    // The type has to follow the converted values. Kept in the stored integer type, both channels
    // would lose their fraction.
    EXPECT_NE(dump.find("double GPS_LAT("), std::string::npos) << dump;
    EXPECT_NE(dump.find("45.5, 45.25"), std::string::npos) << dump;
}

// Merged rows of unequal widths: however the driver counts their values,
// the export either fails naming the field or gives rows whose every cell
// comes from the bytes of its own scan, never from the next one.
TEST_F(ExportFormatsTest, MergedRowsNeverGiveACellOfAnotherScan) {
    const std::pair<int, int> layouts[] = {{12, 13}, {16, 17}};  // first range ends, second begins
    for (const auto& split : layouts) {
        rdftest::RdfBuilder b;
        b.recordLength = 20;
        b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
        b.Add("EM", "CHAR", 9, split.first).Add("EM", "CHAR", split.second, 20);
        std::vector<std::string> recs;
        for (int i = 0; i < 3; ++i) {
            rdftest::Record r(20);
            r.Le<int32_t>(1, 1).Le<int32_t>(5, 10 + i);
            // Each byte tells its scan: scan i holds i * 16 to i * 16 + 11, so scan 0 has 0 to 11
            // and scan 1 has 16 to 27. The ranges leave a space of four between them, and a byte
            // from another scan falls outside.
            for (int k = 0; k < 12; ++k) r.Le<int8_t>(9 + k, static_cast<int8_t>(i * 16 + k));
            recs.push_back(r.bytes);
        }
        const std::string path = Path("merged" + std::to_string(split.first) + ".rdf");
        WriteFile(path, b.File(recs));
        Result r = Export({path});
        const std::string label =
            "EM 9-" + std::to_string(split.first) + " and " + std::to_string(split.second) + "-20";
        // A refusal is accepted too, but only a complete one: exit status 1, the field named, and
        // nothing on stdout.
        if (r.status != 0) {
            EXPECT_EQ(r.status, 1) << label;
            EXPECT_NE(r.err.find("field EM"), std::string::npos) << label << ": " << r.err;
            EXPECT_EQ(r.out, "") << label;
            continue;
        }
        const std::vector<std::string> rows = Lines(r.out);
        ASSERT_EQ(rows.size(), 4u) << label;
        // The header decides how many cells a row needs, so the test does not depend on how many
        // values the driver counts.
        const std::size_t cells = static_cast<std::size_t>(std::count(rows[0].begin(), rows[0].end(), ',')) + 1;
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> row;
            std::istringstream in(rows[static_cast<std::size_t>(i) + 1]);
            std::string cell;
            while (std::getline(in, cell, ',')) row.push_back(cell);
            ASSERT_EQ(row.size(), cells) << label;
            // The first two cells are LINE and FIDUCIAL, which are not taken from the numbered
            // bytes.
            for (std::size_t c = 2; c < row.size(); ++c) {
                const int v = std::stoi(row[c]);
                EXPECT_TRUE(v >= i * 16 && v < i * 16 + 12) << label << " scan " << i << ": " << v;
            }
        }
    }
}

// A JSON key longer than the runs short keys are copied in (a name of
// control bytes, six characters each once escaped) is written whole, beside
// short keys and an array, row after row.
TEST_F(ExportFormatsTest, LongJsonKeysAreWrittenWhole) {
    rdftest::RdfBuilder b;
    b.recordLength = 14;
    // An A and nine control bytes, which make 1 + 9 * 6 = 55 characters once escaped. Backspace,
    // tab, newline and the others between 08 and 0D are left out, as JSON has two-character
    // escapes for nearly all of them.
    const std::string name = "A\x01\x02\x03\x04\x05\x06\x07\x0E\x0F";
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add(name, "INT", 9, 10).Add("EM", "CHAR", 11, 14);
    std::vector<std::string> recs;
    for (int i = 0; i < 3; ++i) {
        rdftest::Record r(14);
        // Values differ from row to row, -1, -301 and -601, so a row that repeats the text of
        // another is noticed.
        r.Le<int32_t>(1, 7).Le<int32_t>(5, 100 + i).Le<int16_t>(9, static_cast<int16_t>(-300 * i - 1));
        for (int k = 0; k < 4; ++k) r.Le<int8_t>(11 + k, static_cast<int8_t>(10 * k - i));
        recs.push_back(r.bytes);
    }
    const std::string path = Path("longkey.rdf");
    WriteFile(path, b.File(recs));
    for (const char* format : {"json", "ndjson"}) {
        Result r = Export({path, "-f", format});
        ASSERT_EQ(r.status, 0) << format << ": " << r.err;
        std::vector<json> rows;
        // The json format is one array around all rows, ndjson one object on each line. Both are
        // brought to the same list so that one set of checks serves them.
        if (std::string(format) == "json") {
            for (const json& row : json::parse(r.out)) rows.push_back(row);
        } else {
            for (const std::string& l : Lines(r.out)) rows.push_back(json::parse(l));
        }
        ASSERT_EQ(rows.size(), 3u) << format << ": " << r.out;
        for (int i = 0; i < 3; ++i) {
            const json& row = rows[static_cast<std::size_t>(i)];
            // The name as it stands in the survey file must come back once the escapes are undone.
            // The default of 0 equals none of the expected values, so a missing key fails.
            EXPECT_EQ(row.value(name, 0), -300 * i - 1) << format << ": " << r.out;
            EXPECT_EQ(row["FIDUCIAL"], 100 + i) << format;
            EXPECT_EQ(row["EM"], json::array({-i, 10 - i, 20 - i, 30 - i})) << format;
        }
    }
}

// Names are text: GBK names reach every output as UTF-8 (another code page
// when asked), no two columns share a name, a field named LINE or FIDUCIAL
// can be chosen, and no value a record holds fails the export.
TEST_F(ExportFormatsTest, NamesAreUniqueUtf8TextAndAnyValueExports) {
    rdftest::RdfBuilder b;
    b.recordLength = 24;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    b.Add("\xB4\xC5", "INT", 9, 10).Add("\xB8\xDF", "INT", 11, 12);  // GBK for magnetic, height
    // These two fields bear the names of the export's own first columns. They have to appear as
    // LINE_2 and FIDUCIAL_2, since the plain names are taken.
    b.Add("LINE", "INT", 13, 14).Add("FIDUCIAL", "INT", 15, 16).Add("D", "DOUBLE", 17, 24);
    const std::uint64_t payload = 0x7FFDEAD5EA1BEEF1ULL;  // a NaN the export once took for an unwritten cell
    double marker;
    // Copies the bits, so that the NaN reaches the record with exactly this payload.
    std::memcpy(&marker, &payload, sizeof marker);
    std::vector<std::string> recs;
    for (int i = 0; i < 2; ++i)
        recs.push_back(rdftest::Record(24)
                           .Le<int32_t>(1, 7)
                           .Le<int32_t>(5, 100 + i)
                           .Le<int16_t>(9, 1)
                           .Le<int16_t>(11, 2)
                           .Le<int16_t>(13, 3)
                           .Le<int16_t>(15, 4)
                           .Le<double>(17, i ? 1.5 : marker)
                           .bytes);
    const std::string path = Path("names.rdf");
    WriteFile(path, b.File(recs));

    Result csv = Export({path});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "LINE,FIDUCIAL,\xE7\xA3\x81,\xE9\xAB\x98,LINE_2,FIDUCIAL_2,D\n7,100,1,2,3,4,\n7,101,1,2,3,4,1.5\n");
    for (const char* format : {"json", "ndjson"}) {
        Result r = Export({path, "-f", format});
        ASSERT_EQ(r.status, 0) << format << ": " << r.err;
        // Cuts out the first row in a way that suits both formats: up to the first closing brace,
        // then from the first opening one. The rows hold no nested objects.
        const std::string first = r.out.substr(0, r.out.find('}') + 1);
        const json row = json::parse(first.substr(first.find('{')));
        // The parser keeps one entry for each key, so a repeated name would leave fewer than
        // seven.
        EXPECT_EQ(row.size(), 7u) << format << ": " << first;
        EXPECT_EQ(row.value("\xE7\xA3\x81", -1), 1) << format;
        EXPECT_EQ(row.value("\xE9\xAB\x98", -1), 2) << format;
        EXPECT_EQ(row.value("LINE_2", -1), 3) << format;
    }
    // The names given to --fields mean the fields of the file. They follow the export's own LINE
    // and FIDUCIAL in the order asked for, under their renamed headings.
    Result chosen = Export({path, "--fields", "FIDUCIAL,\xE9\xAB\x98,LINE"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(Lines(chosen.out)[0], "LINE,FIDUCIAL,FIDUCIAL_2,\xE9\xAB\x98,LINE_2");
    // The same two bytes B4 C5 are two characters in this code page, an acute accent and an A with
    // a ring. Their UTF-8 form is both what the option takes and what the header shows.
    Result latin = Export({path, "--codepage", "LATIN1", "--fields", "\xC2\xB4\xC3\x85"});
    ASSERT_EQ(latin.status, 0) << latin.err;
    EXPECT_EQ(Lines(latin.out)[0], "LINE,FIDUCIAL,\xC2\xB4\xC3\x85");
    EXPECT_EQ(Export({path, "--codepage", "NO-SUCH-PAGE"}).status, 2);
    Result info = Run({"info", path, "-f", "json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(json::parse(info.out)["fields"][0]["name"], "\xE7\xA3\x81");
}

// ---- selection ----

TEST_F(ExportFormatsTest, SelectionKeepsOrderChannelsLinesFiducialsAndSteps) {
    const std::string path = Sample(9000, 4);
    const Reference ref = ReadReference(path);
    // Position of a value in a reference row by its full name, so EM[3] finds a single channel.
    const auto column = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(ref.names.begin(), ref.names.end(), name) - ref.names.begin());
    };
    const long long first = ref.rows.front().fid;
    // The names are given in mixed case and in another order than in the file. The header below
    // shows that case does not matter, that the order asked for is kept, and that it gives the
    // file's own spelling.
    Result r = Export({path, "--fields", "em[3],Mag,TIME", "--line", "1020,1040", "--fid",
                       std::to_string(first + 2000) + ":" + std::to_string(first + 7000), "--every", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = Lines(r.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "LINE,FIDUCIAL,EM[3],MAG,TIME,DATETIME");

    // The expected rows: lines 1020 and 1040, fiducials in the range, every
    // 100th of each line counting from its first in the range.
    std::vector<std::string> want;
    long long line = -1, n = 0;
    for (const Reference::Row& row : ref.rows) {
        if (row.line != 1020 && row.line != 1040) continue;
        if (row.fid < first + 2000 || row.fid > first + 7000) continue;
        if (row.line != line) {
            line = row.line;
            n = 0;
        }
        // Counting begins again at 0 with each line and only counts rows that passed the filters
        // above, so rows 0, 100, 200 and so on of each line's part are kept.
        if (n++ % 100) continue;
        std::ostringstream s;
        s << row.line << "," << row.fid;
        for (const char* name : {"EM[3]", "MAG", "TIME"}) {
            char buf[64];
            // Seventeen significant digits are enough to read back any double. The tool may print
            // fewer, so the cells are compared as numbers and not as text.
            std::snprintf(buf, sizeof buf, "%.17g", row.values[column(name)]);
            s << "," << buf;
        }
        want.push_back(s.str());
    }
    ASSERT_EQ(rows.size(), want.size() + 1);
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::vector<std::string> got, exp;
        std::istringstream a(rows[i + 1]), b(want[i]);
        std::string cell;
        while (std::getline(a, cell, ',')) got.push_back(cell);
        while (std::getline(b, cell, ',')) exp.push_back(cell);
        ASSERT_EQ(got.size(), exp.size() + 1);  // and the DATETIME
        for (std::size_t c = 0; c < exp.size(); ++c) EXPECT_EQ(Number(got[c]), Number(exp[c])) << rows[i + 1];
    }

    // Options that cannot be understood end with status 2, while well-formed ones that ask for
    // something the file lacks end with 1. The text is only a part of the message, and args[2]
    // labels the case.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{path, "--fields", "EM[8]"}, 1, "field EM has 8 values per scan; no channel 8"},
        {{path, "--fields", "MAG[0]x"}, 1, "no field named 'MAG[0]x'"},
        {{path, "--line", "1020,999"}, 1, "no line 999"},
        {{path, "--fid", "10-20"}, 2, "A:B"},
        {{path, "--fid", "a:"}, 2, "A:B"},
        {{path, "--every", "0"}, 2, "--every"},
    };
    for (const Case& c : cases) {
        Result e = Export(c.args);
        EXPECT_EQ(e.status, c.status) << c.args[2];
        EXPECT_NE(e.err.find(c.err), std::string::npos) << c.args[2] << ": " << e.err;
        // No header or first rows may have been written before the refusal.
        EXPECT_EQ(e.out, "");
    }
}

// ---- formats by name, threads, failures ----

// Long lines, and short ones that the export reads several at a time.
TEST_F(ExportFormatsTest, ParallelExportIsTheOneThreadExport) {
    for (const int lines : {7000, 5}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        const std::string path = Sample(30000, lines);
        for (const char* ext : {".csv", ".json", ".ndjson", ".xyz", ".dat"}) {
            // The one-thread file is the measure for all the other thread counts.
            ASSERT_EQ(Export({path, "-o", Path(std::string("one") + ext), "--threads", "1"}).status, 0) << ext;
            for (const char* threads : {"3", "8"}) {
                const std::string out = Path(std::string("many") + threads + ext);
                // A step of 1 keeps every row, so giving it must not change a byte either.
                ASSERT_EQ(Export({path, "-o", out, "--threads", threads, "--every", "1"}).status, 0) << ext;
                // Compares inside EXPECT_TRUE so that a failure does not print two whole files.
                EXPECT_TRUE(ReadFile(out) == ReadFile(Path(std::string("one") + ext))) << ext << " with " << threads;
            }
        }
        EXPECT_EQ(ReadFile(Path("one.dfn")), ReadFile(Path("many8.dfn")));
        // The default output is CSV, the same as -o x.csv.
        EXPECT_TRUE(Export({path}).out == ReadFile(Path("one.csv")));
    }
}

// The ASEG-GDF2 first pass on several threads: each thread surveys the
// blocks it happens to take, and the merged survey is the one-thread one.
// Each column's format turns on values in one block far into the file: a
// fraction among whole numbers, one huge value, values in a single block
// of no values, the widest numbers at the two ends.
TEST_F(ExportFormatsTest, AsegFormatsTurnOnSingleValuesAtEveryThreadCount) {
    rdftest::RdfBuilder b;
    b.recordLength = 32;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("W", "DOUBLE", 9, 16);
    b.Add("H", "DOUBLE", 17, 24).Add("N", "FLOAT", 25, 28).Add("S", "SLONG", 29, 32);
    const int n = 40000;
    std::vector<std::string> records;
    for (int k = 0; k < n; ++k) {
        rdftest::Record r(32);
        r.Le<std::int32_t>(1, k < n / 2 ? 1 : 2).Le<std::int32_t>(5, 5000 + k);
        // One fraction at record 33333 among whole numbers up to 999. A thread that misses its
        // block would set the column up without decimals.
        r.Le<double>(9, k == 33333 ? 0.1234567 : static_cast<double>(k % 1000));
        r.Le<double>(17, k == 20001 ? 1e16 : 1.5);
        // Ten values in the middle and NaN everywhere else, so most blocks add nothing to this
        // column and must not disturb what another block found.
        r.Le<float>(25, k >= 12000 && k < 12010 ? 2.25f : std::numeric_limits<float>::quiet_NaN());
        r.Le<std::int32_t>(29, k == 0 ? 123456789 : k == n - 1 ? -98765 : 7);
        records.push_back(r.bytes);
    }
    const std::string path = Path("single.rdf");
    WriteFile(path, b.File(records));
    ASSERT_EQ(Export({path, "-o", Path("one.dat"), "--threads", "1"}).status, 0);
    const std::string dfn = ReadFile(Path("one.dfn"));
    // Worked out with two blanks in front: W needs 3 digits, a point and 7 decimals, so 13; N
    // needs the 4 characters of 2.25, so 6; S needs the 9 digits of 123456789, so 11. H has 1e16
    // beside 1.5 and goes over to E.
    for (const char* format : {";W:F13.7:", ";H:E25.16:", ";N:F6.2:", ";S:I11:"})
        EXPECT_NE(dfn.find(format), std::string::npos) << format << " in\n" << dfn;
    // How the blocks are shared out differs with the number of threads and from run to run, so
    // both files are compared with the one-thread result each time.
    for (const char* threads : {"2", "3", "8", "15"}) {
        ASSERT_EQ(Export({path, "-o", Path("many.dat"), "--threads", threads}).status, 0) << threads;
        EXPECT_EQ(ReadFile(Path("many.dfn")), dfn) << threads << " threads";
        EXPECT_TRUE(ReadFile(Path("many.dat")) == ReadFile(Path("one.dat"))) << threads << " threads";
    }
}

TEST_F(ExportFormatsTest, FormatComesFromTheExtensionUnlessGiven) {
    const std::string path = Sample(50, 1);
    // The case of the extension does not matter. The first character tells the formats apart: a
    // bracket for a JSON array, a slash for an XYZ comment.
    ASSERT_EQ(Export({path, "-o", Path("a.JSON")}).status, 0);
    EXPECT_EQ(ReadFile(Path("a.JSON"))[0], '[');
    ASSERT_EQ(Export({path, "-o", Path("a.jsonl")}).status, 0);
    EXPECT_EQ(ReadFile(Path("a.jsonl")).substr(0, 9), "{\"LINE\":1");
    // A format given with -f wins over the extension, which by itself would be refused, as the
    // next export shows.
    ASSERT_EQ(Export({path, "-o", Path("b.txt"), "-f", "xyz"}).status, 0);
    EXPECT_EQ(ReadFile(Path("b.txt"))[0], '/');

    Result unknown = Export({path, "-o", Path("c.txt")});
    EXPECT_EQ(unknown.status, 2);
    for (const char* name : {"csv", "json", "ndjson", "xyz", "aseg", "netcdf"})
        EXPECT_NE(unknown.err.find(name), std::string::npos) << unknown.err;
    // Unlike the text formats, netCDF is not written to stdout, and the message has to point to
    // -o.
    Result toStdout = Export({path, "-f", "netcdf"});
    EXPECT_EQ(toStdout.status, 2);
    EXPECT_NE(toStdout.err.find("-o"), std::string::npos);
    Result help = Run({"export", "--help"});
    for (const char* name : {"ndjson", "xyz", "aseg", "netcdf", ".nc", ".dat"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name;
}

TEST_F(ExportFormatsTest, FailedExportLeavesNoFileOfAnyFormat) {
    const std::string path = Sample(20000, 2);
    const auto entries = [&] {
        // The order in which a directory lists its entries is not fixed, so they are sorted before
        // two listings are compared.
        std::vector<std::string> e = rdftest::DirEntries(m_dir);
        std::sort(e.begin(), e.end());
        return e;
    };
    // Taken after the sample is made, so the survey file belongs to the expected state.
    const std::vector<std::string> before = entries();
    for (const char* name : {"out.dat", "out.nc", "out.xyz", "out.ndjson"}) {
        // The second argument is what makes these exports fail; compare the calls of Run without
        // it.
        Result r = Run({"export", path, "-o", Path(name), "-q"}, 100000);
        EXPECT_EQ(r.status, 1) << name << ": " << r.err;
        // The whole directory is compared, so a temporary file, a partial output or a .dfn left
        // behind by the .dat export all count.
        EXPECT_EQ(entries(), before) << name;
    }
    Result missing = Export({path, "-o", Path("nowhere/out.dat")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(entries(), before);
}

// Ctrl-C while an export is being written: the tool ends by the signal and
// leaves no file, in a format written by a stream and in one written by the
// netCDF library.
TEST_F(ExportFormatsTest, InterruptLeavesNoFile) {
    // Large enough that an export on one thread is still writing when the signal comes.
    const std::string path = Sample(600000, 4);
    const auto entries = [&] {
        std::vector<std::string> e = rdftest::DirEntries(m_dir);
        std::sort(e.begin(), e.end());
        return e;
    };
    const std::vector<std::string> before = entries();
    for (const char* name : {"out.json", "out.dat", "out.nc"}) {
        pid_t pid = fork();
        // The child closes itself off from the test's input and output and then becomes the tool,
        // so that the pid belongs to the tool itself and the signal goes straight to it.
        if (pid == 0) {
            rdftest::StdinFromNull();
            rdftest::RedirectTo(1, "/dev/null");
            rdftest::RedirectTo(2, "/dev/null");
            rdftest::ExecTool({"export", path, "-o", Path(name), "--threads", "1", "-q"});
        }
        // Wait until rows reach the temporary file, then interrupt.
        bool seen = false;
        // Looks again every half millisecond, up to 20000 times, which is at least ten seconds.
        // Interrupting earlier would prove little, as there would be no file to remove yet.
        for (int i = 0; i < 20000 && !seen; ++i) {
            seen = rdftest::WritingInto(pid, m_dir);
            if (!seen) usleep(500);
        }
        // Sent even when no writing was seen, so that the wait below does not last for the whole
        // export. The check of seen comes after the child is gone and leaves no process behind.
        kill(pid, SIGINT);
        int raw = 0;
        waitpid(pid, &raw, 0);
        EXPECT_TRUE(seen) << name;
        // The tool has to die of the signal and not merely exit with a code, since that is how a
        // calling shell learns of the interrupt.
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << name << " ended by the signal";
        EXPECT_EQ(entries(), before) << name;
    }
}

// ---- progress and the refused file ----

TEST_F(ExportFormatsTest, ProgressCoversTheOpenAndTheRows) {
    const std::string path = Sample(9000, 2);
    Result tty = RunOnTerminal({"export", path, "-o", Path("p.csv")});
    ASSERT_EQ(tty.status, 0);
    const std::size_t open = tty.err.find("Opening"), rows = tty.err.find("Writing 9000 rows");
    ASSERT_NE(open, std::string::npos) << tty.err;
    ASSERT_NE(rows, std::string::npos) << tty.err;
    EXPECT_LT(open, rows);
    // Searched from the second phase on, so a 100% from the opening phase does not satisfy it.
    EXPECT_NE(tty.err.find("100%", rows), std::string::npos) << tty.err;
    // Four characters: a return to the start of the line and the terminal sequence that clears it.
    // The progress line is thus gone when the tool ends.
    EXPECT_EQ(tty.err.substr(tty.err.size() - 4), "\r\x1b[K");
    Result quiet = RunOnTerminal({"export", path, "-o", Path("q.csv"), "-q"});
    EXPECT_EQ(quiet.err, "");
}

// Records whose fiducial steps back are refused; info still shows what the
// header analysis found, then the refusal, and exits 1.
TEST_F(ExportFormatsTest, InfoShowsTheHeaderOfAFileWhoseRecordsAreRefused) {
    rdftest::RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("MAG", "SLONG", 9, 12, "pT");
    std::vector<std::string> recs;
    // The fourth record goes from 102 back to 101 within the same line.
    for (int fid : {100, 101, 102, 101})
        recs.push_back(rdftest::Record(12).Le<int32_t>(1, 5).Le<int32_t>(5, fid).Le<int32_t>(9, 7).bytes);
    const std::string path = Path("stepback.rdf");
    WriteFile(path, b.File(recs));

    Result exp = Export({path});
    EXPECT_EQ(exp.status, 1);
    EXPECT_EQ(exp.out, "");
    // Kept because info, below, must end with exactly the same message as the export.
    const std::string refusal = exp.err;
    EXPECT_EQ(refusal.rfind("rdftool: " + path + ": ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find("(error 1000405)\n"), std::string::npos) << refusal;

    Result text = Run({"info", path, "-q"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, refusal);
    for (const char* want : {"format          KOVA", "survey date     2026-12-21", "record length   12 bytes",
                             "records         4 whole, 0 leftover bytes", "Fields: 1", "MAG"})
        EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;
    // The lines come from the records, which were refused, so the section is absent and not shown
    // empty. The JSON likewise has no lines key.
    EXPECT_EQ(text.out.find("Lines:"), std::string::npos);

    Result js = Run({"info", path, "-f", "json", "-q"});
    EXPECT_EQ(js.status, 1);
    const json doc = json::parse(js.out);
    EXPECT_EQ(doc["records"], 4);
    EXPECT_EQ(doc["survey_date"], "2026-12-21");
    EXPECT_EQ(doc["fields"][0]["name"], "MAG");
    EXPECT_EQ(doc["error"]["code"], 1000405);
    EXPECT_FALSE(doc.contains("lines"));
    // The detail names the record and both fiducials, in the message and the JSON.
    EXPECT_EQ(doc["error"]["detail"], "record 4: fiducial 101 after 102");
    EXPECT_NE(refusal.find(": record 4: fiducial 101 after 102 (error 1000405)"), std::string::npos) << refusal;
}

// A recording pause: fiducials 100, 101, then 105, 106 in one line. Where
// the driver opens such a file, the export gives the recorded scans, or with
// --gaps the scans of the skipped fiducials too, without values, and info
// counts them; where it refuses the file, info shows its header.
TEST_F(ExportFormatsTest, GapScansOnlyWhenAskedFor) {
    rdftest::RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("V", "SLONG", 9, 12);
    std::vector<std::string> recs;
    for (int fid : {100, 101, 105, 106})
        recs.push_back(rdftest::Record(12).Le<int32_t>(1, 3).Le<int32_t>(5, fid).Le<int32_t>(9, fid * 2).bytes);
    const std::string path = Path("gap.rdf");
    WriteFile(path, b.File(recs));

    Result info = Run({"info", path, "-f", "json", "-q"});
    ASSERT_EQ(info.status, 0) << info.err;
    const json doc = json::parse(info.out);
    EXPECT_EQ(doc["records"], 4);
    // Fiducials 100 to 106 make seven scans, of which four are recorded and three, 102 to 104, are
    // gaps.
    EXPECT_EQ(doc["scans"], 7);
    ASSERT_EQ(doc["lines"].size(), 1u);
    EXPECT_EQ(doc["lines"][0]["scans"], 7);
    EXPECT_EQ(doc["lines"][0]["gaps"], 3);

    Result recorded = Export({path});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    // Values are twice the fiducial, so a value that slipped to a neighbouring row would show.
    EXPECT_EQ(recorded.out, "LINE,FIDUCIAL,V\n3,100,200\n3,101,202\n3,105,210\n3,106,212\n");
    Result all = Export({path, "--gaps"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "LINE,FIDUCIAL,V\n3,100,200\n3,101,202\n3,102,\n3,103,\n3,104,\n3,105,210\n3,106,212\n");
    Result xyz = Export({path, "--gaps", "-f", "xyz"});
    // In XYZ a gap scan still has its fiducial, and each missing value is a star.
    EXPECT_NE(xyz.out.find("\n102 *\n103 *\n104 *\n"), std::string::npos) << xyz.out;
}

// The rows are counted before the first is written (netCDF's point
// dimension, JSON's closing, the ASEG-GDF2 widths) and planned line by line
// as they are written: both must come to the same rows for selections that
// begin or end in a gap, in a pause or past a line, with and without gap
// scans and steps.
TEST_F(ExportFormatsTest, SelectionsWriteTheRowsTheyCount) {
    rdftest::RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("V", "SLONG", 9, 12);
    // Line 7 skips 102-104, a pause 108-109, line 9 skips 114-117.
    const std::vector<std::pair<int, std::vector<int>>> lines = {
        {7, {100, 101, 105, 106, 107}}, {8, {110}}, {9, {111, 112, 113, 118}}, {12, {120, 121}}};
    std::vector<std::string> recs;
    for (const auto& l : lines)
        for (int fid : l.second)
            recs.push_back(rdftest::Record(12).Le<int32_t>(1, l.first).Le<int32_t>(5, fid).Le<int32_t>(9, -fid).bytes);
    const std::string path = Path("selections.rdf");
    WriteFile(path, b.File(recs));

    using Rows = std::vector<std::pair<int, std::vector<int>>>;  // line, fiducials
    struct Case {
        std::vector<std::string> args;
        Rows rows;
    } cases[] = {
        {{}, lines},
        {{"--fid", "102:111"}, {{7, {105, 106, 107}}, {8, {110}}, {9, {111}}}},
        {{"--fid", "102:111", "--gaps"}, {{7, {102, 103, 104, 105, 106, 107}}, {8, {110}}, {9, {111}}}},
        {{"--fid", "108:109"}, {}},
        {{"--fid", "114:117"}, {}},
        {{"--fid", "114:117", "--gaps"}, {{9, {114, 115, 116, 117}}}},
        {{"--fid", ":100"}, {{7, {100}}}},
        {{"--fid", "121:"}, {{12, {121}}}},
        {{"--every", "2"}, {{7, {100, 105, 107}}, {8, {110}}, {9, {111, 113}}, {12, {120}}}},
        {{"--every", "2", "--gaps"}, {{7, {100, 102, 104, 106}}, {8, {110}}, {9, {111, 113, 115, 117}}, {12, {120}}}},
        {{"--line", "9,7", "--fid", "101:", "--every", "2"}, {{7, {101, 106}}, {9, {111, 113}}}},
        {{"--line", "8", "--fid", "111:"}, {}},
    };
    for (const Case& c : cases) {
        std::string where = "export";
        for (const std::string& a : c.args) where += " " + a;
        SCOPED_TRACE(where);
        // The expected CSV is built from the table of cases, and its rows are counted on the way.
        // That count is then held against the formats that need it before they write.
        std::string csv = "LINE,FIDUCIAL,V\n";
        std::size_t rows = 0;
        for (const auto& l : c.rows)
            for (int fid : l.second) {
                csv += std::to_string(l.first) + "," + std::to_string(fid) + ",";
                // These fiducials have no record, so their cell stays empty. All others hold the
                // negative fiducial.
                if (fid != 102 && fid != 103 && fid != 104 && (fid < 114 || fid > 117)) csv += std::to_string(-fid);
                csv += "\n";
                ++rows;
            }
        std::vector<std::string> args{path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = Export(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, csv);

        // This name hides the json alias in the rest of the loop, which is why the parser below is
        // called by its full name.
        std::vector<std::string> json = args;
        json.insert(json.end(), {"-f", "json"});
        Result j = Export(json);
        ASSERT_EQ(j.status, 0) << j.err;
        EXPECT_EQ(nlohmann::json::parse(j.out).size(), rows) << j.out;

        std::vector<std::string> nc = args;
        nc.insert(nc.end(), {"-o", Path("selection.nc")});
        ASSERT_EQ(Export(nc).status, 0);
        int status = 0;
        const std::string header = Capture("ncdump -h '" + Path("selection.nc") + "'", status);
        // In netCDF a dimension defined with length 0 is an unlimited one, so an empty selection
        // shows as UNLIMITED with no points.
        const std::string points =
            rows ? "point = " + std::to_string(rows) + " ;" : "point = UNLIMITED ; // (0 currently)";
        EXPECT_NE(header.find(points), std::string::npos) << header;

        std::vector<std::string> aseg = args;
        aseg.insert(aseg.end(), {"-o", Path("selection.dat")});
        ASSERT_EQ(Export(aseg).status, 0);
        // An empty selection still succeeds and leaves a .dat without records.
        EXPECT_EQ(Lines(ReadFile(Path("selection.dat"))).size(), rows);
    }
}

}  // namespace

#endif  // RDFTOOL_PATH
