// The profile framework's database operations, one row each, in the order of
// the operation table. Every file that needs the whole list (the interface,
// its implementation, test doubles) expands these rows instead of repeating it.
//
// MEROVAN_OP(result, name, (parameters), (argument names))
//
// Ops 1..98 belong to CMerovan; the three format hooks follow in CDataFile.
//
// What CDataFile's operations do. The database is a raw recording opened
// read-only: descriptions (names, comments, display settings, halts, filters)
// change in memory only, and nothing is ever written to the file. Every
// failure reports one code through ReportError and returns the failure
// result: false, 0, or -1 where stated. The codes are ZQERR_NOT_SUPPORTED
// (refused on a read-only raw file), ZQERR_NOT_FOUND (no such field, line,
// flight or scan, or no scan buffer) and ZQERR_BAD_ARGUMENT (null pointer,
// bad count, buffer too small, text too long, name taken, bad filter text).
// A text is copied into the caller's buffer of nSize bytes only whole, with
// its string end; a text that does not fit is refused, never truncated.
//
// Database
//   NewGDB                 refused (-1): no file is created.
//   OpenGDB, CloseGDB      open and close (datafile.cpp); the mode changes
//                          nothing, every open is read-only.
//   GetFileName            full path name the database was opened under.
//   GetGDBCreateParam      fields, scans, and flags 0 of the open database.
//   GetHandle              the database handle (the open file), null if none.
//   SendGDBMessageOn/Off   a switch kept for the host; true.
//   GetFieldMaxHit         most values one scan of a field gives RFieldEx
//                          (FieldValuesPerScan: every whole value of every
//                          byte range).
//   GetFieldMaxChannel     most byte ranges (channels) of a field.
//   GetFieldPerFidBytes    bytes of one scan over all fields (= GetScanLength).
//   GetGDBAttribute        fills _GDB_Attribute: format, file name, kind, head
//                          and record length, fields, scans, lines, flights,
//                          scan length, file size and the leftover bytes
//                          (file size - head length) % record length.
//   GetDate                date of the first flight as "yyyy-mm-dd"; 1 or 0.
//   GetVer                 "rdfdrv <version>"; 1 or 0.
//   SetSurveyInfo          keeps a copy of the text; 1, or 0 for null.
//   GetSurveyInfo          that text ("" until set); 1 or 0.
//
// Fields. A field's number is its 0-based place among the fields not deleted;
// names are matched ignoring case.
//   GetNumberOfFields      the number of fields, into nFields and as result.
//   GetFieldAttributeList  copies up to nMax records in field order; the
//                          number copied.
//   GetFieldNo             number of the named field, -1 if none.
//   GetFieldName           name of field nField.
//   GetFieldNameByClass    name of the first field of class nClass
//                          (FIELD_CLASS_*); 1 or 0.
//   SetFieldAttribute      takes comment, visibility, show format and class of
//                          the record named Attr.szName; the layout members
//                          (storage type, size factors, ranges) stay; 1 or 0.
//                          A show format SetFieldShowFormat refuses is
//                          refused here too, and nothing changes.
//   GetFieldAttribute      record of field nField.
//   GetFieldAttributeByName  record of the named field; 1 or 0.
//   SetFieldComment, GetFieldComment  comment of the named field; 1 or 0.
//   RenameField            new name: not blank, at most 31 characters, no
//                          other field's name.
//   DelFieldAttribute      removes the field from the field list; its column
//                          stays, unreachable by name or number.
//   SetFieldVisible        visible when nVisible is not 0.
//   GetFieldVisible        true when visible; false also for a field that is
//                          not there (reported).
//   SetFieldShowFormat     width > 0, 0 <= decimals < width.
//   GetFieldShowFormat     width and decimals into the references.
//   SetFieldGCSInfo, GetFieldGCSInfo  coordinate description of a field
//                          (until set, an empty record but for szUnit, the
//                          unit of the values as RFieldEx gives them).
//   SetGDBField            chooses the fields GetGDBField lists: names
//                          separated by commas, null or blank for all; the
//                          number chosen, 0 if a name is unknown.
//   GetGDBField            copies up to nMax of those records; the number.
//   GetGDBTimeField        first field of class TIME; 1 or 0.
//   GetGDBLatLongField     first fields of classes LAT and LON; 1 or 0.
//   GetGDBXYField          first fields of classes X and Y; 1 or 0.
//
// Flights, by number. A flight is active while one of its lines is.
//   AddFlight              refused (0): a flight needs recorded data.
//   DeleteFlight           removes the flight and its lines; 1 or 0.
//   GetFlightList          copies up to nMax flight records; the number.
//   GetActiveFlightList    the same for the active flights.
//   GetFlightInd           the flight's record.
//   RenameFlight           new number, not used by another flight; its lines
//                          follow.
//   NewFlyingDate          date yyyymmdd (month 1..12, day 1..31).
//   GetNumberOfFlights     the number of flights.
//
// Lines, by number. A line is halted while _LineIndex::nHalted is 1, active
// otherwise. Where numbers repeat, the first line of the number is meant.
//   RLineInd               record of the line, halted or not.
//   ReadAllLineInd         record of the line at 0-based position nLineNo in
//                          the line list, to walk every line; 1 or 0.
//   WLineInd               takes the host's name, type, area, group and halt
//                          mark for the line; the rest of the record says
//                          where its data lie and stays. nMode is not used.
//   HaltLine, ActivateLine halt or activate the line; true/1 or false/0.
//   RenameLine             new number, not used by another line, nor the name
//                          of another line when this line is named by its
//                          number; 1 or 0.
//   DeleteLine             removes the line.
//   DeleteAllLineOfFlight  removes the flight's lines; the number removed.
//   GetNumberOfLines       all lines into nLines; the active ones as result.
//
// Flights and lines by name. A flight's or line's name is its number as
// decimal text until renamed; names are matched ignoring case.
//   AddFlight2             refused (0).
//   DeleteFlight2, GetFlightList2, GetActiveFlightList2, GetFlightInd2,
//   NewFlyingDate2         as their number-keyed twins, with _FlightIndex2.
//   RenameFlight2          new name: not blank, at most 31 characters, free.
//   RenameFlightType2, RenameArea2  a flight's type and area texts.
//   UseLineFilter          true applies the filters; false sets them aside,
//                          every line active. True.
//   RLineInd2              record of the named line; 1 or 0.
//   ReadAllLineInd2        the same record; its 1-based position in the line
//                          list as result, 0 if none: ReadAllLineInd takes
//                          that position minus 1.
//   WLineInd2              as WLineInd with _LineIndex2 (name if not empty,
//                          type, area, group, nActive).
//   HaltLine2, ActivateLine2  halt or activate the named line.
//   HaltGroup2, ActivateGroup2  every line of group nGroup; false if none.
//   RenameLine2            new name: not blank, at most 31 characters, free.
//   DeleteLine2            removes the named line.
//   DeleteAllLineOfFlight2 removes the named flight's lines; the number.
//   RenameLineType2        a line's type text.
//   CMerovan::SetLineFilter2 (not in the table) sets the line, group, line
//   type and area filters (syntax in datafile_ops.cpp: items separated by
//   commas, numbers, ranges "100-200" and names; null or blank turns one
//   off) and decides every line afresh: halted exactly when it fails a
//   filter that is on. Result: active lines, -1 for a group filter with an
//   item that is no number.
//
// Values. Fields are found by Attr.szName; scans nFirstScan .. nFirstScan +
// nScans - 1 must lie within 0 .. m_nScans - 1 (nScans 0 reads nothing).
//   CleanField, CopyField  refused (false).
//   RField                 copies the scans' storage bytes into pBuf, which
//                          holds nBufBytes bytes.
//   RFieldEx               the same scans as doubles into pBuf, which holds
//                          nBufValues values: FieldValuesPerScan values a
//                          scan, every whole value of every range in range
//                          order, each exact (a 32-bit integer stays whole);
//                          an integer no-data value is NaN; a field kept raw
//                          gives its values scaled by dFactor and converted
//                          as nConvert says. A negative nScans is refused
//                          as an argument (also by RField).
//   WField, WFieldEx       refused (false).
//   SetScanBuffer          a buffer of nScans scans for RScanA; nScans, or 0.
//   FreeScanBuffer         releases it; 1, or 0 when there is none.
//   RScan                  one scan, every field in order, storage bytes
//                          (GetScanLength bytes) into pBuf; 1 or 0.
//   RScanA                 up to the buffer's scans from nScan on into pBuf
//                          (that many times GetScanLength bytes); the number
//                          of scans read.
//   WScan, WScanA          refused (0).
//   GetScanLength          bytes of one scan over all fields.
//
// Links, refresh marks, saving
//   CreateGDBLink, DeleteGDBLink, WRecordToGDB, SaveProfileFormat  refused.
//   ResetRefreshedSign     clears every change mark; true.
//   BeRefreshed            true when something changed since the last reset.
//   IsFreshLine, IsFreshLine2  true when that line changed since then.
#define MEROVAN_OPERATIONS(OP)                                                                                   \
    OP(int, NewGDB, (void*& hHandle, const char* pszName, int nMode, _GDB_CreateParam Param),                    \
       (hHandle, pszName, nMode, Param))                                                                         \
    OP(int, OpenGDB, (void*& hHandle, const char* pszName, int nMode), (hHandle, pszName, nMode))                \
    OP(bool, CloseGDB, (), ())                                                                                   \
    OP(bool, GetFileName, (char* pszName, int nSize), (pszName, nSize))                                          \
    OP(bool, GetGDBCreateParam, (_GDB_CreateParam & Param), (Param))                                             \
    OP(void*, GetHandle, (), ())                                                                                 \
    OP(bool, SendGDBMessageOn, (), ())                                                                           \
    OP(bool, SendGDBMessageOff, (), ())                                                                          \
    OP(int, GetFieldMaxHit, (), ())                                                                              \
    OP(int, GetFieldMaxChannel, (), ())                                                                          \
    OP(int, GetFieldPerFidBytes, (), ())                                                                         \
    OP(bool, GetGDBAttribute, (_GDB_Attribute & Attr), (Attr))                                                   \
    OP(int, GetDate, (char* pszDate, int nSize), (pszDate, nSize))                                               \
    OP(int, GetVer, (char* pszVer, int nSize), (pszVer, nSize))                                                  \
    OP(int, SetSurveyInfo, (char* pszInfo), (pszInfo))                                                           \
    OP(int, GetSurveyInfo, (char* pszInfo, int nSize), (pszInfo, nSize))                                         \
    OP(int, GetNumberOfFields, (int& nFields), (nFields))                                                        \
    OP(int, GetFieldAttributeList, (_FieldAttribute * pAttr, int nMax), (pAttr, nMax))                           \
    OP(int, GetFieldNo, (char* pszName), (pszName))                                                              \
    OP(bool, GetFieldName, (int nField, char* pszName, int nSize), (nField, pszName, nSize))                     \
    OP(int, GetFieldNameByClass, (int nClass, char* pszName, int nSize), (nClass, pszName, nSize))               \
    OP(int, SetFieldAttribute, (_FieldAttribute & Attr), (Attr))                                                 \
    OP(bool, GetFieldAttribute, (int nField, _FieldAttribute& Attr), (nField, Attr))                             \
    OP(int, GetFieldAttributeByName, (char* pszName, _FieldAttribute& Attr), (pszName, Attr))                    \
    OP(int, SetFieldComment, (char* pszName, char* pszComment), (pszName, pszComment))                           \
    OP(int, GetFieldComment, (char* pszName, char* pszComment, int nSize), (pszName, pszComment, nSize))         \
    OP(bool, RenameField, (char* pszOld, char* pszNew), (pszOld, pszNew))                                        \
    OP(bool, DelFieldAttribute, (char* pszName), (pszName))                                                      \
    OP(bool, SetFieldVisible, (char* pszName, short nVisible), (pszName, nVisible))                              \
    OP(bool, GetFieldVisible, (char* pszName), (pszName))                                                        \
    OP(bool, SetFieldShowFormat, (char* pszName, short nWidth, short nDecimals), (pszName, nWidth, nDecimals))   \
    OP(bool, GetFieldShowFormat, (char* pszName, short& nWidth, short& nDecimals), (pszName, nWidth, nDecimals)) \
    OP(bool, SetFieldGCSInfo, (char* pszName, _FieldGCSInfo& Info), (pszName, Info))                             \
    OP(bool, GetFieldGCSInfo, (char* pszName, _FieldGCSInfo& Info), (pszName, Info))                             \
    OP(int, SetGDBField, (char* pszNames), (pszNames))                                                           \
    OP(int, GetGDBField, (_FieldAttribute * pAttr, int nMax), (pAttr, nMax))                                     \
    OP(int, GetGDBTimeField, (_FieldAttribute & Attr), (Attr))                                                   \
    OP(int, GetGDBLatLongField, (_FieldAttribute & Lat, _FieldAttribute & Lon), (Lat, Lon))                      \
    OP(int, GetGDBXYField, (_FieldAttribute & X, _FieldAttribute & Y), (X, Y))                                   \
    OP(int, AddFlight, (_FlightIndex & Flight), (Flight))                                                        \
    OP(int, DeleteFlight, (int nFlightNo), (nFlightNo))                                                          \
    OP(int, GetFlightList, (_FlightIndex * pFlights, int nMax), (pFlights, nMax))                                \
    OP(int, GetActiveFlightList, (_FlightIndex * pFlights, int nMax), (pFlights, nMax))                          \
    OP(bool, GetFlightInd, (int nFlightNo, _FlightIndex& Flight), (nFlightNo, Flight))                           \
    OP(bool, RenameFlight, (int nOldNo, int nNewNo), (nOldNo, nNewNo))                                           \
    OP(bool, NewFlyingDate, (int nFlightNo, int nDate), (nFlightNo, nDate))                                      \
    OP(int, GetNumberOfFlights, (), ())                                                                          \
    OP(bool, RLineInd, (long long nLineNo, _LineIndex& Line), (nLineNo, Line))                                   \
    OP(int, ReadAllLineInd, (long long nLineNo, _LineIndex& Line), (nLineNo, Line))                              \
    OP(bool, WLineInd, (long long nLineNo, _LineIndex& Line, int nMode), (nLineNo, Line, nMode))                 \
    OP(bool, HaltLine, (long long nLineNo), (nLineNo))                                                           \
    OP(int, ActivateLine, (long long nLineNo), (nLineNo))                                                        \
    OP(int, RenameLine, (long long nOldNo, long long nNewNo), (nOldNo, nNewNo))                                  \
    OP(bool, DeleteLine, (long long nLineNo), (nLineNo))                                                         \
    OP(int, DeleteAllLineOfFlight, (int nFlightNo), (nFlightNo))                                                 \
    OP(int, GetNumberOfLines, (int& nLines), (nLines))                                                           \
    OP(int, AddFlight2, (_FlightIndex2 & Flight), (Flight))                                                      \
    OP(int, DeleteFlight2, (char* pszFlight), (pszFlight))                                                       \
    OP(int, GetFlightList2, (_FlightIndex2 * pFlights, int nMax), (pFlights, nMax))                              \
    OP(int, GetActiveFlightList2, (_FlightIndex2 * pFlights, int nMax), (pFlights, nMax))                        \
    OP(bool, GetFlightInd2, (char* pszFlight, _FlightIndex2& Flight), (pszFlight, Flight))                       \
    OP(bool, RenameFlight2, (char* pszOld, char* pszNew), (pszOld, pszNew))                                      \
    OP(bool, NewFlyingDate2, (char* pszFlight, int nDate), (pszFlight, nDate))                                   \
    OP(bool, RenameFlightType2, (char* pszFlight, char* pszType), (pszFlight, pszType))                          \
    OP(bool, RenameArea2, (char* pszFlight, char* pszArea), (pszFlight, pszArea))                                \
    OP(bool, UseLineFilter, (bool bUse), (bUse))                                                                 \
    OP(int, RLineInd2, (char* pszLine, _LineIndex2& Line), (pszLine, Line))                                      \
    OP(int, ReadAllLineInd2, (char* pszLine, _LineIndex2& Line), (pszLine, Line))                                \
    OP(bool, WLineInd2, (char* pszLine, _LineIndex2& Line, int nMode), (pszLine, Line, nMode))                   \
    OP(bool, HaltLine2, (char* pszLine), (pszLine))                                                              \
    OP(int, ActivateLine2, (char* pszLine), (pszLine))                                                           \
    OP(bool, HaltGroup2, (int nGroup), (nGroup))                                                                 \
    OP(bool, ActivateGroup2, (int nGroup), (nGroup))                                                             \
    OP(int, RenameLine2, (char* pszOld, char* pszNew), (pszOld, pszNew))                                         \
    OP(bool, DeleteLine2, (char* pszLine), (pszLine))                                                            \
    OP(int, DeleteAllLineOfFlight2, (char* pszFlight), (pszFlight))                                              \
    OP(bool, RenameLineType2, (char* pszLine, char* pszType), (pszLine, pszType))                                \
    OP(bool, CleanField, (char* pszName), (pszName))                                                             \
    OP(bool, CopyField, (char* pszFrom, char* pszTo), (pszFrom, pszTo))                                          \
    OP(bool, RField, (_FieldAttribute & Attr, int nFirstScan, int nScans, int nBufBytes, void* pBuf),            \
       (Attr, nFirstScan, nScans, nBufBytes, pBuf))                                                              \
    OP(bool, WField, (_FieldAttribute & Attr, int nFirstScan, int nScans, int nBufBytes, const void* pBuf),      \
       (Attr, nFirstScan, nScans, nBufBytes, pBuf))                                                              \
    OP(bool, RFieldEx, (_FieldAttribute & Attr, int nFirstScan, int nScans, int nBufValues, double* pBuf),       \
       (Attr, nFirstScan, nScans, nBufValues, pBuf))                                                             \
    OP(bool, WFieldEx, (_FieldAttribute & Attr, int nFirstScan, int nScans, int nBufValues, double* pBuf),       \
       (Attr, nFirstScan, nScans, nBufValues, pBuf))                                                             \
    OP(int, SetScanBuffer, (int nScans), (nScans))                                                               \
    OP(int, FreeScanBuffer, (), ())                                                                              \
    OP(int, RScan, (int nScan, void* pBuf), (nScan, pBuf))                                                       \
    OP(int, WScan, (int nScan, void* pBuf), (nScan, pBuf))                                                       \
    OP(int, RScanA, (int nScan, void* pBuf), (nScan, pBuf))                                                      \
    OP(int, WScanA, (int nScan, void* pBuf), (nScan, pBuf))                                                      \
    OP(int, GetScanLength, (), ())                                                                               \
    OP(bool, CreateGDBLink, (_SDataRecord & Record), (Record))                                                   \
    OP(bool, DeleteGDBLink, (), ())                                                                              \
    OP(bool, WRecordToGDB, (int nRecord, char* pData, int nBytes), (nRecord, pData, nBytes))                     \
    OP(bool, ResetRefreshedSign, (), ())                                                                         \
    OP(bool, BeRefreshed, (), ())                                                                                \
    OP(bool, IsFreshLine, (long long nLineNo), (nLineNo))                                                        \
    OP(bool, IsFreshLine2, (char* pszLine), (pszLine))                                                           \
    OP(bool, SaveProfileFormat, (char* pszName), (pszName))
