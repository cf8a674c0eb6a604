// The device strip, the battery indicator and the animated picture, driven
// through the window's own routing and checked on the painted surface.
#include <atomic>
#include <thread>

#include "status_fixture.h"
#include "tavri/battery_ctrl.h"
#include "tavri/device_ctrl.h"
#include "tavri/gif_picture.h"
#include "toolkit_fixture.h"

using namespace tktest;

namespace {

// Control id of the strip: presses come back as notes carrying this id.
constexpr UINT kStrip = 56;
// A strip 200 wide and 190 high. With rows on a pitch of 50, row tops fall at 10, 60, 110 and 160.
// That puts RowPoint(3) at y 179, still inside, so an empty fourth row can be checked.
constexpr CRect kStripRect(10, 10, 210, 200);
// The two skin colours are saved as frames 0 and 1 of status_device.png. The skinned runs read
// them back unchanged at the row points.
constexpr ARGB kOtherFrame = 0xFF204060;    // skin frame 0: connected
constexpr ARGB kCurrentFrame = 0xFF60A040;  // skin frame 1: current

// A point of row `row` clear of the centred name.
CPoint RowPoint(int row) { return CPoint(kStripRect.left + 4, kStripRect.top + row * 50 + 19); }

// The window background, read where no control is.
ARGB Background(HWND h) { return PixelAt(h, 300, 250); }

// Opens a dialog holding one CDeviceCtrl, skinned with the saved two-frame strip or pointed at a
// missing file. The tests use `strip` right after construction, so they rely on the build callback
// having run inside Open.
struct StripDialog {
    TestDialog dlg;
    CDeviceCtrl* strip = nullptr;
    HWND hwnd = nullptr;
    explicit StripDialog(bool skin) {
        // Each frame is 40 x 38. The 38 matches the row height the tests check below.
        EXPECT_TRUE(SaveStrip(L"status_device.png", 40, 38, {kOtherFrame, kCurrentFrame}));
        dlg.build = [this, skin](TestDialog& d, CRect) {
            strip = d.Make<CDeviceCtrl>(L"CDeviceCtrl", kStrip, kStripRect);
            // SetImage reports 1 when the strip loads and 0 for the missing file. The missing file
            // leaves the strip on its plain drawing.
            EXPECT_EQ(strip->SetImage(skin ? L"status_device.png" : L"status_no_such.png", 2), skin ? 1 : 0);
            strip->SetFont(L"Arial", 12, FontStyleBold);
        };
        // The window is 320 x 300, so the background point (300, 250) lies outside the strip.
        hwnd = Open(dlg, CRect(100, 100, 420, 400));
    }
};

}  // namespace

// Two entries are added with the last argument true, yet while no entry is current the count stays
// 0. No row is drawn and nothing reacts to the pointer.
TEST(DeviceStrip, DrawsNothingWhileNoDeviceIsCurrent) {
    StripDialog s(true);
    s.strip->AddDevice(L"Board", 0, 0, 1, true);
    s.strip->AddDevice(L"Mouse", 0, 0, 2, true);
    // Type 3 matches no entry, so no entry becomes current.
    s.strip->SetDeviceState(3, 1);  // no entry of that type
    ASSERT_TRUE(Painted(s.hwnd));
    EXPECT_EQ(s.strip->GetConnectCount(), 0);
    // Rows 0 to 2 all show the plain background at their sample points.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(PixelAt(s.hwnd, RowPoint(row).x, RowPoint(row).y), Background(s.hwnd));
    // Nothing drawn means nothing to press either.
    Click(s.hwnd, RowPoint(0).x, RowPoint(0).y);
    // A press where no row is drawn gives no note and keeps the arrow cursor.
    EXPECT_TRUE(s.dlg.notes.empty());
    EXPECT_EQ(HostTestCursor(s.hwnd), IDC_ARROW);
}

