// The line-record pool under the load of an open's workers: several threads
// make records from runs (a few slots at a time at first, blocks of their own
// later), end their runs midway and go on, make and delete single records
// meanwhile, and release their lists on other threads. Every record a run or
// new hands out is zero, no two live records share a byte (each keeps the
// marks written into it until it is deleted), and the blocks given back by
// one round serve the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "host/merovan.h"
#include "host/zqbase.h"

namespace {

bool AllZero(const _LineIndex& l) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&l);
    return std::all_of(p, p + sizeof l, [](unsigned char c) { return c == 0; });
}

// Marks a record as the nth of thread t, in its first and its last member.
void Mark(_LineIndex& l, int t, int n) {
    l.nLineNo = static_cast<long long>(t) << 32 | static_cast<unsigned>(n);
    l.nRawEndScan = n ^ 0x5a5a5a5a;
}
bool HasMark(const _LineIndex& l, int t, int n) {
    return l.nLineNo == (static_cast<long long>(t) << 32 | static_cast<unsigned>(n)) &&
           l.nRawEndScan == (n ^ 0x5a5a5a5a);
}

struct Made {
    std::vector<_LineIndex*> records;
    bool bZero = true;  // every record zero when handed out
    bool bMade = true;  // none refused
};

// Thread t's records: from one run, ended every nEndEvery records, with a
// single record made and deleted every 97.
void MakeRecords(int t, int nRecords, int nEndEvery, Made& out) {
    _LineRun run;
    for (int n = 0; n < nRecords; ++n) {
        if (n > 0 && n % nEndEvery == 0) run.End();
        _LineIndex* p = run.New();
        if (!p) {
            out.bMade = false;
            return;
        }
        out.bZero = out.bZero && AllZero(*p);
        Mark(*p, t, n);
        out.records.push_back(p);
        if (n % 97 == 0) {
            _LineIndex* q = new _LineIndex();
            out.bZero = out.bZero && AllZero(*q);
            delete q;
        }
    }
}

TEST(LineRuns, ThreadsMakeDistinctZeroedRecordsAndGiveTheirBlocksBack) {
    // Per thread: enough records for blocks of its own (13107 records fill
    // one), or only a few slots of the shared block; runs ended often or never.
    // The last list empties enough blocks that their pages go back on
    // several threads.
    struct Load {
        int nRecords, nEndEvery;
    } loads[] = {{40000, 1 << 30}, {30000, 5000}, {9, 1 << 30}, {3000, 7}, {20000, 1999}, {1, 1}, {120000, 1 << 30}};
    const int nThreads = static_cast<int>(sizeof loads / sizeof loads[0]);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Made> made(static_cast<size_t>(nThreads));
        std::vector<std::thread> threads;
        for (int t = 0; t < nThreads; ++t)
            threads.emplace_back(MakeRecords, t, loads[t].nRecords, loads[t].nEndEvery,
                                 std::ref(made[static_cast<size_t>(t)]));
        for (std::thread& th : threads) th.join();

        std::vector<std::uintptr_t> at;
        for (int t = 0; t < nThreads; ++t) {
            const Made& m = made[static_cast<size_t>(t)];
            ASSERT_TRUE(m.bMade) << "thread " << t;
            EXPECT_TRUE(m.bZero) << "thread " << t << " was handed a record that was not zero";
            ASSERT_EQ(m.records.size(), static_cast<size_t>(loads[t].nRecords));
            for (size_t n = 0; n < m.records.size(); ++n) {
                ASSERT_TRUE(HasMark(*m.records[n], t, static_cast<int>(n)))
                    << "thread " << t << " record " << n << " was overwritten";
                at.push_back(reinterpret_cast<std::uintptr_t>(m.records[n]));
            }
        }
        std::sort(at.begin(), at.end());
        for (size_t i = 1; i < at.size(); ++i) ASSERT_GE(at[i] - at[i - 1], sizeof(_LineIndex)) << "records overlap";

        // Half the lists released as a whole (a list may hold null entries),
        // the other half record by record, each on a thread of its own.
        threads.clear();
        for (int t = 0; t < nThreads; ++t)
            threads.emplace_back([t, &made]() {
                std::vector<_LineIndex*>& r = made[static_cast<size_t>(t)].records;
                if (t % 2 == 0) {
                    int nCount = static_cast<int>(r.size()) + 1;
                    _LineIndex** ppList =
                        static_cast<_LineIndex**>(ZQ_Malloc(static_cast<size_t>(nCount) * sizeof(_LineIndex*)));
                    ASSERT_NE(ppList, nullptr);
                    std::copy(r.begin(), r.end(), ppList + 1);
                    ppList[0] = nullptr;
                    ZQ_ReleaseRecords(ppList, nCount);
                    EXPECT_EQ(ppList, nullptr);
                    EXPECT_EQ(nCount, 0);
                } else {
                    for (_LineIndex* p : r) delete p;
                }
                r.clear();
            });
        for (std::thread& th : threads) th.join();
    }
}

// A run whose refill fails gives null, and the next refill works again; a
// run that made nothing gives nothing back and holds nothing.
TEST(LineRuns, AFailedRefillIsANullRecord) {
    _LineRun idle;
    idle.End();
    _LineRun run;
    ZQ_SetFault(ZQ_FAULT_ALLOC, 1);
    EXPECT_EQ(run.New(), nullptr);
    ZQ_ClearFaults();
    _LineIndex* p = run.New();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(*p));
    delete p;
}

}  // namespace
