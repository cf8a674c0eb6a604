/*
 * Carries out the bus interface's operations against the main window KeyboardDlg, its profile
 * rules and the ProfileStore, turning each request into store edits, page updates and tasks for
 * the window's worker queue. Fences let a caller run a callback once the worker reaches a point in
 * that queue: QueueFence appends a callback and a TaskBusFence code, and TaskDone, called after
 * each worker task, runs the callbacks in order. Per-key colours from the bus are merged into one
 * held set under m_colourLock and uploaded through fences, one upload queued at a time.
 * StoreLoop's thread posts StoreColours to the UI thread once the set has been held for a second.
 */
#include "app/bus_host.h"

#include "app/keyboard_dlg.h"
#include "app/pages/custom_key_page.h"
#include "app/pages/lighting_page.h"
#include "app/pages/macro_page.h"
#include "app/store_edits.h"
#include "link/softkeys/vhidev.h"
#include "store/profile_store.h"
#include "store/settings.h"
#include "tavri/host.h"

namespace {

// The error for operations that find no ready keyboard, or, for the edit methods, no profile
// rules.
BusError NoKeyboard() { return {busapi::kErrorNoKeyboard, "no keyboard is connected"}; }

// A bus call's uploads open no busy dialog: the call returns to its caller
// with its tasks queued, and the answer waits for the worker instead.
class NoBusyDialog {
public:
    // Suppresses the window's busy dialogs for the guard's lifetime, and the destructor lifts the
    // suppression, so an early return from the scope still restores it; copying is deleted so each
    // suppression is lifted exactly once.
    explicit NoBusyDialog(BusyDialogs& busy) : busy_(busy) { busy_.SetSuppressed(true); }
    ~NoBusyDialog() { busy_.SetSuppressed(false); }
    NoBusyDialog(const NoBusyDialog&) = delete;
    NoBusyDialog& operator=(const NoBusyDialog&) = delete;

private:
    BusyDialogs& busy_;
};

// A refused edit: the rules' no, or the store's fault.
BusError EditError(const edits::Outcome& outcome, const char* refusal) {
    // A store fault always reports as a plain failure, otherwise the caller's refusal name is
    // used; in both cases the message is the outcome's failure text.
    return {outcome.storeFault ? busapi::kErrorFailed : refusal, outcome.failure};
}

// Shared by rename and delete for ids too large to be a profile's int id.
BusError UnknownProfile(std::uint32_t id) {
    return {busapi::kErrorUnknownProfile, "no profile with id " + std::to_string(id)};
}

// The rules' refusals that name something missing get that error's name.
const char* RefusalName(const std::string& failure) {
    // rfind with position 0 can only match at the start, so this is a prefix test: "no profile
    // with id 7" gets the unknown-profile name, as does the exact no-active-profile text.
    if (failure.rfind("no profile with id", 0) == 0 || failure == "there is no active profile")
        return busapi::kErrorUnknownProfile;
    if (failure.rfind("no macro with id", 0) == 0) return busapi::kErrorUnknownMacro;
    // Any other refusal text is a plain refusal.
    return busapi::kErrorRefused;
}

BusError FromOutcome(const edits::Outcome& outcome) { return EditError(outcome, RefusalName(outcome.failure)); }

}  // namespace

KeyboardBusHost::KeyboardBusHost(KeyboardDlg& dlg) : m_dlg(dlg) {
    // Started in the constructor body, after every member (m_alive included) is built, so
    // StoreLoop only sees initialised state.
    m_storeThread = std::thread([this] { StoreLoop(); });
}

KeyboardBusHost::~KeyboardBusHost() {
    {
        // Stopping is set under the colour lock, because StoreLoop tests it while holding that
        // lock; it therefore cannot miss this wake-up between its test and its wait.
        std::lock_guard<std::mutex> lock(m_colourLock);
        m_stopping = true;
    }
    m_colourWake.notify_all();
    // The store thread is joined before m_alive drops, so no new StoreColours post can follow;
    // posts already queued see the false flag and do nothing.
    m_storeThread.join();
    *m_alive = false;
    // Held colours are written directly here, on the destroying thread, instead of through a post.
    StoreColours();
}

// Callers read the result as whether fn was posted, and each handles false itself: the service
// replies with an error, and StoreLoop retries later.
bool KeyboardBusHost::RunOnUiThread(std::function<void()> fn) { return HostInvokeOnUiThread(std::move(fn)); }

