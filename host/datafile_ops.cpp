// CDataFile's database operations over what the open built: field
// attributes, the column store, the flight list and the line list.
//
// The database is a raw recording opened read-only. Operations that describe
// the database (names, comments, display settings, line halts, filters)
// change the object in memory only; operations that would change recorded
// values or write a file are refused with ZQERR_NOT_SUPPORTED. Every refusal
// makes exactly one report and returns the operation's failure result; no
// operation reports success for something it did not do. merovan_ops.def gives
// each operation's arguments and results.
//
// The operations lie in host/datafile_*.cpp by what they serve (see
// host/datafile_ops_internal.h; the open is host/datafile_open.cpp); this
// file holds the framework state, the gap flags with the recorded-scan flags
// they give (GDB_GetRecordedScans), the database attributes, links, refresh
// marks and saving.
#include "host/datafile_ops_internal.h"

using namespace datafile_ops;

_DataFileState* CreateDataFileState() { return new _DataFileState(); }

void ResetDataFileState(_DataFileState* pState) {
    if (!pState) return;
    ZQ_Free(pState->pScanBuffer);
    ZQ_Free(pState->pGapBits);
    *pState = _DataFileState();
}

void DestroyDataFileState(_DataFileState* pState) {
    ResetDataFileState(pState);
    delete pState;
}

