// The main window.
//
// Sections: helpers - construction - chrome and Home page - start - messages
// and notifications - tabs, device strip, close, tray - worker and tasks -
// connection refresh - observer and store - software actions and keys - end.
#include "app/keyboard_dlg.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "app/pages/custom_key_page.h"
#include "app/pages/lighting_page.h"
#include "app/pages/macro_page.h"
#include "app/pages/settings_page.h"
#include "app/program_messages.h"
#include "app/texts.h"
#include "link/softkeys/vhidev.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "store/profile_store.h"
#include "store/settings.h"
#include "tavri/battery_ctrl.h"
#include "tavri/button.h"
#include "tavri/device_ctrl.h"
#include "tavri/host.h"
#include "tavri/manager.h"
#include "tavri/services.h"
#include "tavri/static_controls.h"
#include "tavri/tab_ctrl.h"

// ---- helpers -------------------------------------------------------------------
namespace {

constexpr ARGB kWhite = 0xFFFFFFFF;
constexpr ARGB kGrey = 0xFF969696;
constexpr ARGB kStatusRed = 0xFFFF0000;
constexpr UINT kClearClipboardTimer = 7301;
constexpr int kClearClipboardDelayMs = 1000;
// "Applications followed through: %s" and "Profiles follow no application: %s".
constexpr int kTextFocusSourceInUse = 805;
constexpr int kTextNoFocusSource = 806;

// Key codes of the virtual keyboard (keyboard usage page).
constexpr int kUsageLeftCtrl = 0xE0;
constexpr int kUsageV = 0x19;

struct TabRow {
    UINT id;
    UINT page;
    const wchar_t* icon;
    int textKey;
    const wchar_t* headingIcon;
};
constexpr TabRow kTabRows[] = {
    {kbd::kTabHome, kbd::kHomePage, L"icon\\tab_home.png", 50, nullptr},
    {kbd::kTabCustomKey, kbd::kCustomKeyPage, L"icon\\tab_customkey.png", 51, L"icon\\icon_keyboard.png"},
    {kbd::kTabMacro, kbd::kMacroPage, L"icon\\tab_macro.png", 52, L"icon\\icon_macro.png"},
    {kbd::kTabLighting, kbd::kLightingPage, L"icon\\tab_light.png", 53, L"icon\\icon_lightmode.png"},
    {kbd::kTabSettings, kbd::kSettingsPage, L"icon\\tab_config.png", 56, L"icon\\icon_config.png"},
};

const TabRow* TabById(UINT id) {
    for (const TabRow& r : kTabRows)
        if (r.id == id) return &r;
    return nullptr;
}

template <class T>
T* As(MControl* c) {
    return dynamic_cast<T*>(c);
}

}  // namespace

// The rules' uploads and resets keep the busy dialog open until the worker
// has run them, so they are counted before they are queued.
class KeyboardDlg::RulesTaskQueue : public ITaskQueue {
public:
    explicit RulesTaskQueue(KeyboardDlg& dlg) : dlg_(dlg) {}
    void PushTask(int code) override {
        if (code == TaskUploadKeys || code == TaskFactoryReset) dlg_.m_busy.TaskQueued();
        dlg_.m_tasks.PushTask(code);
    }

private:
    KeyboardDlg& dlg_;
};

class KeyboardDlg::PromptImpl : public MessagePrompt {
public:
    explicit PromptImpl(KeyboardDlg& dlg) : dlg_(dlg) {}
    int ShowMessage(const CString& title, const CString& text, int style) override {
        return ::ShowMessageBox(dlg_.GetSafeHwnd(), title, text, style);
    }
    void ShowSystemMessage(const CString& caption, const CString& text) override { ShowSystemMessageBox(caption, text); }

private:
    KeyboardDlg& dlg_;
};

class KeyboardDlg::ProfileHooksImpl : public ProfileHooks {
public:
    explicit ProfileHooksImpl(KeyboardDlg& dlg) : dlg_(dlg) {}
    void ShowProfileKeys(int profile) override {
        for (auto& p : dlg_.m_pages) p->ShowProfileKeys(profile);
    }
    void SetKeyboardEnabled(bool enabled) override {
        for (auto& p : dlg_.m_pages) p->SetKeyboardEnabled(enabled);
    }
    void LoadSoftwareKeyTable() override {
        if (dlg_.m_softKeys) dlg_.m_softKeys->LoadSoftwareKeyTable();
    }
    void OpenBusyDialog() override { dlg_.m_busy.Show(dlg_.GetSafeHwnd()); }
    void ResetCustomLightSlot() override {
        for (auto& p : dlg_.m_pages) p->ResetCustomLightSlot();
    }

private:
    KeyboardDlg& dlg_;
};

class KeyboardDlg::LevelToKeyboard : public effects::MusicLevelSink {
public:
    explicit LevelToKeyboard(commands::CommandSet& c) : commands_(c) {}
    void SendMusicLevel(int level) override { commands_.SendMusicLevel(level); }

private:
    commands::CommandSet& commands_;
};

class KeyboardDlg::ScreenCells : public commands::IEffectColours {
public:
    explicit ScreenCells(const effects::ScreenLight& light) : light_(light) {}
    COLORREF CellColour(int row, int column) const override { return light_.KeyColour(row, column); }

private:
    const effects::ScreenLight& light_;
};

class KeyboardDlg::MusicCells : public commands::IEffectColours {
public:
    explicit MusicCells(const effects::Visualizer& v) : visualizer_(v), map_(kMatrixRows, kMatrixColumns) {}
    COLORREF CellColour(int row, int column) const override { return visualizer_.KeyColour(map_, row, column); }

private:
    const effects::Visualizer& visualizer_;
    effects::MusicKeyMap map_;
};

// ---- construction ----------------------------------------------------------------
KeyboardDlg::KeyboardDlg(Setup setup) : m_setup(std::move(setup)) {
    // One command set for the whole run: it reads the store and the layout
    // that the keyboard link keeps current.
    m_commands = std::make_unique<commands::CommandSet>(m_state, ProfileStore::Instance(), m_link.Layout(),
                                                        m_link.Manager());
    m_screenCells = std::make_unique<ScreenCells>(m_screenLight);
    m_musicCells = std::make_unique<MusicCells>(m_visualizer);
    commands::CommandHooks hooks;
    hooks.tasks = &m_tasks;
    hooks.screenEngine = m_screenCells.get();
    hooks.musicEngine = m_musicCells.get();
    m_commands->SetHooks(hooks);
    m_levelSink = std::make_unique<LevelToKeyboard>(*m_commands);
    m_levelPath = std::make_unique<effects::MusicLevelPath>(*m_levelSink);
    m_audioProxy = std::make_unique<effects::AudioCapture::Proxy<effects::MusicLevelPath>>(
        *m_levelPath, nullptr, &effects::MusicLevelPath::OnMusicSamples, nullptr);
    m_profileHooks = std::make_unique<ProfileHooksImpl>(*this);
    m_rulesTasks = std::make_unique<RulesTaskQueue>(*this);
    m_prompt = std::make_unique<PromptImpl>(*this);
    // A queued task wakes the worker, so it starts within one period.
    m_tasks.SetOnPush([this] { Wake(); });
    m_macros.SetOnPush([this] { Wake(); });
}

