// CustomKeyDlg: gives the selected key a macro (mode 3) or one of the
// fifteen built-in shortcuts (mode 7), and the one write of a key
// assignment that the custom key page and this dialog share.
#pragma once

#include "tavri/window.h"

class ProfileStore;

// What one write of a key assignment did.
enum class KeyWrite {
    Stored,    // the row is in the database
    Default,   // the key's row is gone: it does its own job again
    Failed,    // the database refused; it holds what it held before
};

// The key's row of the profile on layer 0 replaced by this function (type 0,
// or values 0 and 0, remove it), in one transaction.
KeyWrite WriteKeyAssignment(ProfileStore& store, int profile, int keyCode, int type, int value, int value2,
                            int value3, const CString& desc);

class CustomKeyDlg : public MDialog {
public:
    static constexpr int kModeMacro = 3;
    static constexpr int kModeShortcut = 7;
    static constexpr int kShortcutCount = 15;

    static constexpr UINT kCaption = 30, kClose = 31, kKeyLine = 32, kFunctionLabel = 33, kOk = 34;
    static constexpr UINT kTypeList = 36, kValueList = 37;

    // `keyName` is shown as the key the dialog is about.
    CustomKeyDlg(ProfileStore& store, int keyCode, int profile, int mode, CString keyName);

    // Runs modally, 660 x 360 and centred over `owner`: 1 when an assignment
    // was stored, else 0.
    int DoModal(MWindow& owner);

    void InitUI(CRect clientRect) override;
    int OnInitDialog() override;
    LRESULT OnMessage(UINT controlId, UINT code, UINT wParam, LPARAM lParam) override;
    LRESULT OnKeyDown(UINT key, UINT repeat, UINT flags) override;

    // OK: stores the chosen function and ends the dialog; a macro without
    // steps (or none at all) is refused with a message and the dialog stays.
    void Apply();

private:
    ProfileStore& m_store;
    int m_keyCode;
    int m_profile;
    int m_mode;
    CString m_keyName;
};
