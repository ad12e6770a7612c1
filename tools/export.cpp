#include "tools/export.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace rdftool {

namespace {

// Rows of a block, and scans a block's reads may span (with --every the
// rows lie apart).
constexpr int kBlockRows = 4096;
constexpr int kBlockSpan = 16384;

// Bits put into the read buffers before a read, so that a value the driver
// did not write shows. A record may hold either as a value (a DOUBLE field
// keeps its NaN payloads), so a cell that shows the first is read again
// under the second: only a cell that keeps whichever was put in is unwritten.
constexpr std::uint64_t kUnwritten[2] = {0x7FFDEAD5EA1BEEF1ULL, 0x7FF4C0FFEE15600DULL};

double Unwritten(int k) {
    double d;
    std::memcpy(&d, &kUnwritten[k], sizeof d);
    return d;
}

bool IsUnwritten(double d, int k) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits == kUnwritten[k];
}

// Where a block's rows lie: the line, and rows [first, first + rows) of it.
struct BlockSpec {
    int line;
    std::size_t first;
    int rows;
    long long firstRow;
};

std::vector<BlockSpec> SplitBlocks(const std::vector<LinePlan>& plan) {
    std::vector<BlockSpec> specs;
    long long row = 0;
    for (std::size_t l = 0; l < plan.size(); ++l) {
        const std::vector<int>& scans = plan[l].scans;
        std::size_t i = 0;
        while (i < scans.size()) {
            std::size_t end = i + 1;
            while (end < scans.size() && end - i < static_cast<std::size_t>(kBlockRows) &&
                   scans[end] - scans[i] < kBlockSpan)
                ++end;
            specs.push_back({static_cast<int>(l), i, static_cast<int>(end - i), row});
            row += static_cast<long long>(end - i);
            i = end;
        }
    }
    return specs;
}

std::string FieldName(const ExportColumn& c) { return c.name; }

// Reads scans [first, first + count) of a column's field into `buf` and
// checks that the driver wrote exactly the values the attribute states.
void ReadField(const Database& db, const ExportColumn& c, int first, int count, std::vector<double>& buf) {
    const std::size_t n = static_cast<std::size_t>(c.fieldValues) * static_cast<std::size_t>(count);
    for (int k = 0; k < 2; ++k) {
        buf.assign(n + 1, Unwritten(k));  // one guard value behind the room
        if (!db.Read(c.field, first, count, buf.data()))
            throw WriteError{"cannot read field " + FieldName(c) + " (the driver refused it)"};
        const bool shortRead = n > 0 && IsUnwritten(buf[n - 1], k);
        if (!IsUnwritten(buf[n], k) || (shortRead && k == 1))
            throw WriteError{"field " + FieldName(c) + ": the driver gives another number of values per scan than " +
                             std::to_string(c.fieldValues)};
        if (!shortRead) return;
    }
}

// Fills a block's rows from the database.
void FillBlock(const Database& db, const std::vector<_FlightIndex>& flights, const ExportLayout& layout,
               const std::vector<LinePlan>& plan, const BlockSpec& spec, bool rawNoData, Block& b,
               std::vector<double>& buf, std::vector<double>& stored) {
    const LinePlan& lp = plan[static_cast<std::size_t>(spec.line)];
    b.firstRow = spec.firstRow;
    b.line = spec.line;
    b.lineStart = spec.first == 0;
    b.rows = spec.rows;
    const int first = lp.scans[spec.first];
    const int last = lp.scans[spec.first + static_cast<std::size_t>(spec.rows) - 1];
    const int span = last - first + 1;
    b.fiducials.resize(static_cast<std::size_t>(spec.rows));
    for (int i = 0; i < spec.rows; ++i)
        b.fiducials[static_cast<std::size_t>(i)] =
            ScanFiducial(flights, lp.line, lp.scans[spec.first + static_cast<std::size_t>(i)]);
    std::vector<unsigned char> flags;
    if (!db.RecordedScans(first, span, flags)) throw WriteError{"the driver gave no recorded-scan flags"};
    b.recorded.resize(static_cast<std::size_t>(spec.rows));
    for (int i = 0; i < spec.rows; ++i)
        b.recorded[static_cast<std::size_t>(i)] =
            flags[static_cast<std::size_t>(lp.scans[spec.first + static_cast<std::size_t>(i)] - first)];

    b.values.resize(layout.columns.size());
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        const ExportColumn& col = layout.columns[c];
        ReadField(db, col, first, span, buf);
        const bool raw = rawNoData && IntegerStorage(col.field) && col.field.nValues <= 1;
        if (raw && !db.ReadStored(col.field, first, span, stored))
            throw WriteError{"cannot read the stored values of field " + FieldName(col)};
        std::vector<double>& out = b.values[c];
        out.resize(static_cast<std::size_t>(spec.rows) * static_cast<std::size_t>(col.channels));
        const std::size_t per = static_cast<std::size_t>(col.fieldValues);
        const std::size_t ch = static_cast<std::size_t>(col.channels);
        for (int i = 0; i < spec.rows; ++i) {
            const std::size_t at =
                static_cast<std::size_t>(lp.scans[spec.first + static_cast<std::size_t>(i)] - first) * per +
                static_cast<std::size_t>(col.firstChannel);
            double* dst = &out[static_cast<std::size_t>(i) * ch];
            std::memcpy(dst, &buf[at], ch * sizeof(double));
            if (raw)
                for (std::size_t k = 0; k < ch; ++k)
                    if (std::isnan(dst[k])) dst[k] = stored[at + k];
        }
    }
}