// Runs once with the skin and once with the missing picture. The row layout, hover and notes must
// agree in both.
TEST(DeviceStrip, RowsShowCurrentThenConnectedAndPressReportsTheEntry) {
    for (const bool skin : {true, false}) {
        SCOPED_TRACE(skin ? "skin" : "plain");
        StripDialog s(skin);
        // The values 7 and 8 come back as the entry's a and b below.
        s.strip->AddDevice(L"Alpha", 7, 8, 1, true);   // entry 0: connected
        s.strip->AddDevice(L"Beta", 0, 0, 2, false);   // entry 1: not connected, no row
        s.strip->AddDevice(L"Gamma", 0, 0, 3, true);   // entry 2: becomes current
        s.strip->AddDevice(L"Delta", 0, 0, 4, true);   // entry 3: connected
        // Gamma, entry 2 of type 3, becomes current. It is drawn in row 0, ahead of Alpha and
        // Delta.
        s.strip->SetDeviceState(3, 1);
        ASSERT_TRUE(Painted(s.hwnd));
        const ARGB bg = Background(s.hwnd);
        const ARGB row0 = PixelAt(s.hwnd, RowPoint(0).x, RowPoint(0).y);
        const ARGB row1 = PixelAt(s.hwnd, RowPoint(1).x, RowPoint(1).y);
        const ARGB row2 = PixelAt(s.hwnd, RowPoint(2).x, RowPoint(2).y);
        // With the skin, row 0 shows the current frame and the other rows frame 0. Plain drawing
        // only has to differ from the background and tell the current row apart from the two alike
        // connected rows.
        if (skin) {
            EXPECT_EQ(row0, kCurrentFrame);
            EXPECT_EQ(row1, kOtherFrame);
            EXPECT_EQ(row2, kOtherFrame);
        } else {
            EXPECT_NE(row0, bg);
            EXPECT_NE(row1, bg);
            EXPECT_NE(row0, row1);
            EXPECT_EQ(row1, row2);
        }
        // Rows are 38 high on a pitch of 50; the unconnected entry takes no row.
        EXPECT_EQ(PixelAt(s.hwnd, RowPoint(0).x, kStripRect.top + 38 + 5), bg);
        // Three rows are used, by Gamma, Alpha and Delta, so row 3 at y 179 stays background.
        EXPECT_EQ(PixelAt(s.hwnd, RowPoint(3).x, RowPoint(3).y), bg);
        // Entries are read by their list index, not by row. Gamma (index 2) holds row 0, which
        // spans 10..48.
        CDeviceCtrl::Entry e;
        ASSERT_TRUE(s.strip->GetEntry(2, &e));
        EXPECT_EQ(e.row, CRect(kStripRect.left, kStripRect.top, kStripRect.right, kStripRect.top + 38));
        // Alpha, entry 0, is shown second, at top 10 + 50 = 60.
        ASSERT_TRUE(s.strip->GetEntry(0, &e));
        EXPECT_EQ(e.row.top, kStripRect.top + 50);
        EXPECT_EQ(e.a, 7);
        EXPECT_EQ(e.b, 8);
        // Beta keeps an empty row rectangle.
        ASSERT_TRUE(s.strip->GetEntry(1, &e));
        EXPECT_TRUE(e.row.IsRectEmpty());
        // Index 4 is past the four entries, so GetEntry fails.
        EXPECT_FALSE(s.strip->GetEntry(4, &e));

        // The pointer starts off the strip at the background point and then enters row 1.
        Move(s.hwnd, 300, 250);
        Move(s.hwnd, RowPoint(1).x, RowPoint(1).y);
        EXPECT_EQ(HostTestCursor(s.hwnd), IDC_HAND);
        // The hover index is the entry index, so row 1 reports Alpha's index 0.
        EXPECT_EQ(s.strip->GetHoverIndex(), 0);
        // Row 1 spans y 60..98. y 104 lies in the gap before row 2 at 110, so nothing is hovered.
        Move(s.hwnd, RowPoint(1).x, kStripRect.top + 50 + 44);  // the gap below row 1
        EXPECT_EQ(HostTestCursor(s.hwnd), IDC_ARROW);
        EXPECT_EQ(s.strip->GetHoverIndex(), -1);

        // Before any press the current type is Gamma's 3.
        EXPECT_EQ(s.strip->GetCurDeviceType(), 3);
        // Row 2 holds Delta, entry 3 of type 4. The first note carries wParam 3, the entry index
        // rather than the type. The press on row 1 then reports Alpha's index 0.
        Click(s.hwnd, RowPoint(2).x, RowPoint(2).y);
        Click(s.hwnd, RowPoint(1).x, RowPoint(1).y);
        ASSERT_EQ(s.dlg.notes.size(), 2u);
        EXPECT_EQ(s.dlg.notes[0].id, kStrip);
        EXPECT_EQ(s.dlg.notes[0].code, 1u);
        EXPECT_EQ(s.dlg.notes[0].wParam, 3u);
        EXPECT_EQ(s.dlg.notes[1].wParam, 0u);
        EXPECT_EQ(s.dlg.notes[1].lParam, 0);
        // After the last press Alpha is current, and its type 1 becomes the current type.
        EXPECT_EQ(s.strip->GetCurIndex(), 0);
        EXPECT_EQ(s.strip->GetCurDeviceType(), 1);
        // The gallery picture is saved only for the skinned run.
        if (skin) SaveGallery(s.hwnd, "device_strip_rows");
    }
}

