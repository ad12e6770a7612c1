// The framework's value operations (host/datafile_values.cpp) on a database
// built in code: field values over a line as stored and as doubles, no-data
// values, reads outside the data, and whole scans.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/merovan.h"
#include "support/ops_database.h"
#include "support/report_recorder.h"

using rdftest::DataFileOps;
using rdftest::kScans;
using rdftest::ReportRecorder;
using rdftest::Time;

namespace {

TEST_F(DataFileOps, FieldValuesOverALine) {
    _LineIndex line;
    ASSERT_TRUE(db->RLineInd(200, line));
    const int nFirst = line.nStartScan, nCount = line.nEndScan - line.nStartScan + 1;
    ASSERT_EQ(nCount, 5);

    _FieldAttribute mag{};
    std::strcpy(mag.szName, "Mag");
    int32_t raw[5];
    ASSERT_TRUE(db->RField(mag, nFirst, nCount, sizeof raw, raw));
    EXPECT_EQ(std::vector<int32_t>(raw, raw + 5), (std::vector<int32_t>{1005, 1006, 1007, 1008, 1009}));
    double values[5];
    ASSERT_TRUE(db->RFieldEx(mag, nFirst, nCount, 5, values));
    EXPECT_EQ(values[4], 1009.0);

    _FieldAttribute time{};
    std::strcpy(time.szName, "TIME");
    ASSERT_TRUE(db->RFieldEx(time, nFirst, nCount, 5, values));
    EXPECT_DOUBLE_EQ(values[0], Time(5));

    // Several values per scan come all, scan by scan, in range order.
    _FieldAttribute alt{};
    std::strcpy(alt.szName, "ALT");
    double altValues[4];
    ASSERT_TRUE(db->RFieldEx(alt, nFirst, 2, 4, altValues));
    EXPECT_EQ(std::vector<double>(altValues, altValues + 4), (std::vector<double>{105, 205, 106, 206}));
    _FieldAttribute vlf{};
    std::strcpy(vlf.szName, "VLF");
    double vlfValues[8];
    ASSERT_TRUE(db->RFieldEx(vlf, nFirst, 2, 8, vlfValues));
    EXPECT_EQ(std::vector<double>(vlfValues, vlfValues + 8), (std::vector<double>{2.5, -2.5, 5, -5, 3, -3, 6, -6}));
    int16_t vlfRaw[8];
    ASSERT_TRUE(db->RField(vlf, nFirst, 2, sizeof vlfRaw, vlfRaw));
    EXPECT_EQ(vlfRaw[2], 10) << "RField gives the stored bytes, unscaled";
}

TEST_F(DataFileOps, NoDataReadsAsNaN) {
    _FieldAttribute mag{};
    std::strcpy(mag.szName, "MAG");
    double values[3];
    ASSERT_TRUE(db->RFieldEx(mag, 2, 3, 3, values));
    EXPECT_EQ(values[0], 1002.0);
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_EQ(values[2], 1004.0);
}

TEST_F(DataFileOps, FieldReadsOutsideTheDataAreRefused) {
    // MAG: 4 bytes and one value per scan.
    struct Case {
        const char* label;
        const char* field;
        int nFirst, nScans, nBufBytes, nBufValues;
        bool bNullBuffer;
        int nCode;
    };
    const Case cases[] = {
        {"unknown field", "NOPE", 0, 1, 64, 8, false, ZQERR_NOT_FOUND},
        {"negative first scan", "MAG", -1, 1, 64, 8, false, ZQERR_NOT_FOUND},
        {"negative count", "MAG", 0, -1, 64, 8, false, ZQERR_BAD_ARGUMENT},
        {"past the last scan", "MAG", 16, 5, 64, 8, false, ZQERR_NOT_FOUND},
        {"first scan at the end", "MAG", kScans, 1, 64, 8, false, ZQERR_NOT_FOUND},
        {"sum beyond int", "MAG", 1, INT_MAX, 64, 8, false, ZQERR_NOT_FOUND},
        {"buffer one short", "MAG", 0, 4, 15, 3, false, ZQERR_BAD_ARGUMENT},
        {"negative buffer size", "MAG", 0, 0, -1, -1, false, ZQERR_BAD_ARGUMENT},
        {"null buffer", "MAG", 0, 1, 64, 8, true, ZQERR_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        _FieldAttribute a{};
        std::strcpy(a.szName, c.field);
        unsigned char buffer[64];
        std::memset(buffer, 0xAB, sizeof buffer);
        ReportRecorder reports;
        EXPECT_FALSE(db->RField(a, c.nFirst, c.nScans, c.nBufBytes, c.bNullBuffer ? nullptr : buffer));
        EXPECT_EQ(reports.codes, std::vector<int>{c.nCode});
        for (unsigned char b : buffer) ASSERT_EQ(b, 0xAB) << "nothing written";
        // The same request in values.
        ReportRecorder reportsEx;
        double values[8];
        EXPECT_FALSE(db->RFieldEx(a, c.nFirst, c.nScans, c.nBufValues, c.bNullBuffer ? nullptr : values));
        EXPECT_EQ(reportsEx.codes, std::vector<int>{c.nCode});
    }
    // The whole range, and an empty read at the end, are served.
    _FieldAttribute a{};
    std::strcpy(a.szName, "MAG");
    int32_t all[kScans];
    EXPECT_TRUE(db->RField(a, 0, kScans, sizeof all, all));
    EXPECT_TRUE(db->RField(a, kScans, 0, 0, nullptr));
}

TEST_F(DataFileOps, ScansHoldEveryFieldInOrder) {
    unsigned char scan[40];
    ASSERT_EQ(db->RScan(7, scan), 1);
    double dTime;
    int32_t nMag;
    uint16_t alt[2];
    std::memcpy(&dTime, scan, 8);
    std::memcpy(&nMag, scan + 8, 4);
    std::memcpy(alt, scan + 28, 4);
    EXPECT_DOUBLE_EQ(dTime, Time(7));
    EXPECT_EQ(nMag, 1007);
    EXPECT_EQ(alt[1], 207);

    ReportRecorder reports;
    std::vector<unsigned char> block(8 * 40);
    EXPECT_EQ(db->RScanA(0, block.data()), 0) << "no scan buffer yet";
    ASSERT_EQ(db->SetScanBuffer(8), 8);
    EXPECT_EQ(db->RScanA(16, block.data()), 4) << "the scans up to the end";
    unsigned char scan17[40];
    ASSERT_EQ(db->RScan(17, scan17), 1);
    EXPECT_EQ(std::memcmp(block.data() + 40, scan17, 40), 0) << "scan after scan";
    EXPECT_EQ(db->FreeScanBuffer(), 1);
    EXPECT_EQ(db->RScan(kScans, scan), 0);
    EXPECT_EQ(reports.codes, (std::vector<int>{ZQERR_NOT_FOUND, ZQERR_NOT_FOUND}));
}

}  // namespace
