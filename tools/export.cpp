#include "tools/export.h"

#include <algorithm>
#include <climits>
#include <memory>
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

// Walks the scans a line exports, in order: its recorded scans (every scan
// with --gaps) within the fiducial range, every Nth of them. The fiducial
// of a scan is an offset plus the scan, so the range cuts the line's scans.
class LineWalker {
public:
    LineWalker(const Database& db, const std::vector<_FlightIndex>& flights, const LineFacts& line,
               const RowSelection& sel)
        : m_db(db), m_sel(sel), m_next(line.nStartScan), m_last(line.nEndScan) {
        if (sel.haveFidRange) {
            const long long offset = ScanFiducial(flights, line, 0);
            auto minus = [](long long a, long long b) {  // a - b, saturated
                if (b > 0 && a < LLONG_MIN + b) return LLONG_MIN;
                if (b < 0 && a > LLONG_MAX + b) return LLONG_MAX;
                return a - b;
            };
            m_next = std::max(m_next, minus(sel.fidFirst, offset));
            m_last = std::min(m_last, minus(sel.fidLast, offset));
        }
    }
    // The next scan; false at the line's end. Throws WriteError when the
    // driver gives no recorded-scan flags.
    bool Next(int& scan) {
        while (m_next <= m_last) {
            if (m_next >= m_flagsEnd) {
                const int count = static_cast<int>(std::min<long long>(kFlagScans, m_last - m_next + 1));
                if (!m_db.RecordedScans(static_cast<int>(m_next), count, m_flags))
                    throw WriteError{"the driver gave no recorded-scan flags"};
                m_flagsStart = m_next;
                m_flagsEnd = m_next + count;
            }
            const long long s = m_next++;
            if (!m_sel.gaps && !m_flags[static_cast<std::size_t>(s - m_flagsStart)]) continue;
            if (m_kept++ % m_sel.every != 0) continue;
            scan = static_cast<int>(s);
            return true;
        }
        return false;
    }

private:
    static constexpr int kFlagScans = 4096;
    const Database& m_db;
    const RowSelection& m_sel;
    long long m_next, m_last;
    long long m_flagsStart = 0, m_flagsEnd = 0;
    long long m_kept = 0;
    std::vector<unsigned char> m_flags;
};

// Where a block's rows lie: the line (its index in the plan) and its scans.
struct BlockSpec {
    int line = 0;
    bool lineStart = false;
    long long firstRow = 0;
    std::vector<int> scans;
};

// How big the blocks are and how many are in flight, so that their values,
// texts and read buffers stay within kExportBufferBytes.
struct BlockSizes {
    int rows = kBlockRows;  // rows of a block at most
    int span = kBlockSpan;  // scans a block's reads may span at most
    int threads = 1;
    std::size_t window = 1;  // blocks ahead of the writing
};

BlockSizes SizeBlocks(const ExportLayout& layout, int threads, bool rawNoData) {
    // A row: its fiducial and flag, and per value the double and its text;
    // a scan read: the largest column's values (and its stored values).
    long long rowBytes = 64, scanBytes = 1;
    for (const ExportColumn& c : layout.columns) {
        rowBytes += static_cast<long long>(c.channels) * (8 + 26) + static_cast<long long>(c.name.size()) + 8;
        scanBytes = std::max(scanBytes, static_cast<long long>(c.fieldValues) * 8 * (rawNoData ? 2 : 1));
    }
    const long long half = kExportBufferBytes / 2;
    auto clamp = [](long long v, long long lo, long long hi) { return std::max(lo, std::min(v, hi)); };
    BlockSizes z;
    z.window = static_cast<std::size_t>(clamp(half / rowBytes, 1, 2LL * std::max(1, threads)));
    z.threads = static_cast<int>(clamp(std::min<long long>(threads, static_cast<long long>(z.window)), 1, threads));
    z.rows = static_cast<int>(clamp(half / (static_cast<long long>(z.window) * rowBytes), 1, kBlockRows));
    z.span = static_cast<int>(clamp(half / (z.threads * scanBytes), 1, kBlockSpan));
    return z;
}

