/*
 * Simulates a HID bus of keyboards and other devices behind the HidBackend interface. One BusCore,
 * shared with every SimulatedKeyboard, holds all state under one mutex: keyboards, the nodes
 * present now, the hidraw numbers in use, and every handle ever opened. Attaching a connection
 * adds one BusNode per interface with a fresh generation; a handle copies that generation at open,
 * so it works only while that same attachment lasts. Writes and feature reports all pass through
 * Transfer, which checks the handle, applies injected failures, reaches the firmware model,
 * persists changed memory, records the trace and counts down a pending detach. Listeners and the
 * device-change handler are called only after the mutex is released.
 */
#include "sim/simulated_keyboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/udev_monitor.h"

namespace sim {

namespace {

// Once the trace would exceed this many records, Finish drops the oldest one for each new record.
constexpr size_t kTraceLimit = 200000;  // oldest records go first beyond this
// Set before any state file is read; a loaded state and then setup.firmwareVersion may replace it
// in AddKeyboard.
constexpr std::uint16_t kDefaultFirmware = 0x0105;

// ErrorText returns one of these: no device after a detach, I/O error for a refused or injected
// failure, permission denied from DenyOpen, no such file for an unknown path, bad descriptor for a
// closed handle, timed out for an asleep receiver's read.
const std::wstring kNoDevice = L"No such device";
const std::wstring kIoError = L"Input/output error";
const std::wstring kNotPermitted = L"Permission denied";
const std::wstring kNoFile = L"No such file or directory";
const std::wstring kBadHandle = L"Bad file descriptor";
const std::wstring kTimedOut = L"Connection timed out";

struct Collection {
    std::uint16_t usagePage;
    std::uint16_t usage;
};

// One interface on the bus; each of its collections becomes one HidDeviceInfo sharing the node's
// path.
struct Node {
    int interfaceNumber;  // -1 on Bluetooth
    std::vector<Collection> collections;
};

// What each kind of connection shows on the bus.
std::vector<Node> NodesFor(const SimConnection& c) {
    const Collection keyboard{0x0001, 0x0006};
    const Collection vendor{0xFF01, 0x0001};
    // Bluetooth gives a single node holding both collections. Mode 0 gives interfaces 0, 1 and 3,
    // and any other mode gives 0 and 1.
    if (c.bluetooth) return {Node{-1, {keyboard, vendor}}};
    if (c.mode == 0) return {Node{0, {keyboard}}, Node{1, {vendor}}, Node{3, {vendor}}};
    return {Node{0, {keyboard}}, Node{1, {vendor}}};
}

// Writes the text to path plus ".tmp", then renames it over path, so path is replaced only after
// the whole text has been flushed. On any failure the temporary file is removed and false is
// returned.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out.flush()) {
            out.close();
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// A node present on the bus. Its generation is copied from the keyboard's attachment, and
// SimHandle copies the other fields at open.
struct BusNode {
    KeyboardCore* kb = nullptr;  // null for other devices
    int mode = 0;
    int generation = 0;
    int hidraw = 0;
    std::string path;
    bool vendor = false;
    bool aux = false;
    bool receiver = false;  // mode 1 or 2 without Bluetooth
    int interfaceNumber = -1;
    std::vector<HidDeviceInfo> infos;  // one per collection
};

// State of one keyboard, owned by BusCore::keyboards and guarded by BusCore::m.
struct KeyboardCore {
    SimKeyboardSetup setup;
    Firmware firmware;
    // A mode maps to the generation it was attached with, so each re-attachment is told apart from
    // the last.
    std::map<int, int> attached;  // mode -> generation
    int generationCounter = 0;
    // Injected failures still to come; detachAfter of -1 means no pending detach.
    int failNext = 0;
    std::deque<ReadReply> replies;
    // Pairs of (mode, interface number) that refuse to open; interface -1 refuses every interface
    // of that mode.
    std::set<std::pair<int, int>> denied;
    int detachMode = -1;
    int detachAfter = -1;
    int latencyMs = 0;
    bool asleep = false;
    std::deque<TransferRecord> trace;
    std::function<void(const TransferRecord&)> listener;
    // Text last written or loaded, so Persist skips writing an unchanged state.
    std::string lastSaved;
};

// Copies its node's fields at open, so it keeps them after the node is erased by a detach.
struct SimHandle final : HidDevice {
    KeyboardCore* kb = nullptr;
    int mode = 0;
    bool receiver = false;  // a wireless receiver's, not the keyboard's own
    int generation = 0;
    std::string path;
    bool vendor = false;
    bool aux = false;
    int interfaceNumber = -1;
    bool closed = false;
    std::wstring error;
};

// Shared through shared_ptr by the bus and every SimulatedKeyboard, so a keyboard's core stays
// valid as long as any keyboard object holds it.
struct BusCore {
    mutable std::mutex m;
    DeviceClock* clock = nullptr;
    std::vector<std::unique_ptr<KeyboardCore>> keyboards;
    std::vector<BusNode> nodes;  // present now, in arrival order
    std::set<int> hidrawInUse;
    // Every handle ever opened stays here, closed ones marked, so that a
    // transfer on a closed handle is caught instead of touching freed memory.
    std::vector<std::unique_ptr<SimHandle>> handles;
    std::function<void(const DeviceChange&)> handler;
    // Failure text of the last Open, cleared on success and returned by ErrorText for a null
    // device.
    std::wstring openError;
    // Counts transfers on closed handles and second closes of a handle.
    long useAfterClose = 0;

