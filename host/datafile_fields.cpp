// CDataFile's field operations: numbers, names, attributes, comments,
// display settings and the fields a host chose.
#include "host/datafile_ops_internal.h"

using namespace datafile_ops;

namespace datafile_ops {

// ---- Fields ----
// A field's number is its place among the fields that have not been deleted;
// its column (index into m_pFieldAttr and the column store) never changes.

std::vector<char>& DeletedFlags(CDataFile& File) {
    std::vector<char>& flags = State(File).Deleted;
    const std::size_t n = File.m_nFields > 0 ? static_cast<std::size_t>(File.m_nFields) : 0;
    // The flags follow m_nFields: when the count differs from the list's size, the list is rebuilt
    // with nothing deleted. While the count stays the same, deletions are kept from call to call.
    if (flags.size() != n) flags.assign(n, 0);
    return flags;
}

// The range and m_pFieldAttr tests come before the flag is indexed, so a negative or too large k
// gives false. Callers rely on this: once it returns true they read m_pFieldAttr[k] without a test
// of their own.
bool IsLiveColumn(CDataFile& File, int k) {
    return k >= 0 && k < File.m_nFields && File.m_pFieldAttr && !DeletedFlags(File)[static_cast<std::size_t>(k)];
}

int LiveFieldCount(CDataFile& File) {
    int n = 0;
    for (int k = 0; k < File.m_nFields; ++k) n += IsLiveColumn(File, k) ? 1 : 0;
    return n;
}

// Deleted columns are passed over, so their names no longer match and may be given to another
// field. Case is ignored and the first live match in column order wins.
int ColumnByName(CDataFile& File, const char* pszName) {
    if (!pszName) return -1;
    for (int k = 0; k < File.m_nFields; ++k)
        if (IsLiveColumn(File, k) && ZQ_EqualNoCase(File.m_pFieldAttr[k].szName, pszName)) return k;
    return -1;
}

// Counts nField down over live columns only; the && keeps a deleted one from using up a number.
// With columns 0 to 3 and column 1 deleted, field 1 drops to 0 at column 0, skips column 1 and
// returns column 2.
int ColumnByNumber(CDataFile& File, int nField) {
    if (nField < 0) return -1;
    for (int k = 0; k < File.m_nFields; ++k)
        if (IsLiveColumn(File, k) && nField-- == 0) return k;
    return -1;
}

// Inverse of ColumnByNumber: the live columns before nColumn are its number. With column 1
// deleted, column 2 gives 1. It expects a live column; a deleted one would get the number of the
// next live field.
int NumberOfColumn(CDataFile& File, int nColumn) {
    int n = 0;
    for (int k = 0; k < nColumn; ++k) n += IsLiveColumn(File, k) ? 1 : 0;
    return n;
}

// Several fields may carry one class; the first live one in column order is taken.
int ColumnByClass(CDataFile& File, int nClass) {
    for (int k = 0; k < File.m_nFields; ++k)
        if (IsLiveColumn(File, k) && File.m_pFieldAttr[k].nClass == nClass) return k;
    return -1;
}

// Decimals must stay below the width: width 12 takes 0 to 11 decimals, and 12 is refused.
bool ShowFormatValid(short nWidth, short nDecimals) { return nWidth > 0 && nDecimals >= 0 && nDecimals < nWidth; }

}  // namespace datafile_ops

// ---- Fields ----

int CDataFile::GetNumberOfFields(int& nFields) {
    nFields = LiveFieldCount(*this);
    return nFields;
}

// Returns how many attributes were written, not how many exist: fields beyond nMax are left out
// without an error. A null pAttr is accepted only with nMax 0, which gives 0.
int CDataFile::GetFieldAttributeList(_FieldAttribute* pAttr, int nMax) {
    if (nMax < 0 || (nMax > 0 && !pAttr)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    int n = 0;
    for (int k = 0; k < m_nFields && n < nMax; ++k)
        if (IsLiveColumn(*this, k)) pAttr[n++] = m_pFieldAttr[k];
    return n;
}

int CDataFile::GetFieldNo(char* pszName) {
    const int k = ColumnByName(*this, pszName);
    // Failure is -1 because 0 is the number of the first live field.
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, -1);
    return NumberOfColumn(*this, k);
}

bool CDataFile::GetFieldName(int nField, char* pszName, int nSize) {
    const int k = ColumnByNumber(*this, nField);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    return PutText(pszName, nSize, m_pFieldAttr[k].szName);
}

