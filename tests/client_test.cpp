// The client layer: the snapshot of an open, column reads of every storage
// type at its limits, the error text, the shared open and a file replaced
// under it, scan times across midnight, and reads from several threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/forwarders.h"
#include "api/rdfext.h"
#include "client/client.h"
#include "host/merovan.h"
#include "support/rdf_builder.h"

using rdfclient::Error;
using rdfclient::OpenOptions;
using rdfclient::Survey;
using rdftest::RdfBuilder;
using rdftest::Record;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records of 40 bytes: LINE, FIDUCIAL and one field of each integer and
// floating storage type, a scaled INT and a two-channel raw INT row.
constexpr int kLen = 40;

RdfBuilder Layout() {
    RdfBuilder b;
    b.recordLength = kLen;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    b.Add("C", "CHAR", 9, 9);            // char
    b.Add("H", "INT", 10, 11);           // int16
    b.Add("I", "SLONG", 12, 15);         // int32
    b.Add("U", "LONG", 16, 19);          // uint32
    b.Add("F", "FLOAT", 20, 23);         // float
    b.Add("D", "DOUBLE", 24, 31);        // double
    b.Add("ALT", "INT", 32, 33, "0.1");  // scaled: double
    b.Add("EM", "INT", 34, 37, "1");     // two raw int16 channels
    return b;
}

struct Values {
    int8_t c = 0;
    int16_t h = 0;
    int32_t i = 0;
    uint32_t u = 0;
    float f = 0;
    double d = 0;
    int16_t alt = 0;
    int16_t em0 = 0, em1 = 0;
};

std::string RecordOf(int line, int fid, const Values& v) {
    Record r(kLen);
    r.Le<int32_t>(1, line).Le<int32_t>(5, fid).Le<int8_t>(9, v.c).Le<int16_t>(10, v.h).Le<int32_t>(12, v.i);
    r.Le<uint32_t>(16, v.u).Le<float>(20, v.f).Le<double>(24, v.d).Le<int16_t>(32, v.alt);
    r.Le<int16_t>(34, v.em0).Le<int16_t>(36, v.em1);
    return r.bytes;
}

// Three records of line 10 (fiducials 100, 101, then 103: one gap scan) and
// two of line 20 (fiducials 104, 105), the values at the types' limits.
std::vector<Values> Limits() {
    return {
        {INT8_MIN + 1, INT16_MIN + 1, INT32_MIN + 1, 0u, -16777217.0f, -1e300, -32767, -3, 4},
        {INT8_MAX, INT16_MAX, INT32_MAX, UINT32_MAX - 1, 16777216.0f, 9007199254740993.0, 32767, 5, -6},
        {INT8_MIN, INT16_MIN, INT32_MIN, UINT32_MAX, std::numeric_limits<float>::max(), 0.1, 123, 7, 8},
        {0, 0, 16777217, 16777217u, 1.5f, 2.5, 1, 1, 2},
        {-1, -1, -1, 1u, -0.0f, 1e-300, -1, 0, 0},
    };
}

std::string SurveyFile() {
    const std::vector<Values> v = Limits();
    const int fids[] = {100, 101, 103, 104, 105};
    const int lines[] = {10, 10, 10, 20, 20};
    std::string data;
    for (std::size_t k = 0; k < v.size(); ++k) data += RecordOf(lines[k], fids[k], v[k]);
    return Layout().File({data});
}

std::unique_ptr<Survey> OpenOk(const std::string& path, const OpenOptions& options = {}) {
    Error e;
    std::unique_ptr<Survey> s = Survey::Open(path, options, e);
    EXPECT_TRUE(s) << e.Describe(path, "");
    return s;
}

std::vector<double> ReadAll(const Survey& s, const char* name, bool stored = false) {
    const rdfclient::Field* f = s.field(name);
    EXPECT_NE(f, nullptr) << name;
    if (!f) return {};
    std::vector<double> v(static_cast<std::size_t>(f->valuesPerScan * s.scans()));
    Error e;
    const bool ok = stored ? s.readStored(*f, 0, s.scans(), v.data(), e) : s.read(*f, 0, s.scans(), v.data(), e);
    EXPECT_TRUE(ok) << name << ": " << e.Describe();
    return v;
}

void ExpectSame(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << what << "[" << i << "] = " << got[i];
        else
            EXPECT_EQ(got[i], want[i]) << what << "[" << i << "]";
    }
}

}  // namespace

