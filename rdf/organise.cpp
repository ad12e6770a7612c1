// Profile organisation, the second format hook: reads every whole record of
// the data part, 4096 records a read, decodes each straight into its slot of
// a slot buffer of 5120 slots (slot i holds the scan of fiducial base + i)
// and files the scans field by field into the column store whenever 4096 or
// more are pending and at the end of the data. Records are
// decoded by a plan made once for the pass (rdf/decodeplan.h), with the
// results of WScanToDataBuffer. Builds the
// flight list (one flight dated from the header) and finishes the line index
// that the decoder built, under a progress display.
#include <climits>
#include <cstdint>
#include <cstring>

#include "host/quelm.h"
#include "host/zqbase.h"
#include "rdf/decodeplan.h"
#include "rdf/rdf.h"

namespace {

constexpr int kSlots = 5120;
constexpr int kRecordsPerRead = 4096;
constexpr int kFlushAt = 4096;
constexpr int kSlotTail = 4;     // bytes behind the scan of each slot, never touched
constexpr int kLineCapacity = 64;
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

struct FieldPlan {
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
    FieldPlan* pFields = nullptr;  // followed in the same block by the decode steps
    unsigned char* pReadBlock = nullptr;
    _FlightIndex** ppFlights = nullptr;
    _FlightIndex* pFlight = nullptr;
    _LineIndex** ppLines = nullptr;

