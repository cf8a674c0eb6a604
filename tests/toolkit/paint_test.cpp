// Painting and resources: the window background, skin images and their
// cache, per-pixel alpha, window timers, the message overlay and MRender.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "toolkit_fixture.h"

using namespace tktest;

namespace {

// Writes one pixel with colour but no alpha, as text drawn without alpha
// leaves it.
class RawPixel : public MControl {
public:
    RawPixel(MObject* parent, UINT id, CRect rect) : MControl(parent, id, rect, 1, 1, 1) {}
    void DrawControl(HDC& hdc, CRect) override {
        Image& target = hdc->Target();
        // The array index is row times stride plus column, so Stride() counts pixels rather than
        // bytes. The top byte is zero, so this pixel has no alpha;
        // LayeredWindowsKeepAlphaAndRepaintWhole expects it to come out with alpha 255 and the
        // same colour.
        target.Bits()[m_rect.top * target.Stride() + m_rect.left] = 0x00204060;
    }
};

// Asks for one more paint of itself while its second paint runs.
class AsksAgain : public MControl {
public:
    AsksAgain(MObject* parent, UINT id, CRect rect) : MControl(parent, id, rect, 1, 1, 1) {}
    void DrawControl(HDC&, CRect) override {
        // draws counts every paint. Only the second paint asks again, so the expected sequence is:
        // the opening paint, then the paint from UpdateControl, then the paint this request
        // causes. The m_manager check covers a control that has no manager.
        if (++draws == 2 && m_manager) m_manager->InvalidateRect(m_rect, 0);
    }
    int draws = 0;
};

}  // namespace

TEST(Paint, ARequestMadeWhilePaintingGetsItsOwnPaint) {
    TestDialog dlg;
    AsksAgain* c = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        c = new AsksAgain(&d, 50, CRect(10, 10, 40, 40));
        d.pm().AddControl(c);
    };
    const HWND h = Open(dlg, CRect(100, 100, 300, 200));
    ASSERT_TRUE(Painted(h));
    // The test waits until nothing is pending, so draws counts only the opening paint before
    // UpdateControl adds more.
    ASSERT_TRUE(PumpUntil([&] { return !HostTestPaintPending(h); }));
    ASSERT_EQ(c->draws, 1);
    c->UpdateControl();
    // Reaching 3 means a request made during a paint was not absorbed by that paint.
    EXPECT_TRUE(PumpUntil([&] { return c->draws >= 3; }));
    // The third paint covers only the control's own rectangle, not the whole client area.
    EXPECT_EQ(HostTestLastPaintRect(h), CRect(10, 10, 40, 40));
}

TEST(Paint, WindowWithoutBackgroundShowsItsOnePixelBorder) {
    TestDialog dlg;
    const HWND h = Open(dlg, CRect(100, 100, 300, 200));
    // The colours are set after Open. The checks below show the first argument fills the body and
    // the second draws the border.
    dlg.pm().SetBackColor(RGB(10, 20, 30), RGB(200, 100, 50));
    ASSERT_TRUE(Painted(h));
    Pump(30);
    // The expected pixels carry alpha 254, not 255. A tolerance of 1 per comparison allows for
    // rounding.
    const ARGB border = ColorRefToARGB(RGB(200, 100, 50), 254);
    const ARGB body = ColorRefToARGB(RGB(10, 20, 30), 254);
    // The window opened at (100,100)-(300,200) has a 200 x 100 client area, so the corners are at
    // (0,0), (199,0), (0,99) and (199,99). (100,0) lies on the top edge.
    for (const CPoint p : {CPoint(0, 0), CPoint(199, 0), CPoint(0, 99), CPoint(199, 99), CPoint(100, 0)})
        EXPECT_TRUE(Near(PixelAt(h, p.x, p.y), border, 1)) << p.x << "," << p.y;
    for (const CPoint p : {CPoint(1, 1), CPoint(198, 98), CPoint(100, 50)})
        EXPECT_TRUE(Near(PixelAt(h, p.x, p.y), body, 1)) << p.x << "," << p.y;
    // What reached the screen (opaque there) is the same picture.
    const Image screen = HostTestScreenImage(h);
    ASSERT_FALSE(screen.IsNull());
    // The screen copy is opaque, so the expected value has its alpha forced to 0xFF. The tolerance
    // is 2.
    EXPECT_TRUE(Near(screen.GetPixel(0, 0), border | 0xFF000000, 2));
    EXPECT_TRUE(Near(screen.GetPixel(100, 50), body | 0xFF000000, 2));
}

