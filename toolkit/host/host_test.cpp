// Test hooks: input goes in through the platform's window-system entry
// points (the ones real input takes), so the window's own event handlers turn
// it into messages; painted surfaces can be read back.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWheelEvent>

#include <chrono>

#include "host_internal.h"
#include "tavri/host_test.h"

// The platform's input entry points the Qt test library uses as well.
extern Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                             Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                             Qt::KeyboardModifiers mods, int timestamp);
// These declarations must match the Qt library's signatures exactly, since a mismatch changes the
// mangled name and the link fails.
extern Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                           const QString& text, bool autorep, ushort count);

using namespace tavri::host;

namespace {

// Buttons held, kept across calls and shared by all windows, because every mouse event must report
// all buttons still down.
Qt::MouseButtons g_buttons;
// Raised by 10 before each mouse event, so the first event carries 11 and later ones keep
// increasing.
int g_timestamp = 1;

// Only visible windows qualify, so the input hooks return false for a hidden window.
HostWindow* WindowOf(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec && rec->qwin && rec->qwin->isVisible() ? rec->qwin : nullptr;
}

Qt::KeyboardModifiers Mods(int m) {
    Qt::KeyboardModifiers mods;
    if (m & kTestShift) mods |= Qt::ShiftModifier;
    if (m & kTestCtrl) mods |= Qt::ControlModifier;
    if (m & kTestAlt) mods |= Qt::AltModifier;
    return mods;
}

}  // namespace

bool HostTestMouse(HWND hwnd, TestMouse kind, int x, int y) {
    HostWindow* w = WindowOf(hwnd);
    if (!w) return false;
    const QPointF local(x, y);
    // Global position is the window rect's origin plus the local point: with left 100, top 50 and
    // x=10, y=5 it is (110, 55).
    const QPointF global = QPointF(Find(hwnd)->rect.left + x, Find(hwnd)->rect.top + y);
    Qt::MouseButton button = Qt::NoButton;
    QEvent::Type type = QEvent::MouseMove;
    switch (kind) {
    case TestMouse::Move: break;
    // A press adds its button to g_buttons before sending and a release removes it first, so a
    // Move after LeftDown reports the button held, as in a drag.
    case TestMouse::LeftDown: button = Qt::LeftButton; type = QEvent::MouseButtonPress; g_buttons |= button; break;
    case TestMouse::LeftUp: button = Qt::LeftButton; type = QEvent::MouseButtonRelease; g_buttons &= ~button; break;
    case TestMouse::RightDown: button = Qt::RightButton; type = QEvent::MouseButtonPress; g_buttons |= button; break;
    case TestMouse::RightUp: button = Qt::RightButton; type = QEvent::MouseButtonRelease; g_buttons &= ~button; break;
    }
    // Modifiers come from the application's current keyboard state, not from any test modifier
    // bits.
    qt_handleMouseEvent(w, local, global, g_buttons, button, type, QGuiApplication::keyboardModifiers(),
                        g_timestamp += 10);
    return true;
}

bool HostTestMouseLeave(HWND hwnd) {
    HostWindow* w = WindowOf(hwnd);
    if (!w) return false;
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w, &leave);
    return true;
}

bool HostTestWheel(HWND hwnd, int delta, int x, int y) {
    HostWindow* w = WindowOf(hwnd);
    if (!w) return false;
    const QPointF local(x, y);
    const QPointF global = QPointF(Find(hwnd)->rect.left + x, Find(hwnd)->rect.top + y);
    // The delta goes in as a vertical angle delta with no pixel delta, carrying the buttons still
    // held; sendEvent delivers it synchronously.
    QWheelEvent ev(local, global, QPoint(), QPoint(0, delta), g_buttons, QGuiApplication::keyboardModifiers(),
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &ev);
    return true;
}

