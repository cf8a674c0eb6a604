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

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link/commands/command_set.h"
#include "link/device_clock.h"
#include "link/device_manager.h"
#include "link/hid_backend.h"
#include "sim/simulated_keyboard.h"
#include "store/profile_store.h"
#include "store/settings.h"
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
    ProcessResult Ctl(const testsupport::TempDir& home, const std::vector<std::string>& args) {
        return testsupport::RunProgram(testsupport::RuntimeDir() + "/keyloomctl", args,
                                       {{"HOME", home.path()},
                                        {"XDG_CONFIG_HOME", home / "config"},
                                        {"XDG_DATA_HOME", home / "data"},
                                        {"LANGUAGE", ""},
                                        {"LC_ALL", ""},
                                        {"LANG", "C"}},
                                       60000);
    }
    std::vector<std::string> Ok(const testsupport::TempDir& home, const std::vector<std::string>& args) {
        const ProcessResult r = Ctl(home, args);
        EXPECT_EQ(r.exitCode, 0) << args.back() << ": " << r.err;
        return Lines(r.out);
    }
    std::string SimStateFile(int type) {
        return simHome / ("data/keyloom-sim/keyboard-" + std::to_string(type) + ".state");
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
        // nobody answers behind the receiver. (The uploads below compare the
        // version check's transfers with the simulator's.)
        const ProcessResult version = Ctl(realHome, {DeviceArg(m), "firmware"});
        EXPECT_EQ(version.exitCode, m.asleep ? 1 : 0) << version.err;
        EXPECT_EQ(version.out, m.asleep ? "" : "0x0105\n");
        EXPECT_EQ(version.err, m.asleep ? "keyloomctl: the keyboard did not answer the version request\n" : "");
        // --trace shows the real keyboard's transfers as it shows the simulator's.
        if (!m.asleep) {
            const ProcessResult traced = Ctl(realHome, {DeviceArg(m), "--trace", "firmware"});
            EXPECT_EQ(traced.exitCode, 0) << traced.err;
            EXPECT_EQ(traced.out.rfind("W feature 07 FD 00 00 00 00 00 00\n", 0), 0u) << traced.out;
            EXPECT_NE(traced.out.find("\nR feature 07 "), std::string::npos) << traced.out;
            EXPECT_EQ(traced.out.substr(traced.out.size() - 7), "0x0105\n") << traced.out;
        }
        kb.Unplug();
        if (&m == &kModes[0]) {
            const ProcessResult gone = Ctl(realHome, {DeviceArg(m), "devices"});
            EXPECT_EQ(gone.exitCode, 1);
            EXPECT_EQ(gone.err, "keyloomctl: no keyboard found\n");
        }
    }
}

TEST_F(GuestHid, UdevdAnnouncesEveryInterfaceArrivingAndLeaving) {
    for (const Mode& m : {kModes[0], kModes[3], kModes[5]}) {  // cable, Bluetooth, receiver
        SCOPED_TRACE(m.name);
        std::mutex lock;
        std::vector<DeviceChange> events;
        std::shared_ptr<HidBackend> backend = MakeHidapiBackend();
        ASSERT_TRUE(backend->StartDeviceNotifications([&](const DeviceChange& c) {
            std::lock_guard<std::mutex> guard(lock);
            events.push_back(c);
        }));
        guest::UhidKeyboard kb({m.type, m.mode, false, {}, {}});
        std::string why;
        ASSERT_TRUE(kb.Plug(&why)) << why;
        const std::vector<std::string> nodes = kb.HidrawNodes();

        // The names config.xml's patterns are matched against: no interface
        // number on uhid; the HID-over-GATT service on Bluetooth.
        std::vector<std::string> expected;
        for (const std::string& node : nodes) {
            std::string sysname = node.substr(node.rfind('/') + 1);
            for (char& ch : sysname) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            const sim::SimConnection& c = kb.Connection();
            char ids[32];
            std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", c.vendorId, c.productId);
            expected.push_back(c.bluetooth ? "HID#{00001812-0000-1000-8000-00805F9B34FB}_" + std::string(ids) + "#" + sysname
                                           : "HID#" + std::string(ids) + "#" + sysname);
        }
        std::sort(expected.begin(), expected.end());
        // This keyboard's events, sorted: udevd handles devices in parallel,
        // so the order among arrivals (and among removals) is its own, and a
        // late removal of the keyboard before may still come in.
        auto names = [&](bool arrival) {
            std::lock_guard<std::mutex> guard(lock);
            std::vector<std::string> out;
            for (const DeviceChange& c : events)
                if (c.arrival == arrival && std::binary_search(expected.begin(), expected.end(), c.interfaceName))
                    out.push_back(c.interfaceName);
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_TRUE(testsupport::WaitUntil([&] { return names(true).size() >= nodes.size(); },
                                           std::chrono::milliseconds(10000)));
        EXPECT_TRUE(names(false).empty());
        kb.Unplug();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return names(false).size() >= nodes.size(); },
                                           std::chrono::milliseconds(10000)));
        backend->StopDeviceNotifications();
        EXPECT_EQ(names(true), expected);
        EXPECT_EQ(names(false), expected);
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
    {"check-firmware", "106"},
    {"factory-reset"},
};

