// What each control class tells assistive technology: role, name, states,
// value and default action (tavri/accessible.h). The host adds what every
// control shares (bounds, focused, disabled, hidden, focusable).
//
// Sections: buttons - value controls - texts and pictures - item controls.
#include <algorithm>
#include <cmath>
#include <cwchar>

#include "tavri/accessible.h"
#include "tavri/battery_ctrl.h"
#include "tavri/button.h"
#include "tavri/combo_box.h"
#include "tavri/device_ctrl.h"
#include "tavri/edit.h"
#include "tavri/gif_picture.h"
#include "tavri/key_func_control.h"
#include "tavri/keyboard_ctrl.h"
#include "tavri/list_box.h"
#include "tavri/menu.h"
#include "tavri/palette.h"
#include "tavri/progress.h"
#include "tavri/record_list.h"
#include "tavri/slider.h"
#include "tavri/spin_button.h"
#include "tavri/static_controls.h"
#include "tavri/tab_ctrl.h"
#include "tavri/text_field.h"

using tavri::AccAction;
using tavri::AccFacts;
using tavri::AccItem;
using tavri::AccRole;
namespace st = tavri::accstate;

// ---- buttons ---------------------------------------------------------------
void MButton::GetAccessibleFacts(AccFacts& facts) {
    // A push button reports its face text as name and its tooltip as description. Subclasses start
    // from these and override fields.
    facts.role = AccRole::Button;
    facts.name = GetFaceText();
    facts.description = m_tooltip;
    facts.action = AccAction::Press;
}

bool MButton::DoAccessibleAction(int item) {
    // A button has no child items, so only a negative item, meaning the control itself, is acted
    // on, and only while enabled and visible.
    if (item >= 0 || !m_enabled || !m_visible) return false;
    // As Space on the focused button: the press (where the class reports
    // one), then the click.
    if (NotifiesPress()) SendMessageW(1, 0, 0);
    OnClicked(true);
    return true;
}

void CTimerButton::GetAccessibleFacts(AccFacts& facts) {
    MButton::GetAccessibleFacts(facts);
    facts.name = m_title;  // the count in the caption is not part of the name
}

void MCheckable::GetAccessibleFacts(AccFacts& facts) {
    MButton::GetAccessibleFacts(facts);
    // Grouped checkables report as radio buttons, the rest as check boxes. kChecked is added only
    // while m_check is nonzero.
    facts.role = m_grouped ? AccRole::RadioButton : AccRole::CheckBox;
    facts.states |= st::kCheckable | (m_check ? st::kChecked : 0u);
    facts.action = AccAction::Toggle;
}

void CRadioButton::GetAccessibleFacts(AccFacts& facts) {
    MCheckable::GetAccessibleFacts(facts);
    // Always a radio button, whatever m_grouped holds.
    facts.role = AccRole::RadioButton;
}

namespace {
// A swatch without a tooltip is named by the nearest plain colour, its value
// in the description.
CString ColourName(COLORREF c) {
    // One named reference colour with its red, green and blue components.
    struct Named {
        const wchar_t* name;
        int r, g, b;
    };
    static const Named kNames[] = {{L"Red", 255, 0, 0},      {L"Orange", 255, 128, 0}, {L"Yellow", 255, 255, 0},
                                   {L"Green", 0, 255, 0},    {L"Cyan", 0, 255, 255},   {L"Blue", 0, 0, 255},
                                   {L"Purple", 128, 0, 255}, {L"Magenta", 255, 0, 255}, {L"White", 255, 255, 255},
                                   {L"Black", 0, 0, 0},      {L"Grey", 128, 128, 128}};
    // COLORREF keeps red in the lowest byte, then green, then blue.
    const int r = static_cast<int>(c & 0xFF), g = static_cast<int>((c >> 8) & 0xFF), b = static_cast<int>((c >> 16) & 0xFF);
    const Named* best = &kNames[0];
    // The sentinel -1 makes the first entry win unconditionally. After that only a strictly
    // smaller squared distance replaces it, so ties keep the earlier entry in the table.
    long bestD = -1;
    for (const Named& n : kNames) {
        // Squared Euclidean distance in RGB. For (200,100,0): Orange scores 55²+28² = 3809 and Red
        // scores 55²+100² = 13025, so the name is Orange.
        const long d = long(n.r - r) * (n.r - r) + long(n.g - g) * (n.g - g) + long(n.b - b) * (n.b - b);
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = &n;
        }
    }
    return best->name;
}
}  // namespace

