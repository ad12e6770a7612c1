// The `scans` layer: a feature per recorded scan, in file order, FID = scan
// index. Fields LINE, FIDUCIAL, then every database field in table order;
// the point from the position fields.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <set>

#include "ogr/ogr_rdf.h"

#include <cpl_string.h>
#include <cpl_time.h>
#include <ogr_swq.h>

namespace ogr_rdf {

namespace {
// OGR's time zone flag of a UTC instant.
constexpr int kUtc = 100;
// Values of one block of scans over all the fields a layer reads.
constexpr std::size_t kBlockValues = 1u << 19;

// The OGR type that holds every value of each C type a storage type is
// held in: a storage type without one here does not build.
OGRFieldType OgrTypeOf(rdfclient::StorageTag<std::int8_t>) { return OFTInteger; }
OGRFieldType OgrTypeOf(rdfclient::StorageTag<std::int16_t>) { return OFTInteger; }
OGRFieldType OgrTypeOf(rdfclient::StorageTag<std::uint16_t>) { return OFTInteger; }
OGRFieldType OgrTypeOf(rdfclient::StorageTag<std::int32_t>) { return OFTInteger; }
// Goes up to 4294967295, past the 2147483647 that OFTInteger holds.
OGRFieldType OgrTypeOf(rdfclient::StorageTag<std::uint32_t>) { return OFTInteger64; }
OGRFieldType OgrTypeOf(rdfclient::StorageTag<float>) { return OFTReal; }
OGRFieldType OgrTypeOf(rdfclient::StorageTag<double>) { return OFTReal; }

// A double that an OGR integer field of that type holds: finite, whole and
// in range. RFieldEx gives NaN where the column holds no value.
bool FitsInteger(double v, OGRFieldType eType) {
    if (!std::isfinite(v) || v != std::floor(v)) return false;
    if (eType == OFTInteger) return v >= INT_MIN && v <= INT_MAX;
    // The upper bound is excluded: 2^63 is a double but one more than the largest 64-bit integer,
    // so the cast that follows a true answer would overflow. INT_MAX is exact as a double, so the
    // 32-bit test can include it.
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0;
}

// A name not yet taken (ignoring case): NAME, else NAME_2, NAME_3, ...
std::string FreeName(const std::string& name, std::set<std::string>& taken) {
    auto key = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::string candidate = name;
    // With TIME and TIME_2 taken, Time becomes Time_3. The candidate keeps its spelling; only its
    // upper-cased key goes into the set.
    for (int n = 2; taken.count(key(candidate)); ++n) candidate = name + "_" + std::to_string(n);
    taken.insert(key(candidate));
    return candidate;
}

// The shortest text that reads back as the same double (0.1, not
// 0.10000000000000001).
std::string ShortestText(double d) {
    // For 0.25 one digit gives 0.2, which reads back as another number, and two digits give the
    // answer. 17 digits identify every finite double, hence the last line. CPLSPrintf and CPLAtof
    // both use a decimal point whatever the locale.
    for (int nDigits = 1; nDigits < 17; ++nDigits) {
        const char* psz = CPLSPrintf("%.*g", nDigits, d);
        if (CPLAtof(psz) == d) return psz;
    }
    return CPLSPrintf("%.17g", d);
}

// A field name as OGR layers and metadata keys carry it: every character
// outside [A-Za-z0-9_] made '_' ("NAV LAT" is NAV_LAT), so SQL, QGIS
// expressions and formats with strict names take it as it stands.
std::string OgrName(const std::string& name) {
    // Different names can become equal here, as A-B and A B both give A_B, which is why column
    // names go through FreeName afterwards.
    std::string out = name;
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    return out;
}
}  // namespace

OGRFieldType ScalarTypeOf(const _FieldAttribute& a) {
    // A field kept raw gives its values scaled and converted: whole only
    // when neither changes them.
    if (!FieldValuesAsStored(a)) return OFTReal;
    // The tag carries the C type, and overload resolution picks the matching OgrTypeOf above.
    return rdfclient::WithStorageType(a.nDataType, OFTReal, [](auto tag) { return OgrTypeOf(tag); });
}

// ---- ValueBlocks ----

ValueBlocks::ValueBlocks(const CoreDatabase& db, std::size_t nBlockValues)
    : m_Db(db), m_nBlockValues(nBlockValues), m_Slot(db.Fields().size(), -1) {}

// Replaces the set of fields to load and drops the loaded block, so pointers got from Values must
// not be used afterwards. m_Slot leads from a database field to its place in the list, with -1 for
// a field that is not loaded.
void ValueBlocks::SetFields(const std::vector<int>& fields) {
    m_Fields = fields;
    std::fill(m_Slot.begin(), m_Slot.end(), -1);
    m_PerScan.clear();
    long long nPerScan = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        m_Slot[static_cast<std::size_t>(fields[i])] = static_cast<int>(i);
        const int nValues = FieldValuesPerScan(m_Db.Fields()[static_cast<std::size_t>(fields[i])]);
        m_PerScan.push_back(static_cast<std::size_t>(nValues));
        nPerScan += nValues;
    }
    // With 524288 values to a block, 200 values a scan give blocks of 2621 scans, and 20 values a
    // scan give 26214, cut to 4096. A scan wider than the whole block still gets a block of 1.
    const long long nScans = nPerScan > 0 ? static_cast<long long>(m_nBlockValues) / nPerScan : 4096;
    m_nBlockScans = static_cast<int>(std::max<long long>(1, std::min<long long>(nScans, 4096)));
    m_Values.assign(fields.size(), std::vector<double>());
    m_nFirst = -1;
    m_nCount = 0;
}

