// The application object, the message queue, the loops and the cross-thread
// calls. Window records and platform events are in host_window.cpp.
//
// Sections: state - life cycle - waking and hand-over - queue - loops -
// messages - timers.
#include "tavri/host.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimerEvent>
#include <QScreen>

#include <cmath>

#include <cstdlib>

#include "host_internal.h"

namespace tavri::host {

// ---- state -----------------------------------------------------------------
namespace {

// The single QApplication; it is non-null only between HostInitialize and HostShutdown, and
// GetMessageW and HostIsInitialized test it.
QApplication* g_app = nullptr;
// Registered on the first HostInitialize and kept afterwards, so a later initialize reuses the
// same event type.
QEvent::Type g_wakeType = QEvent::None;

// Qt hands a posted event to the UI thread under locks of its own, which the
// thread sanitizer does not see in an uninstrumented Qt: the hand-over is
// told to it here, so that it checks what really is shared.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
// Wake releases on the event's address before posting it, and Pump::event acquires on the same
// address when the event arrives.
extern "C" void __tsan_release(void* addr);
void TsanAcquire(void* p) { __tsan_acquire(p); }
void TsanRelease(void* p) { __tsan_release(p); }
#else
// Without the thread sanitizer both calls do nothing.
void TsanAcquire(void*) {}
void TsanRelease(void*) {}
#endif

// Started on first use; HostInitialize calls it, so times count from initialization at the latest.
// MessageTime truncates to a DWORD, which wraps after about 49.7 days.
QElapsedTimer& Clock() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

// Receives the wake-up events and the wait timer on the UI thread.
class Pump : public QObject {
protected:
    // The wake flag is cleared before the work is done, so a Wake that comes in while sent
    // messages or invokes run posts a fresh event instead of being lost.
    bool event(QEvent* e) override {
        TsanAcquire(e);
        if (e->type() != g_wakeType) return QObject::event(e);
        H().wakePending.store(false);
        ProcessSentAndInvokes();
        const auto& loops = H().loops;
        // Inside a platform dialog's own loop (or when nobody pumps) the
        // queue would otherwise stand still.
        if (loops.empty() || loops.back() == LoopKind::Foreign) {
            // Drains until the queue is empty or its next message is WM_QUIT, which is left for
            // the program's own loop.
            MSG msg;
            while (PopQueuedUnlessQuit(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        return true;
    }
    // The wait timer only has to make WaitMessageTimeout's processEvents return; it is killed on
    // its first tick and its id zeroed, so WaitMessageTimeout does not kill it again.
    void timerEvent(QTimerEvent* e) override {
        if (e->timerId() == H().waitTimer) {
            killTimer(H().waitTimer);
            H().waitTimer = 0;
        }
    }

};

}  // namespace

// Built on first use and shared by every thread: wlock guards the window records, qlock the queue,
// sent messages, invokes and pending timers, and pumpLock the pump.
HostState& H() {
    static HostState state;
    return state;
}

qint64 NowMs() { return Clock().elapsed(); }
DWORD MessageTime() { return static_cast<DWORD>(NowMs()); }
// False before initialization and after shutdown, even on the thread that ran them.
bool OnUiThread() { return H().running.load() && std::this_thread::get_id() == H().uiThread; }

WindowRecord* Find(HWND hwnd) {
    if (!hwnd) return nullptr;
    std::lock_guard<std::mutex> lock(H().wlock);
    auto it = H().windows.find(hwnd);
    return it == H().windows.end() ? nullptr : it->second;
}

// MAKELPARAM packs x into the low 16 bits and y into the high 16 bits.
LPARAM PointToLParam(int x, int y) { return MAKELPARAM(x, y); }

// ---- waking and hand-over --------------------------------------------------
void Wake() {
    // Does nothing while not running. The exchange folds any number of wakes into one posted event
    // until Pump clears the flag: three Enqueue calls before the UI thread runs post a single
    // event.
    if (!H().running.load()) return;
    if (H().wakePending.exchange(true)) return;
    std::lock_guard<std::mutex> lock(H().pumpLock);
    // Checked under pumpLock, the same lock HostShutdown holds while deleting the pump.
    if (!H().pump) return;
    auto* e = new QEvent(g_wakeType);
    TsanRelease(e);
    QCoreApplication::postEvent(H().pump, e);
}

// Takes one item per lock, sent messages before invokes, and runs it with the lock released so
// that it may post, send or invoke in turn; returns once both lists are empty.
void ProcessSentAndInvokes() {
    for (;;) {
        SentMsg* sent = nullptr;
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(H().qlock);
            if (!H().sent.empty()) {
                sent = H().sent.front();
                H().sent.pop_front();
            } else if (!H().invokes.empty()) {
                fn = std::move(H().invokes.front());
                H().invokes.pop_front();
            } else {
                return;
            }
        }
        if (sent) {
            // A sent message for a window that is gone gets 0; otherwise SendMessageW, being on
            // the UI thread, calls the procedure directly.
            const LRESULT r = Find(sent->hwnd) ? ::SendMessageW(sent->hwnd, sent->msg, sent->wParam, sent->lParam) : 0;
            std::lock_guard<std::mutex> lock(H().qlock);
            sent->result = r;
            sent->done = true;
            // The result and done flag are written under qlock; notify_all wakes every waiting
            // sender, each of which checks its own done flag.
            H().sentDone.notify_all();
        } else if (fn) {
            fn();
        }
    }
}

void RunForeignModal(const std::function<void()>& fn) {
    // fn runs inside a Foreign loop scope; Pump::event drains the queue itself when the innermost
    // loop is Foreign.
    LoopScope scope(LoopKind::Foreign);
    fn();
}

// ---- queue -----------------------------------------------------------------
void Enqueue(const QueuedMsg& m) {
    {
        std::lock_guard<std::mutex> lock(H().qlock);
        auto& q = H().queue;
        // A move merges only with the message at the back of the queue, and only for the same
        // window and the same wParam, so moves with different button or key states stay apart.
        if (m.msg.message == WM_MOUSEMOVE && !q.empty()) {
            QueuedMsg& last = q.back();
            // Moves coalesce: only the newest position of a run matters.
            if (last.msg.message == WM_MOUSEMOVE && last.msg.hwnd == m.msg.hwnd &&
                last.msg.wParam == m.msg.wParam) {
                last = m;
                goto queued;
            }
        }
        if (m.msg.message == WM_TIMER && m.msg.hwnd) {
            // At most one WM_TIMER per timer waits in the queue.
            if (!H().pendingTimers.insert({m.msg.hwnd, m.msg.wParam}).second) goto queued;
        }
        q.push_back(m);
    }
queued:
    Wake();
}

namespace {

// Key state is written when a message is taken off the queue: modifier bits 1, 2 and 4 are Shift,
// Control and Alt, button bits 1, 2 and 4 are left, right and middle, and a pressed key stores
// 0x80.
void ApplyInputState(const QueuedMsg& m) {
    if (!m.input) return;
    auto set = [](UINT vk, bool down) { H().keyState[vk & 0xFF] = down ? 0x80 : 0; };
    set(VK_SHIFT, m.modifiers & 1);
    set(VK_CONTROL, m.modifiers & 2);
    set(VK_MENU, m.modifiers & 4);
    set(VK_LBUTTON, m.buttons & 1);
    set(VK_RBUTTON, m.buttons & 2);
    set(VK_MBUTTON, m.buttons & 4);
    if (m.vk) set(m.vk, m.vkDown);
}

}  // namespace

namespace {

// Paints and timer ticks are the least urgent messages: as on the desktop
// the program was designed for, they wait while other messages are queued,
// so that a key or a worker's report is not held up behind a repaint. Not
// for longer than this, so that a steady stream of posts cannot starve them.
constexpr DWORD kLowPriorityWaitMs = 50;

bool IsLowPriority(UINT message) { return message == WM_PAINT || message == WM_TIMER; }

// The queue must not be empty. The head is returned unless it is a paint or tick younger than 50
// ms; then the first other message wins. Example: paint at 100 and a key-down behind it; at 120
// the key-down comes out, at 150 the paint.
std::deque<QueuedMsg>::iterator NextToHandle(std::deque<QueuedMsg>& q) {
    auto first = q.begin();
    if (!IsLowPriority(first->msg.message) || MessageTime() - first->msg.time >= kLowPriorityWaitMs) return first;
    for (auto it = std::next(first); it != q.end(); ++it)
        if (!IsLowPriority(it->msg.message)) return it;
    return first;
}

}  // namespace

bool PopQueued(MSG* out, bool remove) {
    QueuedMsg m;
    {
        std::lock_guard<std::mutex> lock(H().qlock);
        if (H().queue.empty()) return false;
        const auto next = NextToHandle(H().queue);
        m = *next;
        // A peek copies the message out without removing it, updating key state or remembering a
        // key-down.
        if (!remove) {
            *out = m.msg;
            return true;
        }
        H().queue.erase(next);
        // Clearing the marker lets the timer's next tick be queued.
        if (m.msg.message == WM_TIMER && m.msg.hwnd) H().pendingTimers.erase({m.msg.hwnd, m.msg.wParam});
    }
    ApplyInputState(m);
    if (m.msg.message == WM_KEYDOWN || m.msg.message == WM_SYSKEYDOWN) {
        // Kept so that TranslateMessage can match this key-down and turn its character into a char
        // message.
        H().lastKeyDown = m;
        H().haveLastKeyDown = true;
    }
    *out = m.msg;
    return true;
}

bool PopQueuedUnlessQuit(MSG* out) {
    {
        std::lock_guard<std::mutex> lock(H().qlock);
        // A quit at the head stays queued for GetMessageW.
        if (H().queue.empty() || NextToHandle(H().queue)->msg.message == WM_QUIT) return false;
    }
    return PopQueued(out, true);
}

// Removes every queued message and timer marker of the window.
void DropQueuedFor(HWND hwnd) {
    std::lock_guard<std::mutex> lock(H().qlock);
    auto& q = H().queue;
    for (auto it = q.begin(); it != q.end();) {
        if (it->msg.hwnd == hwnd) it = q.erase(it);
        else ++it;
    }
    for (auto it = H().pendingTimers.begin(); it != H().pendingTimers.end();) {
        if (it->first == hwnd) it = H().pendingTimers.erase(it);
        else ++it;
    }
}

void DropQueuedTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::mutex> lock(H().qlock);
    auto& q = H().queue;
    for (auto it = q.begin(); it != q.end();) {
        if (it->msg.hwnd == hwnd && it->msg.message == WM_TIMER && it->msg.wParam == id) it = q.erase(it);
        else ++it;
    }
    // Erasing the marker lets a later tick of the same timer be queued.
    H().pendingTimers.erase({hwnd, id});
}

// Each SentMsg lives on its sender's stack; once marked done with result 0 and taken off the list,
// its sender returns and the entry is not touched again.
void ReleaseSenders() {
    std::lock_guard<std::mutex> lock(H().qlock);
    for (SentMsg* s : H().sent) {
        s->result = 0;
        s->done = true;
    }
    H().sent.clear();
    H().sentDone.notify_all();
}

}  // namespace tavri::host

using namespace tavri::host;

// ---- life cycle ------------------------------------------------------------
bool HostInitialize(int& argc, char** argv) {
    // A second call does nothing and reports success.
    if (g_app) return true;
    // Without a platform to talk to Qt would abort; report it instead.
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // With no platform named, no X display and no Wayland display, this fails before any
    // QApplication is built.
    if ((!qpa || !*qpa) && (!display || !*display) && (!wayland || !*wayland)) return false;
    // An X display that is named but not there would abort Qt as well.
    if ((!qpa || !*qpa) && (!wayland || !*wayland)) {
        // Checked only when X is the sole platform left to use.
        if (!XDisplayReachable()) return false;
    }
    if (g_wakeType == QEvent::None) g_wakeType = static_cast<QEvent::Type>(QEvent::registerEventType());
    Clock();
    g_app = new QApplication(argc, argv);
    // Closing the last window does not quit Qt's application.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallAccessibility();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        SetSurfaceScale(static_cast<int>(std::lround(screen->devicePixelRatio())));
    H().uiThread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(H().pumpLock);
        H().pump = new Pump;
    }
    H().wakePending.store(false);
    // Set last, so Wake, PostMessageW, SendMessageW and HostInvokeOnUiThread are refused until the
    // pump exists.
    H().running.store(true);
    return true;
}

