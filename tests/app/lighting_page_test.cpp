// The lighting page on the simulated keyboard: the mode list and the
// controls each mode shows, the upload rule, colours, per-key painting with
// clicks and the band, areas and directions that show again what they wrote,
// the music and screen modes without a sound or X server, and screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "app/pages/lighting_page.h"
#include "app/program_messages.h"
#include "app/screen_source_choice.h"
#include "app_fixture.h"
#include "link/commands/command_set.h"
#include "store/profile_store.h"
#include "tavri/button.h"
#include "tavri/combo_box.h"
#include "tavri/edit.h"
#include "tavri/keyboard_ctrl.h"
#include "tavri/list_box.h"
#include "tavri/slider.h"
#include "test_servers.h"

namespace {

using namespace apptest;
using namespace lightid;

// Modes of the simulated keyboard's layout.
constexpr int kStatic = 1, kWave = 3, kReactive = 4, kRipple = 5, kRaindrop = 6, kCustom = 7, kMusic = 8;
constexpr int kScreen = 10, kZones = 11;

class LightingPageTest : public MainWindowFixture {
protected:
    HWND h = nullptr;

    void SetUp() override {
        MainWindowFixture::SetUp();
        // Neither a sound server nor an X server: the engines find none.
        unsetenv("DISPLAY");
        setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    }

    // Connected, the Lighting tab shown, the queue empty.
    void Open() {
        h = Start();
        ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty(); }));
        Tabs()->SetSelectItem(3);
        ASSERT_EQ(dlg->CurrentTab(), static_cast<int>(kbd::kTabLighting));
        ASSERT_GT(List()->GetItemCount(), 0);
        keyboard->ClearTransfers();
    }
    LightingPage* Page() { return dlg->Lighting(); }
    DListBox* List() { return dynamic_cast<DListBox*>(dlg->GetControl(kModeList)); }
    KeyboardCtrl* Picture() { return Page()->Picture(); }
    template <class T = MControl>
    T* C(UINT id) {
        return dynamic_cast<T*>(dlg->GetControl(id));
    }
    bool Visible(UINT id) {
        MControl* c = dlg->GetControl(id);
        return c && c->IsVisible();
    }
    LightSettingRow Row(int mode) {
        LightSettingRow r;
        EXPECT_TRUE(ProfileStore::Instance().GetLightSetting(1, mode, r));
        return r;
    }
    sim::LightState Light() { return keyboard->Memory().light; }
    int FeatureCount(std::uint8_t command) {
        int n = 0;
        for (const auto& t : keyboard->Transfers())
            if (t.kind == sim::TransferKind::Feature && t.bytes.size() > 1 && t.bytes[1] == command) ++n;
        return n;
    }
    // Light settings sent, as feature reports on the cable or packets behind a receiver.
    int Uploads() {
        int n = 0;
        for (const auto& t : keyboard->Transfers()) {
            const auto& b = t.bytes;
            if (t.kind == sim::TransferKind::Feature && b.size() > 1 && b[1] == 0xF7) ++n;
            if (t.kind == sim::TransferKind::Packet && b.size() > 5 && b[1] == 0xBB && b[5] == 0xAA && b[6] != 0xAA) ++n;
        }
        return n;
    }
    void Drain() {
        HostTestPump(40);  // the synthesised input is delivered first
        ASSERT_TRUE(PumpUntil([&] { return dlg->Tasks().Codes().Empty() && !dlg->Busy().IsOpen(); }));
    }
    // The window takes input: no device task runs.
    void Ready() {
        ASSERT_TRUE(PumpUntil([&] { return dlg->Tasks().Codes().Empty() && ::IsWindowEnabled(h); }));
        HostTestPump(20);
    }
    void ClickControl(UINT id) {
        MControl* c = dlg->GetControl(id);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c->IsVisible()) << id;
        const CPoint p = c->GetRect().CenterPoint();
        Ready();
        ClickAt(h, p.x, p.y);
        HostTestPump(40);
    }
    // Clicks the mode's row in the list.
    void ClickMode(int mode) {
        const int row = List()->FindItemData(mode);
        ASSERT_GE(row, 0);
        const CRect r = List()->GetRect();
        int y = r.top;
        while (y < r.bottom && List()->RowAt(CPoint(r.left + 40, y)) != row) ++y;
        ASSERT_LT(y, r.bottom) << "row " << row << " not on screen";
        const int sent = Uploads();
        const bool sends = (Row(mode).configFunc & (kLightMusic | kLightScreen)) == 0;
        Ready();
        ClickAt(h, r.left + 40, y + 8);
        ASSERT_TRUE(PumpUntil([&] { return Page()->CurrentMode() == mode && (!sends || Uploads() > sent); }));
        Drain();
    }
    CPoint KeyCentre(int code) {
        for (const KEY_INFO& k : Picture()->GetKeyItems())
            if (static_cast<int>(k.keyValue) == code) {
                const CRect r = Picture()->GetRealRect(k.rect);
                const CRect c = Picture()->GetRect();
                return CPoint(c.left + r.CenterPoint().x, c.top + r.CenterPoint().y);
            }
        ADD_FAILURE() << "no key " << code;
        return CPoint();
    }
    void Shot(const char* name) {
        HostTestPump(150);
        const Image img = HostTestSurface(h);
        ASSERT_FALSE(img.IsNull());
        std::system("mkdir -p /tmp/shots-light");
        img.Save(CString::FromUtf8(std::string("/tmp/shots-light/") + name + ".png"));
    }
};