// Walks one entry list through a state set, a state clear, an unknown state, ResetAllState and
// ClearList. After each step it checks which of current index, count and type survive.
TEST(DeviceStrip, StateChangesKeepTheCurrentEntryAndResetClearsTheType) {
    StripDialog s(true);
    s.strip->AddDevice(L"One", 0, 0, 5, false);
    s.strip->AddDevice(L"Two", 0, 0, 5, false);
    s.strip->AddDevice(L"Three", 0, 0, 6, true);
    // Both type-5 entries match. The current index lands on the later one, index 1.
    s.strip->SetDeviceState(5, 1);
    EXPECT_EQ(s.strip->GetCurIndex(), 1);  // the last entry of the type
    EXPECT_EQ(s.strip->GetConnectCount(), 2);
    EXPECT_EQ(s.strip->GetCurDeviceType(), 5);

    // State 0 keeps index 1 current but drops the count and the current type to 0, and the strip
    // draws nothing.
    s.strip->SetDeviceState(5, 0);
    EXPECT_EQ(s.strip->GetCurIndex(), 1);
    EXPECT_EQ(s.strip->GetConnectCount(), 0);
    EXPECT_EQ(s.strip->GetCurDeviceType(), 0);
    ASSERT_TRUE(Painted(s.hwnd));
    EXPECT_EQ(PixelAt(s.hwnd, RowPoint(0).x, RowPoint(0).y), Background(s.hwnd));

    // State 9 leaves entry 2 at state 2, the state it had since AddDevice.
    s.strip->SetDeviceState(6, 9);  // not a state: ignored
    CDeviceCtrl::Entry e;
    ASSERT_TRUE(s.strip->GetEntry(2, &e));
    EXPECT_EQ(e.state, 2);

    s.strip->SetDeviceState(6, 1);
    EXPECT_EQ(s.strip->GetCurDeviceType(), 6);
    // ResetAllState clears the current type and the count set just before.
    s.strip->ResetAllState();
    EXPECT_EQ(s.strip->GetCurDeviceType(), 0);
    EXPECT_EQ(s.strip->GetConnectCount(), 0);

    s.strip->SetDeviceState(5, 1);
    // ClearList after a state set empties the list as well as the current index and type.
    s.strip->ClearList();
    EXPECT_EQ(s.strip->GetDeviceCount(), 0);
    EXPECT_EQ(s.strip->GetCurIndex(), -1);
    EXPECT_EQ(s.strip->GetCurDeviceType(), 0);
    ASSERT_TRUE(Painted(s.hwnd));
    EXPECT_EQ(PixelAt(s.hwnd, RowPoint(0).x, RowPoint(0).y), Background(s.hwnd));
}

