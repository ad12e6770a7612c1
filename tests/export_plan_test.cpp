// The scans an export plans for a line (tools/export.h): a run of one step
// held as three numbers, any other list scan by scan, both read as the
// scans themselves. Built with the tool.
#ifdef RDFTOOL_PATH

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tools/export.h"

namespace {

using rdftool::ScanList;

// Each list of scans, put in one by one, reads back as itself, through
// indexes, front and back, iterators and a binary search, and so do its
// copies and what it is moved into.
TEST(ExportPlan, ScanListReadsAsTheScansPutIn) {
    struct Case {
        const char* name;
        std::vector<int> scans;
    } cases[] = {
        {"empty", {}},
        {"one", {7}},
        {"two", {7, 9}},
        {"every scan", {0, 1, 2, 3, 4, 5}},
        {"every third", {4, 7, 10, 13}},
        {"a gap after two", {0, 1, 5, 6, 7}},
        {"a gap at the end", {10, 11, 12, 20}},
        {"steps of one then two", {0, 1, 2, 4, 6}},
        {"wide steps", {0, 1000000, 2000000, 2000001}},
        {"at the top of int", {2147483644, 2147483645, 2147483646, 2147483647}},
    };
    for (const Case& c : cases) {
        ScanList list;
        for (int s : c.scans) list.push_back(s);
        const ScanList copy = list;
        ScanList assigned;
        assigned.push_back(-5);
        assigned = list;
        ScanList source = list;
        const ScanList moved = std::move(source);
        EXPECT_TRUE(source.empty()) << c.name;
        ScanList movedInto;
        for (int s : {1, 2, 4}) movedInto.push_back(s);  // a list of its own, let go
        movedInto = ScanList(list);
        for (const ScanList* l : std::vector<const ScanList*>{&list, &copy, &assigned, &moved, &movedInto}) {
            ASSERT_EQ(l->size(), c.scans.size()) << c.name;
            EXPECT_EQ(l->empty(), c.scans.empty()) << c.name;
            EXPECT_EQ(std::vector<int>(l->begin(), l->end()), c.scans) << c.name;
            for (std::size_t i = 0; i < c.scans.size(); ++i) EXPECT_EQ((*l)[i], c.scans[i]) << c.name << " " << i;
            if (c.scans.empty()) continue;
            EXPECT_EQ(l->front(), c.scans.front()) << c.name;
            EXPECT_EQ(l->back(), c.scans.back()) << c.name;
            for (int probe : {c.scans.front() - 1, c.scans.front(), c.scans.back(), c.scans[c.scans.size() / 2] + 1}) {
                const auto want = std::lower_bound(c.scans.begin(), c.scans.end(), probe) - c.scans.begin();
                EXPECT_EQ(std::lower_bound(l->begin(), l->end(), probe) - l->begin(), want) << c.name << " " << probe;
            }
        }
    }
}

}  // namespace

#endif  // RDFTOOL_PATH
