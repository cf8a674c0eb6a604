// The product name the process runs under ("Keyloom" until config.xml names
// another). Kept here, beside the value types, so that the libraries without
// windows (store, link, the command-line tool) read the same value as the
// toolkit's Manager, which sets and reads it through these calls.
#pragma once

#include "tavri/types.h"

TAVRI_EXPORT void SetProcessDeviceName(const CString& name);
TAVRI_EXPORT CString GetProcessDeviceName();
