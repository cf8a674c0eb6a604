#include "app/screenshots.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <vector>

#include "app/dialogs.h"
#include "app/keyboard_dlg.h"
#include "app/texts.h"
#include "tavri/host.h"
#include "tavri/render.h"
#include "tavri/services.h"
#include "tavri/tab_ctrl.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pictures are named by their stems; every file is a PNG.
constexpr const char* kPng = ".png";

// Runs `fn` on the UI thread and waits for its result (false when the UI
// thread no longer takes calls). It waits as long as the call takes: `fn`
// refers to the caller's variables, so returning before it ran would leave
// it to run on them after they are gone. A call the UI thread drops
// without running breaks the promise, which ends the wait.
bool OnUi(const std::function<bool()>& fn) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    if (!HostInvokeOnUiThread([fn, done] { done->set_value(fn()); })) return false;
    try {
        return result.get();
    } catch (const std::future_error&) {
        return false;
    }
}

// Starts `fn` on the UI thread without waiting: it may run a modal loop.
void OnUiLater(std::function<void()> fn) { HostInvokeOnUiThread(std::move(fn)); }

bool WaitFor(const std::function<bool()>& ready, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (OnUi(ready)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

// The main window with `dialog` drawn over it where it stands on screen.
bool SaveComposed(HWND main, HWND dialog, const CString& path) {
    const CString mainFile = path + L".main" + CString::FromUtf8(kPng);
    const CString dialogFile = path + L".dialog" + CString::FromUtf8(kPng);
    if (!SaveWindowPicture(main, mainFile) || !SaveWindowPicture(dialog, dialogFile)) return false;
    Image base = Image::FromFile(mainFile);
    const Image over = Image::FromFile(dialogFile);
    std::remove(mainFile.ToUtf8().c_str());
    std::remove(dialogFile.ToUtf8().c_str());
    if (base.IsNull() || over.IsNull()) return false;
    CRect mainRect, dialogRect;
    ::GetWindowRect(main, &mainRect);
    ::GetWindowRect(dialog, &dialogRect);
    {
        Graphics g(base);
        g.DrawImage(over, CRect(dialogRect.left - mainRect.left, dialogRect.top - mainRect.top,
                                dialogRect.right - mainRect.left, dialogRect.bottom - mainRect.top));
    }
    return base.Save(path);
}

struct DialogShot {
    const char* file;  // the picture's stem
    const wchar_t* title;  // the dialog window's title
    std::function<void(KeyboardDlg&)> open;
    std::function<void(KeyboardDlg&, HWND)> close;
};

void CloseByWindow(KeyboardDlg&, HWND h) { ::PostMessageW(h, WM_CLOSE, 0, 0); }

}  // namespace

ScreenshotTour::ScreenshotTour(KeyboardDlg& dlg, std::string folder) : m_dlg(dlg), m_folder(std::move(folder)) {
    if (!m_folder.empty() && m_folder.back() != '/') m_folder += '/';
}

ScreenshotTour::~ScreenshotTour() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void ScreenshotTour::Start() { m_thread = std::thread([this] { Run(); }); }

void ScreenshotTour::Run() {
    KeyboardDlg& dlg = m_dlg;
    int failures = 0;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "keyloom: screenshot %s could not be made\n", what.c_str());
        ++failures;
    };
    auto path = [&](const char* stem) { return CString::FromUtf8(m_folder + stem + kPng); };

    // The simulated keyboard is connected once the tab bar shows.
    if (!WaitFor([&] { return dlg.ReadyWindow() != nullptr && dlg.IsConnected(); }, 15000)) fail("of the connected window");
    Settle();
    const HWND main = dlg.GetSafeHwnd();

    struct PageShot {
        const char* file;
        int tabIndex;
    };
    const PageShot pages[] = {{"1-home", 0}, {"2-custom-key", 1}, {"3-macro", 2},
                              {"4-lighting", 3}, {"5-settings", 4}};
    for (const PageShot& p : pages) {
        if (m_stop) return;
        OnUi([&] {
            auto* tabs = dynamic_cast<MTabCtrl*>(dlg.GetControl(kbd::kTabs));
            if (!tabs) return false;
            // Home hides the tab bar; the device strip brings it back.
            if (p.tabIndex > 0 && !tabs->IsVisible()) dlg.OnDeviceStripPressed();
            tabs->SetSelectItem(p.tabIndex);
            dlg.OnTabSelected(p.tabIndex);
            return true;
        });
        Settle();
        if (!OnUi([&] { return SaveWindowPicture(main, path(p.file)); })) fail(p.file);
    }

    std::vector<DialogShot> dialogs = {
        {"6-close-question", L"CloseWindowTipDlg", [](KeyboardDlg& d) { ShowCloseWindowTip(d); }, CloseByWindow},
        {"7-message", L"MessageBox",
         [](KeyboardDlg& d) { ShowMessageBox(d.GetSafeHwnd(), Text(33), Text(330), kBoxTwoButtons); }, CloseByWindow},
        {"8-busy", L"WaitDlg",
         [](KeyboardDlg& d) {
             d.Busy().TaskQueued();
             d.Busy().Show(d.GetSafeHwnd());
         },
         [](KeyboardDlg& d, HWND) { d.Busy().TaskFinished(); }},
    };
    // The pages' own dialogs; `pageShots` keeps their names alive.
    const std::vector<PageDialogShot> pageShots = dlg.PageDialogShots();
    for (const PageDialogShot& page : pageShots)
        dialogs.push_back({page.file.c_str(), page.title.c_str(), [open = page.open](KeyboardDlg&) { open(); },
                           CloseByWindow});
    for (const DialogShot& shot : dialogs) {
        if (m_stop) return;
        OnUi([&] {
            auto* tabs = dynamic_cast<MTabCtrl*>(dlg.GetControl(kbd::kTabs));
            if (tabs) {
                tabs->SetSelectItem(1);
                dlg.OnTabSelected(1);
            }
            return true;
        });
        OnUiLater([&dlg, open = shot.open] { open(dlg); });
        HWND h = nullptr;
        if (!WaitFor([&] { return (h = ::FindWindowW(L"TavriClient", shot.title)) != nullptr; }, 5000)) {
            fail(shot.file);
            continue;
        }
        Settle();
        if (!OnUi([&] { return SaveComposed(main, h, path(shot.file)); })) fail(shot.file);
        OnUi([&] {
            shot.close(dlg, h);
            return true;
        });
        WaitFor([&] { return ::FindWindowW(L"TavriClient", shot.title) == nullptr; }, 5000);
    }

    const int code = failures ? 1 : 0;
    if (!failures) std::printf("keyloom: screenshots saved in %s\n", m_folder.c_str());
    std::fflush(stdout);
    // The exit ends the process at once: this thread, whose last step this
    // is, is joined first, so that no thread is left behind unjoined.
    OnUiLater([this, code] {
        if (m_thread.joinable()) m_thread.join();
        m_dlg.ExitSequence(code);
    });
}
