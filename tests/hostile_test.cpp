// Hostile files: sizes from the header that cannot fit in memory, bytes that
// hold no value of their type, and fiducials that do not rise by one. Each
// gives its documented result through the exported open and reads: a refusal
// with one code before anything is allocated from the size, NaN or the
// storage type's no-data value, never undefined behaviour (the sanitizer
// build runs these with UBSan, float-cast-overflow included).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "host/zqbase.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"

using rdftest::RdfBuilder;
using rdftest::Record;
using rdftest::ReportRecorder;
using rdftest::TempDir;
using rdftest::WriteTempFile;

namespace {

// ---- Sizes that cannot fit ----

// A file of the header followed by a hole: nTotal bytes that take no disk.
// Empty when the file system cannot hold such a file.
std::string SparseFile(const std::string& name, const std::string& header, long long nTotal) {
    const std::string path = TempDir() + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "";
    const bool ok = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
                    ftruncate(fd, static_cast<off_t>(nTotal)) == 0;
    close(fd);
    if (!ok) {
        unlink(path.c_str());
        return "";
    }
    return path;
}

long PeakRssKb() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

struct SizeCase {
    const char* label;
    long long nRecordLength;
    int nDoubles;      // DOUBLE fields of 8 bytes from byte 1 on
    long long nTotal;  // file size; 0: the header alone
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

class SizesBeyondMemory : public ::testing::TestWithParam<SizeCase> {
protected:
    void TearDown() override {
        ZQ_ClearFaults();
        if (!m_Path.empty()) unlink(m_Path.c_str());
    }
    std::string m_Path;
};

// Refused with 1000004 before the pass: only the two header reads happen and
// no memory of the declared size is taken.
TEST_P(SizesBeyondMemory, AreRefusedBeforeThePass) {
    const SizeCase& c = GetParam();
    RdfBuilder b;
    b.firstLine = "KOVA V1.0 2026-12-21 12:00:00 LEN" + std::to_string(c.nRecordLength);
    for (int i = 0; i < c.nDoubles; ++i) b.Add("D" + std::to_string(i), "DOUBLE", 8 * i + 1, 8 * i + 8);
    if (c.nRecordLength > 99999) b.Add("FAR", "ASCII", 99991, 99999);  // far out in the record
    const std::string header = b.Header();
    if (c.nTotal == 0) {
        m_Path = WriteTempFile(std::string("hostile_") + c.label + ".rdf", header);
    } else {
        m_Path = SparseFile(std::string("hostile_") + c.label + ".rdf", header, c.nTotal);
        if (m_Path.empty()) GTEST_SKIP() << "no sparse file of " << c.nTotal << " bytes here";
    }

    const long nRssBefore = PeakRssKb();
    ReportRecorder reports;
    ZQ_SetFault(ZQ_FAULT_READ, 0);  // counts the reads
    ZQ_SetFault(ZQ_FAULT_SEEK, 0);
    void* h = nullptr;
    EXPECT_EQ(OpenGDB(&h, m_Path.c_str(), 0), 0);
    EXPECT_EQ(ZQ_FaultCount(ZQ_FAULT_READ), 2) << "no record was read";
    EXPECT_EQ(ZQ_FaultCount(ZQ_FAULT_SEEK), 2) << "the pass never seeks to the records";
    ASSERT_EQ(reports.codes.size(), 1u);
    EXPECT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.codes[0], ZQERR_NO_MEMORY);
    EXPECT_LT(PeakRssKb() - nRssBefore, 64 * 1024) << "memory of the declared size was taken";
    EXPECT_FALSE(HaveOpenedZQF(m_Path.c_str()));
}

constexpr long long kGB = 1LL << 30;

// A header that declares records of 2 GB over a data part without one whole
// record opens with no lines: the read block is sized by the records the file
// holds, so nothing of the declared size is taken.
TEST(Hostile, HugeRecordLengthWithoutRecordsOpensEmpty) {
    RdfBuilder b;
    b.firstLine = "KOVA V1.0 2026-12-21 12:00:00 LEN2000000000";
    b.Add("D0", "DOUBLE", 1, 8);
    b.Add("FAR", "ASCII", 99991, 99999);
    const std::string path = WriteTempFile("hostile_huge_len_empty.rdf", b.Header() + "partial");
    const long nRssBefore = PeakRssKb();
    ReportRecorder reports;
    void* h = nullptr;
    ASSERT_EQ(OpenGDB(&h, path.c_str(), 0), 1);
    EXPECT_EQ(reports.Count(), 0u);
    int nLines = -1;
    GetNumberOfLines(h, &nLines);
    EXPECT_EQ(nLines, 0);
    EXPECT_LT(PeakRssKb() - nRssBefore, 64 * 1024) << "memory of the declared size was taken";
    EXPECT_TRUE(CloseGDB(&h));
}

INSTANTIATE_TEST_SUITE_P(Hostile, SizesBeyondMemory,
                         ::testing::Values(
                             // 50 records of 2 GB: one record does not fit the read block.
                             SizeCase{"HugeRecordLengthSparse", 2000000000, 1, 100 * kGB},
                             // 100 GB of 64-byte scans: columns beyond the cap of 1.5 GB (32-bit)
                             // or 64 GB (64-bit).
                             SizeCase{"ColumnsBeyondTheCap", 64, 8, 100 * kGB},
                             // More scans than an int counts.
                             SizeCase{"MoreScansThanAnInt", 8, 1, 100 * kGB}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.label); });

