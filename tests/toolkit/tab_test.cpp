// MTabCtrl: items and layout, selection with its pages and codes, presses,
// keys, hidden tabs and the switch animation.
#include "std_fixture.h"

using namespace tktest;
using namespace stdtest;

namespace {

struct TabRig : Rig {
    MTabCtrl* tabs = nullptr;
    MTabLayout* pages[3] = {};
    TabRig() {
        Start([this](TestDialog& d) {
              tabs = d.Make<MTabCtrl>(L"MTabCtrl", 49, CRect(10, 10, 390, 60));
              for (int i = 0; i < 3; ++i) {
                  pages[i] = tabs->CreatePanel(50 + static_cast<UINT>(i), CRect(10, 70, 390, 290), i == 0);
              }
              tabs->SetLeftRightPading(20, 10);
              tabs->SetTopBottomPading(5, 5);
              const UINT ids[] = {0, 1, 5};
              const wchar_t* titles[] = {L"Home", L"Keys", L"Settings"};
              for (int i = 0; i < 3; ++i) tabs->InsertItem(ids[i], titles[i], L"", pages[i]);
              tabs->SetItemWidth(-1, 80);
          });
    }
    std::vector<int> Visible() const {
        return {pages[0]->IsVisible(), pages[1]->IsVisible(), pages[2]->IsVisible()};
    }
};

}  // namespace

TEST(TabCtrl, ItemsAreLaidOutAndHiddenOnesTakeNoSpace) {
    TabRig rig;
    MTabCtrl& t = *rig.tabs;
    ASSERT_NE(rig.pages[2], nullptr);
    EXPECT_EQ(rig.dlg.GetControl(52), rig.pages[2]);  // beside the strip, in the window's list
    EXPECT_EQ(t.GetItemCount(), 3);
    EXPECT_EQ(t.GetItemID(2), 5u);
    EXPECT_EQ(t.GetItemID(3), 0xFFFFFFFFu);
    EXPECT_EQ(t.GetItemInfo(-1), nullptr);
    ASSERT_NE(t.GetItemInfo(1), nullptr);
    EXPECT_EQ(t.GetItemInfo(1)->title, CString(L"Keys"));
    EXPECT_EQ(t.GetItemInfo(1)->frames, 3);
    EXPECT_EQ(t.GetItemInfo(0)->rect, CRect(30, 15, 110, 55));
    EXPECT_EQ(t.GetItemInfo(1)->rect, CRect(120, 15, 200, 55));
    EXPECT_EQ(t.GetItemInfo(2)->rect, CRect(210, 15, 290, 55));

    t.SetItemVisible(1, 0);
    EXPECT_TRUE(t.GetItemInfo(1)->rect.IsRectEmpty());
    EXPECT_EQ(t.GetItemInfo(2)->rect, CRect(120, 15, 200, 55));
    EXPECT_EQ(t.TabFromPoint(CPoint(150, 30)), 2);

    // A picture gives the width when none is asked for.
    const int withPicture = t.InsertItem(7, L"", L"std_tab.png", nullptr, -1, 0);
    t.SetItemWidth(withPicture, 0);
    EXPECT_EQ(t.GetItemInfo(withPicture)->rect.Width(), 24);
    EXPECT_EQ(t.GetItemInfo(withPicture)->frameWidth, 24);
}

TEST(TabCtrl, SelectionShowsExactlyItsPageAndReports) {
    TabRig rig;
    MTabCtrl& t = *rig.tabs;
    t.SetSelectItem(0);
    t.SetSelectItem(2);
    t.SetSelectItem(2);  // current: ignored
    t.SetSelectItem(3);  // out of range: ignored
    t.SetSelectItem(-1);
    EXPECT_EQ(t.GetSelectItem(), 2);
    EXPECT_EQ(t.GetPrevSelectItem(), 0);
    EXPECT_EQ(rig.Visible(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(49, 2, 0), N(49, 2, 2)}));

    rig.dlg.notes.clear();
    Click(rig.h, 150, 30);  // tab 1
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(49, 9, 1), N(49, 2, 1)}));
    EXPECT_EQ(rig.Visible(), (std::vector<int>{0, 1, 0}));
    rig.Settle();
    // The selected tab wears the selection colour, the others do not.
    EXPECT_TRUE(AnyPixelNear(rig.h, CRect(121, 16, 199, 50), Manager::GetSelectColor(), 6));
    EXPECT_FALSE(AnyPixelNear(rig.h, CRect(211, 16, 289, 50), Manager::GetSelectColor(), 6));

    // Pressing the current tab again reports the press only.
    rig.dlg.notes.clear();
    Click(rig.h, 150, 30);
    EXPECT_EQ(Notes(rig.dlg), std::vector<NoteRow>{N(49, 9, 1)});
}

TEST(TabCtrl, ArrowsSkipHiddenTabsWhenFocused) {
    TabRig rig;
    MTabCtrl& t = *rig.tabs;
    t.SetSelectItem(0);
    t.SetItemVisible(1, 0);
    rig.dlg.notes.clear();
    Key(rig.h, VK_RIGHT);  // not focused
    rig.dlg.pm().SetFocusControl(&t);
    Key(rig.h, VK_RIGHT);
    Key(rig.h, VK_RIGHT);  // no further tab
    Key(rig.h, VK_LEFT);
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(49, 2, 2), N(49, 2, 0)}));
}

TEST(TabCtrl, SwitchAnimationRunsOnItsTimerAndStops) {
    TabRig rig;
    MTabCtrl& t = *rig.tabs;
    t.SetSelectItem(0);
    EXPECT_FALSE(t.IsAnimating());  // nothing to slide from
    t.EnableAnimation(1);
    t.SetSelectItem(2);
    EXPECT_TRUE(t.IsAnimating());
    EXPECT_NE(rig.dlg.pm().GetTimerPlatformId(&t, MTabCtrl::kAnimTimer), 0xFFFFFFFFu);
    EXPECT_TRUE(PumpUntil([&] { return !t.IsAnimating(); }, 3000));
    rig.Settle();
    // The bar ends under the selected tab.
    constexpr ARGB kBar = 0xFF2BB0E8;  // the accent
    EXPECT_TRUE(AnyPixelNear(rig.h, CRect(210, 52, 290, 55), kBar, 8));
    EXPECT_FALSE(AnyPixelNear(rig.h, CRect(30, 52, 110, 55), kBar, 8));
}
