// The framework's field operations (host/datafile_fields.cpp) on a database
// built in code: the field list, names and attributes, descriptions changed
// in memory, renaming and deleting, and the fields a host chose.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/merovan.h"
#include "support/ops_database.h"
#include "support/report_recorder.h"

using rdftest::DataFileOps;
using rdftest::ReportRecorder;

namespace {

// Pins the field order the other tests lean on: time is field 0, MAG 1, ALT 4 and VLF 5. Index 0
// is a valid answer, so a lookup that finds nothing has to return something else (-1, as the
// rename test shows).
TEST_F(DataFileOps, FieldListAndAttributes) {
    int nFields = 0;
    EXPECT_EQ(db->GetNumberOfFields(nFields), 6);
    EXPECT_EQ(nFields, 6);
    // Two slots more than there are fields, so the return value must be the number of entries
    // filled (6) and not the capacity passed in (8).
    _FieldAttribute list[8];
    ASSERT_EQ(db->GetFieldAttributeList(list, 8), 6);
    EXPECT_STREQ(list[5].szName, "VLF");
    EXPECT_EQ(db->GetFieldAttributeList(list, 2), 2) << "no more than asked for";

    char szMag[] = "mag";
    EXPECT_EQ(db->GetFieldNo(szMag), 1) << "names match ignoring case";
    char szName[32];
    EXPECT_TRUE(db->GetFieldName(4, szName, sizeof szName));
    EXPECT_STREQ(szName, "ALT");

    _FieldAttribute a;
    char szLat[] = "Nav Lat";
    ASSERT_EQ(db->GetFieldAttributeByName(szLat, a), 1);
    EXPECT_EQ(a.nDataType, STORE_FLOAT64) << "converted values are kept as doubles";
    EXPECT_EQ(a.nClass, FIELD_CLASS_LAT);
    ASSERT_TRUE(db->GetFieldAttribute(0, a));
    EXPECT_EQ(a.nClass, FIELD_CLASS_TIME);
    EXPECT_EQ(db->GetFieldNameByClass(FIELD_CLASS_LON, szName, sizeof szName), 1);
    EXPECT_STREQ(szName, "NAV LON");
    _FieldAttribute lat, lon;
    // Fills both attributes in one call, latitude first. It finds them without being given names,
    // unlike GetFieldAttributeByName above.
    EXPECT_EQ(db->GetGDBLatLongField(lat, lon), 1);
    EXPECT_STREQ(lon.szName, "NAV LON");

    // Per scan: ALT gives 2 values over 2 ranges, VLF 2 x 2.
    EXPECT_EQ(db->GetFieldMaxHit(), 4);
    EXPECT_EQ(db->GetFieldMaxChannel(), 2);
    // The bytes of one scan, in field order: time 8, MAG 4, the two position doubles 8 each, ALT
    // 4, VLF 8. The sum is 40, which GetScanLength must agree with.
    EXPECT_EQ(db->GetFieldPerFidBytes(), 8 + 4 + 8 + 8 + 4 + 8);
    EXPECT_EQ(db->GetScanLength(), 40);
}

// The steps build on one another: the 10.2 format set here is what the refused formats must leave
// in place, and the later rename and delete work on the same MAG field.
TEST_F(DataFileOps, FieldDescriptionsChangeInMemory) {
    char szMag[] = "MAG", szNew[] = "TMI", szTaken[] = "alt", szComment[] = "total field";
    char szText[64];
    EXPECT_EQ(db->SetFieldComment(szMag, szComment), 1);
    EXPECT_EQ(db->GetFieldComment(szMag, szText, sizeof szText), 1);
    EXPECT_STREQ(szText, "total field");
    // 64 characters before the terminator. The refusal returns 0, where a stored comment returns
    // 1.
    std::string sLong(64, 'x');
    EXPECT_EQ(db->SetFieldComment(szMag, &sLong[0]), 0) << "a comment that does not fit is refused, not cut";

    EXPECT_TRUE(db->SetFieldShowFormat(szMag, 10, 2));
    short nWidth = 0, nDecimals = 0;
    EXPECT_TRUE(db->GetFieldShowFormat(szMag, nWidth, nDecimals));
    EXPECT_EQ(nWidth, 10);
    EXPECT_EQ(nDecimals, 2);
    EXPECT_TRUE(db->SetFieldVisible(szMag, 0));
    EXPECT_FALSE(db->GetFieldVisible(szMag));
    {
        // SetFieldAttribute takes the show format only by SetFieldShowFormat's rule.
        ReportRecorder reports;
        _FieldAttribute a{};
        // Starts from MAG's current attributes, so the show format is the only thing that differs
        // when SetFieldAttribute is called, and a refusal can only come from it.
        ASSERT_EQ(db->GetFieldAttributeByName(szMag, a), 1);
        // Width and decimals, each pair breaking the rule differently: zero width, decimals as
        // large as the width, negative decimals, negative width. The accepted 10 and 2 has a
        // positive width and fewer decimals than that.
        const short formats[][2] = {{0, 0}, {5, 5}, {5, -1}, {-3, 0}};
        for (const auto& f : formats) {
            a.nShowWidth = f[0];
            a.nShowDecimals = f[1];
            EXPECT_FALSE(db->SetFieldShowFormat(szMag, f[0], f[1])) << f[0] << "." << f[1];
            EXPECT_EQ(db->SetFieldAttribute(a), 0) << f[0] << "." << f[1];
        }
        // Four formats, each refused by both setters, give eight reports. The format read back
        // afterwards is still 10 and 2, so no refused call stored part of its input.
        EXPECT_EQ(reports.codes, std::vector<int>(8, ZQERR_BAD_ARGUMENT));
        EXPECT_TRUE(db->GetFieldShowFormat(szMag, nWidth, nDecimals));
        EXPECT_EQ(nWidth, 10);
        EXPECT_EQ(nDecimals, 2);
    }

    _FieldGCSInfo gcs{};
    std::strcpy(gcs.szDatum, "WGS84");
    char szLat[] = "NAV LAT";
    EXPECT_TRUE(db->SetFieldGCSInfo(szLat, gcs));
    _FieldGCSInfo back;
    EXPECT_TRUE(db->GetFieldGCSInfo(szLat, back));
    EXPECT_STREQ(back.szDatum, "WGS84");

    // A fresh recorder for the renaming steps. It ends with two codes: the bad argument from the
    // taken name ("alt" collides with ALT despite its case) and the not found from looking up MAG
    // under its old name. The successful rename reports nothing.
    ReportRecorder reports;
    EXPECT_FALSE(db->RenameField(szMag, szTaken)) << "another field has that name";
    EXPECT_TRUE(db->RenameField(szMag, szNew));
    EXPECT_EQ(db->GetFieldNo(szMag), -1);
    EXPECT_EQ(db->GetFieldNo(szNew), 1);
    EXPECT_EQ(reports.codes, (std::vector<int>{ZQERR_BAD_ARGUMENT, ZQERR_NOT_FOUND}));

    // Deleting a field takes it out of the list; later fields move up, and the
    // values of the others still read from their own columns.
    char szTime[] = "time";
    EXPECT_TRUE(db->DelFieldAttribute(szTime));
    int nFields = 0;
    EXPECT_EQ(db->GetNumberOfFields(nFields), 5);
    EXPECT_EQ(db->GetFieldNo(szNew), 0);
    // 40 bytes less the 8 of the deleted time field.
    EXPECT_EQ(db->GetScanLength(), 32);
    // Only the name is filled in, so RField has to find the column by it. MAG is now field 0 but
    // its values were laid down behind time's 8 bytes; reading 1001 for the second scan shows that
    // the move in the list did not shift the column.
    _FieldAttribute a{};
    std::strcpy(a.szName, "TMI");
    int32_t mag[2];
    ASSERT_TRUE(db->RField(a, 0, 2, sizeof mag, mag));
    EXPECT_EQ(mag[1], 1001);
}

// The choice keeps the order of the text, not of the field list: VLF comes first although it is
// field 5 and MAG field 1. Case and the blank after the comma do not matter.
TEST_F(DataFileOps, ChosenDatabaseFields) {
    char szChoice[] = "vlf, Mag";
    EXPECT_EQ(db->SetGDBField(szChoice), 2);
    _FieldAttribute chosen[6];
    ASSERT_EQ(db->GetGDBField(chosen, 6), 2);
    EXPECT_STREQ(chosen[0].szName, "VLF");
    EXPECT_STREQ(chosen[1].szName, "MAG");
    // One unknown name refuses the whole text, even though MAG alone would be valid. The two
    // fields chosen before stay.
    char szUnknown[] = "MAG,NOPE";
    EXPECT_EQ(db->SetGDBField(szUnknown), 0);
    EXPECT_EQ(db->GetGDBField(chosen, 6), 2) << "a refused choice leaves the last one";
    // A null choice selects all six fields again.
    EXPECT_EQ(db->SetGDBField(nullptr), 6);
    EXPECT_EQ(db->GetGDBField(chosen, 6), 6);
}

}  // namespace
