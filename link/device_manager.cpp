/*
 * Manages the program's HID connections to its keyboards. Targets registered through AddTarget
 * filter the bus enumeration, each matching vendor-usage interface is opened into a channel, and
 * the interface whose name contains "&MI_03" is kept apart as the auxiliary channel. A
 * reader-writer gate guards the set of open handles: scans, closes and backend swaps take it
 * exclusively, while queries and transfers take it shared, and each channel's own mutex keeps one
 * transfer at a time on a handle. Transfers need the open flag that only Rescan sets, and they go
 * to a command channel that is picked by device type and mode and cached until a close, rescan or
 * type change. A process-wide default backend and instance pointer let SetDefaultHidBackend swap
 * the bus under the live manager.
 */
#include "link/device_manager.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace {

// Sizes in bytes: an 8-byte feature report, a 65-byte output report (a report id byte plus a
// 64-byte packet), and the 28-byte table that four 7-byte feature reads fill.
constexpr std::size_t kFeatureLength = 8;
constexpr std::size_t kOutputLength = 65;
constexpr std::size_t kPacketLength = 64;
constexpr std::size_t kTableLength = 28;
// Every feature request and expected feature answer starts with this report id.
constexpr std::uint8_t kFeatureReportId = 7;

constexpr int kFeatureWaitMs = 16;
constexpr int kReportRetryWaitMs = 10;
constexpr int kPacketRetryWaitMs = 32;

// Each byte is cast to unsigned char before toupper, so bytes above 127 are valid arguments; only
// single-byte letters change.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Function-local statics, each built on first use; the lock guards only the default backend slot.
std::mutex& DefaultBackendLock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<HidBackend>& DefaultBackendSlot() {
    static std::shared_ptr<HidBackend> backend;
    return backend;
}
// Set by Instance() on each call; the destructor clears it only while it still names that manager,
// so SetDefaultHidBackend never reaches a destroyed one.
std::atomic<DeviceManager*>& InstanceSlot() {
    static std::atomic<DeviceManager*> instance{nullptr};
    return instance;
}

}  // namespace

// One open device handle and the lock that keeps its transfers whole.
struct DeviceManager::Channel {
    // The handle is not closed by Channel; CloseAllLocked and ScanLocked close it through the
    // backend.
    explicit Channel(HidDevice* d) : device(d) {}
    HidDevice* device;
    std::mutex io;
};

// Callers get copies of info, while channel stays here, so cachedCommand_ can point into it until
// interfaces_ is cleared.
struct DeviceManager::OpenInterface {
    InterfaceInfo info;
    std::unique_ptr<Channel> channel;
};

// --- Gate ----------------------------------------------------------------

void DeviceManager::Gate::LockShared() {
    // Readers also wait while any writer is waiting, so a steady flow of transfers cannot keep
    // Scan or CloseAll out.
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return !writer_ && writersWaiting_ == 0; });
    ++readers_;
}
void DeviceManager::Gate::UnlockShared() {
    std::lock_guard<std::mutex> l(m_);
    if (--readers_ == 0) cv_.notify_all();
}
// Counting itself as waiting first blocks new readers; it then waits for the current readers to
// leave.
void DeviceManager::Gate::Lock() {
    std::unique_lock<std::mutex> l(m_);
    ++writersWaiting_;
    cv_.wait(l, [this] { return !writer_ && readers_ == 0; });
    --writersWaiting_;
    writer_ = true;
}
void DeviceManager::Gate::Unlock() {
    std::lock_guard<std::mutex> l(m_);
    writer_ = false;
    // Wakes readers and writers alike; each wait predicate decides who proceeds.
    cv_.notify_all();
}

struct DeviceManager::SharedHold {
    explicit SharedHold(Gate& g) : gate(g) { gate.LockShared(); }
    ~SharedHold() { gate.UnlockShared(); }
    Gate& gate;
};
struct DeviceManager::ExclusiveHold {
    explicit ExclusiveHold(Gate& g) : gate(g) { gate.Lock(); }
    ~ExclusiveHold() { gate.Unlock(); }
    Gate& gate;
};

// --- Construction --------------------------------------------------------

DeviceManager& DeviceManager::Instance() {
    // Built once with the default backend; its address is stored on every call.
    static DeviceManager manager(DefaultHidBackend());
    InstanceSlot().store(&manager);
    return manager;
}

