// Runs a fuzz target's entry function over files, without the fuzzing
// engine: every argument is a file or a folder whose files (sorted by name,
// subfolders included) are each passed once as one input. Used by ctest to
// replay the seed corpus and every past crasher in the normal and the
// sanitizer builds. A violated invariant or a sanitizer finding aborts the
// run; a path that cannot be read fails it.
//
//   rdf_fuzz_open_replay fuzz/corpus/open fuzz/crashers/open
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);

namespace fs = std::filesystem;

// In the sanitizer build one request of more than 2 GB is a finding, as it is
// under the fuzzing engine (-malloc_limit_mb=2048): the 32-bit DLL could
// never satisfy it. ASAN_OPTIONS can still override it.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=2048"; }

namespace {

bool RunFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.string().c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that a read past its end is
    // seen by the address sanitizer as it is under the fuzzing engine.
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    int nRun = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(arg, ec))
                if (e.is_regular_file()) files.push_back(e.path());
            if (ec) {
                std::fprintf(stderr, "replay: cannot list %s\n", argv[i]);
                return 1;
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& f : files) {
                if (!RunFile(f)) return 1;
                ++nRun;
            }
        } else if (fs::is_regular_file(arg, ec)) {
            if (!RunFile(arg)) return 1;
            ++nRun;
        } else {
            std::fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 1;
        }
    }
    std::printf("replay: %d inputs, no finding\n", nRun);
    return 0;
}
