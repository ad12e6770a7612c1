// Profile organisation, the second format hook: reads every whole record of
// the data part, up to 4096 records (at most 16 MB) a read, decodes each
// straight into its slot of a slot buffer of up to 5120 slots (at most
// 32 MB; slot i holds the scan of fiducial base + i) and files the scans
// field by field into the column store whenever the buffer is full, after a
// block that left 4096 or more pending, and at the end of the data. Scan i
// stands for fiducial first + i: the scans of skipped fiducials (gaps) are
// written into the columns as no value and flagged in the framework. Records
// are decoded by a plan made once for the pass (rdf/decodeplan.h), with the
// results of WScanToDataBuffer. Builds the flight list (one flight dated
// from the header) and finishes the line index that the decoder built,
// under a progress display.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/quelm.h"
#include "host/zqbase.h"
#include "rdf/decode_shared.h"
#include "rdf/decodeplan.h"
#include "rdf/organise_shares.h"
#include "rdf/rdf.h"
#include "rdf/renumber.h"

namespace {

// Records one read takes: few system calls for the whole data part.
constexpr int kRecordsPerRead = 4096;
// Slots of the slot buffer: a read block's records and a quarter more, so
// that the records of a block read after a flush always fit, and a block
// that leaves fewer than kFlushAt pending need not flush yet.
constexpr int kSlots = 5120;
// Pending slots after a block that make a flush: with that many, the next
// block may no longer fit.
constexpr int kFlushAt = 4096;
// Bounds of the pass's two big blocks, whatever the layout: the slots take
// at most kSlotBlockBytes (one slot when a scan is longer), the read block
// at most kReadBlockBytes (one record when a record is longer).
constexpr unsigned long long kSlotBlockBytes = 32ULL << 20;
constexpr long long kReadBlockBytes = 16LL << 20;
constexpr int kSlotTail = 4;  // bytes behind the scan of each slot, never touched
// Entries of the new line list; it doubles when full (see PlaceRecord).
constexpr int kLineCapacity = 64;
// The one flight of the file and the null entry behind it.
constexpr int kFlightCapacity = 2;
// Slots copied per field before going on to the next field, so that the
// slots being read stay in the cache while every field takes its bytes.
constexpr int kFlushTile = 64;
// Records whose heads are decoded before their fields (see DecodeFields).
constexpr int kDecodeGroup = 256;

// "正在组织剖面数据，请稍候..." (organising the profile data, please wait), GBK.
const char kProgressText[] =
    "\xd5\xfd\xd4\xda\xd7\xe9\xd6\xaf\xc6\xca\xc3\xe6\xca\xfd\xbe\xdd\xa3\xac\xc7\xeb\xc9\xd4\xba\xf2...";
static_assert(sizeof kProgressText == 28, "the progress text is 27 bytes");

// Where the bytes of one field go from a slot of decoded scans to its column.
struct ColumnCopy {
    std::size_t nBytes;         // bytes per scan of the field
    std::size_t nSlotOffset;    // where the field's bytes stand in a slot
    std::size_t nColumnOffset;  // where its next bytes go in its column
    char* pDst;                 // write position in the column during a flush
};

// Working storage of one pass and the new flight and line lists until they
// are handed to the object. Whatever is still held is released on the way out.
struct PassStorage {
    unsigned char** ppSlots = nullptr;
    unsigned char* pSlotBlock = nullptr;
    ColumnCopy* pFields = nullptr;  // followed in the same block by the decode steps
    _DecodeStep* pSteps = nullptr;  // in pFields' block
    unsigned char* pReadBlock = nullptr;
    _FlightIndex** ppFlights = nullptr;
    _FlightIndex* pFlight = nullptr;
    _LineIndex** ppLines = nullptr;

