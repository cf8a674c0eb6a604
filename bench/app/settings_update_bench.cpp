// How long the software update check holds up the first device scan.
//
// The main window queues the check (task 12) before the first scan (task 1)
// on its worker. This drives the same WorkerSteps with both codes, the
// check being the settings page's UpdateFlow with the program's default
// limits, against an update server that accepts connections and never
// answers, one that is down, and an unresolvable name; it prints how long
// after task 12 began task 1 began (target: at most 100 ms), and how long
// the check itself ran before it gave up.
//
// Usage: settings_update_bench [--runs N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/pages/settings_update.h"
#include "app/worker.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Socket(bool listening, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (listening) ::listen(fd, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

class Host : public UpdateHost {
public:
    explicit Host(std::string base) : base_(std::move(base)) {}
    CString SoftwareAddress() override { return CString::FromUtf8(base_); }
    CString LocalSoftwareVersion() override { return L"1.0.0"; }
    CString FirmwareAddress() override { return CString::FromUtf8(base_); }
    CString RemoteFirmwareVersion() override { return {}; }
    void SetRemoteFirmwareVersion(const CString&) override {}
    void SetSoftwareStatus(int) override {}
    void CheckFirmware(const CString&) override {}
    void PushTask(int) override {}
    void Post(UINT, WPARAM, LPARAM) override {}
    void ReleaseKeyboard() override {}
    void RunFirmwareTool() override {}
    void ExitForUpdate() override {}

private:
    std::string base_;
};

class Worker : public IWorkerHost {
public:
    explicit Worker(UpdateFlow& flow) : flow_(flow) {}
    bool Connected() override { return false; }
    bool KeyboardPresent() override { return false; }
    void EnableMainWindow(bool) override {}
    void RunTask(int code) override {
        if (code == TaskCheckSoftware) {
            checkStart = Clock::now();
            flow_.RunTask(code);
        } else if (code == TaskStartup) {
            scanStart = Clock::now();
        }
    }
    bool PreviewWanted() override { return false; }
    void PreviewStep() override {}
    void PlayMacro(int) override {}
    Clock::time_point checkStart, scanStart;

private:
    UpdateFlow& flow_;
};

struct Figures {
    std::vector<double> scanDelay;
    std::vector<double> checkLength;
};

void Run(const std::string& base, int runs, Figures& out) {
    for (int i = 0; i < runs; ++i) {
        Host host(base);
        UpdateFlow flow(host);
        Worker worker(flow);
        TaskQueue tasks;
        MacroQueue macros;
        WorkerSteps steps(tasks, macros, worker);
        tasks.PushTask(TaskCheckSoftware);
        tasks.PushTask(TaskStartup);
        steps.Step();
        steps.Step();
        out.scanDelay.push_back(Ms(worker.scanStart - worker.checkStart));
        while (!flow.CheckerIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        out.checkLength.push_back(Ms(Clock::now() - worker.checkStart));
    }
}

void Print(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-34s median %9.3f ms   max %9.3f ms\n", what, v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

    int silentPort = 0, closedPort = 0;
    const int silent = Socket(true, silentPort);
    const int closed = Socket(false, closedPort);
    const struct {
        const char* name;
        std::string base;
    } servers[] = {
        {"silent server", "https://127.0.0.1:" + std::to_string(silentPort) + "/sw/"},
        {"server down", "https://127.0.0.1:" + std::to_string(closedPort) + "/sw/"},
        {"unknown name", "https://update.keyloom.invalid/sw/"},
    };
    std::printf("software check before the first scan, %d runs each (target: scan delay <= 100 ms)\n", runs);
    for (const auto& s : servers) {
        Figures f;
        Run(s.base, runs, f);
        std::printf("%s\n", s.name);
        Print("task 12 start to task 1 start", f.scanDelay);
        Print("check until it gave up", f.checkLength);
    }
    ::close(silent);
    ::close(closed);
    return 0;
}
