// MSlider: position, range, dragging, wheel and keys.
#include "tavri/slider.h"

#include <algorithm>

#include "control_draw.h"
#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/messages.h"

using namespace tavri;

TAVRI_REGISTER_CONTROL(MSlider, "MSlider", kFactoryBoth, new MSlider(parent, id, rect, visible, enabled))

namespace {
constexpr int kDefaultThumb = 16;
constexpr int kTrackHeight = 4;
}  // namespace

MSlider::MSlider(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {
    m_imageCount = 1;
    m_tabStop = 1;
}

MSlider::~MSlider() = default;

// Sets the position from code: it is clamped into the range, and only a change notifies
// accessibility and repaints. No message is sent, unlike MoveTo. A negative argument is ignored
// before clamping, even when m_min is below zero.
void MSlider::SetProgress(int position) {
    if (position < 0) return;
    position = std::clamp(position, m_min, m_max);
    if (position == m_pos) return;
    m_pos = position;
    tavri::AccNotify(this, tavri::AccEvent::Value);
    UpdateControl();
}

// A maximum below the minimum collapses the range to the minimum alone: SetRange(10, 5) gives
// 10..10, so the position becomes 10. The position is clamped quietly, with no accessibility event
// or message.
void MSlider::SetRange(int minimum, int maximum) {
    m_min = minimum;
    m_max = std::max(maximum, minimum);
    m_pos = std::clamp(m_pos, m_min, m_max);
    UpdateControl();
}

// Returns 1 once the image is registered with the manager and held as the thumb. It returns 0 with
// no manager, a null or empty name, or a failed load, and the old thumb stays.
int MSlider::SetThumbImage(const wchar_t* file, int frames) {
    if (!m_manager || !file || !*file) return 0;
    const ImgResInfo* info = m_manager->AddImgResInfo(file, frames);
    if (!info) return 0;
    m_thumb = info;
    UpdateControl();
    return 1;
}

// Uses the image's frame size, each side cut to the control. Without a usable image it is a
// kDefaultThumb square cut to the smaller side: a 100x10 control gives a 10x10 thumb.
CSize MSlider::ThumbSize() const {
    if (draw::Usable(m_thumb))
        return CSize(std::min(m_thumb->frameWidth, m_rect.Width()), std::min(m_thumb->height, m_rect.Height()));
    const int d = std::min({kDefaultThumb, m_rect.Height(), m_rect.Width()});
    return CSize(d, d);
}

// The thumb's left edge moves over the travel, which is the width less the thumb, in proportion to
// the position. The product is taken in 64 bits. Example: width 116, thumb 16, range 0..100,
// position 50 gives travel 100 and x = left + 50. An empty span keeps the thumb at the left.
CRect MSlider::GetThumbRect() const {
    const CSize t = ThumbSize();
    const int travel = std::max(m_rect.Width() - t.cx, 0);
    const int span = m_max - m_min;
    const int x = m_rect.left + (span > 0 ? static_cast<int>(static_cast<long long>(travel) * (m_pos - m_min) / span) : 0);
    const int y = m_rect.top + (m_rect.Height() - t.cy) / 2;
    return CRect(x, y, x + t.cx, y + t.cy);
}

// Inverse of GetThumbRect. x is taken as the thumb's centre and clamped onto the travel. Example:
// travel 100, span 10, offset 54 gives (540 + 50) / 100 = 5. With no travel or no span the result
// is m_min.
int MSlider::PositionFromX(int x) const {
    const CSize t = ThumbSize();
    const int travel = m_rect.Width() - t.cx;
    const int span = m_max - m_min;
    if (travel <= 0 || span <= 0) return m_min;
    // 64-bit, so offset * span below cannot overflow int.
    const long long offset = std::clamp(x - m_rect.left - t.cx / 2, 0, travel);
    // Nearest position, not the one to the left.
    return m_min + static_cast<int>((offset * span + travel / 2) / travel);
}

// User-driven move. On a change it notifies, repaints, then sends `code` with the new position. It
// returns 0 when nothing moved, so callers can repaint on their own.
int MSlider::MoveTo(int position, UINT code) {
    position = std::clamp(position, m_min, m_max);
    if (position == m_pos) return 0;
    m_pos = position;
    tavri::AccNotify(this, tavri::AccEvent::Value);
    UpdateControl();
    SendMessageW(code, static_cast<WPARAM>(m_pos), 0);
    return 1;
}

// State index shared by the thumb frames, halo and colour tables. Disabled (3) outranks dragging
// (2), which outranks the pointer over the thumb (1).
int MSlider::ThumbState() const {
    if (!m_enabled) return 3;
    if (m_dragging) return 2;
    return m_hot ? 1 : 0;
}

// While dragging, every move places the thumb centre at the pointer less the grab offset, sends 8,
// and claims the move. Otherwise the move only tracks hovering over the thumb.
int MSlider::OnControlMouseMove(UINT, CPoint pt) {
    const int inside = m_rect.PtInRect(pt) ? 1 : 0;
    if (!m_enabled) return inside;
    if (m_dragging) {
        MoveTo(PositionFromX(pt.x - m_dragOffset), 8);
        return 1;
    }
    const int hot = GetThumbRect().PtInRect(pt) ? 1 : 0;
    if (hot != m_hot) {
        m_hot = hot;
        UpdateControl();
    }
    return inside;
}

// The hand stays during a drag even outside the control.
int MSlider::OnControlSetCursor(UINT flags, CPoint pt) {
    if (m_enabled && (m_dragging || m_rect.PtInRect(pt))) {
        ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return 1;
    }
    return MControlFont::OnControlSetCursor(flags, pt);
}

// The focus ring shows only when focus came from the keyboard. A mouse press clears it again.
int MSlider::SetControlFocus(int focus) {
    const int cue = focus && draw::FocusByKeyboard() ? 1 : 0;
    if (cue != m_focusCue) {
        m_focusCue = cue;
        UpdateControl();
    }
    return MControlFont::SetControlFocus(focus);
}

int MSlider::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    m_focusCue = 0;
    if (m_manager && m_manager->GetFocusControl() != this) m_manager->SetFocusControl(this);
    const CRect thumb = GetThumbRect();
    m_dragging = 1;
    if (thumb.PtInRect(pt)) {
        // Grabbed where it was: the thumb keeps its offset under the pointer.
        m_dragOffset = pt.x - (thumb.left + thumb.Width() / 2);
        UpdateControl();
    } else {
        m_dragOffset = 0;
        // A press off the thumb jumps its centre to the pointer, then drags. MoveTo returns 0 when
        // the position is unchanged, so repaint here to show the drag state.
        if (!MoveTo(PositionFromX(pt.x), 8)) UpdateControl();
    }
    return 1;
}