DeviceManager::DeviceManager(std::shared_ptr<HidBackend> backend, DeviceClock* clock)
    : backend_(std::move(backend)), clock_(clock) {}

// The slot is cleared only if it still points here; notifications stop before the exclusive hold,
// then every handle is closed.
DeviceManager::~DeviceManager() {
    DeviceManager* self = this;
    InstanceSlot().compare_exchange_strong(self, nullptr);
    StopDeviceNotifications();
    ExclusiveHold hold(gate_);
    CloseAllLocked();
}

// The handler is copied under notifyLock_ and that lock released before waiting on the gate;
// handles are closed through the old backend before it is replaced, and notifications move only
// when a handler is registered.
void DeviceManager::SetBackend(std::shared_ptr<HidBackend> backend) {
    std::function<void(const DeviceChange&)> handler;
    {
        std::lock_guard<std::mutex> l(notifyLock_);
        handler = notifyHandler_;
    }
    {
        ExclusiveHold hold(gate_);
        CloseAllLocked();
        if (backend_ && handler) backend_->StopDeviceNotifications();
        backend_ = std::move(backend);
        if (backend_ && handler) backend_->StartDeviceNotifications(handler);
    }
}

// Returns a shared copy, so the caller keeps the backend alive across a later SetBackend.
std::shared_ptr<HidBackend> DeviceManager::Backend() const {
    SharedHold hold(gate_);
    return backend_;
}

void DeviceManager::SetClock(DeviceClock* clock) { clock_.store(clock); }

DeviceClock& DeviceManager::Clock() const {
    DeviceClock* c = clock_.load();
    // A null clock falls back to DefaultDeviceClock.
    return c ? *c : DefaultDeviceClock();
}

// --- Discovery -----------------------------------------------------------

void DeviceManager::AddTarget(int vendorId, int productId, const CString& productName, int deviceType, int mode,
                              const CString& interfacePattern) {
    std::lock_guard<std::mutex> l(targetsLock_);
    // Duplicates are kept; readers of the list take the first target with matching ids.
    targets_.push_back(Target{vendorId, productId, productName, deviceType, mode, interfacePattern});
}

std::vector<Target> DeviceManager::Targets() const {
    std::lock_guard<std::mutex> l(targetsLock_);
    return targets_;
}

void DeviceManager::CloseAll() {
    ExclusiveHold hold(gate_);
    CloseAllLocked();
}

void DeviceManager::CloseAllLocked() {
    // Closes whatever is open even when the open flag is already clear: a
    // Scan run on its own sets no flag, and its interfaces must not leak.
    {
        // cachedCommand_ points at a channel inside interfaces_, so it is cleared before they are
        // destroyed.
        std::lock_guard<std::mutex> l(cacheLock_);
        cachedCommand_ = nullptr;
    }
    for (auto& iface : interfaces_) {
        if (backend_ && iface->channel) backend_->Close(iface->channel->device);
    }
    interfaces_.clear();
    if (aux_) {
        if (backend_) backend_->Close(aux_->device);
        aux_.reset();
    }
    // Transfers fail from here until Rescan sets the flag again.
    open_.store(false);
}

void DeviceManager::Scan() {
    ExclusiveHold hold(gate_);
    ScanLocked();
}

// Close, scan, mark open, then reset the device type to 0 (match every interface) and drop any
// cached channel, all under one exclusive hold.
void DeviceManager::Rescan() {
    ExclusiveHold hold(gate_);
    CloseAllLocked();
    ScanLocked();
    open_.store(true);
    currentDeviceType_.store(0);
    std::lock_guard<std::mutex> l(cacheLock_);
    cachedCommand_ = nullptr;
}

std::vector<std::string> DeviceManager::UnopenedPaths() const {
    SharedHold hold(gate_);
    return unopened_;
}

// Only vendor and product ids are compared here; with several targets for the same ids, any one
// without a product name is enough.
bool DeviceManager::TargetMatch(const HidDeviceInfo& info) const {
    std::lock_guard<std::mutex> l(targetsLock_);
    for (const Target& t : targets_) {
        if (t.vendorId != info.vendorId || t.productId != info.productId) continue;
        // The enumeration asks no strings of the devices, so the product
        // string compared is always empty: only a target without a product
        // name can match.
        if (t.productName.empty()) return true;
    }
    return false;
}

