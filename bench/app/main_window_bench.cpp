// The main window's figures, printed as a table with their targets:
//
//   process (keyloom --simulate on a private Xvfb, warm runs):
//     start to first paint, start to the connected look on screen, resident
//     memory after the first refresh, idle CPU of the shown window
//   in process (KeyboardDlg under the headless platform, simulated keyboard):
//     first connection refresh less the device waits, idle CPU on each page
//     but Lighting and hidden, the worker's task start through a TaskQueue of
//     its own and through the main window (its RunTask and the first transfer
//     the simulator records)
//
// Usage: main_window_bench [--runs N] [--idle SECONDS] [--only process|inproc]
// The machine may be shared: the load average is printed before and after.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_bench.h"
#include "app/keyboard_dlg.h"
#include "app/texts.h"
#include "app/worker.h"
#include "link/device_clock.h"
#include "link/softkeys/vhidev.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "store/settings.h"
#include "tavri/host.h"
#include "tavri/host_test.h"
#include "tavri/static_controls.h"
#include "tavri/tab_ctrl.h"
#include "tavri/tavri.h"
#include "test_servers.h"
#include "test_support.h"
#include "x_watch.h"
#include "bench_report.h"
#include "../toolkit/bench_support.h"

extern char** environ;

// ---- time, statistics, the table -----------------------------------------------
std::int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

namespace {

using tavribench::LoadAverage;
using tavribench::Median;
using tavribench::Percentile;

void SleepMs(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000))); }

double Max(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

std::string Spread(const std::vector<double>& v, const char* unit) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "n=%zu min %.2f med %.2f p90 %.2f max %.2f %s", v.size(),
                  v.empty() ? -1.0 : *std::min_element(v.begin(), v.end()), Median(v), Percentile(v, 0.9), Max(v),
                  unit);
    return buf;
}

struct Row {
    std::string figure;
    double value;
    std::string unit;
    double target;  // the value must not exceed it
    std::string note;
};
std::vector<Row> g_rows;

void AddRow(std::string figure, double value, std::string unit, double target, std::string note = {}) {
    std::printf("  -> %s: %.3f %s (target <= %.3g)%s%s\n", figure.c_str(), value, unit.c_str(), target,
                note.empty() ? "" : "  ", note.c_str());
    // Negative values stand for "not measured".
    benchreport::AtMost(figure, value >= 0 ? value : benchreport::kNotMeasured, unit, target);
    g_rows.push_back({std::move(figure), value, std::move(unit), target, std::move(note)});
}

// ---- a process's memory and CPU -----------------------------------------------------
long VmRssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// CPU time of every live thread of `pid` in ns (schedstat is exact, unlike
// the 10 ms ticks of /proc/<pid>/stat).
std::int64_t ProcessCpuNs(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    std::int64_t sum = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        std::int64_t ns = 0;
        if (in >> ns) sum += ns;
    }
    closedir(d);
    return sum;
}

double SelfCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Run time (ns) and voluntary switches of each live thread of this process.
struct ThreadSample {
    int tid;
    std::int64_t ns;
    long switches;
};
std::vector<ThreadSample> SampleThreads() {
    std::vector<ThreadSample> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        ThreadSample t{std::atoi(e->d_name), 0, 0};
        std::ifstream stat(dir + "/schedstat");
        stat >> t.ns;
        std::ifstream status(dir + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.switches = std::atol(line.c_str() + 24);
        out.push_back(t);
    }
    closedir(d);
    return out;
}

std::atomic<int> g_workerTid{0};

