// Opening files whose shape, not size, is the load:
//
// - Lines: 1,000,000 records of 16 bytes (LINE, FIDUCIAL, a FLOAT and an
//   INT) as one line, as 1,000,000 one-record lines of rising numbers, and as
//   one-record lines whose numbers repeat every 1000 lines (renumbered). The
//   one-record lines should open within 3 times the one line.
// - Export: the same one line and one-record lines exported to CSV (the
//   count of the rows, then the rows planned part by part and written,
//   after the open, to no file) at
//   1, 2, 4 and 8 threads and every core. The one-record lines should export
//   within 1.5 times the one line at every thread count, and no thread count
//   should be slower than one.
// - Memory: layouts of wide scans (rows of 2048 bytes laid over one another,
//   scans of 2 KB, 200 KB and 500 KB) and long records (4 MB). Each reports
//   the growth of the peak resident set during the open
//   (reset through /proc/self/clear_refs before it) next to the column
//   bytes: the open should take at most the columns + 64 MB.
//
//   cmake -S . -B build-bench -DRDF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target layout_bench && build-bench/bench/layout_bench
//
// The files are written into the build folder on first use and kept.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <algorithm>
#include <chrono>
#include <thread>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "host/merovan.h"
#include "tools/database.h"
#include "tools/export.h"
#include "tools/formats.h"

namespace {

// A header line of the given length, line feed included; a longer text is
// kept whole (the first line may be longer than the rows).
std::string Pad(std::string line, int length) {
    if (line.size() < static_cast<size_t>(length - 1)) line.resize(static_cast<size_t>(length - 1), ' ');
    return line + "\n";
}

std::string Row(const char* name, const char* type, int start, int end) {
    char row[64];
    std::snprintf(row, sizeof row, "%-10s%8s%6d%6d%8s", name, type, start, end, "1");
    return row;
}

// Writes the file unless one of its size is there.
bool Ensure(const std::string& path, const std::string& header, long long records, int recordLength,
            void (*fill)(unsigned char*, long long)) {
    const long long size = static_cast<long long>(header.size()) + records * recordLength;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size == size) return true;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    std::vector<unsigned char> record(static_cast<size_t>(recordLength));
    for (long long i = 0; ok && i < records; ++i) {
        fill(record.data(), i);
        ok = std::fwrite(record.data(), 1, record.size(), f) == record.size();
    }
    return std::fclose(f) == 0 && ok;
}

void WarmPageCache(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::vector<char> buffer(1 << 20);
    while (std::fread(buffer.data(), 1, buffer.size(), f) == buffer.size()) {}
    std::fclose(f);
}

// ---- Lines ----

constexpr long long kLineRecords = 1000000;
constexpr int kLineRecordLength = 16;

std::string LineHeader() {
    std::string h = Pad("KOVA V1.0 2026-12-21 12:00:00 LEN16", 80);
    h += Pad(Row("LINE", "SLONG", 1, 4), 80);
    h += Pad(Row("FIDUCIAL", "SLONG", 5, 8), 80);
    h += Pad(Row("MAG", "FLOAT", 9, 12), 80);
    h += Pad(Row("ALT", "INT", 13, 14), 80);
    h += Pad(Row("Q", "INT", 15, 16), 80);
    return h + Pad("INDEX END", 80);
}

template <int kShape>
void FillLineRecord(unsigned char* r, long long i) {
    // 0: one line; 1: a line a record, rising; 2: a line a record, numbers
    // repeating every 1000 lines.
    const int32_t line = kShape == 0 ? 7 : kShape == 1 ? static_cast<int32_t>(i + 1) : static_cast<int32_t>(i % 1000);
    const int32_t fid = static_cast<int32_t>(i + 1);
    const float mag = static_cast<float>(i % 5000) * 0.5f;
    const int16_t alt = static_cast<int16_t>(i % 3000);
    std::memcpy(r, &line, 4);
    std::memcpy(r + 4, &fid, 4);
    std::memcpy(r + 8, &mag, 4);
    std::memcpy(r + 12, &alt, 2);
    std::memcpy(r + 14, &alt, 2);
}

void OpenAndClose(benchmark::State& state, const std::string& path) {
    WarmPageCache(path);
    int lines = 0;
    for (auto _ : state) {
        void* h = nullptr;
        if (OpenGDB(&h, path.c_str(), 0) != 1) {
            state.SkipWithError("the file does not open");
            return;
        }
        // The open alone is timed.
        state.PauseTiming();
        GetNumberOfLines(h, &lines);
        CloseGDB(&h);
        state.ResumeTiming();
    }
    state.counters["lines"] = lines;
}

template <int kShape>
void BM_Lines(benchmark::State& state) {
    static const char* const kNames[] = {"one_line", "one_record_lines", "one_record_lines_repeating"};
    const std::string path = std::string(RDF_BENCH_DIR) + "/layout_bench_" + kNames[kShape] + ".rdf";
    if (!Ensure(path, LineHeader(), kLineRecords, kLineRecordLength, &FillLineRecord<kShape>)) {
        state.SkipWithError("cannot write the file");
        return;
    }
    OpenAndClose(state, path);
}
BENCHMARK(BM_Lines<0>)->Name("Lines/one_line")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Lines<1>)->Name("Lines/one_record_lines")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Lines<2>)
    ->Name("Lines/one_record_lines_repeating")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// ---- Export ----

// Takes the text and throws it away.
class NullOutput : public rdftool::Output {
public:
    void Write(const std::string& text) override { bytes += static_cast<long long>(text.size()); }
    long long bytes = 0;
};

