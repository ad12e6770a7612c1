// Fiducial gaps: scans stand for every fiducial from the first record's to
// the last's, the skipped ones hold no value and are flagged, lines cover
// their own records only; a repeat or a step back is refused naming the
// record; a span that does not fit is refused before its columns exist.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "host/merovan.h"
#include "host/quelm.h"
#include "host/zqbase.h"
#include "support/field_facts.h"
#include "support/gap_survey.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"

using rdftest::RdfBuilder;
using rdftest::Record;
using rdftest::ReportRecorder;

namespace {

// Records of 48 bytes: LINE, FIDUCIAL, then fields of five storage types and
// a raw four-channel CHAR row and a raw two-channel DOUBLE row.
constexpr int kLen = 48;

RdfBuilder Layout() {
    RdfBuilder b;
    b.recordLength = kLen;
    b.Add("LINE", "SLONG", 1, 4);
    b.Add("FIDUCIAL", "SLONG", 5, 8);
    b.Add("H", "INT", 9, 10);      // int16
    b.Add("F", "FLOAT", 11, 14);   // float
    b.Add("D", "DOUBLE", 15, 22);  // double
    b.Add("U", "LONG", 23, 26);    // uint32
    b.Add("S", "CHAR", 27, 30);    // four raw int8 channels
    b.Add("P", "DOUBLE", 31, 46);  // two raw double channels
    return b;
}

struct Rec {
    int line;
    int fid;
};

std::string Bytes(const Rec& r) {
    Record rec(kLen);
    rec.Le<int32_t>(1, r.line).Le<int32_t>(5, r.fid);
    rec.Le<int16_t>(9, static_cast<int16_t>(r.fid % 1000));
    rec.Le<float>(11, static_cast<float>(r.fid) / 4);
    rec.Le<double>(15, r.fid * 1.5);
    rec.Le<uint32_t>(23, (static_cast<uint32_t>(r.fid) + 1000u) * 3u);
    rec.Text(27, "abcd");
    rec.Le<double>(31, -static_cast<double>(r.fid)).Le<double>(39, r.fid * 2.0);
    return rec.bytes;
}

std::string FileOf(const std::vector<Rec>& recs) {
    std::string data;
    for (const Rec& r : recs) data += Bytes(r);
    return Layout().File({data});
}

struct OpenFile {
    void* h = nullptr;
    std::string path;
    ~OpenFile() {
        if (h) CloseGDB(&h);
    }
    bool Open(const std::string& name, const std::string& bytes, int mode = 0) {
        path = rdftest::WriteTempFile(name, bytes);
        return OpenGDB(&h, path.c_str(), mode) == 1;
    }
    CDataFile* File() const { return static_cast<CDataFile*>(GetCurrentZQF(h)); }
    std::vector<double> Values(const char* name, int perScan) {
        _FieldAttribute a{};
        EXPECT_EQ(GetFieldAttributeByName(h, const_cast<char*>(name), &a), 1);
        const int n = File()->m_nScans * perScan;
        std::vector<double> v(static_cast<size_t>(n));
        EXPECT_TRUE(RFieldEx(h, &a, 0, File()->m_nScans, n, v.data()));
        return v;
    }
    template <class T>
    T Column(int field, int scan, int at = 0) {
        const _FieldAttribute& a = File()->m_pFieldAttr[field];
        const long long bytes = static_cast<long long>(a.nSizeFactor[0]) * a.nSizeFactor[1] * a.nSizeFactor[2];
        T v;
        std::memcpy(&v, File()->m_pColumns->GetColumnPointer(field) + bytes * scan + at, sizeof v);
        return v;
    }
};

// ---- Files with gaps open ----

struct GapCase {
    const char* label;
    std::vector<Rec> recs;
    std::vector<std::pair<int, int>> lines;  // first and last scan of each line
};
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.label; }

