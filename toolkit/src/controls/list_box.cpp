// MRowList, DListBox and MListBox.
//
// Sections: MRowList (rows, scrolling, hover, the in-place field) -
// DListBox (items, operations, input, drawing) - MListBox.
#include "tavri/list_box.h"

#include "control_draw.h"

#include <algorithm>
#include <climits>

#include "tavri/factory.h"
#include "tavri/image_list.h"
#include "tavri/manager.h"
#include "tavri/paint_manager.h"

// Each registration pairs a type name with an expression that builds the control from parent, id,
// rect and visible; the two entries differ only in the factory flag they pass.
TAVRI_REGISTER_CONTROL(DListBox, "DListBox", kFactoryPanel, new DListBox(parent, id, rect, visible))
TAVRI_REGISTER_CONTROL(MListBox, "MListBox", kFactoryBoth, new MListBox(parent, id, rect, visible))

namespace {
// Control id that OnBaseMessage checks, together with message 8, to commit the field before that
// scroll and refresh the hover afterwards.
constexpr UINT kVScrollId = 1;
// Corner size that DrawRow passes to DrawImageFrame for the frame drawn around the in-place field.
constexpr int kEditFrameCorner = 6;
}  // namespace

// ---- MRowList --------------------------------------------------------------
MRowList::MRowList(MObject* parent, UINT id, CRect rect, int visible, int rowHeight)
    : MPanel(parent, id, rect, visible),
      m_rowHeight(std::max(rowHeight, 1)),
      // The hovered row in a lighter shade of the selection, so the two
      // never look alike.
      m_hoverColor((Manager::GetSelectColor() & 0x00FFFFFFu) | 0x70000000u),
      m_selectColor(Manager::GetSelectColor()) {
    // Marks the list as a tab stop, so the keyboard handling in OnControlKeyDown can be reached.
    m_tabStop = 1;
}

// Moves the selection with arrow, page, Home and End keys only when the list is enabled, visible
// and focused and no modifier is held; every other key or state goes to MPanel. The target is
// built from m_selected and clamped afterwards.
int MRowList::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    if (!m_enabled || !m_visible || !m_focused || modifier != 0) return MPanel::OnControlKeyDown(key, repeat, modifier);
    const int count = GetItemCount();
    // A page is the number of rows that fit, minus one, and is at least 1: a 200-pixel rect with
    // 24-pixel rows gives 200/24-1 = 7.
    const int page = std::max(1, m_rect.Height() / std::max(m_rowHeight, 1) - 1);
    int next = m_selected;
    switch (key) {
    // With no selection (-1), Up goes to the last row, while Down reaches row 0 because -1+1 = 0.
    case VK_UP: next = m_selected < 0 ? count - 1 : m_selected - 1; break;
    case VK_DOWN: next = m_selected + 1; break;
    case VK_PRIOR: next = m_selected < 0 ? 0 : m_selected - page; break;
    case VK_NEXT: next = m_selected + page; break;
    case VK_HOME: next = 0; break;
    case VK_END: next = count - 1; break;
    default: return MPanel::OnControlKeyDown(key, repeat, modifier);
    }
    // Handled keys are swallowed even when there are no rows, so they never fall through to
    // MPanel.
    if (count == 0) return 1;
    // Clamping turns an overshoot into the first or last row: with 10 rows and row 8 selected,
    // PageDown by 7 gives 15 and lands on row 9.
    next = std::clamp(next, 0, count - 1);
    // A navigation key shows the focus ring, even if focus first arrived by mouse.
    if (!m_focusCue) {
        m_focusCue = 1;
        UpdateControl();
    }
    // Only a real move activates a row, so pressing Home while on row 0 sends nothing.
    if (next != m_selected) OnRowActivated(next);
    return 1;
}

// Shared path for keyboard and accessible activation. It ignores rows out of range and commits a
// field that is open on another row. It then selects the row, scrolls it into view and sends
// message 1 with the row.
void MRowList::OnRowActivated(int row) {
    if (row < 0 || row >= GetItemCount()) return;
    if (m_editIndex >= 0 && row != m_editIndex) CloseEdit(true);
    SetCurSel(row);
    ScrollRowIntoView(row);
    SendMessageW(1, static_cast<WPARAM>(row), 0);
}

