// rdfdrv._core: the survey as the client layer gives it, with the bulk reads
// that fill numpy arrays. The Python side (rdfdrv/) builds the user's objects
// (pandas frames, xarray datasets) from what this module hands over.
//
// The client layer serialises opens and closes and lets reads run at once,
// and shares one database among the opens of a file: every call here runs
// without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/client.h"

namespace py = pybind11;

namespace {

// Builds the Python exception by calling the class with all five values, makes it the current
// Python error and throws error_already_set, which picks that pending error up and carries it back
// through pybind11. Importing and calling the class are Python work, so the GIL must be held here.
[[noreturn]] void ThrowRdfError(const std::string& text, int code, const std::string& message,
                                const std::string& detail, const std::string& path) {
    py::object cls = py::module_::import("rdfdrv._errors").attr("RdfError");
    py::object err = cls(text, code, message, detail, path);
    PyErr_SetObject(cls.ptr(), err.ptr());
    throw py::error_already_set();
}

// Turns a client error into the Python one. Code that works without the GIL cannot call this, so
// it stores the Error and a flag, and the caller throws once its release block has ended.
[[noreturn]] void ThrowError(const rdfclient::Error& e, const std::string& path) {
    ThrowRdfError(e.Describe(path, "the driver did not open the file and reported no error"), e.code, e.message,
                  e.detail, path);
}

// A run of scans of one line: [first, first + count) of the line at `line`.
struct Run {
    // Scan numbers count from the start of the survey, not of the line. ReadRuns uses only `first`
    // and `count`; `line` matters where fiducials and times are worked out.
    std::int64_t line, first, count;
};

// Each public call that takes runs passes them through here first, so the code behind it indexes
// lines and scans without checking again. The array type converts the input to contiguous int64,
// which is what lets the rows be read as a flat sequence of triples.
std::vector<Run> RunsOf(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& runs,
                        const rdfclient::Survey& s) {
    if (runs.ndim() != 2 || runs.shape(1) != 3) throw py::value_error("runs must have the shape (k, 3)");
    std::vector<Run> out(static_cast<size_t>(runs.shape(0)));
    const std::int64_t* p = runs.data();
    const auto nLines = static_cast<std::int64_t>(s.lines().size());
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = Run{p[3 * i], p[3 * i + 1], p[3 * i + 2]};
        // With 100 scans in the survey, a run with first 90 and count 10 passes and one with count
        // 11 does not. A count of 0 is accepted and adds nothing to the output.
        if (out[i].line < 0 || out[i].line >= nLines || out[i].first < 0 || out[i].count < 0 ||
            out[i].first + out[i].count > s.scans())
            throw py::value_error("a run lies outside the survey's scans");
    }
    return out;
}

// Counts a scan once for each run it is in, because the outputs have a place for every scan of
// every run, repeats included.
std::int64_t Points(const std::vector<Run>& runs) {
    std::int64_t n = 0;
    for (const Run& r : runs) n += r.count;
    return n;
}

// Values of a double read turned into the output's type: NaN (no value) is
// `fill` in an integer output and marked in `mask` when there is one.
template <class T>
std::int64_t Convert(const double* in, std::size_t n, T* out, unsigned char* mask, T fill) {
    std::int64_t missing = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = in[i];
        // A floating output keeps the NaN itself as its sign of no value, so `fill` goes unused in
        // this branch.
        if constexpr (std::is_floating_point_v<T>) {
            out[i] = static_cast<T>(v);
            if (mask) mask[i] = std::isnan(v) ? 1 : 0;
            missing += std::isnan(v) ? 1 : 0;
        } else {
            // A value of an integer column is a whole number its type holds;
            // anything else is no value.
            const bool none = !(v >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
                                v <= static_cast<double>(std::numeric_limits<T>::max()));
            // The range test is written as a negated "inside" so that NaN, which fails both
            // comparisons, counts as none. It has to come before the cast, since casting a double
            // outside the integer's range is undefined. For int16, 32767.0 is stored as it is,
            // while 32768.0 and NaN become `fill`.
            out[i] = none ? fill : static_cast<T>(v);
            if (mask) mask[i] = none ? 1 : 0;
            missing += none ? 1 : 0;
        }
    }
    return missing;
}

