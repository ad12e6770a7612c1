// Memory of an open for any layout: the columns, plus at most 64 MB for the
// pass's slot and read blocks and the rest, however wide the scans or long
// the records. Measured as the growth of the process's peak resident set,
// which /proc/self/clear_refs resets; skipped where that is not offered and
// under the sanitizers, whose allocator keeps freed blocks resident.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "api/rdfdrv.h"
#include "host/merovan.h"
#include "host/zqbase.h"
#include "support/rdf_builder.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RDF_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RDF_TEST_SANITIZED 1
#endif
#endif

namespace {

// A kilobyte figure of /proc/self/status ("VmHWM:", "VmRSS:"), -1 if absent.
[[maybe_unused]] long long StatusKB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
    return -1;
}

[[maybe_unused]] bool ResetPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

struct MemoryCase {
    const char* label;
    int rows;          // CHAR rows over the whole record, one field each
    int recordLength;  // bytes of a record
    int records;
};
void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.label; }
class OpenMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(OpenMemory, PeakIsAtMostTheColumnsPlus64MB) {
#ifdef RDF_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator keeps freed memory resident";
#else
    const MemoryCase& c = GetParam();
    rdftest::RdfBuilder b;
    b.lineLength = 40;  // 250 rows fit the 10240 header bytes
    b.recordLength = c.recordLength;
    b.Add("FIDUCIAL", "SLONG", 1, 4);
    const int width = c.recordLength < 2048 ? c.recordLength : 2048;
    for (int i = 0; i < c.rows; ++i) b.Add("C" + std::to_string(i), "CHAR", 1, width);
    std::string data(static_cast<size_t>(c.records) * static_cast<size_t>(c.recordLength), '\x11');
    for (int r = 0; r < c.records; ++r) {
        const int fid = r + 1;
        std::memcpy(&data[static_cast<size_t>(r) * static_cast<size_t>(c.recordLength)], &fid, 4);
    }
    const std::string path = rdftest::WriteTempFile(std::string("memory_") + c.label + ".rdf", b.File({data}));
    if (!ResetPeak()) GTEST_SKIP() << "the peak resident set cannot be reset here";
    const long long before = StatusKB("VmRSS:");
    void* h = nullptr;
    ASSERT_EQ(OpenGDB(&h, path.c_str(), 0), 1);
    const long long peak = StatusKB("VmHWM:");
    const CDataFile* p = static_cast<CDataFile*>(GetCurrentZQF(h));
    long long columns = 0;
    for (int k = 0; k < p->m_nFields; ++k) {
        const short* s = p->m_pFieldAttr[k].nSizeFactor;
        columns += static_cast<long long>(s[0]) * s[1] * s[2] * p->m_nScans;
    }
    EXPECT_EQ(p->m_nScans, c.records);
    CloseGDB(&h);
    ASSERT_GT(before, 0);
    EXPECT_LE((peak - before) * 1024, columns + (64LL << 20))
        << "peak grew by " << (peak - before) / 1024 << " MB for " << (columns >> 20) << " MB of columns";
#endif
}

INSTANTIATE_TEST_SUITE_P(Organise, OpenMemory,
                         ::testing::Values(
                             // Scans of 500 KB: 250 overlapping rows of 2048 bytes
                             // (in records of 10 KB, within the columns a file's
                             // size allows).
                             MemoryCase{"ScansOf500KB", 250, 10240, 200}, MemoryCase{"ScansOf200KB", 100, 10240, 600},
                             // Records of 4 MB with a small scan.
                             MemoryCase{"RecordsOf4MB", 1, 4 << 20, 24}),
                         [](const ::testing::TestParamInfo<MemoryCase>& i) { return std::string(i.param.label); });

// A file whose rows lay its bytes over one another many times, and one
// whose columns pass the memory the process can be given, are refused with
// 1000004 and a detail naming the sizes, before their columns are taken.
TEST(OpenMemoryBounds, ColumnsBeyondTheFileOrTheMachineAreRefused) {
    struct Case {
        const char* label;
        int rows;             // CHAR rows of one name over bytes 5 to 1000
        int records;          // of 1000 bytes
        long long addressKB;  // address-space limit of the opening process; 0 none
        const char* detail;
    } cases[] = {
        {"120 merged rows", 120, 1000, 0, "more than 64 times the file's"},
        {"60 merged rows", 60, 1000, 0, nullptr},
        // 299 MB of columns for a 5 MB file, in a process of 256 MB.
        {"columns beyond the machine", 60, 5000, 256 << 10, "bytes, more than the 268435456 bytes of usable memory"},
    };
    for (const Case& c : cases) {
#ifdef RDF_TEST_SANITIZED
        if (c.addressKB) continue;  // the sanitizers reserve more address space than any such limit
#endif
        rdftest::RdfBuilder b;
        b.lineLength = 40;
        b.recordLength = 1000;
        b.Add("FIDUCIAL", "SLONG", 1, 4);
        for (int i = 0; i < c.rows; ++i) b.Add("M", "CHAR", 5, 1000);
        std::string data(static_cast<size_t>(c.records) * 1000, '\x11');
        for (int r = 0; r < c.records; ++r) {
            const int fid = 1 + r;
            std::memcpy(&data[static_cast<size_t>(r) * 1000], &fid, 4);
        }
        const std::string path = rdftest::WriteTempFile("bounds.rdf", b.File({data}));
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            if (c.addressKB) {
                rlimit lim{static_cast<rlim_t>(c.addressKB) << 10, static_cast<rlim_t>(c.addressKB) << 10};
                setrlimit(RLIMIT_AS, &lim);
            }
            void* h = nullptr;
            const int ok = OpenGDB(&h, path.c_str(), 0);
            const std::string said = ok ? "opened" : std::string(ZQ_GetErrorDetail() ? ZQ_GetErrorDetail() : "");
            if (write(pipeFds[1], said.data(), said.size()) < 0) _exit(2);
            _exit(0);
        }
        close(pipeFds[1]);
        std::string said;
        char buf[512];
        ssize_t n;
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
        close(pipeFds[0]);
        int raw = 0;
        waitpid(pid, &raw, 0);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << c.label;
        if (c.detail)
            EXPECT_NE(said.find(c.detail), std::string::npos) << c.label << ": " << said;
        else
            EXPECT_EQ(said, "opened") << c.label;
    }
}

}  // namespace
