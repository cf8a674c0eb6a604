// A private bus with a stand-in for logind's Manager, for the tests of sleep
// and resume (the guest's soft-key suite and the main window's wiring).
// Header-only: its users link libsystemd.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// A private bus (the session configuration: anyone may own any name) with a
// stand-in for logind's Manager: Inhibit hands out the read end's partner of
// a pipe, so the stand-in sees when the delay lock is let go, and
// PrepareForSleep goes out when the test says.
class LogindStandIn {
public:
    LogindStandIn() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        daemon_ = fork();
        if (daemon_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr);
            _exit(127);
        }
        ::close(fds[1]);
        std::string line;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        address_ = line;
        if (address_.empty()) return;
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address_.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0)
            return;
        if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) return;
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &LogindStandIn::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable,
                                     this) < 0)
            return;
        ready_ = true;
        thread_ = std::thread([this] { Serve(); });
    }
    ~LogindStandIn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
        if (lockRead_ >= 0) ::close(lockRead_);
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
    }
    bool Ready() const { return ready_; }
    const std::string& Address() const { return address_; }
    int Inhibits() const { return inhibits_.load(); }
    // Whether the last delay lock handed out is still held by its taker.
    bool LockHeld() {
        std::lock_guard<std::mutex> g(lock_);
        if (lockRead_ < 0) return false;
        pollfd p{lockRead_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    void PrepareForSleep(bool going) {
        std::lock_guard<std::mutex> g(lock_);
        int v = going;
        sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", v);
        sd_bus_flush(bus_);
    }

private:
    static int Inhibit(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* me = static_cast<LogindStandIn*>(self);
        const char *what, *who, *why, *mode;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
        if (me->lockRead_ >= 0) ::close(me->lockRead_);
        me->lockRead_ = fds[0];
        const int r = sd_bus_reply_method_return(m, "h", fds[1]);
        ::close(fds[1]);
        if (std::string(what) == "sleep" && std::string(mode) == "delay") ++me->inhibits_;
        return r;
    }
    void Serve() {
        while (!stop_) {
            int fd;
            {
                std::lock_guard<std::mutex> g(lock_);
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                fd = sd_bus_get_fd(bus_);
            }
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
    pid_t daemon_ = -1;
    std::string address_;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::thread thread_;
    int lockRead_ = -1;
    std::atomic<int> inhibits_{0};
};

}  // namespace testsupport
