// Scan format table: turns the index table of the header into one entry per
// field and the three-entry line-head table (LINE, FIDUCIAL, DATE). The file
// layout as a whole: rdf/rdf.h.
//
// An index-table row, in fixed columns:
//   name      the first 10 characters, trailing blanks dropped
//   raw type  up to 8 characters ("CHAR", "BCD", "INT", "LONG", ...)
//   start     1-based first byte of the range in the record, up to 6 chars
//   end       1-based last byte, inclusive, up to 6 chars
//   scale     optional; a row without one shares the previous row's
// Lines holding 'R', 'E' or SPARE are passed over; the first other line
// holding "INDEX END" ends the table. Rows of one name (case ignored) form
// one field with a range per row.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/zqbase.h"
#include "rdf/rdf.h"

namespace {

enum WidthRule {
    WIDTH_ANY,       // every width has values
    WIDTH_MULTIPLE,  // the width must be a multiple of the value size
    WIDTH_UP_TO_4,   // at most 4 bytes (8 BCD digits)
};

// One raw type of the index table and what a field of it becomes.
struct RawTypeRow {
    const char* pszRawType;  // as the index table writes it, case included
    const char* pszType;     // type text for the conversions
    const char* pszByteOrder;
    short nValueBytes;  // bytes of one value; 0: the whole range is one value
    int nBase;
    WidthRule eRule;
};

// THE RAW TYPES, ONE ROW EACH. A TYPE TEXT NOT LISTED HERE IS REFUSED.
// SLONG is a signed 32-bit INT whose remainder bytes are dropped; LONG is
// unsigned. A value's storage type is the one StorageTypeOfValue gives its
// type text and bytes (a BCD range of up to 4 bytes is one value).
const RawTypeRow kRawTypes[] = {
    {"CHAR", "CHAR", "Big-Endian", 1, 16, WIDTH_ANY},
    {"ASCII", "ASCII", "Big-Endian", 0, 10, WIDTH_ANY},
    {"BCD", "BCD", "Big-Endian", 0, 10, WIDTH_UP_TO_4},
    {"INT", "INT", "Little-Endian", 2, 16, WIDTH_MULTIPLE},
    {"SLONG", "INT", "Little-Endian", 4, 16, WIDTH_ANY},
    {"LONG", "UINT", "Little-Endian", 4, 16, WIDTH_MULTIPLE},
    {"FLOAT", "IEEE", "Little-Endian", 4, 16, WIDTH_MULTIPLE},
    {"DOUBLE", "IEEE", "Little-Endian", 8, 16, WIDTH_MULTIPLE},
};

// Line-head entries in table order.
const char* const kLineHeadNames[rdf_format::LINE_HEAD_ENTRIES] = {"LINE", "FIDUCIAL", "DATE"};

// 0.001 and 0.01 as the single-precision values the scales are kept in.
constexpr double kPicoTeslaFactor = 0.0010000000474974513;
constexpr double kTimeFactor = 0.009999999776482582;

constexpr int kNameColumn = 10;
constexpr int kScaleTextSize = 16;

// Rounds to single precision and widens back; beyond float's range the
// result is an infinity of the value's sign, as the hardware gives it.
double ToSingle(double dValue) {
    if (dValue > FLT_MAX) return HUGE_VAL;
    if (dValue < -FLT_MAX) return -HUGE_VAL;
    // Through memory: an x87 build would otherwise keep the double's bits.
    volatile float fValue = static_cast<float>(dValue);
    return static_cast<double>(fValue);
}

const RawTypeRow* FindRawType(const char* pszRawType) {
    for (const RawTypeRow& row : kRawTypes)
        if (std::strcmp(row.pszRawType, pszRawType) == 0) return &row;
    return nullptr;
}

// Applies the raw type's row to an entry whose range is nWidth bytes wide.
// False when the type is unknown or the width breaks its rule.
bool ApplyRawType(_ScanFormat& e, const char* pszRawType, int nWidth) {
    const RawTypeRow* pRow = FindRawType(pszRawType);
    if (!pRow) return false;
    if (pRow->eRule == WIDTH_MULTIPLE && nWidth % pRow->nValueBytes != 0) return false;
    if (pRow->eRule == WIDTH_UP_TO_4 && nWidth > 4) return false;
    ZQ_CopyText(e.szType, sizeof e.szType, pRow->pszType);
    ZQ_CopyText(e.szByteOrder, sizeof e.szByteOrder, pRow->pszByteOrder);
    e.nDataType = StorageTypeOfValue(pRow->pszType, pRow->nValueBytes ? pRow->nValueBytes : nWidth);
    if (pRow->nValueBytes == 0) {
        e.nBytes = static_cast<short>(nWidth);
        e.nValues = 1;
    } else {
        e.nBytes = pRow->nValueBytes;
        // A range of more values than 16 bits hold keeps SHRT_MAX here: the
        // framework counts a field's values from its ranges' widths.
        const int nCount = nWidth / pRow->nValueBytes;
        e.nValues = static_cast<short>(nCount < SHRT_MAX ? nCount : SHRT_MAX);
    }
    e.nBase = pRow->nBase;
    return true;
}

// Length of the decimal number at the start of a text: an optional sign,
// digits with an optional point (at least one digit), and an exponent when
// digits follow its e. 0 when the text does not begin with one, so that
// "nanoT", "INF" and "0x10" give no number or only their leading 0.
int DecimalPrefix(const char* psz) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    int i = 0;
    if (psz[i] == '+' || psz[i] == '-') ++i;
    int nDigits = 0;
    for (; isDigit(psz[i]); ++i) ++nDigits;
    if (psz[i] == '.')
        for (++i; isDigit(psz[i]); ++i) ++nDigits;
    if (nDigits == 0) return 0;
    if (psz[i] == 'e' || psz[i] == 'E') {
        int j = i + 1;
        if (psz[j] == '+' || psz[j] == '-') ++j;
        if (isDigit(psz[j])) {
            while (isDigit(psz[j])) ++j;
            i = j;
        }
    }
    return i;
}

