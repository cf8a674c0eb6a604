// The main window: chrome, tabs and the Home page, the worker that runs the
// device tasks, the tray icon, the close behaviour and the exit sequence.
// The four other pages are units of their own that fill their tab's page.
//
// Threads: the UI thread owns the window and its controls. The worker
// (CThreadBasic, every 16 ms) runs one task per step; what a task changes on
// screen goes through the controls' thread-safe setters or is posted back to
// the UI thread (UM_CONNECTION_STATE). The filter listener only queues macros.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "app/dialogs.h"
#include "app/focus_follow.h"
#include "app/pages/page.h"
#include "app/soft_actions.h"
#include "app/worker.h"
#include "effects/audio_capture.h"
#include "effects/key_map.h"
#include "effects/music_level.h"
#include "app/screen_source_choice.h"
#include "effects/screen_light.h"
#include "effects/visualizer.h"
#include "link/commands/command_set.h"
#include "link/keyboard_link.h"
#include "link/softkeys/software_keys.h"
#include "platform/focus_source.h"
#include "platform/sleep_monitor.h"
#include "app/profile_rules.h"
#include "tavri/window.h"

class CDeviceCtrl;
class MTabCtrl;
class MText;
class MPicture;
class BatteryCtrl;
class CImageButton;
class CustomKeyPage;
class MacroPage;
class LightingPage;
class SettingsPage;

// Control ids of the chrome and the Home page.
namespace kbd {
constexpr UINT kBackground = 30, kZone1 = 31, kZone2 = 32, kZone3 = 33, kZone4 = 34, kTabZone = 35;
constexpr UINT kCaption = 36, kLogo = 37, kProductCaption = 38, kHeading = 39, kHeadingIcon = 40;
constexpr UINT kClose = 41, kMinimize = 42, kUnused43 = 43, kWebsite = 44, kStore = 45;
constexpr UINT kBattery = 46, kModeIcon = 47, kTabBackdrop = 48, kTabs = 49;
constexpr UINT kHomePage = 50, kCustomKeyPage = 51, kLightingPage = 52, kMacroPage = 53, kSettingsPage = 54;
constexpr UINT kStatusLine = 55, kDeviceStrip = 56, kVersionLine = 57, kNoticeLine = 58;
// Tab item ids.
constexpr UINT kTabHome = 0, kTabCustomKey = 1, kTabMacro = 2, kTabLighting = 3, kTabSettings = 5;
// Tray icon id.
constexpr UINT kTrayIcon = 109;
}  // namespace kbd

