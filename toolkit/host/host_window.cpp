// Native windows: one QWindow per toolkit window, painted through a
// QBackingStore; platform events become Windows messages.
//
// Sections: classes and creation - destruction - window state - painting -
// the Qt window (events) - mouse, cursor and capture - screens.
#include <QCloseEvent>
#include <QCursor>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host_internal.h"

namespace tavri::host {

namespace {

// CRect keeps exclusive right and bottom edges while QRect is built from origin and size, so
// CRect(10, 20, 110, 70) becomes QRect(10, 20, 100, 50).
QRect ToQRect(const CRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// These windows have no frame of their own, so the client area is the whole window rect moved to
// the origin: a window at (300, 200, 700, 500) has client (0, 0, 400, 300).
CRect ClientRectOf(const WindowRecord* rec) { return CRect(0, 0, rec->rect.Width(), rec->rect.Height()); }

// Synchronous: the window procedure runs before this returns, and its result comes back. A handler
// may destroy the window, which is why callers look the record up again after a Send.
LRESULT Send(HWND hwnd, UINT msg, WPARAM w = 0, LPARAM l = 0) { return ::SendMessageW(hwnd, msg, w, l); }

// A zero or negative width or height means the window has nothing to put on screen, and
// SyncQtVisibility keeps its Qt window hidden.
bool HasArea(const WindowRecord* rec) { return rec->rect.Width() > 0 && rec->rect.Height() > 0; }

// A window without a sizing frame asks for exactly its size: tiling
// compositors and window managers then float it instead of stretching it.
void PlaceQtWindow(WindowRecord* rec) {
    // The rect is in screen coordinates. Pinning minimum and maximum to one size is skipped for
    // child-style windows, for windows with WS_THICKFRAME, and for empty rects. In those cases the
    // limits are left as they already were.
    const QRect r = ToQRect(rec->rect);
    if (!(rec->style & (WS_THICKFRAME | WS_CHILD)) && !r.isEmpty()) {
        rec->qwin->setMinimumSize(r.size());
        rec->qwin->setMaximumSize(r.size());
    }
    // The geometry is applied after any pinning, so the new size already falls within the limits
    // just set.
    rec->qwin->setGeometry(r);
}

// The title the desktop shows (task switchers, window lists, the tree of a
// tiling compositor). The window text of dialogs and popups is an internal
// name, so an owned window without a title of its own takes its owner's.
QString DesktopTitle(const WindowRecord* rec) {
    // The walk follows at most 16 owners. A chain longer than that, or an owner loop, ends with an
    // empty title instead of looping forever.
    for (int depth = 0; rec && depth < 16; ++depth) {
        // A desktop title set through SetWindowDesktopTitle wins over the window text at any depth
        // of the chain.
        if (!rec->displayTitle.empty()) return QString::fromStdWString(rec->displayTitle);
        if (!rec->owner) return QString::fromStdWString(rec->title);
        const WindowRecord* owner = Find(rec->owner);
        // An owner handle that no longer resolves stops the walk at the window reached so far, and
        // that window's own text is used.
        if (!owner) return QString::fromStdWString(rec->title);
        rec = owner;
    }
    return QString();
}

void ShowQtWindow(WindowRecord* rec) {
    // A record already marked minimized comes onto the screen iconified, so a window minimized
    // while hidden stays minimized when shown.
    if (rec->minimized) rec->qwin->showMinimized();
    else rec->qwin->show();
    // Called after show() because the xdg toplevel the decoration request needs exists only once
    // the window is shown. It returns at once off Wayland or when a decoration object is already
    // held.
    RequestClientDecoration(rec->qwin);
}

void HideQtWindow(WindowRecord* rec) {
    // The decoration object must go before Qt tears down its toplevel, which hide() may do, so it
    // is dropped first.
    DropClientDecoration(rec->qwin);
    rec->qwin->hide();
}

// The Qt window shows only while the toolkit window is visible and has an
// area: a zero-sized window exists but has nothing to put on screen.
void SyncQtVisibility(WindowRecord* rec) {
    if (!rec->qwin) return;
    // A window being destroyed is kept hidden even if its record still says visible.
    const bool show = rec->visible && HasArea(rec) && !rec->destroying;
    // Nothing happens when Qt already matches, so repeated calls cost nothing and do not ask for
    // the decoration twice.
    if (show == rec->qwin->isVisible()) return;
    if (show) {
        // The geometry is placed before show, so the first frame the platform maps already has the
        // right position and size.
        PlaceQtWindow(rec);
        ShowQtWindow(rec);
    } else {
        HideQtWindow(rec);
    }
}

// Switching to an alpha format needs a new platform window. The flag is set first, so this runs at
// most once per window.
void RecreateWithAlpha(WindowRecord* rec) {
    if (rec->alphaFormat || !rec->qwin) return;
    rec->alphaFormat = true;
    // Visibility is read before destroy(), which takes the platform window away and with it the
    // visible state.
    const bool wasVisible = rec->qwin->isVisible();
    // The backing store belongs to the old platform window, so it is deleted before destroy(). The
    // decoration is dropped for the same reason.
    delete rec->store;
    rec->store = nullptr;
    DropClientDecoration(rec->qwin);
    rec->qwin->destroy();
    // The format is changed while no platform window exists, so the next show creates one with an
    // 8-bit alpha channel.
    QSurfaceFormat format = rec->qwin->format();
    format.setAlphaBufferSize(8);
    rec->qwin->setFormat(format);
    // A fresh backing store is made for the new surface whether or not the window is shown again.
    // Present needs one either way.
    rec->store = new QBackingStore(rec->qwin);
    if (wasVisible) {
        PlaceQtWindow(rec);
        ShowQtWindow(rec);
    }
}

}  // namespace

// Every window is frameless, because the toolkit draws its own caption. WS_EX_NOACTIVATE wins over
// WS_EX_TOOLWINDOW: WS_EX_NOACTIVATE with WS_EX_TOPMOST gives Frameless, ToolTip, StaysOnTop and
// DoesNotAcceptFocus.
void ApplyWindowFlags(WindowRecord* rec) {
    if (!rec->qwin) return;
    Qt::WindowFlags flags = Qt::FramelessWindowHint;
    if (rec->exStyle & WS_EX_NOACTIVATE) flags |= Qt::ToolTip;
    else if (rec->exStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
    else flags |= Qt::Window;
    if (rec->exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
    if (rec->exStyle & WS_EX_TRANSPARENT) flags |= Qt::WindowTransparentForInput;
    if (rec->exStyle & WS_EX_NOACTIVATE) flags |= Qt::WindowDoesNotAcceptFocus;
    // setFlags can recreate or hide the platform window, so it is only called when the flags
    // really differ. The decoration is dropped before it and asked for again once the window is
    // visible.
    if (rec->qwin->flags() != flags) {
        const bool wasVisible = rec->qwin->isVisible();
        DropClientDecoration(rec->qwin);
        rec->qwin->setFlags(flags);
        if (wasVisible && !rec->qwin->isVisible()) rec->qwin->show();
        if (rec->qwin->isVisible()) RequestClientDecoration(rec->qwin);
    }
    // Turning layered on switches to an alpha format once. Clearing the style later keeps the
    // alpha surface.
    if ((rec->exStyle & WS_EX_LAYERED) && !rec->alphaFormat) RecreateWithAlpha(rec);
}

// A destroyed window's Qt object is deleted only once none of its event handlers is still on the
// stack (depth 0). Windows still inside an event stay in the list for a later call.
void FlushDoomed() {
    auto& doomed = H().doomed;
    for (auto it = doomed.begin(); it != doomed.end();) {
        if ((*it)->depth() == 0) {
            delete *it;
            it = doomed.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- painting --------------------------------------------------------------
void EnqueuePaintNow(HWND hwnd) {
    // At most one WM_PAINT per window waits in the queue, marked by paintQueued. A window with an
    // empty update region queues none.
    WindowRecord* rec = Find(hwnd);
    if (!rec || rec->paintQueued || rec->update.IsRectEmpty()) return;
    rec->paintQueued = true;
    QueuedMsg m;
    m.msg.hwnd = hwnd;
    m.msg.message = WM_PAINT;
    m.msg.time = MessageTime();
    Enqueue(m);
}

// A queued paint or a running pace timer already covers this request, since the paint reads the
// whole update region when it runs.
void SchedulePaint(WindowRecord* rec) {
    if (rec->paintQueued || rec->paceTimer || !rec->qwin) return;
    // Paints of one window keep at least the pace interval between them;
    // requests in between are merged into the next paint instead of waiting.
    const qint64 due = rec->lastPaintEnd + kMinPaintIntervalMs - NowMs();
    // due is the wait still owed since the last paint ended. With an interval of N ms and the last
    // paint ending t ms ago, the timer fires after N - t ms. A wait of zero or less queues the
    // paint now.
    if (due <= 0) EnqueuePaintNow(rec->handle);
    else rec->paceTimer = rec->qwin->startTimer(static_cast<int>(due), Qt::PreciseTimer);
}

namespace {

// Rows of premultiplied pixels made opaque on the way: the same as drawing
// them over black, for windows without per-pixel alpha.
void CopyRowOpaque(std::uint32_t* __restrict to, const std::uint32_t* __restrict from, int n) {
    // Premultiplied colour channels over black stay as they are, so forcing the alpha byte to 0xFF
    // gives the composited result. For n = 10, the SSE2 loop does 8 pixels and the scalar loop
    // does the last 2.
    int x = 0;
#ifdef __SSE2__
    // The same alpha mask fills all four 32-bit lanes, so one OR makes four pixels opaque.
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= n; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_or_si128(v, alpha));
    }
#endif
    // Finishes the pixels the vector loop left over, or all of them when SSE2 is not available.
    for (; x < n; ++x) to[x] = from[x] | 0xFF000000u;
}

}  // namespace

// The union of many rectangles, built as Qt keeps a region (bands of equal
// height, each a sorted row of disjoint spans) and handed over whole: joining
// rectangles one region operation at a time allocates at every step.
QRegion RegionOf(const std::vector<QRect>& parts) {
    // One rectangle is already a valid region, so the banding work is skipped.
    if (parts.size() == 1) return QRegion(parts.front());
    // Each non-empty rectangle adds its top and bottom edge. Sorted and deduplicated, these edges
    // cut the plane into bands. Rects 0–10 and 5–15 tall give edges 0, 5, 10, 15 and so three
    // bands.
    std::vector<int> ys;
    ys.reserve(parts.size() * 2);
    for (const QRect& r : parts) {
        if (r.isEmpty()) continue;
        ys.push_back(r.top());
        ys.push_back(r.top() + r.height());
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::vector<QRect> bands;
    std::vector<std::pair<int, int>> spans;
    // Each pair of neighbouring edges is one band. A rectangle joins a band when it overlaps the
    // band vertically, and it adds its span as [left, right) with an exclusive right.
    for (std::size_t b = 0; b + 1 < ys.size(); ++b) {
        const int top = ys[b];
        const int bottom = ys[b + 1];
        spans.clear();
        for (const QRect& r : parts)
            if (!r.isEmpty() && r.top() < bottom && r.top() + r.height() > top) spans.emplace_back(r.left(), r.left() + r.width());
        // Sorting by left edge lets overlapping spans be merged in one pass.
        std::sort(spans.begin(), spans.end());
        // Merging looks back only to the first rect of the current band, so spans never join
        // across bands.
        const std::size_t first = bands.size();
        for (const auto& [left, right] : spans) {
            // Overlapping or touching spans are one: the region may not hold
            // rectangles that abut side by side.
            if (bands.size() > first && left <= bands.back().right() + 1) {
                // QRect right() is inclusive, hence right - 1. Spans [0,10) and [10,20) merge
                // because left 10 ≤ 9 + 1, and the rect grows to right() 19.
                if (right - 1 > bands.back().right()) bands.back().setRight(right - 1);
                continue;
            }
            // Built from inclusive corners: span [5,15) in band 0–10 becomes left 5, right 14, top
            // 0, bottom 9.
            bands.emplace_back(QPoint(left, top), QPoint(right - 1, bottom - 1));
        }
    }
    QRegion region;
    // All band rectangles are handed over in a single setRects call, which is what building them
    // already in banded form allows.
    if (!bands.empty()) region.setRects(bands.data(), static_cast<int>(bands.size()));
    return region;
}

// Wraps one rectangle for the list overload.
void Present(WindowRecord* rec, const CRect& rect) { Present(rec, std::vector<CRect>{rect}); }

void Present(WindowRecord* rec, const std::vector<CRect>& rects) {
    // Nothing is drawn while the window is not exposed or has never been painted. exposeEvent
    // repaints once the platform shows it.
    if (!rec->qwin || !rec->store || !rec->qwin->isExposed() || rec->surface.IsNull()) return;
    const CRect client = ClientRectOf(rec);
    std::vector<QRect> parts;
    parts.reserve(rects.size());
    for (const CRect& rect : rects) {
        CRect r;
        // Parts outside the client area are dropped, and a part that partly overlaps is cut down
        // to the visible piece.
        if (!r.IntersectRect(rect, client)) continue;
        parts.push_back(ToQRect(r));
    }
    if (parts.empty()) return;
    // Successive paints often cover the same rectangles, so the region is rebuilt only when the
    // list of parts changes.
    if (parts != rec->presentedParts) {
        rec->presentedRegion = RegionOf(parts);
        rec->presentedParts = parts;
    }
    const QRegion& region = rec->presentedRegion;
    const QImage& src = rec->surface.impl()->img;
    const QSize size(rec->rect.Width(), rec->rect.Height());
    // The backing store follows the window size before each paint, so a resize needs no separate
    // step here.
    if (rec->store->size() != size) rec->store->resize(size);
    rec->store->beginPaint(region);
    QPaintDevice* device = rec->store->paintDevice();
    const bool layered = (rec->exStyle & WS_EX_LAYERED) != 0;
    // Only an image paint device can be written pixel by pixel. Any other device goes through
    // QPainter.
    auto* target = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    // Direct copying needs no colour key, a 32-bit target format the source rows can be copied
    // into, a pixel ratio of 1, and a region fully inside the target, so no row runs past the
    // buffer.
    const bool direct = target && !(layered && rec->useColorKey) &&
                        (target->format() == QImage::Format_RGB32 ||
                         target->format() == QImage::Format_ARGB32_Premultiplied) &&
                        target->devicePixelRatio() == 1.0 &&
                        QRect(QPoint(0, 0), target->size()).contains(region.boundingRect());
    if (direct) {
        // Both surfaces hold premultiplied 32-bit pixels: rows are copied as
        // they are, or made opaque on the way for windows without per-pixel
        // alpha and opaque targets.
        const bool opaque = !layered || target->format() == QImage::Format_RGB32;
        // Row addresses computed here: scanLine() checks for sharing on
        // every call, and thin rectangles have many short rows.
        uchar* const toBits = target->bits();
        const uchar* const fromBits = src.constBits();
        const qsizetype toStride = target->bytesPerLine();
        const qsizetype fromStride = src.bytesPerLine();
        for (const QRect& qr : parts) {
            for (int y = qr.top(); y <= qr.bottom(); ++y) {
                // A pixel's address is row start plus x times 4 bytes: for y = 3 and left 5 that
                // is base + 3 × stride + 20 in both images.
                const auto* from = reinterpret_cast<const std::uint32_t*>(fromBits + y * fromStride) + qr.left();
                auto* to = reinterpret_cast<std::uint32_t*>(toBits + y * toStride) + qr.left();
                // memcpy keeps the surface's per-pixel alpha for layered windows on an
                // alpha-capable target.
                if (opaque) CopyRowOpaque(to, from, qr.width());
                else std::memcpy(to, from, static_cast<std::size_t>(qr.width()) * 4);
            }
        }
    } else {
        QPainter p(device);
        // Source rectangles are scaled by the surface's pixel ratio. At ratio 2, the logical part
        // (10,10 20×5) reads device pixels (20,20 40×10).
        const int ratio = rec->surface.PixelRatio();
        for (const QRect& qr : parts) {
            // Source mode replaces target pixels instead of blending over what the store held
            // before, so transparent pixels stay transparent.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            if (layered && rec->useColorKey) {
                // A colour key makes its pixels holes in the window.
                QImage part = src.copy(QRect(qr.x() * ratio, qr.y() * ratio, qr.width() * ratio, qr.height() * ratio));
                part.setDevicePixelRatio(ratio);
                const QRgb key = qRgb(GetRValue(rec->colorKey), GetGValue(rec->colorKey), GetBValue(rec->colorKey));
                for (int y = 0; y < part.height(); ++y) {
                    auto* line = reinterpret_cast<QRgb*>(part.scanLine(y));
                    for (int x = 0; x < part.width(); ++x)
                        if ((line[x] & 0x00FFFFFF) == (key & 0x00FFFFFF)) line[x] = 0;
                }
                p.drawImage(qr.topLeft(), part);
            } else {
                p.drawImage(qr, src, QRect(qr.x() * ratio, qr.y() * ratio, qr.width() * ratio, qr.height() * ratio));
            }
            if (!layered) {
                // Windows without per-pixel alpha are opaque whatever the surface holds.
                p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
                p.fillRect(qr, Qt::black);
            }
        }
    }
    // The region passed to beginPaint is also flushed, so only the painted rectangles reach the
    // screen.
    rec->store->endPaint();
    rec->store->flush(region, rec->qwin);
}

// ---- the Qt window ---------------------------------------------------------
HostWindow::HostWindow(HWND handle) : handle_(handle) { setSurfaceType(QSurface::RasterSurface); }

namespace {

// Keeps the Qt window alive (not deleted) while one of its events runs.
struct DepthGuard {
    // Each event handler raises depth_ for its lifetime. FlushDoomed deletes a destroyed window's
    // Qt object only at depth 0, so a window destroyed from inside its own handler outlives that
    // handler.
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    int& depth;
};

// Bits 1, 2 and 4 stand for Shift, Control and Alt, so Ctrl+Shift gives 3. They are stored on
// queued input messages.
unsigned ModBits(Qt::KeyboardModifiers m) {
    return (m & Qt::ShiftModifier ? 1u : 0u) | (m & Qt::ControlModifier ? 2u : 0u) |
           (m & Qt::AltModifier ? 4u : 0u);
}

// Bits 1, 2 and 4 stand for the left, right and middle button, so left plus middle gives 5.
unsigned ButtonBits(Qt::MouseButtons b) {
    return (b & Qt::LeftButton ? 1u : 0u) | (b & Qt::RightButton ? 2u : 0u) | (b & Qt::MiddleButton ? 4u : 0u);
}

// Windows' key-state flags for mouse messages. Alt has no MK_ bit and is left out.
WPARAM MkFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    WPARAM w = 0;
    if (b & Qt::LeftButton) w |= MK_LBUTTON;
    if (b & Qt::RightButton) w |= MK_RBUTTON;
    if (b & Qt::MiddleButton) w |= MK_MBUTTON;
    if (m & Qt::ShiftModifier) w |= MK_SHIFT;
    if (m & Qt::ControlModifier) w |= MK_CONTROL;
    return w;
}

// Positions are floored rather than truncated. A local x of -0.5, just left of the window under a
// grab, becomes -1 and not 0.
void QueueMouse(HWND hwnd, UINT message, const QPointF& local, const QPointF& global, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers mods) {
    QueuedMsg m;
    m.msg.hwnd = hwnd;
    m.msg.message = message;
    m.msg.wParam = MkFlags(buttons, mods);
    // lParam carries client coordinates and pt carries screen coordinates, as Windows mouse
    // messages do.
    m.msg.lParam = PointToLParam(static_cast<int>(std::floor(local.x())), static_cast<int>(std::floor(local.y())));
    m.msg.time = MessageTime();
    m.msg.pt = CPoint(static_cast<int>(std::floor(global.x())), static_cast<int>(std::floor(global.y())));
    // Input messages carry the modifier and button snapshot of their own moment, not the state
    // when they are dispatched.
    m.input = true;
    m.modifiers = ModBits(mods);
    m.buttons = ButtonBits(buttons);
    Enqueue(m);
}

// Disabled windows and windows being destroyed get no input messages.
bool AcceptsInput(WindowRecord* rec) { return rec && rec->enabled && !rec->destroying; }

}  // namespace

// The guard spans the whole handler, including the base class dispatch, and the Sends below may
// destroy the window.
bool HostWindow::event(QEvent* e) {
    DepthGuard guard(depth_);
    WindowRecord* rec = Find(handle_);
    switch (e->type()) {
    case QEvent::Close: {
        // The platform's close button: a system close request, which the
        // window may turn down.
        e->ignore();
        if (rec && !rec->destroying) Send(handle_, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    case QEvent::Enter:
        if (rec) {
            rec->mouseInside = true;
            // mouseWindow is the window SetCursor applies its cursor shape to.
            H().mouseWindow = handle_;
        }
        break;
    case QEvent::Leave:
        if (rec) {
            rec->mouseInside = false;
            if (H().mouseWindow == handle_) H().mouseWindow = nullptr;
            // Leave tracking is one-shot, as with TrackMouseEvent. Leaving also ends hover
            // tracking and stops its timer, so no WM_MOUSEHOVER can follow the WM_MOUSELEAVE.
            if (rec->trackLeave) {
                rec->trackLeave = false;
                rec->trackHover = false;
                if (rec->hoverTimer) {
                    killTimer(rec->hoverTimer);
                    rec->hoverTimer = 0;
                }
                QueuedMsg m;
                m.msg.hwnd = handle_;
                m.msg.message = WM_MOUSELEAVE;
                m.msg.time = MessageTime();
                Enqueue(m);
            }
        }
        break;
    case QEvent::WindowStateChange:
        if (rec && !rec->destroying) {
            // ShowWindow sets rec->minimized before asking Qt, so state changes it caused compare
            // equal here. Only the platform's own minimize or restore sends WM_SIZE.
            const bool minimized = (windowStates() & Qt::WindowMinimized) != 0;
            if (minimized != rec->minimized && isVisible()) {
                rec->minimized = minimized;
                Send(handle_, WM_SIZE, minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
                     minimized ? 0 : MAKELPARAM(rec->rect.Width(), rec->rect.Height()));
                // A restored window is repainted whole.
                if (!minimized) ::InvalidateRect(handle_, nullptr, 0);
            }
        }
        break;
    default:
        break;
    }
    // Qt's own dispatch then calls exposeEvent, the mouse handlers and the others, still inside
    // this guard.
    return QWindow::event(e);
}

void HostWindow::exposeEvent(QExposeEvent*) {
    WindowRecord* rec = Find(handle_);
    if (!rec || !isExposed()) return;
    // What the platform lost is repainted from the surface when it is
    // current, else through a paint.
    if (rec->paintCount > 0 && rec->surface.Size() == rec->rect.Size()) Present(rec, ClientRectOf(rec));
    else ::InvalidateRect(handle_, nullptr, 0);
}

void HostWindow::resizeEvent(QResizeEvent*) {
    WindowRecord* rec = Find(handle_);
    // A size the toolkit set through SetWindowPos is already in rec->rect and returns here, so
    // only the platform's own resizes reach the toolkit.
    if (!rec || rec->destroying || !isVisible()) return;
    const QRect g = geometry();
    if (g.width() == rec->rect.Width() && g.height() == rec->rect.Height()) return;
    // A change the platform made (not one the toolkit asked for).
    rec->rect = CRect(rec->rect.left, rec->rect.top, rec->rect.left + g.width(), rec->rect.top + g.height());
    Send(handle_, WM_SIZE, rec->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, MAKELPARAM(g.width(), g.height()));
    ::InvalidateRect(handle_, nullptr, 0);
}

void HostWindow::moveEvent(QMoveEvent*) {
    WindowRecord* rec = Find(handle_);
    if (!rec || rec->destroying || !isVisible()) return;
    const QRect g = geometry();
    // Like resizeEvent: a move the toolkit made already matches rec->rect and sends nothing.
    if (g.x() == rec->rect.left && g.y() == rec->rect.top) return;
    rec->rect = CRect(g.x(), g.y(), g.x() + rec->rect.Width(), g.y() + rec->rect.Height());
    Send(handle_, WM_MOVE, 0, MAKELPARAM(g.x(), g.y()));
}

void HostWindow::mousePressEvent(QMouseEvent* e) {
    DepthGuard guard(depth_);
    WindowRecord* rec = Find(handle_);
    // The cursor position is kept even for disabled windows, so GetCursorPos and hover stay
    // current.
    H().cursorPos = e->globalPosition();
    if (!AcceptsInput(rec)) return;
    const qint64 now = NowMs();
    const QPoint pos = e->position().toPoint();
    // Windows' rule: a second press of the same button within the double-click
    // time and 4 x 4 pixels is a double click, and a third starts over.
    const bool dbl = (rec->classStyle & CS_DBLCLKS) && !rec->lastDownWasDouble &&
                     e->button() == rec->lastDownButton &&
                     now - rec->lastDownTime <= static_cast<qint64>(::GetDoubleClickTime()) &&
                     std::abs(pos.x() - rec->lastDownPos.x()) <= 2 && std::abs(pos.y() - rec->lastDownPos.y()) <= 2;
    // The history is updated for every press, including buttons that send no message.
    rec->lastDownButton = e->button();
    rec->lastDownTime = now;
    rec->lastDownPos = pos;
    rec->lastDownWasDouble = dbl;
    UINT msg = 0;
    switch (e->button()) {
    case Qt::LeftButton: msg = dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN; break;
    case Qt::RightButton: msg = dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN; break;
    case Qt::MiddleButton: msg = dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN; break;
    // Buttons other than left, right and middle send nothing.
    default: return;
    }
    QueueMouse(handle_, msg, e->position(), e->globalPosition(), e->buttons(), e->modifiers());
}

void HostWindow::mouseReleaseEvent(QMouseEvent* e) {
    DepthGuard guard(depth_);
    WindowRecord* rec = Find(handle_);
    H().cursorPos = e->globalPosition();
    // The release that ends a manual move is consumed: the window procedure saw no matching down
    // through this path.
    if (rec && rec->manualMove && e->button() == Qt::LeftButton) {
        rec->manualMove = false;
        return;
    }
    if (!AcceptsInput(rec)) return;
    UINT msg = 0;
    switch (e->button()) {
    case Qt::LeftButton: msg = WM_LBUTTONUP; break;
    case Qt::RightButton: msg = WM_RBUTTONUP; break;
    case Qt::MiddleButton: msg = WM_MBUTTONUP; break;
    default: return;
    }
    QueueMouse(handle_, msg, e->position(), e->globalPosition(), e->buttons(), e->modifiers());
}

// Qt's double-click event is ignored. The press handler has already turned that press into a
// double-click message, and another one would arrive twice.
void HostWindow::mouseDoubleClickEvent(QMouseEvent*) {
    // Double clicks are recognised in mousePressEvent, Windows' way.
}

void HostWindow::mouseMoveEvent(QMouseEvent* e) {
    DepthGuard guard(depth_);
    WindowRecord* rec = Find(handle_);
    H().cursorPos = e->globalPosition();
    if (!rec || rec->destroying) return;
    if (rec->manualMove) {
        // Motion with the left button already up ends the move, for the case where the release
        // went elsewhere.
        if (!(e->buttons() & Qt::LeftButton)) {
            rec->manualMove = false;
        } else {
            // After the window moved, the platform may repeat the last event at
            // the same window position; only the cursor's own moves count.
            if (rec->manualMoved && e->position() == rec->manualLastLocal) {
                rec->manualMoved = false;
                return;
            }
            rec->manualLastLocal = e->position();
            // The position is recomputed from where the drag started, not added step by step, so
            // rounding cannot accumulate. A cursor 30 px right of its start puts the window at its
            // start left + 30.
            const QPointF d = e->globalPosition() - rec->moveStartCursor;
            const CRect before = rec->rect;
            ::SetWindowPos(handle_, nullptr, rec->moveStartRect.left + static_cast<int>(d.x()),
                           rec->moveStartRect.top + static_cast<int>(d.y()), 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            // SetWindowPos runs the window procedure, which may destroy the window, so the record
            // is looked up again. manualMoved is set only when the rect actually changed.
            if ((rec = Find(handle_)) != nullptr) rec->manualMoved = rec->rect != before;
            return;
        }
    }
    if (!AcceptsInput(rec)) return;
    // The window under the cursor is recorded for SetCursor.
    H().mouseWindow = handle_;
    // Every move restarts the hover timer, so WM_MOUSEHOVER comes only after hoverTime ms of
    // stillness.
    if (rec->trackHover) {
        if (rec->hoverTimer) killTimer(rec->hoverTimer);
        rec->hoverTimer = startTimer(rec->hoverTime, Qt::PreciseTimer);
    }
    QueueMouse(handle_, WM_MOUSEMOVE, e->position(), e->globalPosition(), e->buttons(), e->modifiers());
}

void HostWindow::wheelEvent(QWheelEvent* e) {
    DepthGuard guard(depth_);
    WindowRecord* rec = Find(handle_);
    if (!AcceptsInput(rec)) return;
    // Only the vertical wheel is passed on. A purely horizontal scroll has y = 0 and sends
    // nothing.
    const int delta = e->angleDelta().y();
    if (delta == 0) return;
    QueuedMsg m;
    m.msg.hwnd = handle_;
    m.msg.message = WM_MOUSEWHEEL;
    // Key-state flags go in the low word and the signed delta in the high word: one notch down on
    // a common wheel is -120.
    m.msg.wParam = MAKEWPARAM(static_cast<int>(MkFlags(e->buttons(), e->modifiers())), delta);
    // The wheel's point is in screen coordinates, as Windows gives it.
    const QPointF g = e->globalPosition();
    m.msg.lParam = PointToLParam(static_cast<int>(g.x()), static_cast<int>(g.y()));
    m.msg.pt = CPoint(static_cast<int>(g.x()), static_cast<int>(g.y()));
    m.msg.time = MessageTime();
    m.input = true;
    m.modifiers = ModBits(e->modifiers());
    m.buttons = ButtonBits(e->buttons());
    Enqueue(m);
}

void HostWindow::keyEvent(QKeyEvent* e, bool down) {
    DepthGuard guard(depth_);
    WindowRecord* rec = Find(handle_);
    if (!AcceptsInput(rec)) return;
    // Keys with no virtual-key code are dropped.
    const UINT vk = QtKeyToVk(e->key(), e->modifiers());
    if (!vk) return;
    const bool alt = (e->modifiers() & Qt::AltModifier) != 0 || vk == VK_MENU;
    // Alt without Control makes a system key, as does F10. Ctrl+Alt, as produced by AltGr on some
    // layouts, stays an ordinary key.
    const bool sys = (alt && !(e->modifiers() & Qt::ControlModifier)) || vk == VK_F10;
    QueuedMsg m;
    m.msg.hwnd = handle_;
    m.msg.message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    m.msg.wParam = vk;
    // Repeat count 1; bit 29 Alt held; bit 30 previous state; bit 31 released.
    LPARAM l = 1;
    // An Alt release gives lParam 1 | 1<<29 | 1<<30 | 1<<31: count 1, Alt held, key was down, and
    // now released.
    if (alt) l |= (1 << 29);
    if (!down || e->isAutoRepeat()) l |= (1 << 30);
    if (!down) l |= static_cast<LPARAM>(static_cast<DWORD>(1u << 31));
    m.msg.lParam = l;
    m.msg.time = MessageTime();
    m.input = true;
    Qt::KeyboardModifiers mods = e->modifiers();
    // The modifier's own press already counts as held.
    if (vk == VK_SHIFT) mods.setFlag(Qt::ShiftModifier, down);
    if (vk == VK_CONTROL) mods.setFlag(Qt::ControlModifier, down);
    if (vk == VK_MENU) mods.setFlag(Qt::AltModifier, down);
    m.modifiers = ModBits(mods);
    m.buttons = ButtonBits(QGuiApplication::mouseButtons());
    m.vk = vk;
    m.vkDown = down;
    const QString text = e->text();
    // The first character of printable text becomes the message's character, with DEL excluded.
    // Return, Backspace, Tab and Escape use their VK code, which equals their control character.
    if (down && !text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F)
        m.ch = text.toUcs4().value(0);
    else if (down && (vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE))
        m.ch = vk;
    Enqueue(m);
}

void HostWindow::keyPressEvent(QKeyEvent* e) { keyEvent(e, true); }
void HostWindow::keyReleaseEvent(QKeyEvent* e) { keyEvent(e, false); }

void HostWindow::focusInEvent(QFocusEvent*) {
    DepthGuard guard(depth_);
    WindowRecord* rec = Find(handle_);
    if (!rec || rec->destroying) return;
    // Activation comes first and focus after, as on Windows. The window is looked up again because
    // the activation handlers may destroy it.
    Send(handle_, WM_NCACTIVATE, 1, 0);
    Send(handle_, WM_ACTIVATE, WA_ACTIVE, 0);
    if (Find(handle_)) Send(handle_, WM_SETFOCUS, 0, 0);
}

void HostWindow::focusOutEvent(QFocusEvent*) {
    DepthGuard guard(depth_);
    WindowRecord* rec = Find(handle_);
    if (!rec || rec->destroying) return;
    // Deactivation mirrors focusInEvent: WM_NCACTIVATE and WM_ACTIVATE first, then WM_KILLFOCUS if
    // the window still exists.
    Send(handle_, WM_NCACTIVATE, 0, 0);
    Send(handle_, WM_ACTIVATE, WA_INACTIVE, 0);
    if (Find(handle_)) Send(handle_, WM_KILLFOCUS, 0, 0);
}

void HostWindow::timerEvent(QTimerEvent* e) {
    DepthGuard guard(depth_);
    WindowRecord* rec = Find(handle_);
    // A timer of a window whose record is gone is stopped so it cannot fire again.
    if (!rec) {
        killTimer(e->timerId());
        return;
    }
    const int id = e->timerId();
    // Pace timers are one-shot: stopped and cleared, so SchedulePaint can start the next one.
    if (id == rec->paceTimer) {
        killTimer(id);
        rec->paceTimer = 0;
        EnqueuePaintNow(handle_);
        return;
    }
    if (id == rec->hoverTimer) {
        killTimer(id);
        rec->hoverTimer = 0;
        // Hover is reported once per TrackMouseEvent call, and only while the cursor is still
        // inside.
        if (rec->trackHover && rec->mouseInside) {
            rec->trackHover = false;
            QueuedMsg m;
            m.msg.hwnd = handle_;
            m.msg.message = WM_MOUSEHOVER;
            // The hover point is the last known cursor position mapped into the window.
            const QPointF local = mapFromGlobal(H().cursorPos);
            m.msg.lParam = PointToLParam(static_cast<int>(local.x()), static_cast<int>(local.y()));
            m.msg.time = MessageTime();
            Enqueue(m);
        }
        return;
    }
    // Each toolkit timer id maps to one Qt timer id, and WM_TIMER carries the toolkit's id in
    // wParam.
    for (const auto& [tid, qtId] : rec->timers) {
        if (qtId != id) continue;
        QueuedMsg m;
        m.msg.hwnd = handle_;
        m.msg.message = WM_TIMER;
        m.msg.wParam = tid;
        m.msg.time = MessageTime();
        Enqueue(m);
        return;
    }
    // A Qt timer that matches none of the three kinds is stopped.
    killTimer(id);
}

}  // namespace tavri::host

using namespace tavri::host;

// ---- classes and creation --------------------------------------------------
bool RegisterClassW(const wchar_t* className, WNDPROC proc, UINT classStyle) {
    // emplace keeps the first registration. Registering a class name again returns false and
    // changes nothing.
    if (!className || !*className || !proc) return false;
    return H().classes.emplace(CString(className), std::make_pair(proc, classStyle)).second;
}

bool IsClassRegistered(const wchar_t* className) {
    return className && H().classes.count(CString(className)) != 0;
}

HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x, int y,
                     int width, int height, HWND owner, HINSTANCE instance, void* param) {
    // Windows are created only on the UI thread, and an unregistered class yields no window.
    if (!OnUiThread() || !className) return nullptr;
    auto cls = H().classes.find(CString(className));
    if (cls == H().classes.end()) return nullptr;
    // An owner handle that no longer resolves is treated as no owner.
    if (owner && !Find(owner)) owner = nullptr;

    auto* rec = new WindowRecord;
    {
        // Each handle is 4 above the previous one. It is added to the map and the creation order
        // under the lock that EnumHostWindows and DestroyWindow also take.
        std::lock_guard<std::mutex> lock(H().wlock);
        H().nextHandle += 4;
        rec->handle = reinterpret_cast<HWND>(H().nextHandle);
        H().windows[rec->handle] = rec;
        H().order.push_back(rec->handle);
    }
    const HWND hwnd = rec->handle;
    rec->className = className;
    rec->title = title ? title : L"";
    rec->proc = cls->second.first;
    rec->classStyle = cls->second.second;
    // WS_VISIBLE is kept out of the stored style. The window becomes visible only through
    // ShowWindow at the end, after WM_CREATE, with its WM_SHOWWINDOW.
    rec->style = style & ~WS_VISIBLE;
    rec->exStyle = exStyle;
    rec->owner = owner;
    // Negative sizes clamp to 0: a width of -5 leaves right equal to x.
    rec->rect = CRect(x, y, x + std::max(width, 0), y + std::max(height, 0));
    rec->enabled = !(style & WS_DISABLED);

    rec->qwin = new HostWindow(hwnd);
    // A layered window gets its alpha format before its platform window exists, and alphaFormat is
    // set so ApplyWindowFlags does not recreate it.
    if (exStyle & WS_EX_LAYERED) {
        QSurfaceFormat format;
        format.setAlphaBufferSize(8);
        rec->qwin->setFormat(format);
        rec->alphaFormat = true;
    }
    rec->qwin->setTitle(DesktopTitle(rec));
    // An owned window is a transient child of its owner's Qt window, which lets the desktop keep
    // it above the owner.
    if (owner) rec->qwin->setTransientParent(Find(owner)->qwin);
    // Flags, then geometry, then the backing store, all before any message reaches the window
    // procedure.
    ApplyWindowFlags(rec);
    PlaceQtWindow(rec);
    rec->store = new QBackingStore(rec->qwin);

    CREATESTRUCT cs;
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hwndParent = owner;
    cs.cx = rec->rect.Width();
    cs.cy = rec->rect.Height();
    cs.x = x;
    cs.y = y;
    cs.style = style;
    cs.lpszName = title;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    // A WM_NCCREATE result of 0 cancels creation. DestroyWindow then sends WM_DESTROY and removes
    // the record.
    if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        ::DestroyWindow(hwnd);
        return nullptr;
    }
    // The record is checked because the WM_NCCREATE handler may already have destroyed the window.
    // WM_CREATE returning -1 cancels creation as well.
    if (!Find(hwnd) || Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        ::DestroyWindow(hwnd);
        return nullptr;
    }
    if (!(rec = Find(hwnd))) return nullptr;
    // The window procedure gets its initial size and position before it is first shown.
    Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rec->rect.Width(), rec->rect.Height()));
    Send(hwnd, WM_MOVE, 0, MAKELPARAM(rec->rect.left, rec->rect.top));
    // Each step can destroy the window, so the handle is returned only if the record still exists.
    if ((style & WS_VISIBLE) && Find(hwnd)) ::ShowWindow(hwnd, SW_SHOW);
    return Find(hwnd) ? hwnd : nullptr;
}

// ---- destruction -----------------------------------------------------------
BOOL DestroyWindow(HWND hwnd) {
    if (!OnUiThread()) return 0;
    WindowRecord* rec = Find(hwnd);
    if (!rec || rec->destroying) return 0;
    // Marking first makes nested calls for this window return 0, keeps its Qt window hidden, and
    // stops input reaching it while it is torn down.
    rec->destroying = true;
    // Owned windows go first, as on Windows.
    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> lock(H().wlock);
        for (HWND h : H().order) {
            auto it = H().windows.find(h);
            if (it != H().windows.end() && it->second->owner == hwnd) owned.push_back(h);
        }
    }
    // Owned windows are listed under the lock but destroyed outside it. DestroyWindow takes the
    // same mutex again and sends messages.
    for (HWND h : owned) ::DestroyWindow(h);
    if (rec->visible) {
        rec->visible = false;
        SyncQtVisibility(rec);
    }
    // Capture is released while the window still exists, so it still receives WM_CAPTURECHANGED.
    if (H().capture == hwnd) ::ReleaseCapture();
    Send(hwnd, WM_DESTROY, 0, 0);
    Send(hwnd, WM_NCDESTROY, 0, 0);