KeyboardDlg::~KeyboardDlg() { DestroyDialog(); }

void KeyboardDlg::RunModal(HWND owner) {
    const DWORD style = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    if (!Create(owner, Manager::GetDeviceName().c_str(), style, 0, CRect(0, 0, 1280, 720))) return;
    CenterWindow();
    ShowModal(SW_SHOW);
}

// ---- chrome and Home page ------------------------------------------------------------
void KeyboardDlg::InitUI(CRect client) {
    BuildChrome(client);
    BuildHomePage();
    BuildPages();
}

void KeyboardDlg::BuildPages() {
    auto custom = std::make_unique<CustomKeyPage>(*this);
    auto macro = std::make_unique<MacroPage>(*this);
    auto lighting = std::make_unique<LightingPage>(*this);
    auto settings = std::make_unique<SettingsPage>(*this);
    m_customKeyPage = custom.get();
    m_macroPage = macro.get();
    m_lightingPage = lighting.get();
    m_settingsPage = settings.get();
    const std::pair<KeyboardPage*, UINT> containers[] = {{m_customKeyPage, kbd::kCustomKeyPage},
                                                         {m_macroPage, kbd::kMacroPage},
                                                         {m_lightingPage, kbd::kLightingPage},
                                                         {m_settingsPage, kbd::kSettingsPage}};
    m_pages.push_back(std::move(custom));
    m_pages.push_back(std::move(macro));
    m_pages.push_back(std::move(lighting));
    m_pages.push_back(std::move(settings));
    for (const auto& [page, id] : containers) page->Build(GetControl(id));
}

void KeyboardDlg::BuildChrome(CRect client) {
    const int w = client.Width();
    const int h = client.Height();
    if (auto* bk = As<MPicture>(CreateControl(L"MPicture", kbd::kBackground, CRect(0, 0, w, h)))) {
        bk->SetImage(L"main_bkg.png", 1);
        bk->SetStretch(1);
    }
    const CRect zones[4] = {CRect(0, 0, w, 48), CRect(0, 48, w, 140), CRect(0, 140, w, h), CRect(0, h - 1, w, h)};
    const UINT zoneIds[4] = {kbd::kZone1, kbd::kZone2, kbd::kZone3, kbd::kZone4};
    for (int i = 0; i < 4; ++i)
        if (auto* a = As<CArea>(CreateArea(L"CArea", zoneIds[i], zones[i]))) a->SetTransparent(0, 0, 0);
    if (auto* a = As<CArea>(CreateArea(L"CArea", kbd::kTabZone, CRect(380, 56, 900, 140), L"", 0))) a->SetTransparent(0, 0, 0);
    if (auto* cap = As<MPicture>(CreateControl(L"MPicture", kbd::kCaption, CRect(0, 0, w, 48)))) {
        cap->SetImage(L"pic_caption.png", 1);
        cap->SetStretch(1);
    }
    if (auto* logo = As<MPicture>(CreateControl(L"MPicture", kbd::kLogo, CRect(8, 8, 40, 40))))
        logo->SetImage(L"logo\\logo.png", 1);
    // The connected keyboard's name once one is found (ShowProductCaption).
    if (auto* t = As<MText>(CreateControl(L"MText", kbd::kProductCaption, CRect(200, 0, w - 200, 48), L"Keyloom"))) {
        t->SetTextColor(kWhite);
        t->SetFontWidth(12);
        t->SetFontStyle(FontStyleBold);
        t->SetAlignment(1, 4);
    }
    m_heading = As<MText>(CreateControl(L"MText", kbd::kHeading, CRect(80, 64, 380, 104)));
    if (m_heading) {
        m_heading->SetTextColor(kWhite);
        m_heading->SetFontWidth(22);
        m_heading->SetAlignment(0, 4);
    }
    m_headingIcon = As<MPicture>(CreateControl(L"MPicture", kbd::kHeadingIcon, CRect(40, 68, 72, 100), L"", 0));

    m_battery = As<BatteryCtrl>(CreateControl(L"BatteryCtrl", kbd::kBattery, CRect(1100, 70, 1150, 90), L"", 0));
    if (m_battery) {
        m_battery->SetImage(L"icon\\icon_battery_bkg.png", 1);
        m_battery->SetBatteryIcon(L"icon\\icon_batteryvalue.png", L"icon\\icon_charge.png");
        m_battery->SetFontWidth(10);
        m_battery->SetTextColor(kWhite);
    }
    m_modeIcon = As<MPicture>(CreateControl(L"MPicture", kbd::kModeIcon, CRect(1168, 68, 1192, 92), L"", 0));
    if (m_modeIcon) m_modeIcon->SetImage(L"icon\\mode_usb.png", 1);

    struct SysButton {
        UINT id;
        const wchar_t* image;
        int x;
        int tip;
    } buttons[] = {{kbd::kWebsite, L"main_sysbtn_website.png", w - 124, 5},
                   {kbd::kMinimize, L"main_sysbtn_min.png", w - 84, 2},
                   {kbd::kClose, L"main_sysbtn_close.png", w - 44, 171}};
    for (const SysButton& b : buttons) {
        auto* btn = As<CImageButton>(CreateControl(L"CImageButton", b.id, CRect(b.x, 8, b.x + 32, 40)));
        if (!btn) continue;
        btn->SetImage(b.image, 4);
        btn->SetTooltip(Text(b.tip));
        btn->SetTabStop(1);
        if (b.id == kbd::kClose) m_closeButton = btn;
    }
    UpdateCloseTip();

    // Pages: Home visible, the others hidden until their tab is chosen.
    const UINT pages[] = {kbd::kHomePage, kbd::kCustomKeyPage, kbd::kLightingPage, kbd::kMacroPage, kbd::kSettingsPage};
    for (UINT id : pages) CreateControl(L"MTabLayout", id, CRect(0, 140, w, h), L"", id == kbd::kHomePage ? 1 : 0);

    if (auto* a = As<CArea>(CreateArea(L"CArea", kbd::kTabBackdrop, CRect(380, 56, 900, 140), L"", 0)))
        a->SetTransparent(0, 0, 0);
    m_tabs = As<MTabCtrl>(CreateControl(L"MTabCtrl", kbd::kTabs, CRect(380, 56, 900, 140), L"", 0));
    if (m_tabs) {
        m_tabs->SetTextColor(0xFFADADAD);
        m_tabs->SetFontWidth(12);
        m_tabs->SetLeftRightPading(20, 12);
        m_tabs->SetTopBottomPading(0, 0);
        for (const TabRow& r : kTabRows)
            m_tabs->InsertItem(r.id, Text(r.textKey).c_str(), r.icon, GetControl(r.page), 3, 80);
        m_tabs->SetItemWidth(-1, 80);
        m_tabs->SetItemHeight(-1, 80);
        m_tabs->SetTabStop(1);
        m_tabs->SetSelectItem(0);
    }
    NameUnlabelledControls();
}

