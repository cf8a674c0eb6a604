// The custom key page's figures, printed with their targets:
//
//   showing a profile with 104 assignments (every key of the keyboard):
//     the page's call alone, and with the repaint it asks for done at once
//   switching between two such profiles through the profile list's rule:
//     the stored active profile, the keys shown, the software key table
//     rebuilt and the filter's listener started again
//
// In process: KeyboardDlg under the headless platform on the simulated
// keyboard, filter and virtual keyboard, in a private home folder.
//
// Usage: custom_key_bench [--runs N]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_bench.h"
#include "app/keyboard_dlg.h"
#include "app/pages/custom_key_page.h"
#include "link/softkeys/vhidev.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "store/profile_store.h"
#include "store/settings.h"
#include "tavri/host.h"
#include "tavri/host_test.h"
#include "tavri/keyboard_ctrl.h"
#include "test_support.h"
#include "../toolkit/bench_support.h"
#include "bench_report.h"

namespace {

using tavribench::Clock;
using tavribench::MsSince;
using tavribench::Percentile;

// One judged figure: its name, its measured p95 in milliseconds and its target, kept for the final
// table and the report.
struct Row {
    std::string figure;
    double value;
    double target;
};
// Filled only by Report, and only for figures with a positive target; read once at the end of
// main.
std::vector<Row> g_rows;

// Prints median, p95 and max, taken as Percentile at 0.5, 0.95 and 1.0 of the samples. Only the
// p95 is kept, under the name plus " (p95)", and only when the target is above zero, so a target
// of 0 prints the line without judging it.
void Report(const char* what, const std::vector<double>& ms, double target) {
    std::printf("  %-58s median %7.3f  p95 %7.3f  max %7.3f ms\n", what, Percentile(ms, 0.5), Percentile(ms, 0.95),
                Percentile(ms, 1.0));
    if (target > 0) g_rows.push_back({std::string(what) + " (p95)", Percentile(ms, 0.95), target});
}

// Every key of the layout gets a picker function in `profile`.
int FillProfile(ProfileStore& store, const KeyboardLayout& layout, int profile) {
    // Every save of the loop goes into one transaction, committed once after the last key.
    ProfileStore::Transaction tx(store);
    // Counts only saves that returned a positive value, so the result can be smaller than the
    // number of layout keys.
    int n = 0;
    for (const LayoutKey& key : layout.keys) {
        KeyAssignmentRow row;
        row.profile = profile;
        row.keyCode = key.item.code;
        row.macroType = 2;
        // Example: key code 10 gives 4 + 11 % 26 = 15, and code 25 gives 4 + 0 = 4, so values stay
        // within 4 to 29.
        row.macroValue = 4 + (key.item.code + 1) % 26;  // a letter
        row.macroDesc = L"Letter";
        if (store.SaveKeyAssignment(row) > 0) ++n;
    }
    tx.Commit();
    return n;
}

}  // namespace

