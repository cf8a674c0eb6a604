// The lighting page's figures, printed as a table with their targets:
//
//   idle          the page shown on a static mode: CPU of the whole program
//   music         the music mode end to end (a private sound server playing
//                 tones, capture, visualizer, the picture, levels to the
//                 simulated keyboard): CPU of the program less the same
//                 program with the tones playing on the Home page, picture
//                 steps and levels per second
//   screen        the screen mode on a private X server whose root window
//                 changes colour four times a second: CPU of the program
//                 plus the X server's, samples and keyboard frames per second
//                 (and how many samples copied the screen: a still one is not
//                 copied again)
//   drag          the brightness slider dragged across its range: uploads
//                 sent, the most ever queued at once (the one running stays
//                 queued while it runs), and whether the
//                 keyboard ends with the value the page shows
//
// Everything runs in this process under the headless platform with the
// simulated keyboard, except the two servers (children of this process).
// Usage: lighting_bench [--seconds N]
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_bench.h"
#include "app/keyboard_dlg.h"
#include "app/pages/lighting_page.h"
#include "link/softkeys/vhidev.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "store/profile_store.h"
#include "store/settings.h"
#include "tavri/host.h"
#include "tavri/host_test.h"
#include "tavri/slider.h"
#include "tavri/tab_ctrl.h"
#include "tavri/tavri.h"
#include "test_servers.h"
#include "test_support.h"
#include "bench_report.h"

namespace {

// Mode ids handed to LightingPage::ChooseMode.
constexpr int kStatic = 1, kMusic = 8, kScreen = 10;

// Only differences of this value are used, so the clock's epoch does not matter.
double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User plus system time of every thread of this process, in seconds. For example, 2 s and 300000
// µs user plus 0 s and 500000 µs system gives 2.8.
double OwnCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this process's children that still run (the servers).
double ChildrenCpu() {
    double total = 0;
    const long tick = sysconf(_SC_CLK_TCK);
    // Returns 0 when /proc cannot be opened; otherwise it scans every entry.
    DIR* d = opendir("/proc");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        // Only all-digit names are processes; "self" and other entries are skipped by their first
        // character.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The command name in parentheses may itself contain spaces or ')', so parsing starts
        // after the last ')'. The +2 skips ") ".
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        // Only direct children of this process count. A child that has exited is no longer listed,
        // so its time drops out of any later sample.
        if (ppid != getpid()) continue;
        std::string skip;
        for (int i = 0; i < 9; ++i) rest >> skip;  // fields 6 to 13
        unsigned long utime = 0, stime = 0;
        // utime and stime are in clock ticks. At 100 ticks per second, 250 ticks add 2.5 s.
        rest >> utime >> stime;
        total += static_cast<double>(utime + stime) / static_cast<double>(tick);
    }
    closedir(d);
    return total;
}

struct ThreadCpu {
    int tid;
    std::string name;
    double cpu;
};
// One entry per thread of this process, read from /proc/self/task; "." and ".." are skipped.
std::vector<ThreadCpu> Threads() {
    std::vector<ThreadCpu> out;
    const long tick = sysconf(_SC_CLK_TCK);
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The name lies between the first '(' and the last ')'. The eleven skipped fields are the
        // state up to the field just before utime, the same position that ChildrenCpu reaches by
        // reading state and ppid and then skipping nine.
        const auto open = line.find('('), close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i) rest >> skip;
        unsigned long ut = 0, st = 0;
        rest >> ut >> st;
        out.push_back({std::atoi(e->d_name), line.substr(open + 1, close - open - 1),
                       static_cast<double>(ut + st) / static_cast<double>(tick)});
    }
    closedir(d);
    return out;
}
// Where a window's time went: threads that used at least 0.2 % of a core.
std::string Breakdown(const std::vector<ThreadCpu>& a, const std::vector<ThreadCpu>& b, double seconds) {
    // Each thread of the later sample is matched by tid; one started during the window counts from
    // 0, and one that ended is absent. Example: 0.05 s over 8 s is 0.625 % and is listed, while
    // 0.01 s is 0.125 % and is dropped.
    std::string out;
    for (const ThreadCpu& t : b) {
        double before = 0;
        for (const ThreadCpu& u : a)
            if (u.tid == t.tid) before = u.cpu;
        const double pct = (t.cpu - before) / seconds * 100.0;
        if (pct < 0.2) continue;
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s%s/%d %.1f%%", out.empty() ? "" : ", ", t.name.c_str(), t.tid, pct);
        out += buf;
    }
    return out;
}

