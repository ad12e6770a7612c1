/*
 * Opens a survey recording as a read-only dataset with two layers and holds what both share: the
 * acquired database, the spatial reference, the indices of the time and position fields and the
 * recorded line numbers. Open settles these before it builds the layers, whose constructors read
 * them. ReadPositions reads the positions of one line; LineEnvelopes turns them into a box per
 * line on first request, and Extent merges the boxes. Creating or deleting a layer ends in
 * RefuseWrite.
 */
#include <cmath>
#include <cstring>

#include "api/rdfext.h"
#include "ogr/ogr_rdf.h"

#include <cpl_string.h>

namespace ogr_rdf {

OGRErr RefuseWrite(const char* pszWhat) {
    CPLError(CE_Failure, CPLE_NotSupported, "RDF: %s: the RDF driver is read-only", pszWhat);
    return OGRERR_UNSUPPORTED_OPERATION;
}

OGRRDFDataSource::OGRRDFDataSource() = default;

OGRRDFDataSource::~OGRRDFDataSource() {
    // The layers go first, as they were built on the database and the spatial reference released
    // below. Either pointer may be null after a failed Open.
    m_Layers.clear();
    if (m_poSRS) m_poSRS->Release();
    if (m_pDb) m_pDb->Release();
}

bool OGRRDFDataSource::Open(const char* pszFilename, const OpenOptions& options) {
    m_Options = options;
    CoreError error;
    m_pDb = CoreDatabase::Acquire(pszFilename, options.bExact, error);
    if (!m_pDb) {
        CPLError(CE_Failure, CPLE_OpenFailed, "RDF: %s: %s", pszFilename, error.Describe().c_str());
        return false;
    }
    SetDescription(pszFilename);
    if (!ChoosePositionFields()) return false;

    const std::vector<CoreField>& fields = m_pDb->Fields();
    // A time field with several values a scan is passed over, since the layers need one time for
    // each scan.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].nClass == FIELD_CLASS_TIME && FieldValuesPerScan(fields[i]) == 1) {
            m_nTimeField = static_cast<int>(i);
            break;
        }
    }

    if (HasGeometry()) {
        m_poSRS = new OGRSpatialReference();
        // Keeps x as longitude and y as latitude. EPSG:4326 defines latitude first, and without
        // this GDAL would take the coordinates as swapped.
        m_poSRS->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (m_poSRS->SetFromUserInput(m_Options.osSRS.c_str()) != OGRERR_NONE) {
            CPLError(CE_Failure, CPLE_IllegalArg, "RDF: %s: SRS=%s is no spatial reference GDAL knows", pszFilename,
                     m_Options.osSRS.c_str());
            return false;
        }
    }

    {
        // The recorded numbers are kept only when a line of the survey was
        // renumbered; the first line's call tells.
        const int nLines = static_cast<int>(m_pDb->Lines().size());
        long long nFirst = 0;
        int bRenumbered = 0;
        void* hDb = m_pDb->Client().handle();
        if (nLines > 0 && GDB_GetRecordedLineNumbers(hDb, 0, 1, &nFirst, &bRenumbered) == 1 && bRenumbered) {
            // Taken over only when the call answers for all lines. A short answer leaves
            // m_RecordedLines empty, and the layers then have no RECORDED_LINE field.
            std::vector<long long> recorded(static_cast<std::size_t>(nLines));
            if (GDB_GetRecordedLineNumbers(hDb, 0, nLines, recorded.data(), nullptr) == nLines)
                m_RecordedLines.swap(recorded);
        }
    }
    SetSurveyMetadata(this);
    m_Layers.emplace_back(new OGRRDFScanLayer(this));
    m_Layers.emplace_back(new OGRRDFLineLayer(this));
    SetSurveyMetadata(m_Layers[0].get());
    return true;
}

// The first fields of class LAT and LON, or the fields the options name.
// A position field gives one value a scan.
bool OGRRDFDataSource::ChoosePositionFields() {
    const std::vector<CoreField>& fields = m_pDb->Fields();
    // Takes the first field of that name, ignoring case. A field with several values a scan and an
    // unknown name both raise an error, leave nOut as it was and make Open fail.
    auto byName = [&](const std::string& name, const char* pszOption, int& nOut) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (EQUAL(fields[i].szName, name.c_str())) {
                if (FieldValuesPerScan(fields[i]) != 1) {
                    CPLError(CE_Failure, CPLE_IllegalArg, "RDF: %s=%s: the field gives %d values a scan, not one",
                             pszOption, name.c_str(), FieldValuesPerScan(fields[i]));
                    return false;
                }
                nOut = static_cast<int>(i);
                return true;
            }
        }
        std::string known;
        for (const _FieldAttribute& f : fields) known += std::string(known.empty() ? "" : ", ") + f.szName;
        CPLError(CE_Failure, CPLE_IllegalArg, "RDF: %s=%s: no such field (fields: %s)", pszOption, name.c_str(),
                 known.c_str());
        return false;
    };
    // Finding no field is no error here, unlike with a named one: -1 leads to a survey without
    // geometry.
    auto byClass = [&](short nClass) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].nClass == nClass && FieldValuesPerScan(fields[i]) == 1) return static_cast<int>(i);
        return -1;
    };
    if (!m_Options.osLonField.empty()) {
        if (!byName(m_Options.osLonField, "LON_FIELD", m_nLonField)) return false;
    } else {
        m_nLonField = byClass(FIELD_CLASS_LON);
    }
    if (!m_Options.osLatField.empty()) {
        if (!byName(m_Options.osLatField, "LAT_FIELD", m_nLatField)) return false;
    } else {
        m_nLatField = byClass(FIELD_CLASS_LAT);
    }
    // One coordinate alone makes no point, so a longitude without a latitude is dropped too.
    if (m_nLonField < 0 || m_nLatField < 0) m_nLonField = m_nLatField = -1;
    return true;
}

