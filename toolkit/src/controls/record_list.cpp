// CRecordList: the macro event list with in-place delay editing.
//
// Rows are drawn straight from the records on every paint, the visible ones
// only, so no surface grows with the number of records.
#include "tavri/record_list.h"

#include <algorithm>

#include "tavri/factory.h"
#include "tavri/paint_manager.h"

// Registered for panels only.
TAVRI_REGISTER_CONTROL(CRecordList, "CRecordList", kFactoryPanel, new CRecordList(parent, id, rect, visible))

CRecordList::CRecordList(MObject* parent, UINT id, CRect rect, int visible)
    : MRowList(parent, id, rect, visible, kRowHeight) {
    m_editEnabled = 1;
    m_editBack = 0x00191919;
    m_hAlign = 1;
}

CRecordList::~CRecordList() {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    // The list owns its items and deletes them under the same lock the other members use.
    for (RecordItem* item : m_items) delete item;
    m_items.clear();
}

int CRecordList::AddString(CString text, int type, int keyCode, int delay) {
    int index = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        // Any open delay field is closed before the rows change.
        DropEdit();
        index = static_cast<int>(m_items.size());
        auto* item = new RecordItem{std::move(text), type, keyCode, delay, CRect()};
        // Row rects are in content coordinates: row index times row height, at the view's current
        // width.
        item->rect = CRect(0, index * m_rowHeight, GetViewRect().Width(), (index + 1) * m_rowHeight);
        m_items.push_back(item);
    }
    // The row change is reported after the lock is released.
    RowsChanged(true);
    return index;
}

bool CRecordList::UpdateDelayTime(int delay) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        if (m_items.empty()) return false;
        // Only the newest record's delay is changed. An empty list returns false.
        m_items.back()->delay = delay;
    }
    UpdateControl();
    return true;
}

int CRecordList::DeleteItem(int index) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        if (index < 0 || index >= static_cast<int>(m_items.size())) return 0;
        DropEdit();
        delete m_items[static_cast<std::size_t>(index)];
        m_items.erase(m_items.begin() + index);
        // Hover and selection are cleared because later rows shift down by one index.
        m_hover = -1;
        m_selected = -1;
    }
    RowsChanged(false);
    return 1;
}

int CRecordList::DeleteAllItems() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        DropEdit();
        for (RecordItem* item : m_items) delete item;
        m_items.clear();
        m_hover = -1;
        m_selected = -1;
    }
    // With no rows left, the scroll position goes back to the top.
    SetScrollOffset(0, 0);
    RowsChanged(false);
    return 1;
}

int CRecordList::GetItemCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    return static_cast<int>(m_items.size());
}

int CRecordList::SwapItem(int a, int b) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        const int count = static_cast<int>(m_items.size());
        if (a == b || a < 0 || b < 0 || a >= count || b >= count) return 0;
        DropEdit();
        std::swap(m_items[static_cast<std::size_t>(a)], m_items[static_cast<std::size_t>(b)]);
        // After the pointers swap, the rects are swapped back, so each slot keeps its own row's
        // geometry.
        std::swap(m_items[static_cast<std::size_t>(a)]->rect, m_items[static_cast<std::size_t>(b)]->rect);
    }
    UpdateControl();
    return 1;
}

std::vector<RecordItem*> CRecordList::GetRecordItems() const {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    // Returns a copy of the pointer list. The items stay owned by the list and are deleted by
    // DeleteItem, DeleteAllItems and the destructor.
    return m_items;
}

RecordItem* CRecordList::GetRecordItem(int index) const {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
    return m_items[static_cast<std::size_t>(index)];
}