void HostShutdown() {
    if (!g_app) return;
    // Windows still alive are destroyed, owners last.
    std::vector<HWND> handles;
    {
        std::lock_guard<std::mutex> lock(H().wlock);
        handles = H().order;
    }
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) ::DestroyWindow(*it);
    // Runs what is still pending while running is true; after running is false new posts are
    // refused and waiting senders are released with 0.
    ProcessSentAndInvokes();
    H().running.store(false);
    ReleaseSenders();
    {
        std::lock_guard<std::mutex> lock(H().qlock);
        H().queue.clear();
        H().invokes.clear();
        H().pendingTimers.clear();
    }
    FlushDoomed();
    ForgetWaylandState();
    RemoveAccessibility();
    {
        // Deleted under pumpLock, so a Wake on another thread sees either the pump or null.
        std::lock_guard<std::mutex> lock(H().pumpLock);
        delete H().pump;
        H().pump = nullptr;
    }
    delete g_app;
    g_app = nullptr;
    H().classes.clear();
    H().capture = nullptr;
    H().mouseWindow = nullptr;
}

bool HostIsInitialized() { return g_app != nullptr; }
bool HostIsUiThread() { return OnUiThread(); }

bool HostInvokeOnUiThread(std::function<void()> fn) {
    // Refused for an empty function or when not running; fn runs on the UI thread at the next
    // ProcessSentAndInvokes, after any sent messages waiting then.
    if (!fn || !H().running.load()) return false;
    {
        std::lock_guard<std::mutex> lock(H().qlock);
        H().invokes.push_back(std::move(fn));
    }
    Wake();
    return true;
}

