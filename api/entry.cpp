// Open, probe and close entry points, and the refused create and write.
#include <cstring>
#include <new>

#include "api/entries.h"
#include "api/rdfdrv.h"
#include "host/zqbase.h"
#include "rdf/rdf.h"

namespace {

// What each entry point does, under the export's name. The export itself,
// its result and parameter types, is defined from its row of
// api/entries.def below and hands its arguments to the body in order, so
// the bodies take them as they come.
namespace body {

constexpr auto NewGDB = [](auto, auto, auto, auto) { return -1; };

// The host's mode goes to the framework unchanged and changes nothing there:
// every value opens the file read-only, with the scale factors as hosts have
// them.
constexpr auto OpenGDB = [](auto phHandle, auto pszName, auto nMode) {
    return RDF_OpenReader(phHandle, pszName, nMode, 0);
};

constexpr auto CloseGDB = [](auto phHandle) {
    if (!phHandle) return false;
    if (*phHandle == nullptr) return true;
    CMerovan* pObject = GetCurrentZQF(*phHandle);
    if (!pObject) return false;
    if (!pObject->CloseGDB()) return false;
    if (!DeleteZQF(pObject)) return false;
    *phHandle = nullptr;
    return true;
};

constexpr auto GetProfileType = [](auto pszName) {
    if (!pszName) return 0;
    if (!IsExistFile(pszName)) {
        char szExt[256];
        GetFileExtName(pszName, szExt, sizeof szExt);
        return ZQ_EqualNoCase(szExt, ".RDF") ? 1 : 0;
    }
    void* hFile = nullptr;
    bool bOpenedHere = false;
    if (HaveOpenedZQF(pszName)) {
        hFile = GetFileHandle(pszName);
    } else {
        if (!ZQ_OpenFile(&hFile, pszName, ZQ_MODE_READ)) return 0;
        bOpenedHere = true;
    }
    unsigned char buffer[256];
    int nRead = 0;
    bool bOk = ZQ_SeekToBegin(hFile);
    if (bOk) nRead = ZQ_Read(hFile, buffer, sizeof buffer);
    if (bOpenedHere) ZQ_CloseFile(hFile);
    if (!bOk || nRead <= 0) return 0;
    return nRead >= 4 && std::memcmp(buffer, rdf_format::kIdentText, 4) == 0 ? 1 : 0;
};

constexpr auto SaveAsProfile = [](auto hHandle, auto pszName, auto nMode, auto pAttr, auto& Form) {
    CRDF* pReader = new (std::nothrow) CRDF();
    if (!pReader) return false;
    CDataFile* pFile = pReader;
    bool bResult = pFile->SaveAsProfile(hHandle, pszName, nMode, pAttr, Form);
    delete pReader;
    return bResult;
};

constexpr auto SetGDBWinHandle = [](auto hWnd) { return SetProfileWinHandle(hWnd); };

constexpr auto GetGDBWinHandle = [] { return GetProfileWinHandle(); };

constexpr auto GetGDBHandle = [](auto pszName) { return GetFileHandle(pszName); };

}  // namespace body
}  // namespace

extern "C" {
#define RDF_ENTRY_POINT(R, Name, Bytes, PARAMS, ARGS) \
    R RDF_STDCALL Name PARAMS { return body::Name ARGS; }
#include "api/entries.def"
}  // extern "C"
