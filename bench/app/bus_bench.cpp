// The bus interface's figures. The main window runs in this process under the
// headless platform on the simulated keyboard (no state file), serving its
// interface on a private session bus, as the lighting bench runs the page; a
// client thread of this process calls it:
//   - SwitchProfile: from the last transfer of the profile's keys (the keys
//     in effect) to the answer reaching the caller, and the whole call;
//   - SetKeyColours with 104 keys at 60 calls a second: the CPU of the
//     program's threads (the client thread left out) beside their idle CPU
//     over the same time, and what the bus daemon spent.
// Usage: bus_bench [--seconds N]
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bus_host.h"
#include "app/bus_service.h"
#include "app/keyboard_dlg.h"
#include "app_bench.h"
#include "bench_report.h"
#include "link/device_clock.h"
#include "link/softkeys/vhidev.h"
#include "platform/session_bus.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "store/settings.h"
#include "tavri/host.h"
#include "tavri/host_test.h"
#include "test_support.h"

// The process environment handed to the spawned bus daemon, as it stands at the spawn, before the
// session bus address is set.
extern char** environ;

namespace {

using platform::bus::Client;
using platform::bus::Writer;

// Blocks only the calling thread; the driver thread uses it to pace its calls and to poll in OnUi.
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// User and system CPU seconds from a /proc stat line.
double StatCpu(const std::string& path) {
    // An unreadable file, such as a thread that has already ended, gives empty text and so 0
    // below.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread's name sits in parentheses and may itself hold spaces or ')', so the fields are
    // read after the last ')'; the +2 skips it and the following space.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double utime = 0, stime = 0;
    // Fields 14 and 15 of the stat line, in clock ticks; dividing by _SC_CLK_TCK gives seconds.
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of this process's threads but one.
double ProgramCpu(pid_t leaveOut) {
    double total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        // Skips "." and "..".
        if (e->d_name[0] == '.') continue;
        if (std::atoi(e->d_name) == leaveOut) continue;
        total += StatCpu(std::string("/proc/self/task/") + e->d_name + "/stat");
    }
    closedir(d);
    return total;
}

// CPU seconds per thread name of this process.
std::map<std::string, double> ThreadCpu() {
    std::map<std::string, double> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream in(dir + "/comm");
        std::string name;
        std::getline(in, name);
        out[name] += StatCpu(dir + "/stat");
    }
    closedir(d);
    return out;
}

