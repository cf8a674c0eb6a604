#include "app/profile_rules.h"

#include <algorithm>

#include "store/settings.h"

namespace {

// Texts of section "KB.DIALOG" the rules show.
enum Text {
    kTextTitleRename = 33,
    kTextProfileWord = 65,
    kTextMusicWord = 101,
    kTextResetKeysAsk = 165,
    kTextResetKeysTitle = 166,
    kTextFactoryAsk = 167,
    kTextFactoryTitle = 168,
    kTextDeleteAsk = 290,
    kTextDeleteTitle = 291,
    kTextProfileLimit = 295,
    kTextNameRefused = 330,
};

// The default profile word of each language the program ships, used to
// recognise a default name made while another language was active.
struct DefaultWord {
    int language;
    const wchar_t* word;
};
constexpr DefaultWord kDefaultProfileWords[] = {
    {2052, L"配置方案"},
    {1033, L"Profile"},
    {1046, L"Perfil"},
};

constexpr int kMaxNameNumber = 1000;

// Lighting and the music light belong to profile 1 whatever profile is current.
constexpr int kLightingProfile = 1;

}  // namespace

CString DialogText(int number) { return GetLanguageText(L"KB.DIALOG", number); }

namespace {

// A word that becomes part of a stored name. Without it (no usable language
// file at all) the name would be stored as " 1" for good: the English word
// stands in.
CString StoredWord(int number, const wchar_t* english) {
    CString word = DialogText(number);
    return word.IsEmpty() ? CString(english) : word;
}

}  // namespace

// ---- names ------------------------------------------------------------------

const std::array<const wchar_t*, 15>& BlockedWords() {
    // Matched as substrings of a lower-cased name, so every entry is lower
    // case and long enough not to hit ordinary words inside longer ones.
    static const std::array<const wchar_t*, 15> words = {
        L"fuck",      // English profanity
        L"shit",
        L"bitch",
        L"cunt",
        L"asshole",
        L"bastard",
        L"whore",
        L"motherf",   // every spelling of the compound
        L"wanker",
        L"nazi",      // hate propaganda
        L"caralho",   // Portuguese profanity
        L"porra",
        L"傻逼",      // Chinese profanity
        L"操你",
        L"他妈的",
    };
    return words;
}

bool ContainsBlockedWord(const CString& name) {
    CString lower = name;
    lower.MakeLower();
    for (const wchar_t* word : BlockedWords())
        if (lower.find(word) != std::wstring::npos) return true;
    return false;
}

CString LocalizeProfileName(const CString& stored, int language) {
    bool known = false;
    for (const DefaultWord& d : kDefaultProfileWords) known |= d.language == language;
    if (!known) return stored;
    for (const DefaultWord& d : kDefaultProfileWords) {
        if (d.language == language) continue;
        const std::wstring_view word(d.word);
        if (stored.size() >= word.size() && std::wstring_view(stored).substr(0, word.size()) == word)
            return DialogText(kTextProfileWord) + stored.Mid(static_cast<int>(word.size()));
    }
    return stored;
}

CString NewEntryName(const EntryList& list, const CString& base) {
    CString candidate;
    for (int n = 1; n <= kMaxNameNumber; ++n) {
        candidate.Format(L"%s %d", base.c_str(), n);
        bool taken = false;
        for (int i = 0; i < list.GetCount() && !taken; ++i) taken = list.GetText(i) == candidate;
        if (!taken) return candidate;
    }
    return candidate;
}

// ---- defaults ---------------------------------------------------------------

int AddDefaultLightSettings(ProfileStore& store, const LightingLayout& layout) {
    if (store.CountLightSettings(kLightingProfile) >= 1) return 0;
    int added = 0;
    for (const LayoutLightMode& m : layout.lightModes) {
        LightSettingRow row;
        row.profile = kLightingProfile;
        row.name = m.name;
        row.mode = m.mode;
        row.brightness = layout.defaultBrightness;
        row.speed = layout.defaultSpeed;
        row.direction = 0;
        row.colorful = 1;
        row.colorindex = 0;
        row.colorValue = 255;
        row.configFunc = m.attribute;
        row.reserved = 0;
        row.status = 0;
        if (store.AddLightSetting(row) > 0) ++added;
    }
    store.SetActiveLightMode(kLightingProfile, layout.defaultLightMode);
    return added;
}

