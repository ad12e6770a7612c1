// The records exchanged with hosts as the first release declared them
// (host/merovan.h of that release), as a host built against that release's
// headers has them. The Windows test program hands these, each followed by a
// canary, to every export that writes a record.
#pragma once

namespace release1 {

enum { FIELD_MAX_RANGES = 16 };

struct _ScanFormat {
    char szName[32];
    char szType[16];
    char szByteOrder[16];
    short nDataType;
    short nConvert;
    short nBytes;
    short nSegments;
    short nValues;
    int* pStart;
    int* pEnd;
    int nBase;
    double dFactor;
    double dOffset;
};

struct _LineIndex {
    long long nLineNo;
    int nFlightNo;
    int nStartFid;
    int nEndFid;
    int nLineFlag;
    char szLineName[32];
    char szLineType[16];
    char szArea[16];
    int nGroup;
    int nHalted;
    int nRefreshed;
    int nReserved[5];
    int nStartScan;
    int nEndScan;
    long long nFilePos;
    int nDataBytes;
    int nDataFlag;
    int nRawStartFid;
    int nRawEndFid;
    int nRawStartScan;
    int nRawEndScan;
};

struct _FlightIndex {
    int nFlightNo;
    int nDate;
    int nStartFid;
    int nEndFid;
};

struct _FlightIndex2 {
    char szFlightName[32];
    char szFlightType[16];
    char szArea[16];
    int nDate;
    int nStartFid;
    int nEndFid;
    int nActive;
};

struct _LineIndex2 {
    char szLineName[32];
    char szFlightName[32];
    char szLineType[16];
    char szArea[16];
    int nGroup;
    int nStartFid;
    int nEndFid;
    int nStartScan;
    int nEndScan;
    int nActive;
};

struct _FieldAttribute {
    short nDataType;
    short nSizeFactor[3];
    char szName[32];
    char szComment[64];
    char szType[16];
    char szByteOrder[16];
    short nRawDataType;
    short nConvert;
    short nValues;
    short nSegments;
    short nVisible;
    short nShowWidth;
    short nShowDecimals;
    short nClass;
    int nBase;
    double dFactor;
    int nRangeStart[FIELD_MAX_RANGES];
    int nRangeEnd[FIELD_MAX_RANGES];
};

struct _FieldAlias {
    char szRawName[32];
    char szAliasName[32];
    int nReserved;
};

struct _GDB_CreateParam {
    int nFields;
    int nScans;
    int nFlags;
};

struct _GDB_Attribute {
    char szFormat[64];
    char szFileName[260];
    int nFileKind;
    int nHeadLength;
    int nRecordLength;
    int nFields;
    int nScans;
    int nLines;
    int nFlights;
    int nScanLength;
    long long nFileSize;
    long long nLeftoverBytes;
};

struct _FieldGCSInfo {
    char szCoordSystem[64];
    char szDatum[64];
    char szProjection[64];
    char szUnit[16];
};

struct _SDataRecord {
    void* pData;
    int nBytes;
    int nFields;
};

struct _OutProfileForm {
    int nFormat;
    char szFileName[260];
};

static_assert(sizeof(_FieldAttribute) == 296, "the first release's field record");
static_assert(sizeof(_LineIndex) == 160, "the first release's line record");
static_assert(sizeof(_GDB_Attribute) == 376, "the first release's database attributes");

}  // namespace release1
