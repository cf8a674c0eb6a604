// The system going to sleep and coming back: logind's PrepareForSleep signal
// on the system bus (true before sleep, false after resume), heard on a
// thread of the monitor's own. While it runs, the monitor holds a "delay"
// inhibitor lock, so that logind waits (up to its InhibitDelayMaxSec) until
// the handler has run for the way down; the lock is taken again on resume.
//
// The bus is the one DBUS_SYSTEM_BUS_ADDRESS names when set (tests run a
// private bus with a stand-in for logind), otherwise the system bus.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

class SleepMonitor {
public:
    // `goingToSleep`: true before sleep, false after resume. Runs on the
    // monitor's thread; a call ends before the next one starts.
    using Handler = std::function<void(bool goingToSleep)>;

    SleepMonitor();
    ~SleepMonitor();
    SleepMonitor(const SleepMonitor&) = delete;
    SleepMonitor& operator=(const SleepMonitor&) = delete;

    // Connects and starts listening. False, with the reason in `error`, when
    // the bus cannot be reached: the program then goes on without it.
    bool Start(Handler handler, std::string* error = nullptr);
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // Whether a delay lock is held now (logind may refuse one).
    bool HoldsDelayLock() const { return lockFd_.load() >= 0; }

private:
    struct Bus;
    void Run();
    void TakeDelayLock();
    void LetGoDelayLock();
    void OnSignal(bool goingToSleep);

    std::unique_ptr<Bus> bus_;
    Handler handler_;
    std::thread thread_;
    int wakeFd_ = -1;
    std::atomic<int> lockFd_{-1};
};

}  // namespace platform