void KeyboardBusHost::QueueFence(std::function<void()> reached) {
    // The callback and its fence code go in under one lock, so concurrent callers queue callbacks
    // in the same order as their codes, which TaskDone relies on when it pops the front.
    std::lock_guard<std::mutex> lock(m_fenceLock);
    m_fences.push_back(std::move(reached));
    m_dlg.PushTask(TaskBusFence);
}

// Runs on the worker after each task: it first runs fence callbacks, then reports device scans and
// schedules a property refresh on the UI thread.
void KeyboardBusHost::TaskDone(int code, bool ran) {
    if (code == TaskBusFence) {
        std::function<void()> reached;
        {
            std::lock_guard<std::mutex> lock(m_fenceLock);
            // A fence whose callback already ran early only consumes its count here. Example: two
            // fences run early leave the count at 2, and the next two TaskBusFence codes just
            // decrement it to 0.
            if (m_fencesRunEarly > 0) {
                --m_fencesRunEarly;
                return;
            }
            // No callback is waiting for this code, so there is nothing to run.
            if (m_fences.empty()) return;
            reached = std::move(m_fences.front());
            m_fences.pop_front();
        }
        // Called after the lock is released: QueueFence takes the same lock, and the colour upload
        // callback queues further fences from inside.
        reached();
        return;
    }
    // The next code a fence: what the caller waited for is done now.
    int next = 0;
    // Peeks the queued code at index 1 when the finished task ran, or at 0 when it did not. When
    // that code is a fence, the front callback runs now, and m_fencesRunEarly counts it so that
    // the fence's own TaskDone only counts down.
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
    // Without a service there is nothing to report to.
    if (!m_service) return;
    if (code == TaskStartup || code == TaskDeviceArrived || code == TaskDeviceRemoved) {
        // The scan ran on this thread; its lists are read here.
        // A keyboard is connected when one of its modes (cable, receiver) is.
        std::vector<BusKeyboard> keyboards;
        // After startup and device arrival or removal the list is rebuilt: each keyboard is
        // reported, with its type and UTF-8 name, when any mode with its device type is connected.
        const std::vector<DeviceDescription> modes = m_dlg.Link().Modes();
        for (const DeviceDescription& k : m_dlg.Link().Keyboards()) {
            bool connected = false;
            for (const DeviceDescription& m : modes) connected = connected || (m.deviceType == k.deviceType && m.connected);
            if (connected) keyboards.push_back({static_cast<std::uint32_t>(k.deviceType), k.name.ToUtf8()});
        }
        // The service compares this with its last list and emits added and removed signals.
        m_service->KeyboardsScanned(std::move(keyboards));
    }
    // Each task that reaches this line, scans included, schedules a property refresh on the UI
    // thread.
    m_service->RefreshLater();
}

// Both the connection and the keyboard's presence are required; the operations that talk to the
// keyboard check this first.
bool KeyboardBusHost::KeyboardReady() const { return m_dlg.IsConnected() && m_dlg.KeyboardPresent(); }

// Profiles come from the rules' entry list (id from item data, plus display text), or stay empty
// without rules; the current keyboard is 0 when none is connected.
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
    // A mode of 0 or below reports 0. Brightness is filled only from a stored row with a positive
    // value, otherwise the snapshot keeps its default.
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
    // Finds the list position whose item data equals the id, because the rules switch by position,
    // not by id.
    for (int i = 0; i < list.GetCount(); ++i)
        if (static_cast<std::uint32_t>(list.GetItemData(i)) == profile) {
            NoBusyDialog quiet(m_dlg.Busy());
            rules->SwitchProfile(i);
            return {};
        }
    // An id that no list entry carries reports unknown profile.
    return {busapi::kErrorUnknownProfile, "no profile with id " + std::to_string(profile)};
}

