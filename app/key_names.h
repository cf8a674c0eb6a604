// Key names in the user's own keyboard layout, the way the pages name a key
// the user pressed or picked: the virtual key goes to its scan code, the
// navigation keys 33-46 (but not 41-44) take the E0 prefix, and the key with
// that scan code is named by the layout. Character keys show the character
// the layout puts on them (upper case); the other keys have fixed names.
// Each page puts its own overrides on top.
//
// The layout is the running X server's keymap (its effective group), else
// the system's default layout, else a fixed English table. It is read once,
// on first use; safe to call from any thread.
#pragma once

#include <memory>
#include <string>

#include "tavri/types.h"

namespace keynames {

enum class LayoutSource { Session, XServer, SystemDefault, EnglishTable };

// One keyboard layout to name keys with.
class KeyNameLayout {
public:
    virtual ~KeyNameLayout() = default;
    // The name of KEY_* `code`; empty when the layout has nothing for it.
    virtual CString NameOfInputCode(int code) const = 0;
    virtual LayoutSource Source() const = 0;

    // The X server's keymap; null when there is no display or no XKB.
    static std::unique_ptr<KeyNameLayout> FromXServer();
    // A keymap in XKB's text form, as a Wayland compositor hands it to the
    // program's keyboard; null when it cannot be compiled.
    static std::unique_ptr<KeyNameLayout> FromKeymapText(const std::string& text,
                                                         LayoutSource source = LayoutSource::Session);
    // A layout by its XKB names ("de", "fr" with variant "bepo", ...); null
    // when the XKB data has no such layout.
    static std::unique_ptr<KeyNameLayout> FromNames(const std::string& layout, const std::string& variant = "",
                                                     LayoutSource source = LayoutSource::SystemDefault);
    // /etc/default/keyboard's layout, or XKB's own default; null when no
    // XKB data can be read.
    static std::unique_ptr<KeyNameLayout> SystemDefault();
    // Names without any layout data.
    static std::unique_ptr<KeyNameLayout> EnglishTable();
};

// The name of `virtualKey` before any page's overrides; empty when the key
// has no scan code.
CString LayoutKeyName(unsigned virtualKey);
// The same through a given layout (tests, and the process-wide one above).
CString LayoutKeyName(const KeyNameLayout& layout, unsigned virtualKey);
// Where the process-wide names come from.
LayoutSource CurrentLayoutSource();
// Replaces the process-wide layout (null: read it again on next use).
void SetLayout(std::unique_ptr<KeyNameLayout> layout);

}  // namespace keynames
