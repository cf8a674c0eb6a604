/*
 * Watches an X server through Xlib. Open must succeed before any other call, since each one uses
 * the connection. Open subscribes to structure events under the root, so WaitMapped sees top-level
 * windows being mapped. Drain discards events queued so far. Origin and Row then read a window's
 * position and pixels.
 */
#include "x_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstring>

namespace {

// A window that goes between two requests is no reason to end the program.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

#define DPY static_cast<Display*>(display_)

XWatch::~XWatch() {
    if (display_) XCloseDisplay(DPY);
}

bool XWatch::Open(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return false;
    // With this handler, a request on a window that has gone fails through its return value
    // instead of ending the process.
    XSetErrorHandler(IgnoreXError);
    root_ = DefaultRootWindow(DPY);
    XSelectInput(DPY, root_, SubstructureNotifyMask);
    // The sync makes the subscription take effect before Open returns, so no later map is missed.
    XSync(DPY, False);
    return true;
}

void XWatch::Drain() {
    while (XPending(DPY)) {
        XEvent ev;
        XNextEvent(DPY, &ev);
    }
}

unsigned long XWatch::WaitMapped(const char* title, int timeoutMs, std::int64_t& whenUs) {
    const std::int64_t end = NowUs() + timeoutMs * 1000LL;
    while (NowUs() < end) {
        while (XPending(DPY)) {
            XEvent ev;
            XNextEvent(DPY, &ev);
            if (ev.type != MapNotify) continue;
            char* name = nullptr;
            bool match = false;
            // A window with no name never matches.
            if (XFetchName(DPY, ev.xmap.window, &name) && name) {
                match = std::strcmp(name, title) == 0;
                XFree(name);
            }
            if (match) {
                whenUs = NowUs();
                return ev.xmap.window;
            }
        }
        pollfd p{ConnectionNumber(DPY), POLLIN, 0};
        // The 1 ms poll means the deadline is checked about once per millisecond.
        poll(&p, 1, 1);
    }
    return 0;
}

bool XWatch::Origin(unsigned long window, int& x, int& y) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(DPY, window, &a)) return false;
    x = a.x;
    y = a.y;
    return true;
}

std::vector<std::uint32_t> XWatch::Row(unsigned long window, int x, int y, int width) {
    std::vector<std::uint32_t> out;
    XImage* img = XGetImage(DPY, window ? window : root_, x, y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(static_cast<std::size_t>(width));
    // Only the low 24 bits of each pixel are kept.
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint32_t>(XGetPixel(img, i, 0)) & 0xFFFFFFu);
    XDestroyImage(img);
    return out;
}