// A negative field in the change leaves that setting as stored; every other field overwrites the
// row read for the current light profile and mode.
BusError KeyboardBusHost::SetLight(std::uint32_t mode, const BusLightChange& change) {
    if (!KeyboardReady()) return NoKeyboard();
    ProfileStore& store = ProfileStore::Instance();
    const int lightProfile = m_dlg.State().lightProfile.load();
    const int m = static_cast<int>(mode);
    LightSettingRow row;
    // A mode with no stored row for this light profile is unknown.
    if (!store.GetLightSetting(lightProfile, m, row)) return {busapi::kErrorUnknownLightMode, "no light mode " + std::to_string(mode)};
    const LightSettingRow before = row;
    if (change.brightness >= 0) row.brightness = change.brightness;
    if (change.speed >= 0) row.speed = change.speed;
    if (change.direction >= 0) row.direction = change.direction;
    if (change.colorindex >= 0) row.colorindex = change.colorindex;
    if (change.colorful >= 0) row.colorful = change.colorful;
    if (change.colourBgr >= 0) row.colorValue = static_cast<int>(change.colourBgr);
    // The store is written only when some field actually differs, so a call that repeats the
    // stored values costs no write but still selects and uploads the mode.
    const bool changed = row.brightness != before.brightness || row.speed != before.speed ||
                         row.direction != before.direction || row.colorindex != before.colorindex ||
                         row.colorful != before.colorful || row.colorValue != before.colorValue;
    if (changed && !store.UpdateLightSetting(lightProfile, m, row))
        return {"org.freedesktop.DBus.Error.Failed", "the light mode could not be stored"};
    // As a click in the mode list: the page shows the mode and queues its upload.
    NoBusyDialog quiet(m_dlg.Busy());
    LightingPage* page = m_dlg.Lighting();
    // With no lighting page, or when the page does not take the mode, the same effect is applied
    // by hand: active mode stored, state updated, modeSent cleared and a light upload queued.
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

// Returns false only when called with anyThread and no set is held yet, because reading the stored
// set needs the UI thread; the caller then repeats the call there with anyThread false. Every
// other path returns true, with error set when no keyboard is ready.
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
            // m_heldSince starts the one-second clock that StoreLoop waits out before writing to
            // the store, and the notify below wakes it to start timing.
            m_heldSince = std::chrono::steady_clock::now();
            m_coloursHeld = true;
            first = true;
        }
        // Each named key overwrites every row with its code, or is appended. Example: held {5:red}
        // plus {(5,blue),(9,green)} gives {5:blue, 9:green}; a key repeated within one call ends
        // with its last colour.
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
        // All rows, including those read from the store, are stamped with the current light
        // profile and the custom set.
        for (KeyLightRow& r : m_colours) {
            r.profile = lightProfile;
            r.lightId = kCustomLightSet;
        }
        // The change count lets the upload and the store writer tell whether the set moved while
        // they worked.
        ++m_colourChanges;
    }
    if (first) m_colourWake.notify_all();
    // exchange returns the old flag, so only the call that raises it queues an upload; later calls
    // join the pending one, which copies the set only when it runs.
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
            // The set and its change count are copied under the lock, and the upload runs outside
            // it so that bus calls can keep merging colours meanwhile.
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
            // Example: sent is 5 and two calls during the upload raise the count to 7, so one more
            // upload follows, unless a call already raised the flag again and queued it itself.
            again = m_colourChanges != sent;
        }
        if (again && !m_customQueued.exchange(true)) PushCustomUpload();
    });
}

// Runs on its own thread, holding m_colourLock except while posting. It sleeps until a set is held
// with no store posted, then until one second past m_heldSince, and then posts StoreColours to the
// UI thread.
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
        // Marked as posted before unlocking so the loop cannot post twice while one post is
        // pending; StoreColours clears the flag.
        m_storePosted = true;
        // The lock is dropped around the post; StoreColours takes the same lock on the UI thread.
        lock.unlock();
        // The shared alive flag outlives this object, so a post that runs after destruction sees
        // false and does nothing.
        const bool posted = RunOnUiThread([this, alive = m_alive] {
            if (*alive) StoreColours();
        });
        lock.lock();
        // When the post fails, the flag is cleared and the loop tries again after at most a
        // second, or sooner on a wake-up.
        if (!posted) m_storePosted = false;
        if (!posted) m_colourWake.wait_for(lock, std::chrono::seconds(1));
    }
}

// Clears m_storePosted first so a later hold can be posted again; nothing is written when no set
// is held, for example after an earlier store.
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
        // The commit happens only when deleting the old custom rows succeeds; otherwise the
        // transaction is left uncommitted.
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
    // Wakes StoreLoop, which either sleeps until a new hold begins or times the restarted hold.
    m_colourWake.notify_all();
}

