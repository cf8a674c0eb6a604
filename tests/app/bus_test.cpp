// The program's session-bus interface, as a script meets it: `keyloom
// --simulate` on a private X server and a private session bus, reached by a
// client of its own. Every method and property, the signals, bad input that
// leaves the keyboard and the store alone, the lighting owner, and keyloomctl
// with and without the program running.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "platform/session_bus.h"
#include "store/profile_store.h"
#include "test_servers.h"
#include "test_support.h"

extern char** environ;

namespace {

using platform::bus::Client;
using platform::bus::Reader;
using platform::bus::Writer;

constexpr const char* kName = "org.keyloom.Keyloom1";
constexpr const char* kPath = "/org/keyloom/Keyloom1";
constexpr const char* kIface = "org.keyloom.Keyloom1";

pid_t Spawn(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int EndProcess(pid_t pid) {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Every file below `dir` with its bytes.
void Files(const std::string& dir, std::map<std::string, std::string>& files) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            Files(path, files);
        else
            files[path] = testsupport::ReadFile(path);
    }
    closedir(d);
}

// A private X server, home and session bus; the program is started by the tests.
class ProgramOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!x_.Start(1920, 1080, &why)) GTEST_SKIP() << why;
        env_.Set("DISPLAY", x_.Display());
        env_.Set("QT_QPA_PLATFORM", std::nullopt);
        env_.Set("WAYLAND_DISPLAY", std::nullopt);
        const std::string socket = home_.dir() / "session-bus";
        daemon_ = Spawn("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
        if (daemon_ <= 0) GTEST_SKIP() << "no dbus-daemon";
        env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        // The socket file appears at bind(), before the daemon listens.
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            platform::bus::Client probe;
            return testsupport::Exists(socket) && probe.Connect();
        }));
        ASSERT_TRUE(client_.Connect());
    }

    void TearDown() override {
        if (program_ > 0) {
            EXPECT_EQ(EndProcess(program_), 0);
        }
        if (daemon_ > 0) EndProcess(daemon_);
    }

    // The program on the simulated keyboard, up once its name is on the bus
    // and its first scan has been reported.
    void StartProgram(const std::string& simulate = "--simulate", bool expectConnected = true) {
        program_ = Spawn(KEYLOOM_PROGRAM, {simulate});
        ASSERT_GT(program_, 0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return client_.HasOwner(kName); }, std::chrono::seconds(15)));
        if (!expectConnected) return;
        ASSERT_TRUE(testsupport::WaitUntil([&] { return GetBool("Connected"); }, std::chrono::seconds(15)));
    }

    bool GetBool(const char* name) {
        bool v = false;
        client_.GetProperty(kName, kPath, kIface, name, [&](Reader& r) { return r.Bool(v); });
        return v;
    }
    std::uint32_t GetU(const char* name) {
        std::uint32_t v = 0;
        EXPECT_TRUE(client_.GetProperty(kName, kPath, kIface, name, [&](Reader& r) { return r.Uint32(v); }).ok) << name;
        return v;
    }
    std::string GetS(const char* name) {
        std::string v;
        EXPECT_TRUE(client_.GetProperty(kName, kPath, kIface, name, [&](Reader& r) { return r.String(v); }).ok) << name;
        return v;
    }
    std::vector<std::pair<std::uint32_t, std::string>> GetList(const char* name) {
        std::vector<std::pair<std::uint32_t, std::string>> list;
        EXPECT_TRUE(client_.GetProperty(kName, kPath, kIface, name, [&](Reader& r) {
                               if (!r.Enter('a', "(us)")) return false;
                               while (r.Enter('r', "us")) {
                                   std::uint32_t id = 0;
                                   std::string text;
                                   if (!r.Uint32(id) || !r.String(text)) return false;
                                   r.Exit();
                                   list.emplace_back(id, text);
                               }
                               return r.Exit();
                           }).ok)
            << name;
        return list;
    }

    Client::Result CallOn(Client& c, const std::string& member, const platform::bus::Fill& args = nullptr) {
        return c.CallMethod(kName, kPath, kIface, member, args, nullptr, 15000);
    }
    Client::Result Call(const std::string& member, const platform::bus::Fill& args = nullptr) {
        return CallOn(client_, member, args);
    }

    // The simulated keyboard's memory, as keyloomctl reads it from its state file.
    std::string SimState() {
        return testsupport::RunProgram(testsupport::RuntimeDir() + "/keyloomctl", {"--simulate", "sim-state"}).out;
    }

    effects_test::PrivateXServer x_;
    testsupport::IsolatedHome home_;
    testsupport::EnvGuard env_;
    pid_t daemon_ = -1;
    pid_t program_ = -1;
    Client client_;
};

