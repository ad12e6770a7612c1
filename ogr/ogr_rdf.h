// GDAL/OGR vector driver for raw airborne survey recordings (RDF), on the
// driver core: a dataset is one database opened by the core, with two
// layers, `scans` (a point per scan) and `lines` (a LineString per line).
//
//   ogrrdfdriver.cpp      registration, Identify, Open and the open options
//   ogrrdfdatasource.cpp  the dataset: options, geometry fields, metadata,
//                         envelopes of the lines
//   ogrrdfscanlayer.cpp   the `scans` layer
//   ogrrdfarrow.cpp       record batches of the `scans` layer
//   ogrrdflinelayer.cpp   the `lines` layer
//   rdfcore.*             the one way into the core (lock, shared opens)
//   scanspans.*           runs of scans, filter cuts, feature indexes
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ogr/rdfcore.h"
#include "ogr/scanspans.h"

#include <ogrsf_frmts.h>

namespace ogr_rdf {

class OGRRDFDataSource;

// The `scans` layer's first two fields, before the database's fields.
constexpr int kLineField = 0;
constexpr int kFidField = 1;

// How one database field becomes OGR fields: one scalar field for a field
// with one value a scan, else one list field or one field per value.
struct FieldPlan {
    int nField;            // index in CoreDatabase::Fields()
    int nPerScan;          // FieldValuesPerScan
    OGRFieldType eScalar;  // OFTInteger, OFTInteger64 or OFTReal
    bool bList;
    int nFirstOgrField;  // first of its OGR fields (1 for a list, else nPerScan)
};

// OGR type that holds every value RFieldEx gives of the field exactly.
OGRFieldType ScalarTypeOf(const _FieldAttribute& a);

// Values of the fields a layer needs for a block of consecutive scans, read
// from the core a block at a time.
class ValueBlocks {
public:
    ValueBlocks(const CoreDatabase& db, std::size_t nBlockValues);
    // The fields read from now on (indexes in Fields()); drops the block.
    void SetFields(const std::vector<int>& fields);
    // Makes scan `nScan` available. False when the core refused.
    bool Load(int nScan);
    // Values of field `nField` for scan `nScan`, both loaded; null when the
    // field is not among those read.
    const double* Values(int nField, int nScan) const;

private:
    const CoreDatabase& m_Db;
    std::size_t m_nBlockValues;
    std::vector<int> m_Fields;
    std::vector<int> m_Slot;             // per database field: slot in m_Values, -1
    std::vector<std::size_t> m_PerScan;  // per slot: values a scan
    std::vector<std::vector<double>> m_Values;
    int m_nBlockScans = 1;
    int m_nFirst = -1;
    int m_nCount = 0;
};

// Reports a write the driver refuses (CPLE_NotSupported) and gives the
// failure result.
OGRErr RefuseWrite(const char* pszWhat);

// A layer of a file that is only ever read: every write is refused.
class OGRRDFReadOnlyLayer : public OGRLayer {
public:
    OGRErr ISetFeature(OGRFeature*) override { return RefuseWrite("SetFeature"); }
    OGRErr ICreateFeature(OGRFeature*) override { return RefuseWrite("CreateFeature"); }
    OGRErr IUpsertFeature(OGRFeature*) override { return RefuseWrite("UpsertFeature"); }
    OGRErr DeleteFeature(GIntBig) override { return RefuseWrite("DeleteFeature"); }
    OGRErr CreateField(OGRFieldDefn*, int) override { return RefuseWrite("CreateField"); }
    OGRErr DeleteField(int) override { return RefuseWrite("DeleteField"); }
    OGRErr ReorderFields(int*) override { return RefuseWrite("ReorderFields"); }
    OGRErr AlterFieldDefn(int, OGRFieldDefn*, int) override { return RefuseWrite("AlterFieldDefn"); }
    OGRErr CreateGeomField(OGRGeomFieldDefn*, int) override { return RefuseWrite("CreateGeomField"); }
    OGRErr Rename(const char*) override { return RefuseWrite("Rename"); }

protected:
    // Whether a feature passes the spatial and the attribute filter set.
    bool PassesFilters(OGRFeature* poFeature) {
        return (m_poFilterGeom == nullptr || FilterGeometry(poFeature->GetGeometryRef())) &&
               (m_poAttrQuery == nullptr || m_poAttrQuery->Evaluate(poFeature));
    }
};

class OGRRDFScanLayer final : public OGRRDFReadOnlyLayer {
public:
    explicit OGRRDFScanLayer(OGRRDFDataSource* poDS);
    ~OGRRDFScanLayer() override;

