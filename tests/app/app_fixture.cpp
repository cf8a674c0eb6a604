/*
 * Sets up the test process and the helpers the main-window tests use. A global test environment,
 * created once before any test, selects the offscreen platform, sets the program folder and starts
 * the host; it shuts the host down after the last test. WhenReady drives modal dialogs by polling
 * from a detached thread and running its step on the UI thread. MainWindowFixture writes a
 * settings file and installs the simulated keyboard in SetUp. Start then builds KeyboardDlg with
 * recorders in place of shell opening and process exit, and TearDown destroys the dialog before
 * uninstalling the keyboard.
 */
#include "app_fixture.h"

#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

#include "link/softkeys/vhidev.h"
#include "store/settings.h"

namespace apptest {

namespace {

class HostEnv : public ::testing::Environment {
public:
    // The environment variables are set before HostInitialize, so the host starts with them; argc
    // and argv are static so they stay valid after SetUp returns.
    void SetUp() override {
        const std::string screen = testsupport::SourceDir() + "/tests/toolkit/offscreen.json";
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen).c_str(), 1);
        setenv("KEYLOOM_PROGRAM_DIR", testsupport::RuntimeDir().c_str(), 1);
        static int argc = 1;
        static char name[] = "main_window_test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(HostInitialize(argc, argv));
    }
    void TearDown() override { HostShutdown(); }
};
// Registration happens during static initialization, before main runs the tests; gtest owns the
// environment from then on.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new HostEnv);

}  // namespace

bool PumpUntil(const std::function<bool()>& done, int ms) { return HostTestPumpUntil(done, ms); }

void WhenReady(std::function<bool()> ready, std::function<void()> step) {
    // Shared pointers keep the functions and flags alive for both the detached thread and any
    // posted call still queued after the thread has given up.
    auto readyFn = std::make_shared<std::function<bool()>>(std::move(ready));
    auto stepFn = std::make_shared<std::function<void()>>(std::move(step));
    std::thread([readyFn, stepFn] {
        // Long enough for a dialog that a loaded machine opens late.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            auto ok = std::make_shared<std::atomic<bool>>(false);
            auto checked = std::make_shared<std::atomic<bool>>(false);
            // Each attempt posts one check to the UI thread; step runs in the same call as a
            // successful ready, so it runs at most once.
            if (!HostInvokeOnUiThread([ok, checked, readyFn, stepFn] {
                    *ok = (*readyFn)();
                    if (*ok) (*stepFn)();
                    *checked = true;
                }))
                return;  // the host is gone
            // The wait is bounded by the same 20-second deadline, so a UI thread that is stuck
            // cannot hold the thread forever.
            while (!checked->load() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (ok->load()) return;
            // A failed check is retried about every 10 ms until the deadline passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }).detach();
}

void ClickAt(HWND h, int x, int y) {
    // Each click starts from a cleared click record, then moves to the point before pressing and
    // releasing there.
    HostTestForgetClicks();
    HostTestMouse(h, TestMouse::Move, x, y);
    HostTestMouse(h, TestMouse::LeftDown, x, y);
    HostTestMouse(h, TestMouse::LeftUp, x, y);
}

// Clicks the centre of control `id` of the toolkit window titled `title`.
bool Shown(const wchar_t* title) {
    const HWND h = FindWindowW(L"TavriClient", title);
    return h && IsWindowVisible(h);
}

bool ClickControlOf(const wchar_t* title, UINT id) {
    const HWND h = FindWindowW(L"TavriClient", title);
    // A window is found from its creation on; a click before it is shown
    // would be lost.
    if (!h || !IsWindowVisible(h)) return false;
    // The toolkit keeps the window's MDialog pointer in GWLP_USERDATA; a window without one, or
    // without the control, gives false.
    auto* window = reinterpret_cast<MDialog*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    MControl* c = window ? window->GetControl(id) : nullptr;
    if (!c) return false;
    const CPoint p = c->GetRect().CenterPoint();
    ClickAt(h, p.x, p.y);
    return true;
}

void MainWindowFixture::SetUp() {
    testsupport::MakeDirs(home.config() + "/Keyloom");
    // The LCID in the file and CurrentLanguageId are both set to 1033, so the window's texts come
    // from the English language file.
    testsupport::WriteFile(home.config() + "/Keyloom/settings.ini", "[settings]\nLCID=1033\n");
    CurrentLanguageId = 1033;
    keyboard = sim::InstallSimulatedKeyboard(201, 0, "");
    ASSERT_NE(keyboard, nullptr);
    // The virtual keyboard singleton uses the fixture's `keys` simulation for every test.
    softkeys::VHidev::Instance().SetBackend(keys->MakeBackend());
}

void MainWindowFixture::TearDown() {
    // The window is destroyed while the simulated keyboard it talks to is still installed.
    dlg.reset();
    sim::UninstallSimulatedKeyboard();
}

HWND MainWindowFixture::Start() {
    // filter, watchSleep and focusSource are copied here, so a test changes them before calling
    // Start; opened targets and exit codes are only recorded, so nothing leaves the process.
    KeyboardDlg::Setup setup;
    setup.filter = filter;
    setup.watchSleep = watchSleep;
    setup.shellOpen = [this](const CString& target) {
        opened.push_back(target.ToUtf8());
        return true;
    };
    setup.exitProcess = [this](int code) { exits.push_back(code); };
    setup.focusSource = focusSource;
    dlg = std::make_unique<KeyboardDlg>(std::move(setup));
    return dlg->Create(nullptr, L"Keyloom", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720));
}

}  // namespace apptest