// Names for assistive technology where the window shows no caption.
void KeyboardDlg::NameUnlabelledControls() {
    if (m_tabs) m_tabs->SetAccessibleName(Text(381));
    if (m_battery) m_battery->SetAccessibleName(Text(382));
}

void KeyboardDlg::BuildHomePage() {
    auto* home = As<MPanel>(GetControl(kbd::kHomePage));
    if (!home) return;
    const CRect r = home->GetRect();
    const int w = r.Width();
    m_status = As<MText>(home->CreateControl(L"MText", kbd::kStatusLine, CRect(0, r.top + 60, w, r.top + 100),
                                            Text(61).c_str()));
    if (m_status) {
        m_status->SetTextColor(kStatusRed);
        m_status->SetFontWidth(20);
        m_status->SetFontStyle(FontStyleBold);
        m_status->SetAlignment(1, 4);
    }
    m_deviceStrip = As<CDeviceCtrl>(
        home->CreateControl(L"CDeviceCtrl", kbd::kDeviceStrip, CRect(w / 2 - 110, r.top + 140, w / 2 + 110, r.top + 400)));
    if (m_deviceStrip) {
        m_deviceStrip->SetImage(L"img_device_state.png", 2);
        m_deviceStrip->SetTextColor(kWhite);
        m_deviceStrip->SetFontWidth(12);
        m_deviceStrip->SetFontStyle(FontStyleBold);
    }
    m_version = As<MText>(home->CreateControl(L"MText", kbd::kVersionLine, CRect(0, r.bottom - 60, w, r.bottom - 40)));
    m_notice = As<MText>(home->CreateControl(L"MText", kbd::kNoticeLine, CRect(0, r.bottom - 36, w, r.bottom - 16)));
    for (MText* t : {m_version, m_notice}) {
        if (!t) continue;
        t->SetTextColor(kGrey);
        t->SetAlignment(1, 4);
    }
}

