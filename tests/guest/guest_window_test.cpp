// The main window on the real HID bus: in the guest, under a private X
// server (guest_hid_test runs this program through xvfb-run), with a uhid
// keyboard that is pulled out and plugged in again. The window runs in this
// process; the keyboard link talks to hidraw through hidapi and hears udevd.
// Software keys stay on the simulated filter and virtual keyboard: they are
// not what this program tests.
//
// The connection's own re-upload of the profile (task 5 into the keyboard)
// is not checked here: the window's profile reload fills the pages and the
// software key table but sends nothing to the keyboard yet.
//
// uhid devices carry no USB interface number, so their hotplug names have no
// "&MI_01" for config.xml's patterns to find. The program folder here is the
// build's with a config.xml whose patterns leave that part out: the closest
// real thing to a keyboard on USB.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "app/keyboard_dlg.h"
#include "app/texts.h"
#include "link/softkeys/vhidev.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "tavri/host_test.h"
#include "tavri/static_controls.h"
#include "tavri/tavri.h"
#include "test_support.h"
#include "tests/guest/uhid_keyboard.h"

namespace {

namespace fs = std::filesystem;

// The build's program folder, linked entry by entry, with config.xml's
// interface patterns cut to what a uhid device's name holds.
class ProgramFolder {
public:
    ProgramFolder() {
        for (const auto& e : fs::directory_iterator(testsupport::RuntimeDir())) {
            if (e.path().filename() == "config.xml") continue;
            fs::create_symlink(e.path(), fs::path(dir_.path()) / e.path().filename());
        }
        const std::string config = testsupport::ReadFile(testsupport::RuntimeDir() + "/config.xml");
        testsupport::WriteFile(dir_ / "config.xml", std::regex_replace(config, std::regex("&amp;MI_0[0-9]"), ""));
    }
    const std::string& path() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
};

class HostEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this under xvfb-run";
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("KEYLOOM_PROGRAM_DIR", folder.path().c_str(), 1);
        static int argc = 1;
        static char name[] = "guest_window_test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(HostInitialize(argc, argv));
    }
    void TearDown() override { HostShutdown(); }
    ProgramFolder folder;
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new HostEnv);

class GuestWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/uhid", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/uhid: run this in the guest";
        testsupport::MakeDirs(home.config() + "/Keyloom");
        testsupport::WriteFile(home.config() + "/Keyloom/settings.ini", "[settings]\nLCID=1033\n");
        CurrentLanguageId = 1033;
        softkeys::VHidev::Instance().SetBackend(keys->MakeBackend());
    }
    void TearDown() override { dlg.reset(); }

    void Start() {
        KeyboardDlg::Setup setup;
        setup.filter = filter;
        setup.shellOpen = [](const CString&) { return true; };
        setup.exitProcess = [](int) {};
        dlg = std::make_unique<KeyboardDlg>(std::move(setup));
        dlg->Create(nullptr, L"Keyloom", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720));
    }
    CString StatusText() {
        auto* status = dynamic_cast<MText*>(dlg->GetControl(kbd::kStatusLine));
        return status ? status->GetTitle() : CString();
    }
    bool Settled() { return dlg->Tasks().Codes().Empty(); }

    testsupport::IsolatedHome home;
    std::shared_ptr<sim::SimVirtualKeyboard> keys = std::make_shared<sim::SimVirtualKeyboard>();
    std::shared_ptr<sim::SimFilter> filter = std::make_shared<sim::SimFilter>();
    std::unique_ptr<KeyboardDlg> dlg;
};

std::size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) ++n;
    return n;
}

TEST_F(GuestWindow, FollowsTheKeyboardOutAndBackIn) {
    auto kb = std::make_unique<guest::UhidKeyboard>(guest::UhidSetup{201, 0, false, {}, {}});
    std::string why;
    ASSERT_TRUE(kb->Plug(&why)) << why;
    Start();
    // Slow machine, slower guest: the first scan is given time.
    ASSERT_TRUE(HostTestPumpUntil([&] { return StatusText() == Text(60) && Settled(); }, 60000))
        << StatusText().ToUtf8();
    EXPECT_EQ(Text(60).ToUtf8(), "Keyboard connected");
    EXPECT_TRUE(dlg->IsConnected());

    // Pulled out: udevd's removal reaches the window.
    kb->Unplug();
    const auto pulled = std::chrono::steady_clock::now();
    ASSERT_TRUE(HostTestPumpUntil([&] { return StatusText() == Text(61); }, 10000)) << StatusText().ToUtf8();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pulled).count();
    std::cout << "[ figures  ] text 61 shown " << seconds << " s after the keyboard was pulled out\n";
    EXPECT_LT(seconds, 1.0);
    EXPECT_FALSE(dlg->IsConnected());
    ASSERT_TRUE(HostTestPumpUntil([&] { return Settled(); }, 30000));

    // Plugged in again: connected again, and the profile goes to the new node
    // as at every connection (its light settings among it).
    kb = std::make_unique<guest::UhidKeyboard>(guest::UhidSetup{201, 0, false, {}, {}});
    ASSERT_TRUE(kb->Plug(&why)) << why;
    ASSERT_TRUE(HostTestPumpUntil([&] { return StatusText() == Text(60) && Settled(); }, 60000))
        << StatusText().ToUtf8();
    EXPECT_TRUE(dlg->IsConnected());
    const std::size_t lightWritesAtConnection = Count(kb->TraceLines(), "W feature 07 F7");
    EXPECT_GT(lightWritesAtConnection, 0u) << "the profile was not applied to the new keyboard";
    dlg->PushTask(TaskUploadLight);
    ASSERT_TRUE(HostTestPumpUntil(
        [&] { return Settled() && Count(kb->TraceLines(), "W feature 07 F7") > lightWritesAtConnection; }, 30000));

    // A write queued while the keyboard is out is dropped with the removal:
    // it does not reach the keyboard that comes next.
    dlg->Stop(1000);
    kb->Unplug();
    ASSERT_TRUE(HostTestPumpUntil([&] { return !Settled(); }, 10000));  // the removal's scan
    dlg->PushTask(TaskUploadLight);
    dlg->Start();
    ASSERT_TRUE(HostTestPumpUntil([&] { return StatusText() == Text(61) && Settled(); }, 30000));
    kb = std::make_unique<guest::UhidKeyboard>(guest::UhidSetup{201, 0, false, {}, {}});
    ASSERT_TRUE(kb->Plug(&why)) << why;
    ASSERT_TRUE(HostTestPumpUntil([&] { return StatusText() == Text(60) && Settled(); }, 60000));
    // Only the connection's own light writes arrive, not the queued one too.
    const std::vector<std::string> after = kb->TraceLines();
    EXPECT_EQ(Count(after, "W feature 07 F7"), lightWritesAtConnection) << after.size() << " transfers";
}

}  // namespace
