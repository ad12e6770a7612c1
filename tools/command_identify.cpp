// rdftool identify: for each file, whether the driver takes it as RDF.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tools/commands.h"

namespace rdftool::cli {

int Identify(const std::vector<std::string>& files) {
    Sink out(stdout);
    bool all = true;
    for (const std::string& f : files) {
        struct stat st;
        const bool exists = stat(f.c_str(), &st) == 0;
        const bool rdf = GetProfileType(f.c_str()) == 1;
        std::string line = Printable(f) + ": " + (rdf ? "RDF" : "not RDF");
        if (!exists) line += rdf ? " (no such file; judged by its name)" : " (no such file)";
        out.Write(line + "\n");
        all = all && rdf && exists;
    }
    out.Flush();
    return all ? kExitOk : kExitError;
}

}  // namespace rdftool::cli