// Refuses when the list is disabled or hidden or the item is out of range, and reports whether it
// acted.
bool MRowList::DoAccessibleAction(int item) {
    if (!m_enabled || !m_visible || item < 0 || item >= GetItemCount()) return false;
    OnRowActivated(item);
    return true;
}

MRowList::~MRowList() {
    // The field is a child and goes with the list; it must not call back.
    if (m_field) m_field->onEnd = nullptr;
}

// The scroll bar is created before RowsChanged sets the content size from the row count.
void MRowList::InitControl(PaintManager* manager) {
    MPanel::InitControl(manager);
    InitScrollBar();
    RowsChanged(false);
}

// Accepts -1 to clear the selection; any other out-of-range index returns 0 and leaves the
// selection alone. Choosing the current row returns 1 without a notification or a repaint.
int MRowList::SetCurSel(int index) {
    if (index < -1 || index >= GetItemCount()) return 0;
    if (index == m_selected) return 1;
    m_selected = index;
    tavri::AccNotify(this, tavri::AccEvent::Selection, index);
    UpdateControl();
    return 1;
}

// Zero, negative or unchanged heights are ignored. An open field is discarded without commit,
// because it was placed for the old height, and the content size is then recomputed.
void MRowList::SetItemHeight(int height) {
    if (height <= 0 || height == m_rowHeight) return;
    DropEdit();
    m_rowHeight = height;
    RowsChanged(false);
}

// Gives the row's rect relative to the content, with the view's width: at 24 pixels, row 3 spans y
// 72 to 96. An index out of range gives an empty rect.
CRect MRowList::GetItemRect(int index) const {
    if (index < 0 || index >= GetItemCount()) return CRect();
    const int w = GetViewRect().Width();
    return CRect(0, index * m_rowHeight, w, (index + 1) * m_rowHeight);
}

// Gives the row in unscrolled window coordinates within the view's horizontal bounds; it has no
// range check.
CRect MRowList::RowContentRect(int index) const {
    const CRect view = GetViewRect();
    return CRect(view.left, m_rect.top + index * m_rowHeight, view.right, m_rect.top + (index + 1) * m_rowHeight);
}

// Shifts the row by the scroll offset, to where it is drawn now.
CRect MRowList::RowWindowRect(int index) const {
    CRect r = RowContentRect(index);
    r.OffsetRect(0, -m_scrollY);
    return r;
}

// Maps a window point to a row, or -1 outside the view, above the content or past the last row.
// With the rect top at 100, scroll 50 and 24-pixel rows, y 130 gives (130-100+50)/24 = 3.
int MRowList::RowAt(CPoint windowPt) const {
    if (!GetViewRect().PtInRect(windowPt)) return -1;
    const int y = windowPt.y - m_rect.top + m_scrollY;
    if (y < 0) return -1;
    const int row = y / m_rowHeight;
    return row < GetItemCount() ? row : -1;
}

// Only the pointer is stored; while it is set, DrawRow draws icons from it and TextLeft doubles
// the indent.
void MRowList::SetImageList(MImageList* list) {
    m_imageList = list;
    UpdateControl();
}

void MRowList::SetHoverColor(ARGB color) {
    m_hoverColor = color;
    UpdateControl();
}

void MRowList::SetSelectColor(ARGB color) {
    m_selectColor = color;
    UpdateControl();
}

// Repaints only when the hovered row changes, so pointer moves within one row cost nothing.
void MRowList::SetHover(int index) {
    if (index == m_hover) return;
    m_hover = index;
    UpdateControl();
}

// Runs after the rows or the row height change: it notifies accessibility, sets the content height
// to count times row height, optionally scrolls to the end and keeps the hover valid.
void MRowList::RowsChanged(bool toEnd) {
    tavri::AccNotify(this, tavri::AccEvent::Items);
    const int count = GetItemCount();
    const int before = m_scrollY;
    SetContentSize(0, count * m_rowHeight);
    // InsertString passes true, which asks for offset INT_MAX so the list scrolls toward its end.
    if (toEnd) SetScrollOffset(0, INT_MAX);
    // The rows under a still pointer moved.
    if (m_scrollY != before && m_lastMouse.x >= 0) m_hover = RowAt(m_lastMouse);
    // A hover left past the last row by a deletion is cleared.
    if (m_hover >= count) m_hover = -1;
    UpdateControl();
}

