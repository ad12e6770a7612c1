// Synthetic survey recordings: an RDF header and records that look like a
// small airborne magnetic/radiometric/EM survey flown in parallel lines.
//
// The same options give the same bytes on every machine: the generator uses
// its own splitmix64 stream and only IEEE +, -, *, / and sqrt on doubles, and
// every quantity is rounded to the integer unit it is recorded in before it
// is encoded.
//
// Record layout (1-based bytes, RECORD_LENGTH bytes):
//    1      'R'    record head marker
//    2-5    LINE      LONG      line number
//    6-9    FIDUCIAL  SLONG     rises by one over the whole file
//   10-13   TIME      BCD       hhmmsscc, 10 records a second
//   14-21   NAV LAT   DOUBLE    degree-minutes ddmm.mmmmm
//   22-25   NAV LON   SLONG     degree-minutes dddmm.mmmm times 10^4, scale 0.0001
//   26-29   MAG       SLONG     total field in pT, scale "pT" (read as nT)
//   30-31   ALT       INT       radar altitude in dm, scale 0.1
//   32-35   BARO      FLOAT     barometric altitude in m
//   36-39   TC        LONG      radiometric total count
//   40-45   HDG       ASCII     heading in degrees, "%6.1f"
//   46-53   EM        CHAR      8 EM channels, one signed byte each
//   54-59   SPARE
//   60      'E'    record tail marker
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rdfsample {

constexpr int RECORD_LENGTH = 60;
constexpr int HEADER_LINE_LENGTH = 80;  // line feed included
constexpr int EM_CHANNELS = 8;
constexpr long long MAX_RECORDS = 50000000;

struct Options {
    long long records = 1000;
    int lines = 3;
    std::uint64_t seed = 1;
};

// Checks the options; an empty text when they are usable, else why not.
std::string CheckOptions(const Options& options);

// One index-table row as the header states it.
struct Row {
    const char* name;
    const char* rawType;  // as written in the header
    int start;            // 1-based
    int end;              // 1-based, inclusive
    const char* scale;    // scale column text
};

// The data rows of the header, in header order (LINE and FIDUCIAL included,
// the marker and SPARE rows not).
const std::vector<Row>& DataRows();

// What one record holds, in the units in which it is recorded.
struct Record {
    std::uint32_t line;
    std::int32_t fiducial;
    std::uint32_t timeDigits;  // hhmmsscc as a decimal number
    double latDm;              // ddmm.mmmmm
    std::int32_t lonDm4;       // dddmm.mmmm times 10^4
    std::int32_t magPt;
    std::int16_t altDm;
    float baro;
    std::uint32_t tc;
    char hdg[7];  // six characters and a NUL
    std::int8_t em[EM_CHANNELS];
};

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next();
    // Uniform in [0, 1), 53 bits.
    double Uniform();
    // Uniform integer in [lo, hi].
    long long Between(long long lo, long long hi);
    // Roughly normal with mean 0 and deviation 1 (sum of four uniforms).
    double Noise();

private:
    std::uint64_t m_state;
};

// Produces the records of one survey in file order.
class Generator {
public:
    explicit Generator(const Options& options);

    const Options& options() const { return m_options; }
    // "yyyy-mm-dd" and "hh:mm:ss" of the first record.
    const std::string& date() const { return m_date; }
    const std::string& time() const { return m_time; }
    std::int32_t firstFiducial() const { return m_firstFiducial; }
    // Line number of line i (0-based) and the index of its first record.
    std::uint32_t LineNumber(int i) const;
    long long LineStart(int i) const;

    // The whole header, the INDEX END line included.
    std::string Header() const;
    // False once every record has been produced.
    bool Next(Record& record);
    // The record's bytes as they stand in the file.
    static std::string Encode(const Record& record);

private:
    struct Anomaly {
        double x, y;       // along-line and across-line position in m
        double amplitude;  // nT at the centre
        double width;      // m
    };
    double Field(double x, double y) const;

    Options m_options;
    SplitMix64 m_rng;
    std::string m_date, m_time;
    std::int32_t m_firstFiducial = 0;
    long long m_startHundredths = 0;  // time of day of the first record
    long long m_lat0 = 0;             // south-west corner, 10^-5 arc minutes
    long long m_lon0 = 0;             // 10^-4 arc minutes
    std::vector<Anomaly> m_anomalies;
    long long m_next = 0;  // index of the next record
    int m_lineIndex = 0;
    double m_diurnal = 0;  // nT
    double m_terrain = 0;  // m
    double m_baro = 0;     // m
};

// Writes a whole survey file to stdio stream `out`; false on a write error.
bool WriteSurvey(const Options& options, std::FILE* out);

}  // namespace rdfsample
