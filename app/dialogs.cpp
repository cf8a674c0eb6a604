/*
 * Builds the program's modal popups on MDialog: a message box with one or two buttons, a one-line
 * text prompt, a busy spinner and the close-behaviour choice. Each dialog lays out its controls in
 * InitUI from the client size, gives focus in OnInitDialog, and ends through DoOK or DoCancel from
 * OnMessage (notification code 2 from its buttons) or OnKeyDown. The free functions create, centre
 * and run one dialog modally and turn its result into a return value. BusyDialogs counts queued
 * tasks under a mutex, opens the spinner only while some are pending, and closes it from
 * TaskFinished when the count reaches zero.
 */
#include "app/dialogs.h"

#include "app/texts.h"
#include "store/settings.h"
#include "tavri/button.h"
#include "tavri/edit.h"
#include "tavri/gif_picture.h"
#include "tavri/static_controls.h"

namespace {

constexpr DWORD kPopupStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr ARGB kWhite = 0xFFFFFFFF;

// Returns null when the created control is not an MText, so callers check before calling anything
// more on it; h and v go to SetAlignment unchanged.
MText* MakeText(MDialog& d, UINT id, CRect r, const CString& text, int size, int h, int v) {
    auto* t = dynamic_cast<MText*>(d.CreateControl(L"MText", id, r, text.c_str()));
    if (!t) return nullptr;
    t->SetTextColor(kWhite);
    t->SetFontWidth(size);
    t->SetAlignment(h, v);
    return t;
}

// Every button shares one image and a 14 px font, and is a tab stop so the keyboard can move
// between buttons.
MButton* MakeButton(MDialog& d, UINT id, CRect r, const CString& caption) {
    auto* b = dynamic_cast<MButton*>(d.CreateControl(L"MButton", id, r, caption.c_str()));
    if (!b) return nullptr;
    b->SetImage(L"btn_apply.png", 4);
    b->SetFontWidth(14);
    b->SetTabStop(1);
    return b;
}

}  // namespace

// ---- message box -------------------------------------------------------------
CUIMessageBox::CUIMessageBox(const CString& title, const CString& text, int style)
    : m_title(title), m_text(text), m_style(style) {}

void CUIMessageBox::InitUI(CRect client) {
    LoadBKImage(L"bk_prompt.png");
    SetBackMode(BackModeNineGrid, 30);
    const int w = client.Width();
    const int h = client.Height();
    // The text ends 62 px above the bottom to leave the button row at h-50..h-18; with a 200 px
    // high client the text spans 48..138 and the buttons 150..182.
    MakeText(*this, kTitle, CRect(20, 15, w - 20, 40), m_title, 16, 1, 4);
    if (MText* text = MakeText(*this, kText, CRect(20, 48, w - 20, h - 62), m_text, 16, 1, 4)) text->SetWordWrap(1);
    const int cx = w / 2;
    const CRect row(0, h - 50, 0, h - 18);
    // Any other style draws no buttons, so only Esc closes the box and ShowMessageBox returns 2.
    if (m_style == kBoxOneButton) {
        MakeButton(*this, kFirst, CRect(60, row.top, w - 60, row.bottom), Text(20));
    } else if (m_style == kBoxTwoButtons) {
        MakeButton(*this, kFirst, CRect(cx - 120, row.top, cx - 20, row.bottom), Text(23));
        MakeButton(*this, kSecond, CRect(cx + 20, row.top, cx + 120, row.bottom), Text(25));
    }
}

int CUIMessageBox::OnInitDialog() {
    const int r = MDialog::OnInitDialog();
    BringToTop();
    if (MControl* first = GetControl(kFirst)) SetFocusControl(first);
    return r;
}

LRESULT CUIMessageBox::OnMessage(UINT id, UINT code, UINT, LPARAM) {
    // Only notification code 2 from the two buttons is handled; anything else returns 0 and is
    // left to the caller.
    if (code != 2) return 0;
    if (id == kFirst) DoOK();
    else if (id == kSecond) DoCancel();
    else return 0;
    return 1;
}

LRESULT CUIMessageBox::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    // Esc answers like closing the box.
    if (key == VK_ESCAPE) {
        DoCancel();
        return 1;
    }
    return MDialog::OnKeyDown(key, repeat, flags);
}

