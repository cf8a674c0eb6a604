// Buttons driven through the window's real routing: states and painted
// frames, codes, groups, keys, disabled and broken-skin behaviour, the update
// badge and the less used catalogue buttons.
#include <thread>

#include "std_fixture.h"

using namespace tktest;
using namespace stdtest;

namespace {

// Button rectangle shared by the push-button and disabled tests. The points (70,40) and (30,40)
// lie inside it, (300,250) lies well outside, and pixel (24,24) sits just inside its top-left
// corner, where the skin frame is sampled.
constexpr CRect kBtn(20, 20, 120, 60);

// Presses without releasing, so a test can inspect the pressed state before calling Up. The move
// comes before the press so the press lands on a control that is already hovered, as real input
// would.
void Down(HWND h, int x, int y) {
    HostTestForgetClicks();
    HostTestMouse(h, TestMouse::Move, x, y);
    HostTestMouse(h, TestMouse::LeftDown, x, y);
    Pump(10);
}

// Releases at the given point, which may differ from where Down pressed. Whether the release
// reports a second code depends on that point, as the "outside" case below shows.
void Up(HWND h, int x, int y) {
    HostTestMouse(h, TestMouse::LeftUp, x, y);
    Pump(10);
}

}  // namespace

// Each case builds a fresh Rig and walks one button through hover (state 1), press (state 2) and
// release. The final state also indexes kFrame, so one number checks both the state and the
// painted frame.
TEST(PushButton, PressAndReleaseSetStatesFramesAndCodes) {
    // release is where the button is let go, notes is the full report list expected after the
    // release, and state is the state the button should end in.
    struct Case {
        const char* name;
        CPoint release;
        std::vector<NoteRow> notes;
        int state;
    };
    // Releasing inside reports code 1 on the press and code 2 on the release, then returns to
    // hover. Releasing outside leaves only the press report and drops to state 0.
    const Case cases[] = {
        {"inside", CPoint(70, 40), {N(10, 1), N(10, 2)}, 1},
        {"outside", CPoint(300, 250), {N(10, 1)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MButton* b = nullptr;
        Rig rig([&](TestDialog& d) {
            b = d.Make<MButton>(L"MButton", 10, kBtn, L"OK");
            // A four-frame skin supplies one frame per state 0 to 3. SetImage returns 1 when the
            // picture loads.
            ASSERT_EQ(b->SetImage(L"std_button.png", 4), 1);
        });
        ASSERT_NE(b, nullptr);
        // Before any input the button shows frame 0.
        EXPECT_TRUE(Near(rig.Pixel(24, 24), kFrame[0]));

        Move(rig.h, 70, 40);
        rig.Settle();
        EXPECT_EQ(b->GetState(), 1);
        EXPECT_TRUE(Near(rig.Pixel(24, 24), kFrame[1]));
        EXPECT_EQ(HostTestCursor(rig.h), IDC_HAND);

        // The press alone reports code 1, before any release.
        Down(rig.h, 70, 40);
        rig.Settle();
        EXPECT_EQ(b->GetState(), 2);
        EXPECT_TRUE(Near(rig.Pixel(24, 24), kFrame[2]));
        EXPECT_EQ(Notes(rig.dlg), std::vector<NoteRow>{N(10, 1)});

        // Only the "outside" case passes this test (300 > 200, while 70 does not). It moves the
        // pointer away first so the button sees the pointer leave before the release.
        if (c.release.x > 200) Move(rig.h, c.release.x, c.release.y);
        Up(rig.h, c.release.x, c.release.y);
        rig.Settle();
        EXPECT_EQ(b->GetState(), c.state);
        EXPECT_TRUE(Near(rig.Pixel(24, 24), kFrame[c.state]));
        EXPECT_EQ(Notes(rig.dlg), c.notes);
    }
}

TEST(PushButton, DisabledControlsTakeNoClicksNoWheelAndNoKeys) {
    const wchar_t* classes[] = {L"MButton",     L"CImageButton", L"CTextButton", L"CCheckButton",
                                L"CRadioButton", L"CColorButton", L"CSwitchButton", L"MSlider",
                                L"MComboBox",   L"MTabCtrl",     L"CIconButton",  L"CHelpButton"};
    // Every class is given the same clicks, wheel and keys while disabled. None may report
    // anything, and each keeps its own value unchanged.
    for (const wchar_t* cls : classes) {
        SCOPED_TRACE(CString(cls).ToUtf8());
        MControl* c = nullptr;
        Rig rig([&](TestDialog& d) {
            c = d.CreateControl(cls, 10, kBtn, L"Label", 1, 0);
            // The combo and tab controls get an item so a click, key or wheel would have something
            // to select. An empty control would otherwise pass trivially.
            if (auto* combo = dynamic_cast<MComboBox*>(c)) combo->AddItem(L"One", 1);
            if (auto* tabs = dynamic_cast<MTabCtrl*>(c)) tabs->InsertItem(5, L"Tab", L"", nullptr, -1, 60);
        });
        ASSERT_NE(c, nullptr);
        Move(rig.h, 30, 40);
        // Over a disabled control the cursor stays an arrow, unlike the hand shown over an enabled
        // button.
        EXPECT_EQ(HostTestCursor(rig.h), IDC_ARROW);
        Click(rig.h, 30, 40);
        HostTestWheel(rig.h, 120, 30, 40);
        // Focus is set by the program rather than by a click, so the key checks test the control's
        // own refusal and not a missing focus.
        rig.dlg.pm().SetFocusControl(c);
        Key(rig.h, VK_SPACE);
        Key(rig.h, VK_RIGHT);
        Pump(20);
        EXPECT_TRUE(rig.dlg.notes.empty());
        // Each type checks the value that the input would have moved: unchecked, not dropped,
        // slider at 0, and no tab selected (-1).
        if (auto* check = dynamic_cast<MCheckable*>(c)) { EXPECT_EQ(check->GetCheck(), 0); }
        if (auto* combo = dynamic_cast<MComboBox*>(c)) { EXPECT_EQ(combo->IsDropped(), 0); }
        if (auto* slider = dynamic_cast<MSlider*>(c)) { EXPECT_EQ(slider->GetProgress(), 0); }
        if (auto* tabs = dynamic_cast<MTabCtrl*>(c)) { EXPECT_EQ(tabs->GetSelectItem(), -1); }
    }
}

TEST(PushButton, DisabledFaceAndTitleAreGrey) {
    MButton *on = nullptr, *off = nullptr, *skinned = nullptr;
    Rig rig([&](TestDialog& d) {
        // on and off share the same title and bold font, so the only difference between their
        // painting is the enabled flag. skinned has no title, so only its frame shows.
        on = d.Make<MButton>(L"MButton", 10, CRect(20, 20, 120, 60), L"WWWW");
        off = d.Make<MButton>(L"MButton", 11, CRect(20, 80, 120, 120), L"WWWW");
        skinned = d.Make<MButton>(L"MButton", 12, CRect(20, 140, 120, 180), L"");
        skinned->SetImage(L"std_button.png", 4);
        off->SetFont(Manager::GetFontName(), 20, FontStyleBold);
        on->SetFont(Manager::GetFontName(), 20, FontStyleBold);
        off->SetEnabled(0);
        skinned->SetEnabled(0);
    });
    // A disabled button reports state 3.
    EXPECT_EQ(off->GetState(), 3);
    // The enabled title ink is near white, while the disabled one has no near-white pixel and
    // shows grey instead; the tolerances are 30 and 10.
    EXPECT_TRUE(AnyPixelNear(rig.h, on->GetRect(), 0xFFFFFFFF, 30));
    EXPECT_FALSE(AnyPixelNear(rig.h, off->GetRect(), 0xFFFFFFFF, 30));
    EXPECT_TRUE(AnyPixelNear(rig.h, off->GetRect(), 0xFF808080, 10));
    // The disabled skinned button paints frame 3 of its four-frame skin.
    EXPECT_TRUE(Near(rig.Pixel(30, 160), kFrame[3]));
}

TEST(PushButton, IconSitsLeftOfTheTitleOrInTheMiddleWithoutOne) {
    MButton *titled = nullptr, *bare = nullptr;
    Rig rig([&](TestDialog& d) {
        titled = d.Make<MButton>(L"MButton", 10, CRect(20, 20, 220, 60), L"Titled");
        bare = d.Make<MButton>(L"MButton", 11, CRect(20, 80, 220, 120), L"");
        EXPECT_EQ(titled->SetIconImage(L"std_picture.png", 1), 1);
        EXPECT_EQ(bare->SetIconImage(L"std_picture.png", 1), 1);
        EXPECT_EQ(bare->SetIconImage(L"std_missing.png", 1), 0);  // the icon it had stays
    });
    // With a title, the icon is drawn near the left edge of the button, and nothing magenta
    // appears right of x = 60.
    EXPECT_TRUE(AnyPixelNear(rig.h, CRect(26, 30, 45, 50), 0xFFFF00FF, 8));
    EXPECT_FALSE(AnyPixelNear(rig.h, CRect(60, 20, 220, 60), 0xFFFF00FF, 8));
    // (120,100) is the centre of bare (20..220, 80..120), so an untitled button centres its icon.
    EXPECT_TRUE(Near(rig.Pixel(120, 100), 0xFFFF00FF));
}

TEST(PushButton, FocusedButtonsAnswerSpaceAndEnterOthersDoNot) {
    MButton *a = nullptr, *b = nullptr;
    CCheckButton* check = nullptr;
    Rig rig([&](TestDialog& d) {
        a = d.Make<MButton>(L"MButton", 10, CRect(20, 20, 120, 60), L"A");
        b = d.Make<MButton>(L"MButton", 11, CRect(20, 80, 120, 120), L"B");
        check = d.Make<CCheckButton>(L"CCheckButton", 12, CRect(20, 140, 160, 170), L"Check");
    });
    EXPECT_TRUE(a->IsTabStop() && check->IsTabStop());
    rig.dlg.pm().SetFocusControl(a);
    Key(rig.h, VK_SPACE);
    Key(rig.h, VK_RETURN);
    // Space and Enter each produce a full press and release pair on a focused push button.
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(10, 1), N(10, 2), N(10, 1), N(10, 2)}));

    rig.dlg.notes.clear();
    rig.dlg.pm().SetFocusControl(check);
    Key(rig.h, VK_SPACE);
    Key(rig.h, VK_RETURN);  // Enter does not toggle a check box
    Key(rig.h, VK_SPACE);
    // On a check box only Space acts. Each toggle reports code 7, with the new check state as the
    // last field, so two Spaces end unchecked.
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(12, 7, 0, 1), N(12, 7, 0, 0)}));
    EXPECT_EQ(check->GetCheck(), 0);
}

