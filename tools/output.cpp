#include "tools/output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(__SANITIZE_ADDRESS__)
#define RDF_TOOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define RDF_TOOL_SANITIZED 1
#endif
#endif

namespace rdftool {

namespace {

// Clean-up steps for the signal handler, one per temporary name or replaced
// file: remove `from`, or (with `to`) rename `from` back to `to`. A step is
// filled while the signals are blocked and is in use while its kind is set.
constexpr int kSteps = 16;
constexpr int kStepFree = 0, kStepUnlink = 1, kStepRename = 2;
struct CleanStep {
    char from[4096];
    char to[4096];
};
CleanStep g_Steps[kSteps];
volatile std::sig_atomic_t g_nStepKind[kSteps] = {};

// Every signal whose default action ends the process and that a handler can
// catch. The faults are left to the sanitizers in their builds.
const int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,   SIGALRM, SIGTERM, SIGUSR1,
    SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPIPE,
#ifndef RDF_TOOL_SANITIZED
    SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
#endif
};
constexpr int kSignalCount = static_cast<int>(sizeof kEndingSignals / sizeof kEndingSignals[0]);
struct sigaction g_Saved[kSignalCount];
bool g_bInstalled[kSignalCount] = {};
int g_nUsedSteps = 0;

void RunCleanSteps() {
    for (int i = kSteps - 1; i >= 0; --i) {
        if (g_nStepKind[i] == kStepUnlink) unlink(g_Steps[i].from);
        if (g_nStepKind[i] == kStepRename) rename(g_Steps[i].from, g_Steps[i].to);
        g_nStepKind[i] = kStepFree;
    }
}

extern "C" void CleanUpAndDie(int sig) {
    RunCleanSteps();
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

// Blocks the ending signals while the steps change.
struct SignalsBlocked {
    sigset_t saved;
    SignalsBlocked() {
        sigset_t block;
        sigemptyset(&block);
        for (int sig : kEndingSignals) sigaddset(&block, sig);
        pthread_sigmask(SIG_BLOCK, &block, &saved);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
};

// Installs the handler over every ending signal that is not ignored: a
// signal the process was started to ignore (nohup) stays ignored.
void InstallHandlers() {
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction old;
        if (sigaction(kEndingSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = CleanUpAndDie;
        sigfillset(&act.sa_mask);
        if (sigaction(kEndingSignals[i], &act, nullptr) == 0) {
            g_Saved[i] = old;
            g_bInstalled[i] = true;
        }
    }
}

void RestoreHandlers() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (g_bInstalled[i]) sigaction(kEndingSignals[i], &g_Saved[i], nullptr);
        g_bInstalled[i] = false;
    }
}

void FillStep(int slot, const std::string& from, const char* to) {
    std::snprintf(g_Steps[slot].from, sizeof g_Steps[slot].from, "%s", from.c_str());
    std::snprintf(g_Steps[slot].to, sizeof g_Steps[slot].to, "%s", to ? to : "");
    g_nStepKind[slot] = to ? kStepRename : kStepUnlink;
}

// A new step: remove `from` on a signal, or rename it to `to`. -1 when all
// are taken (the file is then still cleaned up on every ordinary end, only
// not on a signal).
int AddStep(const std::string& from, const char* to = nullptr) {
    SignalsBlocked blocked;
    for (int i = 0; i < kSteps; ++i) {
        if (g_nStepKind[i] != kStepFree) continue;
        FillStep(i, from, to);
        if (g_nUsedSteps++ == 0) InstallHandlers();
        return i;
    }
    return -1;
}

void ChangeStep(int slot, const std::string& from, const char* to) {
    if (slot < 0) return;
    SignalsBlocked blocked;
    FillStep(slot, from, to);
}

void DropStep(int& slot) {
    if (slot < 0) return;
    SignalsBlocked blocked;
    if (g_nStepKind[slot] != kStepFree) {
        g_nStepKind[slot] = kStepFree;
        if (--g_nUsedSteps == 0) RestoreHandlers();
    }
    slot = -1;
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

// ".NAME.TAG-XXXXXX" in NAME's folder; when that passes the folder's name
// limit, NAME is cut so that the hidden name is no longer than NAME itself.
std::string HiddenName(const std::string& path, const char* tag) {
    const std::string folder = FolderOf(path), base = BaseOf(path);
    const std::string tail = std::string(".") + tag + "-XXXXXX";
    long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = 255;
    std::string stem = base;
    if (1 + stem.size() + tail.size() > static_cast<std::size_t>(limit) && stem.size() > tail.size() + 1)
        stem.resize(stem.size() - tail.size() - 1);
    return folder + "/." + stem + tail;
}

// The XXXXXX of a hidden name made unique for a name that link() or
// linkat() creates (mkstemp does this itself for the files it creates).
void FillUnique(std::string& name) {
    static unsigned long long s_nCounter = 0;
    unsigned long long x = static_cast<unsigned long long>(getpid()) * 0x9E3779B97F4A7C15ULL ^
                           static_cast<unsigned long long>(time(nullptr)) ^ (++s_nCounter * 0xBF58476D1CE4E5B9ULL);
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
        x ^= x >> 31;
        x *= 0x94D049BB133111EBULL;
        name[i] = kChars[x % 62];
    }
}

// Links `from` (a path, or the unnamed file of `fd` when `from` is empty) to
// a new hidden name beside `path`. Empty on a failure, errno set.
std::string LinkHidden(int fd, const std::string& from, const std::string& path, const char* tag) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = HiddenName(path, tag);
        FillUnique(name);
        int rc;
        if (from.empty()) {
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
            rc = linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        } else {
            rc = link(from.c_str(), name.c_str());
        }
        if (rc == 0) return name;
        if (errno != EEXIST) return "";
    }
    return "";
}

