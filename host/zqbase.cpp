// Base services: file access on the OS, header text, error reports, progress
// display, allocation and the fault switch for tests. The value conversions
// live in zqconvert.cpp.
#include "host/zqbase.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// The plain fseek and ftell use long, which has 32 bits on Windows, so offsets past 2 GB need
// these variants.
#define ZQ_FSEEK _fseeki64
#define ZQ_FTELL _ftelli64
#else
#define ZQ_FSEEK fseeko
#define ZQ_FTELL ftello
#endif

// ---- Fault injection ----

namespace {
// Atomic: the positional reads of an open's workers count too.
std::atomic<long long> g_nFaultAt[5] = {0, 0, 0, 0, 0};
// One slot for each ZQFaultKind value, indexed by it directly. A new kind needs both arrays and
// the loop in ZQ_ClearFaults widened.
std::atomic<long long> g_nFaultCount[5] = {0, 0, 0, 0, 0};

// Counts a call of the kind; true when this is the call that must fail.
bool FaultNow(ZQFaultKind eKind) {
    // The increment's own result is kept, so calls on several threads each get a different number
    // and only one of them can match the armed one.
    long long n = ++g_nFaultCount[eKind];
    return g_nFaultAt[eKind] != 0 && n == g_nFaultAt[eKind];
}
}  // namespace

void ZQ_SetFault(ZQFaultKind eKind, long long nNth) {
    // Counting starts over, so nNth 3 lets two calls of the kind pass, fails the third and lets
    // the later ones through.
    g_nFaultAt[eKind] = nNth;
    g_nFaultCount[eKind] = 0;
}

void ZQ_ClearFaults() {
    for (int i = 0; i < 5; ++i) {
        g_nFaultAt[i] = 0;
        g_nFaultCount[i] = 0;
    }
}

long long ZQ_FaultCount(ZQFaultKind eKind) { return g_nFaultCount[eKind]; }

bool ZQ_AllocShouldFail() { return FaultNow(ZQ_FAULT_ALLOC); }

void* ZQ_Malloc(std::size_t nBytes) {
    if (ZQ_AllocShouldFail()) return nullptr;
    // A request of 0 bytes becomes 1, because malloc(0) may return null, which a caller would take
    // for a failure.
    return std::malloc(nBytes ? nBytes : 1);
}

void* ZQ_Calloc(std::size_t nCount, std::size_t nSize) {
    if (ZQ_AllocShouldFail()) return nullptr;
    // Dividing instead of multiplying keeps the test itself from wrapping: with a 64-bit size_t
    // and nSize 16, an nCount of 2^60 is already refused.
    if (nSize != 0 && nCount > static_cast<std::size_t>(-1) / nSize) return nullptr;
    return std::calloc(nCount ? nCount : 1, nSize ? nSize : 1);
}

void ZQ_Free(void* p) { std::free(p); }

void* ZQ_Shrink(void* p, std::size_t nBytes) {
    // When realloc fails the old block is still valid, so p is handed back and stays owned by the
    // caller. A null p stays null here, where realloc would allocate a new block.
    void* pCut = p ? std::realloc(p, nBytes ? nBytes : 1) : nullptr;
    return pCut ? pCut : p;
}

// Under AddressSanitizer every block comes from the heap, where a write past
// a column's end is caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_BLOCKS_ON_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC defines this sanitizer macro itself, while Clang is asked through __has_feature above.
#define ZQ_BLOCKS_ON_HEAP 1
#endif

#if defined(__linux__) && !defined(ZQ_BLOCKS_ON_HEAP)
namespace {
// Must stay a power of two: ZQ_AllocBlock aligns with the mask ~(kHugePage - 1).
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;
// Blocks from this size on are mapped pages; smaller ones come from the heap.
constexpr std::size_t kMappedFrom = kHugePage;

// Rounds by division, so 4097 to 4096 gives 8192. The sum n + nTo - 1 must not wrap; ZQ_AllocBlock
// refuses sizes near the limit before it calls this.
std::size_t RoundUp(std::size_t n, std::size_t nTo) { return (n + nTo - 1) / nTo * nTo; }
}  // namespace

