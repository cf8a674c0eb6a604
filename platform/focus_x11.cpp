// The X11 focus source: the window manager's _NET_ACTIVE_WINDOW on the root
// window and the active window's WM_CLASS, both through property events. The
// thread sleeps in poll() on the connection and a wake-up pipe: nothing runs
// while the focus stays where it is.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "platform/focus_source.h"

namespace platform {
namespace {

// only_if_exists is 0, so the server creates the atom if needed; XCB_ATOM_NONE comes back only
// when no reply arrives.
xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// Reads one 32-bit WINDOW item from the root; an absent property, a wrong format or an empty value
// all give XCB_WINDOW_NONE.
xcb_window_t ActiveWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t active) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t w = XCB_WINDOW_NONE;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        w = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
    std::free(r);
    return w;
}

// WM_CLASS: the instance and the class, each ending in a NUL.
FocusNames WindowClass(xcb_connection_t* c, xcb_window_t w) {
    FocusNames names;
    if (w == XCB_WINDOW_NONE) return names;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    if (r && r->format == 8) {
        const char* v = static_cast<const char*>(xcb_get_property_value(r));
        const int len = xcb_get_property_value_length(r);
        int start = 0;
        // For "xterm\0XTerm\0" (length 12), the NUL at 5 yields "xterm" and the NUL at 11 yields
        // "XTerm". The i == len pass takes a last piece with no NUL, empty pieces are skipped, and
        // at most two names are kept.
        for (int i = 0; i <= len && names.size() < 2; ++i)
            if (i == len || v[i] == '\0') {
                if (i > start) names.emplace_back(v + start, v + i);
                start = i + 1;
            }
    }
    std::free(r);
    return names;
}

// Start connects, resolves the root and _NET_ACTIVE_WINDOW, selects property events on the root,
// and starts Run. From then on only the thread uses conn_, window_, last_ and reported_, until
// Stop joins it.
class X11FocusSource : public FocusSource {
public:
    explicit X11FocusSource(std::string display) : display_(std::move(display)) {}
    ~X11FocusSource() override { Stop(); }

    std::string Name() const override { return "X11"; }

    bool Start(FocusCallback onFocus, std::string& why) override {
        Stop();
        int screenNo = 0;
        // screenNo is taken from the display string and chooses which root window to watch.
        conn_ = xcb_connect(display_.c_str(), &screenNo);
        if (!conn_ || xcb_connection_has_error(conn_)) {
            why = "the X server at " + display_ + " cannot be reached";
            Close();
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
        for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) {
            why = "the X server has no screen " + std::to_string(screenNo);
            Close();
            return false;
        }
        root_ = it.data->root;
        active_ = Intern(conn_, "_NET_ACTIVE_WINDOW");
        // The check's result only fills `why`; Start goes on and may still return true.
        if (!SupportsActiveWindow()) {
            // Without it the window manager never says which window is
            // active; the source still starts, as one may start later.
            why = "the window manager does not announce _NET_ACTIVE_WINDOW";
        }
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // PropertyNotify on the root is how changes of _NET_ACTIVE_WINDOW reach Run.
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
        if (pipe(wake_) != 0) {
            why = "no pipe for the watching thread";
            Close();
            return false;
        }
        onFocus_ = std::move(onFocus);
        // onFocus_ is set before the thread starts, so Run's first Follow can call it.
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    // The byte on the pipe wakes Run's poll. Joining before Close keeps the thread from using a
    // closed connection, and Close resets every handle, so a second call does nothing.
    void Stop() override {
        if (thread_.joinable()) {
            const char b = 1;
            (void)!write(wake_[1], &b, 1);
            thread_.join();
        }
        Close();
    }

    // Lists at most 4096 windows from _NET_CLIENT_LIST; a window with only one WM_CLASS piece
    // contributes that piece.
    std::vector<std::string> OpenApplications() override {
        // Its own connection: the watching thread owns the other.
        int screenNo = 0;
        xcb_connection_t* c = xcb_connect(display_.c_str(), &screenNo);
        std::set<std::string> apps;
        if (c && !xcb_connection_has_error(c)) {
            xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
            for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
            const xcb_atom_t list = Intern(c, "_NET_CLIENT_LIST");
            if (it.rem && list != XCB_ATOM_NONE) {
                xcb_get_property_reply_t* r = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, it.data->root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
                if (r && r->format == 32) {
                    const auto* w = static_cast<xcb_window_t*>(xcb_get_property_value(r));
                    const int n = xcb_get_property_value_length(r) / 4;
                    for (int i = 0; i < n; ++i) {
                        const FocusNames names = WindowClass(c, w[i]);
                        // The class names the program; the instance may differ per window.
                        if (!names.empty()) apps.insert(names.back());
                    }
                }
                std::free(r);
            }
        }
        if (c) xcb_disconnect(c);
        return {apps.begin(), apps.end()};
    }

private:
    bool SupportsActiveWindow() {
        const xcb_atom_t supported = Intern(conn_, "_NET_SUPPORTED");
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, root_, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
        bool found = false;
        if (r && r->format == 32) {
            const auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(r));
            const int n = xcb_get_property_value_length(r) / 4;
            for (int i = 0; i < n; ++i) found = found || atoms[i] == active_;
        }
        std::free(r);
        // A test (or a minimal manager) may set the property without listing it.
        return found || ActiveWindow(conn_, root_, active_) != XCB_WINDOW_NONE;
    }