std::vector<Rec> Run(int line, int firstFid, int count) {
    std::vector<Rec> v;
    for (int i = 0; i < count; ++i) v.push_back({line, firstFid + i});
    return v;
}
std::vector<Rec> Join(std::vector<std::vector<Rec>> parts) {
    std::vector<Rec> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

class Gaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(Gaps, ScansSpanTheFiducialsAndGapsHoldNoValue) {
    const GapCase& c = GetParam();
    OpenFile f;
    ReportRecorder reports;
    ASSERT_TRUE(f.Open(std::string("gaps_") + c.label + ".rdf", FileOf(c.recs)));
    EXPECT_EQ(reports.Count(), 0u);
    CDataFile* p = f.File();
    const int first = c.recs.front().fid;
    const int span = c.recs.back().fid - first + 1;
    ASSERT_EQ(p->m_nScans, span);

    // Which scans a record filled, and with which fiducial.
    std::vector<int> fidOf(static_cast<size_t>(span), 0);
    for (const Rec& r : c.recs) fidOf[static_cast<size_t>(r.fid - first)] = r.fid;
    std::vector<unsigned char> flags(static_cast<size_t>(span), 7);
    ASSERT_EQ(GDB_GetRecordedScans(f.h, 0, span, flags.data()), span);

    const std::vector<double> h = f.Values("H", 1), fl = f.Values("F", 1), d = f.Values("D", 1), u = f.Values("U", 1);
    int wrong = 0;
    for (int s = 0; s < span; ++s) {
        const int fid = fidOf[static_cast<size_t>(s)];
        const size_t i = static_cast<size_t>(s);
        bool ok;
        if (fid) {
            ok = flags[i] == 1 && h[i] == fid % 1000 && fl[i] == static_cast<double>(static_cast<float>(fid) / 4) &&
                 d[i] == fid * 1.5 && u[i] == static_cast<double>((static_cast<uint32_t>(fid) + 1000u) * 3u) &&
                 f.Column<char>(4, s) == 'a' && f.Column<double>(5, s, 8) == fid * 2.0;
        } else {
            // No value in every storage type; raw channels hold the no-data
            // value of theirs (int8 -128, NaN).
            ok = flags[i] == 0 && std::isnan(h[i]) && std::isnan(fl[i]) && std::isnan(d[i]) && std::isnan(u[i]) &&
                 f.Column<int16_t>(0, s) == INT16_MIN && f.Column<uint32_t>(3, s) == UINT32_MAX &&
                 f.Column<int8_t>(4, s, 3) == INT8_MIN && std::isnan(f.Column<double>(5, s)) &&
                 std::isnan(f.Column<double>(5, s, 8));
        }
        if (!ok && ++wrong <= 3)
            ADD_FAILURE() << "scan " << s << (fid ? " (recorded)" : " (gap)") << " is wrong: " << int(flags[i]) << " "
                          << h[i] << " " << fl[i] << " " << d[i] << " " << u[i];
    }
    EXPECT_EQ(wrong, 0);

    int nLines = 0;
    GetNumberOfLines(f.h, &nLines);
    ASSERT_EQ(nLines, static_cast<int>(c.lines.size()));
    for (int i = 0; i < nLines; ++i) {
        _LineIndex line{};
        ASSERT_EQ(ReadAllLineInd(f.h, i, &line), 1);
        EXPECT_EQ(line.nStartScan, c.lines[static_cast<size_t>(i)].first) << "line " << i;
        EXPECT_EQ(line.nEndScan, c.lines[static_cast<size_t>(i)].second) << "line " << i;
        EXPECT_EQ(line.nStartFid, first + line.nStartScan) << "line " << i;
        EXPECT_EQ(line.nEndFid, first + line.nEndScan) << "line " << i;
    }
    _FlightIndex flights[2]{};
    ASSERT_EQ(GetFlightList(f.h, flights, 2), 1);
    EXPECT_EQ(flights[0].nStartFid, first);
}

INSTANTIATE_TEST_SUITE_P(
    Organise, Gaps,
    ::testing::Values(GapCase{"NoGap", Run(1, 100, 5), {{0, 4}}},
                      GapCase{"InsideALine", Join({Run(1, 10, 2), Run(1, 15, 2)}), {{0, 6}}},
                      GapCase{"BetweenLines", Join({Run(1, 10, 2), Run(2, 20, 2)}), {{0, 1}, {10, 11}}},
                      GapCase{"OneScanEachTime", {{1, 1}, {1, 3}, {1, 5}, {2, 7}, {2, 9}}, {{0, 4}, {6, 8}}},
                      // Gaps across the flushes of the slot buffer and the read blocks.
                      GapCase{"AcrossFlushes",
                              Join({Run(1, 1, 5000), Run(1, 9000, 4200), Run(2, 20000, 3)}),
                              {{0, 13198}, {19999, 20001}}},
                      GapCase{"EveryOtherFiducial",
                              [] {
                                  std::vector<Rec> v;
                                  for (int i = 0; i < 6000; ++i) v.push_back({1 + i / 3000, 2 + 2 * i});
                                  return v;
                              }(),
                              {{0, 5998}, {6000, 11998}}},
                      GapCase{"NegativeToPositive", {{3, -5}, {3, -4}, {3, 2}}, {{0, 7}}}),
    [](const ::testing::TestParamInfo<GapCase>& i) { return std::string(i.param.label); });

TEST(Gaps, RecordedScansOfARangeAndOutsideTheScans) {
    OpenFile f;
    ASSERT_TRUE(f.Open("gaps_range.rdf", FileOf({{1, 10}, {1, 13}, {1, 14}})));
    unsigned char flags[3] = {9, 9, 9};
    EXPECT_EQ(GDB_GetRecordedScans(f.h, 2, 3, flags), 3);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(flags[2], 1);
    EXPECT_EQ(GDB_GetRecordedScans(f.h, 3, 3, flags), 0) << "beyond the 5 scans";
    EXPECT_EQ(GDB_GetRecordedScans(f.h, -1, 1, flags), 0);
    EXPECT_EQ(GDB_GetRecordedScans(nullptr, 0, 1, flags), 0);
}

// ---- Repeats and steps back ----

struct BackCase {
    const char* label;
    std::vector<Rec> recs;
    const char* detail;
};
void PrintTo(const BackCase& c, std::ostream* os) { *os << c.label; }
class StepBack : public ::testing::TestWithParam<BackCase> {};

TEST_P(StepBack, IsRefusedNamingTheRecordAndBothFiducials) {
    const BackCase& c = GetParam();
    const std::string bytes = FileOf(c.recs);
    OpenFile f;
    // Whatever mode the host gives: 0x100 and 0x200 are its C runtime's
    // _O_CREAT and _O_TRUNC, and change nothing.
    for (int mode : {0, 1, 0x100, 0x200, 0x300, 0x8000, -1}) {
        SCOPED_TRACE(mode);
        ReportRecorder reports;
        EXPECT_FALSE(f.Open(std::string("gaps_back_") + c.label + ".rdf", bytes, mode));
        EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_BAD_FIDUCIAL});
        EXPECT_STREQ(ZQ_GetErrorDetail(), c.detail);
        EXPECT_FALSE(HaveOpenedZQF(f.path.c_str()));
        EXPECT_EQ(f.h, nullptr);
    }
    // The header of such a file still opens, with one scan per record,
    // through the library's own open.
    ReportRecorder reports;
    ASSERT_EQ(OpenWith(&f.h, f.path, false, true), 1);
    EXPECT_EQ(reports.Count(), 0u);
    EXPECT_EQ(f.File()->m_nScans, static_cast<int>(c.recs.size()));
    EXPECT_EQ(f.File()->m_nFields, 6);
    EXPECT_EQ(f.File()->m_pColumns, nullptr);
    EXPECT_EQ(f.File()->m_nLines, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Organise, StepBack,
    ::testing::Values(
        BackCase{"Repeat", {{1, 5}, {1, 6}, {1, 6}, {1, 7}}, "record 3: fiducial 6 after 6"},
        BackCase{"StepBack", {{1, 5}, {1, 6}, {1, 4}, {1, 7}}, "record 3: fiducial 4 after 6"},
        BackCase{"BackToARecordedTail", Join({Run(1, 500, 700), Run(1, 1150, 100)}),
                 "record 701: fiducial 1150 after 1199"},
        // Fiducial 100 lies beyond the last record's (4): the pass reads on to
        // the record that steps back.
        BackCase{
            "JumpPastTheLastThenBack", {{1, 1}, {1, 2}, {1, 100}, {1, 3}, {1, 4}}, "record 4: fiducial 3 after 100"},
        BackCase{"LastRecordStepsBack", {{1, 1}, {1, 50}, {1, 40}}, "record 3: fiducial 40 after 50"},
        BackCase{"IntMaxThenWrap", {{1, INT_MAX}, {1, INT_MIN}}, "record 2: fiducial -2147483648 after 2147483647"}),
    [](const ::testing::TestParamInfo<BackCase>& i) { return std::string(i.param.label); });

