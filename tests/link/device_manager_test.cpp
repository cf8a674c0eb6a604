// Discovery and the report transport against the simulated keyboard, on a
// manual clock: the waits are checked as recorded time, not slept. Only the
// last test sleeps, on the real clock the waits use outside tests.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/device_manager.h"
#include "recording_observer.h"
#include "sim/simulated_keyboard.h"

using linktest::U8;
using sim::ReadReply;
using sim::TransferKind;
using sim::TransferRecord;

namespace {

// The simulated connections and all the targets share this vendor id, so which of them match is
// decided by product id, device type, mode and path alone.
constexpr std::uint16_t kVid = 0x1209;

// Members are initialised in declaration order, so the clock exists before the bus and the manager
// take its address, and the bus exists before the manager takes a share of it. The constructor
// attaches nothing: each test chooses which connections appear.
struct Rig {
    ManualDeviceClock clock;
    std::shared_ptr<sim::SimulatedBus> bus = std::make_shared<sim::SimulatedBus>(&clock);
    DeviceManager manager{bus, &clock};
    std::shared_ptr<sim::SimulatedKeyboard> kb;

    Rig() {
        sim::SimKeyboardSetup setup;
        setup.deviceType = 201;
        // The first field of each connection is the index that `Attach(n)` and the recorded
        // transfer mode refer to. Here modes 0, 1 and 2 carry product ids 1, 2 and 3.
        setup.connections = {{0, kVid, 1, false}, {1, kVid, 2, false}, {2, kVid, 3, true}};
        kb = bus->AddKeyboard(setup);
        // Each target gets one connection's product id and mode with an empty product name. Per
        // the second test, a named target never matches.
        manager.AddTarget(kVid, 1, L"", 201, 0, L"HID#VID_1209&PID_0001&MI_01");
        manager.AddTarget(kVid, 2, L"", 201, 1, L"HID#VID_1209&PID_0002&MI_01");
        manager.AddTarget(kVid, 3, L"", 201, 2, L"{00001812-0000-1000-8000-00805F9B34FB}");
    }
    // What the main window does around a scan.
    void Scan() {
        // The type is set after the scan. A manager that has only rescanned still has type 0,
        // under which `CollectInterfaces` returns every opened interface.
        manager.Rescan();
        manager.SetCurrentDeviceType(201);
    }
    // Clearing after the copy means each later check sees only the transfers made since the
    // previous `Take`.
    std::vector<TransferRecord> Take() {
        auto t = kb->Transfers();
        kb->ClearTransfers();
        return t;
    }
};

// Pads to the 8-byte feature report, e.g. `{7, 0xF0, 0xAA}` becomes `07 F0 AA 00 00 00 00 00`. A
// 7-byte buffer is refused, and bytes past the eighth are not sent.
std::vector<std::uint8_t> Feature(std::initializer_list<std::uint8_t> bytes) {
    std::vector<std::uint8_t> v(bytes);
    v.resize(8, 0);
    return v;
}

// Pads to 65 bytes: the report id at byte 0 plus 64 data bytes. A 64-byte buffer is refused by
// both report writes.
std::vector<std::uint8_t> Output(std::initializer_list<std::uint8_t> bytes) {
    std::vector<std::uint8_t> v(bytes);
    v.resize(65, 0);
    return v;
}

// Microseconds between consecutive transfers.
std::vector<std::int64_t> Gaps(const std::vector<TransferRecord>& t) {
    std::vector<std::int64_t> g;
    for (size_t i = 1; i < t.size(); ++i) g.push_back(t[i].timeMicros - t[i - 1].timeMicros);
    return g;
}

}  // namespace

