/*
 * Names a key by mapping a virtual key to a scan code, then to an evdev input code, and asking a
 * layout for that code. One layout answers from a fixed English table. The other reads the
 * first-level keysym of character keys from a compiled XKB keymap and falls back to the table
 * otherwise. One global layout, guarded by a mutex, is built on first use from the session keymap
 * text, then the X server, then /etc/default/keyboard, then the table. It keeps the first that
 * succeeds; SetLayout replaces it, and null makes the next call build it again.
 */
#include "app/key_names.h"

#include <linux/input-event-codes.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/input_codes.h"
#include "tavri/host.h"

namespace keynames {

namespace {

// Fixed names of the keys that print no character, and of every key when no
// layout can be read; in the words of the English layout.
struct FixedName {
    // An evdev KEY_* code paired with its display name; the array has no sentinel and is searched
    // by range-for.
    int code;
    const wchar_t* name;
};
constexpr FixedName kFixed[] = {
    {KEY_ESC, L"Esc"},
    {KEY_1, L"1"},
    {KEY_2, L"2"},
    {KEY_3, L"3"},
    {KEY_4, L"4"},
    {KEY_5, L"5"},
    {KEY_6, L"6"},
    {KEY_7, L"7"},
    {KEY_8, L"8"},
    {KEY_9, L"9"},
    {KEY_0, L"0"},
    {KEY_MINUS, L"-"},
    {KEY_EQUAL, L"="},
    {KEY_BACKSPACE, L"Backspace"},
    {KEY_TAB, L"Tab"},
    {KEY_Q, L"Q"},
    {KEY_W, L"W"},
    {KEY_E, L"E"},
    {KEY_R, L"R"},
    {KEY_T, L"T"},
    {KEY_Y, L"Y"},
    {KEY_U, L"U"},
    {KEY_I, L"I"},
    {KEY_O, L"O"},
    {KEY_P, L"P"},
    {KEY_LEFTBRACE, L"["},
    {KEY_RIGHTBRACE, L"]"},
    {KEY_ENTER, L"Enter"},
    {KEY_LEFTCTRL, L"Ctrl"},
    {KEY_A, L"A"},
    {KEY_S, L"S"},
    {KEY_D, L"D"},
    {KEY_F, L"F"},
    {KEY_G, L"G"},
    {KEY_H, L"H"},
    {KEY_J, L"J"},
    {KEY_K, L"K"},
    {KEY_L, L"L"},
    {KEY_SEMICOLON, L";"},
    {KEY_APOSTROPHE, L"'"},
    {KEY_GRAVE, L"`"},
    {KEY_LEFTSHIFT, L"Shift"},
    {KEY_BACKSLASH, L"\\"},
    {KEY_Z, L"Z"},
    {KEY_X, L"X"},
    {KEY_C, L"C"},
    {KEY_V, L"V"},
    {KEY_B, L"B"},
    {KEY_N, L"N"},
    {KEY_M, L"M"},
    {KEY_COMMA, L","},
    {KEY_DOT, L"."},
    {KEY_SLASH, L"/"},
    {KEY_RIGHTSHIFT, L"Right Shift"},
    {KEY_KPASTERISK, L"Num *"},
    {KEY_LEFTALT, L"Alt"},
    {KEY_SPACE, L"Space"},
    {KEY_CAPSLOCK, L"Caps Lock"},
    {KEY_F1, L"F1"},
    {KEY_F2, L"F2"},
    {KEY_F3, L"F3"},
    {KEY_F4, L"F4"},
    {KEY_F5, L"F5"},
    {KEY_F6, L"F6"},
    {KEY_F7, L"F7"},
    {KEY_F8, L"F8"},
    {KEY_F9, L"F9"},
    {KEY_F10, L"F10"},
    {KEY_NUMLOCK, L"Num Lock"},
    {KEY_SCROLLLOCK, L"Scroll Lock"},
    {KEY_KP7, L"Num 7"},
    {KEY_KP8, L"Num 8"},
    {KEY_KP9, L"Num 9"},
    {KEY_KPMINUS, L"Num -"},
    {KEY_KP4, L"Num 4"},
    {KEY_KP5, L"Num 5"},
    {KEY_KP6, L"Num 6"},
    {KEY_KPPLUS, L"Num +"},
    {KEY_KP1, L"Num 1"},
    {KEY_KP2, L"Num 2"},
    {KEY_KP3, L"Num 3"},
    {KEY_KP0, L"Num 0"},
    {KEY_KPDOT, L"Num Del"},
    {KEY_102ND, L"\\"},
    {KEY_F11, L"F11"},
    {KEY_F12, L"F12"},
    {KEY_F13, L"F13"},
    {KEY_F14, L"F14"},
    {KEY_F15, L"F15"},
    {KEY_F16, L"F16"},
    {KEY_F17, L"F17"},
    {KEY_F18, L"F18"},
    {KEY_F19, L"F19"},
    {KEY_F20, L"F20"},
    {KEY_F21, L"F21"},
    {KEY_F22, L"F22"},
    {KEY_F23, L"F23"},
    {KEY_F24, L"F24"},
    {KEY_KPENTER, L"Num Enter"},
    {KEY_RIGHTCTRL, L"Right Ctrl"},
    {KEY_KPSLASH, L"Num /"},
    {KEY_SYSRQ, L"Prnt Scrn"},
    {KEY_RIGHTALT, L"Right Alt"},
    {KEY_HOME, L"Home"},
    {KEY_UP, L"Up"},
    {KEY_PAGEUP, L"Page Up"},
    {KEY_LEFT, L"Left"},
    {KEY_RIGHT, L"Right"},
    {KEY_END, L"End"},
    {KEY_DOWN, L"Down"},
    {KEY_PAGEDOWN, L"Page Down"},
    {KEY_INSERT, L"Insert"},
    {KEY_DELETE, L"Delete"},
    {KEY_PAUSE, L"Pause"},
    {KEY_LEFTMETA, L"Left Windows"},
    {KEY_RIGHTMETA, L"Right Windows"},
    {KEY_COMPOSE, L"Application"},
};

// Linear search that returns the first entry's name. A code absent from the table, such as
// KEY_MUTE, gives an empty string, and so does 0.
CString FixedNameOf(int code) {
    for (const FixedName& f : kFixed)
        if (f.code == code) return f.name;
    return CString();
}

// The keys whose name is the character the layout puts on them.
bool IsCharacterKey(int code) {
    // The ranges lean on evdev numbering and stop short of Backspace, Tab, Enter, Left Ctrl and
    // Left Shift. KEY_EQUAL (13) ends before KEY_BACKSPACE (14), KEY_A to KEY_GRAVE spans 30 to
    // 41, and KEY_BACKSLASH to KEY_SLASH (43 to 53) skips KEY_LEFTSHIFT (42).
    return (code >= KEY_1 && code <= KEY_EQUAL) || (code >= KEY_Q && code <= KEY_RIGHTBRACE) ||
           (code >= KEY_A && code <= KEY_GRAVE) || (code >= KEY_BACKSLASH && code <= KEY_SLASH) || code == KEY_102ND;
}

// Dead keys print nothing by themselves; their name is the accent they add.
char32_t DeadKeyCharacter(xkb_keysym_t sym) {
    // Only these dead keysyms map to a spacing accent; any other keysym returns 0, and Printed
    // then converts the keysym itself.
    switch (sym) {
    case XKB_KEY_dead_grave:
        return U'`';
    case XKB_KEY_dead_acute:
        return U'\u00B4';
    case XKB_KEY_dead_circumflex:
        return U'^';
    case XKB_KEY_dead_tilde:
        return U'~';
    case XKB_KEY_dead_diaeresis:
        return U'\u00A8';
    case XKB_KEY_dead_abovering:
        return U'\u00B0';
    case XKB_KEY_dead_cedilla:
        return U'\u00B8';
    case XKB_KEY_dead_caron:
        return U'\u02C7';
    case XKB_KEY_dead_macron:
        return U'\u00AF';
    case XKB_KEY_dead_ogonek:
        return U'\u02DB';
    case XKB_KEY_dead_doubleacute:
        return U'\u02DD';
    case XKB_KEY_dead_breve:
        return U'\u02D8';
    case XKB_KEY_dead_abovedot:
        return U'\u02D9';
    default:
        return 0;
    }
}

class EnglishLayout : public KeyNameLayout {
public:
    // Every code, character key or not, is answered from kFixed, so this layout never depends on
    // XKB data.
    CString NameOfInputCode(int code) const override { return FixedNameOf(code); }
    LayoutSource Source() const override { return LayoutSource::EnglishTable; }
};

// These deleters let unique_ptr drop the XKB references, so each early return in the factories
// releases the context and keymap.
struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

class XkbLayout : public KeyNameLayout {
public:
    // Takes sole ownership of the compiled keymap; the group is fixed here and is not updated when
    // the user switches layouts later.
    XkbLayout(Keymap keymap, xkb_layout_index_t group, LayoutSource source)
        : m_keymap(std::move(keymap)), m_group(group), m_source(source) {}