TEST(Paint, NineGridBackgroundKeepsCornersAndStretchesTheRest) {
    TestDialog dlg;
    const HWND h = Open(dlg, CRect(100, 100, 300, 200));
    ASSERT_EQ(dlg.LoadBKImage(L"test_grid.png"), 1);
    // The 4 is the corner size that stays unscaled, as NineGridCopiesCornersUnscaled also shows.
    // The background changed after the first paint, so an explicit invalidate follows.
    dlg.SetBackMode(BackModeNineGrid, 4);
    InvalidateRect(h, nullptr, 0);
    ASSERT_TRUE(Painted(h));
    Pump(30);
    const ARGB red = 0xFFC80000, green = 0xFF00C800, blue = 0xFF0000C8;
    // (1,1) and (198,98) lie inside the 4-pixel corners. (100,1) and (1,50) lie on the stretched
    // edge strips, and (100,50) lies in the stretched middle.
    EXPECT_TRUE(Near(PixelAt(h, 1, 1), red));
    EXPECT_TRUE(Near(PixelAt(h, 198, 98), red));
    EXPECT_TRUE(Near(PixelAt(h, 100, 1), green));
    EXPECT_TRUE(Near(PixelAt(h, 1, 50), green));
    EXPECT_TRUE(Near(PixelAt(h, 100, 50), blue));

    // A file that is not there leaves no background image: the colours show.
    EXPECT_EQ(dlg.LoadBKImage(L"no_such_file.png"), 0);
    // A failed load also drops the image loaded before it.
    EXPECT_EQ(dlg.pm().GetBKImage(), nullptr);
    InvalidateRect(h, nullptr, 0);
    ASSERT_TRUE(Painted(h));
    Pump(30);
    EXPECT_FALSE(Near(PixelAt(h, 100, 50), blue));
}

TEST(Paint, ImageCacheKeepsTheFirstFrameCount) {
    TestDialog dlg;
    Open(dlg, CRect(100, 100, 300, 200));
    PaintManager& pm = dlg.pm();
    ImgResInfo* first = pm.AddImgResInfo(L"test_button.png", 4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->frames, 4);
    EXPECT_EQ(first->frameWidth, 40);
    EXPECT_EQ(first->height, 24);
    // A second request for the same file returns the cached entry unchanged, so the first frame
    // count (4) wins over 3.
    ImgResInfo* again = pm.AddImgResInfo(L"test_button.png", 3);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->frames, 4);

    const int cached = pm.ImageCacheSize();
    EXPECT_EQ(pm.AddImgResInfo(L"missing.png", 4), nullptr);
    EXPECT_EQ(pm.AddImgResInfo(L"", 4), nullptr);
    // Neither the missing file nor the empty name adds an entry to the cache.
    EXPECT_EQ(pm.ImageCacheSize(), cached);

    // Library resources: the scroll bar strips.
    ImgResInfo* bar = pm.AddImgResInfo(kResScrollVertical, L"PNG", 3, 0);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->frameWidth, 8);
    // An unknown resource id gives null.
    EXPECT_EQ(pm.AddImgResInfo(999, L"PNG", 1, 0), nullptr);
}

TEST(Paint, SkinnedControlDrawsItsStateFrameAndMissingSkinsDrawNothing) {
    TestDialog dlg;
    TestButton *skinned = nullptr, *plain = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        skinned = d.Make<TestButton>(L"TestButton", 101, CRect(10, 10, 90, 50));
        plain = d.Make<TestButton>(L"TestButton", 102, CRect(100, 10, 180, 50));
        // SetImage returns 1 when the skin loads and 0 when it does not.
        EXPECT_EQ(skinned->SetImage(L"test_button.png", 4), 1);
        EXPECT_EQ(plain->SetImage(L"missing.png", 4), 0);
        plain->color = 0xFF123456;
    };
    const HWND h = Open(dlg, CRect(100, 100, 300, 200));
    ASSERT_TRUE(Painted(h));
    Pump(30);
    EXPECT_TRUE(Near(PixelAt(h, 50, 30), 0xFF3C5A78));  // normal frame
    EXPECT_TRUE(Near(PixelAt(h, 10, 10), 0xFFC8C8C8));  // its frame line
    EXPECT_TRUE(Near(PixelAt(h, 140, 30), 0xFF123456));  // no skin: its own colour
    EXPECT_EQ(plain->GetImage(), nullptr);

    // Moving the pointer onto the skinned button switches it to its hover frame.
    Move(h, 50, 30);  // hover frame
    ASSERT_TRUE(PumpUntil([&] { return Near(PixelAt(h, 50, 30), 0xFF5082AA); }));
    skinned->SetEnabled(0);  // disabled frame
    ASSERT_TRUE(PumpUntil([&] { return Near(PixelAt(h, 50, 30), 0xFF5A5A5A); }));

    // A control with a null parent has no manager to load images through.
    TestButton orphan(nullptr, 1, CRect(), L"", 1, 1);
    EXPECT_EQ(orphan.SetImage(L"test_button.png", 4), 0);  // no manager
}

