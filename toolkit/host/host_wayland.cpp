// Wayland requests Qt does not make for us.
//
// Our windows draw their own caption. For a frameless window Qt drops its
// xdg-decoration object, which leaves the choice to the compositor, and some
// (sway with its default border) then draw a title bar of their own above
// ours. So each shown top-level gets a decoration object of ours that asks for
// client-side decorations. The object must exist before the surface's first
// buffer, so it is made right after show() (Qt attaches one only after the
// compositor's first configure), and it must go before Qt destroys the
// toplevel, so it is dropped before every hide, destroy or flag change.
//
// Our objects live on an event queue of their own that Qt never dispatches;
// the compositor's answers (the mode it picked) are not needed and are
// discarded there.
//
// Key names: Qt keeps the keymap the compositor sends our keyboard to
// itself, so the host binds the seat on that queue too and asks for a
// keyboard of its own, which gets the same keymap.
#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host_internal.h"
#include "xdg-decoration-unstable-v1-client.h"

namespace tavri::host {

namespace {

struct WaylandState {
    bool probed = false;
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    zxdg_decoration_manager_v1* manager = nullptr;
    std::unordered_map<QWindow*, zxdg_toplevel_decoration_v1*> decorations;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    std::mutex keymapLock;
    std::string keymap;
};

WaylandState& W() {
    static WaylandState state;
    return state;
}

void OnKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* state = static_cast<WaylandState*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size < (64u << 20)) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            // The text ends with a NUL inside `size`.
            const char* text = static_cast<const char*>(map);
            std::lock_guard lock(state->keymapLock);
            state->keymap.assign(text, strnlen(text, size));
            munmap(map, size);
        }
    }
    close(fd);
}
void OnEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void OnLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void OnKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void OnModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void OnRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {OnKeymap, OnEnter, OnLeave, OnKey, OnModifiers, OnRepeat};

void OnCapabilities(void* data, wl_seat* seat, uint32_t caps) {
    auto* state = static_cast<WaylandState*>(data);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !state->keyboard) {
        state->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(state->keyboard, &kKeyboardListener, state);
    }
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* state = static_cast<WaylandState*>(data);
    if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0 && !state->manager)
        state->manager = static_cast<zxdg_decoration_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
    // The first seat: the one the desktop's keyboards are on.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !state->seat) {
        state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, version >= 2 ? 2 : 1));
        wl_seat_add_listener(state->seat, &kSeatListener, state);
    }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

QPlatformNativeInterface* Native() {
    return QGuiApplication::instance() ? QGuiApplication::platformNativeInterface() : nullptr;
}

// The decoration manager, bound once on the first window (null when the
// compositor has none, or this is not Wayland).
zxdg_decoration_manager_v1* Manager() {
    WaylandState& s = W();
    if (s.probed) return s.manager;
    s.probed = true;
    if (!OnWayland()) return nullptr;
    QPlatformNativeInterface* native = Native();
    if (!native) return nullptr;
    s.display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    if (!s.display) return nullptr;
    s.queue = wl_display_create_queue(s.display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(s.display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), s.queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, &s);
    // Globals; then the seat's capabilities; then the keyboard's keymap.
    for (int i = 0; i < 3; ++i) wl_display_roundtrip_queue(s.display, s.queue);
    wl_registry_destroy(registry);
    return s.manager;
}

}  // namespace

bool OnWayland() {
    return QGuiApplication::instance() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void RequestClientDecoration(QWindow* window) {
    if (!window || !OnWayland() || window->parent()) return;
    WaylandState& s = W();
    if (s.decorations.count(window)) return;
    zxdg_decoration_manager_v1* manager = Manager();
    if (!manager) return;
    // Popups (menus, tooltips) are not toplevels and have no decorations.
    auto* toplevel = static_cast<xdg_toplevel*>(Native()->nativeResourceForWindow("xdg_toplevel", window));
    if (!toplevel) return;
    zxdg_toplevel_decoration_v1* decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(manager, toplevel);
    zxdg_toplevel_decoration_v1_set_mode(decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
    s.decorations[window] = decoration;
    wl_display_dispatch_queue_pending(s.display, s.queue);
    wl_display_flush(s.display);
}

void DropClientDecoration(QWindow* window) {
    WaylandState& s = W();
    const auto it = s.decorations.find(window);
    if (it == s.decorations.end()) return;
    zxdg_toplevel_decoration_v1_destroy(it->second);
    s.decorations.erase(it);
    wl_display_flush(s.display);
}

void ForgetWaylandState() {
    WaylandState& s = W();
    for (auto& [window, decoration] : s.decorations) zxdg_toplevel_decoration_v1_destroy(decoration);
    s.decorations.clear();
    if (s.manager) zxdg_decoration_manager_v1_destroy(s.manager);
    if (s.keyboard) wl_keyboard_destroy(s.keyboard);
    if (s.seat) wl_seat_destroy(s.seat);
    if (s.queue) wl_event_queue_destroy(s.queue);
    s.probed = false;
    s.display = nullptr;
    s.queue = nullptr;
    s.manager = nullptr;
    s.keyboard = nullptr;
    s.seat = nullptr;
    std::lock_guard lock(s.keymapLock);
    s.keymap.clear();
}

}  // namespace tavri::host

using namespace tavri::host;

void HostSetActivationToken(const char* token) {
    if (!OnWayland() || !token || !*token) return;
    // Qt takes the token from here at the window's next activation request.
    qputenv("XDG_ACTIVATION_TOKEN", QByteArray(token));
}

std::string HostSessionKeymap() {
    WaylandState& s = W();
    if (HostIsUiThread() && OnWayland()) {
        Manager();
        // A keymap changed since (the user switched layouts) is read now.
        if (s.display && s.queue) wl_display_roundtrip_queue(s.display, s.queue);
    }
    std::lock_guard lock(s.keymapLock);
    return s.keymap;
}

BOOL HostCanMinimize() {
    if (!OnWayland()) return 1;
    const QByteArray desktops = qgetenv("XDG_CURRENT_DESKTOP").toUpper();
    for (const QByteArray& d : desktops.split(':'))
        if (d == "GNOME" || d == "KDE" || d == "UNITY" || d == "X-CINNAMON" || d == "MATE" || d == "XFCE") return 1;
    return 0;
}