void OGRRDFDataSource::SetSurveyMetadata(GDALMajorObject* poObject) const {
    const _GDB_Attribute& a = m_pDb->Attribute();
    poObject->SetMetadataItem("FORMAT", a.szFormat);
    poObject->SetMetadataItem("SURVEY_DATE", m_pDb->Date().c_str());
    poObject->SetMetadataItem("HEADER_LENGTH", CPLSPrintf("%d", a.nHeadLength));
    poObject->SetMetadataItem("RECORD_LENGTH", CPLSPrintf("%d", a.nRecordLength));
    // Whole records of the data part; the scans also count the fiducials
    // that a recording pause skipped.
    const long long nRecords =
        a.nRecordLength > 0 ? (a.nFileSize - a.nHeadLength - a.nLeftoverBytes) / a.nRecordLength : 0;
    // A file of 11050 bytes with a header of 1000, records of 200 and 50 bytes left over has
    // (11050 - 1000 - 50) / 200 = 50 records. A record length of 0 gives 0 instead of a division
    // by zero.
    poObject->SetMetadataItem("RECORDS", CPLSPrintf("%lld", nRecords));
    poObject->SetMetadataItem("SCANS", CPLSPrintf("%d", a.nScans));
    poObject->SetMetadataItem("LEFTOVER_BYTES", CPLSPrintf("%lld", a.nLeftoverBytes));
    poObject->SetMetadataItem("EXACT_FACTORS", m_pDb->ExactFactors() ? "YES" : "NO");
}

OGRLayer* OGRRDFDataSource::GetLayer(int i) {
    if (i < 0 || i >= GetLayerCount()) return nullptr;
    return m_Layers[static_cast<std::size_t>(i)].get();
}

int OGRRDFDataSource::TestCapability(const char*) { return FALSE; }

OGRLayer* OGRRDFDataSource::ICreateLayer(const char*, OGRSpatialReference*, OGRwkbGeometryType, char**) {
    RefuseWrite("creating a layer");
    return nullptr;
}

OGRErr OGRRDFDataSource::DeleteLayer(int) { return RefuseWrite("deleting a layer"); }

// Gives one entry per scan with both end scans included, so entry k belongs to scan nStartScan +
// k: scans 10 to 14 give 5 entries. Callers still have to skip entries that are not finite and
// scans that were not recorded. False means no geometry or a failed read.
bool OGRRDFDataSource::ReadPositions(const _LineIndex& line, std::vector<double>& x, std::vector<double>& y) const {
    const int nCount = line.nEndScan - line.nStartScan + 1;
    x.assign(static_cast<std::size_t>(nCount), NAN);
    y.assign(static_cast<std::size_t>(nCount), NAN);
    if (!HasGeometry()) return false;
    return m_pDb->ReadValues(m_nLonField, line.nStartScan, nCount, x.data(), x.size()) &&
           m_pDb->ReadValues(m_nLatField, line.nStartScan, nCount, y.data(), y.size());
}

// The result is empty without geometry; otherwise entry i belongs to line i of the line list. A
// line with no usable position keeps an uninitialised envelope, so test IsInit before using one.
const std::vector<OGREnvelope>& OGRRDFDataSource::LineEnvelopes() {
    if (m_bEnvelopesDone) return m_LineEnvelopes;
    // Set before the reads, so a line that cannot be read is not tried again on later calls.
    m_bEnvelopesDone = true;
    const LineRecords& lines = m_pDb->Lines();
    if (!HasGeometry()) return m_LineEnvelopes;  // none: no envelopes to hold
    m_LineEnvelopes.assign(lines.size(), OGREnvelope());
    std::vector<double> x, y;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!ReadPositions(lines[i], x, y)) continue;
        OGREnvelope& env = m_LineEnvelopes[i];
        for (std::size_t k = 0; k < x.size(); ++k) {
            if (!std::isfinite(x[k]) || !std::isfinite(y[k])) continue;
            if (!m_pDb->Recorded(lines[i].nStartScan + static_cast<int>(k))) continue;
            env.Merge(x[k], y[k]);
        }
    }
    return m_LineEnvelopes;
}

bool OGRRDFDataSource::Extent(OGREnvelope& env) {
    env = OGREnvelope();
    for (const OGREnvelope& e : LineEnvelopes())
        if (e.IsInit()) env.Merge(e);
    return env.IsInit();
}

}  // namespace ogr_rdf
