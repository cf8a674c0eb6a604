/*
 * Turns --simulate texts into keyboard choices, reads each keyboard type's connections from
 * config.xml, and installs simulated keyboards on a fresh SimulatedBus that becomes the default
 * HID backend. The parsing path runs ParseSimulateList, then ParseSimulateOption per part, then
 * SetupFromChoice, then InstallSimulatedKeyboards. What is installed lives in one static record
 * under a mutex. Each install replaces the record, the query functions copy shared pointers out of
 * it under the lock, and uninstalling empties it and restores the hidapi backend.
 */
#include "sim/install.h"

#include <cstdlib>
#include <mutex>

#include "link/device_description.h"
#include "link/device_manager.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/udev_monitor.h"
#include "xml/xml_document.h"

namespace sim {

namespace {

// The bus and keyboards of the last successful install, in the order they were given; the front
// keyboard is what InstalledKeyboard returns.
struct Installed {
    std::mutex m;
    std::shared_ptr<SimulatedBus> bus;
    std::vector<std::shared_ptr<SimulatedKeyboard>> keyboards;
};

// A function-local static, built on first use; C++ makes that initialisation thread-safe.
Installed& Current() {
    static Installed installed;
    return installed;
}

bool ParseInt(const std::string& s, int& out) {
    // Only unsigned decimal digits are accepted, so "-1" and "+2" fail. The nine-digit cap keeps v
    // at or below 999999999, which cannot overflow an int.
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

bool ParseSimulateOption(const std::string& text, SimulateChoice& choice) {
    SimulateChoice c;
    // Empty text keeps the defaults: type 201, mode 0, awake.
    if (text.empty()) {
        choice = c;
        return true;
    }
    std::vector<std::string> parts;
    // Splits on commas, keeping empty parts: "201," gives "201" and "", and the empty part then
    // fails ParseInt.
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (parts.size() > 3) return false;
    if (!ParseInt(parts[0], c.deviceType) || c.deviceType <= 0) return false;
    // Mode must be 0 to 2. Example: "201,1,asleep" gives type 201, mode 1, asleep, while
    // "201,0,asleep" is refused because the cable powers the keyboard.
    if (parts.size() > 1 && (!ParseInt(parts[1], c.mode) || c.mode > 2)) return false;
    if (parts.size() > 2) {
        if (parts[2] != "asleep" || c.mode == 0) return false;
        c.asleep = true;
    }
    choice = c;
    return true;
}

bool ParseSimulateList(const std::string& text, std::vector<SimulateChoice>& choices) {
    std::vector<SimulateChoice> out;
    for (size_t start = 0;;) {
        const size_t plus = text.find('+', start);
        const std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        SimulateChoice c;
        // "201+" or "+101" names no keyboard on one side.
        if ((part.empty() && (plus != std::string::npos || start > 0)) || !ParseSimulateOption(part, c)) return false;
        // One keyboard per type: "201+201,1" is refused.
        for (const SimulateChoice& o : out)
            if (o.deviceType == c.deviceType) return false;
        out.push_back(c);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    choices = std::move(out);
    return true;
}

bool ParseSimulateOption(const std::string& text, int& deviceType, int& mode) {
    SimulateChoice c;
    // Two ints cannot carry "asleep", so a choice asking for it is refused rather than dropped.
    if (!ParseSimulateOption(text, c) || c.asleep) return false;
    deviceType = c.deviceType;
    mode = c.mode;
    return true;
}

std::vector<SimConnection> ConnectionsFromConfig(int deviceType) {
    std::vector<SimConnection> out;
    xml::XmlDocument doc;
    // A missing or unreadable config.xml gives no connections.
    if (!doc.Load(platform::Utf8ToWide(platform::ProgramFolder() + "config.xml"))) return out;
    ConfigDescription config;
    ReadConfigDocument(doc, config, nullptr, nullptr);
    const std::wstring gatt = platform::Utf8ToWide(platform::kHidOverGattUuid);
    for (const DeviceDescription& m : config.modes) {
        if (m.deviceType != deviceType) continue;
        bool duplicate = false;
        // The first entry listed for a mode wins; later entries with the same mode are skipped.
        for (const SimConnection& c : out) duplicate = duplicate || c.mode == m.mode;
        if (duplicate) continue;
        SimConnection c;
        c.mode = m.mode;
        c.vendorId = static_cast<std::uint16_t>(m.vendorId);
        c.productId = static_cast<std::uint16_t>(m.productId);
        CString pattern = m.interfacePattern;
        // The interface pattern is searched in upper case, so its case does not decide whether it
        // names the GATT service.
        pattern.MakeUpper();
        c.bluetooth = pattern.find(gatt) != std::wstring::npos;
        out.push_back(c);
    }
    return out;
}

std::string DefaultStateFile(int deviceType) {
    const std::string folder = platform::DataHome() + "/keyloom-sim";
    // The parent is created before the subfolder; neither result is checked.
    platform::MakeDirectory(platform::DataHome());
    platform::MakeDirectory(folder);
    return folder + "/keyboard-" + std::to_string(deviceType) + ".state";
}

std::shared_ptr<SimulatedKeyboard> InstallSimulatedKeyboard(int deviceType, int mode, const std::string& stateFile) {
    SimKeyboardSetup setup;
    setup.deviceType = deviceType;
    setup.connections = ConnectionsFromConfig(deviceType);
    setup.stateFile = stateFile;
    // Null here leaves any earlier install in place.
    if (setup.connections.empty()) return nullptr;
    return InstallSimulatedKeyboard(setup, mode);
}

std::shared_ptr<SimulatedKeyboard> InstallSimulatedKeyboard(const SimKeyboardSetup& setup, int mode) {

    const auto all = InstallSimulatedKeyboards({SimPlug{setup, mode}});
    return all.empty() ? nullptr : all.front();
}

std::vector<std::shared_ptr<SimulatedKeyboard>> InstallSimulatedKeyboards(const std::vector<SimPlug>& plugs) {
    // Every plug is checked before anything is built, so one bad plug leaves the previous install
    // untouched. Mode -1 passes any keyboard that has connections.
    for (const SimPlug& p : plugs) {
        bool hasMode = p.mode == -1;
        for (const SimConnection& c : p.setup.connections) hasMode = hasMode || c.mode == p.mode;
        if (!hasMode || p.setup.connections.empty()) return {};
    }
    if (plugs.empty()) return {};
    auto bus = std::make_shared<SimulatedBus>();
    std::vector<std::shared_ptr<SimulatedKeyboard>> keyboards;
    for (const SimPlug& p : plugs) {
        auto keyboard = bus->AddKeyboard(p.setup);
        for (const SimConnection& c : p.setup.connections)
            if (p.mode == -1 || c.mode == p.mode) keyboard->Attach(c.mode);
        keyboards.push_back(keyboard);
    }
    {
        std::lock_guard<std::mutex> l(Current().m);
        Current().bus = bus;
        Current().keyboards = keyboards;
    }
    // Called after the lock is released.
    SetDefaultHidBackend(bus);
    return keyboards;
}

bool SetupFromChoice(const SimulateChoice& choice, SimKeyboardSetup& setup) {
    SimKeyboardSetup s;
    s.deviceType = choice.deviceType;
    s.connections = ConnectionsFromConfig(choice.deviceType);
    if (s.connections.empty()) return false;
    s.stateFile = DefaultStateFile(choice.deviceType);
    s.asleep = choice.asleep;
    setup = std::move(s);
    return true;
}

std::shared_ptr<SimulatedKeyboard> InstalledKeyboard() {
    std::lock_guard<std::mutex> l(Current().m);
    return Current().keyboards.empty() ? nullptr : Current().keyboards.front();
}

std::vector<std::shared_ptr<SimulatedKeyboard>> InstalledKeyboards() {
    std::lock_guard<std::mutex> l(Current().m);
    return Current().keyboards;
}

std::shared_ptr<SimulatedBus> InstalledBus() {
    std::lock_guard<std::mutex> l(Current().m);
    return Current().bus;
}

void UninstallSimulatedKeyboard() {
    {
        std::lock_guard<std::mutex> l(Current().m);
        // Without an install, the backend is left as it is.
        if (!Current().bus) return;
        Current().bus.reset();
        Current().keyboards.clear();
    }
    SetDefaultHidBackend(MakeHidapiBackend());
}

}  // namespace sim
