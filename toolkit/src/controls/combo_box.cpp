// MComboBox, its drop-down window and list body CComboBoxList, CColorCombo.
//
// Sections: factory - the popup window - CComboBoxList - MComboBox -
// CColorCombo.
#include "tavri/combo_box.h"

#include <algorithm>

#include "control_draw.h"
#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/manager.h"
#include "tavri/menu.h"
#include "tavri/messages.h"

using namespace tavri;

// ---- factory ---------------------------------------------------------------
TAVRI_REGISTER_CONTROL(MComboBox, "MComboBox", kFactoryBoth, new MComboBox(parent, id, rect, visible, enabled))
// The list body lives only in its popup window.
TAVRI_REGISTER_CONTROL(CComboBoxList, "CComboBoxList", kFactoryWindow, new CComboBoxList(parent, id, rect, visible, 1))

namespace {
// Fill and one-pixel border colours of the drop-down list. kArrowWidth caps the arrow column of
// the closed box, and kSwatch is the side of the colour square drawn before an item's text.
constexpr ARGB kListBack = 0xFF1E2329;
constexpr ARGB kListBorder = 0xFF5C6E82;
constexpr int kArrowWidth = 22;
constexpr int kSwatch = 14;

// An item gets no icon when it has no image name or there is no paint manager; otherwise its
// picture is looked up through the paint manager by that name.
const ImgResInfo* ItemIcon(PaintManager* pm, const ComboItem& item) {
    return pm && !item.image.empty() ? pm->AddImgResInfo(item.image.c_str(), 1) : nullptr;
}

// Swatch, icon and text of one item inside `box`.
void DrawItem(Graphics& g, PaintManager* pm, const ComboItem& item, CRect box, const Font& font, ARGB text) {
    // A swatch is drawn only for a colour with non-zero alpha, and it is then painted opaque by
    // forcing the alpha byte to 0xFF. For example, 0x00FF0000 draws no swatch, while 0x40FF0000
    // draws a solid red one.
    if (ARGBAlpha(item.color) != 0) {
        const int top = box.top + (box.Height() - kSwatch) / 2;
        const CRect swatch(box.left, top, box.left + kSwatch, top + kSwatch);
        g.FillRect(swatch, item.color | 0xFF000000);
        g.DrawRect(swatch, 0xFF808080, 1);
        // Each piece drawn moves box.left right by its width plus a 6-pixel gap, so the text
        // starts after the swatch and icon.
        box.left += kSwatch + 6;
    }
    if (const ImgResInfo* icon = ItemIcon(pm, item); draw::Usable(icon)) {
        // The whole first frame is scaled into at most the box's size and centred vertically. For
        // example, a 20-pixel-high frame in a 16-pixel box is squeezed to 16.
        const int w = std::min(icon->frameWidth, box.Width());
        const int h = std::min(icon->height, box.Height());
        const int top = box.top + (box.Height() - h) / 2;
        g.DrawImage(*icon->image, CRect(box.left, top, box.left + w, top + h), CRect(0, 0, icon->frameWidth, icon->height));
        box.left += w + 6;
    }
    draw::Caption(g, item.text, font, box, 0, 4, text);
}

}  // namespace

// ---- the popup window ------------------------------------------------------
// Deletes itself when its window is gone and tells its combo box, unless the
// combo box has let go of it already.
class ComboPopup : public MPopupWnd {
public:
    explicit ComboPopup(MComboBox* combo) : MPopupWnd(combo), m_combo(combo) {}
    // Clears both the combo box pointer and the base's parent object. After this, forwarded
    // messages and PostNcDestroy no longer call into a combo box that has already closed or
    // destroyed this popup.
    void Detach() {
        m_combo = nullptr;
        m_parentObject = nullptr;
    }
    // Notifications from controls inside the popup, such as the list's choice, go to the combo
    // box; once the popup is detached they are dropped with 0.
    LRESULT OnMessage(UINT controlId, UINT code, UINT wParam, LPARAM lParam) override {
        return m_combo ? m_combo->OnBaseMessage(controlId, code, wParam, lParam) : 0;
    }
    LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        // The program hides stray popups ("close all popups"): a hidden list is a closed one.
        if (msg == WM_SHOWWINDOW && wParam == 0) CloseWindow();
        return MPopupWnd::OnWindowMessage(msg, wParam, lParam);
    }
    // Runs after the window is destroyed. A still-attached popup first tells the combo box so it
    // drops its pointers, then the object frees itself, so it must be allocated with new, as
    // OpenPopup does.
    void PostNcDestroy() override {
        if (m_combo) m_combo->PopupGone(this);
        delete this;
    }

