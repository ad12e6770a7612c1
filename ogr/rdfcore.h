// The plugin's one way into the driver core: a survey opened through the
// client layer, in the shapes the layers take. The client shares one
// database between every dataset of the same file content and makes the
// opens, closes and reads safe from several threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/client.h"

namespace ogr_rdf {

// What the core said when it refused something: "MESSAGE: DETAIL (error
// CODE)" from Describe(), or a plain text when there is no code.
using CoreError = rdfclient::Error;

using rdfclient::LineRecords;

// A field's record and what the client tells beyond it: the values a scan
// gives and the unit of the values.
struct CoreField : _FieldAttribute {
    int nScanValues = 0;
    char szUnit[16] = {0};
};
// Values one scan of the field gives RFieldEx.
inline int FieldValuesPerScan(const CoreField& f) { return f.nScanValues > 0 ? f.nScanValues : 0; }

// An opened survey and what the open found, fixed from then on.
class CoreDatabase {
public:
    // Opens `path` (sharing the database open for the same file content)
    // with the header's exact factors or the host's. Null on a refusal,
    // with `error` saying why.
    static CoreDatabase* Acquire(const std::string& path, bool bExactFactors, CoreError& error);
    // Closes this dataset's survey; the client closes the database with
    // the last one.
    void Release();

    const rdfclient::Survey& Client() const { return *m_pSurvey; }
    const _GDB_Attribute& Attribute() const { return m_pSurvey->attribute(); }
    const std::string& Date() const { return m_pSurvey->date(); }
    const std::vector<CoreField>& Fields() const { return m_Fields; }
    const std::vector<_FlightIndex>& Flights() const { return m_pSurvey->flights(); }
    const LineRecords& Lines() const { return m_Lines; }
    int Scans() const { return m_pSurvey->scans(); }
    bool ExactFactors() const { return !m_pSurvey->options().hostValues; }

    // One flag per scan, 1 for a scan a record filled, 0 for a skipped
    // fiducial; empty when every scan was recorded.
    const std::vector<unsigned char>& RecordedFlags() const { return m_pSurvey->recordedFlags(); }
    bool Recorded(int nScan) const { return m_pSurvey->recorded(nScan); }

    // Fiducial of a scan: its flight's first fiducial plus the scan index
    // (the line's own numbering when its flight is not listed).
    long long ScanFiducial(const _LineIndex& line, int nScan) const {
        return rdfclient::ScanFiducial(m_pSurvey->flights(), line, nScan);
    }

    // Values of field `nField` over scans [nFirst, nFirst + nCount): the
    // field's FieldValuesPerScan values a scan, scan after scan, into pOut,
    // which holds nOut values. False when the core refuses.
    bool ReadValues(int nField, int nFirst, int nCount, double* pOut, std::size_t nOut) const;

    CoreDatabase(const CoreDatabase&) = delete;
    CoreDatabase& operator=(const CoreDatabase&) = delete;

private:
    explicit CoreDatabase(std::unique_ptr<rdfclient::Survey> survey);
    ~CoreDatabase() = default;

    std::unique_ptr<rdfclient::Survey> m_pSurvey;
    std::vector<CoreField> m_Fields;
    LineRecords m_Lines;
};

}  // namespace ogr_rdf