TEST(CheckButton, ClickInsideAPanelTogglesAndTakesTheFocusForKeys) {
    CCheckButton* check = nullptr;
    Rig rig([&](TestDialog& d) {
        auto* page = d.Make<MPanel>(L"TestPanel", 20, CRect(150, 20, 390, 200));
        // The child rectangle is written as an offset plus the panel origin (150,20), which puts
        // it in window coordinates.
        check = dynamic_cast<CCheckButton*>(page->CreateControl(L"CCheckButton", 21, CRect(10 + 150, 10 + 20, 200, 50), L"Inside"));
    });
    ASSERT_NE(check, nullptr);
    Click(rig.h, 170, 40);
    EXPECT_EQ(check->GetCheck(), 1);
    EXPECT_EQ(check->IsFocused(), 1);
    Key(rig.h, VK_SPACE);
    EXPECT_EQ(check->GetCheck(), 0);
    // A mouse toggle reports code 2 and a key toggle reports code 7. Both carry the new check
    // state last.
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(21, 2, 0, 1), N(21, 7, 0, 0)}));
}

TEST(CheckButton, SetCheckRepaintsOnlyWhenItChanges) {
    CCheckButton* check = nullptr;
    Rig rig([&](TestDialog& d) {
        check = d.Make<CCheckButton>(L"CCheckButton", 10, CRect(20, 20, 160, 44), L"Check");
        check->SetImage(L"std_check.png", 4);
    });
    EXPECT_TRUE(Near(rig.Pixel(28, 32), kCheckFrame[0]));
    // Paint counts are compared before and after, so an unneeded repaint would show up as a higher
    // count.
    const int before = HostTestPaintCount(rig.h);
    EXPECT_EQ(check->SetCheck(1), 1);
    rig.Settle();
    EXPECT_GT(HostTestPaintCount(rig.h), before);
    EXPECT_TRUE(Near(rig.Pixel(28, 32), kCheckFrame[2]));
    const int after = HostTestPaintCount(rig.h);
    // 5 counts as checked, so this call changes nothing, yet still returns 1. Pump(60) allows time
    // for any queued paint to arrive before the count is compared.
    EXPECT_EQ(check->SetCheck(5), 1);  // any non-zero is checked, and nothing changed
    Pump(60);
    EXPECT_EQ(HostTestPaintCount(rig.h), after);
    EXPECT_TRUE(rig.dlg.notes.empty());  // setting by program reports nothing
}