// Neither extra device has a matching target: one has another vendor id, the other has our vendor
// id but product id 9. So the only entry in `Interfaces()` comes from the keyboard on connection
// 0.
TEST(Scan, KeepsTheVendorCollectionsAndClosesTheKeyboardCollectionAgain) {
    Rig r;
    r.bus->AddOtherDevice(0x046D, 0xC077, 0x0001, 0x0002, 0);  // someone's mouse
    r.bus->AddOtherDevice(kVid, 0x0009, 0xFF01, 0x0001, 1);    // our vendor, no target
    ASSERT_TRUE(r.kb->Attach(0));
    r.Scan();

    // Opened: the keyboard collection, the command interface, interface 3.
    EXPECT_EQ(r.bus->OpenedTotal(), 3);
    // Three opened but two left: the difference is the keyboard collection, which is closed again
    // after the scan.
    EXPECT_EQ(r.bus->OpenHandles(), 2);
    const std::vector<InterfaceInfo> list = r.manager.Interfaces();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[0].vendorId, kVid);
    EXPECT_EQ(list[0].productId, 1);
    EXPECT_EQ(list[0].deviceType, 201);
    EXPECT_EQ(list[0].mode, 0);
    EXPECT_EQ(list[0].isWired, 1);
    EXPECT_TRUE(list[0].productString.empty());
    // The path fragment `HID#VID_1209&PID_0001` is 21 characters long. Finding `&MI_01#` at index
    // 21 shows the name begins with the whole target path `...&MI_01` followed by `#`.
    EXPECT_EQ(list[0].interfaceName.find("&MI_01#"), std::string("HID#VID_1209&PID_0001").size());
    EXPECT_NE(r.manager.AuxChannel(), nullptr);
    // The command and aux channels are distinct handles. Writes to one never reach the other.
    EXPECT_NE(r.manager.CommandChannel(), r.manager.AuxChannel());
    EXPECT_TRUE(r.manager.IsOpen());

    // Every scan starts from nothing: no handle piles up.
    r.Scan();
    // The count stays at 2 rather than 4 because the second scan closes the earlier handles before
    // reopening.
    EXPECT_EQ(r.bus->OpenHandles(), 2);
    r.manager.CloseAll();
    EXPECT_EQ(r.bus->OpenHandles(), 0);
    EXPECT_FALSE(r.manager.IsOpen());
    EXPECT_EQ(r.manager.AuxChannel(), nullptr);

    // A scan on its own opens without setting the open flag; CloseAll still
    // closes what it opened.
    r.manager.Scan();
    EXPECT_FALSE(r.manager.IsOpen());
    EXPECT_EQ(r.bus->OpenHandles(), 2);
    r.manager.CloseAll();
    EXPECT_EQ(r.bus->OpenHandles(), 0);
}

// Attach order is deliberately reversed against mode order. With modes 0 and 1, both the command
// channel and the connection mode pick 0. With modes 1 and 2, commands go to 1 but the mode reads
// 2. These are the only pairs the cases pin.
TEST(Scan, CommandChannelAndConnectionModeFollowTheirOwnOrders) {
    struct Case {
        std::vector<int> attach;  // in this order
        int channelMode;          // -1: no channel
        int connectionMode;
    };
    const Case cases[] = {
        {{1, 0}, 0, 0},  // cable and receiver: the cable, whatever the bus order
        {{2, 1}, 1, 2},  // both wireless modes: commands to 1, the mode reads 2
        {{1}, 1, 1},
        {{2}, 2, 2},
        {{}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.attach));
        Rig r;
        for (int m : c.attach) r.kb->Attach(m);
        r.Scan();
        EXPECT_EQ(r.manager.GetConnectionMode(), c.connectionMode);
        // The feature is sent only to check where it lands. The mode recorded on the single
        // transfer names the connection used as the command channel.
        const bool sent = r.manager.SendFeature(Feature({7, 0x23, 0x45, 0x67, 0x89, 1, 0, 9}));
        EXPECT_EQ(sent, c.channelMode >= 0);
        const auto t = r.Take();
        if (c.channelMode < 0) {
            EXPECT_EQ(r.manager.CommandChannel(), nullptr);
            EXPECT_TRUE(t.empty());
        } else {
            ASSERT_EQ(t.size(), 1u);
            EXPECT_EQ(t[0].mode, c.channelMode);
        }
    }
}

