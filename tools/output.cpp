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

// The temporary file of the AtomicFile being written, for the signal handler.
// A process writes one such file at a time.
char g_szTempPath[4096];
volatile std::sig_atomic_t g_bHaveTemp = 0;

extern "C" void RemoveTempAndDie(int sig) {
    if (g_bHaveTemp) unlink(g_szTempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void GuardTemp(const std::string& temp) {
    std::snprintf(g_szTempPath, sizeof g_szTempPath, "%s", temp.c_str());
    g_bHaveTemp = 1;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempAndDie);
}

void UnguardTemp() {
    g_bHaveTemp = 0;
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
    GuardTemp(m_temp);
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    if (!m_pFile) {
        error = "no file open";
        return false;
    }
    bool ok = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
    int err = errno;
    if (ok && fsync(fileno(m_pFile)) != 0 && errno != EINVAL) {
        ok = false;
        err = errno;
    }
    if (std::fclose(m_pFile) != 0 && ok) {
        ok = false;
        err = errno;
    }
    m_pFile = nullptr;
    if (ok && std::rename(m_temp.c_str(), m_path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        error = std::strerror(err);
        unlink(m_temp.c_str());
    }
    UnguardTemp();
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
        UnguardTemp();
        m_temp.clear();
    }
}

}  // namespace rdftool