TEST_F(LightingPageTest, ListsTheLayoutsModesAndShowsOnlyTheControlsOfEachModesBits) {
    Open();
    // Defaults were made for the profile: one row per mode of the description.
    EXPECT_EQ(List()->GetItemCount(), 11);
    EXPECT_EQ(List()->GetItemText(List()->FindItemData(kStatic)), Text(501));
    struct Case {
        int mode;
        std::vector<UINT> shown;
        std::vector<UINT> hidden;
    };
    const Case cases[] = {
        {kStatic, {kBrightness, kRow1First, kRow1First + 7}, {kSpeed, kLeft, kCircle, kSlotList, kColourful, kRow2First}},
        {kWave, {kBrightness, kSpeed, kLeft, kRight, kRow2First}, {kUp, kDown, kRow1First, kCircle}},
        {kReactive, {kCircle, kRed, kRedEdit, kPresetFirst, kPresetLast}, {kSpeed, kColourful, kRow1First}},
        {kRipple, {kSpeed, kCurrentColour, kColourful}, {kCircle, kRow1First}},
        {kRaindrop, {kUp, kDown, kRow3First}, {kLeft, kRight, kRow1First}},
        {kCustom, {kSlotList, kApply, kCircle, kCurrentColour}, {kSpeed, kColourful}},
        {kMusic, {kMusic2Effect, kMusic2Gain, kMusic2Period, kMusic2ColourFirst}, {kBrightness, kMusic1Effect, kCircle}},
        {kZones, {kAreaFirst, kAreaFirst + 1, kAreaLast, kBrightness}, {kSpeed, kCircle}},
    };
    for (const Case& c : cases) {
        ClickMode(c.mode);
        for (UINT id : c.shown) EXPECT_TRUE(Visible(id)) << "mode " << c.mode << " control " << id;
        for (UINT id : c.hidden) EXPECT_FALSE(Visible(id)) << "mode " << c.mode << " control " << id;
    }
    // A mode without bits: nothing beyond the list and the picture.
    LightSettingRow bare = Row(kStatic);
    bare.mode = 20;
    bare.name = L"517";
    bare.configFunc = 0;
    ASSERT_GT(ProfileStore::Instance().AddLightSetting(bare), 0);
    Page()->OnConnectionChanged(true, true);
    ClickMode(20);
    for (UINT id = kBrightnessLabel; id <= kAreaLast; ++id) EXPECT_FALSE(Visible(id)) << id;
    EXPECT_TRUE(Visible(kModeList));
    EXPECT_TRUE(Visible(kPicture));
}

