// MProgress, MLevelCtrl and CSliderPicture.
#include "tavri/progress.h"

#include <algorithm>

#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/paint_manager.h"

// Each line hands the factory the constructor call used to build that control.
TAVRI_REGISTER_CONTROL(MProgress, "MProgress", kFactoryBoth, new MProgress(parent, id, rect, visible, enabled))
TAVRI_REGISTER_CONTROL(MLevelCtrl, "MLevelCtrl", kFactoryBoth, new MLevelCtrl(parent, id, rect, visible, enabled))
TAVRI_REGISTER_CONTROL(CSliderPicture, "CSliderPicture", kFactoryBoth,
                       new CSliderPicture(parent, id, rect, visible, enabled))

namespace {
// Plain colours from the shipped skin's palette (surface, outline, accent).
constexpr ARGB kTrack = 0xFF233246;
constexpr ARGB kFill = 0xFF2BB0E8;
constexpr ARGB kFillDisabled = 0xFF4A5563;
constexpr ARGB kBarOff = 0xFF2A3748;
constexpr ARGB kBarOn = 0xFF2BB0E8;
constexpr ARGB kBarHover = 0xFF6FCBF0;
constexpr ARGB kDisabledText = 0xFF808080;
constexpr ARGB kStripeA = 0xFF0F4A6B;
constexpr ARGB kStripeB = 0xFF2BB0E8;
// Corner size passed to DrawImageFrame for the progress bar's skin frames.
constexpr int kFrameCorner = 4;
}  // namespace

// ---- MProgress -------------------------------------------------------------
MProgress::MProgress(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {
    // The skin image holds two frames: the empty track and the full bar.
    m_imageCount = 2;
    m_hAlign = 1;
}

void MProgress::SetRange(int minimum, int maximum) {
    // An empty or reversed range is ignored, so GetFillRect's span stays positive. The current
    // position is clamped into the new range.
    if (maximum <= minimum) return;
    m_min = minimum;
    m_max = maximum;
    m_pos = std::clamp(m_pos, m_min, m_max);
    UpdateControl();
}

void MProgress::SetPos(int pos) {
    pos = std::clamp(pos, m_min, m_max);
    // An unchanged position skips both the accessibility event and the repaint.
    if (pos == m_pos) return;
    m_pos = pos;
    tavri::AccNotify(this, tavri::AccEvent::Value);
    UpdateControl();
}

CRect MProgress::GetFillRect() const {
    CRect r = m_rect;
    const long long span = static_cast<long long>(m_max) - m_min;
    // The product is taken in 64 bits so width * (pos - min) cannot overflow for wide ranges. For
    // example, range 0..200, width 150 and pos 50 give 150 * 50 / 200 = 37, truncated.
    r.right = r.left + static_cast<int>(static_cast<long long>(m_rect.Width()) * (m_pos - m_min) / span);
    return r;
}

void MProgress::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const CRect fill = GetFillRect();
    if (m_imageInfo) {
        // Frame 0 the empty track, frame 1 the full bar cut to the position.
        MRender::DrawImageFrame(g, m_imageInfo, m_rect, 0, kFrameCorner);
        if (fill.Width() > 0) {
            g.Save();
            g.IntersectClip(fill);
            // The full bar is clipped to the fill rect, not squeezed into it. With a single-frame
            // image, std::min falls back to frame 0.
            MRender::DrawImageFrame(g, m_imageInfo, m_rect, std::min(1, m_imageInfo->frames - 1), kFrameCorner);
            g.Restore();
        }
    } else {
        g.FillRect(m_rect, kTrack);
        if (fill.Width() > 0) g.FillRect(fill, m_enabled ? kFill : kFillDisabled);
    }
    // The title is drawn last, over both track and fill, and clipped to the control.
    if (!m_title.empty()) {
        g.Save();
        g.IntersectClip(m_rect);
        g.DrawString(m_title, GetTextFontObject(), m_rect, StringFormat(m_hAlign, m_vAlign),
                     m_enabled ? m_textColor : kDisabledText);
        g.Restore();
    }
}

// ---- MLevelCtrl ------------------------------------------------------------
MLevelCtrl::MLevelCtrl(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {
    // Three frames, as DrawControl indexes them: 0 off, 1 on, 2 hovered.
    m_imageCount = 3;
}

void MLevelCtrl::SetLevelCount(int count) {
    // Counts below 1 and repeats are ignored. The level is trimmed to the new count, and the hover
    // is cleared because bar indices change.
    if (count < 1 || count == m_count) return;
    m_count = count;
    m_level = std::min(m_level, m_count);
    m_hover = 0;
    UpdateControl();
}

void MLevelCtrl::SetLevel(int level) {
    // Accepts 0..m_count. Unlike Choose, it sends no message, so setting the level from code is
    // not reported as a user choice.
    if (level < 0 || level > m_count || level == m_level) return;
    m_level = level;
    tavri::AccNotify(this, tavri::AccEvent::Value);
    UpdateControl();
}

CRect MLevelCtrl::GetBarRect(int index) const {
    if (index < 0 || index >= m_count) return CRect();
    // Bars grow from a third of the height to the full height, left to right.
    const int gap = 3;
    // Bars are separated by 3-pixel gaps, and heights rise linearly. For example, 100x30 with 4
    // bars gives width (100 - 9) / 4 = 22. Bar 0 is 10 + 20 * 1 / 4 = 15 tall, bar 3 is 30 tall,
    // and bar 1 starts at left + 25.
    const int w = (m_rect.Width() - gap * (m_count - 1)) / m_count;
    if (w <= 0) return CRect();
    const int h = m_rect.Height() / 3 + (m_rect.Height() - m_rect.Height() / 3) * (index + 1) / m_count;
    const int x = m_rect.left + index * (w + gap);
    return CRect(x, m_rect.bottom - h, x + w, m_rect.bottom);
}

int MLevelCtrl::BarAt(CPoint pt) const {
    if (!m_rect.PtInRect(pt)) return -1;
    // The whole column of a bar counts, so short bars are easy to hit.
    for (int i = 0; i < m_count; ++i) {
        const CRect b = GetBarRect(i);
        // Only x is tested. Points in the gaps between bars fall through to -1.
        if (pt.x >= b.left && pt.x < b.right) return i;
    }
    return -1;
}

void MLevelCtrl::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    for (int i = 0; i < m_count; ++i) {
        const CRect b = GetBarRect(i);
        if (b.IsRectEmpty()) continue;
        const bool on = i < m_level;
        // m_hover holds the hovered bar plus 1, with 0 meaning none. Unlit bars up to the hovered
        // one are drawn hot, previewing the level a click would choose.
        const bool hot = m_enabled && m_hover > 0 && i < m_hover && !on;
        if (m_imageInfo) {
            MRender::DrawImageFrame(g, m_imageInfo, b, std::min(on ? 1 : hot ? 2 : 0, m_imageInfo->frames - 1), 2);
        } else {
            g.FillRect(b, on ? (m_enabled ? kBarOn : kFillDisabled) : hot ? kBarHover : kBarOff);
        }
    }
}