// Three keyboards of types 201, 101 and 150 are attached at once. The current device type decides
// which of them the manager treats as the one it talks to.
TEST(Scan, DeviceTypeSelectsTheInterfacesAndProductNamesRestrictTheMatch) {
    Rig r;
    sim::SimKeyboardSetup other;
    other.deviceType = 101;
    other.connections = {{0, kVid, 4, false}};
    auto k3 = r.bus->AddKeyboard(other);
    r.manager.AddTarget(kVid, 4, L"", 101, 0, L"PID_0004");
    // A target with a product name never matches: no string is compared but
    // the empty one.
    r.manager.AddTarget(kVid, 5, L"Named", 150, 0, L"PID_0005");
    sim::SimKeyboardSetup named;
    named.deviceType = 150;
    named.connections = {{0, kVid, 5, false}};
    auto k5 = r.bus->AddKeyboard(named);
    r.kb->Attach(1);
    k3->Attach(0);
    k5->Attach(0);
    // `Rescan` without a type leaves type 0.
    r.manager.Rescan();

    std::vector<InterfaceInfo> all;
    ASSERT_TRUE(r.manager.CollectInterfaces(all));  // type 0: all of them
    // Two entries: product id 2 from `kb` and product id 4 from `k3`. The type-150 keyboard is
    // missing because its target carries a product name.
    EXPECT_EQ(all.size(), 2u);
    // Mode 0 here comes from `k3`'s connection 0, since `kb` is attached only on mode 1.
    EXPECT_EQ(r.manager.GetConnectionMode(), 0);

    r.manager.SetCurrentDeviceType(201);
    std::vector<InterfaceInfo> ours;
    ASSERT_TRUE(r.manager.CollectInterfaces(ours));
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].productId, 2);
    EXPECT_EQ(r.manager.GetConnectionMode(), 1);

    r.manager.SetCurrentDeviceType(101);
    // Under type 101, the command channel is `k3`'s, so only its reset counter moves.
    r.manager.SendFeature(Feature({7, 0xF0, 0xAA}));
    EXPECT_EQ(k3->Memory().resets, 1);
    EXPECT_EQ(r.kb->Memory().resets, 0);

    r.manager.SetCurrentDeviceType(300);
    std::vector<InterfaceInfo> none;
    EXPECT_TRUE(r.manager.CollectInterfaces(none));  // something is open, just not of that type
    EXPECT_TRUE(none.empty());

    // A match yields a non-negative index. A non-empty name, a different mode, or the named
    // product-id-5 target all give -1, even though that keyboard is attached.
    EXPECT_EQ(r.manager.FindInterface(kVid, 4, L"", 0), 1);
    EXPECT_EQ(r.manager.FindInterface(kVid, 4, L"Anything", 0), -1);
    EXPECT_EQ(r.manager.FindInterface(kVid, 4, L"", 1), -1);
    EXPECT_EQ(r.manager.FindInterface(kVid, 5, L"", 0), -1);
}

// Denying one open on connection 0 leaves the command interface closed. The aux interface still
// opens on its own, so aux writes succeed while command writes and the connection mode (-1) fail.
TEST(Scan, AnInterfaceThatCannotBeOpenedIsSkipped) {
    Rig r;
    r.kb->Attach(0);
    r.kb->DenyOpen(0, 1);
    r.Scan();
    EXPECT_TRUE(r.manager.Interfaces().empty());
    EXPECT_NE(r.manager.AuxChannel(), nullptr);
    EXPECT_EQ(r.manager.GetConnectionMode(), -1);
    EXPECT_FALSE(r.manager.WriteReport(Output({0, 0x88, 0, 3})));
    EXPECT_TRUE(r.manager.WriteAuxReport(Output({0, 0xF1})));
    // The command interface it could not open is kept for the front ends to
    // name, until a scan opens it.
    ASSERT_EQ(r.manager.UnopenedPaths().size(), 1u);
    // `false` lifts the denial. The next rescan opens the path and drops it from the unopened
    // list.
    r.kb->DenyOpen(0, 1, false);
    r.manager.Rescan();
    EXPECT_EQ(r.manager.Interfaces().size(), 1u);
    EXPECT_TRUE(r.manager.UnopenedPaths().empty());
}