// Interfaces are appended without clearing, so Scan on its own after an earlier scan continues the
// index from the current count; unopened_ is rebuilt on every scan.
void DeviceManager::ScanLocked() {
    if (!backend_) return;
    const std::vector<HidDeviceInfo> all = backend_->Enumerate();
    unopened_.clear();
    for (const HidDeviceInfo& info : all) {
        if (!TargetMatch(info)) continue;
        HidDevice* device = backend_->Open(info.path);
        if (!device) {
            // In use or not permitted: skipped, and a command interface kept
            // for the front ends to explain (the usages come from the
            // descriptor, which needs no open).
            const bool command = info.usagePage == kVendorUsagePage && info.usage == kVendorUsage;
            if (command && std::find(unopened_.begin(), unopened_.end(), info.path) == unopened_.end())
                unopened_.push_back(info.path);
            continue;
        }
        // Opened interfaces of another usage are closed again at once.
        if (info.usagePage != kVendorUsagePage || info.usage != kVendorUsage) {
            backend_->Close(device);
            continue;
        }
        // Only one auxiliary handle is kept: a later "&MI_03" interface closes and replaces the
        // earlier one.
        if (Upper(info.interfaceName).find("&MI_03") != std::string::npos) {
            if (aux_) backend_->Close(aux_->device);
            aux_ = std::make_unique<Channel>(device);
            continue;
        }
        auto iface = std::make_unique<OpenInterface>();
        iface->info.index = static_cast<int>(interfaces_.size());
        iface->info.vendorId = info.vendorId;
        iface->info.productId = info.productId;
        iface->info.path = info.path;
        iface->info.releaseNumber = info.releaseNumber;
        iface->info.interfaceName = info.interfaceName;
        {
            std::lock_guard<std::mutex> l(targetsLock_);
            // TargetMatch already found a target with these ids, so the first such target supplies
            // the type and mode.
            for (const Target& t : targets_) {
                if (t.vendorId == info.vendorId && t.productId == info.productId) {
                    iface->info.deviceType = t.deviceType;
                    iface->info.mode = t.mode;
                    break;
                }
            }
        }
        // Mode 0 is the cable mode.
        iface->info.isWired = iface->info.mode == 0 ? 1 : 0;
        iface->channel = std::make_unique<Channel>(device);
        interfaces_.push_back(std::move(iface));
    }
}

bool DeviceManager::Matches(const InterfaceInfo& iface) const {
    const int type = currentDeviceType_.load();
    // A current type of 0 matches every interface.
    return type == 0 || iface.deviceType == type;
}

// Appends without clearing the list; false only when nothing is open, so true with nothing added
// means no interface matches the current type.
bool DeviceManager::CollectInterfaces(std::vector<InterfaceInfo>& list) const {
    SharedHold hold(gate_);
    if (interfaces_.empty()) return false;
    for (const auto& iface : interfaces_)
        if (Matches(iface->info)) list.push_back(iface->info);
    return true;
}

// Returns the index of the first interface with these ids and mode, or -1 when none has them.
int DeviceManager::FindInterface(int vendorId, int productId, const CString& productName, int mode) const {
    SharedHold hold(gate_);
    for (const auto& iface : interfaces_) {
        const InterfaceInfo& i = iface->info;
        if (i.vendorId != vendorId || i.productId != productId || i.mode != mode) continue;
        if (productName.empty()) return i.index;
        // Only the first interface with these ids is looked at.
        return i.productString == productName ? i.index : -1;
    }
    return -1;
}

// Modes outside 0-2 are ignored; examples: interfaces in modes 1 and 2 give 2, adding a cable
// interface gives 0, nothing matching gives -1.
int DeviceManager::GetConnectionMode() const {
    SharedHold hold(gate_);
    bool has[3] = {false, false, false};
    for (const auto& iface : interfaces_) {
        if (!Matches(iface->info)) continue;
        if (iface->info.mode >= 0 && iface->info.mode <= 2) has[iface->info.mode] = true;
    }
    // Not the channel order: a receiver showing both wireless modes reports 2.
    if (has[0]) return 0;
    if (has[2]) return 2;
    if (has[1]) return 1;
    return -1;
}

