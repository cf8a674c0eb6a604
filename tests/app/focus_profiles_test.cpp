// Per-application profiles in the main window on the simulated keyboard: the
// focused window (from a desktop script's reports, or from a private X
// server where the test plays the window manager) picks the current
// profile, and the simulated filter's software key table follows.
#include <thread>

#include "app/dialogs.h"
#include "app/pages/custom_key_page.h"
#include "app/texts.h"
#include "tavri/edit.h"
#include "tavri/text_field.h"
#include "app/pages/settings_page.h"
#include "app_fixture.h"
#include "store/profile_store.h"
#include "tavri/list_box.h"
#include "test_servers.h"
#include "sway_windows.h"
#include "x11_focus_windows.h"

namespace {

using namespace apptest;

constexpr int kKeyA = 4, kKeyB = 5, kKeyC = 6;

class FocusProfilesTest : public MainWindowFixture {
protected:
    HWND h = nullptr;
    platform::ReportedFocusSource* reported = nullptr;

    // The program's choice replaced by a script-fed source the test reports to.
    void UseReportedSource() {
        focusSource = [this] {
            platform::FocusChoice c;
            auto s = std::make_unique<platform::ReportedFocusSource>("test script");
            reported = s.get();
            c.reported = s.get();
            c.source = std::move(s);
            return c;
        };
    }
    void Open() {
        h = Start();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty() && IsWindowEnabled(h); }));
    }
    // Profile 2 turns A into B, profile 3 turns C into A; profile 2 follows
    // "Game", profile 3 "org.kde.konsole".
    void LinkTwoProfiles() {
        ProfileStore& store = ProfileStore::Instance();
        for (const auto& [profile, from, to] : {std::tuple{2, kKeyA, kKeyB}, std::tuple{3, kKeyC, kKeyA}}) {
            KeyAssignmentRow r;
            r.profile = profile;
            r.keyCode = from;
            r.macroType = 2;
            r.macroValue = to;
            ASSERT_GT(store.SaveKeyAssignment(r), 0);
        }
        ASSERT_TRUE(dlg->Rules()->LinkApplication(1, L"Game"));
        ASSERT_TRUE(dlg->Rules()->LinkApplication(2, L"org.kde.konsole"));
    }
    int Current() { return dlg->State().currentProfile.load(); }
    int ProfileInFile() { return ProfileStore::Instance().GetActiveProfile(); }
    std::vector<int> TableCodes() {
        std::vector<int> out;
        for (std::uint16_t c : filter->TableCodes())
            if (c) out.push_back(c);
        return out;
    }
    bool Follows(int profile, std::vector<int> table) {
        return PumpUntil([&] { return Current() == profile && TableCodes() == table; }, 3000);
    }
};

}  // namespace

TEST_F(FocusProfilesTest, ReportedWindowsPickTheProfileAndReleaseHeldKeys) {
    UseReportedSource();
    Open();
    LinkTwoProfiles();
    DListBox& list = *dlg->CustomKeys()->ProfileList();
    EXPECT_EQ(list.GetItemDetail(1), L"Game");
    EXPECT_EQ(list.GetItemDetail(2), L"org.kde.konsole");
    ASSERT_EQ(Current(), 1);

    ASSERT_TRUE(dlg->ReportFocus({"game.bin", "Game"}));
    EXPECT_TRUE(Follows(2, {kKeyA}));
    EXPECT_EQ(list.GetCurSel(), 1);

    // A held software key is let go before the other profile's table comes.
    filter->Press(kKeyA);
    ASSERT_TRUE(PumpUntil([&] { return keys->KeyHeld(kKeyB); }));
    dlg->ReportFocus({"org.kde.konsole"});
    EXPECT_TRUE(Follows(3, {kKeyC}));
    EXPECT_FALSE(keys->KeyHeld(kKeyB));
    filter->Release(kKeyA);

    // Focus on an application without a link: the user's choice (profile 1).
    dlg->ReportFocus({"xterm", "XTerm"});
    EXPECT_TRUE(Follows(1, {}));
    EXPECT_EQ(ProfileInFile(), 1);

    // Alt-tab across five windows from another thread: ends on the last.
    std::thread alttab([&] {
        for (const char* w : {"Game", "xterm", "org.kde.konsole", "xterm", "Game"}) dlg->ReportFocus({w});
    });
    alttab.join();
    EXPECT_TRUE(Follows(2, {kKeyA}));
    EXPECT_EQ(ProfileInFile(), 1);  // the user's choice is untouched

    // The Settings page names the source.
    EXPECT_NE(dlg->FocusStatus().Find(L"test script"), -1) << dlg->FocusStatus().ToUtf8();
}

