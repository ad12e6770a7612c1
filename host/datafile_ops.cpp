// Database operations of CDataFile (placeholder bodies).
#include "host/datafile_state.h"
#include "host/merovan.h"
#include "host/zqbase.h"

struct _DataFileState { int nUnused; };
_DataFileState* CreateDataFileState() { return new _DataFileState(); }
void ResetDataFileState(_DataFileState*) {}
void DestroyDataFileState(_DataFileState* p) { delete p; }
int CMerovan::SetLineFilter2(char*, char*, char*, char*) { return 0; }

int CDataFile::NewGDB(void*&, const char*, int, _GDB_CreateParam) { return 0; }
bool CDataFile::GetFileName(char*, int) { return false; }
bool CDataFile::GetGDBCreateParam(_GDB_CreateParam&) { return false; }
void* CDataFile::GetHandle() { return nullptr; }
bool CDataFile::SendGDBMessageOn() { return false; }
bool CDataFile::SendGDBMessageOff() { return false; }
int CDataFile::GetFieldMaxHit() { return 0; }
int CDataFile::GetFieldMaxChannel() { return 0; }
int CDataFile::GetFieldPerFidBytes() { return 0; }
bool CDataFile::GetGDBAttribute(_GDB_Attribute&) { return false; }
int CDataFile::GetDate(char*, int) { return 0; }
int CDataFile::GetVer(char*, int) { return 0; }
int CDataFile::SetSurveyInfo(char*) { return 0; }
int CDataFile::GetSurveyInfo(char*, int) { return 0; }
int CDataFile::GetNumberOfFields(int&) { return 0; }
int CDataFile::GetFieldAttributeList(_FieldAttribute*, int) { return 0; }
int CDataFile::GetFieldNo(char*) { return 0; }
bool CDataFile::GetFieldName(int, char*, int) { return false; }
int CDataFile::GetFieldNameByClass(int, char*, int) { return 0; }
int CDataFile::SetFieldAttribute(_FieldAttribute&) { return 0; }
bool CDataFile::GetFieldAttribute(int, _FieldAttribute&) { return false; }
int CDataFile::GetFieldAttributeByName(char*, _FieldAttribute&) { return 0; }
int CDataFile::SetFieldComment(char*, char*) { return 0; }
int CDataFile::GetFieldComment(char*, char*, int) { return 0; }
bool CDataFile::RenameField(char*, char*) { return false; }
bool CDataFile::DelFieldAttribute(char*) { return false; }
bool CDataFile::SetFieldVisible(char*, short) { return false; }
bool CDataFile::GetFieldVisible(char*) { return false; }
bool CDataFile::SetFieldShowFormat(char*, short, short) { return false; }
bool CDataFile::GetFieldShowFormat(char*, short&, short&) { return false; }
bool CDataFile::SetFieldGCSInfo(char*, _FieldGCSInfo&) { return false; }
bool CDataFile::GetFieldGCSInfo(char*, _FieldGCSInfo&) { return false; }
int CDataFile::SetGDBField(char*) { return 0; }
int CDataFile::GetGDBField(_FieldAttribute*, int) { return 0; }
int CDataFile::GetGDBTimeField(_FieldAttribute&) { return 0; }
int CDataFile::GetGDBLatLongField(_FieldAttribute&, _FieldAttribute&) { return 0; }
int CDataFile::GetGDBXYField(_FieldAttribute&, _FieldAttribute&) { return 0; }
int CDataFile::AddFlight(_FlightIndex&) { return 0; }
int CDataFile::DeleteFlight(int) { return 0; }
int CDataFile::GetFlightList(_FlightIndex*, int) { return 0; }
int CDataFile::GetActiveFlightList(_FlightIndex*, int) { return 0; }
bool CDataFile::GetFlightInd(int, _FlightIndex&) { return false; }
bool CDataFile::RenameFlight(int, int) { return false; }
bool CDataFile::NewFlyingDate(int, int) { return false; }
int CDataFile::GetNumberOfFlights() { return 0; }
bool CDataFile::RLineInd(long long, _LineIndex&) { return false; }
int CDataFile::ReadAllLineInd(long long, _LineIndex&) { return 0; }
bool CDataFile::WLineInd(long long, _LineIndex&, int) { return false; }
bool CDataFile::HaltLine(long long) { return false; }
int CDataFile::ActivateLine(long long) { return 0; }
int CDataFile::RenameLine(long long, long long) { return 0; }
bool CDataFile::DeleteLine(long long) { return false; }
int CDataFile::DeleteAllLineOfFlight(int) { return 0; }
int CDataFile::GetNumberOfLines(int&) { return 0; }
int CDataFile::AddFlight2(_FlightIndex2&) { return 0; }
int CDataFile::DeleteFlight2(char*) { return 0; }
int CDataFile::GetFlightList2(_FlightIndex2*, int) { return 0; }
int CDataFile::GetActiveFlightList2(_FlightIndex2*, int) { return 0; }
bool CDataFile::GetFlightInd2(char*, _FlightIndex2&) { return false; }
bool CDataFile::RenameFlight2(char*, char*) { return false; }
bool CDataFile::NewFlyingDate2(char*, int) { return false; }
bool CDataFile::RenameFlightType2(char*, char*) { return false; }
bool CDataFile::RenameArea2(char*, char*) { return false; }
bool CDataFile::UseLineFilter(bool) { return false; }
int CDataFile::RLineInd2(char*, _LineIndex2&) { return 0; }
int CDataFile::ReadAllLineInd2(char*, _LineIndex2&) { return 0; }
bool CDataFile::WLineInd2(char*, _LineIndex2&, int) { return false; }
bool CDataFile::HaltLine2(char*) { return false; }
int CDataFile::ActivateLine2(char*) { return 0; }
bool CDataFile::HaltGroup2(int) { return false; }
bool CDataFile::ActivateGroup2(int) { return false; }
int CDataFile::RenameLine2(char*, char*) { return 0; }
bool CDataFile::DeleteLine2(char*) { return false; }
int CDataFile::DeleteAllLineOfFlight2(char*) { return 0; }
bool CDataFile::RenameLineType2(char*, char*) { return false; }
bool CDataFile::CleanField(char*) { return false; }
bool CDataFile::CopyField(char*, char*) { return false; }
bool CDataFile::RField(_FieldAttribute&, int, int, int, void*) { return false; }
bool CDataFile::WField(_FieldAttribute&, int, int, int, const void*) { return false; }
bool CDataFile::RFieldEx(_FieldAttribute&, int, int, int, double*) { return false; }
bool CDataFile::WFieldEx(_FieldAttribute&, int, int, int, double*) { return false; }
int CDataFile::SetScanBuffer(int) { return 0; }
int CDataFile::FreeScanBuffer() { return 0; }
int CDataFile::RScan(int, void*) { return 0; }
int CDataFile::WScan(int, void*) { return 0; }
int CDataFile::RScanA(int, void*) { return 0; }
int CDataFile::WScanA(int, void*) { return 0; }
int CDataFile::GetScanLength() { return 0; }
bool CDataFile::CreateGDBLink(_SDataRecord&) { return false; }
bool CDataFile::DeleteGDBLink() { return false; }
bool CDataFile::WRecordToGDB(int, char*, int) { return false; }
bool CDataFile::ResetRefreshedSign() { return false; }
bool CDataFile::BeRefreshed() { return false; }
bool CDataFile::IsFreshLine(long long) { return false; }
bool CDataFile::IsFreshLine2(char*) { return false; }
bool CDataFile::SaveProfileFormat(char*) { return false; }
