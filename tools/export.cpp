#include "tools/export.h"
#include "tools/output.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace rdftool {

namespace {

// Rows of a block, and scans a block's reads may span (with --every the
// rows lie apart).
constexpr int kBlockRows = 4096;
constexpr int kBlockSpan = 16384;
// Blocks of a run read together (see UnitSpec): each block keeps its own
// vectors in the run's slot, so a run of many one-row lines stays short
// enough that the slots' blocks are made once and then reused.
constexpr std::size_t kUnitBlocks = 256;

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

// How big the blocks and runs are and how many are in flight, so that their
// values, texts and reads stay within kExportBufferBytes.
struct BlockSizes {
    int rows = kBlockRows;  // rows of a block (and of a run) at most
    int span = kBlockSpan;  // scans a block's (and a run's) reads may span at most
    int threads = 1;
    std::size_t window = 1;  // runs ahead of the writing
};

BlockSizes SizeBlocks(const ExportLayout& layout, int threads, bool rawNoData) {
    // A row: its fiducial and flag, and per value the double and its text;
    // a scan read: every column's values (and their stored values).
    long long rowBytes = 64, scanBytes = 1;
    for (const ExportColumn& c : layout.columns) {
        rowBytes += static_cast<long long>(c.channels) * (8 + 26) + static_cast<long long>(c.name.size()) + 8;
        scanBytes += static_cast<long long>(c.fieldValues) * 8 * (rawNoData ? 2 : 1);
    }
    if (layout.times) scanBytes += 8;
    const long long half = kExportBufferBytes / 2;
    auto clamp = [](long long v, long long lo, long long hi) { return std::max(lo, std::min(v, hi)); };
    threads = std::max(1, threads);
    BlockSizes z;
    z.window = static_cast<std::size_t>(clamp(half / rowBytes, 1, 2LL * threads));
    z.threads = static_cast<int>(clamp(static_cast<long long>(z.window), 1, threads));
    z.rows = static_cast<int>(clamp(half / (static_cast<long long>(z.window) * rowBytes), 1, kBlockRows));
    z.span = static_cast<int>(clamp(half / (z.threads * scanBytes), 1, kBlockSpan));
    return z;
}

// Where a block's rows lie: from row `first` of line `line` of its chunk
// (PlanChunk) on, `rows` rows, within that line or (for a writer that spans lines) on through the
// lines after it; its scans lie within firstScan to lastScan.
struct BlockSpec {
    int line;
    std::size_t first;
    int rows;
    long long firstRow;
    int firstScan, lastScan;
};

// The blocks of some planned lines whose first row is row `row` of the
// export.
std::vector<BlockSpec> SplitBlocks(const std::vector<LinePlan>& plan, const BlockSizes& z, bool spanLines,
                                   long long row) {
    std::vector<BlockSpec> specs;
    std::size_t l = 0, i = 0;
    while (l < plan.size()) {
        BlockSpec spec{static_cast<int>(l), i, 0, row, plan[l].scans[i], plan[l].scans[i]};
        // The rows of each line from here on whose scans stay within the
        // span, until the block is full or a line does not end in it. A
        // whole line that fits by its first and last scan is taken as a
        // whole, its scans unread.
        const long long spanEnd = static_cast<long long>(spec.firstScan) + z.span;
        while (l < plan.size() && spec.rows < z.rows) {
            const LinePlan& lp = plan[l];
            const _LineIndex& record = *lp.line;
            const std::size_t room = static_cast<std::size_t>(z.rows - spec.rows);
            if (i == 0 && record.nEndScan < spanEnd && lp.scans.size() <= room) {
                spec.rows += static_cast<int>(lp.scans.size());
                spec.lastScan = record.nEndScan;
                i = lp.scans.size();
            } else {
                const auto& scans = lp.scans;
                const std::size_t within = static_cast<std::size_t>(
                    std::lower_bound(scans.begin() + static_cast<std::ptrdiff_t>(i), scans.end(), spanEnd,
                                     [](int scan, long long end) { return scan < end; }) -
                    scans.begin());
                const std::size_t take = std::min(within - i, room);
                if (take == 0) break;
                spec.rows += static_cast<int>(take);
                i += take;
                spec.lastScan = scans[i - 1];
                if (i < scans.size()) break;
            }
            ++l;
            i = 0;
            // A block reads its scans in one run: the next line's scans
            // must follow.
            if (!spanLines || (l < plan.size() && plan[l].line->nStartScan <= spec.lastScan)) break;
        }
        row += spec.rows;
        specs.push_back(spec);
    }
    return specs;
}

std::string FieldName(const ExportColumn& c) { return c.name; }

// Reads scans [first, first + count) of a column's field into `buf` and
// checks that the driver wrote exactly the values the attribute states.
void ReadField(const Database& db, const ExportColumn& c, int first, int count, std::vector<double>& buf) {
    const std::size_t n = static_cast<std::size_t>(c.fieldValues) * static_cast<std::size_t>(count);
    // Room for the values and one guard value behind it. Only the last
    // value and the guard tell a count other than the attribute's (the
    // driver writes the values from the first on), so only they are set
    // before the read; the buffer keeps its pages from read to read.
    buf.resize(n + 1);
    for (int k = 0; k < 2; ++k) {
        if (n > 0) buf[n - 1] = Unwritten(k);
        buf[n] = Unwritten(k);
        if (!db.Read(c.field, first, count, buf.data()))
            throw WriteError{"cannot read field " + FieldName(c) + " (the driver refused it)"};
        const bool shortRead = n > 0 && IsUnwritten(buf[n - 1], k);
        if (!IsUnwritten(buf[n], k) || (shortRead && k == 1))
            throw WriteError{"field " + FieldName(c) + ": the driver gives another number of values per scan than " +
                             std::to_string(c.fieldValues)};
        if (!shortRead) return;
    }
}

// The values of a run of scans, read once for all the blocks cut from it:
// the recorded-scan flags, per column what RFieldEx gives (and, for
// integer no-data values shown as stored, what RField gives), and the
// scans' instants.
struct SpanData {
    int first = 0, span = 0;
    std::vector<unsigned char> flags;
    std::vector<std::vector<double>> values, stored;
    std::vector<double> instants;
    std::vector<std::size_t> at;  // a block's rows as scans of the span, while it is cut
};

void ReadSpan(const Database& db, const ExportLayout& layout, bool rawNoData, int first, int span, SpanData& d) {
    d.first = first;
    d.span = span;
    if (!db.RecordedScans(first, span, d.flags)) throw WriteError{"the driver gave no recorded-scan flags"};
    d.values.resize(layout.columns.size());
    d.stored.resize(layout.columns.size());
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        const ExportColumn& col = layout.columns[c];
        ReadField(db, col, first, span, d.values[c]);
        const bool raw = rawNoData && IntegerStorage(col.field) && col.field.nValues <= 1;
        if (raw && !db.ReadStored(col.field, first, span, d.stored[c]))
            throw WriteError{"cannot read the stored values of field " + FieldName(col)};
    }
    if (layout.times) {
        d.instants.resize(static_cast<std::size_t>(span));
        rdfclient::Error error;
        if (!db.survey().times(first, span, d.instants.data(), error))
            throw WriteError{"cannot read the times: " + error.Describe()};
    }
}