private:
    MComboBox* m_combo;
};

// ---- CComboBoxList ---------------------------------------------------------
CComboBoxList::CComboBoxList(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {}

CComboBoxList::~CComboBoxList() = default;

// Items are copied, so the list shows a snapshot taken when the popup opened. An out-of-range
// selection becomes -1, the hot row starts on the selection, and the view scrolls to it. For
// example, 20 items, 10 visible rows and selection 12 give m_top 3.
void CComboBoxList::SetItems(const std::vector<ComboItem>& items, int selected) {
    m_items = items;
    m_selected = selected >= 0 && selected < GetItemCount() ? selected : -1;
    m_hot = m_selected;
    m_top = 0;
    if (m_selected >= 0) ScrollTo(m_selected);
    UpdateControl();
}

// Kept at least 1 because VisibleRows and ItemFromPoint divide by it.
void CComboBoxList::SetItemHeight(int height) {
    m_itemHeight = std::max(height, 1);
    UpdateControl();
}

// Rows that fit inside the one-pixel border, at least 1 so an undersized list still shows one row.
// For example, a 162-pixel list with 16-pixel rows shows 160/16 = 10 rows.
int CComboBoxList::VisibleRows() const { return std::max(1, (m_rect.Height() - 2) / m_itemHeight); }

// Moves m_top by the least amount that brings index into view, then clamps it so the last page
// leaves no empty rows. For example, 30 items, 10 rows, m_top 0 and index 15 give m_top 6; when
// all items fit, m_top stays 0.
void CComboBoxList::ScrollTo(int index) {
    const int rows = VisibleRows();
    if (index < m_top) m_top = index;
    else if (index >= m_top + rows) m_top = index - rows + 1;
    m_top = std::clamp(m_top, 0, std::max(0, GetItemCount() - rows));
}

// Returns an empty rect for indexes outside the list or outside the visible rows; DrawControl
// stops at the first such rect. The last row is cut at the bottom border when the height is not a
// whole number of rows.
CRect CComboBoxList::GetItemRect(int index) const {
    const int row = index - m_top;
    if (index < 0 || index >= GetItemCount() || row < 0 || row >= VisibleRows()) return CRect();
    const int top = m_rect.top + 1 + row * m_itemHeight;
    return CRect(m_rect.left + 1, top, m_rect.right - 1, std::min(top + m_itemHeight, m_rect.bottom - 1));
}

// The y offset below the top border picks a row, and the rect check then returns -1 for points on
// the border or below the last item.
int CComboBoxList::ItemFromPoint(CPoint pt) const {
    if (!m_rect.PtInRect(pt)) return -1;
    const int index = m_top + (pt.y - m_rect.top - 1) / m_itemHeight;
    return GetItemRect(index).PtInRect(pt) ? index : -1;
}

// Rows are painted from m_top until GetItemRect returns an empty rect. The hot row gets the
// manager's selection colour and the selected row a 3-pixel accent bar, both under the item, which
// is inset 8 pixels.
void CComboBoxList::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    g.FillRect(m_rect, kListBack);
    g.DrawRect(m_rect, kListBorder, 1);
    const Font font = GetTextFontObject();
    for (int i = m_top; i < GetItemCount(); ++i) {
        CRect row = GetItemRect(i);
        if (row.IsRectEmpty()) break;
        if (i == m_hot) g.FillRect(row, Manager::GetSelectColor());
        if (i == m_selected) g.FillRect(CRect(row.left, row.top, row.left + 3, row.bottom), draw::kAccent);
        row.DeflateRect(8, 0);
        DrawItem(g, m_manager, m_items[static_cast<std::size_t>(i)], row, font, m_textColor);
    }
    if (GetItemCount() > VisibleRows()) {
        // Where the shown rows are within the whole list.
        const int track = m_rect.Height() - 4;
        // The thumb length is proportional to visible/total rows with an 8-pixel minimum, and its
        // offset is m_top's share of the scroll range. For example, a 162-pixel list showing 10 of
        // 40 rows with m_top 15 gives track 158, len 39, and top at rect.top + 2 + 119*15/30 =
        // rect.top + 61.
        const int len = std::max(8, track * VisibleRows() / GetItemCount());
        const int top = m_rect.top + 2 + (track - len) * m_top / std::max(1, GetItemCount() - VisibleRows());
        g.FillRect(CRect(m_rect.right - 5, top, m_rect.right - 2, top + len), 0xFF6A7480);
    }
}