TEST(ClientSnapshot, FieldsLinesGapsAndFiducials) {
    const std::string path = rdftest::WriteTempFile("client_snapshot.rdf", SurveyFile());
    std::unique_ptr<Survey> s = OpenOk(path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->date(), "2026-12-21");
    long long day = 0;
    ASSERT_TRUE(s->epochDay(day));
    EXPECT_EQ(day, 20808);
    EXPECT_EQ(s->scans(), 6);  // fiducials 100 to 105

    struct Want {
        const char* name;
        const char* storage;
        const char* raw;
        int perScan;
    };
    const Want want[] = {{"C", "char", "CHAR", 1},    {"H", "int16", "INT", 1},   {"I", "int32", "SLONG", 1},
                         {"U", "uint32", "LONG", 1},  {"F", "float", "FLOAT", 1}, {"D", "double", "DOUBLE", 1},
                         {"ALT", "double", "INT", 1}, {"EM", "int16", "INT", 2}};
    ASSERT_EQ(s->fields().size(), std::size(want));
    for (std::size_t k = 0; k < std::size(want); ++k) {
        const rdfclient::Field& f = s->fields()[k];
        EXPECT_EQ(f.name, want[k].name);
        EXPECT_STREQ(f.storage.name, want[k].storage) << f.name;
        EXPECT_EQ(f.rawType, want[k].raw) << f.name;
        EXPECT_EQ(f.valuesPerScan, want[k].perScan) << f.name;
        EXPECT_EQ(s->field(f.name), &f);
    }
    EXPECT_EQ(s->field("alt"), s->field("ALT"));  // names compare ignoring case
    EXPECT_EQ(s->field("NONE"), nullptr);
    EXPECT_EQ(s->timeField(), nullptr);

    ASSERT_EQ(s->lines().size(), 2u);
    const rdfclient::Line& a = s->lines()[0];
    const rdfclient::Line& b = s->lines()[1];
    EXPECT_EQ(a.number(), 10);
    EXPECT_EQ(a.firstScan(), 0);
    EXPECT_EQ(a.scans(), 4);
    EXPECT_EQ(a.gaps, 1);
    EXPECT_EQ(a.records(), 3);
    EXPECT_EQ(b.number(), 20);
    EXPECT_EQ(b.firstScan(), 4);
    EXPECT_EQ(b.scans(), 2);
    EXPECT_EQ(b.gaps, 0);
    const bool recorded[] = {true, true, false, true, true, true};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s->recorded(k), recorded[k]) << k;
    EXPECT_FALSE(s->recorded(6));
    EXPECT_EQ(s->fiducial(a, 2), 102);
    EXPECT_EQ(s->fiducial(b, 5), 105);
}

// Lines enough to be described on several threads: each line as its record
// and the recorded flags give it, and as an open on one thread gives it.
TEST(ClientSnapshot, ManyLinesDescribedInSharesAsOnOneThread) {
    // 70001 lines of one to three records; a skipped fiducial inside every
    // fifth line and before every seventh.
    std::string data;
    int fid = 1000;
    for (int line = 0; line < 70001; ++line) {
        if (line % 7 == 0) fid += 2;
        for (int r = 0; r < 1 + line % 3; ++r) {
            if (r == 1 && line % 5 == 0) ++fid;
            data += RecordOf(100 + line, fid++, Values{});
        }
    }
    const std::string file = Layout().File({data});
    const std::string path1 = rdftest::WriteTempFile("client_many_lines_1.rdf", file);
    const std::string path4 = rdftest::WriteTempFile("client_many_lines_4.rdf", file);
    OpenOptions one, four;
    one.threads = 1;
    four.threads = 4;
    std::unique_ptr<Survey> s1 = OpenOk(path1, one), s4 = OpenOk(path4, four);
    ASSERT_TRUE(s1 && s4);
    ASSERT_EQ(s4->lines().size(), 70001u);
    ASSERT_EQ(s1->lines().size(), s4->lines().size());
    for (std::size_t i = 0; i < s4->lines().size(); ++i) {
        const rdfclient::Line& l = s4->lines()[i];
        const _LineIndex* r = GDB_GetLineRecord(s4->handle(), static_cast<int>(i));
        ASSERT_EQ(l.rec, r) << i;
        int gaps = 0;
        for (int k = r->nStartScan; k <= r->nEndScan; ++k) gaps += s4->recorded(k) ? 0 : 1;
        ASSERT_EQ(l.number(), r->nLineNo) << i;
        ASSERT_EQ(l.flight(), r->nFlightNo) << i;
        ASSERT_EQ(l.firstScan(), r->nStartScan) << i;
        ASSERT_EQ(l.scans(), r->nEndScan - r->nStartScan + 1) << i;
        ASSERT_EQ(l.gaps, gaps) << i;
        ASSERT_EQ(l.records(), 1 + static_cast<int>(i % 3)) << i;
        const rdfclient::Line& m = s1->lines()[i];
        ASSERT_EQ(std::make_tuple(m.number(), m.flight(), m.firstScan(), m.scans(), m.records(), m.gaps),
                  std::make_tuple(l.number(), l.flight(), l.firstScan(), l.scans(), l.records(), l.gaps))
            << i;
    }
}

