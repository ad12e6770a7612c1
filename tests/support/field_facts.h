// A field as the tests read it through the exports and the library's own
// functions: its record, the values a scan gives and the exact divisor
// (GDB_GetFieldFacts), the unit (GetFieldGCSInfo); and opens with options.
#pragma once

#include <cstring>
#include <string>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "api/rdfext.h"

struct TestField : _FieldAttribute {
    int nScanValues = 0;
    double dDivisor = 1.0;
    char szUnit[16] = {0};
};

inline int FieldValuesPerScan(const TestField& f) { return f.nScanValues > 0 ? f.nScanValues : 0; }

// Fills f from the record and the facts of field nField; false when the
// library gives either not.
inline bool ReadTestField(void* h, int nField, TestField& f) {
    _FieldAttribute& a = f;
    std::memset(&a, 0, sizeof a);
    GDB_FieldFacts facts{};
    _FieldGCSInfo gcs{};
    if (!GetFieldAttribute(h, nField, &a) || GDB_GetFieldFacts(h, nField, &facts) != 1) return false;
    if (!GetFieldGCSInfo(h, a.szName, &gcs)) return false;
    f.nScanValues = facts.nScanValues;
    f.dDivisor = facts.dDivisor;
    std::memcpy(f.szUnit, gcs.szUnit, sizeof f.szUnit);
    f.szUnit[sizeof f.szUnit - 1] = '\0';
    return true;
}

// The same for the field of that name; a default TestField when none.
inline TestField TestFieldByName(void* h, const char* pszName) {
    TestField f;
    const int k = GetFieldNo(h, const_cast<char*>(pszName));
    if (k >= 0) ReadTestField(h, k, f);
    return f;
}

// The library's open with the tools' switches.
inline int OpenWith(void** ph, const std::string& path, bool bExact, bool bHeaderOnly = false) {
    GDB_OpenOptions o{};
    o.nSize = sizeof o;
    o.bExactFactors = bExact ? 1 : 0;
    o.bHeaderOnly = bHeaderOnly ? 1 : 0;
    return GDB_OpenWithOptions(ph, path.c_str(), &o);
}
