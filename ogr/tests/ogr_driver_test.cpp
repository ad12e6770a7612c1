// The RDF vector driver in-process: registered directly (no plugin file),
// surveys built in code, every value held against what the driver core's
// RFieldEx gives for the same file.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "api/rdfext.h"
#include "ogr/ogr_rdf.h"
#include "support/rdf_builder.h"
#include "tools/sample.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_api.h>
#include <ogr_recordbatch.h>

namespace ogr_rdf {
// These comparisons sit in the namespace of the types so that argument-dependent lookup finds them
// when std::vector and the test macros compare whole lists.
bool operator==(const ScanInterval& a, const ScanInterval& b) { return a.nFirst == b.nFirst && a.nLast == b.nLast; }
bool operator==(const ScanSpan& a, const ScanSpan& b) {
    return a.nFirst == b.nFirst && a.nLast == b.nLast && a.nLine == b.nLine;
}
}  // namespace ogr_rdf

namespace {

using rdftest::RdfBuilder;
using rdftest::Record;

// What the core gives for a file: fields, lines, fiducials and every value.
struct Reference {
    // Position k here and in `values` means the same field; ExpectScansMatch walks the two side by
    // side.
    std::vector<ogr_rdf::CoreField> fields;
    std::vector<_LineIndex> lines;
    // First fiducial of the first listed flight, or 0 when none is listed. The tests take the
    // fiducial of scan s to be this plus s.
    int firstFid = 0;
    int scans = 0;
    std::vector<std::vector<double>> values;  // per field, FieldValuesPerScan a scan
};

// By default as the plugin opens: the recorded decimals.
Reference ReadWithCore(const std::string& path, bool exact = true) {
    Reference r;
    void* h = nullptr;
    GDB_OpenOptions options{};
    options.nSize = sizeof options;
    options.bExactFactors = exact ? 1 : 0;
    EXPECT_EQ(GDB_OpenWithOptions(&h, path.c_str(), &options), 1) << path;
    // The failed open is already recorded as a test failure above. Returning the empty result
    // keeps a null handle out of the calls below.
    if (!h) return r;
    _GDB_Attribute attr;
    GetGDBAttribute(h, &attr);
    r.scans = attr.nScans;
    int n = 0;
    GetNumberOfFields(h, &n);
    for (int i = 0; i < n; ++i) {
        // CoreField derives from the core's attribute record, so the core fills the base part
        // directly. The value count and the unit, which are not in that record, are fetched by
        // separate calls below.
        ogr_rdf::CoreField a;
        GetFieldAttribute(h, i, &a);
        GDB_FieldFacts facts{};
        EXPECT_EQ(GDB_GetFieldFacts(h, i, &facts), 1);
        a.nScanValues = facts.nScanValues;
        _FieldGCSInfo gcs{};
        EXPECT_TRUE(GetFieldGCSInfo(h, a.szName, &gcs));
        std::memcpy(a.szUnit, gcs.szUnit, sizeof a.szUnit);
        r.fields.push_back(a);
        // One read takes the whole field, so the buffer holds the values of a scan times the
        // number of scans. A field with 3 values a scan over 6 scans needs 18, and value c of scan
        // s lies at 3 * s + c.
        std::vector<double> v(static_cast<size_t>(FieldValuesPerScan(a)) * static_cast<size_t>(r.scans));
        EXPECT_TRUE(RFieldEx(h, &a, 0, r.scans, static_cast<int>(v.size()), v.data()));
        r.values.push_back(v);
    }
    int nLines = 0;
    GetNumberOfLines(h, &nLines);
    for (int i = 0; i < nLines; ++i) {
        _LineIndex l;
        ReadAllLineInd(h, i, &l);
        r.lines.push_back(l);
    }
    _FlightIndex f[4];
    if (GetFlightList(h, f, 4) > 0) r.firstFid = f[0].nStartFid;
    // Closed before returning, so that this helper holds no handle when a test opens the same file
    // afterwards, at times with the other choice of factors.
    CloseGDB(&h);
    return r;
}

GDALDataset* OpenVector(const std::string& path, std::vector<std::string> options = {}) {
    // The list holds pointers into the strings of `options`, which live until this function
    // returns. GDAL finds the end of an option list by its null pointer, hence the extra entry.
    // The caller owns the dataset returned, and gets null when the open fails.
    std::vector<const char*> oo;
    for (const std::string& o : options) oo.push_back(o.c_str());
    oo.push_back(nullptr);
    return GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR, nullptr, oo.data(), nullptr);
}

// Holds a feature's value of one OGR field against the core's value v.
void ExpectScalar(OGRFeature& f, int i, double v, const std::string& what) {
    const OGRFieldType t = f.GetFieldDefnRef(i)->GetType();
    // A NaN from the core stands for a missing value, and the layer has to show it as a null field
    // rather than as a NaN.
    if (std::isnan(v)) {
        EXPECT_TRUE(f.IsFieldNull(i)) << what;
        return;
    }
    ASSERT_TRUE(f.IsFieldSetAndNotNull(i)) << what;
    if (t == OFTReal) {
        const double got = f.GetFieldAsDouble(i);
        EXPECT_TRUE(got == v || (std::isnan(got) && std::isnan(v))) << what << ": " << got << " vs " << v;
    } else {
        // Comparing as double loses nothing for the 32-bit integers these surveys store: a double
        // holds 4000000004 exactly.
        EXPECT_EQ(static_cast<double>(f.GetFieldAsInteger64(i)), v) << what;
    }
}

// Every value of every feature of the scans layer against the reference.
void ExpectScansMatch(OGRLayer* poLayer, const Reference& r, bool columns) {
    // The ASSERT macros leave this helper but not the test that called it, so a test goes on with
    // its next statement after a failure here. The count check below expects a feature for every
    // scan, which makes the helper fit for surveys without recording gaps.
    ASSERT_NE(poLayer, nullptr);
    ASSERT_EQ(poLayer->GetFeatureCount(), r.scans);
    poLayer->ResetReading();
    int expectedScan = 0;
    for (auto& f : poLayer) {
        const int scan = static_cast<int>(f->GetFID());
        // FIDs must run 0, 1, 2 and so on without a jump. The check also keeps the FID within the
        // scans before it is used as an index into the reference values.
        ASSERT_EQ(scan, expectedScan++);
        const _LineIndex* line = nullptr;
        for (const _LineIndex& l : r.lines)
            if (scan >= l.nStartScan && scan <= l.nEndScan) line = &l;
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(f->GetFieldAsInteger64("LINE"), line->nLineNo);
        EXPECT_EQ(f->GetFieldAsInteger("FIDUCIAL"), r.firstFid + scan);
        // OGR fields 0 and 1 are the LINE and FIDUCIAL checked just above. The core's own fields
        // follow in their order, so i moves along the OGR fields while k moves along the core's;
        // they drift apart when one core field becomes several columns.
        int i = 2;
        for (size_t k = 0; k < r.fields.size(); ++k) {
            const int per = FieldValuesPerScan(r.fields[k]);
            // Points at the first value of this scan: with 3 values a scan, scan 4 starts at
            // position 12.
            const double* v = &r.values[k][static_cast<size_t>(per) * static_cast<size_t>(scan)];
            const std::string what = std::string(r.fields[k].szName) + " scan " + std::to_string(scan);
            // A field with one value is a plain column under either setting of ARRAYS. With
            // columns, an array takes up one OGR field a value, so i advances inside the loop and
            // the step at the end is skipped.
            if (per == 1 || columns) {
                for (int c = 0; c < per; ++c) ExpectScalar(*f, i++, v[c], what + "[" + std::to_string(c) + "]");
                continue;
            }
            const OGRFieldType t = f->GetFieldDefnRef(i)->GetType();
            if (t == OFTRealList) {
                int n = 0;
                const double* got = f->GetFieldAsDoubleList(i, &n);
                ASSERT_EQ(n, per) << what;
                for (int c = 0; c < per; ++c)
                    EXPECT_TRUE(got[c] == v[c] || (std::isnan(got[c]) && std::isnan(v[c]))) << what;
            } else {
                // An integer list has no way to mark one item as missing, so a single NaN among
                // the values makes the whole field null. In a list of reals the NaN can stay at
                // its own place, as the branch above expects.
                bool anyMissing = false;
                for (int c = 0; c < per; ++c) anyMissing = anyMissing || std::isnan(v[c]);
                if (anyMissing) {
                    EXPECT_TRUE(f->IsFieldNull(i)) << what;
                } else {
                    int n = 0;
                    const bool narrow = t == OFTIntegerList;
                    // OGR has a separate accessor for each list width, so just one of the two
                    // pointers is filled, and n comes from that call.
                    const int* gotInt = narrow ? f->GetFieldAsIntegerList(i, &n) : nullptr;
                    const GIntBig* gotBig = narrow ? nullptr : f->GetFieldAsInteger64List(i, &n);
                    ASSERT_EQ(n, per) << what;
                    for (int c = 0; c < per; ++c)
                        EXPECT_EQ(narrow ? gotInt[c] : static_cast<double>(gotBig[c]), v[c]) << what;
                }
            }
            ++i;
        }
        // The instant of the scan last, when the survey has a time field
        // and a date (the values: ogr_python_test.py against the export).
        if (i < f->GetFieldCount() && std::string(f->GetFieldDefnRef(i)->GetNameRef()) == "DATETIME") {
            EXPECT_EQ(f->GetFieldDefnRef(i)->GetType(), OFTDateTime);
            ++i;
        }
        // Ending exactly on the field count shows that the layer has no column beyond the expected
        // ones and lacks none.
        EXPECT_EQ(i, f->GetFieldCount());
    }
    EXPECT_EQ(expectedScan, r.scans);
}

// Writes a generated survey into the test directory under the given name, replacing a file already
// there. The file is closed before the path is returned, so a reader that opens it next finds the
// complete contents.
std::string WriteSample(const std::string& name, long long records, int lines) {
    const std::string path = rdftest::TempDir() + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    rdfsample::Options o;
    o.records = records;
    o.lines = lines;
    o.seed = 1;
    EXPECT_TRUE(rdfsample::WriteSurvey(o, out));
    std::fclose(out);
    return path;
}

