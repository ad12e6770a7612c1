// rdftool sample: a synthetic survey written to a file, never over an
// existing one unless asked.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/commands.h"

namespace rdftool::cli {

int Sample(const std::string& output, const rdfsample::Options& options, bool force, const Common& common) {
    rdftool::AtomicFile file;
    std::string error;
    rdftool::OutputTarget target;
    if (!force && rdftool::FindOutputTarget(output, target, error) && target.kind == rdftool::OutputTarget::kRegular)
        Fail(Printable(output) + ": exists; give --force to replace it");
    if (!file.Open(output, error)) Fail(Printable(output) + ": cannot create: " + error);
    if (!rdfsample::WriteSurvey(options, file.stream()))
        Fail("write error on " + Printable(output) + ": " + std::strerror(errno));
    if (!file.Commit(error)) Fail(Printable(output) + ": cannot write: " + error);
    if (!common.quiet)
        std::fprintf(stderr, "rdftool: wrote %s: %lld records in %d lines, seed %llu\n", Printable(output).c_str(),
                     options.records, options.lines, static_cast<unsigned long long>(options.seed));
    return kExitOk;
}

}  // namespace rdftool::cli
