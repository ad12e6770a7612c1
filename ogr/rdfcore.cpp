/*
 * Opens a survey through the client library, copies its field descriptions once, and hands value
 * reads on to it. Acquire builds a CoreDatabase only from a survey that did open, so the
 * constructor can use it without a null check. The object lives on the heap until Release deletes
 * it; the private destructor keeps callers from doing so themselves.
 */
#include "ogr/rdfcore.h"

#include <cstdio>

namespace ogr_rdf {

CoreDatabase::CoreDatabase(std::unique_ptr<rdfclient::Survey> survey)
    : m_pSurvey(std::move(survey)), m_Lines(m_pSurvey->lines()) {
    for (const rdfclient::Field& f : m_pSurvey->fields()) {
        CoreField c;
        static_cast<_FieldAttribute&>(c) = f.attr;
        c.nScanValues = f.valuesPerScan;
        // Cuts a longer unit to 15 characters, so the text stays terminated in its 16 bytes.
        std::snprintf(c.szUnit, sizeof c.szUnit, "%s", f.unit.c_str());
        m_Fields.push_back(c);
    }
}

CoreDatabase* CoreDatabase::Acquire(const std::string& path, bool bExactFactors, CoreError& error) {
    rdfclient::OpenOptions options;
    options.hostValues = !bExactFactors;
    // One set of scale factors per file at a time, as the plugin documents.
    options.refuseOtherOptions = true;
    std::unique_ptr<rdfclient::Survey> survey = rdfclient::Survey::Open(path, options, error);
    if (!survey) {
        if (error.busy) {
            // The core holds one database per file, opened with one set of
            // scale factors.
            error.message = std::string("the file is already open with HOST_VALUES=") + (bExactFactors ? "YES" : "NO") +
                            "; close it first to open it with HOST_VALUES=" + (bExactFactors ? "NO" : "YES");
        }
        return nullptr;
    }
    return new CoreDatabase(std::move(survey));
}

void CoreDatabase::Release() { delete this; }

bool CoreDatabase::ReadValues(int nField, int nFirst, int nCount, double* pOut, std::size_t nOut) const {
    const std::vector<rdfclient::Field>& fields = m_pSurvey->fields();
    if (nField < 0 || static_cast<std::size_t>(nField) >= fields.size() || nCount < 0) return false;
    const rdfclient::Field& f = fields[static_cast<std::size_t>(nField)];
    // The whole request must fit before anything is read: 3 values a scan over 4 scans need nOut
    // of at least 12.
    if (static_cast<std::size_t>(f.valuesPerScan) * static_cast<std::size_t>(nCount) > nOut) return false;
    if (nCount == 0) return true;
    rdfclient::Error error;
    return m_pSurvey->read(f, nFirst, nCount, pOut, error);
}

}  // namespace ogr_rdf