// Both for a manager never scanned and for one that scanned an empty bus: each call returns false
// without a transfer, and the manual clock records no sleep. That includes the calls that
// otherwise wait 16 ms first.
TEST(Transport, WithoutAKeyboardEveryOperationFailsAtOnceAndSleepsNothing) {
    for (bool scanned : {false, true}) {
        SCOPED_TRACE(scanned);
        Rig r;
        if (scanned) r.Scan();  // open, but nothing there
        // The table buffer is a full 28 bytes, so the failure comes from the missing channel, not
        // from its size.
        std::uint8_t table[28] = {7, 0xFB, 1};
        int version = -1;
        EXPECT_FALSE(r.manager.SendFeature(Feature({7, 0xF0, 0xAA})));
        EXPECT_FALSE(r.manager.SendFeatureAfterDelay(Feature({7, 0xF0, 0xAA})));
        EXPECT_FALSE(r.manager.QueryFeatureTable(table));
        EXPECT_FALSE(r.manager.ReadFirmwareVersion(version));
        EXPECT_FALSE(r.manager.WriteReport(Output({0, 0x88})));
        EXPECT_FALSE(r.manager.WriteAuxReport(Output({0, 0xF1})));
        EXPECT_FALSE(r.manager.WritePacket(std::vector<std::uint8_t>(64, 0)));
        EXPECT_EQ(version, -1);
        EXPECT_EQ(r.clock.SleptMs(), 0);
        EXPECT_TRUE(r.kb->Transfers().empty());
    }
    // A keyboard present but the interfaces closed again is the same.
    Rig r;
    r.kb->Attach(0);
    r.Scan();
    r.manager.CloseAll();
    EXPECT_FALSE(r.manager.SendFeature(Feature({7, 0xF0, 0xAA})));
    EXPECT_TRUE(r.kb->Transfers().empty());
}

// Each buffer is one byte short of its minimum: 8 for a feature, 28 for the table, 65 for either
// report, 64 for a packet. The size check comes before any transfer.
TEST(Transport, BuffersShorterThanTheReportAreRefused) {
    Rig r;
    r.kb->Attach(0);
    r.Scan();
    std::uint8_t shortBuf[7] = {7, 0xF0, 0xAA};
    std::uint8_t table[27] = {};
    std::uint8_t out[64] = {};
    std::uint8_t packet[63] = {};
    EXPECT_FALSE(r.manager.SendFeature(shortBuf));
    EXPECT_FALSE(r.manager.QueryFeatureTable(table));
    EXPECT_FALSE(r.manager.WriteReport(out));
    EXPECT_FALSE(r.manager.WriteAuxReport(out));
    EXPECT_FALSE(r.manager.WritePacket(packet));
    EXPECT_TRUE(r.kb->Transfers().empty());
}

TEST(Transport, FeatureWritesAndTheirWaits) {
    Rig r;
    r.kb->Attach(0);
    r.Scan();
    // `SendFeature` writes at once, so its transfer carries this exact time. Only the delayed
    // variant waits.
    const std::int64_t start = r.clock.NowMicros();
    // Only the first eight bytes of a longer buffer go out.
    std::vector<std::uint8_t> longer = {7, 0xFA, 1, 3, 0x2C, 1, 5, 1, 0xEE, 0xEE};
    EXPECT_TRUE(r.manager.SendFeature(longer));
    EXPECT_FALSE(r.manager.SendFeatureAfterDelay(Feature({7, 0xF0, 0xAA})));  // accepted, still false
    const auto t = r.Take();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(sim::FormatTransfer(t[0]), "W feature 07 FA 01 03 2C 01 05 01");
    EXPECT_EQ(sim::FormatTransfer(t[1]), "W feature 07 F0 AA 00 00 00 00 00");
    EXPECT_EQ(t[0].timeMicros, start);
    // The delayed write goes out 16 ms (16000 µs) after the first write.
    EXPECT_EQ(t[1].timeMicros - t[0].timeMicros, 16000);
    EXPECT_EQ(r.kb->Memory().resets, 1);

    // A failed feature write is not retried, unlike the output writes further down. `LastError`
    // carries the transport's error text.
    r.kb->FailNextTransfers(1);
    EXPECT_FALSE(r.manager.SendFeature(Feature({7, 0xF0, 0xAA})));
    EXPECT_EQ(U8(r.manager.LastError()), "Input/output error");
    EXPECT_EQ(r.Take().size(), 1u);  // no retry
}

