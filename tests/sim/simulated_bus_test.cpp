// The simulated bus: what it shows, how faults and unplugging behave, what
// it records, its state file, and installing it for the whole process.
#include <gtest/gtest.h>

#include "link/device_manager.h"
#include "platform/text.h"
#include "sim/install.h"
#include "sim/recording_backend.h"
#include "sim/simulated_keyboard.h"
#include "test_support.h"

using sim::ReadReply;
using sim::TransferKind;

namespace {

// Device type 201 with three connections whose product ids are 1, 2 and 3. Only the third is
// flagged bluetooth, which gives its node the GUID-style interface name seen in the first test.
// Only the state-file test passes a file.
sim::SimKeyboardSetup KeyboardSetup(std::string stateFile = {}) {
    sim::SimKeyboardSetup setup;
    setup.deviceType = 201;
    setup.connections = {{0, 0x1209, 1, false}, {1, 0x1209, 2, false}, {2, 0x1209, 3, true}};
    setup.stateFile = std::move(stateFile);
    return setup;
}

// Returns the first enumerated interface in the vendor-defined usage page 0xFF01 with the given
// interface number, or nullptr if none is attached.
HidDevice* OpenVendor(sim::SimulatedBus& bus, int interfaceNumber) {
    for (const HidDeviceInfo& i : bus.Enumerate())
        if (i.usagePage == 0xFF01 && i.interfaceNumber == interfaceNumber) return bus.Open(i.path);
    return nullptr;
}

int WriteFeature(sim::SimulatedBus& bus, HidDevice* d, std::vector<std::uint8_t> bytes) {
    // `bytes` is taken by value, so padding a short literal such as {7, 0xFD} with zeros to a full
    // 8-byte report leaves the caller's copy alone. The call returns 8 on success and -1 on
    // failure.
    bytes.resize(8, 0);
    return bus.SendFeatureReport(d, bytes.data(), bytes.size());
}

}  // namespace

TEST(SimulatedBus, ShowsTheInterfacesOfEachConnection) {
    sim::SimulatedBus bus;
    auto kb = bus.AddKeyboard(KeyboardSetup());
    // Adding a keyboard shows nothing until one of its connections is attached.
    EXPECT_TRUE(bus.Enumerate().empty());
    ASSERT_TRUE(kb->Attach(0));
    EXPECT_FALSE(kb->Attach(0));  // already in
    EXPECT_FALSE(kb->Attach(5));  // no such connection
    ASSERT_TRUE(kb->Attach(2));

    std::vector<std::string> seen;
    for (const HidDeviceInfo& i : bus.Enumerate()) {
        char usage[32];
        // Usage page and usage are printed as four uppercase hex digits, so 0xFF01 reads FF01.
        // 0001/0006 is the HID generic-desktop keyboard usage.
        std::snprintf(usage, sizeof usage, " %04X/%04X ", i.usagePage, i.usage);
        seen.push_back(i.path + usage + i.interfaceName);
    }
    const std::vector<std::string> expected = {
        "/sim/hidraw0 0001/0006 HID#VID_1209&PID_0001&MI_00#HIDRAW0",
        "/sim/hidraw1 FF01/0001 HID#VID_1209&PID_0001&MI_01#HIDRAW1",
        "/sim/hidraw2 FF01/0001 HID#VID_1209&PID_0001&MI_03#HIDRAW2",
        "/sim/hidraw3 0001/0006 HID#{00001812-0000-1000-8000-00805F9B34FB}_VID_1209&PID_0003#HIDRAW3",
        "/sim/hidraw3 FF01/0001 HID#{00001812-0000-1000-8000-00805F9B34FB}_VID_1209&PID_0003#HIDRAW3",
    };
    EXPECT_EQ(seen, expected);

    // Node numbers are reused as the kernel does.
    kb->Detach(0);
    // Detaching 0 frees hidraw0 to hidraw2. Connection 1 then takes free numbers instead of going
    // on from hidraw4, so its last node is hidraw1.
    kb->Attach(1);
    EXPECT_EQ(bus.Enumerate().back().path, "/sim/hidraw1");
}

