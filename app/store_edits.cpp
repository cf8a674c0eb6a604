/*
 * Checks and applies edits to the profile store (profiles, key assignments, macros and macro
 * steps) and reports each as an Outcome. An Outcome is a refusal with a reason, a store fault
 * carrying the store's last error, or success with an id. Each refusal is decided before the
 * edit's first store write. The profile list control, not the store, supplies the count for the
 * profile limit and the positions used when deleting.
 */
#include "app/store_edits.h"

#include "link/keys/key_codes.h"
#include "store/exchange.h"

namespace edits {

namespace {

// Texts of section "KB.DIALOG" used for default descriptions.
constexpr int kTextDisabled = 202;
// Shortcut value n takes text 700 + n, so value 1 gives 701.
constexpr int kTextShortcutBase = 700;  // 701 to 715
constexpr int kTextProfileWord = 65;

// Refused and Faulted differ only in the second field, which marks a failed store call rather than
// a broken rule.
Outcome Refused(std::string why) { return {std::move(why), false, 0}; }
Outcome Faulted(ProfileStore& store, const std::string& what) { return {StoreFailure(store, what), true, 0}; }
Outcome Done(int id = 0) { return {{}, false, id}; }

std::string NoProfile(int id) { return "no profile with id " + std::to_string(id); }

}  // namespace

// With a fault recorded, gives "what: fault" plus " (text)" when the store has text; with none,
// only `what`.
std::string StoreFailure(ProfileStore& store, const std::string& what) {
    const StoreError e = store.LastError();
    std::string message = what;
    if (e.fault != StoreFault::None) {
        message += ": " + DescribeStoreFault(e.fault);
        if (!e.text.empty()) message += " (" + e.text + ")";
    }
    return message;
}

// An empty result means the name is acceptable.
std::string NameProblem(const CString& name) {
    if (name.empty()) return "a name may not be empty";
    if (ContainsBlockedWord(name)) return "the name \"" + name.ToUtf8() + "\" contains a blocked word";
    return {};
}

// A profile exists when the store can give its name.
bool ProfileExists(ProfileStore& store, int id) {
    CString name;
    return store.GetProfileName(id, name);
}

// Given 0 means the active profile, and an active id of 0 or less counts as none. A non-zero id
// must exist in the store.
Outcome ResolveProfile(ProfileStore& store, int activeProfile, int given) {
    if (given == 0) {
        if (activeProfile <= 0) return Refused("there is no active profile");
        return Done(activeProfile);
    }
    if (!ProfileExists(store, given)) return Refused(NoProfile(given));
    return Done(given);
}

static Outcome CanAddProfile(const EntryList& profiles) {
    if (profiles.GetCount() >= ProfileRules::kMaxProfiles)
        return Refused("there are already " + std::to_string(ProfileRules::kMaxProfiles) + " profiles");
    return Done();
}

Outcome AddDefaultProfile(ProfileStore& store, const EntryList& profiles) {
    if (Outcome can = CanAddProfile(profiles); !can) return can;
    // The English word stands in when no language file has one.
    CString word = DialogText(kTextProfileWord);
    if (word.IsEmpty()) word = L"Profile";
    ProfileRow row;
    row.name = NewEntryName(profiles, word);
    const int id = store.AddProfile(row);
    // An id of 0 or less from AddProfile means the row was not added.
    if (id <= 0) return Faulted(store, "the profile could not be added");
    return Done(id);
}

Outcome AddNamedProfile(ProfileStore& store, const EntryList& profiles, const CString& name) {
    if (Outcome can = CanAddProfile(profiles); !can) return can;
    if (std::string problem = NameProblem(name); !problem.empty()) return Refused(problem);
    ProfileRow row;
    row.name = name;
    const int id = store.AddProfile(row);
    if (id <= 0) return Faulted(store, "the profile could not be added");
    return Done(id);
}

Outcome RenameProfile(ProfileStore& store, int id, const CString& name) {
    if (!ProfileExists(store, id)) return Refused(NoProfile(id));
    if (std::string problem = NameProblem(name); !problem.empty()) return Refused(problem);
    if (!store.RenameProfile(id, name)) return Faulted(store, "the profile could not be renamed");
    return Done(id);
}

Outcome DeleteProfile(ProfileStore& store, const EntryList& profiles, int activeProfile, int id) {
    int position = -1;
    // Searches the list, not the store; if item data repeats, the last match's position is used.
    for (int i = 0; i < profiles.GetCount(); ++i)
        if (profiles.GetItemData(i) == id) position = i;
    if (position < 0) return Refused(NoProfile(id));
    if (profiles.GetCount() <= 1) return Refused("the last profile cannot be deleted");
    if (!store.DeleteProfile(id)) return Faulted(store, "the profile could not be deleted");
    // Deleting an inactive profile keeps the active one, which is returned as the id.
    if (activeProfile != id) return Done(activeProfile);
    // The key page then shows the entry before it (or the new first); that
    // one becomes the active profile, so that there always is one.
    const int next = profiles.GetItemData(position > 0 ? position - 1 : 1);
    store.SetActiveProfile(next);
    return Done(next);
}

// The key is checked before the profile is resolved, so an edit with both a bad key and a missing
// profile reports the key problem.
Outcome SetKey(ProfileStore& store, int activeProfile, const KeyEdit& edit) {
    KeyAssignmentRow row;
    row.fnLayer = edit.layer;
    row.keyCode = edit.keyCode;
    row.macroType = edit.kind;
    row.macroValue = edit.value;
    // The rules imports follow too.
    if (const std::string problem = KeyAssignmentProblem(row); !problem.empty()) return Refused(problem);
    const Outcome profile = ResolveProfile(store, activeProfile, edit.profile);
    if (!profile) return profile;
    row.profile = profile.id;
    // Without a description, the text the key page would give it.
    if (edit.description) {
        row.macroDesc = *edit.description;
    } else if (edit.kind == keys::kKindDisabled) {
        row.macroDesc = DialogText(kTextDisabled);
    } else if (edit.kind == keys::kKindShortcut) {
        row.macroDesc = DialogText(kTextShortcutBase + edit.value);
    }
    // For a macro key the value is a macro id, which must exist; the macro's name becomes the
    // description only when none was given.
    if (edit.kind == keys::kKindMacro) {
        MacroRow macro;
        if (!store.GetMacro(edit.value, macro)) return Refused("no macro with id " + std::to_string(edit.value));
        if (!edit.description) row.macroDesc = macro.name;
    }
    int newId = 0;
    if (!store.TrySaveKeyAssignment(row, newId)) return Faulted(store, "the key assignment could not be stored");
    // Success carries the profile id, not the assignment row's id.
    return Done(row.profile);
}

Outcome ResetKey(ProfileStore& store, int activeProfile, int profile, int keyCode) {
    const Outcome resolved = ResolveProfile(store, activeProfile, profile);
    if (!resolved) return resolved;
    KeyAssignmentRow row;
    row.profile = resolved.id;
    row.keyCode = keyCode;  // kind 0, value 0: the row goes and nothing is stored
    int newId = 0;
    if (!store.TrySaveKeyAssignment(row, newId)) return Faulted(store, "the key assignment could not be removed");
    return Done(row.profile);
}

Outcome AddMacro(ProfileStore& store, const CString& name, const MacroPlayback& playback) {
    if (std::string problem = NameProblem(name); !problem.empty()) return Refused(problem);
    const int id = store.CreateMacro(name);
    if (id <= 0) return Faulted(store, "the macro could not be added");
    // Playback is written only when at least one field is given; unset fields keep the values the
    // new macro got from CreateMacro.
    if (playback.times || playback.delayType || playback.delayTime) {
        MacroRow row;
        store.GetMacro(id, row);
        row.playTimes = playback.times.value_or(row.playTimes);
        row.delayType = playback.delayType.value_or(row.delayType);
        row.delayTime = playback.delayTime.value_or(row.delayTime);
        if (!store.UpdateMacroPlayback(row)) return Faulted(store, "the macro could not be added");
    }
    return Done(id);
}

// Only the macro's existence is checked; type, value and delay go to the store as given.
Outcome AddMacroStep(ProfileStore& store, int macro, int type, int value, int delay, const CString& description) {
    MacroRow row;
    if (!store.GetMacro(macro, row)) return Refused("no macro with id " + std::to_string(macro));
    std::vector<MacroRecordRow> rows;
    store.ListMacroRecords(macro, rows);
    MacroRecordRow step;
    step.macroId = macro;
    step.type = type;
    // The step goes after the last listed record: indexes 0, 1, 2 give 3, and no records give 0.
    step.recordIndex = rows.empty() ? 0 : rows.back().recordIndex + 1;
    step.value = value;
    step.delayTime = delay;
    step.desc = description;
    const int id = store.AddMacroRecord(step);
    if (id <= 0) return Faulted(store, "the step could not be added");
    return Done(id);
}

}  // namespace edits
