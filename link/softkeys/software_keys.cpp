/*
 * Drives the software keys: checks or installs the virtual-keyboard drivers, turns the current
 * profile's key assignments into the filter's table and a key map, and performs each reported key
 * on the shared VHidev device. OnSoftwareKey runs as the monitor's listener and reads keyMap_
 * under mapLock_, which LoadSoftwareKeyTable replaces. Macros play on the caller's thread and
 * StopMacros cuts them off through a generation counter and a condition variable. Shutdown,
 * PrepareForSleep and ResumeFromSleep take shutdownLock_, and the first two stop macros and
 * listening before the filter closes.
 */
#include "link/softkeys/software_keys.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "link/keys/key_codes.h"
#include "link/softkeys/vhidev.h"
#include "platform/paths.h"
#include "platform/timer_slack.h"

namespace softkeys {

namespace {

using keys::kKindKey;
using keys::kKindMacro;
using keys::kKindMouse;
using keys::kKindShortcut;
constexpr int kStepKeyPressed = 2;
constexpr int kStepKeyReleased = 3;

// Steps of mouse buttons keep the buttons' virtual keys (left 1, right 2,
// middle 4); the mouse report's bit for each, -1 for any other key.
int MouseButtonBit(int virtualKey) {
    switch (virtualKey) {
    case 0x01: return 0;
    case 0x02: return 1;
    case 0x04: return 2;
    default: return -1;
    }
}
constexpr auto kShortcutStepWait = std::chrono::milliseconds(10);
constexpr int kMinimumStepDelayMs = 5;

}  // namespace

SoftwareKeys::SoftwareKeys(SoftKeyHost& host, MacroSource& macros, std::shared_ptr<FilterBackend> filter,
                           SoftwareKeysSetup setup)
    : host_(host), macros_(macros), monitor_(std::move(filter)), setup_(std::move(setup)) {
    // Empty setup fields get the real folder, command runner and root check, so tests fill only
    // what they replace.
    if (setup_.driverFolder.empty()) setup_.driverFolder = DriverFolder(platform::ProgramFolder());
    if (!setup_.runCommand) setup_.runCommand = RunCommand;
    if (!setup_.isRoot) setup_.isRoot = [] { return geteuid() == 0; };
    // A keyboard that goes away may have held software keys down.
    monitor_.SetKeyboardLostHandler([] { VHidev::Instance().ReleaseAll(); });
}

SoftwareKeys::~SoftwareKeys() { Shutdown(); }

bool SoftwareKeys::RemoveDrivers() {
    const std::string helper = setup_.driverFolder + "/" + kDriverHelperName;
    // Only a helper that could not be started counts as failure; any other status from runCommand
    // is taken as success.
    return setup_.runCommand(HelperCommand(helper, {"remove"}, setup_.isRoot())) != -1;
}

bool SoftwareKeys::InstallDrivers() {
    VHidev& device = VHidev::Instance();
    // A device that opens means the drivers are in place, and the helper is not run.
    if (device.Open()) return true;
    RemoveDrivers();
    const std::string helper = setup_.driverFolder + "/" + kDriverHelperName;
    const std::string rules = RulesPath(setup_.driverFolder);
    if (setup_.runCommand(HelperCommand(helper, {"install", rules}, setup_.isRoot())) == -1) return false;
    return device.Open();
}

bool SoftwareKeys::StartSoftwareKeys() {
    VHidev& device = VHidev::Instance();
    // InstallDrivers removes before it installs, so the helper runs twice.
    if (!device.Open()) InstallDrivers();
    if (device.IsOpen()) {
        // Released first so the listener starts with no keys held.
        device.ReleaseAll();
        monitor_.AddListener(
            std::make_unique<HidUsbFilter::MonitorProxy<SoftwareKeys>>(this, &SoftwareKeys::OnSoftwareKey, 0));
        monitor_.OpenControl();
        return true;
    }
    // Reached when the device still cannot be opened after installing; false only reaches the
    // caller if ExitProcess returns.
    host_.ShowMessageBox(L"Install Driver", L"InstallDriver Error!");
    host_.ExitProcess(0);
    return false;
}

void SoftwareKeys::SetFilterKeyboards(std::vector<platform::InputDeviceId> ids) {
    monitor_.Filter().SetKeyboards(std::move(ids));
}

void SoftwareKeys::LoadSoftwareKeyTable() {
    VHidev& device = VHidev::Instance();
    device.ReleaseAll();
    StopMonitor();  // releases again, after the last event the thread handled
    ClearFilterTable();

    // Four bytes per entry: key code low byte, high byte, usage page, flag; key code 0x0123 gives
    // 0x23 then 0x01. Rows past kKeyTableEntries are dropped and the remaining bytes stay zero.
    std::array<std::uint8_t, kKeyTableBytes> table{};
    std::map<int, KeyAssignment> map;
    const auto rows = host_.CurrentKeyAssignments();
    const std::size_t count = std::min(rows.size(), kKeyTableEntries);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& row = rows[i];
        table[4 * i] = static_cast<std::uint8_t>(row.key_code & 0xFF);
        table[4 * i + 1] = static_cast<std::uint8_t>((row.key_code >> 8) & 0xFF);
        table[4 * i + 2] = kKeyboardUsagePage;
        table[4 * i + 3] = kKeyTableEntryFlag;
        // With duplicate key codes both rows enter the table, but the later row's assignment wins
        // in the map.
        map[row.key_code] = row;
    }
    {
        std::lock_guard<std::mutex> guard(mapLock_);
        // The map is swapped in before the table is sent, so a key the new table reports already
        // finds its row.
        keyMap_ = std::move(map);
    }
    monitor_.SendTable(table);