// The client's lines are the driver's records in place: the address the
// library gives, the bytes ReadAllLineInd copies; none for a handle or line
// the library does not know.
TEST(ClientSnapshot, LinesReadTheDriversRecordsInPlace) {
    const std::string path = rdftest::WriteTempFile("client_records.rdf", SurveyFile());
    std::unique_ptr<Survey> s = OpenOk(path);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->lines().size(), 2u);
    const rdfclient::LineRecords records = s->lineRecords();
    for (int i = 0; i < 2; ++i) {
        const rdfclient::Line& line = s->lines()[static_cast<std::size_t>(i)];
        ASSERT_NE(line.rec, nullptr);
        EXPECT_EQ(line.rec, GDB_GetLineRecord(s->handle(), i));
        EXPECT_EQ(&records[static_cast<std::size_t>(i)], line.rec);
        _LineIndex copy;
        ASSERT_EQ(ReadAllLineInd(s->handle(), i, &copy), 1);
        EXPECT_EQ(std::memcmp(&copy, line.rec, sizeof copy), 0) << i;
        EXPECT_EQ(line.number(), copy.nLineNo);
    }
    EXPECT_EQ(GDB_GetLineRecord(s->handle(), 2), nullptr);
    EXPECT_EQ(GDB_GetLineRecord(s->handle(), -1), nullptr);
    EXPECT_EQ(GDB_GetLineRecord(nullptr, 0), nullptr);
    // A second Survey of the file shares the open, and so the records.
    std::unique_ptr<Survey> again = OpenOk(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->lines()[0].rec, s->lines()[0].rec);
}

// A header-only open: the fields and the header's date, no lines, no values.
TEST(ClientSnapshot, HeaderOnlyGivesTheFieldsAndNoValues) {
    // The second record steps back: the records are refused, the header is not.
    const std::string data = RecordOf(10, 100, {}) + RecordOf(10, 99, {});
    const std::string path = rdftest::WriteTempFile("client_header.rdf", Layout().File({data}));
    Error e;
    EXPECT_FALSE(Survey::Open(path, {}, e));
    OpenOptions header;
    header.headerOnly = true;
    std::unique_ptr<Survey> s = OpenOk(path, header);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->fields().size(), 8u);
    EXPECT_EQ(s->date(), "2026-12-21");
    EXPECT_TRUE(s->lines().empty());
    double v = 0;
    EXPECT_FALSE(s->read(*s->field("H"), 0, 1, &v, e));
    EXPECT_NE(e.Describe().find("header"), std::string::npos) << e.Describe();
}

