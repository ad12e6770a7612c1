// The driver's progress display, drawn as a bar on stderr, and the GBK texts
// the driver shows, turned into UTF-8.
#pragma once

#include <string>

namespace rdftool {

// GBK bytes as UTF-8; a byte sequence that is no GBK becomes U+FFFD.
std::string GbkToUtf8(const std::string& gbk);

// Receives the driver's progress calls while it lives, and the tool's own
// steps (Start, Step, Finish). Draws only when `enabled` and stderr is a
// terminal; otherwise the calls are taken and nothing is shown. The driver's
// phase is labelled in English ("Opening: reading the records"). A phase
// that ends clears the bar's line, so nothing of it stays before data that
// reach the same terminal.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // A phase of the tool of `total` steps, labelled `label`.
    void Start(const std::string& label, long long total);
    void Step(long long done);
    // Shows 100 %, then clears the bar's line.
    void Finish();

private:
    static void OnInit(void* p, void* hOwner, void* hFile, int nMin, int nMax, const char* pszText);
    static void OnSet(void* p, void* hOwner, void* hFile, int nPos, int nReserved);
    static void OnEnd(void* p, void* hOwner, void* hFile);
    void Draw(long long nPos);
    void Clear();

    bool m_bDraw;
    bool m_bOpen = false;
    long long m_nMin = 0, m_nMax = 100;
    int m_nShown = -1;
    std::string m_text;
};

}  // namespace rdftool
