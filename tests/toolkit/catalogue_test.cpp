// The rest of the catalogue: progress bar, level selector, spin boxes, the
// sliding picture strip, the resolution stage and the helper windows.
#include <cmath>

#include "status_fixture.h"
#include "tavri/aux_windows.h"
#include "tavri/dpi_control.h"
#include "tavri/gif_picture.h"
#include "tavri/progress.h"
#include "tavri/spin_button.h"
#include "toolkit_fixture.h"

using namespace tktest;

namespace {
// Opens a dialog holding one control of type T, with id 40, inside a fixed 300 x 200 window, and
// runs the optional setup on it. c stays null until Open runs build.
template <class T>
struct OneControl {
    TestDialog dlg;
    T* c = nullptr;
    HWND hwnd = nullptr;
    OneControl(const wchar_t* cls, CRect rect, std::function<void(T*)> setup = {}) {
        // build captures this, so the object must stay where it was made; a copy would still fill
        // the original's c.
        dlg.build = [=, this](TestDialog& d, CRect) {
            c = d.Make<T>(cls, 40, rect);
            if (c && setup) setup(c);
        };
        hwnd = Open(dlg, CRect(100, 100, 400, 300));
        EXPECT_NE(c, nullptr);
    }
};
}  // namespace

TEST(MProgress, PositionIsClampedIntoTheRangeAndFillsProportionally) {
    OneControl<MProgress> p(L"MProgress", CRect(10, 10, 210, 30));
    p.c->SetRange(0, 200);
    // A range whose minimum equals its maximum is ignored, so the maximum stays 200.
    p.c->SetRange(5, 5);  // empty: ignored
    EXPECT_EQ(p.c->GetMax(), 200);
    ASSERT_TRUE(Painted(p.hwnd));
    // The last column of the bar is sampled as the unfilled track colour.
    const ARGB track = PixelAt(p.hwnd, 209, 20);  // nothing filled yet
    const struct {
        int set, pos, fillWidth;
    } cases[] = {{50, 50, 50}, {250, 200, 200}, {-10, 0, 0}, {199, 199, 199}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        p.c->SetPos(c.set);
        EXPECT_EQ(p.c->GetPos(), c.pos);
        EXPECT_EQ(p.c->GetFillRect().Width(), c.fillWidth);
        ASSERT_TRUE(Painted(p.hwnd));
        // The last filled column must differ from the track. The first unfilled column must match
        // it, which is skipped for 199 and 200 because that column is then the reference column
        // itself or lies past the bar.
        if (c.fillWidth > 0) {
            EXPECT_NE(PixelAt(p.hwnd, 10 + c.fillWidth - 1, 20), track);
        }
        if (c.fillWidth < 199) {
            EXPECT_EQ(PixelAt(p.hwnd, 10 + c.fillWidth, 20), track);
        }
    }
    // Position 199 is pulled into the new range 100..150, giving 150.
    p.c->SetRange(100, 150);  // the position follows into the new range
    EXPECT_EQ(p.c->GetPos(), 150);
    // 120 is 40 % of 100..150 ((120 - 100) / 50), so 80 of the 200 px are filled. Column 70 must
    // show the fill frame, and column 90 the empty one.
    p.c->SetPos(120);
    // A two-frame skin: the full frame cut at the position.
    ASSERT_TRUE(SaveStrip(L"cat_progress.png", 20, 20, {0xFF303030, 0xFF20A0F0}));
    ASSERT_EQ(p.c->SetImage(L"cat_progress.png", 2), 1);
    ASSERT_TRUE(Painted(p.hwnd));
    EXPECT_EQ(PixelAt(p.hwnd, 10 + 70, 20), 0xFF20A0F0u);
    EXPECT_EQ(PixelAt(p.hwnd, 10 + 90, 20), 0xFF303030u);
    SaveGallery(p.hwnd, "progress_skin_40pct");
}