// The unit a scale text names: the letters behind its number ("nT", "m",
// "counts", "m/s"), or empty when nothing or something else follows.
void ScaleUnit(const char* pszUnit, char (&szUnit)[16]) {
    szUnit[0] = '\0';
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!isLetter(pszUnit[0])) return;
    for (const char* p = pszUnit; *p; ++p)
        if (!isLetter(*p) && *p != '/') return;
    ZQ_CopyText(szUnit, sizeof szUnit, pszUnit);
}

// An exact factor as a whole multiplier over a power of ten: 0.001 is 1 over
// 1000, 2.5e-1 is 25 over 100. Values are scaled by multiplying by the one and
// dividing by the other, both exact steps for the digits a header writes, so
// a value comes out as the double nearest the recorded decimal (0.001 as a
// double would give 49568.253000000004 for 49568253 pT). False when the
// number has more digits or a larger exponent than that holds.
bool DecimalRatio(const char* psz, int nLength, double& dMultiplier, double& dDivisor) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    int i = 0;
    const bool bNegative = psz[0] == '-';
    if (psz[0] == '+' || psz[0] == '-') ++i;
    unsigned long long nDigits = 0;
    int nSignificant = 0;
    int nFraction = 0;
    bool bPoint = false;
    for (; i < nLength && (isDigit(psz[i]) || (psz[i] == '.' && !bPoint)); ++i) {
        if (psz[i] == '.') {
            bPoint = true;
            continue;
        }
        if (nDigits != 0 || psz[i] != '0') ++nSignificant;
        if (nSignificant > 15) return false;
        nDigits = nDigits * 10 + static_cast<unsigned long long>(psz[i] - '0');
        if (bPoint) ++nFraction;
    }
    int nExponent = 0;
    if (i < nLength && (psz[i] == 'e' || psz[i] == 'E')) {
        ++i;
        const bool bMinus = psz[i] == '-';
        if (psz[i] == '+' || psz[i] == '-') ++i;
        for (; i < nLength; ++i) {
            nExponent = nExponent * 10 + (psz[i] - '0');
            if (nExponent > 400) return false;
        }
        if (bMinus) nExponent = -nExponent;
    }
    int nPower = nExponent - nFraction;  // value = digits x 10^nPower
    double dDigits = static_cast<double>(nDigits);
    for (; nPower > 0; --nPower) {
        dDigits *= 10.0;
        if (dDigits > 9007199254740992.0) return false;  // 2^53: no longer whole
    }
    double dPower = 1.0;
    for (; nPower < 0; ++nPower) {
        dPower *= 10.0;
        if (dPower > 1e22) return false;  // 10^22 is the last power of ten a double holds
    }
    dMultiplier = bNegative ? -dDigits : dDigits;
    dDivisor = dPower;
    return true;
}

