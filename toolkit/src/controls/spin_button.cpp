// The spin boxes.
#include "tavri/spin_button.h"

#include <algorithm>
#include <climits>

#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/paint_manager.h"

TAVRI_REGISTER_CONTROL(MSpinButton, "MSpinButton", kFactoryBoth, new MSpinButton(parent, id, rect, visible, enabled))
TAVRI_REGISTER_CONTROL(CSpinButton, "CSpinButton", kFactoryBoth, new CSpinButton(parent, id, rect, visible, enabled))

namespace {
// Plain colours from the shipped skin's palette (surface, outline, accent).
constexpr ARGB kBox = 0xFF18212D;
// Colours for the drawn look when no skin image is set.
constexpr ARGB kBorder = 0xFF3D5168;
constexpr ARGB kFocusBorder = 0xFF2BB0E8;
constexpr ARGB kButton = 0xFF233246;
constexpr ARGB kButtonHot = 0xFF3D5168;
constexpr ARGB kButtonPressed = 0xFF0F4A6B;
constexpr ARGB kArrow = 0xFFC4CFDB;
constexpr ARGB kDisabledText = 0xFF808080;
constexpr ARGB kCaret = 0xFFFFFFFF;
// The most digits CSpinButton accepts while typing, a leading minus not counted. Ten digits keep
// the text within range for the 64-bit parse in Commit.
constexpr int kMaxDigits = 10;

// A small filled triangle drawn row by row: up when `up`.
void DrawArrow(Graphics& g, const CRect& box, bool up, ARGB color) {
    const CPoint c = box.CenterPoint();
    // Row i is 2i + 1 px wide, so the triangle widens from 1 to 7 px. It points up from c.y - 2,
    // and down with its tip at c.y + 1.
    for (int i = 0; i < 4; ++i) {
        const int y = up ? c.y - 2 + i : c.y + 1 - i;
        g.FillRect(CRect(c.x - i, y, c.x + i + 1, y + 1), color);
    }
}
}  // namespace

// ---- MSpinButton -----------------------------------------------------------
MSpinButton::MSpinButton(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {
    m_hAlign = 1;
    m_tabStop = 1;
    // The skin image has four frames: frame 0 is used when enabled, frame 3 (or the last) when
    // disabled.
    m_imageCount = 4;
}

void MSpinButton::SetRange(int minimum, int maximum) {
    // A reversed range is ignored entirely, leaving the old range and value.
    if (maximum < minimum) return;
    m_min = minimum;
    m_max = maximum;
    m_value = std::clamp(m_value, m_min, m_max);
    UpdateControl();
}

// Sets the value from code: clamped, with a notification and repaint on change, but no message.
void MSpinButton::SetValue(int value) {
    value = std::clamp(value, m_min, m_max);
    if (value == m_value) return;
    m_value = value;
    tavri::AccNotify(this, tavri::AccEvent::Value);
    UpdateControl();
}

int MSpinButton::Change(int value) {
    value = std::clamp(value, m_min, m_max);
    if (value == m_value) return 0;
    m_value = value;
    tavri::AccNotify(this, tavri::AccEvent::Value);
    UpdateControl();
    // User-driven change: message 28 carries the new value, passed to WPARAM through UINT. Returns
    // 1 only when the value changed.
    SendMessageW(28, static_cast<WPARAM>(static_cast<UINT>(value)), 0);
    return 1;
}

CRect MSpinButton::GetUpRect() const {
    // The buttons split a kButtonWidth column at the right edge; with an odd height the extra row
    // goes to the down button.
    return CRect(m_rect.right - kButtonWidth, m_rect.top, m_rect.right, m_rect.top + m_rect.Height() / 2);
}

CRect MSpinButton::GetDownRect() const {
    return CRect(m_rect.right - kButtonWidth, m_rect.top + m_rect.Height() / 2, m_rect.right, m_rect.bottom);
}

CRect MSpinButton::GetValueRect() const {
    // The right edge never passes the left, so a control narrower than the buttons gets an empty
    // value area.
    return CRect(m_rect.left, m_rect.top, std::max(m_rect.left, m_rect.right - kButtonWidth), m_rect.bottom);
}

CString MSpinButton::ValueText() const { return CString::Formatted(L"%d", m_value); }

void MSpinButton::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    g.Save();
    g.IntersectClip(m_rect);
    const CRect box = GetValueRect();
    if (m_imageInfo) {
        // Disabled uses frame 3, or the last frame when there are fewer. Only the drawn fallback
        // shows focus, in its border colour.
        MRender::DrawImageFrame(g, m_imageInfo, m_rect, !m_enabled ? std::min(3, m_imageInfo->frames - 1) : 0, 4);
    } else {
        g.FillRect(m_rect, kBox);
        g.DrawRect(CRect(m_rect.left, m_rect.top, m_rect.right - 1, m_rect.bottom - 1),
                   m_focused && m_enabled ? kFocusBorder : kBorder);
    }
    // Part 1 is up and part 2 is down, the same numbering stored in m_hot and m_pressed.
    for (int part = 1; part <= 2; ++part) {
        CRect b = part == 1 ? GetUpRect() : GetDownRect();
        b.DeflateRect(1, 1);
        // Disabled ignores hover and press, and a press outranks hover.
        const ARGB fill = !m_enabled ? kButton : m_pressed == part ? kButtonPressed : m_hot == part ? kButtonHot : kButton;
        g.FillRect(b, fill);
        DrawArrow(g, b, part == 1, m_enabled ? kArrow : kDisabledText);
    }
    CRect text = box;
    text.DeflateRect(4, 0);
    const CString shown = ValueText();
    g.DrawString(shown, GetTextFontObject(), text, StringFormat(m_hAlign, 4), m_enabled ? m_textColor : kDisabledText);
    g.Restore();
}