void CRecordList::ShowEdit() {
    if (!m_editEnabled || !m_enabled || !m_visible) return;
    // Edits the hovered row, so callers set the hover first.
    const int index = m_hover;
    const RecordItem* item = GetRecordItem(index);
    if (!item) return;
    // Any field already open is closed with its text committed before a new one opens.
    CloseEdit(true);
    ScrollRowIntoView(index);
    const CRect row = RowContentRect(index);
    const int h = FieldHeight();
    // The field is centred vertically in the row and spans the delay column, cut at the row's
    // right edge.
    const int top = row.top + (row.Height() - h) / 2;
    OpenEdit(index, CRect(m_rect.left + kDelayLeft, top, std::min(m_rect.left + kDelayRight, row.right), top + h),
             CString::Formatted(L"%d", item->delay));
}

void CRecordList::PrepareField(MTextField& field) {
    field.SetNumberOnly(true);
    field.SetLimitText(kMaxDelayDigits);
    field.SetAlignment(1);
}

void CRecordList::CommitEdit(int index, const CString& text) {
    // Digits only (the field refuses anything else); empty counts as 10.
    long long value = kEmptyDelay;
    if (!text.empty()) {
        value = 0;
        for (wchar_t c : text) {
            if (c < L'0' || c > L'9') continue;
            // Non-digits are skipped, and each step is capped at kMaxDelay, so a long string
            // cannot overflow. For example, "0123" gives 123.
            value = std::min<long long>(value * 10 + (c - L'0'), kMaxDelay);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        RecordItem* item = m_items[static_cast<std::size_t>(index)];
        // An unchanged value returns early with no repaint and no message 29.
        if (item->delay == static_cast<int>(value)) return;
        item->delay = static_cast<int>(value);
    }
    UpdateControl();
    SendMessageW(29, 0, index);
}

int CRecordList::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    const int row = RowAt(pt);
    // A press anywhere commits an open field (the focus change usually did).
    CloseEdit(true);
    SetCurSel(row);
    SetHover(row);
    // Message 1 is sent with the row, which is -1 for a press below the rows.
    SendMessageW(1, static_cast<WPARAM>(row), 0);
    const int x = pt.x - m_rect.left;
    // ShowEdit reads m_hover, so SetHover must run before it. The field opens only for a press
    // inside the delay column.
    if (row >= 0 && m_selected == row && x >= kDelayLeft && x < kDelayRight) ShowEdit();
    return 1;
}

int CRecordList::OnControlRButtonUp(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    const int row = RowAt(pt);
    // Right-clicking empty space does nothing and returns 0.
    if (row < 0) return 0;
    SetCurSel(row);
    SendMessageW(5, static_cast<WPARAM>(row), 0);
    return 1;
}

void CRecordList::DrawRow(Graphics& g, int index, const CRect& row) {
    RecordItem* item = m_items[static_cast<std::size_t>(index)];
    // Each paint refreshes the item's stored rect, so it follows the current row width.
    item->rect = CRect(0, index * m_rowHeight, row.Width(), (index + 1) * m_rowHeight);
    // Selection takes precedence over hover when both name the same row.
    if (index == m_selected) g.DrawRect(row, m_selectColor);
    else if (index == m_hover) g.DrawRect(row, m_hoverColor);
    const Font font = GetTextFontObject();
    const ARGB color = m_enabled ? m_textColor : 0xFF808080;
    // Texts wider than their column end in an ellipsis.
    StringFormat centred(1, 4);
    centred.ellipsis = true;
    auto column = [&](int left, int right, const CString& text) {
        if (text.empty()) return;
        const CRect box(row.left + left, row.top, row.left + right, row.bottom);
        g.Save();
        g.IntersectClip(box);
        g.DrawString(text, font, box, centred, color);
        g.Restore();
    };
    column(kTextLeft, kTextRight, item->text);
    // Fixed texts: the event kinds are not translated.
    if (item->type == 2) column(kActionLeft, kActionRight, L"Key Down");
    else if (item->type == 3) column(kActionLeft, kActionRight, L"Key Up");
    // While the field is open on this row, the delay text is not drawn, so it does not show
    // through the field.
    if (!(index == m_editIndex && m_field && m_field->IsVisible()))
        column(kDelayLeft, kDelayRight, CString::Formatted(L"%d", item->delay));
}
