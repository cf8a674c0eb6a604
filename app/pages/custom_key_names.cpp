/*
 * Turns a Windows virtual-key code into the name the custom key page shows, and turns a keyboard
 * key code back into a virtual-key code. FixedKeyName answers first, from the F13 to F24 range and
 * a table. CustomKeyName asks the layout only when that answer is empty. VirtualKeyOfKeyCode reads
 * a table that is built once from keys::VirtualKeyToKeyCode.
 */
#include "app/pages/custom_key_names.h"

#include <array>

#include "app/key_names.h"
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

// Searches in order, so the first entry with the code wins; null when no entry has it.
const wchar_t* Find(const Name* begin, const Name* end, UINT vk) {
    for (const Name* n = begin; n != end; ++n)
        if (n->virtualKey == vk) return n->name;
    return nullptr;
}

}  // namespace

CString FixedKeyName(UINT vk) {
    // Codes 124 to 135 are F13 to F24: 124 - 111 gives 13.
    if (vk >= 124 && vk <= 135) return CString::Formatted(L"F%d", static_cast<int>(vk - 111));
    const wchar_t* n = Find(std::begin(kFixedNames), std::end(kFixedNames), vk);
    return n ? CString(n) : CString();
}

CString CustomKeyName(UINT vk) {
    if (CString fixed = FixedKeyName(vk); !fixed.empty()) return fixed;
    return keynames::LayoutKeyName(vk);
}

UINT VirtualKeyOfKeyCode(int keyCode) {
    // Built on first use. For each key code the lowest virtual key that maps to it is kept,
    // because a later one finds the slot already taken.
    static const std::array<UINT, 256> table = [] {
        std::array<UINT, 256> t{};
        for (UINT vk = 1; vk < 256; ++vk) {
            const int code = keys::VirtualKeyToKeyCode(static_cast<int>(vk));
            if (code > 0 && code < 256 && t[static_cast<std::size_t>(code)] == 0) t[static_cast<std::size_t>(code)] = vk;
        }
        return t;
    }();
    // Codes outside 1 to 255, and codes that no virtual key maps to, give 0.
    return keyCode > 0 && keyCode < 256 ? table[static_cast<std::size_t>(keyCode)] : 0;
}