    // Timers are stopped after WM_NCDESTROY, so a timer the window procedure kills in those
    // handlers is no longer in rec->timers.
    for (const auto& [tid, qtId] : rec->timers) rec->qwin->killTimer(qtId);
    rec->timers.clear();
    {
        std::lock_guard<std::mutex> lock(H().wlock);
        H().windows.erase(hwnd);
        H().order.erase(std::remove(H().order.begin(), H().order.end(), hwnd), H().order.end());
        // Any window still naming this one as owner loses the link, so Find on a stale owner
        // handle is never needed.
        for (auto& [h, other] : H().windows)
            if (other->owner == hwnd) other->owner = nullptr;
    }
    // Queued messages for the handle are discarded, including a pending WM_PAINT or input.
    DropQueuedFor(hwnd);
    // A modal loop waiting in GetMessageW checks its window only after the
    // next message: a window destroyed by a sent message (the desktop's
    // close) would leave the loop, and its disabled owner, waiting.
    if (!H().loops.empty()) ::PostMessageW(nullptr, WM_NULL, 0, 0);
    if (H().mouseWindow == hwnd) H().mouseWindow = nullptr;
    // The Qt window is not deleted here because this may run inside one of its own events. It
    // waits in doomed until FlushDoomed finds its depth at 0.
    delete rec->store;
    rec->qwin->detach();
    HideQtWindow(rec);
    H().doomed.push_back(rec->qwin);
    // The record is freed. From here a handle lookup returns null, which is what callers test
    // after every Send.
    delete rec;
    return 1;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) != nullptr; }

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A null procedure returns 0 without a call.
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE:
        // Nonzero lets CreateWindowExW go on to WM_CREATE.
        return 1;
    case WM_NCACTIVATE:
        return 1;
    // DefWindowProcW is the one place a close request turns into destruction.
    case WM_CLOSE:
        ::DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of an SC_ code are masked off before matching.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: return Send(hwnd, WM_CLOSE, 0, 0);
        case SC_MINIMIZE: ::ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ::ShowWindow(hwnd, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ::ShowWindow(hwnd, SW_RESTORE); return 0;
        default: return 0;
        }
    case WM_SYSKEYDOWN:
        // Alt+F4 closes: bit 29 is the Alt flag keyEvent sets.
        if (wParam == VK_F4 && (lParam & (1 << 29))) Send(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_NCLBUTTONDOWN:
        // A press on the area a window reports as its caption starts a move.
        if (wParam == HTCAPTION) HostStartSystemMove(hwnd);
        return 0;
    case WM_WINDOWPOSCHANGED: {
        auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
        if (!wp) return 0;
        // SetWindowPos marks unchanged position or size with SWP_NOMOVE or SWP_NOSIZE, so only
        // real changes produce WM_SIZE or WM_MOVE here. A maximized window reports SIZE_MAXIMIZED.
        if (!(wp->flags & SWP_NOSIZE)) Send(hwnd, WM_SIZE, IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED,
                                            MAKELPARAM(wp->cx, wp->cy));
        if (!(wp->flags & SWP_NOMOVE)) Send(hwnd, WM_MOVE, 0, MAKELPARAM(wp->x, wp->y));
        return 0;
    }
    case WM_PAINT: {
        // BeginPaint clears the update region, so an unhandled WM_PAINT does not come back.
        PAINTSTRUCT ps;
        ::BeginPaint(hwnd, &ps);
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return 0;
    }
}

