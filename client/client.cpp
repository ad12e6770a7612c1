// The client layer: opens through the library's entry points, shares one
// database per file content, copies out the survey's description once and
// reads columns.
//
// Divisions: storage facts and texts; the report capture; the shared opens
// (key, table, open, snapshot, close); reads; times.
//
// The library's report state and its settings (aliases) are process-wide,
// and its registry refuses a second open of an open file name. So every open
// and close runs under one process-wide lock, with the report capture active
// only then. Reads take no lock of the client's: the registry looks handles
// up under a lock of its own, and the read path changes nothing once the
// snapshot has run (the framework makes its per-database state at the first
// field lookup, which the snapshot does under the lock). A read the library
// would refuse is tried once at the open, under the lock, and refused from
// then on by the client itself, so that reads never report at once from
// several threads.
#include "client/client.h"

#include <sys/stat.h>

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "api/forwarders.h"
#include "api/rdfext.h"

namespace rdfclient {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Bounded(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

template <class T>
double Widen(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}

// A stored value of a storage type as a double, exact for every type.
double StoredAsDouble(const unsigned char* p, short code) {
    return WithStorageType(code, kNaN, [p](auto tag) { return Widen<typename decltype(tag)::type>(p); });
}

}  // namespace

// ---- Storage facts and texts ----

bool StorageOf(short code, StorageInfo& info) {
    switch (code) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name)                                               \
    case Code:                                                                                      \
        info = StorageInfo{Enum, Name, static_cast<int>(sizeof(CType)), std::is_integral_v<CType>, \
                           static_cast<double>(static_cast<CType>(NoData))};                        \
        return true;
#include "host/storage_types.def"
        // clang-format on
    }
    info = StorageInfo{};
    info.code = code;
    return false;
}

bool KnownCodePage(const std::string& codePage) {
    iconv_t cd = iconv_open("UTF-8", codePage.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

std::string TextToUtf8(const std::string& text, const std::string& codePage) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", codePage.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter installed: keep ASCII, mark the rest.
        for (char c : text) out += (static_cast<unsigned char>(c) < 0x80) ? std::string(1, c) : "\xEF\xBF\xBD";
        return out;
    }
    std::string in = text;
    char* pIn = in.empty() ? nullptr : &in[0];
    std::size_t nIn = in.size();
    char buf[256];
    while (nIn > 0) {
        char* pOut = buf;
        std::size_t nOut = sizeof buf;
        const std::size_t r = iconv(cd, &pIn, &nIn, &pOut, &nOut);
        out.append(buf, static_cast<std::size_t>(pOut - buf));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An invalid or cut sequence: replace one byte and go on.
            out += "\xEF\xBF\xBD";
            ++pIn;
            --nIn;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

std::string GbkToUtf8(const std::string& gbk) { return TextToUtf8(gbk, "GBK"); }

std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char ca = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 32) : a[i];
        const char cb = (b[i] >= 'a' && b[i] <= 'z') ? static_cast<char>(b[i] - 32) : b[i];
        if (ca != cb) return false;
    }
    return true;
}

const char* FormatSignature() { return GDB_FormatSignature(); }

std::string RawTypeName(const _FieldAttribute& f) {
    const std::string type = Bounded(f.szType, sizeof f.szType);
    if (type == "INT") return f.nRawDataType == STORE_INT32 ? "SLONG" : "INT";
    if (type == "UINT") return "LONG";
    if (type == "IEEE") return f.nRawDataType == STORE_FLOAT32 ? "FLOAT" : "DOUBLE";
    return type;  // CHAR, ASCII, BCD
}

std::string ConversionName(short convert) {
    switch (convert) {
        case CONVERT_NONE: return "none";
        case CONVERT_DEGREE_MINUTE: return "deg-min";
        case CONVERT_HMS: return "hms";
        default: return std::to_string(convert);
    }
}

std::vector<std::pair<int, int>> ByteRanges(const _FieldAttribute& f) {
    std::vector<std::pair<int, int>> ranges;
    for (int i = 0; i < f.nSegments && i < FIELD_MAX_RANGES; ++i)
        ranges.emplace_back(f.nRangeStart[i] + 1, f.nRangeEnd[i] + 1);
    return ranges;
}

long long ScanFiducial(const std::vector<_FlightIndex>& flights, const _LineIndex& l, int scan) {
    for (const _FlightIndex& f : flights)
        if (f.nFlightNo == l.nFlightNo) return static_cast<long long>(f.nStartFid) + scan;
    return static_cast<long long>(l.nStartFid) + (scan - l.nStartScan);
}