// ---- start ---------------------------------------------------------------------
int KeyboardDlg::OnInitDialog() {
    const int r = MDialog::OnInitDialog();
    // A press on any spot no control takes drags the window like a caption.
    EnableWndDrag(1);

    // Keys are performed by this program: the virtual keyboard and the filter.
    if (m_setup.filter) {
        m_softKeys = std::make_unique<softkeys::SoftwareKeys>(*this, *this, m_setup.filter, m_setup.softKeys);
        m_startingSoftKeys = true;
        // Without the virtual keyboard the user has been told; lighting,
        // profiles and uploads still work, so the program goes on without
        // software keys (never loading a key table that would swallow keys).
        if (!m_softKeys->StartSoftwareKeys()) m_softKeys.reset();
        m_startingSoftKeys = false;
    }
    if (m_softKeys && m_setup.watchSleep) {
        // Called on the monitor's thread; sleep waits until it returns.
        m_sleep.Start([this](bool goingToSleep) {
            if (goingToSleep) {
                m_softKeys->PrepareForSleep();
                return;
            }
            m_softKeys->ResumeFromSleep();
            RunOnUiThread([this] {
                for (auto& p : m_pages) p->OnResumed();
            });
            // The keyboard may have gone or changed while the machine slept.
            PushTask(TaskDeviceArrived);
            PushTask(TaskReloadProfile);
        });
    }

    // The capture thread runs from the start; its stream opens only while a
    // music mode needs the levels.
    m_audio.SetPollInterval(33);
    m_audio.SetActive(false);
    if (!m_audio.IsRunning()) m_audio.Start(m_audioProxy.get());

    // Window identity and tray.
    const CString icon = GetProgramFolder() + L"skins\\" + Manager::GetTheme() + L"Keyloom.ico";
    if (HICON image = MRender::LoadIconFromFile(icon)) {
        SetWindowIcon(m_hWnd, image);
        DestroyIcon(image);
    }
    m_trayAdded = TrayAddIcon(m_hWnd, kbd::kTrayIcon, UM_TRAY_NOTIFY, icon, Manager::GetDeviceName().Left(127));

    // Failed writes are told on the UI thread, whatever thread met them.
    ProfileStore::Instance().SetFailureListener([self = m_hWnd](const StoreError& e) {
        ::PostMessageW(self, UM_STORE_FAILURE, static_cast<WPARAM>(e.fault), 0);
    });
    m_link.SetObserver(this);
    m_link.SetDatabaseSwitch(this);
    m_link.SetTaskQueue(&m_tasks);
    m_link.SetWindowState(&m_state);
    const HWND self = m_hWnd;
    m_link.SetDeviceChangeDelivery([self](const DeviceChange& change) {
        auto* copy = new DeviceChange(change);
        if (!::PostMessageW(self, UM_DEVICE_CHANGE, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
    });
    m_link.LoadDeviceDescription();
    m_loadedType = m_link.Layout().currentDeviceType;
    m_state.deviceType = m_loadedType.load();
    if (m_softKeys) m_softKeys->SetFilterKeyboards(m_link.FilterKeyboards());

    SetMTimer(10);
    if (m_setup.startWorker) {
        Start();
        PushTask(TaskCheckSoftware);
        PushTask(TaskStartup);
    }
    for (auto& p : m_pages) p->OnInit();
    StartFocusSource();
    m_readyHwnd = m_hWnd;
    return r;
}

// ---- per-application profiles -------------------------------------------------------
void KeyboardDlg::StartFocusSource() {
    if (!m_setup.focusSource) return;
    platform::FocusChoice choice = m_setup.focusSource();
    m_focusWhy = choice.why;
    if (!choice.source) return;
    m_focusName = choice.source->Name();
    const HWND self = m_hWnd;
    std::string why;
    // The callback runs on the source's thread: it only fills the mailbox and
    // wakes the UI thread, once for however many changes come meanwhile.
    const bool started = choice.source->Start(
        [this, self](const platform::FocusNames& names) {
            std::vector<CString> wide;
            for (const std::string& n : names) wide.push_back(CString::FromUtf8(n));
            if (m_focusMail.Put(std::move(wide))) ::PostMessageW(self, UM_FOCUS_CHANGED, 0, 0);
        },
        why);
    if (!why.empty()) m_focusWhy = why;
    if (!started) return;
    m_reportedFocus = choice.reported;
    m_focus = std::move(choice.source);
}

void KeyboardDlg::StopFocusSource() {
    m_reportedFocus = nullptr;
    if (m_focus) m_focus->Stop();
}

void KeyboardDlg::OnFocusChanged(bool again) {
    std::vector<CString> names;
    if (m_focusMail.Take(names)) m_lastFocus = std::move(names);
    else if (!again) return;
    if (m_rules && m_focus && m_rules->FollowFocus(m_lastFocus) && m_focusSwitchObserver) m_focusSwitchObserver();
}

bool KeyboardDlg::ReportFocus(const std::vector<std::string>& names) {
    platform::ReportedFocusSource* source = m_reportedFocus.load();
    if (!source) return false;
    source->Report(names);
    return true;
}

std::vector<CString> KeyboardDlg::OpenApplications() {
    std::vector<CString> apps;
    if (m_focus)
        for (const std::string& a : m_focus->OpenApplications()) apps.push_back(CString::FromUtf8(a));
    return apps;
}

CString KeyboardDlg::FocusStatus() const {
    // The reason comes from the system's side in English, as the log does.
    if (m_focus) {
        CString text = Text(kTextFocusSourceInUse);
        text.Replace(L"%s", CString::FromUtf8(m_focusName).c_str());
        // A script that has reported works, whatever its start said.
        const platform::ReportedFocusSource* reported = m_reportedFocus.load();
        if (!m_focusWhy.empty() && !(reported && reported->Heard()))
            text += L" (" + CString::FromUtf8(m_focusWhy) + L")";
        return text;
    }
    if (!m_setup.focusSource) return CString();
    CString text = Text(kTextNoFocusSource);
    text.Replace(L"%s", CString::FromUtf8(m_focusWhy.empty() ? m_focusName : m_focusWhy).c_str());
    return text;
}

// ---- messages and notifications ------------------------------------------------------
LRESULT KeyboardDlg::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case UM_CONNECTION_STATE:
        ApplyConnectionState(wParam != 0, lParam != 0);
        return 1;
    case UM_DEVICE_CHANGE: {
        std::unique_ptr<DeviceChange> change(reinterpret_cast<DeviceChange*>(lParam));
        if (change) {
            const DeviceInterfaceHeader header = KeyboardLink::HeaderOf(*change);
            m_link.OnDeviceChange(KeyboardLink::EventOf(*change), &header);
        }
        return 1;
    }
    case UM_TRAY_NOTIFY:
        OnTrayNotify(lParam);
        return 1;
    case UM_FOCUS_CHANGED:
        OnFocusChanged(wParam != 0);
        return 1;
    case UM_DATABASE_REPORT:
        if (!m_connectionKnown) {
            m_databaseReportWaiting = true;
            return 1;
        }
        ReportDatabaseRecovery();
        return 1;
    case UM_STORE_FAILURE:
        ReportStoreFailure(static_cast<int>(wParam));
        return 1;
    case UM_BROKEN_FILE: {
        std::unique_ptr<CString> path(reinterpret_cast<CString*>(lParam));
        if (path) ShowBrokenFile(*path);
        return 1;
    }
    case UM_REMOTE_EXIT:
        if (wParam == kRemoteExitCode) ExitSequence();
        return 1;
    case UM_SOFTKEY_ACTION:
        PerformStoredAction(static_cast<int>(wParam));
        return 1;
    case UM_RELOAD_TEXTS:
        RenameDefaultProfiles();
        if (m_tabs)
            for (int i = 0; i < m_tabs->GetItemCount(); ++i)
                if (const TabRow* row = TabById(m_tabs->GetItemID(i))) m_tabs->SetItemTitle(i, Text(row->textKey).c_str());
        OnTabSelected(m_tabs ? m_tabs->GetSelectItem() : 0);
        if (m_status) m_status->SetTitle(Text(m_connected.load() && m_keyboardPresent.load() ? 60 : 61));
        UpdateCloseTip();
        NameUnlabelledControls();
        for (auto& p : m_pages) p->OnTextsReloaded();
        if (auto* min = GetControl(kbd::kMinimize)) min->SetTooltip(Text(2));
        if (auto* web = GetControl(kbd::kWebsite)) web->SetTooltip(Text(5));
        InvalidateRect(nullptr);
        return 1;
    case WM_COMMAND:
        if (wParam == IDM_TRAY_EXIT) {
            ExitSequence();
            return 1;
        }
        if (wParam == IDM_TRAY_CLOSEMODE) {
            CloseAllPopups();
            ShowCloseWindowTip(*this);
            UpdateCloseTip();
            return 1;
        }
        break;
    case WM_TIMER:
        if (wParam == kClearClipboardTimer) {
            KillTimer(kClearClipboardTimer);
            ClearClipboardText();
            return 1;
        }
        break;
    default:
        break;
    }
    for (auto& p : m_pages) {
        LRESULT result = 0;
        if (p->OnWindowMessage(msg, wParam, lParam, result)) return result;
    }
    return MDialog::OnWindowMessage(msg, wParam, lParam);
}

LRESULT KeyboardDlg::OnMessage(UINT id, UINT code, UINT wParam, LPARAM lParam) {
    // Told once the notification has been handled, whichever way it returns.
    struct AfterNotification {
        const std::function<void()>& observer;
        ~AfterNotification() {
            if (observer) observer();
        }
    } after{m_changeObserver};
    for (auto& p : m_pages) {
        LRESULT result = 0;
        if (p->OnNotify(id, code, wParam, lParam, result)) return result;
    }
    if (id == kbd::kTabs && code == 2) {
        OnTabSelected(static_cast<int>(wParam));
        return 1;
    }
    if (id == kbd::kDeviceStrip && code == 1) return OnDeviceStripPressed();
    if (code != 2) return 0;
    switch (id) {
    case kbd::kClose:
        OnCloseButton();
        return 1;
    case kbd::kMinimize:
        // Where the desktop would ignore it the window is hidden instead; the
        // tray, the launcher or the next start brings it back.
        ::ShowWindow(m_hWnd, ::HostCanMinimize() ? SW_MINIMIZE : SW_HIDE);
        return 1;
    case kbd::kWebsite:
        ShellOpen(m_link.Identity().websiteUrl);
        return 1;
    case kbd::kStore:
        ShellOpen(m_link.Identity().storeUrl);
        return 1;
    case kbd::kUnused43:
    case 111:
    case 216:
    case 234:
        return 1;
    default:
        return 0;
    }
}

LRESULT KeyboardDlg::OnClose() {
    // The platform's close (Alt+F4, the window list) does what the button does.
    OnCloseButton();
    return 0;
}

// ---- tabs, device strip, close, tray ------------------------------------------------
void KeyboardDlg::SetHeading(int textKey, const wchar_t* icon) {
    if (m_heading) m_heading->SetTitle(textKey ? Text(textKey) : CString());
    if (m_headingIcon) {
        if (icon && m_headingIcon->SetImage(icon, 1)) m_headingIcon->SetVisible(1);
        else m_headingIcon->SetVisible(0);
    }
}

