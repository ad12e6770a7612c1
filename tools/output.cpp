#include "tools/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>

#include <nlohmann/json.hpp>

namespace rdftool {

namespace {

// The temporary files of the AtomicFiles being written, for the signal
// handler: a few slots, each in use while its flag is set.
constexpr int kTempSlots = 4;
char g_szTempPath[kTempSlots][4096];
volatile std::sig_atomic_t g_bHaveTemp[kTempSlots] = {0, 0, 0, 0};

extern "C" void RemoveTempAndDie(int sig) {
    for (int i = 0; i < kTempSlots; ++i)
        if (g_bHaveTemp[i]) unlink(g_szTempPath[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

bool AnyTemp() {
    for (int i = 0; i < kTempSlots; ++i)
        if (g_bHaveTemp[i]) return true;
    return false;
}

// The slot now guarding `temp`, -1 when all are taken (the file is then
// still removed on every ordinary end, only not on a signal).
int GuardTemp(const std::string& temp) {
    for (int i = 0; i < kTempSlots; ++i) {
        if (g_bHaveTemp[i]) continue;
        std::snprintf(g_szTempPath[i], sizeof g_szTempPath[i], "%s", temp.c_str());
        g_bHaveTemp[i] = 1;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempAndDie);
        return i;
    }
    return -1;
}

void UnguardTemp(int slot) {
    if (slot < 0) return;
    g_bHaveTemp[slot] = 0;
    if (!AnyTemp())
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
}

std::string FolderOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FormatNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

void AppendNumber(std::string& out, double value) {
    static_assert(sizeof(long long) == 8, "whole numbers below 1e15 fit a long long");
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }
    // A whole number whose shortest text is its digits (no run of trailing
    // zeros that the exponent form would write shorter) is written as an
    // integer, which is faster and gives the same text.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
        const long long n = static_cast<long long>(value);
        if ((n > -10000 && n < 10000) || n % 10 != 0) {
            if (n == 0 && std::signbit(value)) {
                out += "-0";
                return;
            }
            AppendInteger(out, n);
            return;
        }
    }
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void AppendInteger(std::string& out, long long value) {
    char buf[24];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    return FormatNumber(value);
}

std::string JsonString(const std::string& text) {
    // Field names come from the file; bytes that are not UTF-8 are replaced.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool IsBrokenPipe(int err) { return err == EPIPE; }

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open(const std::string& path, std::string& error) {
    Discard();
    if (path.empty() || path.back() == '/') {
        error = "not a file name";
        return false;
    }
    std::string temp = FolderOf(path) + "/." + BaseOf(path) + ".tmp-XXXXXX";
    std::string buf = temp;
    // No interrupting signal between the file's creation and its guard.
    sigset_t block, saved;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &saved);
    struct Unblock {
        sigset_t& saved;
        ~Unblock() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
    } unblock{saved};
    int fd = mkstemp(&buf[0]);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // mkstemp creates the file for its owner only; give it the mode a new
    // file would have had.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    m_pFile = fdopen(fd, "wb");
    if (!m_pFile) {
        error = std::strerror(errno);
        close(fd);
        unlink(buf.c_str());
        return false;
    }
    m_path = path;
    m_temp = buf;
    m_nWrittenBack = 0;
    m_nSlot = GuardTemp(m_temp);
    return true;
}

void AtomicFile::StartWriteback() {
    if (!m_pFile || std::fflush(m_pFile) != 0) return;  // a failed flush shows again at Commit
    const int fd = fileno(m_pFile);
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end <= m_nWrittenBack) return;
#ifdef __linux__
    sync_file_range(fd, m_nWrittenBack, end - m_nWrittenBack, SYNC_FILE_RANGE_WRITE);
#endif
    m_nWrittenBack = end;
}

void AtomicFile::ReleaseStream() {
    if (m_pFile) std::fclose(m_pFile);
    m_pFile = nullptr;
}

bool AtomicFile::Commit(std::string& error) {
    if (m_temp.empty()) {
        error = "no file open";
        return false;
    }
    bool ok = true;
    int err = 0;
    if (m_pFile) {
        ok = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
        err = errno;
        if (ok && fsync(fileno(m_pFile)) != 0 && errno != EINVAL) {
            ok = false;
            err = errno;
        }
        if (std::fclose(m_pFile) != 0 && ok) {
            ok = false;
            err = errno;
        }
        m_pFile = nullptr;
    } else {
        // Written by name (ReleaseStream): to the disk before the rename too.
        const int fd = open(m_temp.c_str(), O_RDONLY);
        if (fd < 0 || (fsync(fd) != 0 && errno != EINVAL)) {
            ok = false;
            err = errno;
        }
        if (fd >= 0) close(fd);
    }
    if (ok && std::rename(m_temp.c_str(), m_path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        error = std::strerror(err);
        unlink(m_temp.c_str());
    }
    UnguardTemp(m_nSlot);
    m_nSlot = -1;
    m_temp.clear();
    return ok;
}

void AtomicFile::Discard() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_temp.empty()) {
        unlink(m_temp.c_str());
        UnguardTemp(m_nSlot);
        m_nSlot = -1;
        m_temp.clear();
    }
}

}  // namespace rdftool