// The caller must hold the gate. Mode 0 is searched first, then 1, then 2, taking the first
// matching interface; a null result is not cached, so later calls search again.
DeviceManager::Channel* DeviceManager::CommandChannelLocked() {
    std::lock_guard<std::mutex> l(cacheLock_);
    if (cachedCommand_) return cachedCommand_;
    for (int mode = 0; mode <= 2 && !cachedCommand_; ++mode) {
        for (const auto& iface : interfaces_) {
            if (Matches(iface->info) && iface->info.mode == mode) {
                cachedCommand_ = iface->channel.get();
                break;
            }
        }
    }
    return cachedCommand_;
}

// The device pointer is returned after the shared hold ends, so it stays valid only until the next
// close, scan or backend swap.
HidDevice* DeviceManager::CommandChannel() {
    SharedHold hold(gate_);
    Channel* ch = CommandChannelLocked();
    return ch ? ch->device : nullptr;
}

HidDevice* DeviceManager::AuxChannel() const {
    SharedHold hold(gate_);
    return aux_ ? aux_->device : nullptr;
}

// The shared hold keeps the interfaces in place while the type changes; the cache is cleared so
// the next transfer picks by the new type.
void DeviceManager::SetCurrentDeviceType(int deviceType) {
    SharedHold hold(gate_);
    std::lock_guard<std::mutex> l(cacheLock_);
    currentDeviceType_.store(deviceType);
    cachedCommand_ = nullptr;
}

// Takes no gate: it only clears the pointer, and the next transfer searches again.
void DeviceManager::DropCommandChannel() {
    std::lock_guard<std::mutex> l(cacheLock_);
    cachedCommand_ = nullptr;
}

std::vector<InterfaceInfo> DeviceManager::Interfaces() const {
    SharedHold hold(gate_);
    std::vector<InterfaceInfo> out;
    for (const auto& iface : interfaces_) out.push_back(iface->info);
    return out;
}

CString DeviceManager::LastError() const {
    std::lock_guard<std::mutex> l(errorLock_);
    return lastError_;
}

// --- Transfers -----------------------------------------------------------

void DeviceManager::RecordError(Channel& ch) {
    // Only the first line is kept; for example "Device busy\r\nmore" is stored as "Device busy".
    std::wstring text = backend_->ErrorText(ch.device);
    const size_t cut = text.find_first_of(L"\r\n");
    if (cut != std::wstring::npos) text.resize(cut);
    std::lock_guard<std::mutex> l(errorLock_);
    lastError_ = CString(text);
}

// The first 8 bytes are copied locally; success means a positive byte count from the backend.
bool DeviceManager::FeatureWrite(Channel& ch, const std::uint8_t* report8) {
    std::uint8_t report[kFeatureLength] = {};
    std::memcpy(report, report8, kFeatureLength);
    std::lock_guard<std::mutex> l(ch.io);
    const int r = backend_->SendFeatureReport(ch.device, report, kFeatureLength);
    if (r > 0) return true;
    RecordError(ch);
    return false;
}

int DeviceManager::FeatureRead(Channel& ch, std::uint8_t* report8) {
    // The read goes to a copy so that a failed read leaves the caller's
    // buffer exactly as it was, whatever the backend did to its own.
    std::uint8_t scratch[kFeatureLength];
    std::memcpy(scratch, report8, kFeatureLength);
    std::lock_guard<std::mutex> l(ch.io);
    const int r = backend_->GetFeatureReport(ch.device, scratch, kFeatureLength);
    if (r > 0) {
        // At most the reported count is copied back, capped at 8; an answer of 3 bytes changes
        // only bytes 0-2 of the caller's buffer.
        std::memcpy(report8, scratch, std::min<std::size_t>(static_cast<std::size_t>(r), kFeatureLength));
    } else {
        RecordError(ch);
    }
    return r;
}

int DeviceManager::OutputWrite(Channel& ch, const std::uint8_t* report65) {
    std::lock_guard<std::mutex> l(ch.io);
    // Sends all 65 bytes as given; the channel lock keeps other transfers on this handle out until
    // it returns.
    const int r = backend_->Write(ch.device, report65, kOutputLength);
    if (r <= 0) RecordError(ch);
    return r;
}

bool DeviceManager::SendFeature(std::span<const std::uint8_t> buf) {
    // A short buffer is rejected before locking and is not counted as a write failure.
    if (buf.size() < kFeatureLength) return false;
    SharedHold hold(gate_);
    Channel* ch = open_.load() ? CommandChannelLocked() : nullptr;
    if (ch && FeatureWrite(*ch, buf.data())) return true;
    ++writeFailures_;
    return false;
}