// Fills a block's rows from the values of a span that holds its scans.
void CutBlock(const std::vector<_FlightIndex>& flights, const ExportLayout& layout, const std::vector<LinePlan>& plan,
              const BlockSpec& spec, bool rawNoData, SpanData& d, Block& b) {
    const std::size_t rows = static_cast<std::size_t>(spec.rows);
    b.firstRow = spec.firstRow;
    b.rows = spec.rows;
    b.lines.clear();
    b.fiducials.resize(rows);
    b.recorded.resize(rows);
    d.at.resize(rows);
    // The rows line by line: each line's fiducials are its flight's first
    // fiducial plus the scan.
    std::size_t row = 0, from = spec.first;
    for (std::size_t l = static_cast<std::size_t>(spec.line); row < rows; ++l, from = 0) {
        const LinePlan& lp = plan[l];
        const std::size_t n = std::min(rows - row, lp.scans.size() - from);
        b.lines.push_back({lp.number, lp.recorded, static_cast<int>(row), static_cast<int>(n), from == 0});
        const long long base = ScanFiducial(flights, *lp.line, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const int scan = lp.scans[from + i];
            b.fiducials[row + i] = base + scan;
            d.at[row + i] = static_cast<std::size_t>(scan - d.first);
        }
        row += n;
    }
    for (std::size_t i = 0; i < rows; ++i) b.recorded[i] = d.flags[d.at[i]];

    b.times.clear();
    if (layout.times) {
        // Seconds after the survey date's midnight, which every format
        // writes, to the client's microsecond (an instant since 1970 holds
        // less than a microsecond's digits in a double).
        const double midnight = static_cast<double>(layout.epochDay) * 86400.0;
        b.times.resize(rows);
        for (std::size_t i = 0; i < rows; ++i) b.times[i] = RoundHalfAway((d.instants[d.at[i]] - midnight) * 1e6) / 1e6;
    }

    b.values.resize(layout.columns.size());
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        const ExportColumn& col = layout.columns[c];
        const bool raw = rawNoData && IntegerStorage(col.field) && col.field.nValues <= 1;
        const std::vector<double>& buf = d.values[c];
        const std::vector<double>& stored = d.stored[c];
        std::vector<double>& out = b.values[c];
        const std::size_t per = static_cast<std::size_t>(col.fieldValues);
        const std::size_t ch = static_cast<std::size_t>(col.channels);
        const std::size_t firstChannel = static_cast<std::size_t>(col.firstChannel);
        out.resize(rows * ch);
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t at = d.at[i] * per + firstChannel;
            double* dst = &out[i * ch];
            if (ch == 1) {
                *dst = buf[at];
            } else {
                // Copies of a size known here, eight values or one at a
                // time, in place of a call for a copy of `ch` values.
                const double* src = &buf[at];
                std::size_t k = 0;
                for (; k + 8 <= ch; k += 8) std::memcpy(dst + k, src + k, 8 * sizeof(double));
                for (; k < ch; ++k) std::memcpy(dst + k, src + k, sizeof(double));
            }
            if (raw)
                for (std::size_t k = 0; k < ch; ++k)
                    if (std::isnan(dst[k])) dst[k] = stored[at + k];
        }
    }
}

