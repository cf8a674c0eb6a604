/*
 * Lets the user give one key of one profile a macro or a shortcut in a modal popup, and writes
 * that choice to the profile store. The dialog is built in InitUI from the mode fixed at
 * construction: the mode picks the title, the single function entry and what fills the value list.
 * The values are either the store's macros, listed by macro id, or the numbered shortcuts 1 to
 * kShortcutCount. The OK button runs Apply, which checks the chosen value and writes it through
 * WriteKeyAssignment. Escape and the close button cancel without writing.
 */
#include "app/pages/custom_key_dlg.h"

#include <vector>

#include "app/dialogs.h"
#include "app/soft_actions.h"
#include "app/texts.h"
#include "store/profile_store.h"
#include "tavri/button.h"
#include "tavri/combo_box.h"
#include "tavri/static_controls.h"

namespace {

constexpr DWORD kPopupStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr ARGB kWhite = 0xFFFFFFFF;
constexpr ARGB kGrey = 0xFFB4B4B4;
constexpr int kWidth = 660;
constexpr int kHeight = 360;

enum TextKey {
    kTextOk = 22,
    kTextFunction = 204,
    kTextMacro = 206,
    kTextShortcut = 209,
    kTextKey = 304,
    kTextMacroEmpty = 293,
    kTextMacroWord = 331,
    kTextFirstShortcut = 701,
};

// Returns null when the created control is not an MText, so callers test before use; h is the
// horizontal alignment passed through.
MText* MakeText(MDialog& d, UINT id, CRect r, const CString& text, int size, ARGB color, int h) {
    auto* t = dynamic_cast<MText*>(d.CreateControl(L"MText", id, r, text.c_str()));
    if (!t) return nullptr;
    t->SetTextColor(color);
    t->SetFontWidth(size);
    t->SetAlignment(h, 4);
    return t;
}

// Same null rule as MakeText; the combo takes tab stops so the keyboard can reach it.
MComboBox* MakeCombo(MDialog& d, UINT id, CRect r) {
    auto* c = dynamic_cast<MComboBox*>(d.CreateControl(L"MComboBox", id, r));
    if (!c) return nullptr;
    c->SetImage(L"img_combobox.png", 4);
    c->SetTextColor(kWhite);
    c->SetFontWidth(14);
    c->SetTabStop(1);
    return c;
}

}  // namespace

// Maps the store's answer to three results: Failed when the save or the commit fails, Stored when
// the save gives back a positive row id, and Default otherwise.
KeyWrite WriteKeyAssignment(ProfileStore& store, int profile, int keyCode, int type, int value, int value2,
                            int value3, const CString& desc) {
    KeyAssignmentRow row;
    row.profile = profile;
    row.fnLayer = 0;
    row.keyCode = keyCode;
    row.layoutValue = 0;
    row.macroType = type;
    // The default is the absence of a row, whatever values came with it.
    row.macroValue = type == 0 ? 0 : value;
    row.macroValue2 = type == 0 ? 0 : value2;
    row.macroValue3 = type == 0 ? 0 : value3;
    row.macroDesc = type == 0 ? CString() : desc;
    // The removal of the old row and the new row go in together, so a
    // failure cannot leave the key without either.
    ProfileStore::Transaction tx(store);
    // The id stays 0 unless the save sets it, and 0 is read as Default.
    int id = 0;
    if (!store.TrySaveKeyAssignment(row, id) || !tx.Commit()) return KeyWrite::Failed;
    return id > 0 ? KeyWrite::Stored : KeyWrite::Default;
}

CustomKeyDlg::CustomKeyDlg(ProfileStore& store, int keyCode, int profile, int mode, CString keyName)
    : m_store(store), m_keyCode(keyCode), m_profile(profile), m_mode(mode), m_keyName(std::move(keyName)) {}

// Returns 1 only when the dialog ends with IDOK; it returns 0 when the window cannot be created or
// the user cancels.
int CustomKeyDlg::DoModal(MWindow& owner) {
    if (!Create(owner.GetSafeHwnd(), L"CustomKeyDlg", kPopupStyle, WS_EX_TOOLWINDOW, CRect(0, 0, kWidth, kHeight)))
        return 0;
    CenterWindow(&owner);
    return ShowModal(SW_SHOW) == IDOK ? 1 : 0;
}

