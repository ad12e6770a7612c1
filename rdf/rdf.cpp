// CRDF's object life cycle, the first format hook and the refusal to write.
#include "rdf/rdf.h"

#include <cstring>

#include "host/zqbase.h"

namespace {
// "Output in the raw format is not supported!" in the GBK code page.
const char kNoRawOutput[] = "\xb2\xbb\xd6\xa7\xb3\xd6\xca\xe4\xb3\xf6\xd4\xad\xca\xbc\xb8\xf1\xca\xbd\xce\xc4\xbc\xfe!";
static_assert(sizeof kNoRawOutput == 24, "the refusal text is 23 bytes");
}  // namespace

CRDF::CRDF() : CDataFile() {
    std::memset(m_szDate, 0, sizeof m_szDate);
    CDataFile::Initialize();
    // After Initialize, which resets the file description.
    m_FileStruct.nFileKind = 1;
}

CRDF::~CRDF() {
    CDataFile::ClearMem();
    CDataFile::Initialize();
}

bool CRDF::OpenGDB(void*& hHandle, char* pszName, int nMode) {
    return CDataFile::OpenGDB(hHandle, pszName, nMode) != 0;
}

bool CRDF::CloseGDB() { return CDataFile::CloseGDB(); }

bool CRDF::GetFileFormat() {
    std::strncpy(m_FileStruct.szFormat, rdf_format::kIdentText, sizeof m_FileStruct.szFormat - 1);
    m_FileStruct.szFormat[sizeof m_FileStruct.szFormat - 1] = '\0';
    m_FileStruct.nHeadLength = 0;
    if (!FileHeadAnalysis()) return false;
    SetLineHeadFormat();
    if (!GetRecordFormat()) return false;
    // A header-only open reads no record; its one flight carries the survey
    // date, so that GetDate tells it.
    if (m_nOpenOptions & OPEN_OPTION_HEADER_ONLY) return HeaderOnlyFlight();
    return MeasureFiducialSpan();
}

bool CRDF::HeaderOnlyFlight() {
    ZQ_ReleaseRecords(m_ppFlightIndex, m_nFlights);
    m_ppFlightIndex = static_cast<_FlightIndex**>(ZQ_Calloc(2, sizeof(_FlightIndex*)));
    _FlightIndex* pFlight = m_ppFlightIndex ? ZQ_New<_FlightIndex>() : nullptr;
    if (!pFlight) return Refuse(ZQERR_NO_MEMORY, false);
    pFlight->nFlightNo = 1;
    pFlight->nDate = FlyingDate(m_szDate);
    pFlight->nStartFid = 0;
    pFlight->nEndFid = 0;
    m_ppFlightIndex[0] = pFlight;
    m_nFlightCapacity = 2;
    m_nFlights = 1;
    m_pCurFlight = pFlight;
    return true;
}

void CRDF::SetLineHeadFormat() {
    std::memset(m_FileStruct.szLineHead[0], 0, sizeof m_FileStruct.szLineHead[0]);
    std::memset(m_FileStruct.szLineHead[1], 0, sizeof m_FileStruct.szLineHead[1]);
    m_FileStruct.nLineHeadLen[0] = 0;
    m_FileStruct.nLineHeadLen[1] = 0;
    m_FileStruct.nLineHeadLength = 0;
    m_FileStruct.nLineHeadFields = 0;
    m_FileStruct.pLineHeadTab = nullptr;
}

bool CRDF::SaveAsProfile(void*, const char*, int, _FieldAttribute*, _OutProfileForm&) {
    char szMessage[256];
    std::memset(szMessage, 0, sizeof szMessage);
    std::memcpy(szMessage, kNoRawOutput, sizeof kNoRawOutput);
    ReportErrorString(szMessage);
    return false;
}