// Milliseconds since the host clock started, not since the system booted.
DWORD GetTickCount() { return MessageTime(); }

// ---- loops -----------------------------------------------------------------
BOOL GetMessageW(MSG* msg) {
    // Blocks until a message can be taken: returns 0 for WM_QUIT and nonzero for others; once the
    // application is gone it hands back a made-up WM_QUIT. Each wait in processEvents ends on any
    // Qt event, a wake included.
    if (!msg) return 0;
    for (;;) {
        ProcessSentAndInvokes();
        FlushDoomed();
        if (PopQueued(msg, true)) return msg->message != WM_QUIT;
        if (!g_app) {
            *msg = MSG{};
            msg->message = WM_QUIT;
            return 0;
        }
        LoopScope scope(LoopKind::Toolkit);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    }
}

// One non-blocking pass of Qt events, with sent messages and invokes handled before and after it,
// then a take or a peek depending on PM_REMOVE.
BOOL PeekMessageW(MSG* msg, UINT removeFlags) {
    if (!msg) return 0;
    ProcessSentAndInvokes();
    FlushDoomed();
    if (g_app) {
        LoopScope scope(LoopKind::Toolkit);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    ProcessSentAndInvokes();
    return PopQueued(msg, (removeFlags & PM_REMOVE) != 0);
}

// Returns 1 as soon as the queue holds a message; 0 only polls; a negative timeout waits for any
// Qt event with no timer. A timer already running is reused, and one that has not fired is killed
// afterwards.
BOOL WaitMessageTimeout(int timeoutMs) {
    if (!g_app) return 0;
    {
        std::lock_guard<std::mutex> lock(H().qlock);
        if (!H().queue.empty()) return 1;
    }
    if (timeoutMs == 0) return 0;
    if (timeoutMs > 0 && !H().waitTimer) H().waitTimer = H().pump->startTimer(timeoutMs, Qt::PreciseTimer);
    {
        LoopScope scope(LoopKind::Toolkit);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    }
    if (H().waitTimer) {
        H().pump->killTimer(H().waitTimer);
        H().waitTimer = 0;
    }
    ProcessSentAndInvokes();
    std::lock_guard<std::mutex> lock(H().qlock);
    return H().queue.empty() ? 0 : 1;
}

// Only the key-down most recently taken off the queue is turned into a character, matched by
// window, key and time, and only once, since the stored key-down is then forgotten.
BOOL TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return 0;
    if (!H().haveLastKeyDown) return 0;
    const QueuedMsg& last = H().lastKeyDown;
    if (last.msg.hwnd != msg->hwnd || last.msg.wParam != msg->wParam || last.msg.time != msg->time) return 0;
    if (!last.ch) return 0;
    QueuedMsg c = last;
    c.msg.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    c.msg.wParam = static_cast<WPARAM>(last.ch);
    // With no key or character on it, the char message changes no key state when taken and cannot
    // be translated again.
    c.vk = 0;
    c.ch = 0;
    H().haveLastKeyDown = false;
    {
        // The character comes next, before anything queued later.
        std::lock_guard<std::mutex> lock(H().qlock);
        H().queue.push_front(c);
    }
    return 1;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    WindowRecord* rec = Find(msg->hwnd);
    if (!rec || !rec->proc) return 0;
    HWND hwnd = msg->hwnd;
    if (msg->message == WM_PAINT) {
        rec->paintQueued = false;
        rec->paintBegun = false;
        // The record is looked up again afterwards because the procedure may have destroyed the
        // window.
        const LRESULT r = rec->proc(hwnd, WM_PAINT, msg->wParam, msg->lParam);
        // A procedure that did not paint would get the same request forever;
        // one that did keeps what was asked for while it painted.
        if ((rec = Find(hwnd)) != nullptr && !rec->paintBegun) ClearUpdate(rec);
        return r;
    }
    if (msg->message == WM_MOUSEMOVE) {
        // Cleared here so that only a cursor set while this move is handled counts.
        H().cursorSetInDispatch = false;
        const LRESULT r = rec->proc(hwnd, msg->message, msg->wParam, msg->lParam);
        // Windows of this toolkit have no class cursor: a move that nobody
        // gave a cursor shows the arrow rather than the last control's.
        if (!H().cursorSetInDispatch && H().mouseWindow == hwnd) ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        return r;
    }
    return rec->proc(hwnd, msg->message, msg->wParam, msg->lParam);
}

