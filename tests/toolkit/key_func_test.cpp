// The key function picker: its built-in table, check and pick, tooltips of
// the function buttons, and painting by state with and without its skin.
// Each test runs on a program folder of its own, so the function icons it
// provides (and those it leaves out) are exactly known.
#include <cstdlib>
#include <filesystem>
#include <set>

#include "kbd_fixture.h"
#include "tavri/key_func_control.h"
#include "tests/support/test_support.h"

using namespace tktest;
using namespace kbdtest;

namespace {

// The picker's control id: notes the dialog receives from the picker carry it, and the tooltip
// owner is reported as it.
constexpr UINT kPicker = 69;
// The dialog's body colour; the unskinned test checks that an item corner differs from it, which
// shows the picker drew something there.
constexpr ARGB kBack = 0xFE090D13;
// The four frames of the skin strip, left to right. These tests see frame 0 on resting items, 1 on
// the hovered item and 2 on checked or picked items; no check here looks at frame 3.
constexpr ARGB kFrame[4] = {0xFF404850, 0xFF2080C0, 0xFFE08020, 0xFF808080};
// The colour of the only function icon written, so any pixel of it can be told from the frames.
constexpr ARGB kPlayIcon = 0xFFFF00FF;
// The picker sits at (20, 20) inside a page at the window's origin.
constexpr int kLeft = 20;
// Page and window share an origin, so adding this offset turns picker coordinates into client
// coordinates.
constexpr int kTop = 20;

// Moves an item rectangle from GetItem into window client coordinates. For example, item 0 at (0,
// 0, 43, 28) lands at (20, 20, 63, 48).
CRect ToClient(CRect r) {
    r.OffsetRect(kLeft, kTop);
    return r;
}

// Each test gets a fresh temporary program folder, so the skin and icon files it sees are only
// those SetUp writes.
class KeyFunc : public ::testing::Test {
protected:
    // The files are written before the toolkit is pointed at the folder, so any control built
    // afterwards finds them there.
    void SetUp() override {
        const std::string skins = program_.path() + "/skins/theme1/";
        // Four 40 x 28 frames make a 160 x 28 strip; SetImage with a count of 4 splits it back
        // into four frames.
        ASSERT_TRUE(WriteSkin("kbd_customkey.png", Strip(40, 28, {kFrame[0], kFrame[1], kFrame[2], kFrame[3]}), skins));
        // Only the play/pause icon exists; every other function icon is missing.
        ASSERT_TRUE(WriteSkin("icon/icon_playpause.png", Solid(16, 16, kPlayIcon), skins));
        // From here on the toolkit reads skins and icons from the temporary folder instead of the
        // shared one.
        env_.Set("KEYLOOM_PROGRAM_DIR", program_.path());
    }

    // Builds the picker inside a panel, because the picker is created only by the panel-level
    // factory; unskinned, it gets no SetImage call.
    void Open(bool skinned) {
        dlg.build = [this, skinned](TestDialog& d, CRect) {
            auto* page = d.Make<MPanel>(L"TestPanel", 10, CRect(0, 0, 960, 300));
            picker = dynamic_cast<KeyFuncControl*>(
                page->CreateControl(L"KeyFuncControl", kPicker, CRect(kLeft, kTop, kLeft + 904, kTop + 236)));
            ASSERT_NE(picker, nullptr);
            if (skinned) {
                // SetImage reports success as 1; the 4 is the number of frames in the strip.
                ASSERT_EQ(picker->SetImage(L"kbd_customkey.png", 4), 1);
            }
            picker->SetTextColor(0xFFFFFFFF);
            picker->SetFontWidth(10);
            // The item table is built after the text colour and font width are set.
            picker->InitItemInfo();
        };
        h = tktest::Open(dlg, CRect(50, 50, 1010, 350));
        // The platform drops a move to where the pointer already is.
        HostTestMouse(h, TestMouse::Move, 3, 3);
        Settle();
    }
    // Lets queued painting run, then confirms the window has painted at least once.
    void Settle() {
        Pump(20);
        EXPECT_TRUE(Painted(h));
    }
    // Linear scan by item code; returns the first index whose data matches, or -1 when no item has
    // that code.
    int IndexOf(int code) {
        for (int i = 0; i < picker->GetItemCount(); ++i) {
            int data = 0;
            CString desc;
            CRect r;
            bool icon = false;
            picker->GetItem(i, data, desc, r, icon);
            if (data == code) return i;
        }
        return -1;
    }
    // For an unknown code the index is -1, GetItem fails and r keeps its default value before the
    // offset is added.
    CRect ItemRect(int code) {
        int data = 0;
        CString desc;
        CRect r;
        bool icon = false;
        picker->GetItem(IndexOf(code), data, desc, r, icon);
        return ToClient(r);
    }
    // If the pointer already sits at p the first move is dropped; the second, one pixel right,
    // always arrives. Hover and tooltip tests rely on this.
    void MoveTwice(CPoint p) {
        Move(h, p.x, p.y);
        Move(h, p.x + 1, p.y);
    }
    // Three pixels in from the item's top-left corner: inside the frame and clear of any caption
    // or icon.
    ARGB Corner(int code) {
        const CRect r = ItemRect(code);
        return PixelAt(h, r.left + 3, r.top + 3);
    }