bool DeviceManager::SendFeatureAfterDelay(std::span<const std::uint8_t> buf) {
    if (buf.size() < kFeatureLength) return false;
    SharedHold hold(gate_);
    Channel* ch = open_.load() ? CommandChannelLocked() : nullptr;
    if (!ch) {
        ++writeFailures_;
        return false;
    }
    // The wait comes before the write, after the channel is found.
    Clock().SleepMs(kFeatureWaitMs);
    if (!FeatureWrite(*ch, buf.data())) ++writeFailures_;
    // Its callers ignore the result; it has never carried one.
    return false;
}

// Needs at least 28 bytes; the first 8 bytes form the request.
bool DeviceManager::QueryFeatureTable(std::span<std::uint8_t> buf) {
    if (buf.size() < kTableLength) return false;
    SharedHold hold(gate_);
    Channel* ch = open_.load() ? CommandChannelLocked() : nullptr;
    if (!ch) return false;
    std::uint8_t request[kFeatureLength];
    std::memcpy(request, buf.data(), kFeatureLength);
    FeatureWrite(*ch, request);  // a failure is recorded; the reads still follow
    std::uint8_t read[kFeatureLength];
    std::memcpy(read, request, kFeatureLength);
    // Each read is sent with header 7, 0xFB, 1; read r puts its bytes 1-7 at offset 7*r, so reads
    // 0-3 fill 0-6, 7-13, 14-20 and 21-27, a failed read leaves its slice unchanged, and true is
    // returned even when every read fails.
    for (int r = 0; r < 4; ++r) {
        read[0] = kFeatureReportId;
        read[1] = 0xFB;
        read[2] = 1;
        Clock().SleepMs(kFeatureWaitMs);
        if (FeatureRead(*ch, read) > 0) std::memcpy(buf.data() + 7 * r, read + 1, 7);
    }
    return true;
}

bool DeviceManager::ReadFirmwareVersion(int& version) {
    SharedHold hold(gate_);
    Channel* ch = open_.load() ? CommandChannelLocked() : nullptr;
    if (!ch) return false;
    static constexpr std::uint8_t kRequest[kFeatureLength] = {kFeatureReportId, 0xFD, 0, 0, 0, 0, 0, 0};
    Clock().SleepMs(kFeatureWaitMs);
    if (!FeatureWrite(*ch, kRequest)) return false;
    std::uint8_t read[kFeatureLength];
    Clock().SleepMs(kFeatureWaitMs);
    std::memcpy(read, kRequest, kFeatureLength);
    FeatureRead(*ch, read);
    // A second read is tried only when the answer starts with another report id; an answer 07 01
    // 02 gives version 1*256 + 2 = 258.
    if (read[0] != kFeatureReportId) {
        Clock().SleepMs(kFeatureWaitMs);
        std::memcpy(read, kRequest, kFeatureLength);
        FeatureRead(*ch, read);
    }
    // Two failed reads leave the request in the buffer: 0xFD00.
    version = read[1] * 256 + read[2];
    return true;
}

// Sends the same version request and tries up to two reads; true only for an answer of at least 3
// bytes starting with id 7, and the version is stored only when a pointer is given.
bool DeviceManager::KeyboardAnswers(int* version) {
    SharedHold hold(gate_);
    Channel* ch = open_.load() ? CommandChannelLocked() : nullptr;
    if (!ch) return false;
    static constexpr std::uint8_t kRequest[kFeatureLength] = {kFeatureReportId, 0xFD, 0, 0, 0, 0, 0, 0};
    Clock().SleepMs(kFeatureWaitMs);
    if (!FeatureWrite(*ch, kRequest)) return false;
    std::uint8_t read[kFeatureLength];
    for (int attempt = 0; attempt < 2; ++attempt) {
        Clock().SleepMs(kFeatureWaitMs);
        // A read that brings nothing must not count: the buffer is cleared
        // instead of holding the request, which starts with report id 7. A
        // short answer without both version bytes does not count either.
        std::memset(read, 0, sizeof read);
        read[0] = kFeatureReportId;
        if (FeatureRead(*ch, read) >= 3 && read[0] == kFeatureReportId) {
            if (version) *version = read[1] * 256 + read[2];
            return true;
        }
    }
    return false;
}

