// The line-record pool: where the _LineIndex records of every open live.
//
// Blocks of ZQ_AllocBlock (2 MB, huge pages where offered) hold the line
// records one behind the other; each record is preceded by the address of
// its block, whose header counts the records handed out and those still
// alive. Records are not reused: a file's lines come and go together.
// Under AddressSanitizer every record is a heap block of its own, so that a
// write past one is caught.
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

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
constexpr std::size_t kLinePrefix = 16;  // the block's address, keeping 16-byte alignment
constexpr std::size_t kLineSlot = kLinePrefix + (sizeof(_LineIndex) + 15) / 16 * 16;
constexpr std::size_t kLineHeader = (sizeof(LineBlock) + 15) / 16 * 16;
constexpr std::size_t kLinesPerBlock = (kLineBlockBytes - kLineHeader) / kLineSlot;
LineBlock* g_pFillBlock = nullptr;  // the block that takes the next records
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
    if (nBytes > kLineSlot - kLinePrefix) return nullptr;
    LineLock lock;
    if (!g_pFillBlock || g_pFillBlock->nUsed == kLinesPerBlock) {
        void* pBlock = ZQ_AllocBlock(kLineBlockBytes);
        if (!pBlock) return nullptr;
        g_pFillBlock = new (pBlock) LineBlock{0, 0};
    }
    char* pSlot = reinterpret_cast<char*>(g_pFillBlock) + kLineHeader + g_pFillBlock->nUsed * kLineSlot;
    ++g_pFillBlock->nUsed;
    ++g_pFillBlock->nLive;
    std::memcpy(pSlot, &g_pFillBlock, sizeof g_pFillBlock);
    return pSlot + kLinePrefix;
}

void _LineIndex::operator delete(void* p) noexcept {
    if (!p) return;
    LineBlock* pBlock;
    std::memcpy(&pBlock, static_cast<char*>(p) - kLinePrefix, sizeof pBlock);
    LineLock lock;
    if (--pBlock->nLive > 0) return;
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
