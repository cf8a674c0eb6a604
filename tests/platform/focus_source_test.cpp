// The focus sources: which one a session gets, the X11 source against a
// private X server where the test plays the window manager, and the source
// a desktop script feeds.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/focus_source.h"
#include "platform/session_bus.h"
#include "test_servers.h"
#include "sway_windows.h"
#include "x11_focus_windows.h"

using platform::FocusNames;

namespace {

// What a source reported, in order, with a wait for the next report.
class Reports {
public:
    platform::FocusCallback Callback() {
        return [this](const FocusNames& n) {
            std::lock_guard<std::mutex> g(lock_);
            seen_.push_back(n);
            cv_.notify_all();
        };
    }
    // Waits until `count` reports arrived; false on timeout.
    bool WaitFor(std::size_t count, int ms = 3000) {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return seen_.size() >= count; });
    }
    std::vector<FocusNames> Seen() {
        std::lock_guard<std::mutex> g(lock_);
        return seen_;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<FocusNames> seen_;
};

}  // namespace

TEST(FocusChoiceTest, TheSessionDecidesTheSource) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string source;  // empty: none
        bool reported;
    };
    const Case cases[] = {
        {{{"DISPLAY", ":5"}}, "X11", false},
        // sway (or a compositor speaking its IPC) before any desktop name.
        {{{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1/sway-ipc.sock"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         "sway IPC", false},
        {{{"SWAYSOCK", "/run/user/1/sway-ipc.sock"}, {"DISPLAY", ":0"}}, "X11", false},  // sway's socket from an X session
        {{{"DISPLAY", ":5"}, {"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, "X11", false},
        // On Wayland XWayland's DISPLAY sees only some windows: the desktop's script.
        {{{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, "KWin script", true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, "GNOME Shell extension", true},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}}, "", false},
        {{}, "", false},
    };
    for (const Case& c : cases) {
        const platform::FocusChoice choice = platform::ChooseFocusSource([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(choice.source ? choice.source->Name() : std::string(), c.source);
        EXPECT_EQ(choice.reported != nullptr, c.reported);
        // Every session without a source says why; GNOME says how to turn
        // its extension on.
        EXPECT_EQ(choice.why.empty(), choice.source != nullptr && c.source != "GNOME Shell extension") << choice.why;
    }
}

TEST(FocusSourceTest, ReportedSourceDropsRepeatsAndRemembersApplications) {
    platform::ReportedFocusSource source("KWin script");
    Reports reports;
    source.Report({"early"});  // before Start: nobody to tell
    std::string why;
    ASSERT_TRUE(source.Start(reports.Callback(), why));
    EXPECT_TRUE(source.Heard());
    source.Report({"org.kde.dolphin"});
    source.Report({"org.kde.dolphin"});
    source.Report({});
    source.Report({"firefox"});
    EXPECT_EQ(reports.Seen(), (std::vector<FocusNames>{{"org.kde.dolphin"}, {}, {"firefox"}}));
    EXPECT_EQ(source.OpenApplications(), (std::vector<std::string>{"early", "firefox", "org.kde.dolphin"}));
    source.Stop();
    source.Report({"late"});
    EXPECT_EQ(reports.Seen().size(), 3u);
}

TEST(FocusSourceTest, X11SourceFollowsTheActiveWindowAndItsClass) {
    effects_test::PrivateXServer x;
    std::string why;
    if (!x.Start(320, 240, &why)) GTEST_SKIP() << why;
    focustest::X11Windows wm(x.Display());
    ASSERT_TRUE(wm.Ok());
    const xcb_window_t editor = wm.Make("code", "Code");
    const xcb_window_t game = wm.Make("game.x86_64", "Game");

    auto source = platform::MakeX11FocusSource(x.Display());
    Reports reports;
    ASSERT_TRUE(source->Start(reports.Callback(), why));
    // No window is active yet: that is reported once at the start.
    ASSERT_TRUE(reports.WaitFor(1));
    EXPECT_EQ(reports.Seen()[0], FocusNames{});

    wm.Activate(editor);
    ASSERT_TRUE(reports.WaitFor(2));
    wm.Activate(game);
    ASSERT_TRUE(reports.WaitFor(3));
    // A class set while the window is active is followed too.
    wm.SetClass(game, "game.x86_64", "GameRenamed");
    ASSERT_TRUE(reports.WaitFor(4));
    wm.Activate(0);
    ASSERT_TRUE(reports.WaitFor(5));
    EXPECT_EQ(reports.Seen(), (std::vector<FocusNames>{{},
                                                       {"code", "Code"},
                                                       {"game.x86_64", "Game"},
                                                       {"game.x86_64", "GameRenamed"},
                                                       {}}));
    // The same window again changes nothing.
    wm.Activate(0);
    EXPECT_FALSE(reports.WaitFor(6, 300));

    EXPECT_EQ(source->OpenApplications(), (std::vector<std::string>{"Code", "GameRenamed"}));
    source->Stop();
    wm.Activate(editor);
    EXPECT_FALSE(reports.WaitFor(6, 300));
    source->Stop();  // twice is fine
}

TEST(FocusSourceTest, X11SourceWithoutAServerSaysWhy) {
    auto source = platform::MakeX11FocusSource(":93");
    Reports reports;
    std::string why;
    EXPECT_FALSE(source->Start(reports.Callback(), why));
    EXPECT_NE(why.find(":93"), std::string::npos) << why;
}

// ---- the KWin script loader against a stand-in KWin on a private bus ----------------

class KWinOnPrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string socket = home_.dir() / "bus-socket";
        std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=unix:path=" + socket};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0)
            GTEST_SKIP() << "no dbus-daemon";
        env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            platform::bus::Client probe;
            return testsupport::Exists(socket) && probe.Connect();
        }));
    }
    void TearDown() override {
        kwin_.Stop();
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
    }
    // KWin's scripting object as far as the loader uses it; `loadAnswer` is
    // the id loadScript returns (-1: refused).
    void ServeKWin(std::int32_t loadAnswer) {
        platform::bus::Service::Handlers h;
        h.method = [this, loadAnswer](platform::bus::Call& call) {
            std::string a, b;
            std::lock_guard<std::mutex> g(lock_);
            if (call.Member() == "loadScript" && call.Args().String(a) && call.Args().String(b)) {
                calls_.push_back("load " + a + " " + b);
                return call.Reply([loadAnswer](platform::bus::Writer& w) { w.Int32(loadAnswer); });
            }
            if (call.Member() == "unloadScript" && call.Args().String(a)) {
                calls_.push_back("unload " + a);
                return call.Reply([](platform::bus::Writer& w) { w.Bool(false); });
            }
            if (call.Member() == "start") {
                calls_.push_back("start");
                return call.Reply();
            }
            call.Error("org.freedesktop.DBus.Error.UnknownMethod", call.Member());
        };
        std::string why;
        ASSERT_TRUE(kwin_.Start("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                "<node><interface name=\"org.kde.kwin.Scripting\"/></node>", h, &why))
            << why;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }

    testsupport::IsolatedHome home_;
    testsupport::EnvGuard env_;
    pid_t daemon_ = -1;
    platform::bus::Service kwin_;
    std::mutex lock_;
    std::vector<std::string> calls_;
};

TEST_F(KWinOnPrivateBus, TheScriptIsLoadedStartedOnceAndUnloadedAtStop) {
    ServeKWin(3);
    auto source = platform::MakeKWinFocusSource("/usr/share/keyloom/desktop/kwin/keyloom-focus/contents/code/main.js");
    Reports reports;
    std::string why;
    ASSERT_TRUE(source->Start(reports.Callback(), why));
    EXPECT_EQ(why, "");
    source->Report({"org.kde.dolphin"});
    EXPECT_EQ(reports.Seen(), std::vector<FocusNames>{{"org.kde.dolphin"}});
    source->Stop();
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "unload keyloom-focus",  // a copy left by an earlier run goes first
                           "load /usr/share/keyloom/desktop/kwin/keyloom-focus/contents/code/main.js keyloom-focus",
                           "start", "unload keyloom-focus"}));
}

