// The program's texts: section "KB.DIALOG" of the language file in use.
#pragma once

#include "store/settings.h"

inline CString Text(int number) { return GetLanguageText(L"KB.DIALOG", number); }
