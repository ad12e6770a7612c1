// A survey of five scans whose scans 2 and 3 stand for skipped fiducials
// (fiducials 1, 2, 5), with a field of every kind: kept raw in each storage
// type, raw and scaled, raw and converted by class, and one value a range in
// each storage type, scaled or converted. Shared by the Linux tests and the
// Windows test program, which read it through the exports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/rdf_builder.h"

namespace rdftest {

struct GapField {
    const char* name;
    const char* type;
    int start, end;     // 1-based, inclusive
    const char* scale;  // every row has one: a row without takes the one before
    int values;         // values one scan gives
    int width;          // bytes of one stored value
    // The stored no-data value of the field's storage type, little-endian:
    // its first `width` bytes; "nan4" / "nan8" for a float / double NaN.
    const char* noData;
    double first[4];  // what RFieldEx gives for scan 0, `values` of them
};

inline const std::vector<GapField>& GapFields() {
    static const std::vector<GapField> kFields = {
        // Kept raw (several values a range): the values as recorded,
        // scaled, then converted by class.
        {"C", "CHAR", 9, 12, "1", 4, 1, "\x80", {1, -2, 3, -4}},
        {"I", "INT", 13, 16, "0.5", 2, 2, "\x00\x80", {3.5, -4.5}},
        {"L", "LONG", 17, 24, "1", 2, 4, "\xff\xff\xff\xff", {4000000000.0, 7}},
        {"S", "SLONG", 25, 32, "1", 2, 4, "\x00\x00\x00\x80", {-2000000000.0, 9}},
        {"F", "FLOAT", 33, 40, "1", 2, 4, "nan4", {0.25, -8}},
        {"D", "DOUBLE", 41, 56, "1", 2, 8, "nan8", {0.1, -1e300}},
        {"GPS LAT", "INT", 57, 60, "1", 2, 2, "\x00\x80", {45.5, -120.25}},  // ddmm: 4530, -12015
        {"GPSTIME", "INT", 61, 64, "1", 2, 2, "\x00\x80", {0.5, 1.5}},       // hhmmss: 3000, 13000
        // One value a range.
        {"H", "INT", 65, 66, "1", 1, 2, "\x00\x80", {-300}},
        {"A", "INT", 67, 68, "0.25", 1, 8, "nan8", {31.25}},  // 125 x 0.25 as a double
        {"B", "BCD", 69, 70, "1", 1, 2, "\xff\xff", {1234}},
        {"U", "LONG", 71, 74, "1", 1, 4, "\xff\xff\xff\xff", {70000}},
        {"X", "ASCII", 75, 80, "1", 1, 8, "nan8", {-12.5}},
        {"NAV LON", "DOUBLE", 81, 88, "1", 1, 8, "nan8", {115.5}},  // dddmm 11530
        {"G", "FLOAT", 89, 92, "1", 1, 4, "nan4", {2.5}},
        {"Q", "CHAR", 93, 93, "1", 1, 1, "\x80", {-7}},
    };
    return kFields;
}

constexpr int kGapRecordLength = 96;
constexpr int kGapScans = 5;

// Whether scan s of the survey stands for a skipped fiducial.
inline bool IsGapScan(int s) { return s == 2 || s == 3; }

inline std::string GapSurveyFile() {
    RdfBuilder b;
    b.recordLength = kGapRecordLength;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    for (const GapField& f : GapFields()) b.Add(f.name, f.type, f.start, f.end, f.scale);
    std::vector<std::string> records;
    for (int fid : {1, 2, 5}) {
        Record r(kGapRecordLength);
        r.Le<int32_t>(1, 1).Le<int32_t>(5, fid);
        r.Le<int8_t>(9, 1).Le<int8_t>(10, -2).Le<int8_t>(11, 3).Le<int8_t>(12, -4);
        r.Le<int16_t>(13, 7).Le<int16_t>(15, -9);
        r.Le<uint32_t>(17, 4000000000u).Le<uint32_t>(21, 7);
        r.Le<int32_t>(25, -2000000000).Le<int32_t>(29, 9);
        r.Le<float>(33, 0.25f).Le<float>(37, -8.0f);
        r.Le<double>(41, 0.1).Le<double>(49, -1e300);
        r.Le<int16_t>(57, 4530).Le<int16_t>(59, -12015);
        r.Le<int16_t>(61, 3000).Le<int16_t>(63, 13000);
        r.Le<int16_t>(65, -300).Le<int16_t>(67, 125).Bcd(69, 2, 1234).Le<uint32_t>(71, 70000);
        r.Text(75, " -12.5").Le<double>(81, 11530.0).Le<float>(89, 2.5f).Le<int8_t>(93, -7);
        records.push_back(r.bytes);
    }
    std::string data;
    for (const std::string& r : records) data += r;
    return b.File({data});
}

// True when `bytes` (one stored value of the field) is its no-data value.
inline bool IsNoData(const GapField& f, const unsigned char* bytes) {
    const std::string kind = f.noData;
    if (kind == "nan4") {
        float v;
        std::memcpy(&v, bytes, sizeof v);
        return v != v;
    }
    if (kind == "nan8") {
        double v;
        std::memcpy(&v, bytes, sizeof v);
        return v != v;
    }
    return std::memcmp(bytes, f.noData, static_cast<std::size_t>(f.width)) == 0;
}

}  // namespace rdftest
