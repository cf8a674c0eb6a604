// The keyboard view: key records and their setters, painting by mode, clicks,
// the rubber band, the lighting preview tick, key tips, and setters called
// from other threads while the window paints.
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "kbd_fixture.h"
#include "tavri/keyboard_ctrl.h"

using namespace tktest;
using namespace kbdtest;

namespace {

constexpr UINT kKb = 67;
constexpr ARGB kPicture = 0xFF303848;
constexpr ARGB kBack = 0xFE090D13;  // the dialog's default body colour
constexpr ARGB kBox = 0xFF007ACC;
constexpr ARGB kOrange = 0xFFFF7D00;
constexpr ARGB kCyan = 0xFF00FFFF;
constexpr ARGB kBandGreen = 0xFF4CFF29;
constexpr ARGB kRedIcon = 0xFFE02020;

struct KeyDef {
    const wchar_t* name;
    const wchar_t* text;
    DWORD value;
    CRect rect;  // picture coordinates
};
const KeyDef kKeys[] = {
    {L"Esc", L"Escape", 41, CRect(10, 10, 60, 50)},
    {L"A", L"Key A", 4, CRect(70, 10, 120, 50)},
    {L"B", L"Key B", 5, CRect(130, 10, 180, 50)},
    {L"Space", L"Space bar", 44, CRect(10, 60, 180, 100)},
};

// The control sits at (20, 20) and is 400 wide; the 300-wide picture is
// centred, so picture coordinates move by (70, 20) into the window.
CRect KeyAt(int i) {
    CRect r = kKeys[i].rect;
    r.OffsetRect(70, 20);
    return r;
}
CPoint Centre(int i) { return KeyAt(i).CenterPoint(); }
// On the outline (left edge, half way down) and well inside the key.
CPoint Edge(int i) { return CPoint(KeyAt(i).left, KeyAt(i).CenterPoint().y); }
CPoint Inside(int i) { return CPoint(KeyAt(i).left + 6, KeyAt(i).top + 6); }
constexpr CPoint kGap(135, 50);  // between keys 0 and 1, on the picture

void EnsurePictures() {
    static bool done = false;
    if (done) return;
    ASSERT_TRUE(WriteSkin("kbd_board.png", Solid(300, 120, kPicture)));
    ASSERT_TRUE(WriteSkin("kbd_icon.png", Solid(16, 16, kRedIcon)));
    done = true;
}

class Board {
public:
    explicit Board(int mode, const wchar_t* picture = L"kbd_board.png",
                   std::function<void(KeyboardCtrl&)> setup = nullptr) {
        EnsurePictures();
        dlg.build = [=, this](TestDialog& d, CRect) {
            kb = d.Make<KeyboardCtrl>(L"KeyboardCtrl", kKb, CRect(20, 20, 420, 220));
            ASSERT_NE(kb, nullptr);
            kb->SetKeyboardImage(picture);
            kb->SetWidthAndHeight(300, 120);
            for (const KeyDef& k : kKeys) kb->AddKeyItem(k.name, k.text, k.value, k.rect, L"");
            if (setup) setup(*kb);
            kb->SetKeyboardCtrlMode(mode);
        };
        h = Open(dlg, CRect(100, 100, 600, 400));
        // The platform drops a move to where the pointer already is; a test
        // run after another must not start there.
        HostTestMouse(h, TestMouse::Move, 3, 3);
        Settle();
    }
    void Settle() {
        Pump(20);
        EXPECT_TRUE(Painted(h));
    }
    ARGB Px(CPoint p) const { return PixelAt(h, p.x, p.y); }
    void Mouse(TestMouse kind, CPoint p) {
        HostTestMouse(h, kind, p.x, p.y);
        Pump(5);
    }
    void RightClick(CPoint p) {
        HostTestForgetClicks();
        Mouse(TestMouse::Move, p);
        Mouse(TestMouse::RightDown, p);
        Mouse(TestMouse::RightUp, p);
    }

    TestDialog dlg;
    KeyboardCtrl* kb = nullptr;
    HWND h = nullptr;
};

std::string Hex(ARGB c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", c);
    return buf;
}

}  // namespace

TEST(KeyboardCtrl, RegisteredAtWindowAndPanelLevel) {
    EXPECT_NE(FindControlClass(L"KeyboardCtrl", kFactoryWindow), nullptr);
    EXPECT_NE(FindControlClass(L"KeyboardCtrl", kFactoryPanel), nullptr);
    TestDialog dlg;
    KeyboardCtrl* inPanel = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        auto* page = d.Make<MPanel>(L"TestPanel", 10, CRect(0, 0, 300, 200));
        inPanel = dynamic_cast<KeyboardCtrl*>(page->CreateControl(L"KeyboardCtrl", 11, CRect(0, 0, 300, 200)));
    };
    Open(dlg, CRect(100, 100, 400, 300));
    ASSERT_NE(inPanel, nullptr);
    EXPECT_EQ(CString(inPanel->GetClassNameW()), CString(L"KeyboardCtrl"));
    EXPECT_EQ(inPanel->GetKeyboardCtrlMode(), 100);
    EXPECT_EQ(inPanel->GetKeyCount(), 0);
}