// Scrolls by the least amount: a row above the view goes to its top, a row below goes to its
// bottom. With view height 100, 24-pixel rows and scroll 0, row 5 (top 120) needs offset
// 120+24-100 = 44.
void MRowList::ScrollRowIntoView(int index) {
    const CRect view = GetViewRect();
    const int top = index * m_rowHeight;
    if (top < m_scrollY) SetScrollOffset(0, top);
    else if (top + m_rowHeight > m_scrollY + view.Height()) SetScrollOffset(0, top + m_rowHeight - view.Height());
}

// Commits any open field before scrolling, then recomputes the hover under a still pointer.
void MRowList::ScrollTo(int y) {
    CloseEdit(true);
    SetScrollOffset(m_scrollX, y);
    if (m_lastMouse.x >= 0) SetHover(RowAt(m_lastMouse));
}

// The field is the font size plus padding of 4 for size 8, 8 for size 16 and 6 otherwise, so size
// 12 gives 18.
int MRowList::FieldHeight() const {
    const int size = m_fontSize;
    return size + (size == 8 ? 4 : size == 16 ? 8 : 6);
}

// Places the shared field over content with the given text and starts editing. m_editIndex marks
// the row so that DrawRow skips its text. Does nothing until a manager is set.
void MRowList::OpenEdit(int index, CRect content, const CString& text) {
    if (!m_manager) return;
    if (!m_field) {
        // Created at first use, as the list's child (it scrolls with the rows).
        m_field = new MTextField(this, kFieldId, content, L"", 0, 1);
        m_field->SetManager(m_manager);
        m_field->InitControl(m_manager);
        m_field->onEnd = [this](MTextField& field, MTextField::EndReason how) { OnFieldEnd(field, how); };
        AddControl(m_field);
    }
    // Font, colours and options are applied again on every open, so changes made since the last
    // edit show up.
    m_field->SetFont(m_fontName, m_fontSize, m_fontStyle);
    m_field->SetTextColor(m_textColor);
    m_field->SetBackColor(ColorRefToARGB(m_editBack));
    m_field->SetMargins(2, 2);
    PrepareField(*m_field);
    m_field->SetControlRect(content);
    m_field->SetText(text);
    m_editIndex = index;
    m_field->SetVisible(1);
    m_field->BeginEdit();
    UpdateControl();
}

void MRowList::PrepareField(MTextField& field) {
    field.SetNumberOnly(false);
    field.SetLimitText(0);
    field.SetAlignment(0);
}

// Callback from the field when editing ends. It clears m_editIndex first and returns focus to the
// list unless focus went elsewhere. It commits unless the edit was cancelled, and only for a row
// that still exists.
void MRowList::OnFieldEnd(MTextField& field, MTextField::EndReason how) {
    const int index = m_editIndex;
    m_editIndex = -1;
    const CString text = field.GetText();
    // Hidden before the program hears of it: its handler may open a
    // message box or change the items.
    field.SetVisible(0);
    if (how != MTextField::EndReason::FocusLost && m_manager && m_visible && m_enabled) m_manager->SetFocusControl(this);
    UpdateControl();
    if (how != MTextField::EndReason::Cancel && index >= 0 && index < GetItemCount()) CommitEdit(index, text);
}

// When the field is editing, the edit ends through EndEdit; otherwise the field is just hidden.
// For a discard, m_editIndex is cleared before EndEdit, so a callback reading it finds no row.
void MRowList::CloseEdit(bool commit) {
    if (m_editIndex < 0 || !m_field) return;
    if (!commit) m_editIndex = -1;
    if (m_field->IsEditing()) m_field->EndEdit(commit ? MTextField::EndReason::Enter : MTextField::EndReason::Cancel);
    else m_field->SetVisible(0);
    m_editIndex = -1;
}

// Drops the field without committing; used wherever rows or their geometry change under it.
void MRowList::DropEdit() { CloseEdit(false); }

