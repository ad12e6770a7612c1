// Fuzz target for what a user runs on a file: `rdftool info --stats` and
// `rdftool export` (CSV on one and several threads, JSON) of the input,
// through the tool's own main, with the output going nowhere. The tool
// must end with 0 or 1 (never a usage error), and a file that info opens
// must export: a record's bytes are never a reason for an export to fail.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/merovan.h"

// rdftool's main, compiled under this name for the fuzz targets.
int RdfToolMain(int argc, char** argv);

namespace {

constexpr size_t kMaxInput = 64 * 1024;
// The columns the 32-bit DLL allows a host, as in the open target: what
// the tool adds to an open is what this target looks for.
constexpr long long kColumnLimit = 3LL << 29;

int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "rdftool");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return RdfToolMain(static_cast<int>(args.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The tool's data goes to stdout: nowhere here. Its messages stay on
    // stderr with the fuzzer's.
    const int fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0) std::abort();
    close(fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize > kMaxInput) return -1;
    const std::string path = rdffuzz::InputFile::Get().Write(pData, nSize);
    GDB_SetColumnLimit(kColumnLimit);
    const int info = Run({"-q", "info", path, "--stats"});
    RDF_FUZZ_CHECK(info == 0 || info == 1);
    for (const char* threads : {"1", "3"}) {
        const int csv = Run({"-q", "export", path, "--threads", threads});
        RDF_FUZZ_CHECK(csv == 0 || csv == 1);
        RDF_FUZZ_CHECK(info != 0 || csv == 0);
    }
    // Without --gaps: a few records may span a billion gap scans, which
    // take their time to write, not a fault.
    const int json = Run({"-q", "export", path, "-f", "json", "--every", "2"});
    RDF_FUZZ_CHECK(info != 0 || json == 0);
    return 0;
}