TEST(SimulatedBus, RecordsEveryTransferWithItsKindAndTime) {
    // The manual clock moves only when told to, or by simulated latency, so the time gaps below
    // are exact.
    ManualDeviceClock clock;
    sim::SimulatedBus bus(&clock);
    auto kb = bus.AddKeyboard(KeyboardSetup());
    kb->Attach(0);
    HidDevice* cmd = OpenVendor(bus, 1);
    HidDevice* aux = OpenVendor(bus, 3);
    ASSERT_TRUE(cmd && aux);
    std::vector<std::string> live;
    kb->SetTraceListener([&](const sim::TransferRecord& r) { live.push_back(sim::FormatTransfer(r)); });

    std::uint8_t out[65] = {0, 0x88, 0x00, 0x03};
    std::uint8_t packet[65] = {0, 0xBB, 0xAA, 0x99, 0x88, 0xAA, 0x01};
    std::uint8_t frame[65] = {0, 0xF1, 60};
    EXPECT_EQ(bus.Write(cmd, out, 65), 65);
    clock.Advance(1500);
    EXPECT_EQ(WriteFeature(bus, cmd, {7, 0xFD}), 8);
    EXPECT_EQ(bus.Write(cmd, packet, 65), 65);
    EXPECT_EQ(bus.Write(aux, frame, 65), 65);
    // Putting 7 in the first byte picks the feature report to read.
    std::uint8_t read[8] = {7};
    EXPECT_EQ(bus.GetFeatureReport(cmd, read, 8), 8);
    // Only the next transfer fails; it returns -1, and ErrorText then reports the error text.
    kb->FailNextTransfers(1);
    EXPECT_EQ(bus.GetFeatureReport(cmd, read, 8), -1);
    EXPECT_EQ(platform::WideToUtf8(bus.ErrorText(cmd)), "Input/output error");

    const auto t = kb->Transfers();
    // The six records are: output, feature write, packet, aux frame, feature read and failed read.
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].kind, TransferKind::Out);
    EXPECT_EQ(t[1].timeMicros - t[0].timeMicros, 1500);
    EXPECT_EQ(t[2].kind, TransferKind::Packet);
    EXPECT_EQ(t[3].kind, TransferKind::Aux);
    EXPECT_EQ(t[3].interfaceNumber, 3);
    // 26 characters are "W out" (5) plus seven bytes at three characters each, a space and two hex
    // digits.
    EXPECT_EQ(sim::FormatTransfer(t[0]).substr(0, 26), "W out 00 88 00 03 00 00 00");
    EXPECT_EQ(sim::FormatTransfer(t[0]).size(), std::string("W out").size() + 65 * 3);
    EXPECT_EQ(sim::FormatTransfer(t[1]), "W feature 07 FD 00 00 00 00 00 00");
    EXPECT_EQ(sim::FormatTransfer(t[2]).substr(0, 23), "W packet 00 BB AA 99 88");
    // After the 0xFD write the read answers 07 01 05, the bytes the asleep test reads as version 1
    // * 256 + 5 = 0x0105.
    EXPECT_EQ(sim::FormatTransfer(t[4]), "R feature 07 01 05 00 00 00 00 00");
    EXPECT_EQ(sim::FormatTransfer(t[5]), "R feature FAILED");
    // The trace listener gets the same six lines as they happen, not only afterwards.
    ASSERT_EQ(live.size(), 6u);
    EXPECT_EQ(live[4], "R feature 07 01 05 00 00 00 00 00");
    EXPECT_EQ(kb->Memory().light.mode, 2);  // the packet's m = 1 came after the 0x88 mode 3
}

