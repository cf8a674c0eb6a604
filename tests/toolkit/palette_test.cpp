// The colour pickers: the colour reported for a press or drag is the colour
// painted under the pointer, for the drawn wheel, a skin picture and every
// other picker; places that show no colour report nothing.
#include <cmath>

#include "status_fixture.h"
#include "tavri/palette.h"
#include "toolkit_fixture.h"

using namespace tktest;

namespace {

// The control id given to every picker made here; Pick checks that each note it reads carries it.
constexpr UINT kPicker = 116;

// Builds a test dialog holding one picker of class `cls` at `rect`, optionally loading `skin` as a
// single frame. It opens the dialog at 300 by 220 pixels and requires a paint before any test
// step.
struct PickerDialog {
    TestDialog dlg;
    ColorPickerBase* picker = nullptr;
    HWND hwnd = nullptr;
    PickerDialog(const wchar_t* cls, CRect rect, const wchar_t* skin = nullptr) {
        // The callback copies `cls`, `rect` and `skin` and captures `this`, so the picker pointer
        // lands in this rig's field.
        dlg.build = [=, this](TestDialog& d, CRect) {
            picker = d.Make<ColorPickerBase>(cls, kPicker, rect);
            if (skin) {
                // A failed load is only recorded with EXPECT, so construction still finishes and
                // later checks report what went wrong.
                EXPECT_EQ(picker->SetImage(skin, 1), 1);
            }
        };
        hwnd = Open(dlg, CRect(100, 100, 400, 320));
        EXPECT_TRUE(Painted(hwnd));
    }
    // Clicks at `pt`; true and the colour when code 27 came, which must
    // carry the same colour in both parameters.
    bool Pick(CPoint pt, COLORREF* color) {
        // A report is detected only by the note list growing; a click that sends nothing returns
        // false and leaves `*color` untouched.
        const std::size_t before = dlg.notes.size();
        Click(hwnd, pt.x, pt.y);
        if (dlg.notes.size() == before) return false;
        // The newest note is taken as the report for this click.
        const Note& n = dlg.notes.back();
        EXPECT_EQ(n.id, kPicker);
        EXPECT_EQ(n.code, 27u);
        EXPECT_EQ(static_cast<LPARAM>(n.wParam), n.lParam);
        *color = static_cast<COLORREF>(n.lParam);
        return true;
    }
    // The colour reported for `pt` equals the painted pixel there.
    void ExpectPickAgrees(CPoint pt) {
        // Pick must report here, otherwise the assertion stops the test with the point in the
        // message.
        COLORREF c = 0;
        ASSERT_TRUE(Pick(pt, &c)) << "at " << pt.x << "," << pt.y;
        // Repaints after the pick so the pixel read below shows the control as it is after the
        // selection.
        ASSERT_TRUE(Painted(hwnd));
        // The screen pixel must match the reported COLORREF converted to ARGB, and the picker must
        // keep that same colour.
        EXPECT_EQ(PixelAt(hwnd, pt.x, pt.y), ColorRefToARGB(c)) << "at " << pt.x << "," << pt.y;
        EXPECT_EQ(picker->GetColor(), c);
    }
};

}  // namespace

