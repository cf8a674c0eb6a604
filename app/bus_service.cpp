/*
 * Serves the program's bus interface: it registers method, property and peer-gone handlers with
 * the platform bus, checks each call's signature and arguments on the dispatching thread, and
 * hands the work to a BusHost. Most calls are deferred and answered from the UI thread through
 * Answer, AnswerWith or AnswerOnWorker, some only after a fence in the worker's queue. Properties
 * are served from a snapshot cached under m_lock, which Refresh replaces and compares to emit
 * change signals; the keyboard list and the lighting owner are kept beside it. Every lambda posted
 * to the UI thread carries the shared alive flag, so work arriving after destruction does nothing.
 */
#include "app/bus_service.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

using platform::bus::Call;
using platform::bus::Reader;
using platform::bus::Writer;

namespace {

// The argument types of each method.
const std::map<std::string, std::string>& MethodSignatures() {
    // Maps each base method to its exact argument signature; OnMethod compares the whole string
    // before reading any argument.
    static const std::map<std::string, std::string> table = {
        {"SwitchProfile", "u"}, {"SetLight", "ua{sv}"},  {"SetKeyColours", "a(yu)"}, {"PlayMacro", "u"},
        {"Upload", "s"},        {"ReleaseAllKeys", ""},  {"ClaimLighting", "s"},     {"ReleaseLighting", ""},
        {"ReportFocus", "sss"},
    };
    return table;
}

// Swaps the low and high bytes of a 24-bit colour, so 0xFF8000 becomes 0x0080FF; bits above 24 are
// dropped.
int RgbToBgr(std::uint32_t rgb) {
    return static_cast<int>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

// Reads SetLight's settings; an error names the first bad entry.
BusError ReadLightChange(Reader& r, BusLightChange& change) {
    // Each entry is a dict entry holding a string key and a variant whose inner type is peeked
    // before it is entered.
    if (!r.Enter('a', "{sv}")) return {busapi::kErrorInvalidArgs, "the settings must be a{sv}"};
    while (r.Enter('e', "sv")) {
        std::string key;
        char type = 0;
        std::string contents;
        if (!r.String(key) || !r.Peek(type, contents) || !r.Enter('v', contents.c_str()))
            return {busapi::kErrorInvalidArgs, "unreadable setting"};
        // The four small settings take u values from 0 to 255, and colour takes 0 to 0xFFFFFF.
        // Example: brightness 300 fails with "brightness must be 0 to 255, not 300", while colour
        // 0xFF8000 is kept as BGR 0x0080FF.
        const bool small = key == "brightness" || key == "speed" || key == "direction" || key == "colorindex";
        if (small || key == "colour") {
            std::uint32_t v = 0;
            if (contents != "u" || !r.Uint32(v)) return {busapi::kErrorInvalidArgs, key + " must be of type u"};
            const std::uint32_t hi = small ? 255 : 0xFFFFFF;
            if (v > hi) return {busapi::kErrorOutOfRange, key + " must be 0 to " + std::to_string(hi) + ", not " + std::to_string(v)};
            if (key == "brightness") change.brightness = static_cast<int>(v);
            if (key == "speed") change.speed = static_cast<int>(v);
            if (key == "direction") change.direction = static_cast<int>(v);
            if (key == "colorindex") change.colorindex = static_cast<int>(v);
            if (key == "colour") change.colourBgr = RgbToBgr(v);
        } else if (key == "colorful") {
            bool b = false;
            if (contents != "b" || !r.Bool(b)) return {busapi::kErrorInvalidArgs, "colorful must be of type b"};
            change.colorful = b ? 1 : 0;
        } else {
            return {busapi::kErrorInvalidArgs,
                    "SetLight knows brightness, speed, direction, colorindex, colorful and colour, not " + key};
        }
        // The two exits leave the variant and then the dict entry, and the final exit leaves the
        // array. A key given twice keeps its last value, and keys not given stay as BusLightChange
        // initialises them, which SetLight skips when negative.
        r.Exit();
        r.Exit();
    }
    r.Exit();
    return {};
}

BusError ReadKeyColours(Reader& r, std::vector<std::pair<int, int>>& colours) {
    if (!r.Enter('a', "(yu)")) return {busapi::kErrorInvalidArgs, "the colours must be a(yu)"};
    std::uint8_t key = 0;
    std::uint32_t rgb = 0;
    // The count limit is tested as each element is entered, so the call fails on the first element
    // past kMaxKeyColours, before reading it.
    while (r.Enter('r', "yu")) {
        if (colours.size() >= busapi::kMaxKeyColours)
            return {busapi::kErrorOutOfRange,
                    "at most " + std::to_string(busapi::kMaxKeyColours) + " key colours in one call"};
        if (!r.Byte(key) || !r.Uint32(rgb)) return {busapi::kErrorInvalidArgs, "unreadable key colour"};
        r.Exit();
        // Key 0 and colours above 24 bits are refused; accepted pairs are kept as BGR in the order
        // given, repeats included, so the host's merge lets the last one win.
        if (key == 0) return {busapi::kErrorOutOfRange, "key code 0 names no key"};
        if (rgb > 0xFFFFFF) return {busapi::kErrorOutOfRange, "colour " + std::to_string(rgb) + " is above 0xFFFFFF"};
        colours.emplace_back(key, RgbToBgr(rgb));
    }
    r.Exit();
    return {};
}

// ReportFocus's names: the app id, the WM_CLASS instance and class, each
// short and without control characters (the sender is a script inside the
// desktop shell, not a person). Empty ones are left out.
BusError ReadFocusNames(Reader& r, std::vector<std::string>& names) {
    // Exactly three strings are read, as the (sss) signature fixes, and the result holds 0 to 3
    // names with empty ones and repeats skipped. Example: ("term", "term", "") gives one name.
    for (int i = 0; i < 3; ++i) {
        std::string name;
        if (!r.String(name)) return {busapi::kErrorInvalidArgs, "the names must be (sss)"};
        if (name.size() > busapi::kMaxFocusNameBytes)
            return {busapi::kErrorOutOfRange,
                    "a name is at most " + std::to_string(busapi::kMaxFocusNameBytes) + " bytes long"};
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7F) return {busapi::kErrorInvalidArgs, "a name holds a control character"};
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return {};
}

// The methods added with minor version 1.
const std::map<std::string, std::string>& EditMethodSignatures() {
    // The methods handled by OnEditMethod; OnMethod checks this table first.
    static const std::map<std::string, std::string> table = {
        {"AddProfile", "s"},        {"RenameProfile", "us"},  {"DeleteProfile", "u"}, {"SetKey", "uuyuis"},
        {"ResetKey", "uy"},         {"AddMacro", "sa{sv}"},   {"AddMacroStep", "uuuus"},
        {"FirmwareVersion", ""},    {"FactoryReset", ""},
    };
    return table;
}

// Example: times 100 gives "times must be 1 to 99, not 100".
BusError OutOfRange(const std::string& what, long long lo, long long hi, long long v) {
    return {busapi::kErrorOutOfRange,
            what + " must be " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + std::to_string(v)};
}

BusError NameTooLong(const std::string& what) {
    return {busapi::kErrorOutOfRange, what + " is longer than " + std::to_string(busapi::kMaxName) + " bytes"};
}

// AddMacro's playback settings: times (1 to 99), delay_type (1 to 3),
// delay_time (0 to 9999 ms), each u and optional.
BusError ReadMacroPlayback(Reader& r, BusMacro& macro) {
    if (!r.Enter('a', "{sv}")) return {busapi::kErrorInvalidArgs, "the settings must be a{sv}"};
    while (r.Enter('e', "sv")) {
        std::string key;
        char type = 0;
        std::string contents;
        if (!r.String(key) || !r.Peek(type, contents) || !r.Enter('v', contents.c_str()))
            return {busapi::kErrorInvalidArgs, "unreadable setting"};
        // target points at the BusMacro field the key names, or is null for an unknown key.
        int* target = key == "times" ? &macro.times : key == "delay_type" ? &macro.delayType
                    : key == "delay_time" ? &macro.delayTime : nullptr;
        if (!target)
            return {busapi::kErrorInvalidArgs, "AddMacro knows times, delay_type and delay_time, not " + key};
        std::uint32_t v = 0;
        if (contents != "u" || !r.Uint32(v)) return {busapi::kErrorInvalidArgs, key + " must be of type u"};
        // delay_time may be 0, while times and delay_type start at 1. A key given twice keeps its
        // last value.
        const std::uint32_t lo = key == "delay_time" ? 0 : 1;
        const std::uint32_t hi = key == "times" ? 99 : key == "delay_type" ? 3 : 9999;
        if (v < lo || v > hi) return OutOfRange(key, lo, hi, v);
        *target = static_cast<int>(v);
        r.Exit();
        r.Exit();
    }
    r.Exit();
    return {};
}

// A client name must be 1 to kMaxClientName bytes with no control characters; bytes of 0x80 and
// above pass, so UTF-8 names are accepted.
bool ValidClientName(const std::string& name) {
    if (name.empty() || name.size() > busapi::kMaxClientName) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

BusService::BusService(BusHost& host) : m_host(host) {}

BusService::~BusService() {
    *m_alive = false;
    Stop();
}

void BusService::RefreshLater() {
    // Posts one refresh per call; TaskDone calls it once per finished worker task.
    m_host.RunOnUiThread([this, alive = m_alive] {
        if (*alive) Refresh();
    });
}

void BusService::RefreshSoon() {
    // Coalesces calls: while a refresh is posted and not yet run, further calls add nothing. The
    // flag clears when the refresh starts, so a later change posts a new one, and a failed post
    // clears it at once.
    if (m_refreshPosted) return;
    m_refreshPosted = true;
    const bool posted = m_host.RunOnUiThread([this, alive = m_alive] {
        if (!*alive) return;
        m_refreshPosted = false;
        Refresh();
    });
    if (!posted) m_refreshPosted = false;
}

bool BusService::Start(std::string* why) {
    platform::bus::Service::Handlers handlers;
    // The handlers capture this; the bus calls them for method calls, property reads and departing
    // connections.
    handlers.method = [this](Call& call) { OnMethod(call); };
    handlers.property = [this](const std::string& name, Writer& w) { return WriteProperty(name, w); };
    handlers.peerGone = [this](const std::string& name) { OnPeerGone(name); };
    return m_bus.Start(busapi::kBusName, busapi::kObjectPath, busapi::kInterface, busapi::InterfaceXml(),
                       std::move(handlers), why);
}

void BusService::Stop() { m_bus.Stop(); }

bool BusService::WriteProperty(const std::string& name, Writer& w) {
    // Reads are served from the cached snapshot under m_lock, never from the host, so a property
    // read does not wait for the UI thread; an unknown name returns false.
    std::lock_guard<std::mutex> lock(m_lock);
    const BusSnapshot& s = m_snapshot;
    if (name == "Version") {
        w.Open('v', "u").Uint32(busapi::kMinorVersion).Close();
    } else if (name == "Connected") {
        w.Open('v', "b").Bool(s.connected).Close();
    } else if (name == "Keyboards") {
        // An array property is written as a variant holding an array of (us) structs, and each
        // Open is matched by one Close.
        w.Open('v', "a(us)").Open('a', "(us)");
        for (const BusKeyboard& k : m_keyboards) w.Open('r', "us").Uint32(k.deviceType).String(k.name).Close();
        w.Close().Close();
    } else if (name == "CurrentKeyboard") {
        w.Open('v', "u").Uint32(s.currentKeyboard).Close();
    } else if (name == "Profiles") {
        w.Open('v', "a(us)").Open('a', "(us)");
        for (const BusProfile& p : s.profiles) w.Open('r', "us").Uint32(p.id).String(p.name).Close();
        w.Close().Close();
    } else if (name == "CurrentProfile") {
        w.Open('v', "u").Uint32(s.currentProfile).Close();
    } else if (name == "LightMode") {
        w.Open('v', "u").Uint32(s.lightMode).Close();
    } else if (name == "Brightness") {
        w.Open('v', "u").Uint32(s.brightness).Close();
    } else if (name == "LightingOwner") {
        w.Open('v', "s").String(m_ownerClient).Close();
    } else {
        return false;
    }
    return true;
}

void BusService::Refresh() {
    // The host is asked outside the lock, and the comparison and replacement happen under it. The
    // first refresh reports all six properties; later ones report only those that differ.
    const BusSnapshot now = m_host.Snapshot();
    std::vector<std::string> changed;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const BusSnapshot& was = m_snapshot;
        const bool all = !m_haveSnapshot;
        if (all || now.connected != was.connected) changed.push_back("Connected");
        if (all || now.currentKeyboard != was.currentKeyboard) changed.push_back("CurrentKeyboard");
        if (all || now.profiles != was.profiles) changed.push_back("Profiles");
        if (all || now.currentProfile != was.currentProfile) changed.push_back("CurrentProfile");
        if (all || now.lightMode != was.lightMode) changed.push_back("LightMode");
        if (all || now.brightness != was.brightness) changed.push_back("Brightness");
        m_snapshot = now;
        m_haveSnapshot = true;
    }
    // Keyboards and LightingOwner are not compared here; KeyboardsScanned and SetOwner emit their
    // changes.
    if (!changed.empty() && m_bus.Running()) m_bus.EmitPropertiesChanged(std::move(changed));
}

void BusService::KeyboardsScanned(std::vector<BusKeyboard> keyboards) {
    std::vector<BusKeyboard> added, removed;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Keyboards are matched by device type only, so a new name under the same type produces no
        // signal.
        auto has = [](const std::vector<BusKeyboard>& list, const BusKeyboard& k) {
            for (const BusKeyboard& x : list)
                if (x.deviceType == k.deviceType) return true;
            return false;
        };
        for (const BusKeyboard& k : keyboards)
            if (!has(m_keyboards, k)) added.push_back(k);
        for (const BusKeyboard& k : m_keyboards)
            if (!has(keyboards, k)) removed.push_back(k);
        // The list is replaced even when the bus is not running or nothing differs, so the
        // Keyboards property stays current.
        m_keyboards = std::move(keyboards);
    }
    if (!m_bus.Running() || (added.empty() && removed.empty())) return;
    // Removals are signalled before additions, then the property change follows.
    for (const BusKeyboard& k : removed)
        m_bus.EmitSignal("KeyboardRemoved", [type = k.deviceType](Writer& w) { w.Uint32(type); });
    for (const BusKeyboard& k : added)
        m_bus.EmitSignal("KeyboardAdded", [k](Writer& w) { w.Uint32(k.deviceType).String(k.name); });
    m_bus.EmitPropertiesChanged({"Keyboards"});
}

void BusService::Answer(std::uint64_t token, std::function<BusError()> work, bool fence, bool refresh) {
    // Runs work on the UI thread and then refreshes if asked. An error is answered at once;
    // success is answered at once, or with fence from the worker once it reaches a fence queued
    // behind the call's tasks.
    const bool posted = m_host.RunOnUiThread([this, alive = m_alive, token, work = std::move(work), fence, refresh] {
        if (!*alive) return;
        const BusError error = work();
        if (refresh) Refresh();
        if (error) {
            m_bus.ReplyError(token, error.name, error.message);
        } else if (fence) {
            // Answered once the worker has done everything the call queued.
            m_host.QueueFence([this, token] { m_bus.Reply(token); });
        } else {
            m_bus.Reply(token);
        }
    });
    // A failed post answers the call with a failure so that it is not left pending.
    if (!posted) m_bus.ReplyError(token, "org.freedesktop.DBus.Error.Failed", "the program is ending");
}

void BusService::SetOwner(const std::string& sender, const std::string& client) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ownerSender = sender;
        m_ownerClient = client;
    }
    m_bus.EmitPropertiesChanged({"LightingOwner"});
    m_host.RunOnUiThread([this, alive = m_alive, client] {
        if (*alive) m_host.LightingOwnerChanged(client);
    });
}

