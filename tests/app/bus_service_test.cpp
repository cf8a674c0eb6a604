// BusService against a fake program on a private session bus: keyboards
// coming and going become KeyboardAdded/KeyboardRemoved, and a refresh
// announces only the properties that changed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/bus_service.h"
#include "test_support.h"

// Declared for posix_spawnp, so the daemon inherits the test's environment.
extern char** environ;

namespace {

using platform::bus::Client;
using platform::bus::Reader;

// Runs everything at once on the calling thread.
class FakeHost : public BusHost {
public:
    // The work runs at once on the caller's thread and is reported as done, so every service
    // callback finishes before the call that caused it returns.
    bool RunOnUiThread(std::function<void()> fn) override {
        fn();
        return true;
    }
    void QueueFence(std::function<void()> reached) override { reached(); }
    // The test edits `snapshot` between refreshes; each refresh reads the current copy.
    BusSnapshot Snapshot() override { return snapshot; }
    // Every request succeeds with an empty BusError and changes nothing.
    BusError SwitchProfile(std::uint32_t) override { return {}; }
    BusError SetLight(std::uint32_t, const BusLightChange&) override { return {}; }
    bool SetKeyColours(const std::vector<std::pair<int, int>>&, bool, BusError&) override { return true; }
    BusError PlayMacro(std::uint32_t) override { return {}; }
    BusError Upload(const std::string&) override { return {}; }
    void ReleaseAllKeys() override {}
    void LightingOwnerChanged(const std::string&) override {}
    BusError AddProfile(const std::string&, std::uint32_t&) override { return {}; }
    BusError RenameProfile(std::uint32_t, const std::string&) override { return {}; }
    BusError DeleteProfile(std::uint32_t) override { return {}; }
    BusError EditKey(const BusKeyEdit&) override { return {}; }
    BusError AddMacro(const BusMacro&, std::uint32_t&) override { return {}; }
    BusError AddMacroStep(const BusMacroStep&) override { return {}; }
    BusError ReadFirmwareVersion(std::uint32_t&) override { return {}; }
    BusError FactoryReset() override { return {}; }
    bool KeyboardAvailable() override { return true; }
    BusSnapshot snapshot;
};

struct Seen {
    // Each signal is kept as its member, the id and, when present, the name.
    std::vector<std::string> signals;  // "KeyboardAdded 201 Keyloom K7", "KeyboardRemoved 201"
    std::vector<std::vector<std::string>> changed;  // names per PropertiesChanged
};

TEST(BusService, KeyboardsComingAndGoingAndOnlyChangedPropertiesAnnounced) {
    testsupport::IsolatedHome home;
    testsupport::EnvGuard env;
    const std::string socket = home.dir() / "session-bus";
    // --nofork keeps the daemon as the spawned child, so kill and waitpid reach it. The address
    // puts the socket in the isolated home, away from any real session bus.
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t daemon = -1;
    // A daemon that cannot be spawned skips the test instead of failing it.
    if (posix_spawnp(&daemon, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) GTEST_SKIP() << "no dbus-daemon";
    // Client and BusService connect to the session bus this variable names.
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
    // The socket file appears at bind(), before the daemon listens: wait
    // until a connection is taken.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        Client probe;
        return testsupport::Exists(socket) && probe.Connect();
    }));
    // From here on the daemon is terminated and reaped on every exit from the test, including a
    // failed ASSERT.
    struct EndDaemon {
        pid_t pid;
        ~EndDaemon() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } endDaemon{daemon};

    FakeHost host;
    host.snapshot.connected = true;
    host.snapshot.currentKeyboard = 201;
    host.snapshot.currentProfile = 1;
    {
        BusService service(host);
        std::string why;
        ASSERT_TRUE(service.Start(&why)) << why;

        Client client;
        ASSERT_TRUE(client.Connect());
        Seen seen;
        ASSERT_TRUE(client.WatchSignals(busapi::kObjectPath, busapi::kInterface, [&](const std::string& member, Reader& r) {
            std::uint32_t type = 0;
            std::string name;
            r.Uint32(type);
            std::string text = member + " " + std::to_string(type);
            // KeyboardRemoved carries only the id, so the name read fails and nothing is appended.
            if (r.String(name)) text += " " + name;
            seen.signals.push_back(text);
        }));
        ASSERT_TRUE(client.WatchSignals(busapi::kObjectPath, "org.freedesktop.DBus.Properties",
                                        [&](const std::string&, Reader& r) {
                                            std::string iface;
                                            std::vector<std::string> names;
                                            // PropertiesChanged carries the interface and then a
                                            // dict of name to variant; only the names are
                                            // collected, and the values are skipped.
                                            if (!r.String(iface) || !r.Enter('a', "{sv}")) return;
                                            while (r.Enter('e', "sv")) {
                                                std::string n;
                                                r.String(n);
                                                names.push_back(n);
                                                r.Skip("v");
                                                r.Exit();
                                            }
                                            seen.changed.push_back(names);
                                        }));
        // The counts are totals since the start, so each call waits for the running total; the
        // client is pumped in 20 ms slices until the totals are reached.
        auto settle = [&](size_t signals, size_t changes) {
            return testsupport::WaitUntil([&] {
                client.Process(20);
                return seen.signals.size() >= signals && seen.changed.size() >= changes;
            });
        };

        // The first refresh announces everything it read.
        service.Refresh();
        ASSERT_TRUE(settle(0, 1));
        // A new keyboard gives one KeyboardAdded and one Keyboards change: totals 1 and 2.
        service.KeyboardsScanned({{201, "Keyloom K7"}});
        ASSERT_TRUE(settle(1, 2));
        service.KeyboardsScanned({{201, "Keyloom K7"}});  // nothing new: nothing said
        host.snapshot.currentProfile = 2;
        // Only the profile differs from the last refresh, so only CurrentProfile is announced.
        service.Refresh();
        ASSERT_TRUE(settle(1, 3));
        // An empty scan removes 201: a KeyboardRemoved plus another Keyboards change.
        service.KeyboardsScanned({});
        ASSERT_TRUE(settle(2, 4));

        EXPECT_EQ(seen.signals, (std::vector<std::string>{"KeyboardAdded 201 Keyloom K7", "KeyboardRemoved 201"}));
        ASSERT_EQ(seen.changed.size(), 4u);
        // The first refresh announced every property it read, six in all.
        EXPECT_EQ(seen.changed[0].size(), 6u);
        EXPECT_EQ(seen.changed[1], std::vector<std::string>{"Keyboards"});
        EXPECT_EQ(seen.changed[2], std::vector<std::string>{"CurrentProfile"});
        EXPECT_EQ(seen.changed[3], std::vector<std::string>{"Keyboards"});
        std::uint32_t profile = 0;
        // The property read back over the bus matches the snapshot's profile 2.
        EXPECT_TRUE(client.GetProperty(busapi::kBusName, busapi::kObjectPath, busapi::kInterface, "CurrentProfile",
                                       [&](Reader& r) { return r.Uint32(profile); }).ok);
        EXPECT_EQ(profile, 2u);

        // The window asks after every control notification; only a change is said.
        service.RefreshSoon();
        host.snapshot.lightMode = 4;
        // The first RefreshSoon finds nothing new; only this one, after lightMode changed, adds a
        // fifth announcement.
        service.RefreshSoon();
        ASSERT_TRUE(settle(2, 5));
        EXPECT_EQ(seen.changed[4], std::vector<std::string>{"LightMode"});
    }
}

}  // namespace