// Makes the blocks of a plan one after the other, in row order: at most
// `rows` rows of one line whose scans lie within `span`.
class BlockMaker {
public:
    BlockMaker(const Database& db, const std::vector<_FlightIndex>& flights, const std::vector<LinePlan>& plan,
               const RowSelection& sel, const BlockSizes& sizes)
        : m_db(db), m_flights(flights), m_plan(plan), m_sel(sel), m_sizes(sizes) {}
    // The next block; false after the last.
    bool Next(BlockSpec& spec) {
        while (m_line < m_plan.size()) {
            if (!m_walker) {
                m_walker = std::make_unique<LineWalker>(m_db, m_flights, m_plan[m_line].line, m_sel);
                m_lineStart = true;
                m_havePending = m_walker->Next(m_pending);
            }
            if (!m_havePending) {
                ++m_line;
                m_walker.reset();
                continue;
            }
            spec.line = static_cast<int>(m_line);
            spec.lineStart = m_lineStart;
            spec.firstRow = m_row;
            spec.scans.clear();
            spec.scans.push_back(m_pending);
            m_lineStart = false;
            m_havePending = false;
            int scan;
            while (m_walker->Next(scan)) {
                if (static_cast<int>(spec.scans.size()) < m_sizes.rows && scan - spec.scans.front() < m_sizes.span) {
                    spec.scans.push_back(scan);
                    continue;
                }
                m_pending = scan;
                m_havePending = true;
                break;
            }
            m_row += static_cast<long long>(spec.scans.size());
            return true;
        }
        return false;
    }

private:
    const Database& m_db;
    const std::vector<_FlightIndex>& m_flights;
    const std::vector<LinePlan>& m_plan;
    const RowSelection& m_sel;
    BlockSizes m_sizes;
    std::size_t m_line = 0;
    std::unique_ptr<LineWalker> m_walker;
    bool m_lineStart = false, m_havePending = false;
    int m_pending = 0;
    long long m_row = 0;
};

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
    b.lineStart = spec.lineStart;
    b.rows = static_cast<int>(spec.scans.size());
    const int first = spec.scans.front();
    const int last = spec.scans.back();
    const int span = last - first + 1;
    b.fiducials.resize(spec.scans.size());
    for (std::size_t i = 0; i < spec.scans.size(); ++i) b.fiducials[i] = ScanFiducial(flights, lp.line, spec.scans[i]);
    std::vector<unsigned char> flags;
    if (!db.RecordedScans(first, span, flags)) throw WriteError{"the driver gave no recorded-scan flags"};
    b.recorded.resize(spec.scans.size());
    for (std::size_t i = 0; i < spec.scans.size(); ++i)
        b.recorded[i] = flags[static_cast<std::size_t>(spec.scans[i] - first)];

    b.values.resize(layout.columns.size());
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        const ExportColumn& col = layout.columns[c];
        ReadField(db, col, first, span, buf);
        const bool raw = rawNoData && IntegerStorage(col.field) && col.field.nValues <= 1;
        if (raw && !db.ReadStored(col.field, first, span, stored))
            throw WriteError{"cannot read the stored values of field " + FieldName(col)};
        std::vector<double>& out = b.values[c];
        out.resize(spec.scans.size() * static_cast<std::size_t>(col.channels));
        const std::size_t per = static_cast<std::size_t>(col.fieldValues);
        const std::size_t ch = static_cast<std::size_t>(col.channels);
        for (std::size_t i = 0; i < spec.scans.size(); ++i) {
            const std::size_t at =
                static_cast<std::size_t>(spec.scans[i] - first) * per + static_cast<std::size_t>(col.firstChannel);
            double* dst = &out[i * ch];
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
    BlockSpec spec;
    Block block;
    std::string text;
    std::string error;
};

}  // namespace

long long ScanFiducial(const std::vector<_FlightIndex>& flights, const LineFacts& l, int scan) {
    for (const _FlightIndex& f : flights)
        if (f.nFlightNo == l.nFlightNo) return static_cast<long long>(f.nStartFid) + scan;
    return static_cast<long long>(l.nStartFid) + (scan - l.nStartScan);
}