    CString NameOfInputCode(int code) const override {
        // Only character keys consult the keymap. When their first level yields nothing printable,
        // they fall back to the English name, so the result is never worse than EnglishTable.
        if (IsCharacterKey(code)) {
            const CString printed = Printed(code);
            if (!printed.empty()) return printed;
        }
        return FixedNameOf(code);
    }
    LayoutSource Source() const override { return m_source; }

private:
    // The character of the key's first level, in upper case.
    CString Printed(int code) const {
        // For example, KEY_A (30) becomes XKB keycode 38.
        const xkb_keycode_t key = static_cast<xkb_keycode_t>(code + 8);  // evdev codes start at 8 in XKB
        const xkb_keysym_t* syms = nullptr;
        // Level 0 is the unshifted level in the chosen group; a key with no keysym there returns 0
        // and ends with an empty string.
        const int n = xkb_keymap_key_get_syms_by_level(m_keymap.get(), key, m_group, 0, &syms);
        if (n < 1 || !syms) return CString();
        const xkb_keysym_t sym = syms[0];
        char32_t ch = DeadKeyCharacter(sym);
        // The keysym is upper-cased before conversion, so keysym a becomes A and yields U+0041. A
        // keysym with no Unicode form converts to 0, which the next check rejects.
        if (!ch) ch = xkb_keysym_to_utf32(xkb_keysym_to_upper(sym));
        // Control characters, DEL and the space are refused so that the fixed name, such as
        // "Space", is used instead of an invisible character.
        if (ch < 0x20 || ch == 0x7F || ch == U' ') return CString();
        return CString(1, static_cast<wchar_t>(ch));
    }