// The most scans times() asks for in one call; its buffer holds one double a scan, so 128 KB.
constexpr std::int64_t kBlockScans = 16384;
// The most values ReadRuns aims to read in one call, whatever the width of the field.
constexpr std::int64_t kBlockValues = 16384;
// The most scans in one piece of read_many's work. It is 16 times kBlockValues, so a full piece of
// a field with one value a scan takes 16 blocks.
constexpr std::int64_t kPieceScans = 262144;

// The object Python holds for an open survey. A caller first asks select() for runs, sizes its
// arrays from them and then passes the same runs to read(), read_many(), fiducials() or times(),
// whose results follow the order of the runs. The methods that need the survey take their own
// reference through get(), so they raise a ValueError once it is closed and outlast a close that
// comes while they work.
class Survey {
public:
    explicit Survey(std::unique_ptr<rdfclient::Survey> survey) : m_survey(std::move(survey)) {}
    // A moved-from or closed object has nothing to release. The GIL check is needed because
    // gil_scoped_release may only be used by a thread that holds the GIL; without it the member's
    // own destructor drops the reference.
    ~Survey() {
        // The close may wait for other threads' opens; they need no GIL.
        if (m_survey && PyGILState_Check()) {
            py::gil_scoped_release release;
            m_survey.reset();
        }
    }
    // Open returns the object by value and pybind11 moves it into the Python instance. The
    // destructor above would suppress the implicit move, so it is asked for here. The move leaves
    // the source's pointer null, so destroying the source closes nothing.
    Survey(Survey&&) = default;

    // The client's survey, held by the caller for the length of a call: a
    // close from another thread during a read takes effect when the read ends.
    std::shared_ptr<const rdfclient::Survey> get() const {
        // The copy is taken while the GIL is held, and close() empties the member under the GIL
        // too, so the two do not touch the pointer at the same moment.
        std::shared_ptr<const rdfclient::Survey> held = m_survey;
        if (!held) throw py::value_error("the survey is closed");
        return held;
    }
    bool closed() const { return !m_survey; }
    void close() {
        // Emptying the member before the GIL is released makes closed() true at once and lets
        // later calls fail cleanly in get(). A second close moves out a null pointer and does
        // nothing.
        std::shared_ptr<const rdfclient::Survey> last = std::move(m_survey);
        py::gil_scoped_release release;
        // The reset is explicit because `last` is declared before `release`: left to the end of
        // the scope, it would be destroyed only after the GIL had been taken back. If a read still
        // holds a reference, the survey lives on until that call returns.
        last.reset();
    }

    // Scan runs of the selection: the lines at `linePositions` (every line
    // when None), scans whose fiducials lie in [fidLo, fidHi], gap scans only
    // with `gaps`.
    py::array_t<std::int64_t> select(const std::optional<std::vector<std::int64_t>>& linePositions,
                                     std::optional<long long> fidLo, std::optional<long long> fidHi, bool gaps) const {
        const std::shared_ptr<const rdfclient::Survey> held = get();
        const rdfclient::Survey& s = *held;
        std::vector<std::int64_t> positions;
        if (linePositions) {
            positions = *linePositions;
        } else {
            positions.resize(s.lines().size());
            for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int64_t>(i);
        }
        // Indexed by the scan's number in the whole survey. An empty vector means no flags are
        // kept, and every scan then counts as recorded.
        const std::vector<unsigned char>& flags = s.recordedFlags();
        std::vector<std::int64_t> out;
        for (std::int64_t pos : positions) {
            if (pos < 0 || pos >= static_cast<std::int64_t>(s.lines().size()))
                throw py::index_error("no line at position " + std::to_string(pos));
            const rdfclient::Line& line = s.lines()[static_cast<size_t>(pos)];
            if (line.scans() <= 0) continue;
            // The fiducial rises by one a scan along a line.
            const long long base = s.fiducial(line, line.firstScan()) - line.firstScan();
            // `lo` and `hi` are a half-open range of scan numbers, and `base` plus a scan number
            // gives that scan's fiducial.
            long long lo = line.firstScan(), hi = static_cast<long long>(line.firstScan()) + line.scans();
            // A line whose first scan is 100 with fiducial 5000 has the base 4900, so a fidLo of
            // 5010 moves `lo` to scan 110.
            if (fidLo) lo = std::max(lo, *fidLo - base);
            // fidHi is inclusive and `hi` is not, hence the added one: with the base 4900, a fidHi
            // of 5020 gives 121, and scan 120 is the last one taken.
            if (fidHi) hi = std::min(hi, *fidHi - base + 1);
            if (lo >= hi) continue;
            if (gaps || flags.empty()) {
                out.insert(out.end(), {pos, lo, hi - lo});
                continue;
            }
            // Splits the range into the longest stretches of recorded scans. With flags 1 1 0 0 1
            // for scans 10 to 14, the runs are (10, 2) and (14, 1).
            long long i = lo;
            while (i < hi) {
                while (i < hi && !flags[static_cast<size_t>(i)]) ++i;
                long long j = i;
                while (j < hi && flags[static_cast<size_t>(j)]) ++j;
                // `j` equals `i` only when the range ends in a gap, where there is no run to add.
                if (j > i) out.insert(out.end(), {pos, i, j - i});
                i = j;
            }
        }
        // `out` is a flat list of triples, so a third of its size is the number of rows. An empty
        // selection gives the shape (0, 3), which RunsOf accepts.
        py::array_t<std::int64_t> result({static_cast<py::ssize_t>(out.size() / 3), static_cast<py::ssize_t>(3)});
        std::copy(out.begin(), out.end(), result.mutable_data());
        return result;
    }