// ---- window state ----------------------------------------------------------
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    WindowRecord* rec = Find(hwnd);
    if (!rec) return 0;
    switch (index) {
    // The returned style adds WS_VISIBLE, WS_DISABLED and WS_MINIMIZE from the state fields, since
    // the stored style never holds them.
    case GWL_STYLE: return static_cast<LONG_PTR>(rec->style | (rec->visible ? WS_VISIBLE : 0) |
                                                 (rec->enabled ? 0 : WS_DISABLED) |
                                                 (rec->minimized ? WS_MINIMIZE : 0));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(rec->exStyle);
    case GWLP_USERDATA: return rec->userData;
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(rec->proc);
    default: return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !OnUiThread()) return 0;
    // The old value is read through the getter, so the GWL_STYLE result includes the state bits.
    const LONG_PTR old = GetWindowLongPtrW(hwnd, index);
    switch (index) {
    case GWL_STYLE:
        // Visibility and enabling have their own calls.
        rec->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_DISABLED | WS_MINIMIZE);
        break;
    case GWL_EXSTYLE:
        rec->exStyle = static_cast<DWORD>(value);
        // New extended styles take effect at once, including topmost, click-through and the switch
        // to an alpha format for WS_EX_LAYERED.
        ApplyWindowFlags(rec);
        break;
    case GWLP_USERDATA:
        rec->userData = value;
        break;
    case GWL_WNDPROC:
        // A null procedure is ignored and the current one stays.
        if (value) rec->proc = reinterpret_cast<WNDPROC>(value);
        break;
    default:
        return 0;
    }
    return old;
}

