// Base services (host/zqbase.cpp): header text handling, blocks for columns,
// file access and error reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/zqbase.h"
#include "support/rdf_builder.h"
#include "support/report_recorder.h"

using rdftest::ReportRecorder;

namespace {

// A text with each '|' turned into a NUL.
std::string Nul(std::string s) {
    // The text is a by-value copy, so the marks are replaced in place. Expected layouts are
    // written with '|' because a literal holding a real NUL would be cut there when it becomes a
    // std::string.
    for (char& c : s)
        if (c == '|') c = '\0';
    return s;
}

// ---- Header text ----

struct LinesCase {
    const char* label;
    std::string text;
    std::string layout;  // the text afterwards, its NULs included
};

// ReplaceCRLF works in place and returns the length of the shortened text, inner NULs included:
// "a\r\nb" has 4 characters and becomes 'a', NUL, 'b', so the result is 3.
TEST(HeaderText, ReplaceCRLFMakesOneNulPerLineBreak) {
    const LinesCase cases[] = {
        {"Lf", "a\nbb\nccc\n", Nul("a|bb|ccc|")},
        {"CrLf", "a\r\nbb\r\nccc\r\n", Nul("a|bb|ccc|")},
        {"Mixed", "KOVA 1\r\nrow\nINDEX END\r\n", Nul("KOVA 1|row|INDEX END|")},
        {"NoBreakAtEnd", "a\r\nb", Nul("a|b")},
        {"LoneCrStays", "a\rb\n", Nul("a\rb|")},
        {"EmptyLine", "a\n\r\nb", Nul("a||b")},
        {"NoBreak", "abc", "abc"},
        {"Empty", "", ""},
    };
    for (const LinesCase& c : cases) {
        // A literal cannot be modified, so each case runs on its own copy, with the terminator
        // added by hand.
        std::vector<char> buf(c.text.begin(), c.text.end());
        buf.push_back('\0');
        const int n = ReplaceCRLF(buf.data());
        // The count must be right before going on, because it is used below as a length and as an
        // index into the buffer.
        ASSERT_EQ(n, static_cast<int>(c.layout.size())) << c.label;
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), c.layout) << c.label;
        EXPECT_EQ(buf[static_cast<size_t>(n)], '\0') << c.label << ": the text stays terminated";
    }
    // A null text counts as an empty one.
    EXPECT_EQ(ReplaceCRLF(nullptr), 0);
}

TEST(HeaderText, SplitRecordPacksTokens) {
    struct {
        const char* line;
        int tokens;
        std::string layout;
    } cases[] = {
        {"TIME      BCD        10    13       1", 5, Nul("TIME|BCD|10|13|1|")},
        {"  a\tb  ", 2, Nul("a|b|")},
        {"a b\r", 2, Nul("a|b|")},
        {"single", 1, Nul("single|")},
        {"x y z", 3, Nul("x|y|z|")},
        {"", 0, ""},
        {" \t  ", 0, ""},
    };
    for (const auto& c : cases) {
        // Exactly the room the contract gives: strlen(line) + 1 bytes.
        std::vector<char> out(std::strlen(c.line) + 1, '#');
        // The count is the number of tokens, and each token is closed by its own NUL. "  a\tb  "
        // gives 2 tokens in 4 bytes.
        EXPECT_EQ(SplitRecord(c.line, out.data()), c.tokens) << c.line;
        // Only the bytes of the layout are compared. For a blank line that is none, so there the
        // token count alone decides.
        EXPECT_EQ(std::string(out.data(), c.layout.size()), c.layout) << c.line;
    }
}

TEST(HeaderText, GetFileExtNameKeepsTheDot) {
    // The size counts the terminator: with 3 bytes, ".rdf" is cut to ".r". A dot before the last
    // '/' or '\\' belongs to a folder and gives no extension.
    struct {
        const char* name;
        int size;
        const char* ext;
    } cases[] = {
        {"survey.rdf", 256, ".rdf"},
        {".rdf", 256, ".rdf"},
        {"/data/Survey.RDF", 256, ".RDF"},
        {"a.b.c", 256, ".c"},
        {"dir.x/name", 256, ""},
        {"dir.x\\name", 256, ""},
        {"dir.x/name.rdf", 256, ".rdf"},
        {"name", 256, ""},
        {"name.", 256, "."},
        {"survey.rdf", 3, ".r"},
        {"", 256, ""},
    };
    for (const auto& c : cases) {
        char ext[256];
        // Filled with a visible character, so that a missing terminator shows as a longer text.
        std::memset(ext, '#', sizeof ext);
        GetFileExtName(c.name, ext, c.size);
        EXPECT_STREQ(ext, c.ext) << c.name << " in " << c.size;
    }
    // A null name must still clear what the buffer held before.
    char ext[8] = "junk";
    GetFileExtName(nullptr, ext, sizeof ext);
    EXPECT_STREQ(ext, "");
}

