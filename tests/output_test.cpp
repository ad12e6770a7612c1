// What rdftool writes: number texts, and files, where what stands at the
// output's name decides how it is written (a device or FIFO straight through, a regular file or new name
// whole or not at all), file pairs appear together, and no signal or kill
// leaves a temporary file or half a pair behind. Built with rdftool (whose
// library it tests) only.
#ifdef RDFTOOL_PATH

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/rdf_builder.h"
#include "tools/output.h"

namespace {

using rdftool::AtomicFile;
using rdftool::OutputTarget;

std::string BaseName(const std::string& p) { return p.substr(p.find_last_of('/') + 1); }

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = rdftest::TempDir() + "/output_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(m_dir.c_str(), 0755);
        for (const std::string& e : Entries()) {
            const std::string p = Path(e);
            if (unlink(p.c_str()) != 0) rmdir(p.c_str());
        }
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(m_dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Read(const std::string& path) {
        std::string text;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }
    static void Write(const std::string& path, const std::string& text) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // A character device of this folder with the numbers of the null device,
    // so that writing it is harmless; false where nodes cannot be made.
    bool MakeNullDevice(const std::string& path) const {
        return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    }
    std::string m_dir;
};

TEST_F(OutputFileTest, TargetIsFoundBeforeAnythingIsWritten) {
    Write(Path("old.csv"), "old");
    symlink("old.csv", Path("link.csv").c_str());
    symlink("missing.csv", Path("dangling.csv").c_str());
    mkdir(Path("folder").c_str(), 0755);
    mkfifo(Path("fifo").c_str(), 0644);
    struct Case {
        const char* name;
        bool ok;
        OutputTarget::Kind kind;
        const char* resolved;  // the path written, when another than the name
        const char* error;
    } cases[] = {
        {"new.csv", true, OutputTarget::kNew, nullptr, nullptr},
        {"old.csv", true, OutputTarget::kRegular, nullptr, nullptr},
        {"link.csv", true, OutputTarget::kRegular, "old.csv", nullptr},
        {"fifo", true, OutputTarget::kDirect, nullptr, nullptr},
        {"folder", false, OutputTarget::kNew, nullptr, "is a folder"},
        {"dangling.csv", false, OutputTarget::kNew, nullptr, "symbolic link to nothing"},
        {"nowhere/new.csv", false, OutputTarget::kNew, nullptr, "No such file"},
        {"old.csv/new.csv", false, OutputTarget::kNew, nullptr, "Not a directory"},
    };
    for (const Case& c : cases) {
        OutputTarget t;
        std::string error;
        const bool ok = rdftool::FindOutputTarget(Path(c.name), t, error);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
        if (ok) {
            EXPECT_EQ(t.kind, c.kind) << c.name;
            if (c.resolved) {
                EXPECT_EQ(BaseName(t.path), c.resolved) << c.name;
            }
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
    }
    // The link still points at its file, which took the new contents.
    AtomicFile f;
    std::string error;
    ASSERT_TRUE(f.Open(Path("link.csv"), error)) << error;
    std::fputs("new", f.stream());
    ASSERT_TRUE(f.Commit(error)) << error;
    struct stat ls;
    ASSERT_EQ(lstat(Path("link.csv").c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));
    EXPECT_EQ(Read(Path("old.csv")), "new");
}

// A FIFO and a character device are written through and stay what they
// are; the reader of the FIFO gets every byte.
TEST_F(OutputFileTest, DevicesAndFifosAreWrittenThroughNeverReplaced) {
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] { got = Read(fifo); });
    AtomicFile f;
    std::string error;
    ASSERT_TRUE(f.Open(fifo, error)) << error;
    EXPECT_TRUE(f.direct());
    std::fputs("through the pipe\n", f.stream());
    ASSERT_TRUE(f.Commit(error)) << error;
    reader.join();
    EXPECT_EQ(got, "through the pipe\n");
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    const std::string dev = Path("null");
    if (!MakeNullDevice(dev)) GTEST_SKIP() << "no device nodes can be made here";
    struct stat before, after;
    ASSERT_EQ(stat(dev.c_str(), &before), 0);
    ASSERT_TRUE(f.Open(dev, error)) << error;
    std::fputs("gone\n", f.stream());
    ASSERT_TRUE(f.Commit(error)) << error;
    ASSERT_EQ(stat(dev.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    // A writer that writes its file by name needs a regular file.
    EXPECT_FALSE(f.Open(dev, error, true));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "null"}));
}