void BusService::OnPeerGone(const std::string& uniqueName) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Only the departure of the connection that holds the claim clears it; other peers leaving
        // change nothing.
        if (m_ownerSender.empty() || m_ownerSender != uniqueName) return;
    }
    // The owner left without releasing: the program takes the lighting back.
    SetOwner({}, {});
}

void BusService::OnMethod(Call& call) {
    const std::string& member = call.Member();
    // Edit methods are routed before the base table so that their own signatures apply.
    if (EditMethodSignatures().count(member)) return OnEditMethod(call);
    const auto it = MethodSignatures().find(member);
    if (it == MethodSignatures().end()) {
        call.Error(busapi::kErrorUnknownMethod, "no method " + member + " in " + busapi::kInterface);
        return;
    }
    Reader& r = call.Args();
    // The signature must match exactly, so each read below meets the type it expects and its
    // result is not checked.
    if (r.Signature() != it->second) {
        call.Error(busapi::kErrorInvalidArgs,
                   member + " takes (" + it->second + "), not (" + r.Signature() + ")");
        return;
    }
    if (member == "SwitchProfile") {
        std::uint32_t id = 0;
        r.Uint32(id);
        // Answered after a fence, so the reply follows the switch's uploads in the worker's queue.
        Answer(call.Defer(), [this, id] { return m_host.SwitchProfile(id); }, true);
    } else if (member == "SetLight") {
        std::uint32_t mode = 0;
        r.Uint32(mode);
        BusLightChange change;
        if (const BusError e = ReadLightChange(r, change)) return call.Error(e.name, e.message);
        // Modes above 255 are refused here, before the host looks the mode up in the store.
        if (mode > 255) return call.Error(busapi::kErrorUnknownLightMode, "no light mode " + std::to_string(mode));
        Answer(call.Defer(), [this, mode, change] { return m_host.SetLight(mode, change); }, true);
    } else if (member == "SetKeyColours") {
        std::vector<std::pair<int, int>> colours;
        if (const BusError e = ReadKeyColours(r, colours)) return call.Error(e.name, e.message);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // While another connection holds the lighting claim its colour calls are refused; with
            // no claim, anyone may set colours.
            if (!m_ownerSender.empty() && m_ownerSender != call.Sender())
                return call.Error(busapi::kErrorLightingClaimed, "the lighting is claimed by " + m_ownerClient);
        }
        // Frequent calls merge on this thread; the first after the colours
        // were stored reads the stored set on the UI thread.
        BusError error;
        // First tried on this thread with anyThread true, which succeeds whenever a set is already
        // held. Only when none is held does the call go to the UI thread, without a fence or a
        // refresh.
        if (m_host.SetKeyColours(colours, true, error)) {
            if (error) return call.Error(error.name, error.message);
            return call.Reply();
        }
        Answer(call.Defer(), [this, colours = std::move(colours)] {
            BusError e;
            m_host.SetKeyColours(colours, false, e);
            return e;
        }, false, false);
    } else if (member == "PlayMacro") {
        std::uint32_t id = 0;
        r.Uint32(id);
        // Neither fenced nor followed by a refresh: the reply only confirms that the macro was
        // queued.
        Answer(call.Defer(), [this, id] { return m_host.PlayMacro(id); }, false, false);
    } else if (member == "Upload") {
        std::string what;
        r.String(what);
        // Validated here, so the host's mapping, which sends any other string to the custom
        // upload, sees only these three.
        if (what != "keys" && what != "light" && what != "custom")
            return call.Error(busapi::kErrorInvalidArgs, "Upload takes keys, light or custom, not \"" + what + "\"");
        Answer(call.Defer(), [this, what] { return m_host.Upload(what); }, true);
    } else if (member == "ReleaseAllKeys") {
        Answer(call.Defer(), [this] {
            m_host.ReleaseAllKeys();
            return BusError{};
        }, false, false);
    } else if (member == "ClaimLighting") {
        std::string client;
        r.String(client);
        if (!ValidClientName(client))
            return call.Error(busapi::kErrorInvalidArgs, "the client name must be 1 to " +
                                                             std::to_string(busapi::kMaxClientName) +
                                                             " printable characters");
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The current owner may claim again under a new client name; anyone else is refused
            // until the owner releases or disconnects.
            if (!m_ownerSender.empty() && m_ownerSender != call.Sender())
                return call.Error(busapi::kErrorLightingClaimed, "the lighting is claimed by " + m_ownerClient);
        }
        SetOwner(call.Sender(), client);
        call.Reply();
    } else if (member == "ReportFocus") {
        // Answered on this thread: the window follows the report on its own
        // thread, coalescing a burst of them.
        std::vector<std::string> names;
        if (const BusError e = ReadFocusNames(r, names)) return call.Error(e.name, e.message);
        // A false result from the host means focus reports are not being followed, and it is
        // reported under its own error name.
        if (!m_host.ReportFocus(names))
            return call.Error(busapi::kErrorFocusNotFollowed,
                              "profiles in this session follow no desktop script (see the Settings page)");
        call.Reply();
    } else if (member == "ReleaseLighting") {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Only the owning connection may release; with no owner, every release is refused.
            if (m_ownerSender.empty() || m_ownerSender != call.Sender())
                return call.Error(busapi::kErrorNotLightingOwner, "this connection does not own the lighting");
        }
        SetOwner({}, {});
        call.Reply();
    }
}