// Where the idle time went: each thread that ran, as % of a core and wake-ups
// per second.
std::string ThreadBreakdown(const std::vector<ThreadSample>& a, const std::vector<ThreadSample>& b, double seconds) {
    std::string out;
    for (const ThreadSample& t1 : b) {
        for (const ThreadSample& t0 : a) {
            if (t0.tid != t1.tid) continue;
            const double pct = 100.0 * static_cast<double>(t1.ns - t0.ns) / 1e9 / seconds;
            const double wakes = static_cast<double>(t1.switches - t0.switches) / seconds;
            if (pct < 0.005 && wakes < 0.5) continue;
            const char* who = t1.tid == getpid() ? "UI" : t1.tid == g_workerTid.load() ? "worker" : "other";
            char buf[96];
            std::snprintf(buf, sizeof buf, " %s %.3f%% %.0f/s;", who, pct, wakes);
            out += buf;
        }
    }
    return out;
}

// ---- the program in its own process on a private X server --------------------------
pid_t SpawnQuiet(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int WaitExit(pid_t pid, int timeoutMs) {
    for (int i = 0; i < timeoutMs / 10; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        SleepMs(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

int Differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

constexpr int kWidth = 1280;
constexpr int kPaintRow = 24;      // through the caption: logo, product name, system buttons
constexpr int kConnectedRow = 84;  // through the heading and the tab bar, both empty before a keyboard answers

struct ProcessRun {
    bool ok = false;
    double paintMs = -1;      // start to the first painted caption
    double mapMs = -1;        // start to the window's MapNotify
    double connectedMs = -1;  // start to the connected look on screen
    long rssKb = -1;
    double idleCpuPercent = -1;
};

// One start of `keyloom --simulate`: times from posix_spawn, memory after the
// first refresh, optionally idle CPU, then `keyloom --quit`.
ProcessRun RunOnce(XWatch& x, const std::vector<std::uint32_t>* connectedRef, std::vector<std::uint32_t>* connectedOut,
                   double idleSeconds) {
    ProcessRun r;
    // The screen under the window before it exists: a window that is mapped
    // but not painted shows it.
    const std::vector<std::uint32_t> under = x.Row(0, 0, 180 + kPaintRow, 1920);
    x.Drain();
    const std::int64_t t0 = NowUs();
    const pid_t pid = SpawnQuiet(KEYLOOM_PROGRAM, {"--simulate"});
    if (pid <= 0) return r;
    std::int64_t mappedUs = 0;
    const unsigned long w = x.WaitMapped("Keyloom", 20000, mappedUs);
    if (w) {
        r.mapMs = static_cast<double>(mappedUs - t0) / 1000.0;
        int wx = 0, wy = 0;
        x.Origin(w, wx, wy);
        std::vector<std::uint32_t> before;
        if (wy == 180 && wx >= 0 && wx + kWidth <= 1920)
            before.assign(under.begin() + wx, under.begin() + wx + kWidth);
        const std::int64_t end = NowUs() + 10'000'000;
        while (NowUs() < end) {
            const std::vector<std::uint32_t> row = x.Row(w, 0, kPaintRow, kWidth);
            const bool black = std::all_of(row.begin(), row.end(), [](std::uint32_t p) { return p == 0; });
            if (!row.empty() && !black && (before.empty() || Differing(row, before) > kWidth / 20)) {
                r.paintMs = static_cast<double>(NowUs() - t0) / 1000.0;
                break;
            }
            SleepMs(0.5);
        }
        const std::vector<std::uint32_t> firstLook = x.Row(w, 0, kConnectedRow, kWidth);
        if (connectedRef) {
            while (NowUs() < end) {
                if (Differing(x.Row(w, 0, kConnectedRow, kWidth), *connectedRef) == 0) {
                    r.connectedMs = static_cast<double>(NowUs() - t0) / 1000.0;
                    break;
                }
                SleepMs(0.5);
            }
            SleepMs(500);
        } else if (connectedOut) {
            // No reference yet: let the refresh happen and take the look. It
            // must differ from the look of the first paint, or it tells
            // nothing (the refresh came before the first paint).
            SleepMs(3000);
            *connectedOut = x.Row(w, 0, kConnectedRow, kWidth);
            std::printf("  connected-look reference: %d of %d pixels differ from the first paint\n",
                        Differing(*connectedOut, firstLook), kWidth);
        } else {
            SleepMs(1000);
        }
        r.rssKb = VmRssKb(pid);
        if (idleSeconds > 0) {
            SleepMs(1000);
            const std::int64_t c0 = ProcessCpuNs(pid), w0 = NowUs();
            SleepMs(idleSeconds * 1000);
            const std::int64_t c1 = ProcessCpuNs(pid), w1 = NowUs();
            r.idleCpuPercent = 100.0 * static_cast<double>(c1 - c0) / 1000.0 / static_cast<double>(w1 - w0);
        }
        r.ok = r.paintMs > 0;
    }
    testsupport::RunProgram(KEYLOOM_PROGRAM, {"--quit"});
    if (WaitExit(pid, 10000) != 0) r.ok = false;
    return r;
}

void MeasureProcess(int runs, double idleSeconds, double deviceWaitsMs) {
    std::printf("\n== keyloom --simulate on a private Xvfb (%d warm runs) ==\n", runs);
    effects_test::PrivateXServer server;
    std::string why;
    if (!server.Start(1920, 1080, &why)) {
        std::printf("  skipped: %s\n", why.c_str());
        return;
    }
    testsupport::IsolatedHome home;
    testsupport::EnvGuard env;
    env.Set("DISPLAY", server.Display());
    env.Set("QT_QPA_PLATFORM", std::nullopt);
    env.Set("WAYLAND_DISPLAY", std::nullopt);
    XWatch x;
    if (!x.Open(server.Display())) {
        std::printf("  skipped: cannot open %s\n", server.Display().c_str());
        return;
    }
    // Cold start (creates the database and the simulator's state), then one
    // more warm-up that takes the connected look.
    std::vector<std::uint32_t> connectedRef;
    RunOnce(x, nullptr, nullptr, 0);
    if (!RunOnce(x, nullptr, &connectedRef, 0).ok || connectedRef.empty()) {
        std::printf("  the warm-up run failed\n");
        return;
    }
    std::vector<double> paint, map, connected, rss;
    for (int i = 0; i < runs; ++i) {
        const ProcessRun r = RunOnce(x, &connectedRef, nullptr, 0);
        if (!r.ok) {
            std::printf("  run %d failed\n", i);
            continue;
        }
        map.push_back(r.mapMs);
        paint.push_back(r.paintMs);
        if (r.connectedMs > 0) connected.push_back(r.connectedMs);
        rss.push_back(static_cast<double>(r.rssKb) / 1024.0);
    }
    std::printf("  start to map          %s\n", Spread(map, "ms").c_str());
    std::printf("  start to first paint  %s\n", Spread(paint, "ms").c_str());
    std::printf("  start to connected    %s\n", Spread(connected, "ms").c_str());
    std::printf("  VmRSS after refresh   %s\n", Spread(rss, "MB").c_str());
    AddRow("process: start to first paint, median", Median(paint), "ms", 250);
    if (!connected.empty() && deviceWaitsMs >= 0)
        AddRow("process: start to connected look, median, less device waits", Median(connected) - deviceWaitsMs, "ms",
               100, "waits " + std::to_string(static_cast<int>(deviceWaitsMs)) + " ms counted in process");
    AddRow("process: VmRSS after first refresh, max", Max(rss), "MB", 80);
    if (idleSeconds > 0) {
        std::vector<double> idle;
        for (int i = 0; i < 2; ++i) {
            const ProcessRun r = RunOnce(x, &connectedRef, nullptr, idleSeconds);
            if (r.ok) idle.push_back(r.idleCpuPercent);
        }
        std::printf("  idle CPU (shown)      %s\n", Spread(idle, "%").c_str());
        AddRow("process: idle CPU, window shown (page after connect), max of runs", Max(idle), "% core", 0.3);
    }
}

// ---- in process ----------------------------------------------------------------------
// The system clock, counting the device waits the link and the simulator
// sleep.
class CountingClock final : public DeviceClock {
public:
    std::int64_t NowMicros() override { return SystemDeviceClock().NowMicros(); }
    void SleepMs(int ms) override {
        if (ms > 0) slept_.fetch_add(ms);
        SystemDeviceClock().SleepMs(ms);
    }
    std::int64_t SleptMs() const { return slept_.load(); }

private:
    std::atomic<std::int64_t> slept_{0};
};
CountingClock g_clock;

// The main window with time stamps at the points the figures need.
class BenchDlg : public KeyboardDlg {
public:
    using KeyboardDlg::KeyboardDlg;
    std::atomic<std::int64_t> initUs{0}, connectedUs{0}, startupWaitsMs{-1};
    std::function<void(int)> onRunTask;
    // Projection only: the worker sleeps while idle, as recommended for the
    // main window (its macro queue must wake it too).

    int OnInitDialog() override {
        initUs = NowUs();
        return KeyboardDlg::OnInitDialog();
    }
    LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        const LRESULT r = KeyboardDlg::OnWindowMessage(msg, wParam, lParam);
        if (msg == UM_CONNECTION_STATE && connectedUs.load() == 0) {
            auto* status = dynamic_cast<MControlFont*>(GetControl(kbd::kStatusLine));
            if (status && status->GetTitle() == Text(60)) connectedUs = NowUs();
        }
        return r;
    }
    void RunTask(int code) override {
        g_workerTid = static_cast<int>(gettid());
        if (onRunTask) onRunTask(code);
        KeyboardDlg::RunTask(code);
        // Every wait of the first refresh lies before it posts its result.
        if (code == TaskStartup && startupWaitsMs.load() < 0) startupWaitsMs = g_clock.SleptMs();
    }
};

struct InProcessWorld {
    testsupport::IsolatedHome home;
    std::shared_ptr<sim::SimulatedKeyboard> keyboard;
    std::shared_ptr<sim::SimVirtualKeyboard> keys = std::make_shared<sim::SimVirtualKeyboard>();
    std::unique_ptr<BenchDlg> dlg;

    bool Start(int mode = 0) {
        testsupport::MakeDirs(home.config() + "/Keyloom");
        testsupport::WriteFile(home.config() + "/Keyloom/settings.ini", "[settings]\nLCID=1033\n");
        keyboard = sim::InstallSimulatedKeyboard(201, mode, "");
        if (!keyboard) return false;
        softkeys::VHidev::Instance().SetBackend(keys->MakeBackend());
        return true;
    }
    HWND Create(std::int64_t& t0) {
        KeyboardDlg::Setup setup;
        setup.filter = std::make_shared<sim::SimFilter>();
        setup.shellOpen = [](const CString&) { return true; };
        setup.exitProcess = [](int) {};
        t0 = NowUs();
        dlg = std::make_unique<BenchDlg>(std::move(setup));
        return dlg->Create(nullptr, L"Keyloom", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1280, 720));
    }
    ~InProcessWorld() {
        dlg.reset();
        sim::UninstallSimulatedKeyboard();
    }
};

// First connection refresh: from constructing the window (and from its
// OnInitDialog, where the worker starts) to the status line's text 60, less
// the device waits of the refresh. Returns the median waits (ms).
// Mode 0 is the cable (no waits on this path); behind the receiver (mode 1)
// the keyboard is asked for its firmware version first, with its waits.
double MeasureRefresh(int runs, int mode) {
    std::printf("\n== first connection refresh, in process, connection mode %d (%d runs) ==\n", mode, runs);
    std::vector<double> fromCreate, fromInit, waits;
    for (int i = 0; i < runs; ++i) {
        InProcessWorld world;
        if (!world.Start(mode)) {
            std::printf("  no simulated keyboard\n");
            return -1;
        }
        const std::int64_t slept0 = g_clock.SleptMs();
        std::int64_t t0 = 0;
        if (!world.Create(t0)) {
            std::printf("  window not created\n");
            return -1;
        }
        BenchDlg& d = *world.dlg;
        HostTestPumpUntil([&] { return d.connectedUs.load() != 0 && d.startupWaitsMs.load() >= 0; }, 10000);
        if (d.connectedUs.load() == 0) {
            std::printf("  run %d: no text 60 in 10 s\n", i);
            continue;
        }
        const double w = static_cast<double>(d.startupWaitsMs.load() - slept0);
        waits.push_back(w);
        fromCreate.push_back(static_cast<double>(d.connectedUs.load() - t0) / 1000.0 - w);
        fromInit.push_back(static_cast<double>(d.connectedUs.load() - d.initUs.load()) / 1000.0 - w);
    }
    std::printf("  device waits                          %s\n", Spread(waits, "ms").c_str());
    std::printf("  window construction to text 60 - waits %s\n", Spread(fromCreate, "ms").c_str());
    std::printf("  OnInitDialog to text 60 - waits        %s\n", Spread(fromInit, "ms").c_str());
    AddRow("in process, mode " + std::to_string(mode) + ": window construction to text 60 less waits, median",
           Median(fromCreate), "ms", 100, "waits " + std::to_string(Median(waits)) + " ms");
    return Median(waits);
}

// The worker's task start through a queue and thread of its own, wired as the
// main window wires them (a push wakes the thread).
class LatencyWorker : public CThreadBasic, public IWorkerHost {
public:
    TaskQueue tasks;
    MacroQueue macros;
    WorkerSteps steps{tasks, macros, *this};
    std::atomic<std::int64_t> ranUs{0};
    std::atomic<int> tid{0};
    const bool idleWait;

    explicit LatencyWorker(bool idle) : idleWait(idle) {
        tasks.SetOnPush([this] { Wake(); });
        macros.SetOnPush([this] { Wake(); });
    }
    ~LatencyWorker() override { Stop(1000); }
    void Run() override {
        tid = static_cast<int>(gettid());
        steps.Step();
    }
    bool IdleUntilWoken() override { return idleWait && steps.Idle(); }
    bool Connected() override { return true; }
    bool KeyboardPresent() override { return true; }
    void EnableMainWindow(bool) override {}
    void RunTask(int) override { ranUs = NowUs(); }
    bool PreviewWanted() override { return false; }
    void PreviewStep() override {}
    void PlayMacro(int) override {}
};

std::int64_t ThreadNs(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    std::int64_t ns = -1;
    in >> ns;
    return ns;
}

// Both ways the thread can wait between steps: the fixed period, and asleep
// until woken when idle.
void MeasureQueueLatency(int samples, double idleSeconds) {
    for (bool idleWait : {false, true}) {
        const char* how = idleWait ? "asleep when idle" : "fixed 16 ms period";
        std::printf("\n== worker (%s): task start, %d pushes at random moments ==\n", how, samples);
        LatencyWorker worker(idleWait);
        worker.Start();
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> gap(0.0, 40.0);
        std::vector<double> lat, afterReturn;
        for (int i = 0; i < samples; ++i) {
            SleepMs(gap(rng));
            worker.ranUs = 0;
            const std::int64_t pushed = NowUs();
            worker.tasks.PushTask(TaskUploadLight);
            const std::int64_t returned = NowUs();
            while (worker.ranUs.load() == 0 && NowUs() - pushed < 1'000'000) SleepMs(1);
            if (worker.ranUs.load()) {
                lat.push_back(static_cast<double>(worker.ranUs.load() - pushed) / 1000.0);
                // The pushing thread itself may lose its CPU inside PushTask;
                // from its return on the delay is the worker's alone.
                afterReturn.push_back(std::max(0.0, static_cast<double>(worker.ranUs.load() - returned) / 1000.0));
            }
        }
        std::printf("  push to RunTask            %s\n", Spread(lat, "ms").c_str());
        std::printf("  PushTask return to RunTask %s\n", Spread(afterReturn, "ms").c_str());
        AddRow(std::string("worker (") + how + "): push to RunTask, max", Max(lat), "ms", 17,
               "p99 " + std::to_string(Percentile(lat, 0.99)) + ", max from PushTask's return " +
                   std::to_string(Max(afterReturn)));
        // The worker thread alone while nothing is queued.
        SleepMs(100);
        const std::int64_t c0 = ThreadNs(worker.tid.load()), w0 = NowUs();
        SleepMs(idleSeconds * 1000 / 4);
        const std::int64_t c1 = ThreadNs(worker.tid.load()), w1 = NowUs();
        // Field 41 of stat: the waiting thread's policy (0 normal, 2 round-robin).
        std::ifstream stat("/proc/self/task/" + std::to_string(worker.tid.load()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 41 && fields >> field; ++i) {
        }
        std::printf("  worker thread idle: %.4f %% of a core, policy while waiting %s\n",
                    100.0 * static_cast<double>(c1 - c0) / 1000.0 / static_cast<double>(w1 - w0), field.c_str());
        worker.Stop(1000);
    }
}

// The window's own worker, idle CPU per page and hidden, then task 7 pushed
// at random moments. Runs the window modally on this thread while a second
// thread drives it.
void MeasureWindow(double idleSeconds, int taskSamples) {
    std::printf("\n== main window in process: idle CPU and task start ==\n");
    InProcessWorld world;
    std::int64_t t0 = 0;
    if (!world.Start() || !world.Create(t0)) {
        std::printf("  window not created\n");
        return;
    }
    BenchDlg& d = *world.dlg;
    HostTestPumpUntil([&] { return d.connectedUs.load() != 0; }, 10000);
    if (d.connectedUs.load() == 0) {
        std::printf("  no connection\n");
        return;
    }
    auto onUi = [](std::function<void()> fn) {
        std::atomic<bool> done{false};
        HostInvokeOnUiThread([&] {
            fn();
            done = true;
        });
        while (!done.load()) SleepMs(1);
    };
    std::thread driver([&] {
        // Let the tasks that follow the refresh finish.
        for (int i = 0; i < 500 && !d.Tasks().Codes().Empty(); ++i) SleepMs(10);
        SleepMs(1000);
        auto idle = [&](const char* what, double target) {
            SleepMs(1000);
            const double c0 = SelfCpuSeconds();
            const std::vector<ThreadSample> s0 = SampleThreads();
            const std::int64_t w0 = NowUs();
            SleepMs(idleSeconds * 1000);
            const double c1 = SelfCpuSeconds();
            const std::vector<ThreadSample> s1 = SampleThreads();
            const std::int64_t w1 = NowUs();
            const double secs = static_cast<double>(w1 - w0) / 1e6;
            const double pct = 100.0 * (c1 - c0) / secs;
            std::printf("  %s: threads%s\n", what, ThreadBreakdown(s0, s1, secs).c_str());
            AddRow(std::string("in process: idle CPU, ") + what, pct, "% core", target);
        };
        struct Page {
            int index;
            const char* name;
        } pages[] = {{0, "Home"}, {1, "Custom key"}, {2, "Macro"}, {4, "Settings"}};
        for (const Page& p : pages) {
            onUi([&] {
                if (auto* tabs = dynamic_cast<MTabCtrl*>(d.GetControl(kbd::kTabs))) tabs->SetSelectItem(p.index);
                d.OnTabSelected(p.index);
            });
            idle((std::string("shown, ") + p.name + " page").c_str(), 0.3);
        }
        onUi([&] { ::ShowWindow(d.GetSafeHwnd(), SW_HIDE); });
        idle("hidden", 0.1);
        onUi([&] { ::ShowWindow(d.GetSafeHwnd(), SW_SHOW); });

        // Tasks at random moments: the step's RunTask, and the first
        // transfer less the waits the task prescribes before it. Task 7 sends
        // nothing until the lighting page has chosen a mode; task 8 always
        // sends its colour table.
        std::atomic<std::int64_t> pushed{0}, ran{0}, firstTransfer{0}, waitsBefore{0}, slept0{0};
        std::atomic<int> wanted{0};
        world.keyboard->SetTraceListener([&](const sim::TransferRecord& rec) {
            if (pushed.load() && firstTransfer.load() == 0) {
                firstTransfer = rec.timeMicros;
                waitsBefore = g_clock.SleptMs() - slept0.load();
            }
        });
        d.onRunTask = [&](int code) {
            if (code == wanted.load() && ran.load() == 0) ran = NowUs();
        };
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> gap(0.0, 40.0);
        for (int code : {int(TaskUploadLight), int(TaskUploadCustomLight)}) {
            std::vector<double> toRun, toTransfer;
            wanted = code;
            for (int i = 0; i < taskSamples; ++i) {
                SleepMs(gap(rng));
                ran = 0;
                firstTransfer = 0;
                slept0 = g_clock.SleptMs();
                pushed = NowUs();
                d.PushTask(code);
                for (int k = 0; k < 1000 && !(ran.load() && d.Tasks().Codes().Empty()); ++k) SleepMs(5);
                if (ran.load()) toRun.push_back(static_cast<double>(ran.load() - pushed.load()) / 1000.0);
                if (firstTransfer.load())
                    toTransfer.push_back(static_cast<double>(firstTransfer.load() - pushed.load()) / 1000.0 -
                                         static_cast<double>(waitsBefore.load()));
                pushed = 0;
            }
            const std::string task = "task " + std::to_string(code);
            std::printf("  %s push to RunTask                %s\n", task.c_str(), Spread(toRun, "ms").c_str());
            std::printf("  %s push to first transfer - waits %s\n", task.c_str(), Spread(toTransfer, "ms").c_str());
            AddRow("main window: " + task + " push to RunTask, max", Max(toRun), "ms", 17);
            if (!toTransfer.empty())
                AddRow("main window: " + task + " push to first transfer less waits, max", Max(toTransfer), "ms", 17);
        }
        world.keyboard->SetTraceListener(nullptr);
        d.onRunTask = nullptr;

        // The window goes inside a call handed to the UI thread, which the
        // modal loop does not see as a message: a quit ends the loop.
        onUi([&] {
            d.DestroyDialog();
            ::PostQuitMessage(0);
        });
    });
    d.ShowModal(SW_SHOW);
    driver.join();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    double idleSeconds = 20;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--idle" && i + 1 < argc) idleSeconds = std::atof(argv[++i]);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--idle SECONDS] [--only process|inproc]\n", argv[0]);
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("main window bench: load average %s, %ld cores\n", LoadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    SetDefaultDeviceClock(&g_clock);

    double waitsMs = -1;
    if (only != "process") {
        if (!appbench::StartHeadlessHost("main_window_bench")) return 1;
        CurrentLanguageId = 1033;
        MeasureQueueLatency(300, idleSeconds);
        waitsMs = MeasureRefresh(std::max(3, runs / 2), 0);
        MeasureRefresh(std::max(3, runs / 2), 1);
        MeasureWindow(idleSeconds, 30);
    }
    if (only != "inproc") {
        unsetenv("KEYLOOM_PROGRAM_DIR");
        MeasureProcess(runs, idleSeconds, waitsMs);
    }
    if (only != "process") HostShutdown();

    std::printf("\nload average after: %s\n\n", LoadAverage().c_str());
    std::printf("%-72s %12s %10s  %s\n", "figure", "value", "target", "met");
    for (const Row& r : g_rows)
        std::printf("%-72s %9.3f %-3s %7.3g %-3s %s%s%s\n", r.figure.c_str(), r.value, r.unit == "% core" ? "%" : r.unit.c_str(),
                    r.target, r.unit == "% core" ? "%" : r.unit.c_str(), r.value >= 0 && r.value <= r.target ? "yes" : "NO",
                    r.note.empty() ? "" : "  ", r.note.c_str());
    return 0;
}