void CColorButton::GetAccessibleFacts(AccFacts& facts) {
    MCheckable::GetAccessibleFacts(facts);
    // A tooltip, when present, wins over the computed colour name.
    facts.name = m_tooltip.empty() ? ColourName(m_color) : m_tooltip;
    wchar_t hex[16];
    // Written as #RRGGBB with red first, although COLORREF stores red lowest. COLORREF 0x00FF8000
    // gives "#0080FF". Seven characters and the terminator fit in 16.
    std::swprintf(hex, 16, L"#%02X%02X%02X", static_cast<unsigned>(m_color & 0xFF), static_cast<unsigned>((m_color >> 8) & 0xFF),
                  static_cast<unsigned>((m_color >> 16) & 0xFF));
    facts.description = hex;
}

void CIconButton::GetAccessibleFacts(AccFacts& facts) {
    MCheckable::GetAccessibleFacts(facts);
    // Only fills what the base left empty: tip title for the name, second tip line for the
    // description.
    if (facts.name.empty()) facts.name = m_tipTitle;
    if (facts.description.empty()) facts.description = m_tipLine2;
}

void CSwitchButton::GetAccessibleFacts(AccFacts& facts) {
    MCheckable::GetAccessibleFacts(facts);
    // A switch reports as a check box even when it is grouped.
    facts.role = AccRole::CheckBox;
}

void MenuItem::GetAccessibleFacts(AccFacts& facts) {
    // Separators get no role, and their action is refused below.
    facts.role = m_separator ? AccRole::None : AccRole::MenuItem;
    facts.name = m_title;
    if (m_checkable) facts.states |= st::kCheckable | (m_check ? st::kChecked : 0u);
    facts.action = AccAction::Press;
}

bool MenuItem::DoAccessibleAction(int item) {
    if (item >= 0 || !m_enabled || !m_visible || m_separator) return false;
    // A checkable item in a named group only ever checks itself (1). An ungrouped one toggles. A
    // plain item sends message 2 instead.
    if (m_checkable) SetCheck(!m_groupName.empty() ? 1 : !m_check);
    else SendMessageW(2, 0, 0);
    return true;
}

// ---- value controls --------------------------------------------------------
void MSlider::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::Slider;
    // The title names the slider; the tooltip is used only when the title is empty.
    facts.name = m_title.empty() ? m_tooltip : m_title;
    facts.numeric = true;
    facts.value = m_pos;
    facts.minimum = m_min;
    facts.maximum = m_max;
    facts.step = m_step;
}

bool MSlider::SetAccessibleValue(double value) {
    if (!m_enabled || !m_visible) return false;
    // As the keys move it: clamped, reported with code 2 when it moved.
    MoveTo(static_cast<int>(std::lround(value)), 2);
    return true;
}

void MProgress::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::ProgressBar;
    facts.name = m_title;
    facts.numeric = true;
    facts.value = m_pos;
    facts.minimum = m_min;
    facts.maximum = m_max;
    // Read-only, and no value setter exists for it here.
    facts.states |= st::kReadOnly;
}

void MLevelCtrl::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::Slider;
    facts.name = m_title;
    facts.numeric = true;
    facts.value = m_level;
    facts.minimum = 0;
    // Reported as a 0 to m_count scale in steps of 1.
    facts.maximum = m_count;
    facts.step = 1;
}

void CSliderPicture::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::Picture;
    facts.name = m_title;
}

void MSpinButton::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::SpinBox;
    facts.name = m_title;
    facts.numeric = true;
    facts.value = m_value;
    facts.minimum = m_min;
    facts.maximum = m_max;
    facts.step = 1;
}

void MComboBox::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::ComboBox;
    facts.name = m_tooltip;
    facts.hasText = true;
    // The value text is the current item's text.
    facts.text = GetItemText(m_cur);
    facts.action = AccAction::Press;
}

bool MComboBox::DoAccessibleAction(int item) {
    if (item >= 0 || !m_enabled || !m_visible) return false;
    // The default action only opens the drop-down; it selects nothing.
    ShowDropDown(1);
    return true;
}