// Every storage type at its limits, as values (no-data as NaN) and as
// stored (no-data as the number stored); the gap scan gives no value.
TEST(ClientReads, EveryStorageTypeAtItsLimits) {
    const std::string path = rdftest::WriteTempFile("client_limits.rdf", SurveyFile());
    std::unique_ptr<Survey> s = OpenOk(path);
    ASSERT_TRUE(s);
    const double fmax = static_cast<double>(std::numeric_limits<float>::max());
    struct Case {
        const char* name;
        std::vector<double> values;  // scans 0..5, scan 2 the gap
        std::vector<double> stored;
    };
    const Case cases[] = {
        {"C", {-127, 127, kNaN, kNaN, 0, -1}, {-127, 127, -128, -128, 0, -1}},
        {"H", {-32767, 32767, kNaN, kNaN, 0, -1}, {-32767, 32767, -32768, -32768, 0, -1}},
        {"I",
         {-2147483647.0, 2147483647.0, kNaN, kNaN, 16777217, -1},
         {-2147483647.0, 2147483647.0, -2147483648.0, -2147483648.0, 16777217, -1}},
        {"U", {0, 4294967294.0, kNaN, kNaN, 16777217, 1}, {0, 4294967294.0, 4294967295.0, 4294967295.0, 16777217, 1}},
        {"F", {-16777216.0, 16777216.0, kNaN, fmax, 1.5, -0.0}, {-16777216.0, 16777216.0, kNaN, fmax, 1.5, -0.0}},
        {"D",
         {-1e300, 9007199254740992.0, kNaN, 0.1, 2.5, 1e-300},
         {-1e300, 9007199254740992.0, kNaN, 0.1, 2.5, 1e-300}},
    };
    for (const Case& c : cases) {
        ExpectSame(ReadAll(*s, c.name), c.values, c.name);
        ExpectSame(ReadAll(*s, c.name, true), c.stored, c.name);
    }
    // The uint32 no-data value of a real record reads as no value; a
    // no-data value is what a type cannot otherwise hold.
    EXPECT_TRUE(std::isnan(ReadAll(*s, "U")[3]));
    // Two channels a scan, scan after scan.
    ExpectSame(ReadAll(*s, "EM"), {-3, 4, 5, -6, kNaN, kNaN, 7, 8, 1, 2, 0, 0}, "EM");
}

// The recorded decimals by default, the host's rounded factors on request.
TEST(ClientReads, RecordedDecimalsOrHostValues) {
    const std::string path = rdftest::WriteTempFile("client_scale.rdf", SurveyFile());
    {
        std::unique_ptr<Survey> s = OpenOk(path);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->field("ALT")->scale, 0.1);
        EXPECT_EQ(s->field("ALT")->divisor, 10.0);
        const std::vector<double> alt = ReadAll(*s, "ALT");
        EXPECT_EQ(alt[0], -3276.7);
        EXPECT_EQ(alt[3], 12.3);
    }
    OpenOptions host;
    host.hostValues = true;
    std::unique_ptr<Survey> s = OpenOk(path, host);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->field("ALT")->scale, static_cast<double>(0.1f));
    EXPECT_EQ(s->field("ALT")->divisor, 1.0);
    EXPECT_EQ(ReadAll(*s, "ALT")[3], 123 * static_cast<double>(0.1f));
}

TEST(ClientReads, ReadsOutsideTheSurveyAreRefusedWithAText) {
    const std::string path = rdftest::WriteTempFile("client_outside.rdf", SurveyFile());
    std::unique_ptr<Survey> s = OpenOk(path);
    ASSERT_TRUE(s);
    const rdfclient::Field& f = *s->field("H");
    double v[8];
    Error e;
    EXPECT_FALSE(s->read(f, 5, 2, v, e));
    EXPECT_NE(e.Describe().find("outside"), std::string::npos) << e.Describe();
    EXPECT_FALSE(s->read(f, -1, 1, v, e));
    EXPECT_TRUE(s->read(f, 6, 0, v, e));
    EXPECT_FALSE(s->readStored(*s->field("EM"), 0, 1, v, e));  // raw ranges have no one stored type
    rdfclient::Field other = f;
    other.index = 99;
    EXPECT_FALSE(s->read(other, 0, 1, v, e));
}

// The text of a refusal: "FILE: MESSAGE: DETAIL (error CODE)"; a missing
// file says so.
TEST(ClientErrors, RefusalsCarryTheCodeTheDetailAndTheFile) {
    Error e;
    const std::string missing = rdftest::TempDir() + "/client_missing.rdf";
    EXPECT_FALSE(Survey::Open(missing, {}, e));
    EXPECT_TRUE(e.missing);
    EXPECT_NE(e.code, 0);
    EXPECT_EQ(e.Describe(missing, ""), missing + ": " + e.message + " (error " + std::to_string(e.code) + ")");

    // A fiducial that steps back is refused naming the record.
    std::string data = RecordOf(10, 100, {}) + RecordOf(10, 101, {}) + RecordOf(10, 99, {});
    const std::string back = rdftest::WriteTempFile("client_back\x01.rdf", Layout().File({data}));
    EXPECT_FALSE(Survey::Open(back, {}, e));
    EXPECT_FALSE(e.missing);
    EXPECT_NE(e.code, 0);
    EXPECT_NE(e.detail.find("fiducial 99"), std::string::npos) << e.detail;
    const std::string shown = back.substr(0, back.size() - 5) + "?.rdf";
    EXPECT_EQ(e.Describe(back, ""),
              shown + ": " + e.message + ": " + e.detail + " (error " + std::to_string(e.code) + ")");

    // Not RDF at all.
    const std::string text = rdftest::WriteTempFile("client_text.rdf", "hello\n");
    EXPECT_FALSE(Survey::Open(text, {}, e));
    EXPECT_NE(e.code, 0);
    EXPECT_EQ(e.Describe("fallback").find("fallback"), std::string::npos) << e.Describe();

    Error none;
    EXPECT_EQ(none.Describe("fallback"), "fallback");
}

