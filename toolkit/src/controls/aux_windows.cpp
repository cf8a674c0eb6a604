// LoadingWnd, MAirBladder and MShadow. Sections in that order.
#include "tavri/aux_windows.h"

#include <algorithm>
#include <cmath>

#include "tavri/gif_picture.h"
#include "tavri/paint_manager.h"

namespace {
// The same dark colour is passed as both back colours.
constexpr COLORREF kLoadingBack = 0x00333333;

CString ToolkitFamily() {
    const FontFamily* f = PaintManager::ToolkitFontFamily();
    // Without a toolkit font family the tip uses the fixed family name.
    return f ? f->family : CString(L"Open Sans Semibold");
}

Font TipFont() { return Font(ToolkitFamily(), 13); }
}  // namespace

// ---- LoadingWnd ------------------------------------------------------------
LoadingWnd::LoadingWnd() { m_paintManager.SetBackColor(kLoadingBack, kLoadingBack); }

LoadingWnd::~LoadingWnd() = default;

int LoadingWnd::Create(HWND owner, const wchar_t* picture, CSize size) {
    // A live window makes this return 1 at once, without changing the picture or the size.
    if (m_hWnd && ::IsWindow(m_hWnd)) return 1;
    m_file = picture ? picture : L"";
    // Each side is at least 8 pixels.
    size.cx = std::max(size.cx, 8);
    size.cy = std::max(size.cy, 8);
    CRect around;
    // With no owner, or when its rectangle cannot be read, the window centres in the work area
    // near the primary screen.
    if (!owner || !::GetWindowRect(owner, &around)) around = GetWorkAreaNear(GetPrimaryScreenRect());
    const CPoint c = around.CenterPoint();
    // Centred on that area: centre (500,400) and size 100×60 give (450,370,550,430).
    const CRect rect(c.x - size.cx / 2, c.y - size.cy / 2, c.x - size.cx / 2 + size.cx, c.y - size.cy / 2 + size.cy);
    if (!MWindow::Create(owner, L"Loading Window", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, rect))
        return 0;
    EnableWndDrag(0);
    SetMTimer(kTickMs);
    return 1;
}

void LoadingWnd::InitUI(CRect client) {
    m_picture = dynamic_cast<CGifPicture*>(
        CreateControl(L"CGifPicture", kPictureId, CRect(1, 1, client.right - 1, client.bottom - 1)));
    if (!m_picture) return;
    // The file is loaded as 4 frames. With no file the picture is still set running.
    if (!m_file.empty()) m_picture->SetImage(m_file.c_str(), 4);
    m_picture->SetRunState(1, 0);
}