void MEdit::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::Edit;
    facts.name = m_tooltip;
    facts.hasText = true;
    facts.text = GetEditText();
}

// A text set by a client is typed over the whole text (limits and the
// digits-only rule apply) and committed as Enter would, so the program
// hears the same codes as for the user's typing.
bool MEdit::SetAccessibleText(const CString& text) {
    // A read-only inner field refuses the text before any editing starts.
    if (!m_enabled || !m_visible || m_field->IsReadOnly()) return false;
    ShowEdit();
    // ShowEdit may fail to enter editing mode; without this check the text would go into a field
    // that is not editing.
    if (!IsEditing()) return false;
    m_field->SelectAll();
    m_field->ReplaceSel(text);
    // Passing true to HideEdit commits the text, which gives the Enter behaviour described above.
    HideEdit(true);
    return true;
}

bool MTextField::SetAccessibleText(const CString& text) {
    if (!m_enabled || !m_visible || m_readOnly || !m_manager) return false;
    // The in-place field of an edit or list takes text only while it edits.
    auto* owner = dynamic_cast<MControl*>(m_parent);
    // In-place means the parent is an edit or a row list. Any other parent, or none, leaves a
    // standalone field.
    const bool inPlace = owner && (dynamic_cast<MEdit*>(owner) || dynamic_cast<MRowList*>(owner));
    if (inPlace && !m_editing) return false;
    // A standalone field is focused first so that it starts editing before the text replaces its
    // contents.
    if (!m_editing) m_manager->SetFocusControl(this);
    SelectAll();
    ReplaceSel(text);
    EndEdit(EndReason::Enter);
    return true;
}

void MTextField::GetAccessibleFacts(AccFacts& facts) {
    // The in-place field of an edit or a list shows only while it edits,
    // under the name of its owner.
    auto* owner = dynamic_cast<MControl*>(m_parent);
    const bool inPlace = owner && (dynamic_cast<MEdit*>(owner) || dynamic_cast<MRowList*>(owner));
    // A hidden in-place field returns with the facts untouched, so it adds nothing of its own.
    if (inPlace && !m_visible) return;
    facts.role = AccRole::Edit;
    facts.name = m_tooltip.empty() ? m_cue : m_tooltip;
    // Name order: own tooltip, then cue, then, for in-place fields only, the owner's accessible
    // name or, failing that, the owner's tooltip.
    if (facts.name.empty() && inPlace)
        facts.name = owner->GetAccessibleName().empty() ? owner->GetTooltip() : owner->GetAccessibleName();
    facts.hasText = true;
    // A masked text is never handed out.
    facts.text = m_passwordChar ? CString() : m_text;
    if (m_passwordChar) facts.states |= st::kPassword;
    if (m_readOnly) facts.states |= st::kReadOnly;
    if (m_multiLine) facts.states |= st::kMultiLine;
}

// ---- texts and pictures ----------------------------------------------------
void MText::GetAccessibleFacts(AccFacts& facts) {
    // An empty text has no role, so clients pass over it.
    facts.role = m_title.empty() ? AccRole::None : AccRole::Text;
    facts.name = m_title;
}

void MPicture::GetAccessibleFacts(AccFacts& facts) {
    // A picture without a tooltip is decoration.
    facts.role = m_tooltip.empty() ? AccRole::None : AccRole::Picture;
}

// Only the base MControl facts are reported.
void CArea::GetAccessibleFacts(AccFacts& facts) { MControl::GetAccessibleFacts(facts); }

void CGifPicture::GetAccessibleFacts(AccFacts& facts) {
    facts.role = m_tooltip.empty() ? AccRole::None : AccRole::Picture;
}

// Reported as a picture with no name.
void ColorPickerBase::GetAccessibleFacts(AccFacts& facts) { facts.role = AccRole::Picture; }

// The battery shows its charge as a level.
void BatteryCtrl::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::ProgressBar;
    facts.name = m_title;
    facts.numeric = true;
    facts.minimum = 0;
    facts.maximum = 100;
    facts.states |= st::kReadOnly;
    // Only the level read is locked; every other field is set before the lock is taken.
    std::lock_guard<std::mutex> lock(m_lock);
    facts.value = m_batteryLevel;
}

// ---- item controls ---------------------------------------------------------
void MTabCtrl::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::PageTabList;
    facts.name = m_tooltip;
}