void BusService::AnswerWith(std::uint64_t token, std::function<BusError(platform::bus::Fill& reply)> work) {
    // Like Answer, but work fills the reply body and a refresh always follows, so profile and name
    // edits show in the properties.
    const bool posted = m_host.RunOnUiThread([this, alive = m_alive, token, work = std::move(work)] {
        if (!*alive) return;
        platform::bus::Fill reply;
        const BusError error = work(reply);
        Refresh();
        if (error)
            m_bus.ReplyError(token, error.name, error.message);
        else
            m_bus.Reply(token, std::move(reply));
    });
    if (!posted) m_bus.ReplyError(token, busapi::kErrorFailed, "the program is ending");
}

void BusService::AnswerOnWorker(std::uint64_t token, std::function<BusError(platform::bus::Fill& reply)> work) {
    // The keyboard check runs on the UI thread when the call is taken up; the work and its reply
    // then run on the worker at the fence, with no refresh.
    const bool posted = m_host.RunOnUiThread([this, alive = m_alive, token, work = std::move(work)] {
        if (!*alive) return;
        if (!m_host.KeyboardAvailable()) {
            m_bus.ReplyError(token, busapi::kErrorNoKeyboard, "no keyboard is connected");
            return;
        }
        // The fence runs on the worker: the request goes out between the
        // window's tasks, never beside one.
        m_host.QueueFence([this, token, work] {
            platform::bus::Fill reply;
            const BusError error = work(reply);
            if (error)
                m_bus.ReplyError(token, error.name, error.message);
            else
                m_bus.Reply(token, std::move(reply));
        });
    });
    if (!posted) m_bus.ReplyError(token, busapi::kErrorFailed, "the program is ending");
}

