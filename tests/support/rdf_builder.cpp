/*
 * Turns rows and field values into the bytes of an RDF file and stores them for a test. Add and
 * Raw queue header lines, Header pads them between the first line and INDEX END, and File appends
 * the records unchanged. Record sizes are not compared with recordLength, so the caller keeps the
 * two equal.
 */
#include "support/rdf_builder.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#define RDFTEST_GETPID _getpid
#else
#include <unistd.h>
#define RDFTEST_GETPID getpid
#endif

namespace rdftest {

RdfBuilder& RdfBuilder::Add(const Row& r) {
    m_lines.push_back(FormatRow(r));
    return *this;
}

RdfBuilder& RdfBuilder::Add(const std::string& name, const std::string& type, int start, int end,
                            const std::string& scale) {
    return Add(Row{name, type, start, end, scale});
}

RdfBuilder& RdfBuilder::Raw(const std::string& text) {
    m_lines.push_back(text);
    return *this;
}

std::string RdfBuilder::FormatRow(const Row& r) {
    // Cutting or padding to 10 characters keeps the type column in place: "LINE" gets six blanks.
    std::string name = r.name.substr(0, 10);
    name.resize(10, ' ');
    char buf[64];
    // The widths are minimums: a type over 8 characters or a number over 6 digits shifts the
    // columns after it.
    std::snprintf(buf, sizeof buf, "%8s%6d%6d", r.type.c_str(), r.start, r.end);
    std::string line = name + buf;
    if (!r.scale.empty()) {
        std::snprintf(buf, sizeof buf, "%8s", r.scale.c_str());
        line += buf;
    }
    return line;
}

std::string RdfBuilder::Pad(const std::string& text) const {
    std::string line = text;
    // Longer text is not cut, so a line of lineLength characters or more breaks the equal line
    // length.
    if (static_cast<int>(line.size()) < lineLength - 1) line.resize(static_cast<size_t>(lineLength - 1), ' ');
    return line + "\n";
}

std::string RdfBuilder::FirstLine() const {
    if (!firstLine.empty()) return firstLine;
    return "KOVA V1.0 " + date + " 12:00:00 LEN" + std::to_string(recordLength);
}

std::string RdfBuilder::Header() const {
    std::string text = Pad(FirstLine());
    for (const std::string& l : m_lines) text += Pad(l);
    text += Pad("INDEX END");
    return text;
}

std::string RdfBuilder::File(const std::vector<std::string>& records) const {
    std::string text = Header();
    for (const std::string& r : records) text += r;
    return text;
}

Record& Record::Bcd(int start, int nBytes, unsigned long long digits) {
    // Fills from the last byte backwards, two digits a step: 103000 over 4 bytes gives 00 10 30
    // 00. Digits beyond 2 * nBytes are dropped.
    for (int i = nBytes - 1; i >= 0; --i) {
        unsigned lo = static_cast<unsigned>(digits % 10);
        digits /= 10;
        unsigned hi = static_cast<unsigned>(digits % 10);
        digits /= 10;
        bytes[static_cast<size_t>(start - 1 + i)] = static_cast<char>((hi << 4) | lo);
    }
    return *this;
}

Record& Record::Text(int start, const std::string& text) {
    // Overwrites in place while the text fits; text running past the end makes the record longer.
    bytes.replace(static_cast<size_t>(start - 1), text.size(), text);
    return *this;
}

namespace {

void MakeDir(const std::string& dir) {
#ifdef _WIN32
    _mkdir(dir.c_str());
#else
    mkdir(dir.c_str(), 0755);
#endif
}

// Each test process works in its own folder, so tests that run side by side
// never write, open or remove one another's files. The folder goes at exit.
struct ProcessDir {
    std::string path;
    ProcessDir() {
        const char* env = std::getenv("RDF_TEST_TMP");
        const std::string base = env && *env ? env : "/tmp/rdf_tests";
        // MakeDir creates one level only, so the base must come before the process folder.
        MakeDir(base);
        path = base + "/p" + std::to_string(RDFTEST_GETPID());
        std::error_code ec;
        std::filesystem::remove_all(path, ec);  // left by an earlier process of that id
        MakeDir(path);
    }
    ~ProcessDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

std::string TempDir() {
    // Built on the first call and destroyed at normal exit, which removes the folder.
    static ProcessDir dir;
    MakeDir(dir.path);  // a test may have removed it
    return dir.path;
}

std::string WriteTempFile(const std::string& name, const std::string& bytes) {
    std::string path = TempDir() + "/" + name;
    // Binary mode keeps each LF a single byte on Windows, and an existing file of that name is
    // replaced.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace rdftest
