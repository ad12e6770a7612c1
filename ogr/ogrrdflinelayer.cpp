// The `lines` layer: a LineString per line of the line list, FID = the
// line's position in it, through the positions of its recorded scans.
#include <cmath>
#include <vector>

#include "ogr/ogr_rdf.h"

namespace ogr_rdf {

namespace {
// Indices into the layer's definition. The constructor adds the fields in the order of
// kLineFields, so this list and that table must keep the same order. RECORDED_LINE is not among
// them: it is appended when needed and its index kept in m_nRecordedLineField.
enum LineField {
    kLine,
    kFlight,
    kFirstFid,
    kLastFid,
    kFirstTime,
    kLastTime,
    kFirstScan,
    kLastScan,
    kScans,
    kRecords,
};
struct LineFieldDefn {
    const char* pszName;
    OGRFieldType eType;
};
const LineFieldDefn kLineFields[] = {
    {"LINE", OFTInteger64},  {"FLIGHT", OFTInteger},  {"FIRST_FID", OFTInteger},  {"LAST_FID", OFTInteger},
    {"FIRST_TIME", OFTReal}, {"LAST_TIME", OFTReal},  {"FIRST_SCAN", OFTInteger}, {"LAST_SCAN", OFTInteger},
    {"SCANS", OFTInteger},   {"RECORDS", OFTInteger},
};
}  // namespace

OGRRDFLineLayer::OGRRDFLineLayer(OGRRDFDataSource* poDS)
    : m_poDS(poDS), m_Db(poDS->Db()), m_poDefn(new OGRFeatureDefn("lines")) {
    SetDescription(m_poDefn->GetName());
    // A definition starts with no references. This one is the layer's own, given back in the
    // destructor; each feature made from the definition takes another.
    m_poDefn->Reference();
    for (const LineFieldDefn& f : kLineFields) {
        OGRFieldDefn o(f.pszName, f.eType);
        m_poDefn->AddFieldDefn(&o);
    }
    if (!poDS->RecordedLines().empty()) {
        OGRFieldDefn o("RECORDED_LINE", OFTInteger64);
        m_nRecordedLineField = m_poDefn->GetFieldCount();
        m_poDefn->AddFieldDefn(&o);
    }
    if (poDS->HasGeometry()) {
        m_poDefn->GetGeomFieldDefn(0)->SetType(wkbLineString);
        m_poDefn->GetGeomFieldDefn(0)->SetSpatialRef(poDS->SpatialRef());
    } else {
        m_poDefn->SetGeomType(wkbNone);
    }
}

OGRRDFLineLayer::~OGRRDFLineLayer() { m_poDefn->Release(); }

GDALDataset* OGRRDFLineLayer::GetDataset() { return m_poDS; }

// Callers pass an index within the line list, apply the filters themselves and own the result.
// Both end scans belong to the line, so scans 100 to 149 give SCANS = 50, while RECORDS counts the
// recorded ones among them and may be smaller.
OGRFeature* OGRRDFLineLayer::BuildFeature(int nLine) {
    const _LineIndex& line = m_Db.Lines()[static_cast<std::size_t>(nLine)];
    OGRFeature* poFeature = new OGRFeature(m_poDefn);
    poFeature->SetFID(nLine);
    poFeature->SetField(kLine, static_cast<GIntBig>(line.nLineNo));
    poFeature->SetField(kFlight, line.nFlightNo);
    poFeature->SetField(kFirstFid, line.nStartFid);
    poFeature->SetField(kLastFid, line.nEndFid);
    poFeature->SetField(kFirstScan, line.nStartScan);
    poFeature->SetField(kLastScan, line.nEndScan);
    poFeature->SetField(kScans, line.nEndScan - line.nStartScan + 1);
    if (m_nRecordedLineField >= 0)
        poFeature->SetField(m_nRecordedLineField,
                            static_cast<GIntBig>(m_poDS->RecordedLines()[static_cast<std::size_t>(nLine)]));

    // The first and last stay -1 for a line without a recorded scan, whose times are then left
    // null.
    int nFirstRecorded = -1, nLastRecorded = -1, nRecords = 0;
    for (int s = line.nStartScan; s <= line.nEndScan; ++s) {
        if (!m_Db.Recorded(s)) continue;
        if (nFirstRecorded < 0) nFirstRecorded = s;
        nLastRecorded = s;
        ++nRecords;
    }
    poFeature->SetField(kRecords, nRecords);

    // Time of the first and last recorded scan, in the time field's unit.
    poFeature->SetFieldNull(kFirstTime);
    poFeature->SetFieldNull(kLastTime);
    // The first and last valid time of the line's recorded scans (hours
    // from 0 to 24 for a field in hours): a first scan without one is passed.
    if (m_poDS->TimeField() >= 0 && nFirstRecorded >= 0) {
        // One read covers the stretch from the first to the last recorded scan, pauses included,
        // so valid() has to ask again whether each scan was recorded.
        const int nCount = nLastRecorded - nFirstRecorded + 1;
        std::vector<double> t(static_cast<std::size_t>(nCount));
        const bool bHours = m_Db.Fields()[static_cast<std::size_t>(m_poDS->TimeField())].nConvert == CONVERT_HMS;
        if (m_Db.ReadValues(m_poDS->TimeField(), nFirstRecorded, nCount, t.data(), t.size())) {
            auto valid = [&](int k) {
                const double v = t[static_cast<std::size_t>(k)];
                return m_Db.Recorded(nFirstRecorded + k) && std::isfinite(v) && (!bHours || (v >= 0 && v <= 24));
            };
            // Moves inwards from both ends. For the times invalid, 10.1, 10.2, invalid, a stops at
            // 1 and b at 2. With a single valid time a and b meet on it and both fields get it;
            // with none a reaches nCount and both stay null.
            int a = 0, b = nCount - 1;
            while (a < nCount && !valid(a)) ++a;
            while (b > a && !valid(b)) --b;
            if (a < nCount) {
                poFeature->SetField(kFirstTime, t[static_cast<std::size_t>(a)]);
                poFeature->SetField(kLastTime, t[static_cast<std::size_t>(b)]);
            }
        }
    }

    if (m_poDS->HasGeometry() && !m_poDefn->IsGeometryIgnored()) {
        std::vector<double> x, y;
        if (m_poDS->ReadPositions(line, x, y)) {
            OGRLineString* poLine = new OGRLineString();
            for (std::size_t k = 0; k < x.size(); ++k) {
                if (!m_Db.Recorded(line.nStartScan + static_cast<int>(k))) continue;
                // A scan without a finite position adds no vertex, and the line runs straight on
                // to the next one.
                if (std::isfinite(x[k]) && std::isfinite(y[k])) poLine->addPoint(x[k], y[k]);
            }
            // A line string needs two points; a line with fewer has none.
            if (poLine->getNumPoints() >= 2) {
                poLine->assignSpatialReference(m_poDS->SpatialRef());
                poFeature->SetGeometryDirectly(poLine);
            } else {
                delete poLine;
            }
        }
    }
    return poFeature;
}

OGRFeature* OGRRDFLineLayer::GetNextFeature() {
    const long long nLines = static_cast<long long>(m_Db.Lines().size());
    while (m_nNext < nLines) {
        // m_nNext moves on before the filters are tested, so a line that fails them is not met
        // again.
        OGRFeature* poFeature = BuildFeature(static_cast<int>(m_nNext++));
        m_nFeaturesRead++;
        if (PassesFilters(poFeature)) return poFeature;
        delete poFeature;
    }
    return nullptr;
}

OGRFeature* OGRRDFLineLayer::GetFeature(GIntBig nFID) {
    if (nFID < 0 || nFID >= static_cast<GIntBig>(m_Db.Lines().size())) return nullptr;
    return BuildFeature(static_cast<int>(nFID));
}

OGRErr OGRRDFLineLayer::SetNextByIndex(GIntBig nIndex) {
    // Without a filter the index is the line's position in the list. With one, the base class has
    // to step through the features that pass.
    if (!Unfiltered()) return OGRLayer::SetNextByIndex(nIndex);
    if (nIndex < 0 || nIndex >= static_cast<GIntBig>(m_Db.Lines().size())) return OGRERR_FAILURE;
    m_nNext = nIndex;
    return OGRERR_NONE;
}

GIntBig OGRRDFLineLayer::GetFeatureCount(int bForce) {
    if (!Unfiltered()) return OGRLayer::GetFeatureCount(bForce);
    return static_cast<GIntBig>(m_Db.Lines().size());
}

// The survey's whole extent is the answer while no attribute filter is set; a spatial filter does
// not narrow it.
OGRErr OGRRDFLineLayer::GetExtent(OGREnvelope* psExtent, int bForce) {
    if (!m_poDS->HasGeometry()) return OGRERR_FAILURE;
    if (m_poAttrQuery != nullptr) return OGRLayer::GetExtent(psExtent, bForce);
    return m_poDS->Extent(*psExtent) ? OGRERR_NONE : OGRERR_FAILURE;
}

int OGRRDFLineLayer::TestCapability(const char* pszCap) {
    if (EQUAL(pszCap, OLCRandomRead)) return TRUE;
    // Fast just where SetNextByIndex and GetFeatureCount answer from the line list.
    if (EQUAL(pszCap, OLCFastFeatureCount) || EQUAL(pszCap, OLCFastSetNextByIndex)) return Unfiltered();
    if (EQUAL(pszCap, OLCFastGetExtent)) return m_poAttrQuery == nullptr && m_poDS->HasGeometry();
    return FALSE;
}

}  // namespace ogr_rdf