    bool Complete() const { return ppSlots && pSlotBlock && pFields && pReadBlock && ppFlights && pFlight && ppLines; }
    void Release() {
        ZQ_Free(ppSlots);
        ZQ_Free(pSlotBlock);
        ZQ_Free(pFields);
        ZQ_Free(pReadBlock);
        ZQ_Free(ppFlights);
        delete pFlight;
        ZQ_Free(ppLines);
        ppSlots = nullptr;
        pSlotBlock = pReadBlock = nullptr;
        pFields = nullptr;
        pSteps = nullptr;
        ppFlights = nullptr;
        pFlight = nullptr;
        ppLines = nullptr;
    }
    PassStorage() = default;
    PassStorage(const PassStorage&) = delete;
    PassStorage& operator=(const PassStorage&) = delete;
    ~PassStorage() { Release(); }
};

// The raw copies of a line's bounds, taken once the line is complete.
inline void CopyRawBounds(_LineIndex& l) {
    l.nRawStartFid = l.nStartFid;
    l.nRawEndFid = l.nEndFid;
    l.nRawStartScan = l.nStartScan;
    l.nRawEndScan = l.nEndScan;
}

// Copies the pending slots into the columns, field by field.
void CopySlotsToColumns(const unsigned char* pSlotBlock, std::size_t nSlotBytes, ColumnCopy* pFields, int nFields,
                        int nPending) {
    for (int t = 0; t < nPending; t += kFlushTile) {
        const int nCount = nPending - t < kFlushTile ? nPending - t : kFlushTile;
        const unsigned char* pTile = pSlotBlock + static_cast<std::size_t>(t) * nSlotBytes;
        for (int k = 0; k < nFields; ++k) {
            ColumnCopy& f = pFields[k];
            CopyStrided(pTile + f.nSlotOffset, nSlotBytes, reinterpret_cast<unsigned char*>(f.pDst), f.nBytes, nCount,
                        f.nBytes);
            f.pDst += static_cast<std::size_t>(nCount) * f.nBytes;
        }
    }
}

using rdf_shares::FillNoData;

// The bytes one scan of all fields takes, into nScanLength; false when the
// layout disagrees. The framework gives one field attribute per scan format
// entry whose size factors multiply to the bytes the decoder writes for the
// field, and columns with room for m_nScans scans. The pass sizes slots and
// columns from the attributes and lets the decoder write by the table, so a
// layout in which the two disagree is refused before anything is touched.
bool CheckedScanLength(const CDataFile& d, long long& nScanLength) {
    const _SDataFile& fs = d.m_FileStruct;
    const int nFields = d.m_nFields;
    bool bLayout = nFields == fs.nScanFields && nFields >= 0 &&
                   (nFields == 0 || (d.m_pFieldAttr && fs.pScanFormatTab && d.m_pColumns));
    nScanLength = 0;
    for (int k = 0; bLayout && k < nFields; ++k) {
        const _ScanFormat& e = fs.pScanFormatTab[k];
        const _FieldAttribute& a = d.m_pFieldAttr[k];
        long long nDecoded = 0;
        if (e.nSegments > 0 && (!e.pStart || !e.pEnd)) return false;
        const long long nStoreSize = StorageTypeSize(a.nDataType);
        for (int s = 0; s < e.nSegments; ++s) {
            int nBegin;
            nDecoded += e.nValues <= 1 ? nStoreSize
                                       : rdf_decode::RangeBounds(fs.nRecordLength, e.pStart[s], e.pEnd[s], &nBegin);
        }
        const long long nFactors = static_cast<long long>(a.nSizeFactor[0]) * a.nSizeFactor[1] * a.nSizeFactor[2];
        bLayout = nDecoded == nFactors;
        nScanLength += nFactors;
    }
    return bLayout;
}

// The sizes of the pass's blocks.
struct PassSizes {
    unsigned long long nSlotBytes;  // a scan and its tail
    long long nReadRecords;
    long long nReadBytes;
    int nSlots;
    int nFlushAt;
};

PassSizes SizePass(long long nScanLength, int nRecordLength, long long nRoom, long long nRecordsKnown) {
    PassSizes z;
    z.nSlotBytes = static_cast<unsigned long long>(nScanLength) + kSlotTail;
    // A block of 4096 records, of fewer when they would pass kReadBlockBytes
    // (at least one), or of all the records when the file has fewer. A
    // record longer than the read block's bound is refused.
    z.nReadRecords = kRecordsPerRead;
    if (z.nReadRecords > kReadBlockBytes / nRecordLength) z.nReadRecords = kReadBlockBytes / nRecordLength;
    if (z.nReadRecords > nRecordsKnown) z.nReadRecords = nRecordsKnown;
    if (z.nReadRecords < 1) z.nReadRecords = nRecordsKnown > 0 ? 1 : 0;
    z.nReadBytes = static_cast<long long>(nRecordLength) * z.nReadRecords;
    // 5120 slots, or as many as kSlotBlockBytes holds (at least one): wide
    // scans flush more often instead of taking more memory. No more slots
    // than scans: a header of wide fields over a small data part gets a
    // slot block of its scans.
    long long nSlotsWanted = static_cast<long long>(kSlotBlockBytes / z.nSlotBytes);
    if (nSlotsWanted > kSlots) nSlotsWanted = kSlots;
    if (nSlotsWanted > nRoom) nSlotsWanted = nRoom;
    z.nSlots = nSlotsWanted < 1 ? 1 : static_cast<int>(nSlotsWanted);
    z.nFlushAt = z.nSlots < kFlushAt ? z.nSlots : kFlushAt;
    return z;
}

// Allocates every block of the pass and the new flight and line lists; the
// field plans and the decode steps share one block. False, with what was had
// released by the owner, when anything cannot be had or does not fit.
bool AllocatePass(PassStorage& work, const PassSizes& z, const _SDataFile& fs, int nFields) {
    const unsigned long long nSteps = DecodePlanSteps(fs);
    const std::size_t nStepsAt = (sizeof(ColumnCopy) * static_cast<std::size_t>(nFields) + alignof(_DecodeStep) - 1) /
                                 alignof(_DecodeStep) * alignof(_DecodeStep);
    if (z.nSlotBytes <= SIZE_MAX / kSlots && z.nReadBytes <= kReadBlockBytes &&
        nSteps <= (SIZE_MAX - nStepsAt) / sizeof(_DecodeStep)) {
        work.ppSlots = static_cast<unsigned char**>(ZQ_Malloc(kSlots * sizeof(unsigned char*)));
        work.pSlotBlock = static_cast<unsigned char*>(
            ZQ_Malloc(static_cast<std::size_t>(z.nSlotBytes) * static_cast<std::size_t>(z.nSlots)));
        work.pFields =
            static_cast<ColumnCopy*>(ZQ_Malloc(nStepsAt + sizeof(_DecodeStep) * static_cast<std::size_t>(nSteps)));
        work.pReadBlock = static_cast<unsigned char*>(ZQ_Malloc(static_cast<std::size_t>(z.nReadBytes)));
        work.ppFlights = static_cast<_FlightIndex**>(ZQ_Malloc(kFlightCapacity * sizeof(_FlightIndex*)));
        work.pFlight = ZQ_New<_FlightIndex>();
        work.ppLines = static_cast<_LineIndex**>(ZQ_Malloc(kLineCapacity * sizeof(_LineIndex*)));
    }
    if (!work.Complete()) return false;
    work.pSteps = reinterpret_cast<_DecodeStep*>(reinterpret_cast<unsigned char*>(work.pFields) + nStepsAt);
    for (int i = 0; i < kSlots; ++i)
        work.ppSlots[i] = i < z.nSlots ? work.pSlotBlock + static_cast<std::size_t>(i) * z.nSlotBytes : nullptr;
    return true;
}

// Hands the new lists to the object in place of the old ones: one flight,
// dated nDate, and an empty line list of kLineCapacity entries.
void InstallLists(CDataFile& d, PassStorage& work, int nDate) {
    ZQ_ReleaseRecords(d.m_ppFlightIndex, d.m_nFlights);
    _FlightIndex* pFlight = work.pFlight;
    pFlight->nFlightNo = 1;
    pFlight->nDate = nDate;
    pFlight->nStartFid = 0;
    pFlight->nEndFid = 0;
    work.ppFlights[0] = pFlight;
    work.ppFlights[1] = nullptr;
    d.m_ppFlightIndex = work.ppFlights;
    d.m_nFlightCapacity = kFlightCapacity;
    d.m_nFlights = 1;
    d.m_pCurFlight = pFlight;
    work.ppFlights = nullptr;
    work.pFlight = nullptr;

    ZQ_ReleaseRecords(d.m_ppLineIndex, d.m_nLines);
    for (int i = 0; i < kLineCapacity; ++i) work.ppLines[i] = nullptr;
    d.m_ppLineIndex = work.ppLines;
    d.m_nLineCapacity = kLineCapacity;
    d.m_nLines = 0;
    work.ppLines = nullptr;
}

}  // namespace

