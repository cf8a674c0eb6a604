// The settings page.
//
// Sections: languages - the seams (update host, language list, factory
// hooks, firmware hooks) - building - notifications - update messages.
#include "app/pages/settings_page.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/dialogs.h"
#include "app/keyboard_dlg.h"
#include "app/program_messages.h"
#include "app/texts.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "store/settings.h"
#include "tavri/button.h"
#include "tavri/combo_box.h"
#include "tavri/host.h"
#include "tavri/keyboard_ctrl.h"
#include "tavri/panel.h"
#include "tavri/static_controls.h"

namespace {

// Opaque white as ARGB, used for every text colour set in Build.
constexpr ARGB kWhite = 0xFFFFFFFF;
// The keyboard picture where a layout does not place it.
const CRect kDefaultPicture(102, 180, 1177, 519);
// How long a thread that started an installer waits for the UI thread to
// end the program.
constexpr auto kExitWait = std::chrono::seconds(3);

// One setup shared by every page built after it is set, created on first use as a function-local
// static. When it is empty, the constructor skips Configure and the new flow keeps its defaults.
std::optional<UpdateSetup>& TestSetup() {
    static std::optional<UpdateSetup> setup;
    return setup;
}

// Gives null when the control is null or is not a T. Build relies on this, so a control that is
// missing or of the wrong type leaves its member null, and every later use checks for that.
template <class T>
T* As(MControl* c) {
    return dynamic_cast<T*>(c);
}

}  // namespace

// ---- languages ------------------------------------------------------------------
std::vector<ShippedLanguage> ListShippedLanguages() {
    std::vector<ShippedLanguage> out;
    const CString folder = GetProgramFolder() + L"language\\";
    std::error_code ec;
    // This is the error_code overload, so a missing or unreadable folder gives an empty list
    // instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(platform::NativePath(folder), ec)) {
        const std::string file = entry.path().filename().string();
        // Keeps only names ending in ".lan" with at least one character before it. ".lan" alone
        // has size 4 and is skipped.
        if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".lan") != 0) continue;
        const std::string stem = file.substr(0, file.size() - 4);
        // The stem must be all digits and at most nine of them, so std::stoi cannot overflow an
        // int. "1033.lan" gives 1033, while "en.lan" and "1-2.lan" are skipped.
        if (stem.size() > 9 || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        ShippedLanguage lang;
        lang.id = std::stoi(stem);
        // Zero ("0.lan", "000.lan") is dropped. A negative id cannot occur because a sign fails
        // the digit check.
        if (lang.id <= 0) continue;
        lang.name = ReadPrivateProfileText(L"LANGUAGE", L"name", folder + CString::FromUtf8(file));
        // A file with no name of its own shows its id, e.g. "1049".
        if (lang.name.empty()) lang.name = CString::Formatted(L"%d", lang.id);
        out.push_back(lang);
    }
    // Directory order is unspecified, so the list is sorted by ascending id and the combo box
    // order is stable.
    std::sort(out.begin(), out.end(), [](const ShippedLanguage& a, const ShippedLanguage& b) { return a.id < b.id; });
    return out;
}

// ---- seams ----------------------------------------------------------------------
class SettingsPage::Host : public UpdateHost {
public:
    // Adapts the page and its dialog to UpdateHost for UpdateFlow. The remote firmware version is
    // kept in the dialog's state, not in the flow.
    explicit Host(SettingsPage& page) : page_(page), dlg_(page.m_dlg) {}