// ---- Spans that do not fit ----

// Allocations of an open of the file, counted by the fault switch.
long long AllocationsOf(const std::string& path, bool bHeaderOnly, int expectOpened) {
    void* h = nullptr;
    ZQ_SetFault(ZQ_FAULT_ALLOC, 0);
    const int opened = OpenWith(&h, path, false, bHeaderOnly);
    const long long n = ZQ_FaultCount(ZQ_FAULT_ALLOC);
    ZQ_ClearFaults();
    EXPECT_EQ(opened, expectOpened);
    if (h) CloseGDB(&h);
    return n;
}

TEST(Gaps, SpanBeyondTheLimitsIsRefusedBeforeItsColumns) {
    // A jump of two billion: 2e9 scans of 38 bytes pass the column limit of
    // every build; a jump past INT_MAX gives more scans than an int counts.
    for (int last : {2000000001, INT_MAX}) {
        SCOPED_TRACE(last);
        const int firstFid = last == INT_MAX ? -100 : 1;
        const std::string path =
            rdftest::WriteTempFile("gaps_huge.rdf", FileOf({{1, firstFid}, {1, firstFid + 1}, {2, last}}));
        {
            ReportRecorder reports;
            void* h = nullptr;
            EXPECT_EQ(OpenGDB(&h, path.c_str(), 0), 0);
            EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_FIDUCIAL_SPAN});
            EXPECT_EQ(std::string(ZQ_GetErrorDetail()).rfind("record 3: fiducial " + std::to_string(last), 0), 0u)
                << ZQ_GetErrorDetail();
        }
        // The refused open allocates what the header-only open does, but for
        // the latter's flight list and flight record and the field records
        // with the facts beside them, and no more: the reader refuses the
        // span before the framework derives anything from it.
        EXPECT_EQ(AllocationsOf(path, false, 0), AllocationsOf(path, true, 1) - 4);
    }
}

