// Hand-made record layouts for the decoding and organisation tests: fills a
// reader's scan format and line-head tables, field attributes, scan count and
// columns the way an open does, and gives it a data file to read. Everything
// is allocated the way the framework releases it (ClearMem).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/quelm.h"
#include "host/zqbase.h"
#include "rdf/rdf.h"
#include "support/rdf_access.h"
#include "support/rdf_builder.h"

namespace rdftest {
// A namespace of its own: other suites' helpers have names like these.
namespace layout {

// Bytes of one value of a storage type, as the framework stores it.
inline int StoreSize(short nStore) {
    switch (nStore) {
        case 2: return 1;
        case 3:
        case 4: return 2;
        case 5:
        case 6:
        case 17: return 4;
        case 18: return 8;
        default: return 0;
    }
}

// Puts a binary value at a 0-based offset of a record, in either byte order.
template <class T>
void Put(std::string& record, int offset, T value, bool bigEndian = false) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &value, sizeof value);
    for (size_t i = 0; i < sizeof(T); ++i)
        record[static_cast<size_t>(offset) + i] = static_cast<char>(bigEndian ? b[sizeof(T) - 1 - i] : b[i]);
}

// One field of a layout: ranges are 0-based and inclusive.
struct FieldSpec {
    std::string type;   // conversion type text: "INT", "UINT", "IEEE", "BCD", "CHAR", "ASCII"
    std::string order;  // "Little-Endian" or "Big-Endian"
    short store;        // storage type of the field attribute
    std::vector<std::pair<int, int>> ranges;
    short values = 1;  // values per range; 2 or more: the range is copied raw
    int base = 16;
    double factor = 1.0;
    short convert = 0;
    double divisor = 0.0;  // power of ten of an exact factor; 0: none
};

// A LINE or FIDUCIAL entry of the line-head table; absent when type is empty.
struct HeadSpec {
    std::string type;
    std::string order = "Little-Endian";
    int first = 0;
    int last = 0;
    int base = 16;
};

// Bytes per scan of a field as the framework sizes it.
inline long long FieldBytes(const FieldSpec& f) {
    if (f.values <= 1) return static_cast<long long>(StoreSize(f.store)) * static_cast<long long>(f.ranges.size());
    long long n = 0;
    for (const auto& r : f.ranges) n += r.second - r.first + 1;
    return n;
}

class LayoutFixture {
public:
    CRDF reader;
    std::vector<FieldSpec> fields;
    int headLength = 160;  // bytes before the first record in the data file
    size_t scanRoom = 0;   // least size of the scan buffer that Decode passes

    // Describes the records: line-head entries 0 and 1 and the fields.
    void SetLayout(int recordLength, const HeadSpec& line, const HeadSpec& fid, std::vector<FieldSpec> specs) {
        _SDataFile& fs = reader.m_FileStruct;
        fields = std::move(specs);
        fs.nRecordLength = recordLength;
        fs.nHeadLength = headLength;
        fs.nLineHeadFields = 3;
        fs.pLineHeadTab = new _ScanFormat[3]();
        FillHead(fs.pLineHeadTab[0], "LINE", line);
        FillHead(fs.pLineHeadTab[1], "FIDUCIAL", fid);
        const int n = static_cast<int>(fields.size());
        fs.nScanFields = n;
        fs.pScanFormatTab = n ? new _ScanFormat[static_cast<size_t>(n)]() : nullptr;
        reader.m_pFieldAttr = n ? new _FieldAttribute[static_cast<size_t>(n)]() : nullptr;
        reader.m_pScanFormatExtra = n ? new _ScanFormatExtra[static_cast<size_t>(n)]() : nullptr;
        reader.m_nFields = n;
        for (int k = 0; k < n; ++k) {
            const FieldSpec& f = fields[static_cast<size_t>(k)];
            _ScanFormat& e = fs.pScanFormatTab[k];
            std::snprintf(e.szName, sizeof e.szName, "F%d", k);
            Copy(e.szType, f.type);
            Copy(e.szByteOrder, f.order);
            e.nDataType = f.store;
            e.nConvert = f.convert;
            e.nValues = f.values;
            e.nSegments = static_cast<short>(f.ranges.size());
            e.pStart = new int[f.ranges.size() + 1]();
            e.pEnd = new int[f.ranges.size() + 1]();
            for (size_t s = 0; s < f.ranges.size(); ++s) {
                e.pStart[s] = f.ranges[s].first;
                e.pEnd[s] = f.ranges[s].second;
            }
            e.nBase = f.base;
            e.dFactor = f.factor;
            reader.m_pScanFormatExtra[k].dDivisor = f.divisor;
            _FieldAttribute& a = reader.m_pFieldAttr[k];
            a.nDataType = f.store;
            if (f.values <= 1) {
                a.nSizeFactor[0] = static_cast<short>(StoreSize(f.store));
                a.nSizeFactor[1] = 1;
                a.nSizeFactor[2] = static_cast<short>(f.ranges.size());
            } else {
                a.nSizeFactor[0] = 1;
                a.nSizeFactor[1] = static_cast<short>(FieldBytes(f));
                a.nSizeFactor[2] = 1;
            }
        }
    }

    // Writes the data file (headLength filler bytes, then the records), opens
    // it, sets m_nScans to its whole records and creates the columns.
    void SetData(const std::string& fileName, const std::string& records) {
        std::string bytes(static_cast<size_t>(headLength), '#');
        bytes += records;
        std::string path = rdftest::WriteTempFile(UniqueName(fileName), bytes);
        if (reader.m_hFile) ZQ_CloseFile(reader.m_hFile);
        reader.m_hFile = nullptr;
        ZQ_OpenFile(&reader.m_hFile, path.c_str(), ZQ_MODE_READ);
        const int nRecordLength = reader.m_FileStruct.nRecordLength;
        SetScans(nRecordLength > 0 ? static_cast<int>(records.size() / static_cast<size_t>(nRecordLength)) : 0);
    }

