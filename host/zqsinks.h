// Records of the base services' report and progress sinks and of a
// client's file access, shared by the base services (host/zqbase.h) and the
// library's header for its clients (api/rdfext.h).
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

// A client's own file access for the names of a prefix (ZQ_SetFileAccess).
// Each function takes the handle pfnOpen gave.
struct ZQFileAccess {
    void* (*pfnOpen)(const char* pszName);                         // null: no such file
    int (*pfnRead)(void* hFile, void* pBuffer, int nSize);         // bytes read; 0 at the end or on failure
    bool (*pfnSeek)(void* hFile, long long nOffset, int nOrigin);  // origin 0 start, 1 current, 2 end
    bool (*pfnLength)(void* hFile, long long* pnLength);
    void (*pfnClose)(void* hFile);
};