// Names at the folder's name limit: the temporary name is no longer than
// the output's.
TEST_F(OutputFileTest, NamesAtTheLimitWork) {
    for (bool byName : {false, true}) {
        const std::string name = std::string(byName ? "n" : "u") + std::string(250, 'x') + ".csv";
        AtomicFile f;
        std::string error;
        ASSERT_TRUE(f.Open(Path(name), error, byName)) << error;
        if (byName) {
            f.ReleaseStream();
            Write(f.temp(), "by name");
        } else {
            std::fputs("unnamed", f.stream());
        }
        ASSERT_TRUE(f.Commit(error)) << error;
        EXPECT_EQ(Read(Path(name)), byName ? "by name" : "unnamed");
    }
    EXPECT_EQ(Entries().size(), 2u);
}

struct Pair {
    AtomicFile side, main;
};

// Opens the pair out.dfn + out.dat and writes `tag` into both.
void WritePair(Pair& p, const std::string& dir, const std::string& tag) {
    std::string error;
    ASSERT_TRUE(p.side.Open(dir + "/out.dfn", error)) << error;
    ASSERT_TRUE(p.main.Open(dir + "/out.dat", error)) << error;
    std::fputs((tag + " dfn").c_str(), p.side.stream());
    std::fputs((tag + " dat").c_str(), p.main.stream());
}

// A pair appears whole; when its last file cannot take its name, the old
// pair is left as it was, and a new pair leaves nothing.
TEST_F(OutputFileTest, PairAppearsTogetherOrNotAtAll) {
    for (bool old : {true, false}) {
        SetUp();
        if (old) {
            Write(Path("out.dfn"), "old dfn");
            Write(Path("out.dat"), "old dat");
        }
        Pair p;
        WritePair(p, m_dir, "new");
        // The data file's name is taken by a folder after the checks.
        unlink(Path("out.dat").c_str());
        mkdir(Path("out.dat").c_str(), 0755);
        Write(Path("out.dat/keep"), "");
        AtomicFile* files[] = {&p.side, &p.main};
        std::string error;
        EXPECT_FALSE(rdftool::CommitTogether(files, 2, error));
        unlink(Path("out.dat/keep").c_str());
        rmdir(Path("out.dat").c_str());
        EXPECT_EQ(Read(Path("out.dfn")), old ? "old dfn" : "") << "old pair: " << old;
        EXPECT_EQ(Entries(), old ? std::vector<std::string>{"out.dfn"} : std::vector<std::string>{});

        Pair q;
        WritePair(q, m_dir, "new");
        AtomicFile* good[] = {&q.side, &q.main};
        ASSERT_TRUE(rdftool::CommitTogether(good, 2, error)) << error;
        EXPECT_EQ(Read(Path("out.dfn")), "new dfn");
        EXPECT_EQ(Read(Path("out.dat")), "new dat");
        EXPECT_EQ(Entries(), (std::vector<std::string>{"out.dat", "out.dfn"}));
    }
}

