// The session-bus layer against a private dbus-daemon: which bus is used
// (never one started on demand), a served object answering from another
// thread, a second service refused the name, a client leaving the bus, and
// a caller of another user refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "platform/session_bus.h"
#include "test_support.h"

// Passed to posix_spawnp so each dbus-daemon inherits the test process's environment as it is at
// spawn time.
extern char** environ;

namespace {

using platform::bus::Call;
using platform::bus::Client;
using platform::bus::Reader;
using platform::bus::Service;
using platform::bus::Writer;

// Introspection data for the test interface, a read-only uint32 property Count and a method Twice
// taking and returning one uint32, given to every Service::Start.
constexpr const char* kXml =
    "<node><interface name=\"org.example.Test1\"><property name=\"Count\" type=\"u\" access=\"read\"/>"
    "<method name=\"Twice\"><arg type=\"u\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
    "</interface></node>";

// With DBUS_SESSION_BUS_ADDRESS removed, only the isolated runtime folder's "bus" entry decides
// the answer. Each step depends on the one before: the plain file is unlinked so bind can create
// the socket at the same path.
TEST(SessionBusAddress, OnlyANamedBusOrTheUsersOwnSocket) {
    testsupport::IsolatedHome home;
    testsupport::EnvGuard env;
    env.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // Nothing listens at $XDG_RUNTIME_DIR/bus: no bus, and none is started.
    EXPECT_EQ(platform::bus::SessionBusAddress(), "");
    Client client;
    EXPECT_FALSE(client.Connect());
    Service service;
    std::string why;
    // The last argument receives the reason Start failed.
    EXPECT_FALSE(service.Start("org.example.Test1", "/org/example/Test1", "org.example.Test1", kXml, {}, &why));
    EXPECT_EQ(why, "no session bus");

    // A plain file there is not a bus either.
    testsupport::WriteFile(home.runtime() + "/bus", "");
    EXPECT_EQ(platform::bus::SessionBusAddress(), "");
    // bind fails on a path that already exists, so the plain file must go first.
    unlink((home.runtime() + "/bus").c_str());
    // A socket is.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = home.runtime() + "/bus";
    // snprintf truncates an over-long path instead of writing past sun_path.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The socket is only bound, never listening, yet it is accepted.
    EXPECT_EQ(platform::bus::SessionBusAddress(), "unix:path=" + path);
    close(fd);
    // The environment's address comes first.
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
    // The environment's address is returned without checking that anything is there.
    EXPECT_EQ(platform::bus::SessionBusAddress(), "unix:path=/nowhere");
}

// Starts a private dbus-daemon on a socket in the isolated home and points
// DBUS_SESSION_BUS_ADDRESS at it. TearDown terminates and reaps the daemon.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string socket = home_.dir() / "bus-socket";
        std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=unix:path=" + socket};
        std::vector<char*> argv;
        // argv points into the strings of args, which live until SetUp returns.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Skipping in SetUp skips the test body; TearDown signals only a positive pid.
        if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) GTEST_SKIP() << "no dbus-daemon";
        env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        // The socket file appears at bind(), before the daemon listens.
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            platform::bus::Client probe;
            return testsupport::Exists(socket) && probe.Connect();
        }));
    }
    void TearDown() override {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
    }
    testsupport::IsolatedHome home_;
    testsupport::EnvGuard env_;
    pid_t daemon_ = -1;
};

