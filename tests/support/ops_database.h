// The database the tests of the framework's operations share
// (datafile_*_test.cpp): six fields of several storage types, kinds and
// ranges over 20 scans, four lines in two groups, built in code, and the
// fixture DataFileOps that opens it for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/merovan.h"
#include "host/quelm.h"
#include "support/built_database.h"

namespace rdftest {

inline constexpr int kScans = 20;

// Scan s of the fixture: TIME 10 + s/10 h, MAG 1000 + s (no value at scan 3),
// NAV LAT / NAV LON, ALT two values 100 + s and 200 + s, VLF kept raw: four
// int16 values s, -s, 2s, -2s in two ranges, scaled by 0.5 when read as doubles.
inline double Time(int s) { return 10.0 + s / 10.0; }
inline double Lat(int s) { return 45.5 + s / 1000.0; }
inline double Lon(int s) { return -73.0 - s / 1000.0; }

inline void FillColumns(BuiltDatabase& db) {
    for (int s = 0; s < kScans; ++s) {
        CMerovan::SetDataToBuffer(db.m_pColumns->GetColumnPointer(0) + 8 * s, STORE_FLOAT64, Time(s));
        char* pMag = db.m_pColumns->GetColumnPointer(1) + 4 * s;
        if (s == 3)
            StoreNoData(pMag, STORE_INT32);
        else
            CMerovan::SetDataToBuffer(pMag, STORE_INT32, 1000 + s);
        CMerovan::SetDataToBuffer(db.m_pColumns->GetColumnPointer(2) + 8 * s, STORE_FLOAT64, Lat(s));
        CMerovan::SetDataToBuffer(db.m_pColumns->GetColumnPointer(3) + 8 * s, STORE_FLOAT64, Lon(s));
        char* pAlt = db.m_pColumns->GetColumnPointer(4) + 4 * s;
        pAlt = CMerovan::SetDataToBuffer(pAlt, STORE_UINT16, 100 + s);
        CMerovan::SetDataToBuffer(pAlt, STORE_UINT16, 200 + s);
        const int16_t vlf[4] = {static_cast<int16_t>(s), static_cast<int16_t>(-s), static_cast<int16_t>(2 * s),
                                static_cast<int16_t>(-2 * s)};
        std::memcpy(db.m_pColumns->GetColumnPointer(5) + 8 * s, vlf, sizeof vlf);
    }
}

// Record layout (32 bytes): TIME BCD 0-3, MAG 4-7, NAV LAT 8-11, NAV LON
// 12-15, ALT two uint16 ranges 16-17 and 18-19, VLF two int16 pairs 20-23
// and 24-27. Lines 100 (scans 0-4), 200 (5-9), 300 (10-14), 305 (15-19).
inline BuiltDatabase* NewDatabase(int nTrailingBytes = 0) {
    BuiltDatabase* db = new BuiltDatabase();
    db->fields = {
        {"TIME", "BCD", STORE_UINT32, 3, 1, {{0, 3}}, 0.01},
        {"MAG", "INT", STORE_INT32, 0, 1, {{4, 7}}},
        {"NAV LAT", "IEEE", STORE_FLOAT32, 2, 1, {{8, 11}}},
        {"NAV LON", "IEEE", STORE_FLOAT32, 2, 1, {{12, 15}}},
        {"ALT", "UINT", STORE_UINT16, 0, 1, {{16, 17}, {18, 19}}},
        {"VLF", "INT", STORE_INT16, 0, 2, {{20, 23}, {24, 27}}, 0.5},
    };
    db->lines = {{100, 0, 4, 1, "SURVEY", "NORTH"},
                 {200, 5, 9, 1, "SURVEY", "NORTH"},
                 {300, 10, 14, 2, "TIE", "SOUTH"},
                 {305, 15, 19, 2, "TIE", "NORTH"}};
    db->nScans = kScans;
    db->nTrailingBytes = nTrailingBytes;
    db->fill = FillColumns;
    return db;
}

// A file name of the running test: ctest runs the tests side by side.
inline std::string TestFileName(const char* pszSuffix) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("ops_") + info->test_suite_name() + "_" + info->name() + pszSuffix;
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

class DataFileOps : public ::testing::Test {
protected:
    void SetUp() override {
        db = NewDatabase();
        ASSERT_TRUE(db->Open(TestFileName(".bin")));
    }
    void TearDown() override { delete db; }

    std::vector<std::string> ActiveLineNames() {
        std::vector<std::string> names;
        int nLines = 0;
        db->GetNumberOfLines(nLines);
        for (int i = 0; i < nLines; ++i) {
            _LineIndex line;
            EXPECT_EQ(db->ReadAllLineInd(i, line), 1);
            if (!line.nHalted) names.push_back(std::to_string(line.nLineNo));
        }
        return names;
    }

    BuiltDatabase* db = nullptr;
};

using Names = std::vector<std::string>;

}  // namespace rdftest
