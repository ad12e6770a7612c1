/*
 * Cuts runs of scans down to the intervals a filter leaves, and numbers the recorded scans along
 * such runs. Bounds are inclusive throughout. IntersectIntervals and CutSpans need sorted,
 * disjoint intervals, the form NormaliseIntervals produces. RecordedIndex counts once in its
 * constructor and Find answers from those counts; it holds references to the spans and flags, so
 * both must outlive it unchanged.
 */
#include "ogr/scanspans.h"

#include <algorithm>

namespace ogr_rdf {

ScanIntervals IntersectIntervals(const ScanIntervals& a, const ScanIntervals& b) {
    ScanIntervals out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const long long lo = std::max(a[i].nFirst, b[j].nFirst);
        const long long hi = std::min(a[i].nLast, b[j].nLast);
        if (lo <= hi) out.push_back({lo, hi});
        // The interval that ends first can meet nothing further on the other side, so it is the
        // one to leave behind.
        if (a[i].nLast < b[j].nLast)
            ++i;
        else
            ++j;
    }
    return out;
}

ScanIntervals NormaliseIntervals(ScanIntervals v) {
    std::sort(v.begin(), v.end(), [](const ScanInterval& x, const ScanInterval& y) { return x.nFirst < y.nFirst; });
    ScanIntervals out;
    for (const ScanInterval& s : v) {
        if (s.nFirst > s.nLast) continue;
        // The + 1 joins neighbours without a scan between them: {0, 1} and {2, 3} become {0, 3}.
        // Comparing with the last output alone is enough because the input is sorted by start.
        if (!out.empty() && s.nFirst <= out.back().nLast + 1)
            out.back().nLast = std::max(out.back().nLast, s.nLast);
        else
            out.push_back(s);
    }
    return out;
}

ScanIntervals UniteIntervals(const ScanIntervals& a, const ScanIntervals& b) {
    ScanIntervals all(a);
    all.insert(all.end(), b.begin(), b.end());
    return NormaliseIntervals(std::move(all));
}

std::vector<ScanSpan> CutSpans(const std::vector<ScanSpan>& spans, const ScanIntervals& keep) {
    std::vector<ScanSpan> out;
    for (const ScanSpan& s : spans) {
        // First interval that ends at or after the span's start.
        auto it = std::lower_bound(keep.begin(), keep.end(), static_cast<long long>(s.nFirst),
                                   [](const ScanInterval& k, long long v) { return k.nLast < v; });
        for (; it != keep.end() && it->nFirst <= s.nLast; ++it) {
            const long long lo = std::max<long long>(s.nFirst, it->nFirst);
            const long long hi = std::min<long long>(s.nLast, it->nLast);
            if (lo <= hi) out.push_back({static_cast<int>(lo), static_cast<int>(hi), s.nLine});
        }
    }
    return out;
}

RecordedIndex::RecordedIndex(const std::vector<ScanSpan>& spans, const std::vector<unsigned char>& recorded)
    : m_Spans(spans), m_Recorded(recorded) {
    if (m_Recorded.empty()) {
        m_bContiguous = true;
        for (std::size_t i = 1; i < spans.size() && m_bContiguous; ++i)
            m_bContiguous = spans[i].nFirst == spans[i - 1].nLast + 1;
        if (m_bContiguous) {
            if (!spans.empty()) m_nCount = static_cast<long long>(spans.back().nLast) - spans.front().nFirst + 1;
            return;
        }
    }
    m_Before.reserve(spans.size());
    for (const ScanSpan& s : spans) {
        m_Before.push_back(m_nCount);
        if (m_Recorded.empty()) {
            m_nCount += static_cast<long long>(s.nLast) - s.nFirst + 1;
        } else {
            for (int k = s.nFirst; k <= s.nLast; ++k) m_nCount += m_Recorded[static_cast<std::size_t>(k)] ? 1 : 0;
        }
    }
}

bool RecordedIndex::Find(long long n, std::size_t& nSpan, int& nScan) const {
    if (n < 0 || n >= m_nCount) return false;
    if (m_bContiguous) {
        const long long nTarget = m_Spans.front().nFirst + n;
        // The span holding the target is the one before the first span that starts after it. The
        // range check above ensures there is at least one span.
        auto at = std::upper_bound(m_Spans.begin(), m_Spans.end(), nTarget,
                                   [](long long v, const ScanSpan& sp) { return v < sp.nFirst; });
        nSpan = static_cast<std::size_t>(at - m_Spans.begin()) - 1;
        nScan = static_cast<int>(nTarget);
        return true;
    }
    // Last span with fewer recorded scans before it than n + 1.
    auto it = std::upper_bound(m_Before.begin(), m_Before.end(), n);
    // A span with nothing recorded has the same count before it as its successor, and taking the
    // last equal entry steps over it: with counts 0, 2, 2 and n = 2 the third span is chosen.
    nSpan = static_cast<std::size_t>(it - m_Before.begin()) - 1;
    long long nLeft = n - m_Before[nSpan];
    const ScanSpan& s = m_Spans[nSpan];
    if (m_Recorded.empty()) {
        nScan = static_cast<int>(s.nFirst + nLeft);
        return true;
    }
    for (int k = s.nFirst; k <= s.nLast; ++k) {
        if (!m_Recorded[static_cast<std::size_t>(k)]) continue;
        if (nLeft-- == 0) {
            nScan = k;
            return true;
        }
    }
    return false;
}

}  // namespace ogr_rdf
