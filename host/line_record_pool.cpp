// The line-record pool: where the _LineIndex records of every open live.
//
// Blocks of ZQ_AllocBlock (2 MB, huge pages where offered) hold the line
// records one behind the other, 160 bytes each; a block's header counts the
// records handed out and those still alive, and a record finds its block
// among every block, kept in address order, by a binary search. Records are
// not reused: a file's lines come and go together.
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
#else
namespace {
struct LineBlock {
    std::size_t nUsed;  // slots handed out
    std::size_t nLive;  // records not yet deleted
};
constexpr std::size_t kLineBlockBytes = std::size_t{2} << 20;
constexpr std::size_t kLineSlot = (sizeof(_LineIndex) + 15) / 16 * 16;  // 16-byte aligned
constexpr std::size_t kLineHeader = (sizeof(LineBlock) + 15) / 16 * 16;
constexpr std::size_t kLinesPerBlock = (kLineBlockBytes - kLineHeader) / kLineSlot;
LineBlock* g_pFillBlock = nullptr;  // the block that takes the next records
// Every block in address order; never destroyed, so that records deleted at
// exit still find theirs.
std::vector<LineBlock*>& Blocks() {
    static std::vector<LineBlock*>* s_pBlocks = new std::vector<LineBlock*>();
    return *s_pBlocks;
}
bool Below(const LineBlock* a, const LineBlock* b) {
    return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
}
// Databases may be opened and closed on several threads at once: the blocks
// are taken and given back under a spin lock (a few nanoseconds a record).
std::atomic_flag g_LineLock = ATOMIC_FLAG_INIT;
struct LineLock {
    LineLock() {
        while (g_LineLock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~LineLock() { g_LineLock.clear(std::memory_order_release); }
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;
};
}  // namespace

void* _LineIndex::operator new(std::size_t nBytes, const std::nothrow_t&) noexcept {
    if (nBytes > kLineSlot) return nullptr;
    LineLock lock;
    if (!g_pFillBlock || g_pFillBlock->nUsed == kLinesPerBlock) {
        void* pBlock = ZQ_AllocBlock(kLineBlockBytes);
        if (!pBlock) return nullptr;
        LineBlock* pNew = new (pBlock) LineBlock{0, 0};
        std::vector<LineBlock*>& blocks = Blocks();
        try {
            blocks.insert(std::upper_bound(blocks.begin(), blocks.end(), pNew, Below), pNew);
        } catch (const std::bad_alloc&) {
            ZQ_FreeBlock(pBlock, kLineBlockBytes);
            return nullptr;
        }
        g_pFillBlock = pNew;
    }
    char* pSlot = reinterpret_cast<char*>(g_pFillBlock) + kLineHeader + g_pFillBlock->nUsed * kLineSlot;
    ++g_pFillBlock->nUsed;
    ++g_pFillBlock->nLive;
    return pSlot;
}

void _LineIndex::operator delete(void* p) noexcept {
    if (!p) return;
    LineLock lock;
    // The last block that starts before the record holds it; a file's
    // records go one after the other, so the block of the record before is
    // tried first.
    static LineBlock* s_pLast = nullptr;
    const std::uintptr_t nAt = reinterpret_cast<std::uintptr_t>(p);
    LineBlock* pBlock = s_pLast;
    if (!pBlock || nAt < reinterpret_cast<std::uintptr_t>(pBlock) ||
        nAt >= reinterpret_cast<std::uintptr_t>(pBlock) + kLineBlockBytes) {
        const std::vector<LineBlock*>& blocks = Blocks();
        pBlock = *(std::upper_bound(blocks.begin(), blocks.end(), static_cast<LineBlock*>(p), Below) - 1);
        s_pLast = pBlock;
    }
    if (--pBlock->nLive > 0) return;
    std::vector<LineBlock*>& blocks = Blocks();
    blocks.erase(std::lower_bound(blocks.begin(), blocks.end(), pBlock, Below));
    if (s_pLast == pBlock) s_pLast = nullptr;
    if (pBlock == g_pFillBlock) g_pFillBlock = nullptr;
    ZQ_FreeBlock(pBlock, kLineBlockBytes);
}
#endif

void* _LineIndex::operator new(std::size_t nBytes) {
    void* p = operator new(nBytes, std::nothrow);
    if (!p) throw std::bad_alloc();
    return p;
}

void _LineIndex::operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