TEST(Paint, LayeredWindowsKeepAlphaAndRepaintWhole) {
    TestDialog dlg;
    TestButton* b = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        // Layering is requested inside build, before the first paint.
        d.SetLayeredWindow(1);
        d.pm().AddControl(new RawPixel(&d, 50, CRect(5, 5, 6, 6)));
        b = d.Make<TestButton>(L"TestButton", 101, CRect(20, 20, 40, 40));
    };
    const HWND h = Open(dlg, CRect(100, 100, 300, 200));
    ASSERT_TRUE(Painted(h));
    Pump(30);
    EXPECT_EQ(dlg.GetExStyle() & WS_EX_LAYERED, WS_EX_LAYERED);
    // The pixel RawPixel wrote with alpha 0 is read back with alpha 255 and its colour bits
    // unchanged.
    EXPECT_EQ(ARGBAlpha(PixelAt(h, 5, 5)), 255);
    EXPECT_EQ(PixelAt(h, 5, 5) & 0x00FFFFFF, 0x00204060u);

    const int paints = HostTestPaintCount(h);
    b->UpdateControl();
    ASSERT_TRUE(PumpUntil([&] { return HostTestPaintCount(h) > paints && !HostTestPaintPending(h); }));
    // A change to one 20 x 20 button repaints the full 200 x 100 client area of a layered window.
    EXPECT_EQ(HostTestLastPaintRect(h), CRect(0, 0, 200, 100));
}

TEST(Paint, BurstOfRepaintRequestsBecomesOnePaintOfTheirUnion) {
    TestDialog dlg;
    TestButton *a = nullptr, *b = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        a = d.Make<TestButton>(L"TestButton", 101, CRect(10, 10, 30, 30));
        b = d.Make<TestButton>(L"TestButton", 102, CRect(100, 50, 120, 70));
    };
    const HWND h = Open(dlg, CRect(100, 100, 300, 200));
    ASSERT_TRUE(Painted(h));
    Pump(40);
    const int paints = HostTestPaintCount(h);
    // Each of the 20 rounds invalidates both buttons and a 1 x 1 rectangle at (40+i,80), giving 60
    // requests in all.
    for (int i = 0; i < 20; ++i) {
        a->UpdateControl();
        b->UpdateControl();
        const CRect r(40 + i, 80, 41 + i, 81);
        InvalidateRect(h, &r, 0);
    }
    // Waiting for a new paint and for nothing to be pending, then pumping 40 ms more, lets any
    // trailing paint show up in the count.
    ASSERT_TRUE(PumpUntil([&] { return HostTestPaintCount(h) > paints && !HostTestPaintPending(h); }));
    Pump(40);
    EXPECT_EQ(HostTestPaintCount(h), paints + 1);
    // The union is left 10 and top 10 from a; right is max(120, 60) = 120 from b; bottom is
    // max(30, 70, 81) = 81 from the last 1 x 1 rectangle.
    EXPECT_EQ(HostTestLastPaintRect(h), CRect(10, 10, 120, 81));
}

TEST(Paint, RequestsFarApartPaintOnlyTheirOwnRectangles) {
    TestDialog dlg;
    TestButton *a = nullptr, *between = nullptr, *b = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        a = d.Make<TestButton>(L"TestButton", 101, CRect(10, 10, 30, 30));
        // between spans x 50..80. That is inside the bounds (10,10)-(120,70) but touches neither a
        // (x 10..30) nor b (x 100..120).
        between = d.Make<TestButton>(L"TestButton", 102, CRect(50, 10, 80, 40));
        b = d.Make<TestButton>(L"TestButton", 103, CRect(100, 50, 120, 70));
    };
    const HWND h = Open(dlg, CRect(100, 100, 300, 200));
    ASSERT_TRUE(Painted(h));
    Pump(40);
    const int paints = HostTestPaintCount(h);
    const int draws = between->draws;
    const int drawsA = a->draws;
    a->color = 0xFFFF0000;
    a->UpdateControl();
    b->UpdateControl();
    ASSERT_TRUE(PumpUntil([&] { return HostTestPaintCount(h) > paints && !HostTestPaintPending(h); }));
    Pump(40);
    // One paint whose bounds span both, but the control between them (inside
    // the bounds, outside both rectangles) is not drawn again.
    EXPECT_EQ(HostTestPaintCount(h), paints + 1);
    EXPECT_EQ(HostTestLastPaintRect(h), CRect(10, 10, 120, 70));
    EXPECT_EQ(between->draws, draws);
    EXPECT_GT(a->draws, drawsA);
    // (20,20) lies inside a, so it shows a's new colour.
    EXPECT_TRUE(Near(PixelAt(h, 20, 20), 0xFFFF0000));

    // Validating a rectangle that covers one of two pending ones leaves the other.
    const CRect r1(10, 10, 20, 20), r2(150, 80, 160, 90);
    InvalidateRect(h, &r1, 0);
    InvalidateRect(h, &r2, 0);
    const CRect cover(0, 0, 40, 40);
    // cover contains r1 entirely and does not reach r2, so only r2 stays pending.
    ValidateRect(h, &cover);
    CRect pending;
    EXPECT_TRUE(GetUpdateRect(h, &pending, 0));
    EXPECT_EQ(pending, r2);
    // This pump lets the pending r2 paint run while the dialog still exists.
    Pump(40);
}