    CString SoftwareAddress() override { return dlg_.Link().Identity().upgradeUrl; }
    CString LocalSoftwareVersion() override { return dlg_.Link().Identity().softwareVersion; }
    CString FirmwareAddress() override { return dlg_.Link().Layout().firmwareUrl; }
    CString RemoteFirmwareVersion() override { return dlg_.State().remoteFirmwareVersion; }
    void SetRemoteFirmwareVersion(const CString& text) override { dlg_.State().remoteFirmwareVersion = text; }
    // Reached from the checker thread by SoftwareCheck and from DownloadAndStart. It does nothing
    // when Build left the button null.
    void SetSoftwareStatus(int status) override {
        if (page_.m_software) page_.m_software->SetUpgradeStatus(status);
    }
    void CheckFirmware(const CString& answer) override { dlg_.Commands().CheckFirmwareVersion(answer); }
    void PushTask(int code) override { dlg_.PushTask(code); }
    void Post(UINT msg, WPARAM wParam, LPARAM lParam) override { dlg_.PostMessageW(msg, wParam, lParam); }
    void ReleaseKeyboard() override { dlg_.Link().Manager().CloseAll(); }
    void RunFirmwareTool() override { dlg_.Commands().RunFirmwareTool(); }

    // Posts UM_UPDATE_EXIT and blocks the calling thread until ExitDone runs or kExitWait passes.
    // exited_ is reset first so an earlier ExitDone cannot end this wait. If the post fails, the
    // call returns at once.
    void ExitForUpdate() override {
        std::unique_lock<std::mutex> lock(exitLock_);
        exited_ = false;
        if (!dlg_.PostMessageW(UM_UPDATE_EXIT, 0, 0)) return;
        // The installer or tool runs: nothing more of this program may touch
        // the keyboard, so the calling thread waits for the end.
        exitDone_.wait_for(lock, kExitWait, [this] { return exited_; });
    }
    // Called by ExitOnUiThread after the exit sequence. The flag is set under the lock before
    // notifying so the waiter cannot miss it.
    void ExitDone() {
        {
            std::lock_guard<std::mutex> lock(exitLock_);
            exited_ = true;
        }
        exitDone_.notify_all();
    }

private:
    SettingsPage& page_;
    KeyboardDlg& dlg_;
    std::mutex exitLock_;
    std::condition_variable exitDone_;
    bool exited_ = false;
};

// The language box as the profile rules see a list.
class SettingsPage::LanguageList : public EntryList {
public:
    explicit LanguageList(SettingsPage& page) : page_(page) {}
    // Every member checks the box because Build may have left it null. Reads then report an empty
    // list (count 0, selection -1, data 0) and writes do nothing.
    int GetCount() const override { return box() ? box()->GetItemCount() : 0; }
    CString GetText(int i) const override { return box() ? box()->GetItemText(i) : CString(); }
    int GetItemData(int i) const override { return box() ? static_cast<int>(box()->GetItemData(i)) : 0; }
    int GetCurSel() const override { return box() ? box()->GetCurSel() : -1; }
    void SetCurSel(int i) override {
        if (box()) box()->SetCurSel(i);
    }
    int AddEntry(const CString& text, int data) override { return box() ? box()->AddItem(text.c_str(), data) : -1; }
    void SetText(int i, const CString& text) override {
        if (box()) box()->SetItemText(i, text);
    }
    // Deletes by rebuilding: it copies every other item's text and data, clears the box and
    // re-adds them in order. Deleting index 1 from [A,B,C] leaves [A,C]. An out-of-range index is
    // ignored, and nothing here reselects an item afterwards.
    void DeleteEntry(int i) override {
        MComboBox* b = box();
        if (!b || i < 0 || i >= b->GetItemCount()) return;
        std::vector<std::pair<CString, long>> keep;
        for (int k = 0; k < b->GetItemCount(); ++k)
            if (k != i) keep.emplace_back(b->GetItemText(k), b->GetItemData(k));
        b->DelAllItems();
        for (const auto& [text, data] : keep) b->AddItem(text.c_str(), data);
    }
    void ResetContent() override {
        if (box()) box()->DelAllItems();
    }

private:
    MComboBox* box() const { return page_.m_language; }
    SettingsPage& page_;
};