TEST(RadioButton, GroupsAreByClassNameGroupNameAndParentList) {
    CRadioButton *a1 = nullptr, *a2 = nullptr, *b1 = nullptr, *b2 = nullptr, *p1 = nullptr;
    CColorButton *c1 = nullptr, *c2 = nullptr;
    Rig rig([&](TestDialog& d) {
        auto radio = [&](UINT id, int y, const wchar_t* group) {
            auto* r = d.Make<CRadioButton>(L"CRadioButton", id, CRect(20, y, 140, y + 24), L"Radio");
            r->SetGroupName(group);
            return r;
        };
        a1 = radio(11, 20, L"A");
        a2 = radio(12, 50, L"A");
        b1 = radio(13, 80, L"B");
        b2 = radio(14, 110, L"B");
        c1 = d.Make<CColorButton>(L"CColorButton", 15, CRect(20, 150, 44, 174));
        c2 = d.Make<CColorButton>(L"CColorButton", 16, CRect(60, 150, 84, 174));
        c1->SetGroupName(L"A");
        c2->SetGroupName(L"A");
        c2->SetColor(RGB(255, 0, 0));
        auto* page = d.Make<MPanel>(L"TestPanel", 20, CRect(200, 20, 390, 200));
        p1 = dynamic_cast<CRadioButton*>(page->CreateControl(L"CRadioButton", 21, CRect(210, 30, 380, 54), L"Page"));
        p1->SetGroupName(L"A");
    });
    // The class names differ, which is why the colour buttons in group "A" do not share a group
    // with the radios in "A".
    EXPECT_STREQ(a1->GetClassNameW(), L"RadioButton");
    EXPECT_STREQ(c1->GetClassNameW(), L"ColorButton");
    // Checks set by the program report nothing, so every note below comes from clicks and keys.
    a1->SetCheck(1);
    b1->SetCheck(1);
    c1->SetCheck(1);
    p1->SetCheck(1);

    // Clicking a2 clears a1 only. b1 is in another group, c1 is another class, and p1 lives in the
    // panel's list, so all three keep their checks.
    Click(rig.h, 60, 60);  // a2
    EXPECT_EQ(std::vector<int>({a1->GetCheck(), a2->GetCheck(), b1->GetCheck(), b2->GetCheck(), c1->GetCheck(),
                                p1->GetCheck()}),
              std::vector<int>({0, 1, 1, 0, 1, 1}));
    Click(rig.h, 60, 120);  // b2: the other group only
    EXPECT_EQ(std::vector<int>({a2->GetCheck(), b1->GetCheck(), b2->GetCheck()}), std::vector<int>({1, 0, 1}));
    // The colour button reports a press and release pair (1, 2), unlike the radios, which report a
    // single code 2 with the new check.
    Click(rig.h, 70, 160);  // colour c2: only the colour buttons of group A
    EXPECT_EQ(std::vector<int>({c1->GetCheck(), c2->GetCheck(), a2->GetCheck(), p1->GetCheck()}),
              std::vector<int>({0, 1, 1, 1}));
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(12, 2, 0, 1), N(14, 2, 0, 1), N(16, 1), N(16, 2)}));

    // Arrows move the check through the focused radio's group, wrapping.
    rig.dlg.notes.clear();
    rig.dlg.pm().SetFocusControl(a2);
    // a2 is the last member of group "A" in the dialog's list, so Right wraps to a1. Both the
    // check and the focus move, reported as code 7.
    Key(rig.h, VK_RIGHT);
    EXPECT_EQ(a1->GetCheck(), 1);
    EXPECT_EQ(a2->GetCheck(), 0);
    EXPECT_EQ(rig.dlg.pm().GetFocusControl(), a1);
    Key(rig.h, VK_SPACE);  // already checked: no change, no report
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(11, 7, 0, 1)}));
}