std::string AbsoluteName(const std::string& path) {
    char* folder = realpath(FolderOf(path).c_str(), nullptr);
    if (!folder) return "";
    std::string abs = folder;
    std::free(folder);
    return (abs == "/" ? "" : abs) + "/" + BaseOf(path);
}

bool SameTextNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string FormatNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr unsigned long long kPowersOfTenInt[] = {1ULL,
                                                  10ULL,
                                                  100ULL,
                                                  1000ULL,
                                                  10000ULL,
                                                  100000ULL,
                                                  1000000ULL,
                                                  10000000ULL,
                                                  100000000ULL,
                                                  1000000000ULL,
                                                  10000000000ULL,
                                                  100000000000ULL,
                                                  1000000000000ULL,
                                                  10000000000000ULL,
                                                  100000000000000ULL,
                                                  1000000000000000ULL,
                                                  10000000000000000ULL,
                                                  100000000000000000ULL,
                                                  1000000000000000000ULL,
                                                  10000000000000000000ULL};

// Decimal digits of n, from its bit length (1233 / 4096 is just below
// log10(2)) and one comparison, without a division a digit.
int DigitCount(unsigned long long n) {
    n |= 1;  // as many digits as n, and 0 has one
    const int bits = 64 - __builtin_clzll(n);
    const int guess = (bits * 1233) >> 12;  // digits - 1 or digits
    return guess + (n >= kPowersOfTenInt[guess] ? 1 : 0);
}