// A span within its bound that the columns cannot hold is refused by the
// column limit, before the columns exist.
TEST(Gaps, SpanWithinItsBoundStillKeepsTheColumnLimit) {
    const std::string path = rdftest::WriteTempFile("gaps_limit.rdf", FileOf({{1, 1}, {1, 2}, {2, 100000}}));
    GDB_SetColumnLimit(1 << 20);  // 100000 scans of 38 bytes need 3.8 MB
    ReportRecorder reports;
    void* h = nullptr;
    EXPECT_EQ(OpenGDB(&h, path.c_str(), 0), 0);
    GDB_SetColumnLimit(0);
    EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_NO_MEMORY});
    EXPECT_STREQ(ZQ_GetErrorDetail(), "3 records span 100000 fiducials");
}

// ---- The bound of a span ----
// Scans of skipped fiducials may take 16 times the records' bytes in their
// columns (with a bit of flags each), or 16 MB where that is more. This
// layout's scans take 38 bytes, its records 48: 3 records allow
// 3 + 16 MiB x 8 / (38 x 8 + 1) = 440061 scans.

struct BoundCase {
    const char* label;
    std::vector<Rec> recs;
    const char* detail;  // null: the file opens
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.label; }
class SpanBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(SpanBound, RefusesASpanBeyondItNamingTheRecord) {
    const BoundCase& c = GetParam();
    ReportRecorder reports;
    OpenFile f;
    const bool opened = f.Open(std::string("gaps_bound_") + c.label + ".rdf", FileOf(c.recs));
    if (!c.detail) {
        ASSERT_TRUE(opened) << ZQ_GetErrorDetail();
        EXPECT_EQ(f.File()->m_nScans, c.recs.back().fid - c.recs.front().fid + 1);
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_FIDUCIAL_SPAN});
    EXPECT_STREQ(ZQ_GetErrorDetail(), c.detail);
}

