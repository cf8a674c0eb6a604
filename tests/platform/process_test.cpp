#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/process.h"
#include "test_support.h"

TEST(Process, RunsWithoutAShell) {
    testsupport::TempDir dir;
    // A shell would expand the ';' and '$(...)'; an argument vector keeps them as text.
    const std::string odd = dir / "a;b $(touch pwned)";
    EXPECT_EQ(platform::RunProcess("/usr/bin/touch", {odd}), 0);
    EXPECT_TRUE(testsupport::Exists(odd));
    EXPECT_FALSE(testsupport::Exists("pwned"));
}

TEST(Process, ExitCodesAndFailures) {
    EXPECT_EQ(platform::RunProcess("true", {}), 0);
    EXPECT_EQ(platform::RunProcess("false", {}), 1);
    EXPECT_NE(platform::RunProcess("/nonexistent/program", {}), 0);
    EXPECT_FALSE(platform::ShellOpen(""));
}

TEST(Process, ExecutablePathIsThisTest) {
    EXPECT_NE(platform::ExecutablePath().find("platform_test"), std::string::npos);
}

// Without a bus to reach, the session bus is marked disabled so no library
// autolaunches one; a bus given by address or waiting in the runtime folder
// is left to be used.
TEST(Process, TheSessionBusIsDisabledOnlyWhenNoneCanBeReached) {
    testsupport::TempDir dir;
    testsupport::EnvGuard env;
    const std::string withBus = dir / "with-bus";
    testsupport::MakeDirs(withBus);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string busPath = withBus + "/bus";
    std::strncpy(addr.sun_path, busPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        std::optional<std::string> address;
        std::optional<std::string> runtime;
        const char* after;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "disabled:"},
        {std::string(), dir.path(), "disabled:"},  // a runtime folder without a bus
        {std::nullopt, withBus, nullptr},
        {std::string("unix:path=/run/user/1/bus"), std::nullopt, "unix:path=/run/user/1/bus"},
    };
    for (const Case& c : cases) {
        env.Set("DBUS_SESSION_BUS_ADDRESS", c.address);
        env.Set("XDG_RUNTIME_DIR", c.runtime);
        const bool changed = platform::DisableSessionBusAutolaunch();
        const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_EQ(changed, c.after && std::strcmp(c.after, "disabled:") == 0);
        EXPECT_EQ(now ? std::string(now) : std::string("<unset>"), c.after ? c.after : "<unset>");
    }
    close(sock);
}
