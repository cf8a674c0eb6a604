// The keyboard's HID paths on a real kernel: keyboards made through
// /dev/uhid, found by hidapi through hidraw and udev, driven by keyloomctl
// without --simulate. Every upload is run twice, once against the simulated
// keyboard and once against the uhid keyboard, and the bytes that reached the
// firmware model and the memory it ended with must be the same.
//
// Runs inside the guest of tests/guest/run-guest (ctest label "guest"); on a
// machine without /dev/uhid it skips, unless KEYLOOM_IN_GUEST says it is the
// guest, where that is a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/guest/uhid_keyboard.h"

namespace {

using testsupport::ProcessResult;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string f;
    std::istringstream in(line);
    while (std::getline(in, f, '\t')) fields.push_back(f);
    return fields;
}

struct Mode {
    int type;
    int mode;
    bool asleep;
    const char* name;
};

const Mode kModes[] = {
    {201, 0, false, "K7 cable"},     {201, 1, false, "K7 receiver"}, {201, 1, true, "K7 receiver, keyboard asleep"},
    {201, 2, false, "K7 Bluetooth"}, {101, 0, false, "K3 cable"},    {101, 1, false, "K3 receiver"},
};

std::string SimulateArg(const Mode& m) {
    return "--simulate=" + std::to_string(m.type) + "," + std::to_string(m.mode) + (m.asleep ? ",asleep" : "");
}
std::string DeviceArg(const Mode& m) { return "--device-type=" + std::to_string(m.type); }

class GuestHid : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/uhid", R_OK | W_OK) != 0) {
            if (std::getenv("KEYLOOM_IN_GUEST")) FAIL() << "/dev/uhid cannot be used in the guest";
            GTEST_SKIP() << "no /dev/uhid: run this through tests/guest/run-guest";
        }
        // config.xml of the build, for the uhid keyboard's connections.
        setenv("KEYLOOM_PROGRAM_DIR", testsupport::RuntimeDir().c_str(), 1);
    }

    // keyloomctl in one of two homes: "sim" for the simulated keyboard,
    // "real" for the uhid one. Each has its own database and settings.
    ProcessResult Ctl(const testsupport::TempDir& home, const std::vector<std::string>& args,
                      double* seconds = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        ProcessResult r = testsupport::RunProgram(
            testsupport::RuntimeDir() + "/keyloomctl", args,
            {{"HOME", home.path()},
             {"XDG_CONFIG_HOME", home / "config"},
             {"XDG_DATA_HOME", home / "data"},
             {"LANGUAGE", ""},
             {"LC_ALL", ""},
             {"LANG", "C"}},
            60000);
        if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return r;
    }
    std::vector<std::string> Ok(const testsupport::TempDir& home, const std::vector<std::string>& args) {
        const ProcessResult r = Ctl(home, args);
        EXPECT_EQ(r.exitCode, 0) << args.back() << ": " << r.err;
        return Lines(r.out);
    }
    std::string SimState(int type) {
        return testsupport::ReadFile(simHome / ("data/keyloom-sim/keyboard-" + std::to_string(type) + ".state"));
    }

    testsupport::TempDir simHome;
    testsupport::TempDir realHome;
};

TEST_F(GuestHid, EveryModeIsFoundOnTheRealBusAsOnTheSimulatedOne) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        guest::UhidKeyboard kb({m.type, m.mode, m.asleep, {}, {}});
        std::string why;
        ASSERT_TRUE(kb.Plug(&why)) << why;
        const std::vector<std::string> nodes = kb.HidrawNodes();

        const auto sim = Ok(simHome, {SimulateArg(m), "devices"});
        const auto real = Ok(realHome, {DeviceArg(m), "devices"});
        ASSERT_FALSE(sim.empty());
        ASSERT_FALSE(real.empty());
        // index, ids, product string, device type, mode and the wired flag;
        // the path and release number are the bus's own.
        auto identity = [](const std::string& line) {
            std::vector<std::string> f = Fields(line);
            if (f.size() == 9) {
                f[3].clear();
                f[5].clear();
            }
            return f;
        };
        // hidapi asks the device for no strings; the simulator gives its own.
        std::vector<std::string> simFirst = identity(sim[0]);
        std::vector<std::string> realFirst = identity(real[0]);
        ASSERT_EQ(realFirst.size(), 9u) << real[0];
        realFirst[4] = simFirst[4] = "";
        EXPECT_EQ(realFirst, simFirst) << real[0] << " / " << sim[0];
        // The command interface (the second node on USB, the only one on
        // Bluetooth) is listed first; the keyboard collection is passed over.
        EXPECT_EQ(Fields(real[0])[3], nodes.size() == 1 ? nodes[0] : nodes[1]);
        for (const std::string& line : real) EXPECT_NE(Fields(line)[3], nodes.size() == 1 ? "" : nodes[0]) << line;
        // Without interface numbers on uhid the cable's auxiliary interface
        // cannot be told apart: it is listed as a second command interface
        // instead of being kept aside (see uhid_keyboard.h).
        EXPECT_EQ(real.size(), m.mode == 0 ? 2u : 1u);

        // The firmware read goes through hidraw's feature reports; asleep,
        // nobody answers behind the receiver, on either bus.
        const ProcessResult simVersion = Ctl(simHome, {SimulateArg(m), "firmware"});
        const ProcessResult realVersion = Ctl(realHome, {DeviceArg(m), "firmware"});
        EXPECT_EQ(realVersion.exitCode, simVersion.exitCode) << realVersion.err;
        EXPECT_EQ(realVersion.out, simVersion.out);
        EXPECT_EQ(realVersion.out, m.asleep ? "" : "0x0105\n");
        EXPECT_EQ(realVersion.err, simVersion.err);
        kb.Unplug();
        const ProcessResult gone = Ctl(realHome, {DeviceArg(m), "devices"});
        EXPECT_EQ(gone.exitCode, 1);
        EXPECT_EQ(gone.err, "keyloomctl: no keyboard found\n");
    }
}

