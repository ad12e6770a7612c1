// Opening a large survey: 1,000,000 records of 300 bytes with 40 fields of
// mixed types (INT, SLONG, LONG, FLOAT, DOUBLE, BCD, single CHAR bytes and a
// CHAR array, a BCD time, degree-minute positions and a scaled altitude),
// fiducials rising by one, lines of 2000 records. Times and positions are
// what a recorder writes (valid hhmmss.ss and dddmm.mmmm); the other values
// are random bits. The file is written once into the build folder and kept
// for later runs (its name carries the version of its contents), read once
// to warm the page cache, then opened through the exported OpenGDB and
// closed again.
//
//   cmake -S . -B build-bench -DRDF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target open_bench && build-bench/bench/open_bench
//
// Reports bytes of records per second, and as counters the peak resident
// memory of the process (getrusage) next to the bytes of all columns, for
// the open on 1, 2, 4 and 8 threads and on every core (threads:0).
//
//   open_bench FILE [THREADS...] [--runs N]
//
// opens FILE instead, alternately with the floor program's work
// (open_floor.h: read the records, copy each field's bytes into fresh
// columns, on one thread; record by record, and the tighter field-major
// floor), N times (default 7) for each thread count, warm cache, and prints
// the medians and the medians of the paired ratios open / floor.
//
//   open_bench FILE --open THREADS [REPEAT]
//
// only opens and closes FILE on THREADS threads, REPEAT times (default 1),
// and prints nothing: a process to time as a whole against `open_floor FILE
// 1 1`, or to profile.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/rdfdrv.h"
#include "bench/open_floor.h"
#include "host/merovan.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kRecordLength = 300;
constexpr int kRecordsPerLine = 2000;
constexpr int kLineLength = 80;

struct Column {
    const char* name;
    const char* type;  // raw type of the index table
    int width;
    const char* scale;  // a row without one would take the scale of the row before
};

// The record layout, in record order; LINE and FIDUCIAL are the line head,
// the other 40 rows are the fields.
const Column kColumns[] = {
    {"LINE", "SLONG", 4, "1"},
    {"FIDUCIAL", "SLONG", 4, "1"},
    {"TIME", "BCD", 4, "1"},
    {"GPS LAT", "SLONG", 4, "0.0001"},
    {"GPS LON", "SLONG", 4, "0.0001"},
    {"ALT", "INT", 2, "0.1"},
    {"MAG", "DOUBLE", 8, "1"},
    {"MAGC", "DOUBLE", 8, "1"},
    {"MAGD", "DOUBLE", 8, "1"},
    {"IGRF", "DOUBLE", 8, "1"},
    {"X", "DOUBLE", 8, "1"},
    {"Y", "DOUBLE", 8, "1"},
    {"EASTING", "DOUBLE", 8, "1"},
    {"NORTHING", "DOUBLE", 8, "1"},
    {"K", "FLOAT", 4, "1"},
    {"U", "FLOAT", 4, "1"},
    {"TH", "FLOAT", 4, "1"},
    {"TC", "FLOAT", 4, "1"},
    {"COSMIC", "FLOAT", 4, "1"},
    {"RALT", "FLOAT", 4, "1"},
    {"BARO", "FLOAT", 4, "1"},
    {"TEMP", "FLOAT", 4, "1"},
    {"PITCH", "INT", 2, "1"},
    {"ROLL", "INT", 2, "1"},
    {"YAW", "INT", 2, "1"},
    {"FX", "INT", 2, "1"},
    {"FY", "INT", 2, "1"},
    {"FZ", "INT", 2, "1"},
    {"LIVE", "SLONG", 4, "1"},
    {"DEAD", "SLONG", 4, "1"},
    {"CNT1", "SLONG", 4, "1"},
    {"CNT2", "SLONG", 4, "1"},
    {"STAT1", "LONG", 4, "1"},
    {"STAT2", "LONG", 4, "1"},
    {"STAT3", "LONG", 4, "1"},
    {"STAT4", "LONG", 4, "1"},
    {"SAT", "BCD", 2, "1"},
    {"HDOP", "BCD", 2, "1"},
    {"SPEC", "CHAR", 128, "1"},
    {"Q1", "CHAR", 1, "1"},
    {"Q2", "CHAR", 1, "1"},
    {"Q3", "CHAR", 1, "1"},
};
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];
static_assert(kColumnCount == 42, "line head and 40 fields");

std::string Pad(std::string line) {
    line.resize(kLineLength - 1, ' ');
    return line + "\n";
}

