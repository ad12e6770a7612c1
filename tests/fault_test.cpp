// Opening on a failing machine: for every fault kind of the base services
// (allocation, read, seek, open, short read), the 1st, 2nd, ... call of that
// kind fails until the open no longer makes that many calls. Each time the
// open either succeeds with what the file and the fault allow, or is refused
// with the one report of the failing step (none for a failed seek of a header
// read or an empty first read), leaving nothing registered (the sanitizer
// build checks that nothing leaks). The next open without a fault succeeds.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "host/zqbase.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"
#include "support/survey_files.h"

using rdftest::ReportRecorder;
using rdftest::WriteTempFile;
using rdftest::survey::SurveyFile;

namespace {

struct KindInfo {
    ZQFaultKind kind;
    const char* name;
};
const KindInfo kKinds[] = {{ZQ_FAULT_ALLOC, "Alloc"},
                           {ZQ_FAULT_READ, "Read"},
                           {ZQ_FAULT_SEEK, "Seek"},
                           {ZQ_FAULT_OPEN, "Open"},
                           {ZQ_FAULT_SHORT_READ, "ShortRead"}};

// The header analysis asks for 10240 bytes; a short read brings half.
constexpr int kHalfHeaderRead = 10240 / 2;

// The files of the suite, and one whose header is longer than a halved
// first read brings.
SurveyFile LongHeader() {
    rdftest::RdfBuilder b;
    b.lineLength = 1200;
    b.recordLength = 6;
    b.Add("LINE", "SLONG", 1, 4);
    b.Add("HEIGHT", "INT", 5, 6);
    SurveyFile f;
    f.label = "LongHeader";
    f.valueField = "HEIGHT";
    std::vector<std::string> records;
    for (int i = 0; i < 3; ++i) {
        rdftest::Record r(6);
        r.Le<int32_t>(1, 4).Le<int16_t>(5, static_cast<int16_t>(i + 1));
        records.push_back(r.bytes);
        f.lineNos.push_back(4);
        f.fids.push_back(1 + i);
        f.values.push_back(i + 1);
    }
    return rdftest::survey::Finish(f, b, records);
}

std::vector<SurveyFile> Files() {
    std::vector<SurveyFile> files = rdftest::survey::AllFiles();
    files.push_back(LongHeader());
    return files;
}

// What the open gives when call n of a kind fails. Calls in the order the
// open makes them: seeks 1 and 2 rewind for the two header reads; a file with
// a FIDUCIAL row and records then seeks to and reads the fiducials of its
// first and last record (seeks and reads 3 and 4: without them the scans
// cannot be sized, 1000000); the next seek goes to the first record; read 1
// is the header analysis, read 2 the re-read of the header,
// the reads after the measurement fill the records, and one that fails
// before the records the size promised refuses the file (1000000); the file is opened
// once. Every allocation either fails the open with 1000004 or has a
// fallback (the renumbering's working block), after which the open succeeds.
struct Outcome {
    bool bOpens;
    int nCode;            // the one report of a refusal, 0 for none
    bool bAnyAllocation;  // an allocation fault: refused with 1000004 or opens whole
    int nKept;            // records placed when it opens
};

long long FirstDataRead(const SurveyFile& f) {
    const bool bMeasured = f.bytes.find("FIDUCIAL") != std::string::npos && f.Records() > 0;
    return bMeasured ? 5 : 3;
}

Outcome Expected(ZQFaultKind kind, long long n, const SurveyFile& f) {
    const int all = f.Records();
    switch (kind) {
        case ZQ_FAULT_OPEN: return {false, ZQERR_OPEN_FILE, false, 0};
        case ZQ_FAULT_SEEK: return n <= 2 ? Outcome{false, 0, false, 0} : Outcome{false, ZQERR_SEEK_DATA, false, 0};
        case ZQ_FAULT_READ:
            if (n == 1) return {false, 0, false, 0};
            if (n == 2) return {false, ZQERR_BAD_HEADER, false, 0};
            if (n < FirstDataRead(f)) return {false, ZQERR_SEEK_DATA, false, 0};
            // A failed read of records the file's size promised refuses the
            // file: the small files come whole with the first data read, so
            // only that one loses records.
            if (n == FirstDataRead(f) && all > 0) return {false, ZQERR_SEEK_DATA, false, 0};
            return {true, 0, false, all};
        case ZQ_FAULT_SHORT_READ:
            // A halved header read still holds a header of up to 5120 bytes;
            // a halved re-read never holds the end line; a halved data read
            // is continued by the next one.
            if (n == 1 && f.headLength > kHalfHeaderRead) return {false, ZQERR_BAD_HEADER, false, 0};
            if (n == 2) return {false, ZQERR_BAD_HEADER, false, 0};
            return {true, 0, false, all};
        case ZQ_FAULT_ALLOC: return {false, ZQERR_NO_MEMORY, true, all};
    }
    return {};
}

class OpenUnderFaults : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    void TearDown() override { ZQ_ClearFaults(); }
};