// keyloomctl --trace on a real keyboard records at the bus's seam: in front
// of the simulated bus, the record reads as the simulator's own.
TEST(SimulatedBus, ARecordInFrontOfTheBusReadsAsTheSimulatorsOwn) {
    ManualDeviceClock clock;
    // The bus is shared because the recorder is handed the shared pointer and the clock, and
    // passes every call through to the bus.
    auto bus = std::make_shared<sim::SimulatedBus>(&clock);
    auto kb = bus->AddKeyboard(KeyboardSetup());
    kb->Attach(0);
    sim::RecordingBackend recorder(bus, clock);
    HidDevice* cmd = nullptr;
    HidDevice* aux = nullptr;
    for (const HidDeviceInfo& i : recorder.Enumerate()) {
        if (i.usagePage != 0xFF01) continue;
        if (i.interfaceNumber == 1) cmd = recorder.Open(i.path);
        if (i.interfaceNumber == 3) aux = recorder.Open(i.path);
    }
    ASSERT_TRUE(cmd && aux);
    std::uint8_t out[65] = {0, 0x88, 0x00, 0x03};
    std::uint8_t packet[65] = {0, 0xBB, 0xAA, 0x99, 0x88, 0xAA, 0x01};
    std::uint8_t frame[65] = {0, 0xF1, 60};
    std::uint8_t feature[8] = {7, 0xFD};
    std::uint8_t read[8] = {7};
    EXPECT_EQ(recorder.Write(cmd, out, 65), 65);
    clock.Advance(700);
    EXPECT_EQ(recorder.SendFeatureReport(cmd, feature, 8), 8);
    EXPECT_EQ(recorder.Write(cmd, packet, 65), 65);
    EXPECT_EQ(recorder.Write(aux, frame, 65), 65);
    EXPECT_EQ(recorder.GetFeatureReport(cmd, read, 8), 8);
    // The failure is injected on the keyboard, yet the recorder still logs it as a failed read.
    kb->FailNextTransfers(1);
    EXPECT_EQ(recorder.GetFeatureReport(cmd, read, 8), -1);

    const auto own = kb->Transfers();
    const auto recorded = recorder.Transfers();
    // Same count, same text and same device-clock times show that the recorder's log matches the
    // simulator's own.
    ASSERT_EQ(recorded.size(), own.size());
    ASSERT_EQ(recorded.size(), 6u);
    for (size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(sim::FormatTransfer(recorded[i]), sim::FormatTransfer(own[i])) << i;
        EXPECT_EQ(recorded[i].timeMicros, own[i].timeMicros) << i;
    }
    recorder.ClearTransfers();
    EXPECT_TRUE(recorder.Transfers().empty());
    recorder.Close(cmd);
    recorder.Close(aux);
}