// A run of consecutive blocks whose scans are read together: at most
// kUnitBlocks blocks of at most kBlockRows rows in all over at most
// kBlockSpan scans, across lines. Lines of a
// few rows each thus cost one read of every column per run, not per line,
// and one hand-over between the threads.
struct UnitSpec {
    std::size_t firstSpec = 0, specs = 0;
    int first = 0, span = 0;  // scans [first, first + span) hold all its rows
};

std::vector<UnitSpec> SplitUnits(const std::vector<BlockSpec>& specs, const BlockSizes& z) {
    std::vector<UnitSpec> units;
    long long rows = 0;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const BlockSpec& s = specs[i];
        const int first = s.firstScan;
        const int last = s.lastScan;
        UnitSpec* u = units.empty() ? nullptr : &units.back();
        if (u && u->specs < kUnitBlocks && rows + s.rows <= z.rows && first >= u->first + u->span &&
            static_cast<long long>(last) - u->first < z.span) {
            ++u->specs;
            u->span = last - u->first + 1;
            rows += s.rows;
            continue;
        }
        units.push_back({i, 1, first, last - first + 1});
        rows = s.rows;
    }
    return units;
}

// A run of lines planned together, and the blocks and units cut from them.
struct PlanChunk {
    std::vector<LinePlan> lines;
    std::vector<BlockSpec> specs;  // their `line` indexes into `lines`
    std::vector<UnitSpec> units;
};