    DeviceClock& Clock() const { return clock ? *clock : DefaultDeviceClock(); }

    // Returns the lowest free number. For example, with 0, 1 and 3 in use it returns 2. Numbers
    // freed by a detach are reused, so one path can later name a different interface.
    int NextHidraw() {
        int n = 0;
        while (hidrawInUse.count(n)) ++n;
        hidrawInUse.insert(n);
        return n;
    }

    // Both return the events to deliver once the lock is released.
    bool AttachLocked(KeyboardCore& kb, int mode, std::vector<DeviceChange>& events) {
        // If setup lists a mode twice, the last matching connection is used.
        if (kb.attached.count(mode)) return false;
        const SimConnection* conn = nullptr;
        for (const SimConnection& c : kb.setup.connections)
            if (c.mode == mode) conn = &c;
        if (!conn) return false;
        // The counter only grows, so a re-attached mode never matches handles opened on an earlier
        // attachment.
        const int generation = ++kb.generationCounter;
        kb.attached[mode] = generation;
        for (const Node& n : NodesFor(*conn)) {
            BusNode node;
            node.kb = &kb;
            node.mode = mode;
            node.generation = generation;
            node.hidraw = NextHidraw();
            node.path = "/sim/hidraw" + std::to_string(node.hidraw);
            node.interfaceNumber = n.interfaceNumber;
            node.aux = n.interfaceNumber == 3;
            // Only wireless connections other than Bluetooth are receivers, and only those go
            // silent while the keyboard is asleep.
            node.receiver = mode != 0 && !conn->bluetooth;
            const std::string sysname = "hidraw" + std::to_string(node.hidraw);
            const std::string name =
                platform::HidInterfaceName(conn->vendorId, conn->productId, n.interfaceNumber, sysname, conn->bluetooth);
            for (const Collection& c : n.collections) {
                HidDeviceInfo info;
                info.path = node.path;
                info.interfaceName = name;
                info.vendorId = conn->vendorId;
                info.productId = conn->productId;
                info.productString = L"Simulated keyboard";
                info.releaseNumber = 0x0100;
                info.usagePage = c.usagePage;
                info.usage = c.usage;
                info.interfaceNumber = n.interfaceNumber;
                info.bluetooth = conn->bluetooth;
                node.infos.push_back(info);
                // A node with any vendor collection takes commands, so the combined Bluetooth node
                // does.
                if (c.usagePage == 0xFF01) node.vendor = true;
            }
            nodes.push_back(node);
            // One arrival event per node, not per collection.
            events.push_back(DeviceChange{true, name});
        }
        return true;
    }