// Holds the item lock while painting, so rows cannot change mid-paint, and draws only the rows
// that meet both the view and the clip.
void MRowList::DrawControl(HDC& hdc, CRect clip) {
    Graphics& g = *hdc;
    const CRect view = GetViewRect();
    CRect area;
    if (!area.IntersectRect(view, clip)) return;
    g.Save();
    g.IntersectClip(view);
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    const int count = GetItemCount();
    // The visible range comes from the clip edges: with rect top 100, scroll 50, 24-pixel rows and
    // a clip from 100 to 200, first is 50/24 = 2 and last is 149/24 = 6.
    const int first = std::max(0, (area.top - m_rect.top + m_scrollY) / m_rowHeight);
    const int last = std::min(count - 1, (area.bottom - 1 - m_rect.top + m_scrollY) / m_rowHeight);
    for (int i = first; i <= last; ++i) DrawRow(g, i, RowWindowRect(i));
    // Focus that came by keyboard rings the selected row (or the first).
    if (m_focusCue && m_focused && m_enabled && count > 0) tavri::draw::FocusCue(g, RowWindowRect(std::max(m_selected, 0)), 3);
    g.Restore();
}

// The ring shows only when focus arrives by keyboard; the method returns 0 in every case.
int MRowList::SetControlFocus(int focus) {
    const int cue = focus && tavri::draw::FocusByKeyboard() ? 1 : 0;
    MPanel::SetControlFocus(focus);
    if (cue != m_focusCue) {
        m_focusCue = cue;
        UpdateControl();
    }
    return 0;
}

// Notifications from the field stop here. Message 8 from the scroll bar id commits any field
// before the panel handles it, and the hover is read again afterwards.
LRESULT MRowList::OnBaseMessage(UINT controlId, UINT message, UINT wParam, LPARAM lParam) {
    // The field is the list's own business.
    if (controlId == kFieldId) return 1;
    if (message == 8 && controlId == kVScrollId) {
        CloseEdit(true);
        MPanel::OnBaseMessage(controlId, message, wParam, lParam);
        if (m_lastMouse.x >= 0) SetHover(RowAt(m_lastMouse));
        return 1;
    }
    return MPanel::OnBaseMessage(controlId, message, wParam, lParam);
}

// Remembers the pointer for hover updates after a scroll. Outside the rect it stores (-1,-1),
// which the other methods read as no pointer, and the move is reported as unhandled.
int MRowList::OnControlMouseMove(UINT, CPoint pt) {
    const bool inside = m_rect.PtInRect(pt);
    m_lastMouse = inside ? pt : CPoint(-1, -1);
    SetHover(inside ? RowAt(pt) : -1);
    return inside ? 1 : 0;
}

// Does nothing when there is no scroll bar or no range to scroll; otherwise it commits the field,
// scrolls and reads the hover again.
int MRowList::OnControlScroll(int kind, UINT direction, CPoint pt) {
    if (!m_vScroll || m_vScroll->GetScrollRange() <= 0) return 0;
    CloseEdit(true);
    MPanel::OnControlScroll(kind, direction, pt);
    // The wheel turns where the pointer is.
    m_lastMouse = m_rect.PtInRect(pt) ? pt : CPoint(-1, -1);
    SetHover(m_lastMouse.x >= 0 ? RowAt(m_lastMouse) : -1);
    return 1;
}

void MRowList::SetControlRect(CRect rect) {
    MPanel::SetControlRect(rect);
    // A resize commits the field, which was placed for the old size.
    if (m_editIndex >= 0) CloseEdit(true);
}

void MRowList::SetControlVisible(int visible) {
    MPanel::SetControlVisible(visible);
    // Hiding the list commits any open field.
    if (!visible) CloseEdit(true);
}

void MRowList::SetControlEnabled(int enabled) {
    MPanel::SetControlEnabled(enabled);
    // Disabling the list commits any open field.
    if (!enabled) CloseEdit(true);
}

// ---- DListBox --------------------------------------------------------------
DListBox::DListBox(MObject* parent, UINT id, CRect rect, int visible) : MRowList(parent, id, rect, visible, 32) {}

DListBox::~DListBox() = default;

