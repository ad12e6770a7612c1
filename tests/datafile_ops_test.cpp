// The framework's database operations on a database built in code: fields
// and attributes, flights and lines, values over a line, filters, scans and
// the refusals of a read-only raw file.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/forwarders.h"
#include "host/datafile_state.h"
#include "host/merovan.h"
#include "host/quelm.h"
#include "support/built_database.h"
#include "support/report_recorder.h"

using rdftest::BuiltDatabase;
using rdftest::ReportRecorder;

namespace {

constexpr int kScans = 20;

// Scan s of the fixture: TIME 10 + s/10 h, MAG 1000 + s (no value at scan 3),
// NAV LAT / NAV LON, ALT two values 100 + s and 200 + s, VLF kept raw: four
// int16 values s, -s, 2s, -2s in two ranges, scaled by 0.5 when read as doubles.
double Time(int s) { return 10.0 + s / 10.0; }
double Lat(int s) { return 45.5 + s / 1000.0; }
double Lon(int s) { return -73.0 - s / 1000.0; }

void FillColumns(BuiltDatabase& db) {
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
BuiltDatabase* NewDatabase(int nTrailingBytes = 0) {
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
std::string TestFileName(const char* pszSuffix) {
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

TEST_F(DataFileOps, FieldListAndAttributes) {
    int nFields = 0;
    EXPECT_EQ(db->GetNumberOfFields(nFields), 6);
    EXPECT_EQ(nFields, 6);
    _FieldAttribute list[8];
    ASSERT_EQ(db->GetFieldAttributeList(list, 8), 6);
    EXPECT_STREQ(list[5].szName, "VLF");
    EXPECT_EQ(db->GetFieldAttributeList(list, 2), 2) << "no more than asked for";

    char szMag[] = "mag";
    EXPECT_EQ(db->GetFieldNo(szMag), 1) << "names match ignoring case";
    char szName[32];
    EXPECT_TRUE(db->GetFieldName(4, szName, sizeof szName));
    EXPECT_STREQ(szName, "ALT");

    _FieldAttribute a;
    char szLat[] = "Nav Lat";
    ASSERT_EQ(db->GetFieldAttributeByName(szLat, a), 1);
    EXPECT_EQ(a.nDataType, STORE_FLOAT64) << "converted values are kept as doubles";
    EXPECT_EQ(a.nClass, FIELD_CLASS_LAT);
    ASSERT_TRUE(db->GetFieldAttribute(0, a));
    EXPECT_EQ(a.nClass, FIELD_CLASS_TIME);
    EXPECT_EQ(db->GetFieldNameByClass(FIELD_CLASS_LON, szName, sizeof szName), 1);
    EXPECT_STREQ(szName, "NAV LON");
    _FieldAttribute lat, lon;
    EXPECT_EQ(db->GetGDBLatLongField(lat, lon), 1);
    EXPECT_STREQ(lon.szName, "NAV LON");

    // Per scan: ALT gives 2 values over 2 ranges, VLF 2 x 2.
    EXPECT_EQ(db->GetFieldMaxHit(), 4);
    EXPECT_EQ(db->GetFieldMaxChannel(), 2);
    EXPECT_EQ(db->GetFieldPerFidBytes(), 8 + 4 + 8 + 8 + 4 + 8);
    EXPECT_EQ(db->GetScanLength(), 40);
}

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

TEST_F(DataFileOps, FieldDescriptionsChangeInMemory) {
    char szMag[] = "MAG", szNew[] = "TMI", szTaken[] = "alt", szComment[] = "total field";
    char szText[64];
    EXPECT_EQ(db->SetFieldComment(szMag, szComment), 1);
    EXPECT_EQ(db->GetFieldComment(szMag, szText, sizeof szText), 1);
    EXPECT_STREQ(szText, "total field");
    std::string sLong(64, 'x');
    EXPECT_EQ(db->SetFieldComment(szMag, &sLong[0]), 0) << "a comment that does not fit is refused, not cut";

    EXPECT_TRUE(db->SetFieldShowFormat(szMag, 10, 2));
    short nWidth = 0, nDecimals = 0;
    EXPECT_TRUE(db->GetFieldShowFormat(szMag, nWidth, nDecimals));
    EXPECT_EQ(nWidth, 10);
    EXPECT_EQ(nDecimals, 2);
    EXPECT_TRUE(db->SetFieldVisible(szMag, 0));
    EXPECT_FALSE(db->GetFieldVisible(szMag));
    {
        // SetFieldAttribute takes the show format only by SetFieldShowFormat's rule.
        ReportRecorder reports;
        _FieldAttribute a{};
        ASSERT_EQ(db->GetFieldAttributeByName(szMag, a), 1);
        const short formats[][2] = {{0, 0}, {5, 5}, {5, -1}, {-3, 0}};
        for (const auto& f : formats) {
            a.nShowWidth = f[0];
            a.nShowDecimals = f[1];
            EXPECT_FALSE(db->SetFieldShowFormat(szMag, f[0], f[1])) << f[0] << "." << f[1];
            EXPECT_EQ(db->SetFieldAttribute(a), 0) << f[0] << "." << f[1];
        }
        EXPECT_EQ(reports.codes, std::vector<int>(8, ZQERR_BAD_ARGUMENT));
        EXPECT_TRUE(db->GetFieldShowFormat(szMag, nWidth, nDecimals));
        EXPECT_EQ(nWidth, 10);
        EXPECT_EQ(nDecimals, 2);
    }

    _FieldGCSInfo gcs{};
    std::strcpy(gcs.szDatum, "WGS84");
    char szLat[] = "NAV LAT";
    EXPECT_TRUE(db->SetFieldGCSInfo(szLat, gcs));
    _FieldGCSInfo back;
    EXPECT_TRUE(db->GetFieldGCSInfo(szLat, back));
    EXPECT_STREQ(back.szDatum, "WGS84");

    ReportRecorder reports;
    EXPECT_FALSE(db->RenameField(szMag, szTaken)) << "another field has that name";
    EXPECT_TRUE(db->RenameField(szMag, szNew));
    EXPECT_EQ(db->GetFieldNo(szMag), -1);
    EXPECT_EQ(db->GetFieldNo(szNew), 1);
    EXPECT_EQ(reports.codes, (std::vector<int>{ZQERR_BAD_ARGUMENT, ZQERR_NOT_FOUND}));

    // Deleting a field takes it out of the list; later fields move up, and the
    // values of the others still read from their own columns.
    char szTime[] = "time";
    EXPECT_TRUE(db->DelFieldAttribute(szTime));
    int nFields = 0;
    EXPECT_EQ(db->GetNumberOfFields(nFields), 5);
    EXPECT_EQ(db->GetFieldNo(szNew), 0);
    EXPECT_EQ(db->GetScanLength(), 32);
    _FieldAttribute a{};
    std::strcpy(a.szName, "TMI");
    int32_t mag[2];
    ASSERT_TRUE(db->RField(a, 0, 2, sizeof mag, mag));
    EXPECT_EQ(mag[1], 1001);
}

// A degree-minute field is a latitude or longitude by the word that made it
// one, with its blank; a name an alias gave may hold the word alone.
TEST(DataFileClasses, DegreeMinuteFieldsByTheirWord) {
    struct Case {
        const char* name;
        short nConvert;
        short nClass;
    };
    const Case cases[] = {{"PLAT LON", 2, FIELD_CLASS_LON},  {"GPS LAT", 2, FIELD_CLASS_LAT},
                          {"LONG LAT", 2, FIELD_CLASS_LAT},  {"LATITUDE", 2, FIELD_CLASS_LAT},
                          {"LONGITUDE", 2, FIELD_CLASS_LON}, {"PLAT", 0, FIELD_CLASS_NONE},
                          {"TIME", 3, FIELD_CLASS_TIME},     {"Easting", 0, FIELD_CLASS_X}};
    BuiltDatabase db;
    int nOffset = 0;
    for (const Case& c : cases) {
        db.fields.push_back({c.name, "IEEE", STORE_FLOAT64, c.nConvert, 1, {{nOffset, nOffset + 7}}});
        nOffset += 8;
    }
    db.nRecordLength = nOffset;
    ASSERT_TRUE(db.Open(TestFileName(".bin")));
    for (const Case& c : cases) {
        _FieldAttribute a{};
        std::vector<char> name(c.name, c.name + std::strlen(c.name) + 1);
        ASSERT_EQ(db.GetFieldAttributeByName(name.data(), a), 1);
        EXPECT_EQ(a.nClass, c.nClass) << c.name;
    }
}

TEST_F(DataFileOps, ChosenDatabaseFields) {
    char szChoice[] = "vlf, Mag";
    EXPECT_EQ(db->SetGDBField(szChoice), 2);
    _FieldAttribute chosen[6];
    ASSERT_EQ(db->GetGDBField(chosen, 6), 2);
    EXPECT_STREQ(chosen[0].szName, "VLF");
    EXPECT_STREQ(chosen[1].szName, "MAG");
    char szUnknown[] = "MAG,NOPE";
    EXPECT_EQ(db->SetGDBField(szUnknown), 0);
    EXPECT_EQ(db->GetGDBField(chosen, 6), 2) << "a refused choice leaves the last one";
    EXPECT_EQ(db->SetGDBField(nullptr), 6);
    EXPECT_EQ(db->GetGDBField(chosen, 6), 6);
}

TEST_F(DataFileOps, FlightsAndLines) {
    EXPECT_EQ(db->GetNumberOfFlights(), 1);
    _FlightIndex flights[2];
    ASSERT_EQ(db->GetFlightList(flights, 2), 1);
    EXPECT_EQ(flights[0].nFlightNo, 1);
    EXPECT_EQ(flights[0].nDate, 20261221);
    char szDate[16];
    EXPECT_EQ(db->GetDate(szDate, sizeof szDate), 1);
    EXPECT_STREQ(szDate, "2026-12-21");

    int nLines = 0;
    EXPECT_EQ(db->GetNumberOfLines(nLines), 4);
    EXPECT_EQ(nLines, 4);
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "200", "300", "305"}));
    _LineIndex line;
    ASSERT_TRUE(db->RLineInd(300, line));
    EXPECT_EQ(line.nStartScan, 10);
    EXPECT_EQ(line.nEndFid, 1014);

    // Names: the number as text until renamed.
    char sz305[] = "305", szTie[] = "T1", szTie2[] = "t1";
    _LineIndex2 line2;
    ASSERT_EQ(db->RLineInd2(sz305, line2), 1);
    EXPECT_STREQ(line2.szLineName, "305");
    EXPECT_STREQ(line2.szFlightName, "1");
    EXPECT_EQ(line2.nStartScan, 15);
    EXPECT_EQ(line2.nActive, 1);
    EXPECT_EQ(db->RenameLine2(sz305, szTie), 1);
    EXPECT_EQ(db->RLineInd2(szTie2, line2), 1);
    EXPECT_EQ(db->ReadAllLineInd2(szTie2, line2), 4) << "1-based position in the line list";
    ASSERT_TRUE(db->RLineInd(305, line));
    EXPECT_STREQ(line.szLineName, "T1");

    char szFlight[] = "1", szFlightNew[] = "F-A";
    EXPECT_TRUE(db->RenameFlight2(szFlight, szFlightNew));
    _FlightIndex2 flight2;
    ASSERT_TRUE(db->GetFlightInd2(szFlightNew, flight2));
    EXPECT_EQ(flight2.nActive, 1);
    EXPECT_EQ(flight2.nStartFid, 1000);

    // The result of ReadAllLineInd2, less one, is the position ReadAllLineInd
    // takes.
    _LineIndex atPosition;
    ASSERT_EQ(db->ReadAllLineInd(db->ReadAllLineInd2(szTie2, line2) - 1, atPosition), 1);
    EXPECT_EQ(atPosition.nLineNo, 305);

    // Renumbering: a number in use is refused, and so is a number that is the
    // name of another line (line 200 named "777"), since a line without a
    // name of its own is named by its number.
    char sz200[] = "200", sz777[] = "777";
    ASSERT_EQ(db->RenameLine2(sz200, sz777), 1);
    ReportRecorder reports;
    EXPECT_EQ(db->RenameLine(100, 200), 0);
    EXPECT_EQ(db->RenameLine(100, 777), 0);
    EXPECT_FALSE(db->RLineInd(777, line));
    EXPECT_EQ(db->RenameLine(100, 0x100000064LL), 1);
    EXPECT_TRUE(db->RLineInd(0x100000064LL, line));
    EXPECT_EQ(db->RenameLine(200, 100), 1) << "a line with a name of its own keeps it";
    EXPECT_EQ(reports.codes, (std::vector<int>{ZQERR_BAD_ARGUMENT, ZQERR_BAD_ARGUMENT, ZQERR_NOT_FOUND}));
}

TEST_F(DataFileOps, HaltDeleteAndRefreshMarks) {
    EXPECT_FALSE(db->BeRefreshed());
    EXPECT_TRUE(db->HaltLine(200));
    char sz300[] = "300";
    EXPECT_TRUE(db->HaltLine2(sz300));
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "305"}));
    EXPECT_TRUE(db->IsFreshLine(200));
    EXPECT_FALSE(db->IsFreshLine(100));
    EXPECT_TRUE(db->BeRefreshed());
    EXPECT_TRUE(db->ResetRefreshedSign());
    EXPECT_FALSE(db->IsFreshLine(200));
    EXPECT_FALSE(db->BeRefreshed());

    EXPECT_EQ(db->ActivateLine(200), 1);
    EXPECT_TRUE(db->HaltGroup2(1));
    EXPECT_EQ(ActiveLineNames(), (Names{"305"}));
    EXPECT_TRUE(db->ActivateGroup2(1));
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "200", "305"}));

    EXPECT_TRUE(db->DeleteLine(200));
    int nLines = 0;
    db->GetNumberOfLines(nLines);
    EXPECT_EQ(nLines, 3);
    EXPECT_EQ(db->m_nLineCount, 3);
    EXPECT_EQ(db->DeleteAllLineOfFlight(1), 3);
    EXPECT_EQ(db->GetNumberOfLines(nLines), 0);
    _FlightIndex flights[1];
    EXPECT_EQ(db->GetActiveFlightList(flights, 1), 0) << "a flight without active lines is not active";
}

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