// Makes the block holding nScan the current one; only one is kept. Blocks start at multiples of
// m_nBlockScans: at 1000 scans a block, scan 2500 loads 2000 to 2999, and the last block ends with
// the survey. Reading in order therefore loads each block once, while jumping between blocks loads
// them again.
bool ValueBlocks::Load(int nScan) {
    if (m_nFirst >= 0 && nScan >= m_nFirst && nScan < m_nFirst + m_nCount) return true;
    const int nFirst = nScan - nScan % m_nBlockScans;
    const int nCount = std::min(m_nBlockScans, m_Db.Scans() - nFirst);
    // No block counts as loaded while the buffers are overwritten. After a failed read, a later
    // Load then reads again instead of taking the half-filled buffers for a whole block.
    m_nFirst = -1;
    if (nCount <= 0) return false;
    for (std::size_t i = 0; i < m_Fields.size(); ++i) {
        const std::size_t n = m_PerScan[i] * static_cast<std::size_t>(nCount);
        m_Values[i].resize(n);
        if (!m_Db.ReadValues(m_Fields[i], nFirst, nCount, m_Values[i].data(), n)) return false;
    }
    m_nFirst = nFirst;
    m_nCount = nCount;
    return true;
}

// Points at the field's first value for the scan, the rest of that scan following. The scan is not
// checked, so Load must have succeeded for it before. With 3 values a scan and a block from 2000,
// scan 2002 starts at offset 6. Null means that the field is not in the set or no block is loaded;
// loading another block makes the pointer stale.
const double* ValueBlocks::Values(int nField, int nScan) const {
    const int nSlot = m_Slot[static_cast<std::size_t>(nField)];
    if (nSlot < 0 || m_nFirst < 0) return nullptr;
    const std::size_t k = static_cast<std::size_t>(nSlot);
    return m_Values[k].data() + m_PerScan[k] * static_cast<std::size_t>(nScan - m_nFirst);
}

// ---- The layer ----

