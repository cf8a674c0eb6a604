// The main window on the simulated keyboard, in process under the headless
// platform: connection refresh, unplugging, tabs, device strip, the close
// behaviour with its question, the tray menu, stored software actions, the
// message box and the busy dialog.
#include "app_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "app/dialogs.h"
#include "app/keyboard_dlg.h"
#include "app/program_messages.h"
#include "app/texts.h"
#include "link/softkeys/vhidev.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "store/profile_store.h"
#include "store/settings.h"
#include "tavri/device_ctrl.h"
#include "tavri/host_test.h"
#include "tavri/static_controls.h"
#include "tavri/tab_ctrl.h"
#include "tavri/tavri.h"
#include "test_support.h"

namespace {

using namespace apptest;
using MainWindowTest = MainWindowFixture;

}  // namespace

TEST_F(MainWindowTest, StartsConnectedOnTheSimulatorWithTheTabsShown) {
    const HWND h = Start();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown(); }));
    EXPECT_TRUE(dlg->IsConnected());
    EXPECT_EQ(Tabs()->IsVisible(), 1);
    EXPECT_EQ(dynamic_cast<MText*>(dlg->GetControl(kbd::kHeading))->GetTitle(), Text(51));
    // The device strip shows the keyboard of config.xml as the current one.
    auto* strip = dynamic_cast<CDeviceCtrl*>(dlg->GetControl(kbd::kDeviceStrip));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->GetConnectCount(), 1);
    // No tray host runs headless; the program goes on without an icon.
    EXPECT_FALSE(dlg->TrayIconAdded());
    // The profile rules made the defaults in the keyboard's database.
    ASSERT_NE(dlg->Rules(), nullptr);
    EXPECT_EQ(dlg->Rules()->Profiles().GetCount(), 3);
}

TEST_F(MainWindowTest, UnpluggingDropsTheQueuedTaskAndShowsTheHomePage) {
    Start();
    // The tasks of the connection run first, so that the light upload below
    // queues behind the removal's scan and nothing else.
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty(); }));
    dlg->Stop(1000);  // hold the worker so the queue stays as set up here
    keyboard->Detach(0);
    keyboard->ClearTransfers();
    ASSERT_TRUE(PumpUntil([&] { return !dlg->Tasks().Codes().Empty(); }));  // the removal queued a scan
    dlg->PushTask(TaskUploadLight);
    dlg->Start();
    ASSERT_TRUE(PumpUntil([&] { return Status()->GetTitle() == Text(61) && dlg->Tasks().Codes().Empty(); }));
    EXPECT_FALSE(dlg->IsConnected());
    EXPECT_EQ(dlg->CurrentTab(), static_cast<int>(kbd::kTabHome));
    EXPECT_EQ(Tabs()->IsVisible(), 0);
    // The light upload was dropped: nothing was sent after the keyboard went.
    EXPECT_TRUE(keyboard->Transfers().empty());
    // Plugged back in, it reconnects.
    keyboard->Attach(0);
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown(); }));
}

TEST_F(MainWindowTest, HomeHidesTheTabBarAndTheDeviceInUseQueuesNothing) {
    Start();
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty(); }));
    dlg->Stop(1000);
    Tabs()->SetSelectItem(0);
    EXPECT_EQ(Tabs()->IsVisible(), 0);
    EXPECT_EQ(dlg->CurrentTab(), static_cast<int>(kbd::kTabHome));
    EXPECT_EQ(dlg->OnDeviceStripPressed(), 1);
    EXPECT_EQ(Tabs()->IsVisible(), 1);
    EXPECT_TRUE(dlg->Tasks().Codes().Empty());
    Tabs()->SetSelectItem(3);
    EXPECT_EQ(dlg->CurrentTab(), static_cast<int>(kbd::kTabLighting));
    EXPECT_EQ(dynamic_cast<MText*>(dlg->GetControl(kbd::kHeading))->GetTitle(), Text(53));
}

