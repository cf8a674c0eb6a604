// The commands of keyloomctl. Each handler reads and checks all of its
// arguments first (a UsageError leaves everything unopened), then opens what
// it needs through the session, and commits the database only when it has
// succeeded.
//
// Listings print one record per line, fields separated by tabs in the order
// of the record's fields; tabs and line breaks inside texts become blanks.
#include <climits>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "cli/ctl.h"
#include "cli/ctl_bus.h"
#include "cli/ctl_session.h"
#include "app/store_edits.h"
#include "link/commands/encoders.h"
#include "link/keys/key_codes.h"
#include "platform/text.h"
#include "store/exchange.h"
#include "store/settings.h"

namespace ctl {

namespace {

// Key codes on the command line (KEYCODE arguments and upload --key) are accepted from 1 to this.
constexpr int kMaxKeyCode = 255;
// key-set's TYPE is accepted from 0 to this.
constexpr int kMaxKind = 12;
using keys::kKindShortcut;
// Colours are 24-bit values, three bytes, as the custom-colors usage text shows.
constexpr int kMaxColour = 0xFFFFFF;

// What each handler gets; out is Run's buffer, not the real output, so a handler's lines appear
// only once the command has succeeded.
struct Call {
    Session& s;
    const Options& o;
    std::ostream& out;
};

// ---- output -----------------------------------------------------------------

std::string Field(const CString& text) {
    // Byte-wise replacement is enough on UTF-8: the bytes of multi-byte characters never equal
    // tab, line feed or carriage return.
    std::string s = text.ToUtf8();
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}
std::string Field(int v) { return std::to_string(v); }
// Goes through CString so plain strings get the same blanking as texts.
std::string Field(const std::string& s) { return Field(CString::FromUtf8(s)); }
std::string Hex(int v, int digits) {
    char buf[16];
    // digits is a minimum width: Hex(0x12, 4) gives "0x0012", and a wider value is printed whole.
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(v));
    return buf;
}

// No tab before the first field; an empty list still writes the line break.
void Record(std::ostream& out, std::initializer_list<std::string> fields) {
    bool first = true;
    for (const std::string& f : fields) {
        if (!first) out << '\t';
        out << f;
        first = false;
    }
    out << '\n';
}

// ---- arguments --------------------------------------------------------------

std::optional<int> OptionInt(const Options& o, const char* name, int lo, int hi) {
    const auto it = o.options.find(name);
    if (it == o.options.end()) return std::nullopt;
    // A present option is parsed within lo..hi and named "--NAME" for ParseInt; an absent one
    // stays empty, so callers can tell it apart from any valid value.
    return ParseInt(it->second, lo, hi, std::string("--") + name);
}

int KeyCodeArg(const std::string& text) { return ParseInt(text, 1, kMaxKeyCode, "KEYCODE"); }
// Ids start at 1, so 0 and negatives are refused as arguments before the database is touched.
int IdArg(const std::string& text, const char* what) { return ParseInt(text, 1, INT_MAX, what); }

CString Text(const std::string& utf8) { return CString::FromUtf8(utf8); }

// ---- checks against the database ----------------------------------------------

// A refused edit fails the command with the same text the program's bus
// interface answers with.
int Check(const edits::Outcome& outcome) {
    // A refused outcome carries its text; an accepted one carries the id, the new one for
    // additions.
    if (!outcome) throw Failure{outcome.failure};
    return outcome.id;
}

int ResolveProfile(Session& s, std::optional<int> given) {
    // 0 cannot come from the user, since --profile is parsed from 1, so it marks the option as
    // absent for edits::ResolveProfile, which also gets the active profile.
    return Check(edits::ResolveProfile(s.Store(), s.ActiveProfile(), given.value_or(0)));
}

void RequireMacro(ProfileStore& store, int id, MacroRow& row) {
    // Callers use this only to fail early with a clear text; the row it fills is not read
    // afterwards.
    if (!store.GetMacro(id, row)) throw Failure{"no macro with id " + std::to_string(id)};
}

// ---- devices and profiles -------------------------------------------------------

void Devices(Call& c) {
    const std::vector<InterfaceInfo> list = c.s.ScanAll();
    // NoKeyboardMessage adds why a present keyboard could not be opened, when one could not.
    if (list.empty()) throw Failure{c.s.NoKeyboardMessage("no keyboard found")};
    for (const InterfaceInfo& i : list)
        Record(c.out, {Field(i.index), Hex(i.vendorId, 4), Hex(i.productId, 4), Field(i.path), Field(i.productString),
                       Field(i.releaseNumber), Field(i.deviceType), Field(i.mode), Field(i.isWired)});
}

void Profiles(Call& c) {
    ProfileStore& store = c.s.Store();
    std::vector<ProfileRow> rows;
    store.ListProfiles(rows);
    for (const ProfileRow& r : rows) Record(c.out, {Field(r.profile), Field(r.name), Field(r.app), Field(r.type), Field(r.status)});
    c.s.Commit();  // a fresh database keeps its default profiles
}

void ProfileAdd(Call& c) {
    const std::optional<CString> name = c.o.args.empty() ? std::nullopt : std::optional<CString>(Text(c.o.args[0]));
    c.s.Rules();  // the list of profiles
    ProfileStore& store = c.s.Store();
    // Without a name the default profile is added; the id is printed only after the commit, so it
    // names a profile that exists.
    const int id = Check(name ? edits::AddNamedProfile(store, c.s.ProfileList(), *name)
                              : edits::AddDefaultProfile(store, c.s.ProfileList()));
    c.s.Commit();
    c.out << id << '\n';
}

void ProfileRename(Call& c) {
    // The table requires exactly two arguments, so both indexes exist.
    const int id = IdArg(c.o.args[0], "ID");
    Check(edits::RenameProfile(c.s.Store(), id, Text(c.o.args[1])));
    c.s.Commit();
}

void ProfileDelete(Call& c) {
    const int id = IdArg(c.o.args[0], "ID");
    Check(edits::DeleteProfile(c.s.Store(), c.s.ProfileList(), c.s.ActiveProfile(), id));
    c.s.Commit();
}

void ProfileSwitch(Call& c) {
    const int id = IdArg(c.o.args[0], "ID");
    ProfileStore& store = c.s.Store();
    // Checked first so an unknown id gets this text rather than a store fault.
    if (!edits::ProfileExists(store, id)) throw Failure{"no profile with id " + std::to_string(id)};
    if (!store.SetActiveProfile(id)) c.s.StoreFailed("the profile could not be made active");
    c.s.Commit();
}

// ---- keys -------------------------------------------------------------------------

void Keys(Call& c) {
    // Both options are parsed before ResolveProfile opens the database, keeping every argument
    // check ahead of any opening; the layer defaults to 0.
    const std::optional<int> profileArg = OptionInt(c.o, "profile", 1, INT_MAX);
    const int layer = OptionInt(c.o, "layer", 0, INT_MAX).value_or(0);
    const int profile = ResolveProfile(c.s, profileArg);
    std::vector<KeyAssignmentRow> rows;
    c.s.Store().ListKeyAssignments(profile, layer, rows);
    for (const KeyAssignmentRow& r : rows)
        Record(c.out, {Field(r.keyId), Field(r.profile), Field(r.fnLayer), Field(r.keyCode), Field(r.layoutValue),
                       Field(r.layoutDesc), Field(r.macroType), Field(r.macroValue), Field(r.macroValue2),
                       Field(r.macroValue3), Field(r.macroDesc)});
    c.s.Commit();
}

void KeySet(Call& c) {
    edits::KeyEdit edit;
    edit.keyCode = KeyCodeArg(c.o.args[0]);
    edit.kind = ParseInt(c.o.args[1], 0, kMaxKind, "TYPE");
    // VALUE may be any int but INT_MIN; its meaning depends on TYPE.
    edit.value = ParseInt(c.o.args[2], INT_MIN + 1, INT_MAX, "VALUE");
    // Shortcuts are the one kind whose value is range-checked here.
    if (edit.kind == kKindShortcut && (edit.value < 1 || edit.value > 15))
        throw UsageError{"a shortcut (TYPE 7) is numbered 1 to 15"};
    // An empty DESC is no DESC: the bus form cannot tell them apart.
    if (c.o.args.size() > 3 && !c.o.args[3].empty()) edit.description = Text(c.o.args[3]);
    // 0 for an absent --profile, which edits::SetKey receives along with the active profile; the
    // layer defaults to 0.
    edit.profile = OptionInt(c.o, "profile", 1, INT_MAX).value_or(0);
    edit.layer = OptionInt(c.o, "layer", 0, INT_MAX).value_or(0);
    Check(edits::SetKey(c.s.Store(), c.s.ActiveProfile(), edit));
    c.s.Commit();
}

void KeyReset(Call& c) {
    const int key = KeyCodeArg(c.o.args[0]);
    // 0 marks an absent --profile, as in key-set.
    const int profile = OptionInt(c.o, "profile", 1, INT_MAX).value_or(0);
    Check(edits::ResetKey(c.s.Store(), c.s.ActiveProfile(), profile, key));
    c.s.Commit();
}

// ---- macros -------------------------------------------------------------------------

void Macros(Call& c) {
    std::vector<MacroRow> rows;
    c.s.Store().ListMacros(rows);
    for (const MacroRow& r : rows)
        Record(c.out, {Field(r.macroId), Field(r.name), Field(r.linkCount), Field(r.playTimes), Field(r.delayType),
                       Field(r.delayTime)});
    c.s.Commit();
}

void MacroAdd(Call& c) {
    const CString name = Text(c.o.args[0]);
    edits::MacroPlayback playback;
    // Each playback option stays empty when not given; present ones are limited to times 1..99,
    // delay type 1..3 and delay 0..9999.
    playback.times = OptionInt(c.o, "times", 1, 99);
    playback.delayType = OptionInt(c.o, "delay-type", 1, 3);
    playback.delayTime = OptionInt(c.o, "delay-time", 0, 9999);
    const int id = Check(edits::AddMacro(c.s.Store(), name, playback));
    c.s.Commit();
    c.out << id << '\n';
}

void MacroSteps(Call& c) {
    const int id = IdArg(c.o.args[0], "ID");
    ProfileStore& store = c.s.Store();
    MacroRow macro;
    // An unknown id fails here instead of printing an empty list.
    RequireMacro(store, id, macro);
    std::vector<MacroRecordRow> rows;
    store.ListMacroRecords(id, rows);
    for (const MacroRecordRow& r : rows)
        Record(c.out, {Field(r.recordId), Field(r.macroId), Field(r.type), Field(r.recordIndex), Field(r.value),
                       Field(r.delayTime), Field(r.desc)});
    c.s.Commit();
}

void MacroAddStep(Call& c) {
    const int id = IdArg(c.o.args[0], "ID");
    const int kind = ParseInt(c.o.args[1], 0, 255, "TYPE");
    const int value = ParseInt(c.o.args[2], 0, 65535, "VALUE");
    const int delay = ParseInt(c.o.args[3], 0, 65535, "DELAY");
    // An absent DESC is an empty text.
    const CString desc = c.o.args.size() > 4 ? Text(c.o.args[4]) : CString();
    Check(edits::AddMacroStep(c.s.Store(), id, kind, value, delay, desc));
    c.s.Commit();
}

// ---- lighting ---------------------------------------------------------------------

void Light(Call& c) {
    // Run first, so a fresh database lists the rows for the layout's light modes instead of
    // nothing.
    c.s.EnsureLightingDefaults();
    std::vector<LightSettingRow> rows;
    c.s.Store().ListLightSettings(commands::kLightingProfile, rows);
    for (const LightSettingRow& r : rows)
        Record(c.out, {Field(r.lightId), Field(r.profile), Field(r.name), Field(r.mode), Field(r.brightness),
                       Field(r.speed), Field(r.direction), Field(r.colorful), Field(r.colorindex), Hex(r.colorValue, 6),
                       Field(r.configFunc), Field(r.reserved), Field(r.status)});
    c.s.Commit();
}

void LightSet(Call& c) {
    // All NAME=VALUE pairs are parsed before anything is opened; a repeated name keeps its last
    // value, e.g. brightness=3 brightness=5 stores 5.
    const int mode = ParseInt(c.o.args[0], 0, 255, "MODE");
    std::map<std::string, int> values;
    std::optional<int> option;
    for (size_t i = 1; i < c.o.args.size(); ++i) {
        const std::string& a = c.o.args[i];
        // Split at the first '=', so the value may itself hold '='.
        const size_t eq = a.find('=');
        if (eq == std::string::npos) throw UsageError{"light-set takes NAME=VALUE, not \"" + a + "\""};
        const std::string key = a.substr(0, eq);
        const std::string text = a.substr(eq + 1);
        int v;
        if (key == "brightness" || key == "speed" || key == "direction" || key == "colorindex")
            v = ParseInt(text, 0, 255, key);
        else if (key == "colorful")
            v = ParseInt(text, 0, 1, key);
        else if (key == "color")
            v = ParseInt(text, 0, kMaxColour, key);
        else if (key == "option")
            v = ParseInt(text, 0, 2, key);
        else
            throw UsageError{"light-set knows brightness, speed, direction, colorful, colorindex, color and option, not " +
                             key};
        // option is no database field: it goes to the per-keyboard option file after the commit.
        if (key == "option")
            option = v;
        else
            values[key] = v;
    }
    c.s.EnsureLightingDefaults();
    ProfileStore& store = c.s.Store();
    LightSettingRow row;
    if (!store.GetLightSetting(commands::kLightingProfile, mode, row))
        throw Failure{"no light mode " + std::to_string(mode)};
    for (const auto& [key, v] : values) {
        if (key == "brightness") row.brightness = v;
        if (key == "speed") row.speed = v;
        if (key == "direction") row.direction = v;
        if (key == "colorful") row.colorful = v;
        if (key == "colorindex") row.colorindex = v;
        if (key == "color") row.colorValue = v;
    }
    // With only option= given nothing is written to the database, but the mode must still exist.
    if (!values.empty() && !store.UpdateLightSetting(commands::kLightingProfile, mode, row))
        c.s.StoreFailed("the light mode could not be stored");
    c.s.Commit();
    // Written after the commit, so a database failure never leaves a stored option behind.
    if (option) c.s.SetLightOption(*option);
}

void LightMode(Call& c) {
    const int mode = ParseInt(c.o.args[0], 0, 255, "MODE");
    c.s.EnsureLightingDefaults();
    ProfileStore& store = c.s.Store();
    LightSettingRow row;
    if (!store.GetLightSetting(commands::kLightingProfile, mode, row))
        throw Failure{"no light mode " + std::to_string(mode)};
    // The mode is checked to exist first so an unknown one gets its own text.
    if (!store.SetActiveLightMode(commands::kLightingProfile, mode)) c.s.StoreFailed("the light mode could not be chosen");
    c.s.Commit();
}

void CustomColors(Call& c) {
    std::vector<std::pair<int, int>> given;
    for (const std::string& a : c.o.args) {
        const size_t eq = a.find('=');
        if (eq == std::string::npos) throw UsageError{"custom-colors takes KEYCODE=0xBBGGRR, not \"" + a + "\""};
        // All pairs are parsed before anything is opened.
        given.emplace_back(KeyCodeArg(a.substr(0, eq)), ParseInt(a.substr(eq + 1), 0, kMaxColour, "colour"));
    }
    ProfileStore& store = c.s.Store();
    // The lighting page rewrites the whole set; the keys not named keep
    // their colours.
    std::vector<KeyLightRow> rows;
    store.ListKeyLights(kCustomLightSet, rows);
    // A key named twice keeps its last colour: "5=0xFF 5=0xFF00" first appends a row for key 5,
    // then the second pair finds and overwrites it.
    for (const auto& [key, colour] : given) {
        bool found = false;
        for (KeyLightRow& r : rows) {
            if (r.keyCode != key) continue;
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
    // Every row, new or kept, is stamped with the lighting profile and the custom set, since
    // appended rows start with only key and colour.
    for (KeyLightRow& r : rows) {
        r.profile = commands::kLightingProfile;
        r.lightId = kCustomLightSet;
    }
    // The whole set is deleted and written back inside the command's transaction, so nothing is
    // lost unless the commit succeeds.
    if (!store.DeleteCustomKeyLights()) c.s.StoreFailed("the custom colours could not be stored");
    store.SaveKeyLights(rows);
    c.s.Commit();
}

// ---- keyboard -------------------------------------------------------------------------

void Upload(Call& c) {
    // The table allows all three options for upload; the lambda below narrows them to those of
    // each kind.
    const std::string what = c.o.args[0];
    auto allow = [&](std::initializer_list<const char*> names) {
        for (const auto& [name, value] : c.o.options) {
            (void)value;
            bool ok = false;
            for (const char* n : names) ok = ok || name == n;
            if (!ok) throw UsageError{"upload " + what + " does not take --" + name};
        }
    };
    // Taken before any write so only this upload's failed writes count.
    const std::uint64_t failuresBefore = DeviceManager::Instance().WriteFailures();
    if (what == "keys") {
        allow({"key", "profile"});
        const std::optional<int> key = OptionInt(c.o, "key", 1, kMaxKeyCode);
        const std::optional<int> profileArg = OptionInt(c.o, "profile", 1, INT_MAX);
        c.s.EnsureLightingDefaults();
        commands::CommandSet& cmd = c.s.Commands();
        // Set after Commands(), which fills the state from the active profile; in the other order
        // --profile would be overwritten.
        c.s.State().currentProfile.store(ResolveProfile(c.s, profileArg));
        if (key) {
            // With --key only that key is flagged as changed for the upload.
            c.s.State().oneKeyChanged.store(true);
            c.s.State().changedKeyCode.store(*key);
        }
        cmd.UploadKeys();
    } else if (what == "light") {
        allow({"mode-changed"});
        c.s.EnsureLightingDefaults();
        commands::CommandSet& cmd = c.s.Commands();
        c.s.State().currentLightMode.store(c.s.Store().GetActiveLightMode(commands::kLightingProfile));
        // Without --mode-changed the mode is marked as already sent.
        c.s.State().modeSent.store(c.o.options.count("mode-changed") == 0);
        cmd.UploadLightSettings();
    } else if (what == "custom") {
        allow({});
        c.s.EnsureLightingDefaults();
        if (!c.s.Commands().UploadCustomColours()) throw Failure{"the keyboard did not take the custom colours"};
    } else {
        throw UsageError{"upload takes keys, light or custom, not \"" + what + "\""};
    }
    c.s.Commit();
    // The command sets carry on past a refused write (the keyboard paces
    // itself and some writes are retried later), so only the count tells
    // whether everything went out.
    if (c.s.Device().WriteFailures() != failuresBefore) {
        // A closed device means the keyboard was unplugged, as opposed to a write it refused.
        if (!c.s.Device().IsOpen()) throw Failure{"the keyboard went away during the upload; it was not completed"};
        throw Failure{"the keyboard did not take the whole upload"};
    }
}

void Firmware(Call& c) {
    // Only an answer counts: behind a receiver with the keyboard asleep the
    // request goes out but nothing comes back.
    int version = -1;
    // version starts at -1 and is printed only when the keyboard answered.
    if (!c.s.Device().KeyboardAnswers(&version)) throw Failure{"the keyboard did not answer the version request"};
    c.out << Hex(version, 4) << '\n';
}

// The version check and the reset talk only to the keyboard: their command
// set gets a store that is never opened and an empty layout.
struct DeviceOnly {
    explicit DeviceOnly(Session& s) : cmd(state, store, layout, s.Device()) { state.deviceType.store(s.DeviceType()); }
    commands::CommandState state;
    ProfileStore store;
    KeyboardLayout layout;
    commands::CommandSet cmd;
};

void CheckFirmware(Call& c) {
    const CString server = Text(c.o.args[0]);
    DeviceOnly d(c.s);
    // Prints "update-available" or "up-to-date" from the version check against the given server.
    c.out << (d.cmd.CheckFirmwareVersion(server) ? "update-available" : "up-to-date") << '\n';
}

void FactoryResetCommand(Call& c) {
    DeviceOnly d(c.s);
    // No store is opened, so there is nothing to commit.
    d.cmd.FactoryReset();
}

// ---- exchange files ---------------------------------------------------------------------

std::string StatusText(ExchangeStatus s) {
    switch (s) {
        case ExchangeStatus::Ok: return "ok";
        case ExchangeStatus::Missing: return "no such file";
        case ExchangeStatus::Unreadable: return "the file cannot be read (an input/output error)";
        case ExchangeStatus::NotXml: return "the file is not XML";
        case ExchangeStatus::WrongRoot: return "the file is not of this kind";
        case ExchangeStatus::TooLarge: return "the file holds more than is allowed";
        case ExchangeStatus::WriteFailed: return "the database refused the file's rows";
        case ExchangeStatus::UnknownMacro: return "a key runs a macro the file does not hold";
        case ExchangeStatus::NotAFile: return "not a regular file";
        case ExchangeStatus::Denied: return "permission denied";
        case ExchangeStatus::FileTooLarge:
            // Shifting the byte limit right by 20 gives whole mebibytes, rounded down.
            return "the file is too large (more than " + std::to_string(kMaxExchangeFileBytes >> 20) + " MB)";
        case ExchangeStatus::BadValue: return "a key item holds a value a key may not have";
        case ExchangeStatus::ProfileLimit:
            return "there are already " + std::to_string(ProfileRules::kMaxProfiles) + " profiles";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown error";
}

void ExportProfile(Call& c) {
    const int id = IdArg(c.o.args[0], "ID");
    const CString path = Text(c.o.args[1]);
    ProfileStore& store = c.s.Store();
    CString name;
    if (!store.GetProfileName(id, name)) throw Failure{"no profile with id " + std::to_string(id)};
    // The file holds the name as shown in the current language.
    if (!WriteProfileFile(store, id, LocalizeProfileName(name, CurrentLanguageId), path))
        throw Failure{"cannot write " + c.o.args[1]};
    // Only read, yet committed to end the transaction, in which Store() may have added default
    // profiles.
    c.s.Commit();
}

void ImportProfile(Call& c) {
    const CString path = Text(c.o.args[0]);
    ProfileStore& store = c.s.Store();
    ProfileImportResult result;
    const ExchangeStatus status = ImportProfileFile(store, path, result);
    // A write failure goes through StoreFailed so the store's own fault is added to the text; the
    // other statuses need only the file's problem.
    if (status == ExchangeStatus::WriteFailed) c.s.StoreFailed(c.o.args[0] + ": " + StatusText(status));
    if (status != ExchangeStatus::Ok) throw Failure{c.o.args[0] + ": " + StatusText(status)};
    // As the key page adopts it: the new profile becomes the active one.
    store.SetActiveProfile(result.profileId);
    c.s.Commit();
    c.out << result.profileId << '\n';
}

void ExportMacro(Call& c) {
    const int id = IdArg(c.o.args[0], "ID");
    const CString path = Text(c.o.args[1]);
    ProfileStore& store = c.s.Store();
    MacroRow macro;
    RequireMacro(store, id, macro);
    if (!WriteMacroFile(store, id, path)) throw Failure{"cannot write " + c.o.args[1]};
    c.s.Commit();
}

void ImportMacro(Call& c) {
    const CString path = Text(c.o.args[0]);
    MacroImportResult result;
    const ExchangeStatus status = ImportMacroFile(c.s.Store(), path, result);
    if (status == ExchangeStatus::WriteFailed) c.s.StoreFailed(c.o.args[0] + ": " + StatusText(status));
    if (status != ExchangeStatus::Ok) throw Failure{c.o.args[0] + ": " + StatusText(status)};
    c.s.Commit();
    // The new macro's id is printed only after it is committed.
    c.out << result.macroId << '\n';
}

void SimState(Call& c) {
    // The scan installs the simulated keyboard, so its state exists before it is described.
    c.s.ScanAll();
    c.out << c.s.Simulated()->DescribeState();
}

// ---- the table ------------------------------------------------------------------------

struct CommandEntry {
    const char* name;
    size_t minArgs;
    size_t maxArgs;  // SIZE_MAX: any number
    // A vector, not an initializer list: the list's array would not outlive
    // the table's initialisation.
    std::vector<const char*> options;
    // Gets the Call built in Run; argument count and options are checked by Find before it runs.
    std::function<void(Call&)> run;
};

const std::vector<CommandEntry>& Commands() {
    // Built once on first use; lookup goes through it in order and takes the first entry of that
    // name.
    static const std::vector<CommandEntry> table = {
        {"devices", 0, 0, {}, Devices},
        {"profiles", 0, 0, {}, Profiles},
        {"profile-add", 0, 1, {}, ProfileAdd},
        {"profile-rename", 2, 2, {}, ProfileRename},
        {"profile-delete", 1, 1, {}, ProfileDelete},
        {"profile-switch", 1, 1, {}, ProfileSwitch},
        {"keys", 0, 0, {"profile", "layer"}, Keys},
        {"key-set", 3, 4, {"profile", "layer"}, KeySet},
        {"key-reset", 1, 1, {"profile"}, KeyReset},
        {"macros", 0, 0, {}, Macros},
        {"macro-add", 1, 1, {"times", "delay-type", "delay-time"}, MacroAdd},
        {"macro-steps", 1, 1, {}, MacroSteps},
        {"macro-add-step", 4, 5, {}, MacroAddStep},
        {"light", 0, 0, {}, Light},
        {"light-set", 1, SIZE_MAX, {}, LightSet},
        {"light-mode", 1, 1, {}, LightMode},
        {"custom-colors", 1, SIZE_MAX, {}, CustomColors},
        {"upload", 1, 1, {"key", "profile", "mode-changed"}, Upload},
        {"firmware", 0, 0, {}, Firmware},
        {"check-firmware", 1, 1, {}, CheckFirmware},
        {"factory-reset", 0, 0, {}, FactoryResetCommand},
        {"export-profile", 2, 2, {}, ExportProfile},
        {"import-profile", 1, 1, {}, ImportProfile},
        {"export-macro", 2, 2, {}, ExportMacro},
        {"import-macro", 1, 1, {}, ImportMacro},
        {"sim-state", 0, 0, {}, SimState},
    };
    return table;
}

const CommandEntry& Find(const Options& o) {
    for (const CommandEntry& c : Commands()) {
        if (o.command != c.name) continue;
        // The count is checked before the options; SIZE_MAX as maximum makes the upper check
        // always pass.
        if (o.args.size() < c.minArgs || o.args.size() > c.maxArgs)
            throw UsageError{std::string("wrong number of arguments for ") + c.name};
        for (const auto& [name, value] : o.options) {
            (void)value;
            bool ok = false;
            // Only option names are checked here; their values are parsed by the handlers.
            for (const char* n : c.options) ok = ok || name == n;
            if (!ok) throw UsageError{std::string(c.name) + " does not take --" + name};
        }
        return c;
    }
    throw UsageError{"unknown command \"" + o.command + "\""};
}

}  // namespace

int Run(const Options& options, std::ostream& out, std::ostream& err) {
    if (options.help) {
        PrintUsage(out);
        return kExitOk;
    }
    if (options.command.empty()) {
        PrintUsage(err);
        return kExitUsage;
    }
    // Handler output is buffered, so a failed command prints nothing of a partial result.
    std::ostringstream result;
    int status = kExitOk;
    std::string message;
    std::vector<std::string> trace;
    try {
        const CommandEntry& entry = Find(options);
        // Find runs first so a usage error reads the same whether or not the bus would carry the
        // command.
        if (const std::optional<int> viaBus = RunOverBus(options, result, err)) {
            out << result.str();
            return *viaBus;
        }
        Session session(options);
        Call call{session, options, result};
        // The trace is taken inside, while the session still exists; once the failure leaves this
        // block the session is destroyed.
        try {
            entry.run(call);
        } catch (const Failure&) {
            if (options.trace) trace = session.TraceLines();
            throw;
        } catch (const UsageError&) {
            throw;
        }
        if (options.trace) trace = session.TraceLines();
    } catch (const UsageError& e) {
        err << "keyloomctl: " << e.message << " (keyloomctl --help lists the commands)\n";
        return kExitUsage;
    } catch (const Failure& e) {
        status = kExitFailure;
        message = e.message;
    }
    // Trace lines come before the result and are printed even when the command failed.
    for (const std::string& line : trace) out << line << '\n';
    if (status == kExitOk) {
        out << result.str();
    } else {
        err << "keyloomctl: " << message << '\n';
    }
    return status;
}

}  // namespace ctl