    // Removes every node of this keyboard and mode and frees their hidraw numbers. Open handles
    // are left alone, but Present fails for them from now on because attached no longer holds
    // their generation.
    bool DetachLocked(KeyboardCore& kb, int mode, std::vector<DeviceChange>& events) {
        if (!kb.attached.count(mode)) return false;
        kb.attached.erase(mode);
        for (auto it = nodes.begin(); it != nodes.end();) {
            if (it->kb == &kb && it->mode == mode) {
                events.push_back(DeviceChange{false, it->infos.front().interfaceName});
                hidrawInUse.erase(it->hidraw);
                it = nodes.erase(it);
            } else {
                ++it;
            }
        }
        return true;
    }

    // The handler is copied under the lock and called without it, so it may call back into the
    // bus. Deliver takes the lock itself and must not be called while the caller holds it.
    void Deliver(const std::vector<DeviceChange>& events) {
        std::function<void(const DeviceChange&)> h;
        {
            std::lock_guard<std::mutex> l(m);
            h = handler;
        }
        if (!h) return;
        for (const DeviceChange& e : events) h(e);
    }

    // The caller holds the lock. When the write fails, lastSaved is left unchanged, so the next
    // change tries again.
    void Persist(KeyboardCore& kb) {
        if (kb.setup.stateFile.empty()) return;
        std::string text = kb.firmware.Save();
        if (text == kb.lastSaved) return;
        if (WriteFileAtomically(kb.setup.stateFile, text)) kb.lastSaved = std::move(text);
    }

    // The part every transfer shares: record it, count down a pending
    // unplug. Returns the listener to call after unlocking.
    std::function<void(const TransferRecord&)> Finish(KeyboardCore& kb, TransferRecord rec, int mode,
                                                      int interfaceNumber, std::vector<DeviceChange>& events,
                                                      TransferRecord& out) {
        rec.timeMicros = Clock().NowMicros();
        rec.mode = mode;
        rec.interfaceNumber = interfaceNumber;
        kb.trace.push_back(rec);
        if (kb.trace.size() > kTraceLimit) kb.trace.pop_front();
        out = rec;
        // For example, after DetachAfterTransfers(m, 2), the first transfer leaves 1 and the
        // second reaches 0. That second transfer is already recorded when mode m detaches, and its
        // events go out through the caller.
        if (kb.detachAfter > 0 && --kb.detachAfter == 0) {
            DetachLocked(kb, kb.detachMode, events);
            kb.detachAfter = -1;
        }
        // Returned as a copy so the caller can invoke it after unlocking.
        return kb.listener;
    }