// Each case gives an angle and a fraction of the radius, and the colour expected there on a wheel
// of radius 50.
TEST(ColorMath, WheelMapsAngleToHueAndRadiusToSaturation) {
    const double r = 50;
    const struct {
        double degrees, fraction;
        ARGB expected;
    } cases[] = {
        {0, 1, 0xFFFF0000},   {60, 1, 0xFFFFFF00}, {120, 1, 0xFF00FF00}, {180, 1, 0xFF00FFFF},
        {240, 1, 0xFF0000FF}, {300, 1, 0xFFFF00FF}, {0, 0, 0xFFFFFFFF},  {0, 0.5, 0xFFFF8080},
        {240, 0.5, 0xFF8080FF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " deg at " << c.fraction);
        // Just inside the opaque disc for the rim cases.
        const double d = std::min(c.fraction * r, r - 0.5);
        const double a = c.degrees * 3.14159265358979 / 180;
        // The y offset is negated so angles grow upward on screen: 90 degrees gives (0, -d).
        const ARGB px = PaletteColor::WheelPixel(std::cos(a) * d, -std::sin(a) * d, r);
        // Each case passes within a tolerance of 4 rather than exactly, because the trigonometry
        // rounds.
        EXPECT_TRUE(Near(px, c.expected, 4)) << std::hex << px;
    }
    // One pixel beyond the radius gives 0, so nothing is painted there.
    EXPECT_EQ(PaletteColor::WheelPixel(r + 1, 0, r), 0u);
    EXPECT_EQ(ARGBAlpha(PaletteColor::WheelPixel(r, 0, r)), 127);  // the softened rim picks nothing
    double h = 0, s = 0, v = 0;
    // A round trip through HSV must return hue 200 within 2 and saturation and value within 0.01.
    PaletteColor::ArgbToHsv(PaletteColor::HsvToArgb(200, 0.25, 0.75), &h, &s, &v);
    EXPECT_NEAR(h, 200, 2);
    EXPECT_NEAR(s, 0.25, 0.01);
    EXPECT_NEAR(v, 0.75, 0.01);
}

// The wheel spans 20 to 120, so the centre is 20 + 50 = 70 on both axes.
TEST(CirclePalette, PickedColourIsThePaintedColourAtCentreRimAndBetween) {
    const CRect rect(20, 20, 121, 121);  // 101 wide: the centre is one pixel
    PickerDialog p(L"CirclePalette", rect);
    auto* wheel = dynamic_cast<CirclePalette*>(p.picker);
    ASSERT_NE(wheel, nullptr);
    const CPoint c = wheel->GetCenter();
    EXPECT_EQ(c, CPoint(70, 70));
    const double r = wheel->GetRadius();

    COLORREF got = 0;
    ASSERT_TRUE(p.Pick(c, &got));
    EXPECT_EQ(got, RGB(255, 255, 255));
    // The rim offset stays just inside the opaque disc; for a radius of 50 it is int(49.5) = 49.
    const int rim = static_cast<int>(r - 0.5);
    // Four rim points at the compass directions and two interior points must each report the pixel
    // painted there.
    for (const CPoint pt : {CPoint(c.x + rim, c.y), CPoint(c.x, c.y - rim), CPoint(c.x - rim, c.y), CPoint(c.x, c.y + rim),
                            CPoint(c.x + 17, c.y - 23), CPoint(c.x - 30, c.y + 11)})
        p.ExpectPickAgrees(pt);
    // The rim pixel on the right is red, straight up green-yellow's neighbour: hue 90.
    ASSERT_TRUE(p.Pick(CPoint(c.x + rim, c.y), &got));
    // The rim points are checked only to within 6 per channel, since the rim is softened.
    EXPECT_TRUE(Near(ColorRefToARGB(got), 0xFFFF0000, 6));
    ASSERT_TRUE(p.Pick(CPoint(c.x, c.y - rim), &got));
    EXPECT_TRUE(Near(ColorRefToARGB(got), 0xFF80FF00, 6));

    // Outside the disc nothing is sent and the colour stays.
    const COLORREF kept = wheel->GetColor();
    // The rect's corner lies outside the disc, and two pixels past the rim lies beyond its edge;
    // neither may report.
    for (const CPoint pt : {CPoint(rect.left + 2, rect.top + 2), CPoint(c.x + rim + 2, c.y)})
        EXPECT_FALSE(p.Pick(pt, &got));
    EXPECT_EQ(wheel->GetColor(), kept);
    // Writes the window's surface to circle_palette_picked.png in the gallery directory.
    SaveGallery(p.hwnd, "circle_palette_picked");
}

