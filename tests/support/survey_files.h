// Small valid RDF files for the suites that open whole files under hostile
// conditions (failing machine, cut files, read-only checks): each file with
// the line and fiducial of every record, so that a test can tell what an
// open of the whole file, or of a part of it, must give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

#include "api/forwarders.h"
#include "host/merovan.h"
#include "support/rdf_builder.h"

namespace rdftest {
namespace survey {

struct SurveyFile {
    std::string label;
    std::string bytes;
    int headLength = 0;
    int recordLength = 0;
    std::vector<long long> lineNos;  // per record, as the record has it
    std::vector<int> fids;           // per record
    std::string valueField;          // a field with one value per scan
    std::vector<double> values;      // its value in each record

    int Records() const { return static_cast<int>(fids.size()); }
};

// A line as the open builds it from the first n records: consecutive records
// of one line number form one line, its scans from its first record's
// fiducial to its last's (scan = fiducial - the first record's). The files'
// line numbers are neither 0 nor repeated, so no renumbering applies.
struct ExpectedLine {
    long long lineNo;
    int startScan;
    int endScan;
    int startFid;
    int endFid;
    int records;
};

inline int ScanOf(const SurveyFile& f, int i) { return f.fids[static_cast<size_t>(i)] - f.fids[0]; }

inline std::vector<ExpectedLine> LinesOf(const SurveyFile& f, int n) {
    std::vector<ExpectedLine> lines;
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (!lines.empty() && lines.back().lineNo == f.lineNos[k]) {
            lines.back().endScan = ScanOf(f, i);
            lines.back().endFid = f.fids[k];
            ++lines.back().records;
        } else {
            lines.push_back(ExpectedLine{f.lineNos[k], ScanOf(f, i), ScanOf(f, i), f.fids[k], f.fids[k], 1});
        }
    }
    return lines;
}

// The flight's last fiducial: that of the last record that continued a line.
inline int FlightEndFid(const SurveyFile& f, int n) {
    int nEnd = 0;
    for (int i = 1; i < n; ++i)
        if (f.lineNos[static_cast<size_t>(i)] == f.lineNos[static_cast<size_t>(i) - 1])
            nEnd = f.fids[static_cast<size_t>(i)];
    return nEnd;
}

inline SurveyFile Finish(SurveyFile f, const RdfBuilder& b, const std::vector<std::string>& records) {
    f.headLength = static_cast<int>(b.Header().size());
    f.recordLength = b.recordLength;
    f.bytes = b.File(records);
    return f;
}

// LINE and FIDUCIAL rows, marker and SPARE rows, scaled and converted
// fields: two lines of three records.
inline SurveyFile WithLineHead() {
    RdfBuilder b;
    b.recordLength = 32;
    b.Raw("RECORD HEAD    'R'     1     1");
    b.Add("LINE", "BCD", 2, 4);
    b.Add("FIDUCIAL", "LONG", 5, 8);
    b.Add("TIME", "BCD", 9, 12, "1");
    b.Add("NAV LAT", "DOUBLE", 13, 20);
    b.Add("MAG", "FLOAT", 21, 24, "pT");
    b.Add("ALT", "INT", 25, 26, "0.1");
    b.Raw("SPARE     CHAR      27    31");
    b.Raw("RECORD TAIL    'E'    32    32");
    SurveyFile f;
    f.label = "WithLineHead";
    f.valueField = "ALT";
    std::vector<std::string> records;
    for (int i = 0; i < 6; ++i) {
        const long long nLine = i < 3 ? 10 : 20;
        const int nFid = 100 + i;
        Record r(32);
        r.Text(1, "R").Bcd(2, 3, static_cast<unsigned long long>(nLine)).Le<uint32_t>(5, static_cast<uint32_t>(nFid));
        r.Bcd(9, 4, 103000 + static_cast<unsigned long long>(i)).Le<double>(13, 4530.5).Le<float>(21, 48000000.0f);
        r.Le<int16_t>(25, static_cast<int16_t>(1500 + i)).Text(32, "E");
        records.push_back(r.bytes);
        f.lineNos.push_back(nLine);
        f.fids.push_back(nFid);
        f.values.push_back((1500 + i) * static_cast<double>(0.1f));
    }
    return Finish(f, b, records);
}

// No LINE and no FIDUCIAL row: one line 9999, fiducials counted from 1.
inline SurveyFile WithoutLineHead() {
    RdfBuilder b;
    b.recordLength = 10;
    b.Add("MAG", "FLOAT", 1, 4);
    b.Add("COUNTS", "SLONG", 5, 8);
    b.Add("GAMMA", "INT", 9, 10);
    SurveyFile f;
    f.label = "WithoutLineHead";
    f.valueField = "COUNTS";
    std::vector<std::string> records;
    for (int i = 0; i < 5; ++i) {
        Record r(10);
        r.Le<float>(1, 0.5f * static_cast<float>(i)).Le<int32_t>(5, -1000 * i).Le<int16_t>(9, static_cast<int16_t>(i));
        records.push_back(r.bytes);
        f.lineNos.push_back(9999);
        f.fids.push_back(1 + i);
        f.values.push_back(-1000.0 * i);
    }
    return Finish(f, b, records);
}

// Rows of one name (any case) merged into one field of three ranges.
inline SurveyFile MergedRanges() {
    RdfBuilder b;
    b.recordLength = 16;
    b.Add("LINE", "SLONG", 1, 4);
    b.Add("FIDUCIAL", "SLONG", 5, 8);
    b.Add("EM", "INT", 9, 10);
    b.Add("VLF", "INT", 11, 12);
    b.Add("em", "INT", 13, 14);
    b.Add("Em", "INT", 15, 16);
    SurveyFile f;
    f.label = "MergedRanges";
    f.valueField = "VLF";
    std::vector<std::string> records;
    for (int i = 0; i < 4; ++i) {
        const long long nLine = i < 2 ? 7 : 8;
        Record r(16);
        r.Le<int32_t>(1, static_cast<int32_t>(nLine)).Le<int32_t>(5, 50 + i).Le<int16_t>(9, static_cast<int16_t>(i));
        r.Le<int16_t>(11, static_cast<int16_t>(-i)).Le<int16_t>(13, static_cast<int16_t>(10 * i)).Le<int16_t>(15, 3);
        records.push_back(r.bytes);
        f.lineNos.push_back(nLine);
        f.fids.push_back(50 + i);
        f.values.push_back(-i);
    }
    return Finish(f, b, records);
}

// 70 lines of one record each: the line list grows past its first 64 slots.
inline SurveyFile SeveralLines() {
    RdfBuilder b;
    b.recordLength = 10;
    b.Add("LINE", "SLONG", 1, 4);
    b.Add("FIDUCIAL", "SLONG", 5, 8);
    b.Add("DEPTH", "INT", 9, 10);
    SurveyFile f;
    f.label = "SeveralLines";
    f.valueField = "DEPTH";
    std::vector<std::string> records;
    for (int i = 0; i < 70; ++i) {
        Record r(10);
        r.Le<int32_t>(1, 1000 + i).Le<int32_t>(5, 1 + i).Le<int16_t>(9, static_cast<int16_t>(3 * i));
        records.push_back(r.bytes);
        f.lineNos.push_back(1000 + i);
        f.fids.push_back(1 + i);
        f.values.push_back(3 * i);
    }
    return Finish(f, b, records);
}

// Checks an opened database against the first nKept records of the file:
// its lines, its flight and the values of the file's value field.
inline void ExpectDatabase(void* h, const SurveyFile& f, int nKept) {
    const std::vector<ExpectedLine> expected = LinesOf(f, nKept);
    int nLines = -1;
    GetNumberOfLines(h, &nLines);
    ASSERT_EQ(nLines, static_cast<int>(expected.size()));
    for (int i = 0; i < nLines; ++i) {
        const ExpectedLine& e = expected[static_cast<size_t>(i)];
        _LineIndex line{};
        ASSERT_EQ(ReadAllLineInd(h, i, &line), 1);
        EXPECT_EQ(line.nLineNo, e.lineNo) << "line " << i;
        EXPECT_EQ(line.nStartScan, e.startScan) << "line " << i;
        EXPECT_EQ(line.nEndScan, e.endScan) << "line " << i;
        EXPECT_EQ(line.nStartFid, e.startFid) << "line " << i;
        EXPECT_EQ(line.nEndFid, e.endFid) << "line " << i;
        EXPECT_EQ(line.nDataBytes, e.records * f.recordLength) << "line " << i;
    }
    _FlightIndex flights[2]{};
    ASSERT_EQ(GetFlightList(h, flights, 2), 1);
    EXPECT_EQ(flights[0].nStartFid, nKept > 0 ? f.fids[0] : 0);
    EXPECT_EQ(flights[0].nEndFid, FlightEndFid(f, nKept));
    if (nKept == 0) return;
    _FieldAttribute attr{};
    ASSERT_EQ(GetFieldAttributeByName(h, const_cast<char*>(f.valueField.c_str()), &attr), 1);
    const int nScans = ScanOf(f, nKept - 1) + 1;
    std::vector<double> values(static_cast<size_t>(nScans), -1.0);
    ASSERT_TRUE(RFieldEx(h, &attr, 0, nScans, nScans, values.data()));
    std::vector<unsigned char> flags(static_cast<size_t>(nScans), 9);
    ASSERT_EQ(GDB_GetRecordedScans(h, 0, nScans, flags.data()), nScans);
    std::vector<unsigned char> recorded(static_cast<size_t>(nScans), 0);
    for (int i = 0; i < nKept; ++i) {
        const size_t s = static_cast<size_t>(ScanOf(f, i));
        recorded[s] = 1;
        EXPECT_EQ(values[s], f.values[static_cast<size_t>(i)]) << "record " << i;
    }
    for (size_t s = 0; s < recorded.size(); ++s) {
        EXPECT_EQ(flags[s], recorded[s]) << "scan " << s;
        if (!recorded[s]) {
            EXPECT_TRUE(std::isnan(values[s])) << "gap scan " << s;
        }
    }
}

// Fiducials that jump forward inside a line and between lines.
inline SurveyFile WithGaps() {
    RdfBuilder b;
    b.recordLength = 10;
    b.Add("LINE", "SLONG", 1, 4);
    b.Add("FIDUCIAL", "SLONG", 5, 8);
    b.Add("HEIGHT", "INT", 9, 10, "0.5");
    SurveyFile f;
    f.label = "WithGaps";
    f.valueField = "HEIGHT";
    std::vector<std::string> records;
    const int kFids[] = {20, 21, 25, 26, 27, 40, 41, 1000};
    for (int i = 0; i < 8; ++i) {
        const long long nLine = i < 5 ? 7 : 8;
        Record r(10);
        r.Le<int32_t>(1, static_cast<int32_t>(nLine))
            .Le<int32_t>(5, kFids[i])
            .Le<int16_t>(9, static_cast<int16_t>(4 * i));
        records.push_back(r.bytes);
        f.lineNos.push_back(nLine);
        f.fids.push_back(kFids[i]);
        f.values.push_back(2.0 * i);
    }
    return Finish(f, b, records);
}

inline std::vector<SurveyFile> AllFiles() {
    return {WithLineHead(), WithoutLineHead(), MergedRanges(), SeveralLines(), WithGaps()};
}

}  // namespace survey
}  // namespace rdftest