TEST(MLevelCtrl, PressAndArrowKeysChooseTheLevel) {
    OneControl<MLevelCtrl> l(L"MLevelCtrl", CRect(10, 10, 110, 40));
    // The control starts with 5 levels.
    EXPECT_EQ(l.c->GetLevelCount(), 5);
    // Bars of 17 px, 3 apart, growing to the full height.
    EXPECT_EQ(l.c->GetBarRect(0), CRect(10, 26, 27, 40));
    EXPECT_EQ(l.c->GetBarRect(4), CRect(90, 10, 107, 40));
    const CPoint bar3 = l.c->GetBarRect(2).CenterPoint();
    // y = 12 is above bar 2's top, yet the click still chooses level 3: code 2 with the level as
    // wParam.
    Click(l.hwnd, bar3.x, 12);  // above the short bar: its column counts
    ASSERT_EQ(l.dlg.notes.size(), 1u);
    EXPECT_EQ(l.dlg.notes[0].code, 2u);
    EXPECT_EQ(l.dlg.notes[0].wParam, 3u);
    EXPECT_EQ(l.c->GetLevel(), 3);
    Click(l.hwnd, bar3.x, bar3.y);  // the same level again: nothing new
    EXPECT_EQ(l.dlg.notes.size(), 1u);
    Move(l.hwnd, 200, 150);
    ASSERT_TRUE(Painted(l.hwnd));
    // At level 3, bars 0 to 2 are lit. Columns 20 and 50 fall in lit bars, while 70 and 100 fall
    // in unlit ones.
    const ARGB on = PixelAt(l.hwnd, 20, 38), off = PixelAt(l.hwnd, 100, 38);
    EXPECT_NE(on, off);
    EXPECT_EQ(PixelAt(l.hwnd, 50, 38), on);
    EXPECT_EQ(PixelAt(l.hwnd, 70, 38), off);

    Key(l.hwnd, VK_LEFT);  // the focus stayed with the control after the press
    EXPECT_EQ(l.c->GetLevel(), 2);
    Key(l.hwnd, VK_END);
    EXPECT_EQ(l.c->GetLevel(), 5);
    // Right at level 5 reports nothing, so only three notes exist in total.
    Key(l.hwnd, VK_RIGHT);  // already at the top
    ASSERT_EQ(l.dlg.notes.size(), 3u);
    EXPECT_EQ(l.dlg.notes[1].wParam, 2u);
    EXPECT_EQ(l.dlg.notes[2].wParam, 5u);
    // Levels outside the range are ignored, and reducing the count to 3 pulls level 5 down to 3.
    l.c->SetLevel(9);
    l.c->SetLevel(-1);
    EXPECT_EQ(l.c->GetLevel(), 5);
    l.c->SetLevelCount(3);
    EXPECT_EQ(l.c->GetLevel(), 3);
}

TEST(MSpinButton, ButtonsWheelAndKeysStepWithinTheRange) {
    OneControl<MSpinButton> s(L"MSpinButton", CRect(10, 10, 90, 40), [](MSpinButton* b) {
        b->SetRange(0, 10);
        b->SetValue(9);
    });
    const CPoint up = s.c->GetUpRect().CenterPoint(), down = s.c->GetDownRect().CenterPoint();
    Click(s.hwnd, up.x, up.y);
    Click(s.hwnd, up.x, up.y);  // at the maximum: no change, nothing sent
    Click(s.hwnd, down.x, down.y);
    // Two notches from 9 clamp at 10, and only one note is sent for that move.
    HostTestWheel(s.hwnd, 240, 30, 20);  // two notches away from the user
    Pump(10);
    Key(s.hwnd, VK_HOME);
    Key(s.hwnd, VK_DOWN);  // at the minimum
    Key(s.hwnd, VK_PRIOR);
    std::vector<UINT> values;
    for (const Note& n : s.dlg.notes) {
        EXPECT_EQ(n.code, 28u);
        EXPECT_EQ(n.id, 40u);
        values.push_back(n.wParam);
    }
    // Every change reports code 28 with the new value: up, down, wheel, Home, then Page Up. The
    // no-op at the maximum and the Down at the minimum send nothing.
    EXPECT_EQ(values, (std::vector<UINT>{10, 9, 10, 0, 10}));
    // A reversed range is ignored. -5..5 then clamps 10 down to 5.
    s.c->SetRange(20, 10);  // reversed: ignored
    s.c->SetRange(-5, 5);
    EXPECT_EQ(s.c->GetValue(), 5);
    SaveGallery(s.hwnd, "spin_button");
}