TEST_F(MainWindowTest, CloseAsksOnceThenHidesOrExits) {
    const HWND h = Start();
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown(); }));
    // Never chosen: the question comes; "hide" is preselected and confirmed.
    WhenReady([] { return Shown(L"CloseWindowTipDlg"); },
              [] { ClickControlOf(L"CloseWindowTipDlg", CloseWindowTipDlg::kConfirm); });
    dlg->OnCloseButton();
    EXPECT_EQ(ReadSettingInt(L"exit_mode"), 1);
    // Without a tray the window is minimised, never made unreachable.
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(h) != 0; }));
    EXPECT_TRUE(exits.empty());

    // The tray menu's entry asks again; this time "exit" is chosen.
    ::ShowWindow(h, SW_SHOWNORMAL);
    WhenReady([] { return Shown(L"CloseWindowTipDlg"); },
              [] {
                  ClickControlOf(L"CloseWindowTipDlg", CloseWindowTipDlg::kExit);
                  ClickControlOf(L"CloseWindowTipDlg", CloseWindowTipDlg::kConfirm);
              });
    SendMessageW(h, WM_COMMAND, IDM_TRAY_CLOSEMODE, 0);
    EXPECT_EQ(ReadSettingInt(L"exit_mode"), 2);

    softkeys::VHidev::Instance().SetKey(0x04, true);  // a key held when the program ends
    dlg->OnCloseButton();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(keys->AnyKeyHeld());
}

TEST_F(MainWindowTest, RemoteExitRunsTheExitSequenceOnlyFor610) {
    const HWND h = Start();
    // What holds writes for later (the bus's colours) hears of the exit before the process ends.
    std::vector<size_t> exitsWhenTold;
    dlg->SetExitObserver([&] { exitsWhenTold.push_back(exits.size()); });
    SendMessageW(h, UM_REMOTE_EXIT, 611, 0);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(exitsWhenTold.empty());
    SendMessageW(h, UM_REMOTE_EXIT, kRemoteExitCode, 0);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(exitsWhenTold, std::vector<size_t>{0});
}

// The tray menu's exit: held keys are let go and the keyboard is given back
// before the process ends.
TEST_F(MainWindowTest, ExitFromTheTrayMenuReleasesHeldKeysAndTheKeyboard) {
    const HWND h = Start();
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty(); }));
    softkeys::VHidev::Instance().SetKey(0x04, true);
    softkeys::VHidev::Instance().SetMouseButton(0, true);
    ASSERT_TRUE(keys->AnyKeyHeld());
    SendMessageW(h, WM_COMMAND, IDM_TRAY_EXIT, 0);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(keys->AnyKeyHeld());
    EXPECT_FALSE(filter->Grabbed());
    EXPECT_TRUE(filter->TableCodes().empty());
}

// A change made in the window without a task (a tab, a profile chosen) is
// told to the bus's properties after the control's notification.
TEST_F(MainWindowTest, ControlNotificationsAreToldAfterTheyAreHandled) {
    Start();
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty(); }));
    std::vector<int> tabWhenTold;
    dlg->SetChangeObserver([&] { tabWhenTold.push_back(dlg->CurrentTab()); });
    Tabs()->SetSelectItem(3);
    ASSERT_FALSE(tabWhenTold.empty());
    EXPECT_EQ(tabWhenTold.back(), static_cast<int>(kbd::kTabLighting));
    dlg->SetChangeObserver(nullptr);
}

TEST_F(MainWindowTest, StoredWebsiteActionsFollowTheWwwRule) {
    const HWND h = Start();
    ASSERT_TRUE(PumpUntil([&] { return dlg->Rules() != nullptr; }));
    ProfileStore& store = ProfileStore::Instance();
    const int plain = store.AddKeyOtherData(L"example.org", L"", 9);
    const int with = store.AddKeyOtherData(L"http://www.example.org/x", L"", 9);
    const int empty = store.AddKeyOtherData(L"", L"", 9);
    const int launch = store.AddKeyOtherData(L"Editor", L"/usr/bin/editor", 8);
    for (int id : {plain, with, empty, launch, 99999}) SendMessageW(h, UM_SOFTKEY_ACTION, static_cast<WPARAM>(id), 0);
    EXPECT_EQ(opened, (std::vector<std::string>{"www.example.org", "http://www.example.org/x", "", "/usr/bin/editor"}));
}

