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
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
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

// ---- Shortest decimal of a double ----
//
// A finite double v = c * 2^q reads back from every decimal inside its
// rounding interval, the reals nearer to v than to its neighbours (ends
// included when c is even). ShortestDecimal finds the decimal of fewest
// digits in that interval, the one nearest v when several have as few
// (ties to even digits), which is what the shortest round-trip text
// prints. It scales the interval's ends and v by 10^-k, k = floor(log10(2^q)),
// so that they come to integers of 17 or 18 digits, with a 64 x 128-bit
// product each, rounded to odd so that the comparisons below come out as
// with the exact reals. Then either one of the two decimals of one digit
// fewer around v (u', w') lies inside, or one of the two nearest integers
// (u, w), or both of these, and the nearer of them is taken.

using u128 = unsigned __int128;

// floor(e * log2(10)), floor(q * log10(2)), floor(q * log10(2) + log10(3/4))
// for the exponents of doubles, in integer arithmetic.
constexpr int FloorLog2Pow10(int e) { return (e * 1741647) >> 19; }
constexpr int FloorLog10Pow2(int q) { return (q * 1262611) >> 22; }
constexpr int FloorLog10ThreeQuartersPow2(int q) { return (q * 1262611 - 524031) >> 22; }

// The powers of ten a double's scaling takes, 10^e for e from kPow10Min to
// kPow10Max, each as the 128-bit g = ceil(10^e * 2^(127 - FloorLog2Pow10(e))),
// so 2^127 <= g < 2^128. Computed once, exactly, in integers of 32-bit
// limbs: 10^e by products for e >= 0; for e < 0, floor(2^T / 10^-e) by
// repeated division by ten (a floor of a floor is the floor of the whole
// quotient), whose top bits give g (never exact, so one is added).
constexpr int kPow10Min = -292, kPow10Max = 324;

class PowersOfTen {
public:
    PowersOfTen() {
        Limbs p{1};
        for (int e = 0; e <= kPow10Max; ++e) {
            if (e) MultiplyByTen(p);
            const int shift = 127 - FloorLog2Pow10(e);
            m_g[e - kPow10Min] = shift >= 0 ? Bits(p, 0) << shift : Bits(p, -shift) + (AnyBelow(p, -shift) ? 1 : 0);
        }
        constexpr int kT = 1280;  // 2^T / 10^292 keeps more than 128 bits
        Limbs x(kT / 32 + 1, 0);
        x.back() = 1;
        for (int m = 1; m <= -kPow10Min; ++m) {
            DivideByTen(x);
            m_g[-m - kPow10Min] = Bits(x, kT - 127 + FloorLog2Pow10(-m)) + 1;
        }
    }
    u128 operator[](int e) const { return m_g[e - kPow10Min]; }

private:
    using Limbs = std::vector<std::uint32_t>;  // lowest first
    static void MultiplyByTen(Limbs& v) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : v) {
            const std::uint64_t x = static_cast<std::uint64_t>(limb) * 10 + carry;
            limb = static_cast<std::uint32_t>(x);
            carry = x >> 32;
        }
        if (carry) v.push_back(static_cast<std::uint32_t>(carry));
    }
    static void DivideByTen(Limbs& v) {
        std::uint64_t rest = 0;
        for (std::size_t i = v.size(); i-- > 0;) {
            const std::uint64_t x = (rest << 32) | v[i];
            v[i] = static_cast<std::uint32_t>(x / 10);
            rest = x % 10;
        }
    }
    static unsigned Bit(const Limbs& v, int b) {
        const std::size_t limb = static_cast<std::size_t>(b / 32);
        return limb < v.size() ? (v[limb] >> (b % 32)) & 1u : 0u;
    }
    // Bits from..from+127 of v (v has none above them).
    static u128 Bits(const Limbs& v, int from) {
        u128 r = 0;
        for (int b = from + 127; b >= from; --b) r = (r << 1) | Bit(v, b);
        return r;
    }
    static bool AnyBelow(const Limbs& v, int to) {
        for (int b = 0; b < to; ++b)
            if (Bit(v, b)) return true;
        return false;
    }
    u128 m_g[kPow10Max - kPow10Min + 1];
};