// A bounded copy keeps at most nSize - 1 characters and reads no byte of its
// source beyond them: a record member without its string end, on the heap
// where the sanitizer build sees every byte past it, is read within itself.
TEST(HeaderText, CopyTextStaysWithinBothTexts) {
    struct {
        const char* src;
        std::size_t size;
        const char* copy;
    } cases[] = {{"abc", 8, "abc"}, {"abcdef", 4, "abc"}, {"abc", 1, ""}, {nullptr, 4, ""}};
    for (const auto& c : cases) {
        char dst[8];
        std::memset(dst, '#', sizeof dst);
        ZQ_CopyText(dst, c.size, c.src);
        EXPECT_STREQ(dst, c.copy) << (c.src ? c.src : "null") << " in " << c.size;
    }
    // The vector has 4 bytes and no NUL. With size 4 the copy may take 3 of them, so it has to
    // stop by count and not by looking for a terminator.
    std::vector<char> member = {'N', 'A', 'M', 'E'};  // no string end
    char dst[4];
    ZQ_CopyText(dst, member.size(), member.data());
    EXPECT_STREQ(dst, "NAM");
    // With size 0 there is no room even for the terminator, so nothing may be written.
    char untouched = '#';
    ZQ_CopyText(&untouched, 0, "abc");
    EXPECT_EQ(untouched, '#');
}

// ---- Blocks for columns ----

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RDFTEST_ASAN 1
#endif
#endif
#ifndef RDFTEST_ASAN
// Clang announces the address sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__.
// The alignment check below asks for both, so it is left out under either compiler's sanitizer.
#define RDFTEST_ASAN 0
#endif

// Small blocks come from the heap, large ones from mapped pages: both zeroed,
// writable to their last byte, freed by size, and refused by the fault switch.
TEST(Blocks, ZeroedWritableAndRefusedOnAFault) {
    // The sizes lie on both sides of 2 MiB: one byte below it, exactly on it, and 5 MiB + 3, which
    // is no multiple of a page.
    for (std::size_t n : {std::size_t{1}, std::size_t{4096}, (std::size_t{2} << 20) - 1, std::size_t{2} << 20,
                          (std::size_t{5} << 20) + 3}) {
        unsigned char* p = static_cast<unsigned char*>(ZQ_AllocBlock(n));
        ASSERT_NE(p, nullptr) << n;
        bool zero = true;
        // A step of 4093 is just under 4096, so a large block is sampled at least once in each 4
        // KiB page, at a shifting offset. The last byte is looked at separately.
        for (std::size_t i = 0; i < n; i += 4093) zero = zero && p[i] == 0;
        EXPECT_TRUE(zero && p[n - 1] == 0) << n;
        p[0] = 1;
        // Writing the last byte shows that the block really reaches its full size.
        p[n - 1] = 2;
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !RDFTEST_ASAN
        if (n >= (std::size_t{2} << 20)) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (std::size_t{2} << 20), 0u) << "starts on a huge page";
        }
#endif
        ZQ_FreeBlock(p, n);
        // The fault makes the next allocation fail, for small and large blocks alike. It is
        // cleared again so that the next size in the loop starts without it.
        ZQ_SetFault(ZQ_FAULT_ALLOC, 1);
        EXPECT_EQ(ZQ_AllocBlock(n), nullptr) << n;
        ZQ_ClearFaults();
    }
    // Freeing null must do nothing, even with a size that belongs to the mapped blocks.
    ZQ_FreeBlock(nullptr, std::size_t{8} << 20);
}

// ---- File access ----

class FileAccess : public ::testing::Test {
protected:
    // Each byte of the file is the digit of its own offset, so the text read tells where the read
    // began.
    void SetUp() override { path = rdftest::WriteTempFile("zqbase_file.bin", "0123456789"); }
    void TearDown() override {
        // A handle is closed before the file is removed. It stays null when the test never opened
        // one.
        if (h) ZQ_CloseFile(h);
        std::remove(path.c_str());
    }
    // Asks for n bytes and cuts the string to the count ZQ_Read returned, so a short read shows as
    // a shorter text.
    std::string ReadAll(int n) {
        std::string s(static_cast<size_t>(n), '\0');
        s.resize(static_cast<size_t>(ZQ_Read(h, &s[0], n)));
        return s;
    }
    std::string path;
    void* h = nullptr;
};

TEST_F(FileAccess, ReadsSeeksAndMeasures) {
    ASSERT_TRUE(ZQ_OpenFile(&h, path.c_str(), ZQ_MODE_READ));
    long long n = 0;
    EXPECT_TRUE(ZQ_GetFileLength(h, &n));
    EXPECT_EQ(n, 10);
    EXPECT_EQ(ReadAll(4), "0123");
    EXPECT_EQ(ReadAll(100), "456789") << "reads continue the file";
    EXPECT_EQ(ReadAll(100), "") << "0 at the end";
    EXPECT_TRUE(ZQ_Seek(h, 5, 0));
    EXPECT_EQ(ReadAll(2), "56");
    // The position is 7 after the read of "56", and 4 back from there is 3.
    EXPECT_TRUE(ZQ_Seek(h, -4, 1));
    EXPECT_EQ(ReadAll(2), "34");
    // Origin 2 counts from the end: 10 - 3 = 7, so three bytes remain.
    EXPECT_TRUE(ZQ_Seek(h, -3, 2));
    EXPECT_EQ(ReadAll(10), "789");
    EXPECT_TRUE(ZQ_SeekToBegin(h));
    EXPECT_EQ(ReadAll(1), "0");
    EXPECT_FALSE(ZQ_Seek(h, 0, 3)) << "unknown origin";
    char c;
    EXPECT_EQ(ZQ_Read(h, &c, 0), 0);
    EXPECT_EQ(ZQ_Read(h, nullptr, 1), 0);
}