// Factor and unit of a scale text: the decimal number at its start (blanks
// before it skipped; no number gives 0, and a factor of 0 is 1.0), rounded to
// single precision unless bExact. A text holding "pT" takes the value from pT
// to nT: it multiplies by 0.001 (single precision unless bExact), or is
// 0.001 when the number is 0 or missing. With bExact, dDivisor is the power
// of ten the decoder divides by (DecimalRatio), else 1.
double ScaleFactor(const char* pszScale, bool bExact, char (&szUnit)[16], double& dDivisor) {
    dDivisor = 1.0;
    while (*pszScale == ' ' || *pszScale == '\t') ++pszScale;
    const int nNumber = DecimalPrefix(pszScale);
    double dFactor = 0.0;
    double dMultiplier = 0.0;
    bool bRatio = false;
    if (nNumber > 0) {
        dFactor = ToDouble(reinterpret_cast<const unsigned char*>(pszScale), nNumber, "ASCII", 10);
        if (!bExact)
            dFactor = ToSingle(dFactor);
        else
            bRatio = DecimalRatio(pszScale, nNumber, dMultiplier, dDivisor);
    }
    ScaleUnit(pszScale + nNumber, szUnit);
    const bool bPico = std::strstr(pszScale, "pT") != nullptr;
    if (bPico) {
        // The values come out in nT: "pT/m" is "nT/m", any other text "nT".
        if (char* pPico = std::strstr(szUnit, "pT"))
            *pPico = 'n';
        else
            ZQ_CopyText(szUnit, sizeof szUnit, "nT");
    }
    if (!bExact) {
        if (bPico) return dFactor != 0.0 ? dFactor * kPicoTeslaFactor : kPicoTeslaFactor;
        return dFactor != 0.0 ? dFactor : 1.0;
    }
    if (dFactor == 0.0) {
        // No number (or 0): the factor 1, an exact ratio of its own.
        dMultiplier = 1.0;
        dDivisor = 1.0;
        bRatio = true;
    } else if (!bRatio) {
        dMultiplier = dFactor;
        dDivisor = 1.0;
    }
    if (bPico) {
        if (dDivisor * 1000.0 <= 1e22 && bRatio) {
            dDivisor *= 1000.0;
        } else {
            dMultiplier /= 1000.0;
            dDivisor = 1.0;
        }
    }
    return dMultiplier / dDivisor;
}

// Conversion class from the name as the row gives it; the time rules also
// fix the factor. Converted values are in hours or degrees.
void SetConversionClass(_ScanFormat& e, _ScanFormatExtra& x, bool bExact) {
    if (ZQ_EqualNoCase(e.szName, "TIME")) {
        e.dFactor = bExact ? 0.01 : kTimeFactor;
        x.dDivisor = bExact ? 100.0 : 1.0;
        e.nConvert = CONVERT_HMS;
    } else if (std::strstr(e.szName, "TIME")) {
        e.dFactor = 1.0;
        x.dDivisor = 1.0;
        e.nConvert = CONVERT_HMS;
    } else if (DegreeMinuteClass(e.szName) != FIELD_CLASS_NONE) {
        e.nConvert = CONVERT_DEGREE_MINUTE;
    } else {
        e.nConvert = CONVERT_NONE;
    }
    if (e.nConvert == CONVERT_HMS)
        ZQ_CopyText(x.szUnit, sizeof x.szUnit, "h");
    else if (e.nConvert == CONVERT_DEGREE_MINUTE)
        ZQ_CopyText(x.szUnit, sizeof x.szUnit, "deg");
}