// A survey of every storage type, without position fields: 2 lines of 3
// records, fiducials 100 to 105.
std::string WriteTypesSurvey() {
    // Positions are counted from 1 and include both ends. A range wider than its type makes an
    // array: PAIR covers 4 bytes, two 16-bit integers, and HALF covers 3 bytes, three signed bytes
    // scaled by 0.5. The last field ends at 47, so byte 48 belongs to no field.
    RdfBuilder b;
    b.recordLength = 48;
    b.Add("LINE", "LONG", 1, 4, "1")
        .Add("FIDUCIAL", "SLONG", 5, 8, "1")
        .Add("I16", "INT", 9, 10, "1")
        .Add("I32", "SLONG", 11, 14, "1")
        .Add("U32", "LONG", 15, 18, "1")
        .Add("F32", "FLOAT", 19, 22, "1")
        .Add("F64", "DOUBLE", 23, 30, "1")
        .Add("PAIR", "INT", 31, 34, "1")
        .Add("U32X2", "LONG", 35, 42, "1")
        .Add("HALF", "CHAR", 43, 45, "0.5")
        .Add("BCDV", "BCD", 46, 47, "1");
    std::vector<std::string> records;
    for (int i = 0; i < 6; ++i) {
        Record r(48);
        r.Le<uint32_t>(1, i < 3 ? 10u : 20u).Le<int32_t>(5, 100 + i);
        r.Le<int16_t>(9, static_cast<int16_t>(i == 2 ? -32767 : 1000 * i));
        // INT32_MIN is the no-data value of int32 storage: a null.
        r.Le<int32_t>(11, i == 1 ? INT32_MIN : -2000000000 + i);
        // Above 2147483647, so the values fit a 64-bit OGR integer but not a 32-bit one.
        r.Le<uint32_t>(15, 4000000000u + static_cast<uint32_t>(i));
        r.Le<float>(19, 0.1f * static_cast<float>(i));
        // Far beyond the range of single precision yet within that of double; the largest is
        // 5e300. Record 3 holds a NaN, which must come out as a null.
        r.Le<double>(23, i == 3 ? NAN : 1e300 * i);
        r.Le<int16_t>(31, static_cast<int16_t>(-i)).Le<int16_t>(33, static_cast<int16_t>(i * 7));
        // The first item ends at 4294967005, just below 2^32, and the second is the record number.
        // A reader that mixed up the two items or their sign would show it at once.
        r.Le<uint32_t>(35, 4294967000u + static_cast<uint32_t>(i)).Le<uint32_t>(39, static_cast<uint32_t>(i));
        // `bytes` is indexed from 0 while the calls above count from 1, so index 42 is position
        // 43, the first byte of HALF. With the factor 0.5, record 4 reads as 2.0, -1.5 and 50.5.
        r.bytes[42] = static_cast<char>(i);
        r.bytes[43] = static_cast<char>(-3);
        r.bytes[44] = static_cast<char>(101);
        if (i == 4)
            r.Text(46, "\xAB\x12");  // a nibble above 9: no value
        else
            r.Bcd(46, 2, static_cast<unsigned long long>(1234 + i));
        records.push_back(r.bytes);
    }
    return rdftest::WriteTempFile("types.rdf", b.File(records));
}

// Lines 7, 8 and 7 with a time and a position: the second 7 is renumbered
// to 9, and each layer gives its recorded number.
std::string WriteRepeatSurvey() {
    RdfBuilder b;
    b.recordLength = 28;
    b.Add("LINE", "LONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("TIME", "BCD", 9, 12);
    b.Add("NAV LAT", "DOUBLE", 13, 20).Add("NAV LON", "DOUBLE", 21, 28);
    std::vector<std::string> records;
    // The return to 7 after 8 starts a third line in the file although its number was already
    // used; the fiducials run on from 100 to 104.
    const uint32_t lines[] = {7, 7, 8, 7, 7};
    for (int i = 0; i < 5; ++i) {
        Record r(28);
        // Eight digits, two to a byte, that read as hours, minutes, seconds and hundredths. Record
        // 4 gets 12000040, which is 12:00:00.40; RenumberedLinesGiveTheirRecordedNumber expects
        // exactly that time.
        r.Le<uint32_t>(1, lines[i]).Le<int32_t>(5, 100 + i).Bcd(9, 4, 12000000ULL + static_cast<unsigned>(i) * 10);
        r.Le<double>(13, 4530.0 + i).Le<double>(21, 9800.0 + i);
        records.push_back(r.bytes);
    }
    return rdftest::WriteTempFile("repeat.rdf", b.File(records));
}

// Shares three survey files between the tests. They are written once before the first test and
// must stay as they are, since many tests rely on the record counts and values; a test that needs
// a changed file writes its own under another name.
class OgrDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GDALRegister_RDF();
        s_sample = WriteSample("sample.rdf", 1500, 4);
        s_types = WriteTypesSurvey();
        s_repeat = WriteRepeatSurvey();
    }
    // Many tests provoke errors on purpose. The quiet handler stops them from being printed, while
    // GDAL still keeps the last error number and message for the tests to inspect. Each push needs
    // the pop in TearDown, or handlers would pile up from test to test.
    void SetUp() override { CPLPushErrorHandler(CPLQuietErrorHandler); }
    void TearDown() override { CPLPopErrorHandler(); }
    static std::string s_sample;
    static std::string s_types;
    static std::string s_repeat;  // line numbers 7, 8, 7: the second 7 renumbered
};
std::string OgrDriver::s_sample;
std::string OgrDriver::s_types;
std::string OgrDriver::s_repeat;

TEST_F(OgrDriver, RegistersAReadOnlyVectorDriver) {
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName("RDF");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->GetMetadataItem(GDAL_DCAP_VECTOR), "YES");
    EXPECT_STREQ(d->GetMetadataItem(GDAL_DMD_EXTENSION), "rdf");
    // GDAL returns null for a metadata key that was not set, and a driver without these two keys
    // counts as unable to create files.
    EXPECT_EQ(d->GetMetadataItem(GDAL_DCAP_CREATE), nullptr);
    EXPECT_EQ(d->GetMetadataItem(GDAL_DCAP_CREATECOPY), nullptr);
    EXPECT_NE(std::string(d->GetMetadataItem(GDAL_DMD_LONGNAME)).find("survey"), std::string::npos);
    // A second registration leaves the one driver.
    GDALRegister_RDF();
    EXPECT_EQ(GetGDALDriverManager()->GetDriverByName("RDF"), d);
}

TEST_F(OgrDriver, EveryValueOfTheSampleIsWhatTheCoreGives) {
    const Reference r = ReadWithCore(s_sample);
    // Both array settings are held against the same reference: they change how the values are
    // spread over OGR fields but not the values. The dataset of one round is closed before the
    // next round opens the file again.
    for (bool columns : {false, true}) {
        SCOPED_TRACE(columns ? "ARRAYS=COLUMNS" : "ARRAYS=LIST");
        std::unique_ptr<GDALDataset> ds(OpenVector(s_sample, {columns ? "ARRAYS=COLUMNS" : "ARRAYS=LIST"}));
        ASSERT_TRUE(ds);
        ExpectScansMatch(ds->GetLayerByName("scans"), r, columns);
    }
}