class SettingsPage::Factory : public FactoryHooks {
public:
    // The hooks handed to the profile rules' RestoreFactorySettings by OnRestoreFactory.
    explicit Factory(SettingsPage& page) : page_(page), dlg_(page.m_dlg) {}
    int UserUiLanguage() override { return platform::UserUiLanguageId(); }
    EntryList& LanguageList() override { return *page_.m_languages; }
    // Sent rather than posted, so the texts are reloaded before this returns to the rules.
    void RefreshTexts() override { ::SendMessageW(dlg_.GetSafeHwnd(), UM_RELOAD_TEXTS, 0, 0); }
    void SetAutostartCheck(bool checked) override {
        if (page_.m_autostart) page_.m_autostart->SetCheck(checked ? 1 : 0);
    }
    // Returns false when the layout in use names no keyboard.
    bool SelectedKeyboard(CString& name) override {
        name = dlg_.Link().Layout().keyboardName;
        return !name.empty();
    }
    // Reloads the layout for the device type stored in the dialog state, then redraws the picture
    // and firmware button from it.
    void ReselectKeyboard() override {
        dlg_.Link().LoadLayout(dlg_.State().deviceType.load());
        page_.ShowLayout();
    }

private:
    SettingsPage& page_;
    KeyboardDlg& dlg_;
};

class SettingsPage::FirmwareUi : public commands::IFirmwareUpdateUi {
public:
    // Lets the command layer mark this page's firmware button. Build places it in the command
    // hooks.
    explicit FirmwareUi(SettingsPage& page) : page_(page) {}
    void SetUpgradeStatus(int status) override {
        if (page_.m_firmware) page_.m_firmware->SetUpgradeStatus(status);
    }

private:
    SettingsPage& page_;
};

class SettingsPage::ProgramControl : public commands::IProgramControl {
public:
    explicit ProgramControl(SettingsPage& page) : page_(page) {}
    // Called on the worker inside TaskRunFirmwareTool: the scan runs as the next step.
    void RefreshConnection() override { page_.m_dlg.PushTask(TaskDeviceArrived); }
    // The exit code is ignored. The program ends through the Host handshake, so the caller blocks
    // until the UI thread has run the exit sequence or kExitWait passes.
    void ExitProgram(int) override { page_.m_host->ExitForUpdate(); }

private:
    SettingsPage& page_;
};

// ---- building -------------------------------------------------------------------
SettingsPage::SettingsPage(KeyboardDlg& dlg)
    : KeyboardPage(dlg),
      m_host(std::make_unique<Host>(*this)),
      m_flow(std::make_unique<UpdateFlow>(*m_host)),
      m_languages(std::make_unique<LanguageList>(*this)),
      m_factory(std::make_unique<Factory>(*this)),
      m_firmwareUi(std::make_unique<FirmwareUi>(*this)),
      m_program(std::make_unique<ProgramControl>(*this)) {
    // Only pages made after SetUpdateSetupForTests get the setup. m_flow already exists here
    // because m_host and m_flow are declared, and so built, in that order.
    if (TestSetup()) m_flow->Configure(*TestSetup());
}

// Stops the checker in the destructor body, while the Host and the page members it reaches are
// still alive.
SettingsPage::~SettingsPage() { m_flow->Shutdown(); }

// Copies the setup, so the caller's object need not outlive the call.
void SettingsPage::SetUpdateSetupForTests(const UpdateSetup* setup) {
    if (setup) TestSetup() = *setup;
    else TestSetup().reset();
}

