// The open, probe and close entry points and the reader object's life cycle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "api/rdfext.h"
#include "rdf/rdf.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"

using rdftest::ReportRecorder;
using rdftest::TempDir;
using rdftest::WriteTempFile;

namespace {

// One probe: a file name, whether the file exists, its contents and the expected answer. The label
// becomes part of the test's name, so it must be unique and made of letters and digits.
struct ProbeCase {
    const char* label;
    const char* fileName;  // created with the contents below unless missing
    bool exists;
    std::string contents;
    int expected;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of ProbeCase. Failures
// then show the label instead of the struct's raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.label; }

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// If the file exists, its first four bytes decide and the extension counts for nothing. Only for a
// missing file does the extension decide, in upper or lower case.
TEST_P(ProbeTest, DecidesByContentsOrExtension) {
    const ProbeCase& c = GetParam();
    std::string path = TempDir() + "/" + c.fileName;
    // A file left by an earlier run would turn a missing-file case into a contents case, so it is
    // removed first.
    if (c.exists)
        WriteTempFile(c.fileName, c.contents);
    else
        unlink(path.c_str());
    ReportRecorder reports;
    EXPECT_EQ(GetProfileType(path.c_str()), c.expected);
    EXPECT_EQ(reports.Count(), 0u) << "the probe reports nothing";
}

// The cases pair up around the rule: KOVA in a .dat file is accepted while other contents in a
// .rdf file are not. Four bytes are enough, three are too few, and the match is case-sensitive and
// must begin at the first byte.
INSTANTIATE_TEST_SUITE_P(Entry, ProbeTest,
                         ::testing::Values(ProbeCase{"MissingLowerRdf", "missing_survey.rdf", false, "", 1},
                                           ProbeCase{"MissingMixedCase", "missing_survey.RdF", false, "", 1},
                                           ProbeCase{"MissingOtherExt", "missing_survey.txt", false, "", 0},
                                           ProbeCase{"MissingNoExt", "missing_survey", false, "", 0},
                                           ProbeCase{"MissingRdfInFolderName", "missing.rdf_dir_x", false, "", 0},
                                           ProbeCase{"KovaAnyName", "probe_kova.dat", true, "KOVA 1 2026-01-01", 1},
                                           ProbeCase{"KovaExactlyFour", "probe_four.bin", true, "KOVA", 1},
                                           ProbeCase{"RdfNotKova", "probe_notkova.RDF", true, "KOVB 1 2026", 0},
                                           ProbeCase{"LowerCaseKova", "probe_lower.rdf", true, "kova 1 2026", 0},
                                           ProbeCase{"Empty", "probe_empty.rdf", true, "", 0},
                                           ProbeCase{"ShorterThanFour", "probe_short.rdf", true, "KOV", 0},
                                           ProbeCase{"KovaLater", "probe_later.rdf", true, " KOVA", 0}),
                         [](const ::testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.label); });

TEST(Entry, ProbeOfAFolderOrUnreadableFileIsNo) {
    std::string dir = TempDir() + "/probe_dir.rdf";
    // The folder may be left from an earlier run, so the result is not checked. Its name ends in
    // .rdf on purpose: the path exists, and the extension must not make it a survey.
    mkdir(dir.c_str(), 0755);
    EXPECT_EQ(GetProfileType(dir.c_str()), 0);
    void* h = nullptr;
    EXPECT_EQ(OpenGDB(&h, dir.c_str(), 0), 0);
    EXPECT_EQ(h, nullptr);

    // With no permission bits the file exists but cannot be read, so the probe may not fall back
    // to the extension either.
    if (geteuid() != 0) {  // root reads any file
        std::string path = WriteTempFile("probe_noread.rdf", "KOVA 1 2026");
        chmod(path.c_str(), 0);
        EXPECT_EQ(GetProfileType(path.c_str()), 0);
        EXPECT_EQ(OpenGDB(&h, path.c_str(), 0), 0);
        // Gives the owner access again, so that a later run can write the same file.
        chmod(path.c_str(), 0644);
    }
}

TEST(Entry, OpenOfAMissingFileFailsWithOneReport) {
    std::string path = TempDir() + "/no_such_file.rdf";
    unlink(path.c_str());
    // A recognisable value instead of null, to tell a variable that was left alone from one that
    // was set to null.
    void* h = reinterpret_cast<void*>(0x55);
    ReportRecorder reports;
    EXPECT_EQ(OpenGDB(&h, path.c_str(), 0), 0);
    EXPECT_EQ(h, reinterpret_cast<void*>(0x55)) << "the handle variable is left alone";
    ASSERT_EQ(reports.codes.size(), 1u);
    EXPECT_EQ(reports.codes[0], ZQERR_OPEN_FILE);
    // A failed open must not leave the name registered, or a later lookup would hand out a handle
    // with no database behind it.
    EXPECT_EQ(GetGDBHandle(path.c_str()), nullptr);
}

TEST(Entry, OpenOfANonRdfFileIsRefusedAndLeavesItUnchanged) {
    const std::string contents = "not a survey at all\n";
    // The extension is right and only the contents are wrong. The open gets as far as reading the
    // file, which is why the code expected below is the one for a non-RDF file and not the one for
    // a failed open.
    std::string path = WriteTempFile("entry_not_rdf.rdf", contents);
    void* h = nullptr;
    ReportRecorder reports;
    EXPECT_EQ(OpenGDB(&h, path.c_str(), 0), 0);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(reports.codes.size(), 1u);
    EXPECT_EQ(reports.codes[0], ZQERR_NOT_RDF);
    EXPECT_FALSE(HaveOpenedZQF(path.c_str()));
}

TEST(Entry, CloseOfZeroTwiceAndUnregistered) {
    void* h = nullptr;
    // A variable holding null counts as already closed and gives true, while a null pointer to the
    // variable, at the end of this test, gives false.
    EXPECT_TRUE(CloseGDB(&h));
    EXPECT_TRUE(CloseGDB(&h)) << "closing an empty variable again is still true";
    // An address that was never handed out. It has to be refused by looking it up, since following
    // it would crash.
    void* hBogus = reinterpret_cast<void*>(0x1234);
    EXPECT_FALSE(CloseGDB(&hBogus));
    EXPECT_EQ(hBogus, reinterpret_cast<void*>(0x1234)) << "a failed close keeps the variable";
    EXPECT_FALSE(CloseGDB(nullptr));
}

TEST(Entry, SaveAsProfileReportsOnceAndRefuses) {
    // Written as byte escapes so that the source file's encoding cannot alter the text. The size
    // check catches a byte lost while editing.
    const std::string kMessage =
        "\xb2\xbb\xd6\xa7\xb3\xd6\xca\xe4\xb3\xf6\xd4\xad\xca\xbc\xb8\xf1\xca\xbd\xce\xc4\xbc\xfe!";
    ASSERT_EQ(kMessage.size(), 23u);
    _OutProfileForm form{};
    _FieldAttribute attr{};
    // Two rounds with two calls each show that the message goes out on every call, not only on the
    // first. It arrives as text and without an error code.
    for (int call = 0; call < 2; ++call) {
        ReportRecorder reports;
        EXPECT_FALSE(SaveAsProfile(nullptr, nullptr, 0, nullptr, form));
        // The handle 1 is not a real object, so the refusal has to come before the arguments are
        // used.
        EXPECT_FALSE(SaveAsProfile(reinterpret_cast<void*>(1), "out.rdf", 3, &attr, form));
        ASSERT_EQ(reports.texts.size(), 2u);
        EXPECT_TRUE(reports.codes.empty());
        EXPECT_EQ(reports.texts[0], kMessage);
        EXPECT_EQ(reports.texts[1], kMessage);
    }
}

TEST(Entry, NewGDBAndWindowHandle) {
    void* h = nullptr;
    // Creating a database gives -1 with good and with null arguments alike, and the handle
    // variable is not written.
    EXPECT_EQ(NewGDB(&h, "new.rdf", 1, _GDB_CreateParam{1, 2, 3}), -1);
    EXPECT_EQ(NewGDB(nullptr, nullptr, 0, _GDB_CreateParam{}), -1);
    EXPECT_EQ(h, nullptr);
    // The setter returns the previous window handle. It is shared by the whole process, so the old
    // value is put back at the end for the tests that follow.
    void* hOld = SetGDBWinHandle(reinterpret_cast<void*>(0x77));
    EXPECT_EQ(GetGDBWinHandle(), reinterpret_cast<void*>(0x77));
    SetGDBWinHandle(hOld);
}

TEST(Reader, ConstructionLeavesFileKindOneAndEmptyState) {
    // Built directly, without the registry or an open file, so these are the values that the
    // constructor itself sets.
    CRDF reader;
    EXPECT_EQ(reader.GetFileStruct()->nFileKind, 1);
    EXPECT_EQ(reader.m_hFile, nullptr);
    EXPECT_EQ(reader.m_ppLineIndex, nullptr);
    EXPECT_EQ(reader.GetFileStruct()->pScanFormatTab, nullptr);
    EXPECT_STREQ(reader.m_szDate, "");
}

TEST(Reader, GetFileFormatOnANonRdfFileKeepsTheLineHeadBlock) {
    std::string path = WriteTempFile("reader_not_kova.rdf", "XOVA 1 2026-01-01 x LEN8\nINDEX END\n");
    CRDF reader;
    // Opens the handle by hand, because GetFileFormat() reads from m_hFile and does not open the
    // file itself.
    ASSERT_TRUE(ZQ_OpenFile(&reader.m_hFile, path.c_str(), ZQ_MODE_READ));
    // Marks in the line head block. They must survive the call, which shows that a file is refused
    // before this block is cleared or filled.
    reader.GetFileStruct()->szLineHead[0][0] = 'x';
    reader.GetFileStruct()->nLineHeadFields = 7;
    ReportRecorder reports;
    EXPECT_FALSE(reader.GetFileFormat());
    // The format name is KOVA although the file begins with XOVA, so it does not come from the
    // file's text and says nothing about whether the file was accepted.
    EXPECT_STREQ(reader.GetFileStruct()->szFormat, "KOVA");
    EXPECT_EQ(reader.GetFileStruct()->nHeadLength, 0);
    EXPECT_EQ(reader.GetFileStruct()->szLineHead[0][0], 'x');
    EXPECT_EQ(reader.GetFileStruct()->nLineHeadFields, 7);
    // The count of 7 was made up and has no rows behind it, so it goes back to 0 before the reader
    // is destroyed.
    reader.GetFileStruct()->nLineHeadFields = 0;
    ASSERT_EQ(reports.codes.size(), 1u);
    EXPECT_EQ(reports.codes[0], ZQERR_NOT_RDF);
}

}  // namespace

