// The running program's interface on the session bus (org.keyloom.Keyloom1,
// described in data/dbus/). BusService speaks the protocol: it checks every
// argument on the bus thread, hands the work to the program through BusHost,
// keeps the property values and tells the bus when they change, and keeps
// the lighting owner.
//
// Threads: calls arrive on the bus thread. What touches the store, the pages
// or the task queue runs on the UI thread through BusHost::RunOnUiThread, and
// answers that wait for the keyboard wait for a fence in the worker's queue,
// so a call and a click never write to the keyboard at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/session_bus.h"

namespace busapi {

constexpr const char* kBusName = "org.keyloom.Keyloom1";
constexpr const char* kObjectPath = "/org/keyloom/Keyloom1";
constexpr const char* kInterface = "org.keyloom.Keyloom1";
// Raised for every addition to the interface; a break gets a new interface name.
constexpr std::uint32_t kMinorVersion = 1;  // 1: ReportFocus and the database and keyboard edits
// SetKeyColours takes at most this many entries (a keyboard has fewer keys).
constexpr std::size_t kMaxKeyColours = 256;
constexpr std::size_t kMaxClientName = 64;
// ReportFocus takes names of at most this many bytes each.
constexpr std::size_t kMaxFocusNameBytes = 255;
// Profile, macro and step names and descriptions, in bytes.
constexpr std::size_t kMaxName = 1024;

constexpr const char* kErrorNoKeyboard = "org.keyloom.Keyloom1.Error.NoKeyboard";
constexpr const char* kErrorUnknownProfile = "org.keyloom.Keyloom1.Error.UnknownProfile";
constexpr const char* kErrorUnknownMacro = "org.keyloom.Keyloom1.Error.UnknownMacro";
constexpr const char* kErrorUnknownLightMode = "org.keyloom.Keyloom1.Error.UnknownLightMode";
constexpr const char* kErrorOutOfRange = "org.keyloom.Keyloom1.Error.OutOfRange";
constexpr const char* kErrorLightingClaimed = "org.keyloom.Keyloom1.Error.LightingClaimed";
constexpr const char* kErrorNotLightingOwner = "org.keyloom.Keyloom1.Error.NotLightingOwner";
constexpr const char* kErrorFocusNotFollowed = "org.keyloom.Keyloom1.Error.FocusNotFollowed";
// The program's rules said no (a blocked name, the last profile, the profile limit).
constexpr const char* kErrorRefused = "org.keyloom.Keyloom1.Error.Refused";
constexpr const char* kErrorNoAnswer = "org.keyloom.Keyloom1.Error.NoAnswer";
constexpr const char* kErrorFailed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kErrorUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";

// The interface's introspection data, as shipped in data/dbus/.
const char* InterfaceXml();

}  // namespace busapi

struct BusKeyboard {
    std::uint32_t deviceType = 0;
    std::string name;
    bool operator==(const BusKeyboard&) const = default;
};

struct BusProfile {
    std::uint32_t id = 0;
    std::string name;
    bool operator==(const BusProfile&) const = default;
};

// What the properties show, read on the UI thread (keyboards on the worker).
struct BusSnapshot {
    bool connected = false;
    std::uint32_t currentKeyboard = 0;
    std::vector<BusProfile> profiles;
    std::uint32_t currentProfile = 0;
    std::uint32_t lightMode = 0;
    std::uint32_t brightness = 0;
};

// The light settings a SetLight call changes; unset ones keep their value.
struct BusLightChange {
    int brightness = -1, speed = -1, direction = -1, colorindex = -1, colorful = -1;
    long long colourBgr = -1;  // the store's 0x00BBGGRR
};

// An error to answer with; empty name: success.
struct BusError {
    std::string name;
    std::string message;
    explicit operator bool() const { return !name.empty(); }
};

// A key's function as SetKey gives it; kind 0 and value 0 with `reset`
// removes the key's row (ResetKey).
struct BusKeyEdit {
    std::uint32_t profile = 0;  // 0: the current one
    std::uint32_t layer = 0;
    int keyCode = 0;
    int kind = 0;
    int value = 0;
    std::string description;  // empty: the text the key page gives it
    bool reset = false;
};

struct BusMacro {
    std::string name;
    int times = -1, delayType = -1, delayTime = -1;  // -1: the default
};

struct BusMacroStep {
    std::uint32_t macro = 0;
    int type = 0, value = 0, delay = 0;
    std::string description;
};

