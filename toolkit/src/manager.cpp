/*
 * Process-wide toolkit settings live in one Globals object that is created on first use and
 * reached through Manager's static functions: the instance handle, the default font, the selection
 * colour and a counter for control ids. A set of registered window handles lets callers check
 * whether a window is still live. MessageLoop pumps the thread's messages and filters each one
 * through PreTranslateMessage first. ResetForTests puts back every default.
 */
#include "tavri/manager.h"

#include "tavri/device_name.h"
#include "tavri/host.h"

namespace {

struct Globals {
    HINSTANCE instance = nullptr;
    CString fontName = L"Arial";
    int fontSize = 14;
    ARGB selectColor = 0xFF285055;
    int controlIdCounter = 0;
    std::set<HWND> windows;
};

Globals& G() {
    // A function-local static is built on first call, so the defaults exist before any setter
    // runs.
    static Globals g;
    return g;
}

}  // namespace

void Manager::SetInstance(HINSTANCE instance) { G().instance = instance; }
HINSTANCE Manager::GetInstance() { return G().instance; }

void Manager::SetDeviceName(const CString& name) { SetProcessDeviceName(name); }
CString Manager::GetDeviceName() { return GetProcessDeviceName(); }

CString Manager::GetTheme() { return L"theme1\\"; }

void Manager::SetFont(const CString& name, int size) {
    G().fontName = name;
    G().fontSize = size;
}
void Manager::SetFontName(const CString& name) { G().fontName = name; }
CString Manager::GetFontName() { return G().fontName; }
int Manager::GetFontWidth() { return G().fontSize; }
ARGB Manager::GetSelectColor() { return G().selectColor; }

// Pre-increment makes the first id 1, and each call returns a new value until ResetForTests sets
// the counter back to zero.
int Manager::NextControlId() { return ++G().controlIdCounter; }

void Manager::AddWnd(HWND wnd) { G().windows.insert(wnd); }
void Manager::DeleteWnd(HWND wnd) { G().windows.erase(wnd); }
bool Manager::IsLiveWnd(HWND wnd) { return G().windows.count(wnd) != 0; }
// Callers get a copy, so windows added or removed later do not change a set they are iterating.
std::set<HWND> Manager::GetWnds() { return G().windows; }

int Manager::MessageLoop() {
    MSG msg;
    while (GetMessageW(&msg)) {
        // A message the filter claims is neither translated nor dispatched.
        if (PreTranslateMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The loop ends when GetMessageW returns zero, and the last message's wParam becomes the
    // return value.
    return static_cast<int>(msg.wParam);
}

// Every message is dropped while both Alt and F4 are held down.
int Manager::PreTranslateMessage(MSG*) {
    // Alt+F4 would close the window the loop serves.
    return GetKeyState(VK_MENU) < 0 && GetKeyState(VK_F4) < 0 ? 1 : 0;
}

void Manager::ResetForTests() {
    // Assigning a fresh Globals restores every default, including the empty window set and the id
    // counter.
    G() = Globals{};
    SetProcessDeviceName(L"Keyloom");
}