namespace {

std::string SmallSurvey(const std::string& name) {
    rdftest::RdfBuilder b;
    b.recordLength = 8;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    std::vector<std::string> records;
    for (int i = 0; i < 3; ++i) records.push_back(rdftest::Record(8).Le<int32_t>(1, 10).Le<int32_t>(5, 100 + i).bytes);
    return WriteTempFile(name, b.File(records));
}

TEST(Entry, AFileOpensOnceUnderAnyOfItsNames) {
    const std::string path = SmallSurvey("entry_open_once.rdf");
    void* h = nullptr;
    ASSERT_EQ(OpenGDB(&h, path.c_str(), 0), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetGDBHandle(path.c_str()), h);

    // The extra dot makes the text differ while the file is the same. Comparing the names as given
    // would miss this and open the survey twice.
    const std::string other = TempDir() + "/./entry_open_once.rdf";
    void* h2 = reinterpret_cast<void*>(0x99);
    EXPECT_EQ(OpenGDB(&h2, path.c_str(), 0), 0);
    EXPECT_EQ(OpenGDB(&h2, other.c_str(), 0), 0) << "another spelling of the same file";
    EXPECT_EQ(h2, reinterpret_cast<void*>(0x99)) << "a refused second open leaves the variable";
    EXPECT_EQ(GetGDBHandle(other.c_str()), h);

    // The probe of an open file reads through its handle and leaves it open.
    EXPECT_EQ(GetProfileType(path.c_str()), 1);
    EXPECT_EQ(GetGDBHandle(path.c_str()), h);
    EXPECT_NE(GetCurrentZQF(h), nullptr);
    int nLines = -1;
    EXPECT_EQ(GetNumberOfLines(h, &nLines), 1) << "the database still answers";
    EXPECT_EQ(nLines, 1);

    EXPECT_TRUE(CloseGDB(&h));
    // A successful close sets the variable to null, which is what makes the second close below
    // harmless.
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(CloseGDB(&h)) << "the second close of the same variable";
    EXPECT_EQ(GetGDBHandle(path.c_str()), nullptr);
    EXPECT_FALSE(HaveOpenedZQF(path.c_str()));

    // Opening through the other spelling shows that the close removed the file itself from the
    // registry and not just one of its names.
    ASSERT_EQ(OpenGDB(&h, other.c_str(), 0), 1) << "closed files open again";
    EXPECT_TRUE(CloseGDB(&h));
}

// The registry keeps a file under its full name of at most 259 characters:
// one that fits opens and is found by name; a longer one is refused with
// 1000002 every time, never opened under a cut name.
TEST(Entry, AFullNameThatDoesNotFitIsRefusedNotCut) {
    // The limit applies to the resolved name, which can differ in length from TempDir() if the
    // path has links in it. The buffer comes from malloc and is released with free.
    char* pszReal = realpath(TempDir().c_str(), nullptr);
    ASSERT_NE(pszReal, nullptr);
    const std::string real(pszReal);
    std::free(pszReal);
    for (std::size_t nFull : {std::size_t{259}, std::size_t{260}}) {
        SCOPED_TRACE(nFull);
        // Guards the unsigned subtraction below, which would wrap to a huge length if the folder
        // name were too long.
        ASSERT_LT(real.size() + 6, nFull);
        // The 5 is the slash plus ".rdf". With a folder name of 20 characters and a target of 259
        // this gives 234 letters: 20 + 1 + 234 + 4 = 259.
        const std::string name = std::string(nFull - real.size() - 5, 'n') + ".rdf";
        const std::string path = SmallSurvey(name);
        ASSERT_EQ(real.size() + 1 + name.size(), nFull);
        ReportRecorder reports;
        void* h = nullptr;
        if (nFull < 260) {
            ASSERT_EQ(OpenGDB(&h, path.c_str(), 0), 1);
            EXPECT_EQ(GetGDBHandle(path.c_str()), h);
            // Room for the longest accepted name of 259 characters and its closing zero.
            char szName[260];
            ASSERT_TRUE(GetGDBFileName(h, szName, sizeof szName));
            EXPECT_EQ(std::string(szName), real + "/" + name);
            EXPECT_TRUE(CloseGDB(&h));
            EXPECT_EQ(reports.Count(), 0u);
        } else {
            EXPECT_EQ(OpenGDB(&h, path.c_str(), 0), 0);
            // The repeated attempt must fail in the same way, with its own report, so the first
            // refusal may not leave an entry behind.
            EXPECT_EQ(OpenGDB(&h, path.c_str(), 0), 0) << "never a second handle";
            EXPECT_EQ(h, nullptr);
            EXPECT_FALSE(HaveOpenedZQF(path.c_str()));
            EXPECT_EQ(GetGDBHandle(path.c_str()), nullptr);
            EXPECT_EQ(reports.codes, (std::vector<int>{ZQERR_NAME_TOO_LONG, ZQERR_NAME_TOO_LONG}));
        }
        unlink(path.c_str());
    }
}

// A null pointer where the operation takes a reference is an argument that is
// not valid, reported once; nothing else runs.
TEST(Entry, NullReferenceArgumentsAreReported) {
    const std::string path = SmallSurvey("entry_null_references.rdf");
    void* h = nullptr;
    ASSERT_EQ(OpenGDB(&h, path.c_str(), 0), 1);
    ReportRecorder reports;
    EXPECT_EQ(GetNumberOfFields(h, nullptr), 0);
    EXPECT_FALSE(RLineInd(h, 10, nullptr));
    EXPECT_FALSE(GetFieldAttribute(h, 0, nullptr));
    EXPECT_EQ(reports.codes, (std::vector<int>{ZQERR_BAD_ARGUMENT, ZQERR_BAD_ARGUMENT, ZQERR_BAD_ARGUMENT}));
    _LineIndex line;
    EXPECT_TRUE(RLineInd(h, 10, &line)) << "the database still answers";
    EXPECT_TRUE(CloseGDB(&h));
}

// ---- The library's own open and field facts ----

std::string TwoFieldSurvey() {
    // Columns count from 1. LINE and FIDUCIAL are head rows and take no field number, so ALT is
    // field 0 and EM is field 1. ALT is scaled by 0.1, so the stored 788 means 78.8; EM covers two
    // one-byte values.
    rdftest::RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("ALT", "INT", 9, 10, "0.1");
    b.Add("EM", "CHAR", 11, 12, "1");
    rdftest::Record r(12);
    r.Le<int32_t>(1, 1).Le<int32_t>(5, 1).Le<int16_t>(9, 788);
    return b.File({r.bytes});
}

// The options record is read as far as its nSize tells: members beyond it
// count as 0, and a size below the first member is refused.
TEST(OpenWithOptions, ReadsTheRecordAsFarAsItsSize) {
    const std::string path = WriteTempFile("entry_options.rdf", TwoFieldSurvey());
    struct Case {
        int nSize;
        int bHeaderOnly;
        int opened;
        bool columns;  // a full open, not the header only
    };
    // The record is four 4-byte members and bHeaderOnly takes bytes 8..11. A size of 12 just
    // includes it and the header-only open happens; a size of 8 stops before it, so the 1 is
    // ignored and the open is a full one. Sizes 3 and 0 do not even cover nSize.
    for (const Case& c : {Case{16, 0, 1, true}, Case{16, 1, 1, false}, Case{8, 1, 1, true}, Case{12, 1, 1, false},
                          Case{3, 0, 0, false}, Case{0, 0, 0, false}}) {
        SCOPED_TRACE(c.nSize);
        GDB_OpenOptions o{c.nSize, 0, c.bHeaderOnly, 0};
        ReportRecorder reports;
        void* h = nullptr;
        EXPECT_EQ(GDB_OpenWithOptions(&h, path.c_str(), &o), c.opened);
        if (!c.opened) {
            EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_BAD_ARGUMENT});
            // A refused open leaves h null, so there is nothing to close.
            continue;
        }
        // The column table exists only after a full open, which makes it the sign that tells the
        // two kinds apart.
        EXPECT_EQ(static_cast<CDataFile*>(GetCurrentZQF(h))->m_pColumns != nullptr, c.columns);
        CloseGDB(&h);
    }
    void* h = nullptr;
    ASSERT_EQ(GDB_OpenWithOptions(&h, path.c_str(), nullptr), 1);  // the plain open
    GDB_FieldFacts f{};
    ASSERT_EQ(GDB_GetFieldFacts(h, 0, &f), 1);
    // ALT has the factor 0.1, yet the divisor is 1 after a plain open. The FieldFacts test sets
    // the second option and gets 10 for the same field.
    EXPECT_EQ(f.dDivisor, 1.0);  // factors as hosts have them
    CloseGDB(&h);
}

