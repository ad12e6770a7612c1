#include "ogr/rdfcore.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "api/rdfext.h"
#include "host/zqbase.h"

namespace ogr_rdf {

namespace {
// Databases open now, by resolved path. Guarded by CoreMutex(). Like the
// lock it is never destroyed: a host may close datasets while the process
// exits, after the plugin's statics would be gone.
std::vector<CoreDatabase*>& OpenDatabases() {
    static std::vector<CoreDatabase*>* s_pOpen = new std::vector<CoreDatabase*>();
    return *s_pOpen;
}

std::string ResolvedPath(const std::string& path) {
    char* pszFull = realpath(path.c_str(), nullptr);
    if (!pszFull) return path;
    std::string full(pszFull);
    std::free(pszFull);
    return full;
}

// The core's report since `nReportsBefore`, if it made one.
CoreError ErrorSince(unsigned nReportsBefore) {
    CoreError e;
    if (ZQ_GetReportCount() != nReportsBefore && ZQ_GetLastError() != 0) {
        e.nCode = ZQ_GetLastError();
        e.osMessage = ZQ_ErrorMessage(e.nCode);
        e.osDetail = ZQ_GetErrorDetail();
    } else {
        e.osMessage = "the driver did not open the file and reported no error";
    }
    return e;
}
}  // namespace

std::mutex& CoreMutex() {
    static std::mutex* s_pMutex = new std::mutex();
    return *s_pMutex;
}

std::string CoreError::Describe() const {
    std::string text = osMessage;
    if (!osDetail.empty()) text += ": " + osDetail;
    if (nCode != 0) text += " (error " + std::to_string(nCode) + ")";
    return text;
}

CoreDatabase* CoreDatabase::Acquire(const std::string& path, bool bExactFactors, CoreError& error) {
    std::lock_guard<std::mutex> lock(CoreMutex());
    const std::string key = ResolvedPath(path);
    for (CoreDatabase* p : OpenDatabases()) {
        if (p->m_osKey != key) continue;
        if (p->m_bExact != bExactFactors) {
            // The core holds one database per file, opened with one set of
            // scale factors.
            error = CoreError{};
            error.osMessage = std::string("the file is already open with EXACT=") + (p->m_bExact ? "YES" : "NO") +
                              "; close it first to open it with EXACT=" + (bExactFactors ? "YES" : "NO");
            return nullptr;
        }
        ++p->m_nRefs;
        return p;
    }

    CoreDatabase* p = new CoreDatabase();
    p->m_osKey = key;
    p->m_bExact = bExactFactors;
    const unsigned nReports = ZQ_GetReportCount();
    GDB_OpenOptions options{};
    options.nSize = sizeof options;
    options.bExactFactors = bExactFactors ? 1 : 0;
    if (GDB_OpenWithOptions(&p->m_hHandle, path.c_str(), &options) != 1 || !p->m_hHandle) {
        error = ErrorSince(nReports);
        delete p;
        return nullptr;
    }
    if (!p->Load(error)) {
        CloseGDB(&p->m_hHandle);
        delete p;
        return nullptr;
    }
    p->m_nRefs = 1;
    OpenDatabases().push_back(p);
    return p;
}

void CoreDatabase::Release() {
    std::lock_guard<std::mutex> lock(CoreMutex());
    if (--m_nRefs > 0) return;
    std::vector<CoreDatabase*>& open = OpenDatabases();
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (open[i] == this) {
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    CloseGDB(&m_hHandle);
    delete this;
}

// Copies out what the open built. Called under the lock, right after the open.
bool CoreDatabase::Load(CoreError& error) {
    const unsigned nReports = ZQ_GetReportCount();
    auto refuse = [&]() {
        error = ErrorSince(nReports);
        if (error.nCode == 0) error.osMessage = "the driver opened the file but could not describe it";
        return false;
    };
    if (!GetGDBAttribute(m_hHandle, &m_Attribute)) return refuse();
    // The scans of the columns (gap scans included), which the attribute's
    // count of whole records need not be.
    _GDB_CreateParam param{};
    if (!GetGDBCreateParam(m_hHandle, &param)) return refuse();
    m_nScans = param.nScans > 0 ? param.nScans : 0;

    char szDate[64] = {0};
    if (GetDate(m_hHandle, szDate, sizeof szDate) == 1) {
        szDate[sizeof szDate - 1] = '\0';
        m_osDate = szDate;
    }

    int nFields = 0;
    GetNumberOfFields(m_hHandle, &nFields);
    m_Fields.resize(static_cast<std::size_t>(nFields > 0 ? nFields : 0));
    for (int i = 0; i < nFields; ++i) {
        CoreField& f = m_Fields[static_cast<std::size_t>(i)];
        _FieldAttribute& a = f;
        std::memset(&a, 0, sizeof a);
        GDB_FieldFacts facts{};
        _FieldGCSInfo gcs{};
        if (!GetFieldAttribute(m_hHandle, i, &a) || GDB_GetFieldFacts(m_hHandle, i, &facts) != 1 ||
            !GetFieldGCSInfo(m_hHandle, a.szName, &gcs))
            return refuse();
        a.szName[sizeof a.szName - 1] = '\0';
        f.nScanValues = facts.nScanValues;
        std::memcpy(f.szUnit, gcs.szUnit, sizeof f.szUnit);
        f.szUnit[sizeof f.szUnit - 1] = '\0';
    }

    const int nFlights = GetNumberOfFlights(m_hHandle);
    if (nFlights > 0) {
        m_Flights.resize(static_cast<std::size_t>(nFlights));
        const int nGot = GetFlightList(m_hHandle, m_Flights.data(), nFlights);
        m_Flights.resize(static_cast<std::size_t>(nGot > 0 && nGot <= nFlights ? nGot : 0));
    }

    int nLines = 0;
    GetNumberOfLines(m_hHandle, &nLines);
    m_Lines.reserve(static_cast<std::size_t>(nLines > 0 ? nLines : 0));
    for (int i = 0; i < nLines; ++i) {
        _LineIndex l;
        std::memset(&l, 0, sizeof l);
        if (!ReadAllLineInd(m_hHandle, i, &l)) return refuse();
        // A line outside the scans would be read outside the columns.
        if (l.nStartScan < 0 || l.nEndScan < l.nStartScan || l.nEndScan >= m_nScans) continue;
        m_Lines.push_back(l);
    }

    if (m_nScans > 0) {
        m_Recorded.resize(static_cast<std::size_t>(m_nScans));
        const int nGot = GDB_GetRecordedScans(m_hHandle, 0, m_nScans, m_Recorded.data());
        bool bAll = true;
        for (unsigned char f : m_Recorded) bAll = bAll && f != 0;
        // Without flags every scan counts as recorded, as before gaps opened.
        if (nGot != m_nScans || bAll) std::vector<unsigned char>().swap(m_Recorded);
    }
    return true;
}

long long CoreDatabase::ScanFiducial(const _LineIndex& line, int nScan) const {
    for (const _FlightIndex& f : m_Flights)
        if (f.nFlightNo == line.nFlightNo) return static_cast<long long>(f.nStartFid) + nScan;
    return static_cast<long long>(line.nStartFid) + (nScan - line.nStartScan);
}

bool CoreDatabase::ReadValues(int nField, int nFirst, int nCount, double* pOut, std::size_t nOut) const {
    if (nField < 0 || static_cast<std::size_t>(nField) >= m_Fields.size() || nCount < 0 || nOut > INT_MAX) return false;
    if (nCount == 0) return true;
    _FieldAttribute a = m_Fields[static_cast<std::size_t>(nField)];
    std::lock_guard<std::mutex> lock(CoreMutex());
    return RFieldEx(m_hHandle, &a, nFirst, nCount, static_cast<int>(nOut), pOut);
}

}  // namespace ogr_rdf