// The id must name a stored macro, and 0 is refused without a lookup.
BusError KeyboardBusHost::PlayMacro(std::uint32_t macro) {
    MacroRow row;
    if (macro == 0 || !ProfileStore::Instance().GetMacro(static_cast<int>(macro), row))
        return {busapi::kErrorUnknownMacro, "no macro with id " + std::to_string(macro)};
    m_dlg.QueueMacro(static_cast<int>(macro));
    return {};
}

BusError KeyboardBusHost::Upload(const std::string& what) {
    if (!KeyboardReady()) return NoKeyboard();
    // Any string other than keys or light queues the custom-light upload; the service admits only
    // keys, light and custom.
    m_dlg.PushTask(what == "keys" ? TaskUploadKeys : what == "light" ? TaskUploadLight : TaskUploadCustomLight);
    return {};
}

// Goes straight to the softkeys device singleton, without a keyboard check.
void KeyboardBusHost::ReleaseAllKeys() { softkeys::VHidev::Instance().ReleaseAll(); }

bool KeyboardBusHost::ReportFocus(const std::vector<std::string>& names) { return m_dlg.ReportFocus(names); }

void KeyboardBusHost::LightingOwnerChanged(const std::string& client) {
    // An empty client name means nobody holds the lighting claim; the page also gets the name to
    // show.
    m_dlg.SetLightingClaimed(!client.empty());
    if (LightingPage* page = m_dlg.Lighting()) page->SetLightingOwner(CString::FromUtf8(client));
}

// ---- database edits and keyboard requests (minor version 1) ---------------------

BusError KeyboardBusHost::AddProfile(const std::string& name, std::uint32_t& id) {
    ProfileRules* rules = m_dlg.Rules();
    // The edit methods need only the profile rules, not a connected keyboard.
    if (!rules) return NoKeyboard();
    EntryList& list = rules->Profiles();
    // The current profile stays: the new one is added to the list, as keyloomctl adds it.
    const edits::Outcome added = name.empty() ? edits::AddDefaultProfile(rules->Store(), list)
                                              : edits::AddNamedProfile(rules->Store(), list, CString::FromUtf8(name));
    // An empty name adds a default profile, otherwise a named one. The stored name is then read
    // back, localized and appended with its id as item data, so the list shows what the store
    // holds.
    if (!added) return FromOutcome(added);
    CString stored;
    rules->Store().GetProfileName(added.id, stored);
    list.AddEntry(LocalizeProfileName(stored, CurrentLanguageId), added.id);
    id = static_cast<std::uint32_t>(added.id);
    return {};
}

BusError KeyboardBusHost::RenameProfile(std::uint32_t profile, const std::string& name) {
    ProfileRules* rules = m_dlg.Rules();
    if (!rules) return NoKeyboard();
    // Ids above INT32_MAX cannot be cast to the store's int ids, so they are unknown before any
    // edit is tried.
    if (profile > INT32_MAX) return UnknownProfile(profile);
    const CString text = CString::FromUtf8(name);
    const edits::Outcome renamed = edits::RenameProfile(rules->Store(), static_cast<int>(profile), text);
    if (!renamed) return FromOutcome(renamed);
    EntryList& list = rules->Profiles();
    // Every list entry carrying the renamed id gets the text as given, without localization.
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetItemData(i) == renamed.id) list.SetText(i, text);
    return {};
}

BusError KeyboardBusHost::DeleteProfile(std::uint32_t profile) {
    ProfileRules* rules = m_dlg.Rules();
    if (!rules) return NoKeyboard();
    if (profile > INT32_MAX) return UnknownProfile(profile);
    EntryList& list = rules->Profiles();
    const int current = rules->CurrentProfile();
    // The outcome's id is the profile that is current afterwards: the current one, or the
    // successor chosen when the current one is deleted.
    const edits::Outcome deleted = edits::DeleteProfile(rules->Store(), list, current, static_cast<int>(profile));
    if (!deleted) return FromOutcome(deleted);
    // The deleted entry leaves the list before switching, so the positions searched below are
    // those of the remaining entries.
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetItemData(i) == static_cast<int>(profile)) {
            list.DeleteEntry(i);
            break;
        }
    // When the outcome names the current profile, the current one was not deleted and nothing else
    // changes.
    if (deleted.id == current) return {};
    // The current profile went: its successor's keys take effect as after a click.
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetItemData(i) == deleted.id) {
            NoBusyDialog quiet(m_dlg.Busy());
            rules->SwitchProfile(i);
        }
    return {};
}