    void ResetReading() override;
    OGRFeature* GetNextFeature() override;
    OGRFeature* GetFeature(GIntBig nFID) override;
    OGRErr SetNextByIndex(GIntBig nIndex) override;
    GIntBig GetFeatureCount(int bForce) override;
    OGRErr GetExtent(OGREnvelope* psExtent, int bForce) override;
    OGRErr GetExtent(int iGeomField, OGREnvelope* psExtent, int bForce) override {
        return iGeomField == 0 ? GetExtent(psExtent, bForce) : OGRLayer::GetExtent(iGeomField, psExtent, bForce);
    }
    OGRErr SetAttributeFilter(const char* pszQuery) override;
    void SetSpatialFilter(OGRGeometry* poGeom) override;
    void SetSpatialFilter(int iGeomField, OGRGeometry* poGeom) override {
        if (iGeomField == 0)
            SetSpatialFilter(poGeom);
        else
            OGRLayer::SetSpatialFilter(iGeomField, poGeom);
    }
    OGRErr SetIgnoredFields(const char** papszFields) override;
    OGRFeatureDefn* GetLayerDefn() override { return m_poDefn; }
    int TestCapability(const char* pszCap) override;
    GDALDataset* GetDataset() override;

protected:
    // Record batches straight from the columns (ogrrdfarrow.cpp).
    int GetNextArrowArray(ArrowArrayStream* stream, ArrowArray* out) override;

private:
    OGRFeature* BuildFeature(int nScan, int nLine);
    // UTC instants (seconds since 1970) of scans [nFirst, nFirst + nCount)
    // of line nLine; NaN where a scan has no valid time.
    bool ScanTimes(int nLine, int nFirst, int nCount, double* pOut) const;
    void RebuildSpans();
    ScanIntervals ConstraintOf(const void* poNode, bool& bExact) const;
    void ChooseFields();

    OGRRDFDataSource* m_poDS;
    const CoreDatabase& m_Db;
    OGRFeatureDefn* m_poDefn;
    std::vector<FieldPlan> m_Plans;
    std::vector<bool> m_PlanUsed;
    // DATETIME, the UTC instant of a scan, when the survey has a time field
    // and a date; -1 otherwise.
    int m_nDateTimeField = -1;
    // RECORDED_LINE, the line number the records give, when a line of the
    // survey was renumbered because its number repeats; -1 otherwise.
    int m_nRecordedLineField = -1;
    bool m_bLineUsed = true;
    bool m_bFidUsed = true;
    bool m_bGeomUsed = true;
    ValueBlocks m_Blocks;
    std::vector<int> m_IntList;  // an integer list being set
    std::vector<GIntBig> m_BigList;

    std::vector<ScanSpan> m_AllSpans;  // one per line
    std::vector<ScanSpan> m_CutSpans;  // what the filters leave, while a filter is set
    bool m_bCut = false;
    // The spans reading walks: every line's, unless a filter is set.
    const std::vector<ScanSpan>& Spans() const { return m_bCut ? m_CutSpans : m_AllSpans; }
    std::unique_ptr<RecordedIndex> m_AllIndex;
    std::unique_ptr<RecordedIndex> m_pSpanIndex;  // over m_CutSpans, while they answer the filter

    std::size_t m_nSpan = 0;
    long long m_nNext = 0;  // next scan to look at in Spans()[m_nSpan]
};

class OGRRDFLineLayer final : public OGRRDFReadOnlyLayer {
public:
    explicit OGRRDFLineLayer(OGRRDFDataSource* poDS);
    ~OGRRDFLineLayer() override;