// Pressing at (60,70) reports once and the move to (90,50) reports once. A repeated move to the
// same place, the release and a move after release add nothing, so exactly two notes remain.
TEST(CirclePalette, DraggingReportsEachNewColourUnderThePointer) {
    PickerDialog p(L"CirclePalette", CRect(20, 20, 121, 121));
    HostTestForgetClicks();
    HostTestMouse(p.hwnd, TestMouse::Move, 60, 70);
    HostTestMouse(p.hwnd, TestMouse::LeftDown, 60, 70);
    Pump(10);
    HostTestMouse(p.hwnd, TestMouse::Move, 90, 50);
    Pump(10);
    HostTestMouse(p.hwnd, TestMouse::Move, 90, 50);  // the same place: nothing new
    Pump(10);
    HostTestMouse(p.hwnd, TestMouse::LeftUp, 90, 50);
    Pump(10);
    HostTestMouse(p.hwnd, TestMouse::Move, 40, 60);  // released: no more picking
    Pump(10);
    // Exactly two notes: the press and the first move.
    ASSERT_EQ(p.dlg.notes.size(), 2u);
    ASSERT_TRUE(Painted(p.hwnd));
    // The second note's colour matches the pixel painted at the drag's end.
    EXPECT_EQ(PixelAt(p.hwnd, 90, 50), ColorRefToARGB(static_cast<COLORREF>(p.dlg.notes[1].lParam)));
    EXPECT_NE(p.dlg.notes[0].lParam, p.dlg.notes[1].lParam);
}

// A 60 by 60 skin: red top left, green top right, blue bottom left and yellow bottom right. It has
// a clear 10 by 10 hole spanning 25 to 34 on both axes.
TEST(CirclePalette, SkinPictureIsPickedByItsOwnPixels) {
    // Four opaque quadrants around a transparent middle square.
    Image skin(60, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const bool hole = x >= 25 && x < 35 && y >= 25 && y < 35;
            const ARGB c = y < 30 ? (x < 30 ? 0xFFFF0000 : 0xFF00FF00) : (x < 30 ? 0xFF0000FF : 0xFFFFFF00);
            skin.SetPixel(x, y, hole ? 0 : c);
        }
    ASSERT_TRUE(SaveSkinPicture(skin, L"palette_skin.png"));
    {
        // The rect is 60 by 60, so picture pixels map one to one: screen (25,25) is picture (5,5),
        // which is red.
        PickerDialog p(L"CirclePalette", CRect(20, 20, 80, 80), L"palette_skin.png");
        COLORREF got = 0;
        ASSERT_TRUE(p.Pick(CPoint(25, 25), &got));
        EXPECT_EQ(got, RGB(255, 0, 0));
        // Screen (75,75) is picture (55,55), which is yellow.
        ASSERT_TRUE(p.Pick(CPoint(75, 75), &got));
        EXPECT_EQ(got, RGB(255, 255, 0));
        // Screen (50,50) is picture (30,30), which lies inside the hole.
        EXPECT_FALSE(p.Pick(CPoint(50, 50), &got));  // the transparent middle
        // Screen (70,30) is picture (50,10), which is green.
        p.ExpectPickAgrees(CPoint(70, 30));
    }
    {
        // Stretched to twice its size (and set as if it were a strip): still the painted pixel.
        PickerDialog p(L"CirclePalette", CRect(20, 20, 140, 140));
        // Asking for 4 frames on this single picture still returns 1.
        ASSERT_EQ(p.picker->SetImage(L"palette_skin.png", 4), 1);
        ASSERT_TRUE(Painted(p.hwnd));
        COLORREF got = 0;
        // At scale 2, screen (130,130) maps to picture (55,55), which is yellow.
        ASSERT_TRUE(p.Pick(CPoint(130, 130), &got));
        EXPECT_EQ(got, RGB(255, 255, 0));
        // The points (79,100) and (81,100) map to picture x 29.5 and 30.5, either side of the
        // blue/yellow border at x 30.
        for (const CPoint pt : {CPoint(30, 30), CPoint(130, 40), CPoint(79, 100), CPoint(81, 100)})
            p.ExpectPickAgrees(pt);
    }
}

