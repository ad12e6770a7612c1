// Column store: one zero-filled contiguous block per field. A column of many
// megabytes is filled once, front to back, by the organisation; its block
// comes from ZQ_AllocBlock (pages of the system, huge pages where offered).
#include "host/quelm.h"

#include <cstdint>

#include "host/zqbase.h"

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
        m_ppColumns[k] = static_cast<char*>(ZQ_AllocBlock(ColumnBytes(k)));
        if (!m_ppColumns[k]) {
            Release();
            return false;
        }
    }
    return true;
}

void CxString::Release() {
    if (m_ppColumns) {
        for (int k = 0; k < m_nFields; ++k) ZQ_FreeBlock(m_ppColumns[k], ColumnBytes(k));
        ZQ_Free(m_ppColumns);
    }
    ZQ_Free(m_pBytesPerScan);
    m_ppColumns = nullptr;
    m_pBytesPerScan = nullptr;
    m_nFields = 0;
    m_nScans = 0;
}

std::size_t CxString::ColumnBytes(int nField) const {
    return static_cast<std::size_t>(m_pBytesPerScan[nField] * m_nScans) + 1;
}

char* CxString::GetColumnPointer(int nField) {
    if (nField < 0 || nField >= m_nFields) return nullptr;
    return m_ppColumns[nField];
}

long long CxString::GetBytesPerScan(int nField) const {
    if (nField < 0 || nField >= m_nFields) return 0;
    return m_pBytesPerScan[nField];
}