// Facts follow the field numbers of GetFieldAttribute, also after a field
// was deleted; anything unknown gives 0 and writes nothing.
TEST(FieldFacts, NumberedAsTheFieldRecords) {
    const std::string path = WriteTempFile("entry_facts.rdf", TwoFieldSurvey());
    // The second member is 1 here, unlike in the test above, and this is what makes the divisor
    // appear in the facts.
    GDB_OpenOptions o{sizeof o, 1, 0, 0};
    void* h = nullptr;
    ASSERT_EQ(GDB_OpenWithOptions(&h, path.c_str(), &o), 1);
    GDB_FieldFacts f{};
    ASSERT_EQ(GDB_GetFieldFacts(h, 0, &f), 1);
    EXPECT_EQ(f.nScanValues, 1);
    // 0.1 cannot be held exactly in binary but 10 can, so dividing 788 by 10 avoids the error of
    // the rounded factor.
    EXPECT_EQ(f.dDivisor, 10.0);  // 0.1 exactly: 1 over 10
    ASSERT_EQ(GDB_GetFieldFacts(h, 1, &f), 1);
    EXPECT_EQ(f.nScanValues, 2);
    _FieldGCSInfo gcs{};
    // A writable array, because the calls below take the name as a non-const pointer.
    char szAlt[] = "ALT";
    ASSERT_TRUE(GetFieldGCSInfo(h, szAlt, &gcs));
    EXPECT_STREQ(gcs.szUnit, "");
    ASSERT_TRUE(DelFieldAttribute(h, szAlt));
    ASSERT_EQ(GDB_GetFieldFacts(h, 0, &f), 1);
    EXPECT_EQ(f.nScanValues, 2) << "field 0 is EM once ALT is deleted";
    const GDB_FieldFacts untouched{-7, -7.0};
    // After the deletion one field is left, so 1 is now the first number past the end, although it
    // was valid a few lines above.
    for (int nField : {-1, 1, 2}) {
        f = untouched;
        EXPECT_EQ(GDB_GetFieldFacts(h, nField, &f), 0) << nField;
        EXPECT_EQ(f.nScanValues, -7);
    }
    EXPECT_EQ(GDB_GetFieldFacts(h, 0, nullptr), 0);
    // CloseGDB() sets h to null, so the old value is kept to ask about a handle that is closed but
    // not null. It must be refused by lookup, as the object behind it is gone.
    void* hClosed = h;
    CloseGDB(&h);
    EXPECT_EQ(GDB_GetFieldFacts(hClosed, 0, &f), 0);
}

}  // namespace