std::string Error::Describe(const std::string& fallback) const {
    if (code != 0) {
        std::string text = message;
        if (!detail.empty()) text += ": " + detail;
        return text + " (error " + std::to_string(code) + ")";
    }
    if (!message.empty()) return message;
    return fallback;
}

std::string Error::Describe(const std::string& file, const std::string& fallback) const {
    return Printable(file) + ": " + Describe(fallback);
}

// ---- Report capture ----

namespace {

// Every open and close, and the capture of what they report, under this
// lock. Never destroyed: a host may close surveys while the process exits,
// after other statics are gone.
std::mutex& ClientLock() {
    static std::mutex* s_pLock = new std::mutex();
    return *s_pLock;
}

// The first coded report and the first text report while a capture is
// active. The sink may be called from the library's workers of an open,
// hence the mutex of its own.
struct Capture {
    bool haveCode = false;
    int code = 0;
    std::string detail, text;
};
std::mutex& SinkMutex() {
    static std::mutex* s_pMutex = new std::mutex();
    return *s_pMutex;
}
Capture* g_pCapture = nullptr;  // set under ClientLock()

void OnCode(void*, int nCode) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (!g_pCapture || g_pCapture->haveCode) return;
    g_pCapture->haveCode = true;
    g_pCapture->code = nCode;
    // The detail of this report is set before the sink hears of it.
    const char* detail = ZQ_GetErrorDetail();
    g_pCapture->detail = detail ? detail : "";
}

void OnText(void*, const char* pszText) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (g_pCapture && g_pCapture->text.empty() && pszText) g_pCapture->text = pszText;
}

// Captures the reports made while it lives, in place of an outer capture
// until it ends. Only under ClientLock(). The sink is set anew each time:
// others in the process (tests) may have set their own since.
class Capturing {
public:
    explicit Capturing(Capture& c) {
        c = Capture{};
        ZQReportSink sink{&OnCode, &OnText, nullptr};
        ZQ_SetReportSink(&sink);
        std::lock_guard<std::mutex> lock(SinkMutex());
        m_pOuter = g_pCapture;
        g_pCapture = &c;
    }
    ~Capturing() {
        std::lock_guard<std::mutex> lock(SinkMutex());
        g_pCapture = m_pOuter;
    }
    Capturing(const Capturing&) = delete;
    Capturing& operator=(const Capturing&) = delete;

private:
    Capture* m_pOuter = nullptr;
};

// What a capture says, `fallback` when it caught nothing.
Error ErrorOf(const Capture& c, const std::string& fallback) {
    Error e;
    if (c.haveCode) {
        e.code = c.code;
        e.detail = c.detail;
    } else if (!c.text.empty()) {
        e.message = GbkToUtf8(c.text);
        return e;
    } else {
        e.message = fallback;
        return e;
    }
    e.message = ZQ_ErrorMessage(e.code);
    return e;
}

Error Refusal(const std::string& message) {
    Error e;
    e.message = message;
    return e;
}

// ---- Shared opens ----

// What a file is on disk: the same key, the same content. A name the system
// does not know (one that a file access hook of the library serves, such as
// the plugin's "/vsi") is told by its text alone.
struct FileKey {
    unsigned long long device = 0, inode = 0;
    long long size = 0, mtimeSec = 0, mtimeNsec = 0;
    std::string name;  // only for a name the system does not know
    bool operator==(const FileKey& o) const {
        return device == o.device && inode == o.inode && size == o.size && mtimeSec == o.mtimeSec &&
               mtimeNsec == o.mtimeNsec && name == o.name;
    }
};

bool KeyOf(const std::string& path, FileKey& key, int& err) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        err = errno;
        return false;
    }
    key.device = static_cast<unsigned long long>(st.st_dev);
    key.inode = static_cast<unsigned long long>(st.st_ino);
    key.size = static_cast<long long>(st.st_size);
    key.mtimeSec = static_cast<long long>(st.st_mtim.tv_sec);
    key.mtimeNsec = static_cast<long long>(st.st_mtim.tv_nsec);
    return true;
}

bool SameOptions(const OpenOptions& a, const OpenOptions& b) {
    if (a.hostValues != b.hostValues || a.headerOnly != b.headerOnly || a.aliases.size() != b.aliases.size())
        return false;
    for (std::size_t i = 0; i < a.aliases.size(); ++i)
        if (!EqualNoCase(a.aliases[i].first, b.aliases[i].first) || a.aliases[i].second != b.aliases[i].second)
            return false;
    return true;
}

}  // namespace

