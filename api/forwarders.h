// The forwarded database operations: one row per export.
//
// RDF_FORWARDERS(X) expands X(KIND, R, Name, Bytes, Target, PARAMS, ARGS) for
// every row, where PARAMS is the export's parenthesised parameter list with
// names, the database handle `hHandle` first, and ARGS the arguments handed
// to the target operation.
//
//   KIND    CALL    look the object up by handle, call CMerovan::Target
//                   through the object's operation table and return its
//                   result unchanged, at its own width;
//           MSG     the same call, but the export returns true whatever the
//                   operation returned;
//           FILTER  a call of the non-virtual CMerovan::SetLineFilter2.
//   R       the export's result type; for CALL and FILTER rows it is the
//           target's own result type.
//   Bytes   argument bytes on the 32-bit stack, handle included: the number
//           in the decorated name _Name@Bytes. forwarders.cpp checks it
//           against PARAMS at compile time.
//   ARGS    what the target receives, in its order. Where the target takes
//           a reference, the export takes a pointer and ARGS names that
//           pointer: the call passes the record it points at, and a null
//           pointer there gives the zero result without a call, reported
//           as ZQERR_BAD_ARGUMENT.
//
// Every export returns its zero result (false or 0) without calling anything
// when the handle is not registered.
#pragma once

#include "api/rdfdrv.h"

