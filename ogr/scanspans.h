// Which scans a layer walks: runs of scans of one line, cut down to what a
// filter on LINE or FIDUCIAL can match, and the counting of recorded scans
// that feature indexes rest on. No GDAL types: the rules are tested alone.
#pragma once

#include <cstdint>
#include <vector>

namespace ogr_rdf {

// Scans [nFirst, nLast] (inclusive), all of line nLine (position in the
// line list).
struct ScanSpan {
    int nFirst;
    int nLast;
    int nLine;
};

// Inclusive scan intervals, sorted and disjoint.
struct ScanInterval {
    long long nFirst;
    long long nLast;
};
using ScanIntervals = std::vector<ScanInterval>;

ScanIntervals IntersectIntervals(const ScanIntervals& a, const ScanIntervals& b);
ScanIntervals UniteIntervals(const ScanIntervals& a, const ScanIntervals& b);
// Sorts and merges intervals that touch or overlap.
ScanIntervals NormaliseIntervals(ScanIntervals v);

// The parts of each span that lie in `keep`, in span order.
std::vector<ScanSpan> CutSpans(const std::vector<ScanSpan>& spans, const ScanIntervals& keep);

// Feature indexes over spans: the n-th recorded scan, counted along the
// spans. `recorded` has one flag per scan, or is empty when every scan was
// recorded.
class RecordedIndex {
public:
    RecordedIndex(const std::vector<ScanSpan>& spans, const std::vector<unsigned char>& recorded);
    long long Count() const { return m_nCount; }
    // Span and scan of the n-th recorded scan; false when n is out of range.
    bool Find(long long n, std::size_t& nSpan, int& nScan) const;

private:
    const std::vector<ScanSpan>& m_Spans;
    const std::vector<unsigned char>& m_Recorded;
    // Recorded scans before each span; left empty when every scan was
    // recorded and each span starts where the one before ended, since the
    // count before a span is then its distance from the first.
    std::vector<long long> m_Before;
    bool m_bContiguous = false;
    long long m_nCount = 0;
};

}  // namespace ogr_rdf
