// The one client of the driver that rdftool, the GDAL plugin and the Python
// package share: the open with the tools' options, a snapshot of the fields,
// flights and lines, column reads, a scan's fiducial and UTC time, whether a
// scan was recorded, and the error text. Each client keeps only its own
// report sink, lock and output.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/rdfdrv.h"

namespace rdfclient {

// How a survey is opened. The defaults are what people's tools give: the
// recorded decimals.
struct OpenOptions {
    // Values as the host application sees them (scale factors rounded as the
    // format stores them) instead of the recorded decimals.
    bool hostValues = false;
    // Only the header, the fields and the record count: no columns, no
    // lines. Lets a tool show the header of a file whose records are refused.
    bool headerOnly = false;
    // Workers of the open; 0 takes the library's setting.
    int threads = 0;
    // Field names to replace before the open: (name in the index table,
    // name to give it), compared ignoring case.
    std::vector<std::pair<std::string, std::string>> aliases;
    // While the file is open with other options (through another Survey),
    // refuse (Error::busy); false opens it once more with these, beside.
    bool refuseOtherOptions = true;
};

// Why the driver refused something.
struct Error {
    int code = 0;          // 0 when the refusal came without a coded report
    std::string message;   // the message of the code (or the text report), UTF-8
    std::string detail;    // where it was found ("record 701: fiducial 1150 after 1199"); may be empty
    bool missing = false;  // the file does not exist
    // The file is open already, through another Survey, with other options
    // (host values, header only, aliases), and refuseOtherOptions was asked.
    bool busy = false;
    // "MESSAGE: DETAIL (error CODE)", without ": DETAIL" when there is none;
    // `fallback` when there is neither a code nor a text.
    std::string Describe(const std::string& fallback = "the driver refused and reported no error") const;
    // "FILE: MESSAGE: DETAIL (error CODE)", the file name made printable.
    std::string Describe(const std::string& file, const std::string& fallback) const;
};

// The text the first line of every RDF file begins with, as the reader
// knows it (GDB_FormatSignature): a file's first bytes identify it before
// any open.
const char* FormatSignature();

// Storage-type facts, from the one table of storage types.
struct StorageInfo {
    short code = 0;
    const char* name = "";  // "char", "int16", "uint16", "int32", "uint32", "float", "double"
    int size = 0;           // bytes of one value
    bool integer = false;   // an integer type, whose no-data value reads as NaN
    double noData = 0;      // the stored no-data number (-128, ..., NaN for floating types)
};
// Facts of a storage code; false for a code the table does not hold.
bool StorageOf(short code, StorageInfo& info);

// Names a storage type's C type, for code that maps storage types onto
// another library's types by overloads: a type without an overload is a
// build error, never a silent default.
template <class T>
struct StorageTag {
    using type = T;
};
// f(StorageTag<CType>{}) for the row of `code`; `unknown` for a code the
// table does not hold.
template <class R, class F>
R WithStorageType(short code, R unknown, F&& f) {
    switch (code) {
// clang-format off
#define STORAGE_TYPE(Code, Enum, CType, NoData, Name) \
        case Code: return f(StorageTag<CType>{});
#include "host/storage_types.def"
        // clang-format on
    }
    return unknown;
}

// Text in `codePage` (an iconv name: GBK, CP936, LATIN1, ...) as UTF-8; a
// byte that is no character of it becomes U+FFFD (without a converter, every
// byte beyond ASCII does). False from KnownCodePage for a code page iconv
// does not know.
std::string TextToUtf8(const std::string& text, const std::string& codePage);
bool KnownCodePage(const std::string& codePage);
// GBK bytes as UTF-8: TextToUtf8(gbk, "GBK").
std::string GbkToUtf8(const std::string& gbk);
// The text with every control character made '?', for a message.
std::string Printable(const std::string& text);
// Equal texts when ASCII letters are compared without their case.
bool EqualNoCase(const std::string& a, const std::string& b);
// The raw type as the header writes it: CHAR, ASCII, BCD, INT, SLONG, LONG,
// FLOAT or DOUBLE (the conversion type text when it is none of these).
std::string RawTypeName(const _FieldAttribute& field);
// "none", "deg-min", "hms" (or the number as text).
std::string ConversionName(short convert);
// Byte ranges, 1-based and inclusive as in the header.
std::vector<std::pair<int, int>> ByteRanges(const _FieldAttribute& field);
// Fiducial of a scan of a line: its flight's first fiducial plus the scan
// index (the line's own numbering when its flight is not listed).
long long ScanFiducial(const std::vector<_FlightIndex>& flights, const _LineIndex& line, int scan);

struct Field {
    int index = 0;           // field number of the driver (m_pFieldAttr order)
    std::string name;        // as the driver names it (after aliasing)
    std::string unit;        // unit of the values as read; empty when unknown
    StorageInfo storage;     // storage type of the column
    int valuesPerScan = 0;   // values one scan gives (every whole value of every range)
    int valuesPerRange = 0;  // values one byte range gives
    std::string rawType;     // CHAR, ASCII, BCD, INT, SLONG, LONG, FLOAT, DOUBLE
    double scale = 1.0;      // the factor values are multiplied by, as the open uses it
    double divisor = 1.0;    // power of ten an exact factor divides by (scale x divisor is whole), else 1
    std::string conversion;  // "none", "deg-min", "hms"
    short fieldClass = 0;    // FIELD_CLASS_*
    std::vector<std::pair<int, int>> byteRanges;  // 1-based, inclusive, as in the header
    _FieldAttribute attr{};                       // the driver's record of the field
};

// A line of the survey: its record in the driver, read in place, never
// copied, its number and scans and the count of those that no record
// filled. 32 bytes beside the driver's 160-byte record: a survey of
// millions of short lines holds little more than its records, and its rows
// are counted and planned without a read of the records.
struct Line {
    // The driver's line record, valid while the survey (or another Survey of
    // the same open) is open: the client makes no call that changes it.
    const _LineIndex* rec = nullptr;
    long long lineNo = 0;  // the record's number
    int first = 0;         // scans [first, first + count), gaps included
    int count = 0;
    int gaps = 0;  // scans of skipped fiducials