// The region presented for many rectangles: exactly their union, as
// disjoint rectangles, whatever overlaps, touches or repeats among them.
TEST(Paint, PresentedRegionIsExactlyTheUnionOfTheRectangles) {
    static constexpr int kSide = 64;
    // want marks each grid pixel covered by an input rectangle, clipped to the 64 x 64 grid. got
    // counts how many returned rectangles cover each pixel.
    auto check = [](const char* what, const std::vector<CRect>& parts) {
        std::vector<int> want(kSide * kSide, 0), got(kSide * kSide, 0);
        for (const CRect& r : parts)
            for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(kSide, static_cast<int>(r.bottom)); ++y)
                for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(kSide, static_cast<int>(r.right)); ++x)
                    want[y * kSide + x] = 1;
        for (const CRect& r : HostTestPresentRegion(parts)) {
            // Each returned rectangle must be non-empty and lie inside the grid. Every input here
            // fits the grid, so a correct union fits it too.
            ASSERT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= kSide && r.bottom <= kSide && !r.IsRectEmpty()) << what;
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) ++got[y * kSide + x];
        }
        int wrong = 0;
        // A pixel covered twice gives got 2 against want 1, so overlapping output rectangles fail,
        // as do gaps and extra coverage.
        for (int i = 0; i < kSide * kSide; ++i) wrong += got[i] != want[i];  // twice covered counts too
        EXPECT_EQ(wrong, 0) << what;
    };
    check("one", {CRect(3, 4, 10, 20)});
    // A zero-width rectangle (5,5)-(5,9) must add nothing.
    check("an empty one among others", {CRect(5, 5, 5, 9), CRect(1, 1, 4, 4)});
    check("side by side", {CRect(0, 0, 10, 10), CRect(10, 0, 20, 10), CRect(20, 5, 30, 15)});
    check("overlapping and repeated", {CRect(0, 0, 30, 30), CRect(10, 10, 40, 40), CRect(10, 10, 40, 40), CRect(5, 35, 60, 36)});
    check("one inside another", {CRect(0, 0, 50, 50), CRect(10, 10, 20, 20)});
    // Outlines of a row of keys, as an animation asks for them.
    std::vector<CRect> rings;
    for (int k = 0; k < 6; ++k) {
        // The six keys start at l = 2, 12, ..., 52 and end at r = l + 9, so the last ends at 61,
        // inside the grid. Each ring is four disjoint bands: a 2-pixel top, a 2-pixel bottom and
        // 2-pixel sides between them.
        const int l = 2 + k * 10, t = 3, r = l + 9, b = 40;
        rings.insert(rings.end(), {CRect(l, t, r, t + 2), CRect(l, b - 2, r, b), CRect(l, t + 2, l + 2, b - 2),
                                   CRect(r - 2, t + 2, r, b - 2)});
    }
    check("rings", rings);
    // This fixed-seed linear congruential generator makes the random rounds repeat identically on
    // every run. next(n) returns a value in [0, n).
    unsigned seed = 7;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
    };
    for (int round = 0; round < 50; ++round) {
        std::vector<CRect> parts;
        for (int i = 0, n = 1 + next(30); i < n; ++i) {
            // l and t are below 44, and the sizes run from 1 to 20, so every right and bottom edge
            // is at most 63.
            const int l = next(kSide - 20), t = next(kSide - 20);
            parts.emplace_back(l, t, l + 1 + next(20), t + 1 + next(20));
        }
        check("random", parts);
    }
}

TEST(Paint, ZeroSizedWindowsExistButPaintNothing) {
    TestDialog dlg;
    TestButton* b = nullptr;
    dlg.build = [&](TestDialog& d, CRect) { b = d.Make<TestButton>(L"TestButton", 101, CRect(0, 0, 10, 10)); };
    // A rectangle whose corners coincide gives a 0 x 0 client area, yet a window handle is still
    // returned.
    const HWND h = Open(dlg, CRect(100, 100, 100, 100));
    ASSERT_NE(h, nullptr);
    b->UpdateControl();
    dlg.pm().Invalidate();
    Pump(40);
    // Neither the control's request nor the manager's Invalidate produces a paint, a surface or a
    // control draw.
    EXPECT_EQ(HostTestPaintCount(h), 0);
    EXPECT_TRUE(HostTestSurface(h).IsNull());
    EXPECT_EQ(b->draws, 0);
}