void* ZQ_AllocBlock(std::size_t nBytes) {
    // ZQ_Calloc counts the allocation for fault injection itself, so the call below is made only
    // on the mapped path and each block counts once.
    if (nBytes < kMappedFrom) return ZQ_Calloc(nBytes, 1);
    if (ZQ_AllocShouldFail()) return nullptr;
    // Leaves room for the rounding to small pages and the huge page of slack, so neither nLength
    // nor nMapped can wrap.
    if (nBytes > static_cast<std::size_t>(-1) - 2 * kHugePage) return nullptr;
    // Mapped with one huge page of slack, then cut to a start on a huge-page
    // boundary; the slack before and behind is given back at once.
    const std::size_t nLength = RoundUp(nBytes, kSmallPage);
    const std::size_t nMapped = nLength + kHugePage;
    void* pMap = mmap(nullptr, nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMap == MAP_FAILED) return nullptr;
    const std::uintptr_t nMap = reinterpret_cast<std::uintptr_t>(pMap);
    // Moves the start up to the next 2 MB boundary, or keeps it when already there. A map at
    // 0x301000 starts its block at 0x400000: 0xff000 bytes go back in front and 0x101000 behind,
    // together the 2 MB of slack.
    const std::uintptr_t nStart = (nMap + kHugePage - 1) & ~(kHugePage - 1);
    // munmap refuses a length of 0, hence the test here and for the tail.
    if (nStart > nMap) munmap(pMap, nStart - nMap);
    const std::uintptr_t nTail = nStart + nLength;
    if (nMap + nMapped > nTail) munmap(reinterpret_cast<void*>(nTail), nMap + nMapped - nTail);
#if defined(MADV_HUGEPAGE)
    // Only the whole huge pages inside the block, so that the block takes no
    // more memory than its bytes; advice only.
    const std::size_t nWhole = nBytes & ~(kHugePage - 1);
    // A block of 5 MB has its first 4 MB advised and the last 1 MB left on small pages. The result
    // is ignored because the block works either way.
    if (nWhole > 0) madvise(reinterpret_cast<void*>(nStart), nWhole, MADV_HUGEPAGE);
#endif
    // Anonymous pages read as zero, so the block needs no clearing.
    return reinterpret_cast<void*>(nStart);
}

void ZQ_FreeBlock(void* p, std::size_t nBytes) {
    if (!p) return;
    // Repeats the size test of ZQ_AllocBlock, as nothing in the block records where it came from.
    // Another size than the one allocated could hand a heap pointer to munmap or a mapped one to
    // free.
    if (nBytes < kMappedFrom) {
        ZQ_Free(p);
        return;
    }
    munmap(p, RoundUp(nBytes, kSmallPage));
}

void ZQ_DiscardPages(void* p, std::size_t nBytes) {
    // The range shrinks inward, start up and end down, because the partial pages at its edges also
    // hold bytes outside it. For p 0x1010 and 0x3000 bytes it is 0x2000 to 0x4000, two pages; a
    // range without a whole page does nothing.
    const std::uintptr_t nFrom = RoundUp(reinterpret_cast<std::uintptr_t>(p), kSmallPage);
    const std::uintptr_t nTo = (reinterpret_cast<std::uintptr_t>(p) + nBytes) / kSmallPage * kSmallPage;
    if (nTo > nFrom) madvise(reinterpret_cast<void*>(nFrom), nTo - nFrom, MADV_DONTNEED);
}
#else
void* ZQ_AllocBlock(std::size_t nBytes) { return ZQ_Calloc(nBytes, 1); }
void ZQ_FreeBlock(void* p, std::size_t) { ZQ_Free(p); }
void ZQ_DiscardPages(void*, std::size_t) {}
#endif

