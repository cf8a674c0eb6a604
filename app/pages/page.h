// One tab page of the main window. The window creates each page, hands it its
// container at InitUI, and passes on what concerns it: notifications of its
// controls, window messages nobody else took, tab changes, the connection,
// the profile shown, the language, and the worker's tasks and idle step.
//
// Threads: everything runs on the UI thread except RunTask, PreviewWanted and
// PreviewStep, which the worker calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tavri/control.h"

class KeyboardDlg;

// keyloom --screenshots: a dialog a page opens, found by its window title.
struct PageDialogShot {
    std::string file;            // the PNG file's name without ".png"
    CString title;               // the dialog window's title
    std::function<void()> open;  // UI thread; may run modally
};

class KeyboardPage {
public:
    explicit KeyboardPage(KeyboardDlg& dlg) : m_dlg(dlg) {}
    virtual ~KeyboardPage() = default;
    KeyboardPage(const KeyboardPage&) = delete;
    KeyboardPage& operator=(const KeyboardPage&) = delete;

    // InitUI: creates the page's controls inside its container.
    virtual void Build(MControl* page) = 0;
    // The end of OnInitDialog: store open, worker started.
    virtual void OnInit() {}
    // A control's notification; true when the page took it.
    virtual bool OnNotify(UINT /*id*/, UINT /*code*/, UINT /*wParam*/, LPARAM /*lParam*/, LRESULT& /*result*/) {
        return false;
    }
    // A window message the main window did not take; true when taken.
    virtual bool OnWindowMessage(UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT& /*result*/) {
        return false;
    }
    virtual void OnShown() {}
    virtual void OnHidden() {}
    virtual void OnConnectionChanged(bool /*connected*/, bool /*keyboardPresent*/) {}
    // Another keyboard is in use: its layout is loaded and its database open.
    virtual void OnKeyboardChanged() {}
    // TaskReloadProfile: the current profile's data again, before it goes to the
    // keyboard (what the keyboard receives is read from the store then).
    virtual void OnReloadProfile() {}
    // The profile rules ask the key page to show a profile's keys.
    virtual void ShowProfileKeys(int /*profile*/) {}
    virtual void SetKeyboardEnabled(bool /*enabled*/) {}
    // The custom-lighting slot list goes back to its first entry.
    virtual void ResetCustomLightSlot() {}
    // Language refresh: every caption and tip again.
    virtual void OnTextsReloaded() {}
    // The machine came back from sleep and the key filter runs again (what
    // was taken from it before sleep is to be asked for again).
    virtual void OnResumed() {}
    // Worker thread: a task code the window does not run itself; true when taken.
    virtual bool RunTask(int /*code*/) { return false; }
    // Worker thread: the idle step's live preview.
    virtual bool PreviewWanted() { return false; }
    virtual void PreviewStep() {}
    // Before the window goes: stop whatever the page runs.
    virtual void OnDestroy() {}
    // The dialogs of this page that --screenshots pictures.
    virtual std::vector<PageDialogShot> DialogShots() { return {}; }

protected:
    KeyboardDlg& m_dlg;
};