    // Fills `out` (points x values per scan, of the column's type) with the
    // field's values over the runs; `mask` (same shape, uint8, or None) gets 1
    // for no value. Gives the count of values without one.
    std::int64_t read(int fieldIndex, const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& runs,
                      py::array out, py::object maskObj) const {
        const std::shared_ptr<const rdfclient::Survey> held = get();
        const rdfclient::Survey& s = *held;
        // The reference points into the survey's own list of fields and stays valid because `held`
        // keeps the survey alive.
        const rdfclient::Field& field = FieldAt(s, fieldIndex);
        const std::vector<Run> list = RunsOf(runs, s);
        const std::int64_t per = field.valuesPerScan;
        const std::int64_t n = Points(list) * per;
        // Only the total size is compared, not the shape: 1000 points of a field with 8 values a
        // scan need 8000 elements in whatever shape. ReadRuns writes through a bare pointer, so
        // contiguity and size must be settled here.
        if (!(out.flags() & py::array::c_style) || !out.writeable() || out.size() != n)
            throw py::value_error("the output array must be writable, C-contiguous and hold every value");
        unsigned char* mask = nullptr;
        if (!maskObj.is_none()) {
            py::array m = maskObj.cast<py::array>();
            if (!(m.flags() & py::array::c_style) || !m.writeable() || m.size() != n || m.itemsize() != 1)
                throw py::value_error("the mask must be a writable, C-contiguous uint8 array of the output's size");
            // The pointer outlives `m`, but `maskObj` still holds the array until the call
            // returns. The test above looks at the item size alone, so a bool array serves as well
            // as uint8.
            mask = static_cast<unsigned char*>(m.mutable_data());
        }
        // Everything needed from the array is taken now, because its Python object must not be
        // touched once the GIL is released.
        const char kind = out.dtype().kind();
        const auto size = out.itemsize();
        void* base = out.mutable_data();
        std::int64_t missing = 0;
        rdfclient::Error error;
        bool ok = true;
        {
            py::gil_scoped_release release;
            ok = ReadRuns(s, field, list, kind, size, base, mask, missing, error);
        }
        // Thrown only after the block above has taken the GIL back. By then the output may be
        // partly filled.
        if (!ok) ThrowError(error, s.path());
        return missing;
    }