// Both overloads append through InsertString(-1, ...) and return the new index.
int DListBox::AddString(const wchar_t* text, long data, int image) { return InsertString(-1, text, image, data); }

int DListBox::AddString(const wchar_t* text, int image) { return InsertString(-1, text, image, 0); }

// Returns the new index, or -1. Any field is discarded before the vector changes. Inserting at 2
// while row 3 is selected makes the selection 4, so the same item stays selected.
int DListBox::InsertString(int index, const wchar_t* text, int image, long data) {
    int at = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        const int count = static_cast<int>(m_items.size());
        // -1 appends; "the count" is not an index and is refused like any other.
        if (index < -1 || index >= count) return -1;
        DropEdit();
        at = index == -1 ? count : index;
        m_items.insert(m_items.begin() + at, Item{CString(text), image, data, CString()});
        // Indexes at or after the new item moved down by one.
        if (m_selected >= at) ++m_selected;
    }
    // Runs outside the lock and scrolls to the end on every insert, including one in the middle.
    RowsChanged(true);
    return at;
}

// Any removal clears both selection and hover, not only removal of the selected row; a bad index
// returns 0.
int DListBox::DeleteItem(int index) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        if (index < 0 || index >= static_cast<int>(m_items.size())) return 0;
        DropEdit();
        m_items.erase(m_items.begin() + index);
        m_hover = -1;
        m_selected = -1;
    }
    RowsChanged(false);
    return 1;
}

// Resets the press to -2, meaning no press is pending, so a later release sends nothing; the
// scroll also goes back to the top.
int DListBox::DeleteAllItems() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        DropEdit();
        m_items.clear();
        m_hover = -1;
        m_selected = -1;
        m_pressedRow = -2;
    }
    SetScrollOffset(0, 0);
    RowsChanged(false);
    return 1;
}

int DListBox::GetItemCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    return static_cast<int>(m_items.size());
}

CString DListBox::GetItemText(int index) const {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (index < 0 || index >= static_cast<int>(m_items.size())) return CString();
    return m_items[static_cast<std::size_t>(index)].text;
}

long DListBox::GetItemData(int index) const {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (index < 0 || index >= static_cast<int>(m_items.size())) return 0;
    return m_items[static_cast<std::size_t>(index)].data;
}

void DListBox::SetItemData(int index, long data) {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (index < 0 || index >= static_cast<int>(m_items.size())) return;
    m_items[static_cast<std::size_t>(index)].data = data;
}

int DListBox::GetItemImage(int index) const {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (index < 0 || index >= static_cast<int>(m_items.size())) return -1;
    return m_items[static_cast<std::size_t>(index)].image;
}

int DListBox::ModifyItemString(int index, const wchar_t* text) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        if (index < 0 || index >= static_cast<int>(m_items.size())) return 0;
        m_items[static_cast<std::size_t>(index)].text = CString(text);
    }
    UpdateControl();
    return 1;
}

// Returns the first item whose text equals the given text, or -1.
int DListBox::FindString(const wchar_t* text) const {
    const CString wanted(text);
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].text == wanted) return static_cast<int>(i);
    return -1;
}

// Returns the first match only; later items with the same data are never found.
int DListBox::FindItemData(long data) const {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].data == data) return static_cast<int>(i);
    return -1;
}

// Returns the found index, or -1 with the selection unchanged.
int DListBox::SetCurData(long data) {
    const int index = FindItemData(data);
    if (index >= 0) SetCurSel(index);
    return index;
}

// With no selection it returns 0, the same value as an item whose data is 0.
int DListBox::GetCurData() const {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (m_selected < 0 || m_selected >= static_cast<int>(m_items.size())) return 0;
    return static_cast<int>(m_items[static_cast<std::size_t>(m_selected)].data);
}

int DListBox::SetImage(const wchar_t* fileName, int count) { return MRowList::SetImage(fileName, count); }

// Registers the image with the manager, using 4 frames when frames is 0 or less. Returns 0 without
// a manager, a file or loaded info. DrawRow uses it to frame the open field.
int DListBox::SetEditImage(const wchar_t* file, int frames) {
    if (!m_manager || !file) return 0;
    const ImgResInfo* info = m_manager->AddImgResInfo(file, frames > 0 ? frames : 4);
    if (!info) return 0;
    m_editImage = info;
    UpdateControl();
    return 1;
}

