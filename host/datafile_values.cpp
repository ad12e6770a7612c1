// CDataFile's value operations: field values as stored or as doubles, and
// whole scans.
#include <algorithm>

#include "host/datafile_ops_internal.h"

using namespace datafile_ops;

namespace datafile_ops {

long long BytesPerScan(const _FieldAttribute& a) {
    return static_cast<long long>(a.nSizeFactor[0]) * a.nSizeFactor[1] * a.nSizeFactor[2];
}

// Bytes of one scan over every field not deleted, each field's storage bytes
// a scan (BytesPerScan): what RScan copies for a scan.
long long ScanLength(CDataFile& File) {
    long long n = 0;
    for (int k = 0; k < File.m_nFields; ++k)
        if (IsLiveColumn(File, k)) n += BytesPerScan(File.m_pFieldAttr[k]);
    return n;
}

int ClampToInt(long long n) { return n > INT32_MAX ? INT32_MAX : static_cast<int>(n); }

// Start of the field's column and its bytes per scan, as the column store has
// them. Null when the store has no such column.
const char* Column(CDataFile& File, int k, long long& nBytesPerScan) {
    if (!File.m_pColumns || k >= File.m_pColumns->GetFieldCount()) return nullptr;
    nBytesPerScan = File.m_pColumns->GetBytesPerScan(k);
    return File.m_pColumns->GetColumnPointer(k);
}

// Checks a scan range against the scans of the database, in 64 bits.
bool ScanRangeValid(CDataFile& File, int nFirstScan, int nScans) {
    return nFirstScan >= 0 && nScans >= 0 &&
           static_cast<long long>(nFirstScan) + nScans <= static_cast<long long>(File.m_nScans);
}

template <class T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A value held in the C type of a storage type, as a double: exact for every
// type. With bNoData, an integer type's no-data value (the one StoreNoData
// writes) gives NaN.
template <class T>
double LoadAsDouble(const unsigned char* p, bool bNoData, T noData) {
    const T v = Load<T>(p);
    if constexpr (std::is_integral_v<T>) {
        if (bNoData && v == noData) return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(v);
}

// The values of nScans scans of a column of one value of type T per range
// (nPerScan a scan, the scans one after another), each as LoadAsDouble
// gives it with the no-data value as NaN, and NaN for each value of a gap
// scan: one loop over the column's values, then the gaps.
template <class T>
void LoadColumn(const unsigned char* pScan, long long nScans, long long nPerScan, T noData, const unsigned char* pGaps,
                long long nFirstScan, double* pBuf) {
    const long long nValues = nScans * nPerScan;
    for (long long i = 0; i < nValues; ++i)
        pBuf[i] = LoadAsDouble<T>(pScan + static_cast<std::size_t>(i) * sizeof(T), true, noData);
    if (!pGaps) return;
    for (long long s = 0; s < nScans; ++s)
        if (IsGapScan(pGaps, nFirstScan + s))
            std::fill_n(pBuf + s * nPerScan, nPerScan, std::numeric_limits<double>::quiet_NaN());
}

// LoadColumn of the storage type; false for a code the storage table does
// not hold.
bool LoadColumnOf(short nDataType, const unsigned char* pScan, long long nScans, long long nPerScan,
                  const unsigned char* pGaps, long long nFirstScan, double* pBuf) {
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: LoadColumn<CType>(pScan, nScans, nPerScan, static_cast<CType>(NoData), pGaps, nFirstScan, pBuf); return true;
#include "host/storage_types.def"
            // clang-format on
        default: return false;
    }
}

// The values of nScans scans of a field kept raw, each scan's ranges (of
// the lengths given, one after another) giving every whole value of type T
// in file byte order, as the type holds it (no-data values stay numbers),
// then scaled and converted; NaN for each value of a gap scan.
template <class T>
void LoadRawRanges(const unsigned char* pScan, long long nStride, long long nScans, long long nPerScan,
                   const std::vector<long long>& lengths, bool bReverse, const ZQValueTransform& tf,
                   const unsigned char* pGaps, long long nFirstScan, double* pBuf) {
    constexpr long long nWidth = static_cast<long long>(sizeof(T));
    // A whole number times 1 is itself: an integer type's values need no
    // scaling then (a float's keep it, which quiets a signalling NaN).
    const bool bKeep = std::is_integral_v<T> && tf.IsIdentity();
    for (long long s = 0; s < nScans; ++s, pScan += nStride) {
        if (IsGapScan(pGaps, nFirstScan + s)) {
            pBuf = std::fill_n(pBuf, nPerScan, std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        const unsigned char* pRange = pScan;
        for (long long n : lengths) {
            const long long nCount = n / nWidth;
            for (long long v = 0; v < nCount; ++v) {
                unsigned char bytes[sizeof(T)];
                std::memcpy(bytes, pRange + v * nWidth, sizeof(T));
                if (bReverse)
                    for (std::size_t b = 0; b < sizeof(T) / 2; ++b) std::swap(bytes[b], bytes[sizeof(T) - 1 - b]);
                const double d = static_cast<double>(Load<T>(bytes));
                *pBuf++ = bKeep ? d : tf(d);
            }
            pRange += n;
        }
    }
}

// LoadRawRanges of the storage type; false for a code the storage table
// does not hold.
bool LoadRawRangesOf(short nDataType, const unsigned char* pScan, long long nStride, long long nScans,
                     long long nPerScan, const std::vector<long long>& lengths, bool bReverse,
                     const ZQValueTransform& tf, const unsigned char* pGaps, long long nFirstScan, double* pBuf) {
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: \
        LoadRawRanges<CType>(pScan, nStride, nScans, nPerScan, lengths, bReverse, tf, pGaps, nFirstScan, pBuf); \
        return true;
#include "host/storage_types.def"
            // clang-format on
        default: return false;
    }
}

// Byte lengths of the ranges of column k, a field kept raw, which follow one
// another in each scan. The scan format entry of the column holds every
// range; the attribute only the first FIELD_MAX_RANGES. False when the
// lengths cannot be told or do not add up to the scan's bytes.
bool RawRangeLengths(CDataFile& File, int k, long long nBytesPerScan, std::vector<long long>& lengths) {
    const _FieldAttribute& a = File.m_pFieldAttr[k];
    lengths.clear();
    if (a.nSegments <= 0) return nBytesPerScan == 0;
    const _SDataFile& fs = File.m_FileStruct;
    const int* pStart = nullptr;
    const int* pEnd = nullptr;
    if (fs.pScanFormatTab && k < fs.nScanFields && fs.pScanFormatTab[k].nSegments == a.nSegments) {
        pStart = fs.pScanFormatTab[k].pStart;
        pEnd = fs.pScanFormatTab[k].pEnd;
    } else if (a.nSegments <= FIELD_MAX_RANGES) {
        pStart = a.nRangeStart;
        pEnd = a.nRangeEnd;
    }
    if (!pStart || !pEnd) return false;
    long long nTotal = 0;
    for (int i = 0; i < a.nSegments; ++i) {
        const long long n = static_cast<long long>(pEnd[i]) - pStart[i] + 1;
        if (n < 0) return false;
        lengths.push_back(n);
        nTotal += n;
    }
    return nTotal == nBytesPerScan;
}

}  // namespace datafile_ops

// ---- Field values ----

bool CDataFile::CleanField(char*) { return Refuse(ZQERR_NOT_SUPPORTED, false); }
bool CDataFile::CopyField(char*, char*) { return Refuse(ZQERR_NOT_SUPPORTED, false); }

namespace {
// The column of a field read over scans [nFirstScan, nFirstScan + nScans):
// its index k, its first byte and its bytes per scan. Null after a report
// when the name, the count or the range is not valid.
const char* ColumnToRead(CDataFile& File, const _FieldAttribute& Attr, int nFirstScan, int nScans, int& k,
                         long long& nStride) {
    if (!Terminated(Attr.szName, sizeof Attr.szName) || nScans < 0) return Refuse(ZQERR_BAD_ARGUMENT, nullptr);
    k = ColumnByName(File, Attr.szName);
    if (k < 0 || !ScanRangeValid(File, nFirstScan, nScans)) return Refuse(ZQERR_NOT_FOUND, nullptr);
    const char* pColumn = Column(File, k, nStride);
    if (!pColumn) return Refuse(ZQERR_NOT_FOUND, nullptr);
    return pColumn;
}
}  // namespace

bool CDataFile::RField(_FieldAttribute& Attr, int nFirstScan, int nScans, int nBufBytes, void* pBuf) {
    int k = -1;
    long long nStride = 0;
    const char* pColumn = ColumnToRead(*this, Attr, nFirstScan, nScans, k, nStride);
    if (!pColumn) return false;
    const long long nBytes = nStride * nScans;
    if (nBufBytes < 0 || nBytes > nBufBytes || (nBytes > 0 && !pBuf)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    if (nBytes > 0) std::memcpy(pBuf, pColumn + nStride * nFirstScan, static_cast<std::size_t>(nBytes));
    return true;
}

bool CDataFile::WField(_FieldAttribute&, int, int, int, const void*) { return Refuse(ZQERR_NOT_SUPPORTED, false); }

bool CDataFile::RFieldEx(_FieldAttribute& Attr, int nFirstScan, int nScans, int nBufValues, double* pBuf) {
    int k = -1;
    long long nStride = 0;
    const char* pColumn = ColumnToRead(*this, Attr, nFirstScan, nScans, k, nStride);
    if (!pColumn) return false;
    const _FieldAttribute& a = m_pFieldAttr[k];
    const long long nPerScan = FieldValuesPerScan(*this, k);
    const long long nValues = nPerScan * nScans;
    if (nBufValues < 0 || nValues > nBufValues || (nValues > 0 && !pBuf)) return Refuse(ZQERR_BAD_ARGUMENT, false);

    const int nWidth = StorageTypeSize(a.nDataType);
    if (nWidth == 0) return Refuse(ZQERR_NOT_SUPPORTED, false);
    const unsigned char* pScan = reinterpret_cast<const unsigned char*>(pColumn) + nStride * nFirstScan;
    // A scan of a skipped fiducial holds no value: every value of it is NaN,
    // whatever the field's kind (its bytes hold the storage type's no-data
    // value, which scaled or converted would read as a number).
    const unsigned char* pGaps = GapScanBits(*this);
    if (a.nValues <= 1) {
        // One value of the storage type per range, as the open converted it.
        if (nPerScan * nWidth != nStride) return Refuse(ZQERR_NOT_SUPPORTED, false);
        return LoadColumnOf(a.nDataType, pScan, nScans, nPerScan, pGaps, nFirstScan, pBuf) ||
               Refuse(ZQERR_NOT_SUPPORTED, false);
    }
    // Ranges kept as the record has them: every whole value of the raw type
    // in each range, in file byte order and not yet scaled or converted;
    // bytes behind a range's last whole value give none. The ranges must
    // give exactly the values per scan the field states, so that no value
    // of one scan is ever taken from another.
    std::vector<long long> lengths;
    if (!RawRangeLengths(*this, k, nStride, lengths)) return Refuse(ZQERR_NOT_SUPPORTED, false);
    long long nCounted = 0;
    for (long long n : lengths) nCounted += n / nWidth;
    if (nCounted != nPerScan) return Refuse(ZQERR_NOT_SUPPORTED, false);
    const bool bReverse = nWidth > 1 && ZQ_IsBigEndian(a.szByteOrder);
    const ZQValueTransform tf = TransformOf(a.dFactor, m_pFieldExtra ? m_pFieldExtra[k].dDivisor : 1.0, a.nConvert);
    return LoadRawRangesOf(a.nDataType, pScan, nStride, nScans, nPerScan, lengths, bReverse, tf, pGaps, nFirstScan,
                           pBuf) ||
           Refuse(ZQERR_NOT_SUPPORTED, false);
}

bool CDataFile::WFieldEx(_FieldAttribute&, int, int, int, double*) { return Refuse(ZQERR_NOT_SUPPORTED, false); }

// ---- Scans ----

int CDataFile::SetScanBuffer(int nScans) {
    if (nScans < 1) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    const long long nLength = ScanLength(*this);
    _DataFileState& st = State(*this);
    ZQ_Free(st.pScanBuffer);
    st.pScanBuffer = nullptr;
    st.nBufferScans = 0;
    if (nLength > 0 && nScans > (INT32_MAX / nLength)) return Refuse(ZQERR_NO_MEMORY, 0);
    st.pScanBuffer = static_cast<unsigned char*>(ZQ_Malloc(static_cast<std::size_t>(nLength * nScans)));
    if (!st.pScanBuffer) return Refuse(ZQERR_NO_MEMORY, 0);
    st.nBufferScans = nScans;
    return nScans;
}

int CDataFile::FreeScanBuffer() {
    _DataFileState& st = State(*this);
    if (!st.pScanBuffer) return Refuse(ZQERR_NOT_FOUND, 0);
    ZQ_Free(st.pScanBuffer);
    st.pScanBuffer = nullptr;
    st.nBufferScans = 0;
    return 1;
}

namespace {
// One scan, every field not deleted in field order, storage bytes. False
// when a field's column is missing from the store.
bool CopyScan(CDataFile& File, int nScan, unsigned char* pOut) {
    for (int k = 0; k < File.m_nFields; ++k) {
        if (!IsLiveColumn(File, k)) continue;
        long long nStride = 0;
        const char* pColumn = Column(File, k, nStride);
        if (!pColumn || nStride != BytesPerScan(File.m_pFieldAttr[k])) return false;
        std::memcpy(pOut, pColumn + nStride * nScan, static_cast<std::size_t>(nStride));
        pOut += nStride;
    }
    return true;
}
}  // namespace

int CDataFile::RScan(int nScan, void* pBuf) {
    if (nScan < 0 || nScan >= m_nScans) return Refuse(ZQERR_NOT_FOUND, 0);
    if (!pBuf) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    if (!CopyScan(*this, nScan, static_cast<unsigned char*>(pBuf))) return Refuse(ZQERR_NOT_FOUND, 0);
    return 1;
}

int CDataFile::WScan(int, void*) { return Refuse(ZQERR_NOT_SUPPORTED, 0); }

int CDataFile::RScanA(int nScan, void* pBuf) {
    _DataFileState& st = State(*this);
    if (!st.pScanBuffer) return Refuse(ZQERR_NOT_FOUND, 0);
    if (nScan < 0 || nScan >= m_nScans) return Refuse(ZQERR_NOT_FOUND, 0);
    if (!pBuf) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    const long long nLength = ScanLength(*this);
    const int nCount = m_nScans - nScan < st.nBufferScans ? m_nScans - nScan : st.nBufferScans;
    for (int s = 0; s < nCount; ++s)
        if (!CopyScan(*this, nScan + s, st.pScanBuffer + nLength * s)) return Refuse(ZQERR_NOT_FOUND, 0);
    std::memcpy(pBuf, st.pScanBuffer, static_cast<std::size_t>(nLength * nCount));
    return nCount;
}

int CDataFile::WScanA(int, void*) { return Refuse(ZQERR_NOT_SUPPORTED, 0); }

int CDataFile::GetScanLength() { return ClampToInt(ScanLength(*this)); }
