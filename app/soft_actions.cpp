/*
 * Turns one stored software action into calls on a SoftActionHost. It also renames default profile
 * and macro names after a language change by swapping a leading default word for the new
 * language's word.
 */
#include "app/soft_actions.h"

#include "platform/text.h"

CString WebsiteAddress(const CString& text) {
    if (text.IsEmpty() || text.Find(L"www.") >= 0) return text;
    return CString::Formatted(L"www.%s", text.c_str());
}

bool PerformSoftwareAction(int type, const CString& description, const CString& parameter, SoftActionHost& host) {
    switch (type) {
    case kActionLaunch:
        host.ShellOpen(parameter);
        return true;
    case kActionWebsite:
        host.ShellOpen(WebsiteAddress(description));
        return true;
    case kActionTypeText:
        // Typed through the clipboard, so any character reaches the focused
        // program whatever its keyboard layout.
        if (host.SetClipboard(description)) {
            // Pasting and clearing happen only when the clipboard took the text; either way the
            // action counts as performed.
            host.PressPaste();
            host.ClearClipboard();
        }
        return true;
    case kActionSwitchProfile:
        // The parameter holds the profile id as decimal text.
        host.SwitchProfile(platform::ParseDecimal(parameter));
        return true;
    default:
        return false;
    }
}

CString RenameDefaultName(const CString& name, const std::vector<CString>& words, const CString& word) {
    // The first listed word that prefixes the name wins. Empty words are skipped because they
    // would match every name. Example: name "Profile 3", words {"Profile"}, new word W gives W
    // followed by " 3".
    for (const CString& w : words)
        if (!w.IsEmpty() && name.Left(w.GetLength()) == w) return word + name.Mid(w.GetLength());
    return name;
}

// The list depends only on the target id; an unlisted id gives an empty list, which leaves every
// name unchanged in RenameDefaultName.
std::vector<CString> ProfileWordsReplacedBy(int languageId) {
    // The default words of the two other languages.
    switch (languageId) {
    case 2052: return {L"Profile", L"Perfil"};
    case 1033: return {L"\u914D\u7F6E\u65B9\u6848", L"Perfil"};
    case 1046: return {L"\u914D\u7F6E\u65B9\u6848", L"Profile"};
    default: return {};
    }
}

std::vector<CString> MacroWordsReplacedBy(int languageId) {
    // Portuguese and English share "Macro".
    switch (languageId) {
    case 2052: return {L"Macro"};
    case 1033:
    case 1046: return {L"\u5B8F"};
    default: return {};
    }
}
