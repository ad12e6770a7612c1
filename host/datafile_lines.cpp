// CDataFile's flight and line operations, by number and by name: lists,
// names, halts, renaming and deletion.
#include "host/datafile_ops_internal.h"

using namespace datafile_ops;

namespace datafile_ops {

// ---- Flights ----

FlightExtra* FindExtra(CDataFile& File, int nFlightNo) {
    // The result points into the Flights vector, so it holds only until Extra appends a record or
    // RemoveFlight erases one.
    for (FlightExtra& e : State(File).Flights)
        if (e.nFlightNo == nFlightNo) return &e;
    return nullptr;
}

// Gets the flight's extra record, adding one when there is none. The reference points into the
// same vector as FindExtra's result, so use it at once and don't keep it across another call that
// may add or erase.
FlightExtra& Extra(CDataFile& File, int nFlightNo) {
    if (FlightExtra* p = FindExtra(File, nFlightNo)) return *p;
    FlightExtra e;
    // Zeroed, so the name, type and area start as empty texts; FlightName then still falls back to
    // the number.
    std::memset(&e, 0, sizeof e);
    e.nFlightNo = nFlightNo;
    State(File).Flights.push_back(e);
    return State(File).Flights.back();
}

// A flight without a name of its own is named by its number: flight 12 with no extra record, or
// with an empty name in it, gives "12".
void FlightName(CDataFile& File, int nFlightNo, char (&szName)[32]) {
    const FlightExtra* p = FindExtra(File, nFlightNo);
    if (p && p->szName[0])
        StoreText(szName, p->szName);
    else
        std::snprintf(szName, sizeof szName, "%d", nFlightNo);
}

// Gives the position in the flight list, not a flight number; empty slots are skipped, so a result
// of 0 or more can be dereferenced.
int FlightByNo(CDataFile& File, int nFlightNo) {
    for (int i = 0; i < File.m_nFlights; ++i)
        if (File.m_ppFlightIndex[i] && File.m_ppFlightIndex[i]->nFlightNo == nFlightNo) return i;
    return -1;
}

// Compares the names FlightName gives, so "12" also finds an unnamed flight 12. When two flights
// answer to the same name, the earlier one in the list wins.
int FlightByName(CDataFile& File, const char* pszName) {
    if (!pszName) return -1;
    char szName[32];
    for (int i = 0; i < File.m_nFlights; ++i) {
        if (!File.m_ppFlightIndex[i]) continue;
        FlightName(File, File.m_ppFlightIndex[i]->nFlightNo, szName);
        if (ZQ_EqualNoCase(szName, pszName)) return i;
    }
    return -1;
}

// ---- Lines ----

void LineName(const _LineIndex& Line, char (&szName)[32]) {
    // The name is checked for its terminator before it is read as a string. An unterminated name
    // counts as none, and the line then goes by its number.
    if (Line.szLineName[0] && Terminated(Line.szLineName, sizeof Line.szLineName))
        StoreText(szName, Line.szLineName);
    else
        std::snprintf(szName, sizeof szName, "%lld", Line.nLineNo);
}

// Like FlightByNo, a result of 0 or more is a position whose slot holds a record.
int LineByNo(CDataFile& File, long long nLineNo) {
    for (int i = 0; i < File.m_nLines; ++i)
        if (File.m_ppLineIndex[i] && File.m_ppLineIndex[i]->nLineNo == nLineNo) return i;
    return -1;
}

// The line of that name (case aside) other than nExcept; -1 when none is.
int LineByName(CDataFile& File, const char* pszName, int nExcept) {
    // A null name matches nothing, so callers that look a line up by it refuse with "not found".
    if (!pszName) return -1;
    char szName[32];
    for (int i = 0; i < File.m_nLines; ++i) {
        // nExcept is a list position; -1 excludes no line.
        if (i == nExcept || !File.m_ppLineIndex[i]) continue;
        LineName(*File.m_ppLineIndex[i], szName);
        if (ZQ_EqualNoCase(szName, pszName)) return i;
    }
    return -1;
}

// True when a line other than nExcept bears that name.
bool LineNameTaken(CDataFile& File, const char* pszName, int nExcept) {
    return LineByName(File, pszName, nExcept) >= 0;
}

// Sets the line's own mark and the mark of the whole file; with a null line only the file is
// marked.
void MarkRefreshed(CDataFile& File, _LineIndex* pLine) {
    if (pLine) pLine->nRefreshed = 1;
    State(File).bRefreshed = true;
}

// The one place here that changes a stored line's halt flag. It keeps the cached count of halted
// lines in step, so writing nHalted directly would leave ActiveLineCount with a stale number.
void SetHalted(CDataFile& File, _LineIndex& Line, bool bHalted) {
    const int nHalted = bHalted ? 1 : 0;
    // An unchanged state returns early, which keeps the count from moving twice and the line from
    // being marked as refreshed for nothing.
    if (Line.nHalted == nHalted) return;
    Line.nHalted = nHalted;
    int& nHaltedLines = State(File).nHaltedLines;
    // A negative count means that the lines haven't been counted yet; it is left so, and
    // ActiveLineCount does the counting when asked.
    if (nHaltedLines >= 0) nHaltedLines += bHalted ? 1 : -1;
    MarkRefreshed(File, &Line);
}

// A flight has no halt flag of its own: it is active as long as one of its lines is, and a flight
// without lines is inactive.
bool FlightHasActiveLine(CDataFile& File, int nFlightNo) {
    for (int i = 0; i < File.m_nLines; ++i) {
        const _LineIndex* p = File.m_ppLineIndex[i];
        if (p && p->nFlightNo == nFlightNo && !p->nHalted) return true;
    }
    return false;
}

// Counts the halted lines once and then relies on SetHalted and RemoveLine to keep that number
// current. An empty slot counts as halted: with 5 slots, one empty and one halted, the result is 5
// - 2 = 3.
int ActiveLineCount(CDataFile& File) {
    int& nHaltedLines = State(File).nHaltedLines;
    if (nHaltedLines < 0) {
        nHaltedLines = 0;
        for (int i = 0; i < File.m_nLines; ++i)
            if (!File.m_ppLineIndex[i] || File.m_ppLineIndex[i]->nHalted) ++nHaltedLines;
    }
    return File.m_nLines - nHaltedLines;
}

// Frees the record at position i, which must lie within the list, and closes the gap. Positions
// after i drop by one, so any found earlier are out of date.
void RemoveLine(CDataFile& File, int i) {
    _LineIndex* p = File.m_ppLineIndex[i];
    // The current line must not be left pointing at a freed record.
    if (File.m_pCurLine == p) File.m_pCurLine = nullptr;
    int& nHaltedLines = State(File).nHaltedLines;
    // Done before the delete because it reads the record. An empty slot was counted as halted and
    // so is taken off too; a count of zero or a negative "not counted" stays as it is.
    if (nHaltedLines > 0 && (!p || p->nHalted)) --nHaltedLines;
    delete p;
    for (int j = i + 1; j < File.m_nLines; ++j) File.m_ppLineIndex[j - 1] = File.m_ppLineIndex[j];
    // The last slot still holds a copy of the address moved down, or of the one just freed when i
    // was last, so it is cleared.
    File.m_ppLineIndex[--File.m_nLines] = nullptr;
    File.m_nLineCount = File.m_nLines;
    State(File).bRefreshed = true;
}

// Removes the flight's lines but not the flight, and gives the number removed.
int RemoveLinesOfFlight(CDataFile& File, int nFlightNo) {
    int nRemoved = 0;
    // Runs backwards because RemoveLine moves later lines down. Going forwards with matches at 3
    // and 4, removing 3 would bring the other to 3 and the loop would step past it.
    for (int i = File.m_nLines - 1; i >= 0; --i) {
        if (File.m_ppLineIndex[i] && File.m_ppLineIndex[i]->nFlightNo == nFlightNo) {
            RemoveLine(File, i);
            ++nRemoved;
        }
    }
    return nRemoved;
}

// Takes the flight out together with its lines and its extra record. The slot at i must hold a
// record, as it does for a position from FlightByNo or FlightByName.
void RemoveFlight(CDataFile& File, int i) {
    _FlightIndex* p = File.m_ppFlightIndex[i];
    // Kept in a local because the record is freed before the extra record is looked for.
    const int nFlightNo = p->nFlightNo;
    RemoveLinesOfFlight(File, nFlightNo);
    if (File.m_pCurFlight == p) File.m_pCurFlight = nullptr;
    delete p;
    for (int j = i + 1; j < File.m_nFlights; ++j) File.m_ppFlightIndex[j - 1] = File.m_ppFlightIndex[j];
    File.m_ppFlightIndex[--File.m_nFlights] = nullptr;
    // Left behind, the extra record would lend its name, type and area to a later flight given the
    // same number.
    std::vector<FlightExtra>& extras = State(File).Flights;
    for (std::size_t k = 0; k < extras.size(); ++k) {
        if (extras[k].nFlightNo == nFlightNo) {
            extras.erase(extras.begin() + static_cast<std::ptrdiff_t>(k));
            // The erase shifts the vector, so the loop ends here; FindExtra too sees only the
            // first record of a number.
            break;
        }
    }
    State(File).bRefreshed = true;
}

// Builds the by-name view of a line. Clearing it first means that a type or area without a
// terminator comes out as an empty text instead of being read past its end.
void FillLine2(CDataFile& File, const _LineIndex& Line, _LineIndex2& Out) {
    std::memset(&Out, 0, sizeof Out);
    LineName(Line, Out.szLineName);
    FlightName(File, Line.nFlightNo, Out.szFlightName);
    if (Terminated(Line.szLineType, sizeof Line.szLineType)) StoreText(Out.szLineType, Line.szLineType);
    if (Terminated(Line.szArea, sizeof Line.szArea)) StoreText(Out.szArea, Line.szArea);
    Out.nGroup = Line.nGroup;
    Out.nStartFid = Line.nStartFid;
    Out.nEndFid = Line.nEndFid;
    Out.nStartScan = Line.nStartScan;
    Out.nEndScan = Line.nEndScan;
    // The two record kinds have opposite flags: nHalted 0 becomes nActive 1, and any other value
    // becomes 0.
    Out.nActive = Line.nHalted ? 0 : 1;
}

// Joins the flight record, its extra record and the state of its lines. Without an extra record,
// type and area stay empty from the clearing, and the name is the number.
void FillFlight2(CDataFile& File, const _FlightIndex& Flight, _FlightIndex2& Out) {
    std::memset(&Out, 0, sizeof Out);
    FlightName(File, Flight.nFlightNo, Out.szFlightName);
    if (const FlightExtra* p = FindExtra(File, Flight.nFlightNo)) {
        StoreText(Out.szFlightType, p->szType);
        StoreText(Out.szArea, p->szArea);
    }
    Out.nDate = Flight.nDate;
    Out.nStartFid = Flight.nStartFid;
    Out.nEndFid = Flight.nEndFid;
    Out.nActive = FlightHasActiveLine(File, Flight.nFlightNo) ? 1 : 0;
}

// A date yyyymmdd with a month 1..12 and a day 1..31.
bool PlausibleDate(int nDate) {
    // For 20240315, dividing by 100 gives 202403, whose last two digits are month 3; the remainder
    // by 100 is day 15.
    const int nMonth = nDate / 100 % 100;
    const int nDay = nDate % 100;
    return nDate > 0 && nMonth >= 1 && nMonth <= 12 && nDay >= 1 && nDay <= 31;
}

// Up to nMax flights (with bActiveOnly only those with an active line) into
// pOut, each through fill; the count given. A negative nMax, or a null list
// for a positive one, is refused.
template <class Out, class Fill>
int CopyFlights(CDataFile& File, bool bActiveOnly, Out* pOut, int nMax, Fill fill) {
    // A null list with nMax 0 is accepted and gives 0.
    if (nMax < 0 || (nMax > 0 && !pOut)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    int n = 0;
    for (int i = 0; i < File.m_nFlights && n < nMax; ++i) {
        const _FlightIndex* p = File.m_ppFlightIndex[i];
        // n moves on only for a flight that is copied, so the output has no gaps where empty slots
        // or inactive flights were passed over.
        if (p && (!bActiveOnly || FlightHasActiveLine(File, p->nFlightNo))) fill(*p, pOut[n++]);
    }
    return n;
}

// Halts or activates line i, found by the caller (refused when it was not).
bool SetHaltedAt(CDataFile& File, int i, bool bHalted) {
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    // The finders skip empty slots, so a position from them can be dereferenced here.
    SetHalted(File, *File.m_ppLineIndex[i], bHalted);
    return true;
}

// Halts or activates every line of a group; refused when the group has none.
bool SetGroupHalted(CDataFile& File, int nGroup, bool bHalted) {
    // Notes that the group has a line, not that a line changed: halting a group that is already
    // halted still succeeds.
    bool bAny = false;
    for (int i = 0; i < File.m_nLines; ++i) {
        if (File.m_ppLineIndex[i] && File.m_ppLineIndex[i]->nGroup == nGroup) {
            SetHalted(File, *File.m_ppLineIndex[i], bHalted);
            bAny = true;
        }
    }
    return bAny ? true : Refuse(ZQERR_NOT_FOUND, false);
}

// The checks of a line record that a host gives to line i (found by the
// caller): its texts end within their members, and a name it sets is no
// other line's. Refused (one report) when it fails them.
template <class Record>
bool LineRecordAccepted(CDataFile& File, int i, const Record& Line) {
    // Comes first because a failed lookup is passed in as -1; callers index the list only after
    // this check has passed.
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    // Must come before the name check below, which reads the name as a string.
    if (!Terminated(Line.szLineName, sizeof Line.szLineName) || !Terminated(Line.szLineType, sizeof Line.szLineType) ||
        !Terminated(Line.szArea, sizeof Line.szArea))
        return Refuse(ZQERR_BAD_ARGUMENT, false);
    // An empty name sets none and is not checked. Leaving out line i lets a record be written back
    // with the name the line already has.
    if (Line.szLineName[0] && LineNameTaken(File, Line.szLineName, i)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    return true;
}

}  // namespace datafile_ops

// ---- Flights by number ----

int CDataFile::AddFlight(_FlightIndex&) { return Refuse(ZQERR_NOT_SUPPORTED, 0); }

// The flight's lines and its extra record go with it, through RemoveFlight.
int CDataFile::DeleteFlight(int nFlightNo) {
    const int i = FlightByNo(*this, nFlightNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    RemoveFlight(*this, i);
    return 1;
}

namespace {
// Gives plain assignment the shape that CopyFlights expects of its fill.
void CopyFlight(const _FlightIndex& Flight, _FlightIndex& Out) { Out = Flight; }
}  // namespace

// Lists flights in list order, active or not. When the result equals nMax, there may be more
// flights than were copied.
int CDataFile::GetFlightList(_FlightIndex* pFlights, int nMax) {
    return CopyFlights(*this, false, pFlights, nMax, CopyFlight);
}

// Leaves out flights whose lines are all halted and flights without lines.
int CDataFile::GetActiveFlightList(_FlightIndex* pFlights, int nMax) {
    return CopyFlights(*this, true, pFlights, nMax, CopyFlight);
}

// Flight is written only on success; after a refusal it keeps what the caller had in it.
bool CDataFile::GetFlightInd(int nFlightNo, _FlightIndex& Flight) {
    const int i = FlightByNo(*this, nFlightNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    Flight = *m_ppFlightIndex[i];
    return true;
}

// The number is the key that ties a flight to its extra record and its lines, so all three must
// change together.
bool CDataFile::RenameFlight(int nOldNo, int nNewNo) {
    const int i = FlightByNo(*this, nOldNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    // Tested after the lookup, so renaming a flight that doesn't exist to its own number is still
    // refused.
    if (nNewNo == nOldNo) return true;
    if (FlightByNo(*this, nNewNo) >= 0) return Refuse(ZQERR_BAD_ARGUMENT, false);
    m_ppFlightIndex[i]->nFlightNo = nNewNo;
    // Without this the flight would lose its name, type and area. An unnamed flight changes its
    // name along with its number.
    if (FlightExtra* p = FindExtra(*this, nOldNo)) p->nFlightNo = nNewNo;
    for (int j = 0; j < m_nLines; ++j) {
        if (m_ppLineIndex[j] && m_ppLineIndex[j]->nFlightNo == nOldNo) {
            m_ppLineIndex[j]->nFlightNo = nNewNo;
            MarkRefreshed(*this, m_ppLineIndex[j]);
        }
    }
    State(*this).bRefreshed = true;
    return true;
}

// The date is checked after the flight is found, so an unknown flight is reported as such even
// when the date is bad too.
bool CDataFile::NewFlyingDate(int nFlightNo, int nDate) {
    const int i = FlightByNo(*this, nFlightNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!PlausibleDate(nDate)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    m_ppFlightIndex[i]->nDate = nDate;
    State(*this).bRefreshed = true;
    return true;
}

int CDataFile::GetNumberOfFlights() { return m_nFlights; }

// ---- Lines by number ----

bool CDataFile::RLineInd(long long nLineNo, _LineIndex& Line) {
    const int i = LineByNo(*this, nLineNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    Line = *m_ppLineIndex[i];
    return true;
}

// Takes a position counted from 0, not a line number. The range test comes before the slot is
// read, and an empty slot is refused like a position outside the list.
int CDataFile::ReadAllLineInd(long long nPosition, _LineIndex& Line) {
    if (nPosition < 0 || nPosition >= m_nLines || !m_ppLineIndex[nPosition]) return Refuse(ZQERR_NOT_FOUND, 0);
    Line = *m_ppLineIndex[nPosition];
    return 1;
}

// The record ReadAllLineInd copies, in place: records are allocated one by
// one, so growing the line list moves only the list of their addresses.
const _LineIndex* GDB_GetLineRecord(void* hHandle, int nLine) {
    // The result is null for an empty slot as well as for a position outside the list. The file
    // still owns the record: the pointer ends its life when RemoveLine frees that line.
    CDataFile* pFile = static_cast<CDataFile*>(GetCurrentZQF(hHandle));
    if (!pFile || nLine < 0 || nLine >= pFile->m_nLines) return nullptr;
    return pFile->m_ppLineIndex[nLine];
}

// Takes over only name, type, area, group and halt flag; the line's number, flight and ranges stay
// as stored, whatever the given record holds. An empty name clears the stored one, unlike in
// WLineInd2.
bool CDataFile::WLineInd(long long nLineNo, _LineIndex& Line, int /*nMode*/) {
    const int i = LineByNo(*this, nLineNo);
    if (!LineRecordAccepted(*this, i, Line)) return false;
    _LineIndex& l = *m_ppLineIndex[i];
    StoreText(l.szLineName, Line.szLineName);
    StoreText(l.szLineType, Line.szLineType);
    StoreText(l.szArea, Line.szArea);
    l.nGroup = Line.nGroup;
    SetHalted(*this, l, Line.nHalted != 0);
    // Needed besides SetHalted, which marks the line only when its halt flag changes.
    MarkRefreshed(*this, &l);
    return true;
}

bool CDataFile::HaltLine(long long nLineNo) { return SetHaltedAt(*this, LineByNo(*this, nLineNo), true); }

// Gives 1 also for a line that was already active; 0 means that no such line was found.
int CDataFile::ActivateLine(long long nLineNo) { return SetHaltedAt(*this, LineByNo(*this, nLineNo), false) ? 1 : 0; }

int CDataFile::RenameLine(long long nOldNo, long long nNewNo) {
    const int i = LineByNo(*this, nOldNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    if (nNewNo == nOldNo) return 1;
    if (LineByNo(*this, nNewNo) >= 0) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    // A line without a name of its own is named by its number: the new number
    // must not be the name of another line.
    if (!m_ppLineIndex[i]->szLineName[0]) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "%lld", nNewNo);
        if (LineNameTaken(*this, szName, i)) return Refuse(ZQERR_BAD_ARGUMENT, 0);
    }
    m_ppLineIndex[i]->nLineNo = nNewNo;
    MarkRefreshed(*this, m_ppLineIndex[i]);
    return 1;
}

// The flight stays in the list even when this was its last line.
bool CDataFile::DeleteLine(long long nLineNo) {
    const int i = LineByNo(*this, nLineNo);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    RemoveLine(*this, i);
    return true;
}

// The flight itself remains. A result of 0 comes both from an unknown flight, which is refused,
// and from a known one without lines.
int CDataFile::DeleteAllLineOfFlight(int nFlightNo) {
    if (FlightByNo(*this, nFlightNo) < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    return RemoveLinesOfFlight(*this, nFlightNo);
}

// The total goes out through nLines, empty slots included, while the result is the number of
// active lines.
int CDataFile::GetNumberOfLines(int& nLines) {
    nLines = m_nLines;
    return ActiveLineCount(*this);
}

// ---- Flights by name ----

int CDataFile::AddFlight2(_FlightIndex2&) { return Refuse(ZQERR_NOT_SUPPORTED, 0); }

int CDataFile::DeleteFlight2(char* pszFlight) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    RemoveFlight(*this, i);
    return 1;
}

int CDataFile::GetFlightList2(_FlightIndex2* pFlights, int nMax) {
    // The lambda carries the file along because FillFlight2 needs the extra records and the lines
    // as well as the flight.
    return CopyFlights(*this, false, pFlights, nMax,
                       [this](const _FlightIndex& Flight, _FlightIndex2& Out) { FillFlight2(*this, Flight, Out); });
}

int CDataFile::GetActiveFlightList2(_FlightIndex2* pFlights, int nMax) {
    return CopyFlights(*this, true, pFlights, nMax,
                       [this](const _FlightIndex& Flight, _FlightIndex2& Out) { FillFlight2(*this, Flight, Out); });
}

bool CDataFile::GetFlightInd2(char* pszFlight, _FlightIndex2& Flight) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    FillFlight2(*this, *m_ppFlightIndex[i], Flight);
    return true;
}

// Changes only the name in the extra record; the number, and with it the tie to the lines, stays.
bool CDataFile::RenameFlight2(char* pszOld, char* pszNew) {
    const int i = FlightByName(*this, pszOld);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (IsBlank(pszNew) || !Fits(pszNew, sizeof(FlightExtra::szName))) return Refuse(ZQERR_BAD_ARGUMENT, false);
    const int nOther = FlightByName(*this, pszNew);
    // Finding the flight itself is no clash, so a change of letter case passes, and so does giving
    // the unnamed flight 12 the name "12".
    if (nOther >= 0 && nOther != i) return Refuse(ZQERR_BAD_ARGUMENT, false);
    // Extra adds the record if the flight had none until now.
    StoreText(Extra(*this, m_ppFlightIndex[i]->nFlightNo).szName, pszNew);
    State(*this).bRefreshed = true;
    return true;
}

// Looks up the number and leaves the date check and the marking to NewFlyingDate.
bool CDataFile::NewFlyingDate2(char* pszFlight, int nDate) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    return NewFlyingDate(m_ppFlightIndex[i]->nFlightNo, nDate);
}

// The type belongs to the flight's extra record; the types of its lines are not touched.
bool CDataFile::RenameFlightType2(char* pszFlight, char* pszType) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!Fits(pszType, sizeof(FlightExtra::szType))) return Refuse(ZQERR_BAD_ARGUMENT, false);
    StoreText(Extra(*this, m_ppFlightIndex[i]->nFlightNo).szType, pszType);
    State(*this).bRefreshed = true;
    return true;
}

// Sets the flight's area only; each line keeps its own szArea, which is the one the area filter
// compares.
bool CDataFile::RenameArea2(char* pszFlight, char* pszArea) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!Fits(pszArea, sizeof(FlightExtra::szArea))) return Refuse(ZQERR_BAD_ARGUMENT, false);
    StoreText(Extra(*this, m_ppFlightIndex[i]->nFlightNo).szArea, pszArea);
    State(*this).bRefreshed = true;
    return true;
}