HWND GetWindow(HWND hwnd, UINT relation) {
    WindowRecord* rec = Find(hwnd);
    // Only GW_OWNER is answered. Every other relation gives null.
    if (!rec || relation != GW_OWNER) return nullptr;
    return rec->owner;
}

CString GetClassNameW(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec ? rec->className : CString();
}

BOOL SetWindowTextW(HWND hwnd, const wchar_t* text) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !OnUiThread()) return 0;
    rec->title = text ? text : L"";
    // The Qt title is recomputed, since a desktop title or an owner's title may take precedence
    // over the window text.
    if (rec->qwin) rec->qwin->setTitle(DesktopTitle(rec));
    return 1;
}

BOOL SetWindowDesktopTitle(HWND hwnd, const wchar_t* text) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !OnUiThread()) return 0;
    // An empty desktop title falls back to the window text or the owner's title again.
    rec->displayTitle = text ? text : L"";
    if (rec->qwin) rec->qwin->setTitle(DesktopTitle(rec));
    return 1;
}

CString GetWindowDesktopTitle(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    // This returns the title the desktop was given, after the owner fallback.
    return rec && rec->qwin ? CString(rec->qwin->title().toStdWString()) : CString();
}

CString GetWindowTextW(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec ? rec->title : CString();
}

