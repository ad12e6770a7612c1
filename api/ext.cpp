// The library's functions for its own clients beyond the export table
// (api/rdfext.h): the open with the tools' options and the facts of a field.
#include <cstring>
#include <new>

#include "api/entries.h"
#include "api/rdfext.h"
#include "host/zqbase.h"
#include "rdf/rdf.h"

// Opens files through one path shared by the plain and the extended open, and answers questions
// about handles already registered. GDB_OpenWithOptions turns the caller's struct into option bits
// and a thread count, which RDF_OpenReader sets on a new reader before the framework's open runs.
// A failed open deletes the reader here; a successful one registers it, so that later calls find
// it by handle.
int RDF_OpenReader(void** phHandle, const char* pszName, int nMode, int nOptions, int nThreads) {
    if (!phHandle || !pszName) return 0;
    if (HaveOpenedZQF(pszName)) return 0;
    CRDF* pReader = new (std::nothrow) CRDF();
    if (!pReader) return 0;
    pReader->m_nOpenOptions = nOptions;
    pReader->m_nOpenThreads = nThreads > 0 ? nThreads : 0;
    if (pReader->CDataFile::OpenGDB(*phHandle, pszName, nMode) == 0) {
        delete pReader;
        return 0;
    }
    InitZQFMS(*phHandle, pReader);
    return 1;
}

extern "C" {

int GDB_OpenWithOptions(void** phHandle, const char* pszName, const GDB_OpenOptions* pOptions) {
    GDB_OpenOptions o{};
    if (pOptions) {
        if (pOptions->nSize < static_cast<int>(sizeof(int))) return Refuse(ZQERR_BAD_ARGUMENT, 0);
        // Copies no more than both sides know: with nSize 12 the first three ints arrive and
        // nThreads stays 0, while a larger struct is cut to sizeof o.
        const std::size_t nKnown =
            static_cast<std::size_t>(pOptions->nSize) < sizeof o ? static_cast<std::size_t>(pOptions->nSize) : sizeof o;
        std::memcpy(&o, pOptions, nKnown);
    }
    int nOptions = 0;
    if (o.bExactFactors) nOptions |= OPEN_OPTION_EXACT_FACTORS;
    if (o.bHeaderOnly) nOptions |= OPEN_OPTION_HEADER_ONLY;
    return RDF_OpenReader(phHandle, pszName, 0, nOptions, o.nThreads);
}

const char* GDB_FormatSignature() { return rdf_format::kIdentText; }

int GDB_ReleaseName(void* hHandle) { return ZQF_ReleaseName(hHandle) ? 1 : 0; }

int GDB_GetFieldFacts(void* hHandle, int nField, GDB_FieldFacts* pFacts) {
    CDataFile* pFile = static_cast<CDataFile*>(GetCurrentZQF(hHandle));
    if (!pFile || !pFacts || !pFile->m_pFieldExtra) return 0;
    const int k = GDB_FieldColumn(*pFile, nField);
    if (k < 0) return 0;
    pFacts->nScanValues = FieldValuesPerScan(*pFile, k);
    const double dDivisor = pFile->m_pFieldExtra[k].dDivisor;
    // A stored divisor of 1 or less, 0 included, is reported as 1.
    pFacts->dDivisor = dDivisor > 1.0 ? dDivisor : 1.0;
    return 1;
}

}  // extern "C"