// A unit of a chunk, which stays while the unit is in flight.
struct Unit {
    std::shared_ptr<const PlanChunk> chunk;
    std::size_t index = 0;  // into chunk->units

    const UnitSpec& spec() const { return chunk->units[index]; }
    // Rows of the export up to the end of this unit.
    long long RowsDone() const {
        const BlockSpec& last = chunk->specs[spec().firstSpec + spec().specs - 1];
        return last.firstRow + last.rows;
    }
};

// Plans part k of the rows and cuts its blocks and units.
std::shared_ptr<const PlanChunk> PlanChunkOf(const RowPlan& plan, std::size_t k, const BlockSizes& z, bool spanLines) {
    auto chunk = std::make_shared<PlanChunk>();
    long long firstRow = 0;
    plan.PlanPart(k, chunk->lines, firstRow);
    chunk->specs = SplitBlocks(chunk->lines, z, spanLines, firstRow);
    chunk->units = SplitUnits(chunk->specs, z);
    return chunk;
}

// Reads a unit and cuts its blocks into blocks[0, unit's blocks).
void FillUnit(const Database& db, const std::vector<_FlightIndex>& flights, const ExportLayout& layout,
              const Unit& unit, bool rawNoData, SpanData& d, std::vector<Block>& blocks) {
    const UnitSpec& u = unit.spec();
    ReadSpan(db, layout, rawNoData, u.first, u.span, d);
    if (blocks.size() < u.specs) blocks.resize(u.specs);
    for (std::size_t k = 0; k < u.specs; ++k)
        CutBlock(flights, layout, unit.chunk->lines, unit.chunk->specs[u.firstSpec + k], rawNoData, d, blocks[k]);
}

// One unit on its way: filled and formatted (or surveyed) by a thread,
// taken in order by the writing thread.
struct Slot {
    bool ready = false;
    Unit unit;
    std::vector<Block> blocks;
    std::vector<std::string> texts;
    std::unique_ptr<SurveyPart> part;
    std::string error;
};

// The writer's tasks on an export of one thread: run where they are posted.
struct InlineWorkers : Workers {
    void Post(std::function<void()> task) override { task(); }
};

// The writer's tasks on an export of several threads: queued for the
// workers, which take them before further units (see OrderedUnits); run
// where they are posted when no worker thread could be had.
struct TaskQueue : Workers {
    std::mutex& mutex;
    std::condition_variable& wake;
    std::deque<std::function<void()>> tasks;
    bool here = false;

    TaskQueue(std::mutex& m, std::condition_variable& w) : mutex(m), wake(w) {}
    void Post(std::function<void()> task) override {
        if (here) {
            task();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }
    // From now on tasks run where they are posted; those queued run now.
    void RunHere() {
        here = true;
        for (; !tasks.empty(); tasks.pop_front()) tasks.front()();
    }
};

// The units of an export made on several threads and put in order on the
// calling one. Threads take units in order and may run up to `window`
// units ahead of the putting; each unit's slot is free again once it is
// put. The parts of the plan are planned on any thread without the lock, a
// few parts ahead of the taking, so that planning runs beside the making.
// A worker is woken when a slot frees or a part is planned, the putting
// thread when its unit is ready. The putting thread is one of the threads:
// while the unit it puts next is not ready it takes the next free unit (or
// plans) itself, so that `threads` threads share the cores and it is never
// left waiting for a core. The workers take the writer's tasks (tasks())
// first, and wait for more until the object is gone.
class OrderedUnits {
public:
    using Make = std::function<void(Slot&, SpanData&)>;  // may throw WriteError
    using Put = std::function<void(Slot&)>;

    OrderedUnits(const RowPlan& plan, const BlockSizes& z, bool spanLines)
        : m_plan(plan), m_z(z), m_bSpanLines(spanLines), m_slots(z.window) {}
    ~OrderedUnits() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_room.notify_all();
        for (std::thread& t : m_pool) t.join();
    }
    OrderedUnits(const OrderedUnits&) = delete;
    OrderedUnits& operator=(const OrderedUnits&) = delete;

