/*
 * Reads config.xml and a layout file into the keyboard and mode lists, rescans the bus through
 * DeviceManager, and turns device-change notifications into queued tasks. LoadDeviceDescription
 * must run first: it fills the lists, loads a layout and starts notifications, and later scans and
 * change handling match against those mode records. ScanDevices marks modes as connected, and a
 * removal in OnDeviceChange clears the mark. The lists, identity, flags and found types live under
 * lock_, while observer calls, manager queries and task pushes are made outside it.
 */
#include "link/keyboard_link.h"

#include <algorithm>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/udev_monitor.h"
#include "xml/xml_document.h"

namespace {

// Case-sensitive substring test; an empty needle is found at position 0, so it matches any
// haystack.
bool Contains(const CString& haystack, const CString& needle) {
    return haystack.find(needle) != std::wstring::npos;
}

}  // namespace

std::vector<platform::InputDeviceId> FilterKeyboardIds(const std::vector<DeviceDescription>& modes) {
    std::vector<platform::InputDeviceId> ids;
    for (const DeviceDescription& m : modes) {
        // The range check comes before the narrowing cast, so a pid of 0x10001 is dropped instead
        // of becoming 1; the linear find keeps first-seen order, e.g. (0x1209,1),(0x1209,1),(0,5)
        // yields one id.
        if (m.vendorId <= 0 || m.vendorId > 0xFFFF || m.productId <= 0 || m.productId > 0xFFFF) continue;
        const platform::InputDeviceId id{static_cast<std::uint16_t>(m.vendorId), static_cast<std::uint16_t>(m.productId)};
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

// Only a reference is held, so the manager must outlive this link.
KeyboardLink::KeyboardLink(DeviceManager& manager) : manager_(manager) {}

KeyboardLink::~KeyboardLink() {
    // The notification handler points back here.
    if (notificationsRegistered_) manager_.StopDeviceNotifications();
}

CString KeyboardLink::Folder() const {
    if (!folder_.empty()) return folder_;
    // Trailing slashes are stripped, so "/opt/app//" becomes "/opt/app" before the
    // backslash-joined file names are appended.
    std::string f = platform::ProgramFolder();
    while (!f.empty() && f.back() == '/') f.pop_back();
    return CString(platform::Utf8ToWide(f));
}

void KeyboardLink::LoadDeviceDescription() {
    // Parsing fills a local first, so lock_ is not held during file reading and the lists are
    // swapped in one step.
    ConfigDescription config;
    {
        xml::XmlDocument doc;
        CString path;
        path.Format(L"%s\\config.xml", Folder().c_str());
        // A missing or broken file leaves both lists empty; the layout of
        // 201 is still tried and notifications still registered, and the
        // user is told which file is at fault.
        if (!doc.Load(path) || !ReadConfigDocument(doc, config, observer_, &manager_)) {
            if (observer_) observer_->ReportBrokenProgramFile(path);
        }
    }
    {
        // The lists are replaced even when loading failed, with whatever config holds at that
        // point.
        std::lock_guard<std::mutex> l(lock_);
        keyboards_ = std::move(config.keyboards);
        modes_ = std::move(config.modes);
        identity_ = config.identity;
    }
    LoadLayout(201);
    RegisterDeviceNotifications();
}

void KeyboardLink::LoadLayout(int deviceType) {
    // Cleared up front, so the URL is empty even when the type is unknown or the file fails.
    layout_.firmwareUrl.clear();
    CString layoutName;
    CString keyboardName;
    {
        std::lock_guard<std::mutex> l(lock_);
        // The first keyboard with this device type wins; an unknown type leaves both names empty.
        for (const DeviceDescription& k : keyboards_) {
            if (k.deviceType == deviceType) {
                layoutName = k.layoutName;
                keyboardName = k.name;
                break;
            }
        }
    }
    // These fields are set before the file is read, so they follow the requested type whatever the
    // file load does.
    layout_.currentDeviceType = deviceType;
    // The database follows the keyboard even when its layout then fails.
    if (database_) database_->SwitchDatabase(keyboardName);
    layout_.keyboardName = keyboardName;

    xml::XmlDocument doc;
    CString path;
    path.Format(L"%s\\layouts\\%s.xml", Folder().c_str(), layoutName.c_str());
    // Only a keyboard the configuration names has a layout to miss.
    if (layoutName.empty()) return;
    if (!doc.Load(path) || !ReadLayoutDocument(doc, layout_, window_ ? window_->currentProfile.load() : 0, observer_)) {
        if (observer_) observer_->ReportBrokenProgramFile(path);
    }
}

void KeyboardLink::ScanDevices() {
    {
        std::lock_guard<std::mutex> l(lock_);
        // Reset before the rescan, so a reader during the scan sees false until matches are found.
        deviceMatched_ = false;
    }
    manager_.Rescan();
    std::vector<InterfaceInfo> open;
    // The return value is ignored; when nothing is open the list stays empty and anyInterfaceOpen_
    // becomes false.
    manager_.CollectInterfaces(open);
    if (observer_) observer_->ResetAllDeviceStates();

    // The manager is asked without holding the list guard: a device-change
    // handler may be waiting for that guard inside a transfer.
    const std::vector<DeviceDescription> modes = Modes();
    std::vector<bool> found(modes.size(), false);
    for (size_t i = 0; i < modes.size(); ++i) {
        const DeviceDescription& rec = modes[i];
        found[i] = manager_.FindInterface(rec.vendorId, rec.productId, rec.name, rec.mode) != -1;
    }
    std::vector<int> connectedTypes;
    {
        std::lock_guard<std::mutex> l(lock_);
        // The lists are only replaced by the description load, which does
        // not run alongside a scan; a changed list gets no stale marks.
        if (modes_.size() == found.size()) {
            for (size_t i = 0; i < modes_.size(); ++i) {
                if (!found[i]) continue;
                deviceMatched_ = true;
                // Marks are only set here; clearing happens on removal in OnDeviceChange.
                modes_[i].connected = 1;
                connectedTypes.push_back(modes_[i].deviceType);
            }
        }
        anyInterfaceOpen_ = !open.empty();
        // Holds one entry per found mode, so a type shared by two modes appears twice;
        // ConnectedTypes removes the duplicates.
        foundTypes_ = connectedTypes;
    }
    if (observer_)
        for (int type : connectedTypes) observer_->SetDeviceState(type, 1);
}

bool KeyboardLink::KeyboardPresent() {
    const int mode = manager_.GetConnectionMode();
    // Mode 0 (cable) and -1 (no interface of the type) return true without asking the keyboard.
    if (mode != 1 && mode != 2) return true;
    return manager_.KeyboardAnswers();
}

WPARAM KeyboardLink::EventOf(const DeviceChange& change) {
    return change.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
}

DeviceInterfaceHeader KeyboardLink::HeaderOf(const DeviceChange& change) {
    DeviceInterfaceHeader h;
    h.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    h.name = CString(platform::Utf8ToWide(change.interfaceName));
    return h;
}

bool KeyboardLink::RegisterDeviceNotifications() {
    // Copied so the stored delivery stays set for a later registration.
    std::function<void(const DeviceChange&)> deliver = deliver_;
    if (!deliver) {
        deliver = [this](const DeviceChange& change) {
            const DeviceInterfaceHeader h = HeaderOf(change);
            OnDeviceChange(EventOf(change), &h);
        };
    }
    // Set whatever the start returns, so the destructor always stops notifications once
    // registration was tried.
    notificationsRegistered_ = true;
    return manager_.StartDeviceNotifications(std::move(deliver));
}

LRESULT KeyboardLink::OnDeviceChange(WPARAM event, const DeviceInterfaceHeader* header) {
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return 0;
    if (!header || header->deviceType != DBT_DEVTYP_DEVICEINTERFACE) return 0;
    CString name = header->name;
    // Upper-cased here, while the patterns are compared as they stand.
    name.MakeUpper();
    const CString bluetooth = CString(platform::Utf8ToWide(platform::kHidOverGattUuid));

    int task = 0;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (event == DBT_DEVICEARRIVAL) {
            for (const DeviceDescription& rec : modes_) {
                // Because this break runs before any pattern test, a name holding the
                // HID-over-GATT UUID never matches a mode.
                if (Contains(name, bluetooth)) break;
                // Patterns are compared as they stand, so config.xml gives
                // them in upper case; an empty one matches every name.
                if (Contains(name, rec.interfacePattern)) {
                    task = TaskDeviceArrived;
                    break;
                }
            }
        } else {
            for (DeviceDescription& rec : modes_) {
                // Only modes that a scan marked connected are considered, so removing an interface
                // of an unmarked mode queues nothing.
                if (rec.connected == 0) continue;
                if (Contains(name, bluetooth)) break;
                if (Contains(name, rec.interfacePattern)) {
                    rec.connected = 0;
                    task = TaskDeviceRemoved;
                    break;
                }
            }
        }
    }
    // Pushed after lock_ is released, so the queue is never called under the list guard.
    if (task != 0 && tasks_) tasks_->PushTask(task);
    return 0;
}

void KeyboardLink::ClearDeviceLists() {
    std::lock_guard<std::mutex> l(lock_);
    keyboards_.clear();
    modes_.clear();
}

std::vector<DeviceDescription> KeyboardLink::Keyboards() const {
    std::lock_guard<std::mutex> l(lock_);
    return keyboards_;
}

std::vector<DeviceDescription> KeyboardLink::Modes() const {
    std::lock_guard<std::mutex> l(lock_);
    return modes_;
}

ProgramIdentity KeyboardLink::Identity() const {
    std::lock_guard<std::mutex> l(lock_);
    return identity_;
}

bool KeyboardLink::AnyInterfaceOpen() const {
    std::lock_guard<std::mutex> l(lock_);
    return anyInterfaceOpen_;
}

std::vector<int> KeyboardLink::ConnectedTypes() const {
    std::lock_guard<std::mutex> l(lock_);
    std::vector<int> types;
    // Walking keyboards_ gives config.xml order; the first find skips a type that two keyboards
    // share.
    for (const DeviceDescription& k : keyboards_) {
        if (std::find(types.begin(), types.end(), k.deviceType) != types.end()) continue;
        if (std::find(foundTypes_.begin(), foundTypes_.end(), k.deviceType) != foundTypes_.end())
            types.push_back(k.deviceType);
    }
    return types;
}

CString KeyboardLink::KeyboardName(int deviceType) const {
    std::lock_guard<std::mutex> l(lock_);
    // The first keyboard of that type gives the name, matching LoadLayout's choice.
    for (const DeviceDescription& k : keyboards_)
        if (k.deviceType == deviceType) return k.name;
    return CString();
}

bool KeyboardLink::DeviceMatched() const {
    std::lock_guard<std::mutex> l(lock_);
    return deviceMatched_;
}