TEST_F(FileAccess, SeekTakesSixtyFourBitOffsets) {
    ASSERT_TRUE(ZQ_OpenFile(&h, path.c_str(), ZQ_MODE_READ));
    // 2^32 + 2 cut to 32 bits would land on byte 2 of the file.
    ZQ_Seek(h, (1LL << 32) + 2, 0);
    // The file has 10 bytes, so nothing can be read at that offset, whatever the seek returned. A
    // cut offset would give "2345".
    EXPECT_EQ(ReadAll(4), "");
}

TEST_F(FileAccess, RefusesOtherModesFoldersAndMissingFiles) {
    // A marker that is never followed as a pointer. It shows that a refused open leaves the
    // caller's handle as it was.
    void* const kUntouched = reinterpret_cast<void*>(0x1);
    for (int mode : {0, 2, 3, -1}) {
        void* hFile = kUntouched;
        EXPECT_FALSE(ZQ_OpenFile(&hFile, path.c_str(), mode)) << mode;
        EXPECT_EQ(hFile, kUntouched);
    }
    void* hFile = kUntouched;
    EXPECT_FALSE(ZQ_OpenFile(&hFile, rdftest::TempDir().c_str(), ZQ_MODE_READ)) << "a folder";
    EXPECT_FALSE(ZQ_OpenFile(&hFile, (rdftest::TempDir() + "/zqbase_missing.bin").c_str(), ZQ_MODE_READ));
    EXPECT_FALSE(ZQ_OpenFile(&hFile, nullptr, ZQ_MODE_READ));
    EXPECT_EQ(hFile, kUntouched);
    // A folder exists for IsExistFile although ZQ_OpenFile refuses it.
    EXPECT_TRUE(IsExistFile(rdftest::TempDir().c_str()));
    EXPECT_FALSE(IsExistFile((rdftest::TempDir() + "/zqbase_missing.bin").c_str()));
    EXPECT_EQ(ZQ_Read(nullptr, &hFile, 1), 0);
    EXPECT_FALSE(ZQ_Seek(nullptr, 0, 0));
}

// ---- Error reports ----

TEST(ErrorReport, CodesAndTextsReachTheSink) {
    // The counter may already hold reports of earlier tests, so only the increase is compared.
    const unsigned before = ZQ_GetReportCount();
    {
        // The recorder lives only in this inner block. The report after the block then goes to the
        // default sink.
        ReportRecorder reports;
        ReportError(ZQERR_BAD_INDEX_ROW);
        EXPECT_EQ(ZQ_GetLastError(), ZQERR_BAD_INDEX_ROW);
        // Bytes outside ASCII must arrive unchanged.
        ReportErrorString("\xD0\xB4");
        EXPECT_EQ(ZQ_GetLastError(), 0) << "a text report has no code";
        EXPECT_EQ(reports.codes, std::vector<int>{ZQERR_BAD_INDEX_ROW});
        EXPECT_EQ(reports.texts, std::vector<std::string>{"\xD0\xB4"});
    }
    EXPECT_EQ(ZQ_GetReportCount(), before + 2);
    ReportError(ZQERR_NOT_RDF);  // default sink: kept as the last report only
    EXPECT_EQ(ZQ_GetLastError(), ZQERR_NOT_RDF);
    EXPECT_EQ(ZQ_GetReportCount(), before + 3);
}

TEST(ErrorReport, EveryCodeHasItsOwnMessage) {
    // The macro keeps the Name column of the list, so a code added there is tested without a
    // change here.
    const int codes[] = {
#define ZQ_ERROR_CODE(Code, Name, Text) Name,
#include "host/error_codes.def"
    };
    // 42 and -1 stand for codes without an entry, and both must give the same fallback text.
    const std::string unknown = ZQ_ErrorMessage(42);
    EXPECT_EQ(unknown, ZQ_ErrorMessage(-1));
    std::vector<std::string> seen;
    for (int code : codes) {
        const std::string text = ZQ_ErrorMessage(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_NE(text, unknown) << code;
        // Comparing with the texts seen so far covers each pair of codes once.
        for (const std::string& s : seen) EXPECT_NE(text, s) << code;
        seen.push_back(text);
        // Without the cast, a byte from 0x80 up would be negative where char is signed and would
        // pass the check.
        for (char ch : text) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << code << ": English, ASCII";
    }
}

}  // namespace