// One opened database and what its open found, fixed from then on; shared
// by every Survey of the same file content.
struct Opened {
    FileKey key;
    OpenOptions options;
    int refs = 0;
    void* handle = nullptr;

    _GDB_Attribute attribute{};
    std::string date;
    int scans = 0;
    std::vector<Field> fields;
    std::vector<_FlightIndex> flights;
    std::vector<Line> lines;
    std::vector<unsigned char> recorded;  // empty: every scan recorded
    int timeField = -1;
    // Per field, why the library refuses its values or its stored values
    // (tried at the open); code 0 and no message when it does not.
    std::vector<Error> valuesRefused, storedRefused;

    // The scans, in scan order over the whole survey, at which the time of
    // day has wrapped past midnight once more: a line flown after midnight
    // is dated on the next day even when the wrap fell between two lines.
    // Found at the first times(), so that a survey whose times are never
    // asked for reads nothing; never changed once made.
    mutable std::mutex wrapMutex;
    mutable bool wrapsKnown = false;
    mutable std::vector<int> wraps;
};

namespace {

// Opened databases. Guarded by ClientLock(); never destroyed.
std::vector<Opened*>& OpenedList() {
    static std::vector<Opened*>* s_pList = new std::vector<Opened*>();
    return *s_pList;
}

void SetAliases(const OpenOptions& options) {
    std::vector<_FieldAlias> table;
    for (const auto& a : options.aliases) {
        _FieldAlias fa;
        std::memset(&fa, 0, sizeof fa);
        std::snprintf(fa.szRawName, sizeof fa.szRawName, "%s", a.first.c_str());
        std::snprintf(fa.szAliasName, sizeof fa.szAliasName, "%s", a.second.c_str());
        table.push_back(fa);
    }
    SetFieldAliasTable(table.data(), static_cast<int>(table.size()));
}

// The library's open with the tools' options.
bool OpenDatabase(const std::string& path, const OpenOptions& options, void*& handle) {
    GDB_OpenOptions o{};
    o.nSize = static_cast<int>(sizeof o);
    o.bExactFactors = options.hostValues ? 0 : 1;
    o.bHeaderOnly = options.headerOnly ? 1 : 0;
    o.nThreads = options.threads > 0 ? options.threads : 0;
    handle = nullptr;
    return GDB_OpenWithOptions(&handle, path.c_str(), &o) == 1 && handle;
}

// Field `index` of an open database: its record and the library's facts of
// it. False when the library gives either.
bool FieldOf(void* h, int index, Field& f) {
    _FieldAttribute& a = f.attr;
    std::memset(&a, 0, sizeof a);
    GDB_FieldFacts facts{};
    _FieldGCSInfo gcs{};
    if (!GetFieldAttribute(h, index, &a) || GDB_GetFieldFacts(h, index, &facts) != 1) return false;
    a.szName[sizeof a.szName - 1] = '\0';
    if (!GetFieldGCSInfo(h, a.szName, &gcs)) return false;
    f.index = index;
    f.name = Bounded(a.szName, sizeof a.szName);
    f.unit = Bounded(gcs.szUnit, sizeof gcs.szUnit);
    StorageOf(a.nDataType, f.storage);
    f.valuesPerScan = facts.nScanValues > 0 ? facts.nScanValues : 0;
    f.valuesPerRange = a.nValues;
    f.rawType = RawTypeName(a);
    f.scale = a.dFactor;
    f.divisor = facts.dDivisor > 1.0 ? facts.dDivisor : 1.0;
    f.conversion = ConversionName(a.nConvert);
    f.fieldClass = a.nClass;
    f.byteRanges = ByteRanges(a);
    return true;
}

// Tries a read of each field's values and stored values over the first scan,
// so that a refusal is known before any thread reads. Under the lock.
bool TryReads(Opened& o) {
    o.valuesRefused.assign(o.fields.size(), Error{});
    o.storedRefused.assign(o.fields.size(), Error{});
    if (o.scans <= 0) return true;
    std::vector<double> values;
    std::vector<unsigned char> bytes;
    for (std::size_t k = 0; k < o.fields.size(); ++k) {
        const Field& f = o.fields[k];
        if (f.valuesPerScan <= 0) continue;
        values.assign(static_cast<std::size_t>(f.valuesPerScan), 0.0);
        _FieldAttribute a = f.attr;
        Capture capture;
        {
            Capturing capturing(capture);
            if (!RFieldEx(o.handle, &a, 0, 1, f.valuesPerScan, values.data()))
                o.valuesRefused[k] = ErrorOf(capture, "the driver refused the field's values and reported no error");
        }
        if (f.attr.nValues > 1 || f.storage.size <= 0) continue;
        const int width = f.valuesPerScan * f.storage.size;
        bytes.assign(static_cast<std::size_t>(width), 0);
        a = f.attr;
        Capturing capturing(capture);
        if (!RField(o.handle, &a, 0, 1, width, bytes.data()))
            o.storedRefused[k] = ErrorOf(capture, "the driver refused the field's stored values and reported no error");
    }
    return true;
}

// Threads a client's work over the whole survey takes: the open's, within
// the cores.
int ThreadsOf(const OpenOptions& options) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return options.threads > 0 ? std::min(options.threads, cores) : cores;
}

