// Framework state behind CDataFile's operations that the open does not build:
// filters, comments and display settings, the scan buffer, survey info.
#pragma once

#include "host/merovan.h"

_DataFileState* CreateDataFileState();
void ResetDataFileState(_DataFileState* pState);  // back to the empty state
void DestroyDataFileState(_DataFileState* pState);