TEST_F(FocusProfilesTest, TheProfileMenuLinksAnOpenApplicationOrATypedId) {
    UseReportedSource();
    Open();
    CustomKeyPage& page = *dlg->CustomKeys();
    DListBox& list = *page.ProfileList();
    dlg->ReportFocus({"org.gnome.Console"});  // the script has seen this application's window
    ASSERT_TRUE(PumpUntil([&] { return dlg->OpenApplications() == std::vector<CString>{L"org.gnome.Console"}; }));

    // A right click on the second entry opens the menu for it; the list
    // stays on the current profile.
    const CRect l = list.GetRect();
    const CRect r = list.GetItemRect(1);
    const CPoint p(l.left + 60, l.top - list.GetScrollY() + (r.top + r.bottom) / 2);
    HostTestMouse(h, TestMouse::Move, p.x, p.y);
    HostTestMouse(h, TestMouse::RightDown, p.x, p.y);
    HostTestMouse(h, TestMouse::RightUp, p.x, p.y);
    HostTestPump(50);
    dlg->CloseAllPopups();  // the menu's item is chosen below, without its window
    EXPECT_EQ(list.GetCurSel(), 0);
    page.RunProfileMenuCommand(CustomKeyPage::kMenuAppFirst);
    EXPECT_EQ(list.GetItemDetail(1), L"org.gnome.Console");
    EXPECT_EQ(dlg->Rules()->AppLinks(1), std::vector<CString>{L"org.gnome.Console"});

    // A typed id, through the dialog.
    const CString title = Text(800);
    WhenReady([&] { return Shown(title.c_str()); }, [&] {
        auto* d = reinterpret_cast<MDialog*>(GetWindowLongPtrW(FindWindowW(L"TavriClient", title.c_str()), GWLP_USERDATA));
        auto* edit = dynamic_cast<MEdit*>(d->GetControl(TextPromptDlg::kEdit));
        ASSERT_NE(edit, nullptr);
        edit->GetTextField()->SetText(L" steam ");
        ClickControlOf(title.c_str(), TextPromptDlg::kFirst);
    });
    page.RunProfileMenuCommand(CustomKeyPage::kMenuAppTyped);
    EXPECT_EQ(list.GetItemDetail(1), L"org.gnome.Console, steam");

    // A name no desktop gives is refused with a message, and nothing changes.
    bool told = false;
    WhenReady([&] { return Shown(title.c_str()); }, [&] {
        auto* d = reinterpret_cast<MDialog*>(GetWindowLongPtrW(FindWindowW(L"TavriClient", title.c_str()), GWLP_USERDATA));
        dynamic_cast<MEdit*>(d->GetControl(TextPromptDlg::kEdit))->GetTextField()->SetText(L"   ");
        ClickControlOf(title.c_str(), TextPromptDlg::kFirst);
        WhenReady([] { return Shown(L"MessageBox"); }, [&] {
            told = true;
            ClickControlOf(L"MessageBox", CUIMessageBox::kFirst);
        });
    });
    page.RunProfileMenuCommand(CustomKeyPage::kMenuAppTyped);
    EXPECT_TRUE(told);
    EXPECT_EQ(dlg->Rules()->AppLinks(1).size(), 2u);

    page.RunProfileMenuCommand(CustomKeyPage::kMenuAppUnlink);
    EXPECT_EQ(list.GetItemDetail(1), L"");
}