TEST_F(GuestHid, EveryUploadReachesTheFirmwareAsThroughTheSimulator) {
    int preparedType = 0;
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        if (preparedType != m.type) {
            // One database per keyboard, made once and copied, so both
            // buses start from the same rows.
            std::filesystem::remove_all(simHome.path());
            std::filesystem::remove_all(realHome.path());
            std::filesystem::create_directories(simHome.path());
            for (const auto& step : kPreparation) {
                std::vector<std::string> args = step;
                args.insert(args.begin(), DeviceArg(m));
                Ok(simHome, args);
            }
            std::filesystem::copy(simHome.path(), realHome.path(), std::filesystem::copy_options::recursive);
            preparedType = m.type;
        }
        // A keyboard fresh from the factory on both buses.
        std::filesystem::remove(SimStateFile(m.type));
        // Asleep, the receiver takes every write and passes none on.
        guest::UhidKeyboard kb({m.type, m.mode, m.asleep, {}, {}});
        std::string why;
        ASSERT_TRUE(kb.Plug(&why)) << why;
        // Bluetooth and the sleeping keyboard use the receiver's command set:
        // two uploads show their own transport.
        const bool fewer = m.asleep || m.mode == 2;
        for (std::size_t u = 0; u < (fewer ? 2 : kUploads.size()); ++u) {
            const auto& upload = kUploads[u];
            SCOPED_TRACE(upload.front() + " " + (upload.size() > 1 ? upload[1] : std::string()));
            std::vector<std::string> sim = upload;
            sim.insert(sim.begin(), {SimulateArg(m), "--trace"});
            std::vector<std::string> real = upload;
            real.insert(real.begin(), DeviceArg(m));
            kb.ClearTransfers();
            // Side by side: each run spends much of its time in the waits
            // between transfers.
            auto simFuture = std::async(std::launch::async, [&] { return Ctl(simHome, sim); });
            const ProcessResult realRun = Ctl(realHome, real);
            const ProcessResult simRun = simFuture.get();
            ASSERT_EQ(simRun.exitCode, 0) << simRun.err;
            ASSERT_EQ(realRun.exitCode, 0) << realRun.err;
            // The simulator's trace comes first in its output.
            std::vector<std::string> realLines = kb.TraceLines();
            ASSERT_FALSE(realLines.empty());
            for (const std::string& l : Lines(realRun.out)) realLines.push_back(l);
            EXPECT_EQ(realLines, Lines(simRun.out));
            // Commands reach the command interface, never the keyboard
            // collection or the auxiliary one.
            for (const sim::TransferRecord& t : kb.Transfers())
                EXPECT_EQ(t.interfaceNumber, kb.Connection().bluetooth ? -1 : 1);
            // The simulator writes its state file at the first change.
            const std::string simState = testsupport::Exists(SimStateFile(m.type))
                                             ? testsupport::ReadFile(SimStateFile(m.type))
                                             : sim::Firmware().Save();
            EXPECT_EQ(kb.FirmwareSnapshot().Save(), simState);
            if (m.asleep) {
                EXPECT_EQ(simState, sim::Firmware().Save());
            }
        }
    }
}

