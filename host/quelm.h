// Column store: one contiguous byte column per field.
#pragma once

#include <cstddef>

class CxString {
public:
    CxString() = default;
    ~CxString();
    CxString(const CxString&) = delete;
    CxString& operator=(const CxString&) = delete;

    // Allocates nFields columns, column k with room for nScans scans of
    // pBytesPerScan[k] bytes, zero-filled. False (nothing kept) when a size
    // overflows or memory runs out.
    bool Create(int nFields, const long long* pBytesPerScan, int nScans);
    void Release();

    // First byte of field nField's column, null for a field not in the store.
    char* GetColumnPointer(int nField);

    int GetFieldCount() const { return m_nFields; }
    int GetScanCount() const { return m_nScans; }
    long long GetBytesPerScan(int nField) const;

private:
    std::size_t ColumnBytes(int nField) const;  // block size of a column

    int m_nFields = 0;
    int m_nScans = 0;
    char** m_ppColumns = nullptr;
    long long* m_pBytesPerScan = nullptr;
};