// clang-format off
#define RDF_FORWARDERS(X)                                                                               \
    X(CALL, bool, GetGDBFileName, 12, GetFileName, (void* hHandle, char* pszName, int nSize), (pszName, nSize)) \
    X(CALL, bool, GetGDBCreateParam, 8, GetGDBCreateParam, (void* hHandle, _GDB_CreateParam* pParam), (pParam)) \
    X(MSG, bool, SendGDBMessageOn, 4, SendGDBMessageOn, (void* hHandle), ())                            \
    X(MSG, bool, SendGDBMessageOff, 4, SendGDBMessageOff, (void* hHandle), ())                          \
    X(CALL, int, GetGDBMaxHit, 4, GetFieldMaxHit, (void* hHandle), ())                                   \
    X(CALL, int, GetGDBMaxChannel, 4, GetFieldMaxChannel, (void* hHandle), ())                           \
    X(CALL, int, GetFieldPerFidBytes, 4, GetFieldPerFidBytes, (void* hHandle), ())                       \
    X(CALL, bool, GetGDBAttribute, 8, GetGDBAttribute, (void* hHandle, _GDB_Attribute* pAttr), (pAttr))  \
    X(CALL, int, GetDate, 12, GetDate, (void* hHandle, char* pszDate, int nSize), (pszDate, nSize))      \
    X(CALL, int, GetVer, 12, GetVer, (void* hHandle, char* pszVer, int nSize), (pszVer, nSize))          \
    X(CALL, int, SetSurveyInfo, 8, SetSurveyInfo, (void* hHandle, char* pszInfo), (pszInfo))             \
    X(CALL, int, GetSurveyInfo, 12, GetSurveyInfo, (void* hHandle, char* pszInfo, int nSize), (pszInfo, nSize)) \
    X(CALL, int, GetNumberOfFields, 8, GetNumberOfFields, (void* hHandle, int* pnFields), (pnFields))    \
    X(CALL, int, GetFieldAttributeList, 12, GetFieldAttributeList,                                      \
      (void* hHandle, _FieldAttribute* pAttr, int nMax), (pAttr, nMax))                                 \
    X(CALL, int, GetFieldNo, 8, GetFieldNo, (void* hHandle, char* pszName), (pszName))                  \
    X(CALL, bool, GetFieldName, 16, GetFieldName, (void* hHandle, int nField, char* pszName, int nSize), \
      (nField, pszName, nSize))                                                                         \
    X(CALL, int, GetFieldNameByClass, 16, GetFieldNameByClass,                                          \
      (void* hHandle, int nClass, char* pszName, int nSize), (nClass, pszName, nSize))                  \
    X(CALL, int, SetFieldAttribute, 8, SetFieldAttribute, (void* hHandle, _FieldAttribute* pAttr), (pAttr)) \
    X(CALL, bool, GetFieldAttribute, 12, GetFieldAttribute,                                             \
      (void* hHandle, int nField, _FieldAttribute* pAttr), (nField, pAttr))                             \
    X(CALL, int, GetFieldAttributeByName, 12, GetFieldAttributeByName,                                  \
      (void* hHandle, char* pszName, _FieldAttribute* pAttr), (pszName, pAttr))                         \
    X(CALL, int, SetFieldComment, 12, SetFieldComment, (void* hHandle, char* pszName, char* pszComment), \
      (pszName, pszComment))                                                                            \
    X(CALL, int, GetFieldComment, 16, GetFieldComment,                                                  \
      (void* hHandle, char* pszName, char* pszComment, int nSize), (pszName, pszComment, nSize))        \
    X(CALL, bool, RenameField, 12, RenameField, (void* hHandle, char* pszOld, char* pszNew), (pszOld, pszNew)) \
    X(CALL, bool, DelFieldAttribute, 8, DelFieldAttribute, (void* hHandle, char* pszName), (pszName))   \
    X(CALL, bool, SetFieldVisible, 12, SetFieldVisible, (void* hHandle, char* pszName, short nVisible), \
      (pszName, nVisible))                                                                              \
    X(CALL, bool, GetFieldVisible, 8, GetFieldVisible, (void* hHandle, char* pszName), (pszName))       \
    X(CALL, bool, SetFieldShowFormat, 16, SetFieldShowFormat,                                           \
      (void* hHandle, char* pszName, short nWidth, short nDecimals), (pszName, nWidth, nDecimals))      \
    X(CALL, bool, GetFieldShowFormat, 16, GetFieldShowFormat,                                           \
      (void* hHandle, char* pszName, short* pnWidth, short* pnDecimals), (pszName, pnWidth, pnDecimals)) \
    X(CALL, bool, SetFieldGCSInfo, 12, SetFieldGCSInfo,                                                 \
      (void* hHandle, char* pszName, _FieldGCSInfo* pInfo), (pszName, pInfo))                           \
    X(CALL, bool, GetFieldGCSInfo, 12, GetFieldGCSInfo,                                                 \
      (void* hHandle, char* pszName, _FieldGCSInfo* pInfo), (pszName, pInfo))                           \
    X(CALL, int, SetGDBField, 8, SetGDBField, (void* hHandle, char* pszNames), (pszNames))              \
    X(CALL, int, GetGDBField, 12, GetGDBField, (void* hHandle, _FieldAttribute* pAttr, int nMax), (pAttr, nMax)) \
    X(CALL, int, GetGDBTimeField, 8, GetGDBTimeField, (void* hHandle, _FieldAttribute* pAttr), (pAttr)) \
    X(CALL, int, GetGDBLatLongField, 12, GetGDBLatLongField,                                            \
      (void* hHandle, _FieldAttribute* pLat, _FieldAttribute* pLon), (pLat, pLon))                      \
    X(CALL, int, GetGDBXYField, 12, GetGDBXYField,                                                      \
      (void* hHandle, _FieldAttribute* pX, _FieldAttribute* pY), (pX, pY))                              \
    X(CALL, int, AddFlight, 8, AddFlight, (void* hHandle, _FlightIndex* pFlight), (pFlight))            \
    X(CALL, int, DeleteFlight, 8, DeleteFlight, (void* hHandle, int nFlightNo), (nFlightNo))            \
    X(CALL, int, GetFlightList, 12, GetFlightList, (void* hHandle, _FlightIndex* pFlights, int nMax),    \
      (pFlights, nMax))                                                                                 \
    X(CALL, int, GetActiveFlightList, 12, GetActiveFlightList,                                          \
      (void* hHandle, _FlightIndex* pFlights, int nMax), (pFlights, nMax))                              \
    X(CALL, bool, GetFlightInd, 12, GetFlightInd, (void* hHandle, int nFlightNo, _FlightIndex* pFlight), \
      (nFlightNo, pFlight))                                                                             \
    X(CALL, bool, RenameFlight, 12, RenameFlight, (void* hHandle, int nOldNo, int nNewNo), (nOldNo, nNewNo)) \
    X(CALL, bool, NewFlyingDate, 12, NewFlyingDate, (void* hHandle, int nFlightNo, int nDate),          \
      (nFlightNo, nDate))                                                                               \
    X(CALL, int, GetNumberOfFlights, 4, GetNumberOfFlights, (void* hHandle), ())                        \
    X(CALL, bool, RLineInd, 16, RLineInd, (void* hHandle, long long nLineNo, _LineIndex* pLine),        \
      (nLineNo, pLine))                                                                                 \
    X(CALL, int, ReadAllLineInd, 16, ReadAllLineInd, (void* hHandle, long long nLineNo, _LineIndex* pLine), \
      (nLineNo, pLine))                                                                                 \
    X(CALL, bool, WLineInd, 20, WLineInd,                                                               \
      (void* hHandle, long long nLineNo, _LineIndex* pLine, int nMode), (nLineNo, pLine, nMode))        \
    X(CALL, bool, HaltLine, 12, HaltLine, (void* hHandle, long long nLineNo), (nLineNo))                \
    X(CALL, int, ActivateLine, 12, ActivateLine, (void* hHandle, long long nLineNo), (nLineNo))         \
    X(CALL, int, RenameLine, 20, RenameLine, (void* hHandle, long long nOldNo, long long nNewNo),       \
      (nOldNo, nNewNo))                                                                                 \
    X(CALL, bool, DeleteLine, 12, DeleteLine, (void* hHandle, long long nLineNo), (nLineNo))            \
    X(CALL, int, DeleteAllLineOfFlight, 8, DeleteAllLineOfFlight, (void* hHandle, int nFlightNo), (nFlightNo)) \
    X(CALL, int, GetNumberOfLines, 8, GetNumberOfLines, (void* hHandle, int* pnLines), (pnLines))       \
    X(CALL, int, AddFlight2, 8, AddFlight2, (void* hHandle, _FlightIndex2* pFlight), (pFlight))         \
    X(CALL, int, DeleteFlight2, 8, DeleteFlight2, (void* hHandle, char* pszFlight), (pszFlight))        \
    X(CALL, int, GetFlightList2, 12, GetFlightList2, (void* hHandle, _FlightIndex2* pFlights, int nMax), \
      (pFlights, nMax))                                                                                 \
    X(CALL, int, GetActiveFlightList2, 12, GetActiveFlightList2,                                        \
      (void* hHandle, _FlightIndex2* pFlights, int nMax), (pFlights, nMax))                             \
    X(CALL, bool, GetFlightInd2, 12, GetFlightInd2, (void* hHandle, char* pszFlight, _FlightIndex2* pFlight), \
      (pszFlight, pFlight))                                                                             \
    X(CALL, bool, RenameFlight2, 12, RenameFlight2, (void* hHandle, char* pszOld, char* pszNew),        \
      (pszOld, pszNew))                                                                                 \
    X(CALL, bool, NewFlyingDate2, 12, NewFlyingDate2, (void* hHandle, char* pszFlight, int nDate),      \
      (pszFlight, nDate))                                                                               \
    X(CALL, int, RLineInd2, 12, RLineInd2, (void* hHandle, char* pszLine, _LineIndex2* pLine), (pszLine, pLine)) \
    X(CALL, int, ReadAllLineInd2, 12, ReadAllLineInd2, (void* hHandle, char* pszLine, _LineIndex2* pLine), \
      (pszLine, pLine))                                                                                 \
    X(CALL, bool, WLineInd2, 16, WLineInd2, (void* hHandle, char* pszLine, _LineIndex2* pLine, int nMode), \
      (pszLine, pLine, nMode))                                                                          \
    X(CALL, bool, HaltLine2, 8, HaltLine2, (void* hHandle, char* pszLine), (pszLine))                   \
    X(CALL, int, ActivateLine2, 8, ActivateLine2, (void* hHandle, char* pszLine), (pszLine))            \
    X(CALL, bool, HaltGroup2, 8, HaltGroup2, (void* hHandle, int nGroup), (nGroup))                     \
    X(CALL, bool, ActivateGroup2, 8, ActivateGroup2, (void* hHandle, int nGroup), (nGroup))             \
    X(CALL, int, RenameLine2, 12, RenameLine2, (void* hHandle, char* pszOld, char* pszNew), (pszOld, pszNew)) \
    X(CALL, bool, DeleteLine2, 8, DeleteLine2, (void* hHandle, char* pszLine), (pszLine))               \
    X(CALL, int, DeleteAllLineOfFlight2, 8, DeleteAllLineOfFlight2, (void* hHandle, char* pszFlight),   \
      (pszFlight))                                                                                      \
    X(CALL, bool, CleanField, 8, CleanField, (void* hHandle, char* pszName), (pszName))                 \
    X(CALL, bool, CopyField, 12, CopyField, (void* hHandle, char* pszFrom, char* pszTo), (pszFrom, pszTo)) \
    X(CALL, bool, RField, 24, RField,                                                                   \
      (void* hHandle, _FieldAttribute* pAttr, int nFirstScan, int nScans, int nBufBytes, void* pBuf),   \
      (pAttr, nFirstScan, nScans, nBufBytes, pBuf))                                                     \
    X(CALL, bool, WField, 24, WField,                                                                   \
      (void* hHandle, _FieldAttribute* pAttr, int nFirstScan, int nScans, int nBufBytes, const void* pBuf), \
      (pAttr, nFirstScan, nScans, nBufBytes, pBuf))                                                     \
    X(CALL, bool, RFieldEx, 24, RFieldEx,                                                               \
      (void* hHandle, _FieldAttribute* pAttr, int nFirstScan, int nScans, int nBufValues, double* pBuf), \
      (pAttr, nFirstScan, nScans, nBufValues, pBuf))                                                    \
    X(CALL, bool, WFieldEx, 24, WFieldEx,                                                               \
      (void* hHandle, _FieldAttribute* pAttr, int nFirstScan, int nScans, int nBufValues, double* pBuf), \
      (pAttr, nFirstScan, nScans, nBufValues, pBuf))                                                    \
    X(CALL, int, SetScanBuffer, 8, SetScanBuffer, (void* hHandle, int nScans), (nScans))                \
    X(CALL, int, FreeScanBuffer, 4, FreeScanBuffer, (void* hHandle), ())                                \
    X(CALL, int, RScan, 12, RScan, (void* hHandle, int nScan, void* pBuf), (nScan, pBuf))               \
    X(CALL, int, WScan, 12, WScan, (void* hHandle, int nScan, void* pBuf), (nScan, pBuf))               \
    X(CALL, int, RScanA, 12, RScanA, (void* hHandle, int nScan, void* pBuf), (nScan, pBuf))             \
    X(CALL, int, WScanA, 12, WScanA, (void* hHandle, int nScan, void* pBuf), (nScan, pBuf))             \
    X(CALL, int, GetScanLength, 4, GetScanLength, (void* hHandle), ())                                  \
    X(CALL, bool, CreateGDBLink, 8, CreateGDBLink, (void* hHandle, _SDataRecord* pRecord), (pRecord))   \
    X(CALL, bool, DeleteGDBLink, 4, DeleteGDBLink, (void* hHandle), ())                                 \
    X(CALL, bool, WRecordToGDB, 16, WRecordToGDB, (void* hHandle, int nRecord, char* pData, int nBytes), \
      (nRecord, pData, nBytes))                                                                         \
    X(CALL, bool, ResetRefreshedSign, 4, ResetRefreshedSign, (void* hHandle), ())                       \
    X(CALL, bool, BeRefreshed, 4, BeRefreshed, (void* hHandle), ())                                     \
    X(CALL, bool, IsFreshLine, 12, IsFreshLine, (void* hHandle, long long nLineNo), (nLineNo))          \
    X(CALL, bool, IsFreshLine2, 8, IsFreshLine2, (void* hHandle, char* pszLine), (pszLine))             \
    X(CALL, bool, SaveProfileFormat, 8, SaveProfileFormat, (void* hHandle, char* pszName), (pszName))   \
    X(FILTER, int, SetLineFilter, 8, SetLineFilter2, (void* hHandle, char* pszLine),                    \
      (pszLine, nullptr, nullptr, nullptr))                                                             \
    X(FILTER, int, SetGroupFilter, 8, SetLineFilter2, (void* hHandle, char* pszGroup),                  \
      (nullptr, pszGroup, nullptr, nullptr))                                                            \
    X(FILTER, int, SetLineTypeFilter, 8, SetLineFilter2, (void* hHandle, char* pszLineType),            \
      (nullptr, nullptr, pszLineType, nullptr))                                                         \
    X(FILTER, int, SetAreaFilter, 8, SetLineFilter2, (void* hHandle, char* pszArea),                    \
      (nullptr, nullptr, nullptr, pszArea))                                                             \
    X(FILTER, int, SetLineFilter2, 20, SetLineFilter2,                                                  \
      (void* hHandle, char* pszLine, char* pszGroup, char* pszLineType, char* pszArea),                 \
      (pszLine, pszGroup, pszLineType, pszArea))
// clang-format on

extern "C" {
#define RDF_DECLARE_FORWARDER(KIND, R, Name, Bytes, Target, PARAMS, ARGS) R RDF_STDCALL Name PARAMS;
RDF_FORWARDERS(RDF_DECLARE_FORWARDER)
#undef RDF_DECLARE_FORWARDER
}  // extern "C"