TEST(SimulatedBus, FaultsAndUnplugging) {
    ManualDeviceClock clock;
    sim::SimulatedBus bus(&clock);
    auto kb = bus.AddKeyboard(KeyboardSetup());
    std::vector<std::string> events;
    // Each node reports on its own, as "+" on arrival and "-" on removal, followed by its
    // interface name.
    bus.StartDeviceNotifications([&](const DeviceChange& c) {
        events.push_back(std::string(c.arrival ? "+" : "-") + c.interfaceName);
    });
    kb->Attach(1);
    EXPECT_EQ(events, (std::vector<std::string>{"+HID#VID_1209&PID_0002&MI_00#HIDRAW0",
                                                "+HID#VID_1209&PID_0002&MI_01#HIDRAW1"}));
    events.clear();

    // Refused opens.
    kb->DenyOpen(1, 1);
    EXPECT_EQ(OpenVendor(bus, 1), nullptr);
    // A failed open has no handle, so its error text is read with nullptr.
    EXPECT_EQ(platform::WideToUtf8(bus.ErrorText(nullptr)), "Permission denied");
    kb->DenyOpen(1, 1, false);
    HidDevice* d = OpenVendor(bus, 1);
    ASSERT_NE(d, nullptr);

    // Slow answers take their time on the device clock.
    kb->SetLatencyMs(5);
    const std::int64_t before = clock.NowMicros();
    WriteFeature(bus, d, {7, 0xF0, 0xAA});
    EXPECT_EQ(clock.NowMicros() - before, 5000);
    kb->SetLatencyMs(0);

    // Scripted reads, then answered again.
    WriteFeature(bus, d, {7, 0xFD});
    // The queue covers only the next two reads: first 8 bytes under another report id, then -1.
    // The third read gets the normal 07 01 answer again.
    kb->QueueReadReplies({ReadReply::WrongReportId, ReadReply::Fail});
    std::uint8_t r[8] = {7};
    EXPECT_EQ(bus.GetFeatureReport(d, r, 8), 8);
    EXPECT_NE(r[0], 7);
    EXPECT_EQ(bus.GetFeatureReport(d, r, 8), -1);
    EXPECT_EQ(bus.GetFeatureReport(d, r, 8), 8);
    EXPECT_EQ(r[0], 7);
    EXPECT_EQ(r[1], 0x01);

    // Gone after the second transfer from now, events and all.
    kb->DetachAfterTransfers(1, 2);
    EXPECT_EQ(WriteFeature(bus, d, {7, 0xF0, 0xAA}), 8);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(WriteFeature(bus, d, {7, 0xF0, 0xAA}), 8);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "-HID#VID_1209&PID_0002&MI_01#HIDRAW1");
    EXPECT_EQ(WriteFeature(bus, d, {7, 0xF0, 0xAA}), -1);
    EXPECT_EQ(platform::WideToUtf8(bus.ErrorText(d)), "No such device");
    EXPECT_FALSE(kb->IsAttached(1));
    // The old handle stays dead after the keyboard is back.
    kb->Attach(1);
    EXPECT_EQ(WriteFeature(bus, d, {7, 0xF0, 0xAA}), -1);
    bus.Close(d);
    EXPECT_EQ(WriteFeature(bus, d, {7, 0xF0, 0xAA}), -1);
    // Both writes after Close return -1, but only the one on the closed handle is counted.
    EXPECT_EQ(bus.UseAfterClose(), 1);

    // The keyboard collection takes no vendor command.
    HidDevice* keyboard = nullptr;
    for (const HidDeviceInfo& i : bus.Enumerate())
        if (i.usagePage == 0x0001) keyboard = bus.Open(i.path);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(WriteFeature(bus, keyboard, {7, 0xF0, 0xAA}), -1);
    // Three of the 7, F0, AA writes above returned 8 and four returned -1. resets counts 3.
    EXPECT_EQ(kb->Memory().resets, 3);
}

TEST(SimulatedBus, TheStateFileCarriesTheMemoryToTheNextRun) {
    testsupport::TempDir dir;
    const std::string file = dir / "kb.state";
    {
        sim::SimulatedBus bus;
        auto kb = bus.AddKeyboard(KeyboardSetup(file));
        kb->Attach(0);
        HidDevice* d = OpenVendor(bus, 1);
        // Byte 0x2C is 44 in decimal; it comes back as the owner of remapSlots[1], which
        // DescribeState prints as remap_slot 2 with key=44 target=5.
        WriteFeature(bus, d, {7, 0xFA, 1, 2, 0x2C, 1, 5, 1});
        kb->SetFirmwareVersion(0x0107);
    }
    {
        sim::SimulatedBus bus;
        auto kb = bus.AddKeyboard(KeyboardSetup(file));
        EXPECT_EQ(kb->Memory().remapSlots[1].owner, 0x2C);
        EXPECT_EQ(kb->FirmwareSnapshot().Version(), 0x0107);
        const std::string state = kb->DescribeState();
        EXPECT_NE(state.find("device_type 201\n"), std::string::npos);
        EXPECT_NE(state.find("remap_slot 2 key=44 target=5\n"), std::string::npos);
        EXPECT_NE(state.find("firmware 0x0107\n"), std::string::npos);
    }
    {
        // The version given for the run wins over the stored one.
        sim::SimKeyboardSetup setup = KeyboardSetup(file);
        setup.firmwareVersion = 0x0200;
        sim::SimulatedBus bus;
        EXPECT_EQ(bus.AddKeyboard(setup)->FirmwareSnapshot().Version(), 0x0200);
    }
    // A damaged file gives a keyboard in its factory state.
    testsupport::WriteFile(file, "keyloom-sim-stat");
    sim::SimulatedBus bus;
    auto kb = bus.AddKeyboard(KeyboardSetup(file));
    EXPECT_EQ(kb->Memory().remapSlots[1].owner, 0);
    // 0x0105 is the factory firmware version, the same one the asleep test reads back.
    EXPECT_EQ(kb->FirmwareSnapshot().Version(), 0x0105);
    // An unwritable place fails only the save.
    sim::SimulatedBus other;
    auto lost = other.AddKeyboard(KeyboardSetup(dir / "missing/folder/kb.state"));
    // Adding the keyboard with a state file in a missing folder still works; SaveState alone
    // reports false.
    EXPECT_FALSE(lost->SaveState());
}