    // Stopped once more before Prepare and StartListening, so listening resumes on a fresh thread
    // over the new table.
    StopMonitor();
    monitor_.Prepare();
    monitor_.StartListening();
}

void SoftwareKeys::StopMonitor() {
    // What a listener held when it stopped would otherwise stay down: its
    // release may now never be handled.
    if (monitor_.StopMonitor()) VHidev::Instance().ReleaseAll();
}

void SoftwareKeys::ClearFilterTable() { monitor_.ClearTable(); }

std::map<int, KeyAssignment> SoftwareKeys::SoftwareKeyMap() const {
    std::lock_guard<std::mutex> guard(mapLock_);
    return keyMap_;
}

int SoftwareKeys::OnSoftwareKey(int code, bool pressed) {
    KeyAssignment row;
    {
        std::lock_guard<std::mutex> guard(mapLock_);
        auto it = keyMap_.find(code);
        if (it == keyMap_.end()) return 0;
        // The row is copied and the lock dropped before any device call, so a slow report never
        // holds up a table reload.
        row = it->second;
    }
    VHidev& device = VHidev::Instance();
    switch (row.macro_type) {
    case kKindKey:
        if (!device.Open()) break;
        // Values below 232 go out as keys; from 232 on they go out as the consumer usage
        // ConsumerUsageForKeyCode gives.
        if (row.macro_value < 232) {
            device.SetKey(row.macro_value, pressed);
        } else {
            device.SetConsumer(keys::ConsumerUsageForKeyCode(row.macro_value), pressed);
        }
        break;
    case kKindMouse:
        if (!device.Open()) break;
        if (const int bit = keys::MouseButtonBit(row.macro_value); bit >= 0) device.SetMouseButton(bit, pressed);
        break;
    case kKindShortcut:
        // Shortcuts and macros act on the press only; their release is ignored.
        if (pressed && device.Open()) PlayShortcut(row.macro_value);
        break;
    case kKindMacro:
        if (pressed) host_.QueueMacro(row.macro_value);
        break;
    default:
        break;
    }
    return 0;
}

void SoftwareKeys::PlayShortcut(int number) {
    VHidev& device = VHidev::Instance();
    const auto steps = keys::BuiltInShortcut(number);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The pause comes between steps, not before the first: three steps take about 20 ms.
        if (i > 0) std::this_thread::sleep_for(kShortcutStepWait);
        device.SetKey(steps[i].keyCode, !steps[i].release);
    }
    device.ReleaseAll();
}