    void SetScans(int nScans) {
        reader.m_nScans = nScans;
        std::vector<long long> bytes;
        for (const FieldSpec& f : fields) bytes.push_back(FieldBytes(f));
        delete reader.m_pColumns;
        reader.m_pColumns = new CxString();
        reader.m_pColumns->Create(static_cast<int>(fields.size()), bytes.data(), nScans);
    }

    bool Organise() { return CRDFTestAccess::GetLineInfo(reader); }

    // The flight and empty line list that the organisation sets up before
    // its first record, for calling the decoder directly.
    void PrepareDecode() {
        reader.m_ppFlightIndex = static_cast<_FlightIndex**>(ZQ_Malloc(2 * sizeof(_FlightIndex*)));
        reader.m_ppFlightIndex[0] = new _FlightIndex{1, 0, 0, 0};
        reader.m_ppFlightIndex[1] = nullptr;
        reader.m_nFlights = 1;
        reader.m_nFlightCapacity = 2;
        reader.m_pCurFlight = reader.m_ppFlightIndex[0];
        reader.m_ppLineIndex = static_cast<_LineIndex**>(ZQ_Calloc(64, sizeof(_LineIndex*)));
        reader.m_nLineCapacity = 64;
        reader.m_nLines = 0;
        reader.m_pCurLine = nullptr;
        reader.m_nFilePos = headLength;
    }

    int Decode(const std::string& record, std::vector<unsigned char>& scan, int& scanIndex) {
        std::vector<unsigned char> bytes(record.begin(), record.end());
        size_t n = static_cast<size_t>(ScanLength()) + 4;
        scan.assign(n < scanRoom ? scanRoom : n, 0xEE);
        return CRDFTestAccess::WScanToDataBuffer(reader, bytes.data(), scan.data(), scanIndex);
    }

    long long ScanLength() const {
        long long n = 0;
        for (const FieldSpec& f : fields) n += FieldBytes(f);
        return n;
    }

    // Value of field k at a scan, read from its column.
    template <class T>
    T Column(int k, int scan) {
        T v;
        const char* p = reader.m_pColumns->GetColumnPointer(k);
        std::memcpy(&v, p + static_cast<long long>(scan) * FieldBytes(fields[static_cast<size_t>(k)]), sizeof v);
        return v;
    }
    const char* ColumnBytes(int k, int scan) {
        return reader.m_pColumns->GetColumnPointer(k) +
               static_cast<long long>(scan) * FieldBytes(fields[static_cast<size_t>(k)]);
    }

    _LineIndex& Line(int i) { return *reader.m_ppLineIndex[i]; }
    _FlightIndex& Flight() { return *reader.m_ppFlightIndex[0]; }

    // Tests run in parallel processes: a file name of its own for each test.
    static std::string UniqueName(const std::string& base) {
        std::string name = base;
        if (const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info())
            name += std::string("_") + t->test_suite_name() + "_" + t->name();
        name += "_" + std::to_string(static_cast<long>(getpid()));
        for (char& c : name)
            if (c == '/') c = '_';
        return name;
    }

private:
    template <size_t N>
    static void Copy(char (&dst)[N], const std::string& src) {
        std::snprintf(dst, N, "%s", src.c_str());
    }
    static void FillHead(_ScanFormat& e, const char* name, const HeadSpec& h) {
        if (h.type.empty()) return;  // absent: empty name
        Copy(e.szName, name);
        Copy(e.szType, h.type);
        Copy(e.szByteOrder, h.order);
        e.nBase = h.base;
        e.nSegments = 1;
        e.pStart = new int[1]{h.first};
        e.pEnd = new int[1]{h.last};
    }
};

// Records the progress display calls while it is alive.
class ProgressRecorder {
public:
    struct Call {
        char kind;  // 'I' init, 'S' set, 'E' end
        void* owner;
        void* file;
        int a;  // init: min, set: position
        int b;  // init: max, set: reserved
        std::string text;
    };
    ProgressRecorder() {
        ZQProgressSink sink{&OnInit, &OnSet, &OnEnd, this};
        ZQ_SetProgressSink(&sink);
    }
    ~ProgressRecorder() { ZQ_SetProgressSink(nullptr); }
    ProgressRecorder(const ProgressRecorder&) = delete;
    ProgressRecorder& operator=(const ProgressRecorder&) = delete;

    std::vector<Call> calls;
    // Positions of the set calls, in order.
    std::vector<int> Positions() const {
        std::vector<int> v;
        for (const Call& c : calls)
            if (c.kind == 'S') v.push_back(c.a);
        return v;
    }
    std::string Kinds() const {
        std::string s;
        for (const Call& c : calls) s += c.kind;
        return s;
    }

private:
    static void OnInit(void* p, void* o, void* f, int a, int b, const char* t) {
        static_cast<ProgressRecorder*>(p)->calls.push_back({'I', o, f, a, b, t ? t : ""});
    }
    static void OnSet(void* p, void* o, void* f, int a, int b) {
        static_cast<ProgressRecorder*>(p)->calls.push_back({'S', o, f, a, b, ""});
    }
    static void OnEnd(void* p, void* o, void* f) {
        static_cast<ProgressRecorder*>(p)->calls.push_back({'E', o, f, 0, 0, ""});
    }
};

}  // namespace layout
}  // namespace rdftest