    Keymap m_keymap;
    xkb_layout_index_t m_group;
    LayoutSource m_source;
};

// This flag makes the context ignore the XKB_DEFAULT_* environment variables, so the names come
// only from the keymap or the names passed in.
Context NewContext() { return Context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES)); }

// KEY=value lines of /etc/default/keyboard, quotes removed.
std::string ReadKeyboardDefault(const std::string& key) {
    // A missing file yields no lines and so an empty result. The prefix test rfind(key + "=", 0)
    // == 0 keeps XKBLAYOUT from matching XKBLAYOUTX, the first matching line wins, and
    // XKBLAYOUT="us,de" gives us,de.
    std::ifstream in("/etc/default/keyboard");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        std::string out;
        for (char c : value)
            if (c != '"' && c != '\'') out.push_back(c);
        return out;
    }
    return std::string();
}

// g_layout is read and replaced only while g_lock is held.
std::mutex g_lock;
std::unique_ptr<KeyNameLayout> g_layout;

// Callers must hold g_lock. Each source is tried only while the previous ones gave null; the table
// never fails, so the reference is always valid until the next SetLayout.
const KeyNameLayout& Current() {
    // On Wayland the compositor's keymap for our own keyboard; XWayland's
    // follows whichever keyboard was used last.
    if (!g_layout) g_layout = KeyNameLayout::FromKeymapText(HostSessionKeymap());
    if (!g_layout) g_layout = KeyNameLayout::FromXServer();
    if (!g_layout) g_layout = KeyNameLayout::SystemDefault();
    if (!g_layout) g_layout = KeyNameLayout::EnglishTable();
    return *g_layout;
}

}  // namespace

