/*
 * Turns reports tagged kVirtualDeviceReportId, each carrying a whole keyboard, button or consumer
 * state, into Linux input events for a uinput device. VirtualReportDecoder remembers the last
 * state of each kind and emits only what changed, closing each non-empty batch with SYN_REPORT.
 * UinputDevice owns a descriptor, either one it opened and set up through ioctls or one it
 * adopted. WriteReport decodes one report and passes the events to WriteEvents, where a single
 * failed write marks the device unhealthy for good.
 */
#include "platform/uinput_device.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/input_codes.h"
#include "platform/paths.h"

namespace platform {

namespace {

// In the HID keyboard usage table, usages from 0xE0 up are the modifier keys.
constexpr int kFirstModifier = 0xE0;

// Bit usage%8 of byte usage/8: usage 225 is byte 28, bit 1. The caller keeps usage below 256.
bool MapBit(const std::array<std::uint8_t, 32>& map, int usage) {
    return (map[static_cast<std::size_t>(usage / 8)] >> (usage % 8)) & 1;
}

}  // namespace

bool VirtualReportDecoder::KeyHeld(int usage) const {
    return usage >= 0 && usage < 256 && MapBit(keys_, usage);
}

void VirtualReportDecoder::Reset() {
    keys_.fill(0);
    buttons_ = 0;
    consumer_ = 0;
}

void VirtualReportDecoder::Decode(std::span<const std::uint8_t> write, std::vector<InputEvent>& out) {
    // Byte 0 is the report id, byte 1 the kind; the rest is that kind's data.
    if (write.size() < 2 || write[0] != kVirtualDeviceReportId) return;
    const auto data = write.subspan(2);
    const std::size_t before = out.size();
    switch (write[1]) {
    case 1:
        // The key bitmap is data bytes 1 to 32; data byte 0 is skipped.
        if (data.size() >= 33) DecodeKeyboard(data.subspan(1, 32), out);
        break;
    case 2:
        if (!data.empty()) DecodeButtons(data[0], out);
        break;
    case 3:
        // Little-endian: data bytes 0x34, 0x12 give usage 0x1234.
        if (data.size() >= 2) DecodeConsumer(data[0] | (data[1] << 8), out);
        break;
    default:
        break;
    }
    // SYN only follows real changes, so a repeated identical report writes nothing.
    if (out.size() != before) out.push_back(InputEvent{EV_SYN, SYN_REPORT, 0});
}

void VirtualReportDecoder::DecodeKeyboard(std::span<const std::uint8_t> map, std::vector<InputEvent>& out) {
    std::array<std::uint8_t, 32> next{};
    std::copy(map.begin(), map.end(), next.begin());
    auto emit = [&](int usage, bool down) {
        // Usages without an input code are still tracked in keys_ but emit nothing.
        if (const int code = InputCodeForKeyboardUsage(usage)) {
            out.push_back(InputEvent{EV_KEY, static_cast<std::uint16_t>(code), down ? 1 : 0});
        }
    };
    // Releases: keys first, then modifiers; presses: modifiers, then keys.
    for (int u = 0; u < kFirstModifier; ++u)
        if (MapBit(keys_, u) && !MapBit(next, u)) emit(u, false);
    for (int u = kFirstModifier; u < 256; ++u)
        if (MapBit(keys_, u) && !MapBit(next, u)) emit(u, false);
    for (int u = kFirstModifier; u < 256; ++u)
        if (!MapBit(keys_, u) && MapBit(next, u)) emit(u, true);
    for (int u = 0; u < kFirstModifier; ++u)
        if (!MapBit(keys_, u) && MapBit(next, u)) emit(u, true);
    // The whole new state is kept, unmapped usages included, so the next report is compared with
    // it.
    keys_ = next;
}

void VirtualReportDecoder::DecodeButtons(std::uint8_t buttons, std::vector<InputEvent>& out) {
    // Each of the eight bits is compared with the last report; bits ButtonForMouseBit maps to 0
    // are tracked but send nothing.
    for (int bit = 0; bit < 8; ++bit) {
        const bool was = (buttons_ >> bit) & 1;
        const bool now = (buttons >> bit) & 1;
        if (was == now) continue;
        if (const int code = ButtonForMouseBit(bit)) {
            out.push_back(InputEvent{EV_KEY, static_cast<std::uint16_t>(code), now ? 1 : 0});
        }
    }
    buttons_ = buttons;
}

void VirtualReportDecoder::DecodeConsumer(int usage, std::vector<InputEvent>& out) {
    // A change from A to B emits a release of A, then a press of B; either is skipped when it has
    // no input code.
    if (usage == consumer_) return;
    // One usage at a time: the one held before is let go first.
    if (const int code = InputCodeForConsumerUsage(consumer_)) {
        out.push_back(InputEvent{EV_KEY, static_cast<std::uint16_t>(code), 0});
    }
    if (const int code = InputCodeForConsumerUsage(usage)) {
        out.push_back(InputEvent{EV_KEY, static_cast<std::uint16_t>(code), 1});
    }
    consumer_ = usage;
}

bool WriteInputEvents(int fd, const std::vector<InputEvent>& events) {
    if (events.empty()) return true;
    std::vector<input_event> records(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Zeroing also clears fields beyond type, code and value.
        std::memset(&records[i], 0, sizeof(input_event));  // the kernel stamps the time
        records[i].type = events[i].type;
        records[i].code = events[i].code;
        records[i].value = events[i].value;
    }
    return WriteAll(fd, records.data(), records.size() * sizeof(input_event));
}

std::string UinputDevice::DefaultNode() {
    // When neither node exists, /dev/uinput is returned so the open error names it.
    if (access("/dev/uinput", F_OK) == 0) return "/dev/uinput";
    if (access("/dev/input/uinput", F_OK) == 0) return "/dev/input/uinput";
    return "/dev/uinput";
}

std::unique_ptr<UinputDevice> UinputDevice::Create(const std::string& name, std::string* error,
                                                   const std::string& node) {
    const std::string path = node.empty() ? DefaultNode() : node;
    auto fail = [&](const char* what, int fd) -> std::unique_ptr<UinputDevice> {
        // errno is read here, before close can change it, so the message describes the call that
        // failed.
        if (error) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    };
    // O_NONBLOCK makes a write to a full kernel buffer fail instead of waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("cannot open", -1);

    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0 &&
              // Held software keys repeat like the keys they stand for.
              ioctl(fd, UI_SET_EVBIT, EV_REP) == 0 &&
              // Relative axes, never moved, make the buttons count as a mouse's.
              ioctl(fd, UI_SET_EVBIT, EV_REL) == 0 && ioctl(fd, UI_SET_RELBIT, REL_X) == 0 &&
              ioctl(fd, UI_SET_RELBIT, REL_Y) == 0 && ioctl(fd, UI_SET_RELBIT, REL_WHEEL) == 0;
    // Every key code the mapping can emit must be declared before the device is created; after the
    // first failed ioctl no more are tried.
    for (int code : AllMappedInputCodes()) ok = ok && ioctl(fd, UI_SET_KEYBIT, code) == 0;
    if (!ok) return fail("cannot set up the virtual keyboard on", fd);

    uinput_setup setup;
    std::memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = kVirtualKeyboardVendor;
    setup.id.product = kVirtualKeyboardProduct;
    setup.id.version = 1;
    // The struct was zeroed and at most size-1 bytes are copied, so the name stays NUL-terminated;
    // longer names are cut.
    std::strncpy(setup.name, name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    if (ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0) {
        return fail("cannot create the virtual keyboard on", fd);
    }
    return std::unique_ptr<UinputDevice>(new UinputDevice(fd, true));
}

std::unique_ptr<UinputDevice> UinputDevice::Adopt(int fd) {
    if (fd < 0) return nullptr;
    // An adopted device is closed on destruction but not destroyed, since created_ is false.
    return std::unique_ptr<UinputDevice>(new UinputDevice(fd, false));
}

UinputDevice::~UinputDevice() {
    if (fd_ < 0) return;
    // Destroying the device makes the kernel release whatever it holds.
    if (created_) ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
}

bool UinputDevice::WriteEvents(const std::vector<InputEvent>& events) {
    // Once false, healthy_ stays false; an empty batch just reports the current health.
    if (!WriteInputEvents(fd_, events)) healthy_ = false;
    return healthy_;
}

bool UinputDevice::WriteReport(std::span<const std::uint8_t> write) {
    std::vector<InputEvent> events;
    decoder_.Decode(write, events);
    return WriteEvents(events);
}

}  // namespace platform
