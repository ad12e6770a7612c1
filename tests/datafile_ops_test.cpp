// The framework's database operations (host/datafile_ops.cpp) on a database
// built in code: the database attributes, one report for every lookup that
// finds nothing, the refusals of a read-only raw file, and the operations
// through the exports by handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/forwarders.h"
#include "host/merovan.h"
#include "support/built_database.h"
#include "support/ops_database.h"
#include "support/report_recorder.h"

using rdftest::BuiltDatabase;
using rdftest::DataFileOps;
using rdftest::kScans;
using rdftest::NewDatabase;
using rdftest::ReportRecorder;
using rdftest::TestFileName;

namespace {

TEST_F(DataFileOps, LookupsThatFindNothingReportOnce) {
    struct Case {
        const char* label;
        std::function<bool(BuiltDatabase&)> failed;
        int nCode;
    };
    char szNone[] = "NONE";
    char szName[32];
    char szTiny[4];
    _FieldAttribute a;
    _LineIndex line;
    _LineIndex2 line2;
    _FlightIndex flight;
    const Case cases[] = {
        {"GetFieldNo", [&](BuiltDatabase& d) { return d.GetFieldNo(szNone) == -1; }, ZQERR_NOT_FOUND},
        {"GetFieldName past the end", [&](BuiltDatabase& d) { return !d.GetFieldName(6, szName, 32); },
         ZQERR_NOT_FOUND},
        {"GetFieldName small buffer", [&](BuiltDatabase& d) { return !d.GetFieldName(2, szTiny, 4); },
         ZQERR_BAD_ARGUMENT},
        {"GetGDBXYField", [&](BuiltDatabase& d) { return d.GetGDBXYField(a, a) == 0; }, ZQERR_NOT_FOUND},
        {"RLineInd", [&](BuiltDatabase& d) { return !d.RLineInd(101, line); }, ZQERR_NOT_FOUND},
        {"ReadAllLineInd past the end", [&](BuiltDatabase& d) { return d.ReadAllLineInd(4, line) == 0; },
         ZQERR_NOT_FOUND},
        {"RLineInd2", [&](BuiltDatabase& d) { return d.RLineInd2(szNone, line2) == 0; }, ZQERR_NOT_FOUND},
        {"GetFlightInd", [&](BuiltDatabase& d) { return !d.GetFlightInd(2, flight); }, ZQERR_NOT_FOUND},
        {"GetDate small buffer", [&](BuiltDatabase& d) { return d.GetDate(szTiny, 4) == 0; }, ZQERR_BAD_ARGUMENT},
        {"GetFieldAttributeList null", [&](BuiltDatabase& d) { return d.GetFieldAttributeList(nullptr, 3) == 0; },
         ZQERR_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReportRecorder reports;
        EXPECT_TRUE(c.failed(*db));
        EXPECT_EQ(reports.codes, std::vector<int>{c.nCode});
    }
}

TEST_F(DataFileOps, DatabaseAttributeCountsLeftoverBytes) {
    BuiltDatabase* withTail = NewDatabase(5);
    ASSERT_TRUE(withTail->Open(TestFileName("_tail.bin")));
    _GDB_Attribute attr;
    ASSERT_TRUE(withTail->GetGDBAttribute(attr));
    EXPECT_STREQ(attr.szFormat, "TEST");
    EXPECT_NE(std::strstr(attr.szFileName, "_tail.bin"), nullptr) << attr.szFileName;
    EXPECT_EQ(attr.nHeadLength, 64);
    EXPECT_EQ(attr.nRecordLength, 32);
    EXPECT_EQ(attr.nFields, 6);
    EXPECT_EQ(attr.nScans, kScans) << "the partial record is no scan";
    EXPECT_EQ(attr.nLines, 4);
    EXPECT_EQ(attr.nFlights, 1);
    EXPECT_EQ(attr.nScanLength, 40);
    EXPECT_EQ(attr.nFileSize, 64 + kScans * 32 + 5);
    EXPECT_EQ(attr.nLeftoverBytes, 5);
    delete withTail;
}

TEST_F(DataFileOps, WhatWouldChangeTheFileIsRefused) {
    char szMag[] = "MAG", szTo[] = "MAG2";
    _FieldAttribute a{};
    std::strcpy(a.szName, "MAG");
    int32_t values[2] = {1, 2};
    double dValues[2] = {1, 2};
    _FlightIndex flight{2, 20260101, 0, 0};
    _FlightIndex2 flight2{};
    _SDataRecord record{values, 8, 1};
    void* h = nullptr;
    struct Case {
        const char* label;
        std::function<bool()> refused;
    };
    const Case cases[] = {
        {"NewGDB", [&] { return db->NewGDB(h, "x", 0, _GDB_CreateParam{}) == -1; }},
        {"WField", [&] { return !db->WField(a, 0, 2, 8, values); }},
        {"WFieldEx", [&] { return !db->WFieldEx(a, 0, 2, 2, dValues); }},
        {"CleanField", [&] { return !db->CleanField(szMag); }},
        {"CopyField", [&] { return !db->CopyField(szMag, szTo); }},
        {"WScan", [&] { return db->WScan(0, values) == 0; }},
        {"WScanA", [&] { return db->WScanA(0, values) == 0; }},
        {"CreateGDBLink", [&] { return !db->CreateGDBLink(record); }},
        {"DeleteGDBLink", [&] { return !db->DeleteGDBLink(); }},
        {"WRecordToGDB", [&] { return !db->WRecordToGDB(0, reinterpret_cast<char*>(values), 8); }},
        {"SaveProfileFormat", [&] { return !db->SaveProfileFormat(szTo); }},
        {"AddFlight", [&] { return db->AddFlight(flight) == 0; }},
        {"AddFlight2", [&] { return db->AddFlight2(flight2) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReportRecorder reports;
        EXPECT_TRUE(c.refused());
        EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_NOT_SUPPORTED});
    }
    int32_t mag[2];
    ASSERT_TRUE(db->RField(a, 0, 2, sizeof mag, mag));
    EXPECT_EQ(mag[0], 1000);
    EXPECT_EQ(db->GetNumberOfFlights(), 1);
    int nFields = 0;
    EXPECT_EQ(db->GetNumberOfFields(nFields), 6);
}

// ---- Through the exports ----

TEST(DataFileExports, ARegisteredDatabaseAnswersByHandle) {
    BuiltDatabase* db = NewDatabase();
    ASSERT_TRUE(db->Open(TestFileName(".bin")));
    void* h = db->handle;
    ASSERT_NE(h, nullptr);
    InitZQFMS(h, db);

    int nFields = 0;
    EXPECT_EQ(GetNumberOfFields(h, &nFields), 6);
    char szFilter[] = "300-400";
    EXPECT_EQ(SetLineFilter(h, szFilter), 2);
    _LineIndex line;
    ASSERT_TRUE(RLineInd(h, 305, &line));
    EXPECT_EQ(line.nHalted, 0);
    ASSERT_TRUE(RLineInd(h, 100, &line));
    EXPECT_EQ(line.nHalted, 1);
    ASSERT_TRUE(RLineInd(h, 305, &line));
    _FieldAttribute a{};
    std::strcpy(a.szName, "MAG");
    int32_t mag[5];
    ASSERT_TRUE(RField(h, &a, line.nStartScan, 5, sizeof mag, mag));
    EXPECT_EQ(mag[0], 1015);
    char szName[260];
    ASSERT_TRUE(GetGDBFileName(h, szName, sizeof szName));
    EXPECT_NE(std::strstr(szName, TestFileName(".bin").c_str()), nullptr);

    ASSERT_TRUE(DeleteZQF(db));
    EXPECT_FALSE(RField(h, &a, 0, 1, sizeof mag, mag));
    EXPECT_EQ(GetNumberOfFields(h, &nFields), 0);
}

}  // namespace