bool AddDefaultMusicLight(ProfileStore& store, bool rgbKeyboard) {
    if (store.CountMusicLayers() >= 1) return false;
    const int id = store.AddMusicLayer(StoredWord(kTextMusicWord, L"Music") + L" 1", rgbKeyboard ? 17 : 1);
    store.SelectMusicLayer();
    return id > 0;
}

// ---- the rules ----------------------------------------------------------------

ProfileRules::ProfileRules(ProfileStore& store, EntryList& profiles, MessagePrompt& prompt, ProfileHooks& hooks)
    : store_(store), profiles_(profiles), prompt_(prompt), hooks_(hooks) {}

bool ProfileRules::BuildProfileList() {
    profiles_.ResetContent();
    std::vector<ProfileRow> rows;
    int current = 0;
    bool read = false;
    {
        // One write transaction over the reads and the writes that depend
        // on them: another program (a second window, keyloomctl) cannot
        // make the defaults or change the active profile in between. On a
        // file that cannot be written it does not begin; then the reads
        // still run and the writes fail.
        ProfileStore::Transaction tx(store_);
        read = store_.ReadProfiles(rows) && store_.ReadActiveProfile(current);
        // A database is new only when its profiles could be read and there
        // are none: a read that failed (locked too long, unreadable) says
        // nothing, and seeding then would add a second set of defaults.
        if (read && rows.empty() && tx.Active()) {
            const CString word = StoredWord(kTextProfileWord, L"Profile");
            ProfileRow row;
            row.name.Format(L"%s 1", word.c_str());
            const int first = store_.AddProfile(row);
            store_.SeedConfig();
            row.name.Format(L"%s 2", word.c_str());
            store_.AddProfile(row);
            row.name.Format(L"%s 3", word.c_str());
            store_.AddProfile(row);
            store_.SetActiveProfile(first);
            read = store_.ReadProfiles(rows) && store_.ReadActiveProfile(current);
        }
        if (read && current == 0 && !rows.empty()) {
            current = rows.front().profile;
            store_.SetActiveProfile(current);
        }
        if (tx.Active() && !tx.Commit()) {
            // The writes were undone (a full disk, say): show what is stored.
            read = store_.ReadProfiles(rows) && store_.ReadActiveProfile(current);
        }
        if (!read) {
            rows.clear();
            current = 0;
        }
    }
    for (const ProfileRow& r : rows) {
        const int at = profiles_.AddEntry(LocalizeProfileName(r.name, CurrentLanguageId), r.profile);
        if (at >= 0) profiles_.SetDetail(at, AppLinksLabel(SplitAppLinks(r.app)));
    }

    window_->currentProfile = current;
    for (int i = 0; i < profiles_.GetCount(); ++i)
        if (profiles_.GetItemData(i) == current) {
            profiles_.SetCurSel(i);
            break;
        }
    window_->currentFnLayer = 0;
    hooks_.ShowProfileKeys(window_->currentProfile);
    return read;
}

CString ProfileRules::NewProfileName(const CString& base) const { return NewEntryName(profiles_, base); }

void ProfileRules::AddProfileEntry() {
    if (profiles_.GetCount() >= kMaxProfiles) {
        prompt_.ShowMessage(DialogText(kTextProfileWord), DialogText(kTextProfileLimit), kStyleOneButton);
        return;
    }
    ProfileRow row;
    row.name = NewProfileName(StoredWord(kTextProfileWord, L"Profile"));
    const int id = store_.AddProfile(row);
    if (id <= 0) return;
    profiles_.SetCurSel(profiles_.AddEntry(row.name, id));
    window_->currentProfile = id;
    hooks_.ShowProfileKeys(id);
    ApplyCurrentProfile();
}

void ProfileRules::RestoreEntryName(int position, int id) {
    CString stored;
    store_.GetProfileName(id, stored);
    // Shown as the list shows every stored name.
    profiles_.SetText(position, LocalizeProfileName(stored, CurrentLanguageId));
}

void ProfileRules::RenameProfileEntry(int position, const CString& text) {
    if (position < 0 || position >= profiles_.GetCount()) return;
    const int id = profiles_.GetItemData(position);
    if (text.IsEmpty() || ContainsBlockedWord(text)) {
        prompt_.ShowMessage(DialogText(kTextTitleRename), DialogText(kTextNameRefused), kStyleOneButton);
        RestoreEntryName(position, id);
        return;
    }
    if (store_.RenameProfile(id, text))
        profiles_.SetText(position, text);
    else
        RestoreEntryName(position, id);  // the list keeps showing what is stored
}

