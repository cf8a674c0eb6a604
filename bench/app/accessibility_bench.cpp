// What accessibility costs the main window, printed with its targets:
//
//   without an assistive client: window construction to the connected look,
//   idle CPU of the shown window, and whether the bridge made any object or
//   announced anything (it must not);
//   with a client: the time to walk the whole accessible tree of the main
//   window (every page, every key and picker item), reading each object's
//   role, name, states, bounds and value the way a screen reader's first
//   look does, cold (objects made) and warm; then idle CPU while listening.
//
// Usage: accessibility_bench [--runs N] [--idle SECONDS]
// The machine may be shared: the load average is printed before and after.
#include <sys/resource.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_bench.h"
#include "app/keyboard_dlg.h"
#include "bench_report.h"
#include "../toolkit/bench_support.h"
#include "app/texts.h"
#include "link/softkeys/vhidev.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "tavri/host.h"
#include "tavri/host_test.h"
#include "tavri/static_controls.h"
#include "tavri/tavri.h"
#include "test_support.h"

namespace {

using tavribench::LoadAverage;
using tavribench::Median;

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double SelfCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Row(const char* what, double value, const char* unit, const char* target) {
    std::printf("  %-58s %9.2f %-6s %s\n", what, value, unit, target);
}

// Connected: the status line shows text 60.
class BenchDlg : public KeyboardDlg {
public:
    using KeyboardDlg::KeyboardDlg;
    std::atomic<std::int64_t> connectedUs{0};
    LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        const LRESULT r = KeyboardDlg::OnWindowMessage(msg, wParam, lParam);
        if (connectedUs.load() == 0) {
            auto* status = dynamic_cast<MControlFont*>(GetControl(kbd::kStatusLine));
            if (status && status->GetTitle() == Text(60)) connectedUs = NowUs();
        }
        return r;
    }
};

struct World {
    testsupport::IsolatedHome home;
    std::shared_ptr<sim::SimulatedKeyboard> keyboard;
    std::shared_ptr<sim::SimVirtualKeyboard> keys = std::make_shared<sim::SimVirtualKeyboard>();
    std::unique_ptr<BenchDlg> dlg;
    std::int64_t createdUs = 0;

    bool Start() {
        testsupport::MakeDirs(home.config() + "/Keyloom");
        testsupport::WriteFile(home.config() + "/Keyloom/settings.ini", "[settings]\nLCID=1033\n");
        keyboard = sim::InstallSimulatedKeyboard(201, 0, "");
        if (!keyboard) return false;
        softkeys::VHidev::Instance().SetBackend(keys->MakeBackend());
        KeyboardDlg::Setup setup;
        setup.filter = std::make_shared<sim::SimFilter>();
        setup.shellOpen = [](const CString&) { return true; };
        setup.exitProcess = [](int) {};
        createdUs = NowUs();
        dlg = std::make_unique<BenchDlg>(std::move(setup));
        if (!dlg->Create(nullptr, L"Keyloom", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720))) return false;
        HostTestPumpUntil([&] { return dlg->connectedUs.load() != 0; }, 10000);
        return dlg->connectedUs.load() != 0;
    }
    double StartMs() const { return static_cast<double>(dlg->connectedUs.load() - createdUs) / 1000.0; }
    ~World() {
        dlg.reset();
        sim::UninstallSimulatedKeyboard();
    }
};

// Runs the window's messages for `ms`, asleep between them as the program's
// own loop is (a polling pump would measure itself).
void PumpAsleep(int ms) {
    const std::int64_t end = NowUs() + static_cast<std::int64_t>(ms) * 1000;
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        const std::int64_t left = (end - NowUs()) / 1000;
        if (left <= 0) return;
        WaitMessageTimeout(static_cast<int>(left));
    }
}

// Idle CPU of this process while the window runs for `seconds`.
double IdlePercent(double seconds) {
    PumpAsleep(1000);
    const double c0 = SelfCpuSeconds();
    const std::int64_t t0 = NowUs();
    PumpAsleep(static_cast<int>(seconds * 1000));
    const double wall = static_cast<double>(NowUs() - t0) / 1e6;
    return 100.0 * (SelfCpuSeconds() - c0) / wall;
}

int g_events = 0;
void CountEvent(void*) { ++g_events; }

struct WalkResult {
    int objects = 0;
    int named = 0;
    double ms = 0;
};

