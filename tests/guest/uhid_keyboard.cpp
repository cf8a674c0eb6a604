/*
 * Puts a keyboard that config.xml describes onto the kernel's HID bus, as one /dev/uhid device per
 * interface, and answers the host's traffic with a sim::Firmware model. Plug looks up the
 * connection and builds each node's report descriptor. It then creates the devices one at a time,
 * waits for each one's hidraw node, and only then starts the Serve thread. Serve polls every open
 * uhid descriptor plus an eventfd, and Handle turns each output, feature write and feature read
 * into a firmware call, a uhid reply and a trace record. lock_ guards firmware_, trace_, nodes_
 * and asleep_; Handle takes it per request, and UnplugLocked releases it while joining the thread
 * so a request in progress can finish before the devices go.
 */
#include "tests/guest/uhid_keyboard.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "link/device_clock.h"
#include "sim/install.h"

namespace guest {

namespace {

// Also the buffer limit handed to the firmware's FeatureRead, so an answer holds at most this many
// bytes before a readLength fault changes it.
constexpr std::size_t kFeatureLength = 8;  // report id 7 and 7 data bytes
// Three places must agree on this value: the report id spliced into the keyboard collection on a
// combined node, the first byte HoldKeys writes over Bluetooth, and the byte Handle uses to tell
// the kernel's LED output from a command.
constexpr std::uint8_t kBluetoothKeyboardReportId = 1;

// The boot keyboard: modifiers, a reserved byte, six keys; the LED output.
const std::vector<std::uint8_t> kKeyboardCollection = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
};

// The command collection: 64-byte output reports without a report id, and
// feature report 7 of 7 bytes.
std::vector<std::uint8_t> VendorCollection(bool wrongPage) {
    // wrongPage alters only the second byte of the usage page item, so the faulty descriptor keeps
    // the same size and report layout.
    return {
        0x06, wrongPage ? std::uint8_t{0x00} : std::uint8_t{0x01}, 0xFF,  // usage page 0xFF01 (0xFF00)
        0x09, 0x01, 0xA1, 0x01,                                            // usage 1, application
        0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,                          // bytes 0..255
        0x95, 0x40, 0x09, 0x02, 0x91, 0x02,                                // output, 64 bytes
        0x85, 0x07, 0x95, 0x07, 0x09, 0x03, 0xB1, 0x02,                    // feature 7, 7 bytes
        0xC0,
    };
}

// A file that cannot be read yields an empty string, which FindHidraw treats like a uevent without
// a match.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The hidraw node whose HID device has this physical path, or "".
std::string FindHidraw(const std::string& phys) {
    // Scans sysfs afresh on each call; Plug calls it every 5 ms until the node shows up.
    std::string found;
    DIR* d = opendir("/sys/class/hidraw");
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        // Skips . and .. and any other entry that is not a hidraw node.
        if (std::strncmp(e->d_name, "hidraw", 6) != 0) continue;
        const std::string uevent = ReadText(std::string("/sys/class/hidraw/") + e->d_name + "/device/uevent");
        // The trailing newline makes the match exact: when looking for keyloom-guest-10-1, a
        // uevent holding HID_PHYS=keyloom-guest-10-12 is not taken.
        if (uevent.find("HID_PHYS=" + phys + "\n") != std::string::npos) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// uhid takes one whole event per write; a short write counts as failure, and errno is left for the
// caller to report.
bool WriteEvent(int fd, const uhid_event& ev) {
    const ssize_t n = write(fd, &ev, sizeof ev);
    return n == static_cast<ssize_t>(sizeof ev);
}

// Zero-fills the field and copies at most size - 1 bytes, so the result is always NUL-terminated:
// a 128-byte field keeps the first 127 characters of a longer text. size must be at least 1.
void CopyText(__u8* dst, std::size_t size, const std::string& text) {
    std::memset(dst, 0, size);
    std::memcpy(dst, text.data(), std::min(size - 1, text.size()));
}

}  // namespace

// One uhid device standing for one interface of the real keyboard; fd becomes -1 once the device
// has been destroyed.
struct UhidKeyboard::Node {
    int fd = -1;
    int interfaceNumber = -1;  // what the real keyboard's interface is; uhid has none
    bool keyboard = false;     // has the keyboard collection
    bool vendor = false;       // has the command collection
    bool aux = false;          // interface 3, the auxiliary channel
    std::string phys;
    std::string hidraw;        // hidrawN
};

// An empty firmwareState leaves firmware_ in its default state; asleep_ is copied out so SetAsleep
// can change it later under the lock.
UhidKeyboard::UhidKeyboard(UhidSetup setup) : setup_(std::move(setup)) {
    if (!setup_.firmwareState.empty()) firmware_.Load(setup_.firmwareState);
    asleep_ = setup_.asleep;
}

// Also covers a keyboard whose Plug failed or that was never plugged: with nothing plugged,
// UnplugLocked only resets state.
UhidKeyboard::~UhidKeyboard() { Unplug(); }

bool UhidKeyboard::Plug(std::string* error) {
    // fail removes whatever devices were already created, so a half-built keyboard does not stay
    // on the bus; it is only called after the guard below is taken, as UnplugLocked needs.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        UnplugLocked();
        return false;
    };
    std::lock_guard<std::mutex> guard(lock_);
    // A second Plug while plugged returns true and leaves the devices as they are.
    if (plugged_) return true;
    bool known = false;
    // No break: when config.xml lists the same mode twice for this device type, the last entry
    // wins.
    for (const sim::SimConnection& c : sim::ConnectionsFromConfig(setup_.deviceType)) {
        if (c.mode == setup_.mode) {
            connection_ = c;
            known = true;
        }
    }
    if (!known) return fail("config.xml has no mode " + std::to_string(setup_.mode) + " for device type " +
                            std::to_string(setup_.deviceType));