// The `count` digits of `n` (its last ones, leading zeros included) ending
// at `end`; what is left of `n` in front of them.
unsigned long long PutDigits(char* end, unsigned long long n, int count) {
    while (count >= 2) {
        const std::size_t pair = static_cast<std::size_t>(n % 100) * 2;
        n /= 100;
        end -= 2;
        end[0] = kDigitPairs[pair];
        end[1] = kDigitPairs[pair + 1];
        count -= 2;
    }
    if (count) {
        *--end = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    return n;
}

// The shortest text of a value that is not whole, written as digits with a
// point when that is what to_chars writes: the value is exactly the decimal
// n / 10^k read back for the one integer n nearest to value * 10^k, with k
// chosen so that the product stays below 2^44 (there the nearest integer is
// found without doubt, and n and 10^k are exact doubles). Null when the
// value has more digits than that, or when the exponent form is shorter.
char* WriteShortDecimal(char* p, double value) {
    const double magnitude = std::fabs(value);
    std::uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int exponent = static_cast<int>(bits >> 52) - 1022;  // magnitude < 2^exponent
    // 1233 / 4096 is just below log10(2): 10^k * magnitude < 2^44.
    int k = ((44 - exponent) * 1233) >> 12;
    if (k < 1) return nullptr;
    if (k > 22) k = 22;
    // Rounded to the nearest integer by the addition of 2^52 (the product
    // is below 2^44).
    const double product = magnitude * kPowersOfTen[k];
    if (!(product < 17592186044416.0)) return nullptr;
    const double scaled = (product + 4503599627370496.0) - 4503599627370496.0;
    // A value that is n / 10^k read back lies within two roundings of it,
    // so its product lies within 2^44 * 2^-51 = 1/128 of n: a product
    // farther from its integer (a value of more digits) needs no division.
    if (scaled == 0 || std::fabs(product - scaled) > 0.0078125 || scaled / kPowersOfTen[k] != magnitude) return nullptr;
    unsigned long long n = static_cast<unsigned long long>(scaled);
    while (n % 10000 == 0 && k >= 4) {  // the fewest decimals that give the value
        n /= 10000;
        k -= 4;
    }
    while (n % 10 == 0 && k > 0) {
        n /= 10;
        --k;
    }
    if (k == 0) return nullptr;  // a whole number after all (not reached for a value that is not whole)
    const int digits = DigitCount(n);
    if (value < 0) *p++ = '-';
    if (digits <= k) {
        // 0.000ddd against d.dde-XX: to_chars takes the shorter, the point
        // form on a tie.
        const int exp10 = digits - 1 - k;
        const int fixedLength = 2 + k;
        const int scientificLength = digits + (digits > 1 ? 1 : 0) + 2 + (exp10 <= -100 ? 3 : 2);
        if (fixedLength > scientificLength) return nullptr;
        *p++ = '0';
        *p++ = '.';
        for (int z = digits; z < k; ++z) *p++ = '0';
        PutDigits(p + digits, n, digits);
        return p + digits;
    }
    // The k decimals from the right, then the point and the whole part.
    char* end = p + digits + 1;
    char* q = end - k;
    n = PutDigits(end, n, k);
    *--q = '.';
    PutDigits(q, n, digits - k);
    return end;
}

}  // namespace

char* WriteInteger(char* p, long long value) {
    unsigned long long u = static_cast<unsigned long long>(value);
    if (value < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    const int digits = DigitCount(u);
    PutDigits(p + digits, u, digits);
    return p + digits;
}

char* WriteNumber(char* p, double value) {
    static_assert(sizeof(long long) == 8, "whole numbers below 1e15 fit a long long");
    if (std::isnan(value)) {
        std::memcpy(p, "nan", 3);
        return p + 3;
    }
    if (std::isinf(value)) {
        if (value > 0) {
            std::memcpy(p, "inf", 3);
            return p + 3;
        }
        std::memcpy(p, "-inf", 4);
        return p + 4;
    }
    // A whole number whose shortest text is its digits (no run of trailing
    // zeros that the exponent form would write shorter) is written as an
    // integer, which is faster and gives the same text.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
        const long long n = static_cast<long long>(value);
        if ((n > -10000 && n < 10000) || n % 10 != 0) {
            if (n == 0 && std::signbit(value)) {
                std::memcpy(p, "-0", 2);
                return p + 2;
            }
            return WriteInteger(p, n);
        }
    } else if (char* end = WriteShortDecimal(p, value)) {
        return end;
    }
    return std::to_chars(p, p + kNumberTextMax, value).ptr;
}