// Opens of one file share one database; other options open it once more
// (or are refused, when asked); a file replaced on disk opens anew and the
// older survey keeps what it opened.
TEST(ClientShared, OneDatabasePerFileContent) {
    const std::string path = rdftest::WriteTempFile("client_shared.rdf", SurveyFile());
    std::unique_ptr<Survey> a = OpenOk(path);
    std::unique_ptr<Survey> b = OpenOk(path);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->handle(), b->handle());
    Error e;
    OpenOptions host;
    host.hostValues = true;
    EXPECT_FALSE(Survey::Open(path, host, e));
    EXPECT_TRUE(e.busy);
    host.refuseOtherOptions = false;
    {
        // The host's values beside the recorded decimals, each its own database.
        std::unique_ptr<Survey> h = OpenOk(path, host);
        ASSERT_TRUE(h);
        EXPECT_NE(h->handle(), a->handle());
        EXPECT_EQ(ReadAll(*h, "ALT")[3], 123 * static_cast<double>(0.1f));
        EXPECT_EQ(ReadAll(*a, "ALT")[3], 12.3);
        std::unique_ptr<Survey> h2 = OpenOk(path, host);
        ASSERT_TRUE(h2);
        EXPECT_EQ(h2->handle(), h->handle());
    }
    b.reset();
    EXPECT_EQ(ReadAll(*a, "H").size(), 6u);

    // The same name, other content: one line of three records more.
    std::string data;
    for (int k = 0; k < 9; ++k) data += RecordOf(30, 500 + k, {});
    const std::string replacement = rdftest::WriteTempFile("client_shared.new", Layout().File({data}));
    ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
    std::unique_ptr<Survey> c = OpenOk(path);
    ASSERT_TRUE(c);
    EXPECT_NE(c->handle(), a->handle());
    EXPECT_EQ(c->scans(), 9);
    ASSERT_EQ(c->lines().size(), 1u);
    EXPECT_EQ(c->lines()[0].number(), 30);
    EXPECT_EQ(a->scans(), 6);
    ExpectSame(ReadAll(*a, "H"), {-32767, 32767, kNaN, kNaN, 0, -1}, "H of the older survey");
    EXPECT_EQ(GetGDBHandle(path.c_str()), c->handle());
    a.reset();
    c.reset();
    EXPECT_EQ(GetGDBHandle(path.c_str()), nullptr);
    std::unique_ptr<Survey> d = OpenOk(path, host);
    EXPECT_TRUE(d);
}

// ---- Times ----

namespace {

// LINE, FIDUCIAL and a BCD TIME (hhmmss.ss): records of 12 bytes.
std::string TimeFile(const std::vector<std::pair<int, unsigned long long>>& recs, const std::string& date) {
    RdfBuilder b;
    b.recordLength = 12;
    b.date = date;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("TIME", "BCD", 9, 12);
    std::string data;
    int fid = 1;
    for (const auto& r : recs) {
        Record rec(12);
        rec.Le<int32_t>(1, r.first).Le<int32_t>(5, fid++);
        if (r.second == ~0ULL)
            rec.Text(9, "\xFF\xFF\xFF\xFF");  // no digits: no time
        else
            rec.Bcd(9, 4, r.second);
        data += rec.bytes;
    }
    return b.File({data});
}

}  // namespace