TEST(CSpinButton, TypedValueCommitsClampedOnEnterOrFocusLossAndEscapeCancels) {
    TestDialog dlg;
    CSpinButton* spin = nullptr;
    TestButton* other = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        spin = d.Make<CSpinButton>(L"CSpinButton", 41, CRect(10, 10, 90, 40));
        other = d.Make<TestButton>(L"TestButton", 42, CRect(150, 10, 200, 40));
        spin->SetRange(-50, 100);
    };
    const HWND h = Open(dlg, CRect(100, 100, 400, 300));
    const CPoint box = spin->GetValueRect().CenterPoint();
    Click(h, box.x, box.y);
    for (UINT k : {'1', '2', '5'}) Key(h, k);
    EXPECT_EQ(spin->IsEditing(), 1);
    EXPECT_EQ(spin->GetEditText(), CString(L"125"));
    // While editing, the value stays at its old 0 until the edit is committed.
    EXPECT_EQ(spin->GetValue(), 0);
    Key(h, VK_RETURN);
    // Enter commits 125, clamped to the maximum of 100.
    EXPECT_EQ(spin->GetValue(), 100);

    // "-7" is typed, backspaced to "-", then "-8", and Escape discards it all, so 100 stays.
    Key(h, VK_OEM_MINUS);
    Key(h, VK_NUMPAD0 + 7);
    Key(h, VK_BACK);
    Key(h, '8');
    Key(h, VK_ESCAPE);
    EXPECT_EQ(spin->GetValue(), 100);

    Key(h, '7');
    Click(h, 170, 20);  // the focus moves away: the typed value is taken
    EXPECT_EQ(spin->IsEditing(), 0);
    EXPECT_EQ(spin->GetValue(), 7);
    std::vector<UINT> values;
    for (const Note& n : dlg.notes)
        if (n.id == 41) values.push_back(n.wParam);
    // Only the commits report, Enter (100) and the focus loss (7); Escape reports nothing.
    EXPECT_EQ(values, (std::vector<UINT>{100, 7}));
    // Keys reach the box only while it has the focus or the mouse.
    Key(h, '3');
    EXPECT_EQ(spin->IsEditing(), 0);
}

TEST(CSliderPicture, StripSlidesWithTheTickAndWraps) {
    // Two 10 x 12 frames make a strip 20 px wide, red then blue.
    ASSERT_TRUE(SaveStrip(L"cat_slide.png", 10, 12, {0xFFE04040, 0xFF4040E0}));  // 20 wide: red then blue
    TestDialog dlg;
    CSliderPicture *strip = nullptr, *plain = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        strip = d.Make<CSliderPicture>(L"CSliderPicture", 43, CRect(10, 10, 70, 22));
        plain = d.Make<CSliderPicture>(L"CSliderPicture", 44, CRect(10, 40, 70, 60));
        EXPECT_EQ(strip->SetImage(L"cat_slide.png", 1), 1);
        strip->SetStep(5);
        plain->SetStep(5);
    };
    const HWND h = Open(dlg, CRect(100, 100, 400, 300));
    // Ticks are driven below by calling OnMTimer directly with this id.
    const UINT tick = dlg.SetMTimer(1000000);
    ASSERT_TRUE(Painted(h));
    EXPECT_EQ(PixelAt(h, 10, 15), 0xFFE04040u);
    const ARGB plainFirst = PixelAt(h, 10, 50);
    dlg.pm().OnMTimer(tick);
    dlg.pm().OnMTimer(tick);
    // Two 5 px ticks shift the strip by 10, so blue shows at column 10 and red wraps back in at
    // column 20.
    EXPECT_EQ(strip->GetOffset(), 10);
    ASSERT_TRUE(Painted(h));
    EXPECT_EQ(PixelAt(h, 10, 15), 0xFF4040E0u);
    EXPECT_EQ(PixelAt(h, 20, 15), 0xFFE04040u);
    // Without a picture, the plain stripes also move with the tick.
    EXPECT_NE(PixelAt(h, 10, 50), plainFirst);  // the plain stripes slide too
    dlg.pm().OnMTimer(tick);
    dlg.pm().OnMTimer(tick);
    // Four ticks reach 20, one full strip width, which wraps to 0.
    EXPECT_EQ(strip->GetOffset(), 0);
    // Stopped, a tick leaves the offset alone. With step -5, 0 wraps to 15.
    strip->SetRunState(0);
    dlg.pm().OnMTimer(tick);
    EXPECT_EQ(strip->GetOffset(), 0);
    strip->SetStep(-5);
    strip->SetRunState(1);
    dlg.pm().OnMTimer(tick);
    EXPECT_EQ(strip->GetOffset(), 15);
}

