#include "app/pages/custom_key_names.h"

#include <array>

#include "link/keys/key_codes.h"

namespace {

struct Name {
    UINT virtualKey;
    const wchar_t* name;
};

// Names that replace the layout's: punctuation keys show both of their
// characters, and system keys read the same whatever the layout calls them.
constexpr Name kFixedNames[] = {
    {186, L";:"}, {187, L"=+"}, {188, L"<,"}, {189, L"-_"}, {190, L">."}, {191, L"?/"},
    {192, L"`~"}, {219, L"[{"}, {220, L"\\||"}, {221, L"]}"}, {222, L"'\""},
    {19, L"Pause"}, {44, L"Print Screen"}, {91, L"Windows"}, {92, L"RWindows"},
    {93, L"Application"}, {144, L"Num Lock"},
};

// Used only when no layout can be read.
constexpr Name kEnglishNames[] = {
    {8, L"Backspace"}, {9, L"Tab"}, {13, L"Enter"}, {16, L"Shift"}, {17, L"Ctrl"}, {18, L"Alt"},
    {20, L"Caps Lock"}, {27, L"Esc"}, {32, L"Space"}, {33, L"Page Up"}, {34, L"Page Down"},
    {35, L"End"}, {36, L"Home"}, {37, L"Left"}, {38, L"Up"}, {39, L"Right"}, {40, L"Down"},
    {45, L"Insert"}, {46, L"Delete"}, {106, L"Num *"}, {107, L"Num +"}, {109, L"Num -"},
    {110, L"Num Del"}, {111, L"Num /"}, {145, L"Scroll Lock"}, {160, L"Shift"}, {161, L"Right Shift"},
    {162, L"Ctrl"}, {163, L"Right Ctrl"}, {164, L"Alt"}, {165, L"Right Alt"}, {226, L"\\"},
};

const wchar_t* Find(const Name* begin, const Name* end, UINT vk) {
    for (const Name* n = begin; n != end; ++n)
        if (n->virtualKey == vk) return n->name;
    return nullptr;
}

CString EnglishKeyName(UINT vk) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return CString(1, static_cast<wchar_t>(vk));
    if (vk >= 96 && vk <= 105) return CString::Formatted(L"Num %d", static_cast<int>(vk - 96));
    if (vk >= 112 && vk <= 123) return CString::Formatted(L"F%d", static_cast<int>(vk - 111));
    const wchar_t* n = Find(std::begin(kEnglishNames), std::end(kEnglishNames), vk);
    return n ? CString(n) : CString();
}

// The current layout's name of a key; empty when no layout can be read.
CString CurrentLayoutKeyName(UINT) { return CString(); }

}  // namespace

CString FixedKeyName(UINT vk) {
    if (vk >= 124 && vk <= 135) return CString::Formatted(L"F%d", static_cast<int>(vk - 111));
    const wchar_t* n = Find(std::begin(kFixedNames), std::end(kFixedNames), vk);
    return n ? CString(n) : CString();
}

CString CustomKeyName(UINT vk) {
    if (CString fixed = FixedKeyName(vk); !fixed.empty()) return fixed;
    if (CString layout = CurrentLayoutKeyName(vk); !layout.empty()) return layout;
    return EnglishKeyName(vk);
}

UINT VirtualKeyOfKeyCode(int keyCode) {
    static const std::array<UINT, 256> table = [] {
        std::array<UINT, 256> t{};
        for (UINT vk = 1; vk < 256; ++vk) {
            const int code = keys::VirtualKeyToKeyCode(static_cast<int>(vk));
            if (code > 0 && code < 256 && t[static_cast<std::size_t>(code)] == 0) t[static_cast<std::size_t>(code)] = vk;
        }
        return t;
    }();
    return keyCode > 0 && keyCode < 256 ? table[static_cast<std::size_t>(keyCode)] : 0;
}