TEST_F(LightingPageTest, AModeClickSendsEveryTimeAndTheKeyboardShowsWhatThePageShows) {
    Open();
    ClickMode(kWave);
    ClickMode(kWave);
    // Each click queued its own upload, even of the mode already shown.
    EXPECT_EQ(FeatureCount(0xF7), 2);
    EXPECT_EQ(Light().mode, kWave);
    EXPECT_EQ(ProfileStore::Instance().GetActiveLightMode(1), kWave);
    EXPECT_EQ(Light().brightness, C<MSlider>(kBrightness)->GetProgress() - 1);
    EXPECT_EQ(Light().speed, C<MSlider>(kSpeed)->GetProgress() - 1);
    // The picture animates the wave; a static mode shows one frame and lets
    // the window's tick sleep.
    EXPECT_EQ(Picture()->GetKeyboardCtrlMode(), KeyboardCtrl::kModeLighting);
    EXPECT_GT(Picture()->GetFrameCount(), 1);
    EXPECT_TRUE(Picture()->IsRunTimer());
    // A steady mode shows every key in its colour at its brightness.
    ClickMode(kStatic);
    EXPECT_EQ(Picture()->GetKeyboardCtrlMode(), KeyboardCtrl::kModeMusic);
    EXPECT_FALSE(Picture()->IsRunTimer());
    EXPECT_EQ(Picture()->GetKeyColor(0x29), 0xFFFFFFu);  // "colourful" shows white
    ClickControl(kRow1First + 1);                        // red
    Drain();
    EXPECT_EQ(Row(kStatic).colorindex, 1);
    EXPECT_EQ(Light().colorindex, 1);
    EXPECT_EQ(Picture()->GetKeyColor(0x29), 0xFFu);
    LRESULT r = 0;
    C<MSlider>(kBrightness)->SetProgress(2);
    Page()->OnNotify(kBrightness, 2, 2, 0, r);
    Drain();
    EXPECT_EQ(Picture()->GetKeyColor(0x29), 0x7Fu);
    EXPECT_EQ(Light().brightness, 1);
    // A hidden page never keeps the tick awake.
    ClickMode(kWave);
    Tabs()->SetSelectItem(1);
    EXPECT_FALSE(Picture()->IsRunTimer());
}

TEST_F(LightingPageTest, QuickSliderMovesQueueOneUploadWithTheLastValue) {
    Open();
    ClickMode(kWave);
    dlg->Stop(1000);  // the first upload stays waiting
    LRESULT r = 0;
    Page()->OnNotify(kBrightness, 8, 1, 0, r);
    Page()->OnNotify(kBrightness, 8, 2, 0, r);
    Page()->OnNotify(kSpeed, 8, 1, 0, r);
    EXPECT_EQ(dlg->Tasks().Codes().Size(), 1u);
    EXPECT_EQ(Row(kWave).brightness, 2);
    EXPECT_EQ(Row(kWave).speed, 1);
    dlg->Start();
    Drain();
    EXPECT_EQ(Light().brightness, 1);  // the feature set sends one below
    EXPECT_EQ(Light().speed, 0);
    // A change made after the upload began queues another.
    Page()->OnNotify(kBrightness, 8, 4, 0, r);
    Drain();
    EXPECT_EQ(Light().brightness, 3);
    // A real drag across the track ends with the keyboard at the last value.
    const CRect t = C(kBrightness)->GetRect();
    HostTestMouse(h, TestMouse::Move, t.right - 2, t.top + t.Height() / 2);
    HostTestMouse(h, TestMouse::LeftDown, t.right - 2, t.top + t.Height() / 2);
    for (int x = t.right - 2; x >= t.left; x -= 10) HostTestMouse(h, TestMouse::Move, x, t.top + t.Height() / 2);
    HostTestMouse(h, TestMouse::LeftUp, t.left, t.top + t.Height() / 2);
    Drain();
    EXPECT_EQ(C<MSlider>(kBrightness)->GetProgress(), 0);
    EXPECT_EQ(Row(kWave).brightness, 0);
    EXPECT_EQ(Light().brightness, 0);
}