void AppendNumber(std::string& out, double value) {
    char buf[kNumberTextMax];
    out.append(buf, static_cast<std::size_t>(WriteNumber(buf, value) - buf));
}

void AppendInteger(std::string& out, long long value) {
    char buf[kNumberTextMax];
    out.append(buf, static_cast<std::size_t>(WriteInteger(buf, value) - buf));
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

bool FindOutputTarget(const std::string& path, OutputTarget& target, std::string& error) {
    target = OutputTarget{};
    target.path = path;
    if (path.empty() || path.back() == '/') {
        error = "not a file name";
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a folder";
            return false;
        }
        if (S_ISBLK(st.st_mode)) {
            error = "is a block device; it is not written";
            return false;
        }
        target.exists = true;
        target.dev = static_cast<unsigned long long>(st.st_dev);
        target.ino = static_cast<unsigned long long>(st.st_ino);
        if (!S_ISREG(st.st_mode)) {
            target.kind = OutputTarget::kDirect;
            return true;
        }
        target.kind = OutputTarget::kRegular;
        struct stat ls;
        if (lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
            // The link stays; its target gets the new contents.
            char* real = realpath(path.c_str(), nullptr);
            if (!real) {
                error = std::strerror(errno);
                return false;
            }
            target.path = real;
            std::free(real);
        }
    } else {
        if (errno != ENOENT) {
            error = std::strerror(errno);
            return false;
        }
        struct stat ls;
        if (lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
            error = "is a symbolic link to nothing";
            return false;
        }
    }
    const std::string folder = FolderOf(target.path);
    struct stat fs;
    if (stat(folder.c_str(), &fs) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(fs.st_mode)) {
        error = std::strerror(ENOTDIR);
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "its folder is not writable: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

bool SameFile(const std::string& existing, const std::string& other) {
    struct stat a, b;
    if (stat(existing.c_str(), &a) != 0) return false;
    if (stat(other.c_str(), &b) == 0) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    const std::string x = AbsoluteName(existing), y = AbsoluteName(other);
    return !x.empty() && !y.empty() && SameTextNoCase(x, y);
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open(const std::string& path, std::string& error, bool byName) {
    Discard();
    if (!FindOutputTarget(path, m_target, error)) return false;
    m_path = m_target.path;
    if (direct()) {
        if (byName) {
            error = "is not a regular file; this format is written to a file";
            return false;
        }
        // Never created, truncated or replaced: the device or reader keeps
        // its place.
        const int fd = open(m_path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        m_pFile = fdopen(fd, "wb");
        if (!m_pFile) {
            error = std::strerror(errno);
            close(fd);
            return false;
        }
        return true;
    }
    mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = 0666 & ~mask;
    SignalsBlocked blocked;  // no ending signal between a name's creation and its step
    int fd = -1;
#ifdef O_TMPFILE
    // linkat through /proc gives the unnamed file its name.
    if (!byName && access("/proc/self/fd", X_OK) == 0)
        fd = open(FolderOf(m_path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) m_fd = fd;
#endif
    if (fd < 0) {
        std::string buf = HiddenName(m_path, "tmp");
        fd = mkstemp(&buf[0]);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        // mkstemp creates the file for its owner only; give it the mode a
        // new file would have had.
        fchmod(fd, mode);
        m_temp = buf;
        m_nStep = AddStep(m_temp);
    }
    m_pFile = fdopen(fd, "wb");
    if (!m_pFile) {
        error = std::strerror(errno);
        close(fd);
        m_fd = -1;
        if (!m_temp.empty()) unlink(m_temp.c_str());
        DropStep(m_nStep);
        m_temp.clear();
        return false;
    }
    m_nWrittenBack = 0;
    return true;
}

void AtomicFile::StartWriteback() {
    if (!m_pFile || std::fflush(m_pFile) != 0) return;  // a failed flush shows again at Commit
    if (direct()) return;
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
    m_fd = -1;
}

bool AtomicFile::Settle(std::string& error) {
    if (!m_pFile && m_temp.empty()) {
        error = "no file open";
        return false;
    }
    bool ok = true;
    int err = 0;
    if (m_pFile) {
        ok = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
        err = errno;
        if (ok && !direct() && fsync(fileno(m_pFile)) != 0 && errno != EINVAL) {
            ok = false;
            err = errno;
        }
        if (ok && m_fd >= 0) {
            SignalsBlocked blocked;
            m_temp = LinkHidden(m_fd, "", m_path, "tmp");
            if (m_temp.empty()) {
                ok = false;
                err = errno;
            } else {
                m_nStep = AddStep(m_temp);
            }
        }
        if (std::fclose(m_pFile) != 0 && ok) {
            ok = false;
            err = errno;
        }
        m_pFile = nullptr;
        m_fd = -1;
    } else {
        // Written by name (ReleaseStream): to the disk before the rename too.
        const int fd = open(m_temp.c_str(), O_RDONLY);
        if (fd < 0 || (fsync(fd) != 0 && errno != EINVAL)) {
            ok = false;
            err = errno;
        }
        if (fd >= 0) close(fd);
    }
    if (!ok) {
        error = std::strerror(err);
        Discard();
    }
    return ok;
}

bool AtomicFile::Commit(std::string& error) {
    AtomicFile* self = this;
    return CommitTogether(&self, 1, error);
}

bool CommitTogether(AtomicFile* const* files, int count, std::string& error, void (*afterName)(int)) {
    for (int i = 0; i < count; ++i)
        if (!files[i]->Settle(error)) {
            for (int k = 0; k < count; ++k) files[k]->Discard();
            return false;
        }
    // Each file whose name is already taken keeps its old contents under a
    // hidden hard link until the last file has its name; an ending signal
    // on the way puts them back.
    struct Undo {
        std::string backup;
        int step = -1;
        bool renamed = false;
    };
    std::vector<Undo> undo(static_cast<std::size_t>(count));
    bool ok = true;
    for (int i = 0; ok && i + 1 < count; ++i) {
        AtomicFile& f = *files[i];
        if (f.direct() || access(f.m_path.c_str(), F_OK) != 0) continue;
        SignalsBlocked blocked;
        Undo& u = undo[static_cast<std::size_t>(i)];
        u.backup = LinkHidden(-1, f.m_path, f.m_path, "old");
        if (u.backup.empty()) {
            error = "cannot keep the old " + BaseOf(f.m_path) + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        u.step = AddStep(u.backup);
    }
    for (int i = 0; ok && i < count; ++i) {
        AtomicFile& f = *files[i];
        if (f.direct()) continue;
        Undo& u = undo[static_cast<std::size_t>(i)];
        SignalsBlocked blocked;
        if (std::rename(f.m_temp.c_str(), f.m_path.c_str()) != 0) {
            error = std::strerror(errno);
            ok = false;
            break;
        }
        u.renamed = true;
        DropStep(f.m_nStep);
        f.m_temp.clear();
        if (i + 1 == count) break;
        // From here on an ending signal undoes this rename.
        if (u.step >= 0)
            ChangeStep(u.step, u.backup, f.m_path.c_str());
        else
            u.step = AddStep(f.m_path);
        if (afterName) afterName(i);
    }
    for (int i = count - 1; i >= 0; --i) {
        Undo& u = undo[static_cast<std::size_t>(i)];
        AtomicFile& f = *files[i];
        SignalsBlocked blocked;
        if (!ok && u.renamed) {
            if (!u.backup.empty())
                std::rename(u.backup.c_str(), f.m_path.c_str());
            else
                unlink(f.m_path.c_str());
        } else if (!u.backup.empty()) {
            unlink(u.backup.c_str());
        }
        DropStep(u.step);
        f.Discard();
    }
    return ok;
}

void AtomicFile::Discard() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_fd = -1;
    if (!m_temp.empty()) {
        SignalsBlocked blocked;
        unlink(m_temp.c_str());
        DropStep(m_nStep);
        m_temp.clear();
    }
}

}  // namespace rdftool