int MSlider::OnControlLButtonUp(UINT, CPoint pt) {
    if (!m_dragging) return 0;
    // Moves outside the control are not routed to it while the button is
    // held: the release point finishes the drag. A release from deactivation
    // (-1, -1) keeps the position.
    if (pt.x >= 0 || pt.y >= 0) MoveTo(PositionFromX(pt.x - m_dragOffset), 8);
    m_dragging = 0;
    // Hover is recomputed at the release point after the thumb has settled.
    m_hot = GetThumbRect().PtInRect(pt) ? 1 : 0;
    UpdateControl();
    // Sent on every release with the final position, whether or not the drag changed it.
    SendMessageW(2, static_cast<WPARAM>(m_pos), 0);
    return 1;
}

int MSlider::OnControlScroll(int, UINT direction, CPoint) {
    if (!m_enabled) return 0;
    // A nonzero direction steps down, zero steps up. The wheel is claimed even at either end.
    MoveTo(m_pos + (direction ? -m_step : m_step), 2);
    return 1;
}

int MSlider::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    if (!m_enabled || !m_visible || !m_focused || modifier != 0)
        return MControlFont::OnControlKeyDown(key, repeat, modifier);
    // A page is the step or a tenth of the range, whichever is larger: 0..255 with step 1 gives
    // 25.
    const int page = std::max(m_step, (m_max - m_min) / 10);
    // The ring turns on for any key that passes the checks, including keys handed on to the base
    // class.
    if (!m_focusCue) {
        m_focusCue = 1;
        UpdateControl();
    }
    switch (key) {
    case VK_LEFT:
    case VK_DOWN: MoveTo(m_pos - m_step, 2); return 1;
    case VK_RIGHT:
    case VK_UP: MoveTo(m_pos + m_step, 2); return 1;
    // Page Up raises the value, Page Down lowers it.
    case VK_PRIOR: MoveTo(m_pos + page, 2); return 1;
    case VK_NEXT: MoveTo(m_pos - page, 2); return 1;
    case VK_HOME: MoveTo(m_min, 2); return 1;
    case VK_END: MoveTo(m_max, 2); return 1;
    default: return MControlFont::OnControlKeyDown(key, repeat, modifier);
    }
}

