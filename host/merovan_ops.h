// The profile framework's database operations, one row each, in the order of
// the operation table. Every file that needs the whole list (the interface,
// its implementation, test doubles) expands these rows instead of repeating it.
//
// MEROVAN_OP(result, name, (parameters), (argument names))
//
// Ops 1..98 belong to CMerovan; the three format hooks follow in CDataFile.
#define MEROVAN_OPERATIONS(OP)                                                           \
    OP(int, NewGDB, (void*& hHandle, const char* pszName, int nMode, _GDB_CreateParam Param), \
       (hHandle, pszName, nMode, Param))                                                 \
    OP(int, OpenGDB, (void*& hHandle, const char* pszName, int nMode), (hHandle, pszName, nMode)) \
    OP(bool, CloseGDB, (), ())                                                           \
    OP(bool, GetFileName, (char* pszName, int nSize), (pszName, nSize))                  \
    OP(bool, GetGDBCreateParam, (_GDB_CreateParam& Param), (Param))                      \
    OP(void*, GetHandle, (), ())                                                         \
    OP(bool, SendGDBMessageOn, (), ())                                                   \
    OP(bool, SendGDBMessageOff, (), ())                                                  \
    OP(int, GetFieldMaxHit, (), ())                                                      \
    OP(int, GetFieldMaxChannel, (), ())                                                  \
    OP(int, GetFieldPerFidBytes, (), ())                                                 \
    OP(bool, GetGDBAttribute, (_GDB_Attribute& Attr), (Attr))                            \
    OP(int, GetDate, (char* pszDate, int nSize), (pszDate, nSize))                       \
    OP(int, GetVer, (char* pszVer, int nSize), (pszVer, nSize))                          \
    OP(int, SetSurveyInfo, (char* pszInfo), (pszInfo))                                   \
    OP(int, GetSurveyInfo, (char* pszInfo, int nSize), (pszInfo, nSize))                 \
    OP(int, GetNumberOfFields, (int& nFields), (nFields))                                \
    OP(int, GetFieldAttributeList, (_FieldAttribute* pAttr, int nMax), (pAttr, nMax))    \
    OP(int, GetFieldNo, (char* pszName), (pszName))                                      \
    OP(bool, GetFieldName, (int nField, char* pszName, int nSize), (nField, pszName, nSize)) \
    OP(int, GetFieldNameByClass, (int nClass, char* pszName, int nSize), (nClass, pszName, nSize)) \
    OP(int, SetFieldAttribute, (_FieldAttribute& Attr), (Attr))                          \
    OP(bool, GetFieldAttribute, (int nField, _FieldAttribute& Attr), (nField, Attr))     \
    OP(int, GetFieldAttributeByName, (char* pszName, _FieldAttribute& Attr), (pszName, Attr)) \
    OP(int, SetFieldComment, (char* pszName, char* pszComment), (pszName, pszComment))   \
    OP(int, GetFieldComment, (char* pszName, char* pszComment, int nSize), (pszName, pszComment, nSize)) \
    OP(bool, RenameField, (char* pszOld, char* pszNew), (pszOld, pszNew))                \
    OP(bool, DelFieldAttribute, (char* pszName), (pszName))                              \
    OP(bool, SetFieldVisible, (char* pszName, short nVisible), (pszName, nVisible))      \
    OP(bool, GetFieldVisible, (char* pszName), (pszName))                                \
    OP(bool, SetFieldShowFormat, (char* pszName, short nWidth, short nDecimals), (pszName, nWidth, nDecimals)) \
    OP(bool, GetFieldShowFormat, (char* pszName, short& nWidth, short& nDecimals), (pszName, nWidth, nDecimals)) \
    OP(bool, SetFieldGCSInfo, (char* pszName, _FieldGCSInfo& Info), (pszName, Info))     \
    OP(bool, GetFieldGCSInfo, (char* pszName, _FieldGCSInfo& Info), (pszName, Info))     \
    OP(int, SetGDBField, (char* pszNames), (pszNames))                                   \
    OP(int, GetGDBField, (_FieldAttribute* pAttr, int nMax), (pAttr, nMax))              \
    OP(int, GetGDBTimeField, (_FieldAttribute& Attr), (Attr))                            \
    OP(int, GetGDBLatLongField, (_FieldAttribute& Lat, _FieldAttribute& Lon), (Lat, Lon)) \
    OP(int, GetGDBXYField, (_FieldAttribute& X, _FieldAttribute& Y), (X, Y))             \
    OP(int, AddFlight, (_FlightIndex& Flight), (Flight))                                 \
    OP(int, DeleteFlight, (int nFlightNo), (nFlightNo))                                  \
    OP(int, GetFlightList, (_FlightIndex* pFlights, int nMax), (pFlights, nMax))         \
    OP(int, GetActiveFlightList, (_FlightIndex* pFlights, int nMax), (pFlights, nMax))   \
    OP(bool, GetFlightInd, (int nFlightNo, _FlightIndex& Flight), (nFlightNo, Flight))   \
    OP(bool, RenameFlight, (int nOldNo, int nNewNo), (nOldNo, nNewNo))                   \
    OP(bool, NewFlyingDate, (int nFlightNo, int nDate), (nFlightNo, nDate))              \
    OP(int, GetNumberOfFlights, (), ())                                                  \
    OP(bool, RLineInd, (long long nLineNo, _LineIndex& Line), (nLineNo, Line))           \
    OP(int, ReadAllLineInd, (long long nLineNo, _LineIndex& Line), (nLineNo, Line))      \
    OP(bool, WLineInd, (long long nLineNo, _LineIndex& Line, int nMode), (nLineNo, Line, nMode)) \
    OP(bool, HaltLine, (long long nLineNo), (nLineNo))                                   \
    OP(int, ActivateLine, (long long nLineNo), (nLineNo))                                \
    OP(int, RenameLine, (long long nOldNo, long long nNewNo), (nOldNo, nNewNo))          \
    OP(bool, DeleteLine, (long long nLineNo), (nLineNo))                                 \
    OP(int, DeleteAllLineOfFlight, (int nFlightNo), (nFlightNo))                         \
    OP(int, GetNumberOfLines, (int& nLines), (nLines))                                   \
    OP(int, AddFlight2, (_FlightIndex2& Flight), (Flight))                               \
    OP(int, DeleteFlight2, (char* pszFlight), (pszFlight))                               \
    OP(int, GetFlightList2, (_FlightIndex2* pFlights, int nMax), (pFlights, nMax))       \
    OP(int, GetActiveFlightList2, (_FlightIndex2* pFlights, int nMax), (pFlights, nMax)) \
    OP(bool, GetFlightInd2, (char* pszFlight, _FlightIndex2& Flight), (pszFlight, Flight)) \
    OP(bool, RenameFlight2, (char* pszOld, char* pszNew), (pszOld, pszNew))              \
    OP(bool, NewFlyingDate2, (char* pszFlight, int nDate), (pszFlight, nDate))           \
    OP(bool, RenameFlightType2, (char* pszFlight, char* pszType), (pszFlight, pszType))  \
    OP(bool, RenameArea2, (char* pszFlight, char* pszArea), (pszFlight, pszArea))        \
    OP(bool, UseLineFilter, (bool bUse), (bUse))                                         \
    OP(int, RLineInd2, (char* pszLine, _LineIndex2& Line), (pszLine, Line))              \
    OP(int, ReadAllLineInd2, (char* pszLine, _LineIndex2& Line), (pszLine, Line))        \
    OP(bool, WLineInd2, (char* pszLine, _LineIndex2& Line, int nMode), (pszLine, Line, nMode)) \
    OP(bool, HaltLine2, (char* pszLine), (pszLine))                                      \
    OP(int, ActivateLine2, (char* pszLine), (pszLine))                                   \
    OP(bool, HaltGroup2, (int nGroup), (nGroup))                                         \
    OP(bool, ActivateGroup2, (int nGroup), (nGroup))                                     \
    OP(int, RenameLine2, (char* pszOld, char* pszNew), (pszOld, pszNew))                 \
    OP(bool, DeleteLine2, (char* pszLine), (pszLine))                                    \
    OP(int, DeleteAllLineOfFlight2, (char* pszFlight), (pszFlight))                      \
    OP(bool, RenameLineType2, (char* pszLine, char* pszType), (pszLine, pszType))        \
    OP(bool, CleanField, (char* pszName), (pszName))                                     \
    OP(bool, CopyField, (char* pszFrom, char* pszTo), (pszFrom, pszTo))                  \
    OP(bool, RField, (_FieldAttribute& Attr, int nFirstScan, int nScans, int nBufBytes, void* pBuf), \
       (Attr, nFirstScan, nScans, nBufBytes, pBuf))                                      \
    OP(bool, WField, (_FieldAttribute& Attr, int nFirstScan, int nScans, int nBufBytes, const void* pBuf), \
       (Attr, nFirstScan, nScans, nBufBytes, pBuf))                                      \
    OP(bool, RFieldEx, (_FieldAttribute& Attr, int nFirstScan, int nScans, int nBufValues, double* pBuf), \
       (Attr, nFirstScan, nScans, nBufValues, pBuf))                                     \
    OP(bool, WFieldEx, (_FieldAttribute& Attr, int nFirstScan, int nScans, int nBufValues, double* pBuf), \
       (Attr, nFirstScan, nScans, nBufValues, pBuf))                                     \
    OP(int, SetScanBuffer, (int nScans), (nScans))                                       \
    OP(int, FreeScanBuffer, (), ())                                                      \
    OP(int, RScan, (int nScan, void* pBuf), (nScan, pBuf))                               \
    OP(int, WScan, (int nScan, void* pBuf), (nScan, pBuf))                               \
    OP(int, RScanA, (int nScan, void* pBuf), (nScan, pBuf))                              \
    OP(int, WScanA, (int nScan, void* pBuf), (nScan, pBuf))                              \
    OP(int, GetScanLength, (), ())                                                       \
    OP(bool, CreateGDBLink, (_SDataRecord& Record), (Record))                            \
    OP(bool, DeleteGDBLink, (), ())                                                      \
    OP(bool, WRecordToGDB, (int nRecord, char* pData, int nBytes), (nRecord, pData, nBytes)) \
    OP(bool, ResetRefreshedSign, (), ())                                                 \
    OP(bool, BeRefreshed, (), ())                                                        \
    OP(bool, IsFreshLine, (long long nLineNo), (nLineNo))                                \
    OP(bool, IsFreshLine2, (char* pszLine), (pszLine))                                   \
    OP(bool, SaveProfileFormat, (char* pszName), (pszName))