TEST(Skin, MissingOrBrokenPicturesDrawAFallbackAndKeepWorking) {
    for (const wchar_t* file : {L"std_missing.png", L"std_broken.png"}) {
        SCOPED_TRACE(CString(file).ToUtf8());
        const wchar_t* classes[] = {L"MButton",   L"CImageButton", L"CCheckButton", L"CRadioButton",
                                    L"MComboBox", L"MSlider",      L"MTabCtrl",     L"CColorButton"};
        std::vector<MControl*> made;
        Rig rig([&](TestDialog& d) {
            int y = 10;
            for (const wchar_t* cls : classes) {
                MControl* c = d.CreateControl(cls, 100 + static_cast<UINT>(made.size()), CRect(20, y, 140, y + 30), L"");
                auto* font = dynamic_cast<MControlFont*>(c);
                ASSERT_NE(font, nullptr);
                // Both a missing file and a broken file make SetImage return 0.
                EXPECT_EQ(font->SetImage(file, 4), 0);
                if (auto* s = dynamic_cast<MSlider*>(c)) { EXPECT_EQ(s->SetThumbImage(file), 0); }
                // The tab item is given the same unloadable file as its picture, so the tab
                // picture path is also exercised.
                if (auto* t = dynamic_cast<MTabCtrl*>(c)) t->InsertItem(1, L"Tab", file, nullptr, -1, 50);
                if (auto* t = dynamic_cast<MTabCtrl*>(c)) t->SetSelectItem(0);
                made.push_back(c);
                y += 34;
            }
        }, CRect(100, 100, 300, 400));
        rig.dlg.notes.clear();
        // Every control still draws something inside its own rectangle.
        for (MControl* c : made) EXPECT_TRUE(AnyInk(rig.h, c->GetRect())) << CString(c->GetClassNameW()).ToUtf8();
        // (22,25) lies inside MButton (20,10,140,40) and must show the fallback face colour.
        EXPECT_TRUE(Near(rig.Pixel(22, 25), 0xFF3A4654, 10));  // the flat face of MButton
        // Even with no skin, the button still reports its press and release.
        Click(rig.h, 80, 25);
        EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(100, 1), N(100, 2)}));
    }
}