    // Members are destroyed in reverse order, so env_ goes before the folder that program_ names.
    testsupport::TempDir program_;
    testsupport::EnvGuard env_;
    TestDialog dlg;
    KeyFuncControl* picker = nullptr;
    HWND h = nullptr;
};

}  // namespace

// The window-level factory has no entry for the picker, so the dialog itself cannot create one.
TEST_F(KeyFunc, RegisteredAtPanelLevelOnly) {
    EXPECT_EQ(FindControlClass(L"KeyFuncControl", kFactoryWindow), nullptr);
    EXPECT_NE(FindControlClass(L"KeyFuncControl", kFactoryPanel), nullptr);
    Open(true);
    EXPECT_EQ(dlg.CreateControl(L"KeyFuncControl", 70, CRect(0, 0, 100, 100)), nullptr);
    EXPECT_EQ(CString(picker->GetClassNameW()), CString(L"KeyFuncControl"));
}

TEST_F(KeyFunc, TableHoldsTheBuiltInItemsAsLaidOut) {
    Open(true);
    // The count below stays 122 rather than doubling, which shows the rebuild replaces the first
    // table.
    picker->InitItemInfo();  // a second build replaces the first
    ASSERT_EQ(picker->GetItemCount(), 122);
    std::set<int> codes;
    std::vector<CRect> rects;
    for (int i = 0; i < 122; ++i) {
        int data = 0;
        CString desc;
        CRect r;
        bool icon = false;
        ASSERT_TRUE(picker->GetItem(i, data, desc, r, icon));
        // set::insert returns false in .second for a code already present, which flags a
        // duplicate.
        EXPECT_TRUE(codes.insert(data).second) << "code " << data << " twice";
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 904 && r.bottom <= 236) << i;
        // Each item is compared with every earlier one, so any overlapping pair fails.
        for (const CRect& other : rects) EXPECT_FALSE(r.Intersects(other)) << "item " << i << " overlaps";
        rects.push_back(r);
        if (i < 18) {
            // The function buttons: codes 232..249, 43 px at a 50 px pitch, no caption.
            EXPECT_GE(data, 232);
            EXPECT_LE(data, 249);
            // For i = 17 this gives (850, 0, 893, 28), the same rectangle as the spot entry for
            // index 17.
            EXPECT_EQ(r, CRect(50 * i, 0, 50 * i + 43, 28));
            EXPECT_TRUE(desc.empty());
        } else {
            EXPECT_LT(data, 232) << i;
            EXPECT_FALSE(desc.empty()) << i;
        }
    }
    EXPECT_EQ(codes.size(), 122u);
    {
        int data = 0;
        CString desc;
        CRect r;
        bool icon = false;
        // Indices just past either end of the table fail instead of returning an item.
        EXPECT_FALSE(picker->GetItem(122, data, desc, r, icon));
        EXPECT_FALSE(picker->GetItem(-1, data, desc, r, icon));
    }

    const struct {
        int index;
        int code;
        const wchar_t* desc;
        CRect rect;
    } spots[] = {
        {0, 249, L"", CRect(0, 0, 43, 28)},
        {17, 247, L"", CRect(850, 0, 893, 28)},
        {18, 41, L"Esc", CRect(0, 38, 36, 66)},
        {33, 72, L"Pause", CRect(694, 38, 730, 66)},
        {47, 42, L"Back", CRect(507, 76, 595, 104)},
        {54, 86, L"-", CRect(867, 76, 903, 104)},
        {58, 8, L"E", CRect(156, 109, 192, 137)},
        {75, 87, L"+", CRect(867, 109, 903, 170)},  // two rows high
        {77, 4, L"A", CRect(88, 142, 124, 170)},
        {88, 40, L"Enter", CRect(517, 142, 595, 170)},
        {92, 225, L"Shift", CRect(0, 175, 101, 203)},
        {108, 88, L"Enter", CRect(867, 175, 903, 236)},  // two rows high
        {112, 44, L"Space", CRect(159, 208, 383, 236)},
        {121, 99, L".", CRect(789, 208, 864, 236)},
    };
    for (const auto& s : spots) {
        int data = 0;
        CString desc;
        CRect r;
        bool icon = false;
        ASSERT_TRUE(picker->GetItem(s.index, data, desc, r, icon));
        EXPECT_EQ(data, s.code) << s.index;
        EXPECT_EQ(desc, CString(s.desc)) << s.index;
        EXPECT_EQ(r, s.rect) << s.index;
    }
}

