// The macro page's figures, printed with their targets:
//
//   key event to record list: a key pressed on the simulated keyboard, from
//     the filter's thread as the capture sees it, until the record is in the
//     page's record list (p50, p99, max over many events)
//   record list scroll: a wheel notch over the page's record list holding
//     10,000 records, until the window has repainted (p50, p99, max)
//   and, for information: showing a 10,000-step macro and saving its
//   records after a move.
//
// In process: KeyboardDlg under the headless platform with the simulated
// keyboard, key filter and virtual keyboard. Usage: macro_bench [--events N]
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_bench.h"
#include "app/keyboard_dlg.h"
#include "app/pages/macro_page.h"
#include "app/texts.h"
#include "link/softkeys/vhidev.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "store/profile_store.h"
#include "store/settings.h"
#include "tavri/host.h"
#include "tavri/host_test.h"
#include "tavri/record_list.h"
#include "tavri/static_controls.h"
#include "tavri/tab_ctrl.h"
#include "test_support.h"
#include "bench_report.h"
#include "../toolkit/bench_support.h"

namespace {

using tavribench::LoadAverage;
using tavribench::Percentile;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Row {
    std::string figure;
    double value;
    double target;  // < 0: information only
};
std::vector<Row> g_rows;

void Report(const std::string& name, const std::vector<double>& ms, double target) {
    std::printf("  %-44s p50 %.3f  p95 %.3f  p99 %.3f  max %.3f ms  (%zu samples)\n", name.c_str(),
                Percentile(ms, 0.5), Percentile(ms, 0.95), Percentile(ms, 0.99), Percentile(ms, 1.0), ms.size());
    g_rows.push_back({name + ", p99 (ms)", Percentile(ms, 0.99), target});
    benchreport::AtMost(name + ", p99", ms.empty() ? benchreport::kNotMeasured : Percentile(ms, 0.99), "ms", target);
}

struct World {
    testsupport::IsolatedHome home;
    std::shared_ptr<sim::SimulatedKeyboard> keyboard;
    std::shared_ptr<sim::SimVirtualKeyboard> keys = std::make_shared<sim::SimVirtualKeyboard>();
    std::shared_ptr<sim::SimFilter> filter = std::make_shared<sim::SimFilter>();
    std::unique_ptr<KeyboardDlg> dlg;
    HWND hwnd = nullptr;

    bool Start() {
        testsupport::MakeDirs(home.config() + "/Keyloom");
        testsupport::WriteFile(home.config() + "/Keyloom/settings.ini", "[settings]\nLCID=1033\n");
        keyboard = sim::InstallSimulatedKeyboard(201, 0, "");
        if (!keyboard) return false;
        softkeys::VHidev::Instance().SetBackend(keys->MakeBackend());
        KeyboardDlg::Setup setup;
        setup.filter = filter;
        setup.shellOpen = [](const CString&) { return true; };
        setup.exitProcess = [](int) {};
        dlg = std::make_unique<KeyboardDlg>(std::move(setup));
        hwnd = dlg->Create(nullptr, L"Keyloom", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720));
        if (!hwnd) return false;
        auto* status = dynamic_cast<MText*>(dlg->GetControl(kbd::kStatusLine));
        if (!HostTestPumpUntil([&] { return status && status->GetTitle() == Text(60) && dlg->Tasks().Codes().Empty(); },
                               10000))
            return false;
        auto* tabs = dynamic_cast<MTabCtrl*>(dlg->GetControl(kbd::kTabs));
        tabs->SetSelectItem(2);
        dlg->OnTabSelected(2);
        HostTestPump(100);
        return dlg->Macro() != nullptr;
    }
    ~World() {
        dlg.reset();
        sim::UninstallSimulatedKeyboard();
    }
};

// Key presses and releases from another thread, as the filter's thread
// delivers them; each waits until the one before is in the list.
void MeasureKeyToList(World& w, int events) {
    std::printf("\n== key event to record list (%d events) ==\n", events);
    MacroPage& page = *w.dlg->Macro();
    auto* list = dynamic_cast<CRecordList*>(w.dlg->GetControl(MacroPage::kRecordList));
    page.NewMacro();
    if (!page.StartRecording() || !page.SystemWide()) {
        std::printf("  recording did not start system-wide\n");
        return;
    }
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(events));
    std::atomic<int> next{0};  // the event the injector may send
    std::thread injector([&] {
        for (int i = 0; i < events; ++i) {
            while (next.load() < i) std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int usage = 4 + (i / 2) % 26;  // a to z, each pressed then released
            sent[static_cast<std::size_t>(i)] = Clock::now();
            w.filter->Inject(usage, i % 2 == 0);
        }
    });
    std::vector<double> ms;
    const int base = list->GetItemCount();
    for (int i = 0; i < events; ++i) {
        next = i;
        if (!HostTestPumpUntil([&] { return list->GetItemCount() > base + i; }, 2000)) {
            std::printf("  event %d did not arrive\n", i);
            next = events;
            break;
        }
        ms.push_back(Ms(Clock::now() - sent[static_cast<std::size_t>(i)]));
    }
    injector.join();
    page.StopRecording();
    Report("key event to record list", ms, 2.0);
}