TEST(Caption, LongTitlesStayInsideTheirControls) {
    // 300 wide characters are far wider than the 100 px control, so any spill would be visible.
    const CString longTitle(300, L'W');
    for (const wchar_t* cls : {L"MButton", L"CCheckButton", L"CTextButton", L"MText", L"CRadioButton"}) {
        SCOPED_TRACE(CString(cls).ToUtf8());
        MControl* c = nullptr;
        Rig rig([&](TestDialog& d) { c = d.CreateControl(cls, 10, CRect(20, 20, 120, 50), longTitle.c_str()); });
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(AnyInk(rig.h, CRect(20, 20, 120, 50)));
        // Nothing may be drawn to the right of the control, with 5 px of slack above and below,
        // nor in the strip just under it.
        EXPECT_FALSE(AnyInk(rig.h, CRect(120, 15, 390, 55)));
        EXPECT_FALSE(AnyInk(rig.h, CRect(10, 50, 130, 60)));
    }
}

TEST(UpgradeButton, BadgeFromAnotherThreadIsPaintedRed) {
    UpgradeButton* u = nullptr;
    MControl* atWindow = reinterpret_cast<MControl*>(1);
    Rig rig([&](TestDialog& d) {
        atWindow = d.CreateControl(L"UpgradeButton", 30, CRect(0, 0, 10, 10), L"x");
        auto* page = d.Make<MPanel>(L"TestPanel", 20, CRect(10, 10, 390, 200));
        u = dynamic_cast<UpgradeButton*>(page->CreateControl(L"UpgradeButton", 31, CRect(40, 40, 200, 80), L"Update"));
        u->SetImage(L"std_button.png", 4);
    });
    // The dialog refuses to create an UpgradeButton; only the panel creates one.
    EXPECT_EQ(atWindow, nullptr);  // a page control only
    ASSERT_NE(u, nullptr);
    const CRect badge = u->GetBadgeRect();
    // The badge is a 16 px square in the top-right corner: 200 - 16 = 184, and 40 + 16 = 56.
    EXPECT_EQ(badge, CRect(184, 40, 200, 56));
    EXPECT_TRUE(Near(rig.Pixel(192, 43), kFrame[0]));

    // The status is set from a worker thread. join() ensures it has been stored before it is read.
    std::thread worker([u] { u->SetUpgradeStatus(1); });
    worker.join();
    EXPECT_EQ(u->GetUpgradeStatus(), 1);
    // The repaint request is carried over to the UI thread.
    EXPECT_TRUE(PumpUntil([&] { return Near(rig.Pixel(192, 43), 0xFFFF0000, 30); }));
    // (60,70) lies outside the badge, so the rest of the face is unchanged.
    EXPECT_TRUE(Near(rig.Pixel(60, 70), kFrame[0]));

    // Still a push button, and the badge shows in every state.
    Down(rig.h, 100, 60);
    rig.Settle();
    EXPECT_TRUE(Near(rig.Pixel(60, 70), kFrame[2]));
    EXPECT_TRUE(Near(rig.Pixel(192, 43), 0xFFFF0000, 30));
    Up(rig.h, 100, 60);
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(31, 1), N(31, 2)}));
    // Setting 0 on the UI thread removes the red badge after one Settle.
    u->SetUpgradeStatus(0);
    rig.Settle();
    EXPECT_FALSE(Near(rig.Pixel(192, 43), 0xFFFF0000, 30));
}

