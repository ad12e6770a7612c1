// The framework's value operations (host/datafile_values.cpp) on a database
// built in code: field values over a line as stored and as doubles, no-data
// values, reads outside the data, and whole scans.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/merovan.h"
#include "host/value_transform.h"
#include "host/zqbase.h"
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

// ---- RFieldEx against the bytes of its columns ----

// A value of storage type T at p as RFieldEx gives it: with `noData`, an
// integer type's no-data value is NaN; kept raw, in the byte order given
// and then scaled and converted.
template <class T>
double ValueAt(const unsigned char* p, bool bReverse, bool bNoData, T noData, const ZQValueTransform* pTransform) {
    unsigned char bytes[sizeof(T)];
    for (std::size_t b = 0; b < sizeof(T); ++b) bytes[b] = p[bReverse ? sizeof(T) - 1 - b : b];
    T v;
    std::memcpy(&v, bytes, sizeof v);
    if constexpr (std::is_integral_v<T>) {
        if (bNoData && v == noData) return std::numeric_limits<double>::quiet_NaN();
    }
    return pTransform ? (*pTransform)(static_cast<double>(v)) : static_cast<double>(v);
}

double ValueOf(short nDataType, const unsigned char* p, bool bReverse, bool bNoData,
               const ZQValueTransform* pTransform) {
    switch (nDataType) {
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum:                                        \
        return ValueAt<CType>(p, bReverse, bNoData, static_cast<CType>(NoData), pTransform);
#include "host/storage_types.def"
    }
    ADD_FAILURE() << "storage type " << nDataType;
    return 0;
}

// Every storage type as one value a range (two ranges) and kept raw (two
// ranges of several values, the second with a spare byte behind its last
// whole value), raw ones scaled, converted or big-endian in turn; columns
// of random bytes with no-data values among them, and gap scans: every read
// of a run of scans gives, bit for bit, the values its bytes hold, value by
// value.
TEST(FieldValuesEx, EveryStorageTypeAndLayoutGivesItsBytesValueByValue) {
    struct Kind {
        short store;
        const char* type;
    };
    const Kind kinds[] = {{STORE_CHAR, "INT"},    {STORE_INT16, "INT"},    {STORE_UINT16, "UINT"}, {STORE_INT32, "INT"},
                          {STORE_UINT32, "UINT"}, {STORE_FLOAT32, "IEEE"}, {STORE_FLOAT64, "IEEE"}};
    struct Raw {
        double dFactor;
        short nConvert;
        const char* byteOrder;
    };
    const Raw raws[] = {{1.0, CONVERT_NONE, "Little-Endian"},
                        {0.1, CONVERT_NONE, "Big-Endian"},
                        {1.0, CONVERT_DEGREE_MINUTE, "Little-Endian"},
                        {0.01, CONVERT_HMS, "Big-Endian"}};
    rdftest::BuiltDatabase db;
    int nAt = 0;
    std::size_t r = 0;
    for (const Kind& k : kinds) {
        const int w = StorageTypeSize(k.store);
        db.fields.push_back({std::string("S") + std::to_string(k.store),
                             k.type,
                             k.store,
                             0,
                             1,
                             {{nAt, nAt + w - 1}, {nAt + w, nAt + 2 * w - 1}}});
        nAt += 2 * w;
        for (int twice = 0; twice < 2; ++twice, ++r) {
            const Raw& raw = raws[r % 4];
            const int nSpare = w > 1 ? 1 : 0;
            rdftest::FieldDesc f{std::string("R") + std::to_string(k.store) + "_" + std::to_string(twice),
                                 k.type,
                                 k.store,
                                 raw.nConvert,
                                 3,
                                 {{nAt, nAt + 3 * w - 1}, {nAt + 3 * w, nAt + 5 * w - 1 + nSpare}},
                                 raw.dFactor,
                                 raw.byteOrder};
            db.fields.push_back(f);
            nAt += 5 * w + nSpare;
        }
    }
    db.nRecordLength = nAt;
    db.nScans = 40;
    db.lines = {{1, 0, db.nScans - 1, 0, "", ""}};
    db.fill = [](rdftest::BuiltDatabase& d) {
        std::mt19937 random(22);
        for (int k = 0; k < d.m_nFields; ++k) {
            unsigned char* p = reinterpret_cast<unsigned char*>(d.m_pColumns->GetColumnPointer(k));
            const std::size_t n = static_cast<std::size_t>(d.m_pColumns->GetBytesPerScan(k)) * 40;
            for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(random());
            // Every seventh value of a column of one value a range is its
            // no-data value.
            const int w = StorageTypeSize(d.m_pFieldAttr[k].nDataType);
            if (d.m_pFieldAttr[k].nValues <= 1)
                for (std::size_t i = 0; i + static_cast<std::size_t>(w) <= n; i += 7 * static_cast<std::size_t>(w))
                    StoreNoData(reinterpret_cast<char*>(p + i), d.m_pFieldAttr[k].nDataType);
        }
    };
    ASSERT_TRUE(db.Open(rdftest::TestFileName(".bin")));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            ASSERT_TRUE(GDB_MarkGapScans(db, 3, 2));
            ASSERT_TRUE(GDB_MarkGapScans(db, 39, 1));
        }
        for (int k = 0; k < db.m_nFields; ++k) {
            const _FieldAttribute& a = db.m_pFieldAttr[k];
            SCOPED_TRACE(std::string(a.szName) + (pass ? " with gaps" : ""));
            const int w = StorageTypeSize(a.nDataType);
            const long long nStride = db.m_pColumns->GetBytesPerScan(k);
            const int nPer = FieldValuesPerScan(db, k);
            ASSERT_EQ(nPer, a.nValues <= 1 ? 2 : 5);
            const bool bRaw = a.nValues > 1;
            const ZQValueTransform tf = TransformOf(a.dFactor, db.m_pFieldExtra[k].dDivisor, a.nConvert);
            const bool bReverse = w > 1 && ZQ_IsBigEndian(a.szByteOrder);
            const unsigned char* pColumn = reinterpret_cast<const unsigned char*>(db.m_pColumns->GetColumnPointer(k));
            for (const auto& run : {std::pair<int, int>{0, 40}, {3, 1}, {2, 5}, {39, 1}, {17, 0}}) {
                std::vector<double> got(static_cast<std::size_t>(nPer * run.second) + 1, -1.0);
                _FieldAttribute attr = a;
                ASSERT_TRUE(db.RFieldEx(attr, run.first, run.second, nPer * run.second, got.data()));
                for (int s = 0; s < run.second; ++s) {
                    const int scan = run.first + s;
                    const unsigned char* pScan = pColumn + nStride * scan;
                    // A raw scan's values: three of the first range, two of the second.
                    for (int v = 0; v < nPer; ++v) {
                        const unsigned char* p = pScan + w * v;
                        double want = ValueOf(a.nDataType, p, bRaw && bReverse, !bRaw, bRaw ? &tf : nullptr);
                        if (pass == 1 && (scan == 3 || scan == 4 || scan == 39))
                            want = std::numeric_limits<double>::quiet_NaN();
                        const double have = got[static_cast<std::size_t>(s * nPer + v)];
                        EXPECT_EQ(std::memcmp(&have, &want, sizeof have), 0)
                            << "scan " << scan << " value " << v << ": " << have << ", want " << want;
                    }
                }
                EXPECT_EQ(got.back(), -1.0) << "nothing written behind the values";
            }
        }
    }
}

}  // namespace
