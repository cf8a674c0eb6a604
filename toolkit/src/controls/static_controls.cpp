// MText, MPicture, CArea and CPhotoFrame.
#include "tavri/static_controls.h"

#include <algorithm>

#include "control_draw.h"
#include "tavri/factory.h"

using namespace tavri;

// MText and CArea are built enabled regardless of the factory's enabled argument.
TAVRI_REGISTER_CONTROL(MText, "MText", kFactoryBoth, new MText(parent, id, rect, text, visible))
TAVRI_REGISTER_CONTROL(MPicture, "MPicture", kFactoryBoth, new MPicture(parent, id, rect, visible, enabled))
TAVRI_REGISTER_CONTROL(CArea, "CArea", kFactoryBoth, new CArea(parent, id, rect, visible, 1))
TAVRI_REGISTER_CONTROL(CPhotoFrame, "CPhotoFrame", kFactoryBoth, new CPhotoFrame(parent, id, rect, visible, enabled))

// ---- MText -----------------------------------------------------------------
// Texts and pictures are decoration: a press on them belongs to what lies
// below (the window's caption drag over a background picture, a panel).
MText::MText(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible)
    : MControlFont(parent, id, rect, text, visible, 1, 0) {}

void MText::SetWordWrap(int wrap) {
    // Stored as 0 or 1, so any nonzero argument counts as the same setting and repaints only on a
    // real change.
    wrap = wrap ? 1 : 0;
    if (wrap == m_wrap) return;
    m_wrap = wrap;
    UpdateControl();
}

void MText::DrawControl(HDC& hdc, CRect) {
    // A disabled text uses the shared disabled colour, not m_textColor.
    draw::Caption(*hdc, m_title, GetTextFontObject(), m_rect, m_hAlign, m_vAlign,
                  m_enabled ? m_textColor : draw::kDisabledText, m_wrap != 0);
}

// ---- MPicture --------------------------------------------------------------
MPicture::MPicture(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 0) {
    m_imageCount = 1;
}

void MPicture::SetStretch(int stretch) {
    stretch = stretch ? 1 : 0;
    if (stretch == m_stretch) return;
    m_stretch = stretch;
    UpdateControl();
}

// Drops the image and every cached field about it. It does nothing when no image is set.
void MPicture::ClearImage() {
    if (!m_imageInfo) return;
    m_imageInfo = nullptr;
    m_image = nullptr;
    m_imageWidth = m_imageHeight = 0;
    m_imagePath.clear();
    UpdateControl();
}

// Only the first frame is drawn. With stretch it fills the whole rect, ignoring proportions.
// Otherwise it keeps its natural size, or is shrunk to fit, then is placed by the alignments and
// clipped. Example: 200x100 into a 100x100 rect gives scale 0.5 and 100x50.
void MPicture::DrawControl(HDC& hdc, CRect) {
    if (!draw::Usable(m_imageInfo)) return;
    Graphics& g = *hdc;
    const int fw = m_imageInfo->frameWidth;
    const int fh = m_imageInfo->height;
    const CRect src(0, 0, fw, fh);
    if (m_stretch) {
        g.DrawImage(*m_imageInfo->image, m_rect, src);
        return;
    }
    int w = fw, h = fh;
    // The picture is only shrunk, never enlarged.
    if (w > m_rect.Width() || h > m_rect.Height()) {
        // Scaled down to fit, keeping its proportions.
        const double scale = std::min(static_cast<double>(m_rect.Width()) / w, static_cast<double>(m_rect.Height()) / h);
        w = std::max(1, static_cast<int>(w * scale));
        // Kept at least 1 px, so a very thin picture still draws.
        h = std::max(1, static_cast<int>(h * scale));
    }
    const CPoint at = MRender::GetOriginPoint(m_rect.Width(), m_rect.Height(), w, h, m_hAlign, m_vAlign);
    const CRect dest(m_rect.left + at.x, m_rect.top + at.y, m_rect.left + at.x + w, m_rect.top + at.y + h);
    g.Save();
    g.IntersectClip(m_rect);
    g.DrawImage(*m_imageInfo->image, dest, src);
    g.Restore();
}

// ---- CArea -----------------------------------------------------------------
CArea::CArea(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {}

// Both alphas are clamped to 0..255, and only the colour's low 24 bits are kept.
void CArea::SetTransparent(int alpha, int alpha2, COLORREF color) {
    m_alpha = std::clamp(alpha, 0, 255);
    m_alpha2 = std::clamp(alpha2, 0, 255);
    m_fill = color & 0x00FFFFFF;
    UpdateControl();
}

void CArea::SetFrame(int width, ARGB color, int corner) {
    m_frameWidth = std::max(width, 0);
    m_frameColor = color;
    m_corner = std::max(corner, 0);
    UpdateControl();
}

void CArea::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const ARGB top = ColorRefToARGB(m_fill, m_alpha);
    const ARGB bottom = ColorRefToARGB(m_fill, m_alpha2);
    g.Save();
    // Antialiasing only when corners are rounded.
    g.SetAntiAlias(m_corner > 0);
    // Equal alphas give a flat fill, skipped when fully clear and rounded when m_corner is set.
    // Different alphas give a gradient between the two, always with square corners.
    if (m_alpha == m_alpha2) {
        if (m_alpha > 0) {
            if (m_corner > 0) g.FillRoundRect(m_rect, m_corner, top);
            else g.FillRect(m_rect, top);
        }
    } else {
        g.FillGradient(m_rect, top, bottom, true);
    }
    if (m_frameWidth > 0) {
        // The pen stays inside the rect.
        if (m_corner > 0) g.DrawRoundRect(m_rect, m_corner, m_frameColor, static_cast<float>(m_frameWidth));
        else g.DrawRect(m_rect, m_frameColor, static_cast<float>(m_frameWidth));
    }
    g.Restore();
}

// ---- CPhotoFrame -----------------------------------------------------------
CPhotoFrame::CPhotoFrame(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MButton(parent, id, rect, L"", visible, enabled) {
    m_imageCount = 1;
}

// The state comes from MButton's GetState. The picture is stretched 3 px inside the border without
// keeping proportions. The border is white for state 1 and the accent for state 2. State 3 also
// lays a half-clear veil over the inside.
void CPhotoFrame::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const int state = GetState();
    g.FillRect(m_rect, 0xFF1C2026);
    CRect inner = m_rect;
    inner.DeflateRect(3, 3);
    if (draw::Usable(m_imageInfo)) {
        g.DrawImage(*m_imageInfo->image, inner, CRect(0, 0, m_imageInfo->frameWidth, m_imageInfo->height));
    } else {
        // No picture: an empty frame with a cross, as an empty photo slot.
        g.DrawLine(inner.left, inner.top, inner.right - 1, inner.bottom - 1, draw::kFaceBorder[0], 1);
        g.DrawLine(inner.left, inner.bottom - 1, inner.right - 1, inner.top, draw::kFaceBorder[0], 1);
    }
    const ARGB frame = state == 1 ? 0xFFFFFFFF : state == 2 ? draw::kAccent : draw::kFaceBorder[state];
    g.DrawRect(m_rect, frame, 2);
    if (state == 3) g.FillRect(inner, 0x80202020);
}