void ProfileRules::DeleteProfileEntry() {
    const int count = profiles_.GetCount();
    const int sel = profiles_.GetCurSel();
    if (count <= 1 || sel < 0 || sel >= count) return;
    if (prompt_.ShowMessage(DialogText(kTextDeleteTitle), DialogText(kTextDeleteAsk), kStyleTwoButtons) != kAnswerOk)
        return;
    if (!store_.DeleteProfile(profiles_.GetItemData(sel))) return;
    profiles_.DeleteEntry(sel);
    const int next = sel > 0 ? sel - 1 : 0;
    profiles_.SetCurSel(next);
    window_->currentProfile = profiles_.GetItemData(next);
    hooks_.ShowProfileKeys(window_->currentProfile);
    // The next profile's keys take effect as at a switch: with software
    // mapping, an upload to the keyboard would remap there as well and leave
    // the software table on the deleted profile.
    ApplyCurrentProfile();
}

void ProfileRules::SwitchProfile(int position) {
    if (position < 0 || position >= profiles_.GetCount()) {
        hooks_.SetKeyboardEnabled(false);
        return;
    }
    hooks_.SetKeyboardEnabled(true);
    if (profiles_.GetCurSel() != position) profiles_.SetCurSel(position);
    window_->currentProfile = profiles_.GetItemData(position);
    store_.SetActiveProfile(window_->currentProfile);
    hooks_.ShowProfileKeys(window_->currentProfile);
    store_.SetActiveProfile(window_->currentProfile);
    ApplyCurrentProfile();
}

void ProfileRules::ApplyCurrentProfile() {
    if (softwareMapping_) {
        hooks_.LoadSoftwareKeyTable();
        return;
    }
    if (tasks_) tasks_->PushTask(TaskUploadKeys);
    hooks_.OpenBusyDialog();
}

void ProfileRules::ResetProfileKeys() {
    if (prompt_.ShowMessage(DialogText(kTextResetKeysTitle), DialogText(kTextResetKeysAsk), kStyleTwoButtons) !=
        kAnswerOk)
        return;
    store_.DeleteKeyAssignments(window_->currentProfile);
    hooks_.ResetCustomLightSlot();
    hooks_.ShowProfileKeys(window_->currentProfile);
    ApplyCurrentProfile();
}

void ProfileRules::RestoreFactorySettings(FactoryHooks& factory) {
    if (prompt_.ShowMessage(DialogText(kTextFactoryTitle), DialogText(kTextFactoryAsk), kStyleTwoButtons) !=
        kAnswerOk)
        return;

    WriteSettingText(L"exit_mode", L"0");

    const int uiLanguage = factory.UserUiLanguage();
    CurrentLanguageId = uiLanguage;
    const int storedLanguage = uiLanguage == 1046 ? 1046 : 2052;
    WriteLanguageId(storedLanguage);
    EntryList& languages = factory.LanguageList();
    for (int i = 0; i < languages.GetCount(); ++i)
        if (languages.GetItemData(i) == storedLanguage) {
            languages.SetCurSel(i);
            break;
        }
    hooks_.ResetCustomLightSlot();
    const int sel = languages.GetCurSel();
    if (sel >= 0 && sel < languages.GetCount()) {
        CurrentLanguageId = languages.GetItemData(sel);
        WriteLanguageId(languages.GetItemData(sel));
    }
    factory.RefreshTexts();

    factory.SetAutostartCheck(false);
    SetAutostart(false);

    CString keyboard;
    if (factory.SelectedKeyboard(keyboard)) {
        store_.RecreateDatabase(GetUserDataFolder(), keyboard);
        factory.ReselectKeyboard();
    }

    if (softwareMapping_) hooks_.LoadSoftwareKeyTable();
    if (tasks_) tasks_->PushTask(TaskFactoryReset);
    hooks_.OpenBusyDialog();
}

void ProfileRules::AdoptProfile(const CString& name, int id) {
    profiles_.SetCurSel(profiles_.AddEntry(name, id));
    ShowAppLinks();  // the file may have brought links, and taken some from others
    window_->currentProfile = id;
    store_.SetActiveProfile(id);
    hooks_.ShowProfileKeys(id);
    ApplyCurrentProfile();
}