TEST(SimulateOption, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        int type;
        int mode;
        bool asleep;
    };
    // An empty text gives type 201 and mode 0. The third part may only be "asleep", and only with
    // mode 1 or 2. Mode 3, empty parts, a trailing comma, zero, negative or overflowing types are
    // refused.
    const Case cases[] = {
        {"", true, 201, 0, false},           {"201", true, 201, 0, false},       {"101,1", true, 101, 1, false},
        {"201,2", true, 201, 2, false},      {"201,1,asleep", true, 201, 1, true}, {"201,2,asleep", true, 201, 2, true},
        {"201,0,asleep", false, 0, 0, false}, {"201,1,awake", false, 0, 0, false}, {"201,1,", false, 0, 0, false},
        {"201,1,asleep,x", false, 0, 0, false}, {"201,3", false, 0, 0, false},   {"x", false, 0, 0, false},
        {"201,", false, 0, 0, false},        {",1", false, 0, 0, false},         {"0", false, 0, 0, false},
        {"-5", false, 0, 0, false},          {"99999999999", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::SimulateChoice choice;
        // -1 is set first, so a failed parse can be seen to leave the choice untouched.
        choice.deviceType = -1;
        EXPECT_EQ(sim::ParseSimulateOption(c.text, choice), c.ok);
        if (c.ok) {
            EXPECT_EQ(choice.deviceType, c.type);
            EXPECT_EQ(choice.mode, c.mode);
            EXPECT_EQ(choice.asleep, c.asleep);
        } else {
            EXPECT_EQ(choice.deviceType, -1);  // left as it was
        }
        // The two-value form takes what it can carry and nothing more.
        int type = -1;
        int mode = -1;
        // An asleep form cannot fit in two ints, so this overload refuses it even where the full
        // parse succeeds.
        EXPECT_EQ(sim::ParseSimulateOption(c.text, type, mode), c.ok && !c.asleep);
        if (c.ok && !c.asleep) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(mode, c.mode);
        }
    }
}

// Several keyboards joined by '+': each type once, every part a choice of
// its own; anything else leaves the list as it was.
TEST(SimulateOption, ListsOfKeyboardsJoinedByPlus) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<int> types;
    } cases[] = {
        {"", true, {201}},          {"101", true, {101}},          {"201,0+101,0", true, {201, 101}},
        {"101,1+201", true, {101, 201}}, {"201+201,1", false, {}},  {"201+", false, {}},
        {"+101", false, {}},        {"201++101", false, {}},       {"201,0+101,3", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // One -1 entry goes in first: a failed parse must leave exactly it, while success replaces
        // the whole list.
        std::vector<sim::SimulateChoice> choices(1);
        choices[0].deviceType = -1;
        EXPECT_EQ(sim::ParseSimulateList(c.text, choices), c.ok);
        std::vector<int> types;
        for (const auto& ch : choices) types.push_back(ch.deviceType);
        EXPECT_EQ(types, c.ok ? c.types : std::vector<int>{-1});
    }
    std::vector<sim::SimulateChoice> modes;
    ASSERT_TRUE(sim::ParseSimulateList("201,2+101,1,asleep", modes));
    EXPECT_EQ(modes[0].mode, 2);
    EXPECT_EQ(modes[1].mode, 1);
    EXPECT_TRUE(modes[1].asleep);
}