TEST_F(MainWindowTest, MessageBoxOfStyleFourAnswersOneAndTwo) {
    const HWND h = Start();
    // The first connection refresh closes every popup: let it pass first.
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty(); }));
    for (UINT button : {CUIMessageBox::kFirst, CUIMessageBox::kSecond}) {
        WhenReady([] { return Shown(L"MessageBox"); },
                  [button] { ClickControlOf(L"MessageBox", button); });
        EXPECT_EQ(ShowMessageBox(h, L"Title", L"Text", kBoxTwoButtons), button == CUIMessageBox::kFirst ? 1 : 2);
    }
    // Closing it (as "close all popups" does) answers 2.
    WhenReady([] { return Shown(L"MessageBox"); }, [&] { dlg->CloseAllPopups(); });
    EXPECT_EQ(ShowMessageBox(h, L"Title", L"Text", kBoxOneButton), 2);
}

TEST_F(MainWindowTest, BusyDialogNeverWaitsForATaskThatAlreadyEnded) {
    const HWND h = Start();
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty(); }));
    BusyDialogs& busy = dlg->Busy();
    // Ended before the dialog was asked for: it does not open at all.
    busy.TaskQueued();
    busy.TaskFinished();
    const auto t0 = std::chrono::steady_clock::now();
    busy.Show(h);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    // A real upload that ends within a step: the dialog closes by itself.
    for (int i = 0; i < 5; ++i) {
        busy.TaskQueued();
        dlg->PushTask(TaskUploadLight);
        busy.Show(h);
        EXPECT_FALSE(busy.IsOpen());
        EXPECT_EQ(busy.Pending(), 0);
    }
}

TEST_F(MainWindowTest, EnginesRunIdleUntilAPageNeedsThem) {
    Start();
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Visualizer().IsRunning(); }));
    // The capture thread waits without a stream, the visualizer without frames.
    EXPECT_FALSE(dlg->Audio().IsActive());
    EXPECT_FALSE(dlg->Visualizer().IsActive());
    EXPECT_FALSE(dlg->ScreenLight().IsRunning());
    dlg->SetMusicLevelPath(true);
    EXPECT_TRUE(dlg->Audio().IsActive());
    dlg->SetMusicLevelPath(false);
    EXPECT_FALSE(dlg->Audio().IsActive());
    dlg->SetScreenLightActive(true);
    EXPECT_TRUE(dlg->ScreenLight().IsRunning());
    EXPECT_TRUE(dlg->ScreenLight().IsActive());
    dlg->SetScreenLightActive(false);
    EXPECT_FALSE(dlg->ScreenLight().IsActive());
    // Closing the window ends every thread.
    dlg->DestroyDialog();
    EXPECT_FALSE(dlg->Visualizer().IsRunning());
    EXPECT_FALSE(dlg->ScreenLight().IsRunning());
    EXPECT_FALSE(dlg->IsRunning());
}

TEST_F(MainWindowTest, LanguageRefreshRenamesDefaultProfilesAndTexts) {
    const HWND h = Start();
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown(); }));
    EntryList& profiles = dlg->Rules()->Profiles();
    ASSERT_EQ(profiles.GetText(0), CString(L"Profile 1"));
    CurrentLanguageId = 2052;
    SendMessageW(h, UM_RELOAD_TEXTS, 0, 0);
    const CString word = Text(65);
    EXPECT_EQ(profiles.GetText(0), word + L" 1");
    // The store keeps the new name.
    CString stored;
    ASSERT_TRUE(ProfileStore::Instance().GetProfileName(profiles.GetItemData(0), stored));
    EXPECT_EQ(stored, word + L" 1");
    EXPECT_EQ(dynamic_cast<MText*>(dlg->GetControl(kbd::kHeading))->GetTitle(), Text(51));
    EXPECT_EQ(Tabs()->GetItemInfo(1)->title, Text(51));
    CurrentLanguageId = 1033;
}