TEST_F(OgrDriver, EveryStorageTypeGetsTheTypeThatHoldsItsValues) {
    const Reference r = ReadWithCore(s_types);
    std::unique_ptr<GDALDataset> ds(OpenVector(s_types, {"ARRAYS=LIST"}));
    ASSERT_TRUE(ds);
    OGRLayer* scans = ds->GetLayerByName("scans");
    ASSERT_NE(scans, nullptr);
    // The type follows from the range and the factor. U32 needs 64 bits because unsigned values
    // pass 2147483647, HALF is real because of its factor 0.5, and BCDV is a plain integer since
    // its two bytes hold at most four digits. With ARRAYS=LIST the fields of several values become
    // lists of the same kinds.
    const struct {
        const char* name;
        OGRFieldType type;
    } expected[] = {
        {"LINE", OFTInteger64},      {"FIDUCIAL", OFTInteger}, {"I16", OFTInteger},  {"I32", OFTInteger},
        {"U32", OFTInteger64},       {"F32", OFTReal},         {"F64", OFTReal},     {"PAIR", OFTIntegerList},
        {"U32X2", OFTInteger64List}, {"HALF", OFTRealList},    {"BCDV", OFTInteger},
    };
    OGRFeatureDefn* defn = scans->GetLayerDefn();
    // An exact count also shows that no DATETIME column is added: this survey has no time field to
    // build one from.
    ASSERT_EQ(defn->GetFieldCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < defn->GetFieldCount(); ++i) {
        EXPECT_STREQ(defn->GetFieldDefn(i)->GetNameRef(), expected[i].name);
        EXPECT_EQ(defn->GetFieldDefn(i)->GetType(), expected[i].type) << expected[i].name;
    }
    // Without latitude and longitude there is nothing to build points or line strings from, so
    // neither layer may announce a geometry type.
    EXPECT_EQ(scans->GetGeomType(), wkbNone);
    EXPECT_EQ(ds->GetLayerByName("lines")->GetGeomType(), wkbNone);
    ExpectScansMatch(scans, r, false);

    // Values at the limits of their types, and the ones that are not there.
    std::unique_ptr<OGRFeature> f1(scans->GetFeature(1));
    std::unique_ptr<OGRFeature> f4(scans->GetFeature(4));
    ASSERT_TRUE(f1 && f4);
    // Record 1 stores INT32_MIN in I32 and record 4 an invalid digit in BCDV. Both must become
    // nulls, while the neighbouring records keep their values, such as 1234 + 1 in BCDV of record
    // 1.
    EXPECT_TRUE(f1->IsFieldNull(defn->GetFieldIndex("I32")));
    EXPECT_TRUE(f4->IsFieldNull(defn->GetFieldIndex("BCDV")));
    EXPECT_EQ(f1->GetFieldAsInteger("BCDV"), 1235);
    EXPECT_EQ(f4->GetFieldAsInteger("I16"), 4000);
    EXPECT_EQ(f1->GetFieldAsInteger("I16"), 1000);
    int n = 0;
    const GIntBig* pair = f4->GetFieldAsInteger64List(defn->GetFieldIndex("U32X2"), &n);
    ASSERT_EQ(n, 2);
    // Item 1 of U32X2 was written as the record number, so feature 4 holds 4 there.
    EXPECT_EQ(pair[1], 4);
    const double* half = f4->GetFieldAsDoubleList(defn->GetFieldIndex("HALF"), &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(half[0], 2.0);
    EXPECT_EQ(half[1], -1.5);
    EXPECT_EQ(half[2], 50.5);
    std::unique_ptr<OGRFeature> f3(scans->GetFeature(3));
    EXPECT_TRUE(f3->IsFieldNull(defn->GetFieldIndex("F64")));
    EXPECT_EQ(f3->GetFieldAsInteger64("LINE"), 20);
    EXPECT_EQ(f3->GetFieldAsInteger("FIDUCIAL"), 103);
}

// A field kept raw whose values are converted (degree-minute) with a factor
// of 1 is real: its integers are read as degrees with their fraction.
TEST_F(OgrDriver, ConvertedRawFieldIsReal) {
    RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("GPS LAT", "INT", 9, 12);
    Record r(12);
    // GPS LAT spans 4 bytes of 16-bit integers, which gives two values. 4530 means 45 degrees 30
    // minutes, or 45 + 30 / 60 = 45.5 degrees, and 4515 gives 45.25. An integer column would lose
    // both fractions.
    r.Le<int32_t>(1, 1).Le<int32_t>(5, 10).Le<int16_t>(9, 4530).Le<int16_t>(11, 4515);
    const std::string path = rdftest::WriteTempFile("rawlat.rdf", b.File({r.bytes}));
    std::unique_ptr<GDALDataset> ds(OpenVector(path, {"ARRAYS=LIST"}));
    ASSERT_TRUE(ds);
    OGRLayer* scans = ds->GetLayerByName("scans");
    ASSERT_NE(scans, nullptr);
    // The blank in the survey's field name becomes an underscore in the OGR name.
    const int i = scans->GetLayerDefn()->GetFieldIndex("GPS_LAT");
    ASSERT_GE(i, 0);
    EXPECT_EQ(scans->GetLayerDefn()->GetFieldDefn(i)->GetType(), OFTRealList);
    std::unique_ptr<OGRFeature> f(scans->GetNextFeature());
    ASSERT_TRUE(f);
    int n = 0;
    const double* v = f->GetFieldAsDoubleList(i, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(v[0], 45.5);
    EXPECT_EQ(v[1], 45.25);
}

// 32-bit integers beyond 2^24 keep every bit: a path through single
// precision would give -2000000000 for -1999999996.
TEST_F(OgrDriver, LargeIntegersKeepEveryBit) {
    std::unique_ptr<GDALDataset> ds(OpenVector(s_types, {"ARRAYS=LIST"}));
    ASSERT_TRUE(ds);
    OGRLayer* scans = ds->GetLayerByName("scans");
    std::unique_ptr<OGRFeature> f4(scans->GetFeature(4));
    ASSERT_TRUE(f4);
    // Near 2^31 single precision steps by 128, so -1999999996 would come back as -2000000000. The
    // unsigned values below lie above 2^31, where the step is 256, and 4000000004 would lose its
    // last digit in the same way.
    EXPECT_EQ(f4->GetFieldAsInteger("I32"), -2000000000 + 4);
    EXPECT_EQ(f4->GetFieldAsInteger64("U32"), 4000000004LL);
    int n = 0;
    const GIntBig* pair = f4->GetFieldAsInteger64List(scans->GetLayerDefn()->GetFieldIndex("U32X2"), &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(pair[0], 4294967004LL);
}

// Columns are the default; a list only on request.
TEST_F(OgrDriver, ArrayColumnsAreNamedByChannel) {
    std::unique_ptr<GDALDataset> ds(OpenVector(s_types));
    ASSERT_TRUE(ds);
    OGRFeatureDefn* defn = ds->GetLayerByName("scans")->GetLayerDefn();
    for (const char* name : {"PAIR[0]", "PAIR[1]", "U32X2[0]", "U32X2[1]", "HALF[0]", "HALF[2]"})
        EXPECT_GE(defn->GetFieldIndex(name), 0) << name;
    // With columns, the name without an index must be gone. GetFieldIndex returns -1 for a name it
    // does not find, so a result below 0 means absent.
    EXPECT_LT(defn->GetFieldIndex("PAIR"), 0);
    // A column takes the type of a single item: PAIR, a list of integers with ARRAYS=LIST, turns
    // into plain integers, and U32X2 into 64-bit ones.
    EXPECT_EQ(defn->GetFieldDefn(defn->GetFieldIndex("PAIR[1]"))->GetType(), OFTInteger);
    EXPECT_EQ(defn->GetFieldDefn(defn->GetFieldIndex("U32X2[0]"))->GetType(), OFTInteger64);
    EXPECT_EQ(defn->GetFieldDefn(defn->GetFieldIndex("HALF[0]"))->GetType(), OFTReal);
}

TEST_F(OgrDriver, PointsComeFromTheDegreeMinuteFields) {
    const Reference r = ReadWithCore(s_sample);
    // The position fields are found by the class the core gives them rather than by name. -1
    // stands for not found and must be ruled out before the indexes are converted to an unsigned
    // type further down.
    int lat = -1, lon = -1;
    for (size_t k = 0; k < r.fields.size(); ++k) {
        if (r.fields[k].nClass == FIELD_CLASS_LAT) lat = static_cast<int>(k);
        if (r.fields[k].nClass == FIELD_CLASS_LON) lon = static_cast<int>(k);
    }
    ASSERT_GE(lat, 0);
    ASSERT_GE(lon, 0);
    std::unique_ptr<GDALDataset> ds(OpenVector(s_sample));
    OGRLayer* scans = ds->GetLayerByName("scans");
    ASSERT_EQ(scans->GetGeomType(), wkbPoint);
    ASSERT_NE(scans->GetSpatialRef(), nullptr);
    EXPECT_STREQ(scans->GetSpatialRef()->GetAuthorityCode(nullptr), "4326");
    OGREnvelope full;
    for (auto& f : scans) {
        const size_t s = static_cast<size_t>(f->GetFID());
        const OGRPoint* p = f->GetGeometryRef()->toPoint();
        // X is the longitude and Y the latitude. The comparison is exact because the point has to
        // carry the core's converted degrees unchanged, without another calculation in between.
        EXPECT_EQ(p->getX(), r.values[static_cast<size_t>(lon)][s]);
        EXPECT_EQ(p->getY(), r.values[static_cast<size_t>(lat)][s]);
        full.Merge(p->getX(), p->getY());
    }
    OGREnvelope env;
    // FALSE asks for the extent without forcing a costly computation, which a layer may decline.
    // The layer has to answer even so, with the same box that merging every point gives.
    ASSERT_EQ(scans->GetExtent(&env, FALSE), OGRERR_NONE);
    EXPECT_TRUE(env == full);
    EXPECT_TRUE(scans->TestCapability(OLCFastGetExtent));

    // Other fields and another reference system by open option.
    std::unique_ptr<GDALDataset> swapped(OpenVector(s_sample, {"LAT_FIELD=ALT", "LON_FIELD=BARO", "SRS=EPSG:32633"}));
    // ALT and BARO are no coordinates. They serve to show that the options decide which fields
    // feed the point: below, Y must equal the feature's own ALT and X its own BARO.
    ASSERT_TRUE(swapped);
    OGRLayer* l2 = swapped->GetLayerByName("scans");
    EXPECT_STREQ(l2->GetSpatialRef()->GetAuthorityCode(nullptr), "32633");
    std::unique_ptr<OGRFeature> f(l2->GetFeature(10));
    EXPECT_EQ(f->GetGeometryRef()->toPoint()->getY(), f->GetFieldAsDouble("ALT"));
    EXPECT_EQ(f->GetGeometryRef()->toPoint()->getX(), f->GetFieldAsDouble("BARO"));
}

TEST_F(OgrDriver, BadOpenOptionsFailTheOpen) {
    // Pairs of an open option and a piece of text its error message must contain. The text is kept
    // short so that the test holds on to the reason and not to the full wording.
    const char* cases[][2] = {
        {"LAT_FIELD=NOPE", "no such field"},
        {"LON_FIELD=EM", "values a scan"},
        {"SRS=not a reference", "SRS="},
        {"ARRAYS=ROWS", "LIST or COLUMNS"},
    };
    for (auto& c : cases) {
        // Clears the message of the previous case, which could otherwise satisfy the search below
        // when this open fails without an error of its own.
        CPLErrorReset();
        std::unique_ptr<GDALDataset> ds(OpenVector(s_sample, {c[0]}));
        EXPECT_FALSE(ds) << c[0];
        EXPECT_NE(std::string(CPLGetLastErrorMsg()).find(c[1]), std::string::npos)
            << c[0] << ": " << CPLGetLastErrorMsg();
    }
    // The failed opens left nothing open: the core opens the file again.
    EXPECT_EQ(ReadWithCore(s_sample).scans, 1500);
}

TEST_F(OgrDriver, LinesLayerHasALineStringPerLine) {
    const Reference r = ReadWithCore(s_sample);
    std::unique_ptr<GDALDataset> ds(OpenVector(s_sample));
    OGRLayer* lines = ds->GetLayerByName("lines");
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->GetFeatureCount(), static_cast<GIntBig>(r.lines.size()));
    ASSERT_EQ(lines->GetGeomType(), wkbLineString);
    // The field of the time class supplies the expected FIRST_TIME and LAST_TIME, read at the
    // first and the last scan of a line.
    int time = -1;
    for (size_t k = 0; k < r.fields.size(); ++k)
        if (r.fields[k].nClass == FIELD_CLASS_TIME) time = static_cast<int>(k);
    ASSERT_GE(time, 0);
    // Counts along the core's list of lines, so the features must come in the same order. The
    // comparison after the loop confirms that the walk covered the whole list.
    size_t i = 0;
    for (auto& f : lines) {
        const _LineIndex& l = r.lines[i++];
        EXPECT_EQ(f->GetFieldAsInteger64("LINE"), l.nLineNo);
        EXPECT_EQ(f->GetFieldAsInteger("FLIGHT"), l.nFlightNo);
        EXPECT_EQ(f->GetFieldAsInteger("FIRST_FID"), l.nStartFid);
        EXPECT_EQ(f->GetFieldAsInteger("LAST_FID"), l.nEndFid);
        // Both bounds belong to the line, hence the + 1: a line from scan 10 to scan 19 has 10
        // scans. The line string further down must have as many points.
        EXPECT_EQ(f->GetFieldAsInteger("SCANS"), l.nEndScan - l.nStartScan + 1);
        EXPECT_EQ(f->GetFieldAsDouble("FIRST_TIME"),
                  r.values[static_cast<size_t>(time)][static_cast<size_t>(l.nStartScan)]);
        EXPECT_EQ(f->GetFieldAsDouble("LAST_TIME"),
                  r.values[static_cast<size_t>(time)][static_cast<size_t>(l.nEndScan)]);
        const OGRLineString* ls = f->GetGeometryRef()->toLineString();
        EXPECT_EQ(ls->getNumPoints(), l.nEndScan - l.nStartScan + 1);
    }
    EXPECT_EQ(i, r.lines.size());
    OGREnvelope a, b;
    ASSERT_EQ(lines->GetExtent(&a), OGRERR_NONE);
    ASSERT_EQ(ds->GetLayerByName("scans")->GetExtent(&b), OGRERR_NONE);
    // Both layers draw on the same positions, so their boxes must agree exactly although the lines
    // layer groups the points differently.
    EXPECT_TRUE(a == b);
}

// FIDs the layer gives under a filter, and those a plain walk over every
// feature picks by the same expression: the line index may only skip scans
// the expression cannot match.
std::vector<GIntBig> FidsWithFilter(OGRLayer* l, const char* where) {
    // Walks the layer once under the filter to collect the FIDs, then checks the count and the
    // access by index against that walk. The filter is removed at the end, so that the caller
    // finds the layer without one.
    std::vector<GIntBig> fids;
    EXPECT_EQ(l->SetAttributeFilter(where), OGRERR_NONE) << where;
    for (auto& f : l) fids.push_back(f->GetFID());
    // The layer may work out the count by another way than reading the features, and the two must
    // agree for the same filter.
    EXPECT_EQ(l->GetFeatureCount(), static_cast<GIntBig>(fids.size())) << where;
    // The n-th feature under the filter, by index.
    for (size_t n : {size_t{1}, fids.size() / 2, fids.size() - 1}) {
        // Skips positions that do not exist in short results. For an empty result, size() - 1
        // wraps round to the largest size_t value and is skipped here as well.
        if (n >= fids.size()) continue;
        EXPECT_EQ(l->SetNextByIndex(static_cast<GIntBig>(n)), OGRERR_NONE) << where;
        std::unique_ptr<OGRFeature> f(l->GetNextFeature());
        EXPECT_TRUE(f && f->GetFID() == fids[n]) << where << " index " << n;
    }
    // Past the end: refused, or (GDAL's generic way) nothing to read after.
    if (l->SetNextByIndex(static_cast<GIntBig>(fids.size())) == OGRERR_NONE) {
        std::unique_ptr<OGRFeature> none(l->GetNextFeature());
        EXPECT_FALSE(none) << where;
    }
    l->SetAttributeFilter(nullptr);
    return fids;
}

TEST_F(OgrDriver, LineAndFiducialFiltersGiveWhatTheExpressionSelects) {
    const Reference r = ReadWithCore(s_sample);
    const long long line1 = r.lines[1].nLineNo, line2 = r.lines[2].nLineNo;
    const int fid0 = r.firstFid;
    // A filter twice over: as the text GDAL parses, and as a function that decides the same for
    // one scan from its line, fiducial and MAG value. The two must be kept in step when a case is
    // changed.
    struct Case {
        std::string where;
        std::function<bool(long long line, int fid, double mag)> pick;
    };
    // The cases range from single bounds on LINE or FIDUCIAL to combinations with AND, OR and NOT.
    // The fraction 2.5 can equal no fiducial and must give an empty result. The conditions with
    // MAG depend on measured values, so limits on line and fiducial cannot settle them alone.
    const std::vector<Case> cases = {
        {"LINE = " + std::to_string(line1), [&](long long l, int, double) { return l == line1; }},
        {"LINE IN (" + std::to_string(line1) + "," + std::to_string(line2) + ")",
         [&](long long l, int, double) { return l == line1 || l == line2; }},
        {"LINE > " + std::to_string(line1), [&](long long l, int, double) { return l > line1; }},
        {"LINE <= " + std::to_string(line1), [&](long long l, int, double) { return l <= line1; }},
        {"FIDUCIAL BETWEEN " + std::to_string(fid0 + 370) + " AND " + std::to_string(fid0 + 380),
         [&](long long, int f, double) { return f >= fid0 + 370 && f <= fid0 + 380; }},
        {"FIDUCIAL < " + std::to_string(fid0 + 3), [&](long long, int f, double) { return f < fid0 + 3; }},
        {"FIDUCIAL >= " + std::to_string(fid0 + 1497), [&](long long, int f, double) { return f >= fid0 + 1497; }},
        {"FIDUCIAL = 2.5", [&](long long, int, double) { return false; }},
        {"LINE = " + std::to_string(line2) + " AND FIDUCIAL > " + std::to_string(fid0 + 10),
         [&](long long l, int f, double) { return l == line2 && f > fid0 + 10; }},
        {"LINE = " + std::to_string(line2) + " OR FIDUCIAL < " + std::to_string(fid0 + 10),
         [&](long long l, int f, double) { return l == line2 || f < fid0 + 10; }},
        {"NOT (LINE = " + std::to_string(line1) + ")", [&](long long l, int, double) { return l != line1; }},
        {"LINE = " + std::to_string(line1) + " AND MAG > 53300",
         [&](long long l, int, double m) { return l == line1 && m > 53300; }},
        {"FIDUCIAL > MAG", [&](long long, int f, double m) { return f > m; }},
    };
    std::unique_ptr<GDALDataset> ds(OpenVector(s_sample));
    OGRLayer* scans = ds->GetLayerByName("scans");
    // Index of MAG in the reference, whose values the last two cases need.
    int mag = -1;
    for (size_t k = 0; k < r.fields.size(); ++k)
        if (std::strcmp(r.fields[k].szName, "MAG") == 0) mag = static_cast<int>(k);
    ASSERT_GE(mag, 0);
    for (const Case& c : cases) {
        std::vector<GIntBig> expected;
        // Goes through the lines in file order and their scans upwards, the order in which the
        // layer has to return its features. The scan index is the FID, so it goes straight into
        // the expected list.
        for (const _LineIndex& l : r.lines)
            for (int s = l.nStartScan; s <= l.nEndScan; ++s)
                if (c.pick(l.nLineNo, fid0 + s, r.values[static_cast<size_t>(mag)][static_cast<size_t>(s)]))
                    expected.push_back(s);
        EXPECT_EQ(FidsWithFilter(scans, c.where.c_str()), expected) << c.where;
    }
    // The full count must be back after the last case, which shows that no filter has stayed
    // behind on the layer.
    EXPECT_EQ(scans->GetFeatureCount(), r.scans);
}

TEST_F(OgrDriver, SpatialFilterKeepsThePointsInside) {
    std::unique_ptr<GDALDataset> ds(OpenVector(s_sample));
    OGRLayer* scans = ds->GetLayerByName("scans");
    OGREnvelope env;
    ASSERT_EQ(scans->GetExtent(&env), OGRERR_NONE);
    // The south half, then a box beside the survey.
    const double midY = (env.MinY + env.MaxY) / 2;
    // The expected list comes from reading the points without a filter. It must not be empty, or
    // the comparison below would hold without showing anything.
    std::vector<GIntBig> expected;
    for (auto& f : scans) {
        const OGRPoint* p = f->GetGeometryRef()->toPoint();
        if (p->getY() <= midY) expected.push_back(f->GetFID());
    }
    ASSERT_FALSE(expected.empty());
    scans->SetSpatialFilterRect(env.MinX, env.MinY, env.MaxX, midY);
    std::vector<GIntBig> got;
    for (auto& f : scans) got.push_back(f->GetFID());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(scans->GetFeatureCount(), static_cast<GIntBig>(expected.size()));
    // This box begins one unit beyond the largest coordinates on both axes, so no point can touch
    // it and the count must be 0.
    scans->SetSpatialFilterRect(env.MaxX + 1, env.MaxY + 1, env.MaxX + 2, env.MaxY + 2);
    EXPECT_EQ(scans->GetFeatureCount(), 0);
    scans->SetSpatialFilter(nullptr);
    EXPECT_EQ(scans->GetFeatureCount(), 1500);
}

TEST_F(OgrDriver, RandomReadAndSetNextByIndex) {
    std::unique_ptr<GDALDataset> ds(OpenVector(s_sample));
    OGRLayer* scans = ds->GetLayerByName("scans");
    EXPECT_TRUE(scans->TestCapability(OLCFastSetNextByIndex));
    EXPECT_TRUE(scans->TestCapability(OLCFastFeatureCount));
    EXPECT_TRUE(scans->TestCapability(OLCRandomRead));
    // The first and the last feature and some between them. This survey has no gaps, so the n-th
    // feature also has the FID n, and the same number can be used for both ways of reading.
    for (GIntBig n : {0, 1, 374, 375, 1000, 1499}) {
        ASSERT_EQ(scans->SetNextByIndex(n), OGRERR_NONE) << n;
        std::unique_ptr<OGRFeature> next(scans->GetNextFeature());
        std::unique_ptr<OGRFeature> byFid(scans->GetFeature(n));
        ASSERT_TRUE(next && byFid) << n;
        EXPECT_EQ(next->GetFID(), n);
        // Equal compares FID, fields and geometry, so sequential reading after a jump and direct
        // reading by FID must build the same feature.
        EXPECT_TRUE(next->Equal(byFid.get())) << n;
    }
    // With 1500 features the last index is 1499, so 1500 is the first one to be refused. The same
    // limits hold for reading by FID.
    EXPECT_NE(scans->SetNextByIndex(1500), OGRERR_NONE);
    EXPECT_NE(scans->SetNextByIndex(-1), OGRERR_NONE);
    EXPECT_EQ(scans->GetFeature(1500), nullptr);
    EXPECT_EQ(scans->GetFeature(-1), nullptr);
}

TEST_F(OgrDriver, IgnoredFieldsAreNotReadAndTheRestStays) {
    const Reference r = ReadWithCore(s_sample);
    std::unique_ptr<GDALDataset> ds(OpenVector(s_sample, {"ARRAYS=LIST"}));
    OGRLayer* scans = ds->GetLayerByName("scans");
    // Names are those of the OGR layer, with underscores. OGR_GEOMETRY is the name GDAL reserves
    // for the geometry in this call, and the null pointer ends the list.
    const char* ignored[] = {"MAG", "EM", "NAV_LAT", "OGR_GEOMETRY", nullptr};
    ASSERT_EQ(scans->SetIgnoredFields(ignored), OGRERR_NONE);
    std::unique_ptr<OGRFeature> f(scans->GetFeature(42));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetGeometryRef(), nullptr);
    // An ignored field is left unset, which OGR keeps apart from a null: null would claim that the
    // survey has no value there.
    EXPECT_FALSE(f->IsFieldSet(f->GetFieldIndex("MAG")));
    EXPECT_FALSE(f->IsFieldSet(f->GetFieldIndex("EM")));
    for (size_t k = 0; k < r.fields.size(); ++k) {
        if (std::strcmp(r.fields[k].szName, "ALT") == 0) {
            // ALT is not on the list and must still carry the core's value for scan 42, so leaving
            // out some fields must not shift the rest.
            EXPECT_EQ(f->GetFieldAsDouble("ALT"), r.values[k][42]);
        }
    }
    // Without the geometry ignored the point still comes although its
    // latitude field is ignored.
    const char* some[] = {"NAV_LAT", nullptr};
    // A new list replaces the earlier one, so now the geometry is wanted again. The layer has to
    // read the latitude for the point while leaving the NAV_LAT field itself unset.
    ASSERT_EQ(scans->SetIgnoredFields(some), OGRERR_NONE);
    f.reset(scans->GetFeature(42));
    ASSERT_NE(f->GetGeometryRef(), nullptr);
    EXPECT_FALSE(f->IsFieldSet(f->GetFieldIndex("NAV_LAT")));
}

TEST_F(OgrDriver, MetadataTellsTheSurveyAndTheUnits) {
    std::unique_ptr<GDALDataset> ds(OpenVector(s_sample));
    EXPECT_STREQ(ds->GetMetadataItem("SURVEY_DATE"), "2021-08-23");
    // GapScansAreNoFeaturesAndTheFidsKeepTheScanIndex cuts this survey apart with the same
    // figures: a header of 1280 bytes and 1500 records of 60 bytes.
    EXPECT_STREQ(ds->GetMetadataItem("RECORD_LENGTH"), "60");
    EXPECT_STREQ(ds->GetMetadataItem("HEADER_LENGTH"), "1280");
    EXPECT_STREQ(ds->GetMetadataItem("RECORDS"), "1500");
    EXPECT_STREQ(ds->GetMetadataItem("EXACT_FACTORS"), "YES");
    OGRLayer* scans = ds->GetLayerByName("scans");
    EXPECT_STREQ(scans->GetMetadataItem("SURVEY_DATE"), "2021-08-23");
    EXPECT_STREQ(scans->GetMetadataItem("ALT_SCALE"), "0.1");
    EXPECT_STREQ(scans->GetMetadataItem("NAV_LAT_UNIT"), "deg");
    ds.reset();
    const Reference r = ReadWithCore(s_sample);
    ds.reset(OpenVector(s_sample));
    scans = ds->GetLayerByName("scans");
    for (const ogr_rdf::CoreField& a : r.fields) {
        std::string key = std::string(a.szName) + "_UNIT";
        // Metadata keys follow the OGR field names, so a blank turns into an underscore: NAV LAT
        // gives NAV_LAT_UNIT.
        std::replace(key.begin(), key.end(), ' ', '_');
        const char* unit = scans->GetMetadataItem(key.c_str());
        // A field without a unit has no entry at all, rather than one with an empty text.
        if (a.szUnit[0])
            EXPECT_STREQ(unit, a.szUnit) << a.szName;
        else
            EXPECT_EQ(unit, nullptr) << a.szName;
    }
}

// HOST_VALUES=YES gives what a host gets (factors in single precision),
// which differs from the default's recorded decimals.
TEST_F(OgrDriver, HostValuesOptionOpensWithTheHostsFactors) {
    // The reference is read with the host's factors as well, since values scaled with the exact
    // decimals need not be equal to the last bit.
    const Reference host = ReadWithCore(s_sample, false);
    std::unique_ptr<GDALDataset> ds(OpenVector(s_sample, {"HOST_VALUES=YES", "ARRAYS=LIST"}));
    ASSERT_TRUE(ds);
    EXPECT_STREQ(ds->GetMetadataItem("EXACT_FACTORS"), "NO");
    // The single-precision number nearest to 0.1, written out with the digits of a double. With
    // exact factors the same entry reads 0.1.
    EXPECT_STREQ(ds->GetLayerByName("scans")->GetMetadataItem("ALT_SCALE"), "0.10000000149011612");
    ExpectScansMatch(ds->GetLayerByName("scans"), host, false);
    // The core holds one database per file: a second open with the other
    // setting is refused while this one lives, and fine after.
    CPLErrorReset();
    // Asks for the exact factors while `ds` still holds the file with the host's. The open has to
    // fail with a message that names the option, so that a user can tell why.
    std::unique_ptr<GDALDataset> other(OpenVector(s_sample));
    EXPECT_FALSE(other);
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("HOST_VALUES"), std::string::npos);
    // Closing the last dataset with the host's factors frees the file for the other setting.
    // Without this step the next open would be refused like the one before.
    ds.reset();
    other.reset(OpenVector(s_sample));
    EXPECT_TRUE(other);
}