    bool Complete() const {
        return ppSlots && pSlotBlock && pFields && pReadBlock && ppFlights && pFlight && ppLines;
    }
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
        ppFlights = nullptr;
        pFlight = nullptr;
        ppLines = nullptr;
    }
    PassStorage() = default;
    PassStorage(const PassStorage&) = delete;
    PassStorage& operator=(const PassStorage&) = delete;
    ~PassStorage() { Release(); }
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The flying date yyyymmdd of a survey date text. Taken only when the text
// has the shape four digits, a separator, two digits, a separator, two
// digits, then its end or a non-digit (the separators: any characters other
// than digits); any other text gives 0. Reads at most 11 characters.
int FlyingDate(const char* d) {
    // Checked in text order, so that no character behind the string end is read.
    static const char kShape[] = "dddd-dd-dd";  // d a digit, - a separator
    for (int i = 0; kShape[i]; ++i) {
        const bool bDigit = IsDigit(d[i]);
        if (kShape[i] == 'd' ? !bDigit : (bDigit || d[i] == '\0')) return 0;
    }
    if (IsDigit(d[10])) return 0;
    auto two = [d](int i) { return (d[i] - '0') * 10 + (d[i + 1] - '0'); };
    return (two(0) * 100 + two(2)) * 10000 + two(5) * 100 + two(8);
}

inline long long NextLineNo(long long n) {
    return static_cast<long long>(static_cast<unsigned long long>(n) + 1u);
}

// Open-addressed map from a line number to a group of lines, for the
// renumbering below. Capacity is a power of two at least four times the
// number of inserts it will see, so probing always meets an empty slot.
class LineNoMap {
public:
    LineNoMap(long long* pKeys, int* pValues, std::size_t nCapacity)
        : m_pKeys(pKeys), m_pValues(pValues), m_nMask(nCapacity - 1) {
        for (std::size_t i = 0; i < nCapacity; ++i) m_pValues[i] = kEmpty;
    }
    int Find(long long nKey) const {
        for (std::size_t h = Hash(nKey);; h = (h + 1) & m_nMask) {
            if (m_pValues[h] == kEmpty) return -1;
            if (m_pValues[h] != kErased && m_pKeys[h] == nKey) return m_pValues[h];
        }
    }
    void Insert(long long nKey, int nValue) {  // nKey must be absent
        std::size_t h = Hash(nKey);
        while (m_pValues[h] >= 0) h = (h + 1) & m_nMask;
        m_pKeys[h] = nKey;
        m_pValues[h] = nValue;
    }
    void Erase(long long nKey) {
        for (std::size_t h = Hash(nKey);; h = (h + 1) & m_nMask) {
            if (m_pValues[h] == kEmpty) return;
            if (m_pValues[h] != kErased && m_pKeys[h] == nKey) {
                m_pValues[h] = kErased;
                return;
            }
        }
    }

private:
    static constexpr int kEmpty = -1;
    static constexpr int kErased = -2;
    std::size_t Hash(long long nKey) const {
        unsigned long long x = static_cast<unsigned long long>(nKey) + 0x9e3779b97f4a7c15ULL;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<std::size_t>(x ^ (x >> 31)) & m_nMask;
    }
    long long* m_pKeys;
    int* m_pValues;
    std::size_t m_nMask;
};

// Renumbers repeated line numbers, with the result of this direct rule:
//   for i in list order: if line i's number is 0 it becomes 1; then every
//   later line j whose number equals line i's grows by 1.
// A raised number meets the lines behind it only when its own turn comes.
//
// The rule compares every pair of lines; a file of a million one-record lines
// would take hours. Lines of equal current number move together, so they are
// kept as groups (union-find) in a map from number to group: line i's turn
// moves the group of its (possibly raised) number up by one, joining the
// group already there. The direct rule serves when there is no memory for the
// groups.
void RenumberLines(_LineIndex** ppLines, int nLines) {
    if (nLines <= 0) return;
    const std::size_t n = static_cast<std::size_t>(nLines);
    std::size_t nCapacity = 16;
    while (nCapacity < 4 * n) nCapacity *= 2;
    // Per line: its first group; per group: parent, count, number; the map.
    const std::size_t nInts = 3 * n + nCapacity;
    const std::size_t nLongs = n + nCapacity;
    void* pBlock = nullptr;
    if (nCapacity / 4 >= n && nLongs <= SIZE_MAX / 16 && nInts <= SIZE_MAX / 16)
        pBlock = ZQ_Malloc(nLongs * sizeof(long long) + nInts * sizeof(int));
    if (!pBlock) {
        for (int i = 0; i < nLines; ++i) {
            if (ppLines[i]->nLineNo == 0) ppLines[i]->nLineNo = 1;
            const long long nNo = ppLines[i]->nLineNo;
            for (int j = i + 1; j < nLines; ++j)
                if (ppLines[j]->nLineNo == nNo) ppLines[j]->nLineNo = NextLineNo(ppLines[j]->nLineNo);
        }
        return;
    }
    long long* pGroupNo = static_cast<long long*>(pBlock);
    long long* pKeys = pGroupNo + n;
    int* pLineGroup = reinterpret_cast<int*>(pKeys + nCapacity);
    int* pParent = pLineGroup + n;
    int* pCount = pParent + n;
    int* pMapValues = pCount + n;
    LineNoMap map(pKeys, pMapValues, nCapacity);

    int nGroups = 0;
    for (int i = 0; i < nLines; ++i) {
        const long long nNo = ppLines[i]->nLineNo;
        int g = map.Find(nNo);
        if (g < 0) {
            g = nGroups++;
            pParent[g] = g;
            pCount[g] = 0;
            pGroupNo[g] = nNo;
            map.Insert(nNo, g);
        }
        ++pCount[g];
        pLineGroup[i] = g;
    }
    auto root = [pParent](int g) {
        while (pParent[g] != g) {
            pParent[g] = pParent[pParent[g]];
            g = pParent[g];
        }
        return g;
    };
    // Invariant: every group with lines still to come stands in the map under
    // its current number, and no two such groups share a number.
    for (int i = 0; i < nLines; ++i) {
        const int g = root(pLineGroup[i]);
        long long nNo = pGroupNo[g];
        if (--pCount[g] == 0) map.Erase(nNo);
        if (nNo == 0) nNo = 1;
        ppLines[i]->nLineNo = nNo;
        const int nMoved = map.Find(nNo);
        if (nMoved < 0) continue;
        map.Erase(nNo);
        const long long nUp = NextLineNo(nNo);
        const int nThere = map.Find(nUp);
        if (nThere >= 0) {
            pParent[nMoved] = nThere;
            pCount[nThere] += pCount[nMoved];
        } else {
            pGroupNo[nMoved] = nUp;
            map.Insert(nUp, nMoved);
        }
    }
    ZQ_Free(pBlock);
}

// Copies the pending slots into the columns, field by field.
void CopySlotsToColumns(const unsigned char* pSlotBlock, std::size_t nSlotBytes, FieldPlan* pFields, int nFields,
                        int nPending) {
    for (int t = 0; t < nPending; t += kFlushTile) {
        const int nCount = nPending - t < kFlushTile ? nPending - t : kFlushTile;
        const unsigned char* pTile = pSlotBlock + static_cast<std::size_t>(t) * nSlotBytes;
        for (int k = 0; k < nFields; ++k) {
            FieldPlan& f = pFields[k];
            CopyStrided(pTile + f.nSlotOffset, nSlotBytes, reinterpret_cast<unsigned char*>(f.pDst), f.nBytes, nCount,
                        f.nBytes);
            f.pDst += static_cast<std::size_t>(nCount) * f.nBytes;
        }
    }
}

}  // namespace