TEST_F(MainWindowTest, WithoutTheVirtualKeyboardItSaysSoAndStillConfiguresTheKeyboard) {
    keys->SetOpenable(false);
    int helperRuns = 0;
    std::vector<std::string> shown;
    KeyboardDlg::Setup setup;
    setup.filter = filter;
    setup.softKeys.driverFolder = home.dir().path();
    setup.softKeys.isRoot = [] { return true; };
    setup.softKeys.runCommand = [&](const softkeys::Command&) {
        ++helperRuns;
        return 1;  // pkexec refused or the helper failed
    };
    setup.exitProcess = [this](int code) { exits.push_back(code); };
    WhenReady([] { return Shown(L"MessageBox"); }, [&shown] {
        const HWND box = FindWindowW(L"TavriClient", L"MessageBox");
        auto* dialog = reinterpret_cast<MDialog*>(GetWindowLongPtrW(box, GWLP_USERDATA));
        if (auto* text = dynamic_cast<MText*>(dialog->GetControl(CUIMessageBox::kText)))
            shown.push_back(text->GetTitle().ToUtf8());
        // A request to end the program while the box is up is still obeyed.
        ::SendMessageW(GetWindow(box, GW_OWNER), UM_REMOTE_EXIT, kRemoteExitCode, 0);
        ClickControlOf(L"MessageBox", CUIMessageBox::kFirst);
    });
    dlg = std::make_unique<KeyboardDlg>(std::move(setup));
    ASSERT_NE(dlg->Create(nullptr, L"Keyloom", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720)), nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{"InstallDriver Error!"});
    EXPECT_GT(helperRuns, 0);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(dlg->SoftwareKeysRunning());
    // The keyboard is still found and configured.
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty(); }));
    keyboard->ClearTransfers();
    dlg->PushTask(TaskUploadKeys);
    EXPECT_TRUE(PumpUntil([&] { return !keyboard->Transfers().empty(); }));
}

TEST_F(MainWindowTest, APressOnEmptyBackgroundDragsTheWindowAndOneOnAButtonDoesNot) {
    const HWND h = Start();
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty() && IsWindowEnabled(h); }));
    EXPECT_EQ(dlg->GetPaintManager().FindControlAt(CPoint(120, 24)), nullptr);
    const int before = HostTestSystemMoveCount(h);
    ClickAt(h, 120, 24);  // the caption bar
    HostTestPump(30);
    EXPECT_EQ(HostTestSystemMoveCount(h), before + 1);
    const CPoint min = dlg->GetControl(kbd::kMinimize)->GetRect().CenterPoint();
    ClickAt(h, min.x, min.y);
    HostTestPump(30);
    EXPECT_EQ(HostTestSystemMoveCount(h), before + 1);
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(h) != 0; }));
}

// A click while a task runs is not taken; the pointer over the window says
// so until the task has run.
TEST_F(MainWindowTest, ThePointerShowsBusyWhileATaskHoldsTheWindow) {
    const HWND h = Start();
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty() && IsWindowEnabled(h); }));
    dlg->Stop(1000);  // no task of the worker's own in between
    HostTestMouse(h, TestMouse::Move, 640, 300);
    HostTestPump(20);
    dlg->EnableMainWindow(false);
    EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_EQ(HostTestCursor(h), IDC_WAIT);
    dlg->EnableMainWindow(true);
    EXPECT_TRUE(IsWindowEnabled(h));
    EXPECT_EQ(HostTestCursor(h), IDC_ARROW);
}

namespace {

// The text of every message box shown from now on, each answered with its
// first button.
struct BoxTexts {
    std::shared_ptr<std::vector<std::string>> texts = std::make_shared<std::vector<std::string>>();
    void Watch(int boxes) {
        for (int i = 0; i < boxes; ++i)
            WhenReady([] { return Shown(L"MessageBox"); }, [t = texts] {
                const HWND box = FindWindowW(L"TavriClient", L"MessageBox");
                auto* dialog = reinterpret_cast<MDialog*>(GetWindowLongPtrW(box, GWLP_USERDATA));
                if (auto* text = dynamic_cast<MText*>(dialog->GetControl(CUIMessageBox::kText)))
                    t->push_back(text->GetTitle().ToUtf8());
                ClickControlOf(L"MessageBox", CUIMessageBox::kFirst);
            });
    }
};

}  // namespace