void DListBox::SetTextIndent(int indent) {
    // A negative indent becomes 0.
    m_indent = std::max(0, indent);
    UpdateControl();
}

// Text starts one indent in, or two when an image list uses the second indent for icons: indent 8
// gives 8 or 16.
int DListBox::TextLeft() const { return m_indent * (m_imageList ? 2 : 1); }

// Opens the field on the selected row if editing is allowed and the list is enabled and visible. A
// field open elsewhere is committed, and the row is scrolled into view before its rect is read.
void DListBox::ShowEdit() {
    if (!m_editEnabled || !m_enabled || !m_visible) return;
    const int index = m_selected;
    if (index < 0 || index >= GetItemCount()) return;
    CloseEdit(true);
    ScrollRowIntoView(index);
    const CRect row = RowContentRect(index);
    const int h = FieldHeight();
    // Centres the field in the row: a 24-pixel row with an 18-pixel field puts it 3 pixels down,
    // spanning from TextLeft to 10 pixels short of the right edge.
    const int top = row.top + (row.Height() - h) / 2;
    OpenEdit(index, CRect(row.left + TextLeft(), top, row.right - 10, top + h), GetItemText(index));
}

// A null text clears the detail.
int DListBox::SetItemDetail(int index, const wchar_t* text) {
    if (index < 0 || index >= GetItemCount()) return 0;
    m_items[static_cast<std::size_t>(index)].detail = text ? text : L"";
    UpdateControl();
    return 1;
}

CString DListBox::GetItemDetail(int index) const {
    if (index < 0 || index >= GetItemCount()) return CString();
    return m_items[static_cast<std::size_t>(index)].detail;
}

// Refuses equal or out-of-range indexes. m_selected is not changed, so the selection follows the
// position, not the item.
int DListBox::SwapItem(int a, int b) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        const int count = static_cast<int>(m_items.size());
        if (a == b || a < 0 || b < 0 || a >= count || b >= count) return 0;
        DropEdit();
        std::swap(m_items[static_cast<std::size_t>(a)], m_items[static_cast<std::size_t>(b)]);
    }
    UpdateControl();
    return 1;
}

// Reached from OnFieldEnd after its range check. Unchanged text sends nothing; otherwise the text
// is stored, the list repainted and message 29 sent with the index in lParam.
void DListBox::CommitEdit(int index, const CString& text) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        Item& item = m_items[static_cast<std::size_t>(index)];
        if (item.text == text) return;
        item.text = text;
    }
    UpdateControl();
    SendMessageW(29, 0, index);
}

// A press selects its row and sends message 1 even if the row was already selected. m_pressedRow
// records the press, -1 for empty space, for OnControlLButtonUp.
int DListBox::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    const int row = RowAt(pt);
    // A press elsewhere while renaming commits (the focus change usually
    // did so already).
    if (m_editIndex >= 0 && row != m_editIndex) CloseEdit(true);
    m_pressedRow = row;
    if (row < 0) return 1;
    SetCurSel(row);
    SendMessageW(1, static_cast<WPARAM>(row), 0);
    return 1;
}

// Acts only on a release after a press here; message 2 goes to the row now under the pointer,
// which may differ from the pressed row, when NotifiesRelease allows.
int DListBox::OnControlLButtonUp(UINT, CPoint pt) {
    const bool pressed = m_pressedRow != -2;
    m_pressedRow = -2;
    if (!m_enabled || !pressed) return 0;
    const int row = RowAt(pt);
    if (row >= 0 && NotifiesRelease()) SendMessageW(2, static_cast<WPARAM>(row), 0);
    return 1;
}

// Keyboard and accessible activation also send message 2 when NotifiesRelease allows, as a click
// release would.
void DListBox::OnRowActivated(int row) {
    MRowList::OnRowActivated(row);
    if (row >= 0 && row < GetItemCount() && NotifiesRelease()) SendMessageW(2, static_cast<WPARAM>(row), 0);
}

