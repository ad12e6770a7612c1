// The rows of an export: which scans of which lines, read from the database
// in blocks, formatted on several threads and handed to the writer in order.
#pragma once

#include <functional>
#include <string>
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

// One exported line and the scans it exports, in order.
struct LinePlan {
    _LineIndex line;
    std::vector<int> scans;
    std::size_t surveyLine = 0;  // its index in the survey's lines()
};

// The scans each line exports. `flights` give the fiducial of a scan (its
// flight's first fiducial plus the scan index). Throws WriteError for a
// line number the file has not.
std::vector<LinePlan> PlanRows(const Database& db, const std::vector<_FlightIndex>& flights,
                               const rdfclient::LineRecords& lines, const RowSelection& selection);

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
               const std::vector<LinePlan>& plan, RowWriter& writer, Output& out, const RunOptions& options);

}  // namespace rdftool
