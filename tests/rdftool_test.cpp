// rdftool end to end, the command line and what every command shares: the
// binary run on files written by its own sample command and by the test
// builder, its arguments, aliases, refusals, the files it writes and the
// progress bar. Each command's own suite is rdftool_NAME_test.cpp.
#ifdef RDFTOOL_PATH

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/zqbase.h"
#include "support/rdf_builder.h"
#include "support/tool_runner.h"
#include "support/tool_survey.h"
#include "tools/sample.h"

using nlohmann::json;

namespace {

using namespace rdftest;

// Each row is one command line that must fail: status 2 where the command line itself is
// malformed, 1 where it is well formed but does not fit the survey or the output path. Stdout must
// stay empty, so that a script reading it cannot take a message for data.
TEST_F(RdfToolTest, ArgumentErrorsExitWithTheirStatus) {
    const std::string path = WriteSample(SmallSurvey());
    // Repeats in --fields are found by the field meant, not by its spelling: "MAG, mag" and
    // "NAV_LAT,NAV LAT" both count as naming one field twice, and the message quotes the second
    // spelling.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // part of stderr
    } cases[] = {
        {{"export", path, "--fields", "MAG,NOPE"}, 1, "rdftool: " + path + ": no field named 'NOPE' (fields: TIME, "},
        {{"export", path, "--line", "999"}, 1, "rdftool: " + path + ": no line 999 (lines: 1010, 1020, 1030, 1040)"},
        {{"export", path, "-f", "xml"}, 2, "rdftool: "},
        {{"info", path, "-f", "csv"}, 2, "rdftool: "},
        {{"info"}, 2, "FILE is required"},
        {{"export", path, "--line", "ten"}, 2, "rdftool: "},
        {{"sample", Path("x.rdf"), "--records", "0"}, 2, "--records must be between 1 and"},
        {{"sample", Path("x.rdf"), "--records", "3", "--lines", "4"}, 2, "--lines must be between 1 and"},
        {{"--alias", "MAG", "info", path}, 2, "RAW=NAME"},
        {{"--alias", "=MAG", "info", path}, 2, "RAW=NAME"},
        {{}, 2, "rdftool: "},
        {{"frobnicate"}, 2, "rdftool: there is no command 'frobnicate'\n"},
        {{"inf", path}, 2, "rdftool: there is no command 'inf'; did you mean 'info'?"},
        {{"-q", "exprot", path}, 2, "there is no command 'exprot'; did you mean 'export'?"},
        {{"export", path, "--fid", "5:1"}, 2, "5:1 is empty"},
        {{"export", path, "--fields", "MAG, mag"}, 1, "--fields names mag twice"},
        {{"export", path, "--fields", "NAV_LAT,NAV LAT"}, 1, "--fields names NAV LAT twice"},
        {{"export", path, "--fields", "EM[1],EM[1]"}, 1, "--fields names EM[1] twice"},
        {{"--alias", "NOPE=MAG2", "export", path}, 1, "--alias NOPE=MAG2: the index table has no row named 'NOPE'"},
        {{"export", path, "-o", Path("") + "/"}, 1, "is a directory"},
        {{"export", path, "-o", Path("sub.csv/")}, 1, "is a directory"},
    };
    // The label joins the arguments, so a failure shows which command line it came from. The
    // expected text is only searched for, as the rows hold fragments of messages.
    for (const Case& c : cases) {
        Result r = Run(c.args);
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        EXPECT_EQ(r.status, c.status) << label << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << label << r.err;
        EXPECT_EQ(r.out, "") << label;
    }
    // Two rows name x.rdf with impossible counts; the refusal has to come before the file is
    // created.
    EXPECT_FALSE(Exists(Path("x.rdf")));
}