std::vector<HWND> EnumHostWindows() {
    std::lock_guard<std::mutex> lock(H().wlock);
    // A copy is returned, so callers can iterate without the lock while windows are created or
    // destroyed.
    return H().order;
}

HWND FindWindowW(const wchar_t* className, const wchar_t* title) {
    // The first match in creation order wins. A null class or title matches any, and windows being
    // destroyed are skipped.
    for (HWND h : EnumHostWindows()) {
        WindowRecord* rec = Find(h);
        if (!rec || rec->destroying) continue;
        if (className && rec->className != className) continue;
        if (title && rec->title != title) continue;
        return h;
    }
    return nullptr;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    if (!OnUiThread()) {
        // Carried over to the UI thread; the caller cannot wait for the
        // previous state without risking a wait on a busy UI thread.
        if (!Find(hwnd)) return 0;
        // The result only says whether the call was passed on, not whether the window was visible
        // before.
        return HostInvokeOnUiThread([hwnd, cmd] { ::ShowWindow(hwnd, cmd); }) ? 1 : 0;
    }
    WindowRecord* rec = Find(hwnd);
    if (!rec || rec->destroying) return 0;
    // The result is the previous visibility, as Windows returns it, for every command.
    const BOOL wasVisible = rec->visible ? 1 : 0;
    // Commands meant not to activate, and WS_EX_NOACTIVATE windows, never request activation.
    const bool activate = cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA && cmd != SW_SHOWMINNOACTIVE &&
                          !(rec->exStyle & WS_EX_NOACTIVATE);
    switch (cmd) {
    case SW_HIDE:
        if (!rec->visible) return wasVisible;
        // WM_SHOWWINDOW goes out before the state changes, and its handler may destroy the window.
        Send(hwnd, WM_SHOWWINDOW, 0, 0);
        if (!(rec = Find(hwnd))) return wasVisible;
        rec->visible = false;
        SyncQtVisibility(rec);
        return wasVisible;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        if (!rec->visible) Send(hwnd, WM_SHOWWINDOW, 1, 0);
        if (!(rec = Find(hwnd))) return wasVisible;
        rec->visible = true;
        // The flag is set before showMinimized, so the WindowStateChange that follows compares
        // equal and WM_SIZE is sent only here. A hidden Qt window is shown minimized by
        // SyncQtVisibility.
        if (!rec->minimized) {
            rec->minimized = true;
            if (rec->qwin && rec->qwin->isVisible()) rec->qwin->showMinimized();
            SyncQtVisibility(rec);
            Send(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
        }
        return wasVisible;
    case SW_SHOWMAXIMIZED: {
        if (!rec->visible) Send(hwnd, WM_SHOWWINDOW, 1, 0);
        if (!(rec = Find(hwnd))) return wasVisible;
        rec->visible = true;
        rec->minimized = false;
        if (!rec->maximized) {
            rec->maximized = true;
            // The rect before maximizing is saved for SW_RESTORE. maximized is already true when
            // SetWindowPos runs, so its WM_SIZE says SIZE_MAXIMIZED.
            rec->restoreRect = rec->rect;
            const CRect work = GetWorkAreaNear(rec->rect);
            ::SetWindowPos(hwnd, nullptr, work.left, work.top, work.Width(), work.Height(), SWP_NOZORDER);
            if (!(rec = Find(hwnd))) return wasVisible;
        }
        SyncQtVisibility(rec);
        if (activate && rec->qwin) rec->qwin->requestActivate();
        return wasVisible;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    default: {
        if (!rec->visible) Send(hwnd, WM_SHOWWINDOW, 1, 0);
        if (!(rec = Find(hwnd))) return wasVisible;
        const bool becameVisible = !rec->visible;
        rec->visible = true;
        // SW_SHOW and SW_SHOWNA leave a minimized window minimized. Every other command here
        // restores it.
        if (rec->minimized && cmd != SW_SHOW && cmd != SW_SHOWNA) {
            rec->minimized = false;
            if (rec->qwin) rec->qwin->showNormal();
            Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rec->rect.Width(), rec->rect.Height()));
            if (!(rec = Find(hwnd))) return wasVisible;
        }
        // Only SW_RESTORE and SW_SHOWNORMAL leave the maximized state. SW_SHOW on a maximized
        // window keeps it maximized.
        if (rec->maximized && (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL)) {
            rec->maximized = false;
            const CRect r = rec->restoreRect;
            ::SetWindowPos(hwnd, nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER);
            if (!(rec = Find(hwnd))) return wasVisible;
        }
        SyncQtVisibility(rec);
        // A window that just became visible is repainted whole, with its background erased.
        if (becameVisible) ::InvalidateRect(hwnd, nullptr, 1);
        // Activation is skipped when the Qt window stayed hidden, for example for a zero-sized
        // window.
        if (activate && rec->qwin && rec->qwin->isVisible()) {
            rec->qwin->requestActivate();
            rec->qwin->raise();
        }
        return wasVisible;
    }
    }
}

