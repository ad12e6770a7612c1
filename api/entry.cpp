// Open, probe and close entry points, and the refused create and write.
#include <cstring>
#include <new>

#include "api/entries.h"
#include "api/rdfdrv.h"
#include "host/zqbase.h"
#include "rdf/rdf.h"

extern "C" {

// Answers the host's calls to open, probe and close a file, with no state of its own: opened files
// are looked up in the framework by handle or by name. OpenGDB registers a reader through
// RDF_OpenReader, and CloseGDB finds it again by its handle. NewGDB returns -1 and leaves the
// handle untouched.
int RDF_STDCALL NewGDB(void**, const char*, int, _GDB_CreateParam) { return -1; }

// The host's mode goes to the framework unchanged and changes nothing there:
// every value opens the file read-only, with the scale factors as hosts have
// them.
int RDF_STDCALL OpenGDB(void** phHandle, const char* pszName, int nMode) {
    return RDF_OpenReader(phHandle, pszName, nMode, 0);
}

// The handle is cleared only after both steps succeed, so a failed close leaves it with the
// caller; a repeated close meets null and returns true.
bool RDF_STDCALL CloseGDB(void** phHandle) {
    if (!phHandle) return false;
    if (*phHandle == nullptr) return true;
    CMerovan* pObject = GetCurrentZQF(*phHandle);
    if (!pObject) return false;
    if (!pObject->CloseGDB()) return false;
    if (!DeleteZQF(pObject)) return false;
    *phHandle = nullptr;
    return true;
}

int RDF_STDCALL GetProfileType(const char* pszName) {
    if (!pszName) return 0;
    // A name with no file behind it is judged by its extension alone, an existing file by its
    // first four bytes alone.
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
    // A handle borrowed from an open database must stay open for its owner.
    if (bOpenedHere) ZQ_CloseFile(hFile);
    if (!bOk || nRead <= 0) return 0;
    return nRead >= 4 && std::memcmp(buffer, rdf_format::kIdentText, 4) == 0 ? 1 : 0;
}

bool RDF_STDCALL SaveAsProfile(void* hHandle, const char* pszName, int nMode, _FieldAttribute* pAttr,
                               _OutProfileForm& Form) {
    // This reader serves the one call and is never registered.
    CRDF* pReader = new (std::nothrow) CRDF();
    if (!pReader) return false;
    CDataFile* pFile = pReader;
    bool bResult = pFile->SaveAsProfile(hHandle, pszName, nMode, pAttr, Form);
    delete pReader;
    return bResult;
}

void* RDF_STDCALL SetGDBWinHandle(void* hWnd) { return SetProfileWinHandle(hWnd); }

void* RDF_STDCALL GetGDBWinHandle() { return GetProfileWinHandle(); }

void* RDF_STDCALL GetGDBHandle(const char* pszName) { return GetFileHandle(pszName); }

}  // extern "C"
