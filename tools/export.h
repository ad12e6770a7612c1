// The rows of an export: which scans of which lines, read from the database
// in blocks, formatted on several threads and handed to the writer in order.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/rdfdrv.h"
#include "tools/database.h"
#include "tools/formats.h"

namespace rdftool {

struct RowSelection {
    std::vector<long long> lines;  // line numbers; empty: every line
    bool haveFidRange = false;
    long long fidFirst = 0, fidLast = 0;  // inclusive
    long long every = 1;                  // every Nth row of a line, its first included
    bool gaps = false;                    // also the scans of skipped fiducials
};

// The scans a line exports, in order. A run of scans the same step apart
// (every scan of a line, or every Nth) is held as its first scan, step and
// count, whatever its length; only a list that leaves that step (gaps
// skipped, a fiducial range) holds its scans one by one.
class ScanList {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = int;
        using difference_type = std::ptrdiff_t;
        using pointer = const int*;
        using reference = int;
        iterator() = default;
        iterator(const ScanList* list, difference_type i) : m_list(list), m_i(i) {}
        int operator*() const { return (*m_list)[static_cast<std::size_t>(m_i)]; }
        int operator[](difference_type n) const { return (*m_list)[static_cast<std::size_t>(m_i + n)]; }
        iterator& operator++() {
            ++m_i;
            return *this;
        }
        iterator operator++(int) { return iterator(m_list, m_i++); }
        iterator& operator--() {
            --m_i;
            return *this;
        }
        iterator operator--(int) { return iterator(m_list, m_i--); }
        iterator& operator+=(difference_type n) {
            m_i += n;
            return *this;
        }
        iterator& operator-=(difference_type n) {
            m_i -= n;
            return *this;
        }
        iterator operator+(difference_type n) const { return iterator(m_list, m_i + n); }
        iterator operator-(difference_type n) const { return iterator(m_list, m_i - n); }
        difference_type operator-(const iterator& o) const { return m_i - o.m_i; }
        bool operator==(const iterator& o) const { return m_i == o.m_i; }
        bool operator!=(const iterator& o) const { return m_i != o.m_i; }
        bool operator<(const iterator& o) const { return m_i < o.m_i; }
        bool operator>(const iterator& o) const { return m_i > o.m_i; }
        bool operator<=(const iterator& o) const { return m_i <= o.m_i; }
        bool operator>=(const iterator& o) const { return m_i >= o.m_i; }

    private:
        const ScanList* m_list = nullptr;
        difference_type m_i = 0;
    };

    ScanList() = default;
    ScanList(const ScanList& o) : m_data(o.m_data), m_count(o.m_count), m_bList(o.m_bList) {
        if (m_bList) m_data.list = new std::vector<int>(*o.m_data.list);
    }
    ScanList(ScanList&& o) noexcept : m_data(o.m_data), m_count(o.m_count), m_bList(o.m_bList) {
        o.m_data.run = Run{0, 0};
        o.m_count = 0;
        o.m_bList = false;
    }
    ScanList& operator=(ScanList o) noexcept {
        std::swap(m_data, o.m_data);
        std::swap(m_count, o.m_count);
        std::swap(m_bList, o.m_bList);
        return *this;
    }
    ~ScanList() {
        if (m_bList) delete m_data.list;
    }

    // Appends a scan after the last.
    void push_back(int scan) {
        if (!m_bList && m_count >= 2 &&
            static_cast<long long>(m_data.run.first) + static_cast<long long>(m_count) * m_data.run.step != scan) {
            std::unique_ptr<std::vector<int>> list(new std::vector<int>());
            list->reserve(static_cast<std::size_t>(m_count) + 1);
            for (int i = 0; i < m_count; ++i) list->push_back((*this)[static_cast<std::size_t>(i)]);
            m_data.list = list.release();
            m_bList = true;
        }
        if (m_bList)
            m_data.list->push_back(scan);
        else if (m_count == 0)
            m_data.run.first = scan;
        else if (m_count == 1)
            m_data.run.step = scan - m_data.run.first;
        ++m_count;
    }
    std::size_t size() const { return static_cast<std::size_t>(m_count); }
    bool empty() const { return m_count == 0; }
    int operator[](std::size_t i) const {
        return m_bList ? (*m_data.list)[i]
                       : static_cast<int>(m_data.run.first + static_cast<long long>(i) * m_data.run.step);
    }
    int front() const { return (*this)[0]; }
    int back() const { return (*this)[size() - 1]; }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, m_count); }

private:
    // The scans as a run of one step, or (m_bList) as a list of their own:
    // 16 bytes a line either way.
    struct Run {
        int first, step;
    };
    union Data {
        Run run;
        std::vector<int>* list;
    };
    Data m_data{Run{0, 0}};
    int m_count = 0;
    bool m_bList = false;
};

