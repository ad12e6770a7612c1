// The organisation's fast decoding held against the general one: the inline
// conversions of the base services against Reverse, ToDouble and ToLong, and
// a pass decoded by its plan against WScanToDataBuffer record by record, over
// random layouts and records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/zqbase.h"
#include "support/layout_fixture.h"

using rdftest::layout::FieldSpec;
using rdftest::layout::HeadSpec;
using rdftest::layout::LayoutFixture;

namespace {

const char* const LE = "Little-Endian";
const char* const BE = "Big-Endian";

uint64_t Bits(double d) {
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    return v;
}

// The general way: a terminated copy, Reverse, then the conversion.
double GeneralDouble(const unsigned char* p, int n, const char* type, const char* order, int base) {
    unsigned char text[16] = {0};
    std::memcpy(text, p, static_cast<size_t>(n));
    Reverse(text, n, type, order);
    return ToDouble(text, n, type, base);
}
int GeneralLong(const unsigned char* p, int n, const char* type, const char* order, int base) {
    unsigned char text[16] = {0};
    std::memcpy(text, p, static_cast<size_t>(n));
    Reverse(text, n, type, order);
    return ToLong(text, n, type, base);
}

// Byte patterns that sit on the edges of the binary types, then random ones.
std::vector<std::vector<unsigned char>> Samples() {
    std::vector<std::vector<unsigned char>> v;
    const unsigned char edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE};
    for (unsigned char a : edges)
        for (unsigned char b : edges) v.push_back({a, b, a, b, b, a, b, a});
    const std::vector<uint64_t> words = {0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000000001ull,
                                         0x7FF0000000000001ull, 0x0000000000000001ull, 0x8000000000000000ull,
                                         0x7FA000007FA00000ull, 0x007FFFFF00800000ull, 0x7F8000007F800000ull,
                                         0x8000000180000001ull, 0x9999999999999999ull, 0x1234567890ABCDEFull};
    for (uint64_t w : words) {
        std::vector<unsigned char> b(8);
        std::memcpy(b.data(), &w, 8);
        v.push_back(b);
    }
    std::mt19937 rng(20261222);
    for (int i = 0; i < 3000; ++i) {
        std::vector<unsigned char> b(8);
        for (auto& c : b) c = static_cast<unsigned char>(rng());
        v.push_back(b);
    }
    return v;
}

template <ZQBinaryKind K, int N, bool B>
void ExpectBinaryMatches(const char* type, bool bLong) {
    const char* order = B ? BE : LE;
    for (const auto& s : Samples()) {
        const unsigned char* p = s.data();
        ASSERT_EQ(Bits((ZQ_BinaryToDouble<K, N, B>(p))), Bits(GeneralDouble(p, N, type, order, 16)))
            << type << " " << N << " " << order;
        if constexpr (K != ZQ_BIN_IEEE) {
            if (bLong) {
                ASSERT_EQ((ZQ_BinaryToLong<K, N, B>(p)), GeneralLong(p, N, type, order, 16)) << type << N;
            }
        }
    }
}

// Every binary read kind of the plan decoder (rdf/read_kinds.def), with each
// type text of its kind.
TEST(DecodeFastPaths, BinaryValuesMatchReverseAndTheConversions) {
#define READ_BCD(Name, Width)
#define READ_BINARY(Name, Kind, Width, Big, Kept)                                                          \
    if constexpr (Kind == ZQ_BIN_SIGNED) {                                                                 \
        ExpectBinaryMatches<Kind, Width, Big>("INT", true);                                                \
        ExpectBinaryMatches<Kind, Width, Big>("CHAR", true);                                               \
    } else {                                                                                               \
        ExpectBinaryMatches<Kind, Width, Big>(Kind == ZQ_BIN_IEEE ? "IEEE" : "UINT", Kind != ZQ_BIN_IEEE); \
    }
#include "rdf/read_kinds.def"
    // One byte has no byte order: read as big-endian it is the same value,
    // though no read kind asks for that.
    ExpectBinaryMatches<ZQ_BIN_SIGNED, 1, true>("INT", true);
    ExpectBinaryMatches<ZQ_BIN_SIGNED, 1, true>("CHAR", true);
    ExpectBinaryMatches<ZQ_BIN_UNSIGNED, 1, true>("UINT", true);
}