namespace {

// Reads n bytes at a file offset, completing short reads. False when the
// seek fails or the file ends first.
bool ReadAt(void* hFile, long long nOffset, unsigned char* pBytes, int n, bool& bSeekFailed) {
    bSeekFailed = !ZQ_Seek(hFile, nOffset, 0);
    if (bSeekFailed) return false;
    for (int nHave = 0; nHave < n;) {
        const int nRead = ZQ_Read(hFile, pBytes + nHave, n - nHave);
        if (nRead <= 0 || nRead > n - nHave) return false;
        nHave += nRead;
    }
    return true;
}

}  // namespace

bool CRDF::RecordsAsPromised(long long nRead, long long nPromised, char* szDetail, std::size_t nDetail) {
    const _SDataFile& fs = m_FileStruct;
    long long nFileLength = 0;
    long long nNow = nPromised;
    if (ZQ_GetFileLength(m_hFile, &nFileLength) && fs.nRecordLength > 0)
        nNow = nFileLength > fs.nHeadLength ? (nFileLength - fs.nHeadLength) / fs.nRecordLength : 0;
    if (nRead == nPromised && nNow == nPromised) return true;
    if (nRead < nPromised)
        std::snprintf(szDetail, nDetail, "%lld of the %lld records the file's size promised were read", nRead,
                      nPromised);
    else
        std::snprintf(szDetail, nDetail, "the file changed during the open: %lld records, now %lld", nPromised, nNow);
    return false;
}

