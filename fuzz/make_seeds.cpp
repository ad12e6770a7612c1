// Writes the seed corpus of the fuzz targets: small valid RDF files built
// with the test builder, each showing one layout feature the reader has a
// path for. The files are committed under fuzz/corpus/; run this again only
// to change them.
//
//   make_seeds OUT_FOLDER     writes OUT_FOLDER/header/*.rdf, OUT_FOLDER/open/*.rdf
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/rdf_builder.h"

using rdftest::RdfBuilder;
using rdftest::Record;

namespace {

struct Seed {
    std::string name;
    RdfBuilder layout;
    std::vector<std::string> records;
    std::string tail;    // bytes behind the last whole record
    std::string header;  // replaces the builder's header when not empty
};

// A survey record of 48 bytes: LINE BCD, FIDUCIAL LONG, TIME BCD, position
// doubles, a field in pT, an INT altitude with a scale, a CHAR pair.
RdfBuilder SurveyLayout() {
    RdfBuilder b;
    b.recordLength = 48;
    b.Raw("RECORD HEAD    'R'     1     1");
    b.Add("LINE", "BCD", 2, 4);
    b.Add("FIDUCIAL", "LONG", 5, 8);
    b.Add("TIME", "BCD", 9, 12, "1");
    b.Add("NAV LAT", "DOUBLE", 13, 20);
    b.Add("NAV LON", "DOUBLE", 21, 28);
    b.Add("MAG", "FLOAT", 29, 32, "pT");
    b.Add("ALT", "INT", 33, 34, "0.1");
    b.Add("CHANNELS", "CHAR", 35, 36);
    b.Raw("SPARE     CHAR      37    46");
    b.Add("STATUS", "ASCII", 47, 47);
    b.Raw("RECORD TAIL    'E'    48    48");
    return b;
}

Record SurveyRecord(unsigned nLine, unsigned nFid, int i) {
    Record r(48);
    r.Text(1, "R").Bcd(2, 3, nLine).Le<uint32_t>(5, nFid).Bcd(9, 4, 120000 + static_cast<unsigned>(i));
    r.Le<double>(13, 4530.25 + i * 0.01).Le<double>(21, 12615.5 - i * 0.01);
    r.Le<float>(29, 48000000.0f + static_cast<float>(i)).Le<int16_t>(33, static_cast<int16_t>(1200 + i));
    r.Le<int8_t>(35, static_cast<int8_t>(i)).Le<int8_t>(36, static_cast<int8_t>(-i));
    r.Text(47, std::to_string(i % 10)).Text(48, "E");
    return r;
}

std::vector<Seed> Seeds() {
    std::vector<Seed> seeds;

    {  // three lines of survey records
        Seed s{"survey_three_lines", SurveyLayout(), {}, "", ""};
        for (int i = 0; i < 9; ++i)
            s.records.push_back(
                SurveyRecord(static_cast<unsigned>(100 + 10 * (i / 3)), static_cast<unsigned>(5000 + i), i).bytes);
        seeds.push_back(s);
    }
    {  // a partial record behind the last whole one
        Seed s{"survey_partial_tail", SurveyLayout(), {}, std::string(20, '\x5a'), ""};
        for (int i = 0; i < 3; ++i) s.records.push_back(SurveyRecord(7, static_cast<unsigned>(1 + i), i).bytes);
        seeds.push_back(s);
    }
    {  // header only: no whole record
        Seed s{"survey_no_records", SurveyLayout(), {}, "", ""};
        seeds.push_back(s);
    }
    {  // no LINE and no FIDUCIAL row: one line, fiducials counted from 1
        RdfBuilder b;
        b.recordLength = 12;
        b.Add("MAG", "FLOAT", 1, 4, "0.1");
        b.Add("COUNTS", "SLONG", 5, 8);
        b.Add("GAMMA", "INT", 9, 12);
        Seed s{"no_line_head", b, {}, "", ""};
        for (int i = 0; i < 5; ++i) {
            Record r(12);
            r.Le<float>(1, 100.0f * static_cast<float>(i))
                .Le<int32_t>(5, -i * 1000)
                .Le<int16_t>(9, static_cast<int16_t>(i))
                .Le<int16_t>(11, 7);
            s.records.push_back(r.bytes);
        }
        seeds.push_back(s);
    }
    {  // rows of one name (any case) merged into a field of several ranges
        RdfBuilder b;
        b.recordLength = 20;
        b.Add("LINE", "SLONG", 1, 4);
        b.Add("FIDUCIAL", "SLONG", 5, 8);
        b.Add("EM", "INT", 9, 10);
        b.Add("VLF", "FLOAT", 11, 14);
        b.Add("em", "INT", 15, 16);
        b.Add("Em", "INT", 17, 18);
        b.Add("TAIL", "CHAR", 19, 20);
        Seed s{"merged_ranges", b, {}, "", ""};
        for (int i = 0; i < 6; ++i) {
            Record r(20);
            r.Le<int32_t>(1, i < 2 ? 0 : (i < 4 ? 5 : 0)).Le<int32_t>(5, 10 + i);
            r.Le<int16_t>(9, static_cast<int16_t>(i)).Le<float>(11, 0.5f * static_cast<float>(i));
            r.Le<int16_t>(15, static_cast<int16_t>(-i)).Le<int16_t>(17, static_cast<int16_t>(2 * i));
            s.records.push_back(r.bytes);
        }
        seeds.push_back(s);
    }
    {  // CR LF line ends and numbers as text
        RdfBuilder b;
        b.recordLength = 16;
        b.Add("LINE", "ASCII", 1, 4);
        b.Add("FIDUCIAL", "ASCII", 5, 10);
        b.Add("HEIGHT", "ASCII", 11, 16, "0.01");
        Seed s{"ascii_crlf", b, {}, "", ""};
        for (char c : b.Header()) {
            if (c == '\n') s.header += '\r';
            s.header += c;
        }
        for (int i = 0; i < 4; ++i) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%4d%6d%6d", 12, 900 + i, 1500 * i - 3000);
            s.records.push_back(buf);
        }
        seeds.push_back(s);
    }
    {  // values that hold no number: BCD digits above 9, NaN, text
        RdfBuilder b;
        b.recordLength = 16;
        b.Add("LINE", "BCD", 1, 2);
        b.Add("FIDUCIAL", "LONG", 3, 6);
        b.Add("DEPTH", "BCD", 7, 8);
        b.Add("SIGNAL", "DOUBLE", 9, 16);
        Seed s{"bad_values", b, {}, "", ""};
        const double kValues[3] = {std::numeric_limits<double>::quiet_NaN(), INFINITY, 1e300};
        for (int i = 0; i < 3; ++i) {
            Record r(16);
            r.Bcd(1, 2, 42).Le<uint32_t>(3, 77 + static_cast<unsigned>(i)).Le<double>(9, kValues[i]);
            r.bytes[6] = static_cast<char>(0xAF);
            r.bytes[7] = static_cast<char>(0xFF);
            s.records.push_back(r.bytes);
        }
        seeds.push_back(s);
    }
    {  // fiducials that jump forward, inside a line and between lines
        Seed s{"survey_gaps", SurveyLayout(), {}, "", ""};
        const unsigned kFids[] = {100, 101, 104, 105, 120, 121, 122};
        for (int i = 0; i < 7; ++i) s.records.push_back(SurveyRecord(i < 4 ? 10 : 20, kFids[i], i).bytes);
        seeds.push_back(s);
    }
    {  // a wide spectrum (256 LONG channels) under a first line longer than the rows
        RdfBuilder b;
        b.recordLength = 8 + 1024;
        b.firstLine = "KOVA 2.0 2026-12-21 12:00:00 LEN1032 " + std::string(100, '-');
        b.Add("LINE", "SLONG", 1, 4);
        b.Add("FIDUCIAL", "SLONG", 5, 8);
        b.Add("SPECTRUM", "LONG", 9, 1032);
        Seed s{"wide_spectrum", b, {}, "", ""};
        for (int i = 0; i < 3; ++i) {
            Record r(1032);
            r.Le<int32_t>(1, 3).Le<int32_t>(5, 40 + i);
            for (int c = 0; c < 256; ++c) r.Le<uint32_t>(9 + 4 * c, static_cast<uint32_t>(c * (i + 1)));
            s.records.push_back(r.bytes);
        }
        seeds.push_back(s);
    }
    return seeds;
}

std::string Bytes(const Seed& s, bool bHeaderOnly) {
    std::string text = s.header.empty() ? s.layout.Header() : s.header;
    if (bHeaderOnly) return text;
    for (const std::string& r : s.records) text += r;
    return text + s.tail;
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out / "header");
    std::filesystem::create_directories(out / "open");
    for (const Seed& s : Seeds()) {
        Write(out / "open" / (s.name + ".rdf"), Bytes(s, false));
        // The header target reads only the header: one seed per distinct header.
        if (s.name != "survey_partial_tail" && s.name != "survey_no_records" && s.name != "survey_gaps")
            Write(out / "header" / (s.name + ".rdf"), Bytes(s, true));
    }
    return 0;
}
