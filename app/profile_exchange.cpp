/*
 * Each command warns when an export has nothing selected, asks the chooser for a path, then hands
 * the work to the store's exchange functions; the profile commands reach the store, list and
 * prompt through ProfileRules.
 */
#include "app/profile_exchange.h"

namespace {

// Text numbers for DialogText in the no-selection warnings.
enum Text {
    kTextNoProfileSelected = 151,
    kTextNoProfileCaption = 152,
    kTextNoMacroSelected = 540,
    kTextNoMacroCaption = 541,
};

}  // namespace

bool ExportProfile(ProfileRules& rules, FileChooser& files) {
    EntryList& list = rules.Profiles();
    const int sel = list.GetCurSel();
    // A negative index means no selection, and the upper bound keeps GetItemData and GetText
    // inside the list.
    if (sel < 0 || sel >= list.GetCount()) {
        rules.Prompt().ShowSystemMessage(DialogText(kTextNoProfileCaption), DialogText(kTextNoProfileSelected));
        return false;
    }
    CString path;
    if (!files.ChooseFile(FileDialogKind::Save, L"Profile (*.xml)", L"*.xml", path)) return false;
    return WriteProfileFile(rules.Store(), list.GetItemData(sel), list.GetText(sel), path);
}

bool ImportProfile(ProfileRules& rules, EntryList& macros, FileChooser& files) {
    CString path;
    if (!files.ChooseFile(FileDialogKind::Open, L"Custom Key (*.xml)", L"*.xml", path)) return false;
    ProfileImportResult result;
    const ExchangeStatus s = ImportProfileFile(rules.Store(), path, result);
    // Only a missing path or a non-file fails; any other status still returns true because the
    // chosen file existed.
    if (s == ExchangeStatus::Missing || s == ExchangeStatus::NotAFile) return false;
    if (s != ExchangeStatus::Ok) return true;  // refused silently, as a file that does not parse
    // Each added macro is appended and selected in turn, so the last one ends selected.
    for (const auto& [name, id] : result.addedMacros) macros.SetCurSel(macros.AddEntry(name, id));
    rules.AdoptProfile(result.profileName, result.profileId);
    return true;
}

bool ExportMacro(ProfileStore& store, EntryList& macros, MessagePrompt& prompt, FileChooser& files) {
    const int sel = macros.GetCurSel();
    if (sel < 0 || sel >= macros.GetCount()) {
        prompt.ShowSystemMessage(DialogText(kTextNoMacroCaption), DialogText(kTextNoMacroSelected));
        return false;
    }
    CString path;
    if (!files.ChooseFile(FileDialogKind::Save, L"Macro (*.xml)", L"*.xml", path)) return false;
    return WriteMacroFile(store, macros.GetItemData(sel), path);
}

bool ImportMacros(ProfileStore& store, EntryList& macros, FileChooser& files) {
    CString path;
    if (!files.ChooseFile(FileDialogKind::Open, L"Macros (*.xml)", L"*.xml", path)) return false;
    MacroImportResult result;
    const ExchangeStatus s = ImportMacroFile(store, path, result);
    if (s == ExchangeStatus::Missing || s == ExchangeStatus::NotAFile) return false;
    // A refused file adds nothing, yet the command still returns true.
    if (s == ExchangeStatus::Ok) macros.AddEntry(result.name, result.macroId);
    return true;
}