bool CRDF::GetLineInfo() {
    const _SDataFile& fs = m_FileStruct;
    const int nRecordLength = fs.nRecordLength;
    const int nFields = m_nFields;

    // The header analysis refuses a record length of 0 or less.
    if (nRecordLength <= 0) {
        ReportError(ZQERR_BAD_HEADER);
        return false;
    }

    // The framework gives one field attribute per scan format entry whose size
    // factors multiply to the bytes the decoder writes for the field, and
    // columns with room for m_nScans scans. The pass sizes slots and columns
    // from the attributes and lets the decoder write by the table, so a layout
    // in which the two disagree is refused before anything is touched.
    bool bLayout = nFields == fs.nScanFields && nFields >= 0 &&
                   (nFields == 0 || (m_pFieldAttr && fs.pScanFormatTab && m_pColumns));
    long long nScanLength = 0;
    for (int k = 0; bLayout && k < nFields; ++k) {
        const _ScanFormat& e = fs.pScanFormatTab[k];
        const _FieldAttribute& a = m_pFieldAttr[k];
        long long nDecoded = 0;
        if (e.nSegments > 0 && (!e.pStart || !e.pEnd)) {
            bLayout = false;
            break;
        }
        const long long nStoreSize = StorageTypeSize(a.nDataType);
        for (int s = 0; s < e.nSegments; ++s)
            nDecoded += e.nValues <= 1 ? nStoreSize : TakenRangeLength(nRecordLength, e.pStart[s], e.pEnd[s]);
        const long long nFactors = static_cast<long long>(a.nSizeFactor[0]) * a.nSizeFactor[1] * a.nSizeFactor[2];
        bLayout = nDecoded == nFactors;
        nScanLength += nFactors;
    }
    if (!bLayout) {
        ReportError(ZQERR_BAD_INDEX_ROW);
        return false;
    }

    // 1. Working storage, and the new flight and line lists, all before
    // anything changes: what cannot be allocated, or whose size does not fit
    // the address space or a read, is refused with nothing else changed.
    const unsigned long long nSlotBytes = static_cast<unsigned long long>(nScanLength) + kSlotTail;
    // A block of 4096 records, or of all the records when the file has fewer:
    // a file of few long records then needs no block of 4096 of them.
    const int nReadRecords = m_nScans < kRecordsPerRead ? (m_nScans > 0 ? m_nScans : 0) : kRecordsPerRead;
    const long long nReadBytes = static_cast<long long>(nRecordLength) * nReadRecords;
    // No more scans are placed than the file has (m_nScans), so the slots
    // behind them are never used: a header of wide fields over a small data
    // part gets a slot block of its scans, not of 5120.
    const int nSlots = m_nScans <= 0 ? 1 : (m_nScans < kSlots ? m_nScans : kSlots);
    // The field plans and the decode steps share one block.
    const unsigned long long nSteps = DecodePlanSteps(fs);
    const std::size_t nStepsAt = (sizeof(FieldPlan) * static_cast<std::size_t>(nFields) + alignof(_DecodeStep) - 1) /
                                 alignof(_DecodeStep) * alignof(_DecodeStep);
    PassStorage work;
    if (nSlotBytes <= SIZE_MAX / kSlots && nReadBytes <= INT_MAX &&
        nSteps <= (SIZE_MAX - nStepsAt) / sizeof(_DecodeStep)) {
        work.ppSlots = static_cast<unsigned char**>(ZQ_Malloc(kSlots * sizeof(unsigned char*)));
        work.pSlotBlock = static_cast<unsigned char*>(ZQ_Malloc(static_cast<std::size_t>(nSlotBytes) * static_cast<std::size_t>(nSlots)));
        work.pFields = static_cast<FieldPlan*>(ZQ_Malloc(nStepsAt + sizeof(_DecodeStep) * static_cast<std::size_t>(nSteps)));
        work.pReadBlock = static_cast<unsigned char*>(ZQ_Malloc(static_cast<std::size_t>(nReadBytes)));
        work.ppFlights = static_cast<_FlightIndex**>(ZQ_Malloc(kFlightCapacity * sizeof(_FlightIndex*)));
        work.pFlight = ZQ_New<_FlightIndex>();
        work.ppLines = static_cast<_LineIndex**>(ZQ_Malloc(kLineCapacity * sizeof(_LineIndex*)));
    }
    if (!work.Complete()) {
        ReportError(ZQERR_NO_MEMORY);
        return false;
    }
    for (int i = 0; i < kSlots; ++i)
        work.ppSlots[i] = i < nSlots ? work.pSlotBlock + static_cast<std::size_t>(i) * nSlotBytes : nullptr;
    std::size_t nSlotOffset = 0;
    for (int k = 0; k < nFields; ++k) {
        const short* f = m_pFieldAttr[k].nSizeFactor;
        FieldPlan& p = work.pFields[k];
        p.nBytes = static_cast<std::size_t>(static_cast<long long>(f[0]) * f[1] * f[2]);
        p.nSlotOffset = nSlotOffset;
        p.nColumnOffset = 0;
        p.pDst = nullptr;
        nSlotOffset += p.nBytes;
    }
    _DecodePlan plan;
    BuildDecodePlan(fs, m_pFieldAttr,
                    reinterpret_cast<_DecodeStep*>(reinterpret_cast<unsigned char*>(work.pFields) + nStepsAt), &plan);

    // 2. Progress.
    const int nStep = (m_nScans > 0 ? m_nScans : 0) / 100 + 1;
    IInitProgressBar(m_hOwner, m_hFile, 0, 100, kProgressText);
    int nPosition = 0;
    auto refuse = [this, &work](int nCode) {
        ReportError(nCode);
        work.Release();
        IEndProgressBar(m_hOwner, m_hFile);
        return false;
    };

    // 3. Flight list: one flight, dated from the header.
    if (m_ppFlightIndex) {
        for (int i = 0; i < m_nFlights; ++i) delete m_ppFlightIndex[i];
        ZQ_Free(m_ppFlightIndex);
    }
    _FlightIndex* pFlight = work.pFlight;
    pFlight->nFlightNo = 1;
    pFlight->nDate = FlyingDate(m_szDate);
    pFlight->nStartFid = 0;
    pFlight->nEndFid = 0;
    work.ppFlights[0] = pFlight;
    work.ppFlights[1] = nullptr;
    m_ppFlightIndex = work.ppFlights;
    m_nFlightCapacity = kFlightCapacity;
    m_nFlights = 1;
    m_pCurFlight = pFlight;
    work.ppFlights = nullptr;
    work.pFlight = nullptr;

    // 4. Line list: empty, 64 entries.
    if (m_ppLineIndex) {
        for (int i = 0; i < m_nLines; ++i) delete m_ppLineIndex[i];
        ZQ_Free(m_ppLineIndex);
    }
    for (int i = 0; i < kLineCapacity; ++i) work.ppLines[i] = nullptr;
    m_ppLineIndex = work.ppLines;
    m_nLineCapacity = kLineCapacity;
    m_nLines = 0;
    work.ppLines = nullptr;

    // 5. Start of the data.
    m_pCurLine = nullptr;
    m_bLineAllocFailed = false;
    m_nFilePos = static_cast<long long>(fs.nHeadLength);
    if (!ZQ_Seek(m_hFile, static_cast<long long>(fs.nHeadLength), 0)) return refuse(ZQERR_SEEK_DATA);

    // 6. Reading. Fiducials must rise by exactly one from record to record
    // (compared in 64 bits, so INT_MAX followed by INT_MIN is a step back):
    // a gap, a repeat or a step back is refused before the record is placed.
    // Then the slot of a record, fiducial - base, is always the pending count,
    // and the scans placed are the whole records read. The columns have room
    // for m_nScans scans; records beyond that (a file that grew since it was
    // measured) end the reading like the end of the data.
    const long long nRoom = m_nScans > 0 ? m_nScans : 0;
    long long nPlaced = 0;
    long long nPrevFid = 0;
    int nPending = 0;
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
    // Bytes of a record that a short read cut off: they stay at the start of
    // the block and the next read completes the record, so a read that ends
    // inside a record never shifts the records behind it. At the end of the
    // data they are a partial record and are not used.
    int nCarry = 0;
    for (;;) {
        const int nWant = static_cast<int>(nReadBytes) - nCarry;
        int nRead = ZQ_Read(m_hFile, work.pReadBlock + nCarry, nWant);
        if (nRead < 0) nRead = 0;
        if (nRead > nWant) nRead = nWant;
        bool bEnd = nRead == 0;
        const int nHave = bEnd ? 0 : nCarry + nRead;
        const int nRecords = nHave / nRecordLength;
        nCarry = nHave - nRecords * nRecordLength;
        // Records go in groups straight into the slots: the heads of a group
        // one by one (lines, fiducial check, progress), then its fields.
        for (int r = 0; r < nRecords;) {
            if (nPlaced == nRoom) {
                bEnd = true;
                break;
            }
            // Only short reads leave fewer than 4096 pending after a block:
            // a full slot buffer is flushed before the next scans go in.
            if (nPending == kSlots && !flush()) return refuse(ZQERR_NO_MEMORY);
            long long nGroup = nRecords - r;
            if (nGroup > kDecodeGroup) nGroup = kDecodeGroup;
            if (nGroup > kSlots - nPending) nGroup = kSlots - nPending;
            if (nGroup > nRoom - nPlaced) nGroup = nRoom - nPlaced;
            const unsigned char* pGroup = work.pReadBlock + static_cast<std::size_t>(r) * static_cast<std::size_t>(nRecordLength);
            const unsigned char* pRecord = pGroup;
            for (long long i = 0; i < nGroup; ++i, pRecord += nRecordLength) {
                const int nFid = DecodeHead(*this, m_bLineAllocFailed, plan, pRecord, m_nCurScan);
                if (m_bLineAllocFailed) return refuse(ZQERR_NO_MEMORY);
                if (nPlaced > 0 && static_cast<long long>(nFid) != nPrevFid + 1) return refuse(ZQERR_BAD_FIDUCIAL);
                nPrevFid = nFid;
                ++nPlaced;
                if (m_nCurScan % nStep == 0) ISetProgressBar(m_hOwner, m_hFile, ++nPosition, 0);
            }
            DecodeFields(plan, pGroup, static_cast<std::size_t>(nRecordLength), work.ppSlots[nPending],
                         static_cast<std::size_t>(nSlotBytes), static_cast<int>(nGroup));
            nPending += static_cast<int>(nGroup);
            r += static_cast<int>(nGroup);
        }
        if ((nPending >= kFlushAt || bEnd) && !flush()) return refuse(ZQERR_NO_MEMORY);
        if (bEnd) break;
        if (nCarry > 0)
            std::memmove(work.pReadBlock, work.pReadBlock + static_cast<std::size_t>(nRecords) * static_cast<std::size_t>(nRecordLength),
                         static_cast<std::size_t>(nCarry));
    }

    // 7. and 8.
    work.Release();
    ISetProgressBar(m_hOwner, m_hFile, nPosition + 1, 0);

    // 9. Lines: raw copies, then line numbers 0 and repeats renumbered.
    for (int i = 0; i < m_nLines; ++i) {
        _LineIndex* p = m_ppLineIndex[i];
        p->nRawStartFid = p->nStartFid;
        p->nRawEndFid = p->nEndFid;
        p->nRawStartScan = p->nStartScan;
        p->nRawEndScan = p->nEndScan;
    }
    RenumberLines(m_ppLineIndex, m_nLines);

    // 10. A data part without a whole record opens with no lines.
    if (m_nLines > 0 && m_ppLineIndex[0]->nStartFid == 0) m_ppLineIndex[0]->nStartFid = 1;

    // 11.
    m_nLineCount = m_nLines;
    IEndProgressBar(m_hOwner, m_hFile);
    return true;
}
