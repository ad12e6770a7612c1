#include "ogr/rdfcore.h"

namespace ogr_rdf {

CoreDatabase::CoreDatabase(std::unique_ptr<rdfclient::Survey> survey)
    : m_pSurvey(std::move(survey)), m_Lines(m_pSurvey->lines()) {
    for (const rdfclient::Field& f : m_pSurvey->fields()) m_Fields.push_back(f.attr);
}

CoreDatabase* CoreDatabase::Acquire(const std::string& path, bool bExactFactors, CoreError& error) {
    rdfclient::OpenOptions options;
    options.hostValues = !bExactFactors;
    std::unique_ptr<rdfclient::Survey> survey = rdfclient::Survey::Open(path, options, error);
    if (!survey) {
        if (error.busy) {
            // The core holds one database per file, opened with one set of
            // scale factors.
            error.message = std::string("the file is already open with EXACT=") + (bExactFactors ? "NO" : "YES") +
                            "; close it first to open it with EXACT=" + (bExactFactors ? "YES" : "NO");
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
    if (static_cast<std::size_t>(f.valuesPerScan) * static_cast<std::size_t>(nCount) > nOut) return false;
    if (nCount == 0) return true;
    rdfclient::Error error;
    return m_pSurvey->read(f, nFirst, nCount, pOut, error);
}

}  // namespace ogr_rdf