TEST(CatalogueButtons, EachReportsItsCodes) {
    CSwitchButton* sw = nullptr;
    CIconButton *i1 = nullptr, *i2 = nullptr;
    CTimerButton* timer = nullptr;
    DownloadButton* download = nullptr;
    Rig rig([&](TestDialog& d) {
        sw = d.Make<CSwitchButton>(L"CSwitchButton", 40, CRect(10, 10, 60, 34));
        d.Make<CPhotoFrame>(L"CPhotoFrame", 41, CRect(70, 10, 130, 60))->SetImage(L"std_picture.png", 1);
        d.Make<CHelpButton>(L"CHelpButton", 42, CRect(140, 10, 164, 34), L"Help text");
        i1 = d.Make<CIconButton>(L"CIconButton", 43, CRect(10, 70, 110, 100), L"One");
        i2 = d.Make<CIconButton>(L"CIconButton", 44, CRect(120, 70, 220, 100), L"Two");
        i1->SetGroupName(L"G");
        i2->SetGroupName(L"G");
        i1->SetCheck(1);
        timer = d.Make<CTimerButton>(L"CTimerButton", 45, CRect(10, 110, 150, 140), L"Go");
        auto* page = d.Make<MPanel>(L"TestPanel", 20, CRect(200, 150, 390, 290));
        download = dynamic_cast<DownloadButton*>(page->CreateControl(L"DownloadButton", 46, CRect(210, 160, 380, 190), L"Get"));
    });
    ASSERT_NE(download, nullptr);
    EXPECT_STREQ(i1->GetClassNameW(), L"IconButton");

    // Two clicks toggle the switch on and then off. Each reports code 2 with the new state.
    Click(rig.h, 30, 20);
    Click(rig.h, 30, 20);
    EXPECT_EQ(sw->GetCheck(), 0);
    // The photo frame and the help button each report a press and release pair (1, 2).
    Click(rig.h, 100, 30);
    Click(rig.h, 150, 20);
    // Clicking i2 reports 1, then 2 with check 1. i1 is cleared through group "G" without a note
    // of its own.
    Click(rig.h, 150, 80);
    EXPECT_EQ(i2->GetCheck(), 1);
    EXPECT_EQ(i1->GetCheck(), 0);
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(40, 2, 0, 1), N(40, 2, 0, 0), N(41, 1), N(41, 2), N(42, 1),
                                                     N(42, 2), N(44, 1), N(44, 2, 0, 1)}));
    EXPECT_EQ(rig.Get<CHelpButton>(42)->GetTooltip(), CString(L"Help text"));

    rig.dlg.notes.clear();
    // A step interval of 20 keeps the two-step count-down short enough to wait for.
    timer->SetStepInterval(20);
    ASSERT_EQ(timer->StartCountDown(2), 1);
    EXPECT_EQ(timer->GetCaption(), CString(L"Go(2s)"));
    // When the count-down ends it reports code 2 once and restores the plain caption.
    EXPECT_TRUE(PumpUntil([&] { return !rig.dlg.notes.empty(); }));
    EXPECT_EQ(Notes(rig.dlg), std::vector<NoteRow>{N(45, 2)});
    EXPECT_EQ(timer->GetCaption(), CString(L"Go"));
    // A count of zero is refused with 0.
    EXPECT_EQ(timer->StartCountDown(0), 0);

    // Progress is clamped into 0..100: 150 becomes 100, -5 becomes 0, and 40 is kept.
    for (const auto& [in, out] : std::vector<std::pair<int, int>>{{150, 100}, {-5, 0}, {40, 40}}) {
        download->SetDownloadProcess(in);
        EXPECT_EQ(download->GetDownloadProcess(), out);
    }
}