// What GDAL users type: formats in any case, '-o -' for stdout, blanks
// after the commas of --fields, the names the strict formats write, info's
// -json and -so; an alias of an existing row renames it.
TEST_F(RdfToolTest, CommandLineTakesWhatGdalUsersType) {
    const std::string path = WriteSample(SmallSurvey());
    // The plain spelling, whose output every variant below must match byte for byte.
    const Result plain = Run({"export", path, "--fields", "MAG,ALT,NAV LAT", "-f", "csv"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The second row gives no format, so it also holds CSV to be the default on stdout. The third
    // gives --fields twice: the lists add up in order, MAG and then ALT and NAV LAT.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", path, "--fields", "MAG, ALT , NAV_LAT", "-f", "CSV"},
             {"export", path, "--fields", "mag,alt,nav_lat", "-o", "-"},
             {"export", path, "--fields", "MAG", "--fields", " ALT,Nav Lat", "-f", "Csv", "-o", "-"}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // args[3] is the first --fields value in each row; keep that position when adding one.
        EXPECT_EQ(r.out, plain.out) << args[3];
    }
    const Result nc = Run({"export", path, "-f", "netCDF", "-o", Path("any_case.nc")});
    EXPECT_EQ(nc.status, 0) << nc.err;
    // This variable hides the nlohmann::json type for the rest of the test.
    const Result json = Run({"info", path, "-f", "json"});
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", path, "-json"}, {"info", "-so", path, "-json"}, {"info", path, "-f", "JSON"}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, json.out);
    }
    EXPECT_EQ(Run({"info", path, "-so"}).out, Run({"info", path}).out);
    // The raw name is given in lower case and the new name is then used in --fields; only
    // acceptance is checked, not the rows.
    const Result alias = Run({"--alias", "mag=MAGNETIC", "export", path, "--fields", "MAGNETIC", "--fid", ":0"});
    EXPECT_EQ(alias.status, 0) << alias.err;
}

// Help and version are successes. The version line is held exactly, to RDFDRV_VERSION, while the
// help is only searched for command and option names, so its wording may change.
TEST_F(RdfToolTest, HelpAndVersion) {
    Result v = Run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("rdftool ") + RDFDRV_VERSION + "\n");
    Result h = Run({"--help"});
    EXPECT_EQ(h.status, 0);
    for (const char* sub : {"identify", "info", "export", "sample", "--alias"})
        EXPECT_NE(h.out.find(sub), std::string::npos) << sub;
    Result hx = Run({"export", "--help"});
    EXPECT_EQ(hx.status, 0);
    EXPECT_NE(hx.out.find("--fields"), std::string::npos);
}

// Reads five records whose line number row is called LNUM, first without and then with aliases.
// Unaliased, LNUM is an ordinary field; aliased to LINE, it splits the records into lines and
// leaves the field list.
TEST_F(RdfToolTest, AliasRenamesFieldsAndChoosesTheLineSource) {
    RdfBuilder b;
    b.recordLength = 12;
    b.Add("LNUM", "LONG", 1, 4, "1").Add("FIDUCIAL", "SLONG", 5, 8, "1").Add("RAWMAG", "SLONG", 9, 12, "pT");
    std::vector<std::string> recs;
    const std::uint32_t lineNo[] = {7, 7, 8, 8, 8};
    for (int i = 0; i < 5; ++i)
        recs.push_back(rdftest::Record(12).Le(1, lineNo[i]).Le<int32_t>(5, 100 + i).Le<int32_t>(9, 50000000 + i).bytes);
    const std::string path = Path("alias.rdf");
    WriteFile(path, b.File(recs));

    Result plain = Run({"info", path, "-f", "json"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    json doc = json::parse(plain.out);
    // LNUM and RAWMAG; FIDUCIAL is not listed as a field.
    ASSERT_EQ(doc["fields"].size(), 2u);
    EXPECT_EQ(doc["fields"][0]["name"], "LNUM");
    ASSERT_EQ(doc["lines"].size(), 1u);
    // Without a LINE row the survey counts as a single line, numbered 9999.
    EXPECT_EQ(doc["lines"][0]["line"], 9999);

    // Aliases may stand before or after the command; raw names match in any case.
    Result aliased = Run({"--alias", "lnum=LINE", "info", path, "-f", "json", "--alias", "RAWMAG=MAG"});
    ASSERT_EQ(aliased.status, 0) << aliased.err;
    doc = json::parse(aliased.out);
    ASSERT_EQ(doc["fields"].size(), 1u);
    EXPECT_EQ(doc["fields"][0]["name"], "MAG");
    ASSERT_EQ(doc["lines"].size(), 2u);
    EXPECT_EQ(doc["lines"][0]["line"], 7);
    EXPECT_EQ(doc["lines"][0]["scans"], 2);
    EXPECT_EQ(doc["lines"][1]["line"], 8);
    EXPECT_EQ(doc["lines"][1]["scans"], 3);

    Result exp =
        Run({"export", path, "--alias", "LNUM=LINE", "--alias", "RAWMAG=MAG", "--fields", "MAG", "--line", "8"});
    ASSERT_EQ(exp.status, 0) << exp.err;
    const auto rows = CsvRows(exp.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"LINE", "FIDUCIAL", "MAG"}));
    for (int i = 0; i < 3; ++i) {
        const std::vector<std::string>& row = rows[static_cast<std::size_t>(1 + i)];
        EXPECT_EQ(row[0], "8");
        EXPECT_EQ(row[1], std::to_string(102 + i));
        // The row's unit is pT and the export gives a thousandth of the stored integer: 50000002
        // becomes 50000.002.
        EXPECT_EQ(Number(row[2]), (50000002 + i) / 1000.0);
    }
}