// Every item here has zero second and third data, so only triples of the form (code, 0, 0) find
// one. Code 238 is the fifth function button, index 4, and code 0 checks nothing.
TEST_F(KeyFunc, CheckByCodesMarksTheFirstMatchingItem) {
    Open(true);
    const struct {
        int code, data2, data3;
        int checked;  // item index, -1 for none
    } cases[] = {
        {4, 0, 0, IndexOf(4)},
        {4, 1, 0, -1},
        {4, 0, 7, -1},
        {238, 0, 0, 4},
        {500, 0, 0, -1},
        {0, 0, 0, -1},
    };
    for (const auto& c : cases) {
        picker->SetItemCheckByItemData(c.code, c.data2, c.data3);
        EXPECT_EQ(picker->GetCheckedIndex(), c.checked) << c.code << "," << c.data2 << "," << c.data3;
    }
    // A check by codes also drops the picked item.
    const CPoint a = ItemRect(4).CenterPoint();
    Click(h, a.x, a.y);
    EXPECT_EQ(picker->GetSelectedIndex(), IndexOf(4));
    picker->SetItemCheckByItemData(0, 0, 0);
    EXPECT_EQ(picker->GetSelectedIndex(), -1);
    EXPECT_EQ(picker->GetCheckedIndex(), -1);
    int reserved = 0, code = 0, d2 = 0, d3 = 0;
    CString desc;
    EXPECT_FALSE(picker->GetCurItemData(reserved, code, d2, d3, desc));
}

TEST_F(KeyFunc, PressPicksTheItemUnderThePointer) {
    Open(true);
    // Sentinel values show that a failed call writes none of its outputs.
    int reserved = -7, code = -7, d2 = -7, d3 = -7;
    CString desc = L"untouched";
    EXPECT_FALSE(picker->GetCurItemData(reserved, code, d2, d3, desc));
    EXPECT_EQ(code, -7);
    EXPECT_EQ(d2, -7);
    EXPECT_EQ(d3, -7);
    EXPECT_EQ(desc, CString(L"untouched"));

    const CPoint a = ItemRect(4).CenterPoint();
    Click(h, a.x, a.y);
    ASSERT_EQ(dlg.notes.size(), 1u);
    EXPECT_EQ(dlg.notes[0].id, kPicker);
    EXPECT_EQ(dlg.notes[0].code, 1u);
    EXPECT_EQ(dlg.notes[0].wParam, static_cast<UINT>(IndexOf(4)));
    EXPECT_EQ(dlg.notes[0].lParam, 0);
    EXPECT_TRUE(picker->GetCurItemData(reserved, code, d2, d3, desc));
    // The first output keeps its sentinel even when the call succeeds.
    EXPECT_EQ(reserved, -7);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(d2, 0);
    EXPECT_EQ(d3, 0);
    EXPECT_EQ(desc, CString(L"A"));

    // A function button without its icon still picks; a gap picks nothing.
    const CPoint pc = ItemRect(249).CenterPoint();
    Click(h, pc.x, pc.y);
    EXPECT_TRUE(picker->GetCurItemData(reserved, code, d2, d3, desc));
    EXPECT_EQ(code, 249);
    // Picker point (50, 50) lies on no item, so the press sends a note whose index is 0xFFFFFFFF,
    // which is -1 as a UINT. That is the third note, after key A and button 249.
    Click(h, kLeft + 50, kTop + 50);
    ASSERT_EQ(dlg.notes.size(), 3u);
    EXPECT_EQ(dlg.notes[2].wParam, 0xFFFFFFFFu);
    EXPECT_FALSE(picker->GetCurItemData(reserved, code, d2, d3, desc));

    // A disabled picker sends no note, so the count stays at three.
    picker->SetEnabled(0);
    Click(h, a.x, a.y);
    EXPECT_EQ(dlg.notes.size(), 3u);
}