// own and children are percentages of one core over the window; seconds is the window's measured
// length.
struct Window {
    double own = 0;
    double children = 0;
    double seconds = 0;
    std::string threads;
};

// Converts to microseconds, so fractional milliseconds such as the 8 ms drag steps keep their
// precision.
void SleepMs(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ms * 1000))); }

// Runs `fn` on the UI thread (inside the window's own modal loop) and waits.
void OnUi(const std::function<void()>& fn) {
    // The lambda captures done and fn by reference, which holds because this thread polls every 1
    // ms until the UI thread has set done.
    std::atomic<bool> done{false};
    HostInvokeOnUiThread([&] {
        fn();
        done = true;
    });
    while (!done.load()) SleepMs(1);
}

// Calls ok on the UI thread up to ms/10 times, 10 ms apart: 5000 gives 500 tries, and somewhat
// more time, since each OnUi wait adds to it. Returns false on timeout; the callers here ignore
// the result.
bool WaitFor(const std::function<bool()>& ok, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        bool v = false;
        OnUi([&] { v = ok(); });
        if (v) return true;
        SleepMs(10);
    }
    return false;
}

// The window runs its own loop meanwhile; this thread only watches.
Window Measure(double seconds) {
    // Sleeps for the window and then derives rates from the measured time. Example: 0.4 s of CPU
    // over 8.0 s is 5 % of a core.
    Window w;
    const auto th0 = Threads();
    const double c0 = OwnCpu(), k0 = ChildrenCpu(), t0 = Seconds();
    SleepMs(seconds * 1000);
    w.seconds = Seconds() - t0;
    w.own = (OwnCpu() - c0) / w.seconds * 100.0;
    w.children = (ChildrenCpu() - k0) / w.seconds * 100.0;
    w.threads = Breakdown(th0, Threads(), w.seconds);
    return w;
}

void Row(const char* what, const std::string& value, const char* target) {
    std::printf("  %-46s %-28s %s\n", what, value.c_str(), target);
}

std::string Fmt(const char* f, double a) {
    char buf[96];
    std::snprintf(buf, sizeof buf, f, a);
    return buf;
}