// ---- messages --------------------------------------------------------------
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!H().running.load()) return 0;
    // A null window is accepted as a message for the thread; a window that is not known is
    // refused. The time stamp drives the low-priority wait.
    if (hwnd && !Find(hwnd)) return 0;
    QueuedMsg m;
    m.msg.hwnd = hwnd;
    m.msg.message = msg;
    m.msg.wParam = wParam;
    m.msg.lParam = lParam;
    m.msg.time = MessageTime();
    Enqueue(m);
    return 1;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!H().running.load()) return 0;
    // On the UI thread the procedure is called directly; from another thread the message waits in
    // the sent list and the caller blocks until ProcessSentAndInvokes or ReleaseSenders marks it
    // done.
    if (OnUiThread()) {
        WindowRecord* rec = Find(hwnd);
        if (!rec || !rec->proc) return 0;
        return rec->proc(hwnd, msg, wParam, lParam);
    }
    if (!Find(hwnd)) return 0;
    SentMsg sent{hwnd, msg, wParam, lParam};
    std::unique_lock<std::mutex> lock(H().qlock);
    H().sent.push_back(&sent);
    lock.unlock();
    Wake();
    lock.lock();
    H().sentDone.wait(lock, [&] { return sent.done; });
    return sent.result;
}

// The exit code travels in wParam; GetMessageW returns 0 when it takes this message.
void PostQuitMessage(int exitCode) {
    QueuedMsg m;
    m.msg.message = WM_QUIT;
    m.msg.wParam = static_cast<WPARAM>(exitCode);
    m.msg.time = MessageTime();
    Enqueue(m);
}

// ---- timers ----------------------------------------------------------------
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, void*) {
    // Only on the UI thread and only for a window with a Qt window; setting an id again replaces
    // its old timer, and success returns 1, not the id.
    if (!OnUiThread()) return 0;
    WindowRecord* rec = Find(hwnd);
    if (!rec || !rec->qwin) return 0;
    auto it = rec->timers.find(id);
    if (it != rec->timers.end()) {
        rec->qwin->killTimer(it->second);
        rec->timers.erase(it);
    }
    // Windows raises shorter periods to its minimum of 10 ms.
    const int elapse = static_cast<int>(std::max<UINT>(elapseMs, 10));
    const int qtId = rec->qwin->startTimer(elapse, Qt::PreciseTimer);
    if (!qtId) return 0;
    rec->timers[id] = qtId;
    return 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (!OnUiThread()) return 0;
    WindowRecord* rec = Find(hwnd);
    if (!rec) return 0;
    auto it = rec->timers.find(id);
    if (it == rec->timers.end()) return 0;
    if (rec->qwin) rec->qwin->killTimer(it->second);
    rec->timers.erase(it);
    // A tick already queued for this timer is dropped as well, so none arrives after the kill.
    DropQueuedTimer(hwnd, id);
    return 1;
}