OGRRDFScanLayer::OGRRDFScanLayer(OGRRDFDataSource* poDS)
    : m_poDS(poDS), m_Db(poDS->Db()), m_poDefn(new OGRFeatureDefn("scans")), m_Blocks(poDS->Db(), kBlockValues) {
    SetDescription(m_poDefn->GetName());
    m_poDefn->Reference();
    std::set<std::string> taken;
    {
        // These two come first because BuildFeature and ConstraintOf find them by kLineField and
        // kFidField. They also claim their names first: a database field called LINE becomes
        // LINE_2.
        OGRFieldDefn oLine(FreeName("LINE", taken).c_str(), OFTInteger64);
        m_poDefn->AddFieldDefn(&oLine);
        OGRFieldDefn oFid(FreeName("FIDUCIAL", taken).c_str(), OFTInteger);
        m_poDefn->AddFieldDefn(&oFid);
    }
    const std::vector<CoreField>& fields = m_Db.Fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const CoreField& a = fields[i];
        // The plan ties a database field to its columns. The field count is taken before the
        // columns are added, so it is the index of the first of them.
        FieldPlan p{static_cast<int>(i), FieldValuesPerScan(a), ScalarTypeOf(a), false, m_poDefn->GetFieldCount()};
        // A field that gives no value has no column.
        if (p.nPerScan <= 0) continue;
        p.bList = p.nPerScan > 1 && !poDS->Options().bArrayColumns;
        if (p.nPerScan == 1 || p.bList) {
            OGRFieldType eType = p.eScalar;
            if (p.bList)
                eType = eType == OFTInteger ? OFTIntegerList : eType == OFTInteger64 ? OFTInteger64List : OFTRealList;
            OGRFieldDefn o(FreeName(OgrName(a.szName), taken).c_str(), eType);
            o.SetAlternativeName(a.szName);
            m_poDefn->AddFieldDefn(&o);
        } else {
            // A field AB with 3 values becomes AB[0], AB[1] and AB[2]. The columns must stay
            // consecutive, as BuildFeature reaches them by adding k to nFirstOgrField.
            for (int k = 0; k < p.nPerScan; ++k) {
                const std::string channel = "[" + std::to_string(k) + "]";
                OGRFieldDefn o(FreeName(OgrName(a.szName) + channel, taken).c_str(), p.eScalar);
                o.SetAlternativeName((a.szName + channel).c_str());
                m_poDefn->AddFieldDefn(&o);
            }
        }
        m_Plans.push_back(p);
        // Keys made apart from the scale's text: CPLSPrintf's buffers are few
        // and ShortestText takes several.
        const std::string key = OgrName(a.szName), scale = ShortestText(a.dFactor);
        if (a.szUnit[0]) SetMetadataItem((key + "_UNIT").c_str(), a.szUnit);
        SetMetadataItem((key + "_SCALE").c_str(), scale.c_str());
    }
    // The instant of every scan, for time-aware programs (QGIS's temporal
    // controller): the survey date and the time field, midnight undone.
    long long nEpochDay = 0;
    // The day is asked for only to learn whether there is one; the times themselves come from
    // ScanTimes.
    if (m_Db.Client().timeField() && m_Db.Client().epochDay(nEpochDay)) {
        OGRFieldDefn o(FreeName("DATETIME", taken).c_str(), OFTDateTime);
        m_nDateTimeField = m_poDefn->GetFieldCount();
        m_poDefn->AddFieldDefn(&o);
    }
    if (!poDS->RecordedLines().empty()) {
        OGRFieldDefn o(FreeName("RECORDED_LINE", taken).c_str(), OFTInteger64);
        m_nRecordedLineField = m_poDefn->GetFieldCount();
        m_poDefn->AddFieldDefn(&o);
    }
    if (poDS->HasGeometry()) {
        m_poDefn->GetGeomFieldDefn(0)->SetType(wkbPoint);
        m_poDefn->GetGeomFieldDefn(0)->SetSpatialRef(poDS->SpatialRef());
    } else {
        m_poDefn->SetGeomType(wkbNone);
    }

    const LineRecords& lines = m_Db.Lines();
    // One span per line in the order of the line list. nLine stays with a span when filters cut
    // the list, and leads back to the line's record and envelope.
    m_AllSpans.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        m_AllSpans.push_back({lines[i].nStartScan, lines[i].nEndScan, static_cast<int>(i)});
    m_AllIndex.reset(new RecordedIndex(m_AllSpans, m_Db.RecordedFlags()));
    // These steps come last: ChooseFields walks the finished plans and definition, and
    // ResetReading takes its first scan from the spans.
    m_PlanUsed.assign(m_Plans.size(), true);
    ChooseFields();
    ResetReading();
}

OGRRDFScanLayer::~OGRRDFScanLayer() { m_poDefn->Release(); }

GDALDataset* OGRRDFScanLayer::GetDataset() { return m_poDS; }