    TaskQueue& tasks() { return m_tasks; }

    // Makes every unit on `threads` threads and puts each in order; throws
    // WriteError with the first failure in unit order.
    void Run(int threads, Make make, Put put) {
        m_make = std::move(make);
        m_ahead = static_cast<std::size_t>(std::max(2, threads));
        for (int t = 1; t < threads; ++t) {
            try {
                m_pool.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the putting thread takes the units left
            }
        }
        if (m_pool.empty()) m_tasks.RunHere();

        SpanData data;
        for (std::size_t i = 0;; ++i) {
            Slot& slot = m_slots[i % m_slots.size()];
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                while (!slot.ready) {
                    std::size_t j = 0;
                    if (Claim(j)) {
                        lock.unlock();
                        MakeUnit(j, data);
                        lock.lock();
                        m_slots[j % m_slots.size()].ready = true;
                    } else if (CanPlan()) {
                        Plan(lock);
                    } else if (Exhausted() && i >= m_next) {
                        return;  // every unit is put
                    } else {
                        m_ready.wait(lock);
                    }
                }
            }
            if (!slot.error.empty()) throw WriteError{slot.error};
            put(slot);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                slot.ready = false;
                slot.unit = Unit();  // its part may go
                ++m_written;
            }
            m_room.notify_one();
        }
    }

private:
    // A part of the plan, planned or being planned.
    struct Part {
        bool done = false;
        std::shared_ptr<const PlanChunk> chunk;
        std::string error;      // why it could not be planned
        std::size_t taken = 0;  // its units taken
    };

    // Each under the lock.
    bool CanClaim() const {
        return !m_bFailed && m_next < m_written + m_slots.size() && !m_parts.empty() && m_parts.front().done;
    }
    bool CanPlan() const { return !m_bFailed && m_nextPlan < m_plan.parts() && m_nextPlan < m_firstPart + m_ahead; }
    bool Exhausted() const { return m_bFailed || m_firstPart == m_plan.parts(); }

    // Takes the next unit into its slot as unit `i`; false when the window
    // is full or the unit's part is not planned yet. A part that could not
    // be planned gives a unit whose slot holds the failure, and no unit
    // after it.
    bool Claim(std::size_t& i) {
        if (!CanClaim()) return false;
        Part& part = m_parts.front();
        Slot& slot = m_slots[m_next % m_slots.size()];
        slot.error = part.error;
        if (!part.error.empty()) {
            m_bFailed = true;
        } else {
            slot.unit.chunk = part.chunk;
            slot.unit.index = part.taken++;
            if (part.taken == part.chunk->units.size()) {
                m_parts.pop_front();
                ++m_firstPart;
                m_room.notify_all();  // the next part's units, and room to plan
            }
        }
        i = m_next++;
        return true;
    }

    // Plans the next part, without the lock while it plans (CanPlan()).
    void Plan(std::unique_lock<std::mutex>& lock) {
        const std::size_t k = m_nextPlan++;
        m_parts.emplace_back();
        lock.unlock();
        std::shared_ptr<const PlanChunk> chunk;
        std::string error;
        try {
            chunk = PlanChunkOf(m_plan, k, m_z, m_bSpanLines);
        } catch (const std::exception& e) {
            error = e.what();
        }
        lock.lock();
        Part& part = m_parts[k - m_firstPart];  // parts go only once planned and taken
        part.chunk = std::move(chunk);
        part.error = std::move(error);
        part.done = true;
        if (k == m_firstPart) {
            m_room.notify_all();
            m_ready.notify_one();
        }
    }

    // Without the lock: makes unit `i` in its slot.
    void MakeUnit(std::size_t i, SpanData& data) {
        Slot& slot = m_slots[i % m_slots.size()];
        if (!slot.error.empty()) return;
        try {
            m_make(slot, data);
        } catch (const WriteError& e) {
            slot.error = e.message;
        } catch (const std::exception& e) {
            slot.error = e.what();
        }
    }

    void Work() {
        SpanData data;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_room.wait(lock, [&] { return m_bStop || !m_tasks.tasks.empty() || CanClaim() || CanPlan(); });
            if (m_bStop) return;
            std::size_t i = 0;
            if (!m_tasks.tasks.empty()) {
                std::function<void()> task = std::move(m_tasks.tasks.front());
                m_tasks.tasks.pop_front();
                lock.unlock();
                task();
                lock.lock();
            } else if (Claim(i)) {
                lock.unlock();
                MakeUnit(i, data);
                lock.lock();
                m_slots[i % m_slots.size()].ready = true;
                m_ready.notify_one();
            } else {
                Plan(lock);
            }
        }
    }

    const RowPlan& m_plan;
    const BlockSizes m_z;
    const bool m_bSpanLines;
    std::vector<Slot> m_slots;
    std::size_t m_ahead = 2;  // parts planned ahead of the taking at most
    Make m_make;
    std::mutex m_mutex;
    std::condition_variable m_room, m_ready;
    TaskQueue m_tasks{m_mutex, m_room};
    std::vector<std::thread> m_pool;
    std::deque<Part> m_parts;                     // parts m_firstPart on, planned or being planned
    std::size_t m_firstPart = 0, m_nextPlan = 0;  // the first part not all taken; the first not planned
    std::size_t m_next = 0, m_written = 0;        // units taken, and put
    bool m_bFailed = false, m_bStop = false;
};

