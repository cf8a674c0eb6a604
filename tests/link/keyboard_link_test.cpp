// The main window's device scan and device-change handling, over config.xml
// fixtures and the simulated bus.
#include <gtest/gtest.h>

#include "link/keyboard_link.h"
#include "recording_observer.h"
#include "sim/simulated_keyboard.h"
#include "test_support.h"

using linktest::RecordingObserver;

namespace {

const char* kConfig = R"(<config><device.info>
  <keyboard name="K7" device_type="201" device_info="k7">
    <mode value="0" vid="0x1209" pid="0x0001" product_name="" hid_interface="HID#VID_1209&amp;PID_0001&amp;MI_01"/>
    <mode value="1" vid="0x1209" pid="0x0002" product_name="" hid_interface="HID#VID_1209&amp;PID_0002&amp;MI_01"/>
    <mode value="2" vid="0x1209" pid="0x0003" product_name="" hid_interface="{00001812-0000-1000-8000-00805F9B34FB}"/>
  </keyboard>
  <keyboard name="K3" device_type="101" device_info="k3">
    <mode value="0" vid="0x1209" pid="0x0004" hid_interface="HID#VID_1209&amp;PID_0004&amp;MI_01"/>
  </keyboard>
</device.info></config>)";

struct Rig {
    testsupport::TempDir dir;
    ManualDeviceClock clock;
    std::shared_ptr<sim::SimulatedBus> bus = std::make_shared<sim::SimulatedBus>(&clock);
    DeviceManager manager{bus, &clock};
    RecordingObserver view;
    KeyboardLink link{manager};
    std::shared_ptr<sim::SimulatedKeyboard> k7;
    std::shared_ptr<sim::SimulatedKeyboard> k3;

    explicit Rig(const char* config = kConfig) {
        testsupport::WriteFile(dir / "config.xml", config);
        link.SetProgramFolder(CString::FromUtf8(dir.path()));
        link.SetObserver(&view);
        link.SetTaskQueue(&view);
        sim::SimKeyboardSetup a;
        a.deviceType = 201;
        a.connections = {{0, 0x1209, 1, false}, {1, 0x1209, 2, false}, {2, 0x1209, 3, true}};
        k7 = bus->AddKeyboard(a);
        sim::SimKeyboardSetup b;
        b.deviceType = 101;
        b.connections = {{0, 0x1209, 4, false}};
        k3 = bus->AddKeyboard(b);
        link.LoadDeviceDescription();
        view.calls.clear();
    }
    std::vector<int> Connected() const {
        std::vector<int> out;
        for (const DeviceDescription& m : link.Modes()) out.push_back(m.connected);
        return out;
    }
    LRESULT Change(WPARAM event, const char* name, int type = DBT_DEVTYP_DEVICEINTERFACE) {
        DeviceInterfaceHeader h;
        h.deviceType = type;
        h.name = CString::FromUtf8(name);
        return link.OnDeviceChange(event, &h);
    }
};

}  // namespace

TEST(ScanDevices, MarksEveryModeFoundAndTheStripEntries) {
    Rig r;
    r.k7->Attach(0);
    r.k7->Attach(1);
    r.view.tasks.clear();
    r.link.ScanDevices();
    EXPECT_TRUE(r.link.DeviceMatched());
    EXPECT_TRUE(r.link.AnyInterfaceOpen());
    EXPECT_EQ(r.Connected(), (std::vector<int>{1, 1, 0, 0}));
    const std::vector<std::string> expected = {"ResetAllDeviceStates", "SetDeviceState 201 1", "SetDeviceState 201 1"};
    EXPECT_EQ(r.view.calls, expected);
    // The scan leaves every type selected; the main window picks 201.
    EXPECT_EQ(r.manager.CurrentDeviceType(), 0);
    EXPECT_EQ(r.manager.GetConnectionMode(), 0);
}