// ---- refused files ----

TEST_F(RdfToolTest, RefusedFileGivesTheDriversMessageAndCode) {
    // A valid two-row header that the variants below copy and spoil in one place each.
    RdfBuilder good;
    good.recordLength = 8;
    good.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    RdfBuilder notKova = good;
    // One letter off in the identification line, KOVB for KOVA, is enough for a refusal.
    notKova.firstLine = "KOVB 1.0 2026-12-21 12:00:00 LEN8";
    RdfBuilder badType = good;
    badType.Add("X", "long", 1, 4);

    // noend.rdf is put together by hand from the first line and one index row, so it stops before
    // any INDEX END.
    struct Case {
        const char* name;
        std::string bytes;  // not written when empty and code is 1000001
        int code;           // 0: the driver reports nothing
    } cases[] = {
        {"notkova.rdf", notKova.File({}), ZQERR_NOT_RDF},
        {"noend.rdf", good.Pad(good.FirstLine()) + good.Pad(RdfBuilder::FormatRow({"LINE", "SLONG", 1, 4, ""})),
         ZQERR_BAD_HEADER},
        {"badtype.rdf", badType.File({}), ZQERR_BAD_INDEX_ROW},
        {"missing.rdf", "", ZQERR_OPEN_FILE},
        {"empty.rdf", "", 0},
    };
    for (const Case& c : cases) {
        const std::string path = Path(c.name);
        // Only the missing file is left unwritten. empty.rdf has no bytes either, but it must
        // exist with length zero, since the two cases expect different messages.
        if (c.code != ZQERR_OPEN_FILE) WriteFile(path, c.bytes);
        // The wording comes from ZQ_ErrorMessage itself, so this holds how the tool frames a
        // message and prints its code, not the driver's text. Code 0 has no driver message and
        // gets a sentence of the tool's own.
        const std::string expected =
            "rdftool: " + path + ": " +
            (c.code ? std::string(ZQ_ErrorMessage(c.code)) + " (error " + std::to_string(c.code) + ")"
                    : std::string("the driver did not open the file and reported no error")) +
            "\n";
        // Text, JSON and export must refuse alike, with no started document or heading on stdout.
        for (std::vector<std::string> args :
             {std::vector<std::string>{"info", path}, std::vector<std::string>{"info", path, "-f", "json"},
              std::vector<std::string>{"export", path}}) {
            Result r = Run(args);
            EXPECT_EQ(r.status, 1) << c.name << " " << args[0];
            EXPECT_EQ(r.err, expected) << c.name << " " << args[0];
            EXPECT_EQ(r.out, "") << c.name << " " << args[0];
        }
    }
}