template <int kShape>
void BM_Export(benchmark::State& state) {
    static const char* const kNames[] = {"one_line", "one_record_lines"};
    const std::string path = std::string(RDF_BENCH_DIR) + "/layout_bench_" + kNames[kShape] + ".rdf";
    if (!Ensure(path, LineHeader(), kLineRecords, kLineRecordLength, &FillLineRecord<kShape>)) {
        state.SkipWithError("cannot write the file");
        return;
    }
    WarmPageCache(path);
    rdftool::Database db;
    rdfclient::Error error;
    std::vector<rdftool::FieldInfo> fields;
    std::vector<_FlightIndex> flights;
    if (!db.Open(path, rdfclient::OpenOptions{}, error) || !db.Fields(fields) || !db.Flights(flights)) {
        state.SkipWithError("the file does not open");
        return;
    }
    rdftool::ExportLayout layout;
    layout.source = path;
    for (const rdftool::FieldInfo& f : fields) {
        rdftool::ExportColumn c;
        c.name = f.szName;
        c.field = f;
        c.fieldValues = c.channels = rdftool::FieldValuesPerScan(f);
        if (c.channels > 0) layout.columns.push_back(c);
    }
    const int threads =
        state.range(0) > 0 ? static_cast<int>(state.range(0)) : static_cast<int>(std::thread::hardware_concurrency());
    long long bytes = 0;
    double planSeconds = 0, runSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const rdftool::RowPlan plan(db, flights, db.survey().lines(), rdftool::RowSelection{});
        planSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        layout.rows = plan.rows();
        layout.lineNumbers = plan.numbers();
        layout.recordedNumbers = plan.recordedNumbers();
        std::unique_ptr<rdftool::RowWriter> writer = rdftool::MakeCsvWriter();
        NullOutput out;
        rdftool::RunOptions options;
        options.threads = threads;
        const auto run = std::chrono::steady_clock::now();
        try {
            rdftool::RunExport(db, flights, layout, plan, *writer, out, options);
            runSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - run).count();
        } catch (const rdftool::WriteError& e) {
            state.SkipWithError(e.message.c_str());
            return;
        }
        bytes = out.bytes;
    }
    state.counters["threads"] = threads;
    state.counters["plan_ms"] = planSeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["rows_ms"] = runSeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
// Each export on 1, 2, 4 and 8 threads and on every core (0).
void OnThreadCounts(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
}
BENCHMARK(BM_Export<0>)->Name("Export/one_line")->Apply(OnThreadCounts);
BENCHMARK(BM_Export<1>)->Name("Export/one_record_lines")->Apply(OnThreadCounts);

// ---- Memory ----

long long StatusKB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
    return -1;
}

bool ResetPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

struct MemoryLayout {
    const char* name;
    int rows;  // CHAR rows of min(record, 2048) bytes from byte 5, laid over one another
    int recordLength;
    long long records;
};
const MemoryLayout kLayouts[] = {
    {"scans_2KB", 1, 2052, 100000},
    // Records of 10 KB: rows laid over 2 KB of them 100 and 250 times stay
    // within the columns a file's size allows.
    {"scans_200KB", 100, 10244, 6000},
    {"scans_500KB", 250, 10244, 2000},
    {"records_4MB", 1, 4 << 20, 40},
};

void FillMemoryRecord(unsigned char* r, long long i) {
    const int32_t fid = static_cast<int32_t>(i + 1);
    std::memcpy(r, &fid, 4);
    r[4] = static_cast<unsigned char>(i);
}

void BM_Memory(benchmark::State& state) {
    const MemoryLayout& m = kLayouts[state.range(0)];
    std::string h = Pad("KOVA V1.0 2026-12-21 12:00:00 LEN" + std::to_string(m.recordLength), 40);
    h += Pad(Row("FIDUCIAL", "SLONG", 1, 4), 40);
    const int width = m.recordLength - 4 < 2048 ? m.recordLength - 4 : 2048;
    for (int i = 0; i < m.rows; ++i) h += Pad(Row(("C" + std::to_string(i)).c_str(), "CHAR", 5, 4 + width), 40);
    h += Pad("INDEX END", 40);
    const std::string path = std::string(RDF_BENCH_DIR) + "/layout_bench_" + m.name + ".rdf";
    if (!Ensure(path, h, m.records, m.recordLength, &FillMemoryRecord)) {
        state.SkipWithError("cannot write the file");
        return;
    }
    WarmPageCache(path);
    double grown = 0, columns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!ResetPeak()) {
            state.SkipWithError("the peak resident set cannot be reset");
            return;
        }
        // Heap memory that earlier opens freed but the allocator kept would
        // hide the growth: it is given back first.
        malloc_trim(0);
        const long long before = StatusKB("VmRSS:");
        state.ResumeTiming();
        void* h2 = nullptr;
        if (OpenGDB(&h2, path.c_str(), 0) != 1) {
            state.SkipWithError("the file does not open");
            return;
        }
        state.PauseTiming();
        grown = static_cast<double>(StatusKB("VmHWM:") - before) / 1024.0;
        const CDataFile* p = static_cast<CDataFile*>(GetCurrentZQF(h2));
        long long bytes = 0;
        for (int k = 0; k < p->m_nFields; ++k) {
            const short* s = p->m_pFieldAttr[k].nSizeFactor;
            bytes += static_cast<long long>(s[0]) * s[1] * s[2];
        }
        columns = static_cast<double>(bytes) * p->m_nScans / (1024.0 * 1024.0);
        state.ResumeTiming();
        CloseGDB(&h2);
    }
    state.SetLabel(m.name);
    state.counters["column_MB"] = columns;
    state.counters["peak_growth_MB"] = grown;
    state.counters["over_columns_MB"] = grown - columns;
}
BENCHMARK(BM_Memory)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