int MSpinButton::OnControlMouseMove(UINT, CPoint pt) {
    // Hot is 1 over the up button, 2 over the down button, else 0. The return tells whether the
    // point lies in the control.
    const int hot = !m_enabled ? 0 : GetUpRect().PtInRect(pt) ? 1 : GetDownRect().PtInRect(pt) ? 2 : 0;
    const int hover = m_rect.PtInRect(pt) ? 1 : 0;
    if (hot != m_hot || hover != m_hover) {
        m_hot = hot;
        m_hover = hover;
        UpdateControl();
    }
    return hover;
}

int MSpinButton::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    m_pressed = GetUpRect().PtInRect(pt) ? 1 : GetDownRect().PtInRect(pt) ? 2 : 0;
    // Saturates instead of overflowing: when value + step would pass INT_MAX it goes to m_max, and
    // likewise at INT_MIN it goes to m_min.
    if (m_pressed == 1) Change(m_value > INT_MAX - m_step ? m_max : m_value + m_step);
    else if (m_pressed == 2) Change(m_value < INT_MIN + m_step ? m_min : m_value - m_step);
    // Repaints even when the value sat at a limit, so the pressed button shows.
    UpdateControl();
    return 1;
}

int MSpinButton::OnControlLButtonUp(UINT, CPoint pt) {
    if (m_pressed) {
        m_pressed = 0;
        UpdateControl();
    }
    return m_rect.PtInRect(pt) ? 1 : 0;
}

int MSpinButton::OnControlScroll(int, UINT direction, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    // Away from the user counts up.
    Change(direction == 0 ? m_value + m_step : m_value - m_step);
    return 1;
}

int MSpinButton::HandleStepKey(UINT key) {
    // 64-bit arithmetic keeps ±step and ±10 * step from overflowing before the clamp. Example:
    // value INT_MAX - 1 with step 1 and Page Up gives INT_MAX + 9, which is then clamped to m_max.
    const long long step = m_step;
    long long next = m_value;
    switch (key) {
    case VK_UP: next += step; break;
    case VK_DOWN: next -= step; break;
    case VK_PRIOR: next += 10 * step; break;
    case VK_NEXT: next -= 10 * step; break;
    case VK_HOME: next = m_min; break;
    case VK_END: next = m_max; break;
    default: return 0;
    }
    Change(static_cast<int>(std::clamp<long long>(next, m_min, m_max)));
    return 1;
}