// Calls f(begin, end) for contiguous shares of [0, count), of `least` items
// at least, on up to `threads` threads (this one takes the first share).
template <class F>
void InShares(int count, int threads, int least, const F& f) {
    const int shares = std::max(1, std::min(threads, count / std::max(1, least)));
    auto bound = [&](int k) { return static_cast<int>(static_cast<long long>(count) * k / shares); };
    std::vector<std::thread> pool;
    for (int k = 1; k < shares; ++k) {
        try {
            pool.emplace_back(f, bound(k), bound(k + 1));
        } catch (const std::system_error&) {
            f(bound(k), bound(k + 1));  // no thread to be had: the share is done here
        }
    }
    f(0, bound(1));
    for (std::thread& t : pool) t.join();
}

// Calls first(begin, end) for the shares InShares makes, then between() on
// this thread once every first step is done, then second(begin, end) for
// every share, each share's two steps on one thread: one round of threads
// for two steps with a step of this thread between them.
template <class F, class B, class S>
void InSharesTwice(int count, int threads, int least, const F& first, const B& between, const S& second) {
    const int shares = std::max(1, std::min(threads, count / std::max(1, least)));
    auto bound = [&](int k) { return static_cast<int>(static_cast<long long>(count) * k / shares); };
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t firstDone = 0;  // shares of the pool whose first step is done
    bool go = false;
    auto work = [&](int begin, int end) {
        first(begin, end);
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++firstDone;
            wake.notify_all();
            wake.wait(lock, [&] { return go; });
        }
        second(begin, end);
    };
    std::vector<std::thread> pool;
    int here = shares;  // shares [here, shares) had no thread: they are this thread's
    for (int k = 1; k < shares && here == shares; ++k) {
        try {
            pool.emplace_back(work, bound(k), bound(k + 1));
        } catch (const std::system_error&) {
            here = k;
        }
    }
    first(0, bound(1));
    for (int k = here; k < shares; ++k) first(bound(k), bound(k + 1));
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return firstDone == pool.size(); });
    }
    between();
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    wake.notify_all();
    second(0, bound(1));
    for (int k = here; k < shares; ++k) second(bound(k), bound(k + 1));
    for (std::thread& t : pool) t.join();
}

// Lines a thread describes at least: fewer are not worth a thread.
constexpr int kLinesPerShare = 32768;

// The lines of the open, described from their records: on several threads
// for many lines, each thread the first to touch its share of the list
// (fresh pages fault slowly on one core). A line whose scans lie outside
// the columns is left out. False when the library gives a line's record.
bool DescribeLines(Opened& o, int nLines) {
    if (nLines <= 0) return true;
    void* h = o.handle;
    const std::size_t n = static_cast<std::size_t>(nLines);
    const int threads = ThreadsOf(o.options);
    o.lines.reserve(n);
    // The list's storage is written first by the threads that fill it; the
    // lines are then made in it (no page faults on this thread) and filled.
    Line* const pStorage = o.lines.data();
    auto touch = [&](int begin, int end) {
        std::memset(static_cast<void*>(pStorage + begin), 0, static_cast<std::size_t>(end - begin) * sizeof(Line));
    };
    auto make = [&]() { o.lines.resize(n); };  // within the capacity reserved: no allocation
    std::atomic<bool> missing{false}, outside{false};
    auto fill = [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            Line& l = o.lines[static_cast<std::size_t>(i)];
            const _LineIndex* r = GDB_GetLineRecord(h, i);
            if (!r) {
                missing = true;
                return;
            }
            // A line outside the scans would be read outside the columns.
            if (r->nStartScan < 0 || r->nEndScan < r->nStartScan || r->nEndScan >= o.scans) {
                outside = true;
                continue;  // its record stays null: it is left out below
            }
            l.rec = r;
            l.lineNo = r->nLineNo;
            l.first = r->nStartScan;
            l.count = r->nEndScan - r->nStartScan + 1;
            if (!o.recorded.empty())
                l.gaps = static_cast<int>(
                    std::count(o.recorded.begin() + r->nStartScan, o.recorded.begin() + r->nEndScan + 1, 0));
        }
    };
    if (threads > 1 && nLines >= 2 * kLinesPerShare) {
        InSharesTwice(nLines, threads, kLinesPerShare, touch, make, fill);
    } else {
        make();
        fill(0, nLines);
    }
    if (missing) return false;
    if (outside) {
        o.lines.erase(std::remove_if(o.lines.begin(), o.lines.end(), [](const Line& l) { return !l.rec; }),
                      o.lines.end());
        o.lines.shrink_to_fit();
    }
    return true;
}