TEST(ScanDevices, WithNoKeyboardEveryDeviceStaysUnconnected) {
    Rig r;
    r.link.ScanDevices();
    EXPECT_FALSE(r.link.DeviceMatched());
    EXPECT_FALSE(r.link.AnyInterfaceOpen());
    EXPECT_EQ(r.Connected(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(r.view.calls, std::vector<std::string>{"ResetAllDeviceStates"});
}

TEST(ScanDevices, ARecordNotFoundKeepsItsConnectedValue) {
    // Only a removal event clears connected; a scan that no longer finds the
    // interface leaves it.
    Rig r;
    r.manager.StopDeviceNotifications();
    r.k3->Attach(0);
    r.link.ScanDevices();
    EXPECT_EQ(r.Connected(), (std::vector<int>{0, 0, 0, 1}));
    r.k3->Detach(0);
    r.link.ScanDevices();
    EXPECT_EQ(r.Connected(), (std::vector<int>{0, 0, 0, 1}));
    EXPECT_FALSE(r.link.DeviceMatched());
    EXPECT_FALSE(r.link.AnyInterfaceOpen());
}

TEST(DeviceChange, ArrivalAndRemovalRules) {
    Rig r;
    r.k7->Attach(0);
    r.link.ScanDevices();  // marks the cable record connected
    r.view.tasks.clear();

    struct Case {
        const char* what;
        WPARAM event;
        const char* name;
        int headerType;
        std::vector<int> tasks;
    };
    const Case cases[] = {
        {"arrival of a described interface", DBT_DEVICEARRIVAL, "HID#VID_1209&PID_0002&MI_01#HIDRAW9", 5, {2}},
        {"names are compared in upper case", DBT_DEVICEARRIVAL, "hid#vid_1209&pid_0004&mi_01#hidraw9", 5, {2}},
        {"another interface of the same device", DBT_DEVICEARRIVAL, "HID#VID_1209&PID_0002&MI_00#HIDRAW8", 5, {}},
        {"a Bluetooth keyboard", DBT_DEVICEARRIVAL,
         "HID#{00001812-0000-1000-8000-00805F9B34FB}_VID_1209&PID_0003#HIDRAW7", 5, {}},
        {"something else", DBT_DEVICEARRIVAL, "HID#VID_046D&PID_C077&MI_00#HIDRAW6", 5, {}},
        {"another header type", DBT_DEVICEARRIVAL, "HID#VID_1209&PID_0002&MI_01#HIDRAW9", 2, {}},
        {"another event", 0x8003, "HID#VID_1209&PID_0002&MI_01#HIDRAW9", 5, {}},
        {"removal of a device never connected", DBT_DEVICEREMOVECOMPLETE, "HID#VID_1209&PID_0002&MI_01#HIDRAW9", 5, {}},
        {"removal of a Bluetooth interface", DBT_DEVICEREMOVECOMPLETE,
         "HID#{00001812-0000-1000-8000-00805F9B34FB}_VID_1209&PID_0001&MI_01", 5, {}},
        {"removal of the connected cable", DBT_DEVICEREMOVECOMPLETE, "HID#VID_1209&PID_0001&MI_01#HIDRAW1", 5, {3}},
        {"and once more: now unconnected", DBT_DEVICEREMOVECOMPLETE, "HID#VID_1209&PID_0001&MI_01#HIDRAW1", 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r.view.tasks.clear();
        EXPECT_EQ(r.Change(c.event, c.name, c.headerType), 0);
        EXPECT_EQ(r.view.tasks, c.tasks);
    }
    EXPECT_EQ(r.Connected(), (std::vector<int>{0, 0, 0, 0}));
    // A null header is ignored.
    EXPECT_EQ(r.link.OnDeviceChange(DBT_DEVICEARRIVAL, nullptr), 0);
}

TEST(DeviceChange, AnEmptyPatternMatchesEveryInterface) {
    Rig r(R"(<config><device.info><keyboard name="Any" device_type="201">
        <mode value="0" vid="0x1209" pid="0x0001"/></keyboard></device.info></config>)");
    r.view.tasks.clear();
    r.Change(DBT_DEVICEARRIVAL, "HID#VID_FFFF&PID_FFFF#HIDRAW0");
    EXPECT_EQ(r.view.tasks, std::vector<int>{2});
}

TEST(DeviceChange, PluggingAndUnpluggingTheSimulatorQueuesTheRefreshTasks) {
    Rig r;  // LoadDeviceDescription registered the notifications
    r.view.tasks.clear();
    r.k7->Attach(0);  // three nodes arrive; the pattern names the vendor one
    EXPECT_EQ(r.view.tasks, std::vector<int>{TaskDeviceArrived});
    r.link.ScanDevices();
    r.view.tasks.clear();
    r.k7->Detach(0);
    EXPECT_EQ(r.view.tasks, std::vector<int>{TaskDeviceRemoved});
    r.view.tasks.clear();
    r.k7->Attach(2);  // Bluetooth
    r.k7->Detach(2);
    EXPECT_TRUE(r.view.tasks.empty());
}

TEST(DeviceChange, DeliveryCanBeHandedToTheWindow) {
    Rig r;
    std::vector<std::pair<WPARAM, std::string>> posted;
    r.link.SetDeviceChangeDelivery([&](const DeviceChange& c) {
        const DeviceInterfaceHeader h = KeyboardLink::HeaderOf(c);
        posted.push_back({KeyboardLink::EventOf(c), linktest::U8(h.name)});
    });
    ASSERT_TRUE(r.link.RegisterDeviceNotifications());
    r.view.tasks.clear();
    r.k3->Attach(0);
    EXPECT_TRUE(r.view.tasks.empty());  // nothing handled on the notifying thread
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[1].first, DBT_DEVICEARRIVAL);
    EXPECT_EQ(posted[1].second.rfind("HID#VID_1209&PID_0004&MI_01#HIDRAW", 0), 0u);
}

// The connection refresh's "keyboard present": asked only behind a receiver,
// with the firmware-version request and nothing else, so a keyboard that
// does answer is left exactly as it was.
TEST(KeyboardPresent, AskedOnlyBehindAReceiver) {
    Rig r;
    auto refresh = [&] {
        r.link.ScanDevices();
        r.manager.SetCurrentDeviceType(201);  // as the main window does after a scan
        r.k7->ClearTransfers();
        return r.link.KeyboardPresent();
    };
    const std::string memoryBefore = r.k7->FirmwareSnapshot().Describe();
    const std::vector<std::string> asked = {"W feature 07 FD 00 00 00 00 00 00", "R feature 07 01 05 00 00 00 00 00"};
    const std::vector<std::string> unanswered = {"W feature 07 FD 00 00 00 00 00 00", "R feature FAILED",
                                                 "R feature FAILED"};
    auto wire = [&] {
        std::vector<std::string> lines;
        for (const sim::TransferRecord& t : r.k7->Transfers()) lines.push_back(sim::FormatTransfer(t));
        return lines;
    };

    // Cable: present without a question.
    r.k7->Attach(0);
    EXPECT_TRUE(refresh());
    EXPECT_TRUE(wire().empty());
    // Cable and an asleep receiver: the cable decides.
    r.k7->SetAsleep(true);
    r.k7->Attach(1);
    EXPECT_TRUE(refresh());
    EXPECT_TRUE(wire().empty());
    r.k7->Detach(0);

    // Receiver alone, keyboard asleep: absent; the request reached nobody.
    EXPECT_FALSE(refresh());
    EXPECT_EQ(wire(), unanswered);
    // The keyboard comes back behind the same receiver.
    r.k7->SetAsleep(false);
    EXPECT_TRUE(refresh());
    EXPECT_EQ(wire(), asked);
    // And goes again, without a scan in between.
    r.k7->SetAsleep(true);
    r.k7->ClearTransfers();
    EXPECT_FALSE(r.link.KeyboardPresent());
    EXPECT_EQ(wire(), unanswered);

    // The keyboard understood every byte it got and changed nothing.
    const sim::Firmware after = r.k7->FirmwareSnapshot();
    EXPECT_EQ(after.UnknownReports(), 0);
    EXPECT_EQ(after.Describe(), memoryBefore);
}

// The other wireless mode is a receiver too; Bluetooth comes and goes with
// the keyboard, so it is never asleep.
TEST(KeyboardPresent, SecondWirelessModeAndBluetooth) {
    struct Case {
        const char* name;
        bool bluetooth;
        bool asleep;
        bool present;
    };
    const Case cases[] = {
        {"receiver of mode 2, keyboard awake", false, false, true},
        {"receiver of mode 2, keyboard asleep", false, true, false},
        {"Bluetooth link", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualDeviceClock clock;
        auto bus = std::make_shared<sim::SimulatedBus>(&clock);
        DeviceManager manager{bus, &clock};
        manager.AddTarget(0x1209, 5, L"", 201, 2, L"");
        sim::SimKeyboardSetup setup;
        setup.connections = {{2, 0x1209, 5, c.bluetooth}};
        setup.asleep = c.asleep;
        auto kb = bus->AddKeyboard(setup);
        kb->Attach(2);
        KeyboardLink link{manager};
        manager.Rescan();
        manager.SetCurrentDeviceType(201);
        ASSERT_EQ(manager.GetConnectionMode(), 2);
        EXPECT_EQ(link.KeyboardPresent(), c.present);
    }
}

// The filter's keyboards from the mode records: hex ids as config.xml
// gives them (with or without 0x), each pair once, unusable ids left out.
TEST(FilterKeyboards, EveryModesIdsOnceInRecordOrder) {
    Rig shipped;  // three modes of K7, one of K3
    EXPECT_EQ(shipped.link.FilterKeyboards(),
              (std::vector<platform::InputDeviceId>{{0x1209, 1}, {0x1209, 2}, {0x1209, 3}, {0x1209, 4}}));

    Rig r(R"(<config><device.info>
      <keyboard name="A" device_type="201" device_info="a">
        <mode value="0" vid="0x3434" pid="0x0311"/>
        <mode value="1" vid="3434" pid="FE0C"/>
        <mode value="2" vid="3434" pid="311"/>
      </keyboard>
      <keyboard name="B" device_type="202" device_info="b">
        <mode value="0" vid="0x3434" pid="0xFE0C"/>
        <mode value="1" pid="0x0001"/>
        <mode value="2" vid="0x13434" pid="0x0002"/>
        <mode value="0" vid="0xC0DE" pid="zz"/>
        <mode value="0" vid="c0de" pid="0x0a"/>
      </keyboard>
    </device.info></config>)");
    EXPECT_EQ(r.link.Modes().size(), 8u);
    EXPECT_EQ(r.link.FilterKeyboards(),
              (std::vector<platform::InputDeviceId>{{0x3434, 0x0311}, {0x3434, 0xFE0C}, {0xC0DE, 0x000A}}));
    // Before the description is read there is nothing to take.
    EXPECT_TRUE(FilterKeyboardIds({}).empty());
}
