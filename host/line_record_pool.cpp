// The line-record pool: where the _LineIndex records of every open live.
//
// Blocks of 2 MB of system pages (ZQ_AllocPages) hold the line records one
// behind the other, 160 bytes each; a block's header counts the
// slots handed out and those still held (records alive and slots of a run
// not yet ended), and a record finds its block among every block, kept in
// address order, by a binary search. Single records come from the one block
// being filled. A run (_LineRun) takes its first slots from that block too,
// a few at a time; once it has made many records it takes a block of its
// own, whose pages its thread clears as it first touches them: the workers
// of an open that make many lines clear their blocks side by side. The
// blocks take small pages, not huge ones: a record is read a few times a
// line, so a huge page saves no lookups, and where the system gives freed
// memory back to the machine it runs on, a fresh huge page took six times
// as long to fault as its 512 small pages. A block a run leaves with room goes
// on a list from which the next block is taken before a new one is mapped.
// Slots are not reused: a file's lines come and go together.
// Under AddressSanitizer every record is a heap block of its own, so that a
// write past one is caught.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "host/merovan.h"
#include "host/zqbase.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_LINES_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_LINES_ON_HEAP 1
#endif
#endif

#ifdef ZQ_LINES_ON_HEAP
void* _LineIndex::operator new(std::size_t nBytes, const std::nothrow_t&) noexcept {
    return ::operator new(nBytes, std::nothrow);
}
void _LineIndex::operator delete(void* p) noexcept { ::operator delete(p); }

void ZQ_ReleaseRecords(_LineIndex**& ppList, int& nCount, int) {
    if (ppList) {
        for (int i = 0; i < nCount; ++i) delete ppList[i];
        ZQ_Free(ppList);
    }
    ppList = nullptr;
    nCount = 0;
}