    // The line number as the driver gives it (renumbered when it repeats).
    long long number() const { return lineNo; }
    int flight() const { return rec->nFlightNo; }
    // Scans [firstScan, firstScan + scans), gaps included; those a record filled.
    int firstScan() const { return first; }
    int scans() const { return count; }
    int records() const { return count - gaps; }
    // The record's first and last fiducial.
    int firstFid() const { return rec->nStartFid; }
    int lastFid() const { return rec->nEndFid; }
};

// The driver's line records of a list of lines, in its order, without a
// copy: for code that takes _LineIndex records. Valid while the list (and
// the survey it belongs to) is.
class LineRecords {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = _LineIndex;
        using difference_type = std::ptrdiff_t;
        using pointer = const _LineIndex*;
        using reference = const _LineIndex&;
        explicit iterator(const Line* p = nullptr) : m_p(p) {}
        reference operator*() const { return *m_p->rec; }
        pointer operator->() const { return m_p->rec; }
        iterator& operator++() {
            ++m_p;
            return *this;
        }
        iterator operator++(int) { return iterator(m_p++); }
        iterator& operator+=(difference_type n) {
            m_p += n;
            return *this;
        }
        iterator operator+(difference_type n) const { return iterator(m_p + n); }
        difference_type operator-(const iterator& o) const { return m_p - o.m_p; }
        reference operator[](difference_type n) const { return *m_p[n].rec; }
        bool operator==(const iterator& o) const { return m_p == o.m_p; }
        bool operator!=(const iterator& o) const { return m_p != o.m_p; }
        bool operator<(const iterator& o) const { return m_p < o.m_p; }

    private:
        const Line* m_p;
    };

