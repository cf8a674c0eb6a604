// Two native windows with known app ids on the headless sway of with-sway,
// and focus moved between them with swaymsg, as a user's alt-tab would.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace focustest {

inline int Swaymsg(const std::string& command) {
    const std::string line = "swaymsg -q '" + command + "'";
    return std::system(line.c_str());
}

class SwayWindows {
public:
    ~SwayWindows() {
        for (pid_t p : pids_) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
    }
    // Starts the helper with `appId` and waits until sway maps it (5 s).
    bool Open(const std::string& helper, const std::string& appId) {
        std::vector<std::string> args = {helper, appId};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(v);
        }
        env.emplace_back("QT_QPA_PLATFORM=wayland");
        // A test's isolated home may have moved XDG_RUNTIME_DIR away from
        // sway's socket: the socket's full path always finds it.
        const char* runtime = std::getenv("WITH_SWAY_RUNTIME");
        const char* display = std::getenv("WAYLAND_DISPLAY");
        if (display)
            env.push_back(std::string("WAYLAND_DISPLAY=") +
                          (runtime && display[0] != '/' ? std::string(runtime) + "/" + display : std::string(display)));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
        pids_.push_back(pid);
        for (int i = 0; i < 100; ++i) {
            // The criteria match only once the window is mapped.
            if (Swaymsg("[app_id=\"" + appId + "\"] mark --add seen-" + appId) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    static bool Focus(const std::string& appId) { return Swaymsg("[app_id=\"" + appId + "\"] focus") == 0; }

private:
    std::vector<pid_t> pids_;
};

}  // namespace focustest