TEST_F(FocusProfilesTest, WithoutASourceTheSettingsPageSaysWhyAndReportsAreRefused) {
    focusSource = [] {
        platform::FocusChoice c;
        c.why = "this Wayland desktop (Hyprland) tells no program which window has the focus";
        return c;
    };
    Open();
    EXPECT_FALSE(dlg->ReportFocus({"Game"}));
    EXPECT_NE(dlg->FocusStatus().Find(L"Hyprland"), -1) << dlg->FocusStatus().ToUtf8();
    // Switching by hand still works.
    dlg->Rules()->SwitchProfile(2);
    EXPECT_EQ(Current(), 3);
}

TEST_F(FocusProfilesTest, X11WindowsPickTheProfileUnderXvfb) {
    effects_test::PrivateXServer x;
    std::string why;
    if (!x.Start(320, 240, &why)) GTEST_SKIP() << why;
    focustest::X11Windows wm(x.Display());
    ASSERT_TRUE(wm.Ok());
    const xcb_window_t game = wm.Make("game.bin", "Game");
    const xcb_window_t term = wm.Make("konsole", "org.kde.konsole");
    const std::string display = x.Display();
    focusSource = [display] {
        platform::FocusChoice c;
        c.source = platform::MakeX11FocusSource(display);
        return c;
    };
    Open();
    ASSERT_TRUE(dlg->FocusSourceRunning());
    LinkTwoProfiles();

    wm.Activate(game);
    EXPECT_TRUE(Follows(2, {kKeyA}));
    wm.Activate(term);
    EXPECT_TRUE(Follows(3, {kKeyC}));
    wm.Activate(0);
    EXPECT_TRUE(Follows(1, {}));
    for (xcb_window_t w : {game, term, game, term, game}) wm.Activate(w);
    EXPECT_TRUE(Follows(2, {kKeyA}));
    // The link picker offers the applications that have windows.
    EXPECT_EQ(dlg->OpenApplications(), (std::vector<CString>{L"Game", L"org.kde.konsole"}));
    EXPECT_NE(dlg->FocusStatus().Find(L"X11"), -1) << dlg->FocusStatus().ToUtf8();
}

// Run inside tests/wayland/with-sway: native windows of a headless sway.
TEST_F(FocusProfilesTest, SwayWindowsPickTheProfile) {
    const char* sock = std::getenv("SWAYSOCK");
    if (!sock) GTEST_SKIP() << "not inside a sway session (tests/wayland/with-sway runs this test there)";
    focustest::SwayWindows windows;
    ASSERT_TRUE(windows.Open(WAYLAND_APP_WINDOW, "Game"));
    ASSERT_TRUE(windows.Open(WAYLAND_APP_WINDOW, "org.kde.konsole"));
    const std::string socket = sock;
    focusSource = [socket] {
        platform::FocusChoice c;
        c.source = platform::MakeSwayFocusSource(socket);
        return c;
    };
    Open();
    ASSERT_TRUE(dlg->FocusSourceRunning());
    LinkTwoProfiles();

    ASSERT_TRUE(focustest::SwayWindows::Focus("Game"));
    EXPECT_TRUE(Follows(2, {kKeyA}));
    ASSERT_TRUE(focustest::SwayWindows::Focus("org.kde.konsole"));
    EXPECT_TRUE(Follows(3, {kKeyC}));
    ASSERT_EQ(focustest::Swaymsg("workspace 9"), 0);  // no window: the user's choice
    EXPECT_TRUE(Follows(1, {}));
    ASSERT_EQ(focustest::Swaymsg("workspace 1"), 0);
    EXPECT_TRUE(Follows(3, {kKeyC}));
    EXPECT_NE(dlg->FocusStatus().Find(L"sway"), -1) << dlg->FocusStatus().ToUtf8();
}