Writer& NoSettings(Writer& w) { return w.Open('a', "{sv}").Close(); }

TEST_F(ProgramOnBus, EveryPropertyAndMethodOnTheSimulatedKeyboard) {
    // Watched before the program starts, so the first scan's signal is seen.
    std::vector<std::pair<std::uint32_t, std::string>> added;
    std::vector<std::string> changed;
    ASSERT_TRUE(client_.WatchSignals(kPath, kIface, [&](const std::string& member, Reader& r) {
        std::uint32_t type = 0;
        std::string name;
        if (member == "KeyboardAdded" && r.Uint32(type) && r.String(name)) added.emplace_back(type, name);
    }));
    ASSERT_TRUE(client_.WatchSignals(kPath, "org.freedesktop.DBus.Properties", [&](const std::string&, Reader& r) {
        std::string iface;
        if (!r.String(iface) || iface != kIface || !r.Enter('a', "{sv}")) return;
        while (r.Enter('e', "sv")) {
            std::string name;
            r.String(name);
            changed.push_back(name);
            r.Skip("v");
            r.Exit();
        }
    }));
    StartProgram();

    EXPECT_EQ(GetU("Version"), 1u);
    EXPECT_TRUE(GetBool("Connected"));
    EXPECT_EQ(GetU("CurrentKeyboard"), 201u);
    const auto keyboards = GetList("Keyboards");
    ASSERT_EQ(keyboards.size(), 1u);
    EXPECT_EQ(keyboards[0].first, 201u);
    const auto profiles = GetList("Profiles");
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[1], (std::pair<std::uint32_t, std::string>{2, "Profile 2"}));
    EXPECT_EQ(GetU("CurrentProfile"), 1u);
    EXPECT_EQ(GetS("LightingOwner"), "");
    testsupport::WaitUntil([&] {
        client_.Process(50);
        return !added.empty();
    });
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], keyboards[0]);

    // The profile: answered once its keys are in effect, and announced.
    changed.clear();
    EXPECT_TRUE(Call("SwitchProfile", [](Writer& w) { w.Uint32(2); }).ok);
    EXPECT_EQ(GetU("CurrentProfile"), 2u);
    testsupport::WaitUntil([&] {
        client_.Process(50);
        return std::find(changed.begin(), changed.end(), "CurrentProfile") != changed.end();
    });
    EXPECT_NE(std::find(changed.begin(), changed.end(), "CurrentProfile"), changed.end());

    // A light mode with its settings reaches the keyboard before the answer:
    // the keyboard's light line follows each brightness.
    auto setLight = [&](std::uint32_t brightness) {
        const auto r = Call("SetLight", [brightness](Writer& w) {
            w.Uint32(3).Open('a', "{sv}");
            w.Open('e', "sv").String("brightness").Open('v', "u").Uint32(brightness).Close().Close();
            w.Open('e', "sv").String("colour").Open('v', "u").Uint32(0x112233).Close().Close();
            w.Close();
        });
        EXPECT_TRUE(r.ok) << r.errorMessage;
        const std::string state = SimState();
        const size_t at = state.find("light mode=");
        return at == std::string::npos ? std::string() : state.substr(at, state.find('\n', at) - at);
    };
    const std::string dim = setLight(2);
    EXPECT_EQ(GetU("LightMode"), 3u);
    EXPECT_EQ(GetU("Brightness"), 2u);
    const std::string bright = setLight(4);
    EXPECT_EQ(GetU("Brightness"), 4u);
    EXPECT_EQ(dim.rfind("light mode=3 ", 0), 0u) << dim;
    EXPECT_EQ(bright.rfind("light mode=3 ", 0), 0u) << bright;
    EXPECT_NE(dim, bright);

    // Per-key colours: stored, then uploaded (the answer comes first).
    const auto colours = Call("SetKeyColours", [](Writer& w) {
        w.Open('a', "(yu)");
        w.Open('r', "yu").Byte(4).Uint32(0xFF0000).Close();
        w.Close();
    });
    EXPECT_TRUE(colours.ok) << colours.errorMessage;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return SimState().find("custom_color") != std::string::npos; },
                                       std::chrono::seconds(5)));
    EXPECT_TRUE(Call("Upload", [](Writer& w) { w.String("keys"); }).ok);
    EXPECT_TRUE(Call("Upload", [](Writer& w) { w.String("light"); }).ok);
    EXPECT_TRUE(Call("ReleaseAllKeys").ok);

    // A macro made by keyloomctl (its database), then played by the program.
    const auto made = testsupport::RunProgram(testsupport::RuntimeDir() + "/keyloomctl", {"macro-add", "bus"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto id = static_cast<std::uint32_t>(std::stoul(made.out));
    const auto play = Call("PlayMacro", [id](Writer& w) { w.Uint32(id); });
    EXPECT_TRUE(play.ok) << play.errorMessage;
}

// Each bad call gets its own error; afterwards the program still answers and
// neither the keyboard's memory nor the store has changed.
TEST_F(ProgramOnBus, BadInputGetsErrorsAndWritesNothing) {
    StartProgram();
    // Let the start-up uploads settle before taking the picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::map<std::string, std::string> before, after;
    Files(home_.data(), before);

    struct Case {
        const char* what;
        const char* member;
        platform::bus::Fill args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"wrong type", "SwitchProfile", [](Writer& w) { w.String("2"); }, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"no arguments", "SetLight", nullptr, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"unknown profile", "SwitchProfile", [](Writer& w) { w.Uint32(77); }, "org.keyloom.Keyloom1.Error.UnknownProfile"},
        {"unknown light mode", "SetLight", [](Writer& w) { NoSettings(w.Uint32(200)); },
         "org.keyloom.Keyloom1.Error.UnknownLightMode"},
        {"brightness out of range", "SetLight",
         [](Writer& w) {
             w.Uint32(1).Open('a', "{sv}").Open('e', "sv").String("brightness").Open('v', "u").Uint32(300).Close().Close().Close();
         },
         "org.keyloom.Keyloom1.Error.OutOfRange"},
        {"setting of the wrong type", "SetLight",
         [](Writer& w) {
             w.Uint32(1).Open('a', "{sv}").Open('e', "sv").String("speed").Open('v', "s").String("fast").Close().Close().Close();
         },
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"unknown setting", "SetLight",
         [](Writer& w) {
             w.Uint32(1).Open('a', "{sv}").Open('e', "sv").String("sparkle").Open('v', "u").Uint32(1).Close().Close().Close();
         },
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"100,000 key colours", "SetKeyColours",
         [](Writer& w) {
             w.Open('a', "(yu)");
             for (int i = 0; i < 100000; ++i) w.Open('r', "yu").Byte(static_cast<std::uint8_t>(1 + i % 200)).Uint32(0xFF).Close();
             w.Close();
         },
         "org.keyloom.Keyloom1.Error.OutOfRange"},
        {"colour above 0xFFFFFF", "SetKeyColours",
         [](Writer& w) { w.Open('a', "(yu)").Open('r', "yu").Byte(4).Uint32(0x1000000).Close().Close(); },
         "org.keyloom.Keyloom1.Error.OutOfRange"},
        {"key code 0", "SetKeyColours", [](Writer& w) { w.Open('a', "(yu)").Open('r', "yu").Byte(0).Uint32(1).Close().Close(); },
         "org.keyloom.Keyloom1.Error.OutOfRange"},
        {"unknown macro", "PlayMacro", [](Writer& w) { w.Uint32(4242); }, "org.keyloom.Keyloom1.Error.UnknownMacro"},
        {"unknown upload", "Upload", [](Writer& w) { w.String("firmware"); }, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"unknown method", "Reboot", nullptr, "org.freedesktop.DBus.Error.UnknownMethod"},
        {"empty client name", "ClaimLighting", [](Writer& w) { w.String(""); }, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"release without owning", "ReleaseLighting", nullptr, "org.keyloom.Keyloom1.Error.NotLightingOwner"},
        {"focus name of 256 bytes", "ReportFocus",
         [](Writer& w) { w.String(std::string(256, 'x')).String("").String(""); },
         "org.keyloom.Keyloom1.Error.OutOfRange"},
        {"control character in a focus name", "ReportFocus",
         [](Writer& w) { w.String("").String("a\tb").String(""); }, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"focus names as a list", "ReportFocus", [](Writer& w) { w.Open('a', "s").String("Game").Close(); },
         "org.freedesktop.DBus.Error.InvalidArgs"},
        // This session is X11: the program follows the X server, not a script.
        {"focus report on X11", "ReportFocus", [](Writer& w) { w.String("").String("game").String("Game"); },
         "org.keyloom.Keyloom1.Error.FocusNotFollowed"},
    };
    for (const Case& c : cases) {
        const Client::Result r = Call(c.member, c.args);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.errorName, c.error) << c.what << ": " << r.errorMessage;
        EXPECT_FALSE(r.errorMessage.empty()) << c.what;
    }
    // Properties cannot be written around the methods.
    const auto set = client_.CallMethod(kName, kPath, "org.freedesktop.DBus.Properties", "Set",
                                        [](Writer& w) { w.String(kIface).String("CurrentProfile").Open('v', "u").Uint32(2).Close(); },
                                        nullptr);
    EXPECT_EQ(set.errorName, "org.freedesktop.DBus.Error.PropertyReadOnly");

    EXPECT_TRUE(GetBool("Connected"));
    EXPECT_EQ(GetU("CurrentProfile"), 1u);
    Files(home_.data(), after);
    EXPECT_EQ(before, after);
}