TEST_F(LightingPageTest, ColourControlsClampAndAgreeAndTheKeyboardGetsTheColour) {
    Open();
    ClickMode(kReactive);
    // 300 typed into red shows and stores 255.
    MEdit* red = C<MEdit>(kRedEdit);
    ClickControl(kRedEdit);
    ASSERT_TRUE(PumpUntil([&] { return red->IsEditing(); }));
    red->GetTextField()->SetControlTitle(L"300");
    red->HideEdit(true);
    Drain();
    EXPECT_EQ(red->GetTitle(), L"255");
    EXPECT_EQ(Row(kReactive).colorValue & 0xFF, 255);
    // A preset: the sliders, edits, colour button, record and keyboard follow.
    ClickControl(kPresetFirst + 3);  // blue
    Drain();
    EXPECT_EQ(Row(kReactive).colorValue, 0xFF0000);
    EXPECT_EQ(C<MSlider>(kRed)->GetProgress(), 0);
    EXPECT_EQ(C<MSlider>(kRed + 2)->GetProgress(), 255);
    EXPECT_EQ(C<MEdit>(kRedEdit + 2)->GetTitle(), L"255");
    EXPECT_EQ(C<CColorButton>(kCurrentColour)->GetColor(), 0xFF0000u);
    EXPECT_EQ(Light().colour, 0xFF0000u);
    // A green slider move mixes it in.
    LRESULT r = 0;
    C<MSlider>(kRed + 1)->SetProgress(128);  // as a release after a move
    Page()->OnNotify(kRed + 1, 2, 128, 0, r);
    Drain();
    EXPECT_EQ(Row(kReactive).colorValue, 0xFF8000);
    EXPECT_EQ(C<MEdit>(kRedEdit + 1)->GetTitle(), L"128");
    EXPECT_EQ(Light().colour, 0xFF8000u);
}

TEST_F(LightingPageTest, ColourfulBoxStoresOneAndClearingItByTheBoxSetsRed) {
    Open();
    ClickMode(kRipple);
    LightSettingRow row = Row(kRipple);
    row.colorful = 0;
    row.colorValue = 0x00FF00;
    ProfileStore::Instance().UpdateLightSetting(1, kRipple, row);
    ClickMode(kRipple);
    ASSERT_FALSE(C<CCheckButton>(kColourful)->GetCheck());
    ClickControl(kColourful);
    Drain();
    EXPECT_EQ(Row(kRipple).colorful, 1);
    EXPECT_EQ(Row(kRipple).colorValue, 0x00FF00);  // kept while colourful
    ClickControl(kColourful);
    Drain();
    EXPECT_EQ(Row(kRipple).colorful, 0);
    EXPECT_EQ(Row(kRipple).colorValue, 0xFF);
    EXPECT_EQ(C<CColorButton>(kCurrentColour)->GetColor(), 0xFFu);
    EXPECT_EQ(C<MEdit>(kRedEdit)->GetTitle(), L"255");
}

TEST_F(LightingPageTest, DirectionsAndAreasShowAgainWhatTheyWrote) {
    Open();
    ClickMode(kWave);
    ClickControl(kRight);
    Drain();
    EXPECT_EQ(Row(kWave).direction, 2);  // this keyboard family: left 1, right 2
    EXPECT_EQ(Light().direction, 2);
    ClickMode(kStatic);
    ClickMode(kWave);
    EXPECT_TRUE(C<CRadioButton>(kRight)->GetCheck());
    ClickControl(kLeft);
    Drain();
    EXPECT_EQ(Row(kWave).direction, 1);
    ClickMode(kRaindrop);
    ClickControl(kUp);
    Drain();
    const int up = Row(kRaindrop).direction;
    ClickControl(kDown);
    Drain();
    EXPECT_NE(Row(kRaindrop).direction, up);
    ClickMode(kStatic);
    ClickMode(kRaindrop);
    EXPECT_TRUE(C<CRadioButton>(kDown)->GetCheck());
    EXPECT_FALSE(C<CRadioButton>(kUp)->GetCheck());

    // Each of the six areas keeps its own choice.
    ClickMode(kZones);
    const int picks[6] = {3, 5, 1, 6, 2, 4};
    // (The window takes no clicks while an upload runs, so each waits for the last.)
    for (int a = 0; a < 6; ++a) {
        ClickControl(kAreaFirst + static_cast<UINT>(a) * 8 + 1 + static_cast<UINT>(picks[a]));
        Drain();
    }
    ClickMode(kStatic);
    ClickMode(kZones);
    for (int a = 0; a < 6; ++a)
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(C<CColorButton>(kAreaFirst + static_cast<UINT>(a) * 8 + 1 + static_cast<UINT>(i))->GetCheck(),
                      i == picks[a] ? 1 : 0)
                << "area " << a << " button " << i;
    const LightSettingRow z = Row(kZones);
    EXPECT_EQ(Light().colorindex, z.colorindex);
    EXPECT_EQ(Light().direction, z.direction);
}

