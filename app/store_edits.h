// The database edits keyloomctl makes, shared with the program's bus
// interface so that a command gives the same result and the same failure
// text whichever of the two runs it. Each edit checks what it is given
// against the store first and changes nothing when it refuses; the caller
// owns the transaction.
#pragma once

#include <optional>
#include <string>

#include "app/profile_rules.h"
#include "store/profile_store.h"

namespace edits {

// What became of an edit: an id it made, or the reason it was refused
// (failed: the store refused a write, as opposed to a rule saying no).
struct Outcome {
    std::string failure;
    bool storeFault = false;
    int id = 0;
    explicit operator bool() const { return failure.empty(); }
};

// `what`, with the store's last fault (full disk, read-only ...) when it has one.
std::string StoreFailure(ProfileStore& store, const std::string& what);
// Why a name cannot be a profile's or a macro's; empty when it can.
std::string NameProblem(const CString& name);

bool ProfileExists(ProfileStore& store, int id);
// `given` when it names a profile, else the active one (`given` 0).
Outcome ResolveProfile(ProfileStore& store, int activeProfile, int given);

// A profile named `name` at the end of `profiles` (the list the window or
// keyloomctl shows).
Outcome AddNamedProfile(ProfileStore& store, const EntryList& profiles, const CString& name);
// A profile named as the key page's add button names it: the default word
// with the smallest free number.
Outcome AddDefaultProfile(ProfileStore& store, const EntryList& profiles);
Outcome RenameProfile(ProfileStore& store, int id, const CString& name);
// Deletes profile `id` of `profiles`; when it was active, the entry before
// it (or the new first) becomes active. `id` of the outcome: the profile
// now active.
Outcome DeleteProfile(ProfileStore& store, const EntryList& profiles, int activeProfile, int id);

struct KeyEdit {
    int profile = 0;  // 0: the active one
    int layer = 0;
    int keyCode = 0;
    int kind = 0;
    int value = 0;
    std::optional<CString> description;  // none: the text the key page gives it
};
// `id` of the outcome: the profile edited.
Outcome SetKey(ProfileStore& store, int activeProfile, const KeyEdit& edit);
Outcome ResetKey(ProfileStore& store, int activeProfile, int profile, int keyCode);

struct MacroPlayback {
    std::optional<int> times, delayType, delayTime;
};
Outcome AddMacro(ProfileStore& store, const CString& name, const MacroPlayback& playback);
Outcome AddMacroStep(ProfileStore& store, int macro, int type, int value, int delay, const CString& description);

}  // namespace edits
