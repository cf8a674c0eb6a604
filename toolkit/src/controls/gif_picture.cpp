// The animated picture.
#include "tavri/gif_picture.h"

#include "tavri/factory.h"
#include "tavri/paint_manager.h"

TAVRI_REGISTER_CONTROL(CGifPicture, "CGifPicture", kFactoryBoth,
                       new CGifPicture(parent, id, rect, visible, enabled))

namespace {
constexpr ARGB kPlainPicture = 0xFF3A3A3A;
constexpr ARGB kPlainBorder = 0xFF6A6A6A;
}  // namespace

CGifPicture::CGifPicture(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {
    m_runTimer = 1;
}

CGifPicture::~CGifPicture() = default;

void CGifPicture::InitControl(PaintManager* manager) {
    MControlFont::InitControl(manager);
    AddMTimer();
}

int CGifPicture::SetImage(const wchar_t* file, int) {
    // The cache entry is shared by file name; a strip of four is what every
    // caller asks for, so the first request decides nothing surprising.
    if (!MControlFont::SetImage(file, 4)) return 0;
    m_frameCount = m_image->GetFrameCount();
    m_frameWidth = m_image->Width();
    m_frameHeight = m_image->Height();
    m_current = 0;
    m_tick = 0;
    UpdateControl();
    return 1;
}

int CGifPicture::SetRunState(int run, int frame) {
    if (m_frameCount <= 1) return 0;
    if (frame >= 0 && frame < m_frameCount) m_current = frame;
    m_running = run ? 1 : 0;
    m_tick = 0;
    UpdateControl();
    if (m_running) WakeTick();
    return 1;
}

void CGifPicture::SetMouseMoveActive(bool on) {
    m_mouseDriven = on;
    if (on && !m_mouseOver) {
        m_running = 0;
        m_current = 0;
        m_tick = 0;
        UpdateControl();
    }
}

int CGifPicture::OnControlTimer() {
    if (!m_running || !m_visible || m_frameCount <= 1) return 0;
    if (++m_tick <= kTicksPerFrame - 1) return 1;  // running: the next ticks are wanted
    m_tick = 0;
    if (m_frameCount >= m_current) {
        m_current = m_current + 1 >= m_frameCount ? 0 : m_current + 1;
        UpdateControl();
    }
    return 1;
}

int CGifPicture::OnControlMouseMove(UINT, CPoint pt) {
    const bool over = m_rect.PtInRect(pt);
    if (over == m_mouseOver) return over ? 1 : 0;
    m_mouseOver = over;
    if (m_mouseDriven && m_frameCount > 1) {
        // Entering starts from the first frame; leaving stops and shows it.
        m_current = 0;
        m_tick = 0;
        m_running = over ? 1 : 0;
        UpdateControl();
        if (m_running) WakeTick();
    }
    return over ? 1 : 0;
}

void CGifPicture::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    g.Save();
    g.IntersectClip(m_rect);
    if (m_image && !m_image->IsNull()) {
        m_image->SelectActiveFrame(m_current);
        // Centred at its own size: a busy indicator must not be stretched.
        const CPoint o = MRender::GetOriginPoint(m_rect.Width(), m_rect.Height(), m_frameWidth, m_frameHeight, 1, 4);
        const int x = m_rect.left + o.x;
        const int y = m_rect.top + o.y;
        g.DrawImage(*m_image, CRect(x, y, x + m_frameWidth, y + m_frameHeight), CRect(0, 0, m_frameWidth, m_frameHeight));
    } else {
        g.FillRect(m_rect, kPlainPicture);
        g.DrawRect(CRect(m_rect.left, m_rect.top, m_rect.right - 1, m_rect.bottom - 1), kPlainBorder);
    }
    g.Restore();
}