TEST_F(LightingPageTest, KeyClicksAndTheBandPaintKeysThatAreStoredAndSent) {
    Open();
    ClickMode(kCustom);
    EXPECT_EQ(Picture()->GetKeyboardCtrlMode(), KeyboardCtrl::kModeColors);
    // Pick green, then click Esc (0x29): set 128 holds it and the keyboard too.
    ClickControl(kPresetFirst + 2);
    const CPoint esc = KeyCentre(0x29);
    ClickAt(h, esc.x, esc.y);
    Drain();
    std::vector<KeyLightRow> lights;
    ProfileStore::Instance().ListKeyLights(kCustomLightSet, lights);
    auto colourOf = [&](int code) {
        for (const KeyLightRow& l : lights)
            if (l.keyCode == code) return static_cast<COLORREF>(l.keyRgb);
        return static_cast<COLORREF>(0xFFFFFFFF);
    };
    EXPECT_EQ(colourOf(0x29), 0xFF00u);
    const auto mem = keyboard->Memory();
    EXPECT_EQ(mem.customColours[0], 0x00);  // light index 0: R G B A
    EXPECT_EQ(mem.customColours[1], 0xFF);
    EXPECT_EQ(mem.customColours[3], 0xFF);
    // A band over F1 to F4 with the right button, then blue: all four at once.
    const CPoint f1 = KeyCentre(0x3A), f4 = KeyCentre(0x3D);
    HostTestMouse(h, TestMouse::Move, f1.x - 5, f1.y - 5);
    HostTestMouse(h, TestMouse::RightDown, f1.x - 5, f1.y - 5);
    for (int x = f1.x; x <= f4.x + 5; x += 8) HostTestMouse(h, TestMouse::Move, x, f1.y + 5);
    HostTestMouse(h, TestMouse::RightUp, f4.x + 5, f1.y + 5);
    HostTestPump(50);
    EXPECT_EQ(Picture()->GetCheckItemCount(), 4);
    EXPECT_EQ(Picture()->GetKeyboardCtrlMode(), KeyboardCtrl::kModeSelect);  // the selection shows
    Shot("band_selection");
    ClickControl(kPresetFirst + 3);
    Drain();
    lights.clear();
    ProfileStore::Instance().ListKeyLights(kCustomLightSet, lights);
    for (int code : {0x3A, 0x3B, 0x3C, 0x3D}) EXPECT_EQ(colourOf(code), 0xFF0000u) << code;
    EXPECT_EQ(colourOf(0x29), 0xFF00u);
    EXPECT_EQ(Picture()->GetCheckItemCount(), 0);
    EXPECT_EQ(Picture()->GetKeyboardCtrlMode(), KeyboardCtrl::kModeColors);
    const auto after = keyboard->Memory();
    EXPECT_EQ(after.customColours[4 * 1 + 2], 0xFF);  // F1 blue
    // Shown again, the picture paints the stored set.
    ClickMode(kStatic);
    ClickMode(kCustom);
    EXPECT_EQ(Picture()->GetKeyColor(0x3B), 0xFF0000u);
    EXPECT_EQ(Picture()->GetKeyColor(0x29), 0xFF00u);
    // The slot list shows the other sets, which nothing writes; a click
    // still writes set 128. The profile rules' reset goes back to slot 1.
    LRESULT r = 0;
    C<MComboBox>(kSlotList)->SetCurSel(1);
    Page()->OnNotify(kSlotList, 2, 1, 0, r);
    EXPECT_EQ(dlg->State().optionSelection.load(), 1);
    EXPECT_EQ(Picture()->GetKeyColor(0x3B), 0u);
    Page()->ResetCustomLightSlot();
    EXPECT_EQ(C<MComboBox>(kSlotList)->GetCurSel(), 0);
    EXPECT_EQ(dlg->State().optionSelection.load(), 0);
}