// A worker thread rebuilds the list 200 times while the UI thread moves the pointer and pumps
// paints. The final state must then be exactly what the worker's last call set.
TEST(DeviceStrip, WorkerThreadSettersWhileTheWindowPaints) {
    StripDialog s(true);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int round = 0; round < 200; ++round) {
            s.strip->ClearList();
            // Types 1 to 4, with only the even types passed true.
            for (int t = 1; t <= 4; ++t) s.strip->AddDevice(L"Device", 0, 0, t, t % 2 == 0);
            s.strip->ResetAllState();
            // Each round picks the next type in 1, 2, 3, 4.
            s.strip->SetDeviceState(1 + round % 4, 1);
            (void)s.strip->GetCurDeviceType();
        }
        // This last call fixes the end state whatever round the loop stopped on. Type 4 becomes
        // current, so the count is 1 and the current frame is drawn at row 0.
        s.strip->SetDeviceState(4, 1);
        done = true;
    });
    // The UI thread keeps painting and routing the pointer meanwhile.
    while (!done) {
        // Routes the pointer onto row 0 while the worker changes the list under it.
        Move(s.hwnd, RowPoint(0).x, RowPoint(0).y);
        Pump(2);
    }
    worker.join();
    EXPECT_EQ(s.strip->GetDeviceCount(), 4);
    EXPECT_EQ(s.strip->GetCurDeviceType(), 4);
    EXPECT_EQ(s.strip->GetConnectCount(), 1);
    // Invalidates the whole window so the checked paint shows the final state, not one from
    // mid-loop.
    InvalidateRect(s.hwnd, nullptr, 0);
    ASSERT_TRUE(Painted(s.hwnd));
    EXPECT_EQ(PixelAt(s.hwnd, RowPoint(0).x, RowPoint(0).y), kCurrentFrame);
}

// ---- battery ---------------------------------------------------------------
namespace {

// Control id of the battery indicator.
constexpr UINT kBattery = 46;
// The control is 100 x 40 at (20, 20). The 60 x 20 frame sits at its top-left corner, leaving room
// for the charging symbol to its right.
constexpr CRect kBatteryRect(20, 20, 120, 60);
constexpr ARGB kFrame = 0xFF808890;  // 60 x 20
constexpr ARGB kLevel = 0xFF30C050;  // 50 x 10, drawn at (5, 5) inside the frame
constexpr ARGB kCharge = 0xFFE0C020;  // 10 x 16
// Magenta appears in none of the pictures, so counting it measures the level text alone.
constexpr ARGB kText = 0xFFFF00FF;

// Opens a dialog holding one BatteryCtrl. Either all three pictures are set, or a missing level
// picture and an empty charge name are given, which makes SetBatteryIcon report 0.
struct BatteryDialog {
    TestDialog dlg;
    BatteryCtrl* battery = nullptr;
    HWND hwnd = nullptr;
    explicit BatteryDialog(bool pictures, ARGB text = kText) {
        EXPECT_TRUE(SaveStrip(L"status_batt_frame.png", 60, 20, {kFrame}));
        EXPECT_TRUE(SaveStrip(L"status_batt_level.png", 50, 10, {kLevel}));
        EXPECT_TRUE(SaveStrip(L"status_batt_charge.png", 10, 16, {kCharge}));
        // `pictures` and `text` are captured by copy for the callback that Open runs.
        dlg.build = [=, this](TestDialog& d, CRect) {
            battery = d.Make<BatteryCtrl>(L"BatteryCtrl", kBattery, kBatteryRect);
            if (pictures) {
                EXPECT_EQ(battery->SetImage(L"status_batt_frame.png", 1), 1);
                EXPECT_EQ(battery->SetBatteryIcon(L"status_batt_level.png", L"status_batt_charge.png"), 1);
            } else {
                EXPECT_EQ(battery->SetBatteryIcon(L"status_none.png", L""), 0);
            }
            battery->SetTextColor(text);
        };
        hwnd = Open(dlg, CRect(100, 100, 300, 200));
    }
    // Counts the pixels of `r` within 40 of `color` on the painted surface.
    int Count(ARGB color, CRect r) {
        const Image surface = HostTestSurface(hwnd);
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (Near(surface.GetPixel(x, y), color, 40)) ++n;
        return n;
    }
};

}  // namespace