// Asleep behind its receiver: the receiver's interfaces stay, take writes
// that reach nobody and answer no read; the cable is not affected.
TEST(SimulatedBus, AKeyboardAsleepBehindItsReceiver) {
    sim::SimulatedBus bus;
    sim::SimKeyboardSetup setup = KeyboardSetup();
    // Only the receiver connection is affected by sleep; the cable path below still reaches the
    // keyboard.
    setup.asleep = true;
    auto kb = bus.AddKeyboard(setup);
    EXPECT_TRUE(kb->IsAsleep());
    std::vector<std::string> events;
    bus.StartDeviceNotifications([&](const DeviceChange& c) { events.push_back(c.interfaceName); });
    kb->Attach(1);
    HidDevice* receiver = OpenVendor(bus, 1);
    ASSERT_NE(receiver, nullptr);

    std::uint8_t mode[65] = {0, 0x88, 0x00, 0x05};
    EXPECT_EQ(bus.Write(receiver, mode, 65), 65);
    EXPECT_EQ(WriteFeature(bus, receiver, {7, 0xFD}), 8);
    std::uint8_t read[8] = {7};
    EXPECT_EQ(bus.GetFeatureReport(receiver, read, 8), -1);
    EXPECT_EQ(platform::WideToUtf8(bus.ErrorText(receiver)), "Connection timed out");
    // Mode 5 was written to the receiver but did not arrive, so the light stays at factory mode 1.
    EXPECT_EQ(kb->Memory().light.mode, 1);  // the factory mode: nothing arrived
    const auto t = kb->Transfers();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_TRUE(t[0].ok && t[1].ok);
    EXPECT_EQ(sim::FormatTransfer(t[2]), "R feature FAILED");

    // The cable powers the keyboard: it is heard there while asleep.
    kb->Attach(0);
    HidDevice* cable = nullptr;
    for (const HidDeviceInfo& i : bus.Enumerate())
        if (i.productId == 1 && i.usagePage == 0xFF01 && i.interfaceNumber == 1) cable = bus.Open(i.path);
    ASSERT_NE(cable, nullptr);
    EXPECT_EQ(bus.Write(cable, mode, 65), 65);
    EXPECT_EQ(kb->Memory().light.mode, 5);
    kb->Detach(0);

    // Waking needs no plugging: same handle, no device events.
    const size_t seen = events.size();
    // Waking changes no node, so `receiver` opened while asleep now delivers the write of mode 7.
    kb->SetAsleep(false);
    EXPECT_FALSE(kb->IsAsleep());
    EXPECT_EQ(events.size(), seen);
    mode[3] = 7;
    EXPECT_EQ(bus.Write(receiver, mode, 65), 65);
    EXPECT_EQ(kb->Memory().light.mode, 7);
    EXPECT_EQ(WriteFeature(bus, receiver, {7, 0xFD}), 8);
    EXPECT_EQ(bus.GetFeatureReport(receiver, read, 8), 8);
    // The bytes 01 05 give 1 * 256 + 5 = 261 = 0x0105, the factory version.
    EXPECT_EQ(read[1] * 256 + read[2], 0x0105);
}

