// Builds RDF files in code for tests: a header of equal-length LF lines and
// records filled field by field.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rdftest {

// One index-table row, formatted in the fixed columns the reader scans:
// name (10 chars), raw type (8), start (6), end (6), scale (8).
struct Row {
    std::string name;
    std::string type;
    int start;          // 1-based, as in the header
    int end;            // 1-based, inclusive
    std::string scale;  // empty: the row stops after its end column
};

class RdfBuilder {
public:
    // Lines are padded with blanks to lineLength - 1 characters plus LF.
    int lineLength = 80;
    std::string date = "2026-12-21";
    int recordLength = 0;
    // Replaces the generated first line when not empty (still padded).
    std::string firstLine;

    RdfBuilder& Add(const Row& r);
    RdfBuilder& Add(const std::string& name, const std::string& type, int start, int end,
                    const std::string& scale = "");
    // A line taken as it stands (marker rows, SPARE rows, odd lines).
    RdfBuilder& Raw(const std::string& text);

    std::string FirstLine() const;
    // The whole header, the INDEX END line included.
    std::string Header() const;
    // Header followed by the records, concatenated.
    std::string File(const std::vector<std::string>& records) const;

    static std::string FormatRow(const Row& r);
    std::string Pad(const std::string& text) const;

private:
    std::vector<std::string> m_lines;
};

// A record of n zero bytes with values put at 1-based start positions.
class Record {
public:
    explicit Record(int length) : bytes(static_cast<size_t>(length), '\0') {}
    template <class T>
    Record& Le(int start, T value) {  // little-endian binary value
        std::memcpy(&bytes[static_cast<size_t>(start - 1)], &value, sizeof value);
        return *this;
    }
    template <class T>
    Record& Be(int start, T value) {  // big-endian binary value
        unsigned char b[sizeof(T)];
        std::memcpy(b, &value, sizeof value);
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes[static_cast<size_t>(start - 1) + i] = static_cast<char>(b[sizeof(T) - 1 - i]);
        return *this;
    }
    // Decimal digits packed two a byte, high nibble first, over nBytes bytes.
    Record& Bcd(int start, int nBytes, unsigned long long digits);
    // Text placed as it stands (no terminator).
    Record& Text(int start, const std::string& text);
    std::string bytes;
};

// Folder for test files: one per test process, inside RDF_TEST_TMP (or
// /tmp/rdf_tests), removed when the process ends.
std::string TempDir();
// Writes bytes to a file in TempDir() and returns its path.
std::string WriteTempFile(const std::string& name, const std::string& bytes);

}  // namespace rdftest