// The level picture is cut to level / 2 pixels of its 50. For example, level 50 draws 25 pixels,
// so x 25..49 show the level and x 50..74 show the frame. Levels are clamped to 0..100 (150 is
// stored as 100, -5 as 0), and charging draws no level but shows the symbol.
TEST(Battery, LevelCutChargingSymbolAndClamping) {
    const struct {
        int level, charging;
        int storedLevel;
        int levelWidth;  // of the level picture drawn
        bool charge;
    } cases[] = {
        {0, 0, 0, 0, false},    {50, 0, 50, 25, false},   {100, 0, 100, 50, false},
        {150, 0, 100, 50, false}, {-5, 0, 0, 0, false}, {80, 1, 80, 0, true},
    };
    // Text with alpha 0 leaves the frame pixels untouched, so the scan below sees only the cut.
    BatteryDialog b(true, 0x00000000);  // text drawn invisibly: the cut is checked alone
    // The frame is expected at (20, 20, 80, 40).
    const CRect frame(kBatteryRect.left, kBatteryRect.top, kBatteryRect.left + 60, kBatteryRect.top + 20);
    EXPECT_EQ(b.battery->GetFrameRect(), frame);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " charging " << c.charging);
        b.battery->SetBatteryInfo(c.level, c.charging);
        EXPECT_EQ(b.battery->GetLevel(), c.storedLevel);
        InvalidateRect(b.hwnd, nullptr, 0);
        ASSERT_TRUE(Painted(b.hwnd));
        // y 30 is the middle of the level picture, which covers y 25..35.
        const int y = frame.top + 10;
        const Image surface = HostTestSurface(b.hwnd);
        for (int x = frame.left + 5; x < frame.left + 55; ++x) {
            const bool inCut = x < frame.left + 5 + c.levelWidth;
            ASSERT_EQ(surface.GetPixel(x, y), inCut ? kLevel : kFrame) << "x " << x;
        }
        // The charging symbol: 5 px right of the frame, centred on it.
        const ARGB symbol = PixelAt(b.hwnd, frame.right + 5 + 5, frame.top + 10);
        // The 10 x 16 symbol starts 5 px right of the frame, at x 85..94. Centred on the 20-high
        // frame it covers y 22..37. The corners (85, 22) and (94, 37) are inside it; (85, 21) and
        // (84, 30) are just outside.
        if (c.charge) {
            EXPECT_EQ(symbol, kCharge);
            EXPECT_EQ(PixelAt(b.hwnd, frame.right + 5, frame.top + 2), kCharge);
            EXPECT_EQ(PixelAt(b.hwnd, frame.right + 5 + 9, frame.top + 17), kCharge);
            EXPECT_NE(PixelAt(b.hwnd, frame.right + 5, frame.top + 1), kCharge);
            EXPECT_NE(PixelAt(b.hwnd, frame.right + 4, frame.top + 10), kCharge);
        } else {
            EXPECT_NE(symbol, kCharge);
        }
    }
}