std::vector<Rec> PausedSurvey(int nLines, int nRecords, int nPause) {
    std::vector<std::vector<Rec>> parts;
    for (int i = 0; i < nLines; ++i) parts.push_back(Run(i + 1, 1 + i * (nRecords + nPause), nRecords));
    return Join(parts);
}

std::vector<Rec> CorruptLast(std::vector<Rec> recs, int fid) {
    recs.back().fid = fid;
    return recs;
}

INSTANTIATE_TEST_SUITE_P(
    Open, SpanBound,
    ::testing::Values(
        BoundCase{"AtTheBound", {{1, 1}, {1, 2}, {2, 440061}}, nullptr},
        BoundCase{"OneBeyond",
                  {{1, 1}, {1, 2}, {2, 440062}},
                  "record 3: fiducial 440062 spans 440062 scans from the first record's 1; 3 records allow 440061"},
        BoundCase{"LastJumpsTo100Million",
                  {{1, 1}, {1, 2}, {1, 3}, {1, 100000000}},
                  "record 4: fiducial 100000000 spans 100000000 scans from the first record's 1; 4 records allow "
                  "440062"},
        // 1000 records of 48 bytes stay below the 16 MB: they allow
        // 1000 + 16 MiB x 8 / 305 scans.
        BoundCase{"CorruptLastOfAThousand", CorruptLast(Run(1, 1000, 1000), 80000000),
                  "record 1000: fiducial 80000000 spans 79999001 scans from the first record's 1000; 1000 records "
                  "allow 441058"},
        // A jump in the middle: the record after it is named.
        BoundCase{"JumpInTheMiddle", Join({Run(1, 1, 10), Run(2, 100000000, 10)}),
                  "record 11: fiducial 100000000 spans 100000000 scans from the first record's 1; 20 records allow "
                  "440078"},
        // 100 lines of 30 s at 10 Hz, each followed by a 10-minute pause:
        // 624000 scans, where 30000 records of 48 bytes (16 x 1.44 MB of
        // budget) allow 634327.
        BoundCase{"HundredLinesWithTenMinutePauses", PausedSurvey(100, 300, 6000), nullptr}),
    [](const ::testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.label); });

// ---- Wide byte ranges ----