TEST(Install, TheProcessWideManagerTalksToTheInstalledKeyboard) {
    testsupport::IsolatedHome home;
    testsupport::EnvGuard env;
    // The program folder points at the test data, so ConnectionsFromConfig reads each keyboard
    // type's connections from there.
    env.Set("KEYLOOM_PROGRAM_DIR", testsupport::SourceDir() + "/data");

    const auto k3 = sim::ConnectionsFromConfig(101);
    ASSERT_EQ(k3.size(), 2u);
    EXPECT_EQ(k3[0].productId, 4);
    const auto k7 = sim::ConnectionsFromConfig(201);
    ASSERT_EQ(k7.size(), 3u);
    EXPECT_TRUE(k7[2].bluetooth);
    EXPECT_FALSE(k7[0].bluetooth);
    EXPECT_TRUE(sim::ConnectionsFromConfig(555).empty());
    // An unknown type has no connections and installs nothing.
    EXPECT_EQ(sim::InstallSimulatedKeyboard(555, 0, ""), nullptr);
    EXPECT_EQ(sim::InstallSimulatedKeyboard(101, 2, ""), nullptr);  // the K3 has no third mode

    const std::string state = sim::DefaultStateFile(201);
    EXPECT_EQ(state, home.data() + "/keyloom-sim/keyboard-201.state");
    auto kb = sim::InstallSimulatedKeyboard(201, 1, state);
    ASSERT_NE(kb, nullptr);
    EXPECT_EQ(sim::InstalledKeyboard(), kb);
    // Mode 1 attaches only connection 1.
    EXPECT_TRUE(kb->IsAttached(1));
    EXPECT_FALSE(kb->IsAttached(0));

    DeviceManager& manager = DeviceManager::Instance();
    // The target names the PID_0002 MI_01 interface that connection 1 shows.
    manager.AddTarget(0x1209, 2, L"", 201, 1, L"HID#VID_1209&PID_0002&MI_01");
    manager.Rescan();
    manager.SetCurrentDeviceType(201);
    EXPECT_EQ(manager.GetConnectionMode(), 1);
    std::vector<std::uint8_t> data(64, 0);
    // The same packet header as in the recording test. There m = 1 gave mode 2; here 6 gives 7.
    data[0] = 0xBB, data[1] = 0xAA, data[2] = 0x99, data[3] = 0x88, data[4] = 0xAA, data[5] = 6;
    EXPECT_TRUE(manager.WritePacket(data));
    EXPECT_EQ(kb->Memory().light.mode, 7);
    // The state file already holds the new light mode after the write.
    EXPECT_NE(testsupport::ReadFile(state).find("light 7 "), std::string::npos);

    // A second install replaces the first; the manager moves along.
    auto all = sim::InstallSimulatedKeyboard(101, -1, "");
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(all->IsAttached(0) && all->IsAttached(1));
    EXPECT_FALSE(manager.IsOpen());

    // Two at once on one bus: both found; one without the mode asked for
    // installs nothing.
    sim::SimPlug plugK7, plugK3;
    plugK7.setup.deviceType = 201;
    plugK7.setup.connections = sim::ConnectionsFromConfig(201);
    plugK3.setup.deviceType = 101;
    plugK3.setup.connections = sim::ConnectionsFromConfig(101);
    sim::SimPlug plugK3Bluetooth = plugK3;
    plugK3Bluetooth.mode = 2;
    // One plug asking for a mode its type lacks makes the whole call install nothing.
    EXPECT_TRUE(sim::InstallSimulatedKeyboards({plugK7, plugK3Bluetooth}).empty());
    const auto both = sim::InstallSimulatedKeyboards({plugK7, plugK3});
    ASSERT_EQ(both.size(), 2u);
    // With several installed, InstalledKeyboard returns the first plug's keyboard.
    EXPECT_EQ(sim::InstalledKeyboard(), both[0]);
    EXPECT_EQ(sim::InstalledKeyboards(), both);
    manager.AddTarget(0x1209, 1, L"", 201, 0, L"HID#VID_1209&PID_0001&MI_01");
    manager.AddTarget(0x1209, 4, L"", 101, 0, L"HID#VID_1209&PID_0004&MI_01");
    manager.Rescan();
    EXPECT_NE(manager.FindInterface(0x1209, 1, L"", 0), -1);
    EXPECT_NE(manager.FindInterface(0x1209, 4, L"", 0), -1);

    sim::UninstallSimulatedKeyboard();
    EXPECT_EQ(sim::InstalledKeyboard(), nullptr);
    EXPECT_TRUE(sim::InstalledKeyboards().empty());
    manager.Rescan();
    EXPECT_TRUE(manager.Interfaces().empty());  // no such keyboard on the real bus here
}
