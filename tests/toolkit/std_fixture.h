// Shared pieces of the standard-control tests: small skin strips drawn at
// test time (names start with "std_"), a dialog opened with its controls, and
// notes compared as plain tuples.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "tavri/button.h"
#include "tavri/combo_box.h"
#include "tavri/slider.h"
#include "tavri/static_controls.h"
#include "tavri/tab_ctrl.h"
#include "toolkit_fixture.h"

namespace stdtest {

// Frames of std_button.png (4 frames of 24 x 24): one flat colour each.
constexpr ARGB kFrame[4] = {0xFF204060, 0xFF30A050, 0xFFC03030, 0xFF606060};
// std_check.png: 4 frames of 16 x 16 in these colours.
constexpr ARGB kCheckFrame[4] = {0xFF102030, 0xFF205080, 0xFFE0A000, 0xFF505050};
// Background of the test dialogs.
constexpr ARGB kBack = 0xFE090D13;

// Writes the std_ pictures into the skin folder once per test program.
void EnsureSkins();

// A dialog with a dark body, opened and painted, its controls built by `build`.
struct Rig {
    tktest::TestDialog dlg;
    HWND h = nullptr;
    explicit Rig(std::function<void(tktest::TestDialog&)> build, CRect rect = CRect(100, 100, 500, 400));
    // For rigs that keep pointers of their own: Start from the constructor's body.
    Rig() = default;
    void Start(std::function<void(tktest::TestDialog&)> build, CRect rect = CRect(100, 100, 500, 400));
    // Waits until every requested repaint is done.
    void Settle();
    ARGB Pixel(int x, int y) { return tktest::PixelAt(h, x, y); }
    template <class T>
    T* Get(UINT id) {
        return dynamic_cast<T*>(dlg.GetControl(id));
    }
};

using NoteRow = std::array<long long, 4>;  // id, code, wParam, lParam
std::vector<NoteRow> Notes(const tktest::TestDialog& dlg);
inline NoteRow N(long long id, long long code, long long w = 0, long long l = 0) { return {id, code, w, l}; }

// Any pixel of `rect` within `tolerance` of `color`.
bool AnyPixelNear(HWND h, CRect rect, ARGB color, int tolerance = 24);
// A pixel of `rect` differing from the background: something was drawn.
bool AnyInk(HWND h, CRect rect);

}  // namespace stdtest