BusError KeyboardBusHost::EditKey(const BusKeyEdit& edit) {
    ProfileRules* rules = m_dlg.Rules();
    if (!rules) return NoKeyboard();
    ProfileStore& store = rules->Store();
    // The outcome's id is compared with this to decide whether the key page and the software key
    // table reload.
    const int current = rules->CurrentProfile();
    const int profile = static_cast<int>(edit.profile);
    edits::Outcome done;
    if (edit.reset) {
        done = edits::ResetKey(store, current, profile, edit.keyCode);
    } else {
        edits::KeyEdit e;
        e.profile = profile;
        e.layer = static_cast<int>(edit.layer);
        e.keyCode = edit.keyCode;
        e.kind = edit.kind;
        e.value = edit.value;
        if (!edit.description.empty()) e.description = CString::FromUtf8(edit.description);
        done = edits::SetKey(store, current, e);
    }
    if (!done) {
        // What the key rules refuse is a value out of range.
        const char* name = RefusalName(done.failure);
        // Example: "no macro with id 3" stays unknown macro, while any refusal that names nothing
        // missing becomes out of range instead of refused.
        return EditError(done, name == busapi::kErrorRefused ? busapi::kErrorOutOfRange : name);
    }
    if (done.id == current) {
        // The key page shows it and the filter performs it from now on.
        if (CustomKeyPage* page = m_dlg.CustomKeys()) page->OnReloadProfile();
        if (softkeys::SoftwareKeys* keys = m_dlg.SoftKeys()) keys->LoadSoftwareKeyTable();
    }
    return {};
}

BusError KeyboardBusHost::AddMacro(const BusMacro& macro, std::uint32_t& id) {
    if (!m_dlg.Rules()) return NoKeyboard();
    edits::MacroPlayback playback;
    // Negative fields leave the playback defaults as they are.
    if (macro.times >= 0) playback.times = macro.times;
    if (macro.delayType >= 0) playback.delayType = macro.delayType;
    if (macro.delayTime >= 0) playback.delayTime = macro.delayTime;
    const edits::Outcome added = edits::AddMacro(m_dlg.Rules()->Store(), CString::FromUtf8(macro.name), playback);
    if (!added) return FromOutcome(added);
    id = static_cast<std::uint32_t>(added.id);
    // A recording keeps the list as it is; the macro shows after it.
    MacroPage* page = m_dlg.Macro();
    if (page && !page->Recording()) page->FillMacroList();
    return {};
}

BusError KeyboardBusHost::AddMacroStep(const BusMacroStep& step) {
    if (!m_dlg.Rules()) return NoKeyboard();
    const edits::Outcome added = edits::AddMacroStep(m_dlg.Rules()->Store(), static_cast<int>(step.macro), step.type,
                                                     step.value, step.delay, CString::FromUtf8(step.description));
    if (!added) return FromOutcome(added);
    MacroPage* page = m_dlg.Macro();
    // The macro page redraws only when it shows this macro and is not recording.
    if (page && !page->Recording() && page->SelectedMacroId() == static_cast<int>(step.macro)) page->ShowSelectedMacro();
    // Keys running the macro play it with its new step.
    if (softkeys::SoftwareKeys* keys = m_dlg.SoftKeys()) keys->LoadSoftwareKeyTable();
    return {};
}

BusError KeyboardBusHost::ReadFirmwareVersion(std::uint32_t& version) {
    // -1 remains when nothing fills it, so a call that reports success without a value still
    // counts as no answer.
    int answer = -1;
    if (!KeyboardReady()) return NoKeyboard();
    // Only an answer counts: behind a receiver with the keyboard asleep the
    // request goes out but nothing comes back.
    if (!m_dlg.Link().Manager().KeyboardAnswers(&answer) || answer < 0)
        return {busapi::kErrorNoAnswer, "the keyboard did not answer the version request"};
    version = static_cast<std::uint32_t>(answer);
    return {};
}

BusError KeyboardBusHost::FactoryReset() {
    if (!KeyboardReady()) return NoKeyboard();
    // Only a ready keyboard gets the reset command; the service calls this from a fence on the
    // worker.
    m_dlg.Commands().FactoryReset();
    return {};
}