void MeasureLongList(World& w, int notches) {
    std::printf("\n== a macro of 10,000 steps ==\n");
    MacroPage& page = *w.dlg->Macro();
    auto* list = dynamic_cast<CRecordList*>(w.dlg->GetControl(MacroPage::kRecordList));
    page.NewMacro();
    const int id = page.SelectedMacroId();
    std::vector<MacroRecordRow> rows;
    for (int i = 0; i < 10000; ++i) {
        MacroRecordRow r;
        r.macroId = id;
        r.recordIndex = i;
        r.type = i % 2 ? 3 : 2;
        r.value = 65 + (i / 2) % 26;
        r.delayTime = 10 + i % 50;
        r.desc = CString(std::wstring(1, static_cast<wchar_t>(L'A' + (i / 2) % 26)).c_str());
        rows.push_back(r);
    }
    ProfileStore::Instance().AddMacroRecords(rows);
    auto t0 = Clock::now();
    page.ShowSelectedMacro();
    UpdateWindow(w.hwnd);
    const double show = Ms(Clock::now() - t0);
    std::printf("  show the macro (10,000 rows into the list, painted)  %.1f ms\n", show);
    g_rows.push_back({"show a 10,000-step macro (ms)", show, -1});
    list->SetCurSel(5000);
    t0 = Clock::now();
    page.MoveRecord(1);
    const double save = Ms(Clock::now() - t0);
    std::printf("  move a record and save all 10,000                    %.1f ms\n", save);
    g_rows.push_back({"move a record in 10,000 and save them (ms)", save, -1});

    // The repaint a notch costs: the scroll handled and the window painted
    // at once (UpdateWindow), as the toolkit's list bench measures it.
    const CPoint at = list->GetRect().CenterPoint();
    list->ScrollTo(0);
    UpdateWindow(w.hwnd);
    HostTestPump(50);
    std::vector<double> repaint;
    CRect painted;
    for (int i = 0; i < notches; ++i) {
        const bool down = (i / 100) % 2 == 0;
        t0 = Clock::now();
        list->OnScroll(1, down ? 1 : 0, at);
        UpdateWindow(w.hwnd);
        repaint.push_back(Ms(Clock::now() - t0));
        painted = HostTestLastPaintRect(w.hwnd);
    }
    std::printf("  last repaint covered %d x %d px\n", painted.Width(), painted.Height());
    Report("record list scroll, one notch repainted", repaint, 2.0);

    // And through the window's queue: the wheel event in, until the window
    // has painted (includes waiting for the window's paint tick).
    std::vector<double> queued;
    for (int i = 0; i < notches; ++i) {
        const bool down = (i / 100) % 2 == 0;
        const int before = HostTestPaintCount(w.hwnd);
        t0 = Clock::now();
        HostTestWheel(w.hwnd, down ? -120 : 120, at.x, at.y);
        if (!HostTestPumpUntil([&] { return HostTestPaintCount(w.hwnd) > before; }, 1000)) continue;
        queued.push_back(Ms(Clock::now() - t0));
    }
    std::printf("  wheel event to painted window: p50 %.3f  p99 %.3f ms (%zu of %d)\n", Percentile(queued, 0.5),
                Percentile(queued, 0.99), queued.size(), notches);
    g_rows.push_back({"wheel event to painted window, p50 (ms)", Percentile(queued, 0.5), -1});
}

}  // namespace

int main(int argc, char** argv) {
    int events = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--events" && i + 1 < argc) events = std::max(2, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--events N]\n", argv[0]);
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("macro bench: load average %s, %ld cores\n", LoadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    if (!appbench::StartHeadlessHost("macro_bench")) return 1;
    CurrentLanguageId = 1033;
    {
        World world;
        if (!world.Start()) {
            std::printf("the main window did not connect to the simulated keyboard\n");
            return 1;
        }
        MeasureKeyToList(world, events);
        MeasureLongList(world, 400);
    }
    HostShutdown();

    std::printf("\nload average after: %s\n\n", LoadAverage().c_str());
    std::printf("%-56s %10s %8s  %s\n", "figure", "value", "target", "met");
    for (const Row& r : g_rows) {
        if (r.target < 0) std::printf("%-56s %10.3f %8s\n", r.figure.c_str(), r.value, "-");
        else
            std::printf("%-56s %10.3f %8.3g  %s\n", r.figure.c_str(), r.value, r.target,
                        r.value >= 0 && r.value <= r.target ? "yes" : "NO");
    }
    return 0;
}