template <int N>
void ExpectBcdMatches(int base) {
    std::mt19937 rng(7 + N);
    auto samples = Samples();
    // Valid digits too, which random bytes seldom are.
    for (int i = 0; i < 2000; ++i) {
        std::vector<unsigned char> b(8);
        for (auto& c : b) c = static_cast<unsigned char>((rng() % 10) << 4 | rng() % 10);
        samples.push_back(b);
    }
    for (const auto& s : samples)
        ASSERT_EQ(Bits(ZQ_BcdToDouble<N>(s.data(), base)), Bits(GeneralDouble(s.data(), N, "BCD", BE, base)))
            << N << " base " << base;
}

// Every packed-decimal read kind (rdf/read_kinds.def), in three bases.
TEST(DecodeFastPaths, PackedDecimalsMatchToDouble) {
    for (int base : {10, 16, 8}) {
#define READ_BINARY(Name, Kind, Width, Big, Kept)
#define READ_BCD(Name, Width) ExpectBcdMatches<Width>(base);
#include "rdf/read_kinds.def"
    }
}

// A decimal text as a recorder writes it into a fixed-width ASCII field, up
// to n bytes: right- or left-aligned between spaces, a sign, a point; now and
// then something else (a tab, an exponent, two points, a NUL, a space inside,
// letters) that only the general reader takes.
std::string ShortText(std::mt19937& rng, int n) {
    auto pick = [&rng](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    static const char kOdd[] = "\t e.+-x\0 ";
    std::string body;
    if (pick(4) == 0) body += "+-"[pick(2)];
    const int nDigits = 1 + pick(n);
    const int nPoint = pick(3) ? pick(nDigits + 1) : -1;
    for (int k = 0; k < nDigits; ++k) {
        if (k == nPoint) body += '.';
        body += static_cast<char>('0' + pick(10));
    }
    if (nPoint == nDigits) body += '.';
    if (static_cast<int>(body.size()) > n) body.resize(static_cast<size_t>(n));
    const size_t nPad = static_cast<size_t>(n) - body.size();
    const size_t nLead = pick(2) ? nPad : static_cast<size_t>(pick(static_cast<int>(nPad) + 1));
    std::string t = std::string(nLead, ' ') + body + std::string(nPad - nLead, pick(4) ? ' ' : '\0');
    if (pick(5) == 0) t[static_cast<size_t>(pick(n))] = kOdd[pick(static_cast<int>(sizeof kOdd) - 1)];
    return t;
}

// Short ASCII decimals read as one word give what ToDouble gives, bit for
// bit, or leave the text to it; the plain shapes are all taken.
TEST(DecodeFastPaths, ShortDecimalsMatchToDouble) {
    struct {
        const char* text;
        int n;
        bool taken;
    } cases[] = {
        {"  91.8", 6, true},   {"-5", 2, true},  {"+.5", 3, true},  {"7.", 2, true},      {"12345678", 8, true},
        {"1.234567", 8, true}, {"0", 1, true},   {"-0.0", 4, true}, {"42\0\0x", 5, true}, {" 3 ", 3, true},
        {"", 0, false},        {"-", 1, false},  {" . ", 3, false}, {"1.2.3", 5, false},  {"1e5", 3, false},
        {"- 5", 3, false},     {"5-", 2, false}, {"\t5", 2, false}, {"9 1", 3, false},    {"--5", 3, false},
    };
    for (const auto& c : cases) {
        uint64_t w = 0;
        for (int i = c.n - 1; i >= 0; --i) w = w << 8 | static_cast<unsigned char>(c.text[i]);
        double d = 0;
        const bool taken = c.n > 0 && ZQ_ShortDecimal(w, &d);
        EXPECT_EQ(taken, c.taken) << c.text;
        if (taken) {
            EXPECT_EQ(Bits(d), Bits(ToDouble(reinterpret_cast<const unsigned char*>(c.text), c.n, "ASCII", 10)))
                << c.text;
        }
    }
    std::mt19937 rng(2212);
    int nTaken = 0;
    for (int i = 0; i < 400000; ++i) {
        const int n = 1 + i % 8;
        const std::string t = ShortText(rng, n);
        uint64_t w = 0;
        for (int k = n - 1; k >= 0; --k) w = w << 8 | static_cast<unsigned char>(t[static_cast<size_t>(k)]);
        double d;
        if (!ZQ_ShortDecimal(w, &d)) continue;
        ++nTaken;
        ASSERT_EQ(Bits(d), Bits(ToDouble(reinterpret_cast<const unsigned char*>(t.data()), n, "ASCII", 10)))
            << "'" << t << "'";
    }
    EXPECT_GT(nTaken, 200000);
}

// ---- A pass decoded by its plan against WScanToDataBuffer ----

// A LINE or FIDUCIAL entry and how it writes a value into a record.
struct HeadKind {
    const char* type;
    const char* order;
    int width;
    int base;
};
const HeadKind kHeads[] = {
    {"INT", "Little-Endian", 4, 16},  {"INT", "Big-Endian", 2, 16},    {"UINT", "Little-Endian", 4, 16},
    {"CHAR", "Little-Endian", 1, 16}, {"BCD", "Big-Endian", 4, 10},    {"INT", "Little-Endian", 8, 16},
    {"IEEE", "Little-Endian", 4, 16}, {"INT", "Little-Endian", 3, 16},
};

void PutHead(std::string& r, int at, const HeadKind& h, long long v) {
    unsigned char b[8] = {0};
    if (!std::strcmp(h.type, "BCD")) {
        for (int i = h.width - 1; i >= 0; --i, v /= 100)
            b[i] = static_cast<unsigned char>((v % 100 / 10) << 4 | v % 10);
    } else if (!std::strcmp(h.type, "IEEE")) {
        const float f = static_cast<float>(v);
        std::memcpy(b, &f, 4);
    } else {
        for (int i = 0; i < h.width; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        if (!std::strcmp(h.order, BE))
            for (int i = 0, j = h.width - 1; i < j; ++i, --j) std::swap(b[i], b[j]);
    }
    for (int i = 0; i < h.width; ++i) r[static_cast<size_t>(at + i)] = static_cast<char>(b[i]);
}

// Values on the edges of the floats, written over some value ranges.
const uint32_t kFloatEdges[] = {0x7FC00000u, 0x7FA00001u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                                0x807FFFFFu, 0x00800000u, 0x80000000u, 0x7F7FFFFFu};
const uint64_t kDoubleEdges[] = {0x7FF8000000000000ull, 0x7FF4000000000001ull, 0xFFF0000000000000ull,
                                 0x0000000000000001ull, 0x800FFFFFFFFFFFFFull, 0x0010000000000000ull,
                                 0x8000000000000000ull, 0x47EFFFFFE0000000ull, 0x7FEFFFFFFFFFFFFFull};

struct Case {
    int recordLength;
    HeadSpec line, fid;
    HeadKind lineKind, fidKind;
    bool hasLine, hasFid;
    std::vector<FieldSpec> fields;
};

Case RandomCase(std::mt19937& rng) {
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Case c;
    c.recordLength = 48 + pick(80);
    c.hasLine = pick(5) != 0;
    c.hasFid = pick(5) != 0;
    // Line head in bytes 0..7 and 8..15 (IEEE and 3-byte fiducials only as lines).
    c.lineKind = kHeads[pick(8)];
    c.fidKind = kHeads[pick(6)];
    if (c.hasLine) c.line = {c.lineKind.type, c.lineKind.order, 0, c.lineKind.width - 1, c.lineKind.base};
    if (c.hasFid) c.fid = {c.fidKind.type, c.fidKind.order, 8, 8 + c.fidKind.width - 1, c.fidKind.base};
    static const char* const kTypes[] = {"INT", "UINT", "IEEE", "CHAR", "BCD", "ASCII", "REAL"};
    static const int kWidths[] = {1, 2, 4, 8, 4, 8, 3, 5, 16, 0};
    static const short kStores[] = {2, 3, 4, 5, 6, 17, 18, 18, 17, 99};
    static const double kFactors[] = {1.0, 1.0, 1.0, 0.1, 0.0001, -2.0, 1e-300, 0.0};
    const int nFields = 1 + pick(14);
    int at = 16;  // fields laid one behind the other, sometimes overlapping or past the end
    for (int k = 0; k < nFields; ++k) {
        FieldSpec f;
        f.type = kTypes[pick(7)];
        f.order = pick(3) ? LE : BE;
        f.store = kStores[pick(10)];
        f.base = pick(4) ? 16 : 10;
        f.factor = kFactors[pick(8)];
        if (pick(5) == 0) {
            // An exact factor: a whole multiplier over a power of ten.
            static const double kDivisors[] = {10.0, 100.0, 1000.0};
            f.divisor = kDivisors[pick(3)];
            f.factor = static_cast<double>(1 + pick(30)) / f.divisor;
        }
        f.convert = static_cast<short>(pick(6) == 0 ? 2 + pick(2) : (pick(20) == 0 ? 1 : 0));
        const int nRanges = pick(6) == 0 ? 0 : 1 + pick(3);
        const bool raw = pick(5) == 0;
        for (int s = 0; s < nRanges; ++s) {
            const int w = kWidths[pick(raw ? 9 : 10)];
            int first = pick(8) == 0 ? at - pick(6) : at;                 // sometimes over earlier bytes
            if (!raw && pick(20) == 0) first = c.recordLength - pick(6);  // cut by the record end
            if (!raw && pick(40) == 0) first = -3;                        // starts before the record
            int last = w == 0 ? first - 1 - pick(3) : first + w - 1;      // width 0: a reversed range
            if (raw && (first < 0 || last >= c.recordLength)) {
                first = 16;
                last = 16 + pick(8);
            }
            f.ranges.push_back({first, last});
            at = last + 1 > at ? last + 1 : at;
            if (at > c.recordLength - 2) at = 16 + pick(8);
        }
        if (raw) f.values = static_cast<short>(2 + pick(3));
        c.fields.push_back(f);
    }
    return c;
}

std::string RandomRecords(std::mt19937& rng, const Case& c, int nRecords) {
    std::string data;
    long long line = static_cast<long long>(rng() % 50);
    for (int r = 0; r < nRecords; ++r) {
        std::string rec(static_cast<size_t>(c.recordLength), '\0');
        for (char& ch : rec) ch = static_cast<char>(rng());
        for (const FieldSpec& f : c.fields) {
            if (f.values > 1 || rng() % 3) continue;
            for (const auto& range : f.ranges) {
                const int w = range.second - range.first + 1;
                if (range.first < 16 || range.second >= c.recordLength) continue;
                if (f.type == "ASCII" && w >= 1) {
                    // Decimal text, now and then of another shape.
                    const std::string t = ShortText(rng, w);
                    rec.replace(static_cast<size_t>(range.first), t.size(), t);
                    continue;
                }
                unsigned char b[8];
                if (w == 4) {
                    const uint32_t v = kFloatEdges[rng() % 9];
                    std::memcpy(b, &v, 4);
                } else if (w == 8) {
                    const uint64_t v = kDoubleEdges[rng() % 9];
                    std::memcpy(b, &v, 8);
                } else {
                    continue;
                }
                for (int i = 0; i < w; ++i)
                    rec[static_cast<size_t>(range.first + i)] = static_cast<char>(f.order == BE ? b[w - 1 - i] : b[i]);
            }
        }
        if (rng() % 7 == 0) line += rng() % 3;  // lines of several records, with repeats
        if (c.hasLine) PutHead(rec, 0, c.lineKind, line);
        if (c.hasFid) PutHead(rec, 8, c.fidKind, 1000 + r);
        data += rec;
    }
    return data;
}

TEST(DecodePlan, PassDecodesEveryRecordAsWScanToDataBufferDoes) {
    std::mt19937 rng(4242);
    int compared = 0;
    for (int round = 0; round < 300; ++round) {
        const Case c = RandomCase(rng);
        // Mostly short passes; every fourth long enough to decode in several groups.
        const int nRecords = 1 + static_cast<int>(rng() % (round % 4 == 0 ? 600 : 40));
        const std::string data = RandomRecords(rng, c, nRecords);
        SCOPED_TRACE("round " + std::to_string(round));

        LayoutFixture byPlan;
        byPlan.SetLayout(c.recordLength, c.hasLine ? c.line : HeadSpec{}, c.hasFid ? c.fid : HeadSpec{}, c.fields);
        byPlan.SetData("plan.dat", data);
        const bool organised = byPlan.Organise();

        LayoutFixture byTable;
        byTable.SetLayout(c.recordLength, c.hasLine ? c.line : HeadSpec{}, c.hasFid ? c.fid : HeadSpec{}, c.fields);
        byTable.PrepareDecode();
        std::vector<std::vector<unsigned char>> scans;
        std::vector<int> fids;
        int previous = 0;
        bool rising = true;
        for (int r = 0; r < nRecords; ++r) {
            std::vector<unsigned char> scan;
            int scanIndex = -1;
            const int fid = byTable.Decode(
                data.substr(static_cast<size_t>(r * c.recordLength), static_cast<size_t>(c.recordLength)), scan,
                scanIndex);
            if (r > 0 && static_cast<long long>(fid) != static_cast<long long>(previous) + 1) {
                rising = false;
                break;
            }
            previous = fid;
            ASSERT_EQ(scanIndex, r);
            scans.push_back(scan);
            fids.push_back(fid);
        }
        // The pass refuses exactly the files whose fiducials do not rise by one.
        ASSERT_EQ(organised, rising);
        if (!organised) continue;
        ++compared;

        for (int r = 0; r < nRecords; ++r) {
            size_t offset = 0;
            for (size_t k = 0; k < c.fields.size(); ++k) {
                const size_t n = static_cast<size_t>(rdftest::layout::FieldBytes(c.fields[k]));
                ASSERT_EQ(0, std::memcmp(byPlan.ColumnBytes(static_cast<int>(k), r),
                                         scans[static_cast<size_t>(r)].data() + offset, n))
                    << "record " << r << " field " << k << " (" << c.fields[k].type << " " << c.fields[k].order
                    << " store " << c.fields[k].store << ")";
                offset += n;
            }
        }
        ASSERT_EQ(byPlan.reader.m_nLines, byTable.reader.m_nLines);
        for (int i = 0; i < byPlan.reader.m_nLines; ++i) {
            const _LineIndex& a = byPlan.Line(i);
            const _LineIndex& b = byTable.Line(i);
            EXPECT_EQ(a.nRawStartFid, b.nStartFid);
            EXPECT_EQ(a.nRawEndFid, b.nEndFid);
            EXPECT_EQ(a.nRawStartScan, b.nStartScan);
            EXPECT_EQ(a.nRawEndScan, b.nEndScan);
            EXPECT_EQ(a.nDataBytes, b.nDataBytes);
            EXPECT_EQ(a.nFilePos, b.nFilePos);
            EXPECT_EQ(a.nFlightNo, b.nFlightNo);
        }
        EXPECT_EQ(byPlan.Flight().nStartFid, byTable.Flight().nStartFid);
        EXPECT_EQ(byPlan.Flight().nEndFid, byTable.Flight().nEndFid);
    }
    // Most layouts organise; the comparison is not empty.
    EXPECT_GT(compared, 150);
}

}  // namespace