// Copies out what the open built. Under the exclusive lock, right after the
// open, with the capture active. False when the library gives a part.
bool Describe(Opened& o) {
    void* h = o.handle;
    if (!GetGDBAttribute(h, &o.attribute)) return false;
    // The scans of the columns (gap scans included), which the attribute's
    // count of whole records need not be.
    _GDB_CreateParam param{};
    if (!GetGDBCreateParam(h, &param)) return false;
    o.scans = param.nScans > 0 ? param.nScans : 0;

    char date[64] = {0};
    if (GetDate(h, date, sizeof date) == 1) o.date = Bounded(date, sizeof date);

    int nFields = 0;
    GetNumberOfFields(h, &nFields);
    for (int i = 0; i < nFields; ++i) {
        Field f;
        if (!FieldOf(h, i, f)) return false;
        if (o.timeField < 0 && f.fieldClass == FIELD_CLASS_TIME && f.valuesPerScan == 1) o.timeField = i;
        o.fields.push_back(std::move(f));
    }
    if (o.options.headerOnly) return true;

    const int nFlights = GetNumberOfFlights(h);
    if (nFlights > 0) {
        o.flights.resize(static_cast<std::size_t>(nFlights));
        const int nGot = GetFlightList(h, o.flights.data(), nFlights);
        if (nGot < 0) return false;
        o.flights.resize(static_cast<std::size_t>(std::min(nGot, nFlights)));
    }

    if (o.scans > 0) {
        o.recorded.resize(static_cast<std::size_t>(o.scans));
        if (GDB_GetRecordedScans(h, 0, o.scans, o.recorded.data()) != o.scans) return false;
        if (std::all_of(o.recorded.begin(), o.recorded.end(), [](unsigned char f) { return f != 0; }))
            std::vector<unsigned char>().swap(o.recorded);
    }

    int nLines = 0;
    GetNumberOfLines(h, &nLines);
    if (!DescribeLines(o, nLines)) return false;
    return TryReads(o);
}

// Drops a reference; the last one closes the database. Under the exclusive
// lock.
void Release(Opened* o) {
    if (--o->refs > 0) return;
    std::vector<Opened*>& list = OpenedList();
    list.erase(std::remove(list.begin(), list.end(), o), list.end());
    // The lines of a survey of many lines go on a thread of their own while
    // the library closes: the system gives a large block's pages back one
    // by one.
    std::thread freeing;
    if (o->lines.size() >= 2 * static_cast<std::size_t>(kLinesPerShare) && ThreadsOf(o->options) > 1) {
        try {
            freeing = std::thread([lines = std::move(o->lines)]() mutable { std::vector<Line>().swap(lines); });
        } catch (const std::system_error&) {
            // no thread to be had: the lines went with the lambda, here
        }
    }
    CloseGDB(&o->handle);
    if (freeing.joinable()) freeing.join();
    delete o;
}

}  // namespace

struct Survey::State {
    Opened* opened = nullptr;
    std::string path;
};

Survey::Survey() : m(new State()) {}

Survey::~Survey() {
    if (!m->opened) return;
    std::lock_guard<std::mutex> lock(ClientLock());
    Release(m->opened);
}

