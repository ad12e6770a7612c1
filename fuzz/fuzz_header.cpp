// Fuzz target for the header path: the input is a whole file, of which the
// reader's first hook, GetFileFormat, reads the header (identification
// line, index table, end line). Checks what a successful analysis promises
// the framework and the record decoder; a refusal must make exactly one
// report, and only an empty file none.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "host/zqbase.h"
#include "rdf/rdf.h"

namespace {

// Inputs beyond this add nothing: the analysis reads at most 10240 bytes.
constexpr size_t kMaxInput = 12 * 1024;

bool Terminated(const char* psz, size_t nSize) { return std::memchr(psz, '\0', nSize) != nullptr; }

// Every range of an entry lies inside a record.
void CheckRanges(const _ScanFormat& e, int nRecordLength) {
    RDF_FUZZ_CHECK(e.pStart && e.pEnd);
    for (int s = 0; s < e.nSegments; ++s) {
        RDF_FUZZ_CHECK(e.pStart[s] >= 0);
        RDF_FUZZ_CHECK(e.pStart[s] <= e.pEnd[s]);
        RDF_FUZZ_CHECK(e.pEnd[s] < nRecordLength);
    }
}

void CheckFormat(const CRDF& r) {
    const _SDataFile& fs = r.m_FileStruct;
    RDF_FUZZ_CHECK(std::strcmp(fs.szFormat, "KOVA") == 0);
    RDF_FUZZ_CHECK(fs.nFileKind == 1);
    RDF_FUZZ_CHECK(fs.nHeadLength > 0 && fs.nHeadLength <= CRDF::MAX_HEAD_BYTES);
    RDF_FUZZ_CHECK(fs.nRecordLength > 0);
    RDF_FUZZ_CHECK(Terminated(r.m_szDate, sizeof r.m_szDate));
    RDF_FUZZ_CHECK(std::strcmp(fs.szRecordHead, "R") == 0 && std::strcmp(fs.szRecordTail, "E") == 0);
    RDF_FUZZ_CHECK(fs.nRecordHeadLen == 1 && fs.nRecordTailLen == 1);
    RDF_FUZZ_CHECK(fs.szLineHead[0][0] == '\0' && fs.szLineHead[1][0] == '\0');

    static const char* const kLineHead[3] = {"LINE", "FIDUCIAL", "DATE"};
    RDF_FUZZ_CHECK(fs.nLineHeadFields == 3 && fs.pLineHeadTab);
    for (int i = 0; i < 3; ++i) {
        const _ScanFormat& e = fs.pLineHeadTab[i];
        if (e.szName[0] == '\0') continue;
        RDF_FUZZ_CHECK(std::strcmp(e.szName, kLineHead[i]) == 0);
        RDF_FUZZ_CHECK(e.nSegments == 1);
        CheckRanges(e, fs.nRecordLength);
    }

    RDF_FUZZ_CHECK(fs.nScanFields >= 0);
    RDF_FUZZ_CHECK(fs.nScanFields == 0 || fs.pScanFormatTab);
    for (int k = 0; k < fs.nScanFields; ++k) {
        const _ScanFormat& e = fs.pScanFormatTab[k];
        RDF_FUZZ_CHECK(Terminated(e.szName, sizeof e.szName) && e.szName[0] != '\0');
        RDF_FUZZ_CHECK(Terminated(e.szType, sizeof e.szType) && Terminated(e.szByteOrder, sizeof e.szByteOrder));
        RDF_FUZZ_CHECK(e.nSegments >= 1);
        RDF_FUZZ_CHECK(e.nValues >= 0 && e.nBytes >= 1);
        RDF_FUZZ_CHECK(e.nBase == 10 || e.nBase == 16);
        RDF_FUZZ_CHECK(e.nConvert == CONVERT_NONE || e.nConvert == CONVERT_DEGREE_MINUTE || e.nConvert == CONVERT_HMS);
        CheckRanges(e, fs.nRecordLength);
        // Rows of one name were merged: every name stands once.
        for (int j = 0; j < k; ++j) RDF_FUZZ_CHECK(!ZQ_EqualNoCase(fs.pScanFormatTab[j].szName, e.szName));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize > kMaxInput) return -1;  // not added to the corpus
    const char* pszName = rdffuzz::InputFile::Get().Write(pData, nSize);

    CRDF reader;
    if (!ZQ_OpenFile(&reader.m_hFile, pszName, ZQ_MODE_READ)) rdffuzz::Violated("input file does not open");
    const unsigned nReports = ZQ_GetReportCount();
    const bool bOk = reader.GetFileFormat();
    const unsigned nMade = ZQ_GetReportCount() - nReports;
    if (bOk) {
        RDF_FUZZ_CHECK(nMade == 0);
        CheckFormat(reader);
    } else {
        // Only an empty first read is refused without a report.
        RDF_FUZZ_CHECK(nMade == (nSize == 0 ? 0u : 1u));
    }
    return 0;  // the reader's destructor releases the tables and closes the file
}
