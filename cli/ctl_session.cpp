#include "cli/ctl_session.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "link/device_clock.h"
#include "link/device_manager.h"
#include "platform/ini_file.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "sim/install.h"
#include "sim/recording_backend.h"
#include "sim/trace.h"
#include "store/settings.h"
#include "tavri/device_name.h"
#include "xml/xml_document.h"

namespace ctl {

// The language comes from the settings file only when that file already exists; 0 from it, or no
// file, falls back to the user's interface language.
void SetUpProgramContext() {
    ReadDeviceNameFromConfig();
    // Read only: the program stores a language at its own first start, and
    // opening the settings would create their file.
    int language = platform::FileExists(SettingsFilePath()) ? ReadLanguageId() : 0;
    if (language == 0) language = platform::UserUiLanguageId();
    CurrentLanguageId = language;
}

// ---- small fakes of the pages ---------------------------------------------------

CString MemoryEntryList::GetText(int index) const {
    // An index outside 0..count-1 yields an empty text instead of reading past the list.
    return index >= 0 && index < GetCount() ? entries_[static_cast<size_t>(index)].first : CString();
}

// Out of range gives 0, as GetText gives an empty text.
int MemoryEntryList::GetItemData(int index) const {
    return index >= 0 && index < GetCount() ? entries_[static_cast<size_t>(index)].second : 0;
}

// The new entry is appended, so its index is the old count: on an empty list the first AddEntry
// returns 0.
int MemoryEntryList::AddEntry(const CString& text, int itemData) {
    entries_.emplace_back(text, itemData);
    return GetCount() - 1;
}

void MemoryEntryList::SetText(int index, const CString& text) {
    // An index out of range is ignored.
    if (index >= 0 && index < GetCount()) entries_[static_cast<size_t>(index)].first = text;
}

void MemoryEntryList::DeleteEntry(int index) {
    // An index out of range is ignored rather than erasing a wrong element.
    if (index >= 0 && index < GetCount()) entries_.erase(entries_.begin() + index);
}

void MemoryEntryList::ResetContent() {
    // The selection is cleared along with the entries, so it never points at an entry that is
    // gone.
    entries_.clear();
    sel_ = -1;
}

// Only the text is kept, and every question is answered with kAnswerOk, so any confirmation
// ProfileRules asks for is taken as yes.
int MessageRecorder::ShowMessage(const CString& title, const CString& text, int style) {
    (void)title;
    (void)style;
    last_ = text;
    shown_ = true;
    return kAnswerOk;
}

void MessageRecorder::ShowSystemMessage(const CString& caption, const CString& text) {
    (void)caption;
    last_ = text;
    shown_ = true;
}

// ---- session ----------------------------------------------------------------------

Session::Session(const Options& options) : opts_(options) {}

Session::~Session() {
    // Whatever a failed command wrote is undone. A database file it created
    // stays (holding the tables only): another program may have opened it
    // meanwhile, and its writes would go into a deleted file.
    tx_.reset();
    // The transaction goes first and the command set, which was built on store_, before the
    // database is closed.
    commands_.reset();
    if (storeOpen_) store_.CloseDatabase();
}

const ConfigDescription& Session::Config() {
    // configRead_ is set only after a successful read, so a failed read fails again on the next
    // call instead of returning an empty description.
    if (configRead_) return config_;
    xml::XmlDocument doc;
    CString path;
    path.Format(L"%s\\config.xml", GetProgramFolderNoSlash().c_str());
    if (!doc.Load(path) || !ReadConfigDocument(doc, config_, nullptr, nullptr))
        throw Failure{"cannot read " + platform::NativePath(path)};
    configRead_ = true;
    return config_;
}

const DeviceDescription& Session::Keyboard() {
    // The first keyboard entry whose device type equals --device-type wins; its index is cached,
    // and the returned reference points into config_.
    if (keyboardIndex_ < 0) {
        const ConfigDescription& c = Config();
        for (size_t i = 0; i < c.keyboards.size(); ++i) {
            if (c.keyboards[i].deviceType == opts_.deviceType) {
                keyboardIndex_ = static_cast<int>(i);
                break;
            }
        }
        if (keyboardIndex_ < 0)
            throw Failure{"config.xml has no keyboard of device type " + std::to_string(opts_.deviceType)};
    }
    return config_.keyboards[static_cast<size_t>(keyboardIndex_)];
}

KeyboardLayout& Session::Layout() {
    if (layoutRead_) return layout_;
    const DeviceDescription& k = Keyboard();
    xml::XmlDocument doc;
    CString path;
    // The layout file is named by the keyboard entry's layoutName, so Keyboard(), and through it
    // Config(), must succeed first.
    path.Format(L"%s\\layouts\\%s.xml", GetProgramFolderNoSlash().c_str(), k.layoutName.c_str());
    if (!doc.Load(path) || !ReadLayoutDocument(doc, layout_, commands::kLightingProfile, nullptr))
        throw Failure{"cannot read the layout " + platform::NativePath(path)};
    // The shared layout is stamped with the addressed keyboard's device type and name after
    // parsing.
    layout_.currentDeviceType = opts_.deviceType;
    layout_.keyboardName = k.name;
    layoutRead_ = true;
    return layout_;
}

ProfileStore& Session::Store() {
    if (storeOpen_) return store_;
    // The database is named after the keyboard, so a bad device type fails here before any folder
    // or file is made.
    const CString name = Keyboard().name;
    const CString folder = GetUserDataFolder();
    CreateFolderPath(folder + L"db");
    const std::string path = ProfileStore::BuildDatabasePath(folder, name);
    store_.SetDeviceType(opts_.deviceType);
    storeOpen_ = true;  // from here on the destructor cleans up
    const bool opened = store_.OpenDatabase(folder, name);
    // A damaged database was set aside (or could not be): the command does
    // not run on a new, empty database as if nothing had happened.
    const RecoveryReport recovery = store_.TakeRecovery();
    // A recovered database is still an error for the command, even though a usable new file now
    // exists.
    if (recovery.outcome == DatabaseRecovery::Recovered)
        throw Failure{"the database " + path + " was damaged (" + recovery.problem + "); it is kept as " +
                      recovery.keptPath + " and a new one was made in its place"};
    if (recovery.outcome == DatabaseRecovery::Failed)
        throw Failure{"the database " + path + " cannot be used (" + recovery.problem + ")" +
                      (recovery.keptPath.empty() ? std::string() : "; it is kept as " + recovery.keptPath)};
    if (!opened) StoreFailed("cannot open the database " + path);
    // The whole command is one write transaction: what it checks (a profile,
    // a macro) stays so until it commits, and other programs wait for it.
    tx_ = std::make_unique<ProfileStore::Transaction>(store_);
    // A read-only fault falls back to a read transaction, so listings still work; any other fault
    // fails the command.
    if (!tx_->Active()) {
        // A file that cannot be written can still be read.
        if (store_.LastError().fault != StoreFault::ReadOnly) StoreFailed("cannot use the database " + path);
        tx_ = std::make_unique<ProfileStore::Transaction>(store_, ProfileStore::Transaction::Mode::Read);
    }
    rules_ = std::make_unique<ProfileRules>(store_, profiles_, prompt_, hooks_);
    // A database without profiles gets the three defaults, and one without an
    // active profile its first, as the key page does on showing them.
    if (!rules_->BuildProfileList()) StoreFailed("cannot read the profiles of " + path);
    return store_;
}

ProfileRules& Session::Rules() {
    // Store() is what creates rules_, so it must run before the dereference.
    Store();
    return *rules_;
}

int Session::ActiveProfile() { return Rules().CurrentProfile(); }

void Session::EnsureLightingDefaults() {
    ProfileStore& store = Store();
    const KeyboardLayout& l = Layout();
    LightingLayout lighting;
    // Each layout light mode is copied as its name, mode and config function into the lighting
    // description that the default-setting helpers take.
    for (const LightModeEntry& m : l.lightModes) lighting.lightModes.push_back(LayoutLightMode{m.name, m.mode, m.configFunc});
    lighting.defaultLightMode = l.defaultLightMode;
    lighting.defaultBrightness = l.defaultBrightness;
    lighting.defaultSpeed = l.defaultSpeed;
    lighting.rgbKeyboard = l.rgbKeyboard;
    AddDefaultLightSettings(store, lighting);
    AddDefaultMusicLight(store, l.rgbKeyboard);
}

void Session::InstallSimulator() {
    sim::SimKeyboardSetup setup;
    setup.deviceType = opts_.simulateType;
    setup.connections = sim::ConnectionsFromConfig(opts_.simulateType);
    if (setup.connections.empty())
        throw Failure{"config.xml has no keyboard of device type " + std::to_string(opts_.simulateType) +
                      " to simulate"};
    setup.stateFile = sim::DefaultStateFile(opts_.simulateType);
    setup.firmwareVersion = opts_.simFirmware;
    setup.asleep = opts_.simulateAsleep;
    // The primary plug comes from --simulate's type and mode; each extra simulated keyboard adds
    // one plug, and an unknown type fails the whole command.
    std::vector<sim::SimPlug> plugs{{setup, opts_.simulateMode}};
    for (const Options::SimulatedKeyboard& more : opts_.simulateMore) {
        sim::SimPlug plug;
        plug.mode = more.mode;
        if (!sim::SetupFromChoice({more.type, more.mode, more.asleep}, plug.setup))
            throw Failure{"config.xml has no keyboard of device type " + std::to_string(more.type) + " to simulate"};
        plugs.push_back(std::move(plug));
    }
    const auto keyboards = sim::InstallSimulatedKeyboards(plugs);
    if (keyboards.empty())
        throw Failure{"a simulated keyboard has no connection mode asked for (device type " +
                      std::to_string(opts_.simulateType) + " mode " + std::to_string(opts_.simulateMode) + ")"};
    // The addressed keyboard is the one traced and described.
    keyboard_ = keyboards.front();
    // Without a match the first installed keyboard is used; the loop does not stop, so with two
    // matches the later one is addressed.
    for (const auto& k : keyboards)
        if (k->DeviceType() == opts_.deviceType) keyboard_ = k;
}

std::vector<InterfaceInfo> Session::ScanAll() {
    if (opts_.simulate && !keyboard_) InstallSimulator();
    // The real keyboard's transfers are recorded on their way to the bus.
    if (opts_.trace && !opts_.simulate && !recorder_) {
        recorder_ = std::make_shared<sim::RecordingBackend>(DefaultHidBackend());
        SetDefaultHidBackend(recorder_);
    }
    DeviceManager& dm = DeviceManager::Instance();
    // Targets are registered only on the first scan, so repeated scans do not add the same modes
    // twice.
    if (!targetsAdded_) {
        for (const DeviceDescription& m : Config().modes)
            dm.AddTarget(m.vendorId, m.productId, m.name, m.deviceType, m.mode, m.interfacePattern);
        targetsAdded_ = true;
    }
    dm.Rescan();
    // Transfers are cleared after the rescan and the clock restarted, so the trace starts at the
    // command's own traffic, not the scan's.
    if (keyboard_) keyboard_->ClearTransfers();
    if (recorder_) recorder_->ClearTransfers();
    traceStart_ = DefaultDeviceClock().NowMicros();
    return dm.Interfaces();
}

std::string Session::NoKeyboardMessage(const std::string& notFound) const {
    const std::vector<std::string> unopened = DeviceManager::Instance().UnopenedPaths();
    if (unopened.empty()) return notFound;
    const std::string& path = unopened.front();
    // Only the first unopened path is checked. A failed access() with EACCES or EPERM points at
    // permissions; any other cause is reported as a possible hold by another program.
    if (access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return notFound + ": this user may not open " + path +
               " (install the package's udev rule, then plug the keyboard in again)";
    return notFound + ": " + path + " could not be opened (another program may hold it)";
}

DeviceManager& Session::Device() {
    DeviceManager& dm = DeviceManager::Instance();
    if (deviceReady_) return dm;
    ScanAll();
    // The device type must be set before CommandChannel() so that the channel of the addressed
    // keyboard is looked up.
    dm.SetCurrentDeviceType(opts_.deviceType);
    if (!dm.CommandChannel())
        throw Failure{NoKeyboardMessage("no keyboard of device type " + std::to_string(opts_.deviceType) + " found")};
    deviceReady_ = true;
    return dm;
}

commands::CommandSet& Session::Commands() {
    if (commands_) return *commands_;
    // Store, layout and device are readied in this order, and the state filled, before the command
    // set is built on them.
    ProfileStore& store = Store();
    const KeyboardLayout& layout = Layout();
    DeviceManager& dm = Device();
    state_.deviceType.store(opts_.deviceType);
    state_.currentProfile.store(ActiveProfile());
    state_.currentFnLayer.store(0);
    state_.lightProfile.store(commands::kLightingProfile);
    state_.currentLightMode.store(store.GetActiveLightMode(commands::kLightingProfile));
    state_.optionSelection.store(LightOption());
    commands_ = std::make_unique<commands::CommandSet>(state_, store, layout, dm);
    return *commands_;
}

std::string Session::OptionFile() const {
    // One option file per process device name, under the user's configuration folder.
    return platform::ConfigHome() + "/" + platform::SafeFileName(GetProcessDeviceName().ToUtf8()) + "/keyloomctl.ini";
}

int Session::LightOption() {
    platform::IniFile ini;
    // A missing file or a missing key both read as option 0.
    if (!ini.Load(OptionFile())) return 0;
    const auto v = ini.Get(Keyboard().name, L"light_option");
    return v ? platform::ParseDecimal(*v) : 0;
}

void Session::SetLightOption(int option) {
    platform::IniFile ini;
    // The file is loaded first so that settings of other keyboards in it are kept when it is
    // rewritten.
    ini.Load(OptionFile());  // a missing file starts empty
    CString value;
    value.Format(L"%d", option);
    ini.Set(Keyboard().name, L"light_option", value);
    // The folder is created before saving, since a first save has nowhere to go otherwise.
    CreateFolderPath(CString::FromUtf8(platform::ConfigHome() + "/" +
                                       platform::SafeFileName(GetProcessDeviceName().ToUtf8())));
    if (!ini.Save(OptionFile())) throw Failure{"cannot write " + OptionFile()};
}

// Never returns: the store's last fault, and its text when there is one, are appended, e.g.
// "cannot open the database PATH: FAULT (TEXT)".
void Session::StoreFailed(const std::string& what) {
    const StoreError e = store_.LastError();
    std::string message = what;
    if (e.fault != StoreFault::None) {
        message += ": " + DescribeStoreFault(e.fault);
        if (!e.text.empty()) message += " (" + e.text + ")";
    }
    throw Failure{message};
}

void Session::Commit() {
    // A failed commit throws before the reset, leaving tx_ for the destructor to undo; after
    // success a second Commit() does nothing.
    if (tx_ && !tx_->Commit()) StoreFailed("the database could not be written");
    tx_.reset();
}

std::vector<std::string> Session::TraceLines() const {
    std::vector<std::string> lines;
    // The simulated keyboard's transfers take precedence over the recorder's; with neither there
    // is nothing to trace.
    if (!keyboard_ && !recorder_) return lines;
    std::int64_t previous = traceStart_;
    char stamp[32];
    for (const sim::TransferRecord& r : keyboard_ ? keyboard_->Transfers() : recorder_->Transfers()) {
        std::string line;
        if (opts_.traceTime) {
            // With --trace-time each line starts with milliseconds since the previous transfer,
            // the first measured from the scan: a transfer 2500 µs after traceStart_ prints "+2.5
            // ".
            std::snprintf(stamp, sizeof stamp, "+%.1f ", static_cast<double>(r.timeMicros - previous) / 1000.0);
            line = stamp;
            previous = r.timeMicros;
        }
        line += sim::FormatTransfer(r);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace ctl