// ---- applications -----------------------------------------------------------------
namespace {

bool FindProfileRow(ProfileStore& store, int id, ProfileRow& row) {
    std::vector<ProfileRow> rows;
    if (!store.ReadProfiles(rows)) return false;
    for (const ProfileRow& r : rows)
        if (r.profile == id) {
            row = r;
            return true;
        }
    return false;
}

}  // namespace

CString ProfileRules::AppLinksLabel(const std::vector<CString>& apps) {
    CString label;
    for (const CString& a : apps) {
        if (!label.empty()) label += L", ";
        label += a;
    }
    return label;
}

std::vector<CString> ProfileRules::AppLinks(int position) {
    if (position < 0 || position >= profiles_.GetCount()) return {};
    ProfileRow row;
    if (!FindProfileRow(store_, profiles_.GetItemData(position), row)) return {};
    return SplitAppLinks(row.app);
}

bool ProfileRules::LinkApplication(int position, const CString& app) {
    if (position < 0 || position >= profiles_.GetCount() || !IsValidAppLink(app)) return false;
    CString name = app;
    name.Trim();
    const CString key = AppLinkKey(name);
    const int id = profiles_.GetItemData(position);
    bool ok = false;
    {
        ProfileStore::Transaction tx(store_);
        std::vector<ProfileRow> rows;
        if (!tx.Active() || !store_.ReadProfiles(rows)) return false;
        bool found = false;
        ok = true;
        for (const ProfileRow& r : rows) {
            std::vector<CString> apps = SplitAppLinks(r.app);
            const auto same = [&](const CString& a) { return AppLinkKey(a) == key; };
            if (r.profile == id) {
                found = true;
                if (std::any_of(apps.begin(), apps.end(), same)) continue;
                if (apps.size() >= kMaxAppLinksPerProfile) {
                    ok = false;
                    break;
                }
                apps.push_back(name);
                ok = ok && store_.SetProfileApps(id, JoinAppLinks(apps));
            } else if (std::any_of(apps.begin(), apps.end(), same)) {
                apps.erase(std::remove_if(apps.begin(), apps.end(), same), apps.end());
                ok = ok && store_.SetProfileApps(r.profile, JoinAppLinks(apps));
            }
        }
        ok = ok && found && tx.Commit();
    }
    ShowAppLinks();
    return ok;
}

bool ProfileRules::UnlinkApplications(int position) {
    if (position < 0 || position >= profiles_.GetCount()) return false;
    const bool ok = store_.SetProfileApps(profiles_.GetItemData(position), CString());
    ShowAppLinks();
    return ok;
}

void ProfileRules::ShowAppLinks() {
    std::vector<ProfileRow> rows;
    if (!store_.ReadProfiles(rows)) return;
    for (int i = 0; i < profiles_.GetCount(); ++i) {
        CString label;
        for (const ProfileRow& r : rows)
            if (r.profile == profiles_.GetItemData(i)) label = AppLinksLabel(SplitAppLinks(r.app));
        profiles_.SetDetail(i, label);
    }
}

int ProfileRules::LinkedProfile(const std::vector<CString>& names) {
    if (names.empty()) return 0;
    std::vector<CString> keys;
    for (const CString& n : names) keys.push_back(AppLinkKey(n));
    std::vector<ProfileRow> rows;
    if (!store_.ReadProfiles(rows)) return 0;
    // In the order the window names come (WM_CLASS instance before class),
    // then in list order, so the answer never depends on row order alone.
    for (const CString& key : keys) {
        if (key.empty()) continue;
        for (int i = 0; i < profiles_.GetCount(); ++i) {
            const int id = profiles_.GetItemData(i);
            for (const ProfileRow& r : rows) {
                if (r.profile != id) continue;
                for (const CString& a : SplitAppLinks(r.app))
                    if (AppLinkKey(a) == key) return id;
            }
        }
    }
    return 0;
}

bool ProfileRules::FollowFocus(const std::vector<CString>& names) {
    int target = LinkedProfile(names);
    if (target == 0) target = store_.GetActiveProfile();
    if (target == 0 || target == window_->currentProfile) return false;
    int position = -1;
    for (int i = 0; i < profiles_.GetCount(); ++i)
        if (profiles_.GetItemData(i) == target) position = i;
    if (position < 0) return false;
    profiles_.SetCurSel(position);
    window_->currentProfile = target;
    hooks_.SetKeyboardEnabled(true);
    hooks_.ShowProfileKeys(target);
    ApplyCurrentProfile();
    return true;
}