// Makes every unit of the plan in order on the calling thread, in one slot
// that `use` takes after each.
void EachUnitHere(const RowPlan& plan, const BlockSizes& z, bool spanLines, const OrderedUnits::Make& make,
                  const OrderedUnits::Put& use) {
    Slot slot;
    SpanData data;
    for (std::size_t p = 0; p < plan.parts(); ++p) {
        slot.unit.chunk = PlanChunkOf(plan, p, z, spanLines);
        for (slot.unit.index = 0; slot.unit.index < slot.unit.chunk->units.size(); ++slot.unit.index) {
            make(slot, data);
            use(slot);
        }
    }
}

}  // namespace

RowPlan::RowPlan(const Database& db, const std::vector<_FlightIndex>& flights,
                 const std::vector<rdfclient::Line>& lines, const RowSelection& selection, int threads)
    : m_db(db), m_flights(flights), m_lines(lines), m_sel(selection), m_flags(db.survey().recordedFlags()) {
    for (long long w : m_sel.lines) {
        if (std::none_of(lines.begin(), lines.end(), [&](const rdfclient::Line& l) { return l.number() == w; })) {
            std::string numbers;
            for (const rdfclient::Line& l : lines)
                numbers += (numbers.empty() ? "" : ", ") + std::to_string(l.number());
            throw WriteError{"no line " + std::to_string(w) + " (lines: " + numbers + ")"};
        }
    }
    if (m_sel.every < 1) m_sel.every = 1;
    m_bRenumbered = RecordedLineNumbers::AnyRenumbered(db);
    // Contiguous shares of the lines, counted side by side, then joined in
    // order: a part begins at each share's first line with rows.
    const std::size_t most = std::max<std::size_t>(1, lines.size() / kShareLines);
    std::vector<Share> shares(std::min(static_cast<std::size_t>(std::max(1, threads)), most));
    for (std::size_t k = 0; k < shares.size(); ++k) {
        shares[k].begin = lines.size() * k / shares.size();
        shares[k].end = lines.size() * (k + 1) / shares.size();
    }
    std::vector<std::thread> pool;
    for (std::size_t k = 1; k < shares.size(); ++k) {
        try {
            pool.emplace_back([this, &shares, k] {
                try {
                    Count(shares[k]);
                } catch (const std::exception& e) {
                    shares[k].error = e.what();
                }
            });
        } catch (const std::system_error&) {
            Count(shares[k]);  // no thread to be had: counted here
        }
    }
    Count(shares[0]);
    for (std::thread& t : pool) t.join();
    for (Share& sh : shares) {
        if (!sh.error.empty()) throw WriteError{sh.error};
        for (const Part& part : sh.parts) m_parts.push_back({part.line, m_rows + part.row});
        if (m_firstScan < 0) m_firstScan = sh.firstScan;
        m_rows += sh.rows;
        m_nLines += sh.lines;
        if (sh.numbers.any) {
            m_numbers.Add(sh.numbers.min);
            m_numbers.Add(sh.numbers.max);
            m_recordedNumbers.Add(sh.recordedNumbers.min);
            m_recordedNumbers.Add(sh.recordedNumbers.max);
        }
    }
}

