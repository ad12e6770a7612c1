#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

#include "client/client.h"
#include "host/zqbase.h"

namespace rdftool {

std::string GbkToUtf8(const std::string& gbk) { return rdfclient::GbkToUtf8(gbk); }

ProgressBar::ProgressBar(bool enabled) : m_bDraw(enabled && isatty(STDERR_FILENO)) {
    ZQProgressSink sink{&OnInit, &OnSet, &OnEnd, this};
    ZQ_SetProgressSink(&sink);
}

ProgressBar::~ProgressBar() {
    ZQ_SetProgressSink(nullptr);
    if (m_bOpen) Clear();
}

// Blanks the bar's line and returns to its start, so that what is written
// next to the terminal starts on a clean line.
void ProgressBar::Clear() {
    if (!m_bDraw || m_nShown < 0) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_nShown = -1;
}

void ProgressBar::OnInit(void* p, void*, void*, int nMin, int nMax, const char* pszText) {
    ProgressBar* self = static_cast<ProgressBar*>(p);
    self->m_bOpen = true;
    self->m_nMin = nMin;
    self->m_nMax = nMax > nMin ? nMax : nMin + 1;
    self->m_nShown = -1;
    // The driver's own text is for its host's users; the tool says what the
    // phase is in English.
    (void)pszText;
    self->m_text = "Opening: reading the records";
    self->Draw(nMin);
}

void ProgressBar::Start(const std::string& label, long long total) {
    if (m_bOpen) Finish();
    m_bOpen = true;
    m_nMin = 0;
    m_nMax = total > 0 ? total : 1;
    m_nShown = -1;
    m_text = label;
    Draw(0);
}

void ProgressBar::Step(long long done) { Draw(done); }

void ProgressBar::Finish() {
    if (!m_bOpen) return;
    Draw(m_nMax);
    Clear();
    m_bOpen = false;
}

void ProgressBar::OnSet(void* p, void*, void*, int nPos, int) { static_cast<ProgressBar*>(p)->Draw(nPos); }

void ProgressBar::OnEnd(void* p, void*, void*) { static_cast<ProgressBar*>(p)->Finish(); }

void ProgressBar::Draw(long long nPos) {
    if (!m_bDraw || !m_bOpen) return;
    // The driver may step one past its range at the end.
    if (nPos < m_nMin) nPos = m_nMin;
    if (nPos > m_nMax) nPos = m_nMax;
    const int percent = static_cast<int>(100 * (nPos - m_nMin) / (m_nMax - m_nMin));
    if (percent == m_nShown) return;
    m_nShown = percent;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '=');
    bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", m_text.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
}

}  // namespace rdftool