TEST_F(KeyFunc, OnlyFunctionButtonsWithADescShowATooltip) {
    Open(true);
    // Code 238 has no desc yet, so hovering it shows the hand cursor but no tooltip.
    const CPoint play = ItemRect(238).CenterPoint();
    MoveTwice(play);
    EXPECT_EQ(picker->GetHoverIndex(), IndexOf(238));
    EXPECT_EQ(HostTestCursor(h), IDC_HAND);
    EXPECT_TRUE(dlg.pm().GetTooltipText().empty());

    picker->SetItemDesc(238, L"Play/Pause");
    // Shifting by 2 keeps both moves away from the last position (+1), so neither is dropped.
    MoveTwice(CPoint(play.x + 2, play.y));
    EXPECT_EQ(dlg.pm().GetTooltipText(), CString(L"Play/Pause"));
    EXPECT_EQ(dlg.pm().GetTooltipOwner(), kPicker);

    // A key item explains nothing, even with a caption.
    MoveTwice(ItemRect(4).CenterPoint());
    EXPECT_TRUE(dlg.pm().GetTooltipText().empty());
    // Off the items: the arrow, and no hover.
    MoveTwice(CPoint(kLeft + 50, kTop + 50));
    EXPECT_EQ(picker->GetHoverIndex(), -1);
    EXPECT_EQ(HostTestCursor(h), IDC_ARROW);
}

TEST_F(KeyFunc, ItemsShowTheirStateThroughTheSkinFrames) {
    Open(true);
    EXPECT_TRUE(Near(Corner(4), kFrame[0]));
    // Space is 224 px wide against a 40 px frame, and its corner still shows the frame colour.
    EXPECT_TRUE(Near(Corner(44), kFrame[0]));  // Space: wide, as a nine-grid

    const CPoint a = ItemRect(4).CenterPoint();
    Move(h, a.x, a.y);
    Settle();
    EXPECT_TRUE(Near(Corner(4), kFrame[1]));
    EXPECT_TRUE(Near(Corner(5), kFrame[0]));

    picker->SetItemCheckByItemData(44, 0, 0);
    Settle();
    EXPECT_TRUE(Near(Corner(44), kFrame[2]));

    // The click moves the pointer off key A, so A returns to the resting frame.
    Click(h, ItemRect(5).CenterPoint().x, ItemRect(5).CenterPoint().y);
    Settle();
    EXPECT_TRUE(Near(Corner(5), kFrame[2]));   // picked
    EXPECT_TRUE(Near(Corner(44), kFrame[2]));  // still checked
    EXPECT_TRUE(Near(Corner(4), kFrame[0]));

    // Captions in the text colour; the one icon that exists, 20 x 20 in the middle.
    const CRect r = ItemRect(4);
    int white = 0;
    for (int x = r.left + 4; x < r.right - 4; ++x)
        for (int y = r.top + 4; y < r.bottom - 4; ++y) white += Near(PixelAt(h, x, y), 0xFFFFFFFF, 60) ? 1 : 0;
    EXPECT_GT(white, 3);
    const CRect play = ItemRect(238);
    const CPoint c = play.CenterPoint();
    // The button is 43 px wide, so c.x - 12 is still on the button but outside the 20 x 20 icon,
    // while c - 9 is inside it.
    EXPECT_TRUE(Near(PixelAt(h, c.x, c.y), kPlayIcon));
    EXPECT_TRUE(Near(PixelAt(h, c.x - 9, c.y - 9), kPlayIcon));
    EXPECT_TRUE(Near(PixelAt(h, c.x - 12, c.y), kFrame[0]));
    // A missing icon: only the frame.
    const CPoint pc = ItemRect(249).CenterPoint();
    EXPECT_TRUE(Near(PixelAt(h, pc.x, pc.y), kFrame[0]));
}