class KeyboardDlg : public MDialog,
                    public CThreadBasic,
                    public IWorkerHost,
                    public IDeviceDescriptionObserver,
                    public IDatabaseSwitch,
                    public SoftActionHost,
                    public softkeys::SoftKeyHost,
                    public softkeys::MacroSource {
public:
    // What differs between the program, --simulate and tests.
    struct Setup {
        // The key filter; null: no software keys at all (tests of the chrome).
        std::shared_ptr<softkeys::FilterBackend> filter;
        softkeys::SoftwareKeysSetup softKeys;
        // The desktop's "open"; null: xdg-open.
        std::function<bool(const CString&)> shellOpen;
        // Ends the process after the exit sequence; null: _exit.
        std::function<void(int)> exitProcess;
        // Start the worker and queue the first tasks in OnInitDialog.
        bool startWorker = true;
        // Follow the system's sleep and resume on the system bus (the
        // program; tests of the window leave the bus alone).
        bool watchSleep = false;
        // Chooses the source that tells which application has the focus, for
        // per-application profiles; null: profiles follow no application.
        std::function<platform::FocusChoice()> focusSource;
    };

    explicit KeyboardDlg(Setup setup);
    ~KeyboardDlg() override;

    // Creates the window, centres it and runs it modally until it closes.
    void RunModal(HWND owner = nullptr);

    // ---- MDialog ----
    LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    int OnInitDialog() override;
    void InitUI(CRect clientRect) override;
    LRESULT OnMessage(UINT controlId, UINT code, UINT wParam, LPARAM lParam) override;
    LRESULT OnClose() override;
    // Threads stopped, tray icon removed, lists cleared, window destroyed.
    virtual void DestroyDialog();

    // ---- operations other parts use ----
    void PushTask(int code) { m_tasks.PushTask(code); }
    TaskQueue& Tasks() { return m_tasks; }
    MacroQueue& Macros() { return m_macros; }
    BusyDialogs& Busy() { return m_busy; }
    void CloseAllPopups();
    // The exit sequence: keys released, filter stopped and cleared, tray icon
    // removed, process ended with 0.
    void ExitSequence(int code = 0);
    // The dialogs of every page that --screenshots pictures.
    std::vector<PageDialogShot> PageDialogShots();
    commands::CommandState& State() { return m_state; }
    KeyboardLink& Link() { return m_link; }
    ProfileRules* Rules() { return m_rules.get(); }
    bool IsConnected() const { return m_connected.load(); }
    // The lighting page's music modes: levels from the captured sound go to
    // the keyboard. The capture stream is open only while this is on.
    void SetMusicLevelPath(bool on);
    // The lighting page's screen mode and music picture.
    void SetScreenLightActive(bool on);
    void SetMusicPictureActive(bool on);
    effects::AudioCapture& Audio() { return m_audio; }
    effects::Visualizer& Visualizer() { return m_visualizer; }
    effects::ScreenLight& ScreenLight() { return m_screenLight; }
    ScreenSourceChoice& ScreenChoice() { return m_screenChoice; }
    commands::CommandSet& Commands() { return *m_commands; }
    int CurrentTab() const { return m_currentTab; }
    bool TrayIconAdded() const { return m_trayAdded; }
    // Safe from any thread: the window once OnInitDialog has run, null before
    // it and after DestroyDialog (messages from other processes wait for it).
    HWND ReadyWindow() const { return m_readyHwnd.load(); }
    bool SoftwareKeysRunning() const { return m_softKeys != nullptr; }
    // Null when the program runs without software keys.
    softkeys::SoftwareKeys* SoftKeys() { return m_softKeys.get(); }
    // What the close button does after asking, when needed (tests read it).
    void OnCloseButton();
    void OnTrayNotify(LPARAM mouseMessage);
    void ShowTrayMenu();
    void OnTabSelected(int index);
    LRESULT OnDeviceStripPressed();
    // The device type the window addresses (the connected keyboard's).
    int DeviceType() const { return m_state.deviceType.load(); }
    // ---- per-application profiles ----
    // Which focus source runs, or why none does (for the Settings page).
    CString FocusStatus() const;
    bool FocusSourceRunning() const { return m_focus != nullptr; }
    // The applications with windows now, for linking (UI thread).
    std::vector<CString> OpenApplications();
    // Any thread: a desktop script reported the focused window over the bus.
    // False when no script-fed source runs in this session.
    bool ReportFocus(const std::vector<std::string>& names);
    FocusMailbox& FocusMail() { return m_focusMail; }
    // UI thread: called after the focus made another profile current.
    void SetFocusSwitchObserver(std::function<void()> observer) { m_focusSwitchObserver = std::move(observer); }
    void PerformStoredAction(int actionId);

    // The page containers of the four other pages.
    MControl* Page(UINT pageId) { return GetControl(pageId); }
    // The pages themselves (null before InitUI).
    CustomKeyPage* CustomKeys() { return m_customKeyPage; }
    MacroPage* Macro() { return m_macroPage; }
    LightingPage* Lighting() { return m_lightingPage; }
    SettingsPage* Settings() { return m_settingsPage; }

    // Called on the worker after each task has run (`ran`, the code still
    // first in the queue, before the pause that follows an upload) or been
    // dropped (the code already gone); set before the worker starts.
    void SetTaskObserver(std::function<void(int code, bool ran)> observer) { m_taskObserver = std::move(observer); }
    // UI thread, after every control notification: what the window shows may
    // have changed without a task (a profile renamed, added or chosen).
    void SetChangeObserver(std::function<void()> observer) { m_changeObserver = std::move(observer); }
    // UI thread, in the exit sequence before the process ends: what is held
    // for a later write is written now.
    void SetExitObserver(std::function<void()> observer) { m_exitObserver = std::move(observer); }
    // While a bus client owns the per-key colours, the previews send nothing.
    void SetLightingClaimed(bool claimed) { m_lightingClaimed = claimed; }

    // ---- IWorkerHost ----
    bool Connected() override { return m_connected.load(); }
    bool KeyboardPresent() override { return m_keyboardPresent.load(); }
    void EnableMainWindow(bool enable) override;
    void RunTask(int code) override;
    bool PreviewWanted() override;
    void PreviewStep() override;
    void PlayMacro(int macroId) override;
    void TaskDropped(int code) override;
    // Asleep between steps while there is nothing to do; a task, a macro or
    // the preview wakes it.
    bool IdleUntilWoken() override { return m_steps.Idle(); }

    // ---- IDeviceDescriptionObserver ----
    void AddDevice(const CString& name, int a, int b, int deviceType, bool connected) override;
    void ResetAllDeviceStates() override;
    void SetDeviceState(int deviceType, int state) override;
    void ShowVersionLabel(const CString& text) override;
    void ShowNotice(const CString& text) override;
    void SetTabVisible(int tabId, bool visible) override;
    void ReportBrokenProgramFile(const CString& path) override;

    // ---- IDatabaseSwitch ----
    void SwitchDatabase(const CString& keyboardName) override;

    // ---- SoftActionHost ----
    bool ShellOpen(const CString& target) override;
    bool SetClipboard(const CString& text) override;
    void ClearClipboard() override;
    void PressPaste() override;
    void SwitchProfile(int profile) override;

    // ---- softkeys::SoftKeyHost and MacroSource ----
    std::vector<softkeys::KeyAssignment> CurrentKeyAssignments() override;
    void QueueMacro(int macroId) override { m_macros.Push(macroId); }
    void ShowMessageBox(const std::wstring& title, const std::wstring& text) override;
    void ExitProcess(int code) override;
    bool GetMacro(int macroId, softkeys::MacroInfo& macro) override;
    std::vector<softkeys::MacroStep> ListMacroRecords(int macroId) override;

    // Posted by the worker after a scan: wParam 1 connected, lParam 1 keyboard present.
    static constexpr UINT UM_CONNECTION_STATE = WM_APP + 0x120;
    // Posted by the device-change delivery thread.
    static constexpr UINT UM_DEVICE_CHANGE = WM_APP + 0x121;
    // The store met a damaged database: the user is told once.
    static constexpr UINT UM_DATABASE_REPORT = WM_APP + 0x122;
    // A store operation failed for a reason the user must hear of (wParam:
    // the StoreFault): told once per reason, then the pages show what is stored.
    static constexpr UINT UM_STORE_FAILURE = WM_APP + 0x123;
    // A program file is broken (lParam: a heap CString with its path, which
    // the handler frees): told once per file.
    static constexpr UINT UM_BROKEN_FILE = WM_APP + 0x124;
    // The focus source saw another window (waiting in the mailbox); wParam 1:
    // the profile list was built again, follow the window focused last.
    static constexpr UINT UM_FOCUS_CHANGED = WM_APP + 0x125;

protected:
    // CThreadBasic: one worker step.
    void Run() override;

private:
    ScreenSourceChoice::Hooks ScreenChoiceHooks();
    class ProfileHooksImpl;
    class LevelToKeyboard;
    class ScreenCells;
    class MusicCells;
    class RulesTaskQueue;
    class PromptImpl;

    void BuildChrome(CRect client);
    void BuildHomePage();
    void BuildPages();
    void ApplyConnectionState(bool connected, bool keyboardPresent);
    void RefreshConnection();
    // Worker: the connected keyboard of `type` is the one addressed from now
    // on; its layout and database are loaded on the UI thread first when
    // another keyboard's were. `types` are all connected ones, for the strip.
    void UseKeyboard(int type, const std::vector<int>& types);
    // UI thread: layout, database, caption and every page for that keyboard.
    void SwitchKeyboard(int type);
    // TaskReloadProfile on the worker.
    void ReloadProfile();
    // Worker: runs `fn` on the UI thread and waits for it; false (and `fn`
    // never runs) when the window is being torn down first.
    bool RunOnUiThread(const std::function<void()>& fn);
    void ShowProductCaption();
    void SetHeading(int textKey, const wchar_t* icon);
    void ShowTabBar(bool show);
    void UpdateCloseTip();
    void NameUnlabelledControls();
    void FinishBusyTask(int code);
    void ReportDatabaseRecovery();
    void ReportStoreFailure(int fault);
    void EndProcess(int code);
    // Default profile names of another language take the current one's word.
    void RenameDefaultProfiles();

    Setup m_setup;
    TaskQueue m_tasks;
    MacroQueue m_macros;
    WorkerSteps m_steps{m_tasks, m_macros, *this};
    BusyDialogs m_busy;
    commands::CommandState m_state;
    KeyboardLink m_link;
    std::unique_ptr<commands::CommandSet> m_commands;
    // The live effects and what joins them to the command set.
    effects::AudioCapture m_audio;
    std::unique_ptr<LevelToKeyboard> m_levelSink;
    std::unique_ptr<effects::MusicLevelPath> m_levelPath;
    std::unique_ptr<effects::AudioCapture::Proxy<effects::MusicLevelPath>> m_audioProxy;
    effects::Visualizer m_visualizer;
    // Before the screen light, whose thread uses it until the light stops.
    ScreenSourceChoice m_screenChoice{ScreenChoiceHooks()};
    effects::ScreenLight m_screenLight{[this] { return m_screenChoice.Make(); }};
    std::unique_ptr<ScreenCells> m_screenCells;
    std::unique_ptr<MusicCells> m_musicCells;
    bool m_visualizerStarted = false;
    std::unique_ptr<softkeys::SoftwareKeys> m_softKeys;
    // After m_softKeys, so that it ends first: its handler uses them.
    platform::SleepMonitor m_sleep;
    std::unique_ptr<ProfileHooksImpl> m_profileHooks;
    std::unique_ptr<RulesTaskQueue> m_rulesTasks;
    std::unique_ptr<PromptImpl> m_prompt;
    std::unique_ptr<ProfileRules> m_rules;
    // Per-application profiles: the source's thread puts the focused window
    // in the mailbox and wakes the UI thread, which follows the latest.
    FocusMailbox m_focusMail;
    std::unique_ptr<platform::FocusSource> m_focus;
    std::atomic<platform::ReportedFocusSource*> m_reportedFocus{nullptr};
    std::string m_focusName;
    std::string m_focusWhy;
    std::vector<CString> m_lastFocus;  // UI thread
    std::function<void()> m_focusSwitchObserver;
    void StartFocusSource();
    void StopFocusSource();
    void OnFocusChanged(bool again);
    std::mutex m_storeLock;  // the store's keyboard switch against the worker's uploads

    std::function<void(int, bool)> m_taskObserver;
    std::function<void()> m_changeObserver;
    std::function<void()> m_exitObserver;
    std::atomic<bool> m_lightingClaimed{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_keyboardPresent{false};
    std::atomic<int> m_connectionMode{0};
    // The keyboard last chosen in the device strip (0: none yet) and the one
    // whose layout and database are loaded.
    std::atomic<int> m_chosenType{0};
    std::atomic<int> m_loadedType{0};
    std::atomic<bool> m_stopping{false};
    int m_currentTab = kbd::kTabHome;
    bool m_trayAdded = false;
    bool m_destroyed = false;
    bool m_startingSoftKeys = false;
    std::atomic<bool> m_exiting{false};
    std::atomic<HWND> m_readyHwnd{nullptr};
    std::unique_ptr<RecoveryReport> m_recovery;
    std::mutex m_recoveryLock;  // m_recovery: set where the database is switched, taken on the UI thread
    // The window closes every popup when it learns the keyboard's state;
    // reports that come before that wait for it, or they would vanish.
    bool m_connectionKnown = false;
    bool m_shownConnected = false;  // UI thread: the tabs are shown for a connected keyboard
    bool m_databaseReportWaiting = false;
    std::vector<int> m_storeFaultsWaiting;
    std::vector<int> m_storeFaultsTold;
    std::vector<CString> m_brokenFilesWaiting;
    std::vector<CString> m_brokenFilesTold;
    void ShowBrokenFile(const CString& path);

    std::vector<std::unique_ptr<KeyboardPage>> m_pages;
    CustomKeyPage* m_customKeyPage = nullptr;
    MacroPage* m_macroPage = nullptr;
    LightingPage* m_lightingPage = nullptr;
    SettingsPage* m_settingsPage = nullptr;

    MTabCtrl* m_tabs = nullptr;
    CDeviceCtrl* m_deviceStrip = nullptr;
    MText* m_status = nullptr;
    MText* m_heading = nullptr;
    MPicture* m_headingIcon = nullptr;
    MText* m_version = nullptr;
    MText* m_notice = nullptr;
    BatteryCtrl* m_battery = nullptr;
    MPicture* m_modeIcon = nullptr;
    CImageButton* m_closeButton = nullptr;
};