    LineRecords() = default;
    explicit LineRecords(const std::vector<Line>& lines) : m_pLines(&lines) {}
    std::size_t size() const { return m_pLines ? m_pLines->size() : 0; }
    bool empty() const { return size() == 0; }
    const _LineIndex& operator[](std::size_t i) const { return *(*m_pLines)[i].rec; }
    iterator begin() const { return iterator(m_pLines ? m_pLines->data() : nullptr); }
    iterator end() const { return iterator(m_pLines ? m_pLines->data() + m_pLines->size() : nullptr); }

private:
    const std::vector<Line>* m_pLines = nullptr;
};

// A survey opened through the driver. Opens of one file share one database
// while its device, inode, size and modification time stay the same; a file
// replaced on disk opens anew, and older Surveys keep the content they
// opened. Every member may be called from several threads at once: opens
// and closes take a process-wide lock, reads take none.
class Survey {
public:
    // Opens `path`. Null on a refusal, with `error` saying why (`missing`
    // for a file that does not exist, `busy` for a file open already with
    // other options when refuseOtherOptions). The library's progress display is called during the
    // open, under the client's lock: its sink must not call the client.
    static std::unique_ptr<Survey> Open(const std::string& path, const OpenOptions& options, Error& error);
    ~Survey();  // closes the database
    Survey(const Survey&) = delete;
    Survey& operator=(const Survey&) = delete;

    const std::string& path() const;
    const OpenOptions& options() const;
    void* handle() const;  // the driver's database handle
    const _GDB_Attribute& attribute() const;
    const std::string& date() const;  // the survey date text of the header
    // Survey date as days since 1970-01-01; false when the header's date is not a date.
    bool epochDay(long long& days) const;
    int scans() const;

    const std::vector<Field>& fields() const;
    // Field of that name, compared ignoring case; null when none.
    const Field* field(const std::string& name) const;
    // The time field (class TIME) or null.
    const Field* timeField() const;
    const std::vector<_FlightIndex>& flights() const;
    // The lines in the driver's order; a line record whose scans lie outside
    // the survey's scans is left out (it could only be read outside the
    // columns).
    const std::vector<Line>& lines() const;
    // The driver's records of lines(), without a copy.
    LineRecords lineRecords() const { return LineRecords(lines()); }

    // Whether a record filled the scan (false for a skipped fiducial).
    bool recorded(int scan) const;
    // One flag per scan, 1 recorded, 0 gap; empty when every scan was recorded.
    const std::vector<unsigned char>& recordedFlags() const;
    // Fiducial of a scan of a line: its flight's first fiducial plus the scan
    // index (the line's own numbering when its flight is not listed).
    long long fiducial(const Line& line, int scan) const;

    // Values of scans [first, first + count) of a field, valuesPerScan each,
    // scan after scan, into `out` (room for valuesPerScan * count). NaN for a
    // value the scan does not hold. Reads only: threads may read at once.
    bool read(const Field& field, int first, int count, double* out, Error& error) const;
    // The stored values as RField gives them, each widened to double: an
    // integer no-data value stays the number stored. One-value fields only.
    bool readStored(const Field& field, int first, int count, double* out, Error& error) const;
    // UTC instants of scans [first, first + count) of a line (scan indexes
    // as in read(), within the line), as seconds since 1970-01-01T00:00:00Z
    // to the microsecond: the survey date plus the time field's hours, and a
    // day more each time the time steps back by more than 12 hours from the
    // survey's first scan on, lines and the pauses between them included
    // (midnight crossed; a line flown after it is dated on the next day,
    // wherever the wrap fell). NaN where the scan has no
    // valid time (a gap, no number, outside 0 to 24 h). False when the survey
    // has no time field or no date, or the scans are not the line's.
    bool times(const Line& line, int first, int count, double* out, Error& error) const;
    // The same for scans [first, first + count) of the survey, across lines
    // (a scan's instant does not depend on its line). False when the survey
    // has no time field or no date, or the scans are not the survey's.
    bool times(int first, int count, double* out, Error& error) const;

private:
    Survey();
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace rdfclient