// ApplyFilters decides every line again, so halts set by hand are lost either way: with bUse
// false, a line halted by HaltLine becomes active too. The filter texts are kept for the next
// time.
bool CDataFile::UseLineFilter(bool bUse) {
    State(*this).bUseFilter = bUse;
    ApplyFilters(*this);
    return true;
}

// ---- Lines by name ----

int CDataFile::RLineInd2(char* pszLine, _LineIndex2& Line) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    FillLine2(*this, *m_ppLineIndex[i], Line);
    return 1;
}

int CDataFile::ReadAllLineInd2(char* pszLine, _LineIndex2& Line) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    FillLine2(*this, *m_ppLineIndex[i], Line);
    // Counts from 1 so that 0 can mean failure: the first line gives 1. ReadAllLineInd counts from
    // 0, so take one off before passing it there.
    return i + 1;
}

// Of the given record only name, type, area, group and active flag are used; its flight name and
// its fid and scan ranges are ignored.
bool CDataFile::WLineInd2(char* pszLine, _LineIndex2& Line, int /*nMode*/) {
    const int i = LineByName(*this, pszLine);
    if (!LineRecordAccepted(*this, i, Line)) return false;
    _LineIndex& l = *m_ppLineIndex[i];
    // An empty name leaves the line its own.
    if (Line.szLineName[0]) StoreText(l.szLineName, Line.szLineName);
    StoreText(l.szLineType, Line.szLineType);
    StoreText(l.szArea, Line.szArea);
    l.nGroup = Line.nGroup;
    // nActive is the reverse of the stored flag, so a record that was merely zeroed halts the
    // line.
    SetHalted(*this, l, Line.nActive == 0);
    MarkRefreshed(*this, &l);
    return true;
}