bool CRDF::MeasureFiducialSpan() {
    const _SDataFile& fs = m_FileStruct;
    m_nFiducialSpan = -1;
    m_nMeasuredRecords = -1;
    long long nFileLength = 0;
    if (fs.nRecordLength <= 0 || !ZQ_GetFileLength(m_hFile, &nFileLength)) return true;
    const long long nRecords = nFileLength > fs.nHeadLength ? (nFileLength - fs.nHeadLength) / fs.nRecordLength : 0;
    const _ScanFormat* pFid = fs.pLineHeadTab && fs.nLineHeadFields > rdf_format::LINE_HEAD_FIDUCIAL
                                  ? &fs.pLineHeadTab[rdf_format::LINE_HEAD_FIDUCIAL]
                                  : nullptr;
    if (nRecords == 0 || !pFid || pFid->szName[0] == '\0' || !pFid->pStart || !pFid->pEnd) {
        // Without a FIDUCIAL row the records are numbered one by one.
        m_nFiducialSpan = nRecords;
        m_nMeasuredRecords = nRecords;
        m_nLastFid = static_cast<int>(nRecords < INT_MAX ? nRecords : INT_MAX);
        return true;
    }
    // Only the fiducial's bytes of the two records are read.
    const int nLength = TakenRangeLength(fs.nRecordLength, pFid->pStart[0], pFid->pEnd[0]);
    const long long nBegin = pFid->pStart[0] > 0 ? pFid->pStart[0] : 0;
    unsigned char small[64];
    unsigned char* pBytes = nLength <= static_cast<int>(sizeof small)
                                ? small
                                : static_cast<unsigned char*>(ZQ_Malloc(static_cast<std::size_t>(nLength)));
    if (!pBytes) return Refuse(ZQERR_NO_MEMORY, false);
    const long long nFirstAt = fs.nHeadLength + nBegin;
    const long long nLastAt = nFirstAt + (nRecords - 1) * fs.nRecordLength;
    bool bSeekFailed = false;
    bool bRead = ReadAt(m_hFile, nFirstAt, pBytes, nLength, bSeekFailed);
    const long long nFirst = bRead ? LineHeadValue(*pFid, pBytes, nLength) : 0;
    bRead = bRead && ReadAt(m_hFile, nLastAt, pBytes, nLength, bSeekFailed);
    const long long nLast = bRead ? LineHeadValue(*pFid, pBytes, nLength) : 0;
    if (pBytes != small) ZQ_Free(pBytes);
    // Without both fiducials the scans cannot be sized: refused like a data
    // part that cannot be reached.
    if (bSeekFailed || !bRead) return Refuse(ZQERR_SEEK_DATA, false);
    m_nFiducialSpan = nLast >= nFirst ? nLast - nFirst + 1 : 0;
    m_nMeasuredRecords = nRecords;
    m_nLastFid = static_cast<int>(nLast);
    return SpanWithinBound(*pFid, nRecords, nFirst, nLength);
}

