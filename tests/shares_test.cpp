// The open on several threads against the open on one: for every file of a
// table (lines and gaps falling inside shares and on their boundaries,
// repeated line numbers, faults in one share or in several, records beyond
// the columns, layouts without a LINE or FIDUCIAL row, a partial record) the
// result, the report and its detail, the flight, every line record, every
// column byte, the gap flags and the progress calls of an open are the same
// for every thread count. Then: faults of the workers' reads and of the allocations,
// and two files opened from two threads at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "api/rdfext.h"
#include "host/merovan.h"
#include "host/quelm.h"
#include "host/zqbase.h"
#include "support/rdf_builder.h"

using rdftest::RdfBuilder;
using rdftest::Record;

namespace {

// Records of 40 bytes. U (a uint32 copied as it stands) is right before the
// raw CHAR channels of S, so one pass joins their copies; ASCII, BCD and a
// scaled INT take the general and the table reads.
constexpr int kLen = 40;

RdfBuilder Layout(bool bLine = true, bool bFid = true) {
    RdfBuilder b;
    b.recordLength = kLen;
    if (bLine) b.Add("LINE", "SLONG", 1, 4);
    if (bFid) b.Add("FIDUCIAL", "SLONG", 5, 8);
    b.Add("H", "INT", 9, 10, "0.1");
    b.Add("F", "FLOAT", 11, 14);
    b.Add("U", "LONG", 15, 18);
    b.Add("S", "CHAR", 19, 22);
    b.Add("A", "ASCII", 23, 28);
    b.Add("T", "BCD", 29, 32);
    b.Add("D", "DOUBLE", 33, 40);
    return b;
}

struct Rec {
    int line;
    int fid;
};

std::string Bytes(const Rec& r, int i) {
    Record rec(kLen);
    rec.Le<int32_t>(1, r.line).Le<int32_t>(5, r.fid);
    rec.Le<int16_t>(9, static_cast<int16_t>(i % 30000 - 15000));
    rec.Le<float>(11, static_cast<float>(i) / 8);
    rec.Le<uint32_t>(15, 4000000000u - static_cast<uint32_t>(i));
    rec.Le<int32_t>(19, i * 7919);
    char text[8];
    std::snprintf(text, sizeof text, "%6.1f", (i % 3600) / 10.0);
    rec.Text(23, text);
    const unsigned u = static_cast<unsigned>(i);
    rec.Bcd(29, 4, (u % 24) * 1000000ull + (u % 60) * 10000ull + u % 6000);
    rec.Le<double>(33, i * -0.25);
    return rec.bytes;
}

struct FileCase {
    const char* label;
    std::vector<Rec> recs;
    bool bLine = true, bFid = true;
    std::string tail;  // bytes behind the records (a partial record)
};

FileCase Case(const char* label, std::vector<Rec> recs, bool bLine = true, bool bFid = true, std::string tail = "") {
    FileCase f;
    f.label = label;
    f.recs = std::move(recs);
    f.bLine = bLine;
    f.bFid = bFid;
    f.tail = std::move(tail);
    return f;
}

std::vector<Rec> Rising(int nRecords, int nFirstFid, const std::function<int(int)>& lineOf) {
    std::vector<Rec> v;
    for (int i = 0; i < nRecords; ++i) v.push_back({lineOf(i), nFirstFid + i});
    return v;
}

// 4 shares of 5000 records (at 4 threads) meet at records 5000, 10000, 15000.
constexpr int kN = 20000;

std::vector<FileCase> Cases() {
    std::vector<FileCase> c;
    c.push_back(Case("OneLine", Rising(kN, 100, [](int) { return 7; })));
    c.push_back(Case("LinesAcrossShares", Rising(kN, 1, [](int i) { return 1000 + i / 1300; })));
    c.push_back(Case("LinesChangeAtShareStarts", Rising(kN, 1, [](int i) { return 10 + i / 5000; })));
    c.push_back(Case("OneRecordLines", Rising(kN, 1, [](int i) { return i; })));
    // Two-record lines, one split at every share start: each share's lines
    // move down the line list behind the merged one.
    c.push_back(Case("TwoRecordLinesSplitAtShareStarts", Rising(kN, 1, [](int i) { return (i + 1) / 2; })));
    c.push_back(Case("RepeatedNumbersAndZero", Rising(kN, 0, [](int i) { return (i / 700) % 5; })));
    c.push_back(Case("FallingNumbers", Rising(kN, 5, [](int i) { return 900 - i / 999; })));
    {
        // Gaps inside shares, and one on each side of a share boundary.
        std::vector<Rec> v = Rising(kN, 1, [](int i) { return 1 + i / 4000; });
        for (int i = 0; i < kN; ++i)
            v[static_cast<size_t>(i)].fid += (i >= 2500) * 3 + (i >= 5000) * 1000 + (i >= 9999) * 2 + (i >= 17000);
        c.push_back(Case("Gaps", v));
    }
    for (int at : {2500, 5000, 15001}) {
        std::vector<Rec> v = Rising(kN, 1, [](int i) { return 1 + i / 3000; });
        v[static_cast<size_t>(at)].fid = v[static_cast<size_t>(at) - 1].fid;  // a repeat
        c.push_back(Case(at == 2500   ? "RepeatInAShare"
                         : at == 5000 ? "RepeatAtAShareStart"
                                      : "RepeatInALaterShare",
                         v));
    }
    {
        // A share whose fiducials fall back into those of the share before.
        std::vector<Rec> v = Rising(kN, 1, [](int i) { return 1 + i / 3000; });
        for (int i = 10000; i < kN; ++i) v[static_cast<size_t>(i)].fid -= 2000;
        c.push_back(Case("FallsIntoTheShareBefore", v));
        // A share that starts below the first record's fiducial: its first
        // scans would lie before the columns.
        v = Rising(kN, 1000, [](int i) { return 1 + i / 3000; });
        for (int i = 10000; i < kN; ++i) v[static_cast<size_t>(i)].fid -= 10500;
        c.push_back(Case("FallsBelowTheFirst", v));
    }
    {
        // A step back in share 3 and one in share 1: the earlier is told.
        std::vector<Rec> v = Rising(kN, 1, [](int) { return 3; });
        v[16000].fid = 10;
        v[6000].fid = 20;
        c.push_back(Case("TwoStepsBack", v));
    }
    {
        // A fiducial beyond the last record's (the columns end before it):
        // the step back behind it is told, in its share or at the next
        // share's first record; beyond the columns the records are only
        // checked, across shares too.
        std::vector<Rec> v = Rising(kN, 1, [](int) { return 3; });
        v[7000].fid = 50000;
        c.push_back(Case("BeyondTheColumns", v));
        v = Rising(kN, 1, [](int) { return 3; });
        v[4999].fid = 50000;
        c.push_back(Case("BeyondAtAShareEnd", v));
        v = Rising(kN, 1, [](int) { return 3; });
        for (int i = 7000; i < 12000; ++i) v[static_cast<size_t>(i)].fid = 50000 + (i - 7000);
        c.push_back(Case("BeyondOverAShareBoundary", v));
    }
    c.push_back(Case("NoLineRow", Rising(kN, 1, [](int) { return 0; }), false, true));
    c.push_back(Case("NoFiducialRow", Rising(kN, 1, [](int i) { return i / 2222; }), true, false));
    c.push_back(Case("PartialRecord", Rising(kN + 3, 1, [](int i) { return i / 6000; }), true, true, "xyz"));
    return c;
}

std::string FileOf(const FileCase& f) {
    std::string data;
    for (size_t i = 0; i < f.recs.size(); ++i) data += Bytes(f.recs[i], static_cast<int>(i));
    return Layout(f.bLine, f.bFid).File({data + f.tail});
}

// Everything an open leaves that a host can see, as bytes.
struct Snapshot {
    int nOpened = 0;
    std::vector<int> codes;
    std::string detail;
    std::vector<int> progress;  // positions, in order
    std::string flight, lines, columns, gaps;
    int nScans = 0, nLineCapacity = 0, nCurScan = 0;
    int nStaleEntries = 0;  // entries of the line list behind its lines that are not null
};

struct ProgressRecorder {
    std::vector<int> positions;
    ProgressRecorder() {
        ZQProgressSink sink{nullptr, &OnSet, nullptr, this};
        ZQ_SetProgressSink(&sink);
    }
    ~ProgressRecorder() { ZQ_SetProgressSink(nullptr); }
    static void OnSet(void* p, void*, void*, int nPos, int) {
        static_cast<ProgressRecorder*>(p)->positions.push_back(nPos);
    }
};

struct CodeRecorder {
    std::vector<int> codes;
    CodeRecorder() {
        ZQReportSink sink{&OnCode, nullptr, this};
        ZQ_SetReportSink(&sink);
    }
    ~CodeRecorder() { ZQ_SetReportSink(nullptr); }
    static void OnCode(void* p, int nCode) { static_cast<CodeRecorder*>(p)->codes.push_back(nCode); }
};

template <class T>
std::string Raw(const T& v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Opens with nThreads workers: through the process setting, or, with
// bPerOpen, through the open's own options while the setting says one.
Snapshot OpenWith(const std::string& path, int nThreads, bool bPerOpen = false) {
    Snapshot s;
    GDB_SetThreads(bPerOpen ? 1 : nThreads);
    void* h = nullptr;
    {
        CodeRecorder codes;
        ProgressRecorder progress;
        GDB_OpenOptions options{static_cast<int>(sizeof(GDB_OpenOptions)), 0, 0, nThreads};
        s.nOpened = bPerOpen ? GDB_OpenWithOptions(&h, path.c_str(), &options) : OpenGDB(&h, path.c_str(), 0);
        s.codes = codes.codes;
        s.progress = progress.positions;
        if (!s.codes.empty()) s.detail = ZQ_GetErrorDetail();
    }
    GDB_SetThreads(0);
    if (!s.nOpened) return s;
    const CDataFile* d = static_cast<CDataFile*>(GetCurrentZQF(h));
    s.nScans = d->m_nScans;
    s.nLineCapacity = d->m_nLineCapacity;
    s.nCurScan = d->m_nCurScan;
    for (int i = 0; i < d->m_nFlights; ++i) s.flight += Raw(*d->m_ppFlightIndex[i]);
    for (int i = 0; i < d->m_nLines; ++i) s.lines += Raw(*d->m_ppLineIndex[i]);
    for (int i = d->m_nLines; i < d->m_nLineCapacity; ++i) s.nStaleEntries += d->m_ppLineIndex[i] != nullptr;
    for (int k = 0; k < d->m_nFields; ++k) {
        const short* f = d->m_pFieldAttr[k].nSizeFactor;
        const size_t n = static_cast<size_t>(f[0] * f[1] * f[2]) * static_cast<size_t>(d->m_nScans);
        s.columns.append(d->m_pColumns->GetColumnPointer(k), n);
    }
    std::vector<unsigned char> flags(static_cast<size_t>(d->m_nScans));
    EXPECT_EQ(GDB_GetRecordedScans(h, 0, d->m_nScans, flags.data()), d->m_nScans);
    s.gaps.assign(flags.begin(), flags.end());
    EXPECT_TRUE(CloseGDB(&h));
    return s;
}

void ExpectSame(const Snapshot& one, const Snapshot& many) {
    EXPECT_EQ(many.nOpened, one.nOpened);
    EXPECT_EQ(many.codes, one.codes);
    EXPECT_EQ(many.detail, one.detail);
    // The display follows every share as it goes: on a refused file it shows
    // how far the shares had come when the fault was found, which depends on
    // how the threads ran (a share may stop short at its neighbour's first
    // record, or run on past the fault), still one step at a time.
    if (one.nOpened) {
        EXPECT_EQ(many.progress, one.progress);
    } else {
        EXPECT_LE(many.progress.size(), 101u);
        for (size_t i = 0; i < many.progress.size(); ++i) EXPECT_EQ(many.progress[i], static_cast<int>(i) + 1);
    }
    EXPECT_EQ(many.nScans, one.nScans);
    EXPECT_EQ(many.nLineCapacity, one.nLineCapacity);
    EXPECT_EQ(many.nStaleEntries, 0);
    EXPECT_EQ(one.nStaleEntries, 0);
    EXPECT_EQ(many.nCurScan, one.nCurScan);
    EXPECT_TRUE(many.flight == one.flight) << "flight records differ";
    EXPECT_EQ(many.lines.size(), one.lines.size());
    EXPECT_TRUE(many.lines == one.lines) << "line records differ";
    EXPECT_TRUE(many.columns == one.columns) << "columns differ";
    EXPECT_TRUE(many.gaps == one.gaps) << "gap flags differ";
}

class Shares : public ::testing::TestWithParam<FileCase> {};

TEST_P(Shares, EveryThreadCountGivesWhatOneThreadGives) {
    const FileCase& c = GetParam();
    const std::string path = rdftest::WriteTempFile(std::string("shares_") + c.label + ".rdf", FileOf(c));
    const Snapshot one = OpenWith(path, 1);
    for (int nThreads : {2, 3, 4, 7}) {
        SCOPED_TRACE(std::to_string(nThreads) + " threads");
        ExpectSame(one, OpenWith(path, nThreads));
    }
    SCOPED_TRACE("4 threads of the open's options");
    ExpectSame(one, OpenWith(path, 4, true));
}

INSTANTIATE_TEST_SUITE_P(Open, Shares, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.label); });

