// Records what the base services report while it is alive.
#pragma once

#include <string>
#include <vector>

#include "host/zqbase.h"

namespace rdftest {

// Registers itself as the report sink for its lifetime and keeps codes and texts in separate
// lists, so their relative order is lost. The sink carries this object's address, hence no
// copying. Destruction sets a null sink, not an earlier one.
class ReportRecorder {
public:
    ReportRecorder() {
        ZQReportSink sink{&OnCode, &OnText, this};
        ZQ_SetReportSink(&sink);
    }
    ~ReportRecorder() { ZQ_SetReportSink(nullptr); }
    ReportRecorder(const ReportRecorder&) = delete;
    ReportRecorder& operator=(const ReportRecorder&) = delete;

    std::vector<int> codes;
    std::vector<std::string> texts;
    size_t Count() const { return codes.size() + texts.size(); }

private:
    static void OnCode(void* p, int nCode) { static_cast<ReportRecorder*>(p)->codes.push_back(nCode); }
    static void OnText(void* p, const char* s) { static_cast<ReportRecorder*>(p)->texts.emplace_back(s); }
};

}  // namespace rdftest
