// The columnar reading path of the `scans` layer: record batches built
// straight from the value columns, a block of scans at a time, without a
// feature per scan.
//
// The schema is GDAL's own for the layer (OGRLayer::GetArrowSchema: the FID,
// the fields not ignored, the geometry as WKB). Each child of it is filled
// by its name and format; a format this code does not fill, or a filter,
// hands the batch to GDAL's generic path over the features.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ogr/ogr_rdf.h"

#include <cpl_string.h>
#include <ogr_recordbatch.h>

namespace ogr_rdf {

namespace {

// What an array owns: its buffers and its children.
struct ArrayStore {
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<const void*> pointers;
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> childPointers;
};

void ReleaseStoredArray(ArrowArray* a) {
    if (a == nullptr || a->release == nullptr) return;
    for (int64_t i = 0; i < a->n_children; ++i)
        if (a->children[i]->release) a->children[i]->release(a->children[i]);
    delete static_cast<ArrayStore*>(a->private_data);
    a->release = nullptr;
}

// Starts an array of `length` rows with `nBuffers` buffers and `nChildren`
// children; the caller fills store->buffers and the children.
ArrayStore* StartArray(ArrowArray& a, int64_t length, int nBuffers, int nChildren) {
    std::memset(&a, 0, sizeof a);
    ArrayStore* store = new ArrayStore();
    store->buffers.resize(static_cast<std::size_t>(nBuffers));
    store->pointers.resize(static_cast<std::size_t>(nBuffers));
    store->children.resize(static_cast<std::size_t>(nChildren));
    store->childPointers.resize(static_cast<std::size_t>(nChildren));
    for (std::size_t i = 0; i < store->children.size(); ++i) store->childPointers[i] = &store->children[i];
    a.length = length;
    a.n_buffers = nBuffers;
    a.n_children = nChildren;
    a.private_data = store;
    a.release = ReleaseStoredArray;
    return store;
}

// Points the array at its buffers once they are filled; a validity buffer
// without a null is left out.
void FinishArray(ArrowArray& a, ArrayStore* store, int64_t nNulls) {
    for (std::size_t i = 0; i < store->buffers.size(); ++i)
        store->pointers[i] = store->buffers[i].empty() ? nullptr : store->buffers[i].data();
    if (nNulls == 0 && !store->pointers.empty()) store->pointers[0] = nullptr;
    a.null_count = nNulls;
    a.buffers = store->pointers.data();
    a.children = store->childPointers.empty() ? nullptr : store->childPointers.data();
}

// Rows of one batch: validity bits and typed values, appended row by row.
class Validity {
public:
    explicit Validity(std::vector<unsigned char>& bits, std::size_t nRows) : m_Bits(bits) {
        m_Bits.assign((nRows + 7) / 8, 0);
    }
    void Set(std::size_t i, bool bValid) {
        if (bValid)
            m_Bits[i / 8] = static_cast<unsigned char>(m_Bits[i / 8] | (1u << (i % 8)));
        else
            ++m_nNulls;
    }
    int64_t Nulls() const { return m_nNulls; }

private:
    std::vector<unsigned char>& m_Bits;
    int64_t m_nNulls = 0;
};

template <class T>
void Put(std::vector<unsigned char>& data, std::size_t i, T v) {
    std::memcpy(data.data() + i * sizeof(T), &v, sizeof(T));
}

bool FitsInt(double v, bool b64) {
    if (!std::isfinite(v) || v != std::floor(v)) return false;
    return b64 ? v >= -9223372036854775808.0 && v < 9223372036854775808.0 : v >= INT_MIN && v <= INT_MAX;
}

// A primitive child ("i", "l" or "g") from `get(row, ok)`.
template <class Get>
bool PrimitiveArray(ArrowArray& a, const char* pszFormat, std::size_t nRows, Get get) {
    const char f = pszFormat[0];
    if (pszFormat[1] != '\0' || (f != 'i' && f != 'l' && f != 'g')) return false;
    ArrayStore* s = StartArray(a, static_cast<int64_t>(nRows), 2, 0);
    Validity valid(s->buffers[0], nRows);
    const std::size_t nSize = f == 'i' ? 4 : 8;
    s->buffers[1].assign(nRows * nSize, 0);
    for (std::size_t r = 0; r < nRows; ++r) {
        const double v = get(r);
        const bool bOk = f == 'g' ? !std::isnan(v) : FitsInt(v, f == 'l');
        valid.Set(r, bOk);
        if (!bOk) continue;
        if (f == 'i')
            Put<int32_t>(s->buffers[1], r, static_cast<int32_t>(v));
        else if (f == 'l')
            Put<int64_t>(s->buffers[1], r, static_cast<int64_t>(v));
        else
            Put<double>(s->buffers[1], r, v);
    }
    FinishArray(a, s, valid.Nulls());
    return true;
}

}  // namespace

int OGRRDFScanLayer::GetNextArrowArray(ArrowArrayStream* stream, ArrowArray* out) {
    if (m_poFilterGeom != nullptr || m_poAttrQuery != nullptr) return OGRLayer::GetNextArrowArray(stream, out);
    ArrowSchema schema;
    if (GetArrowSchema(stream, &schema) != 0) return EIO;
    struct SchemaGuard {
        ArrowSchema& s;
        ~SchemaGuard() {
            if (s.release) s.release(&s);
        }
    } guard{schema};

    // Which source fills each child: -1 FID, -2 geometry, else an OGR field.
    const char* pszFid = GetFIDColumn();
    const std::string fidName = pszFid && *pszFid ? pszFid : "OGC_FID";
    auto primitive = [](const char* f) { return (f[0] == 'i' || f[0] == 'l' || f[0] == 'g') && f[1] == '\0'; };
    std::vector<int> sources;
    for (int64_t c = 0; c < schema.n_children; ++c) {
        const ArrowSchema* child = schema.children[c];
        const int iField = m_poDefn->GetFieldIndex(child->name);
        bool bKnown = false;
        if (iField >= 0) {
            const bool bList = std::strcmp(child->format, "+l") == 0 && child->n_children == 1 &&
                               primitive(child->children[0]->format);
            const bool bTime = iField == m_nDateTimeField && std::strncmp(child->format, "tsm:", 4) == 0;
            bKnown = primitive(child->format) || bList || bTime;
            sources.push_back(iField);
        } else if (std::strcmp(child->format, "z") == 0 && m_poDS->HasGeometry()) {
            bKnown = true;
            sources.push_back(-2);
        } else if (fidName == child->name && std::strcmp(child->format, "l") == 0) {
            bKnown = true;
            sources.push_back(-1);
        }
        if (!bKnown) return OGRLayer::GetNextArrowArray(stream, out);
    }

    // The batch: up to MAX_FEATURES_IN_BATCH scans from where reading stands.
    const int nMax =
        std::max(1, atoi(m_aosArrowArrayStreamOptions.FetchNameValueDef("MAX_FEATURES_IN_BATCH", "65536")));
    std::vector<int> scans, lines;
    int nFirst = -1;
    const std::vector<ScanSpan>& spans = Spans();
    while (m_nSpan < spans.size() && static_cast<int>(scans.size()) < nMax) {
        const ScanSpan& s = spans[m_nSpan];
        if (m_nNext > s.nLast) {
            if (++m_nSpan < spans.size()) m_nNext = spans[m_nSpan].nFirst;
            continue;
        }
        const int nScan = static_cast<int>(m_nNext);
        if (nFirst < 0) nFirst = nScan;
        // The values are read for the batch's range of scans: that range
        // stays within nMax scans, gaps or not.
        if (nScan - nFirst >= nMax) break;
        ++m_nNext;
        if (!m_Db.Recorded(nScan)) continue;
        scans.push_back(nScan);
        lines.push_back(s.nLine);
    }
    std::memset(out, 0, sizeof *out);
    if (scans.empty()) return 0;  // the end of the stream
    const std::size_t nRows = scans.size();
    const int nRange = scans.back() - nFirst + 1;

    // Values of the batch's range for every database field a child needs.
    std::vector<std::vector<double>> values(m_Db.Fields().size());
    auto need = [&](int nField) -> bool {
        std::vector<double>& v = values[static_cast<std::size_t>(nField)];
        if (!v.empty()) return true;
        const std::size_t n =
            static_cast<std::size_t>(FieldValuesPerScan(m_Db.Fields()[static_cast<std::size_t>(nField)])) *
            static_cast<std::size_t>(nRange);
        v.resize(n);
        return m_Db.ReadValues(nField, nFirst, nRange, v.data(), n);
    };
    // OGR field -> plan and value within the scan.
    auto planOf = [&](int iField, int& nValue) -> const FieldPlan* {
        for (const FieldPlan& p : m_Plans) {
            const int nOgr = p.bList || p.nPerScan == 1 ? 1 : p.nPerScan;
            if (iField >= p.nFirstOgrField && iField < p.nFirstOgrField + nOgr) {
                nValue = iField - p.nFirstOgrField;
                return &p;
            }
        }
        return nullptr;
    };
    auto valueAt = [&](const FieldPlan& p, std::size_t r, int k) {
        const std::vector<double>& v = values[static_cast<std::size_t>(p.nField)];
        return v[static_cast<std::size_t>(scans[r] - nFirst) * static_cast<std::size_t>(p.nPerScan) +
                 static_cast<std::size_t>(k)];
    };

    ArrayStore* top = StartArray(*out, static_cast<int64_t>(nRows), 1, static_cast<int>(sources.size()));
    FinishArray(*out, top, 0);
    bool bOk = true;
    for (std::size_t c = 0; c < sources.size() && bOk; ++c) {
        ArrowArray& a = top->children[c];
        const ArrowSchema* child = schema.children[c];
        const int src = sources[c];
        if (src == -1) {
            bOk = PrimitiveArray(a, child->format, nRows, [&](std::size_t r) { return static_cast<double>(scans[r]); });
        } else if (src == kLineField) {
            bOk = PrimitiveArray(a, child->format, nRows, [&](std::size_t r) {
                return static_cast<double>(m_Db.Lines()[static_cast<std::size_t>(lines[r])].nLineNo);
            });
        } else if (src == kFidField) {
            bOk = PrimitiveArray(a, child->format, nRows, [&](std::size_t r) {
                return static_cast<double>(
                    m_Db.ScanFiducial(m_Db.Lines()[static_cast<std::size_t>(lines[r])], scans[r]));
            });
        } else if (src == m_nRecordedLineField) {
            bOk = PrimitiveArray(a, child->format, nRows, [&](std::size_t r) {
                return static_cast<double>(m_poDS->RecordedLines()[static_cast<std::size_t>(lines[r])]);
            });
        } else if (src == m_nDateTimeField) {
            // Milliseconds since 1970, UTC; the times of each line's run of
            // rows read at once.
            std::vector<double> times(nRows, NAN);
            for (std::size_t r0 = 0; r0 < nRows && bOk;) {
                std::size_t r1 = r0 + 1;
                while (r1 < nRows && lines[r1] == lines[r0]) ++r1;
                const int nSpan = scans[r1 - 1] - scans[r0] + 1;
                std::vector<double> run(static_cast<std::size_t>(nSpan));
                bOk = ScanTimes(lines[r0], scans[r0], nSpan, run.data());
                for (std::size_t r = r0; r < r1 && bOk; ++r)
                    times[r] = run[static_cast<std::size_t>(scans[r] - scans[r0])];
                r0 = r1;
            }
            if (!bOk) break;
            ArrayStore* s = StartArray(a, static_cast<int64_t>(nRows), 2, 0);
            Validity valid(s->buffers[0], nRows);
            s->buffers[1].assign(nRows * 8, 0);
            for (std::size_t r = 0; r < nRows; ++r) {
                const bool bTime = std::isfinite(times[r]);
                valid.Set(r, bTime);
                if (bTime) Put<int64_t>(s->buffers[1], r, static_cast<int64_t>(std::llround(times[r] * 1000.0)));
            }
            FinishArray(a, s, valid.Nulls());
        } else if (src == -2) {
            // Points as WKB: byte order, type 1, x, y.
            bOk = need(m_poDS->LonField()) && need(m_poDS->LatField());
            if (!bOk) break;
            ArrayStore* s = StartArray(a, static_cast<int64_t>(nRows), 3, 0);
            Validity valid(s->buffers[0], nRows);
            s->buffers[1].assign((nRows + 1) * 4, 0);
            s->buffers[2].reserve(nRows * 21);
            const std::vector<double>& xs = values[static_cast<std::size_t>(m_poDS->LonField())];
            const std::vector<double>& ys = values[static_cast<std::size_t>(m_poDS->LatField())];
            for (std::size_t r = 0; r < nRows; ++r) {
                const double x = xs[static_cast<std::size_t>(scans[r] - nFirst)];
                const double y = ys[static_cast<std::size_t>(scans[r] - nFirst)];
                const bool bPoint = std::isfinite(x) && std::isfinite(y);
                valid.Set(r, bPoint);
                if (bPoint) {
                    unsigned char wkb[21];
                    wkb[0] = 1;
                    const uint32_t nType = 1;
                    std::memcpy(wkb + 1, &nType, 4);
                    std::memcpy(wkb + 5, &x, 8);
                    std::memcpy(wkb + 13, &y, 8);
                    s->buffers[2].insert(s->buffers[2].end(), wkb, wkb + 21);
                }
                Put<int32_t>(s->buffers[1], r + 1, static_cast<int32_t>(s->buffers[2].size()));
            }
            FinishArray(a, s, valid.Nulls());
        } else {
            int k = 0;
            const FieldPlan* p = planOf(src, k);
            bOk = p != nullptr && need(p->nField);
            if (!bOk) break;
            if (!p->bList) {
                bOk = PrimitiveArray(a, child->format, nRows, [&](std::size_t r) { return valueAt(*p, r, k); });
                continue;
            }
            // A list: offsets, then every value of the batch in one child.
            bOk = std::strcmp(child->format, "+l") == 0 && child->n_children == 1;
            if (!bOk) break;
            const char* pszItem = child->children[0]->format;
            const bool bReal = pszItem[0] == 'g';
            ArrayStore* s = StartArray(a, static_cast<int64_t>(nRows), 2, 1);
            Validity valid(s->buffers[0], nRows);
            s->buffers[1].assign((nRows + 1) * 4, 0);
            std::vector<double> items;
            items.reserve(nRows * static_cast<std::size_t>(p->nPerScan));
            for (std::size_t r = 0; r < nRows; ++r) {
                // An integer list with a missing element is null, as a feature has it.
                bool bWhole = true;
                for (int e = 0; e < p->nPerScan && !bReal; ++e)
                    bWhole = bWhole && FitsInt(valueAt(*p, r, e), pszItem[0] == 'l');
                valid.Set(r, bWhole);
                if (bWhole)
                    for (int e = 0; e < p->nPerScan; ++e) items.push_back(valueAt(*p, r, e));
                Put<int32_t>(s->buffers[1], r + 1, static_cast<int32_t>(items.size()));
            }
            bOk = PrimitiveArray(s->children[0], pszItem, items.size(), [&](std::size_t i) { return items[i]; });
            if (bOk && bReal) {
                // NaN elements stay in a real list: no validity of their own.
                ArrowArray& item = s->children[0];
                item.null_count = 0;
                static_cast<ArrayStore*>(item.private_data)->pointers[0] = nullptr;
                double* pItems = static_cast<double*>(const_cast<void*>(item.buffers[1]));
                for (std::size_t i = 0; i < items.size(); ++i) pItems[i] = items[i];
            }
            FinishArray(a, s, valid.Nulls());
        }
    }
    if (!bOk) {
        out->release(out);
        CPLError(CE_Failure, CPLE_AppDefined, "RDF: the driver refused to read scans %d to %d", nFirst,
                 nFirst + nRange - 1);
        return EIO;
    }
    return 0;
}

}  // namespace ogr_rdf