void KeyboardDlg::ShowTabBar(bool show) {
    for (UINT id : {kbd::kTabs, kbd::kTabZone, kbd::kTabBackdrop})
        if (MControl* c = GetControl(id)) c->SetVisible(show ? 1 : 0);
}

void KeyboardDlg::OnTabSelected(int index) {
    if (!m_tabs) return;
    const UINT id = m_tabs->GetItemID(index);
    switch (id) {
    case kbd::kTabHome:
        ShowTabBar(false);
        SetHeading(0, nullptr);
        break;
    case kbd::kTabCustomKey:
    case kbd::kTabMacro:
    case kbd::kTabSettings:
    case kbd::kTabLighting:
        if (const TabRow* row = TabById(id)) SetHeading(row->textKey, row->headingIcon);
        break;
    default:
        break;
    }
    KeyboardPage* shown = nullptr;
    switch (id) {
    case kbd::kTabCustomKey:
        shown = m_customKeyPage;
        break;
    case kbd::kTabMacro:
        shown = m_macroPage;
        break;
    case kbd::kTabLighting:
        shown = m_lightingPage;
        break;
    case kbd::kTabSettings:
        shown = m_settingsPage;
        break;
    default:
        break;
    }
    for (auto& p : m_pages)
        if (p.get() != shown) p->OnHidden();
    if (shown) shown->OnShown();
    m_currentTab = static_cast<int>(id);
}

LRESULT KeyboardDlg::OnDeviceStripPressed() {
    ShowTabBar(true);
    if (m_tabs) m_tabs->SetSelectItem(1);
    OnTabSelected(1);
    const int type = m_deviceStrip ? m_deviceStrip->GetCurDeviceType() : 0;
    if (type == 0) return 0;
    // Remembered also for the keyboard in use: it is the one taken again
    // when several are connected later.
    m_chosenType = type;
    if (type == m_state.deviceType.load()) return 1;
    PushTask(TaskSwitchDevice);
    return 1;
}

void KeyboardDlg::UpdateCloseTip() {
    if (m_closeButton) m_closeButton->SetTooltip(Text(ReadSettingInt(L"exit_mode") == 2 ? 172 : 171));
}

void KeyboardDlg::OnCloseButton() {
    int mode = ReadSettingInt(L"exit_mode");
    if (mode == 0) {
        ShowCloseWindowTip(*this);
        mode = ReadSettingInt(L"exit_mode");
        UpdateCloseTip();
    }
    if (mode == 0) return;  // the question was closed without an answer
    if (mode == 1) {
        // Without a tray the window is minimised where the desktop does that;
        // elsewhere it is hidden and comes back from the launcher or the next
        // start (a second copy shows the first).
        ::ShowWindow(m_hWnd, m_trayAdded || !::HostCanMinimize() ? SW_HIDE : SW_MINIMIZE);
        return;
    }
    ExitSequence();
}

void KeyboardDlg::OnTrayNotify(LPARAM mouse) {
    if (mouse == kTrayLeftUp || mouse == kTrayLeftDoubleClick) {
        ::SetForegroundWindow(m_hWnd);
        ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
        ::UpdateWindow(m_hWnd);
        BringToTop();
    } else if (mouse == kTrayRightUp) {
        ShowTrayMenu();
    }
}

void KeyboardDlg::ShowTrayMenu() {
    ::SetForegroundWindow(m_hWnd);
    TrayShowMenu(m_hWnd, {{IDM_TRAY_CLOSEMODE, Text(10)}, {IDM_TRAY_EXIT, Text(11)}});
}

void KeyboardDlg::CloseAllPopups() {
    for (HWND h : EnumHostWindows()) {
        if (::GetClassNameW(h) != CString(L"TavriClient")) continue;
        const CString title = ::GetWindowTextW(h);
        if (title == L"CloseWindowTipDlg" || title == L"CustomKeyDlg" || title == L"WaitDlg" || title == L"Menu Window")
            ::PostMessageW(h, WM_CLOSE, 0, 0);
        else if (title == L"MessageBox")
            ::PostMessageW(h, WM_CLOSE, 2, 0);
        else if (title == L"KeyboardTip Window" || title == L"ComboWnd")
            ::ShowWindow(h, SW_HIDE);
    }
}

// ---- worker and tasks ------------------------------------------------------------------
void KeyboardDlg::Run() {
    m_steps.Step();
}

void KeyboardDlg::EnableMainWindow(bool enable) {
    const HWND self = m_hWnd;
    // A click while a task runs is not taken: the pointer over the window
    // says it is busy until the task has run.
    auto apply = [self, enable] {
        ::EnableWindow(self, enable ? 1 : 0);
        CRect window;
        CPoint pointer;
        if (::GetWindowRect(self, &window) && ::GetCursorPos(&pointer) && window.PtInRect(pointer))
            ::SetCursor(::LoadCursorW(nullptr, enable ? IDC_ARROW : IDC_WAIT));
    };
    if (HostIsUiThread()) apply();
    else HostInvokeOnUiThread(apply);
}

void KeyboardDlg::TaskDropped(int code) {
    if (code == TaskUploadKeys || code == TaskUploadLight || code == TaskUploadCustomLight || code == TaskFactoryReset)
        m_busy.TaskFinished();
    if (m_taskObserver) m_taskObserver(code, false);
}