TEST(DPIControl, GroupCheckValueAndColour) {
    TestDialog dlg;
    DPIControl *a = nullptr, *b = nullptr, *other = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        PaintManager& pm = d.GetPaintManager();
        // These controls are made with new and added to the paint manager directly rather than
        // through Make.
        a = new DPIControl(&d, 50, CRect(10, 10, 150, 40), 1);
        b = new DPIControl(&d, 51, CRect(10, 50, 150, 80), 1);
        other = new DPIControl(&d, 52, CRect(10, 90, 150, 120), 1);
        for (DPIControl* c : {a, b, other}) {
            pm.AddControl(c);
            // Values run from 400 to 1600 in steps of 400.
            c->SetRange(400, 1600, 400);
        }
        a->SetGroupName(L"stages");
        b->SetGroupName(L"stages");
        other->SetGroupName(L"else");
        b->SetValue(1600);
        b->SetColor(RGB(0, 255, 0));
    };
    const HWND h = Open(dlg, CRect(100, 100, 400, 300));
    EXPECT_EQ(a->IsClass(L"DPIControl"), 1);
    other->SetCheck(1);
    // Clicking a row checks it, clears the other row in "stages" and reports its value: 800 for a
    // and 1600 for b.
    Click(h, 100, 25);
    Click(h, 100, 65);
    EXPECT_EQ(a->GetCheck(), 0);
    EXPECT_EQ(b->GetCheck(), 1);
    EXPECT_EQ(other->GetCheck(), 1);  // another group keeps its check
    ASSERT_EQ(dlg.notes.size(), 2u);
    EXPECT_EQ(dlg.notes[0].wParam, 800u);
    EXPECT_EQ(dlg.notes[1].wParam, 1600u);
    // One notch down takes a from 800 to 400 and reports code 8. The notch up on b, already at
    // 1600, reports nothing.
    HostTestWheel(h, -120, 100, 25);
    HostTestWheel(h, 120, 100, 65);  // already at the maximum
    Pump(10);
    EXPECT_EQ(a->GetValue(), 400);
    ASSERT_EQ(dlg.notes.size(), 3u);
    EXPECT_EQ(dlg.notes[2].code, 8u);
    EXPECT_EQ(dlg.notes[2].wParam, 400u);
    ASSERT_TRUE(Painted(h));
    const CPoint swatch = b->GetSwatchRect().CenterPoint();
    EXPECT_EQ(PixelAt(h, swatch.x, swatch.y), 0xFF00FF00u);
    // At x = 140 the checked row b must differ from the unchecked row a.
    EXPECT_NE(PixelAt(h, 140, 65), PixelAt(h, 140, 25));  // the checked row stands out
    SaveGallery(h, "dpi_control_stages");
}

TEST(AuxWindows, LoadingWindowPlaysItsPictureCentredOnTheOwner) {
    ASSERT_TRUE(SaveGif(L"cat_loading.gif", 20, 20, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF}));
    TestDialog owner;
    const HWND o = Open(owner, CRect(200, 200, 600, 500));
    LoadingWnd loading;
    // The 60 x 60 window is centred on the owner's centre (400,350), which gives
    // (370,320,430,380).
    ASSERT_EQ(loading.Create(o, L"cat_loading.gif", CSize(60, 60)), 1);
    const HWND l = loading.GetSafeHwnd();
    EXPECT_EQ(GetWindowTextW(l), CString(L"Loading Window"));
    CRect r;
    GetWindowRect(l, &r);
    EXPECT_EQ(r, CRect(370, 320, 430, 380));
    ASSERT_NE(loading.GetPicture(), nullptr);
    EXPECT_EQ(loading.GetPicture()->GetControlID(), LoadingWnd::kPictureId);
    std::vector<int> seen;
    // Polls until three distinct frame numbers have been seen, so the GIF is shown to animate,
    // waiting at most 5000.
    ASSERT_TRUE(PumpUntil([&] {
        const int f = loading.GetPicture()->GetCurFrame();
        if (seen.empty() || seen.back() != f) seen.push_back(f);
        return seen.size() >= 3;
    }, 5000));
    ASSERT_TRUE(Painted(l));
    EXPECT_EQ(PixelAt(l, 2, 2) & 0x00FFFFFFu, 0x333333u);
    SaveGallery(l, "loading_window");
    loading.Close();
    Pump(10);
    EXPECT_FALSE(IsWindow(l));
    // Without a picture it still opens, showing the plain face.
    LoadingWnd bare;
    // A missing picture still lets the window open, with a picture that has 0 frames.
    ASSERT_EQ(bare.Create(nullptr, L"cat_missing.gif"), 1);
    EXPECT_EQ(bare.GetPicture()->GetFrameCount(), 0);
}