// A row of one build: its entry and what the framework keeps beside it.
struct Row {
    _ScanFormat e;
    _ScanFormatExtra x;
};

void DestroyEntry(Row* pRow) {
    if (!pRow) return;
    delete[] pRow->e.pStart;
    delete[] pRow->e.pEnd;
    delete pRow;
}

// The entries of one build, in row order, in a list of fixed capacity.
class CRowList {
public:
    CRowList() = default;
    CRowList(const CRowList&) = delete;
    CRowList& operator=(const CRowList&) = delete;
    ~CRowList() {
        for (int i = 0; i < m_nRows; ++i) DestroyEntry(m_ppRows[i]);
        ZQ_Free(m_ppRows);
    }

    bool Create(int nCapacity) {
        m_nCapacity = nCapacity;
        m_ppRows = static_cast<Row**>(ZQ_Malloc(static_cast<std::size_t>(nCapacity) * sizeof(Row*)));
        return m_ppRows != nullptr;
    }
    bool Full() const { return m_nRows >= m_nCapacity; }
    int Count() const { return m_nRows; }
    int Capacity() const { return m_nCapacity; }
    _ScanFormat* At(int i) const { return &m_ppRows[i]->e; }

    void Append(Row* pRow) { m_ppRows[m_nRows++] = pRow; }
    // Destroys the entry at i; the rows behind it move up one place.
    void Remove(int i) {
        DestroyEntry(m_ppRows[i]);
        std::memmove(&m_ppRows[i], &m_ppRows[i + 1], static_cast<std::size_t>(m_nRows - i - 1) * sizeof(Row*));
        --m_nRows;
    }
    // Moves the entries into pTab (their range arrays go with them) and what
    // stands beside them into pExtra, and leaves the list empty.
    void MoveInto(_ScanFormat* pTab, _ScanFormatExtra* pExtra) {
        for (int i = 0; i < m_nRows; ++i) {
            pTab[i] = m_ppRows[i]->e;
            pExtra[i] = m_ppRows[i]->x;
            delete m_ppRows[i];
        }
        m_nRows = 0;
    }

private:
    Row** m_ppRows = nullptr;
    int m_nRows = 0;
    int m_nCapacity = 0;
};

// Result of reading one data row.
enum RowResult { ROW_OK, ROW_BAD, ROW_NO_MEMORY };