// The database steps that make every upload carry something.
const std::vector<std::vector<std::string>> kPreparation = {
    {"key-set", "4", "2", "5"},
    {"key-set", "5", "7", "2"},
    {"macro-add", "Burst", "--times=2", "--delay-type=3", "--delay-time=40"},
    {"macro-add-step", "1", "2", "65", "20"},
    {"macro-add-step", "1", "3", "65", "30"},
    {"macro-add-step", "1", "2", "66", "20"},
    {"macro-add-step", "1", "3", "66", "30"},
    {"key-set", "6", "3", "1"},
    {"light-set", "4", "brightness=5", "speed=3", "color=0x123456"},
    {"light-mode", "4"},
    {"custom-colors", "4=0x0000FF", "5=0x00FF00", "30=0x345678"},
};

// Each upload, in an order that leaves something for the next to change.
const std::vector<std::vector<std::string>> kUploads = {
    {"upload", "keys"},
    {"upload", "light", "--mode-changed"},
    {"upload", "light"},
    {"upload", "custom"},
    {"firmware"},
    {"check-firmware", "106"},
    {"factory-reset"},
};

TEST_F(GuestHid, EveryUploadReachesTheFirmwareAsThroughTheSimulator) {
    double simSeconds = 0;
    double realSeconds = 0;
    for (const Mode& m : kModes) {
        if (m.asleep) continue;
        SCOPED_TRACE(m.name);
        testsupport::TempDir simDir;
        testsupport::TempDir realDir;
        for (const auto& step : kPreparation) {
            std::vector<std::string> sim = step;
            sim.insert(sim.begin(), SimulateArg(m));
            std::vector<std::string> real = step;
            real.insert(real.begin(), DeviceArg(m));
            EXPECT_EQ(Ok(simDir, sim), Ok(realDir, real));
        }
        guest::UhidKeyboard kb({m.type, m.mode, false, {}, {}});
        std::string why;
        ASSERT_TRUE(kb.Plug(&why)) << why;
        for (const auto& upload : kUploads) {
            SCOPED_TRACE(upload.front() + " " + (upload.size() > 1 ? upload[1] : std::string()));
            std::vector<std::string> sim = upload;
            sim.insert(sim.begin(), {SimulateArg(m), "--trace"});
            std::vector<std::string> real = upload;
            real.insert(real.begin(), DeviceArg(m));
            kb.ClearTransfers();
            double s = 0;
            double r = 0;
            const ProcessResult simRun = Ctl(simDir, sim, &s);
            const ProcessResult realRun = Ctl(realDir, real, &r);
            ASSERT_EQ(simRun.exitCode, 0) << simRun.err;
            ASSERT_EQ(realRun.exitCode, 0) << realRun.err;
            simSeconds += s;
            realSeconds += r;
            // The simulator's trace comes first in its output.
            std::vector<std::string> realLines = kb.TraceLines();
            ASSERT_FALSE(realLines.empty());
            for (const std::string& l : Lines(realRun.out)) realLines.push_back(l);
            EXPECT_EQ(realLines, Lines(simRun.out));
            // Commands reach the command interface, never the keyboard
            // collection or the auxiliary one.
            for (const sim::TransferRecord& t : kb.Transfers())
                EXPECT_EQ(t.interfaceNumber, kb.Connection().bluetooth ? -1 : 1);
            const std::string simState = testsupport::ReadFile(simDir / ("data/keyloom-sim/keyboard-" +
                                                                         std::to_string(m.type) + ".state"));
            EXPECT_EQ(kb.FirmwareSnapshot().Save(), simState);
        }
    }
    std::cout << "[ figures  ] keyloomctl uploads, wall time in the guest: real bus " << realSeconds
              << " s, simulator " << simSeconds << " s, ratio " << (simSeconds > 0 ? realSeconds / simSeconds : 0)
              << "\n";
}

}  // namespace