// Hover follows the mouse only over an item; over the border or below the last item the previous
// hot row stays. Returns whether the point is inside the list.
int CComboBoxList::OnControlMouseMove(UINT, CPoint pt) {
    const int inside = m_rect.PtInRect(pt) ? 1 : 0;
    const int hot = ItemFromPoint(pt);
    if (inside && hot != m_hot && hot >= 0) {
        m_hot = hot;
        UpdateControl();
    }
    return inside;
}

int CComboBoxList::OnControlSetCursor(UINT flags, CPoint pt) {
    if (ItemFromPoint(pt) >= 0) {
        ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return 1;
    }
    return MControlFont::OnControlSetCursor(flags, pt);
}

// Remembers the item under the press; OnControlLButtonUp chooses only when the release lands on
// that same item.
int CComboBoxList::OnControlLButtonDown(UINT, CPoint pt) {
    m_pressed = ItemFromPoint(pt);
    return m_rect.PtInRect(pt) ? 1 : 0;
}

int CComboBoxList::OnControlLButtonUp(UINT, CPoint pt) {
    const int pressed = m_pressed;
    // Reset before any test, so a release that was not preceded by a press in the list, or that
    // follows a drag onto another item, chooses nothing.
    m_pressed = -1;
    const int index = ItemFromPoint(pt);
    if (index < 0 || index != pressed) return 0;
    Choose(index);
    return 1;
}

// Each wheel step moves one row, towards later items for a non-zero direction. It is clamped to
// the same range as ScrollTo and reports handled even at either end.
int CComboBoxList::OnControlScroll(int, UINT direction, CPoint) {
    const int rows = VisibleRows();
    const int top = std::clamp(m_top + (direction ? 1 : -1), 0, std::max(0, GetItemCount() - rows));
    if (top != m_top) {
        m_top = top;
        UpdateControl();
    }
    return 1;
}

// Escape closes without choosing, and Enter or Space chooses the hot row or just closes when there
// is none. Arrow keys, Home and End move only the hot row and scroll it into view; from no hot
// row, Up and Down both land on item 0. With no items, the count test keeps everything unchanged.
int CComboBoxList::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    const int count = GetItemCount();
    int hot = m_hot;
    switch (key) {
    case VK_ESCAPE: ClosePopup(); return 1;
    case VK_RETURN:
    case VK_SPACE:
        if (m_hot >= 0) Choose(m_hot);
        else ClosePopup();
        return 1;
    case VK_UP: hot = std::max(0, m_hot - 1); break;
    case VK_DOWN: hot = std::min(count - 1, m_hot + 1); break;
    case VK_HOME: hot = 0; break;
    case VK_END: hot = count - 1; break;
    default: return MControlFont::OnControlKeyDown(key, repeat, modifier);
    }
    if (count > 0 && hot != m_hot) {
        m_hot = hot;
        ScrollTo(hot);
        UpdateControl();
    }
    return 1;
}