void KeyboardDlg::FinishBusyTask(int code) {
    if (code != TaskUploadKeys && code != TaskUploadLight && code != TaskUploadCustomLight && code != TaskFactoryReset)
        return;
    m_busy.TaskFinished();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void KeyboardDlg::RunTask(int code) {
    switch (code) {
    case TaskStartup:
        RefreshConnection();
        if (!m_visualizerStarted) {
            // Runs idle until the lighting page shows the music picture.
            m_visualizer.Init();
            m_visualizer.SetActive(false);
            m_visualizer.Start();
            m_visualizerStarted = true;
        }
        break;
    case TaskDeviceArrived:
    case TaskDeviceRemoved:
        RefreshConnection();
        break;
    case TaskSwitchDevice:
        // A scan with the chosen keyboard preferred: it also learns that
        // keyboard's connection mode, and queues TaskCheckFirmware and TaskReloadProfile for it.
        if (m_chosenType.load() != m_state.deviceType.load()) RefreshConnection();
        break;
    case TaskReloadProfile:
        ReloadProfile();
        break;
    case TaskUploadKeys: {
        std::lock_guard<std::mutex> lock(m_storeLock);
        if (m_commands) m_commands->UploadKeys();
        break;
    }
    case TaskUploadLight: {
        std::lock_guard<std::mutex> lock(m_storeLock);
        if (m_lightingPage) m_lightingPage->UploadStarting(code);
        if (m_commands) m_commands->UploadLightSettings();
        break;
    }
    case TaskUploadCustomLight: {
        std::lock_guard<std::mutex> lock(m_storeLock);
        if (m_lightingPage) m_lightingPage->UploadStarting(code);
        if (m_commands) m_commands->UploadCustomColours();
        break;
    }
    case TaskFactoryReset: {
        std::lock_guard<std::mutex> lock(m_storeLock);
        if (m_commands) m_commands->FactoryReset();
        break;
    }
    default:
        // Update checks and downloads belong to the settings page's flow.
        for (auto& p : m_pages)
            if (p->RunTask(code)) break;
        break;
    }
    if (m_taskObserver) m_taskObserver(code, true);
    FinishBusyTask(code);
}

bool KeyboardDlg::PreviewWanted() {
    if (m_lightingClaimed.load()) return false;
    for (auto& p : m_pages)
        if (p->PreviewWanted()) return true;
    return false;
}

void KeyboardDlg::PreviewStep() {
    for (auto& p : m_pages)
        if (p->PreviewWanted()) p->PreviewStep();
}

void KeyboardDlg::SetMusicLevelPath(bool on) {
    m_levelPath->SetEnabled(on);
    m_audio.SetActive(on);
}

ScreenSourceChoice::Hooks KeyboardDlg::ScreenChoiceHooks() {
    ScreenSourceChoice::Hooks hooks;
    hooks.loadToken = [] { return ReadSettingText(L"screencast_token").ToUtf8(); };
    // Settings are written on the UI thread.
    hooks.storeToken = [](const std::string& token) {
        HostInvokeOnUiThread([token] { WriteSettingText(L"screencast_token", CString::FromUtf8(token)); });
    };
    hooks.unavailable = [this](ScreenUnavailableReason why) { PostMessageW(UM_SCREEN_UNAVAILABLE, why, 0); };
    return hooks;
}

void KeyboardDlg::SetScreenLightActive(bool on) {
    // The grid of the keyboard's matrix; a later call only takes a new size.
    if (on) m_screenChoice.Retry();
    if (on) m_screenLight.StartScreenLight(kMatrixColumns, kMatrixRows);
    m_screenLight.SetScreenLightActive(on);
}

void KeyboardDlg::SetMusicPictureActive(bool on) { m_visualizer.SetActive(on); }

void KeyboardDlg::PlayMacro(int macroId) {
    if (m_softKeys) m_softKeys->PlaySoftwareMacro(macroId);
}

// ---- connection refresh -------------------------------------------------------------------
void KeyboardDlg::RefreshConnection() {
    m_link.ScanDevices();
    // The keyboard found decides: the one chosen last in the device strip
    // while it is connected, else the first connected one in config.xml's
    // order. With none, the last one stays loaded.
    const std::vector<int> types = m_link.ConnectedTypes();
    if (!types.empty()) {
        const int chosen = m_chosenType.load();
        UseKeyboard(std::find(types.begin(), types.end(), chosen) != types.end() ? chosen : types.front(), types);
    }
    const bool connected = m_link.AnyInterfaceOpen();
    const int mode = m_link.Manager().GetConnectionMode();
    // Behind a receiver the keyboard may be off or out of range: only a
    // keyboard answers the firmware-version read.
    const bool present = connected && m_link.KeyboardPresent();
    m_connectionMode = mode;
    m_connected = connected;
    m_keyboardPresent = present;
    PostMessageW(UM_CONNECTION_STATE, connected ? 1 : 0, present ? 1 : 0);
    if (connected && present) {
        PushTask(TaskCheckFirmware);
        PushTask(TaskReloadProfile);
    }
}

void KeyboardDlg::UseKeyboard(int type, const std::vector<int>& types) {
    // Commands go to this keyboard's interfaces only.
    m_link.Manager().SetCurrentDeviceType(type);
    m_state.deviceType = type;
    if (type != m_loadedType.load()) RunOnUiThread([this, type] { SwitchKeyboard(type); });
    // The strip shows the one in use first, the other connected ones after.
    for (int other : types)
        if (other != type) SetDeviceState(other, 2);
    SetDeviceState(type, 1);
}

void KeyboardDlg::SwitchKeyboard(int type) {
    CloseAllPopups();
    // The database follows inside LoadLayout (SwitchDatabase).
    m_link.LoadLayout(type);
    m_loadedType = type;
    ShowProductCaption();
    for (auto& p : m_pages) p->OnKeyboardChanged();
    InvalidateRect(nullptr);
}

void KeyboardDlg::ShowProductCaption() {
    auto* caption = As<MText>(GetControl(kbd::kProductCaption));
    if (!caption) return;
    const bool connected = m_connected.load() && m_keyboardPresent.load();
    const CString name = connected ? m_link.KeyboardName(m_loadedType.load()) : CString();
    caption->SetTitle(name.empty() ? CString(L"Keyloom") : name);
}

void KeyboardDlg::ReloadProfile() {
    // The pages first: they show the profile and make the rows a new
    // database lacks (light modes), which the uploads below read.
    if (!RunOnUiThread([this] {
            for (auto& p : m_pages) p->OnReloadProfile();
        }))
        return;
    const int features = m_link.Layout().featureFlags;
    if (features & (kFeatureKeyPage | kFeatureMacroPage)) {
        std::lock_guard<std::mutex> lock(m_storeLock);
        // The program performs the keys and macros (software-macro mode is
        // always on): the keyboard's own mapping goes back to its plain keys,
        // whatever it was given elsewhere, so that the key filter sees the
        // keys pressed; a key remapped in the keyboard as well would reach
        // the filter as another key and its function would never run.
        m_commands->ClearKeyTables();
    }
    if (m_softKeys) m_softKeys->LoadSoftwareKeyTable();
    if (!(features & kFeatureLightingPage)) return;
    std::lock_guard<std::mutex> lock(m_storeLock);
    // The mode the keyboard has may be any: the mode, then its parameters
    // (one report carries both on the feature-report keyboards).
    m_state.modeSent = false;
    m_commands->UploadLightSettings();
    if (m_state.deviceType.load() <= 200) m_commands->UploadLightSettings();
    m_commands->UploadCustomColours();
}

bool KeyboardDlg::RunOnUiThread(const std::function<void()>& fn) {
    if (HostIsUiThread()) {
        fn();
        return true;
    }
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool cancelled = false;
    };
    auto call = std::make_shared<Call>();
    const bool posted = HostInvokeOnUiThread([call, fn] {
        std::lock_guard<std::mutex> l(call->m);
        // Given up while the window was being torn down: `fn` refers to it.
        if (call->cancelled) return;
        fn();
        call->done = true;
        call->cv.notify_all();
    });
    if (!posted) return false;
    std::unique_lock<std::mutex> l(call->m);
    while (!call->done) {
        if (m_stopping.load()) {
            call->cancelled = true;
            return false;
        }
        call->cv.wait_for(l, std::chrono::milliseconds(20));
    }
    return true;
}