TEST(KeyboardCtrl, SettersActOnTheFirstKeyWithTheValue) {
    KeyboardCtrl kb(nullptr, 1, CRect(0, 0, 400, 200), 1);
    EXPECT_EQ(kb.AddKeyItem(L"A", L"Key A", 4, CRect(0, 0, 10, 10), L""), 0);
    EXPECT_EQ(kb.AddKeyItem(L"A'", L"Second A", 4, CRect(10, 0, 20, 10), L""), 1);
    EXPECT_EQ(kb.AddKeyItem(L"B", L"Key B", 5, CRect(20, 0, 30, 10), L""), 2);

    const std::vector<KEY_INFO> keys = kb.GetKeyItems();
    ASSERT_EQ(keys.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(keys[i].index, i);
        EXPECT_EQ(keys[i].color, 0x0000E1FFu);
        EXPECT_EQ(keys[i].check, 0);
        EXPECT_TRUE(keys[i].tip1.empty() && keys[i].tip2.empty());
    }

    kb.SetKeyColor(4, RGB(1, 2, 3));
    kb.SetKeyCheck(4, 1);
    kb.SetKeyDesc(4, L"Renamed");
    kb.SetTipKey(4, L"Macro 1", L"Play");
    const std::vector<KEY_INFO> after = kb.GetKeyItems();
    EXPECT_EQ(after[0].color, RGB(1, 2, 3));
    EXPECT_EQ(after[0].check, 1);
    EXPECT_EQ(after[0].name, CString(L"Renamed"));
    EXPECT_EQ(after[0].text, CString(L"Renamed"));
    EXPECT_EQ(after[0].tip1, CString(L"Macro 1"));
    EXPECT_EQ(after[0].tip2, CString(L"Play"));
    // The second key with the same value is left alone.
    EXPECT_EQ(after[1].color, 0x0000E1FFu);
    EXPECT_EQ(after[1].check, 0);
    EXPECT_EQ(after[1].name, CString(L"A'"));
    EXPECT_TRUE(after[1].tip1.empty());
    EXPECT_EQ(kb.GetKeyColor(4), RGB(1, 2, 3));
    EXPECT_EQ(kb.GetCheckItemCount(), 1);

    // A value no key has changes nothing.
    kb.SetKeyColor(99, RGB(9, 9, 9));
    kb.SetKeyCheck(99, 1);
    kb.SetKeyDesc(99, L"x");
    kb.SetTipKey(99, L"x", L"y");
    EXPECT_EQ(kb.GetKeyColor(99), 0u);
    EXPECT_EQ(kb.GetCheckItemCount(), 1);
    for (const KEY_INFO& k : kb.GetKeyItems()) EXPECT_NE(k.name, CString(L"x"));
    EXPECT_EQ(kb.GetKeyItems()[2].color, 0x0000E1FFu);

    // What a caller holds outlives the records (the worker may clear them).
    const std::vector<KEY_INFO> held = kb.GetKeyItems();
    kb.ClearItem();
    EXPECT_TRUE(kb.GetKeyItems().empty());
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].name, CString(L"Renamed"));
    EXPECT_EQ(kb.GetCheckItemCount(), 0);
    EXPECT_EQ(kb.GetKeyColor(4), 0u);
}

TEST(KeyboardCtrl, BulkSettersCoverEveryKeyOrTheSelection) {
    KeyboardCtrl kb(nullptr, 1, CRect(0, 0, 400, 200), 1);
    for (DWORD v : {10u, 11u, 12u}) kb.AddKeyItem(L"k", L"k", v, CRect(0, 0, 10, 10), L"");
    // The records as they are at each check.
    const auto keys = [&] { return kb.GetKeyItems(); };

    kb.SetSelectItem(2);
    kb.ResetAllItemCheck(1);
    EXPECT_EQ(kb.GetCheckItemCount(), 3);
    EXPECT_EQ(kb.GetSelectItem(), -1);
    kb.ResetAllItemCheck();
    EXPECT_EQ(kb.GetCheckItemCount(), 0);

    // Checked keys and the selected one take the colour.
    kb.SetKeyCheck(10, 1);
    kb.SetSelectItem(2);
    kb.SetAllSelectColor(RGB(0, 0, 200));
    EXPECT_EQ(keys()[0].color, RGB(0, 0, 200));
    EXPECT_EQ(keys()[1].color, 0x0000E1FFu);
    EXPECT_EQ(keys()[2].color, RGB(0, 0, 200));

    kb.SetLightModeColor(1, RGB(1, 1, 1));
    for (const KEY_INFO& k : keys()) EXPECT_EQ(k.color, 0x00FFFFFFu);
    kb.SetLightModeColor(0, RGB(5, 6, 7));
    for (const KEY_INFO& k : keys()) EXPECT_EQ(k.color, RGB(5, 6, 7));

    // Music brightness resets the colours to cyan only when it changes.
    kb.SetMusicBrightness(255);
    EXPECT_EQ(keys()[1].color, RGB(5, 6, 7));
    kb.SetMusicBrightness(100);
    for (const KEY_INFO& k : keys()) EXPECT_EQ(k.color, 0x00FFFF00u);
    kb.ResetAllItemsColor(RGB(8, 8, 8));
    kb.SetMusicBrightness(100);
    EXPECT_EQ(keys()[0].color, RGB(8, 8, 8));

    kb.SetTipKey(11, L"a", L"b");
    kb.ResetTipKey();
    EXPECT_TRUE(keys()[1].tip1.empty() && keys()[1].tip2.empty());
}

