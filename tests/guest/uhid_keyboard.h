// A keyboard of config.xml on the kernel's real HID bus: each interface is a
// /dev/uhid device, so the kernel gives it a hidraw node, udev announces it,
// and hidapi finds it as it finds a plugged-in keyboard. Every output,
// feature write and feature read that reaches it is answered by the same
// firmware model as the simulated keyboard (sim/firmware.h) and recorded in
// the simulator's trace format, so one upload can be compared byte for byte
// on both buses.
//
// What uhid cannot express: a uhid device has no USB parent, so it has no USB
// interface number (hidapi reports -1, and the hotplug names carry no MI_xx).
// Each interface the real keyboard has is still its own device here, created
// in the real keyboard's interface order, with the "usb-.../inputN" physical
// path the kernel's USB HID driver gives interface N; the tests check what
// follows from that instead (which node the commands reach, that the
// keyboard collection is passed over).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/firmware.h"
#include "sim/simulated_keyboard.h"
#include "sim/trace.h"

namespace guest {

// Ways a keyboard on the real bus misbehaves.
struct UhidFaults {
    // Feature requests are never answered: the kernel gives up on each after
    // its own timeout (5 s for uhid).
    bool neverAnswer = false;
    // Every feature request is answered this late.
    int answerDelayMs = 0;
    // Feature reads answered with this many bytes (0: the report's 8);
    // fewer or more than 8 is a short or over-long answer.
    int readLength = 0;
    // Feature reads answered with another report id than the one asked for.
    bool wrongReportId = false;
    // The command collection declared with another usage page (0xFF00).
    bool wrongDescriptor = false;
    // After this many transfers every device of the keyboard goes away, as
    // if the cable were pulled in the middle of a command (0: never).
    int unplugAfterTransfers = 0;
    // Node mode of the hidraw nodes after udev set them up (0: leave it).
    unsigned nodeMode = 0;
};

struct UhidSetup {
    int deviceType = 201;
    int mode = 0;
    bool asleep = false;  // behind a receiver: writes are taken, reads time out
    UhidFaults faults;
    // Memory to start from (sim::Firmware::Save text); factory state when empty.
    std::string firmwareState;
};

class UhidKeyboard {
public:
    explicit UhidKeyboard(UhidSetup setup);
    ~UhidKeyboard();
    UhidKeyboard(const UhidKeyboard&) = delete;
    UhidKeyboard& operator=(const UhidKeyboard&) = delete;

    // Creates the devices of the connection and waits until each has its
    // hidraw node. False, with a reason, when /dev/uhid cannot be used or the
    // connection is not in config.xml.
    bool Plug(std::string* error);
    // Destroys the devices and waits until their nodes are gone.
    void Unplug();
    bool Plugged() const { return plugged_.load(); }

    void SetAsleep(bool asleep);
    // The keyboard collection's input report: these usages held now (at
    // most six; none: everything released). False when not plugged.
    bool HoldKeys(const std::vector<std::uint8_t>& usages);
    std::vector<sim::TransferRecord> Transfers() const;
    std::vector<std::string> TraceLines() const;
    void ClearTransfers();
    sim::Firmware FirmwareSnapshot() const;
    // /dev/hidrawN of each device, in creation order.
    std::vector<std::string> HidrawNodes() const;
    // The connection as config.xml gives it.
    const sim::SimConnection& Connection() const { return connection_; }

private:
    struct Node;
    void Serve();
    void Handle(Node& node);
    void UnplugLocked();

    UhidSetup setup_;
    sim::SimConnection connection_;
    mutable std::mutex lock_;
    sim::Firmware firmware_;
    std::vector<sim::TransferRecord> trace_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::atomic<bool> plugged_{false};
    std::atomic<bool> stop_{false};
    int wakeFd_ = -1;
    std::thread thread_;
    long transfers_ = 0;
    bool asleep_ = false;
};

}  // namespace guest