const PowersOfTen& Pow10() {
    static const PowersOfTen s_table;
    return s_table;
}

// The integer part of g * cp / 2^128, its lowest bit set when a fraction
// is left (rounded to odd).
std::uint64_t RoundToOdd(u128 g, std::uint64_t cp) {
    const u128 low = static_cast<u128>(static_cast<std::uint64_t>(g)) * cp;
    const u128 high = static_cast<u128>(static_cast<std::uint64_t>(g >> 64)) * cp;
    const u128 sum = high + (low >> 64);
    return static_cast<std::uint64_t>(sum >> 64) | (static_cast<std::uint64_t>(sum) != 0 ? 1 : 0);
}

struct Decimal {
    std::uint64_t digits;  // at most 17 digits, perhaps with trailing zeros
    int exponent;          // the value is digits * 10^exponent
};

// The shortest decimal of a positive finite double, given its bits.
Decimal ShortestDecimal(std::uint64_t bits, const PowersOfTen& pow10) {
    const std::uint64_t fraction = bits & ((1ULL << 52) - 1);
    const int biased = static_cast<int>(bits >> 52);
    const std::uint64_t c = biased ? fraction | (1ULL << 52) : fraction;
    const int q = biased ? biased - 1075 : -1074;
    // At a power of two the interval reaches half as far below as above.
    const bool closerBelow = fraction == 0 && biased > 1;
    const int k = closerBelow ? FloorLog10ThreeQuartersPow2(q) : FloorLog10Pow2(q);
    const int h = q + FloorLog2Pow10(-k) + 1;  // 1 to 4
    const u128 g = pow10[-k];
    // v, and the interval's ends, times 4 * 10^-k.
    const std::uint64_t vb = RoundToOdd(g, (4 * c) << h);
    const std::uint64_t vbl = RoundToOdd(g, (4 * c - 2 + (closerBelow ? 1 : 0)) << h);
    const std::uint64_t vbr = RoundToOdd(g, (4 * c + 2) << h);
    const std::uint64_t open = c & 1;  // an odd c's ends read back to its neighbours
    const std::uint64_t lower = vbl + open, upper = vbr - open;
    const std::uint64_t s = vb / 4;
    if (s >= 10) {
        const std::uint64_t sp = s / 10;
        const bool upInside = lower <= 40 * sp, wpInside = 40 * sp + 40 <= upper;
        if (upInside != wpInside) return {sp + (wpInside ? 1 : 0), k + 1};
    }
    const bool uInside = lower <= 4 * s, wInside = 4 * s + 4 <= upper;
    if (uInside != wInside) return {s + (wInside ? 1 : 0), k};
    const std::uint64_t mid = 4 * s + 2;
    const bool up = vb > mid || (vb == mid && (s & 1) != 0);
    return {s + (up ? 1 : 0), k};
}

// n / 10^Power in n and true when n is a multiple of 10^Power, else false.
// Times the inverse of 5^Power modulo 2^64, a multiple of 5^Power gives its
// exact quotient; turned right by Power bits, a multiple of 10^Power gives
// its quotient by 10^Power, at most Bound, and any other n more than that.
template <int Power, std::uint64_t Inverse, std::uint64_t Bound>
bool DivideIfMultiple(std::uint64_t& n) {
    std::uint64_t x = n * Inverse;
    x = (x >> Power) | (x << (64 - Power));
    if (x > Bound) return false;
    n = x;
    return true;
}

