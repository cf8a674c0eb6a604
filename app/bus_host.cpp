#include "app/bus_host.h"

#include "app/keyboard_dlg.h"
#include "app/pages/lighting_page.h"
#include "link/softkeys/vhidev.h"
#include "store/profile_store.h"
#include "tavri/host.h"

namespace {

BusError NoKeyboard() { return {busapi::kErrorNoKeyboard, "no keyboard is connected"}; }

}  // namespace

bool KeyboardBusHost::RunOnUiThread(std::function<void()> fn) { return HostInvokeOnUiThread(std::move(fn)); }

void KeyboardBusHost::QueueFence(std::function<void()> reached) {
    std::lock_guard<std::mutex> lock(m_fenceLock);
    m_fences.push_back(std::move(reached));
    m_dlg.PushTask(TaskBusFence);
}

void KeyboardBusHost::TaskDone(int code) {
    if (code == TaskBusFence) {
        std::function<void()> reached;
        {
            std::lock_guard<std::mutex> lock(m_fenceLock);
            if (m_fences.empty()) return;
            reached = std::move(m_fences.front());
            m_fences.pop_front();
        }
        reached();
        return;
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
    BusService* service = m_service;
    RunOnUiThread([service] { service->Refresh(); });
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

BusError KeyboardBusHost::SetKeyColours(const std::vector<std::pair<int, int>>& colours) {
    if (!KeyboardReady()) return NoKeyboard();
    ProfileStore& store = ProfileStore::Instance();
    const int lightProfile = m_dlg.State().lightProfile.load();
    // The whole set is written again; keys not named keep their colours.
    std::vector<KeyLightRow> rows;
    store.ListKeyLights(kCustomLightSet, rows);
    for (const auto& [key, colour] : colours) {
        bool found = false;
        for (KeyLightRow& r : rows)
            if (r.keyCode == key) {
                r.keyRgb = colour;
                found = true;
            }
        if (!found) {
            KeyLightRow r;
            r.keyCode = key;
            r.keyRgb = colour;
            rows.push_back(r);
        }
    }
    for (KeyLightRow& r : rows) {
        r.profile = lightProfile;
        r.lightId = kCustomLightSet;
    }
    {
        // One transaction, so an upload never reads half a set.
        ProfileStore::Transaction t(store);
        if (!store.DeleteCustomKeyLights()) return {"org.freedesktop.DBus.Error.Failed", "the colours could not be stored"};
        store.SaveKeyLights(rows);
        t.Commit();
    }
    m_customWrites.fetch_add(1);
    if (!m_customQueued.exchange(true)) PushCustomUpload();
    return {};
}

void KeyboardBusHost::PushCustomUpload() {
    const unsigned written = m_customWrites.load();
    m_dlg.PushTask(TaskUploadCustomLight);
    QueueFence([this, written] {
        // Colours written after the upload read the store need one more; a
        // write after the flag drops queues its own.
        m_customQueued = false;
        if (m_customWrites.load() != written && !m_customQueued.exchange(true)) PushCustomUpload();
    });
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

void KeyboardBusHost::LightingOwnerChanged(const std::string& client) {
    m_dlg.SetLightingClaimed(!client.empty());
    if (LightingPage* page = m_dlg.Lighting()) page->SetLightingOwner(CString::FromUtf8(client));
}