int MSpinButton::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    // Step keys also work while the pointer merely hovers over an unfocused box.
    if (m_enabled && (m_focused || m_hover) && HandleStepKey(key)) return 1;
    return MControlFont::OnControlKeyDown(key, repeat, modifier);
}

// ---- CSpinButton -----------------------------------------------------------
CSpinButton::CSpinButton(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MSpinButton(parent, id, rect, visible, enabled) {}

CString CSpinButton::ValueText() const {
    // While typing, the box shows the typed text instead of the value.
    if (!m_editing) return MSpinButton::ValueText();
    // The caret follows the typed text.
    return m_edit + L"|";
}

// Ends typing in every case. An empty text or a lone "-" changes nothing. Otherwise the text is at
// most a minus and ten digits, which fits stoll's result, and it is clamped before the int cast.
// Returns Change's result.
int CSpinButton::Commit() {
    if (!m_editing) return 0;
    m_editing = 0;
    int changed = 0;
    if (!m_edit.empty() && m_edit != L"-") {
        const long long typed = std::stoll(m_edit.ToUtf8());
        changed = Change(static_cast<int>(std::clamp<long long>(typed, m_min, m_max)));
    }
    m_edit.clear();
    UpdateControl();
    return changed;
}

int CSpinButton::SetControlFocus(int focus) {
    // Losing focus keeps what was typed.
    if (!focus) Commit();
    const int r = MSpinButton::SetControlFocus(focus);
    UpdateControl();
    return r;
}

int CSpinButton::OnControlLButtonDown(UINT flags, CPoint pt) {
    // A press on a button first takes what was typed, then steps from it.
    if (!GetValueRect().PtInRect(pt)) Commit();
    return MSpinButton::OnControlLButtonDown(flags, pt);
}

int CSpinButton::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    if (!m_enabled || !m_focused) return MSpinButton::OnControlKeyDown(key, repeat, modifier);
    int digit = -1;
    // Both the top-row and the numeric-pad digits count.
    if (key >= '0' && key <= '9') digit = static_cast<int>(key - '0');
    else if (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) digit = static_cast<int>(key - VK_NUMPAD0);
    if (digit >= 0 && modifier == 0) {
        if (!m_editing) {
            m_editing = 1;
            m_edit.clear();
        }
        // The count skips a leading '-'. Digits beyond kMaxDigits are dropped, but the key is
        // still claimed.
        const int digits = static_cast<int>(m_edit.size()) - (m_edit.rfind(L'-', 0) == 0 ? 1 : 0);
        if (digits < kMaxDigits) m_edit.push_back(static_cast<wchar_t>(L'0' + digit));
        UpdateControl();
        return 1;
    }
    // A minus is accepted only when the range allows negatives. It starts a new "-" only before
    // any digit; otherwise it is swallowed.
    if ((key == VK_SUBTRACT || key == VK_OEM_MINUS) && m_min < 0) {
        if (!m_editing || m_edit.empty()) {
            m_editing = 1;
            m_edit = L"-";
            UpdateControl();
        }
        return 1;
    }
    if (m_editing) {
        switch (key) {
        case VK_BACK:
            if (!m_edit.empty()) m_edit.pop_back();
            UpdateControl();
            return 1;
        case VK_RETURN: Commit(); return 1;
        // Escape drops the typed text and leaves the value as it was.
        case VK_ESCAPE:
            m_editing = 0;
            m_edit.clear();
            UpdateControl();
            return 1;
        default:
            // A step key works from the typed value.
            if (key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT || key == VK_HOME || key == VK_END)
                Commit();
            break;
        }
    }
    return MSpinButton::OnControlKeyDown(key, repeat, modifier);
}