BOOL IsWindowVisible(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec && rec->visible ? 1 : 0;
}

BOOL IsIconic(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec && rec->minimized ? 1 : 0;
}

BOOL IsZoomed(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec && rec->maximized ? 1 : 0;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    if (!OnUiThread()) {
        if (!Find(hwnd)) return 0;
        // Off the UI thread, the result only says whether the call was passed on.
        return HostInvokeOnUiThread([hwnd, enable] { ::EnableWindow(hwnd, enable); }) ? 1 : 0;
    }
    WindowRecord* rec = Find(hwnd);
    if (!rec) return 0;
    // The result is the previous disabled state, so 1 means the window was disabled.
    const BOOL wasDisabled = rec->enabled ? 0 : 1;
    const bool on = enable != 0;
    if (rec->enabled == on) return wasDisabled;
    rec->enabled = on;
    // A disabled window gives up the capture, which would otherwise keep routing the mouse to a
    // window that ignores input.
    if (!on && H().capture == hwnd) ::ReleaseCapture();
    Send(hwnd, WM_ENABLE, on ? 1 : 0, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec && rec->enabled ? 1 : 0;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !OnUiThread() || rec->destroying) return 0;
    WINDOWPOS wp;
    wp.hwnd = hwnd;
    wp.hwndInsertAfter = insertAfter;
    // Ignored coordinates are filled from the current rect and negative sizes clamp to 0, so wp
    // always describes the full target rect.
    wp.x = (flags & SWP_NOMOVE) ? rec->rect.left : x;
    wp.y = (flags & SWP_NOMOVE) ? rec->rect.top : y;
    wp.cx = (flags & SWP_NOSIZE) ? rec->rect.Width() : std::max(cx, 0);
    wp.cy = (flags & SWP_NOSIZE) ? rec->rect.Height() : std::max(cy, 0);
    wp.flags = flags;
    // WM_WINDOWPOSCHANGING may edit wp, and the final rect is taken from it afterwards.
    Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    if (!(rec = Find(hwnd))) return 0;
    const bool moved = wp.x != rec->rect.left || wp.y != rec->rect.top;
    const bool sized = wp.cx != rec->rect.Width() || wp.cy != rec->rect.Height();
    // Unchanged parts are flagged, so WM_WINDOWPOSCHANGED does not send WM_MOVE or WM_SIZE for
    // them. Moving to the current x and y adds SWP_NOMOVE.
    if (!moved) wp.flags |= SWP_NOMOVE;
    if (!sized) wp.flags |= SWP_NOSIZE;
    rec->rect = CRect(wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy);
    // A zero-sized rect is recorded but not given to Qt. SyncQtVisibility below hides such a
    // window instead.
    if (rec->qwin && (moved || sized) && HasArea(rec)) PlaceQtWindow(rec);
    if (!(flags & SWP_NOZORDER) && rec->qwin) {
        // HWND_TOPMOST and HWND_NOTOPMOST change the extended style and reapply the flags. Then
        // the window is raised like any other insertAfter value except HWND_BOTTOM.
        if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
            if (insertAfter == HWND_TOPMOST) rec->exStyle |= WS_EX_TOPMOST;
            else rec->exStyle &= ~WS_EX_TOPMOST;
            ApplyWindowFlags(rec);
        }
        if (insertAfter == HWND_BOTTOM) rec->qwin->lower();
        else rec->qwin->raise();
    }
    if (flags & SWP_SHOWWINDOW) ::ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ::ShowWindow(hwnd, SW_HIDE);
    // Showing or hiding may destroy the window, and the call still counts as done.
    if (!(rec = Find(hwnd))) return 1;
    SyncQtVisibility(rec);
    // Only size changes invalidate. A pure move keeps the surface, since it is in window
    // coordinates.
    if (sized && !(flags & SWP_NOREDRAW)) ::InvalidateRect(hwnd, nullptr, 1);
    // SWP_FRAMECHANGED sends WM_WINDOWPOSCHANGED even when nothing moved.
    if (moved || sized || (flags & SWP_FRAMECHANGED))
        Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    return 1;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    // Without repaint the new area is not invalidated.
    return ::SetWindowPos(hwnd, nullptr, x, y, width, height,
                          SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND hwnd, CRect* rect) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !rect) return 0;
    *rect = rec->rect;
    return 1;
}

BOOL GetClientRect(HWND hwnd, CRect* rect) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !rect) return 0;
    *rect = ClientRectOf(rec);
    return 1;
}

BOOL ClientToScreen(HWND hwnd, CPoint* pt) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !pt) return 0;
    // The client origin is the window's top-left corner: a point at x 5 in a window at left 100 is
    // x 105 on screen.
    pt->x += rec->rect.left;
    pt->y += rec->rect.top;
    return 1;
}

BOOL ScreenToClient(HWND hwnd, CPoint* pt) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !pt) return 0;
    pt->x -= rec->rect.left;
    pt->y -= rec->rect.top;
    return 1;
}

BOOL BringWindowToTop(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !rec->qwin || !OnUiThread()) return 0;
    rec->qwin->raise();
    return 1;
}