// An update request gives no dataset and no error, as GDAL's read-only
// drivers do; writes on an open dataset are refused with one.
TEST_F(OgrDriver, WritesAreRefusedWithAnErrorAndUpdateQuietly) {
    CPLErrorReset();
    // No dataset is returned here, so there is nothing to free. The last error must still be
    // empty, because CPLErrorReset ran just before.
    EXPECT_EQ(GDALDataset::Open(s_sample.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE), nullptr);
    EXPECT_EQ(CPLGetLastErrorType(), CE_None) << CPLGetLastErrorMsg();

    std::unique_ptr<GDALDataset> ds(OpenVector(s_sample));
    for (const char* cap : {ODsCCreateLayer, ODsCDeleteLayer}) EXPECT_FALSE(ds->TestCapability(cap)) << cap;
    CPLErrorReset();
    EXPECT_EQ(ds->CreateLayer("x"), nullptr);
    EXPECT_EQ(CPLGetLastErrorNo(), CPLE_NotSupported);
    // Both layers go through the same list of refusals; an existing feature is read first because
    // two of the writes need one to pass.
    for (OGRLayer* l : {ds->GetLayerByName("scans"), ds->GetLayerByName("lines")}) {
        for (const char* cap : {OLCSequentialWrite, OLCRandomWrite, OLCCreateField, OLCDeleteFeature, OLCDeleteField,
                                OLCAlterFieldDefn, OLCReorderFields, OLCTransactions})
            EXPECT_FALSE(l->TestCapability(cap)) << cap;
        std::unique_ptr<OGRFeature> f(l->GetFeature(0));
        ASSERT_TRUE(f);
        // The functions refer to the current layer and feature, which live until the end of this
        // round of the loop, and they are run before that.
        const std::vector<std::function<OGRErr()>> writes = {
            [&] { return l->CreateFeature(f.get()); },
            [&] { return l->SetFeature(f.get()); },
            [&] { return l->DeleteFeature(0); },
            [&] {
                OGRFieldDefn d("NEW", OFTInteger);
                return l->CreateField(&d);
            },
            [&] { return l->DeleteField(0); },
        };
        for (const auto& w : writes) {
            // Clears the error so that the number checked below comes from this write and not from
            // the one before it.
            CPLErrorReset();
            EXPECT_NE(w(), OGRERR_NONE);
            EXPECT_EQ(CPLGetLastErrorNo(), CPLE_NotSupported);
        }
    }
}

