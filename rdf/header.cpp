// Header analysis: the identification line, the header length and the
// second read of the header that feeds the scan format table. The file
// layout as a whole: rdf/rdf.h.
//
// First line, split at blanks:
//   token 0  begins with "KOVA"
//   token 2  survey date (yyyy?mm?dd), at most 31 characters kept
//   token 4  contains "LEN", followed by the record length in decimal
// The header ends with the line feed behind the first "INDEX END"; that line
// feed lies within the first MAX_HEAD_BYTES bytes of the file.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/zqbase.h"
#include "rdf/rdf.h"

namespace {

using rdf_format::kIdentText;
using rdf_format::kIndexEnd;
const char kLengthKey[] = "LEN";

// Tokens of the first line, counted from 0, that the analysis reads; a line
// without the length token is refused.
constexpr int kDateToken = 2;
constexpr int kLengthToken = 4;

// Record length from the text after "LEN", read as strtol reads decimal text
// (leading white space, optional sign, digits up to the first non-digit, none
// giving 0). Read in 64 bits so that a value beyond int is seen, not wrapped.
bool ParseRecordLength(const char* pszText, int& nLength) {
    long long nValue = std::strtoll(pszText, nullptr, 10);
    // Organisation divides by the length and sizes records from it.
    if (nValue <= 0 || nValue > INT_MAX) return false;
    nLength = static_cast<int>(nValue);
    return true;
}

}  // namespace

bool CRDF::FileHeadAnalysis() {
    m_nFilePos = 0;
    if (!ZQ_Seek(m_hFile, 0, 0)) return false;

    char szHead[MAX_HEAD_BYTES + 1];
    int nRead = ZQ_Read(m_hFile, szHead, MAX_HEAD_BYTES);
    if (nRead <= 0) return false;
    szHead[nRead] = '\0';

    // GetFileFormat puts the identification text into szFormat first; an
    // analysis on an object that has none yet still asks for it.
    const char* pszIdent = m_FileStruct.szFormat[0] ? m_FileStruct.szFormat : kIdentText;
    if (std::strncmp(szHead, pszIdent, std::strlen(pszIdent)) != 0) return Refuse(ZQERR_NOT_RDF, false);

    // The end line must close an index table: it may not be the first line,
    // and its line feed must lie within the bytes read.
    char* pEndLine = std::strstr(szHead, kIndexEnd);
    if (!pEndLine || !std::memchr(szHead, '\n', static_cast<std::size_t>(pEndLine - szHead))) {
        return Refuse(ZQERR_BAD_HEADER, false);
    }
    char* pLineFeed = std::strchr(pEndLine, '\n');
    if (!pLineFeed) return Refuse(ZQERR_BAD_HEADER, false);
    pLineFeed[1] = '\0';
    m_FileStruct.nHeadLength = static_cast<int>(pLineFeed + 1 - szHead);

    ReplaceCRLF(szHead);
    std::size_t nFirstLine = std::strlen(szHead);
    ZQ_Owned<char> tokens(static_cast<char*>(ZQ_Malloc(nFirstLine + 1)));
    if (!tokens) return Refuse(ZQERR_NO_MEMORY, false);
    const int nTokens = SplitRecord(szHead, tokens.get());
    if (nTokens <= kLengthToken) return Refuse(ZQERR_BAD_HEADER, false);

    const char* pToken = tokens.get();
    for (int i = 0; i < kDateToken; ++i) pToken += std::strlen(pToken) + 1;
    // A longer date text is cut; only its first ten characters carry the date.
    ZQ_CopyText(m_szDate, sizeof m_szDate, pToken);
    for (int i = kDateToken; i < kLengthToken; ++i) pToken += std::strlen(pToken) + 1;

    const char* pKey = std::strstr(pToken, kLengthKey);
    int nRecordLength = 0;
    const bool bOk = pKey && ParseRecordLength(pKey + std::strlen(kLengthKey), nRecordLength);
    if (!bOk) return Refuse(ZQERR_BAD_HEADER, false);
    m_FileStruct.nRecordLength = nRecordLength;
    return true;
}

bool CRDF::GetRecordFormat() {
    m_nFilePos = 0;
    if (!ZQ_Seek(m_hFile, 0, 0)) return false;

    char szHead[MAX_HEAD_BYTES + 1];
    int nWant = m_FileStruct.nHeadLength;
    if (nWant > MAX_HEAD_BYTES) nWant = MAX_HEAD_BYTES;
    int nRead = ZQ_Read(m_hFile, szHead, nWant);
    if (nRead <= 0) return Refuse(ZQERR_BAD_HEADER, false);
    // A short read is not an error here: the builder refuses a text that
    // ends before its end line.
    szHead[nRead] = '\0';

    m_FileStruct.nRecordHeadLen = 1;
    m_FileStruct.nRecordTailLen = 1;
    ZQ_CopyText(m_FileStruct.szRecordHead, sizeof m_FileStruct.szRecordHead, "R");
    ZQ_CopyText(m_FileStruct.szRecordTail, sizeof m_FileStruct.szRecordTail, "E");

    return GetScanFormatTab(szHead);
}

namespace {
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int FlyingDate(const char* d) {
    // Checked in text order, so that no character behind the string end is read.
    static const char kShape[] = "dddd-dd-dd";  // d a digit, - a separator
    for (int i = 0; kShape[i]; ++i) {
        const bool bDigit = IsDigit(d[i]);
        if (kShape[i] == 'd' ? !bDigit : (bDigit || d[i] == '\0')) return 0;
    }
    if (IsDigit(d[10])) return 0;
    auto two = [d](int i) { return (d[i] - '0') * 10 + (d[i + 1] - '0'); };
    return (two(0) * 100 + two(2)) * 10000 + two(5) * 100 + two(8);
}