BOOL SetForegroundWindow(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !rec->qwin || !OnUiThread()) return 0;
    rec->qwin->raise();
    rec->qwin->requestActivate();
    return 1;
}

HWND SetActiveWindow(HWND hwnd) {
    // The old window is read before activation is requested. The change itself happens when the
    // platform grants it.
    const HWND old = GetActiveWindow();
    SetForegroundWindow(hwnd);
    return old;
}

HWND GetActiveWindow() {
    // A Qt focus window that is not a HostWindow gives null.
    auto* w = dynamic_cast<HostWindow*>(QGuiApplication::focusWindow());
    return w ? w->handle() : nullptr;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetFocus(HWND hwnd) {
    const HWND old = GetActiveWindow();
    // Focus works on whole windows here, so focusing another window activates it.
    if (hwnd && hwnd != old) SetForegroundWindow(hwnd);
    return old;
}

HWND GetFocus() { return GetActiveWindow(); }

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !OnUiThread()) return 0;
    if (flags & LWA_ALPHA) {
        // The constant alpha becomes window opacity: 128 gives about 0.5.
        rec->constAlpha = alpha;
        if (rec->qwin) rec->qwin->setOpacity(alpha / 255.0);
    }
    // Colour keying is read in Present. Turning it on also makes the window layered and gives it
    // an alpha surface, so the holes can show through.
    rec->useColorKey = (flags & LWA_COLORKEY) != 0;
    rec->colorKey = key;
    if (rec->useColorKey) {
        rec->exStyle |= WS_EX_LAYERED;
        ApplyWindowFlags(rec);
    }
    ::InvalidateRect(hwnd, nullptr, 0);
    return 1;
}

BOOL SetWindowRoundRegion(HWND hwnd, int radius) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !rec->qwin || !OnUiThread()) return 0;
    rec->roundRadius = radius;
    // A radius of 0 or less removes the mask.
    if (radius <= 0) {
        rec->qwin->setMask(QRegion());
        return 1;
    }
    // The mask is built for the current size only.
    const int w = rec->rect.Width();
    const int h = rec->rect.Height();
    QRegion region(0, 0, w, h);
    const int d = radius * 2;
    // Cut the four corners away outside the quarter circles.
    QRegion corner(0, 0, radius, radius);
    // Each corner square minus a circle of diameter 2r at that corner leaves the part outside the
    // curve. With r 8 and width 100, the top right takes square (92,0 8×8) minus the ellipse in
    // (84,0 16×16).
    QRegion tl = corner - QRegion(0, 0, d, d, QRegion::Ellipse);
    QRegion tr = QRegion(w - radius, 0, radius, radius) - QRegion(w - d, 0, d, d, QRegion::Ellipse);
    QRegion bl = QRegion(0, h - radius, radius, radius) - QRegion(0, h - d, d, d, QRegion::Ellipse);
    QRegion br = QRegion(w - radius, h - radius, radius, radius) - QRegion(w - d, h - d, d, d, QRegion::Ellipse);
    rec->qwin->setMask(region - tl - tr - bl - br);
    return 1;
}

// ---- painting --------------------------------------------------------------
namespace {

// More rectangles than this are merged: painting one a little larger costs
// less than the fixed price of another.
constexpr std::size_t kMaxUpdateRects = 160;

// Widened to 64 bits so large areas cannot overflow: 50000 × 50000 does not fit in an int.
long long Area(const CRect& r) { return static_cast<long long>(r.Width()) * r.Height(); }

// Edges may coincide, so a rect covers itself.
bool Covers(const CRect& outer, const CRect& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The first `known` rectangles of the list (within knownBounds) are checked
// against `r`; the others came with it in one request.
void AddUpdateRect(WindowRecord* rec, CRect r, std::size_t known, const CRect& knownBounds) {
    auto& list = rec->updateRects;
    // known never exceeds the list, and rectangles past it are compared against none.
    known = std::min(known, list.size());
    // A rectangle clear of the known bounds, with room left, is appended without any covering
    // checks.
    if (list.size() < kMaxUpdateRects && !r.Intersects(knownBounds)) {
        list.push_back(r);
        rec->update.UnionRect(rec->update, r);
        return;
    }
    for (;;) {
        // A rectangle inside one already listed adds nothing.
        for (std::size_t i = 0; i < known; ++i)
            if (Covers(list[i], r)) return;
        const auto end = list.begin() + static_cast<std::ptrdiff_t>(known);
        // Known rectangles the new one covers are removed, and known shrinks by the number
        // removed.
        const auto kept = std::remove_if(list.begin(), end, [&](const CRect& e) { return Covers(r, e); });
        known -= static_cast<std::size_t>(end - kept);
        list.erase(kept, end);
        if (list.size() < kMaxUpdateRects) break;
        // Full: the new rectangle joins the one it grows least.
        std::size_t best = 0;
        long long growth = -1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            CRect u;
            u.UnionRect(list[i], r);
            const long long g = Area(u) - Area(list[i]);
            if (growth < 0 || g < growth) {
                growth = g;
                best = i;
            }
        }
        // The merged rectangle replaces that entry, and the loop runs again with it, since it may
        // now cover others or still find the list full.
        r.UnionRect(r, list[best]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(best));
        // The merged rectangle may now cover any of them.
        known = list.size();
    }
    list.push_back(r);
    rec->update.UnionRect(rec->update, r);
}

}  // namespace

void tavri::host::ClearUpdate(WindowRecord* rec) {
    // The bounds, the list and the erase request are all cleared.
    rec->update.SetRectEmpty();
    rec->updateRects.clear();
    rec->updateErase = false;
}

BOOL InvalidateRect(HWND hwnd, const CRect* rect, BOOL erase) {
    if (!OnUiThread()) {
        // Another thread's repaint request is carried over to the UI thread.
        if (!Find(hwnd)) return 0;
        // The rect is copied by value into the call, since the caller's pointer need not outlive
        // this function.
        const bool whole = rect == nullptr;
        const CRect r = rect ? *rect : CRect();
        return HostInvokeOnUiThread([hwnd, whole, r, erase] { ::InvalidateRect(hwnd, whole ? nullptr : &r, erase); })
                   ? 1
                   : 0;
    }
    WindowRecord* rec = Find(hwnd);
    if (!rec) return 0;
    const CRect client = ClientRectOf(rec);
    CRect r = rect ? *rect : client;
    // A rectangle outside the client area adds nothing but still succeeds.
    if (!r.IntersectRect(r, client)) return 1;
    AddUpdateRect(rec, r, rec->updateRects.size(), rec->update);
    // The erase request stays set until the update is cleared, even if later invalidations do not
    // ask for it.
    if (erase) rec->updateErase = true;
    SchedulePaint(rec);
    return 1;
}

BOOL InvalidateRects(HWND hwnd, const std::vector<CRect>& rects) {
    if (!OnUiThread()) {
        if (!Find(hwnd)) return 0;
        return HostInvokeOnUiThread([hwnd, rects] { ::InvalidateRects(hwnd, rects); }) ? 1 : 0;
    }
    WindowRecord* rec = Find(hwnd);
    if (!rec) return 0;
    const CRect client = ClientRectOf(rec);
    // The list and bounds are taken before the batch, so rectangles of one call are checked
    // against the earlier ones but not against each other.
    const std::size_t known = rec->updateRects.size();
    const CRect knownBounds = rec->update;
    for (const CRect& rect : rects) {
        CRect r;
        if (r.IntersectRect(rect, client)) AddUpdateRect(rec, r, known, knownBounds);
    }
    SchedulePaint(rec);
    return 1;
}

BOOL ValidateRect(HWND hwnd, const CRect* rect) {
    WindowRecord* rec = Find(hwnd);
    if (!rec) return 0;
    if (!rect) {
        ClearUpdate(rec);
        return 1;
    }
    // Rectangles of the update that `rect` covers are done; the others stay whole.
    auto& list = rec->updateRects;
    // Only rectangles fully inside rect are removed. A partly covered one stays whole, and the
    // bounds are rebuilt from what remains.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const CRect& e) { return Covers(*rect, e); }), list.end());
    if (list.empty()) {
        ClearUpdate(rec);
        return 1;
    }
    rec->update.SetRectEmpty();
    for (const CRect& e : list) rec->update.UnionRect(rec->update, e);
    return 1;
}

BOOL GetUpdateRect(HWND hwnd, CRect* rect, BOOL) {
    WindowRecord* rec = Find(hwnd);
    if (!rec) return 0;
    if (rect) *rect = rec->update;
    // Returns 1 exactly when something is left to paint.
    return rec->update.IsRectEmpty() ? 0 : 1;
}

BOOL UpdateWindow(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !OnUiThread()) return 0;
    // Hidden windows or windows with nothing to paint return without a WM_PAINT.
    if (rec->update.IsRectEmpty() || !rec->visible) return 1;
    // The paint happens now, so the pace timer and the queued flag are cleared and a later
    // invalidation can schedule again.
    if (rec->paceTimer) {
        rec->qwin->killTimer(rec->paceTimer);
        rec->paceTimer = 0;
    }
    rec->paintQueued = false;
    rec->paintBegun = false;
    Send(hwnd, WM_PAINT, 0, 0);
    // A WM_PAINT handler that never called BeginPaint still has its update cleared, so the window
    // does not ask again and again.
    if ((rec = Find(hwnd)) != nullptr && !rec->paintBegun) ClearUpdate(rec);
    return 1;
}