TEST_F(OgrDriver, RenumberedLinesGiveTheirRecordedNumber) {
    std::unique_ptr<GDALDataset> ds(OpenVector(s_repeat));
    ASSERT_TRUE(ds);
    OGRLayer* scans = ds->GetLayerByName("scans");
    // Scan 4 is the last record of the third line. The line was recorded as 7, a number already
    // taken, so LINE gives 9 and RECORDED_LINE keeps the 7.
    std::unique_ptr<OGRFeature> f(scans->GetFeature(4));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetFieldAsInteger64("LINE"), 9);
    EXPECT_EQ(f->GetFieldAsInteger64("RECORDED_LINE"), 7);
    int y = 0, m = 0, d = 0, h = 0, min = 0, tz = 0;
    float sec = 0;
    ASSERT_TRUE(f->GetFieldAsDateTime(f->GetFieldIndex("DATETIME"), &y, &m, &d, &h, &min, &sec, &tz));
    // GDAL uses 100 as the time zone flag for UTC. The seconds are compared apart from the rest,
    // as a float, because they carry the fraction 0.4 from the hundredths in the record.
    EXPECT_EQ(std::vector<int>({y, m, d, h, min, tz}), std::vector<int>({2026, 12, 21, 12, 0, 100}));
    EXPECT_FLOAT_EQ(sec, 0.4f);
    OGRLayer* lines = ds->GetLayerByName("lines");
    ASSERT_EQ(lines->GetFeatureCount(), 3);
    std::vector<GIntBig> numbers, recorded;
    for (auto& l : lines) {
        numbers.push_back(l->GetFieldAsInteger64("LINE"));
        recorded.push_back(l->GetFieldAsInteger64("RECORDED_LINE"));
    }
    // The first two lines keep their numbers in both columns; just the third differs, with 9
    // against 7.
    EXPECT_EQ(numbers, (std::vector<GIntBig>{7, 8, 9}));
    EXPECT_EQ(recorded, (std::vector<GIntBig>{7, 8, 7}));
    // A survey without repeats has no such field.
    std::unique_ptr<GDALDataset> plain(OpenVector(s_sample));
    EXPECT_LT(plain->GetLayerByName("scans")->GetLayerDefn()->GetFieldIndex("RECORDED_LINE"), 0);
}

