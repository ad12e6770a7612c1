// Output of rdftool: number texts that read back to the same double, and
// files that appear under their name only once they are complete.
#pragma once

#include <cstdio>
#include <string>

namespace rdftool {

// Shortest decimal text that reads back as exactly this double ("1010",
// "0.1", "5.5e-07"); "nan", "inf" and "-inf" for the values without digits.
std::string FormatNumber(double value);
// The same as a JSON value: null for NaN and the infinities.
std::string JsonNumber(double value);
// FormatNumber's text appended to `out`, without a string of its own.
void AppendNumber(std::string& out, double value);
void AppendInteger(std::string& out, long long value);
// A JSON string literal, quotes included.
std::string JsonString(const std::string& text);

// A file written under a temporary name in the folder of its final name and
// renamed to it by Commit. Until then the final name is not touched; on
// failure, destruction or an interrupting signal the temporary file is
// removed. A process may write a few such files at once (an output and the
// file beside it).
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False and `error` set when the temporary file cannot be created.
    bool Open(const std::string& path, std::string& error);
    std::FILE* stream() const { return m_pFile; }
    // Flushes, closes and renames. False and `error` set on a failure; the
    // temporary file is gone either way.
    bool Commit(std::string& error);
    // Closes and removes the temporary file.
    void Discard();
    // Hands what was written so far to the disk without waiting for it, so
    // that Commit's wait for the disk is short. Call it now and then while
    // writing a large file.
    void StartWriteback();
    // Closes the stream and keeps the temporary file, for a writer that
    // writes it by its name (`temp()`) itself; Commit then renames it.
    void ReleaseStream();
    const std::string& temp() const { return m_temp; }

private:
    std::FILE* m_pFile = nullptr;
    std::string m_path, m_temp;
    int m_nSlot = -1;              // signal guard slot of the temporary file
    long long m_nWrittenBack = 0;  // bytes already handed to the disk
};

// Whether the last failed write on a stream failed because its reader went
// away (a closed pipe). Such an end is not an error for a command-line tool.
bool IsBrokenPipe(int err);

}  // namespace rdftool