// Each picker is sampled on a 7 by 7 grid. Every sample must either report the painted pixel or
// land where the face is not fully opaque.
TEST(ColorPickers, EveryPickerReportsThePaintedColourOrNothing) {
    const struct {
        const wchar_t* cls;
        CRect rect;
    } pickers[] = {
        {L"CirclePalette", CRect(10, 10, 131, 131)},
        {L"MPalette", CRect(10, 10, 170, 50)},
        {L"CColorPalette", CRect(10, 10, 190, 160)},
        {L"CColorSelect", CRect(10, 10, 190, 110)},
    };
    for (const auto& k : pickers) {
        SCOPED_TRACE(CString(k.cls).ToUtf8());
        PickerDialog p(k.cls, k.rect);
        ASSERT_NE(p.picker, nullptr);
        int picked = 0, empty = 0;
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 7; ++gx) {
                // The step is gx*(W-3)/6, keeping every sample inside the rect. For the 121-wide
                // wheel, x runs from 11 to 10+1+118 = 129.
                const CPoint pt(k.rect.left + 1 + gx * (k.rect.Width() - 3) / 6,
                                k.rect.top + 1 + gy * (k.rect.Height() - 3) / 6);
                COLORREF c = 0;
                // The face is read in control-local coordinates, hence the subtraction of the
                // rect's corner.
                const ARGB face = p.picker->GetFace().GetPixel(pt.x - k.rect.left, pt.y - k.rect.top);
                if (!p.Pick(pt, &c)) {
                    // Nothing reported only where the face shows no full colour.
                    EXPECT_NE(ARGBAlpha(face), 255) << pt.x << "," << pt.y;
                    ++empty;
                    continue;
                }
                ++picked;
                ASSERT_TRUE(Painted(p.hwnd));
                EXPECT_EQ(PixelAt(p.hwnd, pt.x, pt.y), ColorRefToARGB(c)) << pt.x << "," << pt.y;
            }
        // At least 11 of the 49 samples must report a colour.
        EXPECT_GT(picked, 10);
        SaveGallery(p.hwnd, "picker_" + CString(k.cls).ToUtf8());
        // Disabled: nothing is picked anywhere.
        p.picker->SetEnabled(0);
        COLORREF c = 0;
        EXPECT_FALSE(p.Pick(k.rect.CenterPoint(), &c));
    }
}

TEST(MPalette, SwatchesSelectAndGapsPickNothing) {
    PickerDialog p(L"MPalette", CRect(10, 10, 130, 50));
    auto* pal = dynamic_cast<MPalette*>(p.picker);
    pal->SetColors({RGB(10, 20, 30), RGB(200, 0, 0), RGB(0, 200, 0), RGB(0, 0, 200), RGB(90, 90, 90), RGB(1, 2, 3)}, 3);
    // The fifth swatch covers x 52 to 87 and y 32 to 47.
    EXPECT_EQ(pal->GetSwatchRect(4), CRect(52, 32, 88, 48));
    // Index 6 is past the six colours, so its rect is empty.
    EXPECT_TRUE(pal->GetSwatchRect(6).IsRectEmpty());
    COLORREF got = 0;
    // The point (60,40) lies in swatch 4, so it reports the fifth colour and selects index 4.
    ASSERT_TRUE(p.Pick(CPoint(60, 40), &got));
    EXPECT_EQ(got, RGB(90, 90, 90));
    EXPECT_EQ(pal->GetSelected(), 4);
    // The point (51,40) sits one pixel left of swatch 4, so it reports nothing and the selection
    // stays at 4.
    EXPECT_FALSE(p.Pick(CPoint(51, 40), &got));  // the gap between swatches
    EXPECT_EQ(pal->GetSelected(), 4);
    ASSERT_TRUE(Painted(p.hwnd));
    EXPECT_NE(PixelAt(p.hwnd, 50, 40), PixelAt(p.hwnd, 250, 200));  // the selection frame in the gap
    // Setting a listed colour selects its index; an unlisted one clears the selection to -1.
    pal->SetColor(RGB(0, 0, 200));
    EXPECT_EQ(pal->GetSelected(), 3);
    pal->SetColor(RGB(7, 7, 7));
    EXPECT_EQ(pal->GetSelected(), -1);
}

