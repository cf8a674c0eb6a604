// What a control tells assistive technology about itself, and the hook
// through which the host's accessibility bridge hears about changes.
//
// Each control class describes itself through MControl::GetAccessibleFacts
// (role, name, class-specific states, value, default action) and, when it
// draws items that are not controls of their own (keys of the keyboard
// picture, picker items, list rows, tabs), through GetAccessibleItemCount /
// GetAccessibleItem. The host adds what every control shares (bounds,
// focused, disabled, hidden, focusable) and turns it into the platform's
// accessibility objects; nothing in the core knows the platform.
//
// Cost: until an assistive client asks for a window's accessible object the
// host installs no observer, so every AccNotify is one relaxed atomic load.
#pragma once

#include <atomic>

#include "tavri/types.h"

class MControl;
class PaintManager;

namespace tavri {

enum class AccRole {
    None,         // not shown to assistive technology (backdrops, decoration)
    Pane,         // a container of other controls
    Button,
    CheckBox,
    RadioButton,
    PageTab,
    PageTabList,
    List,
    ListItem,
    Slider,
    Edit,
    ComboBox,
    Picture,
    Text,
    ProgressBar,
    SpinBox,
    MenuItem,
};

enum class AccAction {
    None,
    Press,   // push buttons, combo boxes, menu items
    Toggle,  // check boxes, switches, radio buttons
    Select,  // tabs, list rows, keys, picker items
};

// Class-specific states; the host adds focused, disabled, hidden, focusable.
namespace accstate {
constexpr unsigned kCheckable = 1u << 0;
constexpr unsigned kChecked = 1u << 1;
constexpr unsigned kSelectable = 1u << 2;
constexpr unsigned kSelected = 1u << 3;
constexpr unsigned kReadOnly = 1u << 4;
constexpr unsigned kMultiLine = 1u << 5;
constexpr unsigned kPassword = 1u << 6;
constexpr unsigned kExpanded = 1u << 7;
constexpr unsigned kFocused = 1u << 8;  // items only: the item the keyboard is on
}  // namespace accstate

struct AccFacts {
    AccRole role = AccRole::None;
    CString name;         // empty: the host falls back to the tooltip
    CString description;  // the tooltip, when the name is a caption
    unsigned states = 0;
    // Numeric value (sliders, progress, spin boxes).
    bool numeric = false;
    double value = 0;
    double minimum = 0;
    double maximum = 0;
    double step = 0;
    // Text value (edits, combo boxes).
    bool hasText = false;
    CString text;
    AccAction action = AccAction::None;
};

// An item drawn by a control: a key, a picker item, a list row, a tab.
struct AccItem {
    AccRole role = AccRole::ListItem;
    CString name;
    unsigned states = 0;
    CRect rect;  // window client coordinates; empty when not on screen
    AccAction action = AccAction::Select;
};

enum class AccEvent {
    Focus,         // the control (or its item) got the keyboard focus
    Selection,     // the selected item changed (item = the new one)
    Value,         // the value or text changed
    Name,          // the name changed (a language refresh re-titles every control)
    State,         // checked, enabled or shown changed
    Items,         // items were added or removed
};

// The host's bridge; installed once a client has asked for an object.
class AccObserver {
public:
    virtual ~AccObserver() = default;
    // UI thread; the control is being destroyed (its subtree goes with it).
    virtual void ControlGone(MControl* control) = 0;
    // UI thread; `item` is -1 for the control itself.
    virtual void Changed(MControl* control, AccEvent event, int item) = 0;
};

TAVRI_EXPORT extern std::atomic<AccObserver*> g_accObserver;
TAVRI_EXPORT void SetAccObserver(AccObserver* observer);

// Announces a change; does nothing until a client listens, and nothing off
// the UI thread (the controls a worker touches repaint on the UI thread,
// where their owner announces what matters).
TAVRI_EXPORT void AccNotifySlow(MControl* control, AccEvent event, int item);
inline void AccNotify(MControl* control, AccEvent event, int item = -1) {
    if (g_accObserver.load(std::memory_order_relaxed)) AccNotifySlow(control, event, item);
}

// The paint manager of a live toolkit window, or null (host side lookups).
TAVRI_EXPORT PaintManager* AccManagerOf(HWND hwnd);

}  // namespace tavri
