#include "platform/sleep_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
}  // namespace

struct SleepMonitor::Bus {
    sd_bus* bus = nullptr;
    sd_bus_slot* match = nullptr;
    ~Bus() {
        sd_bus_slot_unref(match);
        sd_bus_flush_close_unref(bus);
    }
};

SleepMonitor::SleepMonitor() = default;

SleepMonitor::~SleepMonitor() { Stop(); }

bool SleepMonitor::Start(Handler handler, std::string* error) {
    if (Running()) return true;
    auto fail = [&](const char* what, int r) {
        if (error) *error = std::string(what) + ": " + std::strerror(-r);
        bus_.reset();
        return false;
    };
    bus_ = std::make_unique<Bus>();
    // sd_bus_open_system honours DBUS_SYSTEM_BUS_ADDRESS.
    int r = sd_bus_open_system(&bus_->bus);
    if (r < 0) return fail("cannot reach the system bus", r);
    // Only logind's own signal counts: the match names its bus name, which
    // the bus resolves to whoever owns it.
    r = sd_bus_match_signal(
        bus_->bus, &bus_->match, kLogin, kLoginPath, kManager, "PrepareForSleep",
        [](sd_bus_message* m, void* self, sd_bus_error*) -> int {
            int going = 0;
            if (sd_bus_message_read(m, "b", &going) >= 0) static_cast<SleepMonitor*>(self)->OnSignal(going != 0);
            return 0;
        },
        this);
    if (r < 0) return fail("cannot listen for PrepareForSleep", r);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return fail("eventfd", -errno);
    handler_ = std::move(handler);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void SleepMonitor::Stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    LetGoDelayLock();
    bus_.reset();
}

void SleepMonitor::TakeDelayLock() {
    if (lockFd_.load() >= 0) return;
    sd_bus_message* reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_->bus, kLogin, kLoginPath, kManager, "Inhibit", &err, &reply, "ssss", "sleep",
                                     "Keyloom", "Let go of held keys before sleep", "delay");
    int fd = -1;
    // The descriptor belongs to the message: keep a copy of our own.
    if (r >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) lockFd_.store(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
}

void SleepMonitor::LetGoDelayLock() {
    const int fd = lockFd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void SleepMonitor::OnSignal(bool goingToSleep) {
    if (handler_) handler_(goingToSleep);
    // Down: the handler is done, so sleep may go on. Up: ready for the next.
    if (goingToSleep) {
        LetGoDelayLock();
    } else {
        TakeDelayLock();
    }
}

void SleepMonitor::Run() {
    // On this thread: the call may wait for a logind that is slow to answer
    // (or to be started), which the caller of Start must not.
    TakeDelayLock();
    for (;;) {
        int r;
        do {
            r = sd_bus_process(bus_->bus, nullptr);
        } while (r > 0);
        if (r < 0) return;  // the bus went away: nothing more will come
        pollfd fds[2] = {{sd_bus_get_fd(bus_->bus), static_cast<short>(sd_bus_get_events(bus_->bus)), 0},
                         {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
    }
}

}  // namespace platform