void LoadingWnd::Close() {
    // The pointer is cleared first; the control dies with the window.
    m_picture = nullptr;
    if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

// ---- MAirBladder -----------------------------------------------------------
MAirBladder::MAirBladder() = default;

MAirBladder::~MAirBladder() {
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

int MAirBladder::Create(HWND owner) {
    // Never activated: the balloon must not take the focus from what it explains.
    const HWND hwnd = MWindow::Create(owner, L"AirBladder Window", WS_POPUP,
                                      WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, CRect());
    return hwnd ? 1 : 0;
}

void MAirBladder::ShowTip(const CString& text, CPoint anchor, int hideAfterMs) {
    if (!m_hWnd) return;
    m_text = text;
    m_anchor = anchor;
    // Empty text is stored and hides the balloon.
    if (text.empty()) {
        Hide();
        return;
    }
    const CSize t = MRender::GetTextBounds(TipFont(), StringFormat(0, 0, true), kMaxTextWidth, text);
    // Text wider than kMaxTextWidth is capped. Padding goes on both sides, and the height also
    // reserves kTail rows for the tail.
    const int w = std::min(t.cx, kMaxTextWidth) + 2 * kPadding;
    const int h = t.cy + 2 * kPadding + kTail;
    const CRect work = GetWorkAreaNear(CRect(anchor.x, anchor.y, anchor.x + 1, anchor.y + 1));
    // Centred on the anchor and clamped into the work area. When the balloon is wider than the
    // area, it starts at the area's left edge.
    int x = std::clamp(anchor.x - w / 2, work.left, std::max(work.left, work.right - w));
    // The tail points down, with the balloon above the anchor, only when there is room above;
    // otherwise the balloon hangs below.
    m_tailDown = anchor.y - h >= work.top;
    const int y = m_tailDown ? anchor.y - h : anchor.y;
    // The tail stays at least kTail+4 pixels from either side, so it clears the rounded corners.
    m_tailX = std::clamp(anchor.x - x, kTail + 4, std::max(kTail + 4, w - kTail - 4));
    ::KillTimer(m_hWnd, kHideTimer);
    ::MoveWindow(m_hWnd, x, y, w, h, 1);
    ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    ::InvalidateRect(m_hWnd, nullptr, 1);
    // The hide timer is always reset first. A value of zero or less leaves the balloon shown until
    // Hide.
    if (hideAfterMs > 0) ::SetTimer(m_hWnd, kHideTimer, static_cast<UINT>(hideAfterMs), nullptr);
}

void MAirBladder::ShowTip(MDialog* dialog, MControl* control, const CString& text, int hideAfterMs) {
    if (!dialog || !control) return;
    CPoint pt = dialog->GetAirBladderPoint(control, 0);
    // The dialog's default point is (0, 0): then the middle of the control's top edge.
    if (pt == CPoint()) pt = CPoint(control->GetRect().CenterPoint().x, control->GetRect().top);
    // ShowTip takes screen coordinates.
    dialog->ClientToScreen(&pt);
    ShowTip(text, pt, hideAfterMs);
}

void MAirBladder::Hide() {
    if (!m_hWnd) return;
    ::KillTimer(m_hWnd, kHideTimer);
    ::ShowWindow(m_hWnd, SW_HIDE);
}

void MAirBladder::Paint() {
    PAINTSTRUCT ps;
    Image* surface = ::BeginPaint(m_hWnd, &ps);
    if (surface) {
        const int w = surface->Width(), h = surface->Height();
        Graphics g(*surface);
        // A layered window: clearing to ARGB 0 makes everything outside the balloon fully
        // transparent.
        g.ClearRect(CRect(0, 0, w, h), 0);
        // The body leaves kTail rows free at the bottom or the top, depending on where the tail
        // goes.
        const CRect body(0, m_tailDown ? 0 : kTail, w, m_tailDown ? h - kTail : h);
        g.SetAntiAlias(true);
        g.FillRoundRect(body, 6, kFill);
        // The outline is one pixel smaller so the stroke stays inside the window.
        g.DrawRoundRect(CRect(body.left, body.top, body.right - 1, body.bottom - 1), 6, kBorder);
        g.SetAntiAlias(false);
        // The tail, row by row, narrowing towards the anchor.
        for (int i = 0; i < kTail; ++i) {
            // Row 0 is 2·kTail pixels wide, and each row is 2 pixels narrower, ending at 2 pixels
            // wide at the tip.
            const int half = kTail - i;
            const int y = m_tailDown ? body.bottom + i : body.top - 1 - i;
            g.FillRect(CRect(m_tailX - half, y, m_tailX + half, y + 1), kFill);
        }
        CRect text = body;
        text.DeflateRect(kPadding, kPadding);
        g.DrawString(m_text, TipFont(), text, StringFormat(0, 0, true), kText);
    }
    ::EndPaint(m_hWnd, &ps);
}

LRESULT MAirBladder::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: Paint(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_TIMER:
        if (wParam == kHideTimer) {
            Hide();
            return 0;
        }
        break;
    default: break;
    }
    return MWindow::OnWindowMessage(msg, wParam, lParam);
}

// ---- MShadow ---------------------------------------------------------------
MShadow::MShadow() = default;

MShadow::~MShadow() {
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

const wchar_t* MShadow::GetWindowClassName() const { return L"ShadowWnd"; }

int MShadow::Create(HWND target, int size, int darkness) {
    if (!target || !::IsWindow(target)) return 0;
    m_target = target;
    // Size is held to 1 to 64 pixels and darkness to 0 to 255.
    m_size = std::clamp(size, 1, 64);
    m_darkness = std::clamp(darkness, 0, 255);
    // Input passes through the shadow to whatever lies below it.
    const HWND hwnd = MWindow::Create(::GetWindow(target, GW_OWNER), L"Shadow", WS_POPUP,
                                      WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT, CRect());
    if (!hwnd) return 0;
    // The empty rectangle makes the first Follow always move and show the shadow.
    m_lastTarget = CRect();
    Follow();
    ::SetTimer(m_hWnd, kFollowTimer, kFollowMs, nullptr);
    return 1;
}

void MShadow::Follow() {
    if (!m_hWnd) return;
    // Once the target is gone, the shadow stops its timer and destroys itself.
    if (!m_target || !::IsWindow(m_target)) {
        ::KillTimer(m_hWnd, kFollowTimer);
        DestroyWindow();
        return;
    }
    if (!::IsWindowVisible(m_target) || ::IsIconic(m_target)) {
        if (::IsWindowVisible(m_hWnd)) ::ShowWindow(m_hWnd, SW_HIDE);
        // Forgetting the rectangle makes the shadow reposition when the target reappears.
        m_lastTarget = CRect();
        return;
    }
    CRect r;
    ::GetWindowRect(m_target, &r);
    // Nothing happens when the target has not moved and the shadow is already shown.
    if (r == m_lastTarget && ::IsWindowVisible(m_hWnd)) return;
    m_lastTarget = r;
    ::MoveWindow(m_hWnd, r.left - m_size, r.top - m_size, r.Width() + 2 * m_size, r.Height() + 2 * m_size, 1);
    ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    // The target goes back in front of its shadow.
    ::SetWindowPos(m_target, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::InvalidateRect(m_hWnd, nullptr, 1);
}

int MShadow::AlphaAt(int x, int y) const {
    CRect client;
    if (!m_hWnd || !::GetClientRect(m_hWnd, &client)) return 0;
    if (!client.PtInRect(CPoint(x, y))) return 0;
    CRect inner = client;
    inner.DeflateRect(m_size, m_size);
    // Distance outside the inner rectangle. With m_size 10 and a 120×80 client, the inner
    // rectangle is (10,10,110,70). x=5 gives dx 5; x=115 gives dx 6.
    const int dx = x < inner.left ? inner.left - x : x >= inner.right ? x - inner.right + 1 : 0;
    const int dy = y < inner.top ? inner.top - y : y >= inner.bottom ? y - inner.bottom + 1 : 0;
    const double d = std::hypot(dx, dy);
    if (d >= m_size) return 0;
    const double f = 1.0 - d / m_size;
    // Falloff is quadratic. d=5 with m_size 10 gives f 0.5, so darkness 200 becomes alpha 50.
    // Inside the inner rectangle the alpha is the full darkness.
    return static_cast<int>(std::lround(m_darkness * f * f));
}

void MShadow::Paint() {
    PAINTSTRUCT ps;
    Image* surface = ::BeginPaint(m_hWnd, &ps);
    if (surface) {
        const int w = surface->Width(), h = surface->Height();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) surface->SetPixel(x, y, static_cast<ARGB>(AlphaAt(x, y)) << 24);
    }
    ::EndPaint(m_hWnd, &ps);
}

LRESULT MShadow::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: Paint(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_TIMER:
        if (wParam == kFollowTimer) {
            // The follow timer polls the target, because the shadow has no other way to learn of
            // moves.
            Follow();
            return 0;
        }
        break;
    default: break;
    }
    return MWindow::OnWindowMessage(msg, wParam, lParam);
}
