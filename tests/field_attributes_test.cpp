// The field attributes the open derives (host/field_attributes.cpp), on
// databases built in code: the class of a field by its conversion and name.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/merovan.h"
#include "support/built_database.h"
#include "support/ops_database.h"

using rdftest::BuiltDatabase;
using rdftest::TestFileName;

namespace {

// A degree-minute field is a latitude or longitude by the word that made it
// one, with its blank; a name an alias gave may hold the word alone.
TEST(DataFileClasses, DegreeMinuteFieldsByTheirWord) {
    struct Case {
        const char* name;
        short nConvert;
        short nClass;
    };
    const Case cases[] = {{"PLAT LON", 2, FIELD_CLASS_LON},  {"GPS LAT", 2, FIELD_CLASS_LAT},
                          {"LONG LAT", 2, FIELD_CLASS_LAT},  {"LATITUDE", 2, FIELD_CLASS_LAT},
                          {"LONGITUDE", 2, FIELD_CLASS_LON}, {"PLAT", 0, FIELD_CLASS_NONE},
                          {"TIME", 3, FIELD_CLASS_TIME},     {"Easting", 0, FIELD_CLASS_X}};
    BuiltDatabase db;
    int nOffset = 0;
    for (const Case& c : cases) {
        db.fields.push_back({c.name, "IEEE", STORE_FLOAT64, c.nConvert, 1, {{nOffset, nOffset + 7}}});
        nOffset += 8;
    }
    db.nRecordLength = nOffset;
    ASSERT_TRUE(db.Open(TestFileName(".bin")));
    for (const Case& c : cases) {
        _FieldAttribute a{};
        std::vector<char> name(c.name, c.name + std::strlen(c.name) + 1);
        ASSERT_EQ(db.GetFieldAttributeByName(name.data(), a), 1);
        EXPECT_EQ(a.nClass, c.nClass) << c.name;
    }
}

}  // namespace