// Runs `body` in a child process; its exit status, or 128 + its signal.
template <class F>
int InChild(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// An interrupt between the two names puts the old pair back (and takes a
// new one away); the process still ends by the signal.
TEST_F(OutputFileTest, SignalBetweenTheNamesLeavesTheOldPair) {
    for (bool old : {true, false}) {
        SetUp();
        if (old) {
            Write(Path("out.dfn"), "old dfn");
            Write(Path("out.dat"), "old dat");
        }
        const int status = InChild([&] {
            Pair p;
            WritePair(p, m_dir, "new");
            AtomicFile* files[] = {&p.side, &p.main};
            std::string error;
            rdftool::CommitTogether(files, 2, error, [](int) { raise(SIGINT); });
        });
        EXPECT_EQ(status, 128 + SIGINT);
        EXPECT_EQ(Read(Path("out.dfn")), old ? "old dfn" : "");
        EXPECT_EQ(Read(Path("out.dat")), old ? "old dat" : "");
        EXPECT_EQ(Entries(), old ? (std::vector<std::string>{"out.dat", "out.dfn"}) : std::vector<std::string>{});
    }
}

// Every signal that ends the process removes a named temporary file; one
// that the process was started to ignore stays ignored.
TEST_F(OutputFileTest, EndingSignalsLeaveNoTemporaryFile) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU}) {
        const int status = InChild([&] {
            AtomicFile f;
            std::string error;
            if (!f.Open(Path("out.nc"), error, true)) _exit(3);
            raise(sig);
            _exit(4);
        });
        EXPECT_EQ(status, 128 + sig) << strsignal(sig);
        EXPECT_EQ(Entries(), std::vector<std::string>{}) << strsignal(sig);
    }
    for (int sig : {SIGHUP, SIGINT}) {
        const int status = InChild([&] {
            std::signal(sig, SIG_IGN);
            AtomicFile f;
            std::string error;
            if (!f.Open(Path("kept.csv"), error)) _exit(3);
            raise(sig);
            std::fputs("done", f.stream());
            _exit(f.Commit(error) ? 0 : 5);
        });
        EXPECT_EQ(status, 0) << strsignal(sig);
        EXPECT_EQ(Read(Path("kept.csv")), "done");
        unlink(Path("kept.csv").c_str());
    }
}

// A process killed while it writes an unnamed file leaves nothing; the old
// file keeps its contents.
TEST_F(OutputFileTest, KilledWriterLeavesNothing) {
    Write(Path("out.csv"), "old");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        AtomicFile f;
        std::string error;
        if (!f.Open(Path("out.csv"), error)) _exit(3);
        std::string block(1 << 20, 'x');
        std::fwrite(block.data(), 1, block.size(), f.stream());
        std::fflush(f.stream());
        if (write(ready[1], "r", 1) != 1) _exit(4);
        for (;;) pause();
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(Read(Path("out.csv")), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.csv"});
}

// Bytes given to Write arrive whole and in order, in pieces of any size,
// beyond the sizes at which they are handed on to the disk meanwhile; a
// file dropped while they are is gone whole; a write that fails (here past
// the process's file size limit) fails with its errno, and the commit after
// it, and the old file keeps its contents.
TEST_F(OutputFileTest, WritesArriveInOrderOrFail) {
    const std::size_t pieces[] = {1, 4095, (1u << 20) + 3, 5u << 20, 4u << 20, 7, (3u << 20) - 1, 17u << 20, 9u << 20};
    std::string text;
    for (std::size_t piece : pieces)
        for (std::size_t i = 0; i < piece; ++i) text += static_cast<char>('a' + text.size() * 7 % 26);
    {
        AtomicFile f;
        std::string error;
        ASSERT_TRUE(f.Open(Path("out.csv"), error)) << error;
        std::size_t done = 0;
        for (std::size_t piece : pieces) {
            ASSERT_TRUE(f.Write(text.data() + done, piece));
            done += piece;
        }
        ASSERT_EQ(done, text.size());
        ASSERT_TRUE(f.Commit(error)) << error;
    }
    EXPECT_TRUE(Read(Path("out.csv")) == text);
    {
        AtomicFile f;
        std::string error;
        ASSERT_TRUE(f.Open(Path("dropped.csv"), error)) << error;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.Write(text.data(), text.size()));
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.csv"});

    Write(Path("out.csv"), "old");
    const int status = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {3u << 20, 3u << 20};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        AtomicFile f;
        std::string error;
        if (!f.Open(Path("out.csv"), error)) _exit(3);
        bool failed = false;
        for (int i = 0; i < 48 && !failed; ++i) failed = !f.Write(text.data(), 256u << 10);
        if (!failed) _exit(4);
        if (errno != EFBIG) _exit(5);
        _exit(f.Commit(error) ? 6 : 0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Read(Path("out.csv")) == "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.csv"});
}

