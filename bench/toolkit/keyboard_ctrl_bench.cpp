// Keyboard view figures on the offscreen platform, with a 104-key layout over
// a 940 x 300 keyboard picture in a 1280 x 720 window:
//   redraw   the control's full redraw (cache cleared) in mode 104, through
//            the window's paint message and the drawing alone, as CPU time
//            of the UI thread; other modes for comparison; in mode 104 also
//            new colours for every key without clearing the cache (only the
//            outlines are repainted)
//   idle     a lighting preview tick whose frame shows nothing new: paints
//            counted while the 10 ms tick runs
//   cpu      CPU share of the process and of the UI thread over several
//            seconds: the lighting preview (mode 102, 10 ms tick, a frame
//            per tick) and the music picture (mode 104, colours set by a
//            worker 65 times a second, each followed by a repaint request),
//            with the UI thread's wake-ups per second: on an idle core each
//            wake-up starts cold, and costs more than the work it runs
// Usage: keyboard_ctrl_bench [runs] [seconds]   (default 201 runs, 5 s per CPU case)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "bench_support.h"
#include "tavri/host_test.h"
#include "tavri/keyboard_ctrl.h"
#include "tavri/tavri.h"

namespace {

using tavribench::Clock;
using tavribench::MsSince;
using tavribench::Percentile;
using tavribench::PumpFor;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ProcessCpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

constexpr UINT kKbId = 67;
constexpr int kPictureW = 940;
constexpr int kPictureH = 300;
constexpr int kUnit = 40;

struct KeySpec {
    CRect rect;
    CString name;
};

// A full-size 104-key layout: function row, main block, navigation block and
// keypad, 40 px to a key unit.
std::vector<KeySpec> Layout104() {
    std::vector<KeySpec> keys;
    auto add = [&](double x, int row, double w, int rows = 1) {
        const int left = 10 + static_cast<int>(std::lround(x * kUnit));
        const int top = 10 + row * 45 + (row > 0 ? 10 : 0);
        const int right = left + static_cast<int>(std::lround(w * kUnit)) - 2;
        const int bottom = top + rows * 45 - 7;
        keys.push_back({CRect(left, top, right, bottom), CString::Formatted(L"K%d", static_cast<int>(keys.size()) + 1)});
    };
    auto run = [&](double x, int row, int count) {
        for (int i = 0; i < count; ++i) add(x + i, row, 1);
    };
    // Function row: Esc, F1-F12 in three groups, PrtSc ScrLk Pause.
    add(0, 0, 1);
    run(2, 0, 4);
    run(6.5, 0, 4);
    run(11, 0, 4);
    run(15.5, 0, 3);
    // Number row, Backspace; Ins Home PgUp; NumLock / * -.
    run(0, 1, 13);
    add(13, 1, 2);
    run(15.5, 1, 3);
    run(19, 1, 4);
    // Tab row; Del End PgDn; 7 8 9 and the tall +.
    add(0, 2, 1.5);
    run(1.5, 2, 12);
    add(13.5, 2, 1.5);
    run(15.5, 2, 3);
    run(19, 2, 3);
    add(22, 2, 1, 2);
    // Caps row; 4 5 6.
    add(0, 3, 1.75);
    run(1.75, 3, 11);
    add(12.75, 3, 2.25);
    run(19, 3, 3);
    // Shift row; Up; 1 2 3 and the tall Enter.
    add(0, 4, 2.25);
    run(2.25, 4, 10);
    add(12.25, 4, 2.75);
    add(16.5, 4, 1);
    run(19, 4, 3);
    add(22, 4, 1, 2);
    // Bottom row; arrows; 0 and the keypad point.
    for (double x : {0.0, 1.25, 2.5}) add(x, 5, 1.25);
    add(3.75, 5, 6.25);
    for (double x : {10.0, 11.25, 12.5, 13.75}) add(x, 5, 1.25);
    run(15.5, 5, 3);
    add(19, 5, 2);
    add(21, 5, 1);
    return keys;
}

// A keyboard picture: a dark case with lighter key caps.
Image MakePicture(const std::vector<KeySpec>& keys) {
    Image img(kPictureW, kPictureH);
    Graphics g(img);
    g.SetAntiAlias(true);
    g.FillRoundRect(CRect(0, 0, kPictureW, kPictureH), 14, 0xFF1C1F24);
    for (const KeySpec& k : keys) g.FillRoundRect(k.rect, 6, 0xFF3A3F47);
    return img;
}

class BenchDialog : public MDialog {
public:
    void InitUI(CRect) override {
        kb = dynamic_cast<KeyboardCtrl*>(CreateControl(L"KeyboardCtrl", kKbId, CRect(170, 150, 170 + kPictureW, 150 + kPictureH + 20)));
        if (!kb) return;
        kb->SetKeyboardImage(L"bench_keyboard.png");
        kb->SetWidthAndHeight(kPictureW, kPictureH);
        DWORD value = 1;
        for (const KeySpec& k : keys) kb->AddKeyItem(k.name, k.name, value++, k.rect, L"");
    }
    std::vector<KeySpec> keys;
    KeyboardCtrl* kb = nullptr;
};

void PrintFigures(const char* name, const std::vector<double>& v, const char* target) {
    std::printf("%-40s median %7.3f ms   p95 %7.3f ms   (%zu runs)%s%s\n", name, Percentile(v, 0.5),
                Percentile(v, 0.95), v.size(), *target ? "   target " : "", target);
}

struct Share {
    double processPct;
    double uiPct;
    double paintsPerSecond;
    double uiWakesPerSecond;  // the UI thread's voluntary context switches
};

long UiWakes() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
}