// Builds an entry from a data row. pszScale is the scale text shared by the
// rows of a build; a row with a scale column replaces it. The entry's range
// arrays get nCapacity slots, room for the ranges of every row of the build.
RowResult BuildEntry(const char* pszLine, char* pszScale, int nCapacity, int nRecordLength, bool bExact,
                     const _FieldAlias* pAlias, int nAlias, Row*& pEntryOut) {
    // The name column is the first 10 characters as they stand; a shorter
    // line has no type column either.
    if (std::strlen(pszLine) < static_cast<std::size_t>(kNameColumn)) return ROW_BAD;
    char szNameColumn[kNameColumn + 1] = {0};
    char szRawType[9] = {0};
    char szScaleColumn[9] = {0};
    int nStart = 0;
    int nEnd = 0;
    int nColumns = std::sscanf(pszLine, "%10c%8s%6d%6d%8s", szNameColumn, szRawType, &nStart, &nEnd, szScaleColumn);
    if (nColumns < 4) return ROW_BAD;
    if (nColumns >= 5) ZQ_CopyText(pszScale, kScaleTextSize, szScaleColumn);

    // Ranges are checked here so that decoding never leaves a record; any
    // range inside the record is taken, however wide.
    long long nWidth = static_cast<long long>(nEnd) - nStart + 1;
    if (nStart < 1 || nEnd > nRecordLength || nWidth < 1) return ROW_BAD;

    _ScanFormat e{};
    _ScanFormatExtra x{};
    szNameColumn[kNameColumn] = '\0';
    int nName = kNameColumn;
    while (nName > 1 && szNameColumn[nName - 1] == ' ') --nName;
    szNameColumn[nName] = '\0';
    ZQ_CopyText(e.szName, sizeof e.szName, szNameColumn);
    e.nSegments = 1;
    e.dOffset = 0.0;
    e.dFactor = ScaleFactor(pszScale, bExact, x.szUnit, x.dDivisor);
    SetConversionClass(e, x, bExact);
    if (!ApplyRawType(e, szRawType, static_cast<int>(nWidth))) return ROW_BAD;
    for (int i = 0; i < nAlias; ++i) {
        if (ZQ_EqualNoCase(pAlias[i].szRawName, e.szName)) {
            ZQ_CopyText(e.szName, sizeof e.szName, pAlias[i].szAliasName);
            break;
        }
    }

    Row* pRow = ZQ_New<Row>();
    if (!pRow) return ROW_NO_MEMORY;
    pRow->e = e;
    pRow->x = x;
    _ScanFormat* pEntry = &pRow->e;
    pEntry->pStart = ZQ_NewArray<int>(static_cast<std::size_t>(nCapacity));
    pEntry->pEnd = pEntry->pStart ? ZQ_NewArray<int>(static_cast<std::size_t>(nCapacity)) : nullptr;
    if (!pEntry->pEnd) {
        DestroyEntry(pRow);
        return ROW_NO_MEMORY;
    }
    pEntry->pStart[0] = nStart - 1;
    pEntry->pEnd[0] = nEnd - 1;
    pEntryOut = pRow;
    return ROW_OK;
}

// Fills the line-head table from the first row of each line-head name and
// takes those rows out of the list. False, with the list unchanged, when a
// range array cannot be allocated.
bool TakeLineHeadRows(CRowList& rows, _ScanFormat* pLineHead) {
    auto find = [&rows](const char* pszName) {
        for (int i = 0; i < rows.Count(); ++i)
            if (ZQ_EqualNoCase(rows.At(i)->szName, pszName)) return i;
        return -1;
    };
    // Allocate first, so that a failure leaves every row where it was.
    for (int k = 0; k < rdf_format::LINE_HEAD_ENTRIES; ++k) {
        if (find(kLineHeadNames[k]) < 0) continue;
        pLineHead[k].pStart = ZQ_NewArray<int>(1);
        pLineHead[k].pEnd = pLineHead[k].pStart ? ZQ_NewArray<int>(1) : nullptr;
        if (!pLineHead[k].pEnd) return false;
    }
    for (int k = 0; k < rdf_format::LINE_HEAD_ENTRIES; ++k) {
        int i = find(kLineHeadNames[k]);
        if (i < 0) continue;
        const _ScanFormat& row = *rows.At(i);
        _ScanFormat& e = pLineHead[k];
        ZQ_CopyText(e.szName, sizeof e.szName, kLineHeadNames[k]);
        ZQ_CopyText(e.szType, sizeof e.szType, row.szType);
        ZQ_CopyText(e.szByteOrder, sizeof e.szByteOrder, row.szByteOrder);
        e.nBase = row.nBase;
        e.nSegments = 1;
        e.pStart[0] = row.pStart[0];
        e.pEnd[0] = row.pEnd[0];
        rows.Remove(i);
    }
    return true;
}

// Joins rows of equal name into the first of them: the later rows give only
// their range, appended in row order.
void MergeRowsOfOneName(CRowList& rows) {
    for (int nBase = 0; nBase < rows.Count() - 1; ++nBase) {
        _ScanFormat& base = *rows.At(nBase);
        int i = nBase + 1;
        while (i < rows.Count()) {
            const _ScanFormat& later = *rows.At(i);
            if (!ZQ_EqualNoCase(base.szName, later.szName)) {
                ++i;
                continue;
            }
            // Every row's range fits: the arrays have a slot per possible row.
            base.pStart[base.nSegments] = later.pStart[0];
            base.pEnd[base.nSegments] = later.pEnd[0];
            ++base.nSegments;
            rows.Remove(i);
        }
    }
}

}  // namespace

