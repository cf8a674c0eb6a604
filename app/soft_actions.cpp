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
            host.PressPaste();
            host.ClearClipboard();
        }
        return true;
    case kActionSwitchProfile:
        host.SwitchProfile(platform::ParseDecimal(parameter));
        return true;
    default:
        return false;
    }
}