// The cases that must be refused are: the first fault in record order is
// told, with the record it was found at.
TEST(Shares, FaultsNameTheirRecord) {
    struct Want {
        const char* label;
        const char* detail;
    } wants[] = {
        {"RepeatInAShare", "record 2501: fiducial 2500 after 2500"},
        {"RepeatAtAShareStart", "record 5001: fiducial 5000 after 5000"},
        {"TwoStepsBack", "record 6001: fiducial 20 after 6000"},
        {"BeyondTheColumns", "record 7002: fiducial 7002 after 50000"},
        {"BeyondAtAShareEnd", "record 5001: fiducial 5001 after 50000"},
        {"BeyondOverAShareBoundary", "record 12001: fiducial 12001 after 54999"},
        {"FallsBelowTheFirst", "record 10001: fiducial 500 after 10999"},
    };
    for (const FileCase& c : Cases())
        for (const Want& w : wants)
            if (std::string(c.label) == w.label) {
                const std::string path = rdftest::WriteTempFile(std::string("faults_") + c.label + ".rdf", FileOf(c));
                const Snapshot s = OpenWith(path, 4);
                EXPECT_EQ(s.nOpened, 0) << c.label;
                EXPECT_EQ(s.codes, std::vector<int>{ZQERR_BAD_FIDUCIAL}) << c.label;
                EXPECT_EQ(s.detail, w.detail) << c.label;
            }
}