// The digits of a decimal without its trailing zeros.
void DropTrailingZeros(Decimal& d) {
    // Inverses of 5^8, 5^4, 5^2, 5 modulo 2^64; the bounds (2^64 - 1) / 10^n.
    if (DivideIfMultiple<8, 0xc767074b22e90e21ULL, 184467440737ULL>(d.digits)) d.exponent += 8;
    if (DivideIfMultiple<4, 0xd288ce703afb7e91ULL, 1844674407370955ULL>(d.digits)) d.exponent += 4;
    if (DivideIfMultiple<2, 0x8f5c28f5c28f5c29ULL, 184467440737095516ULL>(d.digits)) d.exponent += 2;
    if (DivideIfMultiple<1, 0xcccccccccccccccdULL, 1844674407370955161ULL>(d.digits)) d.exponent += 1;
}

// The shortest text of a finite double other than zero that is not a
// whole number of 2^53 or more, laid out as to_chars lays it out: the point
// form ("0.001", "12.5", "1500000") unless the exponent form ("1e-07",
// "1.5e+300") is shorter. (A whole number from 2^53 on is printed with
// all its digits in the point form, which this does not do.)
char* WriteShortest(char* p, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits >> 63) *p++ = '-';
    Decimal d = ShortestDecimal(bits & ~(1ULL << 63), Pow10());
    DropTrailingZeros(d);
    const int digits = DecimalDigits(d.digits), e = d.exponent;
    const int exp10 = e + digits - 1;
    const int scientific = digits + (digits > 1 ? 1 : 0) + 2 + (exp10 >= 100 || exp10 <= -100 ? 3 : 2);
    if (e >= 0 && digits + e <= scientific) {  // digits and zeros
        PutNumber(p, d.digits, digits);
        p += digits;
        std::memset(p, '0', static_cast<std::size_t>(e));
        return p + e;
    }
    if (e < 0 && digits > -e) {
        // The point among the digits. The value is not whole and below
        // 2^53, where no integer is as near to it as its neighbours, so the
        // decimal has the value's whole part: the digits split without a
        // division.
        const int whole = digits + e;
        const std::uint64_t integer = static_cast<std::uint64_t>(std::fabs(value));
        PutNumber(p, integer, whole);
        p[whole] = '.';
        PutNumber(p + whole + 1, d.digits - integer * kPowersOfTen[-e], -e);
        return p + digits + 1;
    }
    if (e < 0 && 2 - e <= scientific) {  // 0.000ddd
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', static_cast<std::size_t>(-e - digits));
        p += -e - digits;
        PutNumber(p, d.digits, digits);
        return p + digits;
    }
    // d.ddde+XX: the digits one place on, the first put before the point.
    PutNumber(p + 1, d.digits, digits);
    p[0] = p[1];
    if (digits > 1) {
        p[1] = '.';
        p += digits + 1;
    } else {
        p += 1;
    }
    *p++ = 'e';
    *p++ = exp10 < 0 ? '-' : '+';
    int x = exp10 < 0 ? -exp10 : exp10;
    if (x >= 100) {
        *p++ = static_cast<char>('0' + x / 100);
        x %= 100;
    }
    p[0] = kDigitPairs[2 * x];
    p[1] = kDigitPairs[2 * x + 1];
    return p + 2;
}

}  // namespace