// A K7 and a K3 at once, as someone who owns both has them: listed in
// config.xml's order on the real bus as on the simulator presenting the same
// two, and each upload reaches only the keyboard addressed (the first listed
// when none is named), byte for byte as through the simulator.
TEST_F(GuestHid, AK7AndAK3AtOnceAreEachAddressedOnTheirOwn) {
    const Mode& k7Mode = kModes[0];
    const Mode& k3Mode = kModes[4];
    const std::string both = "--simulate=201,0+101,0";
    for (const Mode* m : {&k7Mode, &k3Mode})
        for (const auto& step : kPreparation) {
            std::vector<std::string> args = step;
            args.insert(args.begin(), DeviceArg(*m));
            Ok(simHome, args);
        }
    std::filesystem::copy(simHome.path(), realHome.path(), std::filesystem::copy_options::recursive);

    guest::UhidKeyboard k7({k7Mode.type, k7Mode.mode, false, {}, {}});
    guest::UhidKeyboard k3({k3Mode.type, k3Mode.mode, false, {}, {}});
    std::string why;
    ASSERT_TRUE(k7.Plug(&why)) << why;
    ASSERT_TRUE(k3.Plug(&why)) << why;

    // The device types in the order listed (uhid lists a cable keyboard's
    // auxiliary interface as a second line of the same keyboard).
    auto types = [](const std::vector<std::string>& lines) {
        std::vector<std::string> t;
        for (const std::string& line : lines) {
            const std::vector<std::string> f = Fields(line);
            if (f.size() == 9 && (t.empty() || t.back() != f[6])) t.push_back(f[6]);
        }
        return t;
    };
    const std::vector<std::string> listed = types(Ok(realHome, {"devices"}));
    EXPECT_EQ(listed, (std::vector<std::string>{"201", "101"}));
    EXPECT_EQ(listed, types(Ok(simHome, {both, "devices"})));

    struct Case {
        std::vector<std::string> choose;  // none: the first listed
        guest::UhidKeyboard* addressed;
        guest::UhidKeyboard* other;
    };
    const Case cases[] = {{{}, &k7, &k3}, {{DeviceArg(k3Mode)}, &k3, &k7}, {{DeviceArg(k7Mode)}, &k7, &k3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choose.empty() ? "no keyboard named" : c.choose[0]);
        for (const auto& upload : {kUploads[0], kUploads[3]}) {
            SCOPED_TRACE(upload.front() + " " + upload[1]);
            std::vector<std::string> sim = c.choose;
            sim.insert(sim.begin(), {both, "--trace"});
            sim.insert(sim.end(), upload.begin(), upload.end());
            std::vector<std::string> real = c.choose;
            real.insert(real.end(), upload.begin(), upload.end());
            k7.ClearTransfers();
            k3.ClearTransfers();
            auto simFuture = std::async(std::launch::async, [&] { return Ctl(simHome, sim); });
            const ProcessResult realRun = Ctl(realHome, real);
            const ProcessResult simRun = simFuture.get();
            ASSERT_EQ(simRun.exitCode, 0) << simRun.err;
            ASSERT_EQ(realRun.exitCode, 0) << realRun.err;
            std::vector<std::string> realLines = c.addressed->TraceLines();
            ASSERT_FALSE(realLines.empty());
            for (const std::string& l : Lines(realRun.out)) realLines.push_back(l);
            EXPECT_EQ(realLines, Lines(simRun.out));
            EXPECT_TRUE(c.other->Transfers().empty()) << c.other->TraceLines().front();
        }
    }
    // Each ends with the memory its simulated twin has.
    EXPECT_EQ(k7.FirmwareSnapshot().Save(), testsupport::ReadFile(SimStateFile(201)));
    EXPECT_EQ(k3.FirmwareSnapshot().Save(), testsupport::ReadFile(SimStateFile(101)));
}

