// The main window's side of the keyboard link: reading the device
// description and the layout, the device scan, and the device-change handler
// that turns interface arrivals and removals into refresh tasks.
//
// The main window owns one KeyboardLink and implements the observer (device
// strip, Home page labels, tabs, keyboard pictures), the database switch and
// the task sink. Threads: LoadDeviceDescription and OnDeviceChange run on the
// UI thread, ScanDevices on the worker; the mode records they share are
// guarded here, and observer calls are made outside that guard.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "core/window_state.h"
#include "link/device_description.h"
#include "link/device_manager.h"
#include "platform/filter_core.h"

// WM_DEVICECHANGE as the window procedure receives it.
inline constexpr UINT DBT_DEVICEARRIVAL = 0x8000;
inline constexpr UINT DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr int DBT_DEVTYP_DEVICEINTERFACE = 5;

struct DeviceInterfaceHeader {
    int deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    CString name;  // interface name, HID#VID_1209&PID_0001&MI_01#HIDRAW3
};

// The keyboards the key filter takes: the vendor and product id of every
// mode record, in record order, each pair once. A mode without a usable id
// (0, or beyond 16 bits, as a missing or broken vid or pid reads) names no
// device and is left out rather than cut down to some other device's id.
std::vector<platform::InputDeviceId> FilterKeyboardIds(const std::vector<DeviceDescription>& modes);

class KeyboardLink {
public:
    explicit KeyboardLink(DeviceManager& manager = DeviceManager::Instance());
    ~KeyboardLink();
    KeyboardLink(const KeyboardLink&) = delete;
    KeyboardLink& operator=(const KeyboardLink&) = delete;

    // Each may be null (nothing is shown, switched or queued then); they
    // must outlive this object.
    void SetObserver(IDeviceDescriptionObserver* observer) { observer_ = observer; }
    void SetDatabaseSwitch(IDatabaseSwitch* store) { database_ = store; }
    // The device-change handler queues scans here.
    void SetTaskQueue(ITaskQueue* tasks) { tasks_ = tasks; }
    // The main window's state: its current profile is the one the layout's
    // light modes are given (profile 0 without a state).
    void SetWindowState(const WindowState* window) { window_ = window; }
    // Where config.xml and layouts\ are, without a trailing separator; the
    // program folder unless set.
    void SetProgramFolder(const CString& folderNoSlash) { folder_ = folderNoSlash; }
    // How device changes reach OnDeviceChange: the main window posts them to
    // its own window so they are handled on the UI thread. Unset, the
    // notifying thread calls OnDeviceChange itself.
    void SetDeviceChangeDelivery(std::function<void(const DeviceChange&)> deliver) { deliver_ = std::move(deliver); }

    // config.xml into the lists and the identity, the device strip, the
    // manager's targets; then the layout of device type 201 and the device
    // notifications.
    void LoadDeviceDescription();
    // The keyboard of that type: database switch, then its layout file. A
    // file that fails to load leaves the previous layout as it was.
    void LoadLayout(int deviceType);
    // The device scan of the connection refresh tasks.
    void ScanDevices();
    // The connection refresh's "keyboard present", asked after ScanDevices
    // once the addressed device type is set: false only when the connection
    // is a wireless receiver (mode 1 or 2) and no keyboard answers behind it
    // (DeviceManager::KeyboardAnswers). The cable powers the keyboard, so
    // mode 0 counts as present without asking; with no interface of the
    // addressed type (mode -1) there is no receiver to ask through either.
    // Runs on the worker: the answer takes 32 to 48 ms.
    bool KeyboardPresent();
    // Starts the bus's notifications towards OnDeviceChange (through the
    // delivery, when set).
    bool RegisterDeviceNotifications();
    // Arrival: queues TaskDeviceArrived for the first mode whose pattern is in the name.
    // Removal: for the first connected mode whose pattern is in the name,
    // clears connected and queues TaskDeviceRemoved. Bluetooth HID service names are
    // ignored either way. Always 0.
    LRESULT OnDeviceChange(WPARAM event, const DeviceInterfaceHeader* header);
    // The two lists are emptied when the main window goes away.
    void ClearDeviceLists();

    // The event and header a bus notification stands for.
    static WPARAM EventOf(const DeviceChange& change);
    static DeviceInterfaceHeader HeaderOf(const DeviceChange& change);

    std::vector<DeviceDescription> Keyboards() const;
    std::vector<DeviceDescription> Modes() const;
    // FilterKeyboardIds of the mode list; for SoftwareKeys::SetFilterKeyboards
    // once LoadDeviceDescription has run.
    std::vector<platform::InputDeviceId> FilterKeyboards() const { return FilterKeyboardIds(Modes()); }
    ProgramIdentity Identity() const;
    // Replaced only by LoadLayout; the main window does not run a layout
    // load while an upload reads it.
    const KeyboardLayout& Layout() const { return layout_; }
    KeyboardLayout& Layout() { return layout_; }
    bool AnyInterfaceOpen() const;
    bool DeviceMatched() const;
    // The device types the last scan found, each once, in config.xml's
    // keyboard order.
    std::vector<int> ConnectedTypes() const;
    // The name config.xml gives the keyboard of that type; empty when none.
    CString KeyboardName(int deviceType) const;
    DeviceManager& Manager() { return manager_; }

private:
    CString Folder() const;

    DeviceManager& manager_;
    IDeviceDescriptionObserver* observer_ = nullptr;
    IDatabaseSwitch* database_ = nullptr;
    ITaskQueue* tasks_ = nullptr;
    const WindowState* window_ = nullptr;
    CString folder_;
    std::function<void(const DeviceChange&)> deliver_;
    bool notificationsRegistered_ = false;

    mutable std::mutex lock_;  // the lists, the identity and the two flags
    std::vector<DeviceDescription> keyboards_;
    std::vector<DeviceDescription> modes_;
    ProgramIdentity identity_;
    bool anyInterfaceOpen_ = false;
    bool deviceMatched_ = false;
    std::vector<int> foundTypes_;  // of the last scan, in mode order

    KeyboardLayout layout_;
};