// ---- Bytes that hold no value of their type ----

struct Opened {
    std::string path;
    void* h = nullptr;
    ~Opened() {
        if (h) CloseGDB(&h);
    }
    bool Open(const std::string& name, const std::string& bytes) {
        path = WriteTempFile(name, bytes);
        return OpenGDB(&h, path.c_str(), 0) == 1;
    }
    std::vector<double> Values(const char* pszField, int nScans) {
        _FieldAttribute a{};
        std::vector<double> v(static_cast<size_t>(nScans), -12345.0);
        if (GetFieldAttributeByName(h, const_cast<char*>(pszField), &a) != 1) return {};
        if (!RFieldEx(h, &a, 0, nScans, nScans, v.data())) return {};
        return v;
    }
    template <class T>
    std::vector<T> Raw(const char* pszField, int nScans) {
        _FieldAttribute a{};
        std::vector<T> v(static_cast<size_t>(nScans));
        if (GetFieldAttributeByName(h, const_cast<char*>(pszField), &a) != 1) return {};
        if (!RField(h, &a, 0, nScans, static_cast<int>(v.size() * sizeof(T)), v.data())) return {};
        return v;
    }
};

TEST(Hostile, BytesWithoutAValueGiveNaNOrTheNoDataValue) {
    RdfBuilder b;
    b.recordLength = 40;
    b.Add("FIDUCIAL", "SLONG", 1, 4);
    b.Add("DEPTH", "BCD", 5, 6);         // unscaled: 16-bit unsigned storage
    b.Add("HALF", "BCD", 7, 8, "0.5");   // scaled: double storage
    b.Add("TEXT", "ASCII", 9, 16, "1");  // double storage
    b.Add("SIGNAL", "DOUBLE", 17, 24, "1");
    b.Add("FSIGNAL", "FLOAT", 25, 28, "1");  // unscaled: float storage
    b.Add("WIDE", "SLONG", 29, 34, "1");     // 6 bytes into 32-bit storage
    b.Add("COUNT", "INT", 35, 36, "1");
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    struct Bytes {
        uint8_t depth[2];
        const char* text;
        double signal;
        float fsignal;
        int64_t wide;
    };
    const Bytes rows[] = {
        {{0x12, 0x34}, "  12.5  ", 1.5, 2.5f, 5},
        {{0xA1, 0x00}, "abc     ", kNaN, static_cast<float>(kNaN), 0x7FFFFFFFFFFFLL},  // nibble A, no number
        {{0x99, 0xF9}, "1e999   ", kInf, static_cast<float>(kInf), -0x800000000000LL},
        {{0x00, 0x01}, "-0x10   ", -kInf, -static_cast<float>(kInf), -5},
    };
    std::vector<std::string> records;
    for (int i = 0; i < 4; ++i) {
        Record r(40);
        r.Le<int32_t>(1, 10 + i).Text(9, rows[i].text);
        r.bytes[4] = static_cast<char>(rows[i].depth[0]);
        r.bytes[5] = static_cast<char>(rows[i].depth[1]);
        r.bytes[6] = static_cast<char>(rows[i].depth[0]);
        r.bytes[7] = static_cast<char>(rows[i].depth[1]);
        r.Le<double>(17, rows[i].signal).Le<float>(25, rows[i].fsignal);
        int64_t wide = rows[i].wide;
        std::memcpy(&r.bytes[28], &wide, 6);  // little-endian, low 6 bytes
        r.Le<int16_t>(35, static_cast<int16_t>(-1 - i));
        records.push_back(r.bytes);
    }
    Opened db;
    ReportRecorder reports;
    ASSERT_TRUE(db.Open("hostile_values.rdf", b.File(records)));
    EXPECT_EQ(reports.Count(), 0u) << "values without a number are no reason to refuse a file";

    const std::vector<double> depth = db.Values("DEPTH", 4);
    ASSERT_EQ(depth.size(), 4u);
    EXPECT_EQ(depth[0], 1234.0);
    EXPECT_TRUE(std::isnan(depth[1])) << "a nibble above 9 is no digit";
    EXPECT_TRUE(std::isnan(depth[2]));
    EXPECT_EQ(depth[3], 1.0);
    const std::vector<uint16_t> depthRaw = db.Raw<uint16_t>("DEPTH", 4);
    ASSERT_EQ(depthRaw.size(), 4u);
    EXPECT_EQ(depthRaw[1], UINT16_MAX) << "the unsigned no-data value in the column";

    const std::vector<double> half = db.Values("HALF", 4);
    ASSERT_EQ(half.size(), 4u);
    EXPECT_EQ(half[0], 617.0);
    EXPECT_TRUE(std::isnan(half[1]));

    const std::vector<double> text = db.Values("TEXT", 4);
    ASSERT_EQ(text.size(), 4u);
    EXPECT_EQ(text[0], 12.5);
    EXPECT_TRUE(std::isnan(text[1])) << "text that is no number";
    EXPECT_TRUE(std::isinf(text[2]) && text[2] > 0) << "a decimal beyond double's range";
    EXPECT_TRUE(std::isnan(text[3])) << "hexadecimal text in base 10";

    const std::vector<double> signal = db.Values("SIGNAL", 4);
    ASSERT_EQ(signal.size(), 4u);
    EXPECT_EQ(signal[0], 1.5);
    EXPECT_TRUE(std::isnan(signal[1]));
    EXPECT_EQ(signal[2], kInf);
    EXPECT_EQ(signal[3], -kInf);

    const std::vector<double> fsignal = db.Values("FSIGNAL", 4);
    ASSERT_EQ(fsignal.size(), 4u);
    EXPECT_EQ(fsignal[0], 2.5);
    EXPECT_TRUE(std::isnan(fsignal[1]));
    EXPECT_EQ(fsignal[2], kInf);
    EXPECT_EQ(fsignal[3], -kInf);

    // A 6-byte integer beyond the 32-bit storage gets its no-data value.
    const std::vector<double> wide = db.Values("WIDE", 4);
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(wide[0], 5.0);
    EXPECT_TRUE(std::isnan(wide[1]));
    EXPECT_TRUE(std::isnan(wide[2]));
    EXPECT_EQ(wide[3], -5.0);
    const std::vector<int32_t> wideRaw = db.Raw<int32_t>("WIDE", 4);
    ASSERT_EQ(wideRaw.size(), 4u);
    EXPECT_EQ(wideRaw[1], INT32_MIN);
    EXPECT_EQ(wideRaw[2], INT32_MIN);

    const std::vector<double> count = db.Values("COUNT", 4);
    ASSERT_EQ(count.size(), 4u);
    EXPECT_EQ(count[3], -4.0);
}