void MSlider::SetControlEnabled(int enabled) {
    MControlFont::SetControlEnabled(enabled);
    // Any drag ends without the release message, and hover is cleared.
    m_dragging = 0;
    m_hot = 0;
}

void MSlider::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const CRect thumb = GetThumbRect();
    // The skin has no disabled frames: a disabled slider is drawn faded.
    g.Save();
    // The fade applies only when a track image is usable, and then it also covers the thumb.
    // Without one, the disabled colours below carry the look.
    if (!m_enabled && draw::Usable(m_imageInfo)) g.SetOpacity(0.4f);
    // The filled part of the track ends under the thumb centre.
    const int fillTo = thumb.left + thumb.Width() / 2;
    if (draw::Usable(m_imageInfo)) {
        const int h = std::min(m_imageInfo->height, m_rect.Height());
        const CRect track(m_rect.left, m_rect.top + (m_rect.Height() - h) / 2, m_rect.right,
                          m_rect.top + (m_rect.Height() - h) / 2 + h);
        const int corner = std::min(h / 2, m_imageInfo->frameWidth / 2);
        MRender::DrawImageFrame(g, m_imageInfo, track, 0, corner);
        // Frame 1 of the track image, clipped left of the thumb centre, is the filled part. A
        // one-frame track shows no fill.
        if (m_imageInfo->frames >= 2 && fillTo > track.left) {
            g.Save();
            g.IntersectClip(CRect(track.left, track.top, fillTo, track.bottom));
            MRender::DrawImageFrame(g, m_imageInfo, track, 1, corner);
            g.Restore();
        }
    } else {
        const int h = std::min(kTrackHeight, m_rect.Height());
        // The drawn track is inset by half a thumb on each side, so its ends sit under the thumb
        // centre at m_min and m_max.
        const CRect track(m_rect.left + thumb.Width() / 2, m_rect.top + (m_rect.Height() - h) / 2,
                          m_rect.right - thumb.Width() / 2, m_rect.top + (m_rect.Height() - h) / 2 + h);
        g.Save();
        g.SetAntiAlias(true);
        g.FillRoundRect(track, h / 2, m_enabled ? 0xFF4A4F55 : 0xFF35383C);
        if (fillTo > track.left)
            g.FillRoundRect(CRect(track.left, track.top, fillTo, track.bottom), h / 2,
                            m_enabled ? draw::kAccent : 0xFF3D5670);
        g.Restore();
    }
    const int state = ThumbState();
    if (draw::Usable(m_thumb) && m_thumb->frames < 4 && (state == 1 || state == 2)) {
        // A one-frame thumb gets a soft halo under the mouse and while dragged.
        // As wide as the control leaves room for: a clipped halo looks broken.
        const int room = std::min({3, thumb.top - m_rect.top, m_rect.bottom - thumb.bottom, thumb.left - m_rect.left + 3,
                                   m_rect.right - thumb.right + 3});
        CRect halo = thumb;
        halo.InflateRect(std::max(room, 1), std::max(room, 1));
        g.Save();
        g.SetAntiAlias(true);
        // Alpha comes from the state (darker while dragging), colour from the accent.
        g.FillEllipse(halo, (state == 2 ? 0x60000000u : 0x38000000u) | (draw::kAccent & 0x00FFFFFFu));
        g.Restore();
    }
    if (draw::Usable(m_thumb)) {
        // Only thumbs with at least four frames pick a frame by state; others always use frame 0.
        const int frame = m_thumb->frames >= 4 ? state : 0;
        g.DrawImage(*m_thumb->image, thumb,
                    CRect(frame * m_thumb->frameWidth, 0, (frame + 1) * m_thumb->frameWidth, m_thumb->height));
    } else {
        static constexpr ARGB kThumb[4] = {0xFFE8ECF0, 0xFFFFFFFF, 0xFFC8D8EA, 0xFF7A7E84};
        g.Save();
        g.SetAntiAlias(true);
        g.FillEllipse(thumb, kThumb[state]);
        g.DrawEllipse(thumb, draw::kFaceBorder[state], 1);
        g.Restore();
    }
    g.Restore();
    if (m_focusCue && m_focused && m_enabled) {
        // A ring around the round thumb.
        CRect cue = thumb;
        cue.InflateRect(1, 1);
        g.Save();
        g.SetAntiAlias(true);
        // The mask limits the accent's alpha to 0xE0 at most.
        g.DrawEllipse(cue, 0xE0FFFFFF & draw::kAccent, 1.5f);
        g.Restore();
    }
}