Image* BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !ps) return nullptr;
    // The rectangles are handed over by swap, which leaves the record's list empty for
    // invalidations made during the paint.
    ps->rcPaint = rec->update;
    ps->rects.swap(rec->updateRects);
    ps->fErase = rec->updateErase ? 1 : 0;
    ClearUpdate(rec);
    rec->paintBegun = true;
    // Rectangles that cover most of their bounds are painted as the bounds,
    // in one pass.
    long long sum = 0;
    for (const CRect& r : ps->rects) sum += Area(r);
    // Rectangles covering at least three quarters of their bounds are painted as the bounds. Two
    // 10×10 rects in 20×10 bounds give 200 × 4 ≥ 200 × 3, one rect. Overlapping rects count twice
    // in the sum.
    if (ps->rects.size() > 1 && sum * 4 >= Area(ps->rcPaint) * 3) ps->rects.assign(1, ps->rcPaint);
    // Bounds without a list become a single rectangle, so there is always something to iterate
    // over.
    if (ps->rects.empty() && !ps->rcPaint.IsRectEmpty()) ps->rects.push_back(ps->rcPaint);
    // WM_ERASEBKGND is sent before the surface is handed out, and its handler may destroy the
    // window.
    if (ps->fErase) Send(hwnd, WM_ERASEBKGND, 0, 0);
    if (!(rec = Find(hwnd))) return nullptr;
    const CSize size = rec->rect.Size();
    // A window with no area gets no surface and an empty paint.
    if (size.cx <= 0 || size.cy <= 0) {
        ps->surface = nullptr;
        ps->rcPaint.SetRectEmpty();
        ps->rects.clear();
        return nullptr;
    }
    // The surface is replaced when the window size changes, and kept as it is otherwise.
    if (rec->surface.Size() != size) rec->surface = Image(size.cx, size.cy);
    ps->surface = &rec->surface;
    return ps->surface;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !ps) return 0;
    if (ps->surface && !ps->rcPaint.IsRectEmpty()) {
        // A window procedure that widened rcPaint painted all of it.
        CRect bounds;
        for (const CRect& r : ps->rects) bounds.UnionRect(bounds, r);
        // If the window procedure changed rcPaint, the list no longer describes what was painted,
        // so all of rcPaint is presented.
        if (bounds != ps->rcPaint) Present(rec, ps->rcPaint);
        else Present(rec, ps->rects);
        // paintCount lets exposeEvent present from the surface instead of asking for a paint.
        ++rec->paintCount;
        rec->lastPaintRect = ps->rcPaint;
    }
    // The end time is recorded even when nothing was presented, and SchedulePaint paces from it.
    rec->lastPaintEnd = NowMs();
    return 1;
}

// ---- mouse, cursor and capture ---------------------------------------------
HWND SetCapture(HWND hwnd) {
    // The previous capture is returned even when the new window is unknown or the call is off the
    // UI thread.
    const HWND old = H().capture;
    WindowRecord* rec = Find(hwnd);
    if (!rec || !OnUiThread()) return old;
    H().capture = hwnd;
    // The Qt grab routes mouse events to this window while the button is outside it.
    if (rec->qwin) rec->qwin->setMouseGrabEnabled(true);
    return old;
}

BOOL ReleaseCapture() {
    const HWND old = H().capture;
    if (!old) return 1;
    H().capture = nullptr;
    if (WindowRecord* rec = Find(old)) {
        if (rec->qwin) rec->qwin->setMouseGrabEnabled(false);
        // WM_CAPTURECHANGED reaches the losing window after the capture is already cleared, so
        // GetCapture there returns null.
        Send(old, WM_CAPTURECHANGED, 0, 0);
    }
    return 1;
}

// A destroyed capture window gives null.
HWND GetCapture() { return Find(H().capture) ? H().capture : nullptr; }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
    if (!tme) return 0;
    WindowRecord* rec = Find(tme->hwndTrack);
    if (!rec) return 0;
    // TME_CANCEL clears the given kinds of tracking. The hover timer itself is left to timerEvent,
    // which then sends nothing.
    if (tme->dwFlags & TME_CANCEL) {
        if (tme->dwFlags & TME_LEAVE) rec->trackLeave = false;
        if (tme->dwFlags & TME_HOVER) rec->trackHover = false;
        return 1;
    }
    if (tme->dwFlags & TME_LEAVE) rec->trackLeave = true;
    if (tme->dwFlags & TME_HOVER) {
        rec->trackHover = true;
        // HOVER_DEFAULT means 400 ms, and other values are used as milliseconds.
        rec->hoverTime = tme->dwHoverTime == HOVER_DEFAULT ? 400 : static_cast<int>(tme->dwHoverTime);
        if (rec->qwin) {
            if (rec->hoverTimer) rec->qwin->killTimer(rec->hoverTimer);
            // Tracking again restarts the timer, so the hover time counts from this call.
            rec->hoverTimer = rec->qwin->startTimer(rec->hoverTime, Qt::PreciseTimer);
        }
    }
    return 1;
}

HCURSOR LoadCursorW(HINSTANCE, UINT id) {
    switch (id) {
    case IDC_ARROW: case IDC_IBEAM: case IDC_WAIT: case IDC_CROSS: case IDC_SIZEWE: case IDC_SIZENS:
    case IDC_HAND: case IDC_HELP:
        // The cursor handle is the id itself, and SetCursor turns it back into an id. Unknown ids
        // give null.
        return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(id));
    default:
        return nullptr;
    }
}

HCURSOR SetCursor(HCURSOR cursor) {
    // The previous cursor is rebuilt from its stored id.
    const HCURSOR old = LoadCursorW(nullptr, H().currentCursor);
    // A null cursor changes nothing and returns the current one.
    if (!cursor) return old;
    const UINT id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(cursor));
    H().cursorSetInDispatch = true;
    H().currentCursor = id;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (id) {
    case IDC_IBEAM: shape = Qt::IBeamCursor; break;
    case IDC_WAIT: shape = Qt::WaitCursor; break;
    case IDC_CROSS: shape = Qt::CrossCursor; break;
    case IDC_SIZEWE: shape = Qt::SizeHorCursor; break;
    case IDC_SIZENS: shape = Qt::SizeVerCursor; break;
    case IDC_HAND: shape = Qt::PointingHandCursor; break;
    case IDC_HELP: shape = Qt::WhatsThisCursor; break;
    default: break;
    }
    if (WindowRecord* rec = Find(H().mouseWindow)) {
        // The shape goes to the window under the mouse, and Qt is told only when that window's
        // shape changes.
        if (rec->cursor != id && rec->qwin) rec->qwin->setCursor(QCursor(shape));
        rec->cursor = id;
    }
    return old;
}

BOOL GetCursorPos(CPoint* pt) {
    if (!pt) return 0;
    pt->x = static_cast<int>(H().cursorPos.x());
    pt->y = static_cast<int>(H().cursorPos.y());
    return 1;
}

// The key's high bit in keyState becomes 0x8000, which makes the SHORT negative, the usual test
// for a held key. The index is masked to 0–255.
SHORT GetKeyState(int vk) { return (H().keyState[vk & 0xFF] & 0x80) ? static_cast<SHORT>(0x8000) : 0; }

// A fixed double-click time in milliseconds, used by the press handler.
UINT GetDoubleClickTime() { return 500; }

BOOL HostStartSystemMove(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !rec->qwin || !OnUiThread()) return 0;
    // Counted for every request, whether the platform or the fallback does the move.
    ++rec->systemMoves;
    // If the platform accepts, the compositor moves the window and no events follow here.
    if (rec->qwin->startSystemMove()) return 1;
    // The platform cannot move it: follow the mouse until the button is up.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) return 0;
    rec->manualMove = true;
    rec->manualMoved = false;
    // The starting cursor and rect anchor the absolute positions mouseMoveEvent computes.
    rec->manualLastLocal = rec->qwin->mapFromGlobal(H().cursorPos);
    rec->moveStartCursor = H().cursorPos;
    rec->moveStartRect = rec->rect;
    return 1;
}

BOOL SetWindowIcon(HWND hwnd, HICON icon) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || !rec->qwin || !icon || icon->IsNull()) return 0;
    // A null handle or empty image leaves the icon unchanged and returns 0.
    rec->qwin->setIcon(QIcon(QPixmap::fromImage(icon->impl()->img)));
    return 1;
}

// ---- screens ---------------------------------------------------------------
CRect GetWorkAreaNear(const CRect& rect) {
    if (!QGuiApplication::instance()) return CRect();
    // The screen holding the rect's centre is chosen first.
    QScreen* screen = QGuiApplication::screenAt(QPoint(rect.CenterPoint().x, rect.CenterPoint().y));
    if (!screen) {
        // Nearest screen: the one whose area is closest to the rect's centre.
        double best = 1e18;
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect g = s->geometry();
            const double dx = std::max({g.left() - rect.CenterPoint().x, 0, rect.CenterPoint().x - g.right()});
            const double dy = std::max({g.top() - rect.CenterPoint().y, 0, rect.CenterPoint().y - g.bottom()});
            if (dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                screen = s;
            }
        }
    }
    // With no screen found, the primary screen is used, and with none at all the result is empty.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return CRect();
    const QRect a = screen->availableGeometry();
    // The available geometry leaves out panels and docks. It is returned with exclusive right and
    // bottom edges.
    return CRect(a.left(), a.top(), a.left() + a.width(), a.top() + a.height());
}

CRect GetPrimaryScreenRect() {
    QScreen* screen = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return CRect();
    // The primary screen's full geometry, panels included, with exclusive right and bottom.
    const QRect g = screen->geometry();
    return CRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
}