TEST(WideRanges, SpectraOf1024And512ChannelsOpenWithEveryChannel) {
    // A 1024-channel LONG spectrum (4096 bytes), a 1024-channel FLOAT one and
    // a 512-channel DOUBLE one, behind the line head.
    RdfBuilder b;
    b.recordLength = 8 + 3 * 4096 + 4;
    b.Add("LINE", "SLONG", 1, 4);
    b.Add("FIDUCIAL", "SLONG", 5, 8);
    b.Add("GAMMA", "LONG", 9, 4104);
    b.Add("GAMMAF", "FLOAT", 4105, 8200);
    b.Add("GAMMAD", "DOUBLE", 8201, 12296);
    b.Add("COUNT", "ASCII", 12297, 12300);
    std::string data;
    for (int fid = 1; fid <= 3; ++fid) {
        Record r(b.recordLength);
        r.Le<int32_t>(1, 7).Le<int32_t>(5, fid);
        for (int c = 0; c < 1024; ++c) {
            r.Le<uint32_t>(9 + 4 * c, static_cast<uint32_t>(fid * 10000 + c));
            r.Le<float>(4105 + 4 * c, static_cast<float>(c) + 0.5f * static_cast<float>(fid));
        }
        for (int c = 0; c < 512; ++c) r.Le<double>(8201 + 8 * c, c * 0.25 + fid);
        r.Text(12297, "  42");
        data += r.bytes;
    }
    OpenFile f;
    ReportRecorder reports;
    ASSERT_TRUE(f.Open("wide_spectra.rdf", b.File({data}))) << (reports.codes.empty() ? 0 : reports.codes[0]);
    ASSERT_EQ(f.File()->m_nScans, 3);
    const std::vector<double> g = f.Values("GAMMA", 1024), gf = f.Values("GAMMAF", 1024), gd = f.Values("GAMMAD", 512);
    for (int s = 0; s < 3; ++s) {
        const int fid = s + 1;
        for (int c : {0, 1, 511, 1023}) {
            EXPECT_EQ(g[static_cast<size_t>(s * 1024 + c)], fid * 10000 + c) << s << " " << c;
            EXPECT_EQ(gf[static_cast<size_t>(s * 1024 + c)], c + 0.5 * fid) << s << " " << c;
        }
        for (int c : {0, 1, 511}) EXPECT_EQ(gd[static_cast<size_t>(s * 512 + c)], c * 0.25 + fid) << s << " " << c;
    }
    EXPECT_EQ(f.Values("COUNT", 1), (std::vector<double>{42, 42, 42}));
}

// Ranges of more values than the 16-bit nValues holds: the values are
// counted from the width, every one of them is read, and the record's
// nValues stays at its largest value.
// An index row of a range from byte 100000 on: its start takes all six
// digits of its column, so the type is written left in its column, where the
// blanks behind it end it.
std::string WideRow(const char* name, const char* type, int start, int end) {
    char line[64];
    std::snprintf(line, sizeof line, "%-10s%-8s%6d%6d%8s", name, type, start, end, "1");
    return line;
}

struct WideCase {
    const char* label;
    const char* type;
    int width;   // bytes of the range
    int size;    // bytes of one value
    int values;  // values one scan gives
};
void PrintTo(const WideCase& c, std::ostream* os) { *os << c.label; }
class WideRange : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideRange, GivesEveryValueOfTheRange) {
    const WideCase& c = GetParam();
    // From byte 100001 on: an index row's start and end take 6 digits each.
    constexpr int kAt = 100001;
    RdfBuilder b;
    b.recordLength = kAt - 1 + c.width;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Raw(WideRow("W", c.type, kAt, kAt - 1 + c.width));
    // Value k of scan s is k + s (the low bits of it for CHAR and INT).
    std::string data;
    for (int s = 0; s < 2; ++s) {
        Record r(b.recordLength);
        r.Le<int32_t>(1, 1).Le<int32_t>(5, s + 1);
        for (int k = 0; k < c.values; ++k) {
            const int at = kAt + k * c.size;
            if (c.size == 1) r.Le<int8_t>(at, static_cast<int8_t>((k + s) % 100));
            if (c.size == 2) r.Le<int16_t>(at, static_cast<int16_t>((k + s) % 30000));
            if (c.size == 4 && std::string(c.type) == "FLOAT") r.Le<float>(at, static_cast<float>(k + s));
            if (c.size == 4 && std::string(c.type) != "FLOAT") r.Le<int32_t>(at, k + s);
            if (c.size == 8) r.Le<double>(at, k + s);
        }
        data += r.bytes;
    }
    OpenFile f;
    ReportRecorder reports;
    ASSERT_TRUE(f.Open(std::string("wide_") + c.label + ".rdf", b.File({data})))
        << (reports.codes.empty() ? 0 : reports.codes[0]) << " " << ZQ_GetErrorDetail();
    const TestField a = TestFieldByName(f.h, "W");
    EXPECT_EQ(FieldValuesPerScan(a), c.values);
    EXPECT_EQ(a.nValues, SHRT_MAX);
    EXPECT_EQ(GetGDBMaxHit(f.h), c.values);
    EXPECT_EQ(static_cast<long long>(a.nSizeFactor[0]) * a.nSizeFactor[1] * a.nSizeFactor[2], c.width);
    const std::vector<double> v = f.Values("W", c.values);
    ASSERT_EQ(v.size(), 2u * static_cast<std::size_t>(c.values));
    const int modulo = c.size == 1 ? 100 : c.size == 2 ? 30000 : INT_MAX;
    for (int s = 0; s < 2; ++s)
        for (int k : {0, 1, 32766, 32767, c.values - 1})
            EXPECT_EQ(v[static_cast<std::size_t>(s * c.values + k)], (k + s) % modulo)
                << "scan " << s << " value " << k;
}