// The database fields the features need: those not ignored, and the
// position fields while the geometry is.
void OGRRDFScanLayer::ChooseFields() {
    std::vector<int> fields;
    for (std::size_t i = 0; i < m_Plans.size(); ++i) {
        const FieldPlan& p = m_Plans[i];
        const int nOgr = p.bList || p.nPerScan == 1 ? 1 : p.nPerScan;
        bool bUsed = false;
        // A field split into columns is read as long as one of its columns is wanted.
        for (int k = 0; k < nOgr; ++k) bUsed = bUsed || !m_poDefn->GetFieldDefn(p.nFirstOgrField + k)->IsIgnored();
        m_PlanUsed[i] = bUsed;
        if (bUsed) fields.push_back(p.nField);
    }
    m_bLineUsed = !m_poDefn->GetFieldDefn(kLineField)->IsIgnored();
    m_bFidUsed = !m_poDefn->GetFieldDefn(kFidField)->IsIgnored();
    m_bGeomUsed = m_poDS->HasGeometry() && !m_poDefn->IsGeometryIgnored();
    if (m_bGeomUsed) {
        // The points need these fields even when their own columns are ignored. The search keeps a
        // field already listed from being read twice.
        for (int nField : {m_poDS->LonField(), m_poDS->LatField()})
            if (std::find(fields.begin(), fields.end(), nField) == fields.end()) fields.push_back(nField);
    }
    m_Blocks.SetFields(fields);
}

OGRErr OGRRDFScanLayer::SetIgnoredFields(const char** papszFields) {
    // The base class marks the ignored fields in the definition, and ChooseFields reads those
    // marks, so it has to run second.
    const OGRErr eErr = OGRLayer::SetIgnoredFields(papszFields);
    if (eErr == OGRERR_NONE) ChooseFields();
    return eErr;
}

// The reading position is a place in the span list and a scan within that span. It means nothing
// for another list, so each rebuild of the spans has to be followed by this.
void OGRRDFScanLayer::ResetReading() {
    m_nSpan = 0;
    m_nNext = Spans().empty() ? 0 : Spans()[0].nFirst;
}

// BuildFeature takes the values as seconds since 1970 in UTC. The error text is not passed on: a
// caller learns of a failure from the result alone and raises its own error.
bool OGRRDFScanLayer::ScanTimes(int nLine, int nFirst, int nCount, double* pOut) const {
    const rdfclient::Survey& survey = m_Db.Client();
    rdfclient::Error error;
    return survey.times(survey.lines()[static_cast<std::size_t>(nLine)], nFirst, nCount, pOut, error);
}