void RowPlan::Count(Share& share) const {
    // From the client's lines and their records, the counts held in locals.
    const int scans = m_db.survey().scans();
    const long long every = m_sel.every;
    const bool countRecorded = !m_sel.gaps && !m_flags.empty();
    RecordedLineNumbers recorded(m_db);
    long long rows = 0, nLines = 0, partRow = 0;
    NumberRange numbers, recordedNumbers;
    for (std::size_t i = share.begin; i < share.end; ++i) {
        const rdfclient::Line& l = m_lines[i];
        int lo = 0, hi = 0;
        if (!Range(l, lo, hi)) continue;
        if (lo < 0 || hi >= scans) {
            share.error = "the driver gave no recorded-scan flags";
            return;
        }
        long long kept = static_cast<long long>(hi) - lo + 1;
        int first = lo;
        if (countRecorded) {
            const bool whole = lo == l.firstScan() && hi == l.firstScan() + l.scans() - 1;
            const auto from = m_flags.begin() + lo, to = m_flags.begin() + hi + 1;
            kept = whole ? l.records() : std::count_if(from, to, [](unsigned char f) { return f != 0; });
            if (nLines == 0)
                first =
                    static_cast<int>(std::find_if(from, to, [](unsigned char f) { return f != 0; }) - m_flags.begin());
        }
        if (kept == 0) continue;
        if (nLines == 0) share.firstScan = first;
        if (share.parts.empty() || rows - partRow >= kPartRows) {
            share.parts.push_back({i, rows});
            partRow = rows;
        }
        rows += every == 1 ? kept : (kept - 1) / every + 1;
        ++nLines;
        numbers.Add(l.number());
        recordedNumbers.Add(m_bRenumbered ? recorded(i) : l.number());
    }
    share.rows = rows;
    share.lines = nLines;
    share.numbers = numbers;
    share.recordedNumbers = recordedNumbers;
}

bool RowPlan::Range(const rdfclient::Line& l, int& lo, int& hi) const {
    if (!m_sel.lines.empty() && std::find(m_sel.lines.begin(), m_sel.lines.end(), l.number()) == m_sel.lines.end())
        return false;
    if (l.scans() <= 0) return false;
    lo = l.firstScan();
    hi = l.firstScan() + l.scans() - 1;
    if (m_sel.haveFidRange) {
        // A scan's fiducial is the line's first plus the scan: the range
        // is a run of the line's scans.
        const long long base = ScanFiducial(m_flights, *l.rec, 0);
        if (m_sel.fidFirst > base + hi || m_sel.fidLast < base + lo) return false;
        if (m_sel.fidFirst > base + lo) lo = static_cast<int>(m_sel.fidFirst - base);
        if (m_sel.fidLast < base + hi) hi = static_cast<int>(m_sel.fidLast - base);
    }
    return true;
}