// One block on its way: filled and formatted by a worker, written by the
// main thread.
struct Slot {
    bool ready = false;
    Block block;
    std::string text;
    std::string error;
};

}  // namespace

long long ScanFiducial(const std::vector<_FlightIndex>& flights, const _LineIndex& l, int scan) {
    for (const _FlightIndex& f : flights)
        if (f.nFlightNo == l.nFlightNo) return static_cast<long long>(f.nStartFid) + scan;
    return static_cast<long long>(l.nStartFid) + (scan - l.nStartScan);
}

std::vector<LinePlan> PlanRows(const Database& db, const std::vector<_FlightIndex>& flights,
                               const std::vector<_LineIndex>& lines, const RowSelection& sel) {
    for (long long w : sel.lines) {
        if (std::none_of(lines.begin(), lines.end(), [&](const _LineIndex& l) { return l.nLineNo == w; })) {
            std::string numbers;
            for (const _LineIndex& l : lines) numbers += (numbers.empty() ? "" : ", ") + std::to_string(l.nLineNo);
            throw WriteError{"no line " + std::to_string(w) + " (lines: " + numbers + ")"};
        }
    }
    std::vector<LinePlan> plan;
    std::vector<unsigned char> flags;
    for (const _LineIndex& l : lines) {
        if (!sel.lines.empty() && std::find(sel.lines.begin(), sel.lines.end(), l.nLineNo) == sel.lines.end()) continue;
        if (l.nEndScan < l.nStartScan) continue;
        const int count = l.nEndScan - l.nStartScan + 1;
        if (!db.RecordedScans(l.nStartScan, count, flags)) throw WriteError{"the driver gave no recorded-scan flags"};
        LinePlan lp;
        lp.line = l;
        long long kept = 0;
        for (int i = 0; i < count; ++i) {
            const int scan = l.nStartScan + i;
            if (!sel.gaps && !flags[static_cast<std::size_t>(i)]) continue;
            if (sel.haveFidRange) {
                const long long fid = ScanFiducial(flights, l, scan);
                if (fid < sel.fidFirst || fid > sel.fidLast) continue;
            }
            if (kept++ % sel.every != 0) continue;
            lp.scans.push_back(scan);
        }
        if (!lp.scans.empty()) plan.push_back(std::move(lp));
    }
    return plan;
}

void CheckColumns(const Database& db, const std::vector<ExportColumn>& columns, int scan) {
    std::vector<double> buf;
    for (const ExportColumn& c : columns) ReadField(db, c, scan, 1, buf);
}

void RunExport(const Database& db, const std::vector<_FlightIndex>& flights, const ExportLayout& layout,
               const std::vector<LinePlan>& plan, RowWriter& writer, Output& out, const RunOptions& options) {
    const std::vector<BlockSpec> specs = SplitBlocks(plan);
    const long long total = layout.rows;
    std::vector<double> buf, stored;

    if (writer.NeedsSurvey()) {
        Block b;
        for (const BlockSpec& s : specs) {
            FillBlock(db, flights, layout, plan, s, options.rawNoData, b, buf, stored);
            writer.Survey(b);
        }
    }
    writer.Begin(layout, out);

    const int threads = std::max(1, options.threads);
    if (threads == 1 || specs.size() < 2) {
        Block b;
        std::string text;
        for (const BlockSpec& s : specs) {
            FillBlock(db, flights, layout, plan, s, options.rawNoData, b, buf, stored);
            text.clear();
            writer.Format(b, text);
            writer.Put(b, text, out);
            if (options.progress) options.progress(s.firstRow + s.rows, total);
        }
        writer.End(out);
        return;
    }

    // Workers take blocks in order and may run up to `window` blocks ahead
    // of the writing; each block's slot is free again once it is written.
    const std::size_t window = static_cast<std::size_t>(threads) * 2;
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t next = 0, written = 0;
    bool stop = false;

    auto work = [&] {
        std::vector<double> wbuf, wstored;
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return stop || next >= specs.size() || next < written + window; });
                if (stop || next >= specs.size()) return;
                i = next++;
            }
            Slot& slot = slots[i % window];
            std::string error;
            try {
                FillBlock(db, flights, layout, plan, specs[i], options.rawNoData, slot.block, wbuf, wstored);
                slot.text.clear();
                writer.Format(slot.block, slot.text);
            } catch (const WriteError& e) {
                error = e.message;
            } catch (const std::exception& e) {
                error = e.what();
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                slot.error = error;
                slot.ready = true;
            }
            cv.notify_all();
        }
    };

    std::vector<std::thread> pool;
    struct Joiner {
        std::vector<std::thread>& pool;
        std::mutex& mutex;
        std::condition_variable& cv;
        bool& stop;
        ~Joiner() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            cv.notify_all();
            for (std::thread& t : pool) t.join();
        }
    } joiner{pool, mutex, cv, stop};
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);

    for (std::size_t i = 0; i < specs.size(); ++i) {
        Slot& slot = slots[i % window];
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return slot.ready; });
        }
        if (!slot.error.empty()) throw WriteError{slot.error};
        writer.Put(slot.block, slot.text, out);
        if (options.progress) options.progress(specs[i].firstRow + specs[i].rows, total);
        {
            std::lock_guard<std::mutex> lock(mutex);
            slot.ready = false;
            ++written;
        }
        cv.notify_all();
    }
    writer.End(out);
}

}  // namespace rdftool