TEST_F(LightingPageTest, MusicAndScreenModesStayCalmWithoutSoundOrScreen) {
    Open();
    ClickMode(kMusic);
    EXPECT_TRUE(Page()->MusicPreviewOn());
    EXPECT_EQ(Picture()->GetKeyboardCtrlMode(), KeyboardCtrl::kModeMusic);
    EXPECT_TRUE(dlg->Visualizer().IsActive());
    EXPECT_EQ(FeatureCount(0xF7), 0);  // nothing is queued for music
    // A hidden window rests the live picture; shown again, it runs again.
    ::ShowWindow(h, SW_HIDE);
    HostTestPump(50);
    EXPECT_FALSE(Page()->PreviewWanted());
    EXPECT_FALSE(dlg->Visualizer().IsActive());
    ::ShowWindow(h, SW_SHOW);
    HostTestPump(50);
    EXPECT_TRUE(Page()->PreviewWanted());
    EXPECT_TRUE(dlg->Visualizer().IsActive());
    // The second family's controls go to the engine state.
    ClickControl(kMusic2ColourFirst + 2);
    EXPECT_EQ(dlg->State().musicColour.load(), 3);
    HostTestPump(500);
    // No sound: the picture stays dark and nothing reaches the keyboard as a frame.
    // Colours through the picture's locked getter: the worker may be setting them.
    for (const KEY_INFO& k : Picture()->GetKeyItems()) EXPECT_LT(Picture()->GetKeyColor(k.keyValue), 2u);
    EXPECT_EQ(keyboard->Memory().framesShown, 0);

    ClickMode(kScreen);
    EXPECT_FALSE(Page()->MusicPreviewOn());
    EXPECT_FALSE(dlg->Visualizer().IsActive());
    EXPECT_TRUE(Page()->ScreenPreviewOn());
    EXPECT_TRUE(dlg->ScreenLight().IsActive());
    ASSERT_TRUE(PumpUntil([&] { return Page()->ScreenNoticeShown(); }, 6000));
    EXPECT_TRUE(Visible(kNotice));
    EXPECT_EQ(C<MText>(kNotice)->GetTitle(), Text(590));
    // On Wayland the portal's reason replaces the general notice, once.
    dlg->PostMessageW(UM_SCREEN_UNAVAILABLE, kScreenRefused, 0);
    ASSERT_TRUE(PumpUntil([&] { return C<MText>(kNotice)->GetTitle() == Text(592); }, 2000));
    dlg->PostMessageW(UM_SCREEN_UNAVAILABLE, kScreenNoPortal, 0);
    HostTestPump(100);
    EXPECT_EQ(C<MText>(kNotice)->GetTitle(), Text(592));
    // Said once; the page keeps working.
    HostTestPump(2500);
    ClickMode(kStatic);
    EXPECT_FALSE(Visible(kNotice));
    EXPECT_FALSE(dlg->ScreenLight().IsActive());
    EXPECT_EQ(Light().mode, kStatic);
    Tabs()->SetSelectItem(1);
    EXPECT_FALSE(Page()->PreviewWanted());
}

// A bus client owning the per-key colours: the page says who, the live
// previews send nothing meanwhile, and a mode click keeps the notice.
TEST_F(LightingPageTest, ALightingOwnerIsShownAndThePreviewsLeaveTheKeysAlone) {
    Open();
    ClickMode(kMusic);
    ASSERT_TRUE(dlg->PreviewWanted());
    dlg->SetLightingClaimed(true);
    Page()->SetLightingOwner(L"ambient script");
    HostTestPump(50);
    EXPECT_FALSE(dlg->PreviewWanted());
    EXPECT_TRUE(Visible(kNotice));
    // In the language's own words, with the client's name.
    CString expected;
    expected.Format(Text(470).c_str(), L"ambient script");
    EXPECT_EQ(C<MText>(kNotice)->GetTitle(), expected);
    EXPECT_NE(expected.find(L"ambient script"), std::wstring::npos);
    ClickMode(kStatic);
    EXPECT_TRUE(Visible(kNotice));
    ClickMode(kMusic);
    EXPECT_FALSE(dlg->PreviewWanted());
    // Released: the notice goes and the previews run again.
    dlg->SetLightingClaimed(false);
    Page()->SetLightingOwner(L"");
    HostTestPump(50);
    EXPECT_FALSE(Visible(kNotice));
    EXPECT_TRUE(dlg->PreviewWanted());
    ClickMode(kStatic);
}