// Callers make sure that the scan was recorded and lies in line nLine, apply the filters and own
// the result. Null means a failed read, with a CPL error raised.
OGRFeature* OGRRDFScanLayer::BuildFeature(int nScan, int nLine) {
    if (!m_Blocks.Load(nScan)) {
        CPLError(CE_Failure, CPLE_AppDefined, "RDF: the driver refused to read scan %d", nScan);
        return nullptr;
    }
    OGRFeature* poFeature = new OGRFeature(m_poDefn);
    poFeature->SetFID(nScan);
    const _LineIndex& line = m_Db.Lines()[static_cast<std::size_t>(nLine)];
    // SetFieldSameTypeUnsafe neither checks the column's type nor frees an old value. The
    // argument's C type must therefore match the column exactly, hence the casts, and the feature
    // must be a fresh one.
    if (m_bLineUsed) poFeature->SetFieldSameTypeUnsafe(kLineField, static_cast<GIntBig>(line.nLineNo));
    if (m_bFidUsed) {
        // Computed in 64 bits, so a fiducial beyond the 32-bit column is seen and becomes null
        // instead of wrapping.
        const long long nFid = m_Db.ScanFiducial(line, nScan);
        if (nFid >= INT_MIN && nFid <= INT_MAX)
            poFeature->SetFieldSameTypeUnsafe(kFidField, static_cast<int>(nFid));
        else
            poFeature->SetFieldNull(kFidField);
    }
    // Members of the layer, so that their memory is reused from scan to scan.
    std::vector<int>& ints = m_IntList;
    std::vector<GIntBig>& bigs = m_BigList;
    for (std::size_t i = 0; i < m_Plans.size(); ++i) {
        if (!m_PlanUsed[i]) continue;
        const FieldPlan& p = m_Plans[i];
        // Not null here: ChooseFields sets m_PlanUsed exactly for the fields it hands to the
        // blocks, and Load has succeeded.
        const double* v = m_Blocks.Values(p.nField, nScan);
        if (p.bList) {
            const std::size_t n = static_cast<std::size_t>(p.nPerScan);
            bool bAll = true;
            if (p.eScalar == OFTReal) {
                // A list of reals can carry NaN in the place of a missing element, so it is passed
                // on whole.
                poFeature->SetField(p.nFirstOgrField, p.nPerScan, v);
                continue;
            }
            // An integer list has no place for a missing element: the list
            // is null when one is missing.
            for (std::size_t k = 0; k < n; ++k) bAll = bAll && FitsInteger(v[k], p.eScalar);
            if (!bAll) {
                poFeature->SetFieldNull(p.nFirstOgrField);
            } else if (p.eScalar == OFTInteger) {
                ints.resize(n);
                for (std::size_t k = 0; k < n; ++k) ints[k] = static_cast<int>(v[k]);
                poFeature->SetField(p.nFirstOgrField, p.nPerScan, ints.data());
            } else {
                bigs.resize(n);
                for (std::size_t k = 0; k < n; ++k) bigs[k] = static_cast<GIntBig>(v[k]);
                poFeature->SetField(p.nFirstOgrField, p.nPerScan, bigs.data());
            }
            continue;
        }
        for (int k = 0; k < p.nPerScan; ++k) {
            const int iField = p.nFirstOgrField + k;
            const double d = v[k];
            if (p.eScalar == OFTReal) {
                // Only NaN becomes null in a real column. An infinity is kept here, whereas
                // FitsInteger turns it away from an integer column.
                if (std::isnan(d))
                    poFeature->SetFieldNull(iField);
                else
                    poFeature->SetFieldSameTypeUnsafe(iField, d);
            } else if (!FitsInteger(d, p.eScalar)) {
                poFeature->SetFieldNull(iField);
            } else if (p.eScalar == OFTInteger) {
                poFeature->SetFieldSameTypeUnsafe(iField, static_cast<int>(d));
            } else {
                poFeature->SetFieldSameTypeUnsafe(iField, static_cast<GIntBig>(d));
            }
        }
    }
    if (m_nDateTimeField >= 0 && !m_poDefn->GetFieldDefn(m_nDateTimeField)->IsIgnored()) {
        double t = NAN;
        if (!ScanTimes(nLine, nScan, 1, &t)) {
            delete poFeature;
            CPLError(CE_Failure, CPLE_AppDefined, "RDF: the driver refused to read the time of scan %d", nScan);
            return nullptr;
        }
        if (std::isfinite(t)) {
            // Whole milliseconds, as OGR holds them.
            const long long nMs = std::llround(t * 1000.0);
            long long nSeconds = nMs / 1000, nMilli = nMs % 1000;
            // Integer division rounds towards zero, so a time before 1970 needs a borrow: -1500 ms
            // splits into -1 s and -500 ms, which becomes -2 s and 500 ms.
            if (nMilli < 0) {
                nMilli += 1000;
                --nSeconds;
            }
            struct tm parts;
            CPLUnixTimeToYMDHMS(nSeconds, &parts);
            // struct tm counts years from 1900 and months from 0.
            poFeature->SetField(m_nDateTimeField, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                                parts.tm_min, static_cast<float>(parts.tm_sec) + static_cast<float>(nMilli) / 1000.0f,
                                kUtc);
        } else {
            poFeature->SetFieldNull(m_nDateTimeField);
        }
    }
    if (m_nRecordedLineField >= 0)
        poFeature->SetField(m_nRecordedLineField,
                            static_cast<GIntBig>(m_poDS->RecordedLines()[static_cast<std::size_t>(nLine)]));
    if (m_bGeomUsed) {
        // ChooseFields adds both position fields to the blocks whenever m_bGeomUsed is set, so
        // neither pointer is null. A scan without a finite position still gives a feature, just
        // without geometry.
        const double x = *m_Blocks.Values(m_poDS->LonField(), nScan);
        const double y = *m_Blocks.Values(m_poDS->LatField(), nScan);
        if (std::isfinite(x) && std::isfinite(y)) {
            OGRPoint* poPoint = new OGRPoint(x, y);
            poPoint->assignSpatialReference(m_poDS->SpatialRef());
            poFeature->SetGeometryDirectly(poPoint);
        }
    }
    return poFeature;
}