// Each tab is one accessible child.
int MTabCtrl::GetAccessibleItemCount() { return GetItemCount(); }

bool MTabCtrl::GetAccessibleItem(int index, AccItem& item) {
    const TabItemInfo* info = GetItemInfo(index);
    if (!info) return false;
    item.role = AccRole::PageTab;
    item.name = info->title;
    item.states = st::kSelectable | (index == m_cur ? st::kSelected : 0u);
    // Hidden tabs report an empty rectangle.
    item.rect = info->visible ? info->rect : CRect();
    item.action = AccAction::Select;
    return true;
}

bool MTabCtrl::DoAccessibleAction(int item) {
    const TabItemInfo* info = GetItemInfo(item);
    // Refuses out-of-range indexes, hidden tabs, and a disabled or hidden control.
    if (!info || !info->visible || !m_enabled || !m_visible) return false;
    // As a press on the tab.
    SendMessageW(9, static_cast<WPARAM>(item), 0);
    SetSelectItem(item);
    return true;
}

void MRowList::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::List;
    facts.name = m_tooltip;
}

int DListBox::GetAccessibleItemCount() { return GetItemCount(); }

bool DListBox::GetAccessibleItem(int index, AccItem& item) {
    // Out-of-range indexes return false and leave the item untouched.
    if (index < 0 || index >= GetItemCount()) return false;
    item.role = AccRole::ListItem;
    item.name = GetItemText(index);
    item.states = st::kSelectable | (index == m_selected ? st::kSelected : 0u);
    item.rect = RowWindowRect(index);
    item.action = AccAction::Select;
    return true;
}

int CRecordList::GetAccessibleItemCount() { return GetItemCount(); }

bool CRecordList::GetAccessibleItem(int index, AccItem& item) {
    const RecordItem* record = GetRecordItem(index);
    if (!record) return false;
    item.role = AccRole::ListItem;
    item.name = record->text;
    item.states = st::kSelectable | (index == m_selected ? st::kSelected : 0u);
    item.rect = RowWindowRect(index);
    item.action = AccAction::Select;
    return true;
}

void CComboBoxList::GetAccessibleFacts(AccFacts& facts) { facts.role = AccRole::List; }

int CComboBoxList::GetAccessibleItemCount() { return GetItemCount(); }

bool CComboBoxList::GetAccessibleItem(int index, AccItem& item) {
    if (index < 0 || index >= GetItemCount()) return false;
    item.role = AccRole::ListItem;
    // The cast is safe to index with because the bounds were checked just above.
    item.name = m_items[static_cast<std::size_t>(index)].text;
    item.states = st::kSelectable | (index == m_selected ? st::kSelected : 0u);
    item.rect = GetItemRect(index);
    item.action = AccAction::Select;
    return true;
}

bool CComboBoxList::DoAccessibleAction(int item) {
    if (!m_enabled || !m_visible || item < 0 || item >= GetItemCount()) return false;
    // Choosing works like picking the row, with the same range and enabled checks.
    Choose(item);
    return true;
}

void KeyboardCtrl::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::Picture;
    facts.name = m_tooltip;
}

int KeyboardCtrl::GetAccessibleItemCount() { return GetKeyCount(); }

bool KeyboardCtrl::GetAccessibleItem(int index, AccItem& item) {
    CRect rect;
    {
        // Name, rectangle and states are copied under m_keyLock. ClientRectOf runs after the lock
        // is released.
        std::lock_guard<std::mutex> lock(m_keyLock);
        if (index < 0 || index >= static_cast<int>(m_keys.size())) return false;
        const KEY_INFO& key = *m_keys[static_cast<std::size_t>(index)];
        // The tip's title line is the key's name; the box label stands in.
        item.name = key.text.empty() ? key.name : key.text;
        rect = key.rect;
        // The selected key is reported as both selected and focused. A key with check set is
        // checked.
        item.states = st::kSelectable | (index == m_selectIndex ? st::kSelected | st::kFocused : 0u) |
                      (key.check ? st::kChecked : 0u);
    }
    item.role = AccRole::ListItem;
    item.rect = ClientRectOf(rect);
    item.action = AccAction::Select;
    return true;
}