    // A handle on another device counts as present while a node with its path exists. A keyboard
    // handle is present only while its mode is attached with the generation it was opened at.
    bool Present(const SimHandle& h) const {
        if (!h.kb) {
            for (const BusNode& n : nodes)
                if (!n.kb && n.path == h.path) return true;
            return false;
        }
        auto it = h.kb->attached.find(h.mode);
        return it != h.kb->attached.end() && it->second == h.generation;
    }
};

// --- Keyboard ------------------------------------------------------------

int SimulatedKeyboard::DeviceType() const {
    std::lock_guard<std::mutex> l(bus_->m);
    return kb_->setup.deviceType;
}

SimKeyboardSetup SimulatedKeyboard::Setup() const {
    std::lock_guard<std::mutex> l(bus_->m);
    return kb_->setup;
}

bool SimulatedKeyboard::Attach(int mode) {
    std::vector<DeviceChange> events;
    bool ok;
    {
        std::lock_guard<std::mutex> l(bus_->m);
        // The events are collected under the lock and delivered after it is released.
        ok = bus_->AttachLocked(*kb_, mode, events);
    }
    bus_->Deliver(events);
    return ok;
}

bool SimulatedKeyboard::Detach(int mode) {
    std::vector<DeviceChange> events;
    bool ok;
    {
        std::lock_guard<std::mutex> l(bus_->m);
        ok = bus_->DetachLocked(*kb_, mode, events);
    }
    bus_->Deliver(events);
    return ok;
}

bool SimulatedKeyboard::IsAttached(int mode) const {
    std::lock_guard<std::mutex> l(bus_->m);
    return kb_->attached.count(mode) != 0;
}

void SimulatedKeyboard::FailNextTransfers(int n) {
    std::lock_guard<std::mutex> l(bus_->m);
    // Negative counts become 0, which cancels pending failures.
    kb_->failNext = std::max(0, n);
}

void SimulatedKeyboard::QueueReadReplies(std::vector<ReadReply> replies) {
    std::lock_guard<std::mutex> l(bus_->m);
    for (ReadReply r : replies) kb_->replies.push_back(r);
}

void SimulatedKeyboard::DenyOpen(int mode, int interfaceNumber, bool deny) {
    std::lock_guard<std::mutex> l(bus_->m);
    if (deny)
        kb_->denied.insert({mode, interfaceNumber});
    else
        kb_->denied.erase({mode, interfaceNumber});
}

void SimulatedKeyboard::DetachAfterTransfers(int mode, int n) {
    std::lock_guard<std::mutex> l(bus_->m);
    kb_->detachMode = mode;
    // A count of zero or less cancels a pending detach.
    kb_->detachAfter = n > 0 ? n : -1;
}

void SimulatedKeyboard::SetLatencyMs(int ms) {
    std::lock_guard<std::mutex> l(bus_->m);
    kb_->latencyMs = std::max(0, ms);
}

void SimulatedKeyboard::SetAsleep(bool asleep) {
    std::lock_guard<std::mutex> l(bus_->m);
    kb_->asleep = asleep;
}

bool SimulatedKeyboard::IsAsleep() const {
    std::lock_guard<std::mutex> l(bus_->m);
    return kb_->asleep;
}

std::vector<TransferRecord> SimulatedKeyboard::Transfers() const {
    std::lock_guard<std::mutex> l(bus_->m);
    // Copied out of the deque, oldest first.
    return std::vector<TransferRecord>(kb_->trace.begin(), kb_->trace.end());
}

void SimulatedKeyboard::ClearTransfers() {
    std::lock_guard<std::mutex> l(bus_->m);
    kb_->trace.clear();
}

void SimulatedKeyboard::SetTraceListener(std::function<void(const TransferRecord&)> listener) {
    std::lock_guard<std::mutex> l(bus_->m);
    kb_->listener = std::move(listener);
}

Firmware SimulatedKeyboard::FirmwareSnapshot() const {
    std::lock_guard<std::mutex> l(bus_->m);
    return kb_->firmware;
}

FirmwareMemory SimulatedKeyboard::Memory() const {
    std::lock_guard<std::mutex> l(bus_->m);
    return kb_->firmware.Memory();
}

void SimulatedKeyboard::SetMemory(const FirmwareMemory& memory) {
    std::lock_guard<std::mutex> l(bus_->m);
    // The memory is replaced and persisted without a trace record.
    kb_->firmware.Memory() = memory;
    bus_->Persist(*kb_);
}

void SimulatedKeyboard::SetFirmwareVersion(std::uint16_t version) {
    std::lock_guard<std::mutex> l(bus_->m);
    kb_->firmware.SetVersion(version);
    bus_->Persist(*kb_);
}

std::string SimulatedKeyboard::DescribeState() const {
    std::lock_guard<std::mutex> l(bus_->m);
    std::ostringstream o;
    o << "device_type " << kb_->setup.deviceType << "\n";
    o << "attached";
    for (const auto& [mode, generation] : kb_->attached) {
        (void)generation;
        o << " " << mode;
    }
    o << "\n" << kb_->firmware.Describe();
    return o.str();
}

// Unlike Persist, this writes even when the text is unchanged.
bool SimulatedKeyboard::SaveState() const {
    std::lock_guard<std::mutex> l(bus_->m);
    if (kb_->setup.stateFile.empty()) return false;
    std::string text = kb_->firmware.Save();
    if (!WriteFileAtomically(kb_->setup.stateFile, text)) return false;
    kb_->lastSaved = std::move(text);
    return true;
}

// --- Bus -----------------------------------------------------------------

SimulatedBus::SimulatedBus(DeviceClock* clock) : core_(std::make_shared<BusCore>()) { core_->clock = clock; }

SimulatedBus::~SimulatedBus() = default;

// The factory version comes first, then the state file, then setup.firmwareVersion, so the setup's
// version overrides the file's.
std::shared_ptr<SimulatedKeyboard> SimulatedBus::AddKeyboard(SimKeyboardSetup setup) {
    auto kb = std::make_unique<KeyboardCore>();
    kb->setup = std::move(setup);
    kb->asleep = kb->setup.asleep;
    kb->firmware.SetVersion(kDefaultFirmware);
    if (!kb->setup.stateFile.empty()) {
        std::ifstream in(kb->setup.stateFile, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            // A file that is not a state leaves the factory state; it is
            // replaced at the first change.
            if (kb->firmware.Load(text.str())) kb->lastSaved = text.str();
        }
    }
    if (kb->setup.firmwareVersion) kb->firmware.SetVersion(*kb->setup.firmwareVersion);
    // The lock is taken only to insert; the state file was read without it.
    std::lock_guard<std::mutex> l(core_->m);
    core_->keyboards.push_back(std::move(kb));
    // Keyboards are only appended as unique_ptrs, so the raw pointer handed out stays valid while
    // the vector grows.
    return std::shared_ptr<SimulatedKeyboard>(new SimulatedKeyboard(core_, core_->keyboards.back().get()));
}

// The node has no keyboard, so DetachLocked never removes it and every transfer on it fails.
void SimulatedBus::AddOtherDevice(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t usagePage,
                                  std::uint16_t usage, int interfaceNumber) {
    std::lock_guard<std::mutex> l(core_->m);
    BusNode node;
    node.hidraw = core_->NextHidraw();
    node.path = "/sim/hidraw" + std::to_string(node.hidraw);
    node.interfaceNumber = interfaceNumber;
    HidDeviceInfo info;
    info.path = node.path;
    info.interfaceName = platform::HidInterfaceName(vendorId, productId, interfaceNumber,
                                                    "hidraw" + std::to_string(node.hidraw), false);
    info.vendorId = vendorId;
    info.productId = productId;
    info.usagePage = usagePage;
    info.usage = usage;
    info.interfaceNumber = interfaceNumber;
    node.infos.push_back(info);
    core_->nodes.push_back(node);
}

int SimulatedBus::OpenHandles() const {
    std::lock_guard<std::mutex> l(core_->m);
    int n = 0;
    for (const auto& h : core_->handles)
        if (!h->closed) ++n;
    return n;
}

int SimulatedBus::OpenedTotal() const {
    std::lock_guard<std::mutex> l(core_->m);
    // Handles are never erased, so this counts every successful open.
    return static_cast<int>(core_->handles.size());
}

long SimulatedBus::UseAfterClose() const {
    std::lock_guard<std::mutex> l(core_->m);
    return core_->useAfterClose;
}

// One entry per collection, so the Bluetooth node yields two entries with the same path.
std::vector<HidDeviceInfo> SimulatedBus::Enumerate() {
    std::lock_guard<std::mutex> l(core_->m);
    std::vector<HidDeviceInfo> out;
    for (const BusNode& n : core_->nodes)
        for (const HidDeviceInfo& i : n.infos) out.push_back(i);
    return out;
}

HidDevice* SimulatedBus::Open(const std::string& path) {
    std::lock_guard<std::mutex> l(core_->m);
    for (const BusNode& n : core_->nodes) {
        if (n.path != path) continue;
        // Denial applies to the node's exact interface or to -1 for its whole mode.
        if (n.kb && (n.kb->denied.count({n.mode, n.interfaceNumber}) || n.kb->denied.count({n.mode, -1}))) {
            core_->openError = kNotPermitted;
            return nullptr;
        }
        auto h = std::make_unique<SimHandle>();
        h->kb = n.kb;
        h->mode = n.mode;
        h->generation = n.generation;
        h->path = n.path;
        h->vendor = n.vendor;
        h->aux = n.aux;
        h->receiver = n.receiver;
        h->interfaceNumber = n.interfaceNumber;
        core_->handles.push_back(std::move(h));
        core_->openError.clear();
        // The pointer stays valid as long as the core does, because handles are never erased.
        return core_->handles.back().get();
    }
    core_->openError = kNoFile;
    return nullptr;
}

void SimulatedBus::Close(HidDevice* device) {
    if (!device) return;
    std::lock_guard<std::mutex> l(core_->m);
    // The device must come from this bus's Open.
    auto* h = static_cast<SimHandle*>(device);
    if (h->closed) ++core_->useAfterClose;  // closed twice
    h->closed = true;
}

namespace {

enum class Op { Write, FeatureWrite, FeatureRead };

}  // namespace

// One transfer of any kind; the three entry points below only name it.
static int Transfer(BusCore& core, HidDevice* device, Op op, const std::uint8_t* in, std::uint8_t* io,
                    std::size_t length) {
    auto* h = static_cast<SimHandle*>(device);
    if (!h) return -1;
    int latency = 0;
    {
        std::lock_guard<std::mutex> l(core.m);
        // The latency is read under the lock and slept without it, so other transfers go on
        // meanwhile. The sleep comes before the closed check, so a closed handle waits too.
        if (h->kb) latency = h->kb->latencyMs;
    }
    if (latency > 0) core.Clock().SleepMs(latency);

    std::vector<DeviceChange> events;
    std::function<void(const TransferRecord&)> listener;
    TransferRecord done;
    int result = -1;
    {
        std::lock_guard<std::mutex> l(core.m);
        // Closed handles fail before any trace record is made.
        if (h->closed) {
            ++core.useAfterClose;
            h->error = kBadHandle;
            return -1;
        }
        if (!h->kb) {
            // A handle on another device gets an I/O error while its node exists, never a
            // transfer.
            h->error = core.Present(*h) ? kIoError : kNoDevice;
            return -1;
        }
        KeyboardCore& kb = *h->kb;
        TransferRecord rec;
        // A read's bytes come from io once it has been filled.
        const std::uint8_t* bytes = op == Op::FeatureRead ? io : in;
        if (op == Op::Write) {
            static constexpr std::uint8_t kMagic[4] = {0xBB, 0xAA, 0x99, 0x88};
            if (h->aux)
                rec.kind = TransferKind::Aux;
            else if (length >= 5 && std::memcmp(in + 1, kMagic, 4) == 0)
                rec.kind = TransferKind::Packet;
            else
                rec.kind = TransferKind::Out;
            rec.bytes.assign(bytes, bytes + length);
        } else if (op == Op::FeatureWrite) {
            rec.kind = TransferKind::Feature;
            rec.bytes.assign(bytes, bytes + length);
        } else {
            rec.kind = TransferKind::FeatureRead;
        }

        bool fail = false;
        std::wstring why;
        // Checks run in order: presence, vendor collection, then injected failure. An injected
        // failure is used up only by a transfer that would otherwise reach the firmware. For
        // example, after FailNextTransfers(1), a write on the keyboard collection fails with an
        // I/O error and leaves the count at 1.
        if (!core.Present(*h)) {
            fail = true;
            why = kNoDevice;
        } else if (!h->vendor) {
            // The ordinary keyboard collection takes no vendor commands.
            fail = true;
            why = kIoError;
        } else if (kb.failNext > 0) {
            --kb.failNext;
            fail = true;
            why = kIoError;
        }

        // The receiver takes what is written to it, but with nobody behind
        // it no write arrives anywhere and no read is answered.
        const bool nobodyBehind = !fail && kb.asleep && h->receiver;
        if (nobodyBehind && op == Op::FeatureRead) {
            fail = true;
            why = kTimedOut;
        }

        if (nobodyBehind && op != Op::FeatureRead) {
            // The write reports its full length, but the firmware never sees it and nothing is
            // persisted.
            result = static_cast<int>(length);
        } else if (!fail && op == Op::FeatureRead) {
            // A scripted reply is used up only by a read that gets this far. Asleep or already
            // failed reads leave the script as it is.
            ReadReply reply = ReadReply::Answer;
            if (!kb.replies.empty()) {
                reply = kb.replies.front();
                kb.replies.pop_front();
            }
            if (reply == ReadReply::Fail) {
                fail = true;
                why = kIoError;
            } else if (reply == ReadReply::WrongReportId) {
                static constexpr std::uint8_t kOther[8] = {0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0};
                // At most 8 bytes are returned; a 64-byte buffer gets 8.
                const size_t n = std::min<std::size_t>(length, sizeof kOther);
                std::memcpy(io, kOther, n);
                rec.bytes.assign(io, io + n);
                result = static_cast<int>(n);
            } else {
                // The recorded bytes are the ones the firmware wrote into io.
                result = kb.firmware.FeatureRead(io, length);
                rec.bytes.assign(io, io + result);
            }
        } else if (!fail) {
            if (op == Op::Write)
                kb.firmware.Output(in, length, h->aux);
            else
                kb.firmware.FeatureWrite(in, length);
            // Only writes that reach the firmware persist; reads never do.
            core.Persist(kb);
            result = static_cast<int>(length);
        }

        if (fail) {
            h->error = why;
            rec.ok = false;
            // A failed read records no bytes, while a failed write keeps the bytes it tried to
            // send.
            if (op == Op::FeatureRead) rec.bytes.clear();
            result = -1;
        } else {
            h->error.clear();
        }
        // Finish also runs for failures, so they appear in the trace and count toward a pending
        // detach.
        listener = core.Finish(kb, std::move(rec), h->mode, h->interfaceNumber, events, done);
    }
    // The trace listener is called before the device events are delivered.
    if (listener) listener(done);
    core.Deliver(events);
    return result;
}

int SimulatedBus::Write(HidDevice* device, const std::uint8_t* data, std::size_t length) {
    return Transfer(*core_, device, Op::Write, data, nullptr, length);
}

int SimulatedBus::SendFeatureReport(HidDevice* device, const std::uint8_t* data, std::size_t length) {
    return Transfer(*core_, device, Op::FeatureWrite, data, nullptr, length);
}

int SimulatedBus::GetFeatureReport(HidDevice* device, std::uint8_t* data, std::size_t length) {
    return Transfer(*core_, device, Op::FeatureRead, nullptr, data, length);
}

std::wstring SimulatedBus::ErrorText(HidDevice* device) {
    std::lock_guard<std::mutex> l(core_->m);
    // A null device gives the failure text of the last Open.
    if (!device) return core_->openError;
    return static_cast<SimHandle*>(device)->error;
}

bool SimulatedBus::StartDeviceNotifications(std::function<void(const DeviceChange&)> handler) {
    std::lock_guard<std::mutex> l(core_->m);
    core_->handler = std::move(handler);
    // An empty handler turns notifications off and returns false.
    return static_cast<bool>(core_->handler);
}

void SimulatedBus::StopDeviceNotifications() {
    std::lock_guard<std::mutex> l(core_->m);
    core_->handler = nullptr;
}

}  // namespace sim