// Text shows only for a level above zero while not charging. It is the level followed by "%".
TEST(Battery, LevelTextOnlyWhenNotChargingAndAboveZero) {
    BatteryDialog b(true);
    const CRect frame = b.battery->GetFrameRect();
    const struct {
        int level, charging;
        const wchar_t* text;
    } cases[] = {{57, 0, L"57%"}, {0, 0, L""}, {57, 1, L""}, {100, 0, L"100%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " charging " << c.charging);
        b.battery->SetBatteryInfo(c.level, c.charging);
        EXPECT_EQ(b.battery->GetLevelText(), CString(c.text));
        InvalidateRect(b.hwnd, nullptr, 0);
        ASSERT_TRUE(Painted(b.hwnd));
        // Magenta pixels inside the frame: more than 10 when text is expected, none otherwise.
        const int textPixels = b.Count(kText, frame);
        if (*c.text) {
            EXPECT_GT(textPixels, 10);
        } else {
            EXPECT_EQ(textPixels, 0);
        }
    }
    SaveGallery(b.hwnd, "battery_text_100");
}

// Without pictures the control still draws a plain frame, level bar and charging mark. A level set
// from another thread shows once the window has pumped its repaint.
TEST(Battery, MissingPicturesDrawPlainlyAndWorkerUpdatesRepaint) {
    BatteryDialog b(false);
    const CRect frame = b.battery->GetFrameRect();
    // The plain frame also starts at the control's left edge.
    EXPECT_EQ(frame.left, kBatteryRect.left);
    b.battery->SetBatteryInfo(0, 0);
    ASSERT_TRUE(Painted(b.hwnd));
    // A point 4 px inside the frame on its centre line, sampled at level 0.
    const ARGB emptyInside = PixelAt(b.hwnd, frame.left + 4, frame.CenterPoint().y);
    // The update comes from another thread, so the check below pumps until the repaint lands.
    std::thread worker([&] { b.battery->SetBatteryInfo(90, 0); });
    worker.join();
    // The plain level bar fills from the left, once the repaint asked from the worker is done.
    EXPECT_TRUE(PumpUntil([&] { return PixelAt(b.hwnd, frame.left + 4, frame.CenterPoint().y) != emptyInside; }));
    // The frame's left edge itself is drawn, not background.
    EXPECT_NE(PixelAt(b.hwnd, frame.left, frame.CenterPoint().y), Background(b.hwnd));
    // At 90 while charging, the inside goes back to its empty look and a mark appears 8 px right
    // of the frame.
    b.battery->SetBatteryInfo(90, 1);
    ASSERT_TRUE(Painted(b.hwnd));
    EXPECT_EQ(PixelAt(b.hwnd, frame.left + 4, frame.CenterPoint().y), emptyInside);  // charging fills nothing
    EXPECT_NE(PixelAt(b.hwnd, frame.right + 5 + 3, frame.CenterPoint().y), Background(b.hwnd));
    SaveGallery(b.hwnd, "battery_plain_charging");
}

// ---- animated picture ------------------------------------------------------
namespace {

// Control id of the animated picture.
constexpr UINT kGif = 30;
// A 40 x 40 control. The centre (30, 30) lies in the picture, and (15, 15) and (12, 30) lie
// outside it but inside the control.
constexpr CRect kGifRect(10, 10, 50, 50);  // the 20 x 20 picture centred: 20..40
// Pure red, green and blue, one per frame of the animated GIF. The still GIF uses the blue one.
constexpr ARGB kFrames[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};

// Saves the animated, still and broken files and opens a dialog whose CGifPicture loads `file`. It
// then registers a tick so long that every frame step comes from Ticks.
struct GifDialog {
    TestDialog dlg;
    CGifPicture* gif = nullptr;
    HWND hwnd = nullptr;
    UINT tick = 0;
    explicit GifDialog(const wchar_t* file) {
        EXPECT_TRUE(SaveGif(L"status_anim.gif", 20, 20, {kFrames[0], kFrames[1], kFrames[2]}));
        EXPECT_TRUE(SaveGif(L"status_still.gif", 20, 20, {kFrames[2]}));
        EXPECT_TRUE(SaveBroken(L"status_broken.gif"));
        dlg.build = [=, this](TestDialog& d, CRect) {
            gif = d.Make<CGifPicture>(L"CGifPicture", kGif, kGifRect);
            gif->SetImage(file, 4);
        };
        hwnd = Open(dlg, CRect(100, 100, 300, 200));
        // A tick period that never fires by itself: the tests tick by hand
        // through the window's tick list.
        tick = dlg.SetMTimer(1000000);
    }
    // Drives the tick n times through the dialog's OnMTimer with the registered id.
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) dlg.pm().OnMTimer(tick);
    }
    // Waits for a paint, then reads the centre of the picture.
    ARGB Shown() {
        EXPECT_TRUE(Painted(hwnd));
        return PixelAt(hwnd, 30, 30);
    }
};

}  // namespace

