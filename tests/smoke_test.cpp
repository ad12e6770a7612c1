/*
 * Checks that NewGDB, given a value-initialized _GDB_CreateParam, returns -1.
 */
#include <gtest/gtest.h>

#include "api/rdfdrv.h"

TEST(Smoke, NewGDBRefuses) {
    void* h = nullptr;
    EXPECT_EQ(NewGDB(&h, "x.rdf", 0, _GDB_CreateParam{}), -1);
}