// GDAL's virtual file systems: a memory file and a zipped one open in place,
// with every value what the core gives for the file on disk; a refused one
// fails with the driver's code, and the file on disk is still read the
// system's way.
TEST_F(OgrDriver, VirtualFilesOpenInPlace) {
    const Reference r = ReadWithCore(s_sample);
    std::string bytes;
    {
        std::FILE* f = std::fopen(s_sample.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    }
    // FALSE leaves the buffer with the caller, and the memory file reads straight from it. `bytes`
    // must therefore stay alive and unchanged until the file is unlinked further down.
    VSILFILE* mem = VSIFileFromMemBuffer("/vsimem/rdf_test/survey.rdf", reinterpret_cast<GByte*>(bytes.data()),
                                         bytes.size(), FALSE);
    ASSERT_NE(mem, nullptr);
    // Closes the handle alone; the file stays in the memory file system under its name and can be
    // opened by path.
    VSIFCloseL(mem);
    {
        std::unique_ptr<GDALDataset> ds(OpenVector("/vsimem/rdf_test/survey.rdf", {"ARRAYS=LIST"}));
        ASSERT_TRUE(ds) << CPLGetLastErrorMsg();
        EXPECT_STREQ(ds->GetMetadataItem("RECORDS"), "1500");
        ExpectScansMatch(ds->GetLayerByName("scans"), r, false);
        // The file on disk at the same time: another database, read from the disk.
        std::unique_ptr<GDALDataset> disk(OpenVector(s_sample));
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->GetLayerByName("scans")->GetFeatureCount(), r.scans);
    }
    // The block above has ended, so both datasets are closed before their file is taken away.
    VSIUnlink("/vsimem/rdf_test/survey.rdf");

    const std::string cut = bytes.substr(0, 200);  // inside the header
    // The function takes a writable pointer although the file is just read here, hence the cast.
    // As above, the buffer remains with the test and outlives the file.
    mem = VSIFileFromMemBuffer("/vsimem/rdf_test/cut.rdf", reinterpret_cast<GByte*>(const_cast<char*>(cut.data())),
                               cut.size(), FALSE);
    VSIFCloseL(mem);
    CPLErrorReset();
    EXPECT_EQ(OpenVector("/vsimem/rdf_test/cut.rdf"), nullptr);
    // 200 bytes end long before the 1280 bytes of the header are complete. The error code is the
    // one RefusedFilesFailTheOpenWithTheDriversCode expects for a field index without its end.
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("(error 1000403)"), std::string::npos) << CPLGetLastErrorMsg();
    VSIUnlink("/vsimem/rdf_test/cut.rdf");
}

TEST_F(OgrDriver, RefusedFilesFailTheOpenWithTheDriversCode) {
    RdfBuilder noEnd;
    noEnd.recordLength = 8;
    // A first line and a single field row, with nothing after them to close the index.
    std::string bytes = noEnd.Pad(noEnd.FirstLine()) + noEnd.Pad(RdfBuilder::FormatRow({"LINE", "LONG", 1, 4, "1"}));
    const struct {
        const char* name;
        std::string bytes;
        const char* code;
    } cases[] = {
        {"no_index_end.rdf", bytes, "(error 1000403)"},
        {"bad_row.rdf",
         [] {
             // The header is complete this time, but the one field row names a type that does not
             // exist, and the code must differ from that of the unfinished index.
             RdfBuilder b;
             b.recordLength = 8;
             return b.Add("X", "NOTYPE", 1, 4).File({std::string(8, '\0')});
         }(),
         "(error 1000402)"},
    };
    for (const auto& c : cases) {
        const std::string path = rdftest::WriteTempFile(c.name, c.bytes);
        CPLErrorReset();
        EXPECT_EQ(OpenVector(path), nullptr) << c.name;
        const std::string msg = CPLGetLastErrorMsg();
        EXPECT_NE(msg.find(c.code), std::string::npos) << c.name << ": " << msg;
        // The message must name the file as well, so that a user who opens several can tell which
        // one was refused.
        EXPECT_NE(msg.find(path), std::string::npos) << msg;
    }
    // Not RDF: not this driver's file, no error from it.
    const std::string text = rdftest::WriteTempFile("notes.rdf", "KOV\nplain text\n");
    CPLErrorReset();
    EXPECT_EQ(OpenVector(text), nullptr);
    // GDAL itself may report that no driver took the file. The check therefore looks for the
    // driver's own prefix and does not demand an empty message.
    EXPECT_EQ(std::string(CPLGetLastErrorMsg()).find("RDF:"), std::string::npos);
}

TEST_F(OgrDriver, DatasetsOfOneFileShareTheOpenAcrossThreads) {
    // Read everything from several threads at once, each with its own
    // dataset of the same file, against a single-threaded read.
    auto checksum = [](GDALDataset* ds) {
        // Adds up the FIDs and the real fields of both layers. The features and fields come in a
        // fixed order, so equal data gives the same sum to the last bit and the sums can be
        // compared with ==.
        double sum = 0;
        for (OGRLayer* l : ds->GetLayers())
            for (auto& f : l) {
                sum += static_cast<double>(f->GetFID());
                for (int i = 0; i < f->GetFieldCount(); ++i)
                    if (f->IsFieldSetAndNotNull(i) && f->GetFieldDefnRef(i)->GetType() == OFTReal)
                        sum += f->GetFieldAsDouble(i);
            }
        return sum;
    };
    std::unique_ptr<GDALDataset> first(OpenVector(s_sample));
    const double expected = checksum(first.get());
    // Closed before the threads start, so that they open the file themselves instead of joining a
    // database that is kept open here.
    first.reset();
    // Atomic because four threads add to it. They count successes and leave the checking to the
    // main thread, after the join.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Opening, reading and closing in each round lets the opens of one thread fall between
            // the reads and closes of others. Four threads with three rounds make the 12 successes
            // expected below.
            for (int round = 0; round < 3; ++round) {
                std::unique_ptr<GDALDataset> ds(OpenVector(s_sample));
                if (ds && checksum(ds.get()) == expected) ++good;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(good.load(), 12);
    // Every dataset closed: the core has let go of the file.
    EXPECT_EQ(ReadWithCore(s_sample).scans, 1500);
}

// Every file the fuzzers ever kept: an open or a clean refusal, and an open
// file reads to its end.
TEST_F(OgrDriver, HostileFilesOpenOrAreRefusedCleanly) {
    // Counts the files tried. The check at the end keeps the test from passing when the folders
    // are absent or empty, since a missing folder is merely skipped.
    int files = 0;
    for (const char* dir : {"corpus/header", "corpus/open", "crashers/header", "crashers/open"}) {
        const std::filesystem::path folder = std::filesystem::path(RDF_FUZZ_DIR) / dir;
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
            ++files;
            const std::string path = entry.path().string();
            CPLErrorReset();
            std::unique_ptr<GDALDataset> ds(OpenVector(path));
            if (!ds) {
                // Either not identified (no error) or refused with a message.
                const std::string msg = CPLGetLastErrorMsg();
                // rfind with position 0 looks at the start of the text alone, so a message, if
                // there is one, has to begin with the driver's prefix.
                EXPECT_TRUE(msg.empty() || msg.rfind("RDF: ", 0) == 0) << path << ": " << msg;
                continue;
            }
            for (OGRLayer* l : ds->GetLayers()) {
                GIntBig n = 0;
                for (auto& f : l) {
                    (void)f;
                    ++n;
                }
                // The number of features read must equal the number announced, whatever the file
                // holds; a layer that stops early or runs on is found here.
                EXPECT_EQ(n, l->GetFeatureCount()) << path;
                OGREnvelope env;
                const OGRErr eExtent = l->GetExtent(&env);
                // A failure is a fair answer too, for instance from a layer without geometry. What
                // matters is that the call returns with one of the two results.
                EXPECT_TRUE(eExtent == OGRERR_NONE || eExtent == OGRERR_FAILURE) << path;
                if (n > 0) {
                    // Jumps to the last feature, the farthest index that must still work. With n =
                    // 0 there is none, hence the condition.
                    EXPECT_EQ(l->SetNextByIndex(n - 1), OGRERR_NONE) << path;
                    std::unique_ptr<OGRFeature> last(l->GetNextFeature());
                    EXPECT_TRUE(last) << path;
                }
            }
        }
    }
    EXPECT_GT(files, 0);
}

