// The storage-type functions: a type's size and name, the type that holds
// a raw value or two types' values exactly, and the no-data value of each,
// all expanded from the one table host/storage_types.def.
#include <limits>
#include <type_traits>

#include "host/merovan.h"
#include "host/zqbase.h"

int StorageTypeSize(short nDataType) {
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return static_cast<int>(sizeof(CType));
#include "host/storage_types.def"
            // clang-format on
        default: return 0;
    }
}

const char* StorageTypeName(short nDataType) {
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return Name;
#include "host/storage_types.def"
            // clang-format on
        default: return nullptr;
    }
}

namespace {
// The values a storage type holds exactly: an integer range, or for a
// floating type the integers up to 2^(mantissa bits) and every value of the
// narrower floating types.
struct HeldRange {
    bool bKnown;
    bool bInteger;
    double dMin;
    double dMax;
    int nDigits;  // binary digits of the mantissa (integers: bits of the range)
};

template <class T>
constexpr HeldRange RangeOf() {
    return HeldRange{true, std::is_integral_v<T>, static_cast<double>(std::numeric_limits<T>::lowest()),
                     static_cast<double>(std::numeric_limits<T>::max()), std::numeric_limits<T>::digits};
}

HeldRange HeldRangeOf(short nDataType) {
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return RangeOf<CType>();
#include "host/storage_types.def"
            // clang-format on
        default: return HeldRange{false, false, 0, 0, 0};
    }
}

// True when every value of type t is a value of type c.
bool Holds(short c, short t) {
    const HeldRange hc = HeldRangeOf(c);
    const HeldRange ht = HeldRangeOf(t);
    if (!hc.bKnown || !ht.bKnown) return false;
    if (hc.bInteger) return ht.bInteger && ht.dMin >= hc.dMin && ht.dMax <= hc.dMax;
    if (!ht.bInteger) return ht.nDigits <= hc.nDigits && ht.dMax <= hc.dMax;
    return ht.nDigits <= hc.nDigits;  // integers below 2^digits are exact
}
}  // namespace

short StorageTypeOfValue(const char* pszType, long long nWidth) {
    switch (ZQ_KindOfType(pszType)) {
        case ZQ_RAW_INT:
        case ZQ_RAW_CHAR: return nWidth <= 1 ? STORE_CHAR : (nWidth == 2 ? STORE_INT16 : STORE_INT32);
        case ZQ_RAW_UINT: return nWidth <= 2 ? STORE_UINT16 : STORE_UINT32;
        case ZQ_RAW_BCD: return nWidth <= 2 ? STORE_UINT16 : (nWidth <= 4 ? STORE_UINT32 : STORE_FLOAT64);
        case ZQ_RAW_IEEE: return nWidth == 4 ? STORE_FLOAT32 : STORE_FLOAT64;
        case ZQ_RAW_ASCII: return STORE_FLOAT64;
        default: return 0;
    }
}

short StorageTypeHolding(short nTypeA, short nTypeB) {
    if (!HeldRangeOf(nTypeA).bKnown || !HeldRangeOf(nTypeB).bKnown) return 0;
    static const short kOrder[] = {
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) Enum,
#include "host/storage_types.def"
    };
    for (short c : kOrder)
        if (Holds(c, nTypeA) && Holds(c, nTypeB)) return c;
    return 0;
}

char* StoreNoData(char* pPos, short nDataType) {
    using merovan_store::Put;
    switch (nDataType) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
    case Enum: return Put<CType>(pPos, static_cast<CType>(NoData));
#include "host/storage_types.def"
            // clang-format on
        default: return pPos;
    }
}

// CMerovan::SetDataToBuffer is defined inline in host/merovan.h.
