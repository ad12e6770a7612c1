// Runs the rdftool binary of this build for end-to-end tests: its status,
// stdout and stderr, on a pipe closed early, or with stderr on a terminal.
#pragma once
#ifdef RDFTOOL_PATH

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/rdf_builder.h"
#include "tools/sample.h"

namespace rdftest {

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> DirEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

inline int Status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

[[noreturn]] inline void ExecTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string tool = RDFTOOL_PATH;
    argv.push_back(&tool[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
}

inline void StdinFromNull() {
    int fd = open("/dev/null", O_RDONLY);
    dup2(fd, 0);
    close(fd);
}

inline void RedirectTo(int target, const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, target);
    close(fd);
}

// Whether process `pid` holds a temporary file of folder `dir` open (an
// unnamed one, or a hidden ".NAME.tmp-" one) that has bytes in it.
inline bool WritingInto(pid_t pid, const std::string& dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : DirEntries(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<std::size_t>(n));
        if (t.rfind(dir + "/", 0) != 0) continue;
        if (t.find("/#") == std::string::npos && t.find(".tmp-") == std::string::npos) continue;
        struct stat st;
        if (stat((fds + "/" + fd).c_str(), &st) == 0 && st.st_size > 0) return true;
    }
    return false;
}

// Runs the rdftool binary of this build; each test in a folder of its own.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = TempDir() + "/rdftool";
        mkdir(m_dir.c_str(), 0755);
        m_dir += std::string("/") + info->test_suite_name() + "." + info->name();
        mkdir(m_dir.c_str(), 0755);
        for (const std::string& name : DirEntries(m_dir)) unlink((m_dir + "/" + name).c_str());
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // Runs rdftool with stdin from /dev/null, stdout and stderr into files.
    // A file size limit above 0 makes writes beyond it fail (EFBIG).
    Result Run(const std::vector<std::string>& args, long long fileSizeLimit = 0) const {
        const std::string out = Path(".stdout"), err = Path(".stderr");
        pid_t pid = fork();
        if (pid == 0) {
            StdinFromNull();
            RedirectTo(1, out);
            RedirectTo(2, err);
            if (fileSizeLimit > 0) {
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit lim{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            ExecTool(args);
        }
        int raw = 0;
        waitpid(pid, &raw, 0);
        Result r;
        r.status = Status(raw);
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        unlink(out.c_str());
        unlink(err.c_str());
        return r;
    }

    // Runs rdftool with stdout into a pipe that is closed after `lines` lines
    // have been read, as `| head -n lines` does. Result::out holds those lines.
    Result RunHead(const std::vector<std::string>& args, int lines) const {
        const std::string err = Path(".stderr");
        int fds[2];
        if (pipe(fds) != 0) return {};
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            StdinFromNull();
            dup2(fds[1], 1);
            close(fds[1]);
            RedirectTo(2, err);
            ExecTool(args);
        }
        close(fds[1]);
        Result r;
        int seen = 0;
        char c;
        while (seen < lines && read(fds[0], &c, 1) == 1) {
            r.out += c;
            if (c == '\n') ++seen;
        }
        close(fds[0]);
        int raw = 0;
        waitpid(pid, &raw, 0);
        r.status = Status(raw);
        r.err = ReadFile(err);
        unlink(err.c_str());
        return r;
    }

    // Runs rdftool with stderr on a pseudo terminal; Result::err holds what
    // the terminal received.
    // With bothOnTerminal, stdout goes to the same terminal, and what the
    // tool writes to either is in `err`, in the order the terminal got it.
    Result RunOnTerminal(const std::vector<std::string>& args, bool bothOnTerminal = false) const {
        const std::string out = Path(".stdout");
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
        const std::string slaveName = ptsname(master);
        // Held open here too, so that the master reads no EIO once the child
        // has closed its side.
        int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        pid_t pid = fork();
        if (pid == 0) {
            close(master);
            StdinFromNull();
            RedirectTo(1, out);
            if (bothOnTerminal) dup2(slave, 1);
            dup2(slave, 2);
            close(slave);
            ExecTool(args);
        }
        Result r;
        int raw = 0;
        bool done = false;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, done ? 0 : 50) > 0) {
                char buf[4096];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) {
                    r.err.append(buf, static_cast<std::size_t>(n));
                    continue;
                }
            }
            if (done) break;
            done = waitpid(pid, &raw, WNOHANG) == pid;
        }
        close(slave);
        close(master);
        r.status = Status(raw);
        r.out = ReadFile(out);
        unlink(out.c_str());
        return r;
    }

    // A survey written by `rdftool sample`, and its generator's options.
    std::string WriteSample(const rdfsample::Options& o, const std::string& name = "survey.rdf") {
        std::string path = Path(name);
        Result r = Run({"sample", path, "--records", std::to_string(o.records), "--lines", std::to_string(o.lines),
                        "--seed", std::to_string(o.seed), "-q", "--force"});
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }

    std::string m_dir;
};

}  // namespace rdftest

#endif  // RDFTOOL_PATH
