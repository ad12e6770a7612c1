// The organisation pass in shares (organise_shares.h). A worker's share is
// a contiguous run of records; it keeps, in record order:
//   - its lines, as the line records themselves, made on the worker (the
//     first may continue the line that the share before ended with, and is
//     then merged into it at the joining), their pointers in the line list
//     from the share's first record's place on: no record opens more than
//     one line, so the shares' places never overlap, and the joining only
//     moves them down where lines merged or records continued a line (for
//     a file of very many records, in chunks of the share's own instead);
//   - its gaps (forward jumps of the fiducial inside the share), already
//     written into the columns as no value;
//   - the first fault it met: a fiducial that repeats or falls, or the first
//     record beyond the columns (after which it only checks the fiducials);
//   - where its data ended when a read gave less than the file held.
// The joining walks the shares in order and applies, at each share's first
// record, the checks and the line rule that a single pass applies between
// two records, so the lines, the gaps, the reports and their details are
// those of one pass over all records.
#include "rdf/organise_shares.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "host/quelm.h"
#include "host/zqbase.h"
#include "rdf/decode_shared.h"

namespace rdf_shares {

namespace {

// A share is at least this many records: below that the threads cost more
// than they save.
constexpr long long kShareMinRecords = 4096;
// Shares a worker takes on average: enough that the shares even out cores of
// unequal speed, few enough that each is long.
constexpr long long kSharesPerWorker = 8;
// The read blocks of all workers together take at most this many bytes.
constexpr long long kAllReadBytes = 64LL << 20;
// How often the opening thread looks at the workers' progress.
constexpr std::chrono::milliseconds kProgressPoll{20};

// A share's line records where the line list has no place for them (see
// kMostPlacedLines), in chunks of system pages (ZQ_AllocPages): the worker
// fills them and the opening thread frees them, and their pages go back to
// the system at once instead of staying with the worker's heap. Grows
// without moving; throws std::bad_alloc when no chunk can be had.
class ShareLines {
public:
    ShareLines() = default;
    ShareLines(const ShareLines&) = delete;
    ShareLines& operator=(const ShareLines&) = delete;
    ~ShareLines() {
        for (_LineIndex** p : m_chunks) ZQ_FreePages(p, kChunkBytes);
    }
    bool empty() const { return m_nSize == 0; }
    std::size_t size() const { return m_nSize; }
    _LineIndex* operator[](std::size_t i) const { return m_chunks[i / kPerChunk][i % kPerChunk]; }
    _LineIndex* back() const { return m_chunks[(m_nSize - 1) / kPerChunk][(m_nSize - 1) % kPerChunk]; }
    void push_back(_LineIndex* l) {
        if (m_nSize == m_chunks.size() * kPerChunk) {
            m_chunks.reserve(m_chunks.size() + 1);
            void* p = ZQ_AllocPages(kChunkBytes);
            if (!p) throw std::bad_alloc();
            m_chunks.push_back(static_cast<_LineIndex**>(p));
        }
        m_chunks[m_nSize / kPerChunk][m_nSize % kPerChunk] = l;
        ++m_nSize;
    }

private:
    static constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
    static constexpr std::size_t kPerChunk = kChunkBytes / sizeof(_LineIndex*);
    std::vector<_LineIndex**> m_chunks;
    std::size_t m_nSize = 0;
};

// The line list is sized for a line a record before the shares start, and
// each share writes its lines' addresses into it, when it holds at most
// this many entries; a larger one (a file of many small records) would take
// address space the columns need in the 32-bit DLL, and its shares keep
// their lines in chunks of their own, copied into a list sized at the
// joining for the lines found.
constexpr long long kMostPlacedLines = 1LL << 25;

struct ShareGap {
    long long nScan, nCount;
};

// Where each decode step writes in the columns: step i of field k writes the
// bytes of scan s at column k + s * bytes of k + its offset within the field.
struct ColumnMap {
    std::vector<unsigned char*> columns;  // per field
    std::vector<std::size_t> bytes;       // per field
    std::vector<short> types;             // per field
    std::vector<int> stepField;           // per step
    std::vector<std::size_t> stepOffset;  // per step, within the field's bytes
    std::vector<std::size_t> stepStride;  // per step: its field's bytes per scan
};

struct Share {
    Share() = default;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    // The line records not handed on to the object's list.
    ~Share() { DropLines(); }
    void DropLines() {
        for (; nHandedOn < nLines; ++nHandedOn) delete Line(nHandedOn);
    }
    _LineIndex* Line(std::size_t i) const { return ppLines ? ppLines[i] : spilled[i]; }
    // Throws std::bad_alloc when a chunk of its own cannot be had.
    void AddLine(_LineIndex* pLine) {
        if (ppLines)
            ppLines[nLines] = pLine;
        else
            spilled.push_back(pLine);
        ++nLines;
    }