// A macro long enough to take several reports, as an exchange file.
std::string LongMacroFile(const std::string& folder) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<macro>\n"
                      "\t<macroinfo name=\"Long\" times=\"1\" type=\"1\" delaytime=\"0\" />\n\t<macroitems>\n";
    for (int i = 0; i < 60; ++i) {
        const std::string code = std::to_string(65 + i % 26);
        xml += "\t\t<item desc=\"\" type=\"2\" value=\"" + code + "\" delay_time=\"10\" />\n";
        xml += "\t\t<item desc=\"\" type=\"3\" value=\"" + code + "\" delay_time=\"10\" />\n";
    }
    xml += "\t</macroitems>\n</macro>\n";
    const std::string path = folder + "/long-macro.xml";
    testsupport::WriteFile(path, xml);
    return path;
}

TEST_F(GuestHid, AKeyboardPulledOutInTheMiddleOfAMacroUploadIsUploadedWholeNextTime) {
    for (const Mode& m : {kModes[4], kModes[0]}) {  // both command sets, on the cable
        SCOPED_TRACE(m.name);
        std::filesystem::remove_all(simHome.path());
        std::filesystem::remove_all(realHome.path());
        std::filesystem::create_directories(simHome.path());
        Ok(simHome, {DeviceArg(m), "import-macro", LongMacroFile(simHome.path())});
        Ok(simHome, {DeviceArg(m), "key-set", "4", "3", "1"});
        std::filesystem::copy(simHome.path(), realHome.path(), std::filesystem::copy_options::recursive);
        // What the database holds, as keyloomctl lists it.
        auto database = [&] {
            std::vector<std::string> all;
            for (const std::vector<std::string>& list : {std::vector<std::string>{"keys"}, {"macros"}, {"macro-steps", "1"}, {"light"}}) {
                std::vector<std::string> args = list;
                args.insert(args.begin(), DeviceArg(m));
                for (const std::string& l : Ok(realHome, args)) all.push_back(l);
            }
            return all;
        };
        const std::vector<std::string> before = database();
        ASSERT_GT(before.size(), 100u);

        guest::UhidFaults pulled;
        pulled.unplugAfterTransfers = 3;
        guest::UhidKeyboard kb({m.type, m.mode, false, pulled, {}});
        std::string why;
        ASSERT_TRUE(kb.Plug(&why)) << why;
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult cut = Ctl(realHome, {DeviceArg(m), "upload", "keys"});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(cut.exitCode, 1) << "a cut-short upload must not count as done: " << cut.err;
        EXPECT_NE(cut.err.find("upload"), std::string::npos) << cut.err;
        EXPECT_LT(seconds, 20.0);
        EXPECT_FALSE(kb.Plugged());
        EXPECT_EQ(kb.Transfers().size(), 3u);
        EXPECT_TRUE(database() == before) << "the database changed";
        std::cout << "[ fault    ] " << m.name << ": unplugged after 3 transfers, keyloomctl ended after " << seconds
                  << " s with status " << cut.exitCode << ": " << cut.err;

        // Plugged in again, the whole upload goes out as the simulator's.
        guest::UhidKeyboard again({m.type, m.mode, false, {}, {}});
        ASSERT_TRUE(again.Plug(&why)) << why;
        const ProcessResult whole = Ctl(realHome, {DeviceArg(m), "upload", "keys"});
        const ProcessResult sim = Ctl(simHome, {SimulateArg(m), "--trace", "upload", "keys"});
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        ASSERT_EQ(sim.exitCode, 0) << sim.err;
        EXPECT_EQ(again.TraceLines(), Lines(sim.out));
        EXPECT_EQ(again.FirmwareSnapshot().Save(), testsupport::ReadFile(SimStateFile(m.type)));
        EXPECT_GT(again.Transfers().size(), 10u);
    }
}