TEST_F(ProgramOnBus, CallsWithoutAKeyboardGetNoKeyboard) {
    // Behind its receiver the keyboard sleeps: nothing answers.
    StartProgram("--simulate=201,1,asleep", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(GetBool("Connected"));
    EXPECT_EQ(GetU("CurrentKeyboard"), 0u);
    for (const auto& [member, args] : std::vector<std::pair<std::string, platform::bus::Fill>>{
             {"SwitchProfile", [](Writer& w) { w.Uint32(1); }},
             {"SetLight", [](Writer& w) { NoSettings(w.Uint32(1)); }},
             {"SetKeyColours", [](Writer& w) { w.Open('a', "(yu)").Open('r', "yu").Byte(4).Uint32(1).Close().Close(); }},
             {"Upload", [](Writer& w) { w.String("custom"); }}}) {
        const Client::Result r = Call(member, args);
        EXPECT_EQ(r.errorName, "org.keyloom.Keyloom1.Error.NoKeyboard") << member;
    }
}

// A client claims the lighting, others are refused, and when the owner
// leaves the bus without releasing it the program takes the lighting back.
TEST_F(ProgramOnBus, TheLightingOwnerHoldsItUntilItLeaves) {
    StartProgram();
    const platform::bus::Fill oneKey = [](Writer& w) {
        w.Open('a', "(yu)").Open('r', "yu").Byte(4).Uint32(0x00FF00).Close().Close();
    };
    Client other;
    ASSERT_TRUE(other.Connect());
    {
        Client owner;
        ASSERT_TRUE(owner.Connect());
        EXPECT_TRUE(CallOn(owner, "ClaimLighting", [](Writer& w) { w.String("ambient script"); }).ok);
        EXPECT_EQ(GetS("LightingOwner"), "ambient script");
        EXPECT_TRUE(CallOn(owner, "SetKeyColours", oneKey).ok);
        EXPECT_EQ(CallOn(other, "SetKeyColours", oneKey).errorName, "org.keyloom.Keyloom1.Error.LightingClaimed");
        EXPECT_EQ(CallOn(other, "ClaimLighting", [](Writer& w) { w.String("rival"); }).errorName,
                  "org.keyloom.Keyloom1.Error.LightingClaimed");
        EXPECT_EQ(CallOn(other, "ReleaseLighting").errorName, "org.keyloom.Keyloom1.Error.NotLightingOwner");
        // The owner's connection closes here without ReleaseLighting.
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return GetS("LightingOwner").empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(CallOn(other, "SetKeyColours", oneKey).ok);
    // An owner that releases gives it back at once.
    EXPECT_TRUE(CallOn(other, "ClaimLighting", [](Writer& w) { w.String("second"); }).ok);
    EXPECT_TRUE(CallOn(other, "ReleaseLighting").ok);
    EXPECT_EQ(GetS("LightingOwner"), "");
}

// keyloomctl gives the same output and exit status whether it goes through
// the running program or (without it) to the keyboard and database itself.
TEST_F(ProgramOnBus, KeyloomctlSameOutputWithAndWithoutTheProgram) {
    const std::string ctl = testsupport::RuntimeDir() + "/keyloomctl";
    const std::vector<std::vector<std::string>> commands = {
        {"--simulate", "--trace", "profile-switch", "2"},
        {"--simulate", "profile-switch", "9"},
        {"--simulate", "light-mode", "3"},
        {"--simulate", "light-mode", "200"},
        {"--simulate", "custom-colors", "4=0x0000FF", "5=0x00FF00"},
        {"--simulate", "custom-colors", "4=red"},
        {"--simulate", "upload", "custom"},
        {"--simulate", "upload", "firmware"},
        {"--simulate", "profiles"},
    };
    std::vector<testsupport::ProcessResult> alone, withProgram;
    for (const auto& c : commands) alone.push_back(testsupport::RunProgram(ctl, c));
    StartProgram();
    for (const auto& c : commands) withProgram.push_back(testsupport::RunProgram(ctl, c));
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string what = commands[i][commands[i].size() - 2] + " " + commands[i].back();
        EXPECT_EQ(alone[i].exitCode, withProgram[i].exitCode) << what << ": " << withProgram[i].err;
        EXPECT_EQ(alone[i].out, withProgram[i].out) << what;
    }
    // The traced call says when it went through the program.
    EXPECT_EQ(alone[0].err, "");
    EXPECT_EQ(withProgram[0].err, "keyloomctl: over the bus to the running program\n");
    // Failures read the same either way (after the line --trace adds).
    for (size_t i = 1; i < commands.size(); ++i) EXPECT_EQ(alone[i].err, withProgram[i].err) << commands[i].back();
    // Through the program the switch is the program's: its keys went to the keyboard.
    EXPECT_EQ(GetU("CurrentProfile"), 2u);
    EXPECT_EQ(GetU("LightMode"), 3u);
}

// The database edits and keyboard requests, from the same database both
// times: through the program they are the program's, and they read back the same.
TEST_F(ProgramOnBus, KeyloomctlEditsSameWithAndWithoutTheProgram) {
    const std::string ctl = testsupport::RuntimeDir() + "/keyloomctl";
    const std::vector<std::vector<std::string>> commands = {
        {"profile-add", "Work"},
        {"profile-add"},
        {"profile-add", "bullshit"},
        {"profile-rename", "4", "Office"},
        {"profile-rename", "99", "Office"},
        {"profile-delete", "5"},
        {"profile-delete", "77"},
        {"key-set", "30", "1", "0", "--profile=4"},
        {"key-set", "31", "7", "3", "Copy", "--profile=4"},
        {"key-set", "32", "3", "99", "--profile=4"},
        {"key-set", "33", "2", "4", "--profile=88"},
        {"key-reset", "30", "--profile=4"},
        {"macro-add", "Greet", "--times=2", "--delay-time=0"},
        {"macro-add", ""},
        {"macro-add-step", "1", "1", "30", "10", "down"},
        {"macro-add-step", "42", "1", "30", "10"},
        {"key-set", "34", "3", "1", "--profile=4"},
        {"firmware"},
        {"check-firmware", "9999"},
        {"factory-reset"},
        {"profile-add", "--", "-x-"},
        // The rows, read back the direct way both times.
        {"profiles"},
        {"keys", "--profile=4"},
        {"macros"},
        {"macro-steps", "1"},
    };
    auto run = [&](const std::vector<std::string>& c) {
        std::vector<std::string> args{"--simulate"};
        args.insert(args.end(), c.begin(), c.end());
        return testsupport::RunProgram(ctl, args);
    };
    // Both halves start from the same (empty) database and keyboard.
    std::map<std::string, std::string> before;
    Files(home_.config(), before);
    Files(home_.data(), before);
    std::vector<testsupport::ProcessResult> alone, withProgram;
    for (const auto& c : commands) alone.push_back(run(c));
    std::filesystem::remove_all(home_.config());
    std::filesystem::remove_all(home_.data());
    for (const auto& [path, bytes] : before) {
        testsupport::MakeDirs(std::filesystem::path(path).parent_path());
        testsupport::WriteFile(path, bytes);
    }
    StartProgram();
    for (const auto& c : commands) withProgram.push_back(run(c));
    for (size_t i = 0; i < commands.size(); ++i) {
        std::string what;
        for (const std::string& a : commands[i]) what += a + " ";
        EXPECT_EQ(alone[i].exitCode, withProgram[i].exitCode) << what << withProgram[i].err;
        EXPECT_EQ(alone[i].out, withProgram[i].out) << what;
        EXPECT_EQ(alone[i].err, withProgram[i].err) << what;
    }
    // The cases meant to succeed did, and the refusals were refused.
    for (size_t i : {0, 1, 3, 5, 7, 8, 11, 12, 14, 16, 17, 18, 19, 20})
        EXPECT_EQ(alone[i].exitCode, 0) << commands[i][0] << ": " << alone[i].err;
    for (size_t i : {2, 4, 6, 9, 10, 13, 15}) EXPECT_EQ(alone[i].exitCode, 1) << commands[i][0];
    EXPECT_EQ(alone[0].out, "4\n");
    // The window's profile list has the edits without a restart.
    const auto profiles = GetList("Profiles");
    ASSERT_GE(profiles.size(), 4u);
    EXPECT_EQ(profiles[3], (std::pair<std::uint32_t, std::string>{4, "Office"}));
    EXPECT_EQ(run({"--trace", "macro-add-step", "1", "1", "31", "5"}).err,
              "keyloomctl: over the bus to the running program\n");
}

// Colours set over the bus are written to the database a second later; a
// program ended before then writes them on its way out.
TEST_F(ProgramOnBus, ColoursNotYetStoredAreStoredOnExit) {
    StartProgram();
    const auto set = Call("SetKeyColours", [](Writer& w) {
        w.Open('a', "(yu)").Open('r', "yu").Byte(9).Uint32(0x123456).Close().Close();
    });
    ASSERT_TRUE(set.ok) << set.errorMessage;
    ASSERT_EQ(EndProcess(program_), 0);
    program_ = -1;
    // The keyboard's database, as the program left it.
    std::map<std::string, std::string> files;
    Files(home_.data(), files);
    std::string db;
    for (const auto& [path, bytes] : files)
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".db") == 0) db = path;
    ASSERT_FALSE(db.empty());
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT key_rgb FROM t_key_light_data WHERE light_id = 128 AND key_code = 9",
                                 -1, &q, nullptr),
              SQLITE_OK);
    std::vector<int> stored;
    while (sqlite3_step(q) == SQLITE_ROW) stored.push_back(sqlite3_column_int(q, 0));
    sqlite3_finalize(q);
    sqlite3_close(handle);
    EXPECT_EQ(stored, std::vector<int>{0x563412});  // the store keeps 0x00BBGGRR
}

}  // namespace