// ---- Record batches ----

// Row r of an Arrow array (offset taken into account) as text: the value,
// "null", or the list of its items. Enough to hold two streams against each
// other, whatever the format.
std::string ArrowCell(const ArrowSchema& s, const ArrowArray& a, int64_t r) {
    // An Arrow array can be a window into longer buffers, so its offset is added to the row before
    // a buffer is read.
    const int64_t i = r + a.offset;
    const auto* valid = static_cast<const uint8_t*>(a.buffers[0]);
    // Buffer 0 is the validity bitmap, lowest bit first, where a set bit means a value is present:
    // entry 10 is bit 2 of byte 1. A null pointer in its place means that nothing is missing.
    if (valid && !(valid[i / 8] & (1 << (i % 8)))) return "null";
    const std::string f = s.format;
    char buf[64];
    if (f == "i") return std::to_string(static_cast<const int32_t*>(a.buffers[1])[i]);
    // Timestamps in milliseconds are stored as 64-bit integers, so they are printed like the plain
    // ones.
    if (f == "l" || f.rfind("tsm:", 0) == 0) return std::to_string(static_cast<const int64_t*>(a.buffers[1])[i]);
    if (f == "g") {
        // 17 significant digits tell any two different doubles apart. As text, a NaN also equals a
        // NaN, which a comparison of the numbers would deny.
        std::snprintf(buf, sizeof buf, "%.17g", static_cast<const double*>(a.buffers[1])[i]);
        return buf;
    }
    // For the formats with items of varying length, buffer 1 holds the offsets: entry i covers the
    // items from offsets[i] up to but not including offsets[i + 1]. Equal offsets mean an empty
    // entry.
    const auto* offsets = static_cast<const int32_t*>(a.buffers[1]);
    if (f == "z") {
        const auto* data = static_cast<const uint8_t*>(a.buffers[2]);
        std::string hex;
        // Binary content is written as two hex digits a byte, so zero bytes and unprintable ones
        // can be compared and shown as text.
        for (int32_t k = offsets[i]; k < offsets[i + 1]; ++k) {
            std::snprintf(buf, sizeof buf, "%02x", data[k]);
            hex += buf;
        }
        return hex;
    }
    if (f == "+l") {
        std::string items = "[";
        // The items lie in the child array, and k counts in it. The nested call adds the child's
        // own offset and checks the child's own bitmap, so a missing item shows up as null inside
        // the list.
        for (int32_t k = offsets[i]; k < offsets[i + 1]; ++k)
            items += ArrowCell(*s.children[0], *a.children[0], k) + ",";
        return items + "]";
    }
    return "format " + f;
}

// Every row of a layer's record batches, a text per row.
std::vector<std::string> ArrowRows(OGRLayer* l, const char* batch) {
    std::vector<std::string> rows;
    ArrowArrayStream stream;
    // GDAL expects the options as a list that ends with a null pointer; `batch` is the single
    // option passed.
    const char* options[] = {batch, nullptr};
    EXPECT_TRUE(l->GetArrowStream(&stream, options));
    ArrowSchema schema;
    EXPECT_EQ(stream.get_schema(&stream, &schema), 0);
    while (true) {
        ArrowArray array;
        if (stream.get_next(&stream, &array) != 0) {
            ADD_FAILURE() << stream.get_last_error(&stream);
            break;
        }
        // In the Arrow stream interface the end is no error: get_next succeeds and hands back an
        // array without a release function. Such an array holds nothing and must not be released.
        if (array.release == nullptr) break;
        EXPECT_EQ(array.n_children, schema.n_children);
        for (int64_t r = 0; r < array.length; ++r) {
            std::string row;
            // The column name goes in front of each value, so two streams with the same values
            // under other names or in another order do not compare equal.
            for (int64_t c = 0; c < schema.n_children; ++c)
                row += std::string(schema.children[c]->name) + "=" +
                       ArrowCell(*schema.children[c], *array.children[c], r) + " ";
            rows.push_back(row);
        }
        // The consumer owns each array it receives and must release it before taking the next into
        // the same variable. The schema and the stream are released once, after the last batch.
        array.release(&array);
    }
    schema.release(&schema);
    stream.release(&stream);
    return rows;
}

// The batches built from the columns against GDAL's own path over the
// features (which the layer takes while a filter is set; this one passes
// every scan).
TEST_F(OgrDriver, RecordBatchesHoldWhatTheFeaturesHold) {
    for (const std::string& path : {s_sample, s_types, s_repeat}) {
        for (const char* arrays : {"ARRAYS=LIST", "ARRAYS=COLUMNS"}) {
            SCOPED_TRACE(path + " " + arrays);
            std::unique_ptr<GDALDataset> ds(OpenVector(path, {arrays}));
            ASSERT_TRUE(ds);
            OGRLayer* scans = ds->GetLayerByName("scans");
            EXPECT_TRUE(scans->TestCapability(OLCFastGetArrowStream));
            // A batch of at most 700 rows splits the 1500 scans of the sample over several
            // batches, so the joins between them are tested as well.
            const std::vector<std::string> fromColumns = ArrowRows(scans, "MAX_FEATURES_IN_BATCH=700");
            // The smallest 32-bit integer as lower bound lets every fiducial pass. The filter is
            // there to change the path taken, not the rows.
            ASSERT_EQ(scans->SetAttributeFilter("FIDUCIAL >= -2147483648"), OGRERR_NONE);
            const std::vector<std::string> fromFeatures = ArrowRows(scans, "MAX_FEATURES_IN_BATCH=700");
            scans->SetAttributeFilter(nullptr);
            ASSERT_EQ(fromColumns.size(), static_cast<size_t>(scans->GetFeatureCount()));
            EXPECT_EQ(fromColumns, fromFeatures);
            // Ignored fields leave the schema and the batches alike.
            OGRFeatureDefn* defn = scans->GetLayerDefn();
            // Takes out the first field, the fourth and the last together with the geometry, so
            // gaps at both ends and inside the list of columns are covered.
            const char* ignored[] = {defn->GetFieldDefn(0)->GetNameRef(), defn->GetFieldDefn(3)->GetNameRef(),
                                     defn->GetFieldDefn(defn->GetFieldCount() - 1)->GetNameRef(), "OGR_GEOMETRY",
                                     nullptr};
            ASSERT_EQ(scans->SetIgnoredFields(ignored), OGRERR_NONE);
            const std::vector<std::string> some = ArrowRows(scans, "INCLUDE_FID=NO");
            ASSERT_EQ(scans->SetAttributeFilter("FIDUCIAL >= -2147483648"), OGRERR_NONE);
            // Compares whole rows again, names included, so a column left out on one path but not
            // on the other would show.
            EXPECT_EQ(some, ArrowRows(scans, "INCLUDE_FID=NO"));
            scans->SetAttributeFilter(nullptr);
        }
    }
}

// ---- Runs of scans, filter cuts and feature indexes ----

using ogr_rdf::CutSpans;
using ogr_rdf::IntersectIntervals;
using ogr_rdf::NormaliseIntervals;
using ogr_rdf::RecordedIndex;
using ogr_rdf::ScanIntervals;
using ogr_rdf::ScanSpan;
using ogr_rdf::UniteIntervals;

TEST(ScanSpans, IntervalsIntersectUniteAndMerge) {
    const ScanIntervals a{{0, 4}, {10, 20}}, b{{3, 12}, {20, 30}};
    // {0, 4} and {3, 12} share 3 to 4, {10, 20} and {3, 12} share 10 to 12, and the last pair
    // meets in scan 20 alone, which counts because both ends belong to an interval.
    EXPECT_EQ(IntersectIntervals(a, b), (ScanIntervals{{3, 4}, {10, 12}, {20, 20}}));
    EXPECT_EQ(UniteIntervals(a, b), (ScanIntervals{{0, 30}}));
    // {9, 8} ends before it starts and is dropped. {0, 1} and {2, 3} join although they share no
    // scan, while {5, 6} stays apart because scan 4 lies between.
    EXPECT_EQ(NormaliseIntervals({{5, 6}, {0, 1}, {2, 3}, {9, 8}}), (ScanIntervals{{0, 3}, {5, 6}}));
    EXPECT_TRUE(IntersectIntervals(a, {}).empty());
}

TEST(ScanSpans, CutKeepsThePartsOfEachLine) {
    const std::vector<ScanSpan> spans{{0, 9, 0}, {10, 19, 1}, {20, 29, 2}};
    // The interval 5 to 12 crosses from the first line into the second and is split there, so that
    // each part keeps its own line. The one up to 40 is cut off at 29, where the last span ends.
    EXPECT_EQ(CutSpans(spans, {{5, 12}, {25, 40}}), (std::vector<ScanSpan>{{5, 9, 0}, {10, 12, 1}, {25, 29, 2}}));
    // Two intervals inside one span give two parts of the same line, and the spans they do not
    // touch leave nothing behind.
    EXPECT_EQ(CutSpans(spans, {{11, 11}, {13, 14}}), (std::vector<ScanSpan>{{11, 11, 1}, {13, 14, 1}}));
    EXPECT_TRUE(CutSpans(spans, {{30, 40}}).empty());
}

