/*
 * Turns SIGTERM, SIGINT and, unless ignored, SIGHUP into calls of a replaceable function on an
 * ordinary thread. The handler only writes the signal number as one byte to a pipe; a detached
 * watcher thread reads it and calls whatever function is installed at that moment.
 */
#include "platform/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace platform {

namespace {

int g_pipe[2] = {-1, -1};

std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(int)>& Handler() {
    static std::function<void(int)> handler;
    return handler;
}

extern "C" void OnExitSignal(int signal) {
    // write may change errno, and the interrupted code may be in the middle of reading it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void Watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // Zero (write end closed) or a real error ends the watcher for good.
        if (n <= 0) return;
        std::function<void(int)> handler;
        {
            std::lock_guard<std::mutex> guard(HandlerLock());
            // The function is copied under the lock and called outside it, so it may call
            // InstallExitSignalHandler itself without deadlocking on the lock.
            handler = Handler();
        }
        if (handler) handler(byte);
    }
}

}  // namespace

bool InstallExitSignalHandler(std::function<void(int signal)> onSignal) {
    {
        std::lock_guard<std::mutex> guard(HandlerLock());
        Handler() = std::move(onSignal);
    }
    // The pipe, thread and handlers are set up only on the first call. A failure is remembered:
    // later calls swap the function but return false again without retrying.
    static const bool ready = [] {
        if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
        std::thread(Watch).detach();
        struct sigaction action = {};
        action.sa_handler = OnExitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        bool ok = sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
        // Under nohup SIGHUP is ignored on purpose: leave it that way.
        struct sigaction hangup = {};
        if (sigaction(SIGHUP, nullptr, &hangup) != 0) return false;
        if (hangup.sa_handler != SIG_IGN) ok = ok && sigaction(SIGHUP, &action, nullptr) == 0;
        return ok;
    }();
    return ready;
}

}  // namespace platform