bool KeyboardCtrl::DoAccessibleAction(int item) {
    if (item < 0 || item >= GetKeyCount() || !m_enabled || !m_visible) return false;
    ClickKey(item);
    return true;
}

void KeyFuncControl::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::List;
    facts.name = m_tooltip;
}

int KeyFuncControl::GetAccessibleItemCount() { return GetItemCount(); }

namespace {
// Names of the picker's function buttons while the program has given them
// none (they show icons only).
const wchar_t* FunctionName(int code) {
    static const wchar_t* const kNames[] = {
        L"Media player", L"Volume down", L"Volume up", L"Mute",    L"Stop",    L"Previous track",
        L"Play/Pause",   L"Next track",  L"Email",     L"Web home", L"Calculator", L"Web back",
        L"Web forward",  L"Web stop",    L"Web refresh", L"Web search", L"Favorites", L"My computer"};
    // Codes 232 through 249 map in order to the 18 names; any other code gives an empty name.
    return code >= 232 && code <= 249 ? kNames[code - 232] : L"";
}
}  // namespace

bool KeyFuncControl::GetAccessibleItem(int index, AccItem& item) {
    CRect rect;
    {
        // The item lock is recursive, so code already holding it may call here.
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        if (index < 0 || index >= static_cast<int>(m_items.size())) return false;
        const KeyFuncItem& it = *m_items[static_cast<std::size_t>(index)];
        // A description set by the program wins; otherwise the fallback name is looked up by the
        // item's data code.
        item.name = it.desc.empty() ? CString(FunctionName(it.itemData)) : it.desc;
        rect = it.rect;
    }
    item.role = AccRole::ListItem;
    // Selection, the checked item and the hovered item are tracked by separate indexes. Hover is
    // reported as focus.
    item.states = st::kSelectable | (index == m_selectedIndex ? st::kSelected : 0u) |
                  (index == m_checkedIndex ? st::kChecked : 0u) | (index == m_hoverIndex ? st::kFocused : 0u);
    item.rect = ClientRectOf(rect);
    item.action = AccAction::Select;
    return true;
}

bool KeyFuncControl::DoAccessibleAction(int item) {
    if (item < 0 || item >= GetItemCount() || !m_enabled || !m_visible) return false;
    PickItem(item);
    return true;
}

// The device strip: one item per row shown, in row order; choosing one is a
// press on its row.
void CDeviceCtrl::GetAccessibleFacts(AccFacts& facts) {
    facts.role = AccRole::List;
    facts.name = m_tooltip;
}

int CDeviceCtrl::GetAccessibleItemCount() {
    std::lock_guard<std::mutex> lock(m_entryLock);
    // The rows are recomputed under m_entryLock on every call, so the count follows the current
    // layout.
    return static_cast<int>(LayoutRows().size());
}

bool CDeviceCtrl::GetAccessibleItem(int index, AccItem& item) {
    std::lock_guard<std::mutex> lock(m_entryLock);
    // Each row pairs an entry index with its rectangle. Rows {(3,r0),(1,r1)} make item 0 entry 3
    // and item 1 entry 1.
    const std::vector<std::pair<int, CRect>> rows = LayoutRows();
    if (index < 0 || index >= static_cast<int>(rows.size())) return false;
    const Entry& e = m_entries[static_cast<std::size_t>(rows[static_cast<std::size_t>(index)].first)];
    item.role = AccRole::ListItem;
    item.name = e.name;
    // Only entry state 1 counts as selected.
    item.states = st::kSelectable | (e.state == 1 ? st::kSelected : 0u);
    item.rect = rows[static_cast<std::size_t>(index)].second;
    item.action = AccAction::Select;
    return true;
}

bool CDeviceCtrl::DoAccessibleAction(int item) {
    if (!m_enabled || !m_visible) return false;
    int entry = -1;
    {
        std::lock_guard<std::mutex> lock(m_entryLock);
        const std::vector<std::pair<int, CRect>> rows = LayoutRows();
        if (item < 0 || item >= static_cast<int>(rows.size())) return false;
        entry = rows[static_cast<std::size_t>(item)].first;
        // The entry index is taken and made current while locked.
        m_current = entry;
    }
    // The message carries the entry index, not the row number, and is sent only after the lock is
    // released.
    SendMessageW(1, static_cast<WPARAM>(entry), 0);
    return true;
}