TEST(ClientTimes, LinesAcrossMidnightAndInvalidTimes) {
    const unsigned long long kNone = ~0ULL;
    // Line 1 crosses midnight; line 2 starts with no valid time, keeps the
    // day line 1 reached (23:00 follows 00:01 of that day) and crosses
    // again; line 3 starts after that second midnight and steps back by less
    // than half a day (no new day).
    const std::string path = rdftest::WriteTempFile("client_times.rdf", TimeFile({{1, 23595850},
                                                                                  {1, 23595950},
                                                                                  {1, 25},
                                                                                  {1, 100},
                                                                                  {2, kNone},
                                                                                  {2, 23000000},
                                                                                  {2, 1000000},
                                                                                  {3, 12000000},
                                                                                  {3, 11000000}},
                                                                                 "2020-02-28"));
    std::unique_ptr<Survey> s = OpenOk(path);
    ASSERT_TRUE(s);
    ASSERT_NE(s->timeField(), nullptr);
    ASSERT_EQ(s->lines().size(), 3u);
    const double day0 = 18320.0 * 86400;  // 2020-02-28
    const double want[3][4] = {
        {day0 + 86398.5, day0 + 86399.5, day0 + 86400.25, day0 + 86401},
        {kNaN, day0 + 86400 + 82800, day0 + 2 * 86400 + 3600, kNaN},
        {day0 + 2 * 86400 + 43200, day0 + 2 * 86400 + 39600, kNaN, kNaN},
    };
    for (std::size_t l = 0; l < 3; ++l) {
        const rdfclient::Line& line = s->lines()[l];
        std::vector<double> t(static_cast<std::size_t>(line.scans()));
        Error e;
        ASSERT_TRUE(s->times(line, line.firstScan(), line.scans(), t.data(), e)) << e.Describe();
        for (int k = 0; k < line.scans(); ++k) {
            if (std::isnan(want[l][k]))
                EXPECT_TRUE(std::isnan(t[static_cast<std::size_t>(k)])) << l << "," << k;
            else
                EXPECT_EQ(t[static_cast<std::size_t>(k)], want[l][k]) << l << "," << k;
        }
    }
    // A part of a line after its midnight keeps the day the line reached.
    const rdfclient::Line& first = s->lines()[0];
    double t = 0;
    Error e;
    ASSERT_TRUE(s->times(first, first.firstScan() + 3, 1, &t, e));
    EXPECT_EQ(t, day0 + 86401);
    EXPECT_FALSE(s->times(first, first.firstScan() + 3, 2, &t, e));  // beyond the line
    // The survey's scans at once, across the lines: the same instants.
    std::vector<double> all(static_cast<std::size_t>(s->scans()));
    ASSERT_TRUE(s->times(0, s->scans(), all.data(), e)) << e.Describe();
    for (std::size_t l = 0; l < 3; ++l)
        for (int k = 0; k < s->lines()[l].scans(); ++k) {
            const double got = all[static_cast<std::size_t>(s->lines()[l].firstScan() + k)];
            if (std::isnan(want[l][k]))
                EXPECT_TRUE(std::isnan(got)) << l << "," << k;
            else
                EXPECT_EQ(got, want[l][k]) << l << "," << k;
        }
    EXPECT_FALSE(s->times(1, s->scans(), all.data(), e));  // beyond the survey
    EXPECT_FALSE(s->times(-1, 1, all.data(), e));
}

TEST(ClientTimes, MidnightsFoundInPartsAsInOne) {
    // Four quarters of a survey large enough to be searched for its
    // midnights in parts: the day turns on the first scan of the second
    // quarter, the third has no valid time, the fourth turns against the
    // second's last time on its first scan and once more inside it.
    const unsigned long long kNone = ~0ULL;
    const int quarter = 4 * 16384;
    std::vector<std::pair<int, unsigned long long>> recs;
    for (int q = 0; q < 4; ++q)
        for (int i = 0; i < quarter; ++i) {
            const bool firstHalf = i < quarter / 2, lastQuarter = i >= quarter * 3 / 4;
            const unsigned long long times[4] = {23000000, firstHalf ? 1000000ULL : 20000000ULL, kNone,
                                                 firstHalf ? 2000000ULL : (lastQuarter ? 3000000ULL : 22000000ULL)};
            recs.push_back({1, times[q]});
        }
    const std::string path = rdftest::WriteTempFile("client_times_parts.rdf", TimeFile(recs, "2020-02-28"));
    OpenOptions options;
    options.threads = 4;
    std::unique_ptr<Survey> s = OpenOk(path, options);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->scans(), 4 * quarter);
    std::vector<double> all(static_cast<std::size_t>(s->scans()));
    Error e;
    ASSERT_TRUE(s->times(0, s->scans(), all.data(), e)) << e.Describe();
    const double day0 = 18320.0 * 86400;  // 2020-02-28
    auto at = [&](int q, int i) { return all[static_cast<std::size_t>(q * quarter + i)]; };
    EXPECT_EQ(at(0, quarter - 1), day0 + 23 * 3600);
    EXPECT_EQ(at(1, 0), day0 + 86400 + 3600);
    EXPECT_EQ(at(1, quarter - 1), day0 + 86400 + 20 * 3600);
    EXPECT_TRUE(std::isnan(at(2, 0)) && std::isnan(at(2, quarter - 1)));
    EXPECT_EQ(at(3, 0), day0 + 2 * 86400 + 2 * 3600);
    EXPECT_EQ(at(3, quarter / 2), day0 + 2 * 86400 + 22 * 3600);
    EXPECT_EQ(at(3, quarter * 3 / 4), day0 + 3 * 86400 + 3 * 3600);
    EXPECT_EQ(at(3, quarter - 1), day0 + 3 * 86400 + 3 * 3600);
}