// One exported line and the scans it exports, in order: the line's record
// where the client holds it (no copy of it), its number and its number as
// recorded.
struct LinePlan {
    const _LineIndex* line = nullptr;
    ScanList scans;
    long long number = 0, recorded = 0;
};

// The rows a selection exports, line by line. The lines are planned in
// parts, runs of lines of a few thousand rows, each when the export reaches
// it and on any thread (PlanPart), so that an export keeps the scans of
// the parts it has in flight, never a plan of every line; the constructor
// counts the rows and lines and notes where each part begins, without
// keeping anything a line: many lines are counted in shares, on up to
// `threads` threads.
class RowPlan {
public:
    // Rows a part holds at least (its last line may take it beyond), but
    // for the last part of a share of the lines counted together.
    static constexpr long long kPartRows = 4096;
    // Lines a thread counts at least.
    static constexpr std::size_t kShareLines = 32768;

    // `flights` give the fiducial of a scan (its flight's first fiducial
    // plus the scan index). Throws WriteError for a line number the file
    // has not. The database, flights and lines must outlive the plan.
    RowPlan(const Database& db, const std::vector<_FlightIndex>& flights, const std::vector<rdfclient::Line>& lines,
            const RowSelection& selection, int threads = 1);

    long long rows() const { return m_rows; }
    long long lines() const { return m_nLines; }   // lines with at least one row
    int firstScan() const { return m_firstScan; }  // the first row's scan; -1 without rows
    // A line of the survey was renumbered because its number repeats.
    bool renumbered() const { return m_bRenumbered; }
    // Of the lines with rows: their numbers, and their numbers as recorded.
    const NumberRange& numbers() const { return m_numbers; }
    const NumberRange& recordedNumbers() const { return m_recordedNumbers; }

    std::size_t parts() const { return m_parts.size(); }
    // The lines of part k with their rows, in order, into `lines`; the
    // export's row of its first row. Several threads may plan parts at once.
    void PlanPart(std::size_t k, std::vector<LinePlan>& lines, long long& firstRow) const;

private:
    // The scans [lo, hi] of line `l` within the selection's lines and
    // fiducials, before gaps and --every; false for none.
    bool Range(const rdfclient::Line& l, int& lo, int& hi) const;
    bool Recorded(int scan) const { return m_flags.empty() || m_flags[static_cast<std::size_t>(scan)] != 0; }

    struct Part {
        std::size_t line;  // its first line, of the survey's lines
        long long row;     // its first row
    };
    // What a share of the lines counts: its parts' rows from its own first.
    struct Share {
        std::size_t begin = 0, end = 0;  // its lines
        std::vector<Part> parts;
        long long rows = 0, lines = 0;
        int firstScan = -1;
        NumberRange numbers, recordedNumbers;
        std::string error;  // why a line could not be counted
    };
    void Count(Share& share) const;

    const Database& m_db;
    const std::vector<_FlightIndex>& m_flights;
    const std::vector<rdfclient::Line>& m_lines;  // the survey's lines
    RowSelection m_sel;
    const std::vector<unsigned char>& m_flags;  // the survey's recorded-scan flags; empty: every scan
    std::vector<Part> m_parts;
    long long m_rows = 0, m_nLines = 0;
    int m_firstScan = -1;
    bool m_bRenumbered = false;
    NumberRange m_numbers, m_recordedNumbers;
};

using rdfclient::ScanFiducial;

// Memory an export takes beyond the open for its blocks in flight, however
// wide its rows: blocks get fewer rows, and fewer run at once, when rows
// are wide. A single row wider than this is written alone.
constexpr long long kExportBufferBytes = 64LL << 20;

struct RunOptions {
    int threads = 1;
    bool rawNoData = false;  // integer no-data values as stored (RField)
    // Called in the writing thread after each block: rows done, rows in all.
    std::function<void(long long, long long)> progress;
};

// Checks each column against the driver: RFieldEx must give exactly the
// values per scan the attribute states. Throws WriteError naming the field
// when it refuses or gives another count.
void CheckColumns(const Database& db, const std::vector<ExportColumn>& columns, int scan);

// Reads and writes every row of `plan` through `writer`: Survey (when the
// writer needs it), Begin, Format and Put per block, End. Throws WriteError
// when a read fails; what `out` throws passes through.
void RunExport(const Database& db, const std::vector<_FlightIndex>& flights, const ExportLayout& layout,
               const RowPlan& plan, RowWriter& writer, Output& out, const RunOptions& options);

}  // namespace rdftool
