// Renders each control of this group in each of its states to
// /tmp/gallery-status/ for review.
#include "status_fixture.h"
#include "tavri/battery_ctrl.h"
#include "tavri/device_ctrl.h"
#include "tavri/dpi_control.h"
#include "tavri/gif_picture.h"
#include "tavri/palette.h"
#include "tavri/progress.h"
#include "tavri/spin_button.h"
#include "toolkit_fixture.h"

using namespace tktest;

namespace {
// Opens a dialog of the given size at (100, 100) and fills it with build. It then runs the
// optional after step, such as a hover or clicks, before waiting for paint and saving the window
// image under name. An ASSERT failure here only returns from Shoot.
void Shoot(const std::function<void(TestDialog&)>& build, CSize size, const std::string& name,
           const std::function<void(TestDialog&, HWND)>& after = {}) {
    TestDialog dlg;
    dlg.build = [&](TestDialog& d, CRect) { build(d); };
    const HWND h = Open(dlg, CRect(100, 100, 100 + size.cx, 100 + size.cy));
    if (after) after(dlg, h);
    ASSERT_TRUE(Painted(h));
    EXPECT_TRUE(SaveGallery(h, name)) << name;
}
}  // namespace

TEST(StatusGallery, EveryControlInEachState) {
    // The picture files are written before any control loads them by name. The file
    // gal_missing.gif is never written, so the fourth animated picture shows the missing-file
    // case.
    ASSERT_TRUE(SaveStrip(L"gal_device.png", 40, 38, {0xFF2A3440, 0xFF1F6F9F}));
    ASSERT_TRUE(SaveStrip(L"gal_frame.png", 40, 20, {0xFF9098A0}));
    ASSERT_TRUE(SaveStrip(L"gal_level.png", 32, 12, {0xFF30C050}));
    ASSERT_TRUE(SaveStrip(L"gal_charge.png", 10, 16, {0xFFE0C020}));
    ASSERT_TRUE(SaveGif(L"gal_anim.gif", 24, 24, {0xFFE04040, 0xFF40E040, 0xFF4040E0}));

    // Device strip: plain and skinned, hover on the second row.
    Shoot([](TestDialog& d) {
        // Two strips sit side by side, 210 px apart, and only the second uses the two-frame skin.
        // The hover point (300, 70) falls inside the second strip.
        for (int skin = 0; skin < 2; ++skin) {
            auto* s = d.Make<CDeviceCtrl>(L"CDeviceCtrl", 10 + skin, CRect(10 + skin * 210, 10, 200 + skin * 210, 200));
            if (skin) s->SetImage(L"gal_device.png", 2);
            s->SetFont(L"Arial", 12, FontStyleBold);
            s->AddDevice(L"Keyboard K1", 0, 0, 1, true);
            s->AddDevice(L"Unplugged", 0, 0, 2, false);
            s->AddDevice(L"Keyboard K2 with a very long name that must be clipped", 0, 0, 3, true);
            s->SetDeviceState(1, 1);
        }
    }, CSize(430, 210), "device_strip", [](TestDialog&, HWND h) { Move(h, 300, 70); });

    // Battery: levels 0, 35, 100, charging; plain without pictures.
    Shoot([](TestDialog& d) {
        // Each pair is a level and a charging flag. Only the first four controls index this table.
        // The fifth, plain control gets level 70 and no pictures.
        const int levels[][2] = {{0, 0}, {35, 0}, {100, 0}, {60, 1}};
        for (int i = 0; i < 5; ++i) {
            // Each battery is 65 px wide on a 70 px stride, so five fit in the 370 px window.
            auto* b = d.Make<BatteryCtrl>(L"BatteryCtrl", 20 + i, CRect(10 + i * 70, 10, 75 + i * 70, 40));
            if (i < 4) {
                b->SetImage(L"gal_frame.png", 1);
                b->SetBatteryIcon(L"gal_level.png", L"gal_charge.png");
                b->SetFontWidth(11);
                b->SetBatteryInfo(levels[i][0], levels[i][1]);
                b->SetTextColor(0xFF101010);
            } else {
                b->SetBatteryInfo(70, 0);
            }
        }
    }, CSize(370, 50), "battery");

    // Animated picture: the three frames and a missing picture.
    Shoot([](TestDialog& d) {
        for (int i = 0; i < 4; ++i) {
            auto* g = d.Make<CGifPicture>(L"CGifPicture", 30 + i, CRect(10 + i * 40, 10, 44 + i * 40, 44));
            // The first three controls use the three-frame animation, and the last tries the file
            // that does not exist.
            g->SetImage(i < 3 ? L"gal_anim.gif" : L"gal_missing.gif", 4);
            g->SetRunState(0, i);
        }
    }, CSize(180, 54), "gif_picture");

    // Pickers with a colour chosen.
    Shoot([](TestDialog& d) {
        d.Make<CirclePalette>(L"CirclePalette", 40, CRect(10, 10, 171, 171))->SetColor(RGB(40, 200, 255));
        d.Make<MPalette>(L"MPalette", 41, CRect(180, 10, 340, 50))->SetColor(RGB(255, 0, 0));
        d.Make<CColorPalette>(L"CColorPalette", 42, CRect(180, 60, 360, 190))->SetColor(RGB(200, 120, 40));
        d.Make<CColorSelect>(L"CColorSelect", 43, CRect(10, 180, 170, 260))->SetColor(RGB(0, 128, 255));
    }, CSize(370, 270), "pickers");

    // Progress, level, spin boxes, slider strip, disabled variants.
    Shoot([](TestDialog& d) {
        auto* p = d.Make<MProgress>(L"MProgress", 50, CRect(10, 10, 210, 26));
        p->SetPos(65);
        p->SetTitle(L"65%");
        auto* pd = d.Make<MProgress>(L"MProgress", 51, CRect(10, 34, 210, 50));
        pd->SetPos(30);
        pd->SetEnabled(0);
        d.Make<MLevelCtrl>(L"MLevelCtrl", 52, CRect(10, 60, 110, 90))->SetLevel(3);
        auto* ld = d.Make<MLevelCtrl>(L"MLevelCtrl", 53, CRect(120, 60, 220, 90));
        ld->SetLevel(2);
        ld->SetEnabled(0);
        auto* s = d.Make<MSpinButton>(L"MSpinButton", 54, CRect(10, 100, 90, 128));
        s->SetValue(42);
        auto* c = d.Make<CSpinButton>(L"CSpinButton", 55, CRect(100, 100, 180, 128));
        c->SetValue(7);
        auto* sd = d.Make<MSpinButton>(L"MSpinButton", 56, CRect(190, 100, 270, 128));
        sd->SetEnabled(0);
        d.Make<CSliderPicture>(L"CSliderPicture", 57, CRect(10, 140, 270, 152));
        // These controls are constructed directly and then handed to the paint manager instead of
        // going through Make.
        auto* a = new DPIControl(&d, 58, CRect(10, 160, 150, 190), 1);
        auto* b = new DPIControl(&d, 59, CRect(160, 160, 300, 190), 1);
        d.GetPaintManager().AddControl(a);
        d.GetPaintManager().AddControl(b);
        a->SetColor(RGB(255, 60, 60));
        b->SetColor(RGB(60, 255, 60));
        b->SetValue(1600);
        b->SetCheck(1);
    }, CSize(310, 200), "catalogue", [](TestDialog& d, HWND h) {
        // Point (120, 114) lies inside the CSpinButton's rectangle (100..180, 100..128), so the
        // click focuses it and the keys type into it.
        Click(h, 120, 114);  // focus and a typed value in the edit spin box
        Key(h, '1');
        Key(h, '9');
        // Point (60, 75) lies inside the first level control (10..110, 60..90), so its hover state
        // is captured.
        Move(h, 60, 75);  // hover over the level selector
        (void)d;
    });
}