    // Reads several fields at once, one thread per field up to `threads`:
    // items are (field index, output, mask or None). Gives each field's count
    // of values without one.
    std::vector<std::int64_t> read_many(
        const py::list& items, const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& runs,
        int threads) const {
        const std::shared_ptr<const rdfclient::Survey> held = get();
        const rdfclient::Survey& s = *held;
        const std::vector<Run> list = RunsOf(runs, s);
        const std::int64_t points = Points(list);
        // What the workers need to know of one output, as plain pointers and numbers, so that they
        // never touch a Python object.
        struct Job {
            const rdfclient::Field* field = nullptr;
            char kind = 'f';
            py::ssize_t size = 8;
            void* out = nullptr;
            unsigned char* mask = nullptr;
            std::int64_t missing = 0;
            bool ok = true;
            rdfclient::Error error;
        };
        std::vector<Job> jobs;
        std::vector<py::array> keep;  // holds the arrays while the GIL is released
        for (const py::handle item : items) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(item);
            const rdfclient::Field& field = FieldAt(s, t[0].cast<int>());
            py::array out = t[1].cast<py::array>();
            const std::int64_t n = points * field.valuesPerScan;
            if (!(out.flags() & py::array::c_style) || !out.writeable() || out.size() != n)
                throw py::value_error("the output array of " + field.name + " does not fit the selection");
            unsigned char* mask = nullptr;
            if (!t[2].is_none()) {
                py::array m = t[2].cast<py::array>();
                if (!(m.flags() & py::array::c_style) || !m.writeable() || m.size() != n || m.itemsize() != 1)
                    throw py::value_error("the mask of " + field.name + " does not fit the selection");
                mask = static_cast<unsigned char*>(m.mutable_data());
                keep.push_back(m);
            }
            Job job;
            job.field = &field;
            job.kind = out.dtype().kind();
            job.size = out.itemsize();
            job.out = out.mutable_data();
            job.mask = mask;
            jobs.push_back(std::move(job));
            keep.push_back(out);
        }
        // The work in pieces of at most kPieceScans scans of one field, so
        // that a wide field does not keep one thread busy while others idle.
        struct Piece {
            // Pieces are cut once and shared by all the fields. That is why `offset` counts points
            // and not values: each field multiplies it by its own values per scan.
            std::vector<Run> runs;
            std::int64_t offset;  // points before the piece
            std::int64_t points;  // points of the piece
        };
        std::vector<Piece> pieces;
        std::int64_t at = 0;
        for (const Run& r : list) {
            for (std::int64_t done = 0; done < r.count;) {
                // A piece may span several runs and a run several pieces. Runs of 200000 and
                // 100000 scans give a first piece with the whole first run and 62144 scans of the
                // second, then a piece at offset 262144 with the other 37856.
                if (pieces.empty() || pieces.back().points >= kPieceScans) pieces.push_back(Piece{{}, at, 0});
                const std::int64_t k = std::min(kPieceScans - pieces.back().points, r.count - done);
                pieces.back().runs.push_back(Run{r.line, r.first + done, k});
                pieces.back().points += k;
                done += k;
                at += k;
            }
        }
        // One piece of one field. Each task has its own count, flag and error, so workers write
        // their results without a lock.
        struct Task {
            size_t job = 0, piece = 0;
            std::int64_t missing = 0;
            bool ok = true;
            rdfclient::Error error;
        };
        std::vector<Task> tasks;
        // Tasks go field by field, with the pieces of a field in order; the gathering loop below
        // relies on this to report the error of a field's earliest failed piece.
        for (size_t j = 0; j < jobs.size(); ++j)
            for (size_t p = 0; p < pieces.size(); ++p) {
                Task t;
                t.job = j;
                t.piece = p;
                tasks.push_back(std::move(t));
            }
        {
            py::gil_scoped_release release;
            // hardware_concurrency may return 0 when the number is not known, so at least one is
            // assumed. A `threads` of 0 or less means this number.
            const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
            const size_t workers =
                std::min(tasks.size(), static_cast<size_t>(threads > 0 ? static_cast<unsigned>(threads) : hw));
            std::atomic<size_t> next{0};
            auto work = [&]() {
                // The atomic counter hands each index to exactly one worker. A failed task does
                // not stop the others; the rest are still read.
                for (size_t i; (i = next.fetch_add(1)) < tasks.size();) {
                    Task& t = tasks[i];
                    const Job& j = jobs[t.job];
                    const Piece& p = pieces[t.piece];
                    // Values of this field before the piece. It is scaled by the item size for the
                    // output and used as it is for the one-byte mask: an offset of 262144 with 4
                    // int16 values a scan gives 1048576 values, or 2097152 bytes. Pieces therefore
                    // fill separate parts of the array.
                    const auto first = static_cast<size_t>(p.offset * j.field->valuesPerScan);
                    t.ok = ReadRuns(s, *j.field, p.runs, j.kind, j.size,
                                    static_cast<char*>(j.out) + first * static_cast<size_t>(j.size),
                                    j.mask ? j.mask + first : nullptr, t.missing, t.error);
                }
            };
            std::vector<std::thread> pool;
            // Starts at 1 because the calling thread works too. With no tasks `workers` is 0, no
            // thread is started and work() returns at once.
            for (size_t w = 1; w < workers; ++w) pool.emplace_back(work);
            work();
            // The threads use this call's locals by reference, so they must all have ended before
            // the results are read or the scope is left.
            for (std::thread& t : pool) t.join();
        }
        for (Task& t : tasks) {
            Job& j = jobs[t.job];
            j.missing += t.missing;
            if (!t.ok && j.ok) {
                j.ok = false;
                j.error = t.error;
            }
        }
        std::vector<std::int64_t> missing;
        for (const Job& j : jobs) {
            // One failed field fails the whole call; the first in the order of `items` is the one
            // reported, and no counts are returned.
            if (!j.ok) ThrowError(j.error, s.path());
            missing.push_back(j.missing);
        }
        return missing;
    }

    // Fiducials of the runs' scans.
    py::array_t<std::int64_t> fiducials(
        const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& runs) const {
        const std::shared_ptr<const rdfclient::Survey> held = get();
        const rdfclient::Survey& s = *held;
        const std::vector<Run> list = RunsOf(runs, s);
        py::array_t<std::int64_t> out(static_cast<py::ssize_t>(Points(list)));
        std::int64_t* p = out.mutable_data();
        for (const Run& r : list) {
            const rdfclient::Line& line = s.lines()[static_cast<size_t>(r.line)];
            // Only the run's first scan is looked up; the rest follow by counting up, on the same
            // rule of one fiducial a scan that select() uses.
            const long long first = s.fiducial(line, static_cast<int>(r.first));
            for (std::int64_t i = 0; i < r.count; ++i) *p++ = first + i;
        }
        return out;
    }

    // UTC instants of the runs' scans as nanoseconds since 1970 (to the
    // microsecond: the time field's hours carry no finer digits), the NaT
    // number where a scan has no time; None when the survey has no time
    // field or no date.
    py::object times(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& runs) const {
        const std::shared_ptr<const rdfclient::Survey> held = get();
        const rdfclient::Survey& s = *held;
        const std::vector<Run> list = RunsOf(runs, s);
        // Both reasons for None are checked before the output array is made.
        if (!s.timeField()) return py::none();
        long long day = 0;
        if (!s.epochDay(day)) return py::none();
        py::array_t<std::int64_t> out(static_cast<py::ssize_t>(Points(list)));
        std::int64_t* p = out.mutable_data();
        rdfclient::Error error;
        bool ok = true;
        {
            py::gil_scoped_release release;
            // One buffer serves all the blocks, and no Python call is made in this scope; `p` was
            // taken from the array beforehand.
            std::vector<double> block;
            for (const Run& r : list) {
                const rdfclient::Line& line = s.lines()[static_cast<size_t>(r.line)];
                for (std::int64_t done = 0; ok && done < r.count;) {
                    const std::int64_t k = std::min(kBlockScans, r.count - done);
                    block.resize(static_cast<size_t>(k));
                    // Here the line of the run does matter, so runs are not joined across lines as
                    // ReadRuns does.
                    ok = s.times(line, static_cast<int>(r.first + done), static_cast<int>(k), block.data(), error);
                    for (std::int64_t i = 0; ok && i < k; ++i) {
                        // `t` is in seconds. It is rounded to whole microseconds before the step
                        // to nanoseconds, so 1.5 becomes 1500000 and then 1500000000. The limit of
                        // 9.2e9 seconds keeps the result, at most about 9.2e18, below the int64
                        // maximum of about 9.22e18; a time beyond it is given as NaT.
                        const double t = block[static_cast<size_t>(i)];
                        *p++ = std::isfinite(t) && std::fabs(t) < 9.2e9
                                   ? static_cast<std::int64_t>(std::llround(t * 1e6)) * 1000
                                   : std::numeric_limits<std::int64_t>::min();
                    }
                    done += k;
                }
                // The inner loop stops by itself on a failure; this leaves the loop over the runs
                // as well.
                if (!ok) break;
            }
        }
        if (!ok) ThrowError(error, s.path());
        return std::move(out);
    }

    py::dict info() const {
        const std::shared_ptr<const rdfclient::Survey> held = get();
        const rdfclient::Survey& s = *held;
        const _GDB_Attribute& a = s.attribute();
        py::dict d;
        d["path"] = s.path();
        // strnlen stops at the end of the array, so a format text that fills it without a closing
        // zero is still read within bounds.
        d["format"] = std::string(a.szFormat, strnlen(a.szFormat, sizeof a.szFormat));
        d["date"] = s.date();
        long long day = 0;
        d["epoch_day"] = s.epochDay(day) ? py::object(py::int_(day)) : py::object(py::none());
        d["header_length"] = a.nHeadLength;
        d["record_length"] = a.nRecordLength;
        d["scans"] = s.scans();
        d["scan_length"] = a.nScanLength;
        d["file_size"] = a.nFileSize;
        d["leftover_bytes"] = a.nLeftoverBytes;
        d["host_values"] = s.options().hostValues;
        const rdfclient::Field* t = s.timeField();
        d["time_field"] = t ? py::object(py::int_(t->index)) : py::object(py::none());
        return d;
    }

    // Dicts come in the order of the survey's field list, and a dict's place in the list is the
    // number that read() and read_many() take for the field.
    py::list fields() const {
        const std::shared_ptr<const rdfclient::Survey> held = get();
        const rdfclient::Survey& s = *held;
        py::list out;
        for (const rdfclient::Field& f : s.fields()) {
            py::dict d;
            d["index"] = f.index;
            d["name"] = f.name;
            d["unit"] = f.unit;
            d["storage"] = std::string(f.storage.name);
            d["storage_code"] = f.storage.code;
            d["integer"] = f.storage.integer;
            d["no_data"] = f.storage.noData;
            d["values_per_scan"] = f.valuesPerScan;
            d["values_per_range"] = f.valuesPerRange;
            d["raw_type"] = f.rawType;
            d["scale"] = f.scale;
            d["conversion"] = f.conversion;
            d["field_class"] = f.fieldClass;
            d["byte_ranges"] = f.byteRanges;
            out.append(d);
        }
        return out;
    }

    // One array per property, with one element for each line. An element's place is the line
    // position that select() takes and that the runs carry, not the line's number.
    py::dict lines() const {
        const std::shared_ptr<const rdfclient::Survey> held = get();
        const rdfclient::Survey& s = *held;
        const auto n = static_cast<py::ssize_t>(s.lines().size());
        py::array_t<std::int64_t> number(n), firstFid(n), lastFid(n);
        py::array_t<std::int32_t> flight(n), firstScan(n), scans(n), records(n), gaps(n);
        for (py::ssize_t i = 0; i < n; ++i) {
            const rdfclient::Line& l = s.lines()[static_cast<size_t>(i)];
            number.mutable_at(i) = l.number();
            flight.mutable_at(i) = l.flight();
            firstFid.mutable_at(i) = l.firstFid();
            lastFid.mutable_at(i) = l.lastFid();
            firstScan.mutable_at(i) = l.firstScan();
            scans.mutable_at(i) = l.scans();
            records.mutable_at(i) = l.records();
            gaps.mutable_at(i) = l.gaps;
        }
        py::dict d;
        d["line"] = number;
        d["flight"] = flight;
        d["first_fiducial"] = firstFid;
        d["last_fiducial"] = lastFid;
        d["first_scan"] = firstScan;
        d["scans"] = scans;
        d["records"] = records;
        d["gaps"] = gaps;
        return d;
    }

    // Each flight is a tuple of its number, date, first fiducial and last fiducial, in that order.
    py::list flights() const {
        py::list out;
        const std::shared_ptr<const rdfclient::Survey> held = get();
        for (const _FlightIndex& f : held->flights())
            out.append(py::make_tuple(f.nFlightNo, f.nDate, f.nStartFid, f.nEndFid));
        return out;
    }

    // 1 a recorded scan, 0 a gap, over every scan of the survey.
    py::array_t<std::uint8_t> recorded() const {
        const std::shared_ptr<const rdfclient::Survey> held = get();
        const rdfclient::Survey& s = *held;
        py::array_t<std::uint8_t> out(static_cast<py::ssize_t>(s.scans()));
        const std::vector<unsigned char>& flags = s.recordedFlags();
        // The same reading of empty flags as in select(): every scan is a recorded one.
        if (flags.empty())
            std::fill(out.mutable_data(), out.mutable_data() + out.size(), 1);
        else
            std::copy(flags.begin(), flags.begin() + out.size(), out.mutable_data());
        return out;
    }