// Creates each control on the panel at a fixed rectangle. A container that is not a panel builds
// nothing.
void SettingsPage::Build(MControl* container) {
    auto* page = As<MPanel>(container);
    if (!page) return;
    m_frame = As<CArea>(page->CreateArea(L"CArea", settings::kFrame, CRect(102, 530, 1178, 700), L"", 1, 1));
    if (m_frame) m_frame->SetTransparent(0, 0, 0);

    m_languageLabel = As<MText>(page->CreateControl(L"MText", settings::kLanguageLabel, CRect(150, 550, 300, 580)));
    m_language = As<MComboBox>(page->CreateControl(L"MComboBox", settings::kLanguage, CRect(300, 550, 540, 580)));
    m_autostart = As<CCheckButton>(page->CreateControl(L"CCheckButton", settings::kAutostart, CRect(150, 610, 540, 640)));
    m_restoreKeys = As<MButton>(page->CreateControl(L"MButton", settings::kRestoreKeys, CRect(640, 550, 880, 580)));
    m_restoreFactory = As<MButton>(page->CreateControl(L"MButton", settings::kRestoreFactory, CRect(900, 550, 1140, 580)));
    m_software = As<UpgradeButton>(page->CreateControl(L"UpgradeButton", settings::kSoftwareUpdate, CRect(640, 610, 880, 640)));
    m_firmware = As<UpgradeButton>(page->CreateControl(L"UpgradeButton", settings::kFirmwareUpdate, CRect(900, 610, 1140, 640)));
    // The picture starts at kDefaultPicture. ShowLayout moves it to the layout's own rectangle
    // when the layout has a picture.
    m_picture = As<KeyboardCtrl>(page->CreateControl(L"KeyboardCtrl", settings::kPicture, kDefaultPicture));
    m_focusStatus = As<MText>(page->CreateControl(L"MText", settings::kFocusStatus, CRect(150, 658, 1140, 690)));
    if (m_focusStatus) {
        m_focusStatus->SetTextColor(kWhite);
        m_focusStatus->SetFontWidth(12);
        m_focusStatus->SetAlignment(0, 4);
    }

    if (m_languageLabel) m_languageLabel->SetAlignment(0, 4);
    if (m_language) {
        m_language->SetImage(L"img_combobox.png", 4);
        // Each item carries the language id as its data, so SelectData can pick the entry of the
        // current language.
        for (const ShippedLanguage& lang : ListShippedLanguages()) m_language->AddItem(lang.name.c_str(), lang.id);
        m_language->SelectData(CurrentLanguageId.load());
    }
    if (m_autostart) {
        m_autostart->SetImage(L"btn_checkbox.png", 4);
        m_autostart->SetCheck(IsAutostartOn() ? 1 : 0);
    }
    if (m_restoreKeys) m_restoreKeys->SetImage(L"btn_apply.png", 4);
    // Sets a shared colour, font width and tab stop on the interactive controls and the label,
    // then takes the label back out of the tab order.
    for (MControlFont* c : std::initializer_list<MControlFont*>{m_languageLabel, m_language, m_autostart, m_restoreKeys,
                                                               m_restoreFactory, m_software, m_firmware})
        if (c) {
            c->SetTextColor(kWhite);
            c->SetFontWidth(12);
            c->SetTabStop(1);
        }
    if (m_languageLabel) m_languageLabel->SetTabStop(0);
    if (m_picture) {
        m_picture->SetKeyboardCtrlMode(102);
        m_picture->EnableKBTips(false);
    }
    ApplyTexts();

    // The firmware check marks this page's button and hands over to the
    // tool through the window. Set before the worker starts.
    commands::CommandHooks hooks = m_dlg.Commands().Hooks();
    hooks.firmwareUi = m_firmwareUi.get();
    hooks.program = m_program.get();
    m_dlg.Commands().SetHooks(hooks);
}

void SettingsPage::OnInit() { ShowLayout(); }

// Maps only this page's ids to its members. Any other id, including one another page uses, gives
// null.
MControl* SettingsPage::Control(UINT id) {
    switch (id) {
    case settings::kFrame: return m_frame;
    case settings::kLanguageLabel: return m_languageLabel;
    case settings::kLanguage: return m_language;
    case settings::kAutostart: return m_autostart;
    case settings::kRestoreKeys: return m_restoreKeys;
    case settings::kRestoreFactory: return m_restoreFactory;
    case settings::kSoftwareUpdate: return m_software;
    case settings::kFirmwareUpdate: return m_firmware;
    case settings::kPicture: return m_picture;
    case settings::kFocusStatus: return m_focusStatus;
    default: return nullptr;
    }
}