bool CRDF::SpanWithinBound(const _ScanFormat& Fid, long long nRecords, long long nFirstFid, int nLength) {
    const _SDataFile& fs = m_FileStruct;
    const long long nAllowed = GDB_SpanAllowance(nRecords, fs.nRecordLength, GDB_ScanBytesOf(*this));
    if (m_nFiducialSpan <= nAllowed) return true;
    // The record where the span leaves the bound: record 0 lies within it,
    // the last beyond; halving between them reads a few fiducials only, and
    // ends at a record within the bound followed by one beyond it.
    unsigned char small[64];
    ZQ_Owned<unsigned char> owned(nLength <= static_cast<int>(sizeof small)
                                      ? nullptr
                                      : static_cast<unsigned char*>(ZQ_Malloc(static_cast<std::size_t>(nLength))));
    unsigned char* pBytes = owned ? owned.get() : small;
    if (nLength > static_cast<int>(sizeof small) && !owned) return Refuse(ZQERR_NO_MEMORY, false);
    const long long nFirstAt = fs.nHeadLength + (Fid.pStart[0] > 0 ? Fid.pStart[0] : 0);
    long long nWithin = 0, nBeyond = nRecords - 1;
    long long nBeyondFid = m_nLastFid;
    while (nBeyond - nWithin > 1) {
        const long long nMid = nWithin + (nBeyond - nWithin) / 2;
        bool bSeekFailed = false;
        if (!ReadAt(m_hFile, nFirstAt + nMid * fs.nRecordLength, pBytes, nLength, bSeekFailed))
            return Refuse(ZQERR_SEEK_DATA, false);
        const long long nFid = LineHeadValue(Fid, pBytes, nLength);
        if (nFid - nFirstFid + 1 > nAllowed) {
            nBeyond = nMid;
            nBeyondFid = nFid;
        } else {
            nWithin = nMid;
        }
    }
    char szDetail[160];
    std::snprintf(szDetail, sizeof szDetail,
                  "record %lld: fiducial %lld spans %lld scans from the first record's %lld; %lld records allow %lld",
                  nBeyond + 1, nBeyondFid, nBeyondFid - nFirstFid + 1, nFirstFid, nRecords, nAllowed);
    ReportErrorDetail(ZQERR_FIDUCIAL_SPAN, szDetail);
    return false;
}