TEST_F(GuestHid, SilentSlowAndMalformedKeyboardsAreReportedNeverAHang) {
    struct Case {
        const char* name;
        guest::UhidFaults faults;
        std::vector<std::string> command;
        int exitCode;
        std::string out;
        std::string err;
    };
    auto faults = [](auto set) {
        guest::UhidFaults f;
        set(f);
        return f;
    };
    const std::string noAnswer = "keyloomctl: the keyboard did not answer the version request\n";
    const Case cases[] = {
        {"never answers", faults([](auto& f) { f.neverAnswer = true; }), {"firmware"}, 1, "", noAnswer},
        {"answers slowly", faults([](auto& f) { f.answerDelayMs = 300; }), {"firmware"}, 0, "0x0105\n", ""},
        {"short answers", faults([](auto& f) { f.readLength = 2; }), {"firmware"}, 1, "", noAnswer},
        {"over-long answers", faults([](auto& f) { f.readLength = 64; }), {"firmware"}, 0, "0x0105\n", ""},
        {"wrong report id", faults([](auto& f) { f.wrongReportId = true; }), {"firmware"}, 1, "", noAnswer},
        {"wrong descriptor", faults([](auto& f) { f.wrongDescriptor = true; }), {"devices"}, 1, "",
         "keyloomctl: no keyboard found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guest::UhidKeyboard kb({201, 0, false, c.faults, {}});
        std::string why;
        ASSERT_TRUE(kb.Plug(&why)) << why;
        std::vector<std::string> args = c.command;
        args.insert(args.begin(), "--device-type=201");
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult r = Ctl(realHome, args);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << "[ fault    ] " << c.name << ": status " << r.exitCode << " after " << seconds << " s: " << r.out
                  << r.err;
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(GuestHid, AHidrawNodeTheUserMayNotOpenIsSkippedAsAMissingKeyboardIs) {
    // keyloomctl as an unprivileged user, with the nodes closed to it and
    // then open to it.
    std::filesystem::permissions(realHome.path(), std::filesystem::perms::all);
    for (const unsigned mode : {0600u, 0666u}) {
        SCOPED_TRACE(mode);
        guest::UhidFaults f;
        f.nodeMode = mode;
        guest::UhidKeyboard kb({201, 0, false, f, {}});
        std::string why;
        ASSERT_TRUE(kb.Plug(&why)) << why;
        const ProcessResult r = testsupport::RunProgram(
            "/usr/bin/setpriv",
            {"--reuid=65534", "--regid=65534", "--clear-groups", "--", testsupport::RuntimeDir() + "/keyloomctl",
             "--device-type=201", "firmware"},
            {{"HOME", realHome.path()},
             {"XDG_CONFIG_HOME", realHome / "config"},
             {"XDG_DATA_HOME", realHome / "data"},
             {"LANG", "C"}},
            60000);
        std::cout << "[ access   ] node mode " << std::oct << mode << std::dec << ": status " << r.exitCode << ": "
                  << r.out << r.err;
        if (mode == 0600u) {
            // Skipped as the scan skips any interface it cannot open, and
            // the user told which node and what to do.
            EXPECT_EQ(r.exitCode, 1);
            const std::string head = "keyloomctl: no keyboard of device type 201 found: this user may not open ";
            const std::string tail = " (install the package's udev rule, then plug the keyboard in again)\n";
            ASSERT_TRUE(r.err.starts_with(head) && r.err.ends_with(tail)) << r.err;
            const std::string node = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
            const std::vector<std::string> nodes = kb.HidrawNodes();
            EXPECT_NE(std::find(nodes.begin(), nodes.end(), node), nodes.end()) << node;
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, "0x0105\n");
        }
    }
}

// The system clock, adding up every wait the link asks it for: the waits
// the command sets prescribe between transfers.
class CountingClock : public DeviceClock {
public:
    std::int64_t NowMicros() override { return SystemDeviceClock().NowMicros(); }
    void SleepMs(int ms) override {
        sleptMs += ms;
        SystemDeviceClock().SleepMs(ms);
    }
    std::int64_t sleptMs = 0;
};

struct UploadTiming {
    double seconds = 0;
    std::int64_t waitsMs = 0;
};

// One key upload (a long macro on one key) through the link in this process,
// on whichever bus `backend` is.
UploadTiming TimeKeyUpload(std::shared_ptr<HidBackend> backend, int type, const sim::SimConnection& c,
                           ProfileStore& store) {
    CountingClock clock;
    DeviceManager manager(std::move(backend), &clock);
    manager.AddTarget(c.vendorId, c.productId, L"", type, c.mode, L"");
    manager.Rescan();
    manager.SetCurrentDeviceType(type);
    EXPECT_NE(manager.CommandChannel(), nullptr);
    KeyboardLayout layout;
    commands::CommandState state;
    state.deviceType.store(type);
    state.currentProfile.store(1);
    commands::CommandSet cmd(state, store, layout, manager);
    const auto start = std::chrono::steady_clock::now();
    cmd.UploadKeys();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), clock.sleptMs};
}