// With a sound server and an X server (private ones, started for the test).
TEST_F(LightingPageTest, TheLivePictureShowsTheMusicAndTheScreenAndTheKeyboardGetsThem) {
    effects_test::PrivatePulse pulse;
    effects_test::PrivateXServer xserver;
    std::string why;
    if (!pulse.Start(&why)) GTEST_SKIP() << why;
    if (!xserver.Start(640, 480, &why)) GTEST_SKIP() << why;
    setenv("DISPLAY", xserver.Display().c_str(), 1);
    effects_test::TonePlayer tone(330.0, 0.5);
    Open();
    ClickMode(kMusic);
    auto litKeys = [&] {
        int n = 0;
        for (const KEY_INFO& k : Picture()->GetKeyItems()) n += Picture()->GetKeyColor(k.keyValue) >= 2 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(PumpUntil([&] { return litKeys() > 0; }, 8000));
    // This keyboard makes the music effect itself from the levels it is sent,
    // in the colour and effect the page shows.
    ClickControl(kMusic2ColourFirst + 4);
    ASSERT_TRUE(PumpUntil([&] { return keyboard->Memory().music.count > 5 && keyboard->Memory().music.colour == 5; }));
    EXPECT_EQ(keyboard->Memory().music.effect, C<MComboBox>(kMusic2Effect)->GetCurData());
    EXPECT_EQ(keyboard->Memory().framesShown, 0);

    // The screen, painted one colour: the picture and the keyboard's frames show it.
    ASSERT_EQ(std::system(("xsetroot -display " + xserver.Display() + " -solid '#2050e0'").c_str()), 0);
    ClickMode(kScreen);
    ASSERT_TRUE(PumpUntil([&] { return keyboard->Memory().framesShown > 2; }, 8000));
    const COLORREF shown = Picture()->GetKeyColor(0x29);
    EXPECT_EQ(shown, 0xE05020u);
    const auto mem = keyboard->Memory();  // light index 0: R G B
    EXPECT_EQ(mem.frame[0], 0x20);
    EXPECT_EQ(mem.frame[1], 0x50);
    EXPECT_EQ(mem.frame[2], 0xE0);
    EXPECT_FALSE(Page()->ScreenNoticeShown());
    Shot("screen_preview");
    ClickMode(kStatic);
}

TEST_F(LightingPageTest, AProfileWithoutLightRowsGetsTheDefaults) {
    Open();
    ProfileStore& store = ProfileStore::Instance();
    std::vector<LightSettingRow> rows;
    store.ListLightSettings(1, rows);
    ASSERT_EQ(rows.size(), 11u);
    // Another keyboard database without rows: the page makes them again.
    dlg->SwitchDatabase(L"Empty K7");
    ASSERT_EQ(store.CountLightSettings(1), 0);
    Page()->OnConnectionChanged(true, true);
    EXPECT_EQ(store.CountLightSettings(1), 11);
    EXPECT_EQ(List()->GetItemCount(), 11);
    EXPECT_EQ(Row(kStatic).brightness, 4);
}

TEST_F(LightingPageTest, BehindAReceiverTheMusicOnlyModeIsLeftOut) {
    sim::UninstallSimulatedKeyboard();
    keyboard = sim::InstallSimulatedKeyboard(201, 1, "");
    ASSERT_NE(keyboard, nullptr);
    Open();
    EXPECT_EQ(List()->GetItemCount(), 10);
    EXPECT_LT(List()->FindItemData(kMusic), 0);
    EXPECT_GE(List()->FindItemData(kScreen), 0);  // screen light has more than the music bit
    // The settings still go out, as packets on this connection.
    ClickMode(kWave);
    EXPECT_EQ(Light().mode, kWave);
}

TEST_F(LightingPageTest, Screenshots) {
    Open();
    ClickMode(kWave);
    Shot("plain_mode");
    ClickMode(kCustom);
    ClickControl(kPresetFirst + 1);
    for (int code : {0x29, 0x3A, 0x3B, 0x14, 0x1A, 0x08}) {
        const CPoint p = KeyCentre(code);
        ClickAt(h, p.x, p.y);
        Drain();
    }
    Shot("custom_per_key");
    ClickMode(kMusic);
    Shot("music_preview");
    ClickMode(kZones);
    Shot("zones");
    ClickMode(kReactive);
    Shot("picker");
}

}  // namespace
