// The program as a user starts it: `keyloom --simulate` on a private X
// server shows its 1280 x 720 window, a second start leaves at once, and
// `keyloom --quit` ends the first copy with exit status 0.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_servers.h"
#include "test_support.h"

extern char** environ;

namespace {

struct Found {
    bool seen = false;
    int width = 0, height = 0;
};

// A viewable top-level window named `title` (window managers are absent,
// so the program's own window is a child of the root).
Found FindWindowNamed(const std::string& display, const std::string& title) {
    Found f;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return f;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !f.seen; ++i) {
            char* name = nullptr;
            XWindowAttributes a;
            if (XFetchName(d, children[i], &name) && name) {
                if (title == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) {
                    f.seen = true;
                    f.width = a.width;
                    f.height = a.height;
                }
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return f;
}

pid_t Spawn(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The program's window on `display`, looked for for up to 10 s.
Found WaitForWindow(const std::string& display, const std::string& title) {
    Found w;
    for (int i = 0; i < 1000 && !w.seen; ++i) {
        w = FindWindowNamed(display, title);
        if (!w.seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return w;
}

int WaitExit(pid_t pid, int timeoutMs) {
    for (int i = 0; i < timeoutMs / 10; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

TEST(Process, ShowsItsWindowAndEndsOnQuit) {
    effects_test::PrivateXServer x;
    std::string why;
    if (!x.Start(1920, 1080, &why)) GTEST_SKIP() << why;
    testsupport::IsolatedHome home;
    testsupport::EnvGuard env;
    env.Set("DISPLAY", x.Display());
    env.Set("QT_QPA_PLATFORM", std::nullopt);
    env.Set("WAYLAND_DISPLAY", std::nullopt);

    const pid_t first = Spawn(KEYLOOM_PROGRAM, {"--simulate"});
    ASSERT_GT(first, 0);
    const Found w = WaitForWindow(x.Display(), "Keyloom");
    ASSERT_TRUE(w.seen);
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 720);

    // A second copy brings the first forward and leaves.
    EXPECT_EQ(testsupport::RunProgram(KEYLOOM_PROGRAM, {"--simulate"}).exitCode, 0);
    // --quit reaches the first copy, which runs its exit sequence.
    EXPECT_EQ(testsupport::RunProgram(KEYLOOM_PROGRAM, {"--quit"}).exitCode, 0);
    EXPECT_EQ(WaitExit(first, 10000), 0);
    // Nobody is left to quit.
    EXPECT_EQ(testsupport::RunProgram(KEYLOOM_PROGRAM, {"--quit"}).exitCode, 1);
}

TEST(Process, SigtermEndsItLikeTheTrayExit) {
    effects_test::PrivateXServer x;
    std::string why;
    if (!x.Start(1920, 1080, &why)) GTEST_SKIP() << why;
    testsupport::IsolatedHome home;
    testsupport::EnvGuard env;
    env.Set("DISPLAY", x.Display());
    env.Set("QT_QPA_PLATFORM", std::nullopt);
    env.Set("WAYLAND_DISPLAY", std::nullopt);
    for (int sig : {SIGTERM, SIGHUP}) {
        const pid_t pid = Spawn(KEYLOOM_PROGRAM, {"--simulate"});
        ASSERT_GT(pid, 0);
        const Found w = WaitForWindow(x.Display(), "Keyloom");
        ASSERT_TRUE(w.seen);
        kill(pid, sig);
        EXPECT_EQ(WaitExit(pid, 10000), 0) << sig;
    }
}

// The X server going away: the program ends with status 1 as its exit
// sequence ends it (nothing left for `--quit` to reach), not through the
// destructors of a window system that is gone.
TEST(Process, ALostDisplayEndsItWithStatusOne) {
    effects_test::PrivateXServer x;
    std::string why;
    if (!x.Start(1920, 1080, &why)) GTEST_SKIP() << why;
    testsupport::IsolatedHome home;
    testsupport::EnvGuard env;
    env.Set("DISPLAY", x.Display());
    env.Set("QT_QPA_PLATFORM", std::nullopt);
    env.Set("WAYLAND_DISPLAY", std::nullopt);
    const pid_t pid = Spawn(KEYLOOM_PROGRAM, {"--simulate"});
    ASSERT_GT(pid, 0);
    const Found w = WaitForWindow(x.Display(), "Keyloom");
    ASSERT_TRUE(w.seen);
    x.Stop();
    EXPECT_EQ(WaitExit(pid, 10000), 1);
    EXPECT_EQ(testsupport::RunProgram(KEYLOOM_PROGRAM, {"--quit"}).exitCode, 1);
}