// Takes a copy so sorting leaves the caller's samples alone. The index is p times the count,
// clamped to the last: with 40 samples, 0.5 reads index 20 and 0.95 reads index 38. No samples
// gives kNotMeasured.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return benchreport::kNotMeasured;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Runs `fn` on the UI thread and polls each millisecond until it has run. `done` may live on the
// stack only because this waits; it works only while the UI thread dispatches, here inside
// ShowModal.
void OnUi(const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    HostInvokeOnUiThread([&] {
        fn();
        done = true;
    });
    while (!done.load()) SleepMs(1);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    // Only "--seconds VALUE" is read, never below 1; a trailing "--seconds" without a value and
    // any other argument are ignored.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds") seconds = std::max(1.0, std::atof(argv[i + 1]));
    setvbuf(stdout, nullptr, _IOLBF, 0);

    testsupport::IsolatedHome home;
    testsupport::EnvGuard env;
    // The private daemon listens inside the isolated home, so the benchmark never touches the
    // user's session bus.
    const std::string socket = home.dir() / "session-bus";
    // --nofork keeps the spawned pid that of the daemon itself, which is read for CPU below and
    // terminated at the end.
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket};
    std::vector<char*> argvDaemon;
    for (auto& a : args) argvDaemon.push_back(a.data());
    argvDaemon.push_back(nullptr);
    pid_t daemon = -1;
    // Fails when dbus-daemon cannot be spawned or its socket never appears.
    if (posix_spawnp(&daemon, "dbus-daemon", nullptr, nullptr, argvDaemon.data(), environ) != 0 ||
        !testsupport::WaitUntil([&] { return testsupport::Exists(socket); })) {
        std::printf("no dbus-daemon\n");
        return 1;
    }
    // Set before the host and the service start, so the service and the client both reach the
    // private daemon.
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
    testsupport::MakeDirs(home.config() + "/Keyloom");
    testsupport::WriteFile(home.config() + "/Keyloom/settings.ini", "[settings]\nLCID=1033\n");
    if (!appbench::StartHeadlessHost("bus_bench")) return 1;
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
        // The bus host drives the dialog and needs the service back to answer through; each task's
        // end, run or dropped, is passed on to it.
        KeyboardBusHost host(*dlg);
        BusService bus(host);
        host.SetService(&bus);
        dlg->SetTaskObserver([&host](int code, bool ran) { host.TaskDone(code, ran); });
        std::string why;
        // The interface is up before the window exists; a failure says why.
        if (!bus.Start(&why)) {
            std::printf("the interface did not start: %s\n", why.c_str());
            return 1;
        }
        const HWND h = dlg->Create(nullptr, L"Keyloom", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720));
        // Measurement starts only once the window is connected and its startup tasks have drained,
        // waiting at most 15 s.
        if (!h || !HostTestPumpUntil([&] { return dlg->IsConnected() && dlg->Tasks().Codes().Empty(); }, 15000)) {
            std::printf("the window did not connect to the simulated keyboard\n");
            return 1;
        }
        KeyboardDlg* d = dlg.get();
        // The client runs on its own thread because the UI thread must sit in ShowModal to serve
        // the calls; whatever happens, the thread ends by closing the dialog, which ends the modal
        // loop.
        std::thread driver([&] {
            // The kernel thread id, the form ProgramCpu compares against the /proc task entries.
            const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
            pthread_setname_np(pthread_self(), "bench-client");
            Client client;
            if (!client.Connect()) {
                std::printf("the client cannot reach the bus\n");
            } else {
                SleepMs(1500);
                std::printf("bus bench: %ld cores, %.0f s per CPU figure\n", sysconf(_SC_NPROCESSORS_ONLN), seconds);
                const char* name = busapi::kBusName;
                const char* path = busapi::kObjectPath;
                // With software key mapping (the default) the profile's keys
                // take effect on the UI thread during the call, so the whole
                // call bounds the time from keys in effect to the answer. With
                // the keys in the keyboard, from the upload's last transfer.
                auto switches = [&](bool hardware) {
                    // Which mapping applies is set on the UI thread, where the rules are used.
                    OnUi([&] { d->Rules()->SetSoftwareMapping(!hardware); });
                    std::vector<double> afterKeys, whole;
                    for (int i = 0; i < 40; ++i) {
                        // Alternates 2, 1, 2, ... (i = 0 gives (0+1)%2 = 1, so profile 2), so each
                        // call really switches.
                        const std::uint32_t profile = 1 + static_cast<std::uint32_t>((i + 1) % 2);
                        // Cleared so that Transfers() afterwards holds only what this call sent.
                        keyboard->ClearTransfers();
                        const std::int64_t before = SystemDeviceClock().NowMicros();
                        const auto r = client.CallMethod(name, path, name, "SwitchProfile",
                                                         [profile](Writer& w) { w.Uint32(profile); }, nullptr);
                        const std::int64_t answered = SystemDeviceClock().NowMicros();
                        const auto transfers = keyboard->Transfers();
                        // A refused call is printed and left out of both sample lists.
                        if (!r.ok) {
                            std::printf("SwitchProfile %u: %s\n", profile, r.errorMessage.c_str());
                            continue;
                        }
                        whole.push_back(static_cast<double>(answered - before) / 1000.0);
                        // Only keyboard uploads have a last transfer to measure from; the gap is
                        // between its time stamp and the answer, both on the device clock.
                        if (hardware && !transfers.empty())
                            afterKeys.push_back(static_cast<double>(answered - transfers.back().timeMicros) / 1000.0);
                        // The 100 ms gap lets each switch settle before the next one starts.
                        SleepMs(100);
                    }
                    std::printf("SwitchProfile, keys %s: %zu calls, whole call median %.1f ms, 95th %.1f ms",
                                hardware ? "in the keyboard" : "in software", whole.size(), Percentile(whole, 0.5),
                                Percentile(whole, 0.95));
                    if (hardware)
                        std::printf(", %zu uploads, last transfer to answer median %.2f ms", afterKeys.size(),
                                    Percentile(afterKeys, 0.5));
                    std::printf("\n");
                    // The figure reported for each mode: the 95th percentile of transfer-to-answer
                    // with keys in the keyboard, of the whole call with software keys.
                    return hardware ? Percentile(afterKeys, 0.95) : Percentile(whole, 0.95);
                };
                const double software = switches(false);
                const double hardware = switches(true);
                // Leaves the window with software mapping, the default, for the colour test.
                OnUi([&] { d->Rules()->SetSoftwareMapping(true); });
                benchreport::Report("SwitchProfile answer after keys in effect (software keys, whole call), 95th",
                                    software, "ms", benchreport::Bound::AtMost, 20);
                benchreport::Report("SwitchProfile answer after keys in effect (keyboard upload), 95th", hardware,
                                    "ms", benchreport::Bound::AtMost, 20);

                // An idle baseline over the same length as the load, with the client thread left
                // out, for the program and for the daemon alike.
                const double daemon0 = StatCpu("/proc/" + std::to_string(daemon) + "/stat");
                const double idle0 = ProgramCpu(self);
                const auto idleStart = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                const double idleWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
                const double idleShare = 100.0 * (ProgramCpu(self) - idle0) / idleWall;
                const double daemonIdle = StatCpu("/proc/" + std::to_string(daemon) + "/stat") - daemon0;

                int failed = 0, calls = 0;
                const int frames0 = static_cast<int>(keyboard->Transfers().size());
                (void)frames0;
                const auto threads0 = ThreadCpu();
                const double cpu0 = ProgramCpu(self);
                const double daemon1 = StatCpu("/proc/" + std::to_string(daemon) + "/stat");
                const auto start = std::chrono::steady_clock::now();
                // 60 calls a second for `seconds`: 300 calls with the default 5.
                for (; calls < static_cast<int>(60 * seconds); ++calls) {
                    // Call n is due at n/60 s from the start, so a slow call shortens the wait
                    // before the next instead of shifting every later one (call 30 is due at 0.5
                    // s).
                    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(calls * 1e6 / 60)));
                    // One array of 104 (byte, uint32) pairs; the bytes run 4 to 107, and the
                    // uint32 changes with each call and stays within 24 bits (call 1, k 2 gives
                    // 8).
                    const auto r = client.CallMethod(name, path, name, "SetKeyColours", [calls](Writer& w) {
                        w.Open('a', "(yu)");
                        for (int k = 0; k < 104; ++k)
                            w.Open('r', "yu")
                                .Byte(static_cast<std::uint8_t>(4 + k))
                                .Uint32(static_cast<std::uint32_t>((calls * 4 + k * 2) & 0xFFFFFF))
                                .Close();
                        w.Close();
                    }, nullptr);
                    // Any failed call makes the reported figure kNotMeasured.
                    if (!r.ok) ++failed;
                }
                const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double busyShare = 100.0 * (ProgramCpu(self) - cpu0) / wall;
                const double daemonBusy = StatCpu("/proc/" + std::to_string(daemon) + "/stat") - daemon1;
                std::printf("SetKeyColours: %d calls of 104 keys in %.2f s, %d failed\n", calls, wall, failed);
                std::printf("  program: %.2f %% of a core, idle %.2f %%\n", busyShare, idleShare);
                std::printf("  by thread (the client's among them):");
                for (const auto& [thread, cpu] : ThreadCpu()) {
                    const auto was = threads0.find(thread);
                    // A thread that did not exist at the first snapshot is counted from zero;
                    // threads that used nothing are not printed.
                    const double used = cpu - (was == threads0.end() ? 0 : was->second);
                    if (used > 0) std::printf(" %s %.2f %%", thread.c_str(), 100.0 * used / wall);
                }
                std::printf("\n");
                std::printf("  session bus daemon: %.2f %% of a core, idle %.2f %%\n", 100.0 * daemonBusy / wall,
                            100.0 * daemonIdle / idleWall);
                // The reported figure is busy CPU minus idle CPU of the program threads, bounded
                // at 2 % of a core.
                benchreport::Report("SetKeyColours 104 keys at 60/s, program CPU above idle",
                                    failed ? benchreport::kNotMeasured : busyShare - idleShare, "% of a core",
                                    benchreport::Bound::AtMost, 2);
            }
            OnUi([&] {
                d->DestroyDialog();
                ::PostQuitMessage(0);
            });
        });
        // Blocks until the driver posts quit, serving the bus calls and OnUi requests in the
        // meantime.
        dlg->ShowModal(SW_SHOW);
        driver.join();
        // The service stops only after the client thread has finished calling.
        bus.Stop();
    }
    // Follows the closing brace, so the dialog and the service are gone before the simulated
    // keyboard is removed.
    sim::UninstallSimulatedKeyboard();
    HostShutdown();
    // The daemon is terminated and reaped so it does not outlive the run.
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    return 0;
}