void KeyboardDlg::ApplyConnectionState(bool connected, bool present) {
    CloseAllPopups();
    for (auto& p : m_pages) p->OnConnectionChanged(connected, present);
    ShowProductCaption();
    if (!m_connectionKnown) {
        m_connectionKnown = true;
        // Told after the pages have shown the new state.
        if (m_databaseReportWaiting) PostMessageW(UM_DATABASE_REPORT, 0, 0);
        m_databaseReportWaiting = false;
        for (const int fault : m_storeFaultsWaiting) PostMessageW(UM_STORE_FAILURE, static_cast<WPARAM>(fault), 0);
        m_storeFaultsWaiting.clear();
        for (const CString& path : m_brokenFilesWaiting) ReportBrokenProgramFile(path);
        m_brokenFilesWaiting.clear();
    }
    const bool receiver = m_connectionMode.load() == 1 || m_connectionMode.load() == 2;
    if (connected && (present || !receiver)) {
        if (m_status) m_status->SetTitle(Text(60));
        if (m_tabs)
            for (int i = 1; i < m_tabs->GetItemCount(); ++i) m_tabs->SetItemVisible(i, 1);
        ShowTabBar(true);
        if (m_battery) m_battery->SetVisible(1);
        if (m_modeIcon) m_modeIcon->SetVisible(1);
        // A scan while the keyboard stays connected (after resume, another
        // device plugged in) leaves the user on the page they are on.
        if (m_shownConnected && m_tabs && m_tabs->GetSelectItem() > 0) return;
        m_shownConnected = true;
        if (m_tabs) m_tabs->SetSelectItem(1);
        OnTabSelected(1);
        return;
    }
    m_shownConnected = false;
    if (m_status) m_status->SetTitle(Text(61));
    if (m_tabs) m_tabs->SetSelectItem(0);
    OnTabSelected(0);
    ShowTabBar(false);
    if (m_battery) m_battery->SetVisible(0);
    if (m_modeIcon) m_modeIcon->SetVisible(0);
}

// ---- observer and store ------------------------------------------------------------------
void KeyboardDlg::AddDevice(const CString& name, int a, int b, int deviceType, bool connected) {
    if (m_deviceStrip) m_deviceStrip->AddDevice(name, a, b, deviceType, connected);
}

void KeyboardDlg::ResetAllDeviceStates() {
    if (m_deviceStrip) m_deviceStrip->ResetAllState();
}

void KeyboardDlg::SetDeviceState(int deviceType, int state) {
    if (m_deviceStrip) m_deviceStrip->SetDeviceState(deviceType, state);
}

void KeyboardDlg::ShowVersionLabel(const CString& text) {
    if (m_version) m_version->SetTitle(text);
}

void KeyboardDlg::ShowNotice(const CString& text) {
    if (m_notice) m_notice->SetTitle(text);
}

void KeyboardDlg::SetTabVisible(int tabId, bool visible) {
    if (!m_tabs) return;
    for (int i = 0; i < m_tabs->GetItemCount(); ++i)
        if (static_cast<int>(m_tabs->GetItemID(i)) == tabId) m_tabs->SetItemVisible(i, visible ? 1 : 0);
}

void KeyboardDlg::SwitchDatabase(const CString& keyboardName) {
    std::lock_guard<std::mutex> lock(m_storeLock);
    ProfileStore& store = ProfileStore::Instance();
    const CString folder = GetUserDataFolder();
    CreateFolderPath(folder + L"db");
    store.SetDeviceType(m_link.Layout().currentDeviceType);
    store.SwitchDatabase(folder, keyboardName);
    const RecoveryReport report = store.TakeRecovery();
    if (report.outcome != DatabaseRecovery::None) {
        // Told once, after the window has learned the keyboard's state.
        {
            std::lock_guard<std::mutex> recoveryLock(m_recoveryLock);
            m_recovery = std::make_unique<RecoveryReport>(report);
        }
        PostMessageW(UM_DATABASE_REPORT, 0, 0);
    }
    if (!m_rules && m_customKeyPage) {
        // The profile list is the key page's list control.
        m_rules = std::make_unique<ProfileRules>(store, m_customKeyPage->Profiles(), *m_prompt, *m_profileHooks);
        m_rules->SetWindowState(&m_state);
        m_rules->SetTaskQueue(m_rulesTasks.get());
    }
    if (!m_rules) return;
    m_rules->BuildProfileList();
    // The list opens on the user's choice; a linked application that has
    // the focus takes over again.
    if (m_focus) PostMessageW(UM_FOCUS_CHANGED, 1, 0);
}

void KeyboardDlg::RenameDefaultProfiles() {
    if (!m_rules) return;
    const std::vector<CString> words = ProfileWordsReplacedBy(CurrentLanguageId.load());
    EntryList& list = m_rules->Profiles();
    for (int i = 0; i < list.GetCount(); ++i) {
        const CString name = list.GetText(i);
        const CString renamed = RenameDefaultName(name, words, Text(65));
        if (renamed == name) continue;
        list.SetText(i, renamed);
        ProfileStore::Instance().RenameProfile(list.GetItemData(i), renamed);
    }
}

namespace {

// The language file's words for why a change was not kept.
int StoreFaultText(StoreFault fault) {
    switch (fault) {
        case StoreFault::DiskFull: return 563;
        case StoreFault::ReadOnly: return 564;
        case StoreFault::Permission: return 565;
        case StoreFault::Busy: return 566;
        case StoreFault::Damaged: return 568;
        default: return 567;
    }
}

}  // namespace