int CDataFile::GetFieldNameByClass(int nClass, char* pszName, int nSize) {
    const int k = ColumnByClass(*this, nClass);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    return PutText(pszName, nSize, m_pFieldAttr[k].szName) ? 1 : 0;
}

int CDataFile::SetFieldAttribute(_FieldAttribute& Attr) {
    if (!Terminated(Attr.szName, sizeof Attr.szName) || !Terminated(Attr.szComment, sizeof Attr.szComment))
        return Refuse(ZQERR_BAD_ARGUMENT, 0);
    // The name selects the field, so this call cannot rename one; RenameField does that.
    const int k = ColumnByName(*this, Attr.szName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    if (!ShowFormatValid(Attr.nShowWidth, Attr.nShowDecimals)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    // Only the description changes; the layout members tell where the
    // recorded values are and stay as the open derived them.
    _FieldAttribute& a = m_pFieldAttr[k];
    StoreText(a.szComment, Attr.szComment);
    a.nVisible = Attr.nVisible;
    a.nShowWidth = Attr.nShowWidth;
    a.nShowDecimals = Attr.nShowDecimals;
    // A new class takes effect at once in ColumnByClass, and so in the time, latitude/longitude
    // and X/Y lookups below.
    a.nClass = Attr.nClass;
    State(*this).bRefreshed = true;
    return 1;
}

bool CDataFile::GetFieldAttribute(int nField, _FieldAttribute& Attr) {
    const int k = ColumnByNumber(*this, nField);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    // The host gets a copy; changes to it reach the field only through SetFieldAttribute.
    Attr = m_pFieldAttr[k];
    return true;
}

int CDataFile::GetFieldAttributeByName(char* pszName, _FieldAttribute& Attr) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    Attr = m_pFieldAttr[k];
    return 1;
}

int CDataFile::SetFieldComment(char* pszName, char* pszComment) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    // Checked against the destination array before anything is stored, so a refused comment leaves
    // the old one in place.
    if (!Fits(pszComment, sizeof m_pFieldAttr[k].szComment)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    StoreText(m_pFieldAttr[k].szComment, pszComment);
    State(*this).bRefreshed = true;
    return 1;
}

int CDataFile::GetFieldComment(char* pszName, char* pszComment, int nSize) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    return PutText(pszComment, nSize, m_pFieldAttr[k].szComment) ? 1 : 0;
}

bool CDataFile::RenameField(char* pszOld, char* pszNew) {
    const int k = ColumnByName(*this, pszOld);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (IsBlank(pszNew) || !Fits(pszNew, sizeof m_pFieldAttr[k].szName)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    const int nOther = ColumnByName(*this, pszNew);
    // Names stay unique among live fields regardless of case. Finding the field itself is allowed,
    // so that "lat" can become "LAT".
    if (nOther >= 0 && nOther != k) return Refuse(ZQERR_BAD_ARGUMENT, false);
    StoreText(m_pFieldAttr[k].szName, pszNew);
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::DelFieldAttribute(char* pszName) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    // Only the flag is set; the attribute and the column stay where they are. Later fields move
    // down one number, while column indexes kept in GCS and GDBFields still point to the same
    // columns.
    DeletedFlags(*this)[static_cast<std::size_t>(k)] = 1;
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::SetFieldVisible(char* pszName, short nVisible) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    // Any non-zero value is stored as 1. SetFieldAttribute stores the value as given, which
    // GetFieldVisible reads the same way since it tests for non-zero.
    m_pFieldAttr[k].nVisible = nVisible ? 1 : 0;
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::GetFieldVisible(char* pszName) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    return m_pFieldAttr[k].nVisible != 0;
}

bool CDataFile::SetFieldShowFormat(char* pszName, short nWidth, short nDecimals) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!ShowFormatValid(nWidth, nDecimals)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    m_pFieldAttr[k].nShowWidth = nWidth;
    m_pFieldAttr[k].nShowDecimals = nDecimals;
    State(*this).bRefreshed = true;
    return true;
}

bool CDataFile::GetFieldShowFormat(char* pszName, short& nWidth, short& nDecimals) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    nWidth = m_pFieldAttr[k].nShowWidth;
    nDecimals = m_pFieldAttr[k].nShowDecimals;
    return true;
}