std::unique_ptr<Survey> Survey::Open(const std::string& path, const OpenOptions& options, Error& error) {
    error = Error{};
    FileKey key;
    int statError = 0;
    const bool onDisk = KeyOf(path, key, statError);
    if (!onDisk) key.name = path;

    std::lock_guard<std::mutex> lock(ClientLock());
    std::unique_ptr<Survey> survey(new Survey());
    survey->m->path = path;
    {
        bool otherOptions = false;
        for (Opened* o : OpenedList()) {
            if (!(o->key == key)) continue;
            if (!SameOptions(o->options, options)) {
                otherOptions = true;
                continue;
            }
            ++o->refs;
            survey->m->opened = o;
            return survey;
        }
        if (otherOptions && options.refuseOtherOptions) {
            error = Refusal("the file is open already with other options; close it first");
            error.busy = true;
            return nullptr;
        }
        // The name may be held by a database of another content (the file
        // replaced on disk since) or of other options: that database stays
        // with whoever uses it, and the name opens anew.
        void* held = GetGDBHandle(path.c_str());
        for (Opened* o : OpenedList())
            if (held && o->handle == held) GDB_ReleaseName(held);
    }

    std::unique_ptr<Opened> o(new Opened());
    o->key = key;
    o->options = options;
    Capture capture;
    {
        Capturing capturing(capture);
        SetAliases(options);
        const bool opened = OpenDatabase(path, options, o->handle);
        SetFieldAliasTable(nullptr, 0);
        if (!opened) {
            error = ErrorOf(capture, "the driver did not open the file and reported no error");
            error.missing = !onDisk && statError == ENOENT;
            return nullptr;
        }
        if (!Describe(*o)) {
            error = ErrorOf(capture, "the driver opened the file but could not describe it");
            CloseGDB(&o->handle);
            return nullptr;
        }
    }
    o->refs = 1;
    OpenedList().push_back(o.get());
    survey->m->opened = o.release();
    return survey;
}

const std::string& Survey::path() const { return m->path; }
const OpenOptions& Survey::options() const { return m->opened->options; }
void* Survey::handle() const { return m->opened->handle; }
const _GDB_Attribute& Survey::attribute() const { return m->opened->attribute; }
const std::string& Survey::date() const { return m->opened->date; }
int Survey::scans() const { return m->opened->scans; }
const std::vector<Field>& Survey::fields() const { return m->opened->fields; }
const std::vector<_FlightIndex>& Survey::flights() const { return m->opened->flights; }
const std::vector<Line>& Survey::lines() const { return m->opened->lines; }
const std::vector<unsigned char>& Survey::recordedFlags() const { return m->opened->recorded; }

bool Survey::epochDay(long long& days) const {
    const std::string& d = m->opened->date;
    // yyyy-mm-dd, as GetDate writes it.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (d[static_cast<std::size_t>(i)] < '0' || d[static_cast<std::size_t>(i)] > '9') return false;
    const long long y0 = std::stoll(d.substr(0, 4));
    const int mo = std::stoi(d.substr(5, 2)), dd = std::stoi(d.substr(8, 2));
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || dd < 1 || dd > kDays[mo - 1]) return false;
    const bool leap = (y0 % 4 == 0 && y0 % 100 != 0) || y0 % 400 == 0;
    if (mo == 2 && dd == 29 && !leap) return false;
    // Days from the civil date (proleptic Gregorian).
    const long long y = mo <= 2 ? y0 - 1 : y0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153LL * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + dd - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    days = era * 146097 + doe - 719468;
    return true;
}

const Field* Survey::field(const std::string& name) const {
    for (const Field& f : m->opened->fields)
        if (EqualNoCase(f.name, name)) return &f;
    return nullptr;
}

const Field* Survey::timeField() const {
    const int k = m->opened->timeField;
    return k < 0 ? nullptr : &m->opened->fields[static_cast<std::size_t>(k)];
}

bool Survey::recorded(int scan) const {
    const std::vector<unsigned char>& r = m->opened->recorded;
    if (scan < 0 || scan >= m->opened->scans) return false;
    return r.empty() || r[static_cast<std::size_t>(scan)] != 0;
}

long long Survey::fiducial(const Line& line, int scan) const {
    return ScanFiducial(m->opened->flights, *line.rec, scan);
}

// ---- Reads ----

namespace {

// Checks a read of `count` scans from `first` of field `field` against the
// snapshot; the field's own record of this survey, or null with `error`.
const Field* CheckRead(const Opened& o, const Field& field, int first, int count, Error& error) {
    if (field.index < 0 || static_cast<std::size_t>(field.index) >= o.fields.size() ||
        o.fields[static_cast<std::size_t>(field.index)].name != field.name) {
        error = Refusal("no field " + Printable(field.name) + " in this survey");
        return nullptr;
    }
    if (o.options.headerOnly) {
        error = Refusal("the survey was opened for its header only: it has no values");
        return nullptr;
    }
    if (first < 0 || count < 0 || static_cast<long long>(first) + count > o.scans) {
        error =
            Refusal("scans " + std::to_string(first) + " to " + std::to_string(static_cast<long long>(first) + count) +
                    " are outside the survey's " + std::to_string(o.scans) + " scans");
        return nullptr;
    }
    return &o.fields[static_cast<std::size_t>(field.index)];
}

// A read the library refused although its try at the open passed: read
// again under the lock with the capture active, to say why (a refusal of the
// same read is the same).
template <class ReadFn>
Error ReadRefusal(ReadFn read) {
    std::lock_guard<std::mutex> lock(ClientLock());
    Capture capture;
    Capturing capturing(capture);
    read();
    return ErrorOf(capture, "the driver refused the read and reported no error");
}

}  // namespace