    long long nFirst = 0, nEnd = 0;  // records [nFirst, nEnd), 0-based

    long long nChecked = 0;  // records decoded from nFirst on, a faulty one included
    bool bCut = false;       // the data ended at nFirst + nChecked
    bool bNoMemory = false;
    long long nStepBack = 0;  // 1-based number of a repeated or falling fiducial's record
    int nStepFid = 0;
    long long nStepPrev = 0;
    long long nOverrun = 0;  // 1-based number of the first record beyond the columns
    int nOverrunFid = 0;
    int nFirstFid = 0, nLastFid = 0;
    int nLastScan = 0;                         // scan index of the last record placed in a line
    long long nFirstScan = -1, nNextScan = 0;  // scans placed: [nFirstScan, nNextScan)
    bool bContinued = false;                   // a record continued a line of the share
    int nContinuedFid = 0;                     // the last such record's fiducial
    _LineIndex** ppLines = nullptr;            // its lines, in the line list from its first record's place on
    ShareLines spilled;                        // or here, without a place in the list
    std::size_t nLines = 0;
    std::size_t nHandedOn = 0;             // lines [0, nHandedOn) are the object's, or merged and deleted
    bool bRising = true, bFalling = true;  // each line's number above (below) the one before, none 0
    std::vector<ShareGap> gaps;
    long long nStartScan = 0;             // the scan of the first record's fiducial
    long long nOwnEnd = 0;                // scans from nFirstScan up to here are this share's to write
    bool bPastShare = false;              // a record lay at or beyond nOwnEnd: placed no more
    std::atomic<long long> nProgress{0};  // placed records whose scan index is a multiple of the step
};

struct Context {
    const _DecodePlan* pPlan;
    void* hFile;
    long long nHeadLength;
    int nRecordLength;
    int nFlightNo;       // of the flight, for the line records
    long long nFilePos;  // the object's, for the line records
    int nStartFid;
    long long nRoom;
    int nStep;
    const ColumnMap* pMap;
};

// Reads n records from record nFirst on into p: the whole records read.
long long ReadRecords(const Context& c, long long nFirst, unsigned char* p, long long n) {
    const long long nBytes = n * c.nRecordLength;
    long long nHave = 0;
    while (nHave < nBytes) {
        const long long nWant = nBytes - nHave;
        const int nGot = ZQ_ReadAt(c.hFile, c.nHeadLength + nFirst * c.nRecordLength + nHave, p + nHave,
                                   static_cast<int>(nWant < INT_MAX ? nWant : INT_MAX));
        if (nGot <= 0) break;
        nHave += nGot;
    }
    return nHave / c.nRecordLength;
}

// Fills the gap of nCount scans from nScan on in every column.
void FillGap(const ColumnMap& m, long long nScan, long long nCount) {
    for (std::size_t k = 0; k < m.columns.size(); ++k)
        FillNoData(reinterpret_cast<char*>(m.columns[k] + static_cast<std::size_t>(nScan) * m.bytes[k]), m.bytes[k],
                   m.types[k], nCount);
}

// A line's byte count raised by nBytes, saturating at INT_MAX as the decoder
// does.
inline int AddBytes(int nBytes, int nMore) { return nBytes > INT_MAX - nMore ? INT_MAX : nBytes + nMore; }

// The raw copies of a line's bounds, taken once the line is complete.
inline void CopyRawBounds(_LineIndex& l) {
    l.nRawStartFid = l.nStartFid;
    l.nRawEndFid = l.nEndFid;
    l.nRawStartScan = l.nStartScan;
    l.nRawEndScan = l.nEndScan;
}

// A new line record of the share for a record that opens a line, made from
// the worker's run as the decoder makes it; pDone is the line before, now
// complete. Throws std::bad_alloc when the record cannot be had.
_LineIndex* OpenLine(const Context& c, Share& s, _LineRun& run, _LineIndex* pDone, long long nLineNo, int nFid,
                     int nScan) {
    if (pDone) {
        CopyRawBounds(*pDone);
        s.bRising = s.bRising && nLineNo > pDone->nLineNo;
        s.bFalling = s.bFalling && nLineNo < pDone->nLineNo;
    }
    if (nLineNo == 0) s.bRising = s.bFalling = false;
    _LineIndex* pNew = run.New();
    if (!pNew) throw std::bad_alloc();
    pNew->nLineNo = nLineNo;
    pNew->nFlightNo = c.nFlightNo;
    pNew->nStartFid = nFid;
    pNew->nEndFid = nFid;
    pNew->nStartScan = nScan;
    pNew->nEndScan = nScan;
    pNew->nFilePos = c.nFilePos;
    pNew->nDataBytes = c.nRecordLength;
    try {
        s.AddLine(pNew);
    } catch (const std::bad_alloc&) {
        delete pNew;
        throw;
    }
    return pNew;
}

// What a worker thread keeps from share to share: its read block (taken by
// the opening thread), the heads of a block's records and the run its line
// records come from.
struct Worker {
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { ZQ_Free(pRead); }
    _LineRun run;
    unsigned char* pRead = nullptr;
    long long nReadRecords = 0;
    std::vector<int> fids;
    std::vector<long long> lines;
    std::vector<unsigned char*> dst;  // per decode step
};

// One share on a worker: the records in blocks, the heads of a block decoded
// together, then each record's head in record order (line runs, fiducial
// checks, gaps), the fields of every run of consecutive scans straight into
// the columns.
void RunShareRecords(const Context& c, Share& s, Worker& w) {
    const _DecodePlan& plan = *c.pPlan;
    const ColumnMap& m = *c.pMap;
    const std::size_t nRecordBytes = static_cast<std::size_t>(c.nRecordLength);
    const std::size_t nSteps = static_cast<std::size_t>(plan.nSteps);
    bool bHavePrev = false, bOverrun = false;
    long long nPrevFid = 0;
    long long nProgress = 0;
    _LineIndex* pLine = nullptr;  // the share's last line
    long long nNextMark = 0;      // no scan placed from now on below it is a multiple of the step
    try {
        std::vector<unsigned char*>& dst = w.dst;
        dst.resize(nSteps);
        w.fids.resize(static_cast<std::size_t>(w.nReadRecords));
        w.lines.resize(static_cast<std::size_t>(w.nReadRecords));
        int* const pFids = w.fids.data();
        long long* const pLines = w.lines.data();
        unsigned char* const pRead = w.pRead;
        long long r = s.nFirst;
        while (r < s.nEnd) {
            const long long nWant = s.nEnd - r < w.nReadRecords ? s.nEnd - r : w.nReadRecords;
            const long long n = ReadRecords(c, r, pRead, nWant);
            DecodeHeads(plan, pRead, nRecordBytes, static_cast<int>(n), pFids, pLines);
            // Without a FIDUCIAL row record k (1-based) has fiducial k.
            if (!plan.bFid)
                for (long long i = 0; i < n; ++i) pFids[i] = static_cast<int>(static_cast<unsigned>(r + i + 1));
            // A run of records whose scans follow one another: [nRunFirst,
            // nRunFirst + nRun) of the block, from scan nRunScan on.
            long long nRunFirst = 0, nRunScan = 0;
            int nRun = 0;
            auto endRun = [&]() {
                if (nRun == 0) return;
                for (std::size_t i = 0; i < nSteps; ++i) {
                    const std::size_t k = static_cast<std::size_t>(m.stepField[i]);
                    dst[i] = m.columns[k] + static_cast<std::size_t>(nRunScan) * m.bytes[k] + m.stepOffset[i];
                }
                DecodeFieldsTo(plan, pRead + static_cast<std::size_t>(nRunFirst) * nRecordBytes, nRecordBytes,
                               dst.data(), m.stepStride.data(), nRun);
                nRun = 0;
            };
            for (long long i = 0; i < n; ++i) {
                const long long nRecordNo = r + i + 1;
                const int nFid = pFids[i];
                ++s.nChecked;
                if (bOverrun) {
                    if (nFid <= nPrevFid) {
                        s.nStepBack = nRecordNo;
                        s.nStepFid = nFid;
                        s.nStepPrev = nPrevFid;
                        return;
                    }
                    nPrevFid = nFid;
                    s.nLastFid = nFid;
                    continue;
                }
                // The record's line, as the decoder places it.
                const long long nLineNo = pLines[i];
                const int nScan = static_cast<int>(static_cast<unsigned>(nFid) - static_cast<unsigned>(c.nStartFid));
                if (pLine && pLine->nLineNo == nLineNo) {
                    pLine->nEndFid = nFid;
                    pLine->nEndScan = nScan;
                    pLine->nDataBytes = AddBytes(pLine->nDataBytes, c.nRecordLength);
                    s.bContinued = true;
                    s.nContinuedFid = nFid;
                } else {
                    pLine = OpenLine(c, s, w.run, pLine, nLineNo, nFid, nScan);
                }
                s.nLastScan = nScan;
                if (bHavePrev && nFid <= nPrevFid) {
                    endRun();
                    s.nStepBack = nRecordNo;
                    s.nStepFid = nFid;
                    s.nStepPrev = nPrevFid;
                    s.nProgress = nProgress;
                    return;
                }
                if (!bHavePrev) s.nFirstFid = nFid;
                bHavePrev = true;
                nPrevFid = nFid;
                s.nLastFid = nFid;
                const long long nScan64 = static_cast<long long>(nFid) - c.nStartFid;
                if (nScan64 >= c.nRoom) {
                    endRun();
                    s.nOverrun = nRecordNo;
                    s.nOverrunFid = nFid;
                    bOverrun = true;
                    continue;
                }
                // At the next share's first scan or beyond, a fiducial at or
                // behind this one is still to come (at the share boundary at
                // the latest): the rest is only checked, and no two threads
                // ever write one scan. Below the first record's fiducial (a
                // share's first record only) the step back is found at the
                // boundary, and the scan would lie before the columns.
                if (nScan64 < 0 || nScan64 >= s.nOwnEnd) {
                    endRun();
                    s.bPastShare = true;
                    bOverrun = true;
                    continue;
                }
                if (s.nFirstScan < 0) {
                    s.nFirstScan = nScan64;
                } else if (nScan64 > s.nNextScan) {
                    endRun();
                    FillGap(m, s.nNextScan, nScan64 - s.nNextScan);
                    s.gaps.push_back({s.nNextScan, nScan64 - s.nNextScan});
                }
                if (nRun == 0) {
                    nRunFirst = i;
                    nRunScan = nScan64;
                }
                ++nRun;
                s.nNextScan = nScan64 + 1;
                // The scans placed rise: one division a multiple of the step.
                if (nScan64 >= nNextMark) {
                    if (nScan % c.nStep == 0) s.nProgress.store(++nProgress, std::memory_order_relaxed);
                    nNextMark = (nScan64 / c.nStep + 1) * c.nStep;
                }
            }
            endRun();
            r += n;
            if (n < nWant) {
                s.bCut = true;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        s.bNoMemory = true;
    }
}

// One share on a worker; its last line is complete as far as the share goes.
void RunShare(const Context& c, Share& s, Worker& w) {
    RunShareRecords(c, s, w);
    if (s.nLines > 0) CopyRawBounds(*s.Line(s.nLines - 1));
}

// The capacity a line list of nCapacity entries has once it holds nLines
// lines, grown as the decoder grows it (doubling when the count reaches the
// capacity); -1 when no capacity holds them.
long long LineCapacityFor(long long nLines, int nCapacity) {
    long long n = nCapacity;
    while (nLines >= n) {
        if (n >= INT_MAX) return -1;
        n = n < 32 ? 64 : 2 * n;
        if (n > INT_MAX) n = INT_MAX;
    }
    return n;
}

// Moves the line list into a zeroed block of nEntries entries (more than
// it holds), its lines kept; false, the list as it was, when no block can
// be had.
bool MoveLineList(CDataFile& d, long long nEntries) {
    auto** ppRoom = static_cast<_LineIndex**>(ZQ_Calloc(static_cast<std::size_t>(nEntries), sizeof(_LineIndex*)));
    if (!ppRoom) return false;
    if (d.m_nLines > 0)
        std::memcpy(ppRoom, d.m_ppLineIndex, static_cast<std::size_t>(d.m_nLines) * sizeof(_LineIndex*));
    ZQ_Free(d.m_ppLineIndex);
    d.m_ppLineIndex = ppRoom;
    d.m_nLineCapacity = static_cast<int>(nEntries);
    return true;
}

// Shares of nRecords records for nWorkers workers (SharesFor): several a
// worker, each of kShareMinRecords records at least.
long long SharesOf(long long nRecords, int nWorkers) {
    const long long nMost = nRecords / kShareMinRecords;
    const long long nWanted = kSharesPerWorker * nWorkers;
    return nWanted < nMost ? nWanted : nMost;
}

}  // namespace

void FillNoData(char* pDst, std::size_t nBytes, short nDataType, long long nScans) {
    if (nBytes == 0 || nScans <= 0) return;
    const int nSize = StorageTypeSize(nDataType);
    std::size_t nDone = 0;
    if (nSize > 0)
        for (; nDone + static_cast<std::size_t>(nSize) <= nBytes; nDone += static_cast<std::size_t>(nSize))
            StoreNoData(pDst + nDone, nDataType);
    std::memset(pDst + nDone, 0, nBytes - nDone);
    const std::size_t nTotal = nBytes * static_cast<std::size_t>(nScans);
    for (std::size_t nHave = nBytes; nHave < nTotal;) {
        const std::size_t n = nHave < nTotal - nHave ? nHave : nTotal - nHave;
        std::memcpy(pDst + nHave, pDst, n);
        nHave += n;
    }
}

int SharesFor(long long nRecords, int nThreads) {
    const long long nMost = nRecords / kShareMinRecords;
    return static_cast<int>(nThreads < nMost ? nThreads : nMost);
}

ShareResult OrganiseInShares(CDataFile& d, const ShareJob& job) {
    const _SDataFile& fs = d.m_FileStruct;
    const _DecodePlan& plan = *job.pPlan;
    const int nFields = d.m_nFields;
    const int nRecordLength = fs.nRecordLength;
    ShareResult out;
    // Progress of the records placed before the end or the fault, the
    // calls one pass makes; the display may have run ahead of it meanwhile.
    long long nProgress = 0;
    auto showPlaced = [&]() {
        while (*job.pnPosition < nProgress) ISetProgressBar(d.m_hOwner, d.m_hFile, ++*job.pnPosition, 0);
    };
    auto stepBack = [&](long long nRecordNo, int nFid, long long nPrev) {
        std::snprintf(job.pszDetail, job.nDetailSize, "record %lld: fiducial %d after %lld", nRecordNo, nFid, nPrev);
        out.nCode = ZQERR_BAD_FIDUCIAL;
        showPlaced();
        return out;
    };
    auto noMemory = [&]() {
        out.nCode = ZQERR_NO_MEMORY;
        showPlaced();
        return out;
    };

    // Where every step writes.
    ColumnMap m;
    try {
        for (int k = 0; k < nFields; ++k) {
            const short* f = d.m_pFieldAttr[k].nSizeFactor;
            unsigned char* pColumn = reinterpret_cast<unsigned char*>(d.m_pColumns->GetColumnPointer(k));
            if (!pColumn) return noMemory();
            m.columns.push_back(pColumn);
            m.bytes.push_back(static_cast<std::size_t>(static_cast<long long>(f[0]) * f[1] * f[2]));
            m.types.push_back(d.m_pFieldAttr[k].nDataType);
        }
        // Each step writes bytes of one field (a plan made with its fields
        // apart), at its place within the field's bytes of a scan: a field's
        // bytes stand in a scan behind those of the fields before it.
        std::vector<std::size_t> fieldStart(static_cast<std::size_t>(nFields) + 1, 0);
        for (std::size_t k = 0; k < static_cast<std::size_t>(nFields); ++k)
            fieldStart[k + 1] = fieldStart[k] + m.bytes[k];
        for (int i = 0; i < plan.nSteps; ++i) {
            const _DecodeStep& st = plan.pSteps[i];
            const long long k = st.pEntry - fs.pScanFormatTab;
            if (k < 0 || k >= nFields) return noMemory();
            const std::size_t uk = static_cast<std::size_t>(k);
            m.stepField.push_back(static_cast<int>(k));
            m.stepOffset.push_back(st.nOut - fieldStart[uk]);
            m.stepStride.push_back(m.bytes[uk]);
        }
    } catch (const std::bad_alloc&) {
        return noMemory();
    }

    // The shares, several a worker: a worker that is done takes the next
    // share in record order, so that a slower core holds up no one. Each
    // worker has its read block.
    const int nWorkers = job.nWorkers;
    std::vector<Share> shares(static_cast<std::size_t>(SharesOf(job.nRecords, nWorkers)));
    const long long nShares = static_cast<long long>(shares.size());
    long long nReadBytes = kAllReadBytes / nWorkers;
    if (nReadBytes > job.nReadBytes) nReadBytes = job.nReadBytes;
    long long nReadRecords = nReadBytes / nRecordLength;
    if (nReadRecords < 1) nReadRecords = 1;
    std::unique_ptr<Worker[]> workers(new (std::nothrow) Worker[static_cast<std::size_t>(nWorkers)]);
    if (!workers) return noMemory();
    Worker* const pWorkersEnd = workers.get() + nWorkers;
    for (Worker* pw = workers.get(); pw != pWorkersEnd; ++pw) {
        Worker& w = *pw;
        w.nReadRecords = nReadRecords;
        w.pRead = static_cast<unsigned char*>(ZQ_Malloc(static_cast<std::size_t>(nReadRecords * nRecordLength)));
        if (!w.pRead) return noMemory();
    }
    // The line list, with room for a line a record (its pages are touched
    // only where lines are placed): each share places its lines from its
    // first record's place on.
    const int nCapacityAtStart = d.m_nLineCapacity;
    const long long nLinesBefore = d.m_nLines;
    const long long nMostRoom = LineCapacityFor(nLinesBefore + job.nRecords, nCapacityAtStart);
    // Where the list cannot be had the shares keep their lines in chunks.
    if (nMostRoom > nCapacityAtStart && nMostRoom <= kMostPlacedLines) MoveLineList(d, nMostRoom);
    const bool bPlaced = nMostRoom >= 0 && nMostRoom <= d.m_nLineCapacity;
    for (long long i = 0; i < nShares; ++i) {
        Share& s = shares[static_cast<std::size_t>(i)];
        s.nFirst = job.nRecords * i / nShares;
        s.nEnd = job.nRecords * (i + 1) / nShares;
        if (bPlaced) s.ppLines = d.m_ppLineIndex + nLinesBefore + s.nFirst;
    }
    unsigned char* const pFirstRecord = workers[0].pRead;

    // The flight starts at the first record's fiducial.
    Context c{&plan,        d.m_hFile, fs.nHeadLength, nRecordLength, d.m_pCurFlight->nFlightNo,
              d.m_nFilePos, 1,         job.nRoom,      job.nStep,     &m};
    if (plan.bFid) {
        if (ReadRecords(c, 0, pFirstRecord, 1) < 1) return out;  // the data ends before its first record
        c.nStartFid = DecodeFiducial(plan, pFirstRecord, 0);
    }
    d.m_pCurFlight->nStartFid = c.nStartFid;
    // Each share writes the scans from its first record's up to the lowest
    // first scan of the shares behind it (the next share's when the
    // fiducials rise, as they must): no two shares ever write one scan, and a
    // share that stops there has a fiducial at or behind its own still to
    // come. A first record that cannot be read ends the data there.
    std::size_t nActive = shares.size();
    bool bEndsEarly = false;
    for (std::size_t w = 1; w < nActive; ++w) {
        Share& s = shares[w];
        long long nFirstFid = s.nFirst + 1;
        if (plan.bFid) {
            if (ReadRecords(c, s.nFirst, pFirstRecord, 1) < 1) {
                nActive = w;
                bEndsEarly = true;
                break;
            }
            nFirstFid = DecodeFiducial(plan, pFirstRecord, 0);
        }
        s.nStartScan = nFirstFid - c.nStartFid;
    }
    long long nLowest = job.nRoom;  // the lowest first scan of the shares behind
    for (std::size_t w = nActive; w-- > 0;) {
        Share& s = shares[w];
        s.nOwnEnd = nLowest < 0 ? 0 : nLowest;
        if (s.nStartScan < nLowest) nLowest = s.nStartScan;
    }

    // The workers, and the progress while they run.
    std::mutex mutex;
    std::condition_variable done;
    int nRunning = 0;
    std::atomic<std::size_t> nNextShare{0};
    auto runShares = [&](Worker& w) {
        for (std::size_t i; (i = nNextShare.fetch_add(1, std::memory_order_relaxed)) < nActive;)
            RunShare(c, shares[i], w);
    };
    auto work = [&](Worker* w) {
        runShares(*w);
        std::lock_guard<std::mutex> lock(mutex);
        --nRunning;
        done.notify_one();
    };
    std::vector<std::thread> threads;
    Worker* pHere = nullptr;  // a worker whose thread could not be had
    for (Worker* pw = workers.get(); pw != pWorkersEnd; ++pw) {
        Worker& w = *pw;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++nRunning;
        }
        try {
            threads.emplace_back(work, &w);
        } catch (...) {
            // No thread to be had: this thread takes shares as well.
            std::lock_guard<std::mutex> lock(mutex);
            --nRunning;
            pHere = &w;
            break;
        }
    }
    auto showProgress = [&]() {
        long long nTotal = 0;
        for (const Share& s : shares) nTotal += s.nProgress.load(std::memory_order_relaxed);
        while (*job.pnPosition < nTotal) ISetProgressBar(d.m_hOwner, d.m_hFile, ++*job.pnPosition, 0);
    };
    if (pHere) {
        for (std::size_t i; (i = nNextShare.fetch_add(1, std::memory_order_relaxed)) < nActive;) {
            RunShare(c, shares[i], *pHere);
            showProgress();
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (nRunning > 0) {
            done.wait_for(lock, kProgressPoll);
            lock.unlock();
            showProgress();
            lock.lock();
        }
    }
    for (std::thread& t : threads) t.join();
    if (bEndsEarly) shares[nActive - 1].bCut = true;

    // Lines kept in chunks: the line list takes every line of the shares at
    // once, with the capacity one pass would have given it once they are
    // joined.
    if (!bPlaced) {
        long long nMostLines = d.m_nLines;
        for (std::size_t w = 0; w < nActive; ++w) nMostLines += static_cast<long long>(shares[w].nLines);
        const long long nRoomNeeded = LineCapacityFor(nMostLines, nCapacityAtStart);
        if (nRoomNeeded < 0) return noMemory();
        if (nRoomNeeded > d.m_nLineCapacity && !MoveLineList(d, nRoomNeeded)) return noMemory();
    }

    // The shares joined in record order.
    bool bHavePrev = false, bPastShare = false;
    long long nPrevFid = 0;
    for (std::size_t w = 0; w < nActive; ++w) {
        Share& s = shares[w];
        if (s.bNoMemory) return noMemory();
        if (s.nChecked == 0) break;  // the data ended before this share
        out.nRecordsRead += s.nChecked;
        if (out.nOverrunRecord > 0) {
            // Beyond the columns the fiducials are only checked.
            if (bHavePrev && s.nFirstFid <= nPrevFid) return stepBack(s.nFirst + 1, s.nFirstFid, nPrevFid);
        } else {
            // The share's lines: its first continues the current line when
            // the numbers are equal, and is merged into it. The first record
            // is checked against the share before once its line is placed,
            // as one pass does.
            const std::size_t nLines = s.nLines;
            if (nLines > 0) {
                _LineIndex* pFirst = s.Line(0);
                _LineIndex* pCur = d.m_pCurLine;
                if (pCur && pCur->nLineNo == pFirst->nLineNo) {
                    pCur->nEndFid = pFirst->nEndFid;
                    pCur->nEndScan = pFirst->nEndScan;
                    pCur->nDataBytes = AddBytes(pCur->nDataBytes, pFirst->nDataBytes);
                    CopyRawBounds(*pCur);
                    d.m_pCurFlight->nEndFid = pFirst->nEndFid;
                    delete pFirst;
                } else {
                    if (pCur) {
                        out.bRising = out.bRising && pFirst->nLineNo > pCur->nLineNo;
                        out.bFalling = out.bFalling && pFirst->nLineNo < pCur->nLineNo;
                    }
                    d.m_ppLineIndex[d.m_nLines++] = pFirst;
                }
                s.nHandedOn = 1;
                d.m_pCurLine = d.m_ppLineIndex[d.m_nLines - 1];
                if (bHavePrev && s.nFirstFid <= nPrevFid) return stepBack(s.nFirst + 1, s.nFirstFid, nPrevFid);
                // The rest follow: placed ones move down (they may stand
                // where they are), those in chunks are copied.
                _LineIndex** ppTo = d.m_ppLineIndex + d.m_nLines;
                if (!s.ppLines)
                    for (std::size_t j = 1; j < nLines; ++j) ppTo[j - 1] = s.spilled[j];
                else if (ppTo != s.ppLines + 1)
                    std::memmove(static_cast<void*>(ppTo), s.ppLines + 1, (nLines - 1) * sizeof(_LineIndex*));
                d.m_nLines += static_cast<int>(nLines - 1);
                s.nHandedOn = nLines;
                d.m_pCurLine = d.m_ppLineIndex[d.m_nLines - 1];
                out.bRising = out.bRising && s.bRising;
                out.bFalling = out.bFalling && s.bFalling;
            }
            if (s.bContinued) d.m_pCurFlight->nEndFid = s.nContinuedFid;
            if (s.nLines > 0) d.m_nCurScan = s.nLastScan;
            if (s.nFirstScan >= 0) {
                if (s.nFirstScan > out.nScansPlaced) {
                    FillGap(m, out.nScansPlaced, s.nFirstScan - out.nScansPlaced);
                    if (!GDB_MarkGapScans(d, static_cast<int>(out.nScansPlaced),
                                          static_cast<int>(s.nFirstScan - out.nScansPlaced)))
                        return noMemory();
                }
                for (const ShareGap& g : s.gaps)
                    if (!GDB_MarkGapScans(d, static_cast<int>(g.nScan), static_cast<int>(g.nCount))) return noMemory();
                out.nScansPlaced = s.nNextScan;
            }
            nProgress += s.nProgress.load(std::memory_order_relaxed);
            bPastShare = bPastShare || s.bPastShare;
        }
        if (s.nStepBack > 0) return stepBack(s.nStepBack, s.nStepFid, s.nStepPrev);
        if (s.nOverrun > 0 && out.nOverrunRecord == 0) {
            out.nOverrunRecord = s.nOverrun;
            out.nOverrunFid = s.nOverrunFid;
        }
        bHavePrev = true;
        nPrevFid = s.nLastFid;
        if (s.bCut) {
            // The data ends here. Shares behind it read records that one pass
            // would never have reached; the rest of the pass fills their scans
            // with no value.
            for (std::size_t v = w + 1; v < nActive; ++v)
                if (shares[v].nFirstScan >= 0 && shares[v].nFirstScan < out.nScansPlaced) bPastShare = true;
            break;
        }
    }
    // A share that stopped placing at the next share's first scan ends in a
    // step back that one pass finds; a data part that ended before it was
    // found is refused like one that cannot be read.
    if (bPastShare) {
        out.nCode = ZQERR_SEEK_DATA;
        return out;
    }
    // The lines of shares that one pass would not have reached go; the
    // entries behind the lines are null again, as one pass leaves them, and
    // the list keeps the capacity one pass gives it.
    _LineIndex** const ppKeptEnd = d.m_ppLineIndex + d.m_nLines;
    for (Share& s : shares) {
        s.DropLines();
        if (!s.ppLines) continue;
        _LineIndex** ppFrom = s.ppLines > ppKeptEnd ? s.ppLines : ppKeptEnd;
        if (s.ppLines + s.nLines > ppFrom)
            std::memset(static_cast<void*>(ppFrom), 0,
                        static_cast<std::size_t>(s.ppLines + s.nLines - ppFrom) * sizeof(_LineIndex*));
    }
    const int nAllocated = d.m_nLineCapacity;  // entries of the line list's block
    d.m_nLineCapacity = static_cast<int>(LineCapacityFor(d.m_nLines, nCapacityAtStart));
    if (d.m_nLineCapacity < nAllocated)
        d.m_ppLineIndex = static_cast<_LineIndex**>(
            ZQ_Shrink(d.m_ppLineIndex, static_cast<std::size_t>(d.m_nLineCapacity) * sizeof(_LineIndex*)));
    showPlaced();
    return out;
}

}  // namespace rdf_shares