TEST(ScanSpans, FeatureIndexesSkipUnrecordedScans) {
    const std::vector<ScanSpan> spans{{0, 3, 0}, {4, 5, 1}, {6, 9, 2}};
    // Scans 1 and 2, the whole second line and scan 9 stand for gaps.
    const std::vector<unsigned char> flags{1, 0, 0, 1, 0, 0, 1, 1, 1, 0};
    RecordedIndex gaps(spans, flags);
    EXPECT_EQ(gaps.Count(), 5);
    // The scans whose flag is 1, in order: position n in this list is the answer expected for
    // feature index n.
    const int scans[] = {0, 3, 6, 7, 8};
    for (int n = 0; n < 5; ++n) {
        // Start values that cannot be right answers, so a Find that returned true without setting
        // its results would be noticed.
        std::size_t span = 99;
        int scan = -1;
        ASSERT_TRUE(gaps.Find(n, span, scan)) << n;
        EXPECT_EQ(scan, scans[n]) << n;
        // Two recorded scans lie in the first span and three in the last. The second span has
        // none, so no index may ever point to it.
        EXPECT_EQ(span, n < 2 ? 0u : 2u) << n;
    }
    std::size_t span;
    int scan;
    EXPECT_FALSE(gaps.Find(5, span, scan));
    EXPECT_FALSE(gaps.Find(-1, span, scan));

    // Needs a name of its own: RecordedIndex keeps a reference to the flags, and a temporary would
    // be gone before Find is called.
    const std::vector<unsigned char> none;
    RecordedIndex all(spans, none);
    EXPECT_EQ(all.Count(), 10);
    ASSERT_TRUE(all.Find(5, span, scan));
    // With every scan recorded, index 5 is scan 5, the last one of the second span {4, 5}.
    EXPECT_EQ(scan, 5);
    EXPECT_EQ(span, 1u);

    // Spans that follow one another (kept without a count a span) and spans
    // with scans between them find the same scans as the flags that say so.
    const std::vector<ScanSpan> apart{{2, 3, 0}, {4, 4, 1}, {7, 9, 2}};
    const std::vector<unsigned char> apartFlags{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const auto& shape : {std::vector<ScanSpan>{{2, 3, 0}, {4, 4, 1}, {5, 9, 2}}, apart}) {
        // Two indexes over the same spans: without flags, the first may use the short way for
        // spans in one run; the second gets flags that are all 1 and has to count scan by scan.
        RecordedIndex plain(shape, none), flagged(shape, apartFlags);
        ASSERT_EQ(plain.Count(), flagged.Count());
        // Begins one below the valid range and ends one above it, so both refusals are compared
        // too. Find leaves its results untouched when it refuses, so the start values then agree
        // as well. In the shape with scans left out, index 3 is scan 7.
        for (long long n = -1; n <= plain.Count(); ++n) {
            std::size_t spanA = 99, spanB = 99;
            int scanA = -1, scanB = -1;
            ASSERT_EQ(plain.Find(n, spanA, scanA), flagged.Find(n, spanB, scanB)) << n;
            EXPECT_EQ(spanA, spanB) << n;
            EXPECT_EQ(scanA, scanB) << n;
        }
    }
}

class GdalEnvironment : public ::testing::Environment {
public:
    // Runs after the last test, when the datasets of the tests are closed, and frees GDAL's
    // drivers once for the whole program.
    void TearDown() override { GDALDestroyDriverManager(); }
};
// Initialising a variable at namespace scope registers the environment before the tests are run.
// The test framework takes over the object and deletes it, so it must not be deleted here.
const auto* const kGdalEnvironment = ::testing::AddGlobalTestEnvironment(new GdalEnvironment);

}  // namespace

// A recording pause: the sample with records 100-149 (inside line 1) and
// 600-699 (across the end of line 2) taken out. Gap scans are no features;
// the FID stays the scan index, so the features' FIDs jump over the gaps.
TEST_F(OgrDriver, GapScansAreNoFeaturesAndTheFidsKeepTheScanIndex) {
    std::string bytes;
    {
        std::FILE* in = std::fopen(s_sample.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
        std::fclose(in);
    }
    const std::size_t head = 1280, len = 60;
    // Confirms the layout the cutting below depends on; with another header or record length the
    // copies would begin in the middle of a record.
    ASSERT_EQ(bytes.size(), head + 1500 * len);
    // Leaves out 50 and 100 scans, so 1350 of the 1500 records remain.
    auto recorded = [](int s) { return !(s >= 100 && s < 150) && !(s >= 600 && s < 700); };
    std::string gapped = bytes.substr(0, head);
    for (int s = 0; s < 1500; ++s)
        if (recorded(s)) gapped += bytes.substr(head + static_cast<std::size_t>(s) * len, len);
    const std::string path = rdftest::WriteTempFile("gapped.rdf", gapped);

    const Reference full = ReadWithCore(s_sample);
    const Reference r = ReadWithCore(path);
    // The scan count does not shrink with the records: skipped fiducials still take up a scan
    // each, so a scan index means the same in both files.
    ASSERT_EQ(r.scans, 1500);
    std::size_t mag = 0;
    while (mag < full.fields.size() && std::strcmp(full.fields[mag].szName, "MAG") != 0) ++mag;
    ASSERT_LT(mag, full.fields.size());
    std::unique_ptr<GDALDataset> ds(OpenVector(path));
    ASSERT_TRUE(ds);
    EXPECT_STREQ(ds->GetMetadataItem("RECORDS"), "1350");
    EXPECT_STREQ(ds->GetMetadataItem("SCANS"), "1500");
    OGRLayer* scans = ds->GetLayerByName("scans");
    EXPECT_EQ(scans->GetFeatureCount(), 1350);
    std::vector<GIntBig> fids;
    for (auto& f : scans) {
        const int s = static_cast<int>(f->GetFID());
        fids.push_back(s);
        ASSERT_TRUE(recorded(s)) << s;
        EXPECT_EQ(f->GetFieldAsInteger("FIDUCIAL"), r.firstFid + s);
        // A recorded scan holds what the same record gives in the whole file.
        const int k = f->GetFieldIndex("MAG");
        // The expected value comes from the uncut survey at the same scan index, so a record
        // placed at the wrong scan after a gap would be found.
        EXPECT_EQ(f->GetFieldAsDouble(k), full.values[mag][static_cast<std::size_t>(s)]) << s;
    }
    ASSERT_EQ(fids.size(), 1350u);
    EXPECT_EQ(fids[99], 99);
    // The first gap starts at scan 100, so the feature after FID 99 has FID 150.
    EXPECT_EQ(fids[100], 150);
    // Scan 120 lies within a gap, and reading it by FID must give nothing, although the number is
    // below the scan count.
    EXPECT_EQ(std::unique_ptr<OGRFeature>(scans->GetFeature(120)), nullptr);
    // An index counts features, not scans: 100 leads to the first one after the gap.
    ASSERT_EQ(scans->SetNextByIndex(100), OGRERR_NONE);
    std::unique_ptr<OGRFeature> next(scans->GetNextFeature());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetFID(), 150);

    // The columnar path skips the same scans.
    const std::vector<std::string> fromColumns = ArrowRows(scans, "MAX_FEATURES_IN_BATCH=128");
    ASSERT_EQ(scans->SetAttributeFilter("FIDUCIAL >= -2147483648"), OGRERR_NONE);
    // The rows carry the FID and the fields as text, so equality shows that both paths leave out
    // the same scans and keep the same numbering.
    EXPECT_EQ(fromColumns, ArrowRows(scans, "MAX_FEATURES_IN_BATCH=128"));
    scans->SetAttributeFilter(nullptr);
    EXPECT_EQ(fromColumns.size(), 1350u);
}

// A file replaced on disk while a dataset of it is open: a new open gives
// the new content, and the older dataset keeps what it opened.
TEST_F(OgrDriver, AFileReplacedOnDiskOpensAnewWhileTheOlderIsOpen) {
    const std::string path = WriteSample("replaced.rdf", 1000, 2);
    std::unique_ptr<GDALDataset> older(OpenVector(path));
    ASSERT_TRUE(older);
    EXPECT_EQ(older->GetLayerByName("scans")->GetFeatureCount(), 1000);
    // Written under another name first, so the open file is not overwritten in place. The rename
    // then puts the finished file under the old path in one step.
    const std::string bigger = WriteSample("replaced.new", 3000, 3);
    ASSERT_EQ(std::rename(bigger.c_str(), path.c_str()), 0);
    std::unique_ptr<GDALDataset> newer(OpenVector(path));
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->GetLayerByName("scans")->GetFeatureCount(), 3000);
    EXPECT_EQ(newer->GetLayerByName("lines")->GetFeatureCount(), 3);
    EXPECT_STREQ(newer->GetMetadataItem("RECORDS"), "3000");
    // Asked again after the new content has been opened, to show that the older dataset has not
    // switched over. Its last feature, FID 999, must be readable too.
    EXPECT_EQ(older->GetLayerByName("scans")->GetFeatureCount(), 1000);
    std::unique_ptr<OGRFeature> last(older->GetLayerByName("scans")->GetFeature(999));
    EXPECT_TRUE(last);
    // A second dataset of the new content shares its open.
    std::unique_ptr<GDALDataset> again(OpenVector(path));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetLayerByName("scans")->GetFeatureCount(), 3000);
    // The datasets are closed in mixed order of content, the older one first. The core must then
    // open the path afresh and find the 3000 scans.
    older.reset();
    newer.reset();
    again.reset();
    EXPECT_EQ(ReadWithCore(path).scans, 3000);
}

// Two datasets of one file of a virtual file system at once share its open.
TEST_F(OgrDriver, DatasetsOfOneVirtualFileShareItsOpen) {
    std::string bytes;
    {
        std::FILE* f = std::fopen(s_sample.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    }
    const char* name = "/vsimem/rdf_test/shared.rdf";
    // The memory file uses the buffer of `bytes` without taking it over, so the string has to
    // outlive the file.
    VSILFILE* mem = VSIFileFromMemBuffer(name, reinterpret_cast<GByte*>(bytes.data()), bytes.size(), FALSE);
    ASSERT_NE(mem, nullptr);
    VSIFCloseL(mem);
    {
        std::unique_ptr<GDALDataset> a(OpenVector(name));
        std::unique_ptr<GDALDataset> b(OpenVector(name));
        ASSERT_TRUE(a && b) << CPLGetLastErrorMsg();
        // Closing one of the two must not close what the other still uses, so `b` has to go on
        // answering.
        a.reset();
        EXPECT_EQ(b->GetLayerByName("scans")->GetFeatureCount(), 1500);
    }
    // Removed after the block, when `b` is closed as well and no dataset refers to the file.
    VSIUnlink(name);
}
