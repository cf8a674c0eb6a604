// CArea, MText and MPicture as painted.
#include "std_fixture.h"

using namespace tktest;
using namespace stdtest;

namespace {

// `over` blended at `alpha` onto the opaque background.
ARGB Blend(ARGB over, int alpha) {
    // Integer per-channel mix, truncated: a channel of 255 over 0 at alpha 80 gives 20400/255 =
    // 80.
    auto mix = [alpha](int a, int b) { return (a * alpha + b * (255 - alpha)) / 255; };
    return MakeARGB(254, mix(ARGBRed(over), ARGBRed(kBack)), mix(ARGBGreen(over), ARGBGreen(kBack)),
                    mix(ARGBBlue(over), ARGBBlue(kBack)));
}

}  // namespace

TEST(Area, TranslucentFillDefaultsAndSettings) {
    CArea *plain = nullptr, *red = nullptr, *framed = nullptr, *faded = nullptr;
    Rig rig([&](TestDialog& d) {
        plain = d.Make<CArea>(L"CArea", 31, CRect(10, 10, 60, 60));
        red = d.Make<CArea>(L"CArea", 32, CRect(70, 10, 120, 60));
        red->SetTransparent(200, 200, RGB(255, 0, 0));
        framed = d.Make<CArea>(L"CArea", 33, CRect(130, 10, 180, 60));
        framed->SetTransparent(0, 0, RGB(255, 255, 255));
        framed->SetFrame(2, 0xFF00FF00, 0);
        faded = d.Make<CArea>(L"CArea", 34, CRect(190, 10, 240, 110));
        faded->SetTransparent(255, 0, RGB(0, 0, 255));
    });
    // Defaults are alpha 80 for both ends and a white fill whose alpha byte is zero.
    EXPECT_EQ(plain->GetAlpha(), 80);
    EXPECT_EQ(plain->GetAlpha2(), 80);
    EXPECT_EQ(plain->GetFillColor(), 0x00FFFFFFu);
    EXPECT_TRUE(Near(rig.Pixel(35, 35), Blend(0xFFFFFFFF, 80), 4)) << std::hex << rig.Pixel(35, 35);
    EXPECT_TRUE(Near(rig.Pixel(95, 35), Blend(0xFFFF0000, 200), 4)) << std::hex << rig.Pixel(95, 35);
    // The left edge of the framed area shows the 2-pixel green frame, while its interior with zero
    // alpha shows only the background.
    EXPECT_TRUE(Near(rig.Pixel(130, 35), 0xFF00FF00, 8));
    EXPECT_TRUE(Near(rig.Pixel(155, 35), kBack, 4));
    // Two alphas: opaque at the top, clear at the bottom.
    EXPECT_TRUE(Near(rig.Pixel(215, 11), 0xFF0000FF, 12));
    // The faded area goes from its first alpha, 255, at the top to its second, 0, at the bottom.
    EXPECT_TRUE(Near(rig.Pixel(215, 108), kBack, 12));
    // Painting the areas sends no notes.
    EXPECT_TRUE(rig.dlg.notes.empty());
}

TEST(Text, AlignsAndWrapsInsideItsRect) {
    MText *left = nullptr, *right = nullptr, *wrapped = nullptr;
    Rig rig([&](TestDialog& d) {
        left = d.Make<MText>(L"MText", 38, CRect(10, 10, 300, 40), L"Left");
        right = d.Make<MText>(L"MText", 39, CRect(10, 50, 300, 80), L"Right");
        right->SetAlignment(2);
        wrapped = d.Make<MText>(L"MText", 40, CRect(10, 100, 150, 200), L"many words that do not fit on one line");
        wrapped->SetWordWrap(1);
        wrapped->SetVAlignment(0);
    });
    // Left-aligned text puts ink only at the left of its rect, and right-aligned text only at the
    // right.
    EXPECT_TRUE(AnyInk(rig.h, CRect(10, 10, 60, 40)));
    EXPECT_FALSE(AnyInk(rig.h, CRect(200, 10, 300, 40)));
    EXPECT_FALSE(AnyInk(rig.h, CRect(10, 50, 200, 80)));
    EXPECT_TRUE(AnyInk(rig.h, CRect(250, 50, 300, 80)));
    // Wrapped text fills more than one line and stays in its rect.
    EXPECT_TRUE(AnyInk(rig.h, CRect(10, 100, 150, 125)));
    EXPECT_TRUE(AnyInk(rig.h, CRect(10, 125, 150, 200)));
    // Nothing lies right of the wrapped rect's edge at x 150.
    EXPECT_FALSE(AnyInk(rig.h, CRect(150, 100, 390, 200)));
    // An empty title, once repainted, leaves no ink where the text was.
    left->SetTitle(L"");
    rig.Settle();
    EXPECT_FALSE(AnyInk(rig.h, CRect(10, 10, 60, 40)));
}

TEST(Picture, DrawsItsImageAndNothingWithoutOne) {
    MPicture *pic = nullptr, *missing = nullptr, *stretched = nullptr;
    Rig rig([&](TestDialog& d) {
        pic = d.Make<MPicture>(L"MPicture", 30, CRect(10, 10, 60, 60));
        EXPECT_EQ(pic->SetImage(L"std_picture.png", 1), 1);
        missing = d.Make<MPicture>(L"MPicture", 36, CRect(70, 10, 120, 60));
        // A picture that cannot be loaded makes SetImage return 0, and the control then draws
        // nothing.
        EXPECT_EQ(missing->SetImage(L"std_missing.png", 1), 0);
        stretched = d.Make<MPicture>(L"MPicture", 37, CRect(130, 10, 180, 60));
        stretched->SetImage(L"std_picture.png", 1);
        stretched->SetStretch(1);
    });
    // Own size, centred vertically at the left.
    EXPECT_TRUE(Near(rig.Pixel(15, 35), 0xFFFF00FF));
    // The image is drawn at its own size, so it does not reach x 30 inside the 50-wide rect.
    EXPECT_TRUE(Near(rig.Pixel(30, 35), kBack, 4));
    EXPECT_FALSE(AnyInk(rig.h, missing->GetRect()));
    // Stretched, the image reaches near the rect's bottom right corner.
    EXPECT_TRUE(Near(rig.Pixel(175, 55), 0xFFFF00FF));
}
