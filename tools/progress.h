// The driver's progress display, drawn as a bar on stderr, and the GBK texts
// the driver shows, turned into UTF-8.
#pragma once

#include <string>

namespace rdftool {

// GBK bytes as UTF-8; a byte sequence that is no GBK becomes U+FFFD.
std::string GbkToUtf8(const std::string& gbk);

// Receives the driver's progress calls while it lives. Draws only when
// `enabled` and stderr is a terminal; otherwise the calls are taken and
// nothing is shown.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    static void OnInit(void* p, void* hOwner, void* hFile, int nMin, int nMax, const char* pszText);
    static void OnSet(void* p, void* hOwner, void* hFile, int nPos, int nReserved);
    static void OnEnd(void* p, void* hOwner, void* hFile);
    void Draw(int nPos);

    bool m_bDraw;
    bool m_bOpen = false;
    int m_nMin = 0, m_nMax = 100, m_nShown = -1;
    std::string m_text;
};

}  // namespace rdftool
