// The device strip.
#include "tavri/device_ctrl.h"

#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/paint_manager.h"

TAVRI_REGISTER_CONTROL(CDeviceCtrl, "CDeviceCtrl", kFactoryBoth, new CDeviceCtrl(parent, id, rect, visible, 1))

namespace {
// Plain rows when the skin picture is missing.
constexpr ARGB kPlainCurrent = 0xFF2F6F8F;
// Row fills for the current (state 1) device and for the others when no skin picture is set.
constexpr ARGB kPlainOther = 0xFF2A2A2A;
}  // namespace

CDeviceCtrl::CDeviceCtrl(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {}

CDeviceCtrl::~CDeviceCtrl() = default;

// A new device starts in state 2 when connected, else 0, and no recount happens. m_connectCount,
// which counts only state 1, is therefore unchanged until SetDeviceState or ResetAllState runs.
void CDeviceCtrl::AddDevice(CString name, int a, int b, int deviceType, bool connected) {
    std::lock_guard<std::mutex> lock(m_entryLock);
    Entry e;
    e.name = std::move(name);
    e.a = a;
    e.b = b;
    e.deviceType = deviceType;
    e.state = connected ? 2 : 0;
    m_entries.push_back(std::move(e));
}

// The caller must hold m_entryLock; only entries in state 1 are counted.
void CDeviceCtrl::RecountLocked() {
    int n = 0;
    for (const Entry& e : m_entries)
        if (e.state == 1) ++n;
    m_connectCount = n;
}

// States outside 0..2 are ignored. Every entry with this type changes, and the last one given a
// non-zero state becomes current. The repaint comes after the lock is released.
void CDeviceCtrl::SetDeviceState(int deviceType, int state) {
    if (state < 0 || state > 2) return;
    {
        std::lock_guard<std::mutex> lock(m_entryLock);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            Entry& e = m_entries[i];
            if (e.deviceType != deviceType) continue;
            e.state = state;
            e.initial = false;
            if (state != 0) m_current = static_cast<int>(i);
        }
        RecountLocked();
    }
    UpdateControl();
}

void CDeviceCtrl::ResetAllState() {
    {
        std::lock_guard<std::mutex> lock(m_entryLock);
        for (Entry& e : m_entries) e.state = 0;
        RecountLocked();
    }
    UpdateControl();
}

// Returns 0 while no entry is in state 1 or the current index is out of range.
int CDeviceCtrl::GetCurDeviceType() {
    std::lock_guard<std::mutex> lock(m_entryLock);
    if (m_connectCount == 0 || m_current < 0 || m_current >= static_cast<int>(m_entries.size())) return 0;
    return m_entries[static_cast<std::size_t>(m_current)].deviceType;
}

int CDeviceCtrl::GetConnectCount() {
    std::lock_guard<std::mutex> lock(m_entryLock);
    return m_connectCount;
}

void CDeviceCtrl::ClearList() {
    {
        std::lock_guard<std::mutex> lock(m_entryLock);
        m_entries.clear();
        m_connectCount = 0;
        // Indexes into a list that is gone would point at the next devices added.
        m_current = -1;
        m_hover = -1;
    }
    UpdateControl();
}

int CDeviceCtrl::GetDeviceCount() {
    std::lock_guard<std::mutex> lock(m_entryLock);
    return static_cast<int>(m_entries.size());
}

int CDeviceCtrl::GetHoverIndex() const {
    std::lock_guard<std::mutex> lock(m_entryLock);
    return m_hover;
}

int CDeviceCtrl::GetCurIndex() {
    std::lock_guard<std::mutex> lock(m_entryLock);
    return m_current;
}

// Copies the entry under the lock; a null out only checks the index.
bool CDeviceCtrl::GetEntry(int index, Entry* out) {
    std::lock_guard<std::mutex> lock(m_entryLock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return false;
    if (out) *out = m_entries[static_cast<std::size_t>(index)];
    return true;
}

// The caller must hold the lock. State 1 entries are laid out first, then state 2, each kRowHeight
// high and m_pitch apart from the top; state 0 entries get no row. Nothing is laid out while no
// entry is in state 1. For example, states {2,1,0,1} give rows for indexes 1, 3, 0.
std::vector<std::pair<int, CRect>> CDeviceCtrl::LayoutRows() const {
    std::vector<std::pair<int, CRect>> rows;
    if (m_connectCount == 0) return rows;
    int top = m_rect.top;
    for (int wanted : {1, 2}) {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].state != wanted) continue;
            rows.emplace_back(static_cast<int>(i), CRect(m_rect.left, top, m_rect.right, top + kRowHeight));
            top += m_pitch;
        }
    }
    return rows;
}

int CDeviceCtrl::RowAt(CPoint pt) {
    std::lock_guard<std::mutex> lock(m_entryLock);
    for (const auto& [index, row] : LayoutRows())
        if (row.PtInRect(pt)) return index;
    return -1;
}

void CDeviceCtrl::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const Font font = GetTextFontObject();
    std::lock_guard<std::mutex> lock(m_entryLock);
    // Every row rect is cleared first, so entries not drawn keep an empty rect; the lock is held
    // through all drawing.
    for (Entry& e : m_entries) e.row = CRect();
    for (const auto& [index, row] : LayoutRows()) {
        Entry& e = m_entries[static_cast<std::size_t>(index)];
        e.row = row;
        const bool current = e.state == 1;
        if (m_imageInfo) MRender::DrawImageFrame(g, m_imageInfo, row, current ? 1 : 0, kCorner);
        else g.FillRoundRect(row, 6, current ? kPlainCurrent : kPlainOther);
        CRect box = row;
        box.DeflateRect(kCorner, 0);
        StringFormat format(1, 4);
        format.ellipsis = true;
        g.Save();
        g.IntersectClip(row);
        g.DrawString(e.name, font, box, format, current ? m_textColor : kOtherText);
        g.Restore();
    }
}

int CDeviceCtrl::OnControlSetCursor(UINT, CPoint pt) {
    if (!m_rect.PtInRect(pt)) return 0;
    ::SetCursor(LoadCursorW(nullptr, m_enabled && RowAt(pt) >= 0 ? IDC_HAND : IDC_ARROW));
    return 1;
}

int CDeviceCtrl::OnControlMouseMove(UINT, CPoint pt) {
    // A disabled control clears the hover; UpdateControl runs outside the lock.
    const int row = m_enabled ? RowAt(pt) : -1;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_entryLock);
        changed = row != m_hover;
        m_hover = row;
    }
    if (changed) UpdateControl();
    return row >= 0 ? 1 : 0;
}

int CDeviceCtrl::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    const int row = RowAt(pt);
    if (row < 0) return 0;
    {
        std::lock_guard<std::mutex> lock(m_entryLock);
        // Sets the current index without changing any state or m_connectCount, then sends
        // notification 1 with the entry index.
        m_current = row;
    }
    SendMessageW(1, static_cast<WPARAM>(row), 0);
    return 1;
}