bool CRDF::GetScanFormatTab(char* pszHead) {
    _SDataFile& fs = m_FileStruct;

    // Every line after the first can be a row: the capacity is the header's
    // line count minus 1, counted from its line feeds (a last line without
    // one counts too), so lines of unequal length still get a slot each.
    long long nLines = 0;
    const char* p = pszHead;
    for (const char* pFeed; (pFeed = std::strchr(p, '\n')) != nullptr; p = pFeed + 1) ++nLines;
    if (*p != '\0') ++nLines;
    const long long nCapacity = nLines > 0 ? nLines - 1 : 0;

    CRowList rows;
    if (!rows.Create(static_cast<int>(nCapacity))) return Refuse(ZQERR_NO_MEMORY, false);

    const int nText = ReplaceCRLF(pszHead);
    const char* const pTextEnd = pszHead + nText;
    char szScale[kScaleTextSize] = {0};
    // Scale factors as written, or rounded to single precision as hosts
    // have them by default.
    const bool bExact = (m_nOpenOptions & OPEN_OPTION_EXACT_FACTORS) != 0;
    const char* pLine = pszHead + std::strlen(pszHead) + 1;
    bool bEndFound = false;
    for (; pLine < pTextEnd; pLine += std::strlen(pLine) + 1) {
        if (std::strstr(pLine, "'R'") || std::strstr(pLine, "SPARE") || std::strstr(pLine, "'E'")) continue;
        if (std::strstr(pLine, rdf_format::kIndexEnd)) {
            bEndFound = true;
            break;
        }
        // More rows than the header's lines can hold: the lines are not of
        // equal length, and the table would not fit.
        if (rows.Full()) return Refuse(ZQERR_BAD_HEADER, false);
        Row* pEntry = nullptr;
        RowResult eResult = BuildEntry(pLine, szScale, rows.Capacity(), fs.nRecordLength, bExact, m_pFieldAlias,
                                       m_pFieldAlias ? m_nFieldAlias : 0, pEntry);
        if (eResult != ROW_OK) return Refuse(eResult == ROW_NO_MEMORY ? ZQERR_NO_MEMORY : ZQERR_BAD_INDEX_ROW, false);
        rows.Append(pEntry);
    }
    if (!bEndFound) return Refuse(ZQERR_BAD_HEADER, false);

    _ScanFormat* pLineHead = ZQ_NewArray<_ScanFormat>(rdf_format::LINE_HEAD_ENTRIES);
    if (!pLineHead || !TakeLineHeadRows(rows, pLineHead)) {
        GDB_ReleaseFormatTable(pLineHead, rdf_format::LINE_HEAD_ENTRIES);
        return Refuse(ZQERR_NO_MEMORY, false);
    }
    MergeRowsOfOneName(rows);

    // From here the line-head table is stored, also when the scan format
    // table cannot be allocated; the description then holds no scan table.
    fs.nLineHeadFields = rdf_format::LINE_HEAD_ENTRIES;
    fs.pLineHeadTab = pLineHead;
    _ScanFormat* pTab = ZQ_NewArray<_ScanFormat>(static_cast<std::size_t>(rows.Count()));
    _ScanFormatExtra* pExtra = pTab ? ZQ_NewArray<_ScanFormatExtra>(static_cast<std::size_t>(rows.Count())) : nullptr;
    if (!pExtra) {
        delete[] pTab;
        fs.pScanFormatTab = nullptr;
        return Refuse(ZQERR_NO_MEMORY, false);
    }
    fs.pScanFormatTab = pTab;
    fs.nScanFields = rows.Count();
    delete[] m_pScanFormatExtra;
    m_pScanFormatExtra = pExtra;
    rows.MoveInto(pTab, pExtra);
    return true;
}