TEST_F(KWinOnPrivateBus, ARefusedOrMissingKWinIsSaidButReportsStillCount) {
    auto source = platform::MakeKWinFocusSource("/x/main.js");
    Reports reports;
    std::string why;
    ASSERT_TRUE(source->Start(reports.Callback(), why));  // no KWin on this bus
    EXPECT_NE(why.find("KWin is not on the session bus"), std::string::npos) << why;
    source->Stop();

    ServeKWin(-1);
    ASSERT_TRUE(source->Start(reports.Callback(), why));
    EXPECT_NE(why.find("refused"), std::string::npos) << why;
    // A script the user enabled by hand still reports.
    source->Report({"kate"});
    EXPECT_EQ(reports.Seen().size(), 1u);
    source->Stop();
    // Nothing was loaded, so nothing is unloaded at the stop.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"unload keyloom-focus", "load /x/main.js keyloom-focus"}));
}

// ---- sway (run inside tests/wayland/with-sway) ---------------------------------------

TEST(SwayFocusTest, FollowsFocusAcrossNativeWindowsAndEmptyWorkspaces) {
    const char* sock = std::getenv("SWAYSOCK");
    if (!sock) GTEST_SKIP() << "not inside a sway session (tests/wayland/with-sway runs this test there)";
    focustest::SwayWindows windows;
    ASSERT_TRUE(windows.Open(WAYLAND_APP_WINDOW, "org.keyloom.TestOne"));
    ASSERT_TRUE(windows.Open(WAYLAND_APP_WINDOW, "org.keyloom.TestTwo"));

    auto source = platform::MakeSwayFocusSource(sock);
    Reports reports;
    std::string why;
    ASSERT_TRUE(source->Start(reports.Callback(), why)) << why;
    ASSERT_TRUE(reports.WaitFor(1));
    EXPECT_EQ(reports.Seen()[0], FocusNames{"org.keyloom.TestTwo"});  // the window mapped last has the focus

    ASSERT_TRUE(focustest::SwayWindows::Focus("org.keyloom.TestOne"));
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_EQ(reports.Seen()[1], FocusNames{"org.keyloom.TestOne"});
    // An empty workspace: no window has the focus.
    ASSERT_EQ(focustest::Swaymsg("workspace 9"), 0);
    ASSERT_TRUE(reports.WaitFor(3));
    EXPECT_EQ(reports.Seen()[2], FocusNames{});
    ASSERT_EQ(focustest::Swaymsg("workspace 1"), 0);
    ASSERT_TRUE(reports.WaitFor(4));
    EXPECT_EQ(reports.Seen()[3], FocusNames{"org.keyloom.TestOne"});

    EXPECT_EQ(source->OpenApplications(), (std::vector<std::string>{"org.keyloom.TestOne", "org.keyloom.TestTwo"}));
    source->Stop();
    ASSERT_TRUE(focustest::SwayWindows::Focus("org.keyloom.TestTwo"));
    EXPECT_FALSE(reports.WaitFor(5, 300));
}

TEST(SwayFocusTest, ASocketThatDoesNotAnswerSaysWhy) {
    auto source = platform::MakeSwayFocusSource("/nonexistent/sway-ipc.sock");
    Reports reports;
    std::string why;
    EXPECT_FALSE(source->Start(reports.Callback(), why));
    EXPECT_NE(why.find("/nonexistent/sway-ipc.sock"), std::string::npos) << why;
}