TEST(Timers, PlatformIdsRunFrom17AndWrapAt240) {
    TestDialog dlg;
    TestButton* b = nullptr;
    dlg.build = [&](TestDialog& d, CRect) { b = d.Make<TestButton>(L"TestButton", 101, CRect(0, 0, 10, 10)); };
    Open(dlg, CRect(100, 100, 300, 200));
    PaintManager& pm = dlg.pm();
    // Keys 0..223 each start a timer. The long 60-second period keeps them from firing during the
    // test.
    for (UINT key = 0; key < 224; ++key) ASSERT_EQ(pm.SetTimer(b, key, 60000), 1);
    EXPECT_EQ(pm.GetTimerPlatformId(b, 0), 17u);
    EXPECT_EQ(pm.GetTimerPlatformId(b, 1), 18u);
    EXPECT_EQ(pm.GetTimerPlatformId(b, 222), 239u);
    // The ids run from 17: key k gets 17 + k, so key 222 gets 239. Key 223 would get 240, which
    // wraps to 0.
    EXPECT_EQ(pm.GetTimerPlatformId(b, 223), 0u);  // the 224th
    // A running timer is not restarted; a stopped one keeps its id.
    EXPECT_EQ(pm.SetTimer(b, 5, 100), 0);
    EXPECT_EQ(pm.KillTimer(b, 5), 1);
    EXPECT_EQ(pm.KillTimer(b, 5), 0);
    // Restarting key 5 gives back 22 = 17 + 5, the id it held before.
    EXPECT_EQ(pm.SetTimer(b, 5, 100), 1);
    EXPECT_EQ(pm.GetTimerPlatformId(b, 5), 22u);
    for (UINT key = 224; key < 240; ++key) ASSERT_EQ(pm.SetTimer(b, key, 60000), 1);
    // Keys 224..239 continue from 1, so key 239 gets 16. That makes 240 ids (0..239) in use.
    EXPECT_EQ(pm.GetTimerPlatformId(b, 239), 16u);
    // Every id is held now: no free timer.
    EXPECT_EQ(pm.SetTimer(b, 240, 60000), 0);
    // A cleared table starts the sequence where it stood.
    pm.ClearTimers();
    EXPECT_EQ(pm.SetTimer(b, 0, 60000), 1);
    // The last id handed out was 16, so after clearing, the sequence resumes at 17.
    EXPECT_EQ(pm.GetTimerPlatformId(b, 0), 17u);
}

TEST(Timers, WindowTimerTicksTheControlUntilKilled) {
    TestDialog dlg;
    TestButton* b = nullptr;
    dlg.build = [&](TestDialog& d, CRect) { b = d.Make<TestButton>(L"TestButton", 101, CRect(0, 0, 10, 10)); };
    Open(dlg, CRect(100, 100, 300, 200));
    // The timer runs every 15 ms, and ticks counts the control's timer callbacks.
    ASSERT_EQ(b->SetTimer(7, 15), 1);
    ASSERT_TRUE(PumpUntil([&] { return b->ticks >= 3; }));
    b->KillTimer(7);
    const int ticks = b->ticks;
    // Pumping 80 ms with no new ticks shows the kill took effect.
    Pump(80);
    EXPECT_EQ(b->ticks, ticks);
    // A destroyed control leaves no timer behind.
    b->SetTimer(8, 15);
    dlg.pm().RemoveControl(b);
    // An unknown control/key pair reports 0xFFFFFFFF.
    EXPECT_EQ(dlg.pm().GetTimerPlatformId(b, 8), 0xFFFFFFFFu);
    // This pump shows that no tick arrives for the removed control.
    Pump(60);
}

TEST(Overlay, ProgressAnimatesJumpsFadesAndStops) {
    TestDialog dlg;
    const HWND h = Open(dlg, CRect(100, 100, 500, 300));
    PaintManager& pm = dlg.pm();
    dlg.SetProgress(40, L"Working");
    // The target is set at once, while the shown progress rises toward it over later ticks.
    EXPECT_EQ(pm.GetMessageTarget(), 40);
    EXPECT_LT(pm.GetMessageProgress(), 40);  // rises 2 per 10 ms tick
    ASSERT_TRUE(PumpUntil([&] { return pm.GetMessageProgress() == 40; }));
    ASSERT_TRUE(Painted(h));
    Pump(30);
    // The band at the bottom (client height 200): light box, yellow bar over
    // 40 % of its width.
    EXPECT_TRUE(Near(PixelAt(h, 20, 150), 0xFEFEFEFE, 2));
    EXPECT_TRUE(Near(PixelAt(h, 20, 183), 0xFEFFE100, 2));
    EXPECT_FALSE(Near(PixelAt(h, 300, 183), 0xFEFFE100, 40));

    dlg.SetProgress(96, L"Working");
    ASSERT_TRUE(PumpUntil([&] { return pm.GetMessageProgress() == 96; }));
    // 100 - 96 = 4, which is less than 6, so the progress is set at once instead of animating.
    dlg.SetProgress(100, L"Done");  // less than 6 above: jumps, then fades
    EXPECT_EQ(pm.GetMessageProgress(), 100);
    ASSERT_TRUE(PumpUntil([&] { return pm.GetMessageAlpha() < 255; }));
    // A new progress value during the fade puts alpha back to 255 and stops the fade. The 200 ms
    // pump confirms it does not resume.
    dlg.SetProgress(3, L"Again");  // stops the fade
    EXPECT_EQ(pm.GetMessageAlpha(), 255);
    Pump(200);
    EXPECT_EQ(pm.GetMessageAlpha(), 255);

    dlg.SetProgress(100, L"Done");
    // After reaching 100, the overlay fades fully out within 3 seconds.
    EXPECT_TRUE(PumpUntil([&] { return pm.GetMessageAlpha() == 0; }, 3000));
}