INSTANTIATE_TEST_SUITE_P(Values, WideRange,
                         ::testing::Values(WideCase{"Char32768", "CHAR", 32768, 1, 32768},
                                           WideCase{"Char40000", "CHAR", 40000, 1, 40000},
                                           WideCase{"Int65536", "INT", 65536, 2, 32768},
                                           WideCase{"Long131072", "LONG", 131072, 4, 32768},
                                           WideCase{"Slong131075", "SLONG", 131075, 4, 32768},
                                           WideCase{"Float131072", "FLOAT", 131072, 4, 32768},
                                           WideCase{"Double262144", "DOUBLE", 262144, 8, 32768}),
                         [](const ::testing::TestParamInfo<WideCase>& i) { return std::string(i.param.label); });

// The bytes a scan of a field takes are three 16-bit factors: 6311213 is
// 173 x 191 x 191; a prime beyond 16 bits is no such product and is refused.
TEST(WideRanges, BytesAScanAreThreeSixteenBitFactorsOrRefused) {
    {
        // Seven rows over bytes 100001-999999 and one over 100001-111220:
        // 7 x 899999 + 11220 = 6311213 bytes a scan.
        RdfBuilder b;
        b.recordLength = 999999;
        b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
        for (int i = 0; i < 7; ++i) b.Raw(WideRow("W", "CHAR", 100001, 999999));
        b.Raw(WideRow("W", "CHAR", 100001, 111220));
        Record r(b.recordLength);
        r.Le<int32_t>(1, 1).Le<int32_t>(5, 1).Le<int8_t>(100001, 5).Le<int8_t>(111220, -5);
        OpenFile f;
        ASSERT_TRUE(f.Open("wide_three_factors.rdf", b.File({r.bytes}))) << ZQ_GetErrorDetail();
        const TestField a = TestFieldByName(f.h, "W");
        EXPECT_EQ(FieldValuesPerScan(a), 6311213);
        EXPECT_EQ(std::vector<short>(a.nSizeFactor, a.nSizeFactor + 3), (std::vector<short>{173, 191, 191}));
        std::vector<char> raw(6311213);
        TestField read = a;
        ASSERT_TRUE(RField(f.h, &read, 0, 1, static_cast<int>(raw.size()), raw.data()));
        EXPECT_EQ(raw.front(), 5);
        EXPECT_EQ(raw.back(), -5);
    }
    {
        RdfBuilder b;
        b.recordLength = 8 + 32771;
        b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("W", "CHAR", 9, 8 + 32771, "1");
        ReportRecorder reports;
        OpenFile f;
        EXPECT_FALSE(f.Open("wide_prime.rdf", b.File({Record(b.recordLength).bytes})));
        EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_BAD_INDEX_ROW});
        EXPECT_STREQ(ZQ_GetErrorDetail(), "field W: its bytes a scan are not three 16-bit factors");
    }
}