OGRFeature* OGRRDFScanLayer::GetNextFeature() {
    const std::vector<ScanSpan>& spans = Spans();
    while (m_nSpan < spans.size()) {
        const ScanSpan& s = spans[m_nSpan];
        // The span is used up: go on to the first scan of the next and test again, which also
        // passes over a span that holds no scan.
        if (m_nNext > s.nLast) {
            if (++m_nSpan < spans.size()) m_nNext = spans[m_nSpan].nFirst;
            continue;
        }
        const int nScan = static_cast<int>(m_nNext++);
        // Skipped before any value is read, as a scan lost in a pause has no feature.
        if (!m_Db.Recorded(nScan)) continue;
        OGRFeature* poFeature = BuildFeature(nScan, s.nLine);
        // This null comes with a CPL error, unlike the one at the end of the layer.
        if (!poFeature) return nullptr;
        m_nFeaturesRead++;
        if (PassesFilters(poFeature)) return poFeature;
        delete poFeature;
    }
    return nullptr;
}

OGRFeature* OGRRDFScanLayer::GetFeature(GIntBig nFID) {
    if (nFID < 0 || nFID >= m_Db.Scans() || !m_Db.Recorded(static_cast<int>(nFID))) return nullptr;
    const int nScan = static_cast<int>(nFID);
    // Finds the first span that starts after the scan, so the one before it is the only candidate;
    // this needs m_AllSpans in rising order of nFirst. With spans 0 to 99 and 150 to 199, scan 120
    // leads back to the first span and is refused because 99 < 120. The uncut spans are searched,
    // since filters do not apply to access by FID.
    auto it = std::upper_bound(m_AllSpans.begin(), m_AllSpans.end(), nScan,
                               [](int v, const ScanSpan& s) { return v < s.nFirst; });
    if (it == m_AllSpans.begin() || (it - 1)->nLast < nScan) return nullptr;
    return BuildFeature(nScan, (it - 1)->nLine);
}

// A jump without reading is possible in two cases: no filter is set, or the filter is answered by
// the spans alone, for which m_pSpanIndex exists. With another filter the base class has to step
// through the features.
OGRErr OGRRDFScanLayer::SetNextByIndex(GIntBig nIndex) {
    const RecordedIndex* pIndex = m_pSpanIndex ? m_pSpanIndex.get() : m_AllIndex.get();
    if (!m_pSpanIndex && (m_poFilterGeom != nullptr || m_poAttrQuery != nullptr))
        return OGRLayer::SetNextByIndex(nIndex);
    std::size_t nSpan = 0;
    int nScan = 0;
    // Gives the recorded scan at that index together with its span, the pair from which
    // GetNextFeature goes on.
    if (!pIndex->Find(nIndex, nSpan, nScan)) return OGRERR_FAILURE;
    m_nSpan = nSpan;
    m_nNext = nScan;
    return OGRERR_NONE;
}

GIntBig OGRRDFScanLayer::GetFeatureCount(int bForce) {
    // Exact without reading a feature, because this index exists only when each recorded scan in
    // the cut spans passes the filter.
    if (m_pSpanIndex) return m_pSpanIndex->Count();
    if (m_poFilterGeom != nullptr || m_poAttrQuery != nullptr) return OGRLayer::GetFeatureCount(bForce);
    return m_AllIndex->Count();
}

OGRErr OGRRDFScanLayer::GetExtent(OGREnvelope* psExtent, int bForce) {
    if (!m_poDS->HasGeometry()) return OGRERR_FAILURE;
    if (m_poAttrQuery != nullptr) return OGRLayer::GetExtent(psExtent, bForce);
    return m_poDS->Extent(*psExtent) ? OGRERR_NONE : OGRERR_FAILURE;
}

OGRErr OGRRDFScanLayer::SetAttributeFilter(const char* pszQuery) {
    const OGRErr eErr = OGRLayer::SetAttributeFilter(pszQuery);
    // Done even when the base class reports an error, so that the spans follow the filter now in
    // force. ResetReading comes after it because it starts from the new spans.
    RebuildSpans();
    ResetReading();
    return eErr;
}

