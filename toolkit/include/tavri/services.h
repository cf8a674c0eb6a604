// Desktop services the program needs beside its windows: the clipboard, the
// tray icon, the system's file choice and a plain message box. All of them
// are UI-thread calls; other threads reach them through PostMessageW.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "tavri/types.h"

// ---- clipboard -------------------------------------------------------------
// Replaces the clipboard's content with Unicode text; false without a host.
TAVRI_EXPORT bool SetClipboardText(const CString& text);
// The clipboard's text, empty when it holds none.
TAVRI_EXPORT CString GetClipboardText();
// Empties the clipboard (only when it holds what this process put there, so
// another program's content is never wiped).
TAVRI_EXPORT bool ClearClipboardText();

// ---- tray icon -------------------------------------------------------------
// Clicks on the icon reach `hwnd` as `callbackMessage` with lParam 513 (left
// button up), 515 (left double click) or 517 (right button up); wParam is the
// icon id. Right click opens no menu by itself: the program shows its own.
constexpr LPARAM kTrayLeftUp = 513;
constexpr LPARAM kTrayLeftDoubleClick = 515;
constexpr LPARAM kTrayRightUp = 517;

// False when no tray host is running (the program goes on without an icon);
// calling it again replaces the icon, tooltip and target of the same id.
TAVRI_EXPORT bool TrayAddIcon(HWND hwnd, UINT id, UINT callbackMessage, const CString& iconFile,
                              const CString& tooltip);
TAVRI_EXPORT bool TraySetTooltip(UINT id, const CString& tooltip);
TAVRI_EXPORT bool TrayRemoveIcon(UINT id);
// Whether a tray host is running at this moment.
TAVRI_EXPORT bool TrayIsAvailable();
// A native menu at the pointer with the given entries; choosing one posts
// WM_COMMAND (wParam = the entry's command id) to `hwnd`. Returns at once.
struct TrayMenuEntry {
    UINT command = 0;
    CString text;
};
TAVRI_EXPORT bool TrayShowMenu(HWND hwnd, const std::vector<TrayMenuEntry>& entries);

// ---- file choice -----------------------------------------------------------
enum class FileChoiceKind { Open, Save };
struct FileChoiceRequest {
    FileChoiceKind kind = FileChoiceKind::Open;
    HWND owner = nullptr;
    CString title;
    CString filterText;  // "Profile (*.xml)"
    CString pattern;     // "*.xml"
    CString folder;      // start folder; empty for the last one used
    CString fileName;    // suggested name (save)
};
// The system's file dialog, modal to `owner`. A save dialog asks before
// overwriting. False when the user cancels; `path` is native.
TAVRI_EXPORT bool ChooseFile(const FileChoiceRequest& request, CString& path);

// Tests answer file choices from a script instead of a dialog: each call of
// ChooseFile takes the next answer (an empty path = cancel) and records the
// request. An empty script lets ChooseFile cancel.
struct FileChoiceScript {
    std::deque<CString> answers;
    std::vector<FileChoiceRequest> asked;
};
TAVRI_EXPORT void SetFileChoiceScript(FileChoiceScript* script);  // null: real dialogs again

// ---- plain message box -------------------------------------------------------
// The system's box with one OK button, for errors before any skin can load.
// Without a display the text goes to standard error. Blocks until closed.
TAVRI_EXPORT void ShowSystemMessageBox(const CString& caption, const CString& text);
// Tests keep the box from blocking: each call is recorded instead of shown.
TAVRI_EXPORT void SetSystemMessageBoxRecorder(std::function<void(const CString&, const CString&)> recorder);

// ---- window pictures -----------------------------------------------------------
// What the window shows (its painted surface, at the screen's pixel ratio) as
// a PNG file. UI thread. False when the window is unknown, has not painted,
// or the file cannot be written.
TAVRI_EXPORT bool SaveWindowPicture(HWND hwnd, const CString& pngPath);
