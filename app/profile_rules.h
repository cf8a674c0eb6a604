// Profiles as the user sees them: the defaults of a new database, the
// profile list and its entries, switching, and the two resets. The rules run
// on the UI thread and reach the pages only through the seams below and in
// profile_ui.h.
//
//   names ........... blocked words, default names across languages
//   defaults ........ lighting rows and the music light of a new database
//   ProfileHooks .... what the main window does for the rules
//   FactoryHooks .... what only the factory reset needs
//   ProfileRules .... the operations on the profile list
#pragma once

#include <array>
#include <vector>

#include "core/window_state.h"
#include "store/profile_store.h"
#include "app/profile_ui.h"
#include "tavri/types.h"

// Text `number` of section "KB.DIALOG" in the current language's file.
CString DialogText(int number);

// ---- names ------------------------------------------------------------------

// The fifteen words (lower case) a user-given profile or macro name may not contain.
const std::array<const wchar_t*, 15>& BlockedWords();
// True when a lower-cased copy of `name` contains a blocked word.
bool ContainsBlockedWord(const CString& name);

// A stored name that begins with another language's default profile word is
// shown with this language's word (text 65) instead; other names as stored.
// Only languages 2052, 1033 and 1046 know the other words.
CString LocalizeProfileName(const CString& stored, int language);

// "%s %d" of `base` with the smallest n (from 1) whose text no entry of the
// list has; after 1000 the candidate with 1000.
CString NewEntryName(const EntryList& list, const CString& base);

// ---- defaults ---------------------------------------------------------------

// What the store's defaults read from a keyboard's layout description.
struct LayoutLightMode {
    CString name;
    int mode = 0;
    int attribute = 0;  // capability bits, stored as config_func
};

struct LightingLayout {
    std::vector<LayoutLightMode> lightModes;  // in the description's order
    int defaultLightMode = 0;
    int defaultBrightness = 0;
    int defaultSpeed = 0;
    bool rgbKeyboard = false;
};

// When profile 1 has no lighting rows: one per light mode and the default
// mode made active. Returns the number of rows added.
int AddDefaultLightSettings(ProfileStore& store, const LightingLayout& layout);
// When there is no music-light record: adds "<text 101> 1" (foreground mode
// 17 on an RGB keyboard, else 1) and selects it. True when one was added.
bool AddDefaultMusicLight(ProfileStore& store, bool rgbKeyboard);

// ---- seams ------------------------------------------------------------------

class ProfileHooks {
public:
    virtual ~ProfileHooks() = default;
    // The key page shows the profile's layer-0 assignments.
    virtual void ShowProfileKeys(int profile) = 0;
    // The key page's keyboard picture accepts clicks or not.
    virtual void SetKeyboardEnabled(bool enabled) = 0;
    // Rebuilds the filter's key table from the current profile.
    virtual void LoadSoftwareKeyTable() = 0;
    // Opens the busy dialog, replacing one already open.
    virtual void OpenBusyDialog() = 0;
    // The lighting page's custom-lighting slot list goes back to its first entry.
    virtual void ResetCustomLightSlot() = 0;
};

class FactoryHooks {
public:
    virtual ~FactoryHooks() = default;
    virtual int UserUiLanguage() = 0;
    // The settings page's language list; item data is the language id.
    virtual EntryList& LanguageList() = 0;
    // Every caption and text of every page again from the language file.
    virtual void RefreshTexts() = 0;
    virtual void SetAutostartCheck(bool checked) = 0;
    // The selected keyboard's name (its database); false when none is selected.
    virtual bool SelectedKeyboard(CString& name) = 0;
    // Selects that keyboard again: its layout, the pages and the profile list.
    virtual void ReselectKeyboard() = 0;
};

// ---- the rules ----------------------------------------------------------------

class ProfileRules {
public:
    static constexpr int kMaxProfiles = ::kMaxProfiles;

    ProfileRules(ProfileStore& store, EntryList& profiles, MessagePrompt& prompt, ProfileHooks& hooks);

    // False when the profiles could not be read (the list then stays empty
    // and nothing is written); Store().LastError() says why.
    bool BuildProfileList();
    CString NewProfileName(const CString& base) const;
    void AddProfileEntry();
    void RenameProfileEntry(int position, const CString& text);
    void DeleteProfileEntry();
    void SwitchProfile(int position);
    void ApplyCurrentProfile();
    void ResetProfileKeys();
    void RestoreFactorySettings(FactoryHooks& factory);

    // A profile made from a file: appended, selected, made current and active,
    // shown and applied.
    void AdoptProfile(const CString& name, int id);

    // ---- applications --------------------------------------------------------
    // The applications linked to the profile of list entry `position`.
    std::vector<CString> AppLinks(int position);
    // Links the entry's profile to `app` (a WM_CLASS name or Wayland app id).
    // An application follows one profile: a link it had elsewhere moves
    // here. False for an unusable name, a full profile or a failed write.
    bool LinkApplication(int position, const CString& app);
    // Removes every link of the entry's profile.
    bool UnlinkApplications(int position);
    // Every entry shows its profile's links again (after they changed).
    void ShowAppLinks();
    // The profile linked to the focused window, known by `names` (its
    // WM_CLASS instance and class, or its app id); 0 when none is linked.
    int LinkedProfile(const std::vector<CString>& names);
    // The focus moved to a window known by `names` (empty: no window). Its
    // linked profile becomes current, or, when none is linked, the profile
    // the user chose last (the stored active one). The switch does not change
    // the user's choice. Returns true when the current profile changed (and
    // was applied: held software keys are released by the table reload).
    bool FollowFocus(const std::vector<CString>& names);
    // The text an entry shows for its links: "name, name".
    static CString AppLinksLabel(const std::vector<CString>& apps);

    // The main window's state; until one is given the rules keep their own.
    void SetWindowState(WindowState* state) { window_ = state ? state : &ownWindow_; }
    WindowState& Window() { return *window_; }
    // Where the rules queue uploads and resets; none: nothing is queued.
    void SetTaskQueue(ITaskQueue* tasks) { tasks_ = tasks; }

    int CurrentProfile() const { return window_->currentProfile; }
    void SetCurrentProfile(int profile) { window_->currentProfile = profile; }
    int CurrentFnLayer() const { return window_->currentFnLayer; }
    void SetCurrentFnLayer(int layer) { window_->currentFnLayer = layer; }
    // Keys run through the filter driver (always, in this program) rather
    // than being written to the keyboard.
    bool SoftwareMapping() const { return softwareMapping_; }
    void SetSoftwareMapping(bool on) { softwareMapping_ = on; }

    ProfileStore& Store() { return store_; }
    EntryList& Profiles() { return profiles_; }
    MessagePrompt& Prompt() { return prompt_; }
    ProfileHooks& Hooks() { return hooks_; }

private:
    // Puts the stored name of the entry's profile back after a refused rename.
    void RestoreEntryName(int position, int id);

    ProfileStore& store_;
    EntryList& profiles_;
    MessagePrompt& prompt_;
    ProfileHooks& hooks_;
    WindowState ownWindow_;
    WindowState* window_ = &ownWindow_;
    ITaskQueue* tasks_ = nullptr;
    bool softwareMapping_ = true;
};