void SoftwareKeys::PlaySoftwareMacro(int macroId) {
    using Clock = std::chrono::steady_clock;
    VHidev& device = VHidev::Instance();
    if (!device.Open()) return;
    device.ReleaseAll();
    // The generation is read before the macro is looked up, so a StopMacros from here on ends this
    // play.
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(macroLock_);
        generation = macroGeneration_;
    }
    MacroInfo macro;
    if (!macros_.GetMacro(macroId, macro)) return;
    // Both live for the whole playback and are dropped on return.
    const platform::FineTimerSlack fineTimers;
    const platform::PromptWakeups promptWakeups;
    bool stopped = false;
    // An unknown macro id has already returned; play_times of zero or less runs no pass, and the
    // steps are read again on every pass.
    for (int pass = 0; pass < macro.play_times && !stopped; ++pass) {
        const auto steps = macros_.ListMacroRecords(macroId);
        // Each wait runs from the moment the step's report went out and is
        // never cut short to catch up: a step keeps at least its delay. Only
        // StopMacros ends it early, and then the macro.
        for (const auto& step : steps) {
            // macroLock_ stays held while the step's report goes out, so StopMacros waits for a
            // step in progress and a stopped macro sends nothing further.
            std::unique_lock<std::mutex> guard(macroLock_);
            if (macroGeneration_ != generation) {
                stopped = true;
                break;
            }
            const bool down = step.type == kStepKeyPressed;
            // Any other kind of step (a pause entered by hand) only waits.
            if (down || step.type == kStepKeyReleased) {
                // A mouse button's virtual key wins over its key code; otherwise consumer key
                // codes go out as consumer usages and the rest as keys.
                const int button = MouseButtonBit(step.value);
                const int code = keys::VirtualKeyToKeyCode(step.value);
                if (button >= 0)
                    device.SetMouseButton(button, down);
                else if (keys::IsConsumerKeyCode(code))
                    device.SetConsumer(keys::ConsumerUsageForKeyCode(code), down);
                else
                    device.SetKey(code, down);
            }
            const auto sent = Clock::now();
            // A delay below kMinimumStepDelayMs is raised to it: delay 0 waits 5 ms, delay 30
            // waits 30 ms.
            const auto until = sent + std::chrono::milliseconds(std::max(step.delay_time, kMinimumStepDelayMs));
            // True only when the generation changed before the deadline; the wait releases
            // macroLock_ so StopMacros can take it.
            if (macroWake_.wait_until(guard, until, [&] { return macroGeneration_ != generation; })) {
                stopped = true;
                break;
            }
        }
        // Runs after every pass, a stopped one included, so nothing stays held.
        device.ReleaseAll();
    }
}

void SoftwareKeys::StopMacros() {
    {
        std::lock_guard<std::mutex> guard(macroLock_);
        // Incremented under the lock, then every waiting macro is woken outside it.
        ++macroGeneration_;
    }
    macroWake_.notify_all();
}

void SoftwareKeys::PrepareForSleep() {
    std::lock_guard<std::mutex> guard(shutdownLock_);
    StopMacros();
    StopMonitor();
    // Closing ends the grabs and removes the pass-through copies; the kernel
    // lets go of what they held.
    monitor_.CloseControl();
    VHidev::Instance().ReleaseAll();
}

void SoftwareKeys::ResumeFromSleep() {
    {
        std::lock_guard<std::mutex> guard(shutdownLock_);
        // When the filter cannot reopen, the table is not loaded again.
        if (!monitor_.OpenControl()) return;
    }
    LoadSoftwareKeyTable();
}

bool SoftwareKeys::StartKeyCapture(std::shared_ptr<platform::KeyCaptureSink> sink) {
    // Both the control and the filter must accept; the filter refuses while it is not open.
    return monitor_.ControlOpen() && monitor_.Filter().SetCapture(std::move(sink));
}

void SoftwareKeys::StopKeyCapture() {
    if (monitor_.ControlOpen()) monitor_.Filter().SetCapture(nullptr);
}

void SoftwareKeys::Shutdown() {
    std::lock_guard<std::mutex> guard(shutdownLock_);
    // A macro would otherwise press keys again after the release below.
    StopMacros();
    // Listening stops before the table clears and capture ends, and the filter closes last.
    StopMonitor();
    ClearFilterTable();
    StopKeyCapture();
    monitor_.CloseControl();
}

}  // namespace softkeys