private:
    // Refuses negative numbers too, so Python's counting from the end does not work here. The
    // result is valid only as long as the caller holds the survey.
    static const rdfclient::Field& FieldAt(const rdfclient::Survey& s, int index) {
        if (index < 0 || index >= static_cast<int>(s.fields().size()))
            throw py::index_error("no field " + std::to_string(index));
        return s.fields()[static_cast<size_t>(index)];
    }

    // The runs' values of a field, a block of scans at a time through a
    // double buffer (straight into the output for a float64 one).
    static bool ReadRuns(const rdfclient::Survey& s, const rdfclient::Field& field, const std::vector<Run>& runs,
                         char kind, py::ssize_t size, void* out, unsigned char* mask, std::int64_t& missing,
                         rdfclient::Error& error) {
        // Runs without the GIL and on several threads at once, so it makes no Python call and
        // reports failure through `error` and the return value. It adds to `missing` and leaves
        // the start value to the caller.
        const std::int64_t per = field.valuesPerScan;
        std::vector<double> block;
        std::int64_t at = 0;  // values written
        // A block of at most kBlockValues values: 128 KB of doubles a thread.
        const std::int64_t blockScans = std::max<std::int64_t>(1, kBlockValues / std::max<std::int64_t>(per, 1));
        // Values do not depend on the line: runs that continue one another
        // (short lines one after the other) are read as one.
        std::vector<Run> spans;
        for (const Run& r : runs) {
            // Runs (0, 0, 50) and (1, 50, 30) become one span of 80 scans from scan 0. Only a run
            // that starts exactly where the last one ended is joined, so the values keep their
            // order in the output.
            if (!spans.empty() && spans.back().first + spans.back().count == r.first)
                spans.back().count += r.count;
            else
                spans.push_back(r);
        }
        for (const Run& r : spans) {
            for (std::int64_t done = 0; done < r.count;) {
                const std::int64_t k = std::min(blockScans, r.count - done);
                const auto n = static_cast<std::size_t>(k * per);
                double* in = nullptr;
                // A float64 output needs no conversion, so the client writes straight to its final
                // place and the copy is saved.
                if (kind == 'f' && size == 8) {
                    in = static_cast<double*>(out) + at;
                } else {
                    block.resize(n);
                    in = block.data();
                }
                if (!s.read(field, static_cast<int>(r.first + done), static_cast<int>(k), in, error)) return false;
                unsigned char* m = mask ? mask + at : nullptr;
                if (kind == 'f' && size == 8) {
                    for (std::size_t i = 0; i < n; ++i) {
                        // The NaN is already in the output; only the mask and the count remain to
                        // be done.
                        const bool none = std::isnan(in[i]);
                        if (m) m[i] = none ? 1 : 0;
                        missing += none ? 1 : 0;
                    }
                } else if (kind == 'f' && size == 4) {
                    missing += Convert(in, n, static_cast<float*>(out) + at, m, 0.0f);
                } else if (kind == 'i' && size == 1) {
                    // The integer types up to 32 bits get the storage type's own no-data number
                    // where there is no value, cast to the output's type.
                    missing += Convert(in, n, static_cast<std::int8_t*>(out) + at, m,
                                       static_cast<std::int8_t>(field.storage.noData));
                } else if (kind == 'i' && size == 2) {
                    missing += Convert(in, n, static_cast<std::int16_t*>(out) + at, m,
                                       static_cast<std::int16_t>(field.storage.noData));
                } else if (kind == 'u' && size == 2) {
                    missing += Convert(in, n, static_cast<std::uint16_t*>(out) + at, m,
                                       static_cast<std::uint16_t>(field.storage.noData));
                } else if (kind == 'i' && size == 4) {
                    missing += Convert(in, n, static_cast<std::int32_t*>(out) + at, m,
                                       static_cast<std::int32_t>(field.storage.noData));
                } else if (kind == 'u' && size == 4) {
                    missing += Convert(in, n, static_cast<std::uint32_t*>(out) + at, m,
                                       static_cast<std::uint32_t>(field.storage.noData));
                } else if (kind == 'i' && size == 8) {
                    // An int64 output gets 0 for no value, so the mask is what tells it from a
                    // real 0.
                    missing += Convert(in, n, static_cast<std::int64_t*>(out) + at, m, std::int64_t{0});
                } else {
                    // Reached for a type without a branch above, such as uint8, once the first
                    // block has been read. With no scans to read the loop is not entered and the
                    // type is not looked at.
                    error.message = "no read into this array type";
                    return false;
                }
                // Counts values, not scans or bytes; the typed pointers above turn it into the
                // right address, and the mask uses it directly.
                at += static_cast<std::int64_t>(n);
                done += k;
            }
        }
        return true;
    }

    // Null means closed. The survey is const, since several threads may read from it at the same
    // time.
    std::shared_ptr<const rdfclient::Survey> m_survey;
};

