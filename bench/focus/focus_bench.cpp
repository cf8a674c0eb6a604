// Per-application profiles, printed with their targets:
//
//   focus change to the new profile's keys in effect, under Xvfb: from the
//     moment the window manager's _NET_ACTIVE_WINDOW changes (the bench
//     plays the window manager) until the simulated filter holds the linked
//     profile's software key table (104 keys)
//   idle cost of the X11 focus source: the CPU this process uses while only
//     the source runs and nothing changes, in % of one core
//
// In process: KeyboardDlg under the headless platform on the simulated
// keyboard, filter and virtual keyboard, in a private home folder, its focus
// source on a private Xvfb.
//
// Usage: focus_bench [--runs N] [--idle SECONDS]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../toolkit/bench_support.h"
#include "app/keyboard_dlg.h"
#include "app_bench.h"
#include "bench_report.h"
#include "link/softkeys/vhidev.h"
#include "platform/focus_source.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "store/profile_store.h"
#include "store/settings.h"
#include "tavri/host.h"
#include "tavri/host_test.h"
#include "test_servers.h"
#include "test_support.h"
#include "x11_focus_windows.h"

namespace {

using tavribench::Clock;
using tavribench::MsSince;
using tavribench::Percentile;

// User plus system CPU of the whole process, in seconds, with the microsecond parts added.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Every key of the layout gets a letter in `profile`; the codes in table order.
int FillProfile(ProfileStore& store, const KeyboardLayout& layout, int profile, int shift) {
    ProfileStore::Transaction tx(store);
    int n = 0;
    for (const LayoutKey& key : layout.keys) {
        KeyAssignmentRow row;
        row.profile = profile;
        row.keyCode = key.item.code;
        row.macroType = 2;
        row.macroValue = 4 + (key.item.code + shift) % 26;
        if (store.SaveKeyAssignment(row) > 0) ++n;
    }
    tx.Commit();
    return n;
}

// The filter's table as a profile's rows put it there.
std::vector<std::uint16_t> TableOf(ProfileStore& store, int profile) {
    // Keeps only the key codes, in the order the store lists them; this is what the watcher
    // expects the filter's table to match.
    std::vector<KeyAssignmentRow> rows;
    store.ListKeyAssignments(profile, 0, rows);
    std::vector<std::uint16_t> codes;
    for (const KeyAssignmentRow& r : rows) codes.push_back(static_cast<std::uint16_t>(r.keyCode));
    return codes;
}

// Drops the zero entries and keeps the order, so empty slots in the filter's table are ignored in
// the comparison.
std::vector<std::uint16_t> NonZero(const std::vector<std::uint16_t>& v) {
    std::vector<std::uint16_t> out;
    for (std::uint16_t c : v)
        if (c) out.push_back(c);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 100;
    double idleSeconds = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Runs are at least 10 and the idle time at least 1 s. An unknown argument, or a flag with
        // no value, prints the usage and exits with 2.
        if (a == "--runs" && i + 1 < argc) runs = std::max(10, std::atoi(argv[++i]));
        else if (a == "--idle" && i + 1 < argc) idleSeconds = std::max(1.0, std::atof(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--idle SECONDS]\n", argv[0]);
            return 2;
        }
    }
    // Line buffering makes each progress line appear as soon as it is printed, even through a
    // pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("focus bench: load average %.2f %.2f %.2f, %ld cores, %d runs, %.0f s idle\n", load[0], load[1],
                load[2], sysconf(_SC_NPROCESSORS_ONLN), runs, idleSeconds);

    effects_test::PrivateXServer x;
    std::string why;
    if (!x.Start(640, 480, &why)) {
        std::printf("no Xvfb: %s\n", why.c_str());
        // Without Xvfb, both figures are still reported, marked as not measured, and the bench
        // exits with 1.
        benchreport::AtMost("focus change to the profile's keys in effect, X11 (p95)", benchreport::kNotMeasured, "ms", 30);
        benchreport::AtMost("idle CPU of the X11 focus source", benchreport::kNotMeasured, "% core", 0.05);
        return 1;
    }
    // The bench plays the window manager. The second name given to Make is what LinkApplication
    // uses below.
    focustest::X11Windows wm(x.Display());
    const xcb_window_t game = wm.Make("game.bin", "Game");
    const xcb_window_t term = wm.Make("konsole", "Term");

    // ---- the idle cost: only the source runs ----
    double idlePercent = benchreport::kNotMeasured;
    {
        // The idle phase uses its own source, which is stopped before the dialog creates one.
        auto source = platform::MakeX11FocusSource(x.Display());
        std::atomic<int> reports{0};
        if (source->Start([&](const platform::FocusNames&) { ++reports; }, why)) {
            // Waits past the first report so that it falls outside the measured window.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its first report
            const double c0 = CpuSeconds();
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
            const double wall = MsSince(t0) / 1000.0;
            // For example, 0.004 s of CPU over 20 s is 0.02%, under the 0.05% target.
            idlePercent = 100.0 * (CpuSeconds() - c0) / wall;
            source->Stop();
            std::printf("\n== idle: %.1f s with the X11 source watching, %d report(s) ==\n", wall, reports.load());
            std::printf("  CPU of this process: %.4f %% of a core\n", idlePercent);
        } else {
            std::printf("the X11 source does not start: %s\n", why.c_str());
        }
    }

    // ---- the switch: window manager to key table ----
    std::vector<double> latency;
    int status = 0;
    // The headless host must be running before any window is created; HostShutdown ends it after
    // the scope below.
    if (!appbench::StartHeadlessHost("focus_bench")) return 1;
    {
        // The home, simulated keyboard and dialog live in this scope, so they are destroyed before
        // HostShutdown.
        testsupport::IsolatedHome home;
        testsupport::MakeDirs(home.config() + "/Keyloom");
        testsupport::WriteFile(home.config() + "/Keyloom/settings.ini", "[settings]\nLCID=1033\n");
        // Matches the LCID written to settings.ini.
        CurrentLanguageId = 1033;
        std::shared_ptr<sim::SimulatedKeyboard> keyboard = sim::InstallSimulatedKeyboard(201, 0, "");
        auto keys = std::make_shared<sim::SimVirtualKeyboard>();
        auto filter = std::make_shared<sim::SimFilter>();
        // The virtual keyboard backend is set before the dialog exists, so the software keys write
        // to the simulation.
        softkeys::VHidev::Instance().SetBackend(keys->MakeBackend());
        KeyboardDlg::Setup setup;
        setup.filter = filter;
        // Stubs keep shell opens and exits inside the process.
        setup.shellOpen = [](const CString&) { return true; };
        setup.exitProcess = [](int) {};
        const std::string display = x.Display();
        // The factory captures the display by value and builds the X11 source on the private Xvfb.
        setup.focusSource = [display] {
            platform::FocusChoice c;
            c.source = platform::MakeX11FocusSource(display);
            return c;
        };
        auto dlg = std::make_unique<KeyboardDlg>(std::move(setup));
        const HWND h = dlg->Create(nullptr, L"Keyloom", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720));
        // The runs start only once the dialog is connected, has its rules, has no queued task
        // codes, has an enabled window and has a running focus source.
        const bool ready = h && HostTestPumpUntil(
                                    [&] {
                                        return dlg->IsConnected() && dlg->Rules() && dlg->Tasks().Codes().Empty() &&
                                               IsWindowEnabled(h) && dlg->FocusSourceRunning();
                                    },
                                    10000);
        if (!ready) {
            std::printf("the window did not come up connected with its focus source\n");
            status = 1;
        } else {
            ProfileRules& rules = *dlg->Rules();
            ProfileStore& store = ProfileStore::Instance();
            // The item data of list entries 1 and 2 are the profile ids. They are filled with
            // different shifts, so their macro values differ.
            const int p2 = rules.Profiles().GetItemData(1);
            const int p3 = rules.Profiles().GetItemData(2);
            const int n2 = FillProfile(store, dlg->Link().Layout(), p2, 1);
            const int n3 = FillProfile(store, dlg->Link().Layout(), p3, 7);
            rules.LinkApplication(1, L"Game");
            rules.LinkApplication(2, L"Term");
            // Both tables hold key codes only, so they can be equal; the watcher therefore also
            // checks the dialog's current profile.
            const std::vector<std::uint16_t> want[2] = {TableOf(store, p2), TableOf(store, p3)};
            std::printf("\n== %d runs: linked profiles of %d and %d keys ==\n", runs, n2, n3);
            for (int i = 0; i < runs; ++i) {
                // Even runs activate the game window and expect p2; odd runs activate the terminal
                // and expect p3. Each run is therefore a real change of profile.
                const int which = i % 2;
                // A watcher thread sees the table arrive; the UI thread pumps.
                std::atomic<bool> arrived{false};
                std::atomic<double> at{0};
                const auto t0 = Clock::now();
                // Polls every 100 µs for up to 2 s. t0 is taken before Activate, so the latency
                // includes the window manager's change.
                std::thread watch([&] {
                    while (MsSince(t0) < 2000) {
                        if (NonZero(filter->TableCodes()) == want[which] &&
                            dlg->State().currentProfile.load() == (which ? p3 : p2)) {
                            at = MsSince(t0);
                            arrived = true;
                            return;
                        }
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                });
                wm.Activate(which ? term : game);
                // The dialog handles the focus change only while this thread pumps. Pumping stops
                // when the table has arrived or the limit is reached.
                HostTestPumpUntil([&] { return arrived.load(); }, 2000);
                watch.join();
                // After a miss, the remaining runs are skipped and the status becomes 1; the
                // latencies collected so far are still reported.
                if (!arrived) {
                    std::printf("  run %d: the table did not follow within 2 s\n", i);
                    status = 1;
                    break;
                }
                latency.push_back(at.load());
                // A short pump between runs lets leftover work finish before the next change.
                tavribench::PumpFor(5);
            }
            if (!latency.empty())
                std::printf("  focus change to keys in effect: median %7.3f  p95 %7.3f  max %7.3f ms\n",
                            Percentile(latency, 0.5), Percentile(latency, 0.95), Percentile(latency, 1.0));
        }
        // The dialog is destroyed before the simulated keyboard it is connected to is uninstalled.
        dlg.reset();
        sim::UninstallSimulatedKeyboard();
    }
    HostShutdown();

    getloadavg(load, 3);
    std::printf("\nload average after: %.2f %.2f %.2f\n\n", load[0], load[1], load[2]);
    // The p95 is checked against 30 ms, and is marked not measured when no run succeeded.
    benchreport::AtMost("focus change to the profile's keys in effect, X11 (p95)",
                        latency.empty() ? benchreport::kNotMeasured : Percentile(latency, 0.95), "ms", 30);
    benchreport::AtMost("idle CPU of the X11 focus source", idlePercent, "% core", 0.05);
    return status;
}