// A damaged database found at start-up is set aside, and the user hears of
// it once the window is up: not in a box that the first connection refresh
// closes again at once.
TEST_F(MainWindowTest, ADamagedDatabaseIsSetAsideAndTheUserIsTold) {
    const std::string db = home.data() + "/Keyloom Files/db";
    testsupport::MakeDirs(db);
    testsupport::WriteFile(db + "/Keyloom K7_data_v1.db", std::string(4096, 'x'));
    BoxTexts boxes;
    boxes.Watch(1);
    Start();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.texts->empty(); }, 20000));
    const std::string told = boxes.texts->front();
    const std::string before = Text(560).ToUtf8().substr(0, Text(560).ToUtf8().find("%s"));
    EXPECT_EQ(told.substr(0, before.size()), before) << told;
    EXPECT_NE(told.find(".damaged-"), std::string::npos) << told;
    ASSERT_TRUE(PumpUntil([&] { return dlg->Rules() && dlg->Rules()->Profiles().GetCount() == 3; }));
}

// A write the database refuses (here: a connection that may only read, as a
// read-only file gives) is told once, naming the cause, and the list keeps
// showing what is stored.
TEST_F(MainWindowTest, ARefusedWriteIsToldOnceWithItsCause) {
    Start();
    ASSERT_TRUE(PumpUntil([&] {
        return ConnectedShown() && dlg->Tasks().Codes().Empty() && dlg->Rules() &&
               dlg->Rules()->Profiles().GetCount() == 3;
    }));
    ASSERT_EQ(ProfileStore::Instance().Database().Execute("PRAGMA query_only = 1"), kSqliteOk);
    BoxTexts boxes;
    boxes.Watch(1);
    dlg->Rules()->AddProfileEntry();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.texts->empty(); }, 20000));
    CString expected;
    expected.Format(Text(562).c_str(), Text(564).c_str());
    EXPECT_EQ(boxes.texts->front(), expected.ToUtf8());
    EXPECT_EQ(dlg->Rules()->Profiles().GetCount(), 3);

    // Told once: the next refused write shows nothing.
    dlg->Rules()->AddProfileEntry();
    PumpUntil([] { return Shown(L"MessageBox"); }, 1000);
    EXPECT_FALSE(Shown(L"MessageBox"));
    EXPECT_EQ(boxes.texts->size(), 1u);
    ProfileStore::Instance().Database().Execute("PRAGMA query_only = 0");
}

// A program folder like the built one, with `broken` (a path inside it)
// replaced by text that is no XML; the rest are links to the real files.
class BrokenProgramFile {
public:
    explicit BrokenProgramFile(const std::string& broken) {
        const std::string real = testsupport::RuntimeDir();
        for (const char* entry : {"language", "skins", "driver", "config.xml"}) Link(real + "/" + entry, dir_ / entry);
        testsupport::MakeDirs(dir_ / "layouts");
        for (const char* layout : {"keyloom_k3.xml", "keyloom_k7.xml"})
            Link(real + "/layouts/" + layout, dir_ / (std::string("layouts/") + layout));
        std::remove((dir_ / broken).c_str());
        testsupport::WriteFile(dir_ / broken, "<half an element");
        env_.Set("KEYLOOM_PROGRAM_DIR", dir_.path());
    }

private:
    static void Link(const std::string& to, const std::string& at) { ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0) << at; }
    testsupport::TempDir dir_;
    testsupport::EnvGuard env_;
};

// A broken config.xml or layout is named in a message once the window is up,
// instead of only showing "No keyboard found" or an empty keyboard picture.
TEST_F(MainWindowTest, ABrokenProgramFileIsNamed) {
    for (const char* file : {"config.xml", "layouts/keyloom_k7.xml"}) {
        SCOPED_TRACE(file);
        BrokenProgramFile folder(file);
        BoxTexts boxes;
        boxes.Watch(1);
        Start();
        ASSERT_TRUE(PumpUntil([&] { return !boxes.texts->empty(); }, 20000));
        const std::string told = boxes.texts->front();
        const std::string name = std::string(file).substr(std::string(file).find('/') + 1);
        EXPECT_NE(told.find(name), std::string::npos) << told;
        const std::string before = Text(569).ToUtf8().substr(0, Text(569).ToUtf8().find("%s"));
        EXPECT_EQ(told.substr(0, before.size()), before) << told;
        dlg.reset();
    }
}
