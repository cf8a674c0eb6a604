#include "app/bus_host.h"

#include "app/keyboard_dlg.h"
#include "app/pages/lighting_page.h"
#include "link/softkeys/vhidev.h"
#include "store/profile_store.h"
#include "tavri/host.h"

namespace {

BusError NoKeyboard() { return {busapi::kErrorNoKeyboard, "no keyboard is connected"}; }

// A bus call's uploads open no busy dialog: the call returns to its caller
// with its tasks queued, and the answer waits for the worker instead.
class NoBusyDialog {
public:
    explicit NoBusyDialog(BusyDialogs& busy) : busy_(busy) { busy_.SetSuppressed(true); }
    ~NoBusyDialog() { busy_.SetSuppressed(false); }
    NoBusyDialog(const NoBusyDialog&) = delete;
    NoBusyDialog& operator=(const NoBusyDialog&) = delete;

private:
    BusyDialogs& busy_;
};

}  // namespace

KeyboardBusHost::KeyboardBusHost(KeyboardDlg& dlg) : m_dlg(dlg) {
    m_storeThread = std::thread([this] { StoreLoop(); });
}

KeyboardBusHost::~KeyboardBusHost() {
    {
        std::lock_guard<std::mutex> lock(m_colourLock);
        m_stopping = true;
    }
    m_colourWake.notify_all();
    m_storeThread.join();
    *m_alive = false;
    StoreColours();
}

bool KeyboardBusHost::RunOnUiThread(std::function<void()> fn) { return HostInvokeOnUiThread(std::move(fn)); }

void KeyboardBusHost::QueueFence(std::function<void()> reached) {
    std::lock_guard<std::mutex> lock(m_fenceLock);
    m_fences.push_back(std::move(reached));
    m_dlg.PushTask(TaskBusFence);
}

void KeyboardBusHost::TaskDone(int code, bool ran) {
    if (code == TaskBusFence) {
        std::function<void()> reached;
        {
            std::lock_guard<std::mutex> lock(m_fenceLock);
            if (m_fencesRunEarly > 0) {
                --m_fencesRunEarly;
                return;
            }
            if (m_fences.empty()) return;
            reached = std::move(m_fences.front());
            m_fences.pop_front();
        }
        reached();
        return;
    }
    // The next code a fence: what the caller waited for is done now.
    int next = 0;
    if (m_dlg.Tasks().Codes().At(ran ? 1 : 0, next) && next == TaskBusFence) {
        std::function<void()> reached;
        {
            std::lock_guard<std::mutex> lock(m_fenceLock);
            // Fences run early have left the list: the front is the next.
            if (!m_fences.empty()) {
                reached = std::move(m_fences.front());
                m_fences.pop_front();
                ++m_fencesRunEarly;
            }
        }
        if (reached) reached();
    }
    if (!m_service) return;
    if (code == TaskStartup || code == TaskDeviceArrived || code == TaskDeviceRemoved) {
        // The scan ran on this thread; its lists are read here.
        // A keyboard is connected when one of its modes (cable, receiver) is.
        std::vector<BusKeyboard> keyboards;
        const std::vector<DeviceDescription> modes = m_dlg.Link().Modes();
        for (const DeviceDescription& k : m_dlg.Link().Keyboards()) {
            bool connected = false;
            for (const DeviceDescription& m : modes) connected = connected || (m.deviceType == k.deviceType && m.connected);
            if (connected) keyboards.push_back({static_cast<std::uint32_t>(k.deviceType), k.name.ToUtf8()});
        }
        m_service->KeyboardsScanned(std::move(keyboards));
    }
    m_service->RefreshLater();
}

bool KeyboardBusHost::KeyboardReady() const { return m_dlg.IsConnected() && m_dlg.KeyboardPresent(); }