// Counts feature transfers whose second byte equals command; transfers of one byte or less are
// skipped.
int FeatureCount(sim::SimulatedKeyboard& kb, std::uint8_t command) {
    int n = 0;
    for (const auto& t : kb.Transfers())
        if (t.kind == sim::TransferKind::Feature && t.bytes.size() > 1 && t.bytes[1] == command) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 8;
    // The loop stops one short of argc, so "--seconds" always has a value after it. Other
    // arguments are ignored, and the value is floored at 1: 0.5 gives 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds") seconds = std::max(1.0, std::atof(argv[i + 1]));
    setvbuf(stdout, nullptr, _IOLBF, 0);

    effects_test::PrivatePulse pulse;
    std::string why;
    // A missing sound server does not stop the run; the music figures are then measured on
    // silence.
    const bool haveSound = pulse.Start(&why);
    if (!haveSound) std::printf("no private sound server (%s): the music figures are of a silent capture\n", why.c_str());
    effects_test::PrivateXServer xserver;
    const bool haveScreen = xserver.Start(1920, 1080, &why);
    // DISPLAY points at the private server before the headless host and the dialog start.
    if (haveScreen) setenv("DISPLAY", xserver.Display().c_str(), 1);
    else std::printf("no private X server (%s): no screen figures\n", why.c_str());

    // The isolated home and its settings file are in place before the host starts.
    testsupport::IsolatedHome home;
    testsupport::MakeDirs(home.config() + "/Keyloom");
    testsupport::WriteFile(home.config() + "/Keyloom/settings.ini", "[settings]\nLCID=1033\n");
    if (!appbench::StartHeadlessHost("lighting_bench")) return 1;
    CurrentLanguageId = 1033;
    auto keyboard = sim::InstallSimulatedKeyboard(201, 0, "");
    auto keys = std::make_shared<sim::SimVirtualKeyboard>();
    softkeys::VHidev::Instance().SetBackend(keys->MakeBackend());
    {
        KeyboardDlg::Setup setup;
        setup.filter = std::make_shared<sim::SimFilter>();
        setup.shellOpen = [](const CString&) { return true; };
        setup.exitProcess = [](int) {};
        auto dlg = std::make_unique<KeyboardDlg>(std::move(setup));
        const HWND h = dlg->Create(nullptr, L"Keyloom", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720));
        // The tab control is needed before the driver thread starts, since every page switch goes
        // through it.
        auto* tabs = dynamic_cast<MTabCtrl*>(dlg->GetControl(kbd::kTabs));
        if (!h || !tabs ||
            !HostTestPumpUntil([&] { return dlg->IsConnected() && dlg->Tasks().Codes().Empty(); }, 15000)) {
            std::printf("the window did not connect to the simulated keyboard\n");
            return 1;
        }
        // Raw pointers for the driver thread; they stay valid until dlg.reset, which comes after
        // driver.join.
        LightingPage* page = dlg->Lighting();
        KeyboardDlg* d = dlg.get();
        // All measuring happens on this thread while the main thread sits in ShowModal, and every
        // touch of the UI goes through OnUi. It ends by destroying the dialog and posting quit,
        // which lets ShowModal return.
        std::thread driver([&] {
            // Gives ShowModal time to start its loop before the first call is handed to the UI
            // thread.
            SleepMs(1500);
            OnUi([&] { tabs->SetSelectItem(3); });
            SleepMs(300);

            std::printf("lighting bench: %ld cores, %.0f s per figure\n\n", sysconf(_SC_NPROCESSORS_ONLN), seconds);
            std::printf("  %-46s %-28s %s\n", "figure", "measured", "target");

            // Idle: a static mode, nothing animating.
            OnUi([&] { page->ChooseMode(kStatic); });
            // Waits until no task codes are queued and the busy indicator is closed, then lets the
            // page settle for a second before measuring.
            WaitFor([&] { return d->Tasks().Codes().Empty() && !d->Busy().IsOpen(); }, 5000);
            SleepMs(1000);
            const Window idle = Measure(seconds);
            Row("idle, page shown on a static mode", Fmt("%.2f %% of a core", idle.own), "0.3 % (other pages)");
            benchreport::AtMost("lighting page idle, static mode (% of a core)", idle.own, "%", 0.3);
            std::printf("    threads (idle): %s\n", idle.threads.c_str());

            // Music: the same tones on the Home page first, for the baseline.
            std::unique_ptr<effects_test::TonePlayer> tones[2];
            // The tones play only with a private sound server. The same tones run through both the
            // baseline window and the music window.
            if (haveSound) {
                tones[0] = std::make_unique<effects_test::TonePlayer>(220.0, 0.4);
                tones[1] = std::make_unique<effects_test::TonePlayer>(1760.0, 0.3);
            }
            // Tab 0 with the tones playing is the baseline; the preview's own cost is music.own
            // minus base.own.
            OnUi([&] { tabs->SetSelectItem(0); });
            SleepMs(1000);
            const Window base = Measure(seconds);
            OnUi([&] {
                tabs->SetSelectItem(3);
                page->ChooseMode(kMusic);
            });
            SleepMs(1500);
            std::uint64_t steps0 = 0, frames0 = 0;
            long levels0 = 0;
            int paints0 = 0;
            // Counters are read on the UI thread before and after the window, and the rates are
            // their differences over the measured seconds. Example: 520 picture steps over 8.0 s
            // is 65 /s, exactly the printed target.
            OnUi([&] {
                steps0 = page->PreviewSteps();
                frames0 = d->Visualizer().FrameCount();
                levels0 = keyboard->Memory().music.count;
                paints0 = HostTestPaintCount(h);
            });
            const Window music = Measure(seconds);
            double steps = 0, vframes = 0, levels = 0, paints = 0;
            OnUi([&] {
                steps = static_cast<double>(page->PreviewSteps() - steps0) / music.seconds;
                vframes = static_cast<double>(d->Visualizer().FrameCount() - frames0) / music.seconds;
                levels = static_cast<double>(keyboard->Memory().music.count - levels0) / music.seconds;
                paints = (HostTestPaintCount(h) - paints0) / music.seconds;
                const Image img = HostTestSurface(h);
                // A screenshot goes to a fixed path when the surface exists; the result of Save is
                // not checked.
                if (!img.IsNull()) img.Save(L"/tmp/shots-light/bench_music.png");
            });
            Row("music: program, tones on Home (baseline)", Fmt("%.2f %% of a core", base.own), "");
            Row("music: program with the preview", Fmt("%.2f %% of a core", music.own), "");
            Row("music: the preview's own cost", Fmt("%.2f %% of a core", music.own - base.own), "<= 3 %");
            // The printed own cost leaves out the sound server, but the reported figure adds all
            // children's CPU during the preview. Example: music 4.0, base 3.0 and children 1.5
            // print 1.00 and report 2.50, judged against 3.
            benchreport::AtMost("music preview end to end (% of a core)", music.own - base.own + music.children, "%", 3.0);
            Row("music: sound server, tones on Home (baseline)", Fmt("%.2f %% of a core", base.children), "");
            Row("music: sound server during the preview", Fmt("%.2f %% of a core", music.children), "");
            Row("music: picture steps painted", Fmt("%.1f /s", steps), "65 /s");
            Row("music: visualizer frames", Fmt("%.1f /s", vframes), "");
            Row("music: window paints", Fmt("%.1f /s", paints), "");
            Row("music: levels sent to the keyboard", Fmt("%.1f /s", levels), "");
            std::printf("    threads (music): %s\n    threads (baseline): %s\n", music.threads.c_str(), base.threads.c_str());
            // The tones stop here, before the screen figures are measured.
            tones[0].reset();
            tones[1].reset();

            if (haveScreen) {
                // The screen changes colour four times a second.
                std::atomic<bool> painting{true};
                // Runs xsetroot every 250 ms, cycling the four colours; it stops when painting is
                // cleared or when a command fails.
                std::thread painter([&] {
                    const char* colours[] = {"#3080ff", "#ff4020", "#20c040", "#c0c0c0"};
                    for (int i = 0; painting.load(); ++i) {
                        const std::string cmd = "xsetroot -display " + xserver.Display() + " -solid '" + colours[i % 4] +
                                                "' >/dev/null 2>&1";
                        if (std::system(cmd.c_str()) != 0) break;
                        SleepMs(250);
                    }
                });
                // Gives the screen mode 1.5 s to start before the counters are read.
                OnUi([&] { page->ChooseMode(kScreen); });
                SleepMs(1500);
                std::uint64_t s0 = 0, st0 = 0, c0 = 0;
                long f0 = 0;
                OnUi([&] {
                    s0 = d->ScreenLight().SampleCount();
                    c0 = d->ScreenLight().CopyCount();
                    f0 = keyboard->Memory().framesShown;
                    st0 = page->PreviewSteps();
                });
                const Window scr = Measure(seconds);
                double samples = 0, frames = 0, painted = 0, copies = 0;
                OnUi([&] {
                    samples = static_cast<double>(d->ScreenLight().SampleCount() - s0) / scr.seconds;
                    copies = static_cast<double>(d->ScreenLight().CopyCount() - c0) / scr.seconds;
                    frames = static_cast<double>(keyboard->Memory().framesShown - f0) / scr.seconds;
                    painted = static_cast<double>(page->PreviewSteps() - st0) / scr.seconds;
                });
                Row("screen: program", Fmt("%.2f %% of a core", scr.own), "");
                Row("screen: X server", Fmt("%.2f %% of a core", scr.children), "");
                // ChildrenCpu counts every running direct child, so with a sound server this total
                // includes it as well as the X server.
                Row("screen: in total", Fmt("%.2f %% of a core", scr.own + scr.children), "<= 6 %");
                Row("screen: samples", Fmt("%.1f /s", samples), ">= 30 /s");
                Row("screen: of which copies of a changed screen", Fmt("%.1f /s", copies), "");
                benchreport::AtMost("screen preview in total (% of a core)", scr.own + scr.children, "%", 6.0);
                benchreport::AtLeast("screen preview samples", samples, "/s", 30.0);
                Row("screen: preview steps", Fmt("%.1f /s", painted), "");
                Row("screen: frames to the keyboard", Fmt("%.1f /s", frames), "");
                std::printf("    threads (screen): %s\n", scr.threads.c_str());
                OnUi([&] {
                    const Image img = HostTestSurface(h);
                    if (!img.IsNull()) img.Save(L"/tmp/shots-light/bench_screen.png");
                });
                // The painter is stopped and joined before leaving the block that owns its flag.
                painting = false;
                painter.join();
            }

            // The brightness slider dragged from its top to its bottom.
            OnUi([&] { page->ChooseMode(kStatic); });
            WaitFor([&] { return d->Tasks().Codes().Empty() && !d->Busy().IsOpen(); }, 5000);
            SleepMs(300);
            // Clearing the transfers after the page settles makes FeatureCount count only the
            // uploads the drag caused.
            keyboard->ClearTransfers();
            auto* slider = dynamic_cast<MSlider*>(d->GetControl(lightid::kBrightness));
            const CRect r = slider->GetRect();
            // The drag runs along the slider's vertical middle, starting 3 px inside its right
            // end.
            const int y = r.top + r.Height() / 2;
            std::size_t mostWaiting = 0;
            // Records the largest queue size seen, sampled after each move and while the queue
            // drains.
            auto watch = [&] { mostWaiting = std::max(mostWaiting, d->Tasks().Codes().Size()); };
            OnUi([&] {
                HostTestForgetClicks();
                HostTestMouse(h, TestMouse::Move, r.right - 3, y);
                HostTestMouse(h, TestMouse::LeftDown, r.right - 3, y);
            });
            // Moves 4 px left every 8 ms. For a slider from 100 to 300 that is x = 297 down to
            // 101, 50 moves.
            for (int x = r.right - 3; x >= r.left; x -= 4) {
                OnUi([&] { HostTestMouse(h, TestMouse::Move, x, y); });
                SleepMs(8);
                watch();
            }
            OnUi([&] { HostTestMouse(h, TestMouse::LeftUp, r.left, y); });
            // After the release, up to 500 checks 10 ms apart wait for the queue to empty and the
            // busy indicator to close.
            for (int i = 0; i < 500; ++i) {
                watch();
                bool done = false;
                OnUi([&] { done = d->Tasks().Codes().Empty() && !d->Busy().IsOpen(); });
                if (done) break;
                SleepMs(10);
            }
            SleepMs(300);
            LightSettingRow row;
            int shown = 0;
            OnUi([&] {
                ProfileStore::Instance().GetLightSetting(1, kStatic, row);
                shown = slider->GetProgress();
            });
            const int kept = keyboard->Memory().light.brightness;  // one below the program's, 0 staying 0
            // The stored value must equal the slider's, and the keyboard's must be one less,
            // floored at 0: a slider at 40 needs 39 on the keyboard, and a slider at 0 needs 0.
            const bool same = row.brightness == shown && kept == std::max(0, shown - 1);
            Row("drag: uploads sent", Fmt("%.0f", FeatureCount(*keyboard, 0xF7)), "");
            Row("drag: most uploads queued (running + waiting)", Fmt("%.0f", static_cast<double>(mostWaiting)), "<= 2");
            Row("drag: keyboard ends with the value shown", same ? "yes (" + std::to_string(shown) + ")" : "NO", "yes");
            benchreport::AtMost("slider drag: most uploads queued", static_cast<double>(mostWaiting), "", 2.0);
            // The yes or no answer is reported as 1 or 0 against at least 1.
            benchreport::AtLeast("slider drag: keyboard ends with the value shown (1 yes)", same ? 1.0 : 0.0, "", 1.0);
            // Destroying the dialog and posting quit on the UI thread end ShowModal, so the main
            // thread reaches join.
            OnUi([&] {
                d->DestroyDialog();
                ::PostQuitMessage(0);
            });
        });
        // The main thread stays in the modal loop for the whole measurement.
        dlg->ShowModal(SW_SHOW);
        // Joined before reset, so the driver no longer uses page, d, tabs or the slider.
        driver.join();
        dlg.reset();
    }
    // Uninstalled only after the dialog is gone; the host shuts down last.
    sim::UninstallSimulatedKeyboard();
    HostShutdown();
    // Always 0; the targets are judged by benchreport and shown in the printed rows.
    return 0;
}
