// The file a fuzz target hands to the reader: one file per process, rewritten
// with every input, so that a run touches no disk and leaves nothing behind.
// On Linux it is an anonymous memory file reached by its /proc/self/fd name;
// where that is not available, a file in /dev/shm or the temp folder.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace rdffuzz {

class InputFile {
public:
    static InputFile& Get() {
        static InputFile s_File;
        return s_File;
    }

    // Replaces the file's contents by the input; the name to open it by.
    const char* Write(const uint8_t* pData, size_t nSize) {
        if (ftruncate(m_nFd, 0) != 0) Fail("ftruncate");
        size_t nDone = 0;
        while (nDone < nSize) {
            ssize_t n = pwrite(m_nFd, pData + nDone, nSize - nDone, static_cast<off_t>(nDone));
            if (n <= 0) Fail("pwrite");
            nDone += static_cast<size_t>(n);
        }
        return m_Name.c_str();
    }

    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

private:
    InputFile() {
#if defined(__linux__) && defined(MFD_CLOEXEC)
        m_nFd = memfd_create("rdf_fuzz_input", MFD_CLOEXEC);
        if (m_nFd >= 0) {
            m_Name = "/proc/self/fd/" + std::to_string(m_nFd);
            if (access(m_Name.c_str(), R_OK) == 0) return;
            close(m_nFd);
            m_nFd = -1;
        }
#endif
        const char* pszDir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        m_Name = std::string(pszDir && *pszDir ? pszDir : "/tmp") + "/rdf_fuzz_input." + std::to_string(getpid());
        m_nFd = open(m_Name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_nFd < 0) Fail("open");
        m_bUnlink = true;
    }
    ~InputFile() {
        if (m_nFd >= 0) close(m_nFd);
        if (m_bUnlink) unlink(m_Name.c_str());
    }
    [[noreturn]] static void Fail(const char* pszWhat) {
        std::perror(pszWhat);
        std::abort();
    }

    int m_nFd = -1;
    bool m_bUnlink = false;
    std::string m_Name;
};

// Ends the run with a message when an invariant of the reader does not hold.
[[noreturn]] inline void Violated(const char* pszWhat) {
    std::fprintf(stderr, "rdf fuzz: invariant violated: %s\n", pszWhat);
    std::abort();
}
#define RDF_FUZZ_CHECK(cond)                     \
    do {                                         \
        if (!(cond)) ::rdffuzz::Violated(#cond); \
    } while (0)

}  // namespace rdffuzz