void BusService::OnEditMethod(Call& call) {
    const std::string& member = call.Member();
    // at cannot throw here, because OnMethod routes only names found in this table.
    const std::string& signature = EditMethodSignatures().at(member);
    Reader& r = call.Args();
    if (r.Signature() != signature)
        return call.Error(busapi::kErrorInvalidArgs, member + " takes (" + signature + "), not (" + r.Signature() + ")");
    // Ids above this cannot become the host's int ids.
    constexpr std::uint32_t kMaxId = 0x7FFFFFFF;
    // Builds a reply filler that writes one u, used for returned ids and the firmware version.
    auto returnId = [](std::uint32_t id) { return [id](Writer& w) { w.Uint32(id); }; };
    if (member == "AddProfile") {
        std::string name;
        r.String(name);
        // Names longer than kMaxName bytes are refused before the call is deferred; an empty name
        // reaches the host, which adds a default profile for it.
        if (name.size() > busapi::kMaxName) return call.Error(NameTooLong("the name").name, NameTooLong("the name").message);
        AnswerWith(call.Defer(), [this, name, returnId](platform::bus::Fill& reply) {
            std::uint32_t id = 0;
            const BusError e = m_host.AddProfile(name, id);
            if (!e) reply = returnId(id);
            return e;
        });
    } else if (member == "RenameProfile") {
        std::uint32_t id = 0;
        std::string name;
        r.Uint32(id);
        r.String(name);
        if (name.size() > busapi::kMaxName) return call.Error(NameTooLong("the name").name, NameTooLong("the name").message);
        AnswerWith(call.Defer(), [this, id, name](platform::bus::Fill&) { return m_host.RenameProfile(id, name); });
    } else if (member == "DeleteProfile") {
        std::uint32_t id = 0;
        r.Uint32(id);
        // Ids above INT32_MAX pass here, and the host refuses them as unknown.
        AnswerWith(call.Defer(), [this, id](platform::bus::Fill&) { return m_host.DeleteProfile(id); });
    } else if (member == "SetKey" || member == "ResetKey") {
        BusKeyEdit edit;
        std::uint8_t key = 0;
        // Both methods start with the profile; SetKey then reads layer, key, kind, value and
        // description, and ResetKey only the key.
        r.Uint32(edit.profile);
        if (member == "SetKey") {
            std::uint32_t kind = 0;
            std::int32_t value = 0;
            r.Uint32(edit.layer);
            r.Byte(key);
            r.Uint32(kind);
            r.Int32(value);
            r.String(edit.description);
            // kind must be 0 to 12, value may be any int32 except the minimum, the layer must fit
            // an int and the description kMaxName bytes.
            if (kind > 12) {
                const BusError e = OutOfRange("kind", 0, 12, kind);
                return call.Error(e.name, e.message);
            }
            if (value == INT32_MIN) return call.Error(busapi::kErrorOutOfRange, "value may not be -2147483648");
            if (edit.layer > kMaxId) return call.Error(busapi::kErrorOutOfRange, "no layer " + std::to_string(edit.layer));
            if (edit.description.size() > busapi::kMaxName)
                return call.Error(NameTooLong("the description").name, NameTooLong("the description").message);
            edit.kind = static_cast<int>(kind);
            edit.value = value;
        } else {
            r.Byte(key);
            edit.reset = true;
        }
        // Checks shared by both methods: key 0 names no key, and a profile above INT32_MAX is
        // unknown.
        if (key == 0) return call.Error(busapi::kErrorOutOfRange, "key code 0 names no key");
        if (edit.profile > kMaxId)
            return call.Error(busapi::kErrorUnknownProfile, "no profile with id " + std::to_string(edit.profile));
        edit.keyCode = key;
        AnswerWith(call.Defer(), [this, edit](platform::bus::Fill&) { return m_host.EditKey(edit); });
    } else if (member == "AddMacro") {
        BusMacro macro;
        r.String(macro.name);
        if (macro.name.size() > busapi::kMaxName)
            return call.Error(NameTooLong("the name").name, NameTooLong("the name").message);
        if (const BusError e = ReadMacroPlayback(r, macro)) return call.Error(e.name, e.message);
        AnswerWith(call.Defer(), [this, macro, returnId](platform::bus::Fill& reply) {
            std::uint32_t id = 0;
            const BusError e = m_host.AddMacro(macro, id);
            if (!e) reply = returnId(id);
            return e;
        });
    } else if (member == "AddMacroStep") {
        BusMacroStep step;
        std::uint32_t type = 0, value = 0, delay = 0;
        r.Uint32(step.macro);
        r.Uint32(type);
        r.Uint32(value);
        r.Uint32(delay);
        r.String(step.description);
        BusError e;
        // The checks run in this order and only the first failure is reported. Example: type 300
        // together with value 70000 reports only the type.
        if (type > 255) e = OutOfRange("type", 0, 255, type);
        else if (value > 65535) e = OutOfRange("value", 0, 65535, value);
        else if (delay > 65535) e = OutOfRange("delay", 0, 65535, delay);
        else if (step.description.size() > busapi::kMaxName) e = NameTooLong("the description");
        else if (step.macro == 0 || step.macro > kMaxId)
            e = {busapi::kErrorUnknownMacro, "no macro with id " + std::to_string(step.macro)};
        if (e) return call.Error(e.name, e.message);
        step.type = static_cast<int>(type);
        step.value = static_cast<int>(value);
        step.delay = static_cast<int>(delay);
        AnswerWith(call.Defer(), [this, step](platform::bus::Fill&) { return m_host.AddMacroStep(step); });
    } else if (member == "FirmwareVersion") {
        // Runs on the worker, so the version request goes out between the window's tasks; the
        // reply carries the version as u.
        AnswerOnWorker(call.Defer(), [this, returnId](platform::bus::Fill& reply) {
            std::uint32_t version = 0;
            const BusError e = m_host.ReadFirmwareVersion(version);
            if (!e) reply = returnId(version);
            return e;
        });
    } else if (member == "FactoryReset") {
        // Also on the worker; the host checks the keyboard again there before resetting.
        AnswerOnWorker(call.Defer(), [this](platform::bus::Fill&) { return m_host.FactoryReset(); });
    }
}
