/*
 * Keeps the process-wide device name behind one mutex; readers get a copy of the built-in default
 * until SetProcessDeviceName replaces it.
 */
#include "tavri/device_name.h"

#include <mutex>

namespace {

std::mutex g_lock;
CString& Name() {
    static CString name = L"Keyloom";
    return name;
}

}  // namespace

void SetProcessDeviceName(const CString& name) {
    std::lock_guard<std::mutex> lock(g_lock);
    Name() = name;
}

CString GetProcessDeviceName() {
    std::lock_guard<std::mutex> lock(g_lock);
    return Name();
}