TEST(Overlay, MessageShowsInTheMiddle) {
    TestDialog dlg;
    const HWND h = Open(dlg, CRect(100, 100, 500, 300));
    dlg.SetMessage(L"Saved");
    EXPECT_EQ(dlg.pm().GetMessageAlpha(), 255);
    ASSERT_TRUE(Painted(h));
    Pump(30);
    // The offsets are taken from the client centre (200,100) of the 400 x 200 area.
    EXPECT_TRUE(Near(PixelAt(h, 200 - 100 + 1, 100), 0xFEE6E6E6, 2));  // outer frame
    EXPECT_TRUE(Near(PixelAt(h, 200 + 90, 100 + 25), 0xFEFEFEFE, 2));  // inner box
}

TEST(Render, ColourAndAlignmentRules) {
    struct AlphaCase {
        DWORD in;
        DWORD out;
    };
    for (const AlphaCase c : {AlphaCase{0x000000, 0x000001}, AlphaCase{0xFF000000, 0xFF000001},
                              AlphaCase{0x000100, 0x000100}, AlphaCase{0x010203, 0x010203}}) {
        DWORD v = c.in;
        // Only colours whose low 24 bits are zero change, gaining a low bit of 1 whatever their
        // top byte. So 0x000000 becomes 0x000001 and 0xFF000000 becomes 0xFF000001, while 0x000100
        // stays as it is.
        MRender::CheckAlphaColor(v);
        EXPECT_EQ(v, c.out);
    }
    struct OriginCase {
        int h, v;
        CPoint out;
    };
    for (const OriginCase c : {OriginCase{0, 0, CPoint(0, 0)}, OriginCase{1, 4, CPoint(40, 15)},
                               OriginCase{2, 8, CPoint(80, 30)}, OriginCase{1, 0, CPoint(40, 0)}}) {
        // With a 100 x 40 area and a 20 x 10 item: h = 0 gives x 0, h = 1 gives (100-20)/2 = 40
        // and h = 2 gives 100-20 = 80. v = 0 gives y 0, v = 4 gives (40-10)/2 = 15 and v = 8 gives
        // 40-10 = 30.
        EXPECT_EQ(MRender::GetOriginPoint(100, 40, 20, 10, c.h, c.v), c.out) << c.h << "/" << c.v;
    }
}

TEST(Render, NineGridCopiesCornersUnscaled) {
    auto grid = MRender::LoadImageFromFile(PaintManager::GetSkinFolder() + L"test_grid.png");
    ASSERT_NE(grid, nullptr);
    Image target(100, 60);
    {
        Graphics g(target);
        // The source rectangle is the 32 x 32 image at (0,0), and 4 is the corner size. The
        // Graphics object lives in its own scope, so it is destroyed before the pixels are read.
        MRender::DrawImageFrame(g, grid.get(), CRect(0, 0, 100, 60), 0, 0, 32, 32, 4);
    }
    // 4 x 4 red corners stay 4 x 4.
    EXPECT_TRUE(Near(target.GetPixel(3, 3), 0xFFC80000));
    EXPECT_TRUE(Near(target.GetPixel(96, 56), 0xFFC80000));
    EXPECT_TRUE(Near(target.GetPixel(8, 8), 0xFF0000C8));
    EXPECT_TRUE(Near(target.GetPixel(50, 2), 0xFF00C800));
    EXPECT_EQ(MRender::LoadImageFromFile(L"/no/such.png"), nullptr);
    // Both loaders return null on failure instead of throwing.
    EXPECT_EQ(MRender::LoadImageFromIDResource(12345, L"PNG", TavriModule()), nullptr);
}

TEST(Render, EmbeddedToolkitFont) {
    ResourceData font;
    ASSERT_TRUE(FindResourceData(TavriModule(), kResToolkitFont, L"ttf", &font));
    EXPECT_EQ(font.size, 221328u);
    EXPECT_TRUE(FindResourceData(TavriModule(), kResToolkitFont, L"TTF", nullptr));
    const FontFamily* family = PaintManager::ToolkitFontFamily();
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->family, CString(L"Open Sans Semibold"));
    // Rendering "Esc" in the toolkit family at size 14 must give real bounds, not zero.
    const CSize text = MRender::GetTextBounds(Font(family->family, 14), L"Esc");
    EXPECT_GT(text.cx, 10);
    EXPECT_GT(text.cy, 10);
}

