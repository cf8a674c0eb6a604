/*
 * Wraps another HidBackend, passes every call through to it, and appends a clock-stamped
 * TransferRecord for each write, feature write and feature read, under one mutex shared with the
 * maps below. Enumerate remembers the interface number of each path. Open copies that number onto
 * the returned device pointer, so a device opened without a prior Enumerate of its path is
 * recorded with interface -1. Record sorts writes the same way the simulated bus sorts them.
 */
#include "sim/recording_backend.h"

#include <cstring>

namespace sim {

namespace {
// The keyboards take their auxiliary channel on interface 3.
constexpr int kAuxInterface = 3;
}  // namespace

// The clock is held by reference and stamps every record, so it must outlive this backend.
RecordingBackend::RecordingBackend(std::shared_ptr<HidBackend> inner, DeviceClock& clock)
    : inner_(std::move(inner)), clock_(clock) {}

std::vector<TransferRecord> RecordingBackend::Transfers() const {
    std::lock_guard<std::mutex> l(lock_);
    // Returns a copy, so the caller can read it while other threads keep appending.
    return transfers_;
}

void RecordingBackend::ClearTransfers() {
    std::lock_guard<std::mutex> l(lock_);
    transfers_.clear();
}

std::vector<HidDeviceInfo> RecordingBackend::Enumerate() {
    // The inner enumeration runs before the lock is taken, so transfers on other threads are not
    // held up by it.
    std::vector<HidDeviceInfo> list = inner_->Enumerate();
    std::lock_guard<std::mutex> l(lock_);
    // Entries are overwritten per path and never cleared, so a path that has vanished keeps its
    // last interface number.
    for (const HidDeviceInfo& i : list) interfaceOfPath_[i.path] = i.interfaceNumber;
    return list;
}

HidDevice* RecordingBackend::Open(const std::string& path) {
    HidDevice* device = inner_->Open(path);
    if (!device) return nullptr;
    std::lock_guard<std::mutex> l(lock_);
    const auto it = interfaceOfPath_.find(path);
    // A path missing from every enumeration so far gets -1, the same value Record uses for a
    // device it does not know.
    interfaceOf_[device] = it == interfaceOfPath_.end() ? -1 : it->second;
    return device;
}

void RecordingBackend::Close(HidDevice* device) {
    {
        std::lock_guard<std::mutex> l(lock_);
        // The entry is dropped first, so a later transfer on this pointer is recorded with
        // interface -1.
        interfaceOf_.erase(device);
    }
    inner_->Close(device);
}

void RecordingBackend::Record(HidDevice* device, TransferKind kind, const std::uint8_t* data, std::size_t length,
                              bool ok) {
    TransferRecord r;
    // The time is read before the lock is taken, so records appended concurrently may not be in
    // time order.
    r.timeMicros = clock_.NowMicros();
    r.ok = ok;
    std::lock_guard<std::mutex> l(lock_);
    const auto it = interfaceOf_.find(device);
    r.interfaceNumber = it == interfaceOf_.end() ? -1 : it->second;
    r.kind = kind;
    // Only writes are reclassified. Interface 3 always gives Aux; otherwise a write of at least
    // five bytes whose bytes 1 to 4 equal the marker gives Packet. For example, such a write on
    // interface 1 is a Packet, and the same write on interface 3 is Aux.
    if (kind == TransferKind::Out) {
        static constexpr std::uint8_t kMagic[4] = {0xBB, 0xAA, 0x99, 0x88};
        if (r.interfaceNumber == kAuxInterface)
            r.kind = TransferKind::Aux;
        else if (length >= 5 && std::memcmp(data + 1, kMagic, 4) == 0)
            r.kind = TransferKind::Packet;
    }
    // A failed read has no answer to show.
    if (ok || kind != TransferKind::FeatureRead) r.bytes.assign(data, data + length);
    transfers_.push_back(std::move(r));
}

int RecordingBackend::Write(HidDevice* device, const std::uint8_t* data, std::size_t length) {
    const int n = inner_->Write(device, data, length);
    Record(device, TransferKind::Out, data, length, n >= 0);
    return n;
}

int RecordingBackend::SendFeatureReport(HidDevice* device, const std::uint8_t* data, std::size_t length) {
    const int n = inner_->SendFeatureReport(device, data, length);
    Record(device, TransferKind::Feature, data, length, n >= 0);
    return n;
}

int RecordingBackend::GetFeatureReport(HidDevice* device, std::uint8_t* data, std::size_t length) {
    const int n = inner_->GetFeatureReport(device, data, length);
    // Only the bytes the inner read returned are kept; a negative count records zero bytes and
    // marks the record failed.
    Record(device, TransferKind::FeatureRead, data, n > 0 ? static_cast<std::size_t>(n) : 0, n >= 0);
    return n;
}

std::wstring RecordingBackend::ErrorText(HidDevice* device) { return inner_->ErrorText(device); }

bool RecordingBackend::StartDeviceNotifications(std::function<void(const DeviceChange&)> handler) {
    return inner_->StartDeviceNotifications(std::move(handler));
}

void RecordingBackend::StopDeviceNotifications() { inner_->StopDeviceNotifications(); }

}  // namespace sim
