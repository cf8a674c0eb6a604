// The custom key page: the keyboard picture, the key-function picker and the
// profile list. A key clicked on the picture is given the picker's item, or
// through its menu a macro, a shortcut, "disabled" or its default again;
// every change is stored for the current profile and the software key table
// is rebuilt, so the key does its new job at once. The profile buttons and
// the list go to the profile rules; import and export to the exchange files.
#pragma once

#include <memory>

#include "app/pages/page.h"
#include "app/profile_ui.h"

class DListBox;
class KeyboardCtrl;
class KeyFuncControl;
class ProfileRules;
struct KeyboardLayout;

// The profile list control as the profile rules see it.
class ProfileListBox : public EntryList {
public:
    void Attach(DListBox* list) { m_list = list; }
    DListBox* Control() const { return m_list; }

    int GetCount() const override;
    CString GetText(int index) const override;
    int GetItemData(int index) const override;
    int GetCurSel() const override;
    void SetCurSel(int index) override;
    int AddEntry(const CString& text, int itemData) override;
    void SetText(int index, const CString& text) override;
    void DeleteEntry(int index) override;
    void ResetContent() override;
    void SetDetail(int index, const CString& text) override;

private:
    DListBox* m_list = nullptr;
};

class CustomKeyPage : public KeyboardPage {
public:
    // Controls of the page.
    static constexpr UINT kProfileFrame = 59, kAdd = 60, kDelete = 61, kRename = 62, kImport = 63, kExport = 64;
    static constexpr UINT kKeyFrame = 65, kProfileList = 66, kKeyboard = 67, kPicker = 69;
    // Items of the key menu.
    static constexpr UINT kMenuRestore = 606, kMenuDisable = 607, kMenuMacro = 608, kMenuShortcut = 609;
    // Items of the profile list's menu: one per application with windows
    // now (from kMenuAppFirst), a typed app id, removing the links.
    static constexpr UINT kMenuAppTyped = 620, kMenuAppUnlink = 621, kMenuAppFirst = 630;
    static constexpr int kMenuAppMax = 20;
    // The key that cannot be given another function.
    static constexpr int kFnKey = 255;

    explicit CustomKeyPage(KeyboardDlg& dlg);
    ~CustomKeyPage() override;

    void Build(MControl* page) override;
    void OnInit() override;
    bool OnNotify(UINT id, UINT code, UINT wParam, LPARAM lParam, LRESULT& result) override;
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnShown() override;
    void OnKeyboardChanged() override;
    void OnReloadProfile() override { ShowProfileKeys(CurrentProfile()); }
    void ShowProfileKeys(int profile) override;
    void SetKeyboardEnabled(bool enabled) override;
    void OnTextsReloaded() override;
    std::vector<PageDialogShot> DialogShots() override;

    // The profile list the profile rules work on (usable before Build).
    EntryList& Profiles() { return m_profiles; }
    KeyboardCtrl* Keyboard() const { return m_keyboard; }
    KeyFuncControl* Picker() const { return m_picker; }
    DListBox* ProfileList() const { return m_profiles.Control(); }
    // The key the page works on (0 for none).
    int CurrentKey() const { return m_currentKey; }

    // What the controls lead to.
    void OnKeyClicked(bool rightClick);
    void AssignFromPicker();
    void RunKeyMenuCommand(UINT item);
    // The profile list's menu for entry `position`, and its commands.
    void OpenProfileMenu(int position);
    void RunProfileMenuCommand(UINT item);
    void ImportProfile();
    void ExportProfile();
    // Stores one function for the current key and shows it; false when
    // nothing changed (no key, or the database refused).
    bool StoreAssignment(int type, int value, int value2, int value3, const CString& desc);

private:
    ProfileRules* Rules();
    int CurrentProfile();
    // The layout's picture and keys into the keyboard control, when they
    // are not there yet.
    void FillKeyboard();
    void ApplyTexts();
    // Fn key: the message, and the key deselected. True when it was the Fn key.
    bool RefuseFnKey();
    void OpenKeyMenu();
    void ShowError(int titleText, int text);

    ProfileListBox m_profiles;
    KeyboardCtrl* m_keyboard = nullptr;
    KeyFuncControl* m_picker = nullptr;
    MControl* m_page = nullptr;
    int m_currentKey = 0;
    // The entry the profile menu was opened on, and the applications it offered.
    int m_menuProfile = 0;
    std::vector<CString> m_menuApps;
    // What the keyboard control was filled from.
    CString m_filledKeyboard;
    std::size_t m_filledKeys = 0;
};
