// How the open derives a field's attribute from the reader's scan format
// entry: storage type, size factors, class and the values one scan gives.
#pragma once

#include "host/merovan.h"

// Fills one field attribute from its scan format entry, whose range arrays
// hold every range of the field. The size factors multiply to exactly the
// bytes the decoder writes for the field: a value of the storage type per
// range when the range holds one value, the range's bytes as they stand
// otherwise. False when those bytes cannot be expressed. The values one scan
// gives are counted from the ranges' widths, never from nValues, which a
// range of more than SHRT_MAX values leaves at SHRT_MAX.
//
// A range holding one value gets a storage type that holds every range's
// value: rows merged into one field may be wider than the first (an INT of 2
// bytes and one of 4), and each range is read whole. A field kept raw gives
// every whole value of every range, in range order; bytes behind a range's
// last whole value give none.
bool DeriveFieldAttribute(const _ScanFormat& e, const _ScanFormatExtra& ex, _FieldAttribute& a, _FieldExtra& fx,
                          long long& nBytesPerScan);

// What the reader keeps beside entry i of its scan format table; for a
// reader that keeps nothing beside its table, no unit and no divisor.
const _ScanFormatExtra& ScanFormatExtraOf(const CDataFile& File, int i);