    // Interfaces as the simulated bus shows them (sim/simulated_keyboard.h).
    std::vector<Node> layout;
    // Bluetooth gives one device with both collections and no interface number; USB gives
    // interface 0 with the keyboard collection, interface 1 with the command collection, and the
    // auxiliary interface 3 only in mode 0.
    if (connection_.bluetooth) {
        layout.push_back(Node{-1, -1, true, true, false, {}, {}});
    } else {
        layout.push_back(Node{-1, 0, true, false, false, {}, {}});
        layout.push_back(Node{-1, 1, false, true, false, {}, {}});
        if (connection_.mode == 0) layout.push_back(Node{-1, 3, false, true, true, {}, {}});
    }

    // The counter and the process id make each plug's physical path unique, so FindHidraw cannot
    // pick up a node left from an earlier keyboard whose removal is still being processed.
    static std::atomic<int> instance{0};
    const std::string base = "keyloom-guest-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
    for (Node& n : layout) {
        auto node = std::make_unique<Node>(n);
        // USB nodes get the usb-<base>/inputN form, for example usb-keyloom-guest-42-1/input1; a
        // Bluetooth node's phys is the bare base.
        node->phys = connection_.bluetooth ? base : "usb-" + base + "/input" + std::to_string(n.interfaceNumber);
        node->fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (node->fd < 0) return fail(std::string("cannot open /dev/uhid: ") + std::strerror(errno));

        // In a combined descriptor the command collection comes first and the keyboard collection
        // follows it.
        std::vector<std::uint8_t> rd;
        if (n.vendor) {
            const auto v = VendorCollection(setup_.faults.wrongDescriptor);
            rd.insert(rd.end(), v.begin(), v.end());
        }
        if (n.keyboard) {
            // Beside the command collection (Bluetooth) the keyboard's
            // reports carry an id of their own.
            if (n.vendor) {
                // The report id item goes in at offset 6 of the table, and the rest of the
                // collection follows it unchanged.
                rd.insert(rd.end(), kKeyboardCollection.begin(), kKeyboardCollection.begin() + 6);
                rd.push_back(0x85);
                rd.push_back(kBluetoothKeyboardReportId);
                rd.insert(rd.end(), kKeyboardCollection.begin() + 6, kKeyboardCollection.end());
            } else {
                rd.insert(rd.end(), kKeyboardCollection.begin(), kKeyboardCollection.end());
            }
        }
        // Zero-initialised so the create2 fields not set here, such as uniq and country, are 0.
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        CopyText(ev.u.create2.name, sizeof ev.u.create2.name,
                 "Keyloom keyboard " + std::to_string(setup_.deviceType) + " mode " + std::to_string(setup_.mode));
        CopyText(ev.u.create2.phys, sizeof ev.u.create2.phys, node->phys);
        // The descriptor is copied into the event's fixed rd_data buffer; the combined Bluetooth
        // descriptor, the largest built here, is under a hundred bytes.
        ev.u.create2.rd_size = static_cast<__u16>(rd.size());
        ev.u.create2.bus = connection_.bluetooth ? BUS_BLUETOOTH : BUS_USB;
        ev.u.create2.vendor = connection_.vendorId;
        ev.u.create2.product = connection_.productId;
        ev.u.create2.version = 0x0100;
        std::memcpy(ev.u.create2.rd_data, rd.data(), rd.size());
        // errno is saved first because close could overwrite it.
        if (!WriteEvent(node->fd, ev)) {
            const int e = errno;
            close(node->fd);
            return fail(std::string("cannot create a uhid device: ") + std::strerror(e));
        }
        // Pushed before the wait, so a timeout's fail also destroys this device.
        nodes_.push_back(std::move(node));
        // One at a time, so the nodes are numbered (and enumerated) in the
        // real keyboard's interface order.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Both the sysfs entry and the /dev file must exist, since udevd can create the device
        // file after the kernel registers the node; each node gets at most 20 s.
        while ((nodes_.back()->hidraw = FindHidraw(nodes_.back()->phys)).empty() ||
               access(("/dev/" + nodes_.back()->hidraw).c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return fail("no hidraw node appeared for " + nodes_.back()->phys);
            usleep(5000);
        }
    }
    // The mode is changed only after udevadm settle, because udevd applying its rules afterwards
    // would reset it; if udevadm cannot be spawned, the chmod still runs.
    if (setup_.faults.nodeMode != 0) {
        // After udevd applied its rules, which would set the mode again.
        char arg0[] = "udevadm", arg1[] = "settle", arg2[] = "--timeout=10";
        char* argv[] = {arg0, arg1, arg2, nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "udevadm", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
        for (const auto& n : nodes_) chmod(("/dev/" + n->hidraw).c_str(), setup_.faults.nodeMode);
    }
    // Created before the thread starts, so Serve always has a descriptor to wake on; UnplugLocked
    // writes to it to end the otherwise endless poll.
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    stop_ = false;
    plugged_ = true;
    // Started last, after plugged_ is true, so Serve never sees a half-built node list.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void UhidKeyboard::Unplug() {
    std::lock_guard<std::mutex> guard(lock_);
    UnplugLocked();
}

// Must be called with lock_ held; it unlocks and relocks around the join.
void UhidKeyboard::UnplugLocked() {
    // The thread is joinable only after a successful Plug, so a fail inside Plug skips this
    // branch.
    if (thread_.joinable()) {
        stop_ = true;
        const std::uint64_t one = 1;
        (void)write(wakeFd_, &one, sizeof one);
        // The serving thread takes the lock for each request: let it finish.
        lock_.unlock();
        // Joining while holding lock_ would deadlock with Handle waiting for the same lock.
        thread_.join();
        lock_.lock();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
    // Hidraw names are collected even for nodes that a fault already destroyed, so the wait below
    // covers those too.
    std::vector<std::string> gone;
    for (auto& n : nodes_) {
        if (n->fd >= 0) {
            uhid_event ev{};
            ev.type = UHID_DESTROY;
            // The result is ignored: the close that follows removes the uhid device in any case.
            WriteEvent(n->fd, ev);
            close(n->fd);
            n->fd = -1;
        }
        if (!n->hidraw.empty()) gone.push_back(n->hidraw);
    }
    nodes_.clear();
    plugged_ = false;
    // One 10 s deadline is shared by all nodes; a node still present at that point is left behind
    // without any error.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const std::string& h : gone)
        while (access(("/sys/class/hidraw/" + h).c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
            usleep(5000);
}

void UhidKeyboard::Serve() {
    for (;;) {
        // The list is rebuilt each round under lock_, so nodes that a fault closed drop out.
        std::vector<pollfd> fds;
        std::vector<Node*> owners;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto& n : nodes_) {
                if (n->fd < 0) continue;
                fds.push_back(pollfd{n->fd, POLLIN, 0});
                owners.push_back(n.get());
            }
        }
        // The eventfd goes last, so fds[i] and owners[i] refer to the same node for every index
        // below owners.size().
        fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            // A signal only restarts the round; any other poll error ends the thread.
            if (errno == EINTR) continue;
            return;
        }
        // Checked before any node is handled, so a stop request wins over requests still pending.
        if (stop_) return;
        // Several nodes can be ready in one round; each gets exactly one event read.
        for (std::size_t i = 0; i < owners.size(); ++i) {
            if (fds[i].revents & POLLIN) Handle(*owners[i]);
            if (!plugged_) return;  // unplugged by a fault
        }
    }
}

void UhidKeyboard::Handle(Node& node) {
    uhid_event ev{};
    // One event is read per call, before lock_ is taken; a failed or empty read is dropped
    // silently.
    if (read(node.fd, &ev, sizeof ev) <= 0) return;
    // START, STOP, OPEN, CLOSE and any other event types are consumed without a trace record.
    if (ev.type != UHID_OUTPUT && ev.type != UHID_GET_REPORT && ev.type != UHID_SET_REPORT) return;

    std::unique_lock<std::mutex> guard(lock_);
    const UhidFaults& f = setup_.faults;
    // A receiver is any non-zero mode over USB. asleep_ matters only there: writes are accepted
    // but never reach the firmware, and reads fail with ETIMEDOUT.
    const bool receiver = connection_.mode != 0 && !connection_.bluetooth;
    const bool nobodyBehind = asleep_ && receiver;

    sim::TransferRecord rec;
    rec.timeMicros = DefaultDeviceClock().NowMicros();
    rec.mode = connection_.mode;
    rec.interfaceNumber = node.interfaceNumber;

    if (ev.type == UHID_OUTPUT) {
        const std::uint8_t* data = ev.u.output.data;
        const std::size_t size = std::min<std::size_t>(ev.u.output.size, UHID_DATA_MAX);
        // The kernel's own keyboard traffic (the LED report) is not a command.
        if (!node.vendor || (node.keyboard && size > 0 && data[0] == kBluetoothKeyboardReportId)) return;
        // Outputs on the auxiliary node count as Aux whatever their bytes. On other nodes, bytes 1
        // to 4 matching kMagic make a Packet, and the size >= 5 test keeps that comparison inside
        // the data.
        static constexpr std::uint8_t kMagic[4] = {0xBB, 0xAA, 0x99, 0x88};
        if (node.aux)
            rec.kind = sim::TransferKind::Aux;
        else if (size >= 5 && std::memcmp(data + 1, kMagic, 4) == 0)
            rec.kind = sim::TransferKind::Packet;
        else
            rec.kind = sim::TransferKind::Out;
        rec.bytes.assign(data, data + size);
        // Traced even when nobody is behind the receiver, but then the firmware never sees it.
        if (!nobodyBehind) firmware_.Output(data, size, node.aux);
    } else if (ev.type == UHID_SET_REPORT) {
        const std::uint8_t* data = ev.u.set_report.data;
        const std::size_t size = std::min<std::size_t>(ev.u.set_report.size, UHID_DATA_MAX);
        rec.kind = sim::TransferKind::Feature;
        rec.bytes.assign(data, data + size);
        // A node without the command collection refuses the write with EIO; it is still traced, as
        // a failed feature write.
        int err = 0;
        if (!node.vendor) {
            err = EIO;
        } else if (!nobodyBehind && !f.neverAnswer) {
            firmware_.FeatureWrite(data, size);
        }
        // With neverAnswer, err stays 0, so a write that is never answered is still traced as ok.
        rec.ok = err == 0;
        if (f.neverAnswer) {
            // The kernel's caller waits for its timeout.
        } else {
            // The lock is released during the delay so SetAsleep, Transfers and the other
            // accessors are not held up meanwhile.
            if (f.answerDelayMs > 0) {
                guard.unlock();
                usleep(static_cast<useconds_t>(f.answerDelayMs) * 1000);
                guard.lock();
            }
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            // The reply carries the request's id so the kernel can match it to the caller waiting
            // for it.
            reply.u.set_report_reply.id = ev.u.set_report.id;
            reply.u.set_report_reply.err = static_cast<__u16>(err);
            WriteEvent(node.fd, reply);
        }
    } else {
        rec.kind = sim::TransferKind::FeatureRead;
        std::uint8_t answer[UHID_DATA_MAX] = {};
        // Byte 0 of the answer is the report number that was asked for; the firmware fills the
        // rest.
        answer[0] = ev.u.get_report.rnum;
        int length = 0;
        int err = 0;
        if (!node.vendor) {
            err = EIO;
        } else if (nobodyBehind) {
            err = ETIMEDOUT;
        } else {
            // FeatureRead is given the 8-byte report size and returns how many bytes it filled.
            length = firmware_.FeatureRead(answer, kFeatureLength);
            // Flipping the low bit answers a request for report 7 as report 6.
            if (f.wrongReportId) answer[0] = static_cast<std::uint8_t>(answer[0] ^ 0x01);
            // Pads the firmware's bytes with 0xEE or cuts them short: with 8 bytes from the
            // firmware, readLength 12 sends bytes 8..11 as 0xEE with length 12, and readLength 3
            // sends only the first 3.
            if (f.readLength > 0) {
                for (int i = length; i < f.readLength; ++i) answer[i] = 0xEE;
                length = std::min(f.readLength, static_cast<int>(UHID_DATA_MAX));
            }
        }
        rec.ok = err == 0;
        // Failed reads are traced with no bytes.
        if (rec.ok) rec.bytes.assign(answer, answer + length);
        if (!f.neverAnswer) {
            if (f.answerDelayMs > 0) {
                guard.unlock();
                usleep(static_cast<useconds_t>(f.answerDelayMs) * 1000);
                guard.lock();
            }
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = ev.u.get_report.id;
            reply.u.get_report_reply.err = static_cast<__u16>(err);
            // length stays 0 on EIO or ETIMEDOUT, so those replies carry no data.
            reply.u.get_report_reply.size = static_cast<__u16>(length);
            std::memcpy(reply.u.get_report_reply.data, answer, static_cast<std::size_t>(length));
            WriteEvent(node.fd, reply);
        }
    }
    // Every request that got past the filters above is traced, including failed and unanswered
    // ones.
    trace_.push_back(std::move(rec));
    // Because of the short-circuit, transfers_ only counts while the fault is set; with
    // unplugAfterTransfers 3, the third traced transfer pulls every device.
    if (f.unplugAfterTransfers > 0 && ++transfers_ == f.unplugAfterTransfers) {
        // Pulled out: every device goes, whatever the kernel still waits for.
        for (auto& n : nodes_) {
            uhid_event d{};
            d.type = UHID_DESTROY;
            // Destroyed while the kernel may still be waiting for replies; Serve then sees
            // plugged_ false and ends.
            WriteEvent(n->fd, d);
            close(n->fd);
            n->fd = -1;
        }
        plugged_ = false;
    }
}

// Sends one report, on the first node with the keyboard collection, and returns at once. Returns
// false when there is no such node, as after Unplug has emptied nodes_.
bool UhidKeyboard::HoldKeys(const std::vector<std::uint8_t>& usages) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& node : nodes_) {
        if (!node->keyboard) continue;
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        std::size_t at = 0;
        // Over Bluetooth both collections share the device: the report has an id.
        if (connection_.bluetooth) ev.u.input2.data[at++] = kBluetoothKeyboardReportId;
        // The zero-initialised event leaves the modifier and reserved bytes at 0, so no modifier
        // is ever held.
        at += 2;  // modifiers, reserved
        // Usages past the sixth are dropped and unused slots are 0, so the report is 8 bytes on
        // USB and 9 over Bluetooth.
        for (std::size_t i = 0; i < 6; ++i) ev.u.input2.data[at++] = i < usages.size() ? usages[i] : 0;
        ev.u.input2.size = static_cast<std::uint16_t>(at);
        return WriteEvent(node->fd, ev);
    }
    return false;
}

void UhidKeyboard::SetAsleep(bool asleep) {
    std::lock_guard<std::mutex> guard(lock_);
    asleep_ = asleep;
}

// Returns a copy taken under the lock, so callers can read it while Serve keeps appending.
std::vector<sim::TransferRecord> UhidKeyboard::Transfers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return trace_;
}

// Works on that copy, so the lock is not held while the lines are formatted.
std::vector<std::string> UhidKeyboard::TraceLines() const {
    std::vector<std::string> lines;
    for (const sim::TransferRecord& r : Transfers()) lines.push_back(sim::FormatTransfer(r));
    return lines;
}

void UhidKeyboard::ClearTransfers() {
    std::lock_guard<std::mutex> guard(lock_);
    trace_.clear();
}

// A copy of the model as it stands, taken under lock_.
sim::Firmware UhidKeyboard::FirmwareSnapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return firmware_;
}

// Empty after Unplug. After a fault has pulled the keyboard, the old names are still listed even
// though the devices are gone.
std::vector<std::string> UhidKeyboard::HidrawNodes() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (const auto& n : nodes_) out.push_back("/dev/" + n->hidraw);
    return out;
}

}  // namespace guest
