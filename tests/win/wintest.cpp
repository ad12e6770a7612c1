// Loads rdfdrv.dll the way a host does and calls it through its export table.
//
//   rdfdrv_wintest [calls|open|values]     (every group when none is named)
//
// calls: every row of RDF_ENTRY_POINTS and RDF_FORWARDERS is found with
//        GetProcAddress under its decorated name _Name@Bytes; every forwarder
//        is called through a pointer of exactly its row's parameter list with
//        a handle that was never registered and must give its zero result and
//        leave the stack pointer where it was (the callee removed exactly the
//        bytes the caller pushed); the probe, the refused create and write and
//        the close of a 0 handle give their fixed results.
// open:  a small RDF file written here is opened, its lines are read through
//        RLineInd (a line number above 32 bits included) and it is closed.
// values: a file of the extremes of every storage type is read back through
//        RFieldEx: every value exact, NaN for an integer no-data value.
//
// Prints one line per failed check and a summary; exits 1 on any failure.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/entries.h"
#include "api/forwarders.h"
#include "host/merovan.h"
#include "support/rdf_builder.h"

namespace {

int g_nChecks = 0;
int g_nFailures = 0;

bool Check(bool bOk, const char* pszFormat, ...) {
    ++g_nChecks;
    if (!bOk) {
        ++g_nFailures;
        std::va_list args;
        va_start(args, pszFormat);
        std::fputs("FAIL: ", stdout);
        std::vfprintf(stdout, pszFormat, args);
        std::fputc('\n', stdout);
        va_end(args);
    }
    return bOk;
}

HMODULE g_hDll = nullptr;
std::string g_sFolder;  // the program's folder, with a trailing backslash

// A value the registry never handed out.
void* const kUnknownHandle = reinterpret_cast<void*>(0x1234);

template <class Fn>
Fn Export(const char* pszDecorated) {
    FARPROC p = GetProcAddress(g_hDll, pszDecorated);
    Check(p != nullptr, "rdfdrv.dll exports no %s", pszDecorated);
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
}

// Calls pfn and measures the stack pointer right before and right after the
// call. A stdcall callee removes its arguments, so the two are equal exactly
// when it removed the bytes that the caller pushed for the pointer's type.
template <class R, class Ptr, class... A>
__attribute__((noinline)) R CallMeasured(long& nStackMoved, Ptr pfn, A&&... args) {
    std::uintptr_t nBefore, nAfter;
    asm volatile("movl %%esp, %0" : "=r"(nBefore) : : "memory");
    R result = pfn(std::forward<A>(args)...);
    asm volatile("movl %%esp, %0" : "=r"(nAfter) : : "memory");
    nStackMoved = static_cast<long>(nAfter - nBefore);
    return result;
}

// The zero or default argument of a parameter type.
template <class T>
T ZeroArg() {
    if constexpr (std::is_reference_v<T>) {
        static std::remove_reference_t<T> object{};
        return object;
    } else {
        return T{};
    }
}

// ---- Rows of the tables, as types and names ----

namespace entry {
#define RDF_ENTRY_TYPE(R, Name, Bytes, PARAMS) \
    using Name##Fn = R(__stdcall*) PARAMS;     \
    constexpr const char* Name##Export = "_" #Name "@" #Bytes;
RDF_ENTRY_POINTS(RDF_ENTRY_TYPE)
#undef RDF_ENTRY_TYPE
}  // namespace entry

// Which forwarders the table has: rows:: finds a row's own declarations
// first and falls back to those of absent:: for a row the table lacks.
namespace absent {
constexpr bool kRLineInd = false;
constexpr const char* RLineIndExport = "";
using RLineIndFn = bool(__stdcall*)(void*, long long, _LineIndex*);
}  // namespace absent
namespace rows {
using namespace absent;
#define RDF_ROW_DECL(KIND, R, Name, Bytes, Target, PARAMS, ARGS) \
    constexpr bool k##Name = true;                               \
    constexpr const char* Name##Export = "_" #Name "@" #Bytes;   \
    using Name##Fn = R(__stdcall*) PARAMS;
RDF_FORWARDERS(RDF_ROW_DECL)
#undef RDF_ROW_DECL
}  // namespace rows

// ---- calls ----

int FindAllExports() {
    int nFound = 0;
#define RDF_FIND_ENTRY(R, Name, Bytes, PARAMS) nFound += GetProcAddress(g_hDll, entry::Name##Export) != nullptr;
    RDF_ENTRY_POINTS(RDF_FIND_ENTRY)
#undef RDF_FIND_ENTRY
#define RDF_FIND_ROW(KIND, R, Name, Bytes, Target, PARAMS, ARGS) \
    nFound += GetProcAddress(g_hDll, rows::Name##Export) != nullptr;
    RDF_FORWARDERS(RDF_FIND_ROW)
#undef RDF_FIND_ROW
    return nFound;
}

// One forwarder with the given handle and zero arguments. Sig is the row's
// plain function type, Ptr the stdcall pointer of the same parameter list.
template <class Ptr, class R, class H, class... A>
void CheckZeroResult(const char* pszExport, void* hHandle, R (*)(H, A...)) {
    Ptr pfn = Export<Ptr>(pszExport);
    if (!pfn) return;
    long nMoved = 0;
    R result = CallMeasured<R>(nMoved, pfn, static_cast<H>(hHandle), ZeroArg<A>()...);
    Check(result == R{}, "%s(%p, 0...) returned nonzero for a handle that is not registered", pszExport, hHandle);
    Check(nMoved == 0, "%s: the stack pointer moved by %ld bytes over the call", pszExport, nMoved);
    if constexpr (std::is_same_v<R, bool>) {
        // A bool travels in the low byte only, but for an unregistered handle
        // the whole register is zero.
        using Wide = int(__stdcall*)(H, A...);
        int nWide = CallMeasured<int>(nMoved, reinterpret_cast<Wide>(reinterpret_cast<void (*)()>(pfn)),
                                      static_cast<H>(hHandle), ZeroArg<A>()...);
        Check(nWide == 0, "%s(%p, 0...) left 0x%x in the result register", pszExport, hHandle, nWide);
    }
}

void CheckForwardersRefuse(void* hHandle) {
#define RDF_CHECK_ROW(KIND, R, Name, Bytes, Target, PARAMS, ARGS) \
    CheckZeroResult<R(__stdcall*) PARAMS>(rows::Name##Export, hHandle, static_cast<R(*) PARAMS>(nullptr));
    RDF_FORWARDERS(RDF_CHECK_ROW)
#undef RDF_CHECK_ROW
}

bool WriteFileBytes(const std::string& sPath, const std::string& sBytes) {
    std::FILE* pFile = std::fopen(sPath.c_str(), "wb");
    if (!pFile) return false;
    bool bOk = std::fwrite(sBytes.data(), 1, sBytes.size(), pFile) == sBytes.size();
    return std::fclose(pFile) == 0 && bOk;
}

std::string TestFile(const char* pszName) { return g_sFolder + "wintest_files\\" + pszName; }

void CheckProbe() {
    auto pProbe = Export<entry::GetProfileTypeFn>(entry::GetProfileTypeExport);
    if (!pProbe) return;
    struct Case {
        const char* pszName;
        const char* pszContents;  // nullptr: the file does not exist
        int nExpected;
    };
    static const Case kCases[] = {
        {"kova_any_name.dat", "KOVA 1 2026-12-21 X LEN8\n", 1},
        {"not_kova.rdf", "KOVB 1 2026-12-21 X LEN8\n", 0},
        {"three_bytes.rdf", "KOV", 0},
        {"missing_name.rdf", nullptr, 1},
        {"MISSING_NAME.Rdf", nullptr, 1},
        {"missing_name.txt", nullptr, 0},
    };
    for (const Case& c : kCases) {
        std::string sPath = TestFile(c.pszName);
        if (c.pszContents) {
            if (!Check(WriteFileBytes(sPath, c.pszContents), "cannot write %s", sPath.c_str())) continue;
        } else {
            DeleteFileA(sPath.c_str());
        }
        long nMoved = 0;
        int nType = CallMeasured<int>(nMoved, pProbe, sPath.c_str());
        Check(nType == c.nExpected, "GetProfileType(%s%s) gave %d, expected %d", c.pszName,
              c.pszContents ? "" : ", missing", nType, c.nExpected);
        Check(nMoved == 0, "GetProfileType: the stack pointer moved by %ld bytes", nMoved);
    }
}

void CheckFixedResults() {
    long nMoved = 0;
    if (auto pNew = Export<entry::NewGDBFn>(entry::NewGDBExport)) {
        void* hHandle = nullptr;
        _GDB_CreateParam param{3, 100, 7};  // 12 bytes by value: the 24 argument bytes
        int nResult = CallMeasured<int>(nMoved, pNew, &hHandle, TestFile("new.rdf").c_str(), 1, param);
        Check(nResult == -1, "NewGDB gave %d, expected -1", nResult);
        Check(hHandle == nullptr, "NewGDB set the handle");
        Check(nMoved == 0, "NewGDB: the stack pointer moved by %ld bytes", nMoved);
    }
    if (auto pSave = Export<entry::SaveAsProfileFn>(entry::SaveAsProfileExport)) {
        _OutProfileForm form{};
        _FieldAttribute attr{};
        for (int i = 0; i < 2; ++i) {
            bool bSaved =
                CallMeasured<bool>(nMoved, pSave, kUnknownHandle, TestFile("out.rdf").c_str(), 0, &attr, form);
            Check(!bSaved, "SaveAsProfile call %d gave true", i + 1);
            Check(nMoved == 0, "SaveAsProfile: the stack pointer moved by %ld bytes", nMoved);
        }
    }
    if (auto pClose = Export<entry::CloseGDBFn>(entry::CloseGDBExport)) {
        void* hNone = nullptr;
        bool bClosed = CallMeasured<bool>(nMoved, pClose, &hNone);
        Check(bClosed && hNone == nullptr, "CloseGDB of a 0 handle: expected true and 0");
        Check(nMoved == 0, "CloseGDB: the stack pointer moved by %ld bytes", nMoved);
        void* hUnknown = kUnknownHandle;
        bClosed = CallMeasured<bool>(nMoved, pClose, &hUnknown);
        Check(!bClosed && hUnknown == kUnknownHandle,
              "CloseGDB of an unregistered handle: expected false and the variable unchanged");
    }
    auto pSetWin = Export<entry::SetGDBWinHandleFn>(entry::SetGDBWinHandleExport);
    auto pGetWin = Export<entry::GetGDBWinHandleFn>(entry::GetGDBWinHandleExport);
    if (pSetWin && pGetWin) {
        void* hWindow = reinterpret_cast<void*>(0x5678);
        void* hOld = CallMeasured<void*>(nMoved, pSetWin, hWindow);
        Check(nMoved == 0, "SetGDBWinHandle: the stack pointer moved by %ld bytes", nMoved);
        void* hNow = CallMeasured<void*>(nMoved, pGetWin);
        Check(hNow == hWindow, "GetGDBWinHandle gave %p after SetGDBWinHandle(%p)", hNow, hWindow);
        Check(nMoved == 0, "GetGDBWinHandle: the stack pointer moved by %ld bytes", nMoved);
        CallMeasured<void*>(nMoved, pSetWin, hOld);
    }
}

// The measure must see a callee that removes other bytes than the caller
// pushed, or every stack check here would pass for nothing. GetProfileType
// removes 4 bytes; called as if it took 8 it leaves 4 on the stack. This
// function is built with a frame pointer, which restores the stack on return.
void CheckStackMeasure() {
    using TooWide = int(__stdcall*)(const char*, int);
    auto pProbe = Export<TooWide>(entry::GetProfileTypeExport);
    if (!pProbe) return;
    long nMoved = 0;
    CallMeasured<int>(nMoved, pProbe, static_cast<const char*>(nullptr), 0);
    Check(nMoved == -4, "the stack measure gave %ld for a callee that removes 4 of 8 pushed bytes, expected -4",
          nMoved);
}

void RunCalls() {
    int nRows = 0;
#define RDF_COUNT_ENTRY(R, Name, Bytes, PARAMS) ++nRows;
#define RDF_COUNT_ROW(KIND, R, Name, Bytes, Target, PARAMS, ARGS) ++nRows;
    RDF_ENTRY_POINTS(RDF_COUNT_ENTRY)
    RDF_FORWARDERS(RDF_COUNT_ROW)
#undef RDF_COUNT_ENTRY
#undef RDF_COUNT_ROW
    int nFound = FindAllExports();
    std::printf("calls: %d of %d exports found by decorated name\n", nFound, nRows);
    Check(nFound == nRows, "%d exports missing", nRows - nFound);
    CheckStackMeasure();
    CheckForwardersRefuse(kUnknownHandle);
    CheckForwardersRefuse(nullptr);
    CheckProbe();
    CheckFixedResults();
}

// ---- open ----

// Two lines: line 7 with fiducials 100..102, line 8 with 103 and 104.
std::string SmallSurvey() {
    rdftest::RdfBuilder b;
    b.lineLength = 48;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("MAG", "FLOAT", 9, 12);
    std::string sFile = b.Header();
    const int kLines[] = {7, 7, 7, 8, 8};
    for (int i = 0; i < 5; ++i)
        sFile += rdftest::Record(12)
                     .Le<int32_t>(1, kLines[i])
                     .Le<int32_t>(5, 100 + i)
                     .Le<float>(9, 50000.5f + static_cast<float>(i))
                     .bytes;
    return sFile;
}

void CheckLineRecords(void* hHandle) {
    if constexpr (!rows::kRLineInd) {
        std::printf("open: RLineInd has no row in the forwarder table; line records not read\n");
        return;
    } else {
        auto pRead = Export<rows::RLineIndFn>(rows::RLineIndExport);
        if (!pRead) return;
        long nMoved = 0;
        _LineIndex line{};
        // The low word alone names line 7: only a line number passed whole
        // misses it.
        const long long nHigh = (1LL << 32) + 7;
        bool bFound = CallMeasured<bool>(nMoved, pRead, hHandle, nHigh, &line);
        Check(!bFound, "RLineInd(0x%llx) found a line; the high word was lost", nHigh);
        Check(nMoved == 0, "RLineInd: the stack pointer moved by %ld bytes", nMoved);
        struct Want {
            long long nLineNo;
            int nStartFid, nEndFid;
        };
        for (const Want& w : {Want{7, 100, 102}, Want{8, 103, 104}}) {
            line = _LineIndex{};
            bFound = CallMeasured<bool>(nMoved, pRead, hHandle, w.nLineNo, &line);
            if (!Check(bFound, "RLineInd(%lld) found no line", w.nLineNo)) continue;
            Check(line.nLineNo == w.nLineNo && line.nStartFid == w.nStartFid && line.nEndFid == w.nEndFid,
                  "RLineInd(%lld) gave line %lld fiducials %d..%d, expected %d..%d", w.nLineNo, line.nLineNo,
                  line.nStartFid, line.nEndFid, w.nStartFid, w.nEndFid);
        }
    }
}

void RunOpen() {
    auto pOpen = Export<entry::OpenGDBFn>(entry::OpenGDBExport);
    auto pClose = Export<entry::CloseGDBFn>(entry::CloseGDBExport);
    auto pHandleOf = Export<entry::GetGDBHandleFn>(entry::GetGDBHandleExport);
    auto pProbe = Export<entry::GetProfileTypeFn>(entry::GetProfileTypeExport);
    if (!pOpen || !pClose || !pHandleOf || !pProbe) return;
    std::string sPath = TestFile("small_survey.rdf");
    if (!Check(WriteFileBytes(sPath, SmallSurvey()), "cannot write %s", sPath.c_str())) return;

    long nMoved = 0;
    void* hHandle = nullptr;
    int nOpened = CallMeasured<int>(nMoved, pOpen, &hHandle, sPath.c_str(), 0);
    Check(nMoved == 0, "OpenGDB: the stack pointer moved by %ld bytes", nMoved);
    if (!Check(nOpened == 1 && hHandle != nullptr, "OpenGDB(%s) gave %d, handle %p; expected 1 and a handle",
               sPath.c_str(), nOpened, hHandle))
        return;
    std::printf("open: %s opened, handle %p\n", sPath.c_str(), hHandle);

    void* hFound = CallMeasured<void*>(nMoved, pHandleOf, sPath.c_str());
    Check(hFound == hHandle, "GetGDBHandle gave %p for the open file, expected %p", hFound, hHandle);
    void* hSecond = kUnknownHandle;
    Check(pOpen(&hSecond, sPath.c_str(), 0) == 0 && hSecond == kUnknownHandle,
          "a second OpenGDB of the open file was not refused, or touched the handle");
    Check(pProbe(sPath.c_str()) == 1, "GetProfileType of the open file gave no 1");

    CheckLineRecords(hHandle);

    void* hClosedValue = hHandle;
    bool bClosed = CallMeasured<bool>(nMoved, pClose, &hHandle);
    Check(bClosed && hHandle == nullptr, "CloseGDB of the open file: expected true and the handle 0");
    Check(pClose(&hHandle), "CloseGDB on the variable it set to 0 gave false");
    // Once closed the value is a handle like any other that is not registered.
    CheckForwardersRefuse(hClosedValue);

    void* hAgain = nullptr;
    Check(pOpen(&hAgain, sPath.c_str(), 0) == 1, "the closed file does not open again");
    Check(pClose(&hAgain) && hAgain == nullptr, "the file opened again does not close");
}

// ---- values ----

// Extremes of every storage type in a file, read back through RFieldEx: each
// value exactly as recorded (a 32-bit integer whole), NaN for an integer
// type's no-data value.
void RunValues() {
    auto pOpen = Export<entry::OpenGDBFn>(entry::OpenGDBExport);
    auto pClose = Export<entry::CloseGDBFn>(entry::CloseGDBExport);
    auto pAttr = Export<rows::GetFieldAttributeByNameFn>(rows::GetFieldAttributeByNameExport);
    auto pRead = Export<rows::RFieldExFn>(rows::RFieldExExport);
    if (!pOpen || !pClose || !pAttr || !pRead) return;
    const double kNaN = __builtin_nan("");
    struct Column {
        const char* pszName;
        const char* pszType;
        int nStart, nEnd;
        double dValues[5];  // as RFieldEx must give them
    };
    const Column kColumns[] = {
        {"C", "CHAR", 9, 9, {kNaN, -127, 126, 127, 0}},
        {"I", "INT", 10, 11, {kNaN, -32767, 32766, 32767, -1}},
        {"B", "BCD", 12, 13, {0, 1, 9998, 9999, 1234}},
        {"U", "LONG", 14, 17, {kNaN, 967257514.0, 16777217.0, 4294967294.0, 2147483647.0}},
        {"S", "SLONG", 18, 21, {kNaN, -2147483647.0, 16777217.0, 2147483647.0, -16777217.0}},
        {"F",
         "FLOAT",
         22,
         25,
         {-3.4028234663852886e38, 1.401298464324817e-45, 16777216.0, 3.4028234663852886e38, -0.5}},
        {"D", "DOUBLE", 26, 33, {-1.7976931348623157e308, 9007199254740991.0, 16777217.0, 1.7976931348623157e308, 0.1}},
    };
    rdftest::RdfBuilder b;
    b.recordLength = 33;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8);
    for (const Column& c : kColumns) b.Add(c.pszName, c.pszType, c.nStart, c.nEnd, "1");
    const int8_t kChar[] = {-128, -127, 126, 127, 0};
    const int16_t kInt[] = {-32768, -32767, 32766, 32767, -1};
    const unsigned kBcd[] = {0, 1, 9998, 9999, 1234};
    const uint32_t kLong[] = {4294967295u, 967257514u, 16777217u, 4294967294u, 2147483647u};
    const int32_t kSlong[] = {INT32_MIN, -2147483647, 16777217, 2147483647, -16777217};
    std::string sFile = b.Header();
    for (int i = 0; i < 5; ++i) {
        rdftest::Record r(33);
        r.Le<int32_t>(1, 1).Le<int32_t>(5, 10 + i).Le<int8_t>(9, kChar[i]).Le<int16_t>(10, kInt[i]);
        r.Bcd(12, 2, kBcd[i]).Le<uint32_t>(14, kLong[i]).Le<int32_t>(18, kSlong[i]);
        r.Le<float>(22, static_cast<float>(kColumns[5].dValues[i])).Le<double>(26, kColumns[6].dValues[i]);
        sFile += r.bytes;
    }
    std::string sPath = TestFile("extreme_values.rdf");
    if (!Check(WriteFileBytes(sPath, sFile), "cannot write %s", sPath.c_str())) return;
    void* hHandle = nullptr;
    if (!Check(pOpen(&hHandle, sPath.c_str(), 0) == 1, "OpenGDB(%s) refused the file", sPath.c_str())) return;
    for (const Column& c : kColumns) {
        _FieldAttribute a{};
        char szName[32];
        std::snprintf(szName, sizeof szName, "%s", c.pszName);
        if (!Check(pAttr(hHandle, szName, &a) == 1, "no field %s", c.pszName)) continue;
        double dValues[5] = {-1, -1, -1, -1, -1};
        long nMoved = 0;
        const bool bRead = CallMeasured<bool>(nMoved, pRead, hHandle, &a, 0, 5, 5, dValues);
        Check(nMoved == 0, "RFieldEx: the stack pointer moved by %ld bytes", nMoved);
        if (!Check(bRead, "RFieldEx(%s) failed", c.pszName)) continue;
        for (int i = 0; i < 5; ++i) {
            const double want = c.dValues[i];
            const bool bSame = want != want ? dValues[i] != dValues[i] : dValues[i] == want;
            Check(bSame, "RFieldEx(%s) scan %d gave %.17g, expected %.17g", c.pszName, i, dValues[i], want);
        }
    }
    Check(pClose(&hHandle), "CloseGDB failed");
}

// A file large enough for the open's workers, opened from two threads at
// once: every value of every scan as recorded (the workers' positional reads
// and the threads of the DLL).
void RunThreads() {
    auto pOpen = Export<entry::OpenGDBFn>(entry::OpenGDBExport);
    auto pClose = Export<entry::CloseGDBFn>(entry::CloseGDBExport);
    auto pAttr = Export<rows::GetFieldAttributeByNameFn>(rows::GetFieldAttributeByNameExport);
    auto pRead = Export<rows::RFieldExFn>(rows::RFieldExExport);
    if (!pOpen || !pClose || !pAttr || !pRead) return;
    constexpr int kRecords = 40000;
    rdftest::RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("V", "SLONG", 9, 12, "1");
    std::string paths[2];
    for (int f = 0; f < 2; ++f) {
        std::string sFile = b.Header();
        for (int i = 0; i < kRecords; ++i) {
            rdftest::Record r(12);
            r.Le<int32_t>(1, 100 + i / 3000).Le<int32_t>(5, 7 + i).Le<int32_t>(9, i * 31 + f);
            sFile += r.bytes;
        }
        paths[f] = TestFile(f == 0 ? "threads_a.rdf" : "threads_b.rdf");
        if (!Check(WriteFileBytes(paths[f], sFile), "cannot write %s", paths[f].c_str())) return;
    }
    void* handles[2] = {nullptr, nullptr};
    int opened[2] = {0, 0};
    std::thread t0([&] { opened[0] = pOpen(&handles[0], paths[0].c_str(), 0); });
    std::thread t1([&] { opened[1] = pOpen(&handles[1], paths[1].c_str(), 0); });
    t0.join();
    t1.join();
    for (int f = 0; f < 2; ++f) {
        if (!Check(opened[f] == 1, "OpenGDB(%s) from a thread refused the file", paths[f].c_str())) continue;
        _FieldAttribute a{};
        char szName[] = "V";
        if (!Check(pAttr(handles[f], szName, &a) == 1, "no field V")) continue;
        std::vector<double> values(kRecords, -1);
        if (!Check(pRead(handles[f], &a, 0, kRecords, kRecords, values.data()), "RFieldEx(V) failed")) continue;
        int nWrong = 0;
        for (int i = 0; i < kRecords; ++i) nWrong += values[static_cast<size_t>(i)] != i * 31.0 + f;
        Check(nWrong == 0, "%s: %d of %d values differ from the records", paths[f].c_str(), nWrong, kRecords);
        Check(pClose(&handles[f]), "CloseGDB failed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string sGroup = argc > 1 ? argv[1] : "";
    if (!sGroup.empty() && sGroup != "calls" && sGroup != "open" && sGroup != "values") {
        std::fprintf(stderr, "usage: %s [calls|open|values]\n", argv[0]);
        return 2;
    }
    char szSelf[MAX_PATH];
    DWORD nLength = GetModuleFileNameA(nullptr, szSelf, MAX_PATH);
    if (nLength == 0 || nLength >= MAX_PATH) {
        std::printf("FAIL: cannot learn the program's folder\n");
        return 1;
    }
    g_sFolder.assign(szSelf, nLength);
    g_sFolder.erase(g_sFolder.find_last_of("\\/") + 1);
    CreateDirectoryA((g_sFolder + "wintest_files").c_str(), nullptr);

    std::string sDll = g_sFolder + "rdfdrv.dll";
    g_hDll = LoadLibraryA(sDll.c_str());
    if (!g_hDll) {
        std::printf("FAIL: LoadLibrary(%s) failed, error %lu\n", sDll.c_str(), GetLastError());
        return 1;
    }
    if (sGroup.empty() || sGroup == "calls") RunCalls();
    if (sGroup.empty() || sGroup == "open") RunOpen();
    if (sGroup.empty() || sGroup == "values") RunValues();
    if (sGroup.empty() || sGroup == "values") RunThreads();
    FreeLibrary(g_hDll);

    std::printf("%s: %d checks, %d failed\n", sGroup.empty() ? "all" : sGroup.c_str(), g_nChecks, g_nFailures);
    return g_nFailures ? 1 : 0;
}
