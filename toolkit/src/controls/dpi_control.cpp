// One pointer-resolution stage.
#include "tavri/dpi_control.h"

#include <algorithm>

#include "tavri/host.h"
#include "tavri/paint_manager.h"
#include "tavri/window.h"

namespace {
// Plain colours from the shipped skin's palette (surface, accent shades).
constexpr ARGB kRow = 0xFF18212D;
constexpr ARGB kRowHot = 0xFF233246;
constexpr ARGB kRowChecked = 0xFF0B2F45;
constexpr ARGB kRing = 0xFF8A939C;
constexpr ARGB kDot = 0xFF2BB0E8;
constexpr ARGB kSwatchBorder = 0xFFFFFFFF;
constexpr ARGB kDisabledText = 0xFF808080;
constexpr int kPad = 8;
constexpr int kCheckSize = 14;
constexpr int kSwatchSize = 14;
}  // namespace

DPIControl::DPIControl(MObject* parent, UINT id, CRect rect, int visible) : MPanel(parent, id, rect, visible) {}

DPIControl::~DPIControl() = default;

const wchar_t* DPIControl::GetClassNameW() { return L"DPIControl"; }

// Centres the 14 px ring vertically, kPad in from the left edge. For a 30 px tall control, y = top
// + (30 − 14) / 2 = top + 8, so the ring spans left+8 to left+22 and top+8 to top+22.
CRect DPIControl::GetCheckRect() const {
    const int y = m_rect.top + (m_rect.Height() - kCheckSize) / 2;
    return CRect(m_rect.left + kPad, y, m_rect.left + kPad + kCheckSize, y + kCheckSize);
}

// The swatch sits kPad after the ring and shares its top. With the ring ending at left+22, the
// swatch spans left+30 to left+44, and DrawControl starts the value text kPad further on.
CRect DPIControl::GetSwatchRect() const {
    const CRect c = GetCheckRect();
    return CRect(c.right + kPad, c.top, c.right + kPad + kSwatchSize, c.top + kSwatchSize);
}

void DPIControl::SetValue(int value) {
    // The value is clamped before the comparison, so a request outside the range that clamps to
    // the present value causes no repaint.
    value = std::clamp(value, m_min, m_max);
    if (value == m_value) return;
    m_value = value;
    UpdateControl();
}

void DPIControl::SetRange(int minimum, int maximum, int step) {
    // An inverted range, or a step of zero or less, is ignored entirely. Otherwise the current
    // value is pulled into the new range and the control repaints even when nothing visible
    // changed.
    if (maximum < minimum || step <= 0) return;
    m_min = minimum;
    m_max = maximum;
    m_step = step;
    m_value = std::clamp(m_value, m_min, m_max);
    UpdateControl();
}

void DPIControl::SetColor(COLORREF color) {
    // The top byte is dropped first, so two colours that differ only there compare equal and do
    // not repaint.
    color &= 0x00FFFFFF;
    if (color == m_color) return;
    m_color = color;
    UpdateControl();
}

// A null name becomes the empty name, so all controls without a name share one group.
void DPIControl::SetGroupName(const wchar_t* name) { m_group = name ? name : L""; }

void DPIControl::UncheckGroup() {
    std::vector<MControl*> siblings;
    // Siblings come from the parent control, or else from the parent dialog's paint manager. With
    // neither kind of parent the list stays empty and nothing is unchecked.
    if (auto* p = dynamic_cast<MControl*>(m_parent)) siblings = p->GetControls();
    else if (auto* d = dynamic_cast<MDialog*>(m_parent)) siblings = d->GetPaintManager().GetControls();
    for (MControl* c : siblings) {
        if (c == this || !c->IsClass(L"DPIControl")) continue;
        auto* other = static_cast<DPIControl*>(c);
        // The flag is cleared directly rather than through SetCheck, so unchecking a sibling never
        // starts another group walk.
        if (other->m_group == m_group && other->m_check) {
            other->m_check = 0;
            other->UpdateControl();
        }
    }
}

void DPIControl::SetCheck(int check) {
    check = check ? 1 : 0;
    // The group is cleared before the early return, so checking an already checked control still
    // unchecks every other member of its group.
    if (check) UncheckGroup();
    if (check == m_check) return;
    m_check = check;
    UpdateControl();
}

void DPIControl::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    g.Save();
    g.IntersectClip(m_rect);
    // Frame 2 is shown when checked, 1 when hot and 0 otherwise; the checked state wins over
    // hover.
    if (m_imageInfo) MRender::DrawImageFrame(g, m_imageInfo, m_rect, m_check ? 2 : m_hot ? 1 : 0, 6);
    else g.FillRoundRect(m_rect, 4, m_check ? kRowChecked : m_hot ? kRowHot : kRow);
    g.SetAntiAlias(true);
    const CRect c = GetCheckRect();
    g.DrawEllipse(c, kRing, 1.5f);
    // The dot sits 4 px inside the 14 px ring on each side, which leaves a 6 px dot.
    if (m_check) g.FillEllipse(CRect(c.left + 4, c.top + 4, c.right - 4, c.bottom - 4), kDot);
    g.SetAntiAlias(false);
    const CRect s = GetSwatchRect();
    g.FillRect(s, ColorRefToARGB(m_color));
    g.DrawRect(CRect(s.left - 1, s.top - 1, s.right, s.bottom), kSwatchBorder);
    const CRect text(s.right + kPad, m_rect.top, m_rect.right - kPad, m_rect.bottom);
    g.DrawString(CString::Formatted(L"%d", m_value), GetTextFontObject(), text, StringFormat(0, 4),
                 m_enabled ? m_textColor : kDisabledText);
    g.Restore();
}

int DPIControl::OnControlMouseMove(UINT, CPoint pt) {
    // A disabled control never counts as hot, so the next mouse move drops any hover look it had.
    const int hot = m_enabled && m_rect.PtInRect(pt) ? 1 : 0;
    if (hot != m_hot) {
        m_hot = hot;
        UpdateControl();
    }
    return hot;
}

int DPIControl::OnControlSetCursor(UINT, CPoint pt) {
    if (!m_rect.PtInRect(pt)) return 0;
    ::SetCursor(LoadCursorW(nullptr, m_enabled ? IDC_HAND : IDC_ARROW));
    return 1;
}

int DPIControl::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    SetCheck(1);
    // Code 2 carries the current value in wParam and is sent after the check has been set.
    SendMessageW(2, static_cast<WPARAM>(m_value), 0);
    return 1;
}

int DPIControl::OnControlScroll(int, UINT direction, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    // Direction 0 adds the step and any other direction subtracts it, then the result is clamped.
    // For example, value 800, step 100, max 850 gives 850; a further scroll stays at 850 and sends
    // nothing.
    const int next = std::clamp(direction == 0 ? m_value + m_step : m_value - m_step, m_min, m_max);
    if (next != m_value) {
        m_value = next;
        UpdateControl();
        SendMessageW(8, static_cast<WPARAM>(m_value), 0);
    }
    return 1;
}