// Header and the start (1-based) of each column in the record, which opens
// with the record head marker 'R' and ends with the tail marker 'E'.
std::string Header(std::vector<int>& starts) {
    std::string text = Pad("KOVA V1.0 2026-12-21 12:00:00 LEN" + std::to_string(kRecordLength));
    text += Pad("RECHEAD   'R'          1     1");
    int position = 2;
    char row[96];
    for (const Column& c : kColumns) {
        std::string name = c.name;
        name.resize(10, ' ');
        std::snprintf(row, sizeof row, "%s%8s%6d%6d%8s", name.c_str(), c.type, position, position + c.width - 1,
                      c.scale);
        text += Pad(row);
        starts.push_back(position);
        position += c.width;
    }
    std::snprintf(row, sizeof row, "SPARE     %8s%6d%6d", "CHAR", position, kRecordLength - 1);
    text += Pad(row);
    std::snprintf(row, sizeof row, "RECTAIL   'E'     %6d%6d", kRecordLength, kRecordLength);
    text += Pad(row);
    text += Pad("INDEX END");
    return text;
}

void PutBcd(unsigned char* p, int bytes, unsigned long long digits) {
    for (int i = bytes - 1; i >= 0; --i) {
        unsigned lo = static_cast<unsigned>(digits % 10);
        digits /= 10;
        unsigned hi = static_cast<unsigned>(digits % 10);
        digits /= 10;
        p[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
}

void FillRecord(unsigned char* r, int index, const std::vector<int>& starts, uint32_t& seed) {
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    std::memset(r, 0, kRecordLength);
    r[0] = 'R';
    r[kRecordLength - 1] = 'E';
    for (int c = 0; c < kColumnCount; ++c) {
        const Column& col = kColumns[c];
        unsigned char* p = r + starts[static_cast<size_t>(c)] - 1;
        const uint32_t v = next();
        if (c == 0) {
            int32_t line = 1000 + index / kRecordsPerLine;
            std::memcpy(p, &line, 4);
        } else if (c == 1) {
            int32_t fid = 100000 + index;
            std::memcpy(p, &fid, 4);
        } else if (c == 2) {  // hhmmssss, ten records a second from 08:00:00.00
            const int centi = index * 10;
            const int s = centi / 100 % 60, m = centi / 6000 % 60, h = 8 + centi / 360000 % 16;
            PutBcd(p, 4, static_cast<unsigned long long>(((h * 100 + m) * 100 + s) * 100 + centi % 100));
        } else if (c == 3 || c == 4) {  // GPS LAT, GPS LON: dddmm.mmmm x 10000, a line flown east
            const double minutes = (c == 3 ? 45 * 60 + 12.5 : 7 * 60 + 3.25) + (c == 4 ? index * 1e-4 : 0.0) +
                                   static_cast<double>(v % 100) * 1e-6;
            const double packed = std::floor(minutes / 60) * 100 + std::fmod(minutes, 60.0);
            const int32_t raw = static_cast<int32_t>(std::lround(packed * 10000));
            std::memcpy(p, &raw, 4);
        } else if (!std::strcmp(col.type, "BCD")) {
            PutBcd(p, col.width, v % 10000);
        } else if (!std::strcmp(col.type, "DOUBLE")) {
            double d = static_cast<double>(v) / 7.0 - 1.0e8;
            std::memcpy(p, &d, 8);
        } else if (!std::strcmp(col.type, "FLOAT")) {
            float f = static_cast<float>(v % 100000) / 8.0f;
            std::memcpy(p, &f, 4);
        } else if (!std::strcmp(col.type, "CHAR")) {
            for (int i = 0; i < col.width; ++i) p[i] = static_cast<unsigned char>(v >> (i % 4 * 8));
        } else {  // INT, SLONG, LONG: little-endian bits
            std::memcpy(p, &v, static_cast<size_t>(col.width));
        }
    }
}

std::string SurveyPath() { return std::string(RDF_BENCH_DIR) + "/open_bench_survey_v2.rdf"; }

// Writes the survey file unless one of the right size is there; false when
// it cannot be written.
bool EnsureSurvey(long long& recordBytes) {
    std::vector<int> starts;
    const std::string header = Header(starts);
    recordBytes = static_cast<long long>(kRecords) * kRecordLength;
    const long long size = static_cast<long long>(header.size()) + recordBytes;
    struct stat st;
    const std::string path = SurveyPath();
    if (stat(path.c_str(), &st) == 0 && st.st_size == size) return true;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    std::vector<unsigned char> block(static_cast<size_t>(kRecordLength) * 4096);
    uint32_t seed = 12345;
    for (int first = 0; ok && first < kRecords; first += 4096) {
        const int n = kRecords - first < 4096 ? kRecords - first : 4096;
        for (int i = 0; i < n; ++i)
            FillRecord(block.data() + static_cast<size_t>(i) * kRecordLength, first + i, starts, seed);
        ok = std::fwrite(block.data(), kRecordLength, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    }
    return std::fclose(f) == 0 && ok;
}

void WarmPageCache() {
    std::FILE* f = std::fopen(SurveyPath().c_str(), "rb");
    if (!f) return;
    std::vector<char> buffer(1 << 20);
    while (std::fread(buffer.data(), 1, buffer.size(), f) == buffer.size()) {}
    std::fclose(f);
}

double PeakResidentMB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Bytes of all columns of an opened database: scans times bytes per scan.
double ColumnMB(void* hHandle) {
    CDataFile* p = static_cast<CDataFile*>(GetCurrentZQF(hHandle));
    if (!p) return 0;
    long long bytes = 0;
    for (int k = 0; k < p->m_nFields; ++k) {
        const short* f = p->m_pFieldAttr[k].nSizeFactor;
        bytes += static_cast<long long>(f[0]) * f[1] * f[2];
    }
    return static_cast<double>(bytes) * p->m_nScans / (1024.0 * 1024.0);
}

void BM_OpenSurvey(benchmark::State& state) {
    long long recordBytes = 0;
    if (!EnsureSurvey(recordBytes)) {
        state.SkipWithError("cannot write the survey file");
        return;
    }
    WarmPageCache();
    const std::string path = SurveyPath();
    double columns = 0;
    int fields = 0;
    GDB_SetThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        void* h = nullptr;
        if (OpenGDB(&h, path.c_str(), 0) != 1) {
            state.SkipWithError("the survey does not open");
            return;
        }
        state.PauseTiming();
        columns = ColumnMB(h);
        fields = static_cast<CDataFile*>(GetCurrentZQF(h))->m_nFields;
        state.ResumeTiming();
        CloseGDB(&h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * recordBytes);
    const double peak = PeakResidentMB();
    state.counters["fields"] = fields;
    state.counters["column_MB"] = columns;
    state.counters["peak_rss_MB"] = peak;
    state.counters["peak_over_columns_MB"] = peak - columns;
    GDB_SetThreads(0);
}
BENCHMARK(BM_OpenSurvey)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

double OpenMs(const std::string& path, int threads) {
    GDB_SetThreads(threads);
    const auto t0 = std::chrono::steady_clock::now();
    void* h = nullptr;
    if (OpenGDB(&h, const_cast<char*>(path.c_str()), 0) != 1) std::exit(1);
    CloseGDB(&h);
    const auto t1 = std::chrono::steady_clock::now();
    GDB_SetThreads(0);
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// open_bench FILE [THREADS...] [--runs N]
int CompareWithFloor(int argc, char** argv) {
    const std::string path = argv[1];
    std::vector<int> threads;
    int runs = 7;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            threads.push_back(std::atoi(argv[i]));
    }
    if (threads.empty()) threads = {1, 2, 4, 8};
    open_floor::Layout l;
    if (!open_floor::LearnLayout(path.c_str(), l)) {
        std::fprintf(stderr, "open_bench: %s does not open\n", path.c_str());
        return 1;
    }
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 1;
    l.records = (lseek(fd, 0, SEEK_END) - l.headLength) / l.recordLength;
    std::printf("%s: %lld records of %d bytes, %u cores\n", path.c_str(), l.records, l.recordLength,
                std::thread::hardware_concurrency());
    std::printf("%8s %9s %9s %11s %9s %11s\n", "threads", "open ms", "floor ms", "open/floor", "tight ms",
                "open/tight");
    for (int t : threads) {
        std::vector<double> open, floor, tight, ratio, ratioTight;
        for (int r = 0; r < runs; ++r) {
            floor.push_back(open_floor::OneRun(fd, l, 1, false));
            open.push_back(OpenMs(path, t));
            tight.push_back(open_floor::OneRun(fd, l, 1, true));
            ratio.push_back(open.back() / floor.back());
            ratioTight.push_back(open.back() / tight.back());
        }
        std::printf("%8d %9.1f %9.1f %11.2f %9.1f %11.2f\n", t, Median(open), Median(floor), Median(ratio),
                    Median(tight), Median(ratioTight));
    }
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 && std::strcmp(argv[2], "--open") == 0) {
        const int repeat = argc > 4 ? std::atoi(argv[4]) : 1;
        for (int i = 0; i < repeat; ++i) OpenMs(argv[1], std::atoi(argv[3]));
        return 0;
    }
    if (argc > 1 && argv[1][0] != '-') return CompareWithFloor(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