void OGRRDFScanLayer::SetSpatialFilter(OGRGeometry* poGeom) {
    OGRLayer::SetSpatialFilter(poGeom);
    RebuildSpans();
    ResetReading();
}

// The spans left by a filter on LINE or FIDUCIAL and by the line envelopes
// that meet a spatial filter. Every feature still goes through the filters:
// this only skips scans that cannot pass them.
void OGRRDFScanLayer::RebuildSpans() {
    // Every line's spans serve while no filter is set: no copy of them.
    m_pSpanIndex.reset();
    // The swap gives the memory back, which clear() would not do.
    std::vector<ScanSpan>().swap(m_CutSpans);
    // Without positions there are no envelopes to compare, so a spatial filter alone cuts nothing.
    m_bCut = m_poAttrQuery != nullptr || (m_poFilterGeom != nullptr && m_poDS->HasGeometry());
    if (!m_bCut) return;
    if (m_poAttrQuery != nullptr) {
        bool bExact = true;
        // Starts out true and can only be cleared on the way down the expression.
        const ScanIntervals keep = ConstraintOf(m_poAttrQuery->GetSWQExpr(), bExact);
        m_CutSpans = CutSpans(m_AllSpans, keep);
        // A filter of LINE and FIDUCIAL alone is answered by the spans.
        if (bExact && m_poFilterGeom == nullptr)
            m_pSpanIndex.reset(new RecordedIndex(m_CutSpans, m_Db.RecordedFlags()));
    } else {
        m_CutSpans = m_AllSpans;
    }
    if (m_poFilterGeom != nullptr && m_poDS->HasGeometry()) {
        const std::vector<OGREnvelope>& envs = m_poDS->LineEnvelopes();
        std::vector<ScanSpan> kept;
        for (const ScanSpan& s : m_CutSpans) {
            // Looked up by the span's line and not by its place in the list, which an attribute
            // filter may have cut already. A line without any position is dropped, as its features
            // have no geometry to meet the filter.
            const OGREnvelope& e = envs[static_cast<std::size_t>(s.nLine)];
            if (e.IsInit() && e.Intersects(m_sFilterEnvelope)) kept.push_back(s);
        }
        m_CutSpans.swap(kept);
    }
}