TEST(CatalogueButtons, IconButtonShowsItsTipWhileHovered) {
    CIconButton* icon = nullptr;
    Rig rig([&](TestDialog& d) {
        icon = d.Make<CIconButton>(L"CIconButton", 43, CRect(100, 150, 200, 180), L"Icon");
        icon->SetHoverTip(L"Tip", L"second line");
    });
    // Hovering creates and shows the tip window, using the first text as its title.
    Move(rig.h, 150, 160);
    ASSERT_NE(icon->GetTipWindow(), nullptr);
    const HWND tip = icon->GetTipWindow()->GetSafeHwnd();
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(icon->GetTipWindow()->GetTitle(), CString(L"Tip"));
    // Leaving hides the same window rather than destroying it, so the handle is still valid to
    // query.
    Move(rig.h, 350, 350);
    EXPECT_FALSE(IsWindowVisible(tip));
}

TEST(Lifetime, ControlsRemovedWhileTheirTimerOrTipIsLiveLeaveNothingBehind) {
    CTimerButton* timer = nullptr;
    MTabCtrl* tabs = nullptr;
    CIconButton* icon = nullptr;
    Rig rig([&](TestDialog& d) {
        timer = d.Make<CTimerButton>(L"CTimerButton", 45, CRect(10, 10, 150, 40), L"Go");
        tabs = d.Make<MTabCtrl>(L"MTabCtrl", 49, CRect(10, 50, 390, 100));
        tabs->InsertItem(0, L"A", L"", nullptr, -1, 60);
        tabs->InsertItem(1, L"B", L"", nullptr, -1, 60);
        icon = d.Make<CIconButton>(L"CIconButton", 43, CRect(10, 120, 110, 150), L"Icon");
        icon->SetHoverTip(L"Tip");
    });
    // With 50 steps at interval 10, the count-down is still running when the control is removed.
    timer->SetStepInterval(10);
    ASSERT_EQ(timer->StartCountDown(50), 1);
    tabs->SetSelectItem(0);
    // Animation is turned on after the first selection, so only the switch to tab 1 animates.
    tabs->EnableAnimation(1);
    tabs->SetSelectItem(1);
    ASSERT_TRUE(tabs->IsAnimating());
    Move(rig.h, 50, 130);
    ASSERT_NE(icon->GetTipWindow(), nullptr);
    const HWND tip = icon->GetTipWindow()->GetSafeHwnd();

    rig.dlg.notes.clear();
    // All three controls are removed while their timer, animation and tip are live. Pump(100) then
    // gives any leftover timer a chance to fire.
    rig.dlg.pm().RemoveControl(timer);
    rig.dlg.pm().RemoveControl(tabs);
    rig.dlg.pm().RemoveControl(icon);
    Pump(100);
    // The tip window goes with its control, while the dialog itself survives.
    EXPECT_FALSE(IsWindow(tip));
    EXPECT_TRUE(IsWindow(rig.h));
    // No late note arrives, so the count-down did not finish after its button was removed.
    EXPECT_TRUE(rig.dlg.notes.empty());
}

