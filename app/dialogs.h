// The small modal dialogs: the skinned message box, the busy indicator and
// the question of what the close button shall do.
#pragma once

#include <mutex>

#include "tavri/window.h"

// Button styles of the message box.
constexpr int kBoxOneButton = 0;
constexpr int kBoxTwoButtons = 4;

class CUIMessageBox : public MDialog {
public:
    CUIMessageBox(const CString& title, const CString& text, int style);
    void InitUI(CRect clientRect) override;
    int OnInitDialog() override;
    LRESULT OnMessage(UINT controlId, UINT code, UINT wParam, LPARAM lParam) override;
    LRESULT OnKeyDown(UINT key, UINT repeat, UINT flags) override;

    static constexpr UINT kTitle = 31, kText = 32, kFirst = 33, kSecond = 34;

private:
    CString m_title;
    CString m_text;
    int m_style;
};

// 1 for the first button, 2 for the second or for closing the box.
int ShowMessageBox(HWND parent, const CString& title, const CString& text, int style);

// Asks for one line of text (an application id to link a profile to).
class TextPromptDlg : public MDialog {
public:
    TextPromptDlg(const CString& title, const CString& text, int maxChars);
    void InitUI(CRect clientRect) override;
    int OnInitDialog() override;
    LRESULT OnMessage(UINT controlId, UINT code, UINT wParam, LPARAM lParam) override;
    LRESULT OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    const CString& Answer() const { return m_answer; }

    static constexpr UINT kTitle = 31, kText = 32, kEdit = 35, kFirst = 33, kSecond = 34;

private:
    void Accept();
    CString m_title;
    CString m_text;
    int m_maxChars;
    CString m_answer;
};

// True with `answer` when the user confirmed; false for cancel or close.
bool AskText(HWND parent, const CString& title, const CString& text, int maxChars, CString& answer);

class WaitDlg : public MDialog {
public:
    void InitUI(CRect clientRect) override;
    int OnInitDialog() override;
    LRESULT OnMessage(UINT, UINT, UINT, LPARAM) override { return 1; }
    static constexpr UINT kPicture = 30;
};

// The busy dialog protocol. A page queues a device task and opens the busy
// dialog; the worker ends it after the task. The dialog only opens while
// such a task is queued or running, so it never waits for an end that has
// already happened.
class BusyDialogs {
public:
    // A task that keeps the busy dialog open was queued (UI thread or any).
    void TaskQueued();
    // The worker finished or dropped such a task; the dialog ends with the last.
    void TaskFinished();
    // Opens the dialog modally over `parent` when a task is pending; returns
    // at once when none is. UI thread.
    void Show(HWND parent);
    // While on, Show returns at once: a bus client's calls open no dialog
    // over the user's work (the worker still disables the window meanwhile).
    void SetSuppressed(bool on) { m_suppressed = on; }
    int Pending();
    // A dialog is open at this moment.
    bool IsOpen();

private:
    std::mutex m_lock;
    int m_pending = 0;
    WaitDlg* m_open = nullptr;
    bool m_suppressed = false;  // UI thread
};

class CloseWindowTipDlg : public MDialog {
public:
    void InitUI(CRect clientRect) override;
    int OnInitDialog() override;
    LRESULT OnMessage(UINT controlId, UINT code, UINT wParam, LPARAM lParam) override;
    LRESULT OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    static constexpr UINT kHeading = 30, kHide = 31, kExit = 32, kConfirm = 33;
};

// Shows the close-behaviour question over `parent` (360 x 200, centred).
void ShowCloseWindowTip(MWindow& parent);