// Scans a filter expression can match, judged by its comparisons of LINE
// and FIDUCIAL with numbers; every scan for anything else. bExact is cleared
// where a part of the expression was not judged: while it stays set, the
// scans given are exactly those that pass.
ScanIntervals OGRRDFScanLayer::ConstraintOf(const void* pNode, bool& bExact) const {
    const ScanIntervals all{{0, static_cast<long long>(m_Db.Scans()) - 1}};
    auto inexact = [&]() {
        bExact = false;
        return all;
    };
    const swq_expr_node* poNode = static_cast<const swq_expr_node*>(pNode);
    if (poNode == nullptr || poNode->eNodeType != SNT_OPERATION) return inexact();
    if (poNode->nOperation == SWQ_AND || poNode->nOperation == SWQ_OR) {
        if (poNode->nSubExprCount < 1) return inexact();
        ScanIntervals acc = ConstraintOf(poNode->papoSubExpr[0], bExact);
        for (int i = 1; i < poNode->nSubExprCount; ++i) {
            const ScanIntervals next = ConstraintOf(poNode->papoSubExpr[i], bExact);
            acc = poNode->nOperation == SWQ_AND ? IntersectIntervals(acc, next) : UniteIntervals(acc, next);
        }
        return acc;
    }
    if (poNode->nSubExprCount < 2) return inexact();
    const swq_expr_node* poColumn = poNode->papoSubExpr[0];
    // Only a column on the left is judged. Expressions such as LINE + 1 = 10 count as inexact.
    if (poColumn->eNodeType != SNT_COLUMN || poColumn->table_index != 0 ||
        (poColumn->field_index != kLineField && poColumn->field_index != kFidField))
        return inexact();
    // Numeric constants as bounds: [lo, hi] of the compared value.
    struct Bound {
        double lo, hi;
    };
    std::vector<Bound> bounds;
    auto constant = [](const swq_expr_node* p, double& v) {
        if (p->eNodeType != SNT_CONSTANT || p->is_null) return false;
        if (p->field_type == SWQ_INTEGER || p->field_type == SWQ_INTEGER64 || p->field_type == SWQ_BOOLEAN) {
            v = static_cast<double>(p->int_value);
            return true;
        }
        if (p->field_type == SWQ_FLOAT) {
            v = p->float_value;
            return true;
        }
        return false;
    };
    const double inf = HUGE_VAL;
    double v = 0, w = 0;
    switch (poNode->nOperation) {
        case SWQ_EQ:
            if (!constant(poNode->papoSubExpr[1], v)) return inexact();
            bounds.push_back({v, v});
            break;
        case SWQ_IN:
            for (int i = 1; i < poNode->nSubExprCount; ++i) {
                if (!constant(poNode->papoSubExpr[i], v)) return inexact();
                bounds.push_back({v, v});
            }
            break;
        case SWQ_BETWEEN:
            if (poNode->nSubExprCount < 3 || !constant(poNode->papoSubExpr[1], v) ||
                !constant(poNode->papoSubExpr[2], w))
                return inexact();
            bounds.push_back({v, w});
            break;
        case SWQ_GE:
        case SWQ_GT:
            if (!constant(poNode->papoSubExpr[1], v)) return inexact();
            bounds.push_back({poNode->nOperation == SWQ_GT ? std::nextafter(v, inf) : v, inf});
            break;
        case SWQ_LE:
        case SWQ_LT:
            if (!constant(poNode->papoSubExpr[1], v)) return inexact();
            bounds.push_back({-inf, poNode->nOperation == SWQ_LT ? std::nextafter(v, -inf) : v});
            break;
        default: return inexact();
    }

    ScanIntervals out;
    const LineRecords& lines = m_Db.Lines();
    for (const ScanSpan& s : m_AllSpans) {
        const _LineIndex& line = lines[static_cast<std::size_t>(s.nLine)];
        if (poColumn->field_index == kLineField) {
            const double dLine = static_cast<double>(line.nLineNo);
            for (const Bound& b : bounds)
                if (dLine >= b.lo && dLine <= b.hi) {
                    out.push_back({s.nFirst, s.nLast});
                    // One bound is enough for a line, so LINE IN (10, 10) gives its span once.
                    break;
                }
        } else {
            // Fiducials rise by one with the scan along a line.
            const double dBase = static_cast<double>(m_Db.ScanFiducial(line, 0));
            for (const Bound& b : bounds) {
                // Limiting to the span keeps the result within the line and also replaces an
                // infinite bound, which could not be cast to an integer below.
                const double lo = std::max(static_cast<double>(s.nFirst), std::ceil(b.lo - dBase));
                const double hi = std::min(static_cast<double>(s.nLast), std::floor(b.hi - dBase));
                if (lo <= hi) out.push_back({static_cast<long long>(lo), static_cast<long long>(hi)});
            }
        }
    }
    // Until here the intervals may be out of order or repeated, as with FIDUCIAL IN (9, 3) or IN
    // (3, 3).
    return NormaliseIntervals(std::move(out));
}

int OGRRDFScanLayer::TestCapability(const char* pszCap) {
    // A filter that the spans answer alone counts as none here, in step with GetFeatureCount and
    // SetNextByIndex.
    const bool bUnfiltered = (m_poFilterGeom == nullptr && m_poAttrQuery == nullptr) || m_pSpanIndex != nullptr;
    if (EQUAL(pszCap, OLCRandomRead) || EQUAL(pszCap, OLCIgnoreFields)) return TRUE;
    if (EQUAL(pszCap, OLCFastFeatureCount) || EQUAL(pszCap, OLCFastSetNextByIndex)) return bUnfiltered;
    if (EQUAL(pszCap, OLCFastGetExtent)) return m_poAttrQuery == nullptr && m_poDS->HasGeometry();
    // The batches come from the columns while no filter is set.
    if (EQUAL(pszCap, OLCFastGetArrowStream)) return m_poFilterGeom == nullptr && m_poAttrQuery == nullptr;
    return FALSE;
}

}  // namespace ogr_rdf