std::vector<LinePlan> PlanRows(const Database& db, const std::vector<_FlightIndex>& flights,
                               const std::vector<LineFacts>& lines, const RowSelection& sel) {
    for (long long w : sel.lines) {
        if (std::none_of(lines.begin(), lines.end(), [&](const LineFacts& l) { return l.nLineNo == w; })) {
            std::string numbers;
            for (const LineFacts& l : lines) numbers += (numbers.empty() ? "" : ", ") + std::to_string(l.nLineNo);
            throw WriteError{"no line " + std::to_string(w) + " (lines: " + numbers + ")"};
        }
    }
    std::vector<LinePlan> plan;
    for (const LineFacts& l : lines) {
        if (!sel.lines.empty() && std::find(sel.lines.begin(), sel.lines.end(), l.nLineNo) == sel.lines.end()) continue;
        if (l.nEndScan < l.nStartScan) continue;
        LineWalker walker(db, flights, l, sel);
        long long rows = 0;
        int scan;
        while (walker.Next(scan)) ++rows;
        if (rows > 0) plan.push_back({l, rows});
    }
    return plan;
}

void CheckColumns(const Database& db, const std::vector<ExportColumn>& columns, int scan) {
    std::vector<double> buf;
    for (const ExportColumn& c : columns) ReadField(db, c, scan, 1, buf);
}

void RunExport(const Database& db, const std::vector<_FlightIndex>& flights, const ExportLayout& layout,
               const std::vector<LinePlan>& plan, const RowSelection& selection, RowWriter& writer, Output& out,
               const RunOptions& options) {
    const BlockSizes sizes = SizeBlocks(layout, options.threads, options.rawNoData);
    const long long total = layout.rows;
    std::vector<double> buf, stored;

    if (writer.NeedsSurvey()) {
        BlockMaker maker(db, flights, plan, selection, sizes);
        BlockSpec spec;
        Block b;
        while (maker.Next(spec)) {
            FillBlock(db, flights, layout, plan, spec, options.rawNoData, b, buf, stored);
            writer.Survey(b);
        }
    }
    writer.Begin(layout, out);

    BlockMaker maker(db, flights, plan, selection, sizes);
    if (sizes.threads == 1 || plan.empty()) {
        BlockSpec spec;
        Block b;
        std::string text;
        while (maker.Next(spec)) {
            FillBlock(db, flights, layout, plan, spec, options.rawNoData, b, buf, stored);
            text.clear();
            writer.Format(b, text);
            writer.Put(b, text, out);
            if (options.progress) options.progress(spec.firstRow + static_cast<long long>(spec.scans.size()), total);
        }
        writer.End(out);
        return;
    }

    // Workers take the blocks in order and may run up to `window` blocks
    // ahead of the writing; each block's slot is free again once it is
    // written. The blocks are made under the lock, one after the other.
    const std::size_t window = sizes.window;
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t next = 0, written = 0, blocks = SIZE_MAX;  // blocks: known once the maker has no more
    bool stop = false;
    std::string makeError;

    auto work = [&] {
        std::vector<double> wbuf, wstored;
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return stop || next >= blocks || next < written + window; });
                if (stop || next >= blocks) return;
                i = next;
                Slot& slot = slots[i % window];
                bool made = false;
                try {
                    made = maker.Next(slot.spec);
                } catch (const WriteError& e) {
                    makeError = e.message;
                }
                if (!made) {
                    blocks = i;
                    cv.notify_all();
                    return;
                }
                ++next;
            }
            Slot& slot = slots[i % window];
            std::string error;
            try {
                FillBlock(db, flights, layout, plan, slot.spec, options.rawNoData, slot.block, wbuf, wstored);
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
    for (int t = 0; t < sizes.threads; ++t) pool.emplace_back(work);

    for (std::size_t i = 0;; ++i) {
        Slot& slot = slots[i % window];
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return slot.ready || i >= blocks; });
            if (!slot.ready) {
                if (!makeError.empty()) throw WriteError{makeError};
                break;
            }
        }
        if (!slot.error.empty()) throw WriteError{slot.error};
        writer.Put(slot.block, slot.text, out);
        if (options.progress)
            options.progress(slot.spec.firstRow + static_cast<long long>(slot.spec.scans.size()), total);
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