TEST(ClientTimes, NoTimeFieldOrNoDateIsRefused) {
    const std::string noTime = rdftest::WriteTempFile("client_notime.rdf", SurveyFile());
    std::unique_ptr<Survey> s = OpenOk(noTime);
    ASSERT_TRUE(s);
    double t = 0;
    Error e;
    EXPECT_FALSE(s->times(s->lines()[0], 0, 1, &t, e));
    EXPECT_NE(e.Describe().find("time"), std::string::npos);
}

// ---- Storage facts ----

TEST(ClientStorage, EveryRowOfTheTableAndNoOther) {
    struct Want {
        short code;
        const char* name;
        int size;
        bool integer;
        double noData;
    };
    const Want want[] = {{2, "char", 1, true, -128},           {3, "int16", 2, true, -32768},
                         {4, "uint16", 2, true, 65535},        {5, "int32", 4, true, -2147483648.0},
                         {6, "uint32", 4, true, 4294967295.0}, {17, "float", 4, false, kNaN},
                         {18, "double", 8, false, kNaN}};
    int known = 0;
    for (short code = -2; code < 40; ++code) {
        rdfclient::StorageInfo info;
        const bool have = rdfclient::StorageOf(code, info);
        known += have ? 1 : 0;
        EXPECT_EQ(info.code, code);
        EXPECT_EQ(rdfclient::WithStorageType(
                      code, 0, [](auto tag) { return static_cast<int>(sizeof(typename decltype(tag)::type)); }),
                  info.size);
        for (const Want& w : want) {
            if (w.code != code) continue;
            EXPECT_TRUE(have) << code;
            EXPECT_STREQ(info.name, w.name);
            EXPECT_EQ(info.size, w.size);
            EXPECT_EQ(info.integer, w.integer);
            if (std::isnan(w.noData))
                EXPECT_TRUE(std::isnan(info.noData));
            else
                EXPECT_EQ(info.noData, w.noData);
        }
    }
    EXPECT_EQ(known, 7);
}

// ---- Threads ----

// Several threads open, read and close the same file and others at once;
// every read gives what one thread alone reads.
TEST(ClientThreads, OpensAndReadsFromSeveralThreads) {
    std::vector<std::string> paths;
    for (int k = 0; k < 3; ++k)
        paths.push_back(rdftest::WriteTempFile("client_threads" + std::to_string(k) + ".rdf", SurveyFile()));
    std::vector<std::vector<double>> want;
    {
        std::unique_ptr<Survey> s = OpenOk(paths[0]);
        ASSERT_TRUE(s);
        for (const rdfclient::Field& f : s->fields()) want.push_back(ReadAll(*s, f.name.c_str()));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                Error e;
                std::unique_ptr<Survey> s = Survey::Open(paths[static_cast<std::size_t>((t + round) % 3)], {}, e);
                if (!s) {
                    ++failures;
                    continue;
                }
                for (std::size_t k = 0; k < s->fields().size(); ++k) {
                    const rdfclient::Field& f = s->fields()[k];
                    std::vector<double> v(static_cast<std::size_t>(f.valuesPerScan * s->scans()));
                    if (!s->read(f, 0, s->scans(), v.data(), e)) ++failures;
                    for (std::size_t i = 0; i < v.size(); ++i)
                        if (!(v[i] == want[k][i] || (std::isnan(v[i]) && std::isnan(want[k][i])))) ++failures;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (const std::string& p : paths) EXPECT_EQ(GetGDBHandle(p.c_str()), nullptr);
}
