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
constexpr UINT UM_PROFILE_MENU = 0x0724;  // lParam: item of the profile list's menu
constexpr UINT UM_RELOAD_TEXTS = 0x07E6;

// Posted to the main window by the pages' own threads; listed here so that
// no two pages take the same id (the window offers a message to each page
// in turn, and the first that knows the id takes it).
constexpr UINT UM_UPDATE_READY = 0x8000 + 0x160;        // the software package waits for the user's answer
constexpr UINT UM_UPDATE_EXIT = 0x8000 + 0x161;         // an installer or the tool started: exit
constexpr UINT UM_SCREEN_UNAVAILABLE = 0x8000 + 0x170;  // the screen light gives no samples

constexpr WPARAM kRemoteExitCode = 610;

constexpr UINT IDM_TRAY_EXIT = 100;
constexpr UINT IDM_TRAY_CLOSEMODE = 200;