const long long* GDB_KeepRecordedLineNumbers(CDataFile& File) {
    if (!File.m_pState) return nullptr;
    std::vector<long long>& numbers = File.m_pState->RecordedLineNumbers;
    numbers.clear();
    try {
        numbers.reserve(static_cast<std::size_t>(File.m_nLines > 0 ? File.m_nLines : 0));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (int i = 0; i < File.m_nLines; ++i) numbers.push_back(File.m_ppLineIndex[i]->nLineNo);
    return numbers.data();
}

void GDB_NoteLinesActive(CDataFile& File) {
    if (File.m_pState) File.m_pState->nHaltedLines = 0;
}

int GDB_GetRecordedLineNumbers(void* hHandle, int nFirstLine, int nLines, long long* pNumbers, int* pbRenumbered) {
    CDataFile* pFile = static_cast<CDataFile*>(GetCurrentZQF(hHandle));
    if (!pFile || nFirstLine < 0 || nLines < 0 || (nLines > 0 && !pNumbers) ||
        static_cast<long long>(nFirstLine) + nLines > pFile->m_nLines)
        return 0;
    static const std::vector<long long> kNone;
    const std::vector<long long>& kept = pFile->m_pState ? pFile->m_pState->RecordedLineNumbers : kNone;
    const bool bKept = static_cast<long long>(kept.size()) == pFile->m_nLines;
    // Whether any line was renumbered is asked once; a client that reads the
    // numbers a chunk at a time passes no pbRenumbered and pays no pass.
    bool bRenumbered = false;
    for (int i = 0; pbRenumbered && bKept && i < pFile->m_nLines; ++i)
        bRenumbered = bRenumbered || kept[static_cast<std::size_t>(i)] != pFile->m_ppLineIndex[i]->nLineNo;
    if (pbRenumbered) *pbRenumbered = bRenumbered ? 1 : 0;
    for (int i = 0; i < nLines; ++i) {
        const int k = nFirstLine + i;
        pNumbers[i] = bKept ? kept[static_cast<std::size_t>(k)] : pFile->m_ppLineIndex[k]->nLineNo;
    }
    return nLines;
}

bool GDB_MarkGapScans(CDataFile& File, int nFirstScan, int nScans) {
    if (!File.m_pState || nFirstScan < 0 || nScans <= 0 || static_cast<long long>(nFirstScan) + nScans > File.m_nScans)
        return nScans == 0;
    _DataFileState& st = *File.m_pState;
    if (!st.pGapBits || st.nGapBitScans != File.m_nScans) {
        ZQ_Free(st.pGapBits);
        st.nGapBitScans = 0;
        st.pGapBits = static_cast<unsigned char*>(ZQ_Calloc(static_cast<std::size_t>(File.m_nScans) / 8 + 1, 1));
        if (!st.pGapBits) return false;
        st.nGapBitScans = File.m_nScans;
    }
    for (int i = nFirstScan, nEnd = nFirstScan + nScans; i < nEnd;) {
        if ((i & 7) == 0 && nEnd - i >= 8) {
            // Whole bytes in one go: a gap of millions of scans is one memset.
            const int nBytes = (nEnd - i) / 8;
            std::memset(st.pGapBits + i / 8, 0xFF, static_cast<std::size_t>(nBytes));
            i += nBytes * 8;
        } else {
            st.pGapBits[i / 8] = static_cast<unsigned char>(st.pGapBits[i / 8] | (1u << (i & 7)));
            ++i;
        }
    }
    return true;
}

void GDB_ClearGapScans(CDataFile& File) {
    if (!File.m_pState) return;
    ZQ_Free(File.m_pState->pGapBits);
    File.m_pState->pGapBits = nullptr;
    File.m_pState->nGapBitScans = 0;
}

const unsigned char* GapScanBits(const CDataFile& File) {
    if (!File.m_pState || File.m_pState->nGapBitScans != File.m_nScans) return nullptr;
    return File.m_pState->pGapBits;
}

int GDB_GetRecordedScans(void* hHandle, int nFirstScan, int nScans, unsigned char* pFlags) {
    CDataFile* pFile = static_cast<CDataFile*>(GetCurrentZQF(hHandle));
    if (!pFile || !pFlags || nFirstScan < 0 || nScans < 0 ||
        static_cast<long long>(nFirstScan) + nScans > pFile->m_nScans)
        return 0;
    const unsigned char* pGaps = GapScanBits(*pFile);
    if (!pGaps) {
        std::memset(pFlags, 1, static_cast<std::size_t>(nScans));
        return nScans;
    }
    for (int i = 0; i < nScans; ++i) pFlags[i] = static_cast<unsigned char>(IsGapScan(pGaps, nFirstScan + i) ? 0 : 1);
    return nScans;
}

const char* GetLineFilterText(const CDataFile& File, int nWhich) {
    if (!File.m_pState || nWhich < 0 || nWhich >= FILTER_KINDS) return nullptr;
    return File.m_pState->bFilterOn[nWhich] ? File.m_pState->sFilter[nWhich].c_str() : nullptr;
}

// ---- Database ----

int CDataFile::NewGDB(void*&, const char*, int, _GDB_CreateParam) { return Refuse(ZQERR_NOT_SUPPORTED, -1); }

bool CDataFile::GetFileName(char* pszName, int nSize) {
    if (!m_szPathName[0]) return Refuse(ZQERR_NOT_FOUND, false);
    return PutText(pszName, nSize, m_szPathName);
}

bool CDataFile::GetGDBCreateParam(_GDB_CreateParam& Param) {
    Param.nFields = LiveFieldCount(*this);
    Param.nScans = m_nScans;
    Param.nFlags = 0;
    return true;
}

void* CDataFile::GetHandle() { return m_hFile; }

bool CDataFile::SendGDBMessageOn() {
    State(*this).bMessages = true;
    return true;
}

bool CDataFile::SendGDBMessageOff() {
    State(*this).bMessages = false;
    return true;
}

int CDataFile::GetFieldMaxHit() {
    int nMax = 0;
    for (int k = 0; k < m_nFields; ++k)
        if (IsLiveColumn(*this, k) && FieldValuesPerScan(*this, k) > nMax) nMax = FieldValuesPerScan(*this, k);
    return nMax;
}

int CDataFile::GetFieldMaxChannel() {
    int nMax = 0;
    for (int k = 0; k < m_nFields; ++k)
        if (IsLiveColumn(*this, k) && m_pFieldAttr[k].nSegments > nMax) nMax = m_pFieldAttr[k].nSegments;
    return nMax;
}

int CDataFile::GetFieldPerFidBytes() { return ClampToInt(ScanLength(*this)); }

bool CDataFile::GetGDBAttribute(_GDB_Attribute& Attr) {
    long long nFileSize = 0;
    if (m_hFile) {
        if (!ZQ_GetFileLength(m_hFile, &nFileSize)) return Refuse(ZQERR_SEEK_DATA, false);
    } else {
        // A database without a file: the size its header and scans describe.
        nFileSize = m_FileStruct.nHeadLength + static_cast<long long>(m_nScans) * m_FileStruct.nRecordLength;
    }
    std::memset(&Attr, 0, sizeof Attr);
    StoreText(Attr.szFormat, m_FileStruct.szFormat);
    StoreText(Attr.szFileName, m_szPathName);
    Attr.nFileKind = m_FileStruct.nFileKind;
    Attr.nHeadLength = m_FileStruct.nHeadLength;
    Attr.nRecordLength = m_FileStruct.nRecordLength;
    Attr.nFields = LiveFieldCount(*this);
    Attr.nScans = m_nScans;
    Attr.nLines = m_nLines;
    Attr.nFlights = m_nFlights;
    Attr.nScanLength = ClampToInt(ScanLength(*this));
    Attr.nFileSize = nFileSize;
    const long long nData = nFileSize > m_FileStruct.nHeadLength ? nFileSize - m_FileStruct.nHeadLength : 0;
    Attr.nLeftoverBytes = m_FileStruct.nRecordLength > 0 ? nData % m_FileStruct.nRecordLength : 0;
    return true;
}

int CDataFile::GetDate(char* pszDate, int nSize) {
    if (m_nFlights <= 0 || !m_ppFlightIndex[0]) return Refuse(ZQERR_NOT_FOUND, 0);
    const int nDate = m_ppFlightIndex[0]->nDate;
    char szDate[32];
    std::snprintf(szDate, sizeof szDate, "%04d-%02d-%02d", nDate / 10000, nDate / 100 % 100, nDate % 100);
    return PutText(pszDate, nSize, szDate) ? 1 : 0;
}

int CDataFile::GetVer(char* pszVer, int nSize) { return PutText(pszVer, nSize, "rdfdrv " RDFDRV_VERSION) ? 1 : 0; }

int CDataFile::SetSurveyInfo(char* pszInfo) {
    if (!pszInfo) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    State(*this).sSurveyInfo = pszInfo;
    State(*this).bRefreshed = true;
    return 1;
}

int CDataFile::GetSurveyInfo(char* pszInfo, int nSize) {
    return PutText(pszInfo, nSize, State(*this).sSurveyInfo.c_str()) ? 1 : 0;
}

// ---- Links, records, refresh marks, saving ----

bool CDataFile::CreateGDBLink(_SDataRecord&) { return Refuse(ZQERR_NOT_SUPPORTED, false); }
bool CDataFile::DeleteGDBLink() { return Refuse(ZQERR_NOT_SUPPORTED, false); }
bool CDataFile::WRecordToGDB(int, char*, int) { return Refuse(ZQERR_NOT_SUPPORTED, false); }

bool CDataFile::ResetRefreshedSign() {
    for (int i = 0; i < m_nLines; ++i)
        if (m_ppLineIndex[i]) m_ppLineIndex[i]->nRefreshed = 0;
    State(*this).bRefreshed = false;
    return true;
}

bool CDataFile::BeRefreshed() { return State(*this).bRefreshed; }

bool CDataFile::IsFreshLine(long long nLineNo) {
    const int i = LineByNo(*this, nLineNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    return m_ppLineIndex[i]->nRefreshed != 0;
}

bool CDataFile::IsFreshLine2(char* pszLine) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    return m_ppLineIndex[i]->nRefreshed != 0;
}

bool CDataFile::SaveProfileFormat(char*) { return Refuse(ZQERR_NOT_SUPPORTED, false); }