TEST_P(OpenUnderFaults, EachFailingCallGivesACleanResult) {
    const SurveyFile f = Files()[static_cast<size_t>(std::get<0>(GetParam()))];
    const KindInfo kind = kKinds[std::get<1>(GetParam())];
    const std::string path = WriteTempFile(std::string("fault_") + f.label + "_" + kind.name + ".rdf", f.bytes);

    long long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 5000) << "the open never gets past its faults";
        SCOPED_TRACE(std::string(kind.name) + " fault at call " + std::to_string(n));
        void* h = nullptr;
        int nOpened = 0;
        bool bHit = false;
        ReportRecorder reports;
        {
            ZQ_SetFault(kind.kind, n);
            nOpened = OpenGDB(&h, path.c_str(), 0);
            bHit = ZQ_FaultCount(kind.kind) >= n;
            ZQ_ClearFaults();
        }
        if (!bHit) {
            // Fewer calls than n: the open ran without a fault.
            ASSERT_EQ(nOpened, 1);
            EXPECT_EQ(reports.Count(), 0u);
            rdftest::survey::ExpectDatabase(h, f, f.Records());
            EXPECT_TRUE(CloseGDB(&h));
            break;
        }
        const Outcome want = Expected(kind.kind, n, f);
        if (nOpened) {
            EXPECT_TRUE(want.bOpens || want.bAnyAllocation) << "opened although the failing step must refuse";
            EXPECT_EQ(reports.Count(), 0u);
            EXPECT_EQ(GetGDBHandle(path.c_str()), h);
            rdftest::survey::ExpectDatabase(h, f, want.nKept);
            EXPECT_TRUE(CloseGDB(&h));
        } else {
            EXPECT_FALSE(want.bOpens) << "refused although the fault leaves the open possible";
            EXPECT_EQ(h, nullptr);
            if (want.nCode == 0) {
                EXPECT_EQ(reports.Count(), 0u);
            } else {
                ASSERT_EQ(reports.Count(), 1u);
                ASSERT_EQ(reports.codes.size(), 1u);
                EXPECT_EQ(reports.codes[0], want.nCode);
            }
        }
        EXPECT_FALSE(HaveOpenedZQF(path.c_str()));
        EXPECT_EQ(GetGDBHandle(path.c_str()), nullptr);

        void* hAgain = nullptr;
        ASSERT_EQ(OpenGDB(&hAgain, path.c_str(), 0), 1) << "the open after the fault";
        EXPECT_TRUE(CloseGDB(&hAgain));
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(n, 1) << "no call of this kind was made at all";
}

INSTANTIATE_TEST_SUITE_P(Fault, OpenUnderFaults,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(Files().size())),
                                            ::testing::Range(0, static_cast<int>(std::size(kKinds)))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
                             return Files()[static_cast<size_t>(std::get<0>(i.param))].label + "_" +
                                    kKinds[std::get<1>(i.param)].name;
                         });

// A fault while the database is open reaches only the operation that meets
// it: the open database stays as it was and closes cleanly.
TEST(Fault, AllocationFailureInAnOperationLeavesTheDatabaseWhole) {
    const SurveyFile f = rdftest::survey::WithLineHead();
    const std::string path = WriteTempFile("fault_operation.rdf", f.bytes);
    void* h = nullptr;
    ASSERT_EQ(OpenGDB(&h, path.c_str(), 0), 1);
    {
        ReportRecorder reports;
        ZQ_SetFault(ZQ_FAULT_ALLOC, 1);
        EXPECT_EQ(SetScanBuffer(h, 4), 0);
        ZQ_ClearFaults();
        ASSERT_EQ(reports.codes.size(), 1u);
        EXPECT_EQ(reports.codes[0], ZQERR_NO_MEMORY);
    }
    rdftest::survey::ExpectDatabase(h, f, f.Records());
    EXPECT_EQ(SetScanBuffer(h, 4), 4);
    EXPECT_TRUE(CloseGDB(&h));
}

}  // namespace