bool Survey::read(const Field& field, int first, int count, double* out, Error& error) const {
    const Opened& o = *m->opened;
    const Field* f = CheckRead(o, field, first, count, error);
    if (!f) return false;
    const int per = f->valuesPerScan;
    if (count == 0 || per == 0) return true;
    const Error& refused = o.valuesRefused[static_cast<std::size_t>(field.index)];
    if (refused.code != 0 || !refused.message.empty()) {
        error = refused;
        return false;
    }
    // RFieldEx counts values in an int: reads of more go in parts.
    const int partScans = std::max(1, INT_MAX / per);
    for (int done = 0; done < count;) {
        const int n = std::min(partScans, count - done);
        double* dst = out + static_cast<std::size_t>(done) * static_cast<std::size_t>(per);
        auto once = [&] {
            _FieldAttribute a = f->attr;
            return RFieldEx(o.handle, &a, first + done, n, n * per, dst);
        };
        if (!once()) {
            error = ReadRefusal(once);
            return false;
        }
        done += n;
    }
    // A scan no record filled holds no value, whatever its column holds
    // (ranges kept raw keep the fill bytes).
    if (!o.recorded.empty())
        for (int i = 0; i < count; ++i)
            if (!o.recorded[static_cast<std::size_t>(first + i)])
                std::fill_n(out + static_cast<std::size_t>(i) * static_cast<std::size_t>(per), per, kNaN);
    return true;
}

bool Survey::readStored(const Field& field, int first, int count, double* out, Error& error) const {
    const Opened& o = *m->opened;
    const Field* f = CheckRead(o, field, first, count, error);
    if (!f) return false;
    if (f->attr.nValues > 1 || f->storage.size <= 0) {
        error = Refusal("field " + Printable(f->name) + " keeps its ranges raw: it has no stored values of one type");
        return false;
    }
    const int per = f->valuesPerScan;
    if (count == 0 || per == 0) return true;
    const Error& refused = o.storedRefused[static_cast<std::size_t>(field.index)];
    if (refused.code != 0 || !refused.message.empty()) {
        error = refused;
        return false;
    }
    const int width = f->storage.size;
    const int partScans = std::max(1, std::min(4096, INT_MAX / (per * width)));
    std::vector<unsigned char> raw(static_cast<std::size_t>(partScans) * static_cast<std::size_t>(per * width));
    for (int done = 0; done < count;) {
        const int n = std::min(partScans, count - done);
        auto once = [&] {
            _FieldAttribute a = f->attr;
            return RField(o.handle, &a, first + done, n, n * per * width, raw.data());
        };
        if (!once()) {
            error = ReadRefusal(once);
            return false;
        }
        double* dst = out + static_cast<std::size_t>(done) * static_cast<std::size_t>(per);
        const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(per);
        for (std::size_t i = 0; i < values; ++i)
            dst[i] = StoredAsDouble(raw.data() + i * static_cast<std::size_t>(width), f->storage.code);
        done += n;
    }
    return true;
}

// ---- Times ----

namespace {

constexpr double kSecondsPerDay = 86400.0;
// A time of day that steps back by more than this along a line has crossed
// midnight.
constexpr double kWrapHours = 12.0;
// Scans of the time field read at once while looking for the wraps.
constexpr int kTimeChunk = 16384;

bool ValidHours(double h) { return std::isfinite(h) && h >= 0.0 && h <= 24.0; }

}  // namespace

bool Survey::times(const Line& line, int first, int count, double* out, Error& error) const {
    const Opened& o = *m->opened;
    long long day = 0;
    // Without a time field or a date the survey's scans tell why.
    if (timeField() && epochDay(day)) {
        if (!line.rec) {
            error = Refusal("the line has no record: it is not a line of this survey");
            return false;
        }
        const long long lineEnd = static_cast<long long>(line.firstScan()) + line.scans();
        if (first < line.firstScan() || count < 0 || static_cast<long long>(first) + count > lineEnd) {
            error = Refusal("scans " + std::to_string(first) + " to " +
                            std::to_string(static_cast<long long>(first) + count) + " are outside line " +
                            std::to_string(line.number()));
            return false;
        }
        if (line.firstScan() < 0 || lineEnd > o.scans) {
            error = Refusal("line " + std::to_string(line.number()) + " is not a line of this survey");
            return false;
        }
    }
    return times(first, count, out, error);
}