bool CDataFile::SetFieldGCSInfo(char* pszName, _FieldGCSInfo& Info) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!Terminated(Info.szCoordSystem, sizeof Info.szCoordSystem) || !Terminated(Info.szDatum, sizeof Info.szDatum) ||
        !Terminated(Info.szProjection, sizeof Info.szProjection) || !Terminated(Info.szUnit, sizeof Info.szUnit))
        return Refuse(ZQERR_BAD_ARGUMENT, false);
    std::vector<FieldGCS>& list = State(*this).GCS;
    State(*this).bRefreshed = true;
    // The list holds at most one record per column: an existing one is replaced, otherwise one is
    // added.
    for (FieldGCS& g : list) {
        if (g.nColumn == k) {
            g.Info = Info;
            return true;
        }
    }
    list.push_back(FieldGCS{k, Info});
    return true;
}

bool CDataFile::GetFieldGCSInfo(char* pszName, _FieldGCSInfo& Info) {
    const int k = ColumnByName(*this, pszName);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, false);
    // A field without one set has an empty record but for its unit: the unit
    // of its values as RFieldEx gives them, empty when the header tells none.
    std::memset(&Info, 0, sizeof Info);
    if (m_pFieldExtra) StoreText(Info.szUnit, m_pFieldExtra[k].szUnit);
    // A record that was set replaces the whole default, its unit included, even where that unit is
    // empty.
    for (const FieldGCS& g : State(*this).GCS)
        if (g.nColumn == k) Info = g.Info;
    return true;
}

int CDataFile::SetGDBField(char* pszNames) {
    _DataFileState& st = State(*this);
    // A blank list drops the choice, and GetGDBField then gives all live fields again.
    if (IsBlank(pszNames)) {
        st.bGDBFieldSet = false;
        st.GDBFields.clear();
        return LiveFieldCount(*this);
    }
    // The choice is built aside and stored only once all names are found, so an unknown name
    // leaves the previous choice intact.
    std::vector<int> columns;
    for (const FilterItem& it : ParseFilter(pszNames)) {
        const int k = ColumnByName(*this, it.sText.c_str());
        if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
        // A column is listed once, at its first place: the names A, B and a give two columns, A
        // and B.
        bool bListed = false;
        for (int c : columns) bListed = bListed || c == k;
        if (!bListed) columns.push_back(k);
    }
    st.bGDBFieldSet = true;
    st.GDBFields = columns;
    return static_cast<int>(columns.size());
}

int CDataFile::GetGDBField(_FieldAttribute* pAttr, int nMax) {
    if (nMax < 0 || (nMax > 0 && !pAttr)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    const _DataFileState& st = State(*this);
    if (!st.bGDBFieldSet) return GetFieldAttributeList(pAttr, nMax);
    int n = 0;
    // Attributes come in the order the host chose, not in column order. A field deleted after it
    // was chosen is skipped here, so the result may be smaller than the count SetGDBField
    // returned.
    for (int k : st.GDBFields)
        if (n < nMax && IsLiveColumn(*this, k)) pAttr[n++] = m_pFieldAttr[k];
    return n;
}

int CDataFile::GetGDBTimeField(_FieldAttribute& Attr) {
    const int k = ColumnByClass(*this, FIELD_CLASS_TIME);
    if (k < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    Attr = m_pFieldAttr[k];
    return 1;
}

int CDataFile::GetGDBLatLongField(_FieldAttribute& Lat, _FieldAttribute& Lon) {
    const int nLat = ColumnByClass(*this, FIELD_CLASS_LAT);
    const int nLon = ColumnByClass(*this, FIELD_CLASS_LON);
    // Both fields must exist before either output is written, so a refusal leaves Lat and Lon
    // untouched. GetGDBXYField keeps the same rule.
    if (nLat < 0 || nLon < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    Lat = m_pFieldAttr[nLat];
    Lon = m_pFieldAttr[nLon];
    return 1;
}

int CDataFile::GetGDBXYField(_FieldAttribute& X, _FieldAttribute& Y) {
    const int nX = ColumnByClass(*this, FIELD_CLASS_X);
    const int nY = ColumnByClass(*this, FIELD_CLASS_Y);
    if (nX < 0 || nY < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    X = m_pFieldAttr[nX];
    Y = m_pFieldAttr[nY];
    return 1;
}

// Gives code outside this namespace the column behind a field number, or -1 for a number no live
// field has, without going through Refuse.
int GDB_FieldColumn(CDataFile& File, int nField) { return ColumnByNumber(File, nField); }