TEST(KeyboardCtrl, LightFramesFollowKeyCountAndSpeed) {
    KeyboardCtrl kb(nullptr, 1, CRect(0, 0, 400, 200), 1);
    kb.SetKeyboardCtrlMode(102);
    const BYTE data[12] = {0};
    // No keys: the key count divides, so there are no frames and no ticking.
    kb.SetLightModeData(data, 10);
    EXPECT_EQ(kb.GetFrameCount(), 0);
    EXPECT_EQ(kb.OnControlTimer(), 0);
    EXPECT_EQ(kb.GetFrameIndex(), 0);

    for (DWORD v : {1u, 2u, 3u}) kb.AddKeyItem(L"k", L"k", v, CRect(0, 0, 10, 10), L"");
    kb.SetLightModeData(data, 7);
    EXPECT_EQ(kb.GetFrameCount(), 2);
    kb.SetLightModeData(data, 0);
    EXPECT_EQ(kb.GetFrameCount(), 0);
    kb.SetLightModeData(nullptr, 9);
    EXPECT_EQ(kb.GetFrameCount(), 0);

    const struct {
        int speed;
        int ticks;
    } speeds[] = {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}, {7, 1}, {-1, 1}};
    for (const auto& s : speeds) {
        kb.SetLightSpeed(s.speed);
        kb.SetLightModeData(data, 12);  // four frames, from frame 0
        ASSERT_EQ(kb.GetFrameCount(), 4);
        int ticks = 0;
        while (kb.GetFrameIndex() == 0 && ticks < 10) {
            EXPECT_EQ(kb.OnControlTimer(), 1);
            ++ticks;
        }
        EXPECT_EQ(ticks, s.ticks) << "speed " << s.speed;
    }
    // The frames wrap around.
    kb.SetLightSpeed(7);
    for (int i = 0; i < 3; ++i) kb.OnControlTimer();
    EXPECT_EQ(kb.GetFrameIndex(), 0);
    // Other modes do not run the preview.
    kb.SetKeyboardCtrlMode(101);
    EXPECT_EQ(kb.OnControlTimer(), 1);
    EXPECT_EQ(kb.GetFrameIndex(), 0);
}

TEST(KeyboardCtrlPaint, EachModeDrawsItsOutlines) {
    Board b(101, L"kbd_board.png", [](KeyboardCtrl& kb) {
        kb.SetKeyCheck(41, 1);
        kb.SetKeyColor(4, RGB(0, 200, 0));
    });
    const ARGB ownColour = ColorRefToARGB(0x0000E1FF);
    const ARGB green = ColorRefToARGB(RGB(0, 200, 0));
    const struct {
        int mode;
        ARGB key0, key1, inside;
    } cases[] = {
        {101, kOrange, kPicture, kPicture},  // only the checked key
        {102, kCyan, kCyan, kPicture},       // no frame data: opaque cyan
        {103, ownColour, green, kPicture},
        {104, ownColour, green, kPicture},
        {250, kBack, kBack, kBack},          // unknown mode: background only
    };
    for (const auto& c : cases) {
        b.kb->SetKeyboardCtrlMode(c.mode);
        b.Settle();
        EXPECT_TRUE(Near(b.Px(Edge(0)), c.key0)) << c.mode << " " << Hex(b.Px(Edge(0)));
        EXPECT_TRUE(Near(b.Px(Edge(1)), c.key1)) << c.mode << " " << Hex(b.Px(Edge(1)));
        EXPECT_TRUE(Near(b.Px(Inside(1)), c.inside)) << c.mode << " " << Hex(b.Px(Inside(1)));
        EXPECT_TRUE(Near(b.Px(CPoint(30, 150)), kBack)) << c.mode;  // beside the picture
    }

    // The preview's alpha comes from the frame: half-transparent cyan over the picture.
    BYTE frame[4] = {128, 0, 255, 255};
    b.kb->SetLightModeData(frame, 4);
    b.kb->SetKeyboardCtrlMode(102);
    b.Settle();
    EXPECT_TRUE(Near(b.Px(Edge(1)), kPicture)) << Hex(b.Px(Edge(1)));
    EXPECT_TRUE(Near(b.Px(Edge(2)), kCyan));
    const ARGB half = b.Px(Edge(0));
    EXPECT_GT(ARGBGreen(half), ARGBGreen(kPicture) + 40);
    EXPECT_LT(ARGBGreen(half), 0xF0);
}

// Requests after per-key changes repaint only the outlines that changed,
// and what they leave on screen is exactly what a full redraw draws.
TEST(KeyboardCtrlPaint, PerKeyChangesRepaintTheirOutlinesOnlyAndMatchAFullRedraw) {
    Board b(104);
    BYTE frames[8] = {255, 40, 255, 255, 255, 200, 0, 255};
    const struct {
        const char* what;
        std::function<void(KeyboardCtrl&)> change;
        CRect painted;  // bounds of the repaint, window coordinates
    } steps[] = {
        {"one colour", [](KeyboardCtrl& kb) { kb.SetKeyColor(4, RGB(200, 0, 0)); }, KeyAt(1)},
        {"two colours",
         [](KeyboardCtrl& kb) {
             kb.SetKeyColor(41, RGB(0, 0, 200));
             kb.SetKeyColor(44, RGB(10, 20, 30));
         },
         CRect(KeyAt(0).left, KeyAt(0).top, KeyAt(3).right, KeyAt(3).bottom)},
        {"colour back to black", [](KeyboardCtrl& kb) { kb.SetKeyColor(4, 0); }, KeyAt(1)},
        {"lighting frame",
         [&](KeyboardCtrl& kb) {
             kb.SetKeyboardCtrlMode(102);
             kb.SetLightModeData(frames, 8);
         },
         CRect()},  // a new mode redraws in full
        // Keys 1 and 2 change between the frames, keys 0 and 3 do not.
        {"next frame", [](KeyboardCtrl& kb) { kb.SetLightSpeed(7); kb.OnControlTimer(); },
         CRect(KeyAt(1).left, KeyAt(1).top, KeyAt(2).right, KeyAt(2).bottom)},
        {"check in select mode",
         [](KeyboardCtrl& kb) {
             kb.SetKeyboardCtrlMode(101);
             kb.UpdateControl();
         },
         CRect()},
        {"one check", [](KeyboardCtrl& kb) { kb.SetKeyCheck(5, 1); }, KeyAt(2)},
    };
    for (const auto& step : steps) {
        step.change(*b.kb);
        b.kb->UpdateControl();
        b.Settle();
        ASSERT_TRUE(PumpUntil([&] { return !HostTestPaintPending(b.h); }));
        if (!step.painted.IsRectEmpty()) {
            EXPECT_EQ(HostTestLastPaintRect(b.h), step.painted) << step.what;
        }
        const Image shown = HostTestSurface(b.h);
        b.kb->SetUpdate(0, 0);
        InvalidateRect(b.h, nullptr, 0);
        UpdateWindow(b.h);
        const Image full = HostTestSurface(b.h);
        ASSERT_EQ(shown.Size(), full.Size());
        int differ = 0;
        for (int y = 0; y < full.Height(); ++y)
            for (int x = 0; x < full.Width(); ++x) differ += shown.GetPixel(x, y) != full.GetPixel(x, y);
        EXPECT_EQ(differ, 0) << step.what;
    }
    EXPECT_TRUE(Near(b.Px(Edge(2)), kOrange));
}