TEST_F(KeyFunc, WithoutItsSkinTheItemsStillDrawAndReact) {
    Open(false);
    const CPoint a = ItemRect(4).CenterPoint();
    // The resting corner is sampled first, so the hover check needs no known colour.
    const ARGB resting = Corner(4);
    EXPECT_FALSE(Near(resting, kBack));
    Move(h, a.x, a.y);
    Settle();
    EXPECT_NE(Corner(4), resting);
    Click(h, a.x, a.y);
    int reserved = 0, code = 0, d2 = 0, d3 = 0;
    CString desc;
    EXPECT_TRUE(picker->GetCurItemData(reserved, code, d2, d3, desc));
    EXPECT_EQ(code, 4);
}

// Not a check of behaviour: the picker with a skin of bordered frames and
// every function icon, resting, hovered, checked and picked, for people to
// look at in /tmp/gallery-kbd/.
TEST_F(KeyFunc, GallerySavesThePickerInEachState) {
    // SetUp has already pointed this variable at the test's own folder, so the gallery skin goes
    // there.
    const std::string skins = std::string(std::getenv("KEYLOOM_PROGRAM_DIR")) + "/skins/theme1/";
    // Four 24 x 24 frames; each frame is stretched over items of any size.
    Image strip(4 * 24, 24);
    {
        Graphics g(strip);
        g.SetAntiAlias(true);
        const ARGB fill[4] = {0xFF30343B, 0xFF3A4A5E, 0xFF1F6FB2, 0xFF2A2A2A};
        const ARGB border[4] = {0xFF4A505A, 0xFF5FA8E8, 0xFF8CC8FF, 0xFF3A3A3A};
        for (int f = 0; f < 4; ++f) {
            g.FillRoundRect(CRect(f * 24, 0, f * 24 + 24, 24), 5, border[f]);
            // The fill is inset one pixel inside the border shape, which leaves a one-pixel
            // outline.
            g.FillRoundRect(CRect(f * 24 + 1, 1, f * 24 + 23, 23), 4, fill[f]);
        }
    }
    ASSERT_TRUE(WriteSkin("kbd_gallery_customkey.png", strip, skins));
    // Eighteen names, one per function button.
    const char* icons[] = {"pc", "cal", "email", "multimedia", "playpause", "stop", "pre", "next", "vol_down",
                           "vol_up", "vol_mute", "home", "web_refresh", "web_stop", "web_backward",
                           "web_foreward", "favorites", "web_search"};
    int n = 0;
    for (const char* name : icons) {
        Image icon(20, 20);
        Graphics g(icon);
        g.SetAntiAlias(true);
        // Each icon gets its own colour. For the last one, n = 17 gives (233, 81, 205), so every
        // channel stays within 0..255.
        g.FillEllipse(CRect(2, 2, 18, 18), MakeARGB(255, 80 + n * 9, 200 - n * 7, 120 + n * 5));
        ++n;
        ASSERT_TRUE(WriteSkin(std::string("icon/icon_") + name + ".png", icon, skins));
    }
    // The same build as Open(true), but using the gallery skin.
    dlg.build = [this](TestDialog& d, CRect) {
        auto* page = d.Make<MPanel>(L"TestPanel", 10, CRect(0, 0, 960, 300));
        picker = dynamic_cast<KeyFuncControl*>(
            page->CreateControl(L"KeyFuncControl", kPicker, CRect(kLeft, kTop, kLeft + 904, kTop + 236)));
        ASSERT_NE(picker, nullptr);
        ASSERT_EQ(picker->SetImage(L"kbd_gallery_customkey.png", 4), 1);
        picker->SetTextColor(0xFFFFFFFF);
        picker->SetFontWidth(10);
        picker->InitItemInfo();
    };
    h = tktest::Open(dlg, CRect(50, 50, 1010, 350));
    HostTestMouse(h, TestMouse::Move, 3, 3);
    // Key A checked, Space picked and Enter hovered, so one picture shows every state.
    picker->SetItemCheckByItemData(4, 0, 0);
    const CPoint enter = ItemRect(40).CenterPoint();
    Click(h, ItemRect(44).CenterPoint().x, ItemRect(44).CenterPoint().y);
    Move(h, enter.x, enter.y);
    Settle();
    const std::string dir = "/tmp/gallery-kbd/";
    std::filesystem::create_directories(dir);
    // 944 x 276 is the 904 x 236 picker plus its 20 px offset on each side.
    EXPECT_TRUE(HostTestSurface(h).Copy(CRect(0, 0, 944, 276)).Save(CString::FromUtf8(dir + "keyfunc_states.png")));
}
