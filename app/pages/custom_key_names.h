// Key names for the custom key page: what the user's own keyboard layout
// calls a key, with this program's fixed names for the keys whose layout
// names read poorly (punctuation shows both characters, F13 to F24, a few
// system keys).
#pragma once

#include "tavri/types.h"

// The name of a Windows virtual-key code: the fixed name when the key has
// one, else the current layout's; empty for a code nobody names.
CString CustomKeyName(UINT virtualKey);

// The fixed name of a virtual-key code, empty when the layout's name stands.
CString FixedKeyName(UINT virtualKey);

// The virtual-key code of one of the keyboard's key codes; 0 when none.
UINT VirtualKeyOfKeyCode(int keyCode);