// The request is followed by four reads, each 16 ms after the previous transfer, including the
// first read after the write. Five transfers give four gaps of 16000.
TEST(Transport, QueryFeatureTableReadsFourTimesAfter16Ms) {
    Rig r;
    r.kb->Attach(0);
    r.Scan();
    r.manager.SendFeature(Feature({7, 0xFA, 1, 3, 0x2C, 1, 5, 1}));  // remap slot 3 owned by 0x2C
    r.Take();
    std::uint8_t buf[28] = {7, 0xFB, 1, 0, 0, 0, 0, 0};
    ASSERT_TRUE(r.manager.QueryFeatureTable(buf));
    const auto t = r.Take();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(sim::FormatTransfer(t[0]), "W feature 07 FB 01 00 00 00 00 00");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(t[static_cast<size_t>(i)].kind, TransferKind::FeatureRead);
    EXPECT_EQ(Gaps(t), (std::vector<std::int64_t>{16000, 16000, 16000, 16000}));
    const auto expected = r.kb->FirmwareSnapshot().SlotTable();
    // 28 bytes come from four reads of 7 bytes each. Remap slot 3 shows up at byte 16 of that
    // table.
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 28), std::vector<std::uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(buf[16], 0x2C);
}

// Read i fills bytes 7i to 7i+6. A failed read leaves its stretch as it was, and the call still
// returns true.
TEST(Transport, QueryFeatureTableKeepsWhatFailedReadsDidNotAnswer) {
    Rig r;
    r.kb->Attach(0);
    r.Scan();
    r.manager.SendFeature(Feature({7, 0xF1, 1, 2, 0x1E, 1}));         // macro slot 2: byte 2
    r.manager.SendFeature(Feature({7, 0xFA, 1, 10, 0x2C, 1, 5, 1}));  // remap slot 10: byte 23

    // Only the first two reads answered: bytes 0..13 from the keyboard.
    std::uint8_t buf[28];
    std::fill(buf, buf + 28, 0xAA);
    std::copy_n(Feature({7, 0xFB, 1}).begin(), 8, buf);
    r.kb->QueueReadReplies({ReadReply::Answer, ReadReply::Answer, ReadReply::Fail, ReadReply::Fail});
    ASSERT_TRUE(r.manager.QueryFeatureTable(buf));
    const auto table = r.kb->FirmwareSnapshot().SlotTable();
    ASSERT_EQ(table[2], 0x1E);
    ASSERT_EQ(table[23], 0x2C);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(buf[i], table[static_cast<size_t>(i)]) << i;
    // After two answered reads, bytes 0 to 13 come from the keyboard and bytes 14 to 27 keep the
    // 0xAA fill.
    for (int i = 14; i < 28; ++i) EXPECT_EQ(buf[i], 0xAA) << i;

    // A failed first read leaves the request's first seven bytes.
    std::uint8_t again[28] = {7, 0xFB, 1, 0x11, 0x22, 0x33, 0x44, 0x55};
    // With the first read failing, bytes 0 to 6 are still the caller's request. Only those seven
    // bytes are checked.
    r.kb->QueueReadReplies({ReadReply::Fail});
    ASSERT_TRUE(r.manager.QueryFeatureTable(again));
    EXPECT_EQ(std::vector<std::uint8_t>(again, again + 7),
              (std::vector<std::uint8_t>{7, 0xFB, 1, 0x11, 0x22, 0x33, 0x44}));
}

