// Output of rdftool: number texts that read back to the same double, and
// files that appear under their name only once they are complete.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace rdftool {

// Two digits at a time, "00" to "99": the number writers' table.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 10^0 to 10^19, every power of ten a 64-bit word holds.
inline constexpr std::uint64_t kPowersOfTen[] = {1ULL,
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
inline int DecimalDigits(std::uint64_t n) {
    n |= 1;  // as many digits as n, and 0 has one
    const int bits = 64 - __builtin_clzll(n);
    const int guess = (bits * 1233) >> 12;  // digits - 1 or digits
    return guess + (n >= kPowersOfTen[guess] ? 1 : 0);
}

// The eight digits of n < 10^8, leading zeros included, as one word with
// the first digit in its lowest byte: the halves, quarters and digits split
// in the lanes of one 64-bit word (each division a multiplication that is
// exact below its lane's bound), with no chain of divisions a pair.
inline std::uint64_t EightDigits(std::uint32_t n) {
    const std::uint32_t high = n / 10000, low = n % 10000;
    std::uint64_t v = high | (static_cast<std::uint64_t>(low) << 32);            // two lanes < 10^4
    const std::uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007FULL;  // x / 100 for x < 10^4
    v = hundreds | ((v - 100 * hundreds) << 16);                                 // four lanes < 100
    const std::uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000FULL;        // x / 10 for x < 100
    return (tens | ((v - 10 * tens) << 8)) + 0x3030303030303030ULL;              // eight digits
}

// The eight bytes of a word at p, its lowest byte first.
inline void PutWord(char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

// The eight digits of n < 10^8 at p, leading zeros included.
inline void PutEightDigits(char* p, std::uint32_t n) { PutWord(p, EightDigits(n)); }

// The `count` digits of `n` (n < 10^count, 1 <= count <= 20) at p, leading
// zeros included, each run of up to eight digits one word stored whole:
// bytes past the digits, up to p + 8, may be written over.
inline __attribute__((always_inline)) void PutNumber(char* p, unsigned long long n, int count) {
    constexpr std::uint64_t kEight = 100000000;
    if (count <= 4) {
        // Two pairs of the table, n / 100 a multiplication exact below 43699.
        const std::uint32_t high = static_cast<std::uint32_t>(n) * 5243 >> 19;
        const std::uint32_t low = static_cast<std::uint32_t>(n) - 100 * high;
        const char* a = kDigitPairs + 2 * high;
        const char* b = kDigitPairs + 2 * low;
        std::uint32_t w = static_cast<std::uint32_t>(a[0]) | static_cast<std::uint32_t>(a[1]) << 8 |
                          static_cast<std::uint32_t>(b[0]) << 16 | static_cast<std::uint32_t>(b[1]) << 24;
        w >>= 8 * (4 - count);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(w >> (8 * i));
        return;
    }
    if (count <= 8) {
        PutWord(p, EightDigits(static_cast<std::uint32_t>(n)) >> (8 * (8 - count)));
        return;
    }
    if (count > 16) {
        const std::uint64_t top = n / (kEight * kEight);  // at most 1844
        PutWord(p, EightDigits(static_cast<std::uint32_t>(top)) >> (8 * (24 - count)));
        p += count - 16;
        n -= top * kEight * kEight;
        count = 16;
    }
    const std::uint64_t high = n / kEight;
    PutWord(p, EightDigits(static_cast<std::uint32_t>(high)) >> (8 * (16 - count)));
    PutWord(p + count - 8, EightDigits(static_cast<std::uint32_t>(n - high * kEight)));
}

// std::round's value (halves away from zero, the sign of zero kept)
// without the library's call: below 2^52 the fraction a truncation leaves
// is exact.
inline double RoundHalfAway(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return std::round(x);  // whole already, or NaN
    double t = static_cast<double>(static_cast<long long>(x));
    const double rest = x - t;
    if (rest >= 0.5) t += 1;
    if (rest <= -0.5) t -= 1;
    return std::copysign(t, x);
}

// Shortest decimal text that reads back as exactly this double ("1010",
// "0.1", "5.5e-07"); "nan", "inf" and "-inf" for the values without digits.
std::string FormatNumber(double value);
// The same as a JSON value: null for NaN and the infinities.
std::string JsonNumber(double value);
// FormatNumber's text appended to `out`, without a string of its own.
void AppendNumber(std::string& out, double value);
void AppendInteger(std::string& out, long long value);
// The longest text WriteNumber or WriteInteger writes ("-2.2250738585072014e-308").
constexpr int kNumberTextMax = 32;
// The same texts written at `p`, which has room for kNumberTextMax
// characters; the end of the text returned.
char* WriteNumber(char* p, double value);
char* WriteInteger(char* p, long long value);
// The texts of -99 to 99, each in four bytes: up to three characters and
// the text's length in the last, so that a text is one load and one store
// of four bytes, without a branch on its sign or length.
struct SmallIntTexts {
    char text[199][4] = {};
    constexpr SmallIntTexts() {
        for (int n = -99; n <= 99; ++n) {
            char* t = text[n + 99];
            int at = 0, m = n < 0 ? -n : n;
            if (n < 0) t[at++] = '-';
            if (m >= 10) t[at++] = static_cast<char>('0' + m / 10);
            t[at++] = static_cast<char>('0' + m % 10);
            t[3] = static_cast<char>(at);
        }
    }
};
inline constexpr SmallIntTexts kSmallIntTexts{};

// WriteNumber's text, the whole numbers from -99 to 99 (the channels of
// small counts, mostly) written here, without a call: for the writers'
// loops over their values.
inline char* WriteValue(char* p, double value) {
    if (value > -100.0 && value < 100.0) {  // false for NaN
        const int n = static_cast<int>(value);
        // -0 is left to WriteNumber, which writes its sign.
        if (static_cast<double>(n) == value && (n != 0 || !std::signbit(value))) {
            const char* t = kSmallIntTexts.text[n + 99];
            std::memcpy(p, t, 4);  // the fourth byte past the text, within the room
            return p + t[3];
        }
    }
    return WriteNumber(p, value);
}

// What a column's values told of their texts so far, for WriteValue of the
// next one (see below): kDecimalsUnknown before the first value; the
// decimals of the last text of at most 15 significant digits in the point
// form; kDecimalsNone when the first had more or the exponent form.
constexpr int kDecimalsUnknown = -2, kDecimalsNone = -1;
// WriteNumber's text of a value of a column whose values mostly have the
// same decimals (a field recorded to a fixed resolution), `decimals` the
// column's: a value that has a text of that many decimals (at most 15
// significant digits) is written from the digits of that text, without the
// search for the shortest; any other by WriteNumber, and `decimals` told
// what its text has.
char* WriteDecimalValue(char* p, double value, int& decimals);
inline char* WriteValue(char* p, double value, int& decimals) {
    if (value > -100.0 && value < 100.0 && static_cast<double>(static_cast<int>(value)) == value)
        return WriteValue(p, value);
    if (decimals == kDecimalsNone) return WriteNumber(p, value);
    return WriteDecimalValue(p, value, decimals);
}
// A JSON string literal, quotes included.
std::string JsonString(const std::string& text);

// What stands at an output's path, found before anything is written.
struct OutputTarget {
    enum Kind {
        kNew,      // nothing: a new file (its folder exists)
        kRegular,  // a regular file, replaced whole
        kDirect,   // a character device, FIFO or socket: written straight through
    } kind = kNew;
    std::string path;  // where the file is written: a symbolic link's target, else the name as given
    bool exists = false;
    unsigned long long dev = 0, ino = 0;  // of the existing file
};

// Finds what stands at `path`, following symbolic links to their target.
// False and `error` set for a folder, a block device, a link to nothing, a
// folder that is missing or not writable.
bool FindOutputTarget(const std::string& path, OutputTarget& target, std::string& error);

// Whether two names, the second one not necessarily existing yet, are one
// file: the same device and inode when both exist, else the same absolute
// name ignoring case (so that a new survey.DFN beside survey.dfn counts).
bool SameFile(const std::string& existing, const std::string& other);

class WritebackThread;

// A file that a command writes. A regular file or a new name is written to
// an unnamed file in the folder of its final name (O_TMPFILE), or where the
// file system has none, or the writer writes by name, to a hidden temporary
// file; Commit gives it the final name only once it is complete, so a kill
// at any point leaves the old file whole and, for an unnamed file, nothing
// behind. Until then the final name is not touched; on failure, destruction
// or any signal that ends the process the temporary file is removed. A
// character device, FIFO or socket is written straight through, never
// replaced.
class AtomicFile {
public:
    AtomicFile();
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False and `error` set when the file cannot be created. `byName`: the
    // writer opens the file by its name (`temp()`) itself, so the temporary
    // file has one; such a writer needs a regular file or a new name.
    bool Open(const std::string& path, std::string& error, bool byName = false);
    std::FILE* stream() const { return m_pFile; }
    // Appends bytes to the file: a regular file's straight to the file,
    // without the stream's buffer, now and then sent on to the disk
    // (StartWriteback); a device's through the stream. False with errno set
    // when the write failed. Do not mix with writes through stream().
    bool Write(const char* data, std::size_t size);
    // Written straight through (a device, FIFO or socket).
    bool direct() const { return m_target.kind == OutputTarget::kDirect; }
    // Flushes, closes and gives the file its name. False and `error` set on
    // a failure; the temporary file is gone either way.
    bool Commit(std::string& error);
    // Closes and removes the temporary file.
    void Discard();
    // Hands what was written so far to the disk without waiting for it, so
    // that Commit's wait for the disk is short: a thread of the file's own
    // starts the writeback, so that the writing thread does not wait while
    // the system queues it (where no thread can be had, the caller starts
    // it). Call it now and then while writing a large file.
    void StartWriteback();
    // Closes the stream and keeps the temporary file, for a writer that
    // writes it by its name (`temp()`) itself; Commit then renames it.
    void ReleaseStream();
    const std::string& temp() const { return m_temp; }
    const std::string& path() const { return m_path; }

private:
    friend bool CommitTogether(AtomicFile* const* files, int count, std::string& error, void (*afterName)(int));
    bool Settle(std::string& error);  // flushed, on the disk, under a temporary name
    void StopWriteback();             // the writeback thread gone, before the file closes
    std::FILE* m_pFile = nullptr;
    OutputTarget m_target;
    std::string m_path, m_temp;    // the final name; the temporary name, once it has one
    int m_fd = -1;                 // the unnamed file, while it has no name
    int m_nStep = -1;              // the clean-up step guarding the temporary name
    long long m_nWrittenBack = 0;  // bytes already handed to the disk
    long long m_nPending = 0;      // bytes Write wrote since
    bool m_bUnbuffered = false;    // Write writes past the stream, whose buffer is empty
    int m_nWriteError = 0;         // errno of Write's failed write
    static constexpr long long kWritebackStep = 16LL << 20;
    std::unique_ptr<WritebackThread> m_pWriteback;  // made at the first writeback
};

// Commits files that belong together (an output and the file beside it):
// they appear together or not at all. Existing files keep a hard-linked
// copy until the last one has its name, and get it back on any failure or
// signal on the way. False and `error` set on a failure; every temporary
// file is gone either way. `afterName`, for tests, is called after each
// file but the last has its name.
bool CommitTogether(AtomicFile* const* files, int count, std::string& error, void (*afterName)(int) = nullptr);

// Whether the last failed write on a stream failed because its reader went
// away (a closed pipe). Such an end is not an error for a command-line tool.
bool IsBrokenPipe(int err);

}  // namespace rdftool