// What the interface needs of the program.
class BusHost {
public:
    virtual ~BusHost() = default;
    // Any thread.
    virtual bool RunOnUiThread(std::function<void()> fn) = 0;
    // Any thread: `reached` runs on the worker once every task queued
    // before it has run or been dropped.
    virtual void QueueFence(std::function<void()> reached) = 0;
    // The rest on the UI thread.
    virtual BusSnapshot Snapshot() = 0;
    virtual BusError SwitchProfile(std::uint32_t profile) = 0;
    virtual BusError SetLight(std::uint32_t mode, const BusLightChange& change) = 0;
    // Takes the colours (0x00BBGGRR) and queues their upload. `anyThread`:
    // called on the bus thread, where it may decline (false) when it needs
    // the UI thread, and is called there again.
    virtual bool SetKeyColours(const std::vector<std::pair<int, int>>& colours, bool anyThread, BusError& error) = 0;
    virtual BusError PlayMacro(std::uint32_t macro) = 0;
    // "keys", "light" or "custom", already checked.
    virtual BusError Upload(const std::string& what) = 0;
    virtual void ReleaseAllKeys() = 0;
    // The window shows the owner and leaves the per-key colours alone; empty: nobody.
    virtual void LightingOwnerChanged(const std::string& client) = 0;
    // Bus thread: a desktop script reports the focused window's names
    // (already checked). False when this session's profiles follow no
    // script (another source runs, or none): the report is not used.
    virtual bool ReportFocus(const std::vector<std::string>& /*names*/) { return false; }

    // Database edits, on the UI thread, made as keyloomctl makes them on its
    // own and then shown by the window. `id`: what was made.
    virtual BusError AddProfile(const std::string& name, std::uint32_t& id) = 0;
    virtual BusError RenameProfile(std::uint32_t profile, const std::string& name) = 0;
    virtual BusError DeleteProfile(std::uint32_t profile) = 0;
    virtual BusError EditKey(const BusKeyEdit& edit) = 0;
    virtual BusError AddMacro(const BusMacro& macro, std::uint32_t& id) = 0;
    virtual BusError AddMacroStep(const BusMacroStep& step) = 0;
    // Keyboard requests, on the worker in turn with its tasks.
    virtual BusError ReadFirmwareVersion(std::uint32_t& version) = 0;
    virtual BusError FactoryReset() = 0;
    // UI thread: false (NoKeyboard) when there is no keyboard to ask.
    virtual bool KeyboardAvailable() = 0;
};

class BusService {
public:
    explicit BusService(BusHost& host);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // False, and the program goes on without it, when there is no session
    // bus or another copy holds the name.
    bool Start(std::string* why = nullptr);
    void Stop();
    bool Running() const { return m_bus.Running(); }

    // UI thread: reads the host's state and tells the bus what changed.
    void Refresh();
    // Any thread: Refresh on the UI thread, unless the service is gone by then.
    void RefreshLater();
    // UI thread, as often as the window likes (every control notification):
    // one Refresh after the current message, however many asked meanwhile.
    void RefreshSoon();
    // Worker thread, after a device scan: the connected keyboards.
    void KeyboardsScanned(std::vector<BusKeyboard> keyboards);

private:
    void OnMethod(platform::bus::Call& call);
    // The methods added with minor version 1: database edits and keyboard requests.
    void OnEditMethod(platform::bus::Call& call);
    // Answers with `reply` (what the call returns) once `work` succeeded on the UI thread.
    void AnswerWith(std::uint64_t token, std::function<BusError(platform::bus::Fill& reply)> work);
    // Runs `work` on the worker after the tasks queued before it.
    void AnswerOnWorker(std::uint64_t token, std::function<BusError(platform::bus::Fill& reply)> work);
    bool WriteProperty(const std::string& name, platform::bus::Writer& w);
    void OnPeerGone(const std::string& uniqueName);
    // Runs `work` on the UI thread; its error, or (after the worker's fence
    // when `fence`) success, answers the call. `refresh`: the call may have
    // changed what the properties show.
    void Answer(std::uint64_t token, std::function<BusError()> work, bool fence, bool refresh = true);
    void SetOwner(const std::string& sender, const std::string& client);

    BusHost& m_host;
    platform::bus::Service m_bus;
    // Cleared when the service goes: work it posted to the UI thread that
    // runs later does nothing.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);

    mutable std::mutex m_lock;  // what the properties show, and the owner
    BusSnapshot m_snapshot;
    bool m_haveSnapshot = false;
    bool m_refreshPosted = false;  // UI thread only
    std::vector<BusKeyboard> m_keyboards;
    std::string m_ownerSender;  // unique name of the lighting owner's connection
    std::string m_ownerClient;
};