// A right click inside the list selects the row under it, then sends message 5 with the current
// selection, even when empty space was clicked.
int DListBox::OnControlRButtonUp(UINT, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    const int row = RowAt(pt);
    if (row >= 0) SetCurSel(row);
    SendMessageW(5, static_cast<WPARAM>(m_selected), 0);
    return 1;
}

// Called by DrawControl under the item lock for rows in range. It draws the selection or hover
// fill, then the strip image and list icon, then either the field frame or the detail and text.
void DListBox::DrawRow(Graphics& g, int index, const CRect& row) {
    const Item& item = m_items[static_cast<std::size_t>(index)];
    const bool selected = index == m_selected;
    if (selected) g.FillRect(row, m_selectColor);
    else if (index == m_hover) g.FillRect(row, m_hoverColor);
    if (m_imageInfo && m_imageInfo->image) {
        const int frames = std::max(m_imageInfo->frames, 1);
        // Frame 1 marks the selected row when the strip has more than one frame; the image is
        // centred on the first indent.
        const int frame = selected && frames > 1 ? 1 : 0;
        const int w = m_imageInfo->frameWidth;
        const int h = m_imageInfo->height;
        const int x = row.left + (m_indent - w) / 2;
        const int y = row.top + (row.Height() - h) / 2;
        g.DrawImage(*m_imageInfo->image, CRect(x, y, x + w, y + h), CRect(frame * w, 0, (frame + 1) * w, h));
    }
    if (m_imageList && item.image >= 0) {
        HDC hdc = &g;
        // Icons fill the second indent, from one indent to two.
        m_imageList->DrawItemIcon(hdc, item.image, CRect(row.left + m_indent, row.top, row.left + 2 * m_indent, row.bottom));
    }
    CRect text(row.left + TextLeft(), row.top, row.right - 10, row.bottom);
    // The row being edited draws no text, only the optional frame reaching 6 pixels past the
    // field.
    if (index == m_editIndex && m_field && m_field->IsVisible()) {
        if (m_editImage) {
            const CRect f = m_field->GetRect();
            const CRect frame(text.left - 6, row.top + 3, f.right + 6, row.bottom - 3);
            MRender::DrawImageFrame(g, m_editImage, frame, 0, kEditFrameCorner);
        }
        return;
    }
    // Detail needs a text area wider than 40 pixels. Text then stops 6 pixels left of the detail:
    // a 200-pixel area gives detail 80 pixels and text 114.
    if (!item.detail.empty() && text.Width() > 40) {
        // At most two fifths of the row, so the name stays readable.
        Font small = GetTextFontObject();
        // The detail font is 3 pixels smaller, but never below 9.
        small.pixelSize = std::max(9.0f, small.pixelSize - 3);
        const CRect box(text.right - text.Width() * 2 / 5, row.top, text.right, row.bottom);
        StringFormat right(2, 4);
        right.ellipsis = true;
        g.Save();
        g.IntersectClip(box);
        g.DrawString(item.detail, small, box, right, 0xFFA0A0A0);
        g.Restore();
        text.right = box.left - 6;
    }
    if (item.text.empty() || text.IsRectEmpty()) return;
    g.Save();
    g.IntersectClip(text);
    // A name wider than its row ends in an ellipsis.
    StringFormat format(0, 4);
    format.ellipsis = true;
    // A disabled list draws its names in grey.
    g.DrawString(item.text, GetTextFontObject(), text, format, m_enabled ? m_textColor : 0xFF808080);
    g.Restore();
}

// ---- MListBox --------------------------------------------------------------
MListBox::MListBox(MObject* parent, UINT id, CRect rect, int visible) : DListBox(parent, id, rect, visible) {
    // Uses smaller rows than DListBox's 32 and enables double clicks. Set directly, so the content
    // is sized later by InitControl through RowsChanged.
    m_rowHeight = 24;
    m_indent = 8;
    m_dblClk = 1;
}

// A double click selects the row, sends message 3 with it, then tries ShowEdit, which still checks
// m_editEnabled.
int MListBox::OnControlLButtonDblClk(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    const int row = RowAt(pt);
    if (row < 0) return 1;
    SetCurSel(row);
    SendMessageW(3, static_cast<WPARAM>(row), 0);
    ShowEdit();
    return 1;
}
