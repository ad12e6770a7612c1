// Record decoding: line number, fiducial, line records and the values of a
// scan, on layouts made in code.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/layout_fixture.h"
#include "support/report_recorder.h"

using rdftest::layout::FieldSpec;
using rdftest::layout::HeadSpec;
using rdftest::layout::LayoutFixture;
using rdftest::layout::Put;

namespace {

// Byte-order words as the layout rows carry them; the head and field specs below pass one of the
// two beside the type name.
const char* const LE = "Little-Endian";
const char* const BE = "Big-Endian";
// First and last byte are both inclusive and count from 0, so 0..3 is a four-byte integer. These
// offsets must stay in step with Rec(), which writes the line at 0 and the fiducial at 4.
const HeadSpec kLine{"INT", LE, 0, 3};
const HeadSpec kFid{"INT", LE, 4, 7};
// A default spec stands for a layout that has no such row at all.
const HeadSpec kAbsent{};
// Long enough for the widest layout below, whose last field ends at byte 35. Tests that compare
// nDataBytes count in multiples of it.
constexpr int kLen = 40;

// A record of the common layout: line number in bytes 0..3, fiducial in 4..7.
std::string Rec(int line, int fid) {
    // Bytes that a test does not set stay zero. Put() writes little-endian here, matching kLine
    // and kFid; the big-endian tests pass true as a fourth argument.
    std::string r(kLen, '\0');
    Put<int32_t>(r, 0, line);
    Put<int32_t>(r, 4, fid);
    return r;
}

// One int16 field, enough for the line bookkeeping.
std::vector<FieldSpec> OneField() { return {{"INT", LE, 3, {{8, 9}}}}; }

// Reads a value out of the packed scan. Values follow each other without padding, an int32 may
// start at offset 2, so the bytes are copied rather than read through a cast pointer. There is no
// bounds check: offset plus the size of T must lie within the scan.
template <class T>
T At(const std::vector<unsigned char>& scan, size_t offset) {
    T v;
    std::memcpy(&v, scan.data() + offset, sizeof v);
    return v;
}

TEST(Decode, WithoutALineRowAllRecordsFormLine9999) {
    LayoutFixture f;
    f.SetLayout(kLen, kAbsent, kFid, OneField());
    // The records do hold 5, 6 and 7 where a line number would stand. With no line row these bytes
    // are not consulted, otherwise three lines would come out instead of one.
    f.SetData("dec_noline.dat", Rec(5, 10) + Rec(6, 11) + Rec(7, 12));
    ASSERT_TRUE(f.Organise());
    ASSERT_EQ(f.reader.m_nLines, 1);
    const _LineIndex& l = f.Line(0);
    EXPECT_EQ(l.nLineNo, 9999);
    EXPECT_EQ(l.nStartFid, 10);
    EXPECT_EQ(l.nEndFid, 12);
    EXPECT_EQ(l.nStartScan, 0);
    EXPECT_EQ(l.nEndScan, 2);
    EXPECT_EQ(l.nDataBytes, 3 * kLen);
    EXPECT_EQ(f.Flight().nStartFid, 10);
    EXPECT_EQ(f.Flight().nEndFid, 12);
}

TEST(Decode, RecordThatOpensALineFillsAClearedRecord) {
    LayoutFixture f;
    f.SetLayout(kLen, kLine, kFid, OneField());
    f.PrepareDecode();
    // Flight number and file position are set by hand before decoding, because a new line record
    // takes its own copies of both. They reappear in the expected record below.
    f.Flight().nFlightNo = 7;
    // Needs more than 32 bits, so a position cut to an int on its way into the line record would
    // fail the comparison.
    f.reader.m_nFilePos = 0x123456789LL;
    std::vector<unsigned char> scan;
    int scanIndex = -1;
    EXPECT_EQ(f.Decode(Rec(42, 100), scan, scanIndex), 100);
    EXPECT_EQ(scanIndex, 0);
    // Second record of another line: the new record is a fresh one.
    EXPECT_EQ(f.Decode(Rec(43, 101), scan, scanIndex), 101);
    EXPECT_EQ(scanIndex, 1);
    ASSERT_EQ(f.reader.m_nLines, 2);
    EXPECT_EQ(f.reader.m_pCurLine, f.reader.m_ppLineIndex[1]);

    _LineIndex expected;
    // The comparison is byte by byte, padding included, so this record is zeroed as a whole before
    // its members are filled. It holds only if the reader clears its new line records in the same
    // way.
    std::memset(&expected, 0, sizeof expected);
    expected.nLineNo = 43;
    expected.nFlightNo = 7;
    expected.nStartFid = expected.nEndFid = 101;
    expected.nStartScan = expected.nEndScan = 1;
    expected.nFilePos = 0x123456789LL;
    expected.nDataBytes = kLen;
    EXPECT_EQ(std::memcmp(&f.Line(1), &expected, sizeof expected), 0) << "every other byte is zero";
    EXPECT_EQ(f.Flight().nStartFid, 100) << "set by the first record only";
    EXPECT_EQ(f.Flight().nEndFid, 0) << "a record that opens a line leaves it";
}

// A record with the current line's number adds no line. It moves the end scan and end fiducial on,
// adds one record length to the byte count, and, unlike an opening record, also moves the flight's
// end.
TEST(Decode, TwoRecordsOfOneLine) {
    LayoutFixture f;
    f.SetLayout(kLen, kLine, kFid, OneField());
    f.PrepareDecode();
    std::vector<unsigned char> scan;
    int scanIndex = -1;
    f.Decode(Rec(3, 500), scan, scanIndex);
    f.Decode(Rec(3, 501), scan, scanIndex);
    EXPECT_EQ(scanIndex, 1);
    ASSERT_EQ(f.reader.m_nLines, 1);
    EXPECT_EQ(f.Line(0).nDataBytes, 2 * kLen);
    EXPECT_EQ(f.Line(0).nStartScan, 0);
    EXPECT_EQ(f.Line(0).nEndScan, 1);
    EXPECT_EQ(f.Line(0).nStartFid, 500);
    EXPECT_EQ(f.Line(0).nEndFid, 501);
    EXPECT_EQ(f.Flight().nEndFid, 501);
}

TEST(Decode, LastLineOfASingleRecordLeavesTheFlightEnd) {
    struct Case {
        std::vector<int> lines;
        int flightEnd;
    };
    // Fiducials are 20, 21, 22, ...
    for (const Case& c : {Case{{1, 1, 2}, 21}, Case{{1, 2, 3}, 0}, Case{{1, 2, 2, 3}, 22}}) {
        // A fresh reader for each case, since the lines and flight end of an earlier case would
        // carry over.
        LayoutFixture f;
        f.SetLayout(kLen, kLine, kFid, OneField());
        f.PrepareDecode();
        std::vector<unsigned char> scan;
        int scanIndex;
        for (size_t i = 0; i < c.lines.size(); ++i)
            f.Decode(Rec(c.lines[i], 20 + static_cast<int>(i)), scan, scanIndex);
        EXPECT_EQ(f.Flight().nEndFid, c.flightEnd) << "lines " << ::testing::PrintToString(c.lines);
        // The last line has one record in all three cases, so its start and end fiducial are equal
        // and its size is a single record length.
        const _LineIndex& last = f.Line(f.reader.m_nLines - 1);
        EXPECT_EQ(last.nStartFid, last.nEndFid);
        EXPECT_EQ(last.nDataBytes, kLen);
    }
}

TEST(Decode, LineNumbersAreWidenedWithTheirSign) {
    struct Case {
        HeadSpec line;
        std::string bytes;  // at offset 0
        long long expected;
    };
    // The strings are built with an explicit length because a zero byte would otherwise end them:
    // 80 00 00 00 would shrink to one byte.
    const Case cases[] = {
        {{"INT", LE, 0, 3}, std::string("\xfb\xff\xff\xff", 4), -5},
        {{"INT", LE, 0, 1}, std::string("\xfe\xff", 2), -2},
        {{"INT", BE, 0, 3}, std::string("\x80\x00\x00\x00", 4), INT_MIN},
        {{"INT", LE, 0, 3}, std::string("\xff\xff\xff\x7f", 4), INT_MAX},
        {{"UINT", LE, 0, 3}, std::string("\xff\xff\xff\xff", 4), -1},  // a 32-bit result, widened with its sign
    };
    for (const Case& c : cases) {
        LayoutFixture f;
        f.SetLayout(kLen, c.line, kFid, OneField());
        f.PrepareDecode();
        std::string r = Rec(0, 1);
        // Only the bytes of the case are replaced and the rest of the record stays zero. For the
        // two-byte case, reading four bytes would therefore give 65534 instead of -2.
        r.replace(0, c.bytes.size(), c.bytes);
        std::vector<unsigned char> scan;
        int scanIndex;
        f.Decode(r, scan, scanIndex);
        ASSERT_EQ(f.reader.m_nLines, 1);
        EXPECT_EQ(f.Line(0).nLineNo, c.expected) << c.line.type << " " << c.line.order;
    }
}

TEST(Decode, BigEndianLineHeadAndFiducial) {
    LayoutFixture f;
    // Type, order and width differ from the common layout: a two-byte line number and an unsigned
    // fiducial. 1234 is 04 D2 in the file; read in the wrong order it would come out as -11772.
    f.SetLayout(kLen, {"INT", BE, 0, 1}, {"UINT", BE, 4, 7}, OneField());
    f.PrepareDecode();
    std::string r(kLen, '\0');
    Put<int16_t>(r, 0, 1234, true);
    Put<uint32_t>(r, 4, 98765, true);
    std::vector<unsigned char> scan;
    int scanIndex;
    EXPECT_EQ(f.Decode(r, scan, scanIndex), 98765);
    EXPECT_EQ(f.Line(0).nLineNo, 1234);
}

// Every field type written into the scan buffer: values one after another in
// table order, each in its storage type, nothing behind the scan.
TEST(Decode, ScanValuesInTableOrderAndStorageTypes) {
    LayoutFixture f;
    // The third value of a field spec picks the storage type, independent of the file type: the
    // same INT is kept as int16, int32 or, when scaled, as double. The ranges count from 0 with
    // both ends included.
    f.SetLayout(kLen, kLine, kFid,
                {
                    {"INT", LE, 3, {{8, 9}}},                 // int16
                    {"INT", BE, 5, {{10, 13}}},               // int32 from big-endian bytes
                    {"UINT", LE, 6, {{14, 17}}},              // uint32
                    {"IEEE", LE, 17, {{18, 21}}},             // float
                    {"IEEE", BE, 18, {{22, 29}}},             // double, big-endian
                    {"BCD", BE, 6, {{30, 32}}, 1, 10},        // BCD 6 digits
                    {"INT", LE, 18, {{33, 34}}, 1, 16, 0.1},  // scaled, stored as double
                    {"CHAR", BE, 2, {{35, 35}}},              // one signed byte
                });
    f.PrepareDecode();
    std::string r = Rec(1, 1);
    Put<int16_t>(r, 8, -1234);
    Put<int32_t>(r, 10, -123456789, true);
    Put<uint32_t>(r, 14, 4000000000u);
    Put<float>(r, 18, 3.25f);
    Put<double>(r, 22, -1.0e-3, true);
    // Two decimal digits per byte, high digit first: 12 34 56 becomes the number 123456, stored as
    // a uint32.
    r[30] = '\x12';
    r[31] = '\x34';
    r[32] = '\x56';
    Put<int16_t>(r, 33, -75);
    // 0xf6 is 246 unsigned and 246 - 256 = -10 as a signed byte, which is what the storage type
    // asks for.
    r[35] = '\xf6';
    std::vector<unsigned char> scan;
    int scanIndex;
    f.Decode(r, scan, scanIndex);
    // The sum is 35 with no padding, and its running totals are the offsets read below: 0, 2, 6,
    // 10, 14, 22, 26 and 34.
    ASSERT_EQ(f.ScanLength(), 2 + 4 + 4 + 4 + 8 + 4 + 8 + 1);
    EXPECT_EQ(At<int16_t>(scan, 0), -1234);
    EXPECT_EQ(At<int32_t>(scan, 2), -123456789);
    EXPECT_EQ(At<uint32_t>(scan, 6), 4000000000u);
    EXPECT_EQ(At<float>(scan, 10), 3.25f);
    EXPECT_EQ(At<double>(scan, 14), -1.0e-3);
    EXPECT_EQ(At<uint32_t>(scan, 22), 123456u);
    // -75 x 0.1 is compared with a tolerance because 0.1 has no exact binary form. The unscaled
    // floating values above are only moved, so they must match exactly.
    EXPECT_NEAR(At<double>(scan, 26), -7.5, 1e-12);
    EXPECT_EQ(At<int8_t>(scan, 34), -10);
    // The buffer reaches Decode filled with 0xEE, so a changed byte here means that a value was
    // written past the scan's length.
    for (size_t i = 35; i < scan.size(); ++i) EXPECT_EQ(scan[i], 0xEE) << "byte " << i << " behind the scan";
}

TEST(Decode, RawArrayReachesTheScanInFileOrder) {
    LayoutFixture f;
    f.SetLayout(kLen, kLine, kFid,
                {{"INT", BE, 3, {{8, 15}}, 4},                // four big-endian int16, copied raw
                 {"CHAR", BE, 2, {{16, 20}, {24, 26}}, 5}});  // two raw ranges
    f.PrepareDecode();
    std::string r = Rec(1, 1);
    const std::string a = "\x01\x02\x03\x04\x05\x06\x07\x08";
    const std::string b = "ABCDE";
    const std::string c = "xyz";
    r.replace(8, a.size(), a);
    r.replace(16, b.size(), b);
    r.replace(24, c.size(), c);
    std::vector<unsigned char> scan;
    int scanIndex;
    f.Decode(r, scan, scanIndex);
    // 8 + 5 + 3 = 16 bytes. The big-endian pairs stay as 01 02, 03 04 and so on, since an array is
    // copied without swapping, and the two CHAR ranges are joined without the gap at 21..23.
    EXPECT_EQ(std::string(scan.begin(), scan.begin() + 16), a + b + c);
    EXPECT_EQ(scan[16], 0xEE);
}

TEST(Decode, FieldWithTwoRangesStoresTwoValuesInRangeOrder) {
    LayoutFixture f;
    // The second range stands earlier in the record than the first.
    f.SetLayout(kLen, kLine, kFid, {{"INT", LE, 5, {{20, 23}, {8, 11}}}, {"INT", LE, 3, {{12, 13}}}});
    f.PrepareDecode();
    std::string r = Rec(1, 1);
    Put<int32_t>(r, 20, 111111);
    Put<int32_t>(r, 8, -222222);
    Put<int16_t>(r, 12, 333);
    std::vector<unsigned char> scan;
    int scanIndex;
    f.Decode(r, scan, scanIndex);
    // The position in the scan follows the list of ranges and not the place in the record: 20..23
    // lands at 0, 8..11 at 4, and the next field starts at 8.
    EXPECT_EQ(At<int32_t>(scan, 0), 111111);
    EXPECT_EQ(At<int32_t>(scan, 4), -222222);
    EXPECT_EQ(At<int16_t>(scan, 8), 333);
}

TEST(Decode, FactorIsAppliedBeforeTheDegreeMinuteConversion) {
    LayoutFixture f;
    // 11234567 x 0.001 = 11234.567: 112 degrees 34.567 minutes.
    f.SetLayout(kLen, kLine, kFid,
                {{"INT", LE, 18, {{8, 11}}, 1, 16, 0.001, 2}, {"INT", LE, 18, {{12, 15}}, 1, 16, 0.001, 2}});
    f.PrepareDecode();
    std::string r = Rec(1, 1);
    Put<int32_t>(r, 8, 11234567);
    Put<int32_t>(r, 12, -4530000);  // -45 degrees 30 minutes
    std::vector<unsigned char> scan;
    int scanIndex;
    f.Decode(r, scan, scanIndex);
    // Whole hundreds are the degrees and the rest are minutes. Converting before scaling would
    // split 11234567 into 112345 degrees and 67 minutes and end near 112.346 instead of 112.576.
    EXPECT_NEAR(At<double>(scan, 0), 112.0 + 34.567 / 60.0, 1e-9);
    // The sign covers both parts: -4530 is -(45 + 30/60) = -45.5, not -45 + 0.5.
    EXPECT_NEAR(At<double>(scan, 8), -45.5, 1e-9);
}

TEST(Decode, LineListDoublesWhenFullKeepingEntries) {
    LayoutFixture f;
    f.SetLayout(kLen, kLine, kFid, OneField());
    f.PrepareDecode();
    std::vector<unsigned char> scan;
    int scanIndex;
    // Remembers the address of each line record, to show that growing replaces only the pointer
    // array while the records stay where they are.
    std::vector<_LineIndex*> seen;
    for (int i = 0; i < 63; ++i) {
        f.Decode(Rec(i + 1, i), scan, scanIndex);
        seen.push_back(f.reader.m_ppLineIndex[i]);
    }
    _LineIndex** ppBefore = f.reader.m_ppLineIndex;
    EXPECT_EQ(f.reader.m_nLineCapacity, 64) << "63 lines still fit";
    // The list grows as soon as the count would reach the capacity, not one line later. The 64th
    // line therefore brings 128 places, and at least one null entry remains behind the last line.
    f.Decode(Rec(64, 63), scan, scanIndex);
    EXPECT_EQ(f.reader.m_nLines, 64);
    EXPECT_EQ(f.reader.m_nLineCapacity, 128);
    EXPECT_NE(f.reader.m_ppLineIndex, ppBefore) << "the array is replaced";
    for (int i = 0; i < 63; ++i) EXPECT_EQ(f.reader.m_ppLineIndex[i], seen[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(f.reader.m_ppLineIndex[63]->nLineNo, 64);
    EXPECT_EQ(f.reader.m_pCurLine, f.reader.m_ppLineIndex[63]);
    for (int i = 64; i < 128; ++i) EXPECT_EQ(f.reader.m_ppLineIndex[i], nullptr);
    for (int i = 64; i < 128; ++i) f.Decode(Rec(i + 1, i), scan, scanIndex);
    EXPECT_EQ(f.reader.m_nLineCapacity, 256) << "doubled again at the 128th line";
    for (int i = 0; i < 128; ++i) EXPECT_EQ(f.reader.m_ppLineIndex[i]->nLineNo, i + 1);
}

TEST(Decode, FailedLineAllocationIsSignalledAndKeepsTheList) {
    for (long long nth : {1, 2}) {  // the line record, then the grown list
        LayoutFixture f;
        f.SetLayout(kLen, kLine, kFid, OneField());
        f.PrepareDecode();
        std::vector<unsigned char> scan;
        int scanIndex;
        for (int i = 0; i < 63; ++i) f.Decode(Rec(i + 1, i), scan, scanIndex);
        _LineIndex* pLast = f.reader.m_pCurLine;
        // Set only after 63 lines exist, so the counted allocations are those of the 64th line.
        // That line needs both a record and a larger array, which gives two separate points of
        // failure.
        ZQ_SetFault(ZQ_FAULT_ALLOC, nth);
        // The fiducial comes back even though the line could not be stored, so the return value
        // does not tell the caller of the failure.
        EXPECT_EQ(f.Decode(Rec(64, 63), scan, scanIndex), 63);
        ZQ_ClearFaults();
        // Either failure must leave the state of 63 lines: count, capacity, current line and the
        // empty slot. A half-added line would show in one of these.
        EXPECT_EQ(f.reader.m_nLines, 63);
        EXPECT_EQ(f.reader.m_nLineCapacity, 64);
        EXPECT_EQ(f.reader.m_pCurLine, pLast);
        EXPECT_EQ(f.reader.m_ppLineIndex[63], nullptr);
    }
}

TEST(Decode, WithoutAFiducialRowFiducialsRiseByOneFromTheFlightStart) {
    LayoutFixture f;
    f.SetLayout(kLen, kLine, kAbsent, OneField());
    f.PrepareDecode();
    std::vector<unsigned char> scan;
    int scanIndex;
    const int lines[] = {4, 4, 9, 9, 9, 4};
    for (int i = 0; i < 6; ++i) {
        // The 777 in the record is ignored, since no fiducial row points to it.
        EXPECT_EQ(f.Decode(Rec(lines[i], 777), scan, scanIndex), i + 1) << "record " << i;
        EXPECT_EQ(scanIndex, i);
    }
    EXPECT_EQ(f.Flight().nStartFid, 1);
    ASSERT_EQ(f.reader.m_nLines, 3);
    EXPECT_EQ(f.Line(1).nStartFid, 3);
    EXPECT_EQ(f.Line(1).nEndFid, 5);
    EXPECT_EQ(f.Line(2).nStartFid, 6);
}

TEST(Decode, RangesBeyondTheirBoundsAreCut) {
    LayoutFixture f;
    f.SetLayout(kLen, kLine, kFid, OneField());
    // The tests below change this table entry directly, because the bounds in question are set
    // after the layout has been prepared.
    _ScanFormat& e = f.reader.m_FileStruct.pScanFormatTab[0];
    f.PrepareDecode();
    f.scanRoom = 4096;  // the raw copies below are longer than the field
    std::string r = Rec(1, 1);
    // Neighbouring bytes differ from offset 8 on, so a copy that starts at the wrong place does
    // not pass by chance.
    for (int i = 8; i < kLen; ++i) r[static_cast<size_t>(i)] = static_cast<char>('a' + i - 8);
    std::vector<unsigned char> scan;
    int scanIndex;

    struct Case {
        int first, last;
        std::string raw;  // bytes the raw copy gives
    };
    // Each range is cut to the record's bytes 0..39: 30..5000 gives 10 bytes, -50..3 gives 4 and a
    // reversed range none. In the last case, last - first does not fit an int, so a length worked
    // out before cutting would overflow.
    const Case cases[] = {
        {30, 5000, r.substr(30)},  // past the record's end
        {-50, 3, r.substr(0, 4)},  // before its start
        {0, 100000, r},            // longer than the working buffer
        {20, 10, ""},              // reversed
        {INT_MIN, INT_MAX, r},
    };
    for (const Case& c : cases) {
        e.pStart[0] = c.first;
        e.pEnd[0] = c.last;
        // More than one value in a single range selects the raw copy, whose length comes from the
        // cut range and not from the value count.
        e.nValues = 2;
        f.Decode(r, scan, scanIndex);
        EXPECT_EQ(std::string(scan.begin(), scan.begin() + static_cast<long>(c.raw.size())), c.raw)
            << c.first << ".." << c.last;
        // For the reversed range this is scan[0], so not a single byte may be written.
        EXPECT_EQ(scan[c.raw.size()], 0xEE);
        // Converted, the int16 takes two bytes however long the range is. The check of scan[2]
        // also relies on the buffer being refilled before each decode, as the raw copy has just
        // written there in most cases.
        e.nValues = 1;  // converted: exactly one value of the storage type
        f.Decode(r, scan, scanIndex);
        EXPECT_EQ(scan[2], 0xEE);
    }
}

}  // namespace