// ---- Fiducials ----

struct FidCase {
    const char* label;
    const char* type;               // raw type of the FIDUCIAL row, 4 bytes (ASCII: 11)
    std::vector<std::string> fids;  // record bytes of the fiducial
    int nCode;                      // 0: opens
    std::vector<int> expected;      // fiducials of the lines when it opens
};

void PrintTo(const FidCase& c, std::ostream* os) { *os << c.label; }

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(&s[0], &v, 4);
    return s;
}

class Fiducials : public ::testing::TestWithParam<FidCase> {};

TEST_P(Fiducials, RiseByOneOrTheFileIsRefused) {
    const FidCase& c = GetParam();
    const bool bText = std::strcmp(c.type, "ASCII") == 0;
    const int nFidBytes = bText ? 11 : 4;
    RdfBuilder b;
    b.recordLength = nFidBytes + 2;
    b.Add("FIDUCIAL", c.type, 1, nFidBytes);
    b.Add("VALUE", "INT", nFidBytes + 1, nFidBytes + 2);
    std::vector<std::string> records;
    for (const std::string& fid : c.fids) records.push_back(fid + std::string(2, '\x01'));
    Opened db;
    ReportRecorder reports;
    const bool bOpened = db.Open(std::string("hostile_fid_") + c.label + ".rdf", b.File(records));
    if (c.nCode != 0) {
        EXPECT_FALSE(bOpened);
        ASSERT_EQ(reports.codes.size(), 1u);
        EXPECT_EQ(reports.Count(), 1u);
        EXPECT_EQ(reports.codes[0], c.nCode);
        EXPECT_FALSE(HaveOpenedZQF(db.path.c_str()));
        return;
    }
    ASSERT_TRUE(bOpened);
    EXPECT_EQ(reports.Count(), 0u);
    _LineIndex line{};
    ASSERT_EQ(ReadAllLineInd(db.h, 0, &line), 1);
    EXPECT_EQ(line.nStartScan, 0);
    // Scans run from the first fiducial to the last, skipped ones included.
    EXPECT_EQ(line.nEndScan, c.expected.back() - c.expected.front());
    EXPECT_EQ(line.nStartFid, c.expected.front());
    EXPECT_EQ(line.nEndFid, c.expected.back());
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, Fiducials,
    ::testing::Values(
        FidCase{"UpToIntMax", "SLONG", {Le32(INT32_MAX - 1), Le32(INT32_MAX)}, 0, {INT32_MAX - 1, INT32_MAX}},
        FidCase{"IntMaxThenWrap", "SLONG", {Le32(INT32_MAX), Le32(0x80000000u)}, ZQERR_BAD_FIDUCIAL, {}},
        // An unsigned fiducial keeps its 32 bits: 0xFFFFFFFF is -1, and 0 follows it.
        FidCase{"UnsignedThroughZero", "LONG", {Le32(0xFFFFFFFFu), Le32(0)}, 0, {-1, 0}},
        FidCase{"Gap", "SLONG", {Le32(5), Le32(7)}, 0, {5, 7}},
        FidCase{"Repeat", "SLONG", {Le32(5), Le32(5)}, ZQERR_BAD_FIDUCIAL, {}},
        FidCase{"StepBack", "SLONG", {Le32(5), Le32(4)}, ZQERR_BAD_FIDUCIAL, {}},
        FidCase{"NegativeRising", "SLONG", {Le32(0xFFFFFFFEu), Le32(0xFFFFFFFFu), Le32(0)}, 0, {-2, 0}},
        // Text beyond the int range saturates: two saturated fiducials repeat.
        FidCase{"TextBeyondInt", "ASCII", {"2147483647 ", "2147483648 "}, ZQERR_BAD_FIDUCIAL, {}},
        FidCase{"TextNoNumber", "ASCII", {"fiducial 1 ", "fiducial 2 "}, ZQERR_BAD_FIDUCIAL, {}},
        FidCase{"TextRising", "ASCII", {"  -00000001", "  000000000", "          1"}, 0, {-1, 1}}),
    [](const ::testing::TestParamInfo<FidCase>& i) { return std::string(i.param.label); });

}  // namespace