void RowPlan::PlanPart(std::size_t k, std::vector<LinePlan>& lines, long long& firstRow) const {
    lines.clear();
    firstRow = m_parts[k].row;
    const std::size_t end = k + 1 < m_parts.size() ? m_parts[k + 1].line : m_lines.size();
    // A part holds at most kPartRows lines with rows (each has one at least).
    lines.reserve(std::min(end - m_parts[k].line, static_cast<std::size_t>(kPartRows)));
    RecordedLineNumbers recorded(m_db);
    LinePlan line;
    for (std::size_t i = m_parts[k].line; i < end; ++i) {
        const rdfclient::Line& l = m_lines[i];
        int lo = 0, hi = 0;
        if (!Range(l, lo, hi)) continue;
        line.scans = ScanList();
        if (m_sel.gaps || m_flags.empty()) {
            for (long long s = lo; s <= hi; s += m_sel.every) line.scans.push_back(static_cast<int>(s));
        } else {
            long long kept = 0;
            for (long long s = lo; s <= hi; ++s)
                if (Recorded(static_cast<int>(s)) && kept++ % m_sel.every == 0)
                    line.scans.push_back(static_cast<int>(s));
        }
        if (line.scans.empty()) continue;
        line.line = l.rec;
        line.number = l.number();
        line.recorded = m_bRenumbered ? recorded(i) : l.number();
        lines.push_back(std::move(line));
    }
}

void CheckColumns(const Database& db, const std::vector<ExportColumn>& columns, int scan) {
    std::vector<double> buf;
    for (const ExportColumn& c : columns) ReadField(db, c, scan, 1, buf);
}

void RunExport(const Database& db, const std::vector<_FlightIndex>& flights, const ExportLayout& layout,
               const RowPlan& plan, RowWriter& writer, Output& out, const RunOptions& options) {
    const BlockSizes sizes = SizeBlocks(layout, options.threads, options.rawNoData);
    const bool spanLines = writer.SpansLines();
    const long long total = layout.rows;
    const bool rawNoData = options.rawNoData;
    // One thread, or rows that make a single unit or so: no workers.
    const int threads = plan.rows() <= sizes.rows ? 1 : sizes.threads;
    auto fill = [&](Slot& slot, SpanData& data) {
        FillUnit(db, flights, layout, slot.unit, rawNoData, data, slot.blocks);
    };

    if (writer.NeedsSurvey()) {
        if (threads > 1 && writer.NewSurveyPart()) {
            // Each unit surveyed into a part of its own, merged in order.
            OrderedUnits survey(plan, sizes, spanLines);
            survey.Run(
                threads,
                [&](Slot& slot, SpanData& data) {
                    fill(slot, data);
                    slot.part = writer.NewSurveyPart();
                    for (std::size_t k = 0; k < slot.unit.spec().specs; ++k)
                        writer.SurveyInto(*slot.part, slot.blocks[k]);
                },
                [&](Slot& slot) { writer.MergeSurvey(*slot.part); });
        } else {
            EachUnitHere(plan, sizes, spanLines, fill, [&](Slot& slot) {
                for (std::size_t k = 0; k < slot.unit.spec().specs; ++k) writer.Survey(slot.blocks[k]);
            });
        }
    }

    if (threads == 1) {
        InlineWorkers here;
        writer.UseWorkers(here);
        writer.Begin(layout, out);
        std::string text;
        EachUnitHere(plan, sizes, spanLines, fill, [&](Slot& slot) {
            for (std::size_t k = 0; k < slot.unit.spec().specs; ++k) {
                text.clear();
                writer.Format(slot.blocks[k], text);
                writer.Put(slot.blocks[k], text, out);
            }
            if (options.progress) options.progress(slot.unit.RowsDone(), total);
        });
        writer.End(out);
        return;
    }

    OrderedUnits units(plan, sizes, spanLines);
    writer.UseWorkers(units.tasks());
    writer.Begin(layout, out);
    units.Run(
        threads,
        [&](Slot& slot, SpanData& data) {
            fill(slot, data);
            const std::size_t n = slot.unit.spec().specs;
            if (slot.texts.size() < n) slot.texts.resize(n);
            for (std::size_t k = 0; k < n; ++k) {
                slot.texts[k].clear();
                writer.Format(slot.blocks[k], slot.texts[k]);
            }
        },
        [&](Slot& slot) {
            for (std::size_t k = 0; k < slot.unit.spec().specs; ++k) writer.Put(slot.blocks[k], slot.texts[k], out);
            if (options.progress) options.progress(slot.unit.RowsDone(), total);
        });
    writer.End(out);
}

}  // namespace rdftool