// Sends notification 2 with the index, which MComboBox::OnBaseMessage accepts when it comes from
// kListId; that handler sets the selection and closes the popup.
void CComboBoxList::Choose(int index) {
    m_selected = index;
    UpdateControl();
    SendMessageW(2, static_cast<WPARAM>(index), 0);
}

// Only a list whose parent is a popup window closes it.
void CComboBoxList::ClosePopup() {
    if (auto* popup = dynamic_cast<MPopupWnd*>(m_parent)) popup->CloseWindow();
}

// ---- MComboBox -------------------------------------------------------------
MComboBox::MComboBox(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {
    m_tabStop = 1;
}

// Unlinks the popup before destroying its window. The list loses its owner and the popup its back
// pointer, so PostNcDestroy never calls into this combo box while it is being destroyed, yet the
// popup still frees itself.
MComboBox::~MComboBox() {
    if (ComboPopup* popup = m_popup) {
        m_popup = nullptr;
        if (m_list) m_list->SetOwner(nullptr);
        m_list = nullptr;
        popup->Detach();
        // The window goes now; the object deletes itself once it is gone.
        if (popup->GetSafeHwnd()) popup->DestroyWindow();
    }
}

MPopupWnd* MComboBox::GetPopup() const { return m_popup; }

// A null text or image becomes an empty string, and an empty image means no icon is drawn. An open
// list does not show items added afterwards, because it holds a copy. Returns the new item's
// index.
int MComboBox::AddItem(const wchar_t* text, long data, const wchar_t* image, ARGB color) {
    ComboItem item;
    item.text = text ? text : L"";
    item.data = data;
    item.image = image ? image : L"";
    item.color = color;
    m_items.push_back(item);
    UpdateControl();
    return GetItemCount() - 1;
}

// Accepts -1 (no selection) or a valid index; anything else is ignored and the current selection
// is returned. Only a real change raises the accessibility value event and repaints; no
// notification 2 is sent from here.
int MComboBox::SetCurSel(int index) {
    if (index < -1 || index >= GetItemCount()) return m_cur;
    if (index != m_cur) {
        m_cur = index;
        tavri::AccNotify(this, tavri::AccEvent::Value);
        UpdateControl();
    }
    return m_cur;
}

// Selects the first item whose data matches. When none matches, it returns 0 and leaves the
// selection as it was.
int MComboBox::SelectData(long data) {
    for (int i = 0; i < GetItemCount(); ++i) {
        if (m_items[static_cast<std::size_t>(i)].data == data) {
            SetCurSel(i);
            return 1;
        }
    }
    return 0;
}

// With no selection this returns 0, the same as for an item whose data is 0.
long MComboBox::GetCurData() const { return GetItemData(m_cur); }

// Repaints only when the changed item is the one shown in the box; an open list keeps its copied
// text.
void MComboBox::SetItemText(int index, const CString& text) {
    if (index < 0 || index >= GetItemCount()) return;
    m_items[static_cast<std::size_t>(index)].text = text;
    if (index == m_cur) UpdateControl();
}

CString MComboBox::GetItemText(int index) const {
    return index >= 0 && index < GetItemCount() ? m_items[static_cast<std::size_t>(index)].text : CString();
}

long MComboBox::GetItemData(int index) const {
    return index >= 0 && index < GetItemCount() ? m_items[static_cast<std::size_t>(index)].data : 0;
}

void MComboBox::DelAllItems() {
    // Closed first so that no open list keeps showing items that are being removed.
    ClosePopup();
    m_items.clear();
    m_cur = -1;
    UpdateControl();
}

// 0 normal, 1 hover, 2 open, 3 disabled, matching the flat face order; disabled takes precedence
// over open.
int MComboBox::GetState() const {
    if (!m_enabled) return 3;
    if (m_popup) return 2;
    return m_hot ? 1 : 0;
}

// Returns whether the list is open afterwards, so a refused open (no items, disabled, no paint
// window) returns 0.
int MComboBox::ShowDropDown(int show) {
    if (show && !m_popup) OpenPopup();
    else if (!show && m_popup) ClosePopup();
    return m_popup ? 1 : 0;
}

// Opens at most once, and only with a paint window, items and the control enabled. The popup is as
// wide as the box and tall enough for min(items, m_maxRows) rows plus 2 border pixels. For
// example, 25 items, m_maxRows 10 and 20-pixel rows give 202 pixels.
void MComboBox::OpenPopup() {
    if (m_popup || !m_manager || !m_manager->GetPaintWnd() || m_items.empty() || !m_enabled) return;
    const HWND owner = m_manager->GetPaintWnd();
    const int rows = std::min(GetItemCount(), m_maxRows);
    CPoint origin(m_rect.left, m_rect.bottom);
    ::ClientToScreen(owner, &origin);
    CRect screen(origin.x, origin.y, origin.x + m_rect.Width(), origin.y + rows * m_itemHeight + 2);
    // Opens upwards when there is no room below.
    const CRect work = ::GetWorkAreaNear(screen);
    if (!work.IsRectEmpty() && screen.bottom > work.bottom) {
        CPoint top(m_rect.left, m_rect.top);
        ::ClientToScreen(owner, &top);
        // Moves the popup so its bottom meets the box's top edge; it is not clamped to the work
        // area's top.
        screen.OffsetRect(0, top.y - screen.Height() - screen.top);
    }
    auto* popup = new ComboPopup(this);
    // On a failed Create the object is deleted here, because PostNcDestroy will not run for it.
    if (!popup->Create(owner, screen, L"ComboWnd")) {
        delete popup;
        return;
    }
    m_popup = popup;
    CRect client;
    popup->GetClientRect(&client);
    // Created by its registered name with kListId, filling the popup's client area, then given the
    // box's font, colour, row height, items and current selection.
    m_list = dynamic_cast<CComboBoxList*>(popup->CreateControl(L"CComboBoxList", kListId, client));
    if (m_list) {
        m_list->SetOwner(this);
        m_list->SetFont(m_fontName, m_fontSize, m_fontStyle);
        m_list->SetTextColor(m_textColor);
        m_list->SetItemHeight(m_itemHeight);
        m_list->SetItems(m_items, m_cur);
    }
    UpdateControl();
}

// Pointers are cleared and the popup detached before CloseWindow. As a result, PopupGone does not
// run for closes made here, and m_selfClosedAt is not stamped.
void MComboBox::ClosePopup() {
    ComboPopup* popup = m_popup;
    if (!popup) return;
    m_popup = nullptr;
    if (m_list) m_list->SetOwner(nullptr);
    m_list = nullptr;
    popup->Detach();
    popup->CloseWindow();
    UpdateControl();
}

// Reached only from a still-attached popup whose window went away by other means, such as the
// list's own close or hiding. The timestamp lets OnControlLButtonDown ignore a press arriving just
// afterwards.
void MComboBox::PopupGone(ComboPopup* popup) {
    if (popup != m_popup) return;
    m_selfClosedAt = ::GetTickCount();
    m_popup = nullptr;
    m_list = nullptr;
    UpdateControl();
}

// Handles only notification 2 from the list, checking the index against the current items again.
// The selection is set, the popup closed and focus returned to the host window before the box
// sends its own notification 2.
LRESULT MComboBox::OnBaseMessage(UINT controlId, UINT message, UINT wParam, LPARAM) {
    if (controlId != kListId || message != 2) return 0;
    const int index = static_cast<int>(wParam);
    if (index < 0 || index >= GetItemCount()) return 0;
    SetCurSel(index);
    ClosePopup();
    // Keys go back to the window that holds the combo box.
    if (m_manager && m_manager->GetPaintWnd()) ::SetFocus(m_manager->GetPaintWnd());
    SendMessageW(2, static_cast<WPARAM>(index), 0);
    return 1;
}

int MComboBox::OnControlMouseMove(UINT, CPoint pt) {
    const int inside = m_rect.PtInRect(pt) ? 1 : 0;
    // Moving over the box clears m_skipOpen, so the press swallowed after a focus-loss close is
    // only one made without first moving over the box.
    if (inside) m_skipOpen = 0;
    if (m_enabled && inside != m_hot) {
        m_hot = inside;
        UpdateControl();
    }
    return inside;
}

int MComboBox::OnControlSetCursor(UINT flags, CPoint pt) {
    if (m_enabled && m_rect.PtInRect(pt)) {
        ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return 1;
    }
    return MControlFont::OnControlSetCursor(flags, pt);
}

int MComboBox::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    // A click takes focus and hides the keyboard focus cue.
    if (m_manager && m_manager->GetFocusControl() != this) m_manager->SetFocusControl(this);
    if (m_focusCue) {
        m_focusCue = 0;
        UpdateControl();
    }
    if (m_skipOpen) {
        m_skipOpen = 0;
        return 1;
    }
    constexpr DWORD kReopenGuardMs = 200;
    // Swallows one press arriving within 200 ms of the popup closing by itself. Unsigned
    // subtraction keeps the test right across tick-counter wrap, and clearing the stamp limits the
    // effect to a single press.
    if (!m_popup && m_selfClosedAt && ::GetTickCount() - m_selfClosedAt < kReopenGuardMs) {
        m_selfClosedAt = 0;
        return 1;
    }
    if (m_popup) ClosePopup();
    else OpenPopup();
    return 1;
}

