// Test windows on a private X server, and the part of a window manager the
// focus sources read: the test sets _NET_ACTIVE_WINDOW on the root itself.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace focustest {

class X11Windows {
public:
    explicit X11Windows(const std::string& display) {
        int screen = 0;
        c_ = xcb_connect(display.c_str(), &screen);
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        active_ = Atom("_NET_ACTIVE_WINDOW");
        clients_ = Atom("_NET_CLIENT_LIST");
    }
    ~X11Windows() { xcb_disconnect(c_); }
    bool Ok() const { return !xcb_connection_has_error(c_); }

    // A mapped window whose WM_CLASS is `instance` and `klass`.
    xcb_window_t Make(const std::string& instance, const std::string& klass) {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 64, 64, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        SetClass(w, instance, klass);
        xcb_map_window(c_, w);
        clientList_[clientCount_++] = w;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, clients_, XCB_ATOM_WINDOW, 32, clientCount_,
                            clientList_);
        xcb_flush(c_);
        return w;
    }
    void SetClass(xcb_window_t w, const std::string& instance, const std::string& klass) {
        const std::string value = instance + '\0' + klass + '\0';
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(value.size()), value.data());
        xcb_flush(c_);
    }
    // What a window manager does when `w` gets the focus (0: none).
    void Activate(xcb_window_t w) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, active_, XCB_ATOM_WINDOW, 32, 1, &w);
        xcb_flush(c_);
    }

private:
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t active_ = 0;
    xcb_atom_t clients_ = 0;
    xcb_window_t clientList_[16] = {};
    uint32_t clientCount_ = 0;
};

}  // namespace focustest