bool Survey::times(int first, int count, double* out, Error& error) const {
    const Opened& o = *m->opened;
    const Field* tf = timeField();
    long long day = 0;
    if (!tf) {
        error = Refusal("the survey has no time field");
        return false;
    }
    if (!epochDay(day)) {
        error = Refusal("the survey date '" + Printable(o.date) + "' is no date");
        return false;
    }
    if (first < 0 || count < 0 || static_cast<long long>(first) + count > o.scans) {
        error = Refusal("scans " + std::to_string(first) + " to " +
                        std::to_string(static_cast<long long>(first) + count) + " are outside the survey");
        return false;
    }
    if (count == 0) return true;

    std::vector<double> hours;
    {
        std::lock_guard<std::mutex> lock(o.wrapMutex);
        if (!o.wrapsKnown) {
            // Every valid time of the survey in scan order, to find where
            // the day turns: contiguous shares of the scans read on several
            // threads, each finding the turns within it, then the turns
            // between one share's last valid time and the next one's first.
            struct Share {
                int begin = 0, end = 0;
                std::vector<int> wraps;
                int first = -1;  // scan of its first valid time, -1: none
                double firstHours = kNaN, lastHours = kNaN;
                bool ok = true;
                Error error;
            };
            const int nScans = o.scans;
            const int shareCount = std::max(1, std::min(ThreadsOf(o.options), nScans / (4 * kTimeChunk)));
            std::vector<Share> shares(static_cast<std::size_t>(shareCount));
            auto scan = [&](Share& sh) {
                std::vector<double> chunk;
                double previous = kNaN;
                for (int s = sh.begin; s < sh.end; s += kTimeChunk) {
                    const int n = std::min(kTimeChunk, sh.end - s);
                    chunk.resize(static_cast<std::size_t>(n));
                    if (!read(*tf, s, n, chunk.data(), sh.error)) {
                        sh.ok = false;
                        return;
                    }
                    for (int i = 0; i < n; ++i) {
                        const double h = chunk[static_cast<std::size_t>(i)];
                        if (!recorded(s + i) || !ValidHours(h)) continue;
                        if (std::isnan(previous)) {
                            sh.first = s + i;
                            sh.firstHours = h;
                        } else if (h < previous - kWrapHours) {
                            sh.wraps.push_back(s + i);
                        }
                        previous = h;
                    }
                }
                sh.lastHours = previous;
            };
            for (int k = 0; k < shareCount; ++k) {
                Share& sh = shares[static_cast<std::size_t>(k)];
                sh.begin = static_cast<int>(static_cast<long long>(nScans) * k / shareCount);
                sh.end = static_cast<int>(static_cast<long long>(nScans) * (k + 1) / shareCount);
            }
            // A thread a share.
            InShares(shareCount, shareCount, 1, [&](int begin, int end) {
                for (int k = begin; k < end; ++k) scan(shares[static_cast<std::size_t>(k)]);
            });
            std::vector<int> found;
            double previous = kNaN;
            for (Share& sh : shares) {
                if (!sh.ok) {
                    error = sh.error;
                    return false;
                }
                if (sh.first < 0) continue;
                if (!std::isnan(previous) && sh.firstHours < previous - kWrapHours) found.push_back(sh.first);
                found.insert(found.end(), sh.wraps.begin(), sh.wraps.end());
                previous = sh.lastHours;
            }
            o.wraps = std::move(found);
            o.wrapsKnown = true;
        }
    }
    const std::vector<int>& wraps = o.wraps;
    hours.resize(static_cast<std::size_t>(count));
    if (!read(*tf, first, count, hours.data(), error)) return false;
    std::size_t wrapsBefore =
        static_cast<std::size_t>(std::upper_bound(wraps.begin(), wraps.end(), first) - wraps.begin());
    for (int i = 0; i < count; ++i) {
        const int s = first + i;
        while (wrapsBefore < wraps.size() && wraps[wrapsBefore] <= s) ++wrapsBefore;
        const double h = hours[static_cast<std::size_t>(i)];
        if (!recorded(s) || !ValidHours(h)) {
            out[i] = kNaN;
            continue;
        }
        // Seconds of the day to the microsecond: the hours are a sum of
        // fractions that need not be exact in binary.
        const double seconds = std::round(h * 3600.0 * 1e6) / 1e6;
        out[i] = static_cast<double>(day + static_cast<long long>(wrapsBefore)) * kSecondsPerDay + seconds;
    }
    return true;
}

}  // namespace rdfclient