// One frame step per five ticks. Ticks 1 to 4 keep frame 0, tick 5 shows frame 1, and tick 15
// wraps back to frame 0. Ticks before the picture is started count for nothing.
TEST(GifPicture, FramesAdvanceOnEveryFifthTickAndWrap) {
    GifDialog g(L"status_anim.gif");
    ASSERT_EQ(g.gif->GetFrameCount(), 3);
    EXPECT_EQ(g.gif->IsAnimate(), 1);
    EXPECT_EQ(g.gif->GetFrameSize(), CSize(20, 20));
    EXPECT_EQ(g.Shown(), kFrames[0]);
    // Ten ticks before SetRunState leave frame 0 in place.
    g.Ticks(10);  // not running yet
    EXPECT_EQ(g.gif->GetCurFrame(), 0);

    // Start from frame 0. The call reports 1 for an animated picture.
    ASSERT_EQ(g.gif->SetRunState(1, 0), 1);
    g.Ticks(4);
    EXPECT_EQ(g.gif->GetCurFrame(), 0);
    g.Ticks(1);
    EXPECT_EQ(g.gif->GetCurFrame(), 1);
    EXPECT_EQ(g.Shown(), kFrames[1]);
    g.Ticks(5);
    EXPECT_EQ(g.Shown(), kFrames[2]);
    // Fifteen ticks since the start: 2 wraps to 0.
    g.Ticks(5);
    EXPECT_EQ(g.gif->GetCurFrame(), 0);
    EXPECT_EQ(g.Shown(), kFrames[0]);
    // Outside the picture the window shows through.
    EXPECT_NE(PixelAt(g.hwnd, 15, 15), kFrames[0]);

    // A frame out of range keeps the current one; stopping holds it.
    EXPECT_EQ(g.gif->SetRunState(1, 7), 1);
    // Frame 7 is past the three frames, so the call keeps frame 0 and still reports 1.
    EXPECT_EQ(g.gif->GetCurFrame(), 0);
    // Stopping with frame 2 shows that frame and holds it through 20 ticks.
    EXPECT_EQ(g.gif->SetRunState(0, 2), 1);
    g.Ticks(20);
    EXPECT_EQ(g.Shown(), kFrames[2]);

    // A hidden picture does not move on.
    g.gif->SetRunState(1, 0);
    // A hidden picture stays on frame 0 however many ticks come.
    g.gif->SetVisible(0);
    g.Ticks(20);
    EXPECT_EQ(g.gif->GetCurFrame(), 0);
}

// With a real 10 ms tick, the frames must be seen to change in order within 5 seconds.
TEST(GifPicture, RunsOnTheWindowTickAtTenMilliseconds) {
    GifDialog g(L"status_anim.gif");
    g.gif->SetRunState(1, 0);
    // This tick fires on its own while PumpUntil pumps.
    g.dlg.SetMTimer(10);
    std::vector<int> seen;
    ASSERT_TRUE(PumpUntil([&] {
        const int f = g.gif->GetCurFrame();
        // Only changes are recorded, so many reads of one frame count once.
        if (seen.empty() || seen.back() != f) seen.push_back(f);
        return seen.size() >= 5;
    }, 5000));
    // Frames follow one another and wrap.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0, 1}));
}