int MComboBox::OnControlLButtonUp(UINT, CPoint pt) { return m_rect.PtInRect(pt) ? 1 : 0; }

// Clamps to the list and notifies only on a real change, so Up on the first item or End on the
// last sends nothing.
void MComboBox::KeySelect(int index) {
    if (GetItemCount() == 0) return;
    index = std::clamp(index, 0, GetItemCount() - 1);
    if (index == m_cur) return;
    SetCurSel(index);
    SendMessageW(2, static_cast<WPARAM>(index), 0);
}

// Keys act only while the box is enabled, visible and focused. Alt+Down opens the list, and other
// modified keys go to the base. From no selection, both Up and Down go to item 0, and Escape with
// no open list reports the key unhandled.
int MComboBox::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    if (!m_enabled || !m_visible || !m_focused) return MControlFont::OnControlKeyDown(key, repeat, modifier);
    if (key == VK_DOWN && modifier == 18) {  // Alt+Down opens, as elsewhere
        OpenPopup();
        return 1;
    }
    if (modifier != 0) return MControlFont::OnControlKeyDown(key, repeat, modifier);
    if (!m_focusCue) {
        m_focusCue = 1;
        UpdateControl();
    }
    switch (key) {
    case VK_UP:
    case VK_LEFT: KeySelect(m_cur < 0 ? 0 : m_cur - 1); return 1;
    case VK_DOWN:
    case VK_RIGHT: KeySelect(m_cur + 1); return 1;
    case VK_HOME: KeySelect(0); return 1;
    case VK_END: KeySelect(GetItemCount() - 1); return 1;
    case VK_SPACE:
    case VK_RETURN:
    case VK_F4: OpenPopup(); return 1;
    case VK_ESCAPE:
        if (!m_popup) return 0;
        ClosePopup();
        return 1;
    default: return MControlFont::OnControlKeyDown(key, repeat, modifier);
    }
}

