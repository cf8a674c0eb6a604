// The program's own window messages and menu commands.
#pragma once

#include "tavri/types.h"

constexpr UINT UM_SOFTKEY_ACTION = 0x0444;  // wParam: action id (t_key_otherdata)
constexpr UINT UM_HOOK_KEY = 0x0676;        // a key event while recording; nonzero swallows it
constexpr UINT UM_TRAY_NOTIFY = 0x069A;     // lParam: 513, 515 or 517
constexpr UINT UM_REMOTE_EXIT = 0x069B;     // wParam 610: run the exit sequence
constexpr UINT UM_OPEN_CUSTOMKEY = 0x0721;
constexpr UINT UM_PROFILE_RENAME = 0x0722;
constexpr UINT UM_MACRO_RENAME = 0x0723;
constexpr UINT UM_RELOAD_TEXTS = 0x07E6;

constexpr WPARAM kRemoteExitCode = 610;

constexpr UINT IDM_TRAY_EXIT = 100;
constexpr UINT IDM_TRAY_CLOSEMODE = 200;
