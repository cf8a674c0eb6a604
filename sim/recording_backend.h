// A HID bus that passes everything to another one and keeps a record of each
// transfer in the simulated keyboard's form, so that keyloomctl --trace shows
// the real keyboard's traffic as it shows the simulated one's.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "link/device_clock.h"
#include "link/hid_backend.h"
#include "sim/trace.h"

namespace sim {

class RecordingBackend : public HidBackend {
public:
    explicit RecordingBackend(std::shared_ptr<HidBackend> inner, DeviceClock& clock = DefaultDeviceClock());

    std::vector<TransferRecord> Transfers() const;
    void ClearTransfers();

    std::vector<HidDeviceInfo> Enumerate() override;
    HidDevice* Open(const std::string& path) override;
    void Close(HidDevice* device) override;
    int Write(HidDevice* device, const std::uint8_t* data, std::size_t length) override;
    int SendFeatureReport(HidDevice* device, const std::uint8_t* data, std::size_t length) override;
    int GetFeatureReport(HidDevice* device, std::uint8_t* data, std::size_t length) override;
    std::wstring ErrorText(HidDevice* device) override;
    bool StartDeviceNotifications(std::function<void(const DeviceChange&)> handler) override;
    void StopDeviceNotifications() override;

private:
    void Record(HidDevice* device, TransferKind kind, const std::uint8_t* data, std::size_t length, bool ok);

    std::shared_ptr<HidBackend> inner_;
    DeviceClock& clock_;
    mutable std::mutex lock_;
    std::map<std::string, int> interfaceOfPath_;  // from the last enumeration
    std::map<HidDevice*, int> interfaceOf_;       // of each open device
    std::vector<TransferRecord> transfers_;
};

}  // namespace sim