TEST(Render, StretchedAndTextPicturesFollowTheirInputs) {
    auto grid = MRender::LoadImageFromFile(PaintManager::GetSkinFolder() + L"test_grid.png");
    ASSERT_NE(grid, nullptr);
    // Each call draws into a fresh, zeroed 100 x 60 target, so calls do not affect each other.
    auto draw = [&](const CRect& dest) {
        Image target(100, 60);
        Graphics g(target);
        MRender::DrawImageFrame(g, grid.get(), dest, 0, 0, 32, 32, 4);
        return target;
    };
    const Image first = draw(CRect(0, 0, 100, 60));
    const Image again = draw(CRect(0, 0, 100, 60));
    for (const CPoint p : {CPoint(1, 1), CPoint(50, 2), CPoint(50, 30), CPoint(98, 58)})
        EXPECT_EQ(again.GetPixel(p.x, p.y), first.GetPixel(p.x, p.y)) << p.x << "," << p.y;
    // The same size elsewhere is the same picture, moved.
    const Image moved = draw(CRect(10, 5, 60, 35));
    EXPECT_TRUE(Near(moved.GetPixel(11, 6), 0xFFC80000));
    EXPECT_TRUE(Near(moved.GetPixel(35, 20), 0xFF0000C8));
    EXPECT_EQ(moved.GetPixel(5, 5), 0u);
    // A changed source is drawn as it is now, never from an old picture.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) grid->SetPixel(x, y, 0xFFFFFFFF);
    // The source's top-left 4 x 4 corner was overwritten in memory, and the redraw shows it.
    // Drawing therefore reads the source each time.
    EXPECT_TRUE(Near(draw(CRect(0, 0, 100, 60)).GetPixel(1, 1), 0xFFFFFFFF));

    // Text: the colour and the box are part of what is drawn.
    auto text = [](ARGB color, const CRect& box) {
        Image target(120, 40);
        Graphics g(target);
        g.DrawString(L"MMMM", Font(L"Arial", 20), box, StringFormat(0, 0), color);
        return target;
    };
    // ink counts pixels within 4 of the given colour, as a measure of how much text was drawn in
    // it.
    auto ink = [](const Image& img, ARGB color) {
        int n = 0;
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x) n += Near(img.GetPixel(x, y), color, 4) ? 1 : 0;
        return n;
    };
    const Image red = text(0xFFFF0000, CRect(0, 0, 120, 40));
    const Image blue = text(0xFF0000FF, CRect(0, 0, 120, 40));
    EXPECT_GT(ink(red, 0xFFFF0000), 10);
    EXPECT_EQ(ink(blue, 0xFFFF0000), 0);
    EXPECT_GT(ink(blue, 0xFF0000FF), 10);
    // A narrower box clips the caption.
    EXPECT_LT(ink(text(0xFFFF0000, CRect(0, 0, 20, 40)), 0xFFFF0000), ink(red, 0xFFFF0000));
}