// Refreshes what may change while the page is hidden: the layout, the focus status and the
// autostart state as actually stored.
void SettingsPage::OnShown() {
    ShowLayout();
    if (m_focusStatus) m_focusStatus->SetTitle(m_dlg.FocusStatus());
    if (m_autostart) m_autostart->SetCheck(IsAutostartOn() ? 1 : 0);
}

void SettingsPage::ShowLayout() {
    const KeyboardLayout& layout = m_dlg.Link().Layout();
    // The firmware button shows only when the layout names both a firmware version and a firmware
    // file.
    if (m_firmware) m_firmware->SetVisible(!layout.firmwareVersion.empty() && !layout.firmwareFile.empty() ? 1 : 0);
    if (!m_picture) return;
    // Cleared first, so a layout without the picture flag or without an image leaves the picture
    // empty instead of showing the previous keyboard.
    m_picture->ClearItem();
    if (!(layout.featureFlags & kFeatureThirdPicture) || layout.picture.image.empty()) return;
    const KeyboardPicture& pic = layout.picture;
    // The layout gives position and size. x=100, y=200, width=800, height=300 gives the rectangle
    // (100,200)-(900,500).
    m_picture->SetRect(CRect(pic.x, pic.y, pic.x + pic.width, pic.y + pic.height));
    m_picture->SetKeyboardImage(CString(L"keyboard\\") + pic.image);
    m_picture->SetWidthAndHeight(pic.width, pic.height);
    for (const LayoutKey& key : layout.keys)
        m_picture->AddKeyItem(key.item.name.c_str(), key.item.desc.c_str(), static_cast<DWORD>(key.item.code),
                              key.item.rect, key.item.icon);
    m_picture->UpdateControl();
}

// Runs after Build and on each text reload, so every title follows the chosen language.
void SettingsPage::ApplyTexts() {
    if (m_languageLabel) m_languageLabel->SetTitle(Text(150));
    if (m_autostart) m_autostart->SetTitle(Text(151));
    if (m_restoreKeys) m_restoreKeys->SetTitle(Text(152));
    if (m_restoreFactory) m_restoreFactory->SetTitle(Text(153));
    if (m_software) m_software->SetTitle(Text(156));
    if (m_firmware) m_firmware->SetTitle(Text(157));
    if (m_picture) m_picture->SetAccessibleName(Text(380));
    if (m_focusStatus) m_focusStatus->SetTitle(m_dlg.FocusStatus());
}

void SettingsPage::OnTextsReloaded() { ApplyTexts(); }

// Returns false for codes that UpdateFlow does not handle.
bool SettingsPage::RunTask(int code) { return m_flow->RunTask(code); }

void SettingsPage::OnDestroy() { m_flow->Shutdown(); }

// ---- notifications ----------------------------------------------------------------
bool SettingsPage::OnNotify(UINT id, UINT code, UINT wParam, LPARAM lParam, LRESULT& result) {
    // Only the controls that notify; other pages use some of these numbers
    // for controls of their own.
    if (id < settings::kLanguage || id > settings::kFirmwareUpdate) return false;
    // Every id in the range is reported as handled, even when its code is ignored below.
    result = 1;
    switch (id) {
    case settings::kLanguage:
        // For the combo box, wParam carries the chosen index.
        if (code == 2) OnLanguageChosen(static_cast<int>(wParam));
        break;
    case settings::kAutostart:
        // lParam carries the new check state for either accepted code.
        if (code == 2 || code == 7) OnAutostartClicked(static_cast<int>(lParam));
        break;
    case settings::kRestoreKeys:
        // Needs the profile rules. Without them the click does nothing.
        if (code == 2 && m_dlg.Rules()) m_dlg.Rules()->ResetProfileKeys();
        break;
    case settings::kRestoreFactory:
        if (code == 2) OnRestoreFactory();
        break;
    case settings::kSoftwareUpdate:
        if (code == 2) OnSoftwareButton();
        break;
    case settings::kFirmwareUpdate:
        if (code == 2) OnFirmwareButton();
        break;
    default:
        break;
    }
    return true;
}

