// Holds api/rdfdrv.def, the export table of the Windows library, against the
// tables the exports are generated from (api/entries.def, api/forwarders.def):
// every row has its line, every line its row, and each row's argument bytes
// are what its parameters take on the 32-bit stdcall stack.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "api/forwarders.h"
#include "api/rdfdrv.h"
#include "host/merovan.h"

namespace {

// Bytes one parameter takes on the i686 stack: pointers and references one
// word, everything else its size rounded up to whole words. Records passed
// by value hold no pointers, so their size is the same on this host.
template <class T>
constexpr int StackBytes() {
    if constexpr (std::is_pointer_v<T> || std::is_reference_v<T>)
        return 4;
    else
        return static_cast<int>((sizeof(T) + 3) / 4 * 4);
}

template <class F>
struct Params;
template <class R, class... A>
struct Params<R(A...)> {
    static constexpr int kBytes = (0 + ... + StackBytes<A>());
    static constexpr bool kHandleFirst = false;
};
template <class R, class... A>
struct Params<R(void*, A...)> {
    static constexpr int kBytes = 4 + (0 + ... + StackBytes<A>());
    static constexpr bool kHandleFirst = true;
};

struct Row {
    std::string table;
    std::string name;
    int bytes;       // the row's Bytes column
    int paramBytes;  // what its parameter list takes
    bool handleFirst;
};

std::vector<Row> TableRows() {
    std::vector<Row> rows;
#define RDF_ENTRY_POINT(R, Name, Bytes, PARAMS, ARGS) \
    rows.push_back({"entries.def", #Name, Bytes, Params<R PARAMS>::kBytes, Params<R PARAMS>::kHandleFirst});
#include "api/entries.def"
#define RDF_FORWARDER(KIND, R, Name, Bytes, Target, PARAMS, ARGS) \
    rows.push_back({"forwarders.def", #Name, Bytes, Params<R PARAMS>::kBytes, Params<R PARAMS>::kHandleFirst});
#include "api/forwarders.def"
    return rows;
}

std::string DecoratedLine(const std::string& name, int bytes) {
    std::string symbol = name + "@" + std::to_string(bytes);
    return "_" + symbol + " = " + symbol;
}

std::string DefPath() {
    std::string self = __FILE__;
    std::string::size_type at = self.rfind("tests/exports_test.cpp");
    if (at == std::string::npos) return "api/rdfdrv.def";
    return self.substr(0, at) + "api/rdfdrv.def";
}

struct DefFile {
    bool read = false;
    bool sawExports = false;
    std::string library;
    // Export lines after EXPORTS, comments and outer blanks removed, with
    // their line numbers.
    std::vector<std::pair<int, std::string>> exports;
};

DefFile ReadDef() {
    DefFile def;
    std::ifstream in(DefPath());
    if (!in) return def;
    def.read = true;
    std::string line;
    for (int nLine = 1; std::getline(in, line); ++nLine) {
        std::string::size_type semi = line.find(';');
        if (semi != std::string::npos) line.erase(semi);
        std::string::size_type first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (!def.sawExports && line.rfind("LIBRARY", 0) == 0)
            def.library = line;
        else if (line == "EXPORTS")
            def.sawExports = true;
        else if (def.sawExports)
            def.exports.emplace_back(nLine, line);
    }
    return def;
}

TEST(ExportDefinition, NamesTheLibraryAndListsExports) {
    DefFile def = ReadDef();
    ASSERT_TRUE(def.read) << "cannot read " << DefPath();
    EXPECT_EQ(def.library, "LIBRARY rdfdrv.dll");
    EXPECT_TRUE(def.sawExports) << DefPath() << " has no EXPORTS section";
}

// The one form known to give exactly the decorated name and no twin:
// _Name@Bytes = Name@Bytes, the same name and bytes on both sides.
TEST(ExportDefinition, EveryLineBindsADecoratedNameToItsOwnFunction) {
    DefFile def = ReadDef();
    ASSERT_TRUE(def.read) << "cannot read " << DefPath();
    const std::regex form(R"(_([A-Za-z_][A-Za-z0-9_]*)@([0-9]+) = ([A-Za-z_][A-Za-z0-9_]*)@([0-9]+))");
    for (const auto& [nLine, text] : def.exports) {
        std::smatch m;
        if (!std::regex_match(text, m, form)) {
            ADD_FAILURE() << DefPath() << ":" << nLine << ": `" << text
                          << "` is not of the form `_Name@Bytes = Name@Bytes`";
            continue;
        }
        EXPECT_TRUE(m[1] == m[3] && m[2] == m[4])
            << DefPath() << ":" << nLine << ": `" << text << "` binds an export to another function";
    }
}

TEST(ExportDefinition, EveryRowHasItsLineAndNoLineIsExtra) {
    DefFile def = ReadDef();
    ASSERT_TRUE(def.read) << "cannot read " << DefPath();
    std::map<std::string, int> lines;  // line text to line number
    for (const auto& [nLine, text] : def.exports) {
        auto [it, fresh] = lines.emplace(text, nLine);
        EXPECT_TRUE(fresh) << DefPath() << ":" << nLine << ": `" << text << "` repeats line " << it->second;
    }
    std::map<std::string, std::string> rowLines;  // expected line to the row's table
    for (const Row& r : TableRows()) {
        std::string want = DecoratedLine(r.name, r.bytes);
        auto [it, fresh] = rowLines.emplace(want, r.table);
        EXPECT_TRUE(fresh) << r.name << " has a row in both " << it->second << " and " << r.table;
        EXPECT_TRUE(lines.count(want)) << DefPath() << " lacks the line `" << want << "` for the row " << r.name
                                       << " of " << r.table;
    }
    for (const auto& [text, nLine] : lines)
        EXPECT_TRUE(rowLines.count(text))
            << DefPath() << ":" << nLine << ": `" << text
            << "` has no row in api/entries.def or api/forwarders.def; remove the line or add the row";
}

TEST(ExportTables, BytesAreWhatTheParametersTakeOnThe32BitStack) {
    for (const Row& r : TableRows())
        EXPECT_EQ(r.bytes, r.paramBytes) << r.table << " row " << r.name << " says " << r.bytes
                                         << " argument bytes, its parameters take " << r.paramBytes;
}

TEST(ExportTables, EveryForwarderTakesTheHandleFirst) {
    for (const Row& r : TableRows()) {
        if (r.table != "forwarders.def") continue;
        EXPECT_TRUE(r.handleFirst) << r.name << ": the first parameter is not the void* handle";
    }
}

}  // namespace