// ---- Filters ----

struct FilterCase {
    const char* label;
    const char* line;
    const char* group;
    const char* type;
    const char* area;
    Names active;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

class LineFilterTest : public DataFileOps, public ::testing::WithParamInterface<FilterCase> {};

char* Text(std::string& s, const char* p) {
    if (!p) return nullptr;
    s = p;
    return &s[0];
}

TEST_P(LineFilterTest, HaltsTheLinesThatDoNotPass) {
    const FilterCase& c = GetParam();
    std::string texts[4];
    ReportRecorder reports;
    const int nActive = db->SetLineFilter2(Text(texts[0], c.line), Text(texts[1], c.group), Text(texts[2], c.type),
                                           Text(texts[3], c.area));
    EXPECT_EQ(nActive, static_cast<int>(c.active.size()));
    EXPECT_EQ(ActiveLineNames(), c.active);
    EXPECT_EQ(reports.Count(), 0u);
    _FlightIndex flights[1];
    EXPECT_EQ(db->GetActiveFlightList(flights, 1), c.active.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, LineFilterTest,
    ::testing::Values(FilterCase{"all_off", nullptr, nullptr, nullptr, nullptr, {"100", "200", "300", "305"}},
                      FilterCase{"one_number", "200", nullptr, nullptr, nullptr, {"200"}},
                      FilterCase{
                          "range_and_number", " 100-250 , 305", nullptr, nullptr, nullptr, {"100", "200", "305"}},
                      FilterCase{"range_either_way", "301-299", nullptr, nullptr, nullptr, {"300"}},
                      FilterCase{"group", nullptr, "2", nullptr, nullptr, {"300", "305"}},
                      FilterCase{"type_ignoring_case", nullptr, nullptr, "survey", nullptr, {"100", "200"}},
                      FilterCase{"area_and_group", nullptr, "2", nullptr, "north", {"305"}},
                      FilterCase{"blank_is_off", " , ", nullptr, nullptr, nullptr, {"100", "200", "300", "305"}},
                      FilterCase{"nothing_passes", "1-99", nullptr, nullptr, nullptr, {}}),
    [](const ::testing::TestParamInfo<FilterCase>& c) { return std::string(c.param.label); });

TEST_F(DataFileOps, FilterByLineNameAndAfresh) {
    char sz300[] = "300", szName[] = "TIE-A";
    ASSERT_EQ(db->RenameLine2(sz300, szName), 1);
    char szFilter[] = "tie-a,100";
    EXPECT_EQ(db->SetLineFilter2(szFilter, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "300"}));
    // A line halted by hand is decided afresh by the next filter.
    EXPECT_TRUE(db->HaltLine(100));
    EXPECT_EQ(db->SetLineFilter2(nullptr, nullptr, nullptr, nullptr), 4);
    EXPECT_TRUE(db->UseLineFilter(true));
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "200", "300", "305"}));
}

TEST_F(DataFileOps, FiltersOutOfUseActivateEveryLine) {
    char szGroup[] = "1";
    EXPECT_EQ(db->SetLineFilter2(nullptr, szGroup, nullptr, nullptr), 2);
    EXPECT_TRUE(db->UseLineFilter(false));
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "200", "300", "305"}));
    EXPECT_TRUE(db->UseLineFilter(true));
    EXPECT_EQ(ActiveLineNames(), (Names{"100", "200"}));
}

TEST_F(DataFileOps, GroupFilterOfTextIsRefusedAndChangesNothing) {
    char szLine[] = "100", szGroup[] = "1,two";
    ASSERT_EQ(db->SetLineFilter2(szLine, nullptr, nullptr, nullptr), 1);
    ReportRecorder reports;
    EXPECT_EQ(db->SetLineFilter2(nullptr, szGroup, nullptr, nullptr), -1);
    EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_BAD_ARGUMENT});
    EXPECT_STREQ(GetLineFilterText(*db, 0), "100");
    EXPECT_EQ(GetLineFilterText(*db, 1), nullptr);
    EXPECT_EQ(ActiveLineNames(), (Names{"100"}));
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