// Every output is checked against the input, and for what stands at its
// name, before the survey is opened; nothing but the output is written.
TEST_F(RdfToolTest, OutputsAreCheckedBeforeAnythingIsWritten) {
    const std::string path = WriteSample(SmallSurvey());
    const std::string survey = ReadFile(path);
    // A byte copy of the survey under the name a definition file would take: exporting it to
    // survey.dat would put survey.dfn beside the data, over the input. The check must therefore
    // cover the companion file, not just the name given with -o.
    const std::string dfn = Path("survey.dfn");
    WriteFile(dfn, survey);
    mkdir(Path("folder").c_str(), 0755);
    WriteFile(Path("text.txt"), "keep me\n");
    // SURVEY.RDF is refused as the input even where the file system would keep it apart from
    // survey.rdf.
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"a folder", {"export", path, "-f", "csv", "-o", Path("folder")}, 1, "folder: is a directory"},
        {"the input's definition file", {"export", dfn, "-o", Path("survey.dat")}, 1, "is the file being exported"},
        {"the input by another case",
         {"export", path, "-f", "csv", "-o", Path("SURVEY.RDF")},
         1,
         "is the file being exported"},
        {"a definition file named as the output",
         {"export", path, "-f", "aseg", "-o", Path("out.dfn")},
         2,
         "named by its data file"},
        {"a survey over an existing file", {"sample", Path("text.txt")}, 1, "exists; give --force"},
        {"a folder for the survey", {"sample", Path("folder")}, 1, "is a folder"},
    };
    // Taken once the fixtures are in place, so that after each refusal a new entry, such as a
    // started output, shows up as a difference.
    const std::vector<std::string> before = DirEntries(m_dir);
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(DirEntries(m_dir), before) << c.label;
    }
    // The directory listing would not show a file emptied or overwritten in place, so the contents
    // are compared too.
    EXPECT_EQ(ReadFile(path), survey);
    EXPECT_EQ(ReadFile(dfn), survey);
    EXPECT_EQ(ReadFile(Path("text.txt")), "keep me\n");
    // The survey refused above goes through with --force; the first four bytes show that the text
    // was replaced.
    Result forced = Run({"sample", Path("text.txt"), "--force", "--records", "10"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadFile(Path("text.txt")).substr(0, 4), "KOVA");

    // `export X >> X`: stdout is the input.
    pid_t pid = fork();
    // The child opens the survey for appending as its stdout, as a shell does for >>. The tool
    // gets no output name to compare and has to recognise its input from the open descriptor.
    // ExecTool must not return, or the child would run the rest of the test as well.
    if (pid == 0) {
        int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        dup2(fd, 1);
        rdftest::RedirectTo(2, "/dev/null");
        rdftest::ExecTool({"export", path});
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    EXPECT_EQ(rdftest::Status(raw), 1);
    EXPECT_EQ(ReadFile(path), survey);
}

// A FIFO and a character device get the output written into them and stay
// what they are; a file pair is never written to a device.
TEST_F(RdfToolTest, DevicesAndFifosAreWrittenThrough) {
    const std::string path = WriteSample(SmallSurvey());
    // The export to stdout is the reference for what must come through the FIFO.
    const std::string csv = Run({"export", path}).out;
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string got;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader needs its own
    // thread, started before the tool runs. The join comes before the comparison, as got is
    // written by that thread.
    std::thread reader([&] { got = ReadFile(fifo); });
    Result r = Run({"export", path, "-f", "csv", "-o", fifo, "-q"});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, csv);
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    // Writing to a temporary file and renaming it over the name would leave a regular file here.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A device of this folder with the null device's numbers.
    const std::string dev = Path("null");
    // Making a device node usually takes privileges. Without them the rest is skipped, but the
    // FIFO checks above have already run.
    if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no device nodes can be made here";
    struct stat before;
    ASSERT_EQ(stat(dev.c_str(), &before), 0);
    // CSV, JSON and a sample survey can go into a device; aseg and netcdf must be refused with
    // status 1.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"export", path, "-f", "csv", "-o", dev}, 0},    {{"export", path, "-f", "json", "-o", dev}, 0},
        {{"sample", dev, "--records", "5000"}, 0},        {{"export", path, "-f", "aseg", "-o", dev}, 1},
        {{"export", path, "-f", "netcdf", "-o", dev}, 1},
    };
    for (const Case& c : cases) {
        Result d = Run(c.args);
        EXPECT_EQ(d.status, c.status) << c.args[0] << " " << c.args.back() << ": " << d.err;
        struct stat after;
        ASSERT_EQ(stat(dev.c_str(), &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        // The inode tells a node left in place from one removed and made again, which the file
        // type alone would not.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    // Nothing may be left beside the device, neither a temporary file nor a definition file.
    std::vector<std::string> entries = DirEntries(m_dir);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"fifo", "null", "survey.rdf"}));
}