int MComboBox::SetControlFocus(int focus) {
    // The cue is shown only for focus gained with no mouse button down.
    const int cue = focus && draw::FocusByKeyboard() ? 1 : 0;
    if (cue != m_focusCue) {
        m_focusCue = cue;
        UpdateControl();
    }
    // A click anywhere else in the window takes the focus away: the list closes.
    if (!focus && m_popup) {
        ClosePopup();
        // Swallows the next press on the box unless the mouse moves over it first.
        m_skipOpen = 1;
    }
    return MControlFont::SetControlFocus(focus);
}

void MComboBox::SetControlEnabled(int enabled) {
    MControlFont::SetControlEnabled(enabled);
    if (!enabled) ClosePopup();
    // Hover is cleared so the box does not keep a stale hover face after a state change.
    m_hot = 0;
}

void MComboBox::SetControlVisible(int visible) {
    MControlFont::SetControlVisible(visible);
    if (!visible) ClosePopup();
    m_hot = 0;
}

// A 2-pixel chevron 8 pixels wide, centred in box. It points up while open (state 2) and down
// otherwise, and is greyed when disabled.
void MComboBox::DrawArrow(Graphics& g, const CRect& box, int state) {
    const int cx = box.left + box.Width() / 2;
    const int cy = box.top + box.Height() / 2;
    const ARGB color = state == 3 ? draw::kDisabledText : m_textColor;
    g.Save();
    g.SetAntiAlias(true);
    if (state == 2) {
        g.DrawLine(cx - 4, cy + 2, cx, cy - 2, color, 2);
        g.DrawLine(cx, cy - 2, cx + 4, cy + 2, color, 2);
    } else {
        g.DrawLine(cx - 4, cy - 2, cx, cy + 2, color, 2);
        g.DrawLine(cx, cy + 2, cx + 4, cy - 2, color, 2);
    }
    g.Restore();
}

