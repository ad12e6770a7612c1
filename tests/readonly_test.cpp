// Nothing is written: probing, opening, every read operation, the refused
// write operations and closing leave an RDF file's bytes, size and times as
// they were, and the file is only ever open for reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"
#include "support/survey_files.h"

using rdftest::WriteTempFile;

namespace {

// Holds the contents together with the stat data, because a write that puts the same bytes back
// shows only in the times.
struct FileState {
    std::string bytes;
    struct stat st;
};

// Reads the contents first and takes the stat data afterwards. Reading can move the access time,
// so that one is left out of the comparison.
FileState Snapshot(const std::string& path) {
    FileState s;
    std::ifstream in(path, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    EXPECT_EQ(stat(path.c_str(), &s.st), 0);
    return s;
}

void ExpectUnchanged(const FileState& before, const std::string& path, const char* after) {
    SCOPED_TRACE(after);
    const FileState now = Snapshot(path);
    // Compared inside EXPECT_TRUE, so a failure does not print two whole binary files.
    EXPECT_TRUE(now.bytes == before.bytes) << "the file's bytes changed";
    EXPECT_EQ(now.st.st_size, before.st.st_size);
    EXPECT_EQ(now.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
    EXPECT_EQ(now.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
    // Any write or change of the file's attributes moves the change time.
    EXPECT_EQ(now.st.st_ctim.tv_sec, before.st.st_ctim.tv_sec);
    EXPECT_EQ(now.st.st_ctim.tv_nsec, before.st.st_ctim.tv_nsec);
}

// Access modes of this process's open descriptors of the file.
std::vector<int> OpenModes(const std::string& path) {
    char szReal[PATH_MAX];
    std::vector<int> modes;
    // The links under /proc/self/fd name resolved absolute paths, so the given path is resolved
    // before comparing. A path that does not exist gives an empty list.
    if (!realpath(path.c_str(), szReal)) return modes;
    for (int fd = 0; fd < 1024; ++fd) {
        char szLink[64];
        char szTarget[PATH_MAX];
        std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
        // readlink adds no terminator, so one byte is held back for the one stored below. A
        // descriptor that is not open gives -1 and is passed over.
        const ssize_t n = readlink(szLink, szTarget, sizeof szTarget - 1);
        if (n <= 0) continue;
        szTarget[n] = '\0';
        if (std::string(szTarget) != szReal) continue;
        const int flags = fcntl(fd, F_GETFL);
        // The mask drops flags such as O_APPEND and leaves O_RDONLY, O_WRONLY or O_RDWR.
        if (flags >= 0) modes.push_back(flags & O_ACCMODE);
    }
    return modes;
}

// Every read operation a host uses, over the whole database.
void ReadEverything(void* h) {
    char text[512];
    _GDB_CreateParam param{};
    _GDB_Attribute attr{};
    GetGDBFileName(h, text, sizeof text);
    GetGDBCreateParam(h, &param);
    GetGDBAttribute(h, &attr);
    GetGDBMaxHit(h);
    GetGDBMaxChannel(h);
    GetFieldPerFidBytes(h);
    GetDate(h, text, sizeof text);
    GetVer(h, text, sizeof text);
    GetSurveyInfo(h, text, sizeof text);
    int nFields = 0;
    GetNumberOfFields(h, &nFields);
    // The extra element keeps data() pointing at real storage when there are no fields.
    std::vector<_FieldAttribute> fields(static_cast<size_t>(nFields) + 1);
    GetFieldAttributeList(h, fields.data(), nFields);
    GetGDBField(h, fields.data(), nFields);
    _FieldAttribute a{}, b{};
    GetGDBTimeField(h, &a);
    GetGDBLatLongField(h, &a, &b);
    GetGDBXYField(h, &a, &b);
    _FlightIndex flights[2];
    GetFlightList(h, flights, 2);
    GetActiveFlightList(h, flights, 2);
    GetFlightInd(h, 1, flights);
    GetNumberOfFlights(h);
    int nLines = 0;
    GetNumberOfLines(h, &nLines);
    const int nScanLength = GetScanLength(h);
    std::vector<unsigned char> scan(static_cast<size_t>(nScanLength) * 8 + 8);
    // A failed ASSERT here leaves only this function; the calling test goes on with its next step.
    ASSERT_EQ(SetScanBuffer(h, 8), 8);
    for (int i = 0; i < nLines; ++i) {
        _LineIndex line{};
        ASSERT_EQ(ReadAllLineInd(h, i, &line), 1);
        // ReadAllLineInd takes the position in the list, the calls from here on take the line
        // number found in the entry.
        RLineInd(h, line.nLineNo, &line);
        IsFreshLine(h, line.nLineNo);
        for (int s = line.nStartScan; s <= line.nEndScan; ++s) {
            RScan(h, s, scan.data());
            RScanA(h, s, scan.data());
        }
        for (int k = 0; k < nFields; ++k) {
            GetFieldName(h, k, text, sizeof text);
            GetFieldVisible(h, fields[static_cast<size_t>(k)].szName);
            // Both ends belong to the line, so scans 5 to 9 make 5. The buffers then hold 20480
            // bytes and 10240 values.
            const int nScans = line.nEndScan - line.nStartScan + 1;
            std::vector<unsigned char> raw(static_cast<size_t>(nScans) * 4096);
            std::vector<double> values(static_cast<size_t>(nScans) * 2048);
            EXPECT_TRUE(RField(h, &fields[static_cast<size_t>(k)], line.nStartScan, nScans,
                               static_cast<int>(raw.size()), raw.data()));
            RFieldEx(h, &fields[static_cast<size_t>(k)], line.nStartScan, nScans, static_cast<int>(values.size()),
                     values.data());
        }
    }
    FreeScanBuffer(h);
    char filter[] = "1-99999";
    // The filters come after the walk, so that they cannot influence which lines it visited.
    SetLineFilter(h, filter);
    SetLineFilter2(h, nullptr, nullptr, nullptr, nullptr);
}

// Operations that would change the database: refused, or done in memory.
void TryToWrite(void* h, const std::string& path) {
    // The calls that would store data must report a refusal. The results of the later description
    // changes are ignored, since the caller's comparison of the file decides there.
    int nFields = 0;
    GetNumberOfFields(h, &nFields);
    ASSERT_GT(nFields, 0);
    _FieldAttribute attr{};
    ASSERT_TRUE(GetFieldAttribute(h, 0, &attr));
    std::vector<unsigned char> raw(4096, 0x5a);
    std::vector<double> values(512, 1.0);
    EXPECT_FALSE(WField(h, &attr, 0, 1, static_cast<int>(raw.size()), raw.data()));
    EXPECT_FALSE(WFieldEx(h, &attr, 0, 1, static_cast<int>(values.size()), values.data()));
    EXPECT_EQ(WScan(h, 0, raw.data()), 0);
    EXPECT_EQ(WScanA(h, 0, raw.data()), 0);
    EXPECT_FALSE(WRecordToGDB(h, 0, reinterpret_cast<char*>(raw.data()), 16));
    EXPECT_FALSE(CleanField(h, attr.szName));
    char szCopy[] = "COPY";
    EXPECT_FALSE(CopyField(h, attr.szName, szCopy));
    // The target is the file under test itself, so a save that went through would show in the next
    // comparison.
    std::string name = path;
    EXPECT_FALSE(SaveProfileFormat(h, &name[0]));
    _OutProfileForm form{};
    std::snprintf(form.szFileName, sizeof form.szFileName, "%s", path.c_str());
    EXPECT_FALSE(SaveAsProfile(h, path.c_str(), 0, &attr, form));
    void* hNew = nullptr;
    // Creating a database over the existing path must fail as well, rather than truncate the file.
    EXPECT_EQ(NewGDB(&hNew, path.c_str(), 0, _GDB_CreateParam{}), -1);

    // Descriptions change in memory only.
    _LineIndex line{};
    ASSERT_EQ(ReadAllLineInd(h, 0, &line), 1);
    std::snprintf(line.szLineName, sizeof line.szLineName, "L%lld", line.nLineNo);
    WLineInd(h, line.nLineNo, &line, 0);
    HaltLine(h, line.nLineNo);
    ActivateLine(h, line.nLineNo);
    char szComment[] = "written nowhere";
    SetFieldComment(h, attr.szName, szComment);
    char szInfo[] = "survey info";
    SetSurveyInfo(h, szInfo);
    char szNewName[] = "RENAMED";
    RenameField(h, attr.szName, szNewName);
    RenameLine(h, line.nLineNo, line.nLineNo + 100000);
    DeleteLine(h, line.nLineNo + 100000);
    DelFieldAttribute(h, szNewName);
}

// The parameter is a position in the list that AllFiles returns.
class ReadOnly : public ::testing::TestWithParam<int> {};

TEST_P(ReadOnly, NothingTouchesTheFile) {
    const rdftest::survey::SurveyFile f = rdftest::survey::AllFiles()[static_cast<size_t>(GetParam())];
    const std::string name = "readonly_" + f.label + ".rdf";
    unlink((rdftest::TempDir() + "/" + name).c_str());  // a run that stopped early left it read-only
    const std::string path = WriteTempFile(name, f.bytes);
    // A time in the past, so that a write would show; no write permission.
    const struct timespec times[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Taken after utimensat and chmod, since both move the change time that is compared later.
    const FileState before = Snapshot(path);

    rdftest::ReportRecorder reports;
    EXPECT_EQ(GetProfileType(path.c_str()), 1);
    ExpectUnchanged(before, path, "probe");

    void* h = nullptr;
    ASSERT_EQ(OpenGDB(&h, path.c_str(), 0), 1);
    const std::vector<int> modes = OpenModes(path);
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(modes.empty()) << "the open database holds the file open";
    for (int m : modes) EXPECT_EQ(m, O_RDONLY) << "the file is open for writing";
    EXPECT_EQ(GetProfileType(path.c_str()), 1) << "probe of the open file";
    ExpectUnchanged(before, path, "open");

    // Reading goes before the write attempts, because those rename and delete lines and fields in
    // the open database's memory.
    ReadEverything(h);
    ExpectUnchanged(before, path, "read operations");
    TryToWrite(h, path);
    ExpectUnchanged(before, path, "write operations");

    EXPECT_TRUE(CloseGDB(&h));
    EXPECT_TRUE(OpenModes(path).empty()) << "the file stays open after the close";
    ExpectUnchanged(before, path, "close");
    // Gives the write permission back, so that a later run can replace the file.
    chmod(path.c_str(), 0644);
}

// The upper end of the range is exclusive, so the indices stop at the last file. The label becomes
// part of the test name, so it has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ReadOnly, ReadOnly, ::testing::Range(0, static_cast<int>(rdftest::survey::AllFiles().size())),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return rdftest::survey::AllFiles()[static_cast<size_t>(i.param)].label;
                         });

}  // namespace