// A client's first look: everything below the window, with what a screen
// reader reads of each object.
WalkResult Walk(QAccessibleInterface* window) {
    WalkResult r;
    const std::int64_t t0 = NowUs();
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* i) {
        for (int n = 0, count = i->childCount(); n < count; ++n) {
            QAccessibleInterface* c = i->child(n);
            if (!c) continue;
            ++r.objects;
            if (!c->text(QAccessible::Name).isEmpty()) ++r.named;
            (void)c->role();
            (void)c->state();
            (void)c->rect();
            (void)c->text(QAccessible::Value);
            if (QAccessibleValueInterface* v = c->valueInterface()) (void)v->currentValue();
            visit(c);
        }
    };
    visit(window);
    r.ms = static_cast<double>(NowUs() - t0) / 1000.0;
    return r;
}

QAccessibleInterface* MainWindowObject() {
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; app && i < app->childCount(); ++i)
        if (QAccessibleInterface* w = app->child(i); w && w->text(QAccessible::Name) == QStringLiteral("Keyloom"))
            return w;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    double idleSeconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--idle" && i + 1 < argc) idleSeconds = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--idle SECONDS]\n", argv[0]);
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("accessibility bench: load average %s, %ld cores\n", LoadAverage().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    if (!appbench::StartHeadlessHost("accessibility_bench")) return 1;
    CurrentLanguageId = 1033;
    HostTestAccessibleEventSink(&CountEvent);

    std::printf("\n== without an assistive client (%d starts) ==\n", runs);
    std::vector<double> starts;
    for (int i = 0; i < runs; ++i) {
        World w;
        if (!w.Start()) {
            std::printf("  start %d: no connection in 10 s\n", i);
            continue;
        }
        starts.push_back(w.StartMs());
    }
    Row("window construction to the connected look, median", Median(starts), "ms", "(as the main window bench)");
    {
        World w;
        if (!w.Start()) {
            std::printf("  no connection\n");
            return 1;
        }
        // Focus moves, a page change and a language-like re-title: none may
        // cost an object or an announcement while nobody listens.
        for (int n = 0; n < 20; ++n) {
            HostTestKey(w.dlg->GetSafeHwnd(), VK_TAB, true, 0);
            HostTestKey(w.dlg->GetSafeHwnd(), VK_TAB, false, 0);
        }
        HostTestPump(200);
        const double idle = IdlePercent(idleSeconds);
        Row("idle CPU, shown window", idle, "% core", "(as the main window bench)");
        Row("objects made by the bridge", HostAccessibleObjectCount(), "", "target 0");
        Row("events announced", g_events, "", "target 0");
        Row("bridge listening (1 = yes)", HostAccessibilityListening() ? 1 : 0, "", "target 0");
        benchreport::AtMost("no client: idle CPU, shown window", idle, "% core", 0.3);
        benchreport::AtMost("no client: accessibility objects made", HostAccessibleObjectCount(), "", 0);
        benchreport::AtMost("no client: events announced", g_events, "", 0);

        std::printf("\n== an assistive client walks the whole tree of the main window ==\n");
        QAccessibleInterface* win = MainWindowObject();
        if (!win) {
            std::printf("  the main window has no accessible object\n");
            return 1;
        }
        const WalkResult cold = Walk(win);
        std::vector<double> warm;
        WalkResult last;
        for (int i = 0; i < runs; ++i) {
            last = Walk(win);
            warm.push_back(last.ms);
        }
        std::printf("  %d objects below the window, %d of them named\n", cold.objects, cold.named);
        Row("first walk (objects made)", cold.ms, "ms", "target <= 200");
        Row("later walks, median", Median(warm), "ms", "target <= 200");
        Row("objects held by the bridge after the walk", HostAccessibleObjectCount(), "", "");
        benchreport::AtMost("client: walk of the whole tree, first", cold.ms, "ms", 200);
        benchreport::AtMost("client: walk of the whole tree, median of later walks", Median(warm), "ms", 200);
        g_events = 0;
        const double listening = IdlePercent(idleSeconds);
        Row("idle CPU, shown window, client listening", listening, "% core", "");
        Row("events announced while idle", g_events, "", "");
    }
    HostTestAccessibleEventSink(nullptr);
    HostShutdown();
    std::printf("\nload average after: %s\n", LoadAverage().c_str());
    return 0;
}