    void Close() {
        if (conn_) xcb_disconnect(conn_);
        conn_ = nullptr;
        for (int& fd : wake_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

    // Called only from the watching thread. It always rereads WM_CLASS, so a class change on the
    // same window is reported.
    void Follow() {
        const xcb_window_t w = ActiveWindow(conn_, root_, active_);
        if (w != window_) {
            // WM_CLASS may be set after the window became active; watch the
            // active window for that (and stop watching the previous one,
            // unless it is the root).
            const uint32_t none = 0, watch = XCB_EVENT_MASK_PROPERTY_CHANGE;
            if (window_ != XCB_WINDOW_NONE && window_ != root_)
                xcb_change_window_attributes(conn_, window_, XCB_CW_EVENT_MASK, &none);
            if (w != XCB_WINDOW_NONE && w != root_) xcb_change_window_attributes(conn_, w, XCB_CW_EVENT_MASK, &watch);
            xcb_flush(conn_);
            window_ = w;
        }
        FocusNames names = WindowClass(conn_, w);
        // reported_ makes the first call report even an empty list; after that only changes are
        // passed on.
        if (reported_ && names == last_) return;
        reported_ = true;
        last_ = names;
        onFocus_(names);
    }

    void Run() {
        Follow();
        pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            bool changed = false;
            // Events already buffered by xcb, including ones read while waiting for earlier
            // replies, are drained before poll, since they would not make the socket readable
            // again.
            while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
                // The 0x7F mask drops the bit that marks events sent by other clients, so those
                // are handled too.
                if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                    const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                    if ((p->window == root_ && p->atom == active_) ||
                        (p->window == window_ && p->atom == XCB_ATOM_WM_CLASS))
                        changed = true;
                }
                std::free(e);
            }
            // Several changes read at once are followed once, to the last.
            if (changed) Follow();
            if (xcb_connection_has_error(conn_)) return;  // the server went away
            // A failed poll, for example one interrupted by a signal, is simply retried.
            if (poll(fds, 2, -1) < 0) continue;
            // The wake byte is never read; Close closes the pipe after the join.
            if (fds[1].revents) return;
        }
    }

    std::string display_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t active_ = XCB_ATOM_NONE;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    FocusCallback onFocus_;
    FocusNames last_;
    bool reported_ = false;
};

}  // namespace

std::unique_ptr<FocusSource> MakeX11FocusSource(const std::string& display) {
    return std::make_unique<X11FocusSource>(display);
}

}  // namespace platform