_LineIndex* _LineRun::New() noexcept {
    ++m_nMade;
    return ZQ_New<_LineIndex>();
}
void _LineRun::End() noexcept {
    m_pBlock = nullptr;
    m_pNext = m_pEnd = nullptr;
}
bool _LineRun::Refill() noexcept { return false; }
#else
namespace {
struct LineBlock {
    std::size_t nUsed;  // slots handed out
    std::size_t nLive;  // slots held: records not yet deleted, slots of runs not yet ended
};
constexpr std::size_t kLineBlockBytes = std::size_t{2} << 20;
constexpr std::size_t kLineSlot = (sizeof(_LineIndex) + 15) / 16 * 16;  // 16-byte aligned
constexpr std::size_t kLineHeader = (sizeof(LineBlock) + 15) / 16 * 16;
constexpr std::size_t kLinesPerBlock = (kLineBlockBytes - kLineHeader) / kLineSlot;
// Slots a run takes from the fill block: at first few (a thread that makes
// a handful of lines holds no more), then as many as it has made, up to the
// bound. A run that has made kRunOwnBlock records takes whole blocks.
constexpr std::size_t kRunFirst = 16;
constexpr std::size_t kRunMost = 512;
constexpr std::size_t kRunOwnBlock = 2048;
// Unused slots at the end of a run whose pages are given back.
constexpr std::size_t kDiscardFrom = 256;
LineBlock* g_pFillBlock = nullptr;  // the block that takes the next records
// Every block in address order; never destroyed, so that records deleted at
// exit still find theirs.
std::vector<LineBlock*>& Blocks() {
    static std::vector<LineBlock*>* s_pBlocks = new std::vector<LineBlock*>();
    return *s_pBlocks;
}
// Blocks with room that neither a run nor the fill holds.
std::vector<LineBlock*>& RoomyBlocks() {
    static std::vector<LineBlock*>* s_pRoomy = new std::vector<LineBlock*>();
    return *s_pRoomy;
}
bool Below(const LineBlock* a, const LineBlock* b) {
    return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
}
// Databases may be opened and closed on several threads at once, and the
// workers of an open take runs: the blocks are taken and given back under a
// spin lock (a few nanoseconds a record or a run). A new block is mapped
// and touched outside it.
std::atomic_flag g_LineLock = ATOMIC_FLAG_INIT;
struct LineLock {
    LineLock() {
        while (g_LineLock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~LineLock() { g_LineLock.clear(std::memory_order_release); }
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;
};
LineBlock* s_pLastFreed = nullptr;  // the block of the record deleted last

char* FirstSlot(LineBlock* pBlock) { return reinterpret_cast<char*>(pBlock) + kLineHeader; }

// A new block, its header written (so its first page is touched here).
LineBlock* MapBlock() {
    void* p = ZQ_AllocPages(kLineBlockBytes);
    return p ? new (p) LineBlock{0, 0} : nullptr;
}

// A block with room from the list, for the caller alone; null when the list
// is empty. Under the lock.
LineBlock* PopRoomy() {
    std::vector<LineBlock*>& roomy = RoomyBlocks();
    if (roomy.empty()) return nullptr;
    LineBlock* p = roomy.back();
    roomy.pop_back();
    return p;
}

// pNew (a mapped block, or null) entered among the blocks; null when it
// cannot be. Under the lock.
LineBlock* EnterBlock(LineBlock* pNew) {
    if (!pNew) return nullptr;
    std::vector<LineBlock*>& blocks = Blocks();
    try {
        blocks.insert(std::upper_bound(blocks.begin(), blocks.end(), pNew, Below), pNew);
    } catch (const std::bad_alloc&) {
        ZQ_FreePages(pNew, kLineBlockBytes);
        return nullptr;
    }
    return pNew;
}

// Holds up to nWanted slots of pBlock from its first free one: their number.
std::size_t HoldSlots(LineBlock* pBlock, std::size_t nWanted, char** ppFirst) {
    const std::size_t nFree = kLinesPerBlock - pBlock->nUsed;
    const std::size_t n = nWanted < nFree ? nWanted : nFree;
    *ppFirst = FirstSlot(pBlock) + pBlock->nUsed * kLineSlot;
    pBlock->nUsed += n;
    pBlock->nLive += n;
    return n;
}

// Lets go of nSlots slots that pBlock held: true when the block then holds
// none and has left every list, its pages for the caller to give back.
// Under the lock.
bool LetGo(LineBlock* pBlock, std::size_t nSlots) {
    pBlock->nLive -= nSlots;
    if (pBlock->nLive > 0) return false;
    std::vector<LineBlock*>& blocks = Blocks();
    blocks.erase(std::lower_bound(blocks.begin(), blocks.end(), pBlock, Below));
    std::vector<LineBlock*>& roomy = RoomyBlocks();
    for (std::size_t i = 0; i < roomy.size(); ++i)
        if (roomy[i] == pBlock) {
            roomy[i] = roomy.back();
            roomy.pop_back();
            break;
        }
    if (s_pLastFreed == pBlock) s_pLastFreed = nullptr;
    if (pBlock == g_pFillBlock) g_pFillBlock = nullptr;
    return true;
}

// Lets go of nSlots slots that pBlock held; the block goes back to the
// system once it holds none. Under the lock.
void Release(LineBlock* pBlock, std::size_t nSlots) {
    if (LetGo(pBlock, nSlots)) ZQ_FreePages(pBlock, kLineBlockBytes);
}

// Blocks a list release emptied, given back without the lock, and the
// list's own pointers (nListBytes from pList), which go next. The system
// frees a block's pages one by one, most of the cost of closing a file of
// many lines; on Linux the pages of many blocks, and of the list, are
// discarded on a few threads side by side first (each unmapping then
// finds none), a block's worth of bytes at a time.
constexpr std::size_t kBlocksPerThread = 4;
constexpr int kMostFreeingThreads = 4;
void FreeBlocks(const std::vector<LineBlock*>& blocks, void* pList, std::size_t nListBytes, int nMostThreads) {
#if defined(__linux__)
    const std::size_t nListPieces = (nListBytes + kLineBlockBytes - 1) / kLineBlockBytes;
    const std::size_t nPieces = blocks.size() + nListPieces;
    int nThreads = static_cast<int>(nPieces / kBlocksPerThread);
    if (nThreads > kMostFreeingThreads) nThreads = kMostFreeingThreads;
    if (nThreads > nMostThreads) nThreads = nMostThreads;
    if (nThreads >= 2) {
        std::atomic<std::size_t> nNext{0};
        char* const pListBytes = static_cast<char*>(pList);
        auto discard = [&]() {
            for (std::size_t i; (i = nNext.fetch_add(1, std::memory_order_relaxed)) < nPieces;) {
                if (i < blocks.size()) {
                    ZQ_DiscardPages(blocks[i], kLineBlockBytes);
                    continue;
                }
                const std::size_t nAt = (i - blocks.size()) * kLineBlockBytes;
                const std::size_t nLeft = nListBytes - nAt;
                ZQ_DiscardPages(pListBytes + nAt, nLeft < kLineBlockBytes ? nLeft : kLineBlockBytes);
            }
        };
        std::vector<std::thread> threads;
        for (int t = 1; t < nThreads; ++t) {
            try {
                threads.emplace_back(discard);
            } catch (...) {
                break;  // no more threads to be had: the others and this one discard the rest
            }
        }
        discard();
        for (std::thread& t : threads) t.join();
    }
#else
    (void)pList;
    (void)nListBytes;
    (void)nMostThreads;
#endif
    for (LineBlock* pBlock : blocks) ZQ_FreePages(pBlock, kLineBlockBytes);
}

// Up to nWanted slots from the fill block (another when it is full): the
// first in *ppFirst, their number as the result (0 when no block can be
// had). Takes the lock; a new block is mapped, and its pages cleared, without
// it, and goes on the list when another thread has meanwhile given the fill
// block room.
std::size_t TakeFillSlots(std::size_t nWanted, LineBlock** ppBlock, char** ppFirst) {
    {
        LineLock lock;
        if (!g_pFillBlock || g_pFillBlock->nUsed == kLinesPerBlock) g_pFillBlock = PopRoomy();
        if (g_pFillBlock) {
            *ppBlock = g_pFillBlock;
            return HoldSlots(g_pFillBlock, nWanted, ppFirst);
        }
    }
    LineBlock* pNew = MapBlock();
    LineLock lock;
    if (!EnterBlock(pNew)) return 0;
    if (g_pFillBlock && g_pFillBlock->nUsed < kLinesPerBlock) {
        try {
            RoomyBlocks().push_back(pNew);
        } catch (const std::bad_alloc&) {
            Release(pNew, 0);
        }
    } else {
        g_pFillBlock = pNew;
    }
    *ppBlock = g_pFillBlock;
    return HoldSlots(g_pFillBlock, nWanted, ppFirst);
}

}  // namespace

void* _LineIndex::operator new(std::size_t nBytes, const std::nothrow_t&) noexcept {
    if (nBytes > kLineSlot) return nullptr;
    LineBlock* pBlock = nullptr;
    char* pSlot = nullptr;
    return TakeFillSlots(1, &pBlock, &pSlot) == 1 ? pSlot : nullptr;
}

namespace {
// Whether record p lies in pBlock (which may be null).
bool Holds(const LineBlock* pBlock, const void* p) {
    const std::uintptr_t nAt = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t nBlock = reinterpret_cast<std::uintptr_t>(pBlock);
    return pBlock && nAt >= nBlock && nAt < nBlock + kLineBlockBytes;
}

// The block that holds record p: the last block that starts before it. A
// file's records go one after the other, so the block of the record before
// is tried first. Under the lock.
LineBlock* BlockOf(const void* p) {
    LineBlock* pBlock = s_pLastFreed;
    if (!Holds(pBlock, p)) {
        const std::vector<LineBlock*>& blocks = Blocks();
        pBlock = *(std::upper_bound(blocks.begin(), blocks.end(), static_cast<const LineBlock*>(p), Below) - 1);
        s_pLastFreed = pBlock;
    }
    return pBlock;
}
// Records a list release deletes under one taking of the lock: other
// threads wait for no more than these.
constexpr int kReleaseBatch = 4096;
}  // namespace

void _LineIndex::operator delete(void* p) noexcept {
    if (!p) return;
    LineLock lock;
    Release(BlockOf(p), 1);
}

void ZQ_ReleaseRecords(_LineIndex**& ppList, int& nCount, int nThreads) {
    if (ppList) {
        std::vector<LineBlock*> emptied;  // given back once every record is released
        auto letGo = [&emptied](LineBlock* pBlock, std::size_t nSlots) {
            if (!LetGo(pBlock, nSlots)) return;
            try {
                emptied.push_back(pBlock);
            } catch (const std::bad_alloc&) {
                ZQ_FreePages(pBlock, kLineBlockBytes);
            }
        };
        for (int i = 0; i < nCount;) {
            const int nEnd = nCount - i > kReleaseBatch ? i + kReleaseBatch : nCount;
            LineLock lock;
            // Records of one block side by side count their block down once.
            LineBlock* pBlock = nullptr;
            std::size_t nRun = 0;
            for (; i < nEnd; ++i) {
                const _LineIndex* p = ppList[i];
                if (!p) continue;
                if (Holds(pBlock, p)) {
                    ++nRun;
                    continue;
                }
                if (pBlock) letGo(pBlock, nRun);
                pBlock = BlockOf(p);
                nRun = 1;
            }
            if (pBlock) letGo(pBlock, nRun);
        }
        FreeBlocks(emptied, ppList, static_cast<std::size_t>(nCount > 0 ? nCount : 0) * sizeof(_LineIndex*),
                   nThreads > 0 ? nThreads : GDB_OpenThreads());
        ZQ_Free(ppList);
    }
    ppList = nullptr;
    nCount = 0;
}

_LineIndex* _LineRun::New() noexcept {
    if (m_pNext == m_pEnd && !Refill()) return nullptr;
    char* pSlot = m_pNext;
    m_pNext += kLineSlot;
    ++m_nMade;
    return ::new (pSlot) _LineIndex();
}

bool _LineRun::Refill() noexcept {
    End();
    // One allocation a refill, as the tests' faults count them.
    if (ZQ_AllocShouldFail()) return false;
    LineBlock* pBlock = nullptr;
    char* pFirst = nullptr;
    std::size_t n = 0;
    if (m_nMade < kRunOwnBlock) {
        std::size_t nWanted = m_nMade < kRunFirst ? kRunFirst : m_nMade;
        if (nWanted > kRunMost) nWanted = kRunMost;
        n = TakeFillSlots(nWanted, &pBlock, &pFirst);
    } else {
        // A block of the run's own: a roomy one, or one mapped (and its
        // pages cleared) on this thread without the lock.
        {
            LineLock lock;
            pBlock = PopRoomy();
            if (pBlock) n = HoldSlots(pBlock, kLinesPerBlock, &pFirst);
        }
        if (!pBlock) {
            LineBlock* pNew = MapBlock();
            LineLock lock;
            pBlock = EnterBlock(pNew);
            if (pBlock) n = HoldSlots(pBlock, kLinesPerBlock, &pFirst);
        }
    }
    if (n == 0) return false;
    m_pBlock = pBlock;
    m_pNext = pFirst;
    m_pEnd = pFirst + n * kLineSlot;
    return true;
}

void _LineRun::End() noexcept {
    if (!m_pBlock) return;
    LineBlock* pBlock = static_cast<LineBlock*>(m_pBlock);
    const std::size_t nUnused = static_cast<std::size_t>(m_pEnd - m_pNext) / kLineSlot;
    // The pages of a long unused tail (most of a block of the run's own)
    // go back to the system while the run alone holds them: the open's peak
    // memory has no block of every worker's cleared but never written.
    if (nUnused >= kDiscardFrom) ZQ_DiscardPages(m_pNext, static_cast<std::size_t>(m_pEnd - m_pNext));
    {
        LineLock lock;
        // Slots behind which none were handed out go back to the block; a
        // block of the run's own with room goes on the list for the next.
        if (FirstSlot(pBlock) + pBlock->nUsed * kLineSlot == m_pEnd) {
            pBlock->nUsed -= nUnused;
            if (pBlock != g_pFillBlock && nUnused > 0 && pBlock->nLive > nUnused) {
                try {
                    RoomyBlocks().push_back(pBlock);
                } catch (const std::bad_alloc&) {
                    pBlock->nUsed = kLinesPerBlock;  // its room stays unused
                }
            }
        }
        if (nUnused > 0) Release(pBlock, nUnused);
    }
    m_pBlock = nullptr;
    m_pNext = m_pEnd = nullptr;
}
#endif

void* _LineIndex::operator new(std::size_t nBytes) {
    void* p = operator new(nBytes, std::nothrow);
    if (!p) throw std::bad_alloc();
    return p;
}

void _LineIndex::operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
