// Records of the base services' report and progress sinks, shared by the
// base services (host/zqbase.h) and the library's header for its clients
// (api/rdfext.h).
#pragma once

// Where reports go: a numeric code, or a text (GBK).
struct ZQReportSink {
    void (*pfnCode)(void* pContext, int nCode);
    void (*pfnText)(void* pContext, const char* pszText);
    void* pContext;
};

// Where the progress display goes.
struct ZQProgressSink {
    void (*pfnInit)(void* pContext, void* hOwner, void* hFile, int nMin, int nMax, const char* pszText);
    void (*pfnSet)(void* pContext, void* hOwner, void* hFile, int nPos, int nReserved);
    void (*pfnEnd)(void* pContext, void* hOwner, void* hFile);
    void* pContext;
};