// The client reports failure by a null survey with `error` filled in, so the choice of Python
// exception is made after the GIL is back.
Survey Open(const std::string& path, bool hostValues, int threads) {
    rdfclient::OpenOptions options;
    options.hostValues = hostValues;
    options.threads = threads;
    rdfclient::Error error;
    std::unique_ptr<rdfclient::Survey> survey;
    {
        py::gil_scoped_release release;
        survey = rdfclient::Survey::Open(path, options, error);
    }
    if (survey) return Survey(std::move(survey));
    if (error.missing) {
        // The tuple becomes the exception's arguments, so Python code sees errno, the text and the
        // file name just as from its own open().
        PyErr_SetObject(PyExc_FileNotFoundError, py::make_tuple(ENOENT, "No such file or directory", path).ptr());
        throw py::error_already_set();
    }
    ThrowError(error, path);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The survey as the driver's client layer gives it (internal; use rdfdrv.open).";
    m.def("open", &Open, py::arg("path"), py::arg("host_values") = false, py::arg("threads") = 0);
    // No constructor is bound, so Python code gets a Survey only from open().
    py::class_<Survey>(m, "Survey")
        .def_property_readonly("closed", &Survey::closed)
        .def("close", &Survey::close)
        .def("info", &Survey::info)
        .def("fields", &Survey::fields)
        .def("lines", &Survey::lines)
        .def("flights", &Survey::flights)
        .def("recorded", &Survey::recorded)
        .def("select", &Survey::select, py::arg("lines"), py::arg("fid_lo"), py::arg("fid_hi"), py::arg("gaps"))
        .def("read", &Survey::read, py::arg("field"), py::arg("runs"), py::arg("out"), py::arg("mask"))
        .def("read_many", &Survey::read_many, py::arg("items"), py::arg("runs"), py::arg("threads") = 0)
        .def("fiducials", &Survey::fiducials, py::arg("runs"))
        .def("times", &Survey::times, py::arg("runs"));
    // Worked out once, when the module is imported. Codes for which StorageOf returns false are
    // left out, so the list may skip numbers.
    m.attr("STORAGE_NAMES") = [] {
        py::list names;
        for (short code = 0; code < 64; ++code) {
            rdfclient::StorageInfo info;
            if (rdfclient::StorageOf(code, info)) names.append(py::make_tuple(code, std::string(info.name)));
        }
        return names;
    }();
    // The numpy type of each storage type, from the C type its row names.
    // The text a survey file begins with, as the reader identifies it.
    m.attr("FORMAT_SIGNATURE") = py::bytes(rdfclient::FormatSignature());
    m.attr("STORAGE_DTYPES") = [] {
        py::dict dtypes;
        for (short code = 0; code < 64; ++code) {
            rdfclient::StorageInfo info;
            if (!rdfclient::StorageOf(code, info)) continue;
            // The helper calls the lambda with a tag whose `type` is the C type for the code, and
            // the lambda turns that into a dtype. The key is the storage name, as in
            // STORAGE_NAMES.
            dtypes[py::str(info.name)] = rdfclient::WithStorageType(
                code, py::dtype::of<double>(), [](auto tag) { return py::dtype::of<typename decltype(tag)::type>(); });
        }
        return dtypes;
    }();
}