bool DeviceManager::WriteReport(std::span<const std::uint8_t> buf) {
    // Sends the 65-byte report as it stands, and once more after 10 ms, each time from a fresh
    // copy of buf; a failure is counted only after both attempts.
    if (buf.size() < kOutputLength) return false;
    SharedHold hold(gate_);
    Channel* ch = open_.load() ? CommandChannelLocked() : nullptr;
    if (!ch) {
        ++writeFailures_;
        return false;
    }
    std::uint8_t report[kOutputLength];
    std::memcpy(report, buf.data(), kOutputLength);
    if (OutputWrite(*ch, report) > 0) return true;
    Clock().SleepMs(kReportRetryWaitMs);
    std::memcpy(report, buf.data(), kOutputLength);
    if (OutputWrite(*ch, report) > 0) return true;
    ++writeFailures_;
    return false;
}

bool DeviceManager::WriteAuxReport(std::span<const std::uint8_t> buf) {
    if (buf.size() < kOutputLength) return false;
    SharedHold hold(gate_);
    // Uses the auxiliary channel, not the command channel; a missing channel returns false without
    // counting a failure.
    Channel* ch = open_.load() ? aux_.get() : nullptr;
    if (!ch) return false;
    std::uint8_t report[kOutputLength];
    std::memcpy(report, buf.data(), kOutputLength);
    if (OutputWrite(*ch, report) > 0) return true;
    Clock().SleepMs(kReportRetryWaitMs);
    std::memcpy(report, buf.data(), kOutputLength);
    if (OutputWrite(*ch, report) > 0) return true;
    // Reported like the other writes: the frame that carried it stops there
    // instead of counting as sent.
    ++writeFailures_;
    return false;
}

// Prepends report id 0 to the 64-byte packet to form the 65-byte report; the one retry waits 32
// ms.
bool DeviceManager::WritePacket(std::span<const std::uint8_t> data) {
    if (data.size() < kPacketLength) return false;
    SharedHold hold(gate_);
    Channel* ch = open_.load() ? CommandChannelLocked() : nullptr;
    if (!ch) {
        ++writeFailures_;
        return false;
    }
    std::uint8_t report[kOutputLength];
    report[0] = 0;
    std::memcpy(report + 1, data.data(), kPacketLength);
    if (OutputWrite(*ch, report) > 0) return true;
    Clock().SleepMs(kPacketRetryWaitMs);
    report[0] = 0;
    std::memcpy(report + 1, data.data(), kPacketLength);
    if (OutputWrite(*ch, report) > 0) return true;
    ++writeFailures_;
    return false;
}

// --- Notifications -------------------------------------------------------

bool DeviceManager::StartDeviceNotifications(std::function<void(const DeviceChange&)> handler) {
    {
        // The handler is stored even without a backend, so a later SetBackend registers it there;
        // false when there is no backend, the handler is empty or the backend refuses.
        std::lock_guard<std::mutex> l(notifyLock_);
        notifyHandler_ = handler;
    }
    SharedHold hold(gate_);
    return backend_ && handler && backend_->StartDeviceNotifications(std::move(handler));
}

void DeviceManager::StopDeviceNotifications() {
    {
        // Cleared first, so a later SetBackend starts no notifications on the new backend.
        std::lock_guard<std::mutex> l(notifyLock_);
        notifyHandler_ = nullptr;
    }
    SharedHold hold(gate_);
    if (backend_) backend_->StopDeviceNotifications();
}

// --- Process-wide bus ----------------------------------------------------

std::shared_ptr<HidBackend> DefaultHidBackend() {
    std::lock_guard<std::mutex> l(DefaultBackendLock());
    auto& slot = DefaultBackendSlot();
    // Built with hidapi on first use and shared by every later caller.
    if (!slot) slot = MakeHidapiBackend();
    return slot;
}

void SetDefaultHidBackend(std::shared_ptr<HidBackend> backend) {
    {
        // The slot lock is released before the live manager is told, so it is not held while that
        // manager waits for its gate.
        std::lock_guard<std::mutex> l(DefaultBackendLock());
        DefaultBackendSlot() = backend;
    }
    if (DeviceManager* m = InstanceSlot().load()) m->SetBackend(std::move(backend));
}
