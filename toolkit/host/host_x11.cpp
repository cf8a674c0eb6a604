// Kept apart: Xlib's macros (None, Bool, Status) collide with Qt's names.
#include <X11/Xlib.h>

// Declared in host_internal.h, which brings Qt in and so cannot be included here.

namespace tavri::host {

bool XDisplayReachable() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

}  // namespace tavri::host