TEST(AuxWindows, BalloonPointsAtTheAnchorAboveOrBelowAndHidesLater) {
    TestDialog owner;
    const HWND o = Open(owner, CRect(200, 200, 600, 500));
    MAirBladder tip;
    ASSERT_EQ(tip.Create(o), 1);
    const HWND t = tip.GetSafeHwnd();
    EXPECT_FALSE(IsWindowVisible(t));
    // With room above the anchor (400,300), the bubble sits above it: its bottom is at 300, the
    // tail points down, and it spans x = 400.
    tip.ShowTip(L"Connect the keyboard with its cable", CPoint(400, 300));
    EXPECT_TRUE(IsWindowVisible(t));
    CRect r;
    GetWindowRect(t, &r);
    EXPECT_EQ(r.bottom, 300);
    EXPECT_TRUE(tip.TailDown());
    EXPECT_LT(r.left, 400);
    EXPECT_GT(r.right, 400);
    ASSERT_TRUE(Painted(t));
    // The tail column at the anchor is nearly opaque (0xF0), while column 1 on the same row is
    // fully transparent.
    EXPECT_EQ(ARGBAlpha(PixelAt(t, 400 - r.left, r.Height() - 2)), 0xF0);  // the tail reaches the point
    EXPECT_EQ(ARGBAlpha(PixelAt(t, 1, r.Height() - 2)), 0);                  // beside the tail: clear
    SaveGallery(t, "balloon_above");

    // At y = 3 there is no room above, so the bubble goes below with its top at 3 and the tail up.
    // With the third argument given, it is expected to hide on its own.
    tip.ShowTip(L"Near the top", CPoint(300, 3), 40);
    GetWindowRect(t, &r);
    EXPECT_FALSE(tip.TailDown());
    EXPECT_EQ(r.top, 3);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(t); }));

    // Anchored on a control of a dialog: the middle of its top edge.
    TestButton* b = nullptr;
    owner.build = nullptr;
    b = new TestButton(&owner, 60, CRect(100, 100, 140, 120), L"", 1, 1);
    owner.GetPaintManager().AddControl(b);
    // Anchored on a control, the point is the middle of the control's top edge; the control's top
    // of 100 plus the owner's 200 gives a bottom of 300.
    tip.ShowTip(&owner, b, L"Here");
    GetWindowRect(t, &r);
    EXPECT_EQ(r.bottom, 300);
    // Empty text hides the tip.
    tip.ShowTip(L"", CPoint(10, 10));
    EXPECT_FALSE(IsWindowVisible(t));
}

TEST(AuxWindows, ShadowFollowsItsTargetAndGoesWithIt) {
    auto* target = new TestDialog;
    const HWND w = Open(*target, CRect(300, 300, 500, 420));
    MShadow shadow;
    // The shadow spreads 10 px on each side, so (300,300,500,420) becomes (290,290,510,430), and
    // under the target its alpha is the full 90.
    ASSERT_EQ(shadow.Create(w, 10, 90), 1);
    const HWND s = shadow.GetSafeHwnd();
    EXPECT_EQ(GetClassNameW(s), CString(L"ShadowWnd"));
    CRect r;
    GetWindowRect(s, &r);
    EXPECT_EQ(r, CRect(290, 290, 510, 430));
    EXPECT_TRUE(IsWindowVisible(s));
    // Full under the target, fading to nothing at the outer edge.
    EXPECT_EQ(shadow.AlphaAt(110, 60), 90);
    // Starting at 91 lets the first sample reach 90. Alpha must then fall strictly at each step
    // from the inner edge at x = 10 out to x = 0.
    int last = 91;
    for (int x = 10; x >= 0; --x) {
        const int a = shadow.AlphaAt(x, 60);
        EXPECT_LT(a, last);
        last = a;
    }
    EXPECT_EQ(shadow.AlphaAt(0, 0), 0);
    ASSERT_TRUE(Painted(s));
    // The painted alpha must equal what AlphaAt computes.
    EXPECT_EQ(ARGBAlpha(PixelAt(s, 5, 60)), shadow.AlphaAt(5, 60));
    SaveGallery(s, "shadow");

    // Moving the target moves the shadow with it, keeping the same 10 px margin:
    // (340,310,560,450).
    target->MoveWindow(350, 320, 200, 120);
    EXPECT_TRUE(PumpUntil([&] {
        GetWindowRect(s, &r);
        return r == CRect(340, 310, 560, 450);
    }));
    ShowWindow(w, SW_HIDE);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(s); }));
    // Hiding the target hides the shadow, and deleting the target destroys the shadow window.
    delete target;
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(s); }));
}