bool HostTestKey(HWND hwnd, UINT vk, bool down, int modifiers) {
    HostWindow* w = WindowOf(hwnd);
    if (!w) return false;
    bool keypad = false;
    const int key = VkToQtKey(vk, &keypad);
    if (!key) return false;
    Qt::KeyboardModifiers mods = Mods(modifiers);
    if (keypad) mods |= Qt::KeypadModifier;
    QString text;
    // Text is made only for printable ASCII keys without Ctrl or Alt. Qt letter codes are upper
    // case, so Key_A gives "a", or "A" with Shift; Shift does not change a digit, so Key_1 stays
    // "1".
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde && !(modifiers & (kTestCtrl | kTestAlt))) {
        QChar c(key);
        text = (modifiers & kTestShift) ? QString(c) : QString(c).toLower();
    }
    // No autorepeat and a count of 1; a release carries the same text as its press.
    qt_handleKeyEvent(w, down ? QEvent::KeyPress : QEvent::KeyRelease, key, mods, text, false, 1);
    return true;
}

bool HostTestCloseButton(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    // Uses Find rather than WindowOf, so a close request also reaches a hidden window.
    if (!rec || !rec->qwin) return false;
    QCloseEvent ev;
    QCoreApplication::sendEvent(rec->qwin, &ev);
    return true;
}

bool HostTestActivate(HWND hwnd) {
    HostWindow* w = WindowOf(hwnd);
    if (!w) return false;
    // requestActivate asks the window system, so activation need not have happened when this
    // returns true.
    w->requestActivate();
    return true;
}

Image HostTestSurface(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec ? rec->surface : Image();
}

Image HostTestScreenImage(HWND hwnd) {
    HostWindow* w = WindowOf(hwnd);
    if (!w || !w->screen()) return Image();
    // Grabs what the screen shows for the window, unlike HostTestSurface, and stores it
    // premultiplied ARGB32 directly in the Image.
    const QImage shot = w->screen()->grabWindow(w->winId()).toImage();
    if (shot.isNull()) return Image();
    Image out(shot.width(), shot.height());
    out.impl()->img = shot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return out;
}

int HostTestPaintCount(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    // An unknown window gives 0, the same as a window never painted.
    return rec ? rec->paintCount : 0;
}

CRect HostTestLastPaintRect(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec ? rec->lastPaintRect : CRect();
}

std::vector<CRect> HostTestPresentRegion(const std::vector<CRect>& parts) {
    std::vector<QRect> q;
    // CRect holds right and bottom while QRect holds width and height: CRect(10,20,30,50) becomes
    // QRect(10,20,20,30) and converts back to the same CRect.
    for (const CRect& r : parts) q.emplace_back(r.left, r.top, r.Width(), r.Height());
    std::vector<CRect> out;
    for (const QRect& r : RegionOf(q)) out.emplace_back(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
    return out;
}

bool HostTestPaintPending(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec && !rec->update.IsRectEmpty();
}

UINT HostTestCursor(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec ? rec->cursor : 0;
}

int HostTestSystemMoveCount(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec ? rec->systemMoves : 0;
}

void HostTestForgetClicks() {
    for (HWND h : EnumHostWindows())
        if (WindowRecord* rec = Find(h)) rec->lastDownTime = -100000;
}

namespace {

// Dispatches what is queued; a quit stops the pump and is posted again.
bool PumpOnce() {
    MSG msg;
    while (PeekMessageW(&msg, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Reposting the quit with its exit code leaves it for an outer loop; returning false
            // ends the pumping.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

}  // namespace

// Drains the queue, then waits at most 5 ms at a time until ms has passed; ms of 0 or less still
// drains once, and a quit ends it early.
void HostTestPump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (!PumpOnce()) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        WaitMessageTimeout(static_cast<int>(std::min<long long>(left.count(), 5)));
    }
}

// Checks done before and after each drain and returns true as soon as it holds; a quit returns
// done's current value. The time limit is checked only after a drain, so a timeout of 0 still
// pumps once.
bool HostTestPumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        if (!PumpOnce()) return done();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        WaitMessageTimeout(2);
    }
}