void CustomKeyDlg::InitUI(CRect client) {
    LoadBKImage(L"bk_prompt.png");
    SetBackMode(BackModeNineGrid, 30);
    EnableWndDrag(1);
    const int w = client.Width();
    const int h = client.Height();
    const bool macro = m_mode == kModeMacro;
    const int title = macro ? kTextMacro : kTextShortcut;

    MakeText(*this, kCaption, CRect(30, 14, w - 60, 50), Text(title), 18, kWhite, 0);
    if (auto* close = dynamic_cast<CImageButton*>(CreateControl(L"CImageButton", kClose, CRect(w - 44, 10, w - 12, 42)))) {
        close->SetImage(L"main_sysbtn_close.png", 4);
        close->SetTabStop(1);
    }
    MakeText(*this, kKeyLine, CRect(60, 72, w - 60, 112), Text(kTextKey) + L":  " + m_keyName, 18, kWhite, 0);

    const int labelRight = 200;
    MakeText(*this, kFunctionLabel, CRect(60, 140, labelRight - 10, 172), Text(kTextFunction), 14, kGrey, 0);
    // The type list holds just the current mode, with m_mode as its data, so the function cannot
    // be changed here.
    if (MComboBox* types = MakeCombo(*this, kTypeList, CRect(labelRight, 140, w - 60, 172))) {
        types->AddItem(Text(title).c_str(), m_mode);
        types->SetCurSel(0);
    }
    if (MComboBox* values = MakeCombo(*this, kValueList, CRect(labelRight, 192, w - 60, 224))) {
        if (macro) {
            std::vector<MacroRow> macros;
            m_store.ListMacros(macros);
            const std::vector<CString> words = MacroWordsReplacedBy(CurrentLanguageId.load());
            const CString word = Text(kTextMacroWord);
            // Each item's data is the macro id, and default names from another language show the
            // current language's word.
            for (const MacroRow& m : macros) values->AddItem(RenameDefaultName(m.name, words, word).c_str(), m.macroId);
        } else {
            // Item i takes text key kTextFirstShortcut + i - 1 and data i; for example, i = 3
            // gives text 703 and data 3.
            for (int i = 1; i <= kShortcutCount; ++i) values->AddItem(Text(kTextFirstShortcut + i - 1).c_str(), i);
        }
        // An empty list keeps no selection, so Apply reads -1 and takes value 0.
        if (values->GetItemCount() > 0) values->SetCurSel(0);
    }
    if (auto* ok = dynamic_cast<MButton*>(CreateControl(L"MButton", kOk, CRect(w / 2 - 80, h - 76, w / 2 + 80, h - 36),
                                                        Text(kTextOk).c_str()))) {
        ok->SetImage(L"btn_apply.png", 4);
        ok->SetFontWidth(14);
        ok->SetTabStop(1);
    }
}

int CustomKeyDlg::OnInitDialog() {
    const int r = MDialog::OnInitDialog();
    BringToTop();
    if (MControl* values = GetControl(kValueList)) SetFocusControl(values);
    return r;
}

LRESULT CustomKeyDlg::OnMessage(UINT id, UINT code, UINT, LPARAM) {
    // Only notification code 2 is acted on; every other code returns 0 unhandled.
    if (code != 2) return 0;
    if (id == kOk) {
        Apply();
        return 1;
    }
    if (id == kClose) {
        DoCancel();
        return 1;
    }
    return 0;
}

LRESULT CustomKeyDlg::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    if (key == VK_ESCAPE) {
        DoCancel();
        return 1;
    }
    return MDialog::OnKeyDown(key, repeat, flags);
}

void CustomKeyDlg::Apply() {
    auto* values = dynamic_cast<MComboBox*>(GetControl(kValueList));
    // With no list or no selection the value is 0 and the shown text is empty.
    const int sel = values ? values->GetCurSel() : -1;
    const int value = sel >= 0 ? static_cast<int>(values->GetCurData()) : 0;
    const CString shown = sel >= 0 ? values->GetItemText(sel) : CString();
    if (m_mode == kModeMacro) {
        std::vector<MacroRecordRow> steps;
        // A macro without steps would make the key do nothing at all.
        if (value <= 0 || m_store.ListMacroRecords(value, steps) == 0) {
            ShowMessageBox(m_hWnd, Text(kTextMacro), Text(kTextMacroEmpty), kBoxOneButton);
            return;
        }
    } else if (value < 1 || value > kShortcutCount) {
        return;
    }
    // A refused write leaves the dialog open: the user may try again or close it.
    if (WriteKeyAssignment(m_store, m_profile, m_keyCode, m_mode, value, 0, 0, shown) != KeyWrite::Stored) return;
    DoOK();
}