// Unscaled pictures are blended row by row outside the painter: the pixels
// must be the painter's own, with and without a clip, at every width (the
// fast path works four pixels at a time).
TEST(Render, RowBlendGivesThePaintersPixels) {
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential generator keeps the pixel data the same on every run.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Premultiplied pixels of every kind: clear, opaque, and partly covered,
    // in runs of up to nine of a kind (a blend may take runs its own way).
    auto fill = [&](Image& img, bool picture) {
        std::uint32_t* bits = img.Bits();
        std::uint32_t kind = 0, run = 0;
        // The loops cover physical pixels, Width and Height times PixelRatio, indexed by a stride
        // counted in pixels.
        for (int y = 0; y < img.Height() * img.PixelRatio(); ++y)
            for (int x = 0; x < img.Width() * img.PixelRatio(); ++x) {
                // run counts down. When it passes 0, a new kind and a run length of 0..8 are
                // drawn, giving runs of 1 to 9 pixels.
                if (run-- == 0) {
                    kind = next() % 4;
                    run = next() % 9;
                }
                // The background (picture false) is always opaque. For the picture, kind 0 is
                // clear, kind 1 is opaque, and kinds 2 and 3 get a random alpha.
                const std::uint32_t a = !picture ? 255 : kind == 0 ? 0 : kind == 1 ? 255 : next() % 256;
                // Each channel is kept at or below alpha so the pixel stays valid premultiplied.
                auto c = [&] { return a ? next() % (a + 1) : 0; };
                bits[static_cast<std::ptrdiff_t>(y) * img.Stride() + x] = a << 24 | c() << 16 | c() << 8 | c();
            }
    };
    // The painter's source over on premultiplied pixels, with its rounding:
    // s + d * (255 - alpha(s)) / 255, two channels to a word.
    auto over = [](std::uint32_t s, std::uint32_t d) {
        const std::uint32_t a = 255 - (s >> 24);
        std::uint32_t t = (d & 0xff00ff) * a;
        // Adding t >> 8 and 0x80 before shifting by 8 rounds the division by 255. Example: a
        // destination channel of 255 under a clear source (a = 255) gives 65025; 65025 + 254 + 128
        // = 65407, and 65407 >> 8 = 255.
        t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
        std::uint32_t u = ((d >> 8) & 0xff00ff) * a;
        u = (u + ((u >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
        return s + (u | t);
    };
    // The widths 1 and 3 stay under four pixels. 4 is exactly four, and 7 and 33 leave a remainder
    // after groups of four.
    for (const int width : {1, 3, 4, 7, 33}) {
        SCOPED_TRACE(width);
        Image picture(width, 9);
        fill(picture, true);
        Image below(48, 20);
        fill(below, false);
        // The byte count covers the whole buffer, including stride padding and the pixel ratio, so
        // both copies start identical to below.
        const std::size_t bytes = static_cast<std::size_t>(below.Stride()) * below.Height() * below.PixelRatio() * 4;
        for (const bool clipped : {false, true}) {
            const CRect clip = clipped ? CRect(6, 4, 20, 11) : CRect(0, 0, 48, 20);
            Image at(48, 20), part(48, 20);
            std::memcpy(at.Bits(), below.Bits(), bytes);
            std::memcpy(part.Bits(), below.Bits(), bytes);
            {
                Graphics g(at);
                if (clipped) g.SetClip(clip);
                g.DrawImage(picture, 5, 3);
            }
            {
                Graphics g(part);
                if (clipped) g.SetClip(clip);
                // The source rectangle form: a picture's lower rows only.
                g.DrawImage(picture, CRect(5, 5, 5 + width, 12), CRect(0, 2, width, 9));
            }
            int differing = 0, differingPart = 0;
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 48; ++x) {
                    const std::uint32_t d = below.GetPixel(x, y);
                    const bool inside = clip.PtInRect(CPoint(x, y)) && x >= 5 && x < 5 + width;
                    // s is 0 outside the drawn area. A zero picture pixel leaves d unchanged in
                    // the expected value, just as over would.
                    const std::uint32_t s = inside && y >= 3 && y < 12 ? picture.GetPixel(x - 5, y - 3) : 0;
                    differing += at.GetPixel(x, y) != (s ? over(s, d) : d);
                    const std::uint32_t sp = inside && y >= 5 && y < 12 ? picture.GetPixel(x - 5, y - 3) : 0;
                    differingPart += part.GetPixel(x, y) != (sp ? over(sp, d) : d);
                }
            EXPECT_EQ(differing, 0) << (clipped ? "clipped" : "whole");
            EXPECT_EQ(differingPart, 0) << (clipped ? "clipped, part" : "whole, part");
        }
    }
}

// A rounded fill gives the pixels of its shape drawn as a picture over the
// same background, in the corners' rows and in the plain rows between them.
TEST(Render, RoundedFillIsItsShapeBlendedOver) {
    // The colours are opaque, half covered and nearly clear. The radii run from none to 30, which
    // exceeds half the 28-pixel height.
    for (const ARGB colour : {0xFF3060A0u, 0x80FF8020u, 0x10FFFFFFu}) {
        for (const int radius : {0, 3, 8, 30}) {
            SCOPED_TRACE(testing::Message() << std::hex << colour << std::dec << " radius " << radius);
            const CRect rect(4, 3, 44, 31);
            Image shape(rect.Width(), rect.Height());
            {
                Graphics g(shape);
                g.SetAntiAlias(true);
                g.FillRoundRect(CRect(0, 0, rect.Width(), rect.Height()), radius, colour);
            }
            Image filled(50, 36), drawn(50, 36);
            for (Image* img : {&filled, &drawn}) {
                Graphics g(*img);
                // The top half is opaque and the bottom half is half covered, so the comparison
                // covers blending over both kinds of background.
                g.ClearRect(CRect(0, 0, 50, 18), 0xFF204060);
                g.ClearRect(CRect(0, 18, 50, 36), 0x80402000);
            }
            {
                Graphics g(filled);
                g.SetAntiAlias(true);
                g.FillRoundRect(rect, radius, colour);
            }
            {
                Graphics g(drawn);
                g.DrawImage(shape, rect.left, rect.top);
            }
            int differing = 0;
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 50; ++x) differing += filled.GetPixel(x, y) != drawn.GetPixel(x, y);
            EXPECT_EQ(differing, 0);
            // And it is the colour in the middle, not a fill of the whole rectangle.
            EXPECT_NE(shape.GetPixel(0, 0) == shape.GetPixel(rect.Width() / 2, rect.Height() / 2), radius > 2);
        }
    }
}