// Starts the host, brings the window up connected, fills two profiles, times showing one and
// switching between them, checks the marks and the filter table, then prints and reports the
// figures.
int main(int argc, char** argv) {
    int runs = 200;
    // Any argument other than "--runs" followed by a value prints the usage and exits with 2. Runs
    // never go below 10: "--runs 3" gives 10, and a non-number reads as 0 and also gives 10.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(10, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
            return 2;
        }
    }
    // Line buffering makes each figure appear as soon as it is printed, even when output goes to a
    // pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Starts at zero so that a failing getloadavg prints zeros rather than garbage.
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("custom key bench: load average %.2f %.2f %.2f, %ld cores, %d runs\n", load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN), runs);

    // The headless host has to be running before any window is created; if it fails, the run ends
    // with 1 before anything else is set up.
    if (!appbench::StartHeadlessHost("custom_key_bench")) return 1;
    int status = 0;
    {
        // The inner scope closes before HostShutdown, so the dialog, the simulated devices and the
        // isolated home are all released while the host still runs.
        testsupport::IsolatedHome home;
        testsupport::MakeDirs(home.config() + "/Keyloom");
        // The settings file and the global language id are given the same value.
        testsupport::WriteFile(home.config() + "/Keyloom/settings.ini", "[settings]\nLCID=1033\n");
        CurrentLanguageId = 1033;
        std::shared_ptr<sim::SimulatedKeyboard> keyboard = sim::InstallSimulatedKeyboard(201, 0, "");
        auto keys = std::make_shared<sim::SimVirtualKeyboard>();
        auto filter = std::make_shared<sim::SimFilter>();
        // The virtual keyboard backend is set on the singleton before the dialog exists.
        softkeys::VHidev::Instance().SetBackend(keys->MakeBackend());
        KeyboardDlg::Setup setup;
        setup.filter = filter;
        // Stubs, so the dialog opens nothing and never ends the process.
        setup.shellOpen = [](const CString&) { return true; };
        setup.exitProcess = [](int) {};
        auto dlg = std::make_unique<KeyboardDlg>(std::move(setup));
        const HWND h = dlg->Create(nullptr, L"Keyloom", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720));
        // Ready needs a window, a connection, rules, an empty task queue, an enabled window and
        // keys on the picture, all within 10000 ms. A null window skips the pump entirely.
        const bool ready = h && HostTestPumpUntil(
                                    [&] {
                                        return dlg->IsConnected() && dlg->Rules() && dlg->Tasks().Codes().Empty() &&
                                               IsWindowEnabled(h) && dlg->CustomKeys()->Keyboard()->GetKeyCount() > 0;
                                    },
                                    10000);
        if (!ready) {
            std::printf("the window did not come up connected\n");
            status = 1;
        } else {
            CustomKeyPage& page = *dlg->CustomKeys();
            ProfileRules& rules = *dlg->Rules();
            ProfileStore& store = ProfileStore::Instance();
            // Profile ids come from the item data of the profile list's first two rows; the third
            // row's profile is left empty.
            const int first = rules.Profiles().GetItemData(0);
            const int second = rules.Profiles().GetItemData(1);
            const int n1 = FillProfile(store, dlg->Link().Layout(), first);
            const int n2 = FillProfile(store, dlg->Link().Layout(), second);
            std::printf("\n== profiles of %d and %d assignments, %d keys on the picture ==\n", n1, n2,
                        page.Keyboard()->GetKeyCount());

            // Each time from a profile without assignments, so that every
            // key's mark changes.
            const int empty = rules.Profiles().GetItemData(2);
            std::vector<double> call, painted;
            for (int i = 0; i < runs; ++i) {
                // Each run first shows the empty profile, paints it and pumps for 1 ms, so the
                // timed call starts from a settled window.
                page.ShowProfileKeys(empty);
                ::UpdateWindow(h);
                tavribench::PumpFor(1);
                // Both samples share t0, so each painted sample includes the call's own time and
                // is never below it.
                const auto t0 = Clock::now();
                page.ShowProfileKeys(first);
                call.push_back(MsSince(t0));
                // The paint the call asked for, done at once instead of at
                // the host's next frame.
                ::UpdateWindow(h);
                painted.push_back(MsSince(t0));
            }
            // Only this figure is judged: its p95 against 5 ms. The repainted figure has a target
            // of 0, so it is printed but not judged.
            Report("show a profile of 104 assignments", call, 5.0);
            Report("show a profile of 104 assignments, repainted", painted, 0);
            // The timing loop always ends on the first profile, so its marks must number n1.
            if (page.Keyboard()->GetCheckItemCount() != n1) {
                std::printf("  the picture marks %d keys, not %d\n", page.Keyboard()->GetCheckItemCount(), n1);
                status = 1;
            }

            std::vector<double> switching;
            for (int i = 0; i < runs; ++i) {
                tavribench::PumpFor(1);
                const auto t0 = Clock::now();
                // Takes a row index of the profile list: even runs pick row 1 and odd runs pick
                // row 0. With 200 runs the last, i = 199, picks row 0, the first profile.
                rules.SwitchProfile(i % 2 == 0 ? 1 : 0);
                switching.push_back(MsSince(t0));
            }
            Report("switch profiles (keys shown, software key table rebuilt)", switching, 20.0);
            int codes = 0;
            // Counts the table's non-zero codes, one per assigned key that the rebuild placed in
            // the filter.
            for (std::uint16_t c : filter->TableCodes()) codes += c != 0;
            if (codes != n1) {
                std::printf("  the filter's table holds %d codes, not %d\n", codes, n1);
                status = 1;
            }
        }
        // The dialog goes first, so it no longer uses the simulated keyboard when that is
        // uninstalled.
        dlg.reset();
        sim::UninstallSimulatedKeyboard();
    }
    HostShutdown();

    getloadavg(load, 3);
    std::printf("\nload average after: %.2f %.2f %.2f\n\n", load[0], load[1], load[2]);
    // A row is met when its value is at or below its target.
    std::printf("%-72s %9s %9s  %s\n", "figure", "value", "target", "met");
    for (const Row& r : g_rows)
        std::printf("%-72s %6.3f ms %6.3g ms  %s\n", r.figure.c_str(), r.value, r.target, r.value <= r.target ? "yes" : "NO");
    // Every recorded row goes to the report as an at-most figure in milliseconds.
    for (const Row& r : g_rows) benchreport::AtMost(r.figure, r.value, "ms", r.target);
    // 1 if the window never came up or a check failed, otherwise 0, whatever the timings were.
    return status;
}