// The request write comes 16 ms after the start, then each read 16 ms after the one before. A
// second read happens only when the first one's buffer does not start with report id 7.
TEST(Transport, ReadFirmwareVersion) {
    struct Case {
        const char* name;
        std::vector<ReadReply> replies;
        int reads;
        int version;
    };
    const Case cases[] = {
        {"answered", {}, 1, 0x0105},
        {"first read not report 7: the second buffer counts", {ReadReply::WrongReportId}, 2, 0x0105},
        {"first read fails: the request stays, which starts with 7", {ReadReply::Fail}, 1, 0xFD00},
        {"both reads fail", {ReadReply::WrongReportId, ReadReply::Fail}, 2, 0xFD00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.kb->Attach(0);
        r.Scan();
        r.kb->QueueReadReplies(c.replies);
        const std::int64_t start = r.clock.NowMicros();
        int version = -1;
        ASSERT_TRUE(r.manager.ReadFirmwareVersion(version));
        EXPECT_EQ(version, c.version);
        const auto t = r.Take();
        ASSERT_EQ(t.size(), static_cast<size_t>(1 + c.reads));
        EXPECT_EQ(sim::FormatTransfer(t[0]), "W feature 07 FD 00 00 00 00 00 00");
        EXPECT_EQ(t[0].timeMicros - start, 16000);
        for (std::int64_t gap : Gaps(t)) EXPECT_EQ(gap, 16000);
    }
    Rig r;
    r.kb->Attach(0);
    r.Scan();
    // Only a refused request makes the call false. It then leaves the version at -1 and reads
    // nothing.
    r.kb->FailNextTransfers(1);
    int version = -1;
    EXPECT_FALSE(r.manager.ReadFirmwareVersion(version));
    EXPECT_EQ(version, -1);
    EXPECT_EQ(r.Take().size(), 1u);
}

// Unlike ReadFirmwareVersion, a read that brings nothing never counts as an
// answer, and it earns the second read too.
TEST(Transport, KeyboardAnswersOnlyWithAReport7) {
    struct Case {
        const char* name;
        std::vector<ReadReply> replies;
        bool answers;
        int reads;
    };
    const Case cases[] = {
        {"answered at once", {}, true, 1},
        {"first read fails, the second is answered", {ReadReply::Fail}, true, 2},
        {"first read another report, the second is answered", {ReadReply::WrongReportId}, true, 2},
        {"both reads fail", {ReadReply::Fail, ReadReply::Fail}, false, 2},
        {"another report, then nothing", {ReadReply::WrongReportId, ReadReply::Fail}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.kb->Attach(0);
        r.Scan();
        r.kb->QueueReadReplies(c.replies);
        const std::int64_t start = r.clock.NowMicros();
        int version = -1;
        EXPECT_EQ(r.manager.KeyboardAnswers(&version), c.answers);
        EXPECT_EQ(version, c.answers ? 0x0105 : -1);
        const auto t = r.Take();
        ASSERT_EQ(t.size(), static_cast<size_t>(1 + c.reads));
        EXPECT_EQ(sim::FormatTransfer(t[0]), "W feature 07 FD 00 00 00 00 00 00");
        EXPECT_EQ(t[0].timeMicros - start, 16000);
        for (std::int64_t gap : Gaps(t)) EXPECT_EQ(gap, 16000);
    }
    // A refused request asks nothing more; no channel sends nothing.
    Rig r;
    r.kb->Attach(0);
    r.Scan();
    r.kb->FailNextTransfers(1);
    // The version pointer is optional. A refused request makes exactly one transfer.
    EXPECT_FALSE(r.manager.KeyboardAnswers());
    EXPECT_EQ(r.Take().size(), 1u);
    r.manager.CloseAll();
    EXPECT_FALSE(r.manager.KeyboardAnswers());
    EXPECT_TRUE(r.Take().empty());
}

// Report and aux writes wait 10 ms before their single retry, packets wait 32 ms. The retry
// resends identical bytes. Two failures give false and count one lost write.
TEST(Transport, OutputWritesRetryOnceAfterTheirWait) {
    struct Case {
        const char* op;
        int failures;
        bool result;
        int attempts;
        std::int64_t gap;
    };
    const Case cases[] = {
        {"report", 0, true, 1, 0},   {"report", 1, true, 2, 10000},  {"report", 2, false, 2, 10000},
        {"packet", 0, true, 1, 0},   {"packet", 1, true, 2, 32000},  {"packet", 2, false, 2, 32000},
        {"aux", 0, true, 1, 0},      {"aux", 1, true, 2, 10000},     {"aux", 2, false, 2, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " failing " + std::to_string(c.failures));
        Rig r;
        r.kb->Attach(0);
        r.Scan();
        r.kb->FailNextTransfers(c.failures);
        bool result = false;
        const std::string op = c.op;
        if (op == "report") result = r.manager.WriteReport(Output({0, 0x88, 0, 3}));
        if (op == "aux") result = r.manager.WriteAuxReport(Output({0, 0xF1, 60}));
        if (op == "packet") {
            std::vector<std::uint8_t> data(64, 0);
            // These bytes are only payload for checking that the retry resends the same data.
            data[0] = 0xBB, data[1] = 0xAA, data[2] = 0x99, data[3] = 0x88, data[4] = 0xAA, data[5] = 2;
            result = r.manager.WritePacket(data);
        }
        EXPECT_EQ(result, c.result);
        // Only a write that never went out counts, not one its retry delivered.
        EXPECT_EQ(r.manager.WriteFailures(), c.result ? 0u : 1u);
        const auto t = r.Take();
        ASSERT_EQ(t.size(), static_cast<size_t>(c.attempts));
        // A 64-byte packet also leaves as 65 bytes with a 0 in front, like the output reports.
        EXPECT_EQ(t[0].bytes.size(), 65u);
        EXPECT_EQ(t[0].bytes[0], 0);  // report id first
        if (c.attempts == 2) {
            EXPECT_EQ(t[1].timeMicros - t[0].timeMicros, c.gap);
            EXPECT_EQ(t[0].bytes, t[1].bytes);
        }
        // With no failure nothing sleeps, so the slept milliseconds equal the retry gap in ms: 0,
        // 10 or 32.
        EXPECT_EQ(r.clock.SleptMs(), c.gap / 1000);
        const TransferKind kind = op == "aux" ? TransferKind::Aux : op == "packet" ? TransferKind::Packet : TransferKind::Out;
        EXPECT_EQ(t[0].kind, kind);
    }
    // Over the receiver there is no interface 3.
    Rig r;
    // Mode 1 here is product id 2.
    r.kb->Attach(1);
    r.Scan();
    EXPECT_FALSE(r.manager.WriteAuxReport(Output({0, 0xF1})));
}

// Connection 0 attaches as three nodes, and the arrival events are cleared. What remains is one
// removal for each node.
TEST(Transport, AKeyboardThatGoesAwayMidTransferFailsTheRestAndReportsItsRemoval) {
    Rig r;
    std::vector<DeviceChange> changes;
    r.manager.StartDeviceNotifications([&](const DeviceChange& c) { changes.push_back(c); });
    r.kb->Attach(0);
    changes.clear();
    r.Scan();
    // Transfers 1 and 2 succeed and the rest fail once the keyboard is gone. The table query still
    // returns true.
    r.kb->DetachAfterTransfers(0, 2);  // the request and one read go through
    std::uint8_t buf[28] = {7, 0xFB, 1};
    std::fill(buf + 8, buf + 28, 0x5A);
    ASSERT_TRUE(r.manager.QueryFeatureTable(buf));
    EXPECT_EQ(buf[0], 0);  // slot table byte 0, from the one answered read
    // Byte 7 is 0 from the zero-initialised request, not from a read. Bytes 8 to 27 keep 0x5A
    // because their reads failed.
    for (int i = 7; i < 28; ++i) EXPECT_EQ(buf[i], i < 8 ? 0 : 0x5A) << i;
    const auto t = r.Take();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_TRUE(t[1].ok);
    EXPECT_FALSE(t[2].ok);
    EXPECT_EQ(U8(r.manager.LastError()), "No such device");
    // Only failed writes count, so the first write after the removal raises the count to 1.
    EXPECT_EQ(r.manager.WriteFailures(), 0u);  // failed reads are no lost writes
    EXPECT_FALSE(r.manager.WriteReport(Output({0, 0x88, 0, 1})));
    EXPECT_EQ(r.manager.WriteFailures(), 1u);
    EXPECT_EQ(changes.size(), 3u);  // one removal per node
    for (const DeviceChange& c : changes) EXPECT_FALSE(c.arrival);

    // Plugged in again, only a new scan reaches it.
    r.kb->Attach(0);
    // Attaching again does not revive the handles opened before the removal.
    EXPECT_FALSE(r.manager.SendFeature(Feature({7, 0xF0, 0xAA})));
    r.Scan();
    EXPECT_TRUE(r.manager.SendFeature(Feature({7, 0xF0, 0xAA})));
    // No transfer was ever made on a handle after it was closed.
    EXPECT_EQ(r.bus->UseAfterClose(), 0);
}

// The threads ignore the results, since a write during a scan or after `CloseAll` may fail. What
// matters is only the bus's count of transfers on closed handles.
TEST(Transport, ScansNeverLetATransferReachAClosedInterface) {
    // Streams of reports from two threads while a third rescans: every
    // transfer must meet an open handle.
    Rig r;
    r.kb->Attach(0);
    r.kb->Attach(1);
    r.Scan();
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    auto stream = [&](bool feature) {
        while (!stop.load()) {
            if (feature)
                r.manager.SendFeature(Feature({7, 0x23, 0x45, 0x67, 0x89, 1, 0, 40}));
            else
                r.manager.WriteReport(Output({0, 0x89, 0, 0x43, 1, 2, 3, 4}));
            // Each pass also uses the aux channel, so both handles are used across scans.
            r.manager.WriteAuxReport(Output({0, 0xF1, 60}));
            sent.fetch_add(1);
        }
    };
    std::thread a(stream, true);
    std::thread b(stream, false);
    // Rescan until the streams have really run between the scans: on a busy
    // machine the threads may not start before 300 scans are over.
    for (int i = 0; i < 300 || sent.load() < 200; ++i) {
        r.manager.Rescan();
        // Scans alternate type 201 and type 0, and every 50th scan is followed by a `CloseAll`.
        r.manager.SetCurrentDeviceType(i % 2 ? 201 : 0);
        if (i % 50 == 0) r.manager.CloseAll();
    }
    stop.store(true);
    a.join();
    b.join();
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(r.bus->UseAfterClose(), 0);
    r.manager.CloseAll();
    EXPECT_EQ(r.bus->OpenHandles(), 0);
}

// The three arrivals come from connection 0's nodes.
TEST(Transport, SwitchingTheBusClosesWhatWasOpenAndMovesNotifications) {
    Rig r;
    int events = 0;
    r.manager.StartDeviceNotifications([&](const DeviceChange&) { ++events; });
    r.kb->Attach(0);
    EXPECT_EQ(events, 3);
    r.Scan();
    auto next = std::make_shared<sim::SimulatedBus>(&r.clock);
    sim::SimKeyboardSetup setup;
    setup.connections = {{0, kVid, 1, false}};
    auto other = next->AddKeyboard(setup);
    // Switching the bus closes every handle on the old one and clears the open flag. Device
    // notifications now come only from the new bus.
    r.manager.SetBackend(next);
    EXPECT_EQ(r.bus->OpenHandles(), 0);
    EXPECT_FALSE(r.manager.IsOpen());
    other->Attach(0);
    // The new keyboard's attach adds its three arrivals.
    EXPECT_EQ(events, 6);
    r.kb->Detach(0);  // the old bus no longer reports
    EXPECT_EQ(events, 6);
    r.Scan();
    EXPECT_TRUE(r.manager.SendFeature(Feature({7, 0xF0, 0xAA})));
    EXPECT_EQ(other->Memory().resets, 1);
}

// The probe runs in a throwaway thread so that a granted round-robin policy stays with that thread
// and does not change the rest of the test.
TEST(SystemClock, DeviceWaitsLastAtLeastAsAskedAndWakeAtRealTimePriorityWhereAllowed) {
    // Whether this machine lets a thread take the lowest round-robin priority.
    bool allowed = false;
    std::thread([&] {
        sched_param rr{};
        rr.sched_priority = sched_get_priority_min(SCHED_RR);
        allowed = sched_setscheduler(0, SCHED_RR, &rr) == 0;
    }).join();

    // The sleeper's thread id is published atomically; the watcher skips it while it is still 0.
    // `slept` and `policyAfter` are read only after the join.
    std::atomic<pid_t> sleeper{0};
    std::atomic<bool> done{false};
    std::int64_t slept = 0;
    int policyAfter = -1;
    std::thread t([&] {
        sleeper = gettid();
        DeviceClock& clock = SystemDeviceClock();
        const std::int64_t start = clock.NowMicros();
        // At least 200 ms is expected, measured in microseconds as 200000.
        clock.SleepMs(200);
        slept = clock.NowMicros() - start;
        policyAfter = sched_getscheduler(0);
        done = true;
    });
    // Looked at from outside while the wait runs.
    bool sawRoundRobin = false;
    while (!done) {
        // The policy is sampled every millisecond while the wait runs. Round-robin must be seen
        // exactly when the probe could set it, and the sleeper must be back on `SCHED_OTHER`
        // afterwards.
        if (const pid_t tid = sleeper.load()) sawRoundRobin = sawRoundRobin || sched_getscheduler(tid) == SCHED_RR;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    EXPECT_GE(slept, 200'000);
    EXPECT_EQ(sawRoundRobin, allowed);
    EXPECT_EQ(policyAfter, SCHED_OTHER);
}