BusSnapshot KeyboardBusHost::Snapshot() {
    BusSnapshot s;
    s.connected = KeyboardReady();
    s.currentKeyboard = s.connected ? static_cast<std::uint32_t>(m_dlg.State().deviceType.load()) : 0;
    if (ProfileRules* rules = m_dlg.Rules()) {
        EntryList& list = rules->Profiles();
        for (int i = 0; i < list.GetCount(); ++i)
            s.profiles.push_back({static_cast<std::uint32_t>(list.GetItemData(i)), list.GetText(i).ToUtf8()});
    }
    s.currentProfile = static_cast<std::uint32_t>(m_dlg.State().currentProfile.load());
    ProfileStore& store = ProfileStore::Instance();
    const int lightProfile = m_dlg.State().lightProfile.load();
    const int mode = store.GetActiveLightMode(lightProfile);
    s.lightMode = mode > 0 ? static_cast<std::uint32_t>(mode) : 0;
    LightSettingRow row;
    if (store.GetLightSetting(lightProfile, mode, row) && row.brightness > 0)
        s.brightness = static_cast<std::uint32_t>(row.brightness);
    return s;
}

BusError KeyboardBusHost::SwitchProfile(std::uint32_t profile) {
    ProfileRules* rules = m_dlg.Rules();
    if (!KeyboardReady() || !rules) return NoKeyboard();
    EntryList& list = rules->Profiles();
    for (int i = 0; i < list.GetCount(); ++i)
        if (static_cast<std::uint32_t>(list.GetItemData(i)) == profile) {
            NoBusyDialog quiet(m_dlg.Busy());
            rules->SwitchProfile(i);
            return {};
        }
    return {busapi::kErrorUnknownProfile, "no profile with id " + std::to_string(profile)};
}

BusError KeyboardBusHost::SetLight(std::uint32_t mode, const BusLightChange& change) {
    if (!KeyboardReady()) return NoKeyboard();
    ProfileStore& store = ProfileStore::Instance();
    const int lightProfile = m_dlg.State().lightProfile.load();
    const int m = static_cast<int>(mode);
    LightSettingRow row;
    if (!store.GetLightSetting(lightProfile, m, row)) return {busapi::kErrorUnknownLightMode, "no light mode " + std::to_string(mode)};
    const LightSettingRow before = row;
    if (change.brightness >= 0) row.brightness = change.brightness;
    if (change.speed >= 0) row.speed = change.speed;
    if (change.direction >= 0) row.direction = change.direction;
    if (change.colorindex >= 0) row.colorindex = change.colorindex;
    if (change.colorful >= 0) row.colorful = change.colorful;
    if (change.colourBgr >= 0) row.colorValue = static_cast<int>(change.colourBgr);
    const bool changed = row.brightness != before.brightness || row.speed != before.speed ||
                         row.direction != before.direction || row.colorindex != before.colorindex ||
                         row.colorful != before.colorful || row.colorValue != before.colorValue;
    if (changed && !store.UpdateLightSetting(lightProfile, m, row))
        return {"org.freedesktop.DBus.Error.Failed", "the light mode could not be stored"};
    // As a click in the mode list: the page shows the mode and queues its upload.
    NoBusyDialog quiet(m_dlg.Busy());
    LightingPage* page = m_dlg.Lighting();
    if (!page || !page->ChooseMode(m)) {
        store.SetActiveLightMode(lightProfile, m);
        m_dlg.State().currentLightMode = m;
        m_dlg.State().modeSent = false;
        m_dlg.PushTask(TaskUploadLight);
    }
    // Keyboards that take the mode and its parameters in two reports get the
    // parameters in a second upload, as after a slider move.
    if (changed) m_dlg.PushTask(TaskUploadLight);
    return {};
}

bool KeyboardBusHost::SetKeyColours(const std::vector<std::pair<int, int>>& colours, bool anyThread, BusError& error) {
    if (!KeyboardReady()) {
        error = NoKeyboard();
        return true;
    }
    const int lightProfile = m_dlg.State().lightProfile.load();
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_colourLock);
        // Keys not named keep their colours: the stored set (read on the UI
        // thread), unless newer ones are still held.
        if (!m_coloursHeld) {
            if (anyThread) return false;
            m_colours.clear();
            ProfileStore::Instance().ListKeyLights(kCustomLightSet, m_colours);
            m_heldSince = std::chrono::steady_clock::now();
            m_coloursHeld = true;
            first = true;
        }
        for (const auto& [key, colour] : colours) {
            bool found = false;
            for (KeyLightRow& r : m_colours)
                if (r.keyCode == key) {
                    r.keyRgb = colour;
                    found = true;
                }
            if (!found) {
                KeyLightRow r;
                r.keyCode = key;
                r.keyRgb = colour;
                m_colours.push_back(r);
            }
        }
        for (KeyLightRow& r : m_colours) {
            r.profile = lightProfile;
            r.lightId = kCustomLightSet;
        }
        ++m_colourChanges;
    }
    if (first) m_colourWake.notify_all();
    if (!m_customQueued.exchange(true)) PushCustomUpload();
    return true;
}