char* WriteInteger(char* p, long long value) {
    unsigned long long u = static_cast<unsigned long long>(value);
    if (value < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    if (u < 100) {  // the channels of small counts, mostly
        if (u < 10) {
            *p = static_cast<char>('0' + u);
            return p + 1;
        }
        std::memcpy(p, kDigitPairs + 2 * u, 2);
        return p + 2;
    }
    const int digits = DecimalDigits(u);
    PutNumber(p, u, digits);
    return p + digits;
}

char* WriteNumber(char* p, double value) {
    static_assert(sizeof(long long) == 8, "whole numbers below 1e15 fit a long long");
    const double magnitude = std::fabs(value);
    if (magnitude < 1e15) {                                                 // false for NaN
        if (static_cast<double>(static_cast<long long>(value)) == value) {  // whole, without a library's trunc
            // A whole number whose shortest text is its digits (no run of
            // trailing zeros that the exponent form would write shorter) is
            // written as an integer, which is faster and gives the same text.
            const long long n = static_cast<long long>(value);
            if ((n > -10000 && n < 10000) || n % 10 != 0) {
                if (n == 0 && std::signbit(value)) {
                    std::memcpy(p, "-0", 2);
                    return p + 2;
                }
                return WriteInteger(p, n);
            }
        }
        return WriteShortest(p, value);
    }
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
    if (magnitude >= 9007199254740992.0 && value == std::trunc(value))
        return std::to_chars(p, p + kNumberTextMax, value).ptr;  // every digit of a large whole number
    return WriteShortest(p, value);
}

namespace {

// The decimals to try a column's next value with, from the text WriteNumber
// gave its value: the text's decimals when it is a point form of at most
// 15 digits; the decimals it had for any other text (one value of more
// digits among those of a fixed resolution leaves them theirs), but for
// the column's first, which gives kDecimalsNone: a column whose values
// have more digits is not tried again.
int DecimalsOfText(const char* p, const char* end, int decimals) {
    const char* dot = nullptr;
    for (const char* q = p; q < end; ++q) {
        if (*q == '.') dot = q;
        if (*q == 'e' || *q == 'n' || *q == 'i') return decimals == kDecimalsUnknown ? kDecimalsNone : decimals;
    }
    if (!dot) return decimals;  // a whole number tells nothing of the decimals
    const long long digits = (end - p) - 1 - (*p == '-' ? 1 : 0);
    if (digits > 15) return decimals == kDecimalsUnknown ? kDecimalsNone : decimals;
    return static_cast<int>(end - dot - 1);
}

}  // namespace

char* WriteDecimalValue(char* p, double value, int& decimals) {
    // With d the decimals: when the value, of [1e-3, 1e15), is the double
    // nearest n / 10^d for an integer n below 10^15, its value times 10^d
    // is within a quarter of n (the value is within half an ulp, 2^-53 of
    // it, of n / 10^d, and the product rounds once more), so it rounds to
    // n, and n / 10^d rounded once is the value exactly. The multiples of
    // 10^-d lie further apart than the value's rounding interval is wide
    // (n < 10^15), so n is the only one that reads back, and every shorter
    // text that does is n with trailing zeros dropped: the shortest text is
    // that, in the point form, which is the shorter one from 1e-3 on.
    static constexpr double kScale[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
    const double magnitude = std::fabs(value);
    if (decimals > 0 && decimals <= 17 && magnitude >= 1e-3 && magnitude < 1e15) {
        const double scale = kScale[decimals];
        // The sum (below 2^53, rounded to an eighth or finer below 10^15)
        // lies between n and n + 1 when the product is within a quarter of n.
        const double scaled = magnitude * scale + 0.5;
        if (scaled < 1e15) {
            const std::uint64_t n = static_cast<std::uint64_t>(static_cast<long long>(scaled));
            const std::uint64_t whole = static_cast<std::uint64_t>(static_cast<long long>(magnitude));
            std::uint64_t fraction = n - whole * kPowersOfTen[decimals];
            // A fraction of 0 is a whole number, which WriteNumber writes.
            if (static_cast<double>(static_cast<long long>(n)) / scale == magnitude && fraction != 0) {
                // Its trailing zeros dropped, at most decimals - 1 of them: for
                // a few decimals in as many steps whatever the digits (a
                // branch on each digit could not be foreseen).
                int d = decimals;
                if (decimals > 4) {
                    while (fraction % 10 == 0) {
                        fraction /= 10;
                        --d;
                    }
                } else {
                    for (int k = 1; k < decimals; ++k) {
                        const std::uint64_t tenth = fraction / 10;
                        const bool zero = tenth * 10 == fraction;
                        fraction = zero ? tenth : fraction;
                        d -= zero ? 1 : 0;
                    }
                }
                if (value < 0) *p++ = '-';
                const int wholeDigits = DecimalDigits(whole);
                PutNumber(p, whole, wholeDigits);
                p += wholeDigits;
                *p++ = '.';
                PutNumber(p, fraction, d);
                return p + d;
            }
        }
    }
    char* const end = WriteNumber(p, value);
    if (decimals != kDecimalsNone) decimals = DecimalsOfText(p, end, decimals);
    return end;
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

// Starts the writeback of a file's ranges on a thread of its own: the
// writing thread hands it the end of what it wrote and goes on. What is
// still waiting when the thread stops is left to the fsync that follows.
class WritebackThread {
public:
    explicit WritebackThread(int fd) : m_fd(fd) {}
    ~WritebackThread() { Stop(); }
    WritebackThread(const WritebackThread&) = delete;
    WritebackThread& operator=(const WritebackThread&) = delete;

    // False when no thread could be had.
    bool Start() {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    // The file's bytes [from, to) are to go to the disk.
    void Send(long long from, long long to) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_to <= m_from) m_from = from;
            m_to = std::max(m_to, to);
        }
        m_wake.notify_one();
    }
    void Stop() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    void Run() {
        // The ending signals go to the other threads, whose handler the
        // steps guard: blocked here for the thread's whole life.
        SignalsBlocked blocked;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_bStop || m_to > m_from; });
            if (m_bStop) return;
            const long long from = m_from, to = m_to;
            m_from = to;
            lock.unlock();
#ifdef __linux__
            sync_file_range(m_fd, from, to - from, SYNC_FILE_RANGE_WRITE);
#endif
            lock.lock();
        }
    }

    const int m_fd;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    long long m_from = 0, m_to = 0;  // the range still to hand on
    bool m_bStop = false;
};

