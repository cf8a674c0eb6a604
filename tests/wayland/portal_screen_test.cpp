// The screen light through the ScreenCast portal, against the stand-in
// portal and the real PipeWire nodes of with-screencast (run inside
// with-sway): the source's colour reaches the keys, the restore token is kept
// and handed back, a refusal is reported once and not asked again, and
// PipeWire going away ends the samples without a hang.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/screen_source_choice.h"
#include "effects/screen_light.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Control() {
    const char* c = std::getenv("SCREENCAST_CONTROL");
    return c ? c : "";
}

std::vector<std::string> Lines(const std::string& name) {
    std::ifstream in(Control() + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int Count(const std::string& name, const std::string& what) {
    int n = 0;
    for (const std::string& l : Lines(name)) n += l == what;
    return n;
}

void Steer(const std::string& file, const std::string& value) { std::ofstream(Control() + "/" + file) << value << "\n"; }

template <typename F>
bool WaitFor(F f, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return f();
}

// A screen choice on a Wayland session with the token in memory.
struct Choice {
    std::mutex lock;
    std::string token;
    std::vector<ScreenUnavailableReason> reports;
    ScreenSourceChoice choice{Hooks()};

    ScreenSourceChoice::Hooks Hooks() {
        ScreenSourceChoice::Hooks h;
        h.waylandSession = [] { return true; };
        h.loadToken = [this] {
            std::lock_guard l(lock);
            return token;
        };
        h.storeToken = [this](const std::string& t) {
            std::lock_guard l(lock);
            token = t;
        };
        h.unavailable = [this](ScreenUnavailableReason why) {
            std::lock_guard l(lock);
            reports.push_back(why);
        };
        return h;
    }
    std::string Token() {
        std::lock_guard l(lock);
        return token;
    }
    std::vector<ScreenUnavailableReason> Reports() {
        std::lock_guard l(lock);
        return reports;
    }
};

constexpr int kPeriodMs = 33;  // the lighting page's sample period
constexpr effects::Colour kGreen = 0x00FF00;

class PortalScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (Control().empty()) GTEST_SKIP() << "run through with-sway and with-screencast";
        Steer("answer", "grant");
        Steer("node-name", "green");
    }
};

TEST_F(PortalScreenTest, KeysTakeTheScreensColourAndTheTokenIsKeptAndReused) {
    Choice c;
    for (int round = 0; round < 2; ++round) {
        effects::ScreenLight light([&] { return c.choice.Make(); });
        light.SetSamplePeriod(kPeriodMs);
        ASSERT_TRUE(light.StartScreenLight(18, 6));
        light.SetScreenLightActive(true);
        EXPECT_TRUE(WaitFor([&] { return light.KeyColour(0, 0) == kGreen && light.KeyColour(5, 17) == kGreen; }, 5s))
            << "round " << round << ": key colour " << std::hex << light.KeyColour(0, 0);
        light.Stop();
    }
    // The first request had no token; the second handed back the first grant's.
    const std::vector<std::string> received = Lines("received-tokens");
    const std::vector<std::string> given = Lines("given-tokens");
    ASSERT_GE(received.size(), 2u);
    ASSERT_GE(given.size(), 2u);
    EXPECT_EQ(received[received.size() - 2], "-");
    EXPECT_EQ(received.back(), given[given.size() - 2]);
    EXPECT_EQ(c.Token(), given.back());
    EXPECT_TRUE(c.Reports().empty());
    // Closed without waiting for the answer: it arrives a moment later.
    EXPECT_TRUE(WaitFor([] { return Count("requests", "Session.Close") == 2; }, 2s))
        << "each session is closed with its source";
}