// Draws the current item's swatch, icon and text left of the arrow; CColorCombo draws its own
// version.
void MComboBox::DrawFaceContent(Graphics& g, const CRect& box, int state) {
    if (m_cur < 0 || m_cur >= GetItemCount()) return;
    DrawItem(g, m_manager, m_items[static_cast<std::size_t>(m_cur)], box, GetTextFontObject(),
             state == 3 ? draw::kDisabledText : m_textColor);
}

void MComboBox::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const int state = GetState();
    if (draw::Usable(m_imageInfo)) MRender::DrawImageFrame(g, m_imageInfo, m_rect, draw::FrameFor(m_imageInfo, state), 4);
    else draw::FlatFace(g, m_rect, state);
    // The arrow column is at most half the width; for example, a 30-pixel box gets 15 and a
    // 200-pixel box gets 22.
    const int arrow = std::min(kArrowWidth, m_rect.Width() / 2);
    // Text starts where an edit's does, so framed fields line up in a column.
    const CRect content(m_rect.left + 6, m_rect.top + 1, m_rect.right - arrow, m_rect.bottom - 1);
    DrawFaceContent(g, content, state);
    DrawArrow(g, CRect(m_rect.right - arrow, m_rect.top, m_rect.right, m_rect.bottom), state);
    if (m_focusCue && m_focused && m_enabled) draw::FocusCue(g, m_rect);
}

// ---- CColorCombo -----------------------------------------------------------
CColorCombo::CColorCombo(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MComboBox(parent, id, rect, visible, enabled) {}

// Fills the area with the selected item's colour made opaque, inset 5 pixels top and bottom and 4
// from the arrow, with no text. A disabled box gets a grey border and a half-transparent dark
// wash.
void CColorCombo::DrawFaceContent(Graphics& g, const CRect& box, int state) {
    if (m_cur < 0 || m_cur >= GetItemCount()) return;
    CRect area = box;
    area.DeflateRect(0, 5);
    area.right -= 4;
    g.FillRect(area, m_items[static_cast<std::size_t>(m_cur)].color | 0xFF000000);
    g.DrawRect(area, state == 3 ? draw::kDisabledText : 0xFF808080, 1);
    if (state == 3) g.FillRect(area, 0x80202020);
}
