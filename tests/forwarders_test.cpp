// The forwarded exports against an object that records every operation call:
// each export reaches its operation with its arguments unchanged and in
// order, passes the result back, and does nothing for a handle that is not
// registered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/forwarders.h"
#include "host/datafile_state.h"
#include "host/merovan.h"
#include "host/zqbase.h"
#include "support/report_recorder.h"

using rdftest::ReportRecorder;

namespace {

// ---- What the recording object saw ----

struct Call {
    std::string name;
    std::vector<long long> args;  // value of a number, address of a pointer or reference
};

struct CallLog {
    std::vector<Call> calls;
    bool nextBool = true;
    int nextInt = 0;
};
CallLog g_Log;

// An argument as one comparable word: a referenced object by its address.
template <class T, class A>
long long Word(A& a) {
    if constexpr (std::is_reference_v<T>)
        return static_cast<long long>(reinterpret_cast<std::uintptr_t>(&a));
    else if constexpr (std::is_pointer_v<T>)
        return static_cast<long long>(reinterpret_cast<std::uintptr_t>(a));
    else if constexpr (std::is_integral_v<T>)
        return static_cast<long long>(a);
    else
        return 0;  // a record by value (NewGDB's parameters): never forwarded
}

template <class R>
R Chosen() {
    if constexpr (std::is_same_v<R, bool>)
        return g_Log.nextBool;
    else if constexpr (std::is_same_v<R, int>)
        return g_Log.nextInt;
    else
        return R();
}

template <class R, class... T>
struct Note {
    const char* pszName;
    R operator()(T... a) const {
        g_Log.calls.push_back(Call{pszName, {Word<T>(a)...}});
        return Chosen<R>();
    }
};
template <class R, class... T>
Note<R, T...> Noting(R (CMerovan::*)(T...), const char* pszName) {
    return Note<R, T...>{pszName};
}

// Every operation of the table records its call and returns the chosen result.
class RecordingFile final : public CDataFile {
public:
#define MEROVAN_OPERATION(R, N, P, A) \
    R N P override { return Noting(&CMerovan::N, #N) A; }
#include "host/merovan_ops.def"
    bool GetFileFormat() override { return false; }
    bool SaveAsProfile(void*, const char*, int, _FieldAttribute*, _OutProfileForm&) override { return false; }

    // Lines for the filter family, which runs the framework's own filter.
    void AddLine(long long nLineNo, const char* pszType) {
        if (m_nLines == m_nLineCapacity) {
            m_nLineCapacity += 8;
            m_ppLineIndex = static_cast<_LineIndex**>(
                std::realloc(m_ppLineIndex, sizeof(_LineIndex*) * static_cast<std::size_t>(m_nLineCapacity)));
        }
        _LineIndex* p = new _LineIndex();
        p->nLineNo = nLineNo;
        std::strncpy(p->szLineType, pszType, sizeof p->szLineType - 1);
        m_ppLineIndex[m_nLines++] = p;
    }

protected:
    bool GetLineInfo() override { return false; }
};

// ---- Arguments the exports are called with ----

// Texts at the start of 512-byte slots; every pointer argument points at one.
alignas(16) char g_Pool[8 * 512];

char* Slot(std::size_t i) { return g_Pool + 512 * (i + 1); }

void FillPool() {
    for (std::size_t i = 0; i < 6; ++i) std::snprintf(Slot(i), 16, "%zu", 70 + i);
}

// Argument i of a given type: distinct in every position, numbers with their
// high bits and signs in use.
template <class E>
E Sample(std::size_t i) {
    if constexpr (std::is_pointer_v<E>)
        return static_cast<E>(static_cast<void*>(Slot(i)));
    else if constexpr (std::is_same_v<E, long long>)
        return 0x100000000LL * static_cast<long long>(i + 3) + 7;
    else if constexpr (std::is_same_v<E, short>)
        return static_cast<short>(-300 - static_cast<int>(i));
    else if constexpr (std::is_same_v<E, int>)
        return (i % 2 ? -1 : 1) * (40000 + static_cast<int>(i));
    else
        static_assert(std::is_pointer_v<E>, "no sample for this parameter type");
}

struct Outcome {
    long long result;
    std::vector<long long> args;  // as the operation should see them
};

template <class R, class... E, std::size_t... I>
Outcome InvokeWith(R (*pfn)(void*, E...), void* hHandle, std::index_sequence<I...>) {
    std::tuple<E...> args{Sample<E>(I)...};
    R r = pfn(hHandle, std::get<I>(args)...);
    return Outcome{static_cast<long long>(r), {Word<E>(std::get<I>(args))...}};
}

template <class R, class... E>
Outcome Invoke(R (*pfn)(void*, E...), void* hHandle) {
    return InvokeWith(pfn, hHandle, std::index_sequence_for<E...>{});
}

struct Row {
    std::string kind;
    std::string name;
    bool bBoolResult;
    std::function<Outcome(void*)> call;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const std::vector<Row>& Rows() {
#define RDF_FORWARDER(KIND, R, Name, Bytes, Target, PARAMS, ARGS) \
    Row{#KIND, #Name, std::is_same_v<R, bool>, [](void* h) { return Invoke(&::Name, h); }},
    static const std::vector<Row> rows = {
#include "api/forwarders.def"
    };
    return rows;
}

// The operation each export must reach: its own name but for three.
std::string ExpectedTarget(const std::string& name) {
    static const std::map<std::string, std::string> renamed = {
        {"GetGDBFileName", "GetFileName"},
        {"GetGDBMaxHit", "GetFieldMaxHit"},
        {"GetGDBMaxChannel", "GetFieldMaxChannel"},
    };
    auto it = renamed.find(name);
    return it == renamed.end() ? name : it->second;
}

// Export parameter i of a filter export lands in SetLineFilter2 position
// kFilterPositions[name][i].
const std::map<std::string, std::vector<int>> kFilterPositions = {
    {"SetLineFilter", {0}}, {"SetGroupFilter", {1}},          {"SetLineTypeFilter", {2}},
    {"SetAreaFilter", {3}}, {"SetLineFilter2", {0, 1, 2, 3}},
};

int g_nHandleTag = 0;

class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillPool();
        g_Log = CallLog();
        file = new RecordingFile();
        file->AddLine(1, "SURVEY");
        file->AddLine(2, "TIE");
        file->AddLine(3, "SURVEY");
        handle = &g_nHandleTag;
        InitZQFMS(handle, file);
    }
    void TearDown() override {
        if (file) DeleteZQF(file);
    }
    void Close() {
        ASSERT_TRUE(DeleteZQF(file));
        file = nullptr;
    }

    RecordingFile* file = nullptr;
    void* handle = nullptr;
};

class ForwarderRowTest : public ForwarderTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ForwarderRowTest, ReachesItsOperationWithArgumentsAndResultUnchanged) {
    const Row& row = GetParam();
    struct Chosen {
        bool b;
        int n;
    };
    for (Chosen chosen : {Chosen{true, 0x5A5A1234}, Chosen{false, -7}}) {
        SCOPED_TRACE(chosen.b ? "operation returns true / 0x5A5A1234" : "operation returns false / -7");
        g_Log.calls.clear();
        g_Log.nextBool = chosen.b;
        g_Log.nextInt = chosen.n;
        ReportRecorder reports;
        const Outcome out = row.call(handle);
        EXPECT_EQ(reports.Count(), 0u) << "forwarders report nothing";

        if (row.kind == "FILTER") {
            // SetLineFilter2 is not virtual: the framework's filter runs on the
            // object and keeps the texts where they arrived.
            EXPECT_TRUE(g_Log.calls.empty());
            const std::vector<int>& positions = kFilterPositions.at(row.name);
            ASSERT_EQ(positions.size(), out.args.size());
            const char* expected[4] = {nullptr, nullptr, nullptr, nullptr};
            for (std::size_t i = 0; i < positions.size(); ++i) expected[positions[i]] = Slot(i);
            for (int k = 0; k < 4; ++k) {
                const char* got = GetLineFilterText(*file, k);
                if (!expected[k])
                    EXPECT_EQ(got, nullptr) << "filter " << k;
                else
                    EXPECT_STREQ(got, expected[k]) << "filter " << k;
            }
            EXPECT_EQ(out.result, 0) << "no line passes a filter of the sample texts";
            continue;
        }

        ASSERT_EQ(g_Log.calls.size(), 1u);
        EXPECT_EQ(g_Log.calls[0].name, ExpectedTarget(row.name));
        EXPECT_EQ(g_Log.calls[0].args, out.args) << "arguments unchanged and in order";
        if (row.kind == "MSG")
            EXPECT_EQ(out.result, 1) << "the message pair returns true";
        else if (row.bBoolResult)
            EXPECT_EQ(out.result, chosen.b ? 1 : 0);
        else
            EXPECT_EQ(out.result, chosen.n);
    }
}

TEST_P(ForwarderRowTest, UnregisteredOrClosedHandleGivesZeroWithoutCall) {
    const Row& row = GetParam();
    g_Log.nextBool = true;
    g_Log.nextInt = 99;
    ReportRecorder reports;
    int nNeverRegistered = 0;
    EXPECT_EQ(row.call(&nNeverRegistered).result, 0);
    EXPECT_EQ(row.call(nullptr).result, 0);
    Close();
    EXPECT_EQ(row.call(handle).result, 0) << "after the close";
    EXPECT_TRUE(g_Log.calls.empty());
    EXPECT_EQ(reports.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(AllExports, ForwarderRowTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& r) { return r.param.name; });

TEST_F(ForwarderTest, EveryForwardedOperationIsReachedByExactlyOneExport) {
    for (const Row& row : Rows()) row.call(handle);
    std::multiset<std::string> reached;
    for (const Call& c : g_Log.calls) reached.insert(c.name);
    std::multiset<std::string> expected;
#define MEROVAN_OPERATION(R, N, P, A) expected.insert(#N);
#include "host/merovan_ops.def"
    for (const char* pszNotExported : {"NewGDB", "OpenGDB", "CloseGDB", "GetHandle", "RenameFlightType2", "RenameArea2",
                                       "UseLineFilter", "RenameLineType2"})
        expected.erase(pszNotExported);
    EXPECT_EQ(reached, expected);
    EXPECT_EQ(reached.size(), 90u);
}

TEST_F(ForwarderTest, MessagePairReturnsTrueEvenWhenTheOperationFails) {
    g_Log.nextBool = false;
    EXPECT_TRUE(SendGDBMessageOff(handle));
    EXPECT_TRUE(SendGDBMessageOn(handle));
    ASSERT_EQ(g_Log.calls.size(), 2u);
    EXPECT_EQ(g_Log.calls[0].name, "SendGDBMessageOff");
    Close();
    EXPECT_FALSE(SendGDBMessageOff(handle));
    EXPECT_EQ(g_Log.calls.size(), 2u);
}

TEST_F(ForwarderTest, SetLineTypeFilterFillsTheThirdPositionOnly) {
    char szType[] = "survey";
    // Lines 1 and 3 are of type SURVEY: the count of active lines comes back.
    EXPECT_EQ(SetLineTypeFilter(handle, szType), 2);
    EXPECT_EQ(GetLineFilterText(*file, 0), nullptr);
    EXPECT_EQ(GetLineFilterText(*file, 1), nullptr);
    EXPECT_STREQ(GetLineFilterText(*file, 2), "survey");
    EXPECT_EQ(GetLineFilterText(*file, 3), nullptr);
    // The next single filter replaces all four: the type filter is off again.
    char szLine[] = "2-3";
    EXPECT_EQ(SetLineFilter(handle, szLine), 2);
    EXPECT_STREQ(GetLineFilterText(*file, 0), "2-3");
    EXPECT_EQ(GetLineFilterText(*file, 2), nullptr);
}

TEST_F(ForwarderTest, LineNumbersPassWholeAndInOrder) {
    _LineIndex line;
    const long long nHigh = 0x123456789ALL;
    const long long nNegative = -5;  // high word all ones
    RLineInd(handle, nHigh, &line);
    HaltLine(handle, nNegative);
    RenameLine(handle, 0x200000001LL, 7);
    ASSERT_EQ(g_Log.calls.size(), 3u);
    EXPECT_EQ(g_Log.calls[0].args[0], nHigh);
    EXPECT_EQ(g_Log.calls[0].args[1], static_cast<long long>(reinterpret_cast<std::uintptr_t>(&line)));
    EXPECT_EQ(g_Log.calls[1].args, std::vector<long long>{nNegative});
    EXPECT_EQ(g_Log.calls[2].name, "RenameLine");
    EXPECT_EQ(g_Log.calls[2].args, (std::vector<long long>{0x200000001LL, 7}));
}

TEST_F(ForwarderTest, RenamedExportsReachTheirOperations) {
    char szName[40];
    g_Log.nextBool = true;
    g_Log.nextInt = 12;
    EXPECT_TRUE(GetGDBFileName(handle, szName, 40));
    EXPECT_EQ(GetGDBMaxHit(handle), 12);
    g_Log.nextInt = 3;
    EXPECT_EQ(GetGDBMaxChannel(handle), 3);
    ASSERT_EQ(g_Log.calls.size(), 3u);
    EXPECT_EQ(g_Log.calls[0].name, "GetFileName");
    EXPECT_EQ(g_Log.calls[0].args,
              (std::vector<long long>{static_cast<long long>(reinterpret_cast<std::uintptr_t>(szName)), 40}));
    EXPECT_EQ(g_Log.calls[1].name, "GetFieldMaxHit");
    EXPECT_EQ(g_Log.calls[2].name, "GetFieldMaxChannel");
}

// A null pointer in the place of a reference would make the operation bind a
// reference to nothing: the export refuses it with its zero result.
TEST_F(ForwarderTest, NullPointerForAReferenceGivesZeroWithoutCall) {
    g_Log.nextBool = true;
    g_Log.nextInt = 5;
    char szName[] = "MAG";
    short nWidth = 0;
    char buffer[16];
    EXPECT_FALSE(RField(handle, nullptr, 0, 1, 16, buffer));
    EXPECT_EQ(GetNumberOfFields(handle, nullptr), 0);
    EXPECT_FALSE(GetFieldShowFormat(handle, szName, &nWidth, nullptr));
    EXPECT_FALSE(RLineInd(handle, 1, nullptr));
    EXPECT_TRUE(g_Log.calls.empty());
    // Plain pointers (not references) pass even when null.
    EXPECT_EQ(GetFieldAttributeList(handle, nullptr, 0), 5);
    EXPECT_EQ(g_Log.calls.size(), 1u);
}

static_assert(std::is_same_v<decltype(RField(nullptr, nullptr, 0, 0, 0, nullptr)), bool> &&
                  std::is_same_v<decltype(GetNumberOfFlights(nullptr)), int>,
              "bool results stay bool, int results int");

}  // namespace