void SettingsPage::OnLanguageChosen(int index) {
    // Indexes outside the list are ignored. The id is stored in the shared current-language value
    // and through WriteLanguageId, then every page's texts are reloaded before this returns.
    if (!m_language || index < 0 || index >= m_language->GetItemCount()) return;
    const int id = static_cast<int>(m_language->GetItemData(index));
    CurrentLanguageId = id;
    WriteLanguageId(id);
    ::SendMessageW(m_dlg.GetSafeHwnd(), UM_RELOAD_TEXTS, 0, 0);
}

void SettingsPage::OnAutostartClicked(int check) {
    SetAutostart(check != 0);
    // What the box shows is what the session will do: a failed write
    // leaves it clear.
    if (m_autostart) m_autostart->SetCheck(IsAutostartOn() ? 1 : 0);
}

void SettingsPage::OnRestoreFactory() {
    if (!m_dlg.Rules()) return;
    m_dlg.Rules()->RestoreFactorySettings(*m_factory);
}

// Status 1 is the value the flow sets after a failed fetch or a declined install. With it, the
// click queues the download on the worker. Otherwise it only shows a message.
void SettingsPage::OnSoftwareButton() {
    if (m_software && m_software->GetUpgradeStatus() == 1) {
        m_dlg.PushTask(TaskDownloadSoftware);
        return;
    }
    ::ShowMessageBox(m_dlg.GetSafeHwnd(), Text(156), Text(175), kBoxOneButton);
}

void SettingsPage::OnFirmwareButton() {
    const bool offered = m_firmware && m_firmware->GetUpgradeStatus() == 1;
    // The user is asked in both cases, with a different text when status 1 is set. Only a result
    // of 1 queues the download.
    if (::ShowMessageBox(m_dlg.GetSafeHwnd(), Text(157), Text(offered ? 176 : 177), kBoxTwoButtons) != 1) return;
    m_dlg.PushTask(TaskDownloadFirmware);
}

// ---- update messages ---------------------------------------------------------------
bool SettingsPage::OnWindowMessage(UINT msg, WPARAM, LPARAM, LRESULT& result) {
    switch (msg) {
    case UM_UPDATE_READY:
        OnUpdateReady();
        break;
    case UM_UPDATE_EXIT:
        ExitOnUiThread();
        break;
    default:
        return false;
    }
    result = 1;
    return true;
}

void SettingsPage::OnConnectionChanged(bool, bool) {
    // Latches on the first report. Later reports matter only while a question is waiting.
    m_connectionKnown = true;
    if (!m_readyWaiting) return;
    m_readyWaiting = false;
    // Asked after the other pages have heard of the connection too.
    m_dlg.PostMessageW(UM_UPDATE_READY, 0, 0);
}

void SettingsPage::OnUpdateReady() {
    // Before the first connection report, this only remembers that a question is due.
    if (!m_connectionKnown) {
        m_readyWaiting = true;
        return;
    }
    // Takes the path and clears it, so a repeated UM_UPDATE_READY asks only once. An empty path
    // means nothing is waiting.
    const std::string installer = m_flow->TakeReadyInstaller();
    if (installer.empty()) return;
    CString question;
    // kTextInstallNow is a format with one string, filled with the server's version.
    question.Format(Text(settings::kTextInstallNow).c_str(), m_flow->RemoteSoftwareVersion().c_str());
    // The program ends only when the user answers 1 and the installer actually starts.
    if (::ShowMessageBox(m_dlg.GetSafeHwnd(), Text(156), question, kBoxTwoButtons) == 1 &&
        UpdateFlow::StartInstaller(installer)) {
        m_dlg.ExitSequence();
        return;
    }
    // Declined or not startable: the button offers it again.
    if (m_software) m_software->SetUpgradeStatus(1);
}

// Runs on the UI thread for UM_UPDATE_EXIT, then releases the thread waiting in
// Host::ExitForUpdate.
void SettingsPage::ExitOnUiThread() {
    m_dlg.ExitSequence();
    m_host->ExitDone();
}