int ShowMessageBox(HWND parent, const CString& title, const CString& text, int style) {
    CUIMessageBox box(title, text, style);
    // A box that cannot be created counts as 2, the same as the second button or Esc, so callers
    // treat it as declined.
    if (!box.Create(parent, L"MessageBox", kPopupStyle, WS_EX_TOOLWINDOW, CRect(0, 0, 380, 200))) return 2;
    box.CenterWindow();
    const UINT result = box.ShowModal(SW_SHOW);
    return result == IDOK ? 1 : 2;
}

// ---- one line of text -------------------------------------------------------------
TextPromptDlg::TextPromptDlg(const CString& title, const CString& text, int maxChars)
    : m_title(title), m_text(text), m_maxChars(maxChars) {}

void TextPromptDlg::InitUI(CRect client) {
    LoadBKImage(L"bk_prompt.png");
    SetBackMode(BackModeNineGrid, 30);
    const int w = client.Width();
    const int h = client.Height();
    MakeText(*this, kTitle, CRect(20, 15, w - 20, 40), m_title, 16, 1, 4);
    if (MText* text = MakeText(*this, kText, CRect(20, 44, w - 20, 84), m_text, 13, 1, 4)) text->SetWordWrap(1);
    // The edit holds at most m_maxChars characters, the limit the caller passed to AskText.
    if (auto* edit = dynamic_cast<MEdit*>(CreateControl(L"MEdit", kEdit, CRect(30, 92, w - 30, 120), L""))) {
        edit->SetTextColor(kWhite);
        edit->SetFontWidth(14);
        edit->SetLimitText(m_maxChars);
        edit->SetTabStop(1);
    }
    const int cx = w / 2;
    MakeButton(*this, kFirst, CRect(cx - 120, h - 50, cx - 20, h - 18), Text(23));
    MakeButton(*this, kSecond, CRect(cx + 20, h - 50, cx + 120, h - 18), Text(25));
}

int TextPromptDlg::OnInitDialog() {
    const int r = MDialog::OnInitDialog();
    BringToTop();
    if (auto* edit = dynamic_cast<MEdit*>(GetControl(kEdit))) {
        SetFocusControl(edit);
        edit->ShowEdit();
    }
    return r;
}

void TextPromptDlg::Accept() {
    // The text is copied before DoOK because AskText reads it through Answer() only after
    // ShowModal returns; the first button and Enter both come here, so either one captures it.
    if (auto* edit = dynamic_cast<MEdit*>(GetControl(kEdit))) m_answer = edit->GetEditText();
    DoOK();
}

LRESULT TextPromptDlg::OnMessage(UINT id, UINT code, UINT, LPARAM) {
    if (code != 2) return 0;
    if (id == kFirst) Accept();
    else if (id == kSecond) DoCancel();
    else return 0;
    return 1;
}

LRESULT TextPromptDlg::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    if (key == VK_ESCAPE) {
        DoCancel();
        return 1;
    }
    if (key == VK_RETURN) {
        Accept();
        return 1;
    }
    return MDialog::OnKeyDown(key, repeat, flags);
}

bool AskText(HWND parent, const CString& title, const CString& text, int maxChars, CString& answer) {
    TextPromptDlg dlg(title, text, maxChars);
    if (!dlg.Create(parent, title.c_str(), kPopupStyle, WS_EX_TOOLWINDOW, CRect(0, 0, 420, 200))) return false;
    dlg.CenterWindow();
    // On cancel, or when the dialog cannot be created, `answer` keeps whatever the caller put in
    // it.
    if (dlg.ShowModal(SW_SHOW) != IDOK) return false;
    answer = dlg.Answer();
    return true;
}

// ---- busy dialog ---------------------------------------------------------------
void WaitDlg::InitUI(CRect) {
    GetPaintManager().SetBackColor(0x00333333, 0x00333333);
    EnableWndDrag(1);
    // The 100 px spinner sits 1 px inside the 102 px square window that BusyDialogs::Show creates.
    if (auto* gif = dynamic_cast<CGifPicture*>(CreateControl(L"CGifPicture", kPicture, CRect(1, 1, 101, 101)))) {
        gif->SetImage(L"loading.gif", 4);
        gif->AddMTimer();
        gif->SetRunState(1, 0);
    }
}

int WaitDlg::OnInitDialog() {
    const int r = MDialog::OnInitDialog();
    SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetMTimer(10);
    return r;
}

void BusyDialogs::TaskQueued() {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_pending;
}