TEST_F(OutputFileTest, SameFileByInodeOrByNameIgnoringCase) {
    Write(Path("survey.rdf"), "x");
    link(Path("survey.rdf").c_str(), Path("hard.rdf").c_str());
    symlink("survey.rdf", Path("soft.rdf").c_str());
    EXPECT_TRUE(rdftool::SameFile(Path("survey.rdf"), Path("hard.rdf")));
    EXPECT_TRUE(rdftool::SameFile(Path("survey.rdf"), Path("soft.rdf")));
    EXPECT_TRUE(rdftool::SameFile(Path("survey.rdf"), m_dir + "/./survey.rdf"));
    EXPECT_TRUE(rdftool::SameFile(Path("survey.rdf"), Path("SURVEY.RDF")));
    EXPECT_FALSE(rdftool::SameFile(Path("survey.rdf"), Path("survey.dfn")));
}

// Number texts are the shortest text that reads back, laid out as to_chars
// lays it out, whichever way they are made (whole numbers, the shortest
// decimal of any double): the point and exponent forms at their edges, every
// binary exponent at its powers of two and their neighbours, subnormals,
// and millions of values of every kind: any bits, decimals of every length
// at every decimal exponent, the values a survey's scaled and converted
// fields give, floats widened to double.
TEST(NumberText, IsTheShortestTextThatReadsBack) {
    long long differ = 0, checked = 0;
    // A column's decimals as WriteValue keeps them from value to value, and
    // as any value may find them (a column of other values before it).
    int decimals = rdftool::kDecimalsUnknown;
    std::mt19937 hints(7);
    auto check = [&](double v) {
        char want[64], got[rdftool::kNumberTextMax];
        char* end = std::isnan(v)   ? std::strcpy(want, "nan") + 3
                    : std::isinf(v) ? std::strcpy(want, v > 0 ? "inf" : "-inf") + (v > 0 ? 3 : 4)
                                    : std::to_chars(want, want + sizeof want, v).ptr;
        const std::string expected(want, end), text(got, rdftool::WriteNumber(got, v));
        ++checked;
        if (text != expected && ++differ <= 10)
            ADD_FAILURE() << "value " << std::hexfloat << v << ": '" << text << "', want '" << expected << "'";
        // The writers' inline forms give the same text.
        const std::string inlined(got, rdftool::WriteValue(got, v));
        if (inlined != expected && ++differ <= 10)
            ADD_FAILURE() << "value " << std::hexfloat << v << ": WriteValue '" << inlined << "', want '" << expected
                          << "'";
        if (hints() % 4 == 0) decimals = static_cast<int>(hints() % 21) - 2;
        const int given = decimals;
        const std::string column(got, rdftool::WriteValue(got, v, decimals));
        if (column != expected && ++differ <= 10)
            ADD_FAILURE() << "value " << std::hexfloat << v << " at " << given << " decimals: WriteValue '" << column
                          << "', want '" << expected << "'";
    };
    auto fromBits = [](std::uint64_t bits) {
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    // The small whole numbers and their edges.
    for (int n = -101; n <= 101; ++n) {
        check(n);
        check(n + 0.5);
        check(std::nextafter(static_cast<double>(n), 1e9));
    }
    for (double v : {0.0,
                     1.0,
                     0.1,
                     0.3,
                     2.5,
                     1e-3,
                     1e-4,
                     1e-5,
                     1.2e-4,
                     0.00012345,
                     0.001234,
                     1e-7,
                     123e-9,
                     9999.5,
                     10000.0,
                     50000.0,
                     100000.0,
                     12340000.0,
                     1e15,
                     1e15 - 0.5,
                     999999999999999.9,
                     4503599627370495.5,
                     9007199254740991.0,
                     9007199254740992.0,
                     9007199254740994.0,
                     123456789012345678.0,
                     17592186044415.5,
                     8796093022207.75,
                     1e21,
                     1e22,
                     1e23,
                     5e-324,
                     1e-323,
                     2.2250738585072009e-308,
                     2.2250738585072014e-308,
                     1.7976931348623157e308,
                     0.1 + 0.2,
                     45.750009,
                     53300.104,
                     7.276388888888889,
                     779.8346557617188,
                     std::nan(""),
                     HUGE_VAL}) {
        check(v);
        check(-v);
    }
    // Every binary exponent: its power of two (whose interval reaches half
    // as far below), the fractions next to it and at the top.
    for (std::uint64_t e = 0; e < 2047; ++e)
        for (std::uint64_t f : {0ULL, 1ULL, 2ULL, 3ULL, (1ULL << 51), (1ULL << 52) - 2, (1ULL << 52) - 1}) {
            check(fromBits(e << 52 | f));
            check(-fromBits(e << 52 | f));
        }
    std::mt19937_64 random(22);
    auto below = [&](std::uint64_t n) { return random() % n; };
    for (int i = 0; i < 6000000; ++i) {
        double v = 0;
        switch (i % 8) {
            case 0:  // any bits
                v = fromBits(random());
                break;
            case 1:  // any fraction at an even chance of every binary exponent, subnormals included
                v = fromBits(below(2047) << 52 | (random() >> 12));
                break;
            case 2:  // a decimal of up to 14 digits, at every place of the point
                v = static_cast<double>(below(100000000000000ULL)) / std::pow(10.0, static_cast<int>(below(23)));
                break;
            case 3:  // a few digits, down to where the exponent form is shorter
                v = static_cast<double>(below(100000)) / std::pow(10.0, static_cast<int>(below(30)));
                break;
            case 4: {  // a short decimal's neighbour
                const double d = static_cast<double>(below(10000000)) / 1000.0;
                v = std::nextafter(d, (random() & 1) ? 1e300 : -1e300);
                break;
            }
            case 5:  // a float's value
                float f;
                {
                    const std::uint32_t bits = static_cast<std::uint32_t>(random());
                    std::memcpy(&f, &bits, sizeof f);
                }
                v = f;
                break;
            case 6: {  // a decimal text of 1 to 17 digits at any decimal exponent, read back
                const std::string digits = std::to_string(below(100000000000000000ULL));
                v = std::strtod((digits.substr(0, 1 + below(digits.size())) + "e" +
                                 std::to_string(static_cast<int>(below(650)) - 340))
                                    .c_str(),
                                nullptr);
                break;
            }
            default:  // what scaled and converted fields give: hours of BCD times, degrees and
                      // minutes, stored integers times their scale
                switch (below(3)) {
                    case 0:
                        v = static_cast<double>(below(24)) + static_cast<double>(below(60)) / 60.0 +
                            static_cast<double>(below(6000)) / 100.0 / 3600.0;
                        break;
                    case 1:
                        v = static_cast<double>(below(180)) + static_cast<double>(below(600000)) / 10000.0 / 60.0;
                        break;
                    default:
                        v = static_cast<double>(static_cast<std::int32_t>(random())) *
                            std::pow(10.0, -static_cast<int>(below(7)));
                }
        }
        check((random() & 1) ? v : -v);
    }
    // Columns of a fixed resolution, as WriteValue finds them: decimals of
    // 1 to 17 places and 1 to 17 digits, their neighbours, at the column's
    // decimals, one more and one fewer.
    for (int i = 0; i < 1000000; ++i) {
        const int places = 1 + static_cast<int>(below(17)), digits = 1 + static_cast<int>(below(17));
        const std::string text = std::to_string(below(static_cast<std::uint64_t>(std::pow(10.0, digits))));
        double v = std::strtod((text + "e-" + std::to_string(places)).c_str(), nullptr);
        if (i % 5 == 0) v = std::nextafter(v, (i & 1) ? 1e300 : -1e300);
        decimals = places + static_cast<int>(i % 3) - 1;
        check((random() & 1) ? v : -v);
    }
    EXPECT_EQ(differ, 0) << "of " << checked;
}

// Whole numbers are their digits, whatever their length: every count of
// digits at its ends, and the ends of a long long.
TEST(NumberText, IntegersOfEveryLength) {
    std::vector<long long> values = {0, LLONG_MIN, LLONG_MAX, LLONG_MIN + 1};
    for (long long p = 1;; p *= 10) {  // 10^0 to 10^18
        for (long long v : {p - 1, p, p + 1, 2 * p - 1, 9 * p}) {
            values.push_back(v);
            values.push_back(-v);
        }
        if (p == 1000000000000000000LL) break;
    }
    for (long long v : values) {
        char want[32], got[rdftool::kNumberTextMax];
        const std::string expected(want, std::to_chars(want, want + sizeof want, v).ptr);
        EXPECT_EQ(std::string(got, rdftool::WriteInteger(got, v)), expected);
        if (v > -(1LL << 53) && v < (1LL << 53)) {
            const double d = static_cast<double>(v);
            EXPECT_EQ(std::string(got, rdftool::WriteNumber(got, d)),
                      std::string(want, std::to_chars(want, want + sizeof want, d).ptr));
        }
    }
}

// The writers' rounding of times is std::round's: halves away from zero,
// the sign of a zero kept, values from 2^52 on (whole already), NaN and the
// infinities as they are; and any double, against the library.
TEST(NumberText, RoundHalfAwayIsTheLibrarysRound) {
    auto same = [](double x) {
        const double want = std::round(x), got = rdftool::RoundHalfAway(x);
        return (std::isnan(want) && std::isnan(got)) || (want == got && std::signbit(want) == std::signbit(got));
    };
    const double two52 = 4503599627370496.0;
    for (double x : {0.0,
                     -0.0,
                     0.5,
                     -0.5,
                     1.5,
                     -1.5,
                     2.5,
                     0.49999999999999994,
                     -0.49999999999999994,
                     0.3,
                     -0.3,
                     1e-300,
                     -1e-300,
                     two52 - 0.5,
                     -(two52 - 0.5),
                     two52,
                     -two52,
                     two52 + 1,
                     1e300,
                     -1e300,
                     std::nextafter(two52, 0.0),
                     HUGE_VAL,
                     -HUGE_VAL,
                     std::nan("")})
        EXPECT_TRUE(same(x)) << std::hexfloat << x;
    std::mt19937_64 random(5);
    int wrong = 0;
    for (int i = 0; i < 2000000 && wrong < 10; ++i) {
        double x;
        if (i % 2 == 0) {
            const std::uint64_t bits = random();
            std::memcpy(&x, &bits, sizeof x);
        } else {
            // Microseconds of a day and of centuries, at halves and near them.
            x = static_cast<double>(static_cast<long long>(random() % 200000000000000000ULL) - 100000000000000000LL) /
                static_cast<double>(1ULL << (random() % 8));
        }
        if (!same(x)) {
            ++wrong;
            ADD_FAILURE() << std::hexfloat << x << ": " << rdftool::RoundHalfAway(x) << ", want " << std::round(x);
        }
    }
}

}  // namespace

#endif  // RDFTOOL_PATH