void KeyboardDlg::ReportBrokenProgramFile(const CString& path) {
    // Called where the files are read (start-up, the worker): shown on the UI thread.
    auto* copy = new CString(path);
    if (!PostMessageW(UM_BROKEN_FILE, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
}

void KeyboardDlg::ShowBrokenFile(const CString& path) {
    if (!m_connectionKnown) {
        if (std::find(m_brokenFilesWaiting.begin(), m_brokenFilesWaiting.end(), path) == m_brokenFilesWaiting.end())
            m_brokenFilesWaiting.push_back(path);
        return;
    }
    if (std::find(m_brokenFilesTold.begin(), m_brokenFilesTold.end(), path) != m_brokenFilesTold.end()) return;
    m_brokenFilesTold.push_back(path);
    CString text;
    text.Format(Text(569).c_str(), CString::FromUtf8(platform::NativePath(path)).c_str());
    ::ShowMessageBox(m_hWnd, Manager::GetDeviceName(), text, kBoxOneButton);
}

void KeyboardDlg::ReportStoreFailure(int fault) {
    if (!m_connectionKnown) {
        if (std::find(m_storeFaultsWaiting.begin(), m_storeFaultsWaiting.end(), fault) == m_storeFaultsWaiting.end())
            m_storeFaultsWaiting.push_back(fault);
        return;
    }
    if (std::find(m_storeFaultsTold.begin(), m_storeFaultsTold.end(), fault) != m_storeFaultsTold.end()) return;
    m_storeFaultsTold.push_back(fault);
    // What the pages show may not have been kept: they show the stored
    // state again, so the user sees what will still be there after a restart.
    if (m_rules) m_profileHooks->ShowProfileKeys(m_rules->CurrentProfile());
    CString text;
    text.Format(Text(562).c_str(), Text(StoreFaultText(static_cast<StoreFault>(fault))).c_str());
    ::ShowMessageBox(m_hWnd, Manager::GetDeviceName(), text, kBoxOneButton);
}

void KeyboardDlg::ReportDatabaseRecovery() {
    std::unique_ptr<RecoveryReport> report;
    {
        std::lock_guard<std::mutex> lock(m_recoveryLock);
        report = std::move(m_recovery);
    }
    if (!report) return;
    CString text;
    if (report->outcome == DatabaseRecovery::Recovered)
        text.Format(Text(560).c_str(), CString::FromUtf8(report->keptPath).c_str());
    else
        text.Format(Text(561).c_str(), CString::FromUtf8(report->databasePath).c_str(),
                    CString::FromUtf8(report->problem).c_str());
    ::ShowMessageBox(m_hWnd, Manager::GetDeviceName(), text, kBoxOneButton);
}

// ---- software actions and keys ---------------------------------------------------------------
void KeyboardDlg::PerformStoredAction(int actionId) {
    CString text, param;
    int kind = 0;
    if (!ProfileStore::Instance().GetKeyOtherData(actionId, text, param, kind)) return;
    PerformSoftwareAction(kind, text, param, *this);
}

bool KeyboardDlg::ShellOpen(const CString& target) {
    if (m_setup.shellOpen) return m_setup.shellOpen(target);
    return platform::ShellOpen(target.ToUtf8());
}

bool KeyboardDlg::SetClipboard(const CString& text) { return SetClipboardText(text); }

void KeyboardDlg::ClearClipboard() {
    // The program receiving Ctrl+V asks for the text afterwards; emptying at
    // once would leave it nothing to paste, so the text goes a second later.
    SetTimer(kClearClipboardTimer, kClearClipboardDelayMs);
}

void KeyboardDlg::PressPaste() {
    softkeys::VHidev& keys = softkeys::VHidev::Instance();
    keys.SetKey(kUsageLeftCtrl, true);
    keys.SetKey(kUsageV, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    keys.SetKey(kUsageV, false);
    keys.SetKey(kUsageLeftCtrl, false);
}

void KeyboardDlg::SwitchProfile(int profile) {
    if (!m_rules) return;
    EntryList& list = m_rules->Profiles();
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetItemData(i) == profile) {
            m_rules->SwitchProfile(i);
            return;
        }
}

std::vector<softkeys::KeyAssignment> KeyboardDlg::CurrentKeyAssignments() {
    std::vector<KeyAssignmentRow> rows;
    ProfileStore::Instance().ListKeyAssignments(m_state.currentProfile.load(), m_state.currentFnLayer.load(), rows);
    std::vector<softkeys::KeyAssignment> out;
    out.reserve(rows.size());
    for (const KeyAssignmentRow& r : rows) out.push_back({r.keyCode, r.macroType, r.macroValue});
    return out;
}

void KeyboardDlg::ShowMessageBox(const std::wstring& title, const std::wstring& text) {
    ::ShowMessageBox(m_hWnd, CString(title), CString(text), kBoxOneButton);
}

void KeyboardDlg::ExitProcess(int code) {
    // The software keys end the program when the virtual keyboard cannot be
    // had; this program goes on without them (see OnInitDialog).
    if (m_startingSoftKeys) return;
    EndProcess(code);
}

void KeyboardDlg::EndProcess(int code) {
    if (m_setup.exitProcess) m_setup.exitProcess(code);
    else ::_exit(code);
}

bool KeyboardDlg::GetMacro(int macroId, softkeys::MacroInfo& macro) {
    MacroRow row;
    if (!ProfileStore::Instance().GetMacro(macroId, row)) return false;
    macro.macro_id = row.macroId;
    macro.play_times = row.playTimes;
    return true;
}

std::vector<softkeys::MacroStep> KeyboardDlg::ListMacroRecords(int macroId) {
    std::vector<MacroRecordRow> rows;
    ProfileStore::Instance().ListMacroRecords(macroId, rows);
    std::vector<softkeys::MacroStep> out;
    out.reserve(rows.size());
    for (const MacroRecordRow& r : rows) out.push_back({r.type, r.value, r.delayTime});
    return out;
}

// ---- end --------------------------------------------------------------------------
std::vector<PageDialogShot> KeyboardDlg::PageDialogShots() {
    std::vector<PageDialogShot> all;
    for (auto& p : m_pages)
        for (PageDialogShot& s : p->DialogShots()) all.push_back(std::move(s));
    return all;
}

void KeyboardDlg::ExitSequence(int code) {
    if (m_exiting.exchange(true)) return;
    StopFocusSource();  // no profile switch after the keys are released
    if (m_softKeys) m_softKeys->StopMacros();  // a macro would press keys again after the release
    softkeys::VHidev::Instance().ReleaseAll();
    if (m_softKeys) {
        // A recording in progress holds the keyboard's keys: give them back.
        m_softKeys->StopKeyCapture();
        m_softKeys->StopMonitor();
        m_softKeys->ClearFilterTable();
    }
    if (m_trayAdded) {
        TrayRemoveIcon(kbd::kTrayIcon);
        m_trayAdded = false;
    }
    if (m_exitObserver) m_exitObserver();
    EndProcess(code);
}

void KeyboardDlg::DestroyDialog() {
    if (m_destroyed) return;
    m_destroyed = true;
    m_stopping = true;
    m_readyHwnd = nullptr;
    ProfileStore::Instance().SetFailureListener(nullptr);
    m_sleep.Stop();
    StopFocusSource();
    for (auto& p : m_pages) p->OnDestroy();
    if (m_softKeys) {
        m_softKeys->StopMonitor();
        m_softKeys->ClearFilterTable();
    }
    m_audio.Stop();
    // A one-second wait, then the rest of a step still in a device
    // operation: the worker must not outlive the window it uses.
    if (!Stop(1000)) Join();
    m_visualizer.Stop();
    m_screenLight.Stop();
    if (m_trayAdded) {
        TrayRemoveIcon(kbd::kTrayIcon);
        m_trayAdded = false;
    }
    m_link.ClearDeviceLists();
    if (::IsWindow(m_hWnd)) DestroyWindow();
}