// Pumps for `seconds` and measures what the process and this (the UI)
// thread spent meanwhile.
Share Measure(HWND h, double seconds) {
    const int paints0 = HostTestPaintCount(h);
    const double proc0 = ProcessCpuMs();
    const double ui0 = ThreadCpuMs();
    const long wakes0 = UiWakes();
    const auto t0 = Clock::now();
    PumpFor(seconds * 1000.0);
    const double wall = MsSince(t0);
    return Share{100.0 * (ProcessCpuMs() - proc0) / wall, 100.0 * (ThreadCpuMs() - ui0) / wall,
                 1000.0 * (HostTestPaintCount(h) - paints0) / wall, 1000.0 * static_cast<double>(UiWakes() - wakes0) / wall};
}

void PrintShare(const char* name, const Share& s, const char* target) {
    std::printf("%-40s process %5.2f %% of a core   UI thread %5.2f %%   %5.1f paints/s   %5.1f wakes/s   target %s\n",
                name, s.processPct, s.uiPct, s.paintsPerSecond, s.uiWakesPerSecond, target);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 201;
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 5.0;

    // A program folder of its own holding the keyboard picture.
    char folder[] = "/tmp/keyboard_ctrl_bench.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string skins = std::string(folder) + "/skins/theme1/";
    std::filesystem::create_directories(skins);
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" TAVRI_BENCH_SCREEN, 0);
    setenv("KEYLOOM_PROGRAM_DIR", folder, 1);
    int qtArgc = 1;
    char name[] = "keyboard_ctrl_bench";
    char* qtArgv[] = {name, nullptr};
    if (!HostInitialize(qtArgc, qtArgv)) {
        std::fprintf(stderr, "no display platform (set QT_QPA_PLATFORM=offscreen)\n");
        return 1;
    }
    int rc = 0;
    {
        const std::vector<KeySpec> keys = Layout104();
        if (!MakePicture(keys).Save(CString::FromUtf8(skins + "bench_keyboard.png"))) {
            std::fprintf(stderr, "cannot write the keyboard picture\n");
            return 1;
        }
        BenchDialog dlg;
        dlg.keys = keys;
        const HWND h = dlg.Create(nullptr, L"Bench", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720));
        KeyboardCtrl* kb = dlg.kb;
        if (!h || !kb || kb->GetKeyCount() != 104) {
            std::fprintf(stderr, "setup failed: window %p, %d keys\n", static_cast<void*>(h), kb ? kb->GetKeyCount() : -1);
            HostShutdown();
            return 1;
        }
        PumpFor(100);
        std::printf("window 1280 x 720, KeyboardCtrl %d x %d with %d keys over a %d x %d picture\n",
                    kb->GetRect().Width(), kb->GetRect().Height(), kb->GetKeyCount(), kPictureW, kPictureH);

        // ---- full redraw ----
        auto redraw = [&](int mode, const char* label, const char* target) {
            kb->SetKeyboardCtrlMode(mode);
            PumpFor(30);
            std::vector<double> paint, draw;
            // CPU time of this thread: the machine may be shared, and time
            // spent waiting for a core is not the control's.
            std::vector<double> refresh;
            for (int i = 0; i < runs; ++i) {
                // New colours alone redraw only the outlines; a cleared
                // cache makes it the full redraw.
                kb->ResetAllItemsColor(RGB(i & 0xFF, 255 - (i & 0xFF), 80));
                kb->SetUpdate(0, 0);
                kb->UpdateControl();
                const double t0 = ThreadCpuMs();
                UpdateWindow(h);
                paint.push_back(ThreadCpuMs() - t0);
            }
            for (int i = 0; mode == 104 && i < runs; ++i) {
                kb->ResetAllItemsColor(RGB(255 - (i & 0xFF), i & 0xFF, 80));
                const double t0 = ThreadCpuMs();
                UpdateWindow(h);
                refresh.push_back(ThreadCpuMs() - t0);
            }
            Image surface(1280, 720);
            for (int i = 0; i < runs; ++i) {
                kb->SetUpdate(0, 0);
                const double t0 = ThreadCpuMs();
                dlg.GetPaintManager().PaintInto(surface, kb->GetRect());
                draw.push_back(ThreadCpuMs() - t0);
            }
            char title[80];
            std::snprintf(title, sizeof title, "mode %s redraw (paint message)", label);
            const std::string title0 = title;
            PrintFigures(title, paint, target);
            std::snprintf(title, sizeof title, "  of which drawing");
            PrintFigures(title, draw, "");
            if (!refresh.empty()) PrintFigures("  new colours, outlines only", refresh, "");
            if (*target) benchreport::AtMost(std::string(title0) + ", median", Percentile(paint, 0.5), "ms", 0.5);
        };
        redraw(104, "104", "<= 0.5 ms");
        redraw(102, "102", "");
        redraw(101, "101", "");
        redraw(100, "100", "");

        // ---- a tick that changes no frame ----
        kb->SetKeyboardCtrlMode(102);
        std::vector<BYTE> steady(104 * 8, 200);
        kb->SetLightModeData(steady.data(), static_cast<int>(steady.size()));
        kb->SetLightSpeed(7);
        kb->SetRunTimer(1);
        UINT tick = dlg.SetMTimer(10);
        PumpFor(100);
        {
            const int frame0 = kb->GetFrameIndex();
            const Share s = Measure(h, 2.0);
            std::printf("%-40s %.1f paints/s while the frame index moves (%d -> %d)   target 0\n",
                        "preview tick, 8 identical frames", s.paintsPerSecond, frame0, kb->GetFrameIndex());
            if (s.paintsPerSecond > 0.5) rc = 2;
            benchreport::AtMost("preview tick, 8 identical frames: repaints", s.paintsPerSecond, "paints/s", 0);
        }
        kb->SetLightModeData(nullptr, 0);
        PumpFor(50);
        {
            const Share s = Measure(h, 2.0);
            std::printf("%-40s %.1f paints/s   target 0\n", "preview tick, no frame data", s.paintsPerSecond);
            benchreport::AtMost("preview tick, no frame data: repaints", s.paintsPerSecond, "paints/s", 0);
        }
        PrintShare("idle window, 10 ms tick, no frame data", Measure(h, seconds), "(baseline)");

        // ---- lighting preview: a moving wave, a new frame every tick ----
        constexpr int kFrames = 60;
        std::vector<BYTE> wave(104 * kFrames);
        for (int f = 0; f < kFrames; ++f)
            for (int k = 0; k < 104; ++k)
                wave[f * 104 + k] =
                    static_cast<BYTE>(127.5 + 127.5 * std::sin(2 * M_PI * (k / 104.0 * 3 + f / static_cast<double>(kFrames))));
        kb->SetLightModeData(wave.data(), static_cast<int>(wave.size()));
        for (int speed : {4, 2}) {
            kb->SetLightSpeed(speed);
            PumpFor(100);
            char title[80];
            std::snprintf(title, sizeof title, "lighting preview, speed %d (%d ms frames)", speed, speed == 4 ? 10 : 30);
            const Share share = Measure(h, seconds);
            PrintShare(title, share, "<= 1 %");
            benchreport::AtMost(std::string(title) + ": process CPU", share.processPct, "% core", 1.0);
        }
        kb->SetLightModeData(nullptr, 0);
        dlg.KillMTimer(tick);

        // ---- music picture: a worker sets every key 65 times a second ----
        kb->SetKeyboardCtrlMode(104);
        PumpFor(50);
        std::atomic<bool> stop{false};
        std::atomic<int> updates{0};
        std::thread engine([&] {
            const auto period = std::chrono::nanoseconds(1000000000 / 65);
            auto next = Clock::now();
            for (int n = 0; !stop.load(); ++n) {
                for (DWORD k = 1; k <= 104; ++k) {
                    const int level = static_cast<int>(127.5 + 127.5 * std::sin(n * 0.2 + k * 0.3));
                    kb->SetKeyColor(k, RGB(level, 255 - level, 40));
                }
                kb->UpdateControl();
                ++updates;
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        PumpFor(100);
        const int updates0 = updates.load();
        const auto t0 = Clock::now();
        const Share music = Measure(h, seconds);
        const double rate = 1000.0 * (updates.load() - updates0) / MsSince(t0);
        stop = true;
        engine.join();
        char title[80];
        std::snprintf(title, sizeof title, "music picture, %.0f updates/s", rate);
        PrintShare(title, music, "<= 1 %");
        benchreport::AtMost("music picture, 65 updates/s: process CPU", music.processPct, "% core", 1.0);
        dlg.DestroyWindow();
    }
    HostShutdown();
    std::filesystem::remove_all(folder);
    return rc;
}