// An engine asks for a repaint after every step, also when its colours did
// not change (silent music): nothing is painted then, from the UI thread or
// from the engine's own.
TEST(KeyboardCtrlPaint, RepaintRequestsWithoutChangesPaintNothing) {
    Board b(104);
    b.kb->SetKeyColor(4, RGB(200, 0, 0));
    b.kb->UpdateControl();
    b.Settle();
    ASSERT_TRUE(PumpUntil([&] { return !HostTestPaintPending(b.h); }));
    const int paints = HostTestPaintCount(b.h);
    for (int i = 0; i < 5; ++i) {
        b.kb->SetKeyColor(4, RGB(200, 0, 0));  // the colour it has
        b.kb->UpdateControl();
        std::thread engine([&] { b.kb->UpdateControl(); });
        engine.join();
        Pump(20);
    }
    EXPECT_EQ(HostTestPaintCount(b.h), paints);
    // A real change still paints, and only its key.
    b.kb->SetKeyColor(4, RGB(0, 200, 0));
    std::thread engine([&] { b.kb->UpdateControl(); });
    engine.join();
    ASSERT_TRUE(PumpUntil([&] { return HostTestPaintCount(b.h) > paints && !HostTestPaintPending(b.h); }));
    EXPECT_EQ(HostTestLastPaintRect(b.h), KeyAt(1));
    EXPECT_TRUE(Near(b.Px(Edge(1)), 0xFF00C800)) << Hex(b.Px(Edge(1)));
}

TEST(KeyboardCtrlPaint, BoxModeFillsShrunkKeysWithLabelsAndIcons) {
    Board b(100, L"kbd_board.png", [](KeyboardCtrl& kb) {
        kb.AddKeyItem(L"", L"Icon", 60, CRect(200, 10, 250, 50), L"kbd_icon.png");
        kb.AddKeyItem(L"Vol", L"Icon and name", 61, CRect(200, 60, 250, 110), L"kbd_icon.png");
        kb.AddKeyItem(L"Lost", L"Missing icon", 62, CRect(260, 60, 290, 110), L"kbd_no_such_icon.png");
    });
    const CRect k0 = KeyAt(0);
    EXPECT_TRUE(Near(b.Px(CPoint(k0.left + 2, k0.top + 2)), kBox));
    // Shrunk by one pixel: the key's own border pixel is not filled.
    EXPECT_TRUE(Near(b.Px(CPoint(k0.left, k0.top + 2)), kBack)) << Hex(b.Px(CPoint(k0.left, k0.top + 2)));
    EXPECT_TRUE(Near(b.Px(kGap), kBack));
    // The label: white ink near the key's middle.
    bool white = false;
    for (int x = k0.left + 5; x < k0.right - 5; ++x)
        for (int y = k0.top + 5; y < k0.bottom - 5; ++y) white = white || Near(PixelAt(b.h, x, y), 0xFFFFFFFF, 40);
    EXPECT_TRUE(white);

    // Icon alone: centred in the key (200..250 x 10..50 -> window 270..320 x 30..70).
    EXPECT_TRUE(Near(b.Px(CPoint(295, 50)), kRedIcon));
    EXPECT_TRUE(Near(b.Px(CPoint(275, 35)), kBox));
    // Icon with a name: its top 20 px above the key's bottom (window y 110..126).
    EXPECT_TRUE(Near(b.Px(CPoint(295, 115)), kRedIcon));
    EXPECT_TRUE(Near(b.Px(CPoint(295, 105)), kBox) || !Near(b.Px(CPoint(295, 105)), kRedIcon));
    // A missing icon leaves the key without one.
    const std::vector<KEY_INFO> keys = b.kb->GetKeyItems();
    EXPECT_EQ(keys[6].icon, nullptr);
    EXPECT_EQ(keys[6].iconWidth, 0);
    EXPECT_EQ(keys[4].iconWidth, 16);
    EXPECT_TRUE(Near(b.Px(CPoint(335, 85)), kBox) || Near(b.Px(CPoint(335, 85)), 0xFFFFFFFF, 120));
}

TEST(KeyboardCtrlPaint, LongLabelsAreCutAtTheKeyEdge) {
    Board b(100, L"kbd_board.png", [](KeyboardCtrl& kb) {
        kb.ClearItem();
        kb.AddKeyItem(L"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", L"long", 1, CRect(120, 10, 160, 50), L"");
    });
    // Key at window (190, 30)-(230, 70); the text would run far beyond it.
    int ink = 0;
    for (int y = 30; y < 70; ++y) {
        for (int x : {180, 184, 187, 233, 236, 240}) EXPECT_TRUE(Near(PixelAt(b.h, x, y), kBack)) << x << "," << y;
        for (int x = 192; x < 228; ++x) ink += Near(PixelAt(b.h, x, y), 0xFFFFFFFF, 60) ? 1 : 0;
    }
    EXPECT_GT(ink, 20);
}