// The workers' reads and the allocations of the pass under faults: a failed
// read ends the data there (the open keeps the records before it, the rest
// are gaps), a short read is completed, a failed allocation refuses the file
// with 1000004; nothing leaks (the sanitizer build) and the next open is
// whole.
TEST(Shares, FaultsOfReadsAndAllocations) {
    const FileCase c = Case("Faults", Rising(kN, 1, [](int i) { return i / 3000; }));
    const std::string path = rdftest::WriteTempFile("shares_faults.rdf", FileOf(c));
    const Snapshot whole = OpenWith(path, 1);
    ASSERT_EQ(whole.nOpened, 1);
    for (ZQFaultKind kind : {ZQ_FAULT_READ, ZQ_FAULT_SHORT_READ, ZQ_FAULT_ALLOC}) {
        for (long long n = 1;; ++n) {
            SCOPED_TRACE("fault kind " + std::to_string(kind) + " at call " + std::to_string(n));
            ASSERT_LT(n, 400);
            ZQ_SetFault(kind, n);
            const Snapshot s = OpenWith(path, 4);
            const bool bHit = ZQ_FaultCount(kind) >= n;
            ZQ_ClearFaults();
            if (!bHit) {
                ExpectSame(whole, s);
                break;
            }
            if (kind == ZQ_FAULT_ALLOC) {
                // Refused for want of memory, or opened as without the fault
                // (the line list for a line a record that cannot be had: the
                // shares keep their lines in chunks of their own).
                if (!s.nOpened)
                    EXPECT_EQ(s.codes, std::vector<int>{ZQERR_NO_MEMORY});
                else
                    ExpectSame(whole, s);
                continue;
            }
            if (kind == ZQ_FAULT_SHORT_READ && s.nOpened) {
                ExpectSame(whole, s);
                continue;
            }
            if (!s.nOpened) continue;  // a read of the header or of the measured fiducials
            // The records kept are a prefix; every scan behind them is a gap.
            const size_t nKept = s.gaps.find('\0') == std::string::npos ? s.gaps.size() : s.gaps.find('\0');
            EXPECT_EQ(s.gaps.find('\1', nKept), std::string::npos);
            EXPECT_TRUE(s.columns.size() == whole.columns.size());
            EXPECT_EQ(s.nScans, whole.nScans);
        }
    }
    EXPECT_EQ(OpenWith(path, 4).nOpened, 1);
}