TEST_F(GuestHid, UploadTimeOverThePrescribedWaitsOnBothBuses) {
    testsupport::IsolatedHome home;
    for (const Mode& m : {kModes[0], kModes[4]}) {  // both command sets, on the cable
        SCOPED_TRACE(m.name);
        ProfileStore store;
        store.SetDeviceType(m.type);
        ASSERT_TRUE(CreateFolderPath(GetUserDataFolder() + L"db"));
        ASSERT_TRUE(store.OpenDatabase(GetUserDataFolder(), m.type == 201 ? L"Timing K7" : L"Timing K3"));
        ProfileRow profile;
        profile.name = L"P1";
        store.AddProfile(profile);
        const int macro = store.CreateMacro(L"Long");
        std::vector<MacroRecordRow> steps;
        for (int i = 0; i < 120; ++i) {
            MacroRecordRow r;
            r.macroId = macro;
            r.type = i % 2 == 0 ? 2 : 3;
            r.recordIndex = i;
            r.value = 65 + (i / 2) % 26;
            r.delayTime = 10;
            steps.push_back(r);
        }
        store.AddMacroRecords(steps);
        KeyAssignmentRow key;
        key.profile = 1;
        key.keyCode = 4;
        key.macroType = 3;
        key.macroValue = macro;
        ASSERT_GT(store.SaveKeyAssignment(key), 0);

        guest::UhidKeyboard kb({m.type, m.mode, false, {}, {}});
        std::string why;
        ASSERT_TRUE(kb.Plug(&why)) << why;
        const UploadTiming real = TimeKeyUpload(MakeHidapiBackend(), m.type, kb.Connection(), store);

        auto bus = std::make_shared<sim::SimulatedBus>();
        sim::SimKeyboardSetup setup;
        setup.deviceType = m.type;
        setup.connections = {kb.Connection()};
        auto simulated = bus->AddKeyboard(setup);
        ASSERT_TRUE(simulated->Attach(m.mode));
        const UploadTiming simTiming = TimeKeyUpload(bus, m.type, kb.Connection(), store);

        // The same transfers, the same waits, on both buses.
        std::vector<std::string> simLines;
        for (const sim::TransferRecord& r : simulated->Transfers()) simLines.push_back(sim::FormatTransfer(r));
        EXPECT_EQ(kb.TraceLines(), simLines);
        EXPECT_GT(real.waitsMs, 0);
        EXPECT_EQ(real.waitsMs, simTiming.waitsMs);
        const double realRatio = real.seconds * 1000.0 / static_cast<double>(real.waitsMs);
        const double simRatio = simTiming.seconds * 1000.0 / static_cast<double>(simTiming.waitsMs);
        std::cout << "[ figures  ] " << m.name << " key upload, " << kb.Transfers().size() << " transfers, "
                  << real.waitsMs << " ms of prescribed waits: wall time / waits = " << realRatio
                  << " on the real bus, " << simRatio << " on the simulator; real / simulator = "
                  << realRatio / simRatio << "\n";
        store.CloseDatabase();
    }
}

TEST_F(GuestHid, TheMainWindowFollowsTheKeyboardOnAPrivateXServer) {
    // Its own program: the window needs the toolkit's host, which this one
    // does not start.
    const ProcessResult r = testsupport::RunProgram(
        "/usr/bin/xvfb-run",
        {"-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", testsupport::RuntimeDir() + "/../tests/guest_window_test"},
        {{"LANG", "C"}}, 240000);
    std::cout << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(GuestHid, SoftwareKeysOnTheRealEvdevAndUinput) {
    // Its own program, in this boot: it grabs input devices and starts
    // children of itself, which this one should not share.
    const ProcessResult r =
        testsupport::RunProgram(testsupport::RuntimeDir() + "/../tests/guest_softkeys_test", {}, {{"LANG", "C"}}, 180000);
    std::cout << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