void KeyboardBusHost::PushCustomUpload() {
    // The upload runs in the worker's queue, in turn with the window's tasks.
    QueueFence([this] {
        std::vector<KeyLightRow> colours;
        unsigned sent = 0;
        {
            std::lock_guard<std::mutex> lock(m_colourLock);
            colours = m_colours;
            sent = m_colourChanges;
        }
        if (KeyboardReady()) m_dlg.Commands().UploadCustomColours(colours);
        // Colours changed during the upload need one more; a change after
        // the flag drops queues its own.
        m_customQueued = false;
        bool again = false;
        {
            std::lock_guard<std::mutex> lock(m_colourLock);
            again = m_colourChanges != sent;
        }
        if (again && !m_customQueued.exchange(true)) PushCustomUpload();
    });
}

void KeyboardBusHost::StoreLoop() {
    std::unique_lock<std::mutex> lock(m_colourLock);
    while (!m_stopping) {
        if (!m_coloursHeld || m_storePosted) {
            m_colourWake.wait(lock);
            continue;
        }
        const auto due = m_heldSince + std::chrono::seconds(1);
        if (std::chrono::steady_clock::now() < due) {
            m_colourWake.wait_until(lock, due);
            continue;
        }
        m_storePosted = true;
        lock.unlock();
        const bool posted = RunOnUiThread([this, alive = m_alive] {
            if (*alive) StoreColours();
        });
        lock.lock();
        if (!posted) m_storePosted = false;
        if (!posted) m_colourWake.wait_for(lock, std::chrono::seconds(1));
    }
}

void KeyboardBusHost::StoreColours() {
    std::vector<KeyLightRow> colours;
    unsigned changes = 0;
    {
        std::lock_guard<std::mutex> lock(m_colourLock);
        m_storePosted = false;
        if (!m_coloursHeld) return;
        colours = m_colours;
        changes = m_colourChanges;
    }
    ProfileStore& store = ProfileStore::Instance();
    {
        // One transaction, so an upload from the store never reads half a set.
        ProfileStore::Transaction t(store);
        if (store.DeleteCustomKeyLights()) {
            store.SaveKeyLights(colours);
            t.Commit();
        }
    }
    std::lock_guard<std::mutex> lock(m_colourLock);
    // Held on when newer colours came meanwhile; they are written next.
    if (m_colourChanges == changes)
        m_coloursHeld = false;
    else
        m_heldSince = std::chrono::steady_clock::now();
    m_colourWake.notify_all();
}

BusError KeyboardBusHost::PlayMacro(std::uint32_t macro) {
    MacroRow row;
    if (macro == 0 || !ProfileStore::Instance().GetMacro(static_cast<int>(macro), row))
        return {busapi::kErrorUnknownMacro, "no macro with id " + std::to_string(macro)};
    m_dlg.QueueMacro(static_cast<int>(macro));
    return {};
}

BusError KeyboardBusHost::Upload(const std::string& what) {
    if (!KeyboardReady()) return NoKeyboard();
    m_dlg.PushTask(what == "keys" ? TaskUploadKeys : what == "light" ? TaskUploadLight : TaskUploadCustomLight);
    return {};
}

void KeyboardBusHost::ReleaseAllKeys() { softkeys::VHidev::Instance().ReleaseAll(); }

bool KeyboardBusHost::ReportFocus(const std::vector<std::string>& names) { return m_dlg.ReportFocus(names); }

void KeyboardBusHost::LightingOwnerChanged(const std::string& client) {
    m_dlg.SetLightingClaimed(!client.empty());
    if (LightingPage* page = m_dlg.Lighting()) page->SetLightingOwner(CString::FromUtf8(client));
}