// A desktop whose script reports the focus (KDE here; no KWin runs, so the
// test sends what the script would): a linked profile becomes current.
TEST_F(ProgramOnBus, ReportedFocusPicksTheLinkedProfile) {
    env_.Set("XDG_CURRENT_DESKTOP", "KDE");
    env_.Set("XDG_SESSION_TYPE", "wayland");
    StartProgram();
    ASSERT_EQ(GetU("CurrentProfile"), 1u);

    // Linked as the profile menu does, in the program's database.
    const std::string folder = home_.data() + "/Keyloom Files/db";
    std::string keyboard;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            const std::string tail = "_data_v1.db";
            if (n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0)
                keyboard = n.substr(0, n.size() - tail.size());
        }
        closedir(d);
    }
    ASSERT_FALSE(keyboard.empty());
    {
        ProfileStore store;
        ASSERT_TRUE(store.OpenDatabase(CString::FromUtf8(home_.data() + "/Keyloom Files/"), CString::FromUtf8(keyboard)));
        ASSERT_TRUE(store.SetProfileApps(2, L"Game"));
    }
    const auto report = [&](std::string appId, std::string instance, std::string klass) {
        return Call("ReportFocus", [=](Writer& w) { w.String(appId).String(instance).String(klass); });
    };
    const Client::Result r = report("", "game.bin", "Game");
    ASSERT_TRUE(r.ok) << r.errorName << ": " << r.errorMessage;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return GetU("CurrentProfile") == 2u; }));
    EXPECT_TRUE(report("", "", "").ok);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return GetU("CurrentProfile") == 1u; }));
}