int MLevelCtrl::OnControlMouseMove(UINT, CPoint pt) {
    // A disabled control reports no bar, which clears any hover left from before.
    const int bar = m_enabled ? BarAt(pt) : -1;
    if (bar + 1 != m_hover) {
        m_hover = bar + 1;
        UpdateControl();
    }
    return bar >= 0 ? 1 : 0;
}

int MLevelCtrl::OnControlSetCursor(UINT, CPoint pt) {
    if (!m_rect.PtInRect(pt)) return 0;
    ::SetCursor(LoadCursorW(nullptr, m_enabled && BarAt(pt) >= 0 ? IDC_HAND : IDC_ARROW));
    return 1;
}

void MLevelCtrl::Choose(int level) {
    // Keys and clicks both come here, so the level stays in 0..m_count. A real change repaints and
    // then sends message 2 with the new level.
    level = std::clamp(level, 0, m_count);
    if (level == m_level) return;
    m_level = level;
    tavri::AccNotify(this, tavri::AccEvent::Value);
    UpdateControl();
    SendMessageW(2, static_cast<WPARAM>(level), 0);
}

int MLevelCtrl::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    const int bar = BarAt(pt);
    if (bar < 0) return 0;
    // Clicking bar i chooses level i + 1, so no click reaches level 0. Only Home or stepping down
    // does.
    Choose(bar + 1);
    return 1;
}

int MLevelCtrl::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    // Arrow keys act only while the control is focused or hovered. Otherwise keys go to the base
    // handler.
    if (!m_enabled || !(m_focused || m_hover > 0)) return MControlFont::OnControlKeyDown(key, repeat, modifier);
    switch (key) {
    case VK_LEFT:
    // Stepping below 0 or above m_count is clamped by Choose and then ignored as unchanged.
    case VK_DOWN: Choose(m_level - 1); return 1;
    case VK_RIGHT:
    case VK_UP: Choose(m_level + 1); return 1;
    case VK_HOME: Choose(0); return 1;
    case VK_END: Choose(m_count); return 1;
    default: return MControlFont::OnControlKeyDown(key, repeat, modifier);
    }
}

// ---- CSliderPicture --------------------------------------------------------
CSliderPicture::CSliderPicture(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {
    m_runTimer = 1;
    m_imageCount = 1;
}

void CSliderPicture::InitControl(PaintManager* manager) {
    MControlFont::InitControl(manager);
    // The animation timer is added after the base initialisation.
    AddMTimer();
}

int CSliderPicture::Period() const {
    const int w = GetImageFrameWidth();
    // One period is one frame width of the picture, or kPlainPeriod for the drawn stripes when
    // there is no picture.
    return m_image && w > 0 ? w : kPlainPeriod;
}

int CSliderPicture::OnControlTimer() {
    // Nothing advances while stopped, with a zero step, or while hidden.
    if (!m_running || !m_step || !m_visible) return 0;
    const int period = Period();
    // The double modulo keeps the offset in [0, period) for negative steps too. For example,
    // offset 2, step -5 and period 10 give -3 % 10 = -3, then 7.
    m_offset = ((m_offset + m_step) % period + period) % period;
    UpdateControl();
    return 1;
}

void CSliderPicture::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    g.Save();
    g.IntersectClip(m_rect);
    const int period = Period();
    // The strip repeats, so the picture shown at x is the one at x + offset.
    for (int x = m_rect.left - m_offset; x < m_rect.right; x += period) {
        if (m_image) {
            const int h = m_image->Height();
            // Only the picture's first frame, one period wide, is drawn, and its height is capped
            // at the control's height.
            g.DrawImage(*m_image, CRect(x, m_rect.top, x + period, m_rect.top + std::min(h, m_rect.Height())),
                        CRect(0, 0, period, std::min(h, m_rect.Height())));
        } else {
            g.FillRect(CRect(x, m_rect.top, x + period / 2, m_rect.bottom), kStripeA);
            g.FillRect(CRect(x + period / 2, m_rect.top, x + period, m_rect.bottom), kStripeB);
        }
    }
    g.Restore();
}
