// Column store: one zero-filled contiguous block per field.
#include "host/quelm.h"

#include <cstdint>

#include "host/zqbase.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// A column of many megabytes is filled once, front to back, by the
// organisation. Backed by huge pages where the system offers them on request,
// it takes one page fault per 2 MB instead of one per 4 KB. Only the whole
// huge pages inside the block are marked, so the column takes no more memory
// than without.
void PreferHugePages(char* pBlock, std::size_t nBytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (nBytes < 4 * kHugePage) return;
    const std::uintptr_t nFirst = (reinterpret_cast<std::uintptr_t>(pBlock) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t nEnd = (reinterpret_cast<std::uintptr_t>(pBlock) + nBytes) & ~(kHugePage - 1);
    if (nEnd > nFirst) madvise(reinterpret_cast<void*>(nFirst), nEnd - nFirst, MADV_HUGEPAGE);  // advice only
#else
    (void)pBlock;
    (void)nBytes;
#endif
}

}  // namespace

CxString::~CxString() { Release(); }

bool CxString::Create(int nFields, const long long* pBytesPerScan, int nScans) {
    Release();
    if (nFields < 0 || nScans < 0 || (nFields > 0 && !pBytesPerScan)) return false;
    if (nFields == 0) {
        m_nScans = nScans;  // a store without fields still counts the scans
        return true;
    }
    m_ppColumns = static_cast<char**>(ZQ_Calloc(static_cast<std::size_t>(nFields), sizeof(char*)));
    m_pBytesPerScan = static_cast<long long*>(ZQ_Calloc(static_cast<std::size_t>(nFields), sizeof(long long)));
    if (!m_ppColumns || !m_pBytesPerScan) {
        Release();
        return false;
    }
    m_nFields = nFields;
    m_nScans = nScans;
    for (int k = 0; k < nFields; ++k) {
        long long nBytes = pBytesPerScan[k];
        if (nBytes < 0 || (nBytes > 0 && nScans > static_cast<long long>(SIZE_MAX / 2) / nBytes)) {
            Release();
            return false;
        }
        m_pBytesPerScan[k] = nBytes;
        // Room for every scan; at least one byte so that every column has an address.
        m_ppColumns[k] = static_cast<char*>(ZQ_Calloc(static_cast<std::size_t>(nBytes * nScans) + 1, 1));
        if (!m_ppColumns[k]) {
            Release();
            return false;
        }
        PreferHugePages(m_ppColumns[k], static_cast<std::size_t>(nBytes * nScans));
    }
    return true;
}

void CxString::Release() {
    if (m_ppColumns) {
        for (int k = 0; k < m_nFields; ++k) ZQ_Free(m_ppColumns[k]);
        ZQ_Free(m_ppColumns);
    }
    ZQ_Free(m_pBytesPerScan);
    m_ppColumns = nullptr;
    m_pBytesPerScan = nullptr;
    m_nFields = 0;
    m_nScans = 0;
}

char* CxString::GetColumnPointer(int nField) {
    if (nField < 0 || nField >= m_nFields) return nullptr;
    return m_ppColumns[nField];
}

long long CxString::GetBytesPerScan(int nField) const {
    if (nField < 0 || nField >= m_nFields) return 0;
    return m_pBytesPerScan[nField];
}