bool CDataFile::HaltLine2(char* pszLine) { return SetHaltedAt(*this, LineByName(*this, pszLine), true); }

int CDataFile::ActivateLine2(char* pszLine) { return SetHaltedAt(*this, LineByName(*this, pszLine), false) ? 1 : 0; }

bool CDataFile::HaltGroup2(int nGroup) { return SetGroupHalted(*this, nGroup, true); }

bool CDataFile::ActivateGroup2(int nGroup) { return SetGroupHalted(*this, nGroup, false); }

// The line's number stays. Leaving out line i from the name check allows a change of letter case
// only.
int CDataFile::RenameLine2(char* pszOld, char* pszNew) {
    const int i = LineByName(*this, pszOld);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    if (IsBlank(pszNew) || !Fits(pszNew, sizeof m_ppLineIndex[i]->szLineName) || LineNameTaken(*this, pszNew, i))
        return Refuse(ZQERR_BAD_ARGUMENT, 0);
    StoreText(m_ppLineIndex[i]->szLineName, pszNew);
    MarkRefreshed(*this, m_ppLineIndex[i]);
    return 1;
}

bool CDataFile::DeleteLine2(char* pszLine) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    RemoveLine(*this, i);
    return true;
}

// Goes from name to number because lines refer to their flight by number; the flight itself stays.
int CDataFile::DeleteAllLineOfFlight2(char* pszFlight) {
    const int i = FlightByName(*this, pszFlight);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, 0);
    return RemoveLinesOfFlight(*this, m_ppFlightIndex[i]->nFlightNo);
}

// The line-type filter isn't run again here, so a line's halt flag stays as it was until the
// filters are next applied.
bool CDataFile::RenameLineType2(char* pszLine, char* pszType) {
    const int i = LineByName(*this, pszLine);
    if (i < 0) return Refuse(ZQERR_NOT_FOUND, false);
    if (!Fits(pszType, sizeof m_ppLineIndex[i]->szLineType)) return Refuse(ZQERR_BAD_ARGUMENT, false);
    StoreText(m_ppLineIndex[i]->szLineType, pszType);
    MarkRefreshed(*this, m_ppLineIndex[i]);
    return true;
}