// An unset or empty DISPLAY returns before any connection attempt is made.
std::unique_ptr<KeyNameLayout> KeyNameLayout::FromXServer() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn) xcb_disconnect(conn);
        return nullptr;
    }
    std::unique_ptr<KeyNameLayout> result;
    if (xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        // -1 is the library's failure value for the core keyboard.
        const int32_t device = xkb_x11_get_core_keyboard_device_id(conn);
        Context ctx = NewContext();
        if (device != -1 && ctx) {
            Keymap keymap(xkb_x11_keymap_new_from_device(ctx.get(), conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
            if (keymap) {
                // The group the user has switched to, when the desktop has several.
                xkb_layout_index_t group = 0;
                if (xkb_state* state = xkb_x11_state_new_from_device(keymap.get(), conn, device)) {
                    // When no state can be read from the device, the group stays 0, the first
                    // layout.
                    group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
                    xkb_state_unref(state);
                }
                result = std::make_unique<XkbLayout>(std::move(keymap), group, LayoutSource::XServer);
            }
        }
    }
    // The connection is closed on every path that opened it, whether or not a layout was built.
    xcb_disconnect(conn);
    return result;
}

std::unique_ptr<KeyNameLayout> KeyNameLayout::FromKeymapText(const std::string& text, LayoutSource source) {
    // There is nothing to compile, so Current moves on to the X server.
    if (text.empty()) return nullptr;
    Context ctx = NewContext();
    if (!ctx) return nullptr;
    Keymap keymap(xkb_keymap_new_from_string(ctx.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return nullptr;
    // Keymap text carries no current group here, so the first group is used.
    return std::make_unique<XkbLayout>(std::move(keymap), 0, source);
}

std::unique_ptr<KeyNameLayout> KeyNameLayout::FromNames(const std::string& layout, const std::string& variant,
                                                        LayoutSource source) {
    Context ctx = NewContext();
    if (!ctx) return nullptr;
    xkb_rule_names names{};
    // An empty field becomes null, which lets XKB fill in its built-in default for that field; two
    // empty strings give XKB's default layout.
    names.layout = layout.empty() ? nullptr : layout.c_str();
    names.variant = variant.empty() ? nullptr : variant.c_str();
    Keymap keymap(xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return nullptr;
    return std::make_unique<XkbLayout>(std::move(keymap), 0, source);
}

std::unique_ptr<KeyNameLayout> KeyNameLayout::SystemDefault() {
    // Several layouts ("us,de") name the first; the rest are switched to later.
    auto first = [](const std::string& list) { return list.substr(0, list.find(',')); };
    return FromNames(first(ReadKeyboardDefault("XKBLAYOUT")), first(ReadKeyboardDefault("XKBVARIANT")),
                     LayoutSource::SystemDefault);
}

std::unique_ptr<KeyNameLayout> KeyNameLayout::EnglishTable() { return std::make_unique<EnglishLayout>(); }

CString LayoutKeyName(const KeyNameLayout& layout, unsigned virtualKey) {
    const std::uint16_t scan = platform::ScanCodeForVirtualKey(virtualKey);
    // 0 means no scan code exists for this virtual key.
    if (!scan) return CString();
    // For example, 45 is extended, while 42 and 47 are not.
    const bool extended = virtualKey >= 33 && virtualKey <= 46 && !(virtualKey >= 41 && virtualKey <= 44);
    const int code = platform::InputCodeForScanCode(scan, extended);
    // Input code 0 means the scan code has no evdev counterpart, so the name is empty.
    return code ? layout.NameOfInputCode(code) : CString();
}

CString LayoutKeyName(unsigned virtualKey) {
    // The lock is held across both the lookup and the naming, so SetLayout cannot destroy the
    // layout while it is still in use.
    std::lock_guard<std::mutex> lock(g_lock);
    return LayoutKeyName(Current(), virtualKey);
}

LayoutSource CurrentLayoutSource() {
    std::lock_guard<std::mutex> lock(g_lock);
    return Current().Source();
}

void SetLayout(std::unique_ptr<KeyNameLayout> layout) {
    std::lock_guard<std::mutex> lock(g_lock);
    // The old layout is destroyed under the lock; passing null makes the next Current call run the
    // whole fallback chain again.
    g_layout = std::move(layout);
}

}  // namespace keynames