    void ResetReading() override { m_nNext = 0; }
    OGRFeature* GetNextFeature() override;
    OGRFeature* GetFeature(GIntBig nFID) override;
    OGRErr SetNextByIndex(GIntBig nIndex) override;
    GIntBig GetFeatureCount(int bForce) override;
    OGRErr GetExtent(OGREnvelope* psExtent, int bForce) override;
    OGRErr GetExtent(int iGeomField, OGREnvelope* psExtent, int bForce) override {
        return iGeomField == 0 ? GetExtent(psExtent, bForce) : OGRLayer::GetExtent(iGeomField, psExtent, bForce);
    }
    OGRFeatureDefn* GetLayerDefn() override { return m_poDefn; }
    int TestCapability(const char* pszCap) override;
    GDALDataset* GetDataset() override;

private:
    OGRFeature* BuildFeature(int nLine);
    int m_nRecordedLineField = -1;  // as in the scans layer
    bool Unfiltered() const { return m_poFilterGeom == nullptr && m_poAttrQuery == nullptr; }

    OGRRDFDataSource* m_poDS;
    const CoreDatabase& m_Db;
    OGRFeatureDefn* m_poDefn;
    long long m_nNext = 0;
};

// Open options of a dataset, as the driver's option list spells them.
struct OpenOptions {
    bool bExact = true;         // the recorded decimals; HOST_VALUES=YES: the host application's values
    bool bArrayColumns = true;  // ARRAYS=COLUMNS (default): one field per value of an array; LIST: one list
    std::string osLatField;     // LAT_FIELD / LON_FIELD: position fields by name
    std::string osLonField;
    std::string osSRS = "EPSG:4326";  // SRS: anything OGRSpatialReference reads
};

class OGRRDFDataSource final : public GDALDataset {
public:
    OGRRDFDataSource();
    ~OGRRDFDataSource() override;

    // Opens the file through the core; false after a GDAL error.
    bool Open(const char* pszFilename, const OpenOptions& options);

    int GetLayerCount() override { return static_cast<int>(m_Layers.size()); }
    OGRLayer* GetLayer(int i) override;
    int TestCapability(const char* pszCap) override;
    OGRLayer* ICreateLayer(const char*, OGRSpatialReference*, OGRwkbGeometryType, char**) override;
    OGRErr DeleteLayer(int) override;

    const CoreDatabase& Db() const { return *m_pDb; }
    const OpenOptions& Options() const { return m_Options; }
    // Fields giving x (longitude) and y (latitude), -1 when the layout has
    // no position.
    int LonField() const { return m_nLonField; }
    int LatField() const { return m_nLatField; }
    bool HasGeometry() const { return m_nLonField >= 0 && m_nLatField >= 0; }
    OGRSpatialReference* SpatialRef() const { return m_poSRS; }
    // Per line of the survey the number its records give; empty when no
    // line was renumbered.
    const std::vector<long long>& RecordedLines() const { return m_RecordedLines; }
    int TimeField() const { return m_nTimeField; }

    // Envelope of each line's positions (not set for a line without one),
    // worked out at the first call.
    const std::vector<OGREnvelope>& LineEnvelopes();
    // Union of the line envelopes; false when no scan has a position.
    bool Extent(OGREnvelope& env);
    // x and y of every scan of a line, scan after scan (NaN where none).
    bool ReadPositions(const _LineIndex& line, std::vector<double>& x, std::vector<double>& y) const;

private:
    bool ChoosePositionFields();
    void SetSurveyMetadata(GDALMajorObject* poObject) const;

    CoreDatabase* m_pDb = nullptr;
    OpenOptions m_Options;
    int m_nLonField = -1;
    int m_nLatField = -1;
    int m_nTimeField = -1;
    OGRSpatialReference* m_poSRS = nullptr;
    std::vector<std::unique_ptr<OGRLayer>> m_Layers;
    std::vector<long long> m_RecordedLines;
    bool m_bEnvelopesDone = false;
    std::vector<OGREnvelope> m_LineEnvelopes;
};

}  // namespace ogr_rdf

// The plugin's exported names. GDAL, loading ogr_RDF.so from
// GDAL_DRIVER_PATH, looks for RegisterOGRRDF and then GDALRegisterMe (a
// missing first name is an error where GDAL's errors are exceptions, as in
// Python); a program linking the driver directly calls GDALRegister_RDF.
#define RDF_PLUGIN_EXPORT __attribute__((visibility("default")))
extern "C" {
RDF_PLUGIN_EXPORT void GDALRegister_RDF();
RDF_PLUGIN_EXPORT void RegisterOGRRDF();
RDF_PLUGIN_EXPORT void GDALRegisterMe();
}
