/*
 * Provides the std_ tests with their skin pictures, their dialog rig, note rows and pixel
 * searches. EnsureSkins writes the flat-colour strips and one non-picture file, guarded by a
 * static flag so it runs once. Rig::Start calls it before opening any dialog, then moves the
 * pointer and waits in Settle for every pending repaint.
 */
#include "std_fixture.h"

#include <fstream>

#include <algorithm>

using namespace tktest;

namespace stdtest {

namespace {

// Frame i fills x from i * frameW. std_track.png, for example, becomes 40 x 6 with its two colours
// at x 0..20 and 20..40.
void Strip(const wchar_t* name, int frameW, int h, const std::vector<ARGB>& colors) {
    Image img(frameW * static_cast<int>(colors.size()), h);
    Graphics g(img);
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const int x = static_cast<int>(i) * frameW;
        g.FillRect(CRect(x, 0, x + frameW, h), colors[i]);
    }
    ASSERT_TRUE(SaveSkinPicture(img, name)) << CString(name).ToUtf8();
}

}  // namespace

void EnsureSkins() {
    static bool done = false;
    if (done) return;
    // The flag is set before writing, so a failed save is not retried by later rigs.
    done = true;
    Strip(L"std_button.png", 24, 24, {kFrame[0], kFrame[1], kFrame[2], kFrame[3]});
    Strip(L"std_check.png", 16, 16, {kCheckFrame[0], kCheckFrame[1], kCheckFrame[2], kCheckFrame[3]});
    Strip(L"std_thumb.png", 12, 20, {0xFFF0F0F0});
    Strip(L"std_track.png", 20, 6, {0xFF404040, 0xFF00A0FF});
    Strip(L"std_tab.png", 24, 24, {0xFF505A64, 0xFF8090A0, 0xFFFFC000});
    Strip(L"std_picture.png", 10, 10, {0xFFFF00FF});
    // Not a picture at all.
    SaveSkinBytes(L"std_broken.png", "not a png");
}

Rig::Rig(std::function<void(TestDialog&)> build, CRect rect) { Start(std::move(build), rect); }

void Rig::Start(std::function<void(TestDialog&)> build, CRect rect) {
    EnsureSkins();
    dlg.build = [build](TestDialog& d, CRect) { build(d); };
    h = Open(dlg, rect);
    // Moves at the place the pointer already is are dropped: start elsewhere.
    HostTestMouse(h, TestMouse::Move, 0, 0);
    // The second move differs from the first, so it is never dropped.
    HostTestMouse(h, TestMouse::Move, 1, 0);
    Settle();
}

void Rig::Settle() {
    Painted(h);
    // Painted alone can return while repaints asked during the build are still pending.
    PumpUntil([this] { return !HostTestPaintPending(h); }, 500);
}

std::vector<NoteRow> Notes(const TestDialog& dlg) {
    std::vector<NoteRow> out;
    for (const Note& n : dlg.notes) out.push_back({n.id, n.code, n.wParam, n.lParam});
    return out;
}

bool AnyPixelNear(HWND h, CRect rect, ARGB color, int tolerance) {
    const Image s = HostTestSurface(h);
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            if (Near(s.GetPixel(x, y), color, tolerance)) return true;
    return false;
}

bool AnyInk(HWND h, CRect rect) {
    const Image s = HostTestSurface(h);
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            if (!Near(s.GetPixel(x, y), kBack, 6)) return true;
    return false;
}

}  // namespace stdtest