// The keys against the frames themselves: a node fed the same frames at the
// same time shows each black/white change; the keys must show it within one
// sample period plus 100 ms.
TEST_F(PortalScreenTest, KeysFollowTheStreamWithinOneSamplePeriod) {
    Steer("node-name", "kl-blink");
    Choice c;
    effects::ScreenLight light([&] { return c.choice.Make(); });
    light.SetSamplePeriod(kPeriodMs);
    ASSERT_TRUE(light.StartScreenLight(18, 6));
    light.SetScreenLightActive(true);
    ASSERT_TRUE(WaitFor([&] { return light.SampleCount() > 0; }, 5s));
    const std::vector<std::string> nodes = Lines("reference-nodes");
    ASSERT_FALSE(nodes.empty());

    // The watcher runs in a process of its own: two PipeWire streams of one
    // process stall each other here. Monotonic time is the same in both.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string watch = self;
    // Four seconds: the watcher's own start (a process and a stream) can take
    // most of the first, which the comparison below leaves out anyway.
    watch = watch.substr(0, watch.rfind('/')) + "/pipewire_watch " + nodes.back() + " 4";
    FILE* watcher = ::popen(watch.c_str(), "r");
    ASSERT_NE(watcher, nullptr);

    struct Change {
        Clock::time_point at;
        bool white;
    };
    std::vector<Change> frames, keys;
    const auto end = Clock::now() + 4s;
    while (Clock::now() < end) {
        const effects::Colour key = light.KeyColour(2, 3);
        if (key == 0xFFFFFF || key == 0) {
            const bool white = key == 0xFFFFFF;
            if (keys.empty() || keys.back().white != white) keys.push_back({Clock::now(), white});
        }
        std::this_thread::sleep_for(1ms);
    }
    char line[64];
    while (std::fgets(line, sizeof line, watcher)) {
        long long ns = 0;
        char c = 0;
        if (std::sscanf(line, "%lld %c", &ns, &c) == 2)
            frames.push_back({Clock::time_point(std::chrono::nanoseconds(ns)), c == 'w'});
    }
    EXPECT_EQ(::pclose(watcher), 0);
    light.Stop();

    ASSERT_GE(frames.size(), 8u) << "5 frames a second, each the other colour";
    auto Offsets = [](const std::vector<Change>& changes, Clock::time_point from) {
        std::ostringstream out;
        for (const Change& c : changes)
            out << std::chrono::duration_cast<std::chrono::milliseconds>(c.at - from).count() << (c.white ? "w " : "b ");
        return out.str();
    };
    // Every frame change after the first second is on the keys in time.
    int checked = 0;
    for (const Change& f : frames) {
        if (f.at < frames.front().at + 1s || f.at > end - std::chrono::milliseconds(kPeriodMs + 100)) continue;
        bool shown = false;
        for (const Change& k : keys) {
            if (k.white == f.white && k.at >= f.at - 50ms && k.at <= f.at + std::chrono::milliseconds(kPeriodMs + 100)) {
                shown = true;
                break;
            }
        }
        EXPECT_TRUE(shown) << "a change to " << (f.white ? "white" : "black") << " at "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(f.at - frames.front().at).count()
                           << " ms did not reach the keys in time; keys changed at " << Offsets(keys, frames.front().at);
        ++checked;
    }
    EXPECT_GE(checked, 5);
}

TEST_F(PortalScreenTest, ARefusalIsReportedOnceAndNotAskedAgainUntilTheModeIsChosenAgain) {
    Steer("answer", "refuse");
    Choice c;
    const int startsBefore = Count("requests", "Start");
    effects::ScreenLight light([&] { return c.choice.Make(); });
    ASSERT_TRUE(light.StartScreenLight(18, 6));
    light.SetScreenLightActive(true);
    ASSERT_TRUE(WaitFor([&] { return !c.Reports().empty(); }, 5s));
    // The light retries its source each second; the portal is not asked again.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(c.Reports(), std::vector<ScreenUnavailableReason>{kScreenRefused});
    EXPECT_EQ(Count("requests", "Start") - startsBefore, 1);
    EXPECT_EQ(light.SampleCount(), 0u);
    EXPECT_TRUE(c.Token().empty());

    // Choosing the mode again asks again; granted now, the keys light up.
    Steer("answer", "grant");
    c.choice.Retry();
    EXPECT_TRUE(WaitFor([&] { return light.KeyColour(0, 0) == kGreen; }, 5s));
    EXPECT_EQ(Count("requests", "Start") - startsBefore, 2);
    light.Stop();
}

TEST_F(PortalScreenTest, WithoutASessionBusThePortalIsReportedMissing) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string address = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    platform::PortalScreenResult result;
    EXPECT_EQ(platform::MakePortalScreenSource({}, &result), nullptr);
    EXPECT_EQ(result.problem, platform::PortalProblem::NoPortal);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

// Last: PipeWire does not come back.
TEST_F(PortalScreenTest, PipeWireGoingAwayStopsTheSamplesCleanly) {
    Choice c;
    effects::ScreenLight light([&] { return c.choice.Make(); });
    light.SetSamplePeriod(kPeriodMs);
    ASSERT_TRUE(light.StartScreenLight(18, 6));
    light.SetScreenLightActive(true);
    ASSERT_TRUE(WaitFor([&] { return light.KeyColour(0, 0) == kGreen; }, 5s));
    const char* pid = std::getenv("SCREENCAST_PIPEWIRE_PID");
    ASSERT_NE(pid, nullptr);
    ASSERT_EQ(::kill(std::atoi(pid), SIGKILL), 0);
    // A still screen is sampled from the last frame; once the stream is
    // known gone the samples stop.
    std::uint64_t last = light.SampleCount();
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::uint64_t now = light.SampleCount();
            const bool still = now == last;
            last = now;
            if (!still) return false;
            std::this_thread::sleep_for(300ms);
            return light.SampleCount() == now;
        },
        5s));
    EXPECT_TRUE(c.Reports().empty()) << "PipeWire gone is no refusal";
    const auto before = Clock::now();
    light.Stop();
    EXPECT_LT(Clock::now() - before, 2s) << "stopping waits for no portal or PipeWire";
    EXPECT_FALSE(light.IsRunning());
}

}  // namespace