void BusyDialogs::TaskFinished() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Never goes below zero, even when tasks finish more often than they were queued.
    if (m_pending > 0) --m_pending;
    // DoOK posts to the dialog's window, so it reaches a dialog whose loop
    // has not started yet just as well.
    if (m_pending == 0 && m_open) m_open->DoOK();
}

int BusyDialogs::Pending() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pending;
}

bool BusyDialogs::IsOpen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open != nullptr;
}

void BusyDialogs::Show(HWND parent) {
    WaitDlg dlg;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Does nothing when no task is pending, a spinner is already open, or m_suppressed is set.
        if (m_pending == 0 || m_open || m_suppressed) return;
        CRect owner;
        ::GetWindowRect(parent, &owner);
        const CPoint c = owner.CenterPoint();
        // A 102 px square centred on the parent window, for example centre (500, 300) gives (449,
        // 249)-(551, 351).
        if (!dlg.Create(parent, L"WaitDlg", kPopupStyle, WS_EX_TOOLWINDOW | WS_EX_LAYERED,
                        CRect(c.x - 51, c.y - 51, c.x + 51, c.y + 51)))
            return;
        // The lock is released before ShowModal so TaskFinished on another thread can take it and
        // close this dialog.
        m_open = &dlg;
    }
    dlg.ShowModal(SW_SHOW);
    std::lock_guard<std::mutex> lock(m_lock);
    // m_open points at this stack object only while its loop runs; it is cleared under the lock so
    // TaskFinished never calls DoOK on a dialog that has gone.
    m_open = nullptr;
}

// ---- close behaviour ---------------------------------------------------------------
void CloseWindowTipDlg::InitUI(CRect client) {
    LoadBKImage(L"bk_prompt.png");
    SetBackMode(BackModeNineGrid, 30);
    const int w = client.Width();
    const int h = client.Height();
    MakeText(*this, kHeading, CRect(20, 15, w - 20, 45), Text(170), 16, 1, 4);
    // Two radio rows that share one group name, so the user picks either hiding or exiting.
    const CRect rows[2] = {CRect(60, 62, w - 40, 90), CRect(60, 98, w - 40, 126)};
    const UINT ids[2] = {kHide, kExit};
    const int captions[2] = {171, 170};
    for (int i = 0; i < 2; ++i) {
        auto* r = dynamic_cast<CRadioButton*>(CreateControl(L"CRadioButton", ids[i], rows[i], Text(captions[i]).c_str()));
        if (!r) continue;
        r->SetImage(L"btn_radiobox.png", 4);
        r->SetGroupName(L"exit_mode");
        r->SetTextColor(kWhite);
        r->SetTabStop(1);
    }
    MakeButton(*this, kConfirm, CRect(w - 120, h - 50, w - 20, h - 20), Text(22));
}

int CloseWindowTipDlg::OnInitDialog() {
    const int r = MDialog::OnInitDialog();
    SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    // A stored exit_mode of 2 checks the exit row; any other value, unset included, checks the
    // hide row.
    const UINT checked = ReadSettingInt(L"exit_mode") == 2 ? kExit : kHide;
    if (auto* radio = dynamic_cast<CRadioButton*>(GetControl(checked))) radio->SetCheck(1);
    return r;
}

LRESULT CloseWindowTipDlg::OnMessage(UINT id, UINT code, UINT, LPARAM) {
    if (id != kConfirm || code != 2) return 0;
    auto* hide = dynamic_cast<CRadioButton*>(GetControl(kHide));
    // Confirm stores "1" when the hide row is checked and "2" otherwise; Esc closes without
    // writing the setting.
    WriteSettingText(L"exit_mode", hide && hide->GetCheck() ? L"1" : L"2");
    DoOK();
    return 1;
}

LRESULT CloseWindowTipDlg::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    if (key == VK_ESCAPE) {
        DoCancel();
        return 1;
    }
    return MDialog::OnKeyDown(key, repeat, flags);
}

void ShowCloseWindowTip(MWindow& parent) {
    CloseWindowTipDlg dlg;
    if (!dlg.Create(parent.GetSafeHwnd(), L"CloseWindowTipDlg", kPopupStyle, WS_EX_TOOLWINDOW, CRect(0, 0, 360, 200)))
        return;
    ::SetWindowDesktopTitle(dlg.GetSafeHwnd(), Text(10).c_str());
    dlg.CenterWindow(&parent);
    dlg.ShowModal(SW_SHOW);
}