TEST(Focus, KeyboardFocusIsOutlinedAndClickFocusIsNot) {
    constexpr ARGB kCue = 0xFF2BB0E8;  // the ring is drawn in the accent
    struct Case {
        const wchar_t* cls;
        std::function<CRect(MControl*)> cueLine;  // the top row of the outline
    };
    // Takes the row one pixel below the top edge, inset 4 px on each side. For (20,20,232,44) that
    // gives (24,21,228,22).
    auto faceLine = [](MControl* c) {
        const CRect r = c->GetRect();
        return CRect(r.left + 4, r.top + 1, r.right - 4, r.top + 2);
    };
    const Case cases[] = {
        {L"MButton", faceLine},
        {L"MComboBox", faceLine},
        {L"MSlider",
         [](MControl* c) {
             // For the slider, the ring is looked for on the row just above the thumb.
             const CRect t = dynamic_cast<MSlider*>(c)->GetThumbRect();
             return CRect(t.left, t.top - 1, t.right, t.top);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.cls).ToUtf8());
        MControl* ctl = nullptr;
        Rig rig([&](TestDialog& d) {
            ctl = d.CreateControl(c.cls, 10, CRect(20, 20, 232, 44), L"");
            auto* font = dynamic_cast<MControlFont*>(ctl);
            font->SetImage(L"std_button.png", 4);
            // Black text keeps title ink from being mistaken for the accent colour.
            font->SetTextColor(0xFF000000);
            if (auto* s = dynamic_cast<MSlider*>(ctl)) s->SetImage(L"std_track.png", 2);
        });
        const CRect line = c.cueLine(ctl);
        EXPECT_FALSE(AnyPixelNear(rig.h, line, kCue, 60));
        // Focus set by the program counts as keyboard focus and draws the ring.
        rig.dlg.pm().SetFocusControl(ctl);  // as Tab does
        rig.Settle();
        EXPECT_TRUE(AnyPixelNear(rig.h, line, kCue, 60));
        rig.dlg.pm().SetFocusControl(nullptr);
        // Focus is cleared first, so the click at (200,32) is what brings the focus back.
        Click(rig.h, 200, 32);
        rig.Settle();
        EXPECT_EQ(ctl->IsFocused(), 1);
        // The cue line is recomputed because the click may have moved the slider's thumb.
        EXPECT_FALSE(AnyPixelNear(rig.h, c.cueLine(ctl), kCue, 60));
        // The click leaves the combo's list dropped, so it is closed here before the rig goes
        // away.
        if (auto* combo = dynamic_cast<MComboBox*>(ctl)) combo->ShowDropDown(0);
    }
}
