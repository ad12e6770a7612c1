// rdftool identify end to end.
#ifdef RDFTOOL_PATH

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/zqbase.h"
#include "support/rdf_builder.h"
#include "support/tool_runner.h"
#include "support/tool_survey.h"
#include "tools/sample.h"

using nlohmann::json;

namespace {

using namespace rdftest;

// Runs identify on a survey, a text file, both together and two names with no file behind them,
// and holds stdout, stderr and the exit status to exact values. One file that is not RDF or does
// not exist makes the status 1 for the whole run, yet each file still gets its line, in argument
// order.
TEST_F(RdfToolTest, IdentifyTellsEachFileAndExitsByTheWorst) {
    const std::string rdf = WriteSample(SmallSurvey());
    const std::string text = Path("notes.txt");
    // The text starts with KOV but not with the KOVA that opens a survey, so a match on too short
    // a prefix would fail here.
    WriteFile(text, "KOV not a survey\n");
    const std::string missing = Path("missing.rdf");

    struct Case {
        std::vector<std::string> files;
        std::string out;
        int status;
    } cases[] = {
        {{rdf}, rdf + ": RDF\n", 0},
        {{rdf, text}, rdf + ": RDF\n" + text + ": not RDF\n", 1},
        {{text}, text + ": not RDF\n", 1},
        {{missing}, missing + ": RDF (no such file; judged by its name)\n", 1},
        {{Path("missing.txt")}, Path("missing.txt") + ": not RDF (no such file)\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"identify"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        Result r = Run(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status) << c.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace

#endif  // RDFTOOL_PATH