bool CRDF::GetLineInfo() {
    const _SDataFile& fs = m_FileStruct;
    const int nRecordLength = fs.nRecordLength;
    const int nFields = m_nFields;

    // The header analysis refuses a record length of 0 or less.
    if (nRecordLength <= 0) return Refuse(ZQERR_BAD_HEADER, false);

    long long nScanLength = 0;
    if (!CheckedScanLength(*this, nScanLength)) return Refuse(ZQERR_BAD_INDEX_ROW, false);

    // Working storage, and the new flight and line lists, all before
    // anything changes: what cannot be allocated, or whose size does not fit
    // the address space or a read, is refused with nothing else changed.
    // Records the columns were sized for: the whole records measured with
    // the span, or one per scan.
    const long long nRoom = m_nScans > 0 ? m_nScans : 0;
    const long long nRecordsKnown = m_nMeasuredRecords >= 0 ? m_nMeasuredRecords : nRoom;
    const PassSizes sizes = SizePass(nScanLength, nRecordLength, nRoom, nRecordsKnown);
    const unsigned long long nSlotBytes = sizes.nSlotBytes;
    const long long nReadBytes = sizes.nReadBytes;
    const int nSlots = sizes.nSlots;
    const int nFlushAt = sizes.nFlushAt;
    PassStorage work;
    if (!AllocatePass(work, sizes, fs, nFields)) return Refuse(ZQERR_NO_MEMORY, false);

    std::size_t nSlotOffset = 0;
    for (int k = 0; k < nFields; ++k) {
        const short* f = m_pFieldAttr[k].nSizeFactor;
        ColumnCopy& p = work.pFields[k];
        p.nBytes = static_cast<std::size_t>(static_cast<long long>(f[0]) * f[1] * f[2]);
        p.nSlotOffset = nSlotOffset;
        p.nColumnOffset = 0;
        p.pDst = nullptr;
        nSlotOffset += p.nBytes;
    }
    // Enough records for more than one thread: the pass in shares
    // (organise_shares.h) gives what the reading below gives, on every core.
    const int nShares =
        m_nMeasuredRecords > 0
            ? rdf_shares::SharesFor(m_nMeasuredRecords, m_nOpenThreads > 0 ? m_nOpenThreads : GDB_OpenThreads())
            : 0;
    _DecodePlan plan;
    BuildDecodePlan(fs, m_pFieldAttr, m_pScanFormatExtra, work.pSteps, &plan, nShares >= 2);

    // Progress: a position every 1 % of the scans.
    const int nStep = (m_nScans > 0 ? m_nScans : 0) / 100 + 1;
    IInitProgressBar(m_hOwner, m_hFile, 0, 100, kProgressText);
    int nPosition = 0;
    long long nNextMark = 0;  // no scan placed from now on below it is a multiple of the step
    auto refuse = [this, &work](int nCode, const char* pszDetail = nullptr) {
        if (pszDetail)
            ReportErrorDetail(nCode, pszDetail);
        else
            ReportError(nCode);
        work.Release();
        IEndProgressBar(m_hOwner, m_hFile);
        return false;
    };

    InstallLists(*this, work, FlyingDate(m_szDate));

    // Start of the data.
    m_pCurLine = nullptr;
    m_bLineAllocFailed = false;
    m_nFilePos = static_cast<long long>(fs.nHeadLength);
    if (!ZQ_Seek(m_hFile, static_cast<long long>(fs.nHeadLength), 0)) return refuse(ZQERR_SEEK_DATA);

    // Reading. Scan i stands for fiducial first + i: fiducials must rise
    // from record to record (compared in 64 bits, so INT_MAX followed by
    // INT_MIN is a step back); a repeat or a step back is refused, naming
    // the record. A forward jump leaves scans of skipped fiducials: the
    // pending slots are flushed, the skipped scans are written straight into
    // the columns as no value, and the framework's flags mark them as gaps.
    // The columns have room for m_nScans scans. A record beyond them that
    // is not past the records measured (its fiducial lies past the last
    // record's) means that a step back is still to come: the fiducials
    // after it are read without placing until it is found. Records past
    // those measured (a file that grew since) end the reading like the end
    // of the data.
    GDB_ClearGapScans(*this);
    long long nRecordNo = 0;     // records decoded so far, the 1-based number of the last
    long long nScansPlaced = 0;  // scans in the columns or the slots, gaps included
    long long nPrevFid = 0;
    long long nOverrunRecord = 0;  // the first record beyond the columns, 0 while none
    int nOverrunFid = 0;
    int nPending = 0;
    char szDetail[96];
    auto flush = [&]() {
        if (nPending == 0) return true;
        for (int k = 0; k < nFields; ++k) {
            char* pColumn = m_pColumns->GetColumnPointer(k);
            if (!pColumn) return false;
            work.pFields[k].pDst = pColumn + work.pFields[k].nColumnOffset;
        }
        CopySlotsToColumns(work.pSlotBlock, static_cast<std::size_t>(nSlotBytes), work.pFields, nFields, nPending);
        for (int k = 0; k < nFields; ++k)
            work.pFields[k].nColumnOffset += static_cast<std::size_t>(nPending) * work.pFields[k].nBytes;
        nPending = 0;  // the base becomes the last fiducial + 1
        return true;
    };
    // nGap scans of no value at the columns' write positions (the slots
    // flushed before).
    auto fillGap = [&](long long nGap) {
        for (int k = 0; k < nFields; ++k) {
            ColumnCopy& f = work.pFields[k];
            char* pColumn = m_pColumns->GetColumnPointer(k);
            if (!pColumn) return false;
            FillNoData(pColumn + f.nColumnOffset, f.nBytes, m_pFieldAttr[k].nDataType, nGap);
            f.nColumnOffset += static_cast<std::size_t>(nGap) * f.nBytes;
        }
        const bool bMarked = GDB_MarkGapScans(*this, static_cast<int>(nScansPlaced), static_cast<int>(nGap));
        nScansPlaced += nGap;
        return bMarked;
    };
    // A record that opens a line completes the line before it: its raw
    // copies are taken now, while it is still in the cache, and the order of
    // the line numbers is followed for the renumbering.
    int nLinesSeen = 0;
    bool bRising = true, bFalling = true;
    auto lineOpened = [&]() {
        const _LineIndex* pNew = m_ppLineIndex[m_nLines - 1];
        if (pNew->nLineNo == 0) bRising = bFalling = false;
        if (m_nLines > 1) {
            _LineIndex* pDone = m_ppLineIndex[m_nLines - 2];
            CopyRawBounds(*pDone);
            bRising = bRising && pNew->nLineNo > pDone->nLineNo;
            bFalling = bFalling && pNew->nLineNo < pDone->nLineNo;
        }
        nLinesSeen = m_nLines;
    };
    auto stepBack = [&](int nFid) {
        std::snprintf(szDetail, sizeof szDetail, "record %lld: fiducial %d after %lld", nRecordNo, nFid, nPrevFid);
        return refuse(ZQERR_BAD_FIDUCIAL, szDetail);
    };
    // Bytes of a record that a short read cut off: they stay at the start of
    // the block and the next read completes the record, so a read that ends
    // inside a record never shifts the records behind it. At the end of the
    // data they are a partial record and are not used.
    int nCarry = 0;
    const std::size_t nRecordBytes = static_cast<std::size_t>(nRecordLength);
    if (nShares >= 2) {
        rdf_shares::ShareJob job{&plan, m_nMeasuredRecords, nRoom,    nReadBytes,     nShares,
                                 nStep, &nPosition,         szDetail, sizeof szDetail};
        const rdf_shares::ShareResult r = rdf_shares::OrganiseInShares(*this, job);
        if (r.nCode == ZQERR_BAD_FIDUCIAL) return refuse(r.nCode, szDetail);
        if (r.nCode != 0) return refuse(r.nCode);
        nScansPlaced = r.nScansPlaced;
        nRecordNo = r.nRecordsRead;
        nOverrunRecord = r.nOverrunRecord;
        nOverrunFid = r.nOverrunFid;
        for (int k = 0; k < nFields; ++k)
            work.pFields[k].nColumnOffset = static_cast<std::size_t>(nScansPlaced) * work.pFields[k].nBytes;
        bRising = r.bRising;
        bFalling = r.bFalling;
    }
    // One pass on this thread, left by its breaks.
    for (; nShares < 2;) {
        const int nWant = static_cast<int>(nReadBytes) - nCarry;
        int nRead = nWant > 0 ? ZQ_Read(m_hFile, work.pReadBlock + nCarry, nWant) : 0;
        if (nRead < 0) nRead = 0;
        if (nRead > nWant) nRead = nWant;
        bool bEnd = nRead == 0;
        const int nHave = bEnd ? 0 : nCarry + nRead;
        const int nRecords = nHave / nRecordLength;
        nCarry = nHave - nRecords * nRecordLength;
        // Records go in runs straight into the slots: the heads one by one
        // (lines, fiducial check, progress), then the fields of the run.
        int nRunFirst = 0;  // first record of the block whose fields are not decoded
        int nRun = 0;       // records from there whose heads are
        auto endRun = [&]() {
            if (nRun == 0) return;
            DecodeFields(plan, work.pReadBlock + static_cast<std::size_t>(nRunFirst) * nRecordBytes,
                         static_cast<std::size_t>(nRecordLength), work.ppSlots[nPending],
                         static_cast<std::size_t>(nSlotBytes), nRun);
            nPending += nRun;
            nRunFirst += nRun;
            nRun = 0;
        };
        for (int r = 0; r < nRecords; ++r) {
            if (nRecordNo == nRecordsKnown) {
                bEnd = true;
                break;
            }
            const unsigned char* pRecord = work.pReadBlock + static_cast<std::size_t>(r) * nRecordBytes;
            if (nOverrunRecord > 0) {
                const int nFid = DecodeFiducial(plan, pRecord, static_cast<int>(nPrevFid));
                ++nRecordNo;
                if (nFid <= nPrevFid) return stepBack(nFid);
                nPrevFid = nFid;
                continue;
            }
            if (nRun == kDecodeGroup) endRun();
            if (nPending + nRun == nSlots) {
                endRun();
                if (!flush()) return refuse(ZQERR_NO_MEMORY);
            }
            const int nFid = DecodeHead(*this, m_bLineAllocFailed, plan, pRecord, m_nCurScan);
            if (m_bLineAllocFailed) return refuse(ZQERR_NO_MEMORY);
            if (m_nLines != nLinesSeen) lineOpened();
            ++nRecordNo;
            if (nRecordNo > 1 && nFid <= nPrevFid) return stepBack(nFid);
            nPrevFid = nFid;
            const long long nScan = static_cast<long long>(nFid) - m_pCurFlight->nStartFid;
            if (nScan >= nRoom) {
                nOverrunRecord = nRecordNo;
                nOverrunFid = nFid;
                endRun();
                continue;
            }
            if (nScan > nScansPlaced) {
                endRun();
                if (!flush() || !fillGap(nScan - nScansPlaced)) return refuse(ZQERR_NO_MEMORY);
            }
            ++nRun;
            ++nScansPlaced;
            // The scans placed rise: one division a multiple of the step.
            if (m_nCurScan >= nNextMark) {
                if (m_nCurScan % nStep == 0) ISetProgressBar(m_hOwner, m_hFile, ++nPosition, 0);
                nNextMark = (static_cast<long long>(m_nCurScan) / nStep + 1) * nStep;
            }
        }
        endRun();
        if ((nPending >= nFlushAt || bEnd) && !flush()) return refuse(ZQERR_NO_MEMORY);
        if (bEnd) break;
        if (nCarry > 0)
            std::memmove(work.pReadBlock, work.pReadBlock + static_cast<std::size_t>(nRecords) * nRecordBytes,
                         static_cast<std::size_t>(nCarry));
    }
    if (nOverrunRecord > 0) {
        std::snprintf(szDetail, sizeof szDetail, "record %lld: fiducial %d beyond the last record's fiducial %d",
                      nOverrunRecord, nOverrunFid,
                      m_nMeasuredRecords >= 0 ? m_nLastFid : m_pCurFlight->nStartFid + m_nScans - 1);
        return refuse(ZQERR_BAD_FIDUCIAL, szDetail);
    }
    // The data part holds the records its size promised, no fewer (a failed
    // read, a file cut during the open) and no more (a file grown during
    // the open): a pass over other records than the ones measured would
    // serve gaps that are not in the file.
    if (!RecordsAsPromised(nRecordNo, nRecordsKnown, szDetail, sizeof szDetail))
        return refuse(ZQERR_SEEK_DATA, szDetail);
    // Scans that no record reached hold no value either.
    if (nScansPlaced < nRoom && !fillGap(nRoom - nScansPlaced)) return refuse(ZQERR_NO_MEMORY);

    // The working storage goes before the lines are finished.
    work.Release();
    ISetProgressBar(m_hOwner, m_hFile, nPosition + 1, 0);

    // Lines: raw copies (the last line's; the others were taken when the
    // line after them opened), then line numbers 0 and repeats renumbered.
    // Numbers that only rise or only fall, none of them 0, are all distinct:
    // the rule changes none of them.
    if (m_nLines > 0) CopyRawBounds(*m_ppLineIndex[m_nLines - 1]);
    if (!bRising && !bFalling) {
        // Tools show the kept numbers beside the new ones; the renumbering
        // reads them instead of the records.
        RenumberLines(m_ppLineIndex, m_nLines, GDB_KeepRecordedLineNumbers(*this));
    }

    // A line whose first fiducial is 0 starts at fiducial 1, as hosts count.
    if (m_nLines > 0 && m_ppLineIndex[0]->nStartFid == 0) m_ppLineIndex[0]->nStartFid = 1;

    m_nLineCount = m_nLines;
    GDB_NoteLinesActive(*this);
    IEndProgressBar(m_hOwner, m_hFile);
    return true;
}