// ---- the run script's commands, a closed pipe and the progress bar ----

TEST_F(RdfToolTest, RunScriptCommandsWork) {
    const std::string path = Path("sample.rdf");
    Result s = Run({"sample", path, "--records", "20000", "--lines", "5", "--seed", "1"});
    ASSERT_EQ(s.status, 0) << s.err;
    Result info = Run({"info", path});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("records         20000 whole, 0 leftover bytes"), std::string::npos) << info.out;

    // `export FILE -q | head -n 11`: head closes the pipe after eleven lines;
    // the tool stops quietly and successfully.
    Result head = RunHead({"export", path, "-q"}, 11);
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.err, "");
    const auto rows = CsvRows(head.out);
    // The heading and ten records, all ten still in the first line, 1010.
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0][0], "LINE");
    EXPECT_EQ(rows[10][0], "1010");

    // The JSON is cut off after three lines, so its text is not looked at, only that the tool ends
    // quietly.
    Result headJson = RunHead({"export", path, "-f", "json"}, 3);
    EXPECT_EQ(headJson.status, 0);
    EXPECT_EQ(headJson.err, "");
}

TEST_F(RdfToolTest, ProgressBarShowsOnATerminalOnly) {
    const std::string path = WriteSample(SmallSurvey());
    Result tty = RunOnTerminal({"info", path});
    EXPECT_EQ(tty.status, 0);
    // English text, the bar's end, and its line cleared before anything else
    // reaches the terminal.
    EXPECT_NE(tty.err.find("Opening: reading the records ["), std::string::npos) << tty.err;
    // The carriage return goes to the start of the line and the escape sequence erases it, so no
    // rest of the bar stays under the text that follows.
    EXPECT_NE(tty.err.find("100%\r\x1b[K"), std::string::npos) << tty.err;
    // The cast is needed where char is signed: a byte from 0x80 up would be negative there and
    // pass the comparison.
    for (char c : tty.err) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << tty.err;
    EXPECT_NE(tty.out.find("Fields: 9"), std::string::npos);

    // With -q there is no bar even on a terminal.
    Result quiet = RunOnTerminal({"info", path, "-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    Result notTty = Run({"info", path});
    EXPECT_EQ(notTty.err, "");
}

// Rows going to the terminal the bar would share: no bar at all, so no bar
// text lands between the rows; with -o the bar shows.
TEST_F(RdfToolTest, ProgressBarNeverLandsInTheData) {
    const std::string path = WriteSample(SmallSurvey());
    // With true, stdout goes to the terminal as well, so the rows are looked for in err.
    Result both = RunOnTerminal({"export", path, "--fields", "ALT"}, true);
    EXPECT_EQ(both.status, 0);
    // The bar's bracket and percent sign, and the bracket of its erase sequence, do not occur in
    // rows of ALT, so either one would give it away.
    EXPECT_EQ(both.err.find('['), std::string::npos) << both.err;
    EXPECT_EQ(both.err.find('%'), std::string::npos) << both.err;
    // Searching backwards from position 0 can match only at the very start, so the heading must be
    // the first thing the terminal receives.
    EXPECT_EQ(both.err.rfind("LINE,FIDUCIAL,ALT", 0), 0u) << both.err;
    // The rows now go to bar.csv, which leaves the terminal free for the bar.
    Result toFile = RunOnTerminal({"export", path, "-o", Path("bar.csv")}, true);
    EXPECT_EQ(toFile.status, 0);
    EXPECT_NE(toFile.err.find("Writing"), std::string::npos) << toFile.err;
}

}  // namespace

#endif  // RDFTOOL_PATH