// One service answers a deferred method call, a property read and two error cases. It also refuses
// a second owner of its name and reports a client leaving.
TEST_F(PrivateBus, DeferredAnswersPropertiesAndPeersLeaving) {
    Service service;
    // Atomic because the property handler reads it on the bus thread; 7 is the value GetProperty
    // expects.
    std::atomic<unsigned> count{7};
    std::mutex goneLock;
    std::vector<std::string> gone;  // unique names seen leaving, from the bus thread
    std::thread answerer;
    Service::Handlers h;
    // A wrong member or a missing uint32 gets the org.example.Error reply. Otherwise Defer hands
    // back a token, and a new thread replies with 2*v through service.Reply.
    h.method = [&](Call& call) {
        std::uint32_t v = 0;
        if (call.Member() != "Twice" || !call.Args().Uint32(v)) return call.Error("org.example.Error", "bad call");
        // Answered later from another thread, as the program's worker does.
        const std::uint64_t token = call.Defer();
        // Assigning to a joinable std::thread calls std::terminate, so any earlier answerer is
        // joined first.
        if (answerer.joinable()) answerer.join();
        // token and v are copied because the thread outlives this handler's locals; 21 becomes 42.
        answerer = std::thread([&service, token, v] { service.Reply(token, [v](Writer& w) { w.Uint32(2 * v); }); });
    };
    // Returning false for an unknown name makes the client see UnknownProperty, as checked below;
    // Count is wrapped in a variant of signature "u".
    h.property = [&](const std::string& name, Writer& w) {
        if (name != "Count") return false;
        w.Open('v', "u").Uint32(count).Close();
        return true;
    };
    // Runs on the bus thread with the peer's unique name, hence the lock shared with the waiting
    // test thread.
    h.peerGone = [&](const std::string& name) {
        std::lock_guard<std::mutex> lock(goneLock);
        gone.push_back(name);
    };
    std::string why;
    ASSERT_TRUE(service.Start("org.example.Test1", "/org/example/Test1", "org.example.Test1", kXml, h, &why)) << why;

    // A second copy does not get the name and runs nothing.
    Service second;
    EXPECT_FALSE(second.Start("org.example.Test1", "/org/example/Test1", "org.example.Test1", kXml, {}, &why));
    EXPECT_NE(why.find("already"), std::string::npos) << why;
    EXPECT_FALSE(second.Running());

    // The client's unique name is kept so the test can find it among the leavers after the client
    // is destroyed at the end of the block.
    std::string leaver;
    {
        Client client;
        ASSERT_TRUE(client.Connect());
        EXPECT_TRUE(client.HasOwner("org.example.Test1"));
        std::uint32_t answer = 0;
        const auto r = client.CallMethod("org.example.Test1", "/org/example/Test1", "org.example.Test1", "Twice",
                                         [](Writer& w) { w.Uint32(21); }, [&](Reader& r) { return r.Uint32(answer); });
        EXPECT_TRUE(r.ok) << r.errorMessage;
        EXPECT_EQ(answer, 42u);
        std::uint32_t c = 0;
        EXPECT_TRUE(client.GetProperty("org.example.Test1", "/org/example/Test1", "org.example.Test1", "Count",
                                       [&](Reader& r) { return r.Uint32(c); }).ok);
        EXPECT_EQ(c, 7u);
        // A string where a uint32 is expected makes Args().Uint32 fail, so the handler's own error
        // name comes back; no reply body is read.
        const auto bad = client.CallMethod("org.example.Test1", "/org/example/Test1", "org.example.Test1", "Twice",
                                           [](Writer& w) { w.String("x"); }, nullptr);
        EXPECT_EQ(bad.errorName, "org.example.Error");
        const auto unknown = client.GetProperty("org.example.Test1", "/org/example/Test1", "org.example.Test1", "Nope",
                                                [](Reader&) { return true; });
        EXPECT_EQ(unknown.errorName, "org.freedesktop.DBus.Error.UnknownProperty");
        leaver = client.UniqueName();
    }
    // peerGone arrives asynchronously after the client disconnects, so this polls.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(goneLock);
        return std::find(gone.begin(), gone.end(), leaver) != gone.end();
    }));
    // A joinable std::thread must not be destroyed, so the last answerer is joined before leaving.
    if (answerer.joinable()) answerer.join();
    service.Stop();
    EXPECT_FALSE(service.Running());
}

// A bus that lets every user connect, as a misconfigured or shared bus
// might: the service itself must still answer only its own user's programs.
TEST(OpenBus, AnotherUsersCallIsRefused) {
    // Root is needed for setpriv to run dbus-send as another uid.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
    testsupport::IsolatedHome home;
    // In /tmp: the other user cannot reach into the private home.
    const std::string socket = "/tmp/keyloom-open-bus-" + std::to_string(getpid());
    const std::string config = home.dir() / "open-bus.conf";
    // The policy lets any user connect, send, receive and own names, so any refusal must come from
    // the service itself.
    testsupport::WriteFile(config,
                           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path=" + socket + "</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                           "</policy></busconfig>\n");
    std::vector<std::string> args = {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t daemon = -1;
    if (posix_spawnp(&daemon, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) GTEST_SKIP() << "no dbus-daemon";
    // Stops and reaps the daemon and unlinks the socket on every exit path, including an ASSERT's
    // early return.
    struct Ender {
        pid_t pid;
        std::string socket;
        ~Ender() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            unlink(socket.c_str());
        }
    } ender{daemon, socket};
    testsupport::EnvGuard env;
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        platform::bus::Client probe;
        return testsupport::Exists(socket) && probe.Connect();
    }));

    Service service;
    Service::Handlers h;
    // Replies at once rather than deferring; if the argument is missing v stays 0.
    h.method = [](Call& call) {
        std::uint32_t v = 0;
        call.Args().Uint32(v);
        call.Reply([v](Writer& w) { w.Uint32(2 * v); });
    };
    ASSERT_TRUE(service.Start("org.example.Test1", "/org/example/Test1", "org.example.Test1", kXml, h));

    // Appends the dbus-send arguments after `prefix`, then completes the --bus argument at index
    // prefix.size()+1 with the socket path. With an empty prefix that is a[1]; with the four
    // setpriv words it is a[5]. The first word is run from /usr/bin with the rest as arguments.
    auto callAs = [&](const std::vector<std::string>& prefix) {
        std::vector<std::string> a = prefix;
        for (const char* x : {"dbus-send", "--bus=unix:path=", "--print-reply", "--dest=org.example.Test1",
                              "/org/example/Test1", "org.example.Test1.Twice", "uint32:21"})
            a.push_back(x);
        a[prefix.size() + 1] += socket;
        const std::string program = a.front();
        a.erase(a.begin());
        return testsupport::RunProgram("/usr/bin/" + program, a);
    };
    const auto own = callAs({});
    EXPECT_EQ(own.exitCode, 0) << own.err;
    EXPECT_NE(own.out.find("uint32 42"), std::string::npos) << own.out;
    // Another uid reaches the bus but not the interface, the standard ones included.
    const auto other = callAs({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_NE(other.exitCode, 0);
    // The bus lets the call through, so AccessDenied here comes from the service refusing the
    // other uid.
    EXPECT_NE(other.err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << other.err << other.out;
    EXPECT_EQ(other.out.find("uint32 42"), std::string::npos);

    service.Stop();
}

}  // namespace
