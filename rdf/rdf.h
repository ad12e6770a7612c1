// The RDF reader: a profile database over one raw RDF survey recording.
//
// File layout:
//   "KOVA ..." identification line: token 2 the survey date, token 4 holds
//              LEN<record length>
//   index table: one fixed-width row per quantity of a record
//              (name 10 chars, raw type, 1-based start and end byte, scale);
//              rows with 'R', 'E' or SPARE describe no field
//   a line containing "INDEX END" closes the header (all within 10240 bytes)
//   records:   fixed-length, one per fiducial, from the byte after the
//              header's last line feed to the end of the file
//
// Where the reader's code lies:
//   rdf.cpp          the object, the open hook and the refusal to write
//   header.cpp       identification line, header length, header re-read,
//                    the flight date of the survey date
//   scanformat.cpp   index table into the scan format and line-head tables
//   organise.cpp     the organisation pass over the records (GetLineInfo)
//   organise_shares.cpp  the same pass on several threads, a contiguous
//                    share of the records each (organise_shares.h)
//   renumber.cpp     line numbers that repeat made unique (renumber.h)
//   decode.cpp       record decoding the reference way, type texts per value
//   decode_plan.cpp  record decoding by a plan (decodeplan.h), read kinds in
//                    read_kinds.def; decode_shared.h what both share
//   place_record.cpp the line list as the decoded records come
#pragma once

#include "host/merovan.h"

// Texts and numbers of the file format, named once.
namespace rdf_format {
// The first line begins with it; it is also the database's format name.
constexpr char kIdentText[] = "KOVA";
// The header's last line holds it.
constexpr char kIndexEnd[] = "INDEX END";
// The line number of every record when the index table has no LINE row.
constexpr long long kNoLineNumber = 9999;
// Entries of the line-head table, in table order: the rows named LINE,
// FIDUCIAL and DATE, taken out of the field list.
enum : int { LINE_HEAD_LINE = 0, LINE_HEAD_FIDUCIAL = 1, LINE_HEAD_DATE = 2, LINE_HEAD_ENTRIES = 3 };
}  // namespace rdf_format

// The flying date yyyymmdd of a survey date text. Taken only when the text
// has the shape four digits, a separator, two digits, a separator, two
// digits, then its end or a non-digit (the separators: any characters other
// than digits); any other text gives 0. Reads at most 11 characters.
int FlyingDate(const char* pszDate);

// The class is exported with the build's C++ ABI (librdfdrv.so and
// rdfdrv.dll): constructor, destructor, the format hooks, CloseGDB, its
// operation table and type information, so that a C++ host built with the
// same compiler can create a reader and hand it to the framework's open.
#if defined(_WIN32) && defined(RDFDRV_BUILDING_DLL)
#define RDF_CLASS_API __declspec(dllexport)
#elif defined(_WIN32) && defined(RDFDRV_USING_DLL)
#define RDF_CLASS_API __declspec(dllimport)
#elif defined(__GNUC__)
#define RDF_CLASS_API __attribute__((visibility("default")))
#else
#define RDF_CLASS_API
#endif

class RDF_CLASS_API CRDF final : public CDataFile {
public:
    CRDF();
    ~CRDF();

    using CDataFile::OpenGDB;
    // Runs the framework's open; true when it gave a nonzero result.
    bool OpenGDB(void*& hHandle, char* pszName, int nMode);

    bool CloseGDB() override;
    bool GetFileFormat() override;
    bool SaveAsProfile(void* hHandle, const char* pszName, int nMode, _FieldAttribute* pAttr,
                       _OutProfileForm& Form) override;
    bool GetRecordFormat();

    char m_szDate[32];

    // Header bytes read by the analysis; the whole header lies within them.
    static constexpr int MAX_HEAD_BYTES = 10240;

protected:
    bool GetLineInfo() override;
    bool FileHeadAnalysis();
    bool GetScanFormatTab(char* pszHead);
    int WScanToDataBuffer(unsigned char* pRecord, unsigned char* pScan, int& nScanIndex);
    void SetLineHeadFormat();

    friend struct CRDFTestAccess;  // white-box tests

private:
    // Measures the scans the records span: the fiducials of the first and
    // the last whole record, into m_nFiducialSpan (GetFileFormat's last
    // step, skipped in a header-only open). A failed seek or read of them
    // (1000000) or allocation (1000004) is reported and refuses the file.
    bool MeasureFiducialSpan();
    // Whether the pass read `nRead` records, as many as the file's size
    // promised (`nPromised`), and the file still holds that many; else
    // `szDetail` says how they differ.
    bool RecordsAsPromised(long long nRead, long long nPromised, char* szDetail, std::size_t nDetail);
    // The bound of the span (GDB_SpanAllowance), checked once it is
    // measured: beyond it the file is refused (1000406) with a detail that
    // names the record where the span leaves the bound, found by halving
    // between the first record and the last.
    bool SpanWithinBound(const _ScanFormat& Fid, long long nRecords, long long nFirstFid, int nLength);
    // The one flight of a header-only open, dated from the header.
    bool HeaderOnlyFlight();
    // Whole records when the span was measured, -1 otherwise; the fiducial
    // of the last of them.
    long long m_nMeasuredRecords = -1;
    int m_nLastFid = 0;

    // Bytes of the record that the decoder takes for a byte range: the range
    // cut to the record (decode.cpp).
    static int TakenRangeLength(int nRecordLength, int nFirst, int nLast);
    // Set by WScanToDataBuffer when a new line record or a grown line list
    // cannot be allocated; GetLineInfo then refuses the file.
    bool m_bLineAllocFailed = false;
};