TEST(KeyboardCtrlPaint, WithoutPictureThePictureModesDrawNothing) {
    Board b(101, L"kbd_no_such_board.png", [](KeyboardCtrl& kb) { kb.ResetAllItemCheck(1); });
    for (int mode : {101, 102, 103, 104}) {
        b.kb->SetKeyboardCtrlMode(mode);
        b.Settle();
        EXPECT_TRUE(Near(b.Px(Edge(0)), kBack)) << mode << " " << Hex(b.Px(Edge(0)));
        EXPECT_TRUE(Near(b.Px(Inside(0)), kBack)) << mode;
    }
    // Boxes need no picture; and the keys still answer the mouse.
    b.kb->SetKeyboardCtrlMode(100);
    b.Settle();
    EXPECT_TRUE(Near(b.Px(Inside(0)), kBox));
    Click(b.h, Centre(1).x, Centre(1).y);
    ASSERT_EQ(b.dlg.notes.size(), 1u);
    EXPECT_EQ(b.dlg.notes[0].lParam, 4);
}

TEST(KeyboardCtrlMouse, ClicksReportTheKeyUnderThePointer) {
    Board b(101);
    const struct {
        bool left;
        CPoint at;
        UINT code;
        UINT wParam;
        LPARAM lParam;
    } cases[] = {
        {true, Centre(1), 2, 1, 4},
        {true, kGap, 2, 0xFFFFFFFF, 0},
        {true, Centre(3), 2, 3, 44},
        {false, Centre(2), 5, 2, 5},
        {false, kGap, 5, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) {
        b.dlg.notes.clear();
        if (c.left) Click(b.h, c.at.x, c.at.y);
        else b.RightClick(c.at);
        ASSERT_EQ(b.dlg.notes.size(), 1u) << c.at.x;
        const Note n = b.dlg.notes[0];
        EXPECT_EQ(n.id, kKb);
        EXPECT_EQ(n.code, c.code);
        EXPECT_EQ(n.wParam, c.wParam);
        EXPECT_EQ(n.lParam, c.lParam);
        EXPECT_EQ(b.kb->GetCurrentKeyValue(), static_cast<int>(c.lParam));
        EXPECT_EQ(b.kb->GetSelectItem(), static_cast<int>(c.wParam));
    }
    // In mode 101 the hovered key is outlined, and the selected key keeps its
    // outline when the mouse leaves it.
    b.Mouse(TestMouse::Move, Centre(0));
    b.Settle();
    EXPECT_EQ(b.kb->GetHoverItem(), 0);
    EXPECT_TRUE(Near(b.Px(Edge(0)), kOrange)) << Hex(b.Px(Edge(0)));
    b.RightClick(Centre(2));
    b.Mouse(TestMouse::Move, kGap);
    b.Settle();
    EXPECT_EQ(b.kb->GetHoverItem(), -1);
    EXPECT_TRUE(Near(b.Px(Edge(2)), kOrange));
    EXPECT_TRUE(Near(b.Px(Edge(1)), kPicture));

    b.dlg.notes.clear();
    b.kb->SetEnabled(0);
    Click(b.h, Centre(1).x, Centre(1).y);
    b.RightClick(Centre(1));
    EXPECT_TRUE(b.dlg.notes.empty());
}

TEST(KeyboardCtrlMouse, ColourModeClickTogglesBetweenBlackAndTheCustomColour) {
    Board b(103, L"kbd_board.png", [](KeyboardCtrl& kb) {
        kb.SetKeyColor(4, 0);
        kb.SetCustomColor(RGB(0, 255, 0));
    });
    Click(b.h, Centre(1).x, Centre(1).y);
    EXPECT_EQ(b.kb->GetKeyColor(4), RGB(0, 255, 0));
    b.Settle();
    EXPECT_TRUE(Near(b.Px(Edge(1)), 0xFF00FF00));
    Click(b.h, Centre(1).x, Centre(1).y);
    EXPECT_EQ(b.kb->GetKeyColor(4), 0u);
    b.Settle();
    EXPECT_TRUE(Near(b.Px(Edge(1)), 0xFF000000));
    // A coloured key goes black; other modes leave colours alone.
    Click(b.h, Centre(0).x, Centre(0).y);
    EXPECT_EQ(b.kb->GetKeyColor(41), 0u);
    b.kb->SetKeyboardCtrlMode(104);
    Click(b.h, Centre(0).x, Centre(0).y);
    EXPECT_EQ(b.kb->GetKeyColor(41), 0u);
    EXPECT_EQ(b.dlg.notes.size(), 4u);
}

TEST(KeyboardCtrlMouse, RubberBandChecksTheKeysItTouches) {
    struct Case {
        const char* name;
        int mode;
        int frameSelect;
        bool left;
        std::vector<CPoint> path;  // press at the first point, moves, release at the last
        std::set<int> checkedBefore;
        std::set<int> checkedAfter;
        bool banding;  // after the moves
        UINT code;
        UINT wParam;
        LPARAM lParam;
    };
    const CPoint c0 = Centre(0);
    const std::vector<Case> cases = {
        {"band over keys 0 and 1", 101, 1, true, {{75, 25}, {100, 50}, {165, 50}}, {3}, {0, 1}, true, 2, 0xFFFFFFFF, 0},
        {"moves under 21 px start no band", 101, 1, true, {c0, {c0.x + 15, c0.y + 15}}, {0}, {0}, false, 2, 0, 41},
        {"a band 5 px wide selects nothing", 101, 1, true, {{85, 25}, {90, 75}}, {0, 1, 3}, {}, true, 2, 0xFFFFFFFF, 0},
        {"right band ends with 24", 101, 1, false, {{75, 25}, {165, 50}}, {}, {0, 1}, true, 24, 0, 0},
        {"right click with a wobble is a click", 101, 1, false, {Centre(1), {Centre(1).x + 3, Centre(1).y + 2}},
         {2}, {2}, false, 5, 1, 4},
        {"no band unless enabled", 101, 0, true, {{75, 25}, {100, 50}, {165, 50}}, {3}, {3}, false, 2, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b(c.mode);
        b.kb->EnableFrameSelect(c.frameSelect);
        for (int i : c.checkedBefore) b.kb->SetKeyCheck(kKeys[i].value, 1);
        HostTestForgetClicks();
        b.Mouse(TestMouse::Move, c.path.front());
        b.Mouse(c.left ? TestMouse::LeftDown : TestMouse::RightDown, c.path.front());
        for (std::size_t i = 1; i < c.path.size(); ++i) b.Mouse(TestMouse::Move, c.path[i]);
        EXPECT_EQ(b.kb->IsBanding() != 0, c.banding);
        std::set<int> checked;
        for (const KEY_INFO& k : b.kb->GetKeyItems())
            if (k.check) checked.insert(k.index);
        EXPECT_EQ(checked, c.checkedAfter);
        b.dlg.notes.clear();
        b.Mouse(c.left ? TestMouse::LeftUp : TestMouse::RightUp, c.path.back());
        EXPECT_EQ(b.kb->IsBanding(), 0);
        ASSERT_EQ(b.dlg.notes.size(), 1u);
        EXPECT_EQ(b.dlg.notes[0].code, c.code);
        EXPECT_EQ(b.dlg.notes[0].wParam, c.wParam);
        EXPECT_EQ(b.dlg.notes[0].lParam, c.lParam);
    }
}

TEST(KeyboardCtrlMouse, BandIsDrawnWhileItRunsAndTheColourClickStillToggles) {
    Board b(101);
    b.kb->EnableFrameSelect(1);
    b.Mouse(TestMouse::Move, CPoint(75, 25));
    b.Mouse(TestMouse::LeftDown, CPoint(75, 25));
    b.Mouse(TestMouse::Move, CPoint(165, 75));
    b.Settle();
    int green = 0;
    for (int x = 75; x <= 165; ++x)
        for (int y : {24, 25, 26}) green += Near(PixelAt(b.h, x, y), kBandGreen, 30) ? 1 : 0;
    EXPECT_GT(green, 10);
    b.Mouse(TestMouse::LeftUp, CPoint(165, 75));
    b.Settle();
    green = 0;
    for (int x = 75; x <= 165; ++x)
        for (int y : {24, 25, 26}) green += Near(PixelAt(b.h, x, y), kBandGreen, 30) ? 1 : 0;
    EXPECT_EQ(green, 0);

    // Mode 103: the key under the press still toggles after a band.
    b.kb->SetKeyboardCtrlMode(103);
    b.kb->SetKeyColor(41, 0);
    HostTestForgetClicks();
    b.Mouse(TestMouse::Move, Centre(0));
    b.Mouse(TestMouse::LeftDown, Centre(0));
    b.Mouse(TestMouse::Move, CPoint(Centre(0).x + 60, Centre(0).y + 40));
    EXPECT_EQ(b.kb->IsBanding(), 1);
    b.Mouse(TestMouse::LeftUp, CPoint(Centre(0).x + 60, Centre(0).y + 40));
    EXPECT_EQ(b.kb->GetKeyColor(41), 255u);
}

TEST(KeyboardCtrlTick, PreviewRepaintsOnlyWhenTheFrameChanges) {
    Board b(102);
    b.kb->SetRunTimer(1);
    const UINT tick = b.dlg.SetMTimer(10);
    ASSERT_NE(tick, 0u);
    // No frame data: opaque cyan and no repaint from the tick.
    int paints = HostTestPaintCount(b.h);
    Pump(150);
    EXPECT_EQ(HostTestPaintCount(b.h), paints);
    EXPECT_TRUE(Near(b.Px(Edge(0)), kCyan));

    // Once ticked, hover changes ask for no repaint.
    b.Mouse(TestMouse::Move, Centre(1));
    EXPECT_EQ(b.kb->GetHoverItem(), 1);
    Pump(40);
    EXPECT_EQ(HostTestPaintCount(b.h), paints);

    // Frames that show the same thing are not painted again.
    BYTE same[8] = {10, 20, 30, 40, 10, 20, 30, 40};
    b.kb->SetLightSpeed(7);
    b.kb->SetLightModeData(same, 8);
    b.Settle();
    paints = HostTestPaintCount(b.h);
    ASSERT_TRUE(PumpUntil([&] { return b.kb->GetFrameIndex() == 1; }));
    Pump(60);
    EXPECT_EQ(HostTestPaintCount(b.h), paints);

    // Key 0 blinks between two frames, one frame per tick at speed 7.
    BYTE blink[8] = {0, 255, 255, 255, 255, 255, 255, 255};
    b.kb->SetLightModeData(blink, 8);
    b.Settle();
    paints = HostTestPaintCount(b.h);
    bool sawPicture = false, sawCyan = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
            sawPicture = sawPicture || Near(b.Px(Edge(0)), kPicture);
            sawCyan = sawCyan || Near(b.Px(Edge(0)), kCyan);
            return sawPicture && sawCyan && HostTestPaintCount(b.h) >= paints + 4;
        },
        4000));
    b.dlg.KillMTimer(tick);
}