// A one-frame GIF refuses to run and keeps showing its only frame. A file that is no picture has
// no frames and draws a plain face over the whole control.
TEST(GifPicture, StillAndBrokenPicturesNeverChange) {
    {
        GifDialog g(L"status_still.gif");
        EXPECT_EQ(g.gif->GetFrameCount(), 1);
        EXPECT_EQ(g.gif->IsAnimate(), 0);
        EXPECT_EQ(g.gif->SetRunState(1, 0), 0);
        EXPECT_EQ(g.gif->IsRunning(), 0);
        g.Ticks(30);
        EXPECT_EQ(g.Shown(), kFrames[2]);
    }
    {
        GifDialog g(L"status_broken.gif");
        EXPECT_EQ(g.gif->GetFrameCount(), 0);
        EXPECT_EQ(g.gif->SetRunState(1, 0), 0);
        g.Ticks(30);
        const ARGB plain = g.Shown();
        EXPECT_NE(plain, Background(g.hwnd));
        // (12, 30) is outside the 20..40 picture area, yet it matches the centre.
        EXPECT_EQ(PixelAt(g.hwnd, 12, 30), plain);  // the plain face covers the whole control
        SaveGallery(g.hwnd, "gif_broken_plain");
    }
}

// With mouse activity on, a started picture runs only while the pointer is over it. Leaving stops
// it and goes back to frame 0, and entering again restarts from frame 0.
TEST(GifPicture, MouseDrivenAnimationRunsOnlyWhileTheMouseIsOver) {
    GifDialog g(L"status_anim.gif");
    // Frame 1 is asked for, yet frame 0 stays and nothing runs until the pointer enters.
    g.gif->SetRunState(1, 1);
    g.gif->SetMouseMoveActive(true);
    EXPECT_EQ(g.gif->IsRunning(), 0);
    EXPECT_EQ(g.gif->GetCurFrame(), 0);
    g.Ticks(10);
    EXPECT_EQ(g.gif->GetCurFrame(), 0);

    Move(g.hwnd, 30, 30);
    EXPECT_EQ(g.gif->IsRunning(), 1);
    g.Ticks(5);
    EXPECT_EQ(g.Shown(), kFrames[1]);
    // (150, 80) is in the window but outside the control.
    Move(g.hwnd, 150, 80);
    EXPECT_EQ(g.gif->IsRunning(), 0);
    EXPECT_EQ(g.Shown(), kFrames[0]);
    g.Ticks(10);
    EXPECT_EQ(g.gif->GetCurFrame(), 0);

    // Entering again starts from the first frame; leaving the window stops it.
    Move(g.hwnd, 30, 30);
    g.Ticks(5);
    EXPECT_EQ(g.gif->GetCurFrame(), 1);
    // A leave of the whole window also stops the picture. Pump lets the leave be routed first.
    HostTestMouseLeave(g.hwnd);
    Pump(10);
    EXPECT_EQ(g.gif->IsRunning(), 0);
    EXPECT_EQ(g.gif->GetCurFrame(), 0);
}

// Removes a running picture while a 2 ms tick keeps firing, then deletes a whole dialog with a
// running picture and its tick. No expectation follows the delete: the pumps around it only have
// to run through.
TEST(GifPicture, RemovedWhileTheTickRuns) {
    GifDialog g(L"status_anim.gif");
    g.gif->SetRunState(1, 0);
    g.dlg.SetMTimer(2);
    Pump(30);
    g.dlg.pm().RemoveControl(g.gif);
    g.gif = nullptr;
    Pump(30);
    // After removal the id no longer finds a control.
    EXPECT_EQ(g.dlg.GetControl(kGif), nullptr);
    // And a whole window closed with its tick and a running picture.
    auto* other = new GifDialog(L"status_anim.gif");
    other->gif->SetRunState(1, 0);
    other->dlg.SetMTimer(2);
    Pump(20);
    delete other;
    Pump(20);
}
