// The accessibility hook of the core: the observer the host installs once a
// client listens, and the windows it may ask about.
#include "tavri/accessible.h"

#include <mutex>
#include <unordered_map>

#include "tavri/control.h"

namespace tavri {

std::atomic<AccObserver*> g_accObserver{nullptr};

void SetAccObserver(AccObserver* observer) { g_accObserver.store(observer); }

void AccNotifySlow(MControl* control, AccEvent event, int item) {
    AccObserver* o = g_accObserver.load();
    // Off the UI thread the tree may be changing under us; the UI thread
    // announces what it repaints.
    if (!o || !control || !AnyThreadCall::OnOwnerThread()) return;
    o->Changed(control, event, item);
}

namespace {
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}
std::unordered_map<HWND, PaintManager*>& Registry() {
    static std::unordered_map<HWND, PaintManager*> map;
    return map;
}
}  // namespace

namespace detail {
void AccRegisterManager(HWND hwnd, PaintManager* manager) {
    if (!hwnd) return;
    std::lock_guard<std::mutex> lock(RegistryLock());
    if (manager) Registry()[hwnd] = manager;
    else Registry().erase(hwnd);
}
void AccForgetManager(PaintManager* manager) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    for (auto it = Registry().begin(); it != Registry().end();) {
        if (it->second == manager) it = Registry().erase(it);
        else ++it;
    }
}
}  // namespace detail

PaintManager* AccManagerOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto it = Registry().find(hwnd);
    return it == Registry().end() ? nullptr : it->second;
}

}  // namespace tavri