bool AtomicFile::Write(const char* data, std::size_t size) {
    if (!m_pFile) {
        errno = EBADF;
        return false;
    }
    if (direct()) return std::fwrite(data, 1, size, m_pFile) == size;
    // Straight to the file, in the caller's pieces: no copy into the
    // stream's buffer and no write of a buffer's size between.
    if (!m_bUnbuffered) {
        if (std::fflush(m_pFile) != 0) return false;
        m_bUnbuffered = true;
    }
    if (m_nWriteError) {
        errno = m_nWriteError;
        return false;
    }
    const int fd = fileno(m_pFile);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_nWriteError = errno;  // the commit fails too, as after a failed write to the stream
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // A large output goes to the disk while the rest is made.
    m_nPending += static_cast<long long>(size);
    if (m_nPending >= kWritebackStep) {
        StartWriteback();
        m_nPending = 0;
    }
    return true;
}

AtomicFile::AtomicFile() = default;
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
    m_nWrittenBack = m_nPending = 0;
    m_bUnbuffered = false;
    m_nWriteError = 0;
    return true;
}

void AtomicFile::StartWriteback() {
    if (!m_pFile || std::fflush(m_pFile) != 0) return;  // a failed flush shows again at Commit
    if (direct()) return;
    const int fd = fileno(m_pFile);
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end <= m_nWrittenBack) return;
    if (!m_pWriteback) {
        m_pWriteback = std::make_unique<WritebackThread>(fd);
        if (!m_pWriteback->Start()) m_pWriteback.reset();
    }
    if (m_pWriteback) {
        m_pWriteback->Send(m_nWrittenBack, end);
    } else {
#ifdef __linux__
        sync_file_range(fd, m_nWrittenBack, end - m_nWrittenBack, SYNC_FILE_RANGE_WRITE);
#endif
    }
    m_nWrittenBack = end;
}

void AtomicFile::StopWriteback() { m_pWriteback.reset(); }

void AtomicFile::ReleaseStream() {
    StopWriteback();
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
    StopWriteback();  // the fsync below takes what it had still to hand on
    if (m_pFile) {
        ok = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
        err = errno;
        if (m_nWriteError) {
            ok = false;
            err = m_nWriteError;
        }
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
    StopWriteback();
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
