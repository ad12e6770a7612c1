// The floor under the open: what reading the records and filing their bytes
// into columns costs with no decoding at all. The layout is learnt from one
// open of the file through the driver; then, timed, the program maps fresh
// columns (as the open does), reads the data part in blocks of 4096 records
// and copies every byte range of every field into its field's column: one
// record after another, or with --field-major one range over the whole
// block at a time (each width told apart once: a tighter floor). With a thread count above 1 each thread does this
// for its own contiguous share of the records (positional reads), as the
// open's workers do.
//
//   open_floor FILE [THREADS] [RUNS] [--field-major]   prints the best and the median
//                                        milliseconds of RUNS (default 5)
//
// Built with -DRDF_BUILD_BENCH=ON beside open_bench.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/open_floor.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: open_floor FILE [THREADS] [RUNS]\n");
        return 2;
    }
    const bool fieldMajor = std::string(argv[argc - 1]) == "--field-major";
    if (fieldMajor) --argc;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    using namespace open_floor;
    Layout l;
    if (!LearnLayout(argv[1], l)) {
        std::fprintf(stderr, "open_floor: %s does not open\n", argv[1]);
        return 1;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) return 1;
    const off_t size = lseek(fd, 0, SEEK_END);
    l.records = (size - l.headLength) / l.recordLength;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) ms.push_back(OneRun(fd, l, threads, fieldMajor));
    close(fd);
    std::sort(ms.begin(), ms.end());
    std::printf("floor %s threads %d: best %.1f ms, median %.1f ms\n", argv[1], threads, ms.front(), ms[ms.size() / 2]);
    return 0;
}