TEST(WideRanges, ATextWiderThanAnyWorkingBufferIsReadInPlace) {
    // An ASCII fiducial and value of 3000 bytes: digits at the end, blanks before.
    RdfBuilder b;
    b.recordLength = 6000;
    b.Add("FIDUCIAL", "ASCII", 1, 3000);
    b.Add("VALUE", "ASCII", 3001, 6000);
    std::string data;
    for (int fid : {7, 8, 10}) {
        std::string r(6000, ' ');
        const std::string t = std::to_string(fid), v = std::to_string(fid * 3) + ".5";
        r.replace(3000 - t.size(), t.size(), t);
        r.replace(6000 - v.size(), v.size(), v);
        data += r;
    }
    OpenFile f;
    ASSERT_TRUE(f.Open("wide_text.rdf", b.File({data})));
    ASSERT_EQ(f.File()->m_nScans, 4);
    const std::vector<double> v = f.Values("VALUE", 1);
    EXPECT_EQ(v[0], 21.5);
    EXPECT_EQ(v[1], 24.5);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], 30.5);
}

}  // namespace

// ---- What a scan of a skipped fiducial reads as ----

namespace {

// Every value of a gap scan is NaN through RFieldEx, for every kind of field;
// RField, RScan and RScanA give the storage type's no-data value in each of
// its stored values. The recorded scans give their values, raw fields scaled
// and converted by their class.
TEST(GapScans, ReadAsNoValueThroughEveryReadOperation) {
    using rdftest::GapField;
    const std::string path = rdftest::WriteTempFile("gaps_every_kind.rdf", rdftest::GapSurveyFile());
    void* h = nullptr;
    ASSERT_EQ(OpenGDB(&h, path.c_str(), 0), 1) << ZQ_GetErrorDetail();
    std::vector<unsigned char> gapScan;  // RScan's bytes of a gap scan, field after field
    for (const GapField& g : rdftest::GapFields()) {
        SCOPED_TRACE(g.name);
        TestField f = TestFieldByName(h, g.name);
        ASSERT_EQ(FieldValuesPerScan(f), g.values);
        ASSERT_EQ(StorageTypeSize(f.nDataType), g.width);
        std::vector<double> v(static_cast<std::size_t>(g.values * rdftest::kGapScans), 0.0);
        ASSERT_TRUE(RFieldEx(h, &f, 0, rdftest::kGapScans, static_cast<int>(v.size()), v.data()));
        for (int s = 0; s < rdftest::kGapScans; ++s)
            for (int k = 0; k < g.values; ++k) {
                const double d = v[static_cast<std::size_t>(s * g.values + k)];
                if (rdftest::IsGapScan(s))
                    EXPECT_TRUE(std::isnan(d)) << "scan " << s << " value " << k << ": " << d;
                else
                    EXPECT_EQ(d, g.first[k]) << "scan " << s << " value " << k;
            }
        const int stride = g.values * g.width;
        std::vector<unsigned char> raw(static_cast<std::size_t>(stride * rdftest::kGapScans));
        ASSERT_TRUE(RField(h, &f, 0, rdftest::kGapScans, static_cast<int>(raw.size()), raw.data()));
        for (int s = 2; s <= 3; ++s)
            for (int k = 0; k < g.values; ++k)
                EXPECT_TRUE(rdftest::IsNoData(g, &raw[static_cast<std::size_t>(s * stride + k * g.width)]))
                    << "scan " << s << " value " << k;
        gapScan.insert(gapScan.end(), raw.begin() + 2 * stride, raw.begin() + 3 * stride);
    }
    const int length = GetScanLength(h);
    ASSERT_EQ(static_cast<std::size_t>(length), gapScan.size());
    std::vector<unsigned char> scan(static_cast<std::size_t>(length));
    ASSERT_EQ(RScan(h, 3, scan.data()), 1);
    EXPECT_EQ(scan, gapScan);
    ASSERT_EQ(SetScanBuffer(h, 2), 2);
    std::vector<unsigned char> two(2 * scan.size());
    ASSERT_EQ(RScanA(h, 2, two.data()), 2);
    EXPECT_EQ(std::vector<unsigned char>(two.begin(), two.begin() + length), gapScan);
    EXPECT_EQ(std::vector<unsigned char>(two.begin() + length, two.end()), gapScan);
    CloseGDB(&h);
}

}  // namespace