#if defined(__linux__)
void* ZQ_AllocPages(std::size_t nBytes) {
    // mmap refuses a length of 0, so that is a null result as well. The fault check stands first
    // and counts the call even then.
    if (ZQ_AllocShouldFail() || nBytes == 0) return nullptr;
    void* p = mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void ZQ_FreePages(void* p, std::size_t nBytes) {
    if (p) munmap(p, nBytes);
}
#else
void* ZQ_AllocPages(std::size_t nBytes) { return ZQ_Calloc(nBytes, 1); }
void ZQ_FreePages(void* p, std::size_t) { ZQ_Free(p); }
#endif

long long ZQ_UsableMemory() {
    long long nUsable = -1;
    // Keeps the smallest positive limit seen. Zero and values that turn negative in the cast are
    // ignored, so -1 remains when no source gives a limit.
    auto bound = [&nUsable](long long n) {
        if (n > 0 && (nUsable < 0 || n < nUsable)) nUsable = n;
    };
#ifdef _WIN32
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        // The commit limit (memory and page file) and the address space.
        bound(static_cast<long long>(status.ullTotalPageFile));
        bound(static_cast<long long>(status.ullTotalVirtual));
    }
#elif defined(__linux__)
    struct sysinfo info;
    // The totals are in units of mem_unit bytes, and widening before the sum keeps them from
    // wrapping where long has 32 bits.
    if (sysinfo(&info) == 0)
        bound(
            static_cast<long long>((static_cast<unsigned long long>(info.totalram) + info.totalswap) * info.mem_unit));
    const int kResources[] = {RLIMIT_AS, RLIMIT_DATA};
    for (int nResource : kResources) {
        struct rlimit limit;
        if (getrlimit(nResource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            bound(static_cast<long long>(limit.rlim_cur));
    }
    // A control group's limit ("max" when it has none).
    if (std::FILE* f = std::fopen("/sys/fs/cgroup/memory.max", "r")) {
        long long n = 0;
        // The text "max" does not scan as a number, so fscanf returns 0 and no limit is applied.
        if (std::fscanf(f, "%lld", &n) == 1) bound(n);
        std::fclose(f);
    }
#endif
    return nUsable;
}

// ---- File access ----

namespace {
// What the opaque handle points to. ZQ_OpenFile sets exactly one of the two members, and the other
// file functions choose their path by which one is set.
struct ZQFile {
    std::FILE* pFile;
    void* hHooked;  // a handle of the client's file access instead
};

// Both accessors turn a null handle into null, so a caller's test for neither member set covers a
// null handle too.
std::FILE* FileOf(void* hFile) { return hFile ? static_cast<ZQFile*>(hFile)->pFile : nullptr; }
void* HookedOf(void* hFile) { return hFile ? static_cast<ZQFile*>(hFile)->hHooked : nullptr; }

// The client's file access and the prefix of the names it takes.
struct FileAccessRoute {
    char szPrefix[16];
    ZQFileAccess access;
    bool bSet;
};
FileAccessRoute g_FileAccess = {{0}, {}, false};

// The comparison is case-sensitive and looks at the start only: with the prefix "/vsi",
// "/vsizip/a.zip" is routed and "/data/vsi" is not. An empty prefix would match every name, which
// is why ZQ_SetFileAccess refuses it.
bool IsRouted(const char* pszName) {
    if (!g_FileAccess.bSet || !pszName) return false;
    return std::strncmp(pszName, g_FileAccess.szPrefix, std::strlen(g_FileAccess.szPrefix)) == 0;
}

// 64-bit stat on Windows too, so files above 2 GB are seen as they are.
#ifdef _WIN32
typedef struct _stat64 ZQStat;
int StatOf(const char* pszName, ZQStat* pSt) { return _stat64(pszName, pSt); }
#else
typedef struct stat ZQStat;
int StatOf(const char* pszName, ZQStat* pSt) { return stat(pszName, pSt); }
#endif

bool IsRegularFile(const char* pszName) {
    ZQStat st;
    return pszName && StatOf(pszName, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}
}  // namespace

void ZQ_SetFileAccess(const char* pszPrefix, const ZQFileAccess* pAccess) {
    // Cleared before the checks, so a call with unusable arguments also ends an earlier route.
    g_FileAccess.bSet = false;
    if (!pszPrefix || !pAccess || !pszPrefix[0] || std::strlen(pszPrefix) >= sizeof g_FileAccess.szPrefix) return;
    // All five functions are required, because the file functions call them without testing for
    // null.
    if (!pAccess->pfnOpen || !pAccess->pfnRead || !pAccess->pfnSeek || !pAccess->pfnLength || !pAccess->pfnClose)
        return;
    std::strcpy(g_FileAccess.szPrefix, pszPrefix);
    // Open hooked handles call through this one record, not a copy of their own, so it may be
    // replaced only when none made with other functions is open. Ending the route leaves the
    // record in place, and such handles can still be read and closed.
    g_FileAccess.access = *pAccess;
    g_FileAccess.bSet = true;
}

bool ZQ_OpenFile(void** phFile, const char* pszName, int nMode) {
    if (!phFile || !pszName || nMode != ZQ_MODE_READ) return false;
    if (FaultNow(ZQ_FAULT_OPEN)) return false;
    if (IsRouted(pszName)) {
        void* hHooked = g_FileAccess.access.pfnOpen(pszName);
        if (!hHooked) return false;
        ZQFile* pHandle = new (std::nothrow) ZQFile{nullptr, hHooked};
        if (!pHandle) {
            // Until the wrapper exists nobody else holds the client's handle, so it is closed here
            // or it would leak.
            g_FileAccess.access.pfnClose(hHooked);
            return false;
        }
        *phFile = pHandle;
        return true;
    }
    // Directories and devices open on some systems; only regular files hold data.
    if (!IsRegularFile(pszName)) return false;
    std::FILE* pFile = std::fopen(pszName, "rb");
    if (!pFile) return false;
    ZQFile* pHandle = new (std::nothrow) ZQFile{pFile, nullptr};
    if (!pHandle) {
        std::fclose(pFile);
        return false;
    }
    // Reads are large blocks or a few header bytes; no stdio buffer needed.
    std::setvbuf(pFile, nullptr, _IONBF, 0);
    *phFile = pHandle;
    return true;
}

bool ZQ_SeekToBegin(void* hFile) { return ZQ_Seek(hFile, 0, 0); }

bool ZQ_Seek(void* hFile, long long nOffset, int nOrigin) {
    std::FILE* pFile = FileOf(hFile);
    void* hHooked = HookedOf(hFile);
    // The origin is checked here because it indexes kOrigins below; the client's function gets the
    // same 0 to 2 unmapped.
    if ((!pFile && !hHooked) || nOrigin < 0 || nOrigin > 2) return false;
    if (FaultNow(ZQ_FAULT_SEEK)) return false;
    if (hHooked) return g_FileAccess.access.pfnSeek(hHooked, nOffset, nOrigin);
    static const int kOrigins[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    return ZQ_FSEEK(pFile, nOffset, kOrigins[nOrigin]) == 0;
}

int ZQ_Read(void* hFile, void* pBuffer, int nSize) {
    std::FILE* pFile = FileOf(hFile);
    void* hHooked = HookedOf(hFile);
    if ((!pFile && !hHooked) || !pBuffer || nSize <= 0) return 0;
    if (FaultNow(ZQ_FAULT_READ)) return 0;
    std::size_t nWant = static_cast<std::size_t>(nSize);
    // A read of 512 bytes becomes 256, while a read of 1 stays whole, as half of it would be 0 and
    // look like the end of the file. FaultNow stands first so that one-byte reads are counted too.
    if (FaultNow(ZQ_FAULT_SHORT_READ) && nWant > 1) nWant /= 2;
    if (hHooked) return g_FileAccess.access.pfnRead(hHooked, pBuffer, static_cast<int>(nWant));
    std::size_t nGot = std::fread(pBuffer, 1, nWant, pFile);
    return static_cast<int>(nGot);
}

int ZQ_ReadAt(void* hFile, long long nOffset, void* pBuffer, int nSize) {
    std::FILE* pFile = FileOf(hFile);
    // A hooked handle has no pFile and gives 0 here; its bytes come through ZQ_Seek and ZQ_Read.
    if (!pFile || !pBuffer || nSize <= 0 || nOffset < 0) return 0;
    if (FaultNow(ZQ_FAULT_READ)) return 0;
    int nWant = nSize;
    if (FaultNow(ZQ_FAULT_SHORT_READ) && nWant > 1) nWant /= 2;
#ifdef _WIN32
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
    OVERLAPPED at{};
    // The offset travels as two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(nOffset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(nOffset) >> 32);
    DWORD nGot = 0;
    if (!ReadFile(h, pBuffer, static_cast<DWORD>(nWant), &nGot, &at)) return 0;
    return static_cast<int>(nGot);
#else
    for (;;) {
        const ssize_t nGot =
            pread(fileno(pFile), pBuffer, static_cast<std::size_t>(nWant), static_cast<off_t>(nOffset));
        // A signal that arrives before any byte was read is no failure, so the read is repeated.
        if (nGot < 0 && errno == EINTR) continue;
        return nGot < 0 ? 0 : static_cast<int>(nGot);
    }
#endif
}

void ZQ_CloseFile(void* hFile) {
    if (!hFile) return;
    ZQFile* pHandle = static_cast<ZQFile*>(hFile);
    if (pHandle->pFile) std::fclose(pHandle->pFile);
    if (pHandle->hHooked) g_FileAccess.access.pfnClose(pHandle->hHooked);
    delete pHandle;
}

bool ZQ_GetFileLength(void* hFile, long long* pnLength) {
    // The client's handle is tried first; a null handle passes this line and is refused by the
    // pFile test below.
    if (void* hHooked = HookedOf(hFile)) return pnLength && g_FileAccess.access.pfnLength(hHooked, pnLength);
    std::FILE* pFile = FileOf(hFile);
    if (!pFile || !pnLength) return false;
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(pFile), &st) != 0) return false;
#else
    struct stat st;
    // Asking the descriptor leaves the read position alone, which seeking to the end would not.
    if (fstat(fileno(pFile), &st) != 0) return false;
#endif
    *pnLength = static_cast<long long>(st.st_size);
    return true;
}

bool IsExistFile(const char* pszName) {
    ZQStat st;
    return pszName && StatOf(pszName, &st) == 0;
}

bool ZQ_FullPathName(const char* pszName, char* pszOut, int nSize) {
    if (!pszName || !pszOut || nSize <= 0) return false;
#ifdef _WIN32
    return _fullpath(pszOut, pszName, static_cast<size_t>(nSize)) != nullptr;
#else
    char* pszFull = realpath(pszName, nullptr);
    if (!pszFull) return false;
    // Strictly less, to leave room for the string end: a name of 259 characters fits a buffer of
    // 260.
    bool bFits = std::strlen(pszFull) < static_cast<std::size_t>(nSize);
    if (bFits) std::strcpy(pszOut, pszFull);
    std::free(pszFull);
    return bFits;
#endif
}

// Takes the last dot behind the last separator: "a.b/x.tar.gz" gives ".gz" and "a.b/x" gives "".
// An extension too long for the buffer is cut, so ".data" with nSize 4 gives ".da".
void GetFileExtName(const char* pszName, char* pszExt, int nSize) {
    if (!pszExt || nSize <= 0) return;
    pszExt[0] = '\0';
    if (!pszName) return;
    const char* pDot = nullptr;
    for (const char* p = pszName; *p; ++p) {
        if (*p == '.')
            pDot = p;
        else if (*p == '/' || *p == '\\')
            pDot = nullptr;  // a dot in a folder name is no extension
    }
    if (!pDot) return;
    std::size_t n = std::strlen(pDot);
    if (n >= static_cast<std::size_t>(nSize)) n = static_cast<std::size_t>(nSize) - 1;
    std::memcpy(pszExt, pDot, n);
    pszExt[n] = '\0';
}

// ---- Header text ----

int ReplaceCRLF(char* pszText) {
    // The output never gets ahead of the input, so working in place is possible. "A\r\nB\n"
    // becomes A, NUL, B, NUL and returns 4; that length counts the inner NULs, where strlen would
    // stop at 1. A CR without an LF behind it stays.
    if (!pszText) return 0;
    char* pOut = pszText;
    for (const char* p = pszText; *p; ++p) {
        if (*p == '\r' && p[1] == '\n') {
            *pOut++ = '\0';
            ++p;
        } else if (*p == '\n') {
            *pOut++ = '\0';
        } else {
            *pOut++ = *p;
        }
    }
    int nLength = static_cast<int>(pOut - pszText);
    *pOut = '\0';
    return nLength;
}

bool ZQ_EqualNoCase(const char* a, const char* b) {
    // Folds a to z by hand, because toupper depends on the locale and may change bytes above 127.
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    // The loop stops at the shorter text's end, so this is true only when both ended: "AB" against
    // "ABC" compares NUL with C.
    return *a == *b;
}

void ZQ_CopyText(char* pszDst, std::size_t nSize, const char* pszSrc) {
    if (!pszDst || nSize == 0) return;
    // Counts first, then copies: "ABCDE" into 4 bytes stops at 3 and gives "ABC". A null source
    // leaves the count at 0 and gives an empty text.
    std::size_t n = 0;
    while (pszSrc && n + 1 < nSize && pszSrc[n]) ++n;
    if (n) std::memcpy(pszDst, pszSrc, n);
    pszDst[n] = '\0';
}

int SplitRecord(const char* pszLine, char* pszOut) {
    if (!pszLine || !pszOut) return 0;
    // For " 12\tAB\r" the output is 12, NUL, AB, NUL and the result 2. Every token but the last
    // had a separator behind it whose place its NUL takes, so strlen(line) + 1 bytes suffice.
    int nTokens = 0;
    const char* p = pszLine;
    char* pOut = pszOut;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        if (!*p) break;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') *pOut++ = *p++;
        *pOut++ = '\0';
        ++nTokens;
    }
    return nTokens;
}

// ---- Error reports ----

namespace {
struct ErrorText {
    int nCode;
    const char* pszText;
};

// The messages of the codes, from their table (host/error_codes.def).
const ErrorText kErrorTexts[] = {
#define ZQ_ERROR_CODE(Code, Name, Text) {Name, Text},
#include "host/error_codes.def"
};

int g_nLastError = 0;
unsigned g_nReportCount = 0;
ZQReportSink g_ReportSink = {nullptr, nullptr, nullptr};
ZQProgressSink g_ProgressSink = {nullptr, nullptr, nullptr, nullptr};
}  // namespace

const char* ZQ_ErrorMessage(int nCode) {
    for (const ErrorText& e : kErrorTexts)
        if (e.nCode == nCode) return e.pszText;
    return "unknown error";
}

namespace {
char g_szErrorDetail[256] = {0};
}

void ReportError(int nCode) {
    // Cleared before the sink runs, so a sink that asks for the detail never sees that of an
    // earlier report.
    g_szErrorDetail[0] = 0;
    g_nLastError = nCode;
    ++g_nReportCount;
    if (g_ReportSink.pfnCode) g_ReportSink.pfnCode(g_ReportSink.pContext, nCode);
}

void ReportErrorDetail(int nCode, const char* pszDetail) {
    g_nLastError = nCode;
    ++g_nReportCount;
    // Copied before the sink is called, which can then read it, and cut to 255 characters.
    ZQ_CopyText(g_szErrorDetail, sizeof g_szErrorDetail, pszDetail ? pszDetail : "");
    if (g_ReportSink.pfnCode) g_ReportSink.pfnCode(g_ReportSink.pContext, nCode);
}

// Points into the one shared buffer, so the text changes with the next report; copy it to keep it.
const char* ZQ_GetErrorDetail() { return g_szErrorDetail; }

void ReportErrorString(const char* pszText) {
    g_szErrorDetail[0] = 0;
    // A text has no code, so 0 replaces the previous one, while the report counter still moves.
    g_nLastError = 0;
    ++g_nReportCount;
    if (g_ReportSink.pfnText) g_ReportSink.pfnText(g_ReportSink.pContext, pszText ? pszText : "");
}

void ZQ_SetReportSink(const ZQReportSink* pSink) {
    // The record is copied but pContext remains the caller's pointer, so what it refers to must
    // live as long as the sink is set.
    g_ReportSink = pSink ? *pSink : ZQReportSink{nullptr, nullptr, nullptr};
}

int ZQ_GetLastError() { return g_nLastError; }
unsigned ZQ_GetReportCount() { return g_nReportCount; }

// ---- Progress display ----

void IInitProgressBar(void* hOwner, void* hFile, int nMin, int nMax, const char* pszText) {
    if (g_ProgressSink.pfnInit) g_ProgressSink.pfnInit(g_ProgressSink.pContext, hOwner, hFile, nMin, nMax, pszText);
}

void ISetProgressBar(void* hOwner, void* hFile, int nPos, int nReserved) {
    if (g_ProgressSink.pfnSet) g_ProgressSink.pfnSet(g_ProgressSink.pContext, hOwner, hFile, nPos, nReserved);
}

void IEndProgressBar(void* hOwner, void* hFile) {
    if (g_ProgressSink.pfnEnd) g_ProgressSink.pfnEnd(g_ProgressSink.pContext, hOwner, hFile);
}

void ZQ_SetProgressSink(const ZQProgressSink* pSink) {
    // Null stores a record of null functions, which the three calls above test for and skip.
    g_ProgressSink = pSink ? *pSink : ZQProgressSink{nullptr, nullptr, nullptr, nullptr};
}
