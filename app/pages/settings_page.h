// The settings page: language, start with the desktop session, restoring
// the current profile's keys and the factory settings, and the software and
// firmware update buttons. The update flow itself lives in settings_update.h;
// the page runs its worker tasks (12 to 16) and answers its messages.
#pragma once

#include <memory>
#include <optional>

#include "app/pages/page.h"
#include "app/pages/settings_update.h"
#include "tavri/types.h"

class CArea;
class MText;
class MComboBox;
class CCheckButton;
class MButton;
class UpgradeButton;
class KeyboardCtrl;

namespace settings {
constexpr UINT kFrame = 244, kLanguageLabel = 245, kLanguage = 246, kAutostart = 247, kRestoreKeys = 248;
constexpr UINT kRestoreFactory = 249, kSoftwareUpdate = 250, kFirmwareUpdate = 251, kPicture = 252;
// Which source tells the focused application, or why none does.
constexpr UINT kFocusStatus = 253;
// The question before a downloaded software package is installed.
constexpr int kTextInstallNow = 178;
}  // namespace settings

// One shipped language: its id and the name it gives itself.
struct ShippedLanguage {
    int id = 0;
    CString name;
};
// Every "<id>.lan" of the program folder's language folder, by id. A file
// names itself in its [LANGUAGE] section ("name="); without one the id shows.
std::vector<ShippedLanguage> ListShippedLanguages();

class SettingsPage : public KeyboardPage {
public:
    explicit SettingsPage(KeyboardDlg& dlg);
    ~SettingsPage() override;

    void Build(MControl* page) override;
    void OnInit() override;
    bool OnNotify(UINT id, UINT code, UINT wParam, LPARAM lParam, LRESULT& result) override;
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnShown() override;
    void OnTextsReloaded() override;
    bool RunTask(int code) override;
    void OnDestroy() override;
    void OnConnectionChanged(bool connected, bool keyboardPresent) override;
    void OnKeyboardChanged() override { ShowLayout(); }

    // The page's own control of that id (ids are not unique across pages).
    MControl* Control(UINT id);
    UpgradeButton* SoftwareButton() { return m_software; }
    UpgradeButton* FirmwareButton() { return m_firmware; }
    MComboBox* LanguageBox() { return m_language; }
    UpdateFlow& Updates() { return *m_flow; }
    // Fills the keyboard picture and the firmware button from the layout
    // in use (after a layout load).
    void ShowLayout();

    // Tests only: the limits and the certificate authority of the update
    // flow of every page made from now on (null: the defaults again).
    static void SetUpdateSetupForTests(const UpdateSetup* setup);

private:
    class Host;
    class LanguageList;
    class Factory;
    class FirmwareUi;
    class ProgramControl;

    void OnLanguageChosen(int index);
    void OnAutostartClicked(int check);
    void OnRestoreFactory();
    void OnSoftwareButton();
    void OnFirmwareButton();
    void OnUpdateReady();
    void ExitOnUiThread();
    void ApplyTexts();

    std::unique_ptr<Host> m_host;
    std::unique_ptr<UpdateFlow> m_flow;
    std::unique_ptr<LanguageList> m_languages;
    std::unique_ptr<Factory> m_factory;
    std::unique_ptr<FirmwareUi> m_firmwareUi;
    std::unique_ptr<ProgramControl> m_program;

    CArea* m_frame = nullptr;
    MText* m_languageLabel = nullptr;
    MComboBox* m_language = nullptr;
    CCheckButton* m_autostart = nullptr;
    MButton* m_restoreKeys = nullptr;
    MButton* m_restoreFactory = nullptr;
    UpgradeButton* m_software = nullptr;
    UpgradeButton* m_firmware = nullptr;
    KeyboardCtrl* m_picture = nullptr;
    MText* m_focusStatus = nullptr;
    // The window closes every popup when it first learns the keyboard's
    // state; a package ready before that waits, or its question would
    // vanish at start-up as if declined.
    bool m_connectionKnown = false;
    bool m_readyWaiting = false;
};