TEST(CColorPalette, HueBarAndPresetsRecolourTheField) {
    PickerDialog p(L"CColorPalette", CRect(10, 10, 190, 160));
    auto* pal = dynamic_cast<CColorPalette*>(p.picker);
    const CRect field = pal->GetFieldRect();
    const CRect bar = pal->GetHueRect();
    // Top right of the field is the pure hue, the bottom row black, the left column grey.
    EXPECT_EQ(PixelAt(p.hwnd, field.right - 1, field.top), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(p.hwnd, field.left + 30, field.bottom - 1), 0xFF000000u);

    COLORREF got = 0;
    // One third down the bar is expected to be hue 120; for a bar 121 pixels tall that is
    // round(40.0) = 40 pixels below its top.
    const int third = bar.top + static_cast<int>(std::lround((bar.Height() - 1) / 3.0));  // hue 120
    ASSERT_TRUE(p.Pick(CPoint(bar.left + 8, third), &got));
    EXPECT_NEAR(pal->GetHue(), 120, 1);
    EXPECT_TRUE(Near(ColorRefToARGB(got), 0xFF00FF00, 8));
    ASSERT_TRUE(Painted(p.hwnd));
    // The field's top right shows the pure hue, so after the pick it equals the reported colour.
    EXPECT_EQ(PixelAt(p.hwnd, field.right - 1, field.top), ColorRefToARGB(got));

    const CRect blue = pal->GetPresetRect(5);
    ASSERT_TRUE(p.Pick(blue.CenterPoint(), &got));
    EXPECT_EQ(got, RGB(0, 0, 255));
    // Picking the blue preset also moves the hue to 240.
    EXPECT_NEAR(pal->GetHue(), 240, 0.5);
    ASSERT_TRUE(Painted(p.hwnd));
    EXPECT_EQ(PixelAt(p.hwnd, field.right - 1, field.top), 0xFF0000FFu);
    // A point inside the recoloured field must report the pixel painted there.
    p.ExpectPickAgrees(CPoint(field.left + 40, field.top + 20));
}

TEST(CColorSelect, SpectrumRunsFromWhiteThroughTheHueToBlack) {
    // Across a 180 by 101 spectrum: the top row is white, the middle row (50) is the pure hue and
    // the bottom row black. Hue moves 2 degrees per pixel, so x 60 is hue 120.
    EXPECT_EQ(CColorSelect::SpectrumPixel(0, 0, 180, 101), 0xFFFFFFFFu);
    EXPECT_EQ(CColorSelect::SpectrumPixel(0, 50, 180, 101), 0xFFFF0000u);
    EXPECT_EQ(CColorSelect::SpectrumPixel(60, 50, 180, 101), 0xFF00FF00u);
    EXPECT_EQ(CColorSelect::SpectrumPixel(90, 100, 180, 101), 0xFF000000u);
    PickerDialog p(L"CColorSelect", CRect(10, 10, 190, 111));
    COLORREF got = 0;
    // Control-local (120,50) is hue 240 on the middle row, which is pure blue.
    ASSERT_TRUE(p.Pick(CPoint(10 + 120, 10 + 50), &got));
    EXPECT_EQ(got, RGB(0, 0, 255));
}
