// CDataFile's line filters: the filter texts, their parsing and the halts
// they set.
#include "host/datafile_ops_internal.h"

using namespace datafile_ops;

namespace datafile_ops {

// ---- Filters ----
//
// A filter text is a comma-separated list of items; blanks around an item
// are ignored, and so are empty items. An item is a decimal number ("120",
// "-3"), an inclusive range of two numbers ("100-200", "-5--1"; either order),
// or any other text. A line passes a filter when one of its items matches:
//   line filter       a number or range holding the line number, or a text
//                     equal to the line's name (ignoring case);
//   group filter      a number or range holding the line's group (only
//                     numbers and ranges are allowed here);
//   line-type filter  a text equal to the line's type (ignoring case);
//   area filter       a text equal to the line's area (ignoring case).
// A null text, or one without items, turns that filter off. A line is active
// when it passes every filter that is on.

bool ParseNumber(const std::string& s, std::size_t& i, long long& nValue) {
    std::size_t j = i;
    bool bNegative = false;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) bNegative = s[j++] == '-';
    if (j >= s.size() || s[j] < '0' || s[j] > '9') return false;
    unsigned long long n = 0;
    for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        const unsigned nDigit = static_cast<unsigned>(s[j] - '0');
        if (n > (static_cast<unsigned long long>(INT64_MAX) - nDigit) / 10) return false;
        n = n * 10 + nDigit;
    }
    nValue = bNegative ? -static_cast<long long>(n) : static_cast<long long>(n);
    i = j;
    return true;
}

FilterItem ParseItem(const std::string& sItem) {
    FilterItem item{false, 0, 0, sItem};
    std::size_t i = 0;
    long long nLow = 0;
    if (!ParseNumber(sItem, i, nLow)) return item;
    long long nHigh = nLow;
    if (i < sItem.size()) {
        if (sItem[i] != '-') return item;
        ++i;
        if (!ParseNumber(sItem, i, nHigh) || i != sItem.size()) return item;
    }
    item.bNumber = true;
    item.nLow = nLow < nHigh ? nLow : nHigh;
    item.nHigh = nLow < nHigh ? nHigh : nLow;
    return item;
}

std::vector<FilterItem> ParseFilter(const char* pszText) {
    std::vector<FilterItem> items;
    if (!pszText) return items;
    const std::string s(pszText);
    std::size_t nStart = 0;
    while (nStart <= s.size()) {
        std::size_t nEnd = s.find(',', nStart);
        if (nEnd == std::string::npos) nEnd = s.size();
        std::size_t a = nStart, b = nEnd;
        while (a < b && IsSpace(s[a])) ++a;
        while (b > a && IsSpace(s[b - 1])) --b;
        if (b > a) items.push_back(ParseItem(s.substr(a, b - a)));
        nStart = nEnd + 1;
    }
    return items;
}

bool NumberMatches(const std::vector<FilterItem>& items, long long n) {
    for (const FilterItem& it : items)
        if (it.bNumber && it.nLow <= n && n <= it.nHigh) return true;
    return false;
}

bool TextMatches(const std::vector<FilterItem>& items, const char* pszText) {
    for (const FilterItem& it : items)
        if (ZQ_EqualNoCase(it.sText.c_str(), pszText)) return true;
    return false;
}

bool PassesFilters(const _DataFileState& st, const _LineIndex& Line) {
    if (st.bFilterOn[FILTER_LINE]) {
        char szName[32];
        LineName(Line, szName);
        if (!NumberMatches(st.Filter[FILTER_LINE], Line.nLineNo) && !TextMatches(st.Filter[FILTER_LINE], szName))
            return false;
    }
    if (st.bFilterOn[FILTER_GROUP] && !NumberMatches(st.Filter[FILTER_GROUP], Line.nGroup)) return false;
    char szText[17];
    if (st.bFilterOn[FILTER_LINE_TYPE]) {
        std::memcpy(szText, Line.szLineType, 16);
        szText[16] = '\0';
        if (!TextMatches(st.Filter[FILTER_LINE_TYPE], szText)) return false;
    }
    if (st.bFilterOn[FILTER_AREA]) {
        std::memcpy(szText, Line.szArea, 16);
        szText[16] = '\0';
        if (!TextMatches(st.Filter[FILTER_AREA], szText)) return false;
    }
    return true;
}

// Decides every line afresh: with filters in use, a line is halted exactly
// when it fails one; with them out of use, every line is active.
void ApplyFilters(CDataFile& File) {
    const _DataFileState& st = State(File);
    for (int i = 0; i < File.m_nLines; ++i) {
        _LineIndex* p = File.m_ppLineIndex[i];
        if (p) SetHalted(File, *p, st.bUseFilter && !PassesFilters(st, *p));
    }
}

}  // namespace datafile_ops

// ---- The filter family (non-virtual) ----

int CMerovan::SetLineFilter2(char* pszLine, char* pszGroup, char* pszLineType, char* pszArea) {
    // The filters live with a CDataFile's lines; an interface without them
    // has nothing to filter.
    CDataFile* pFile = dynamic_cast<CDataFile*>(this);
    if (!pFile) return Refuse(ZQERR_NOT_SUPPORTED, 0);
    const char* texts[FILTER_KINDS] = {pszLine, pszGroup, pszLineType, pszArea};
    std::vector<FilterItem> parsed[FILTER_KINDS];
    for (int k = 0; k < FILTER_KINDS; ++k) parsed[k] = ParseFilter(texts[k]);
    for (const FilterItem& it : parsed[FILTER_GROUP])
        if (!it.bNumber) return Refuse(ZQERR_BAD_ARGUMENT, -1);
    _DataFileState& st = State(*pFile);
    for (int k = 0; k < FILTER_KINDS; ++k) {
        st.bFilterOn[k] = !parsed[k].empty();
        st.sFilter[k] = st.bFilterOn[k] ? texts[k] : "";
        st.Filter[k] = std::move(parsed[k]);
    }
    ApplyFilters(*pFile);
    return ActiveLineCount(*pFile);
}
