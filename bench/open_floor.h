// The floor under the open (see open_floor.cpp): the layout of a file, and
// one timed run of reading its records and copying every field's bytes into
// fresh columns, on one thread or on contiguous shares.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/rdfdrv.h"
#include "api/rdfext.h"
#include "host/merovan.h"
#include "host/zqbase.h"
#include "rdf/decodeplan.h"

namespace open_floor {

struct Range {
    int field;
    int begin;           // first record byte
    int length;          // bytes
    std::size_t offset;  // within the field's bytes of a scan
};

struct Layout {
    long long headLength = 0;
    int recordLength = 0;
    long long records = 0;
    std::vector<std::size_t> fieldBytes;  // bytes a record's ranges give each field
    std::vector<Range> ranges;
};

// The layout from the header alone: no records are read, so that a process
// running the floor once spends its time on the floor.
inline bool LearnLayout(const char* path, Layout& l) {
    void* h = nullptr;
    GDB_OpenOptions options{};
    options.nSize = sizeof options;
    options.bHeaderOnly = 1;
    if (GDB_OpenWithOptions(&h, path, &options) != 1) return false;
    CDataFile* d = static_cast<CDataFile*>(GetCurrentZQF(h));
    const _SDataFile& fs = d->m_FileStruct;
    l.headLength = fs.nHeadLength;
    l.recordLength = fs.nRecordLength;
    for (int k = 0; k < fs.nScanFields; ++k) {
        const _ScanFormat& e = fs.pScanFormatTab[k];
        std::size_t bytes = 0;
        for (int s = 0; s < e.nSegments; ++s) {
            const int n = e.pEnd[s] - e.pStart[s] + 1;
            l.ranges.push_back({k, e.pStart[s], n, bytes});
            bytes += static_cast<std::size_t>(n);
        }
        l.fieldBytes.push_back(bytes);
    }
    CloseGDB(&h);
    return true;
}

inline void CopyShare(int fd, const Layout& l, const std::vector<unsigned char*>& columns, long long first,
                      long long end, bool fieldMajor) {
    const long long block = 4096;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(block * l.recordLength));
    for (long long r = first; r < end; r += block) {
        const long long n = std::min(block, end - r);
        const std::size_t bytes = static_cast<std::size_t>(n * l.recordLength);
        std::size_t have = 0;
        while (have < bytes) {
            const ssize_t got = pread(fd, buffer.data() + have, bytes - have,
                                      static_cast<off_t>(l.headLength + r * l.recordLength) + static_cast<off_t>(have));
            if (got <= 0) return;
            have += static_cast<std::size_t>(got);
        }
        if (!fieldMajor) {
            // Record by record: each record's ranges copied to their columns.
            for (long long i = 0; i < n; ++i) {
                const unsigned char* record = buffer.data() + static_cast<std::size_t>(i * l.recordLength);
                const std::size_t scan = static_cast<std::size_t>(r + i);
                for (const Range& g : l.ranges) {
                    const std::size_t fb = l.fieldBytes[static_cast<std::size_t>(g.field)];
                    std::memcpy(columns[static_cast<std::size_t>(g.field)] + scan * fb + g.offset, record + g.begin,
                                static_cast<std::size_t>(g.length));
                }
            }
            continue;
        }
        // Field by field over the block, each range's width told apart once.
        for (const Range& g : l.ranges) {
            const std::size_t fb = l.fieldBytes[static_cast<std::size_t>(g.field)];
            CopyStrided(buffer.data() + g.begin, static_cast<std::size_t>(l.recordLength),
                        columns[static_cast<std::size_t>(g.field)] + static_cast<std::size_t>(r) * fb + g.offset, fb,
                        static_cast<int>(n), static_cast<std::size_t>(g.length));
        }
    }
}

inline double OneRun(int fd, const Layout& l, int threads, bool fieldMajor) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<unsigned char*> columns;
    std::vector<std::size_t> sizes;
    for (std::size_t fb : l.fieldBytes) {
        const std::size_t size = std::max<std::size_t>(1, fb * static_cast<std::size_t>(l.records));
        // Fresh pages, taken the way the open takes its columns.
        void* p = ZQ_AllocBlock(size);
        if (!p) std::exit(1);
        columns.push_back(static_cast<unsigned char*>(p));
        sizes.push_back(size);
    }
    if (threads <= 1) {
        CopyShare(fd, l, columns, 0, l.records, fieldMajor);
    } else {
        std::vector<std::thread> workers;
        for (int w = 0; w < threads; ++w)
            workers.emplace_back(CopyShare, fd, std::cref(l), std::cref(columns), l.records * w / threads,
                                 l.records * (w + 1) / threads, fieldMajor);
        for (std::thread& t : workers) t.join();
    }
    const auto t1 = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < columns.size(); ++k) ZQ_FreeBlock(columns[k], sizes[k]);
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace open_floor