TEST(KeyboardCtrlTips, TipShowsTheKeyLinesAboveTheKey) {
    Board b(101);
    b.kb->SetTitle(L"Custom key");
    // Disabled tips show nothing.
    b.Mouse(TestMouse::Move, Centre(1));
    b.Mouse(TestMouse::Move, CPoint(Centre(1).x + 1, Centre(1).y));
    EXPECT_EQ(b.kb->GetTipWindow(), nullptr);

    b.kb->EnableKBTips(true);
    b.Mouse(TestMouse::Move, CPoint(Centre(1).x + 2, Centre(1).y));
    CKeyboardTips* tip = b.kb->GetTipWindow();
    ASSERT_NE(tip, nullptr);
    const HWND t = tip->GetSafeHwnd();
    EXPECT_TRUE(IsWindowVisible(t));
    EXPECT_EQ(tip->GetTitle(), CString(L"Key A"));
    EXPECT_EQ(tip->GetLine2(), CString(L"Custom key"));
    EXPECT_EQ(tip->GetLine3(), CString(L"Key A"));
    // 190 x 100, centred on the middle of the key's top edge, above it.
    CPoint anchor(Centre(1).x, KeyAt(1).top);
    ClientToScreen(b.h, &anchor);
    CRect r;
    GetWindowRect(t, &r);
    EXPECT_EQ(r, CRect(anchor.x - 95, anchor.y - 100, anchor.x + 95, anchor.y));

    b.kb->SetTipKey(4, L"Macro 1", L"Play");
    b.Mouse(TestMouse::Move, CPoint(Centre(1).x + 3, Centre(1).y));
    EXPECT_EQ(tip->GetLine2(), CString(L"Macro 1"));
    EXPECT_EQ(tip->GetLine3(), CString(L"Play"));

    // Off the keys the tip hides; another key shows its own lines.
    b.Mouse(TestMouse::Move, kGap);
    EXPECT_FALSE(IsWindowVisible(t));
    b.Mouse(TestMouse::Move, Centre(2));
    b.Mouse(TestMouse::Move, CPoint(Centre(2).x + 1, Centre(2).y));
    EXPECT_TRUE(IsWindowVisible(t));
    EXPECT_EQ(tip->GetTitle(), CString(L"Key B"));
    HostTestMouseLeave(b.h);
    Pump(10);
    EXPECT_FALSE(IsWindowVisible(t));
}