// Two files opened from two threads at once, each on several threads.
TEST(Shares, TwoFilesOpenFromTwoThreads) {
    const FileCase a = Case("A", Rising(kN, 1, [](int i) { return i / 5000; }));
    const FileCase b = Case("B", Rising(kN, 9, [](int i) { return 50 + i / 777; }));
    const std::string pathA = rdftest::WriteTempFile("shares_two_a.rdf", FileOf(a));
    const std::string pathB = rdftest::WriteTempFile("shares_two_b.rdf", FileOf(b));
    const Snapshot oneA = OpenWith(pathA, 1), oneB = OpenWith(pathB, 1);
    GDB_SetThreads(4);
    for (int round = 0; round < 3; ++round) {
        void* hA = nullptr;
        void* hB = nullptr;
        int nA = 0, nB = 0;
        std::thread ta([&] { nA = OpenGDB(&hA, pathA.c_str(), 0); });
        std::thread tb([&] { nB = OpenGDB(&hB, pathB.c_str(), 0); });
        ta.join();
        tb.join();
        ASSERT_EQ(nA, 1);
        ASSERT_EQ(nB, 1);
        const CDataFile* dA = static_cast<CDataFile*>(GetCurrentZQF(hA));
        const CDataFile* dB = static_cast<CDataFile*>(GetCurrentZQF(hB));
        EXPECT_EQ(dA->m_nLines * static_cast<long long>(sizeof(_LineIndex)), static_cast<long long>(oneA.lines.size()));
        EXPECT_EQ(dB->m_nLines * static_cast<long long>(sizeof(_LineIndex)), static_cast<long long>(oneB.lines.size()));
        std::thread ca([&] { EXPECT_TRUE(CloseGDB(&hA)); });
        std::thread cb([&] { EXPECT_TRUE(CloseGDB(&hB)); });
        ca.join();
        cb.join();
    }
    GDB_SetThreads(0);
}

}  // namespace