TEST(KeyboardCtrlTips, DestroyedWithItsTipShownAndItsTickRunning) {
    auto b = std::make_unique<Board>(102);
    BYTE blink[8] = {0, 255, 255, 255, 255, 255, 255, 255};
    b->kb->SetLightModeData(blink, 8);
    b->kb->SetLightSpeed(7);
    b->kb->SetRunTimer(1);
    b->dlg.SetMTimer(10);
    b->kb->EnableKBTips(true);
    b->Mouse(TestMouse::Move, Centre(1));
    b->Mouse(TestMouse::Move, CPoint(Centre(1).x + 1, Centre(1).y));
    ASSERT_NE(b->kb->GetTipWindow(), nullptr);
    const HWND t = b->kb->GetTipWindow()->GetSafeHwnd();
    ASSERT_TRUE(IsWindowVisible(t));
    Pump(30);
    b->dlg.DestroyWindow();
    Pump(50);
    EXPECT_FALSE(IsWindow(t));
    b.reset();
    Pump(30);
}

TEST(KeyboardCtrlThreads, WorkersChangeKeysWhileTheWindowPaintsAndTicks) {
    Board b(102);
    b.kb->SetRunTimer(1);
    b.kb->SetLightSpeed(7);
    b.kb->EnableKBTips(true);
    b.dlg.SetMTimer(10);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        // The engine: colours, checks and frames, as fast as it can.
        BYTE frames[16];
        for (int i = 0; !stop; ++i) {
            for (BYTE& f : frames) f = static_cast<BYTE>(i * 7 + (&f - frames) * 31);
            b.kb->SetLightModeData(frames, 16);
            for (const KeyDef& k : kKeys) b.kb->SetKeyColor(k.value, RGB(i & 0xFF, 0, 0));
            b.kb->SetKeyCheck(4, i & 1);
            b.kb->SetMusicBrightness(i & 0xFF);
            b.kb->SetLightModeColor(i & 1, RGB(0, 0, i & 0xFF));
            ++rounds;
        }
    });
    workers.emplace_back([&] {
        // A layout reload: the keys are cleared and added again.
        while (!stop) {
            b.kb->ClearItem();
            for (const KeyDef& k : kKeys) b.kb->AddKeyItem(k.name, k.text, k.value, k.rect, L"");
            b.kb->ResetAllItemsColor(RGB(1, 2, 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The UI thread paints, ticks and follows the mouse meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    int step = 0;
    while (std::chrono::steady_clock::now() < end) {
        b.Mouse(TestMouse::Move, Centre(step++ % 4));
        b.kb->SetKeyboardCtrlMode(step % 2 ? 102 : 104);
        Pump(5);
    }
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_GT(rounds.load(), 10);
    // The list is whole afterwards and the setters still act.
    ASSERT_EQ(b.kb->GetKeyCount(), 4);
    b.kb->SetKeyColor(5, RGB(0, 0, 255));
    b.kb->SetKeyboardCtrlMode(104);
    b.Settle();
    EXPECT_TRUE(Near(b.Px(Edge(2)), 0xFF0000FF));
}

TEST(KeyboardCtrlPaint, APictureWithHolesShowsTheWindowThroughThem) {
    // Clear columns on the left, clear rows at the top, a gap that splits
    // some rows in two opaque runs, and half-transparent rows near the bottom.
    constexpr ARGB kHalfRed = 0x80FF0000;
    Image holed = Solid(300, 120, kPicture);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 300; ++x) {
            if (x < 40 || y < 8 || (y >= 50 && y < 60 && x >= 200 && x < 210)) holed.SetPixel(x, y, 0x00000000);
            else if (y >= 100 && y < 110) holed.SetPixel(x, y, kHalfRed);
        }
    ASSERT_TRUE(WriteSkin("kbd_holed.png", holed));
    Board b(104, L"kbd_holed.png");
    // Picture (x, y) lies at window (70 + x, 20 + y).
    const ARGB half = b.Px(CPoint(70 + 150, 20 + 105));
    const struct {
        CPoint at;
        ARGB want;
    } cases[] = {
        {CPoint(75, 110), kBack},          // clear columns
        {CPoint(30, 110), kBack},          // beside the picture
        {CPoint(70 + 150, 23), kBack},     // clear rows
        {CPoint(120, 110), kPicture},      // opaque
        {CPoint(70 + 205, 75), kBack},     // the gap
        {CPoint(70 + 190, 75), kPicture},  // the longer run
        {CPoint(70 + 250, 75), kPicture},  // the shorter run, after the gap
        {CPoint(70 + 150, 20 + 115), kPicture},
    };
    for (const auto& c : cases) EXPECT_TRUE(Near(b.Px(c.at), c.want)) << c.at.x << "," << c.at.y << " " << Hex(b.Px(c.at));
    // Half red over the window's body colour.
    EXPECT_NEAR(ARGBRed(half), 0x80 + ARGBRed(kBack) / 2, 3) << Hex(half);
    EXPECT_NEAR(ARGBBlue(half), ARGBBlue(kBack) / 2, 3) << Hex(half);
    EXPECT_NEAR(ARGBRed(b.Px(CPoint(60 + 70, 20 + 105))), ARGBRed(half), 1);
}

// Not a check of behaviour: pictures of every mode and state for people to
// look at, in /tmp/gallery-kbd/.
TEST(KeyboardGallery, SavesEveryModeAndTheTip) {
    const std::string dir = "/tmp/gallery-kbd/";
    std::filesystem::create_directories(dir);
    Image board(300, 120);
    {
        Graphics g(board);
        g.SetAntiAlias(true);
        g.FillRoundRect(CRect(0, 0, 300, 120), 10, 0xFF1C1F24);
        for (const KeyDef& k : kKeys) {
            CRect cap = k.rect;
            cap.DeflateRect(3, 3);
            g.FillRoundRect(cap, 5, 0xFF3A3F47);
        }
    }
    ASSERT_TRUE(WriteSkin("kbd_gallery_board.png", board));
    ASSERT_TRUE(WriteSkin("kbd_gallery_icon.png", Solid(14, 14, 0xFFF0C020)));
    Board b(100, L"kbd_gallery_board.png", [](KeyboardCtrl& kb) {
        kb.AddKeyItem(L"Vol", L"Volume", 60, CRect(200, 10, 250, 50), L"kbd_gallery_icon.png");
        kb.AddKeyItem(L"", L"Icon only", 61, CRect(200, 60, 250, 100), L"kbd_gallery_icon.png");
        kb.AddKeyItem(L"A very long key name", L"Long", 62, CRect(260, 10, 290, 100), L"");
    });
    auto save = [&](const std::string& name) {
        b.Settle();
        const Image shot = HostTestSurface(b.h).Copy(CRect(20, 20, 420, 220));
        EXPECT_TRUE(shot.Save(CString::FromUtf8(dir + name))) << name;
    };
    save("keyboard_100_boxes.png");

    b.kb->SetKeyCheck(41, 1);
    b.kb->SetSelectItem(2);
    b.kb->SetKeyboardCtrlMode(101);
    b.Mouse(TestMouse::Move, Centre(1));
    save("keyboard_101_checked_hover_selected.png");
    b.kb->EnableFrameSelect(1);
    b.Mouse(TestMouse::LeftDown, CPoint(75, 25));
    b.Mouse(TestMouse::Move, CPoint(215, 100));
    save("keyboard_101_band.png");
    b.Mouse(TestMouse::LeftUp, CPoint(215, 100));

    BYTE frame[7] = {255, 160, 60, 20, 255, 110, 200};
    b.kb->SetLightModeData(frame, 7);
    b.kb->SetKeyboardCtrlMode(102);
    save("keyboard_102_lighting.png");

    const COLORREF colours[] = {RGB(255, 0, 0), 0, RGB(0, 255, 0), RGB(0, 120, 255), RGB(255, 0, 255),
                                RGB(255, 255, 255), RGB(255, 160, 0)};
    const std::vector<KEY_INFO> keys = b.kb->GetKeyItems();
    for (std::size_t i = 0; i < keys.size(); ++i) b.kb->SetKeyColor(keys[i].keyValue, colours[i % 7]);
    b.kb->SetKeyboardCtrlMode(103);
    save("keyboard_103_colours.png");
    b.kb->SetMusicBrightness(128);
    b.kb->SetKeyboardCtrlMode(104);
    save("keyboard_104_music.png");
    b.kb->SetKeyboardCtrlMode(250);
    save("keyboard_other_mode.png");

    b.kb->SetKeyboardCtrlMode(101);
    b.kb->SetTitle(L"Custom key");
    b.kb->SetTipKey(4, L"Macro 1", L"Play");
    b.kb->EnableKBTips(true);
    b.Mouse(TestMouse::Move, CPoint(Centre(1).x + 1, Centre(1).y));
    b.Mouse(TestMouse::Move, CPoint(Centre(1).x + 2, Centre(1).y));
    ASSERT_NE(b.kb->GetTipWindow(), nullptr);
    const HWND t = b.kb->GetTipWindow()->GetSafeHwnd();
    ASSERT_TRUE(Painted(t));
    EXPECT_TRUE(HostTestSurface(t).Save(CString::FromUtf8(dir + "keyboard_tip.png")));
}
